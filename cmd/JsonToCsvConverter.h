#pragma once
// Replays a JSON results file ("--jtocsv") to the console: each record gets
// a header line of its own, and its content goes to the result log as the
// test events the live run produced, so that the replay reads like the live
// report. It writes no file.
//
// Any file is survived: a file that is not a regular file cannot be opened;
// a line that is not JSON, is nested too deeply, holds a number out of range
// or is longer than kMaxLineBytes is reported and skipped; members that are
// missing or of another kind read as empty. A last line without a line end
// is not replayed (the run that wrote it was cut short while writing it);
// when it does not parse, it is reported like any other such line, so a
// record cut short never passes unsaid.
//
// Used by one thread at a time.

#include <picojson.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>

class ResultLog;
namespace krlib {
class IKrLog;
}

class JsonToCsvConverter {
 public:
  static constexpr std::size_t kMaxLineBytes = 1024 * 1024;
  // The pause after each replayed line.
  static constexpr int kLinePauseMs = 10;

  explicit JsonToCsvConverter(const std::string& fileName);
  // Tests: where the events and the printed lines go (null: the process's
  // result log and console log).
  JsonToCsvConverter(const std::string& fileName, ResultLog* log, krlib::IKrLog* console);

  // Replays the whole file.
  void Convert();
  // Parses one record and replays it.
  void ConvertLine(const std::string& line);

 private:
  enum class LineRead { kLine, kTooLong, kUnterminated, kEnd };
  // The next line, without its line end; kUnterminated for a last line that
  // lacks it, kEnd at the end of the file.
  static LineRead ReadLine(std::FILE* file, std::string& line);
  static bool Parses(const std::string& line);

  void PrintStart(const picojson::value& record);
  void PrintDns(const picojson::value& record);
  void PrintPortTest(const picojson::value& record, int kind);
  void PrintBlockSizeTest(const picojson::value& record);
  void PrintLoadStart(const picojson::value& record);
  void PrintLoadResults(const picojson::value& record);
  void PrintAbort(const picojson::value& record);
  void PrintEnd(const picojson::value& record);

  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Event(int code, const std::string& a, const std::string& b = std::string(),
             const std::string& c = std::string());
  std::string Description(const std::string& key) const;

  const std::map<std::string, std::string> descriptions_;
  const std::string fileName_;
  bool firstDns_ = true;
  ResultLog* const log_;
  krlib::IKrLog* const console_;
};
