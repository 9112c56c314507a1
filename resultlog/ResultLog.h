#ifndef CVN_RESULTLOG_RESULTLOG_H
#define CVN_RESULTLOG_RESULTLOG_H

#include <picojson.h>

#include <functional>
#include <string>

#include "framework/KrLock.h"
#include "resultlog/ResultFile.h"

namespace krlib {
class IKrLog;
}
class LoadStatistics;

// What a result log reads from its surroundings. The programs use the
// defaults; tests replace them to capture the console, fix the date-times
// and choose the statistics.
struct ResultLogEnvironment {
  // Where the console text goes; null: krlib::KrLogConsole::Get().
  krlib::IKrLog* console = nullptr;
  // The date-time text of the report and the records; empty:
  // krlib::GetDateTimeString.
  std::function<std::string()> dateTime;
  // Whether standard output is a terminal (the live screen is then cleared
  // before it is drawn); empty: KROSA::StdoutIsTerminal.
  std::function<bool()> isTerminal;
  // The load statistics, or null while there are none; empty:
  // LoadStatistics::Instance.
  std::function<LoadStatistics*()> statistics;
};

// The process-wide writer of what the user reads and keeps: it turns test
// events into the console report, the JSON results records, the CSV load
// lines and the live load screen.
//
// Who calls what:
// - cvncmd: main calls Create(false, false, version) before it reads the
//   command line; then, when JSON output is chosen, SetJsonEnabled(true) and
//   OpenJsonFile, and when CSV output is chosen, SetCsvEnabled(true) and
//   OpenCsvFile. With JSON on it writes the start record with
//   WriteJsonRecord and at the end calls WriteEndRecord (which closes the
//   file); with CSV on it calls CloseCsvFile at the end. The console control
//   handler writes the abort record and the end record together with
//   WriteAbortAndEndRecords, and calls CloseCsvFile, on its own thread.
//   The command runner, the JSON replayer and CommandObserver call OnEvent.
// - cvnqt: the load tab calls Create(false, false, version) and
//   SetConsoleEnabled(false) (it has no console), then on the GUI thread
//   SetCsvEnabled, OpenCsvFile and CloseCsvFile; the load worker calls
//   OnEvent for events 19 and 20, which keep the CSV file, and after each
//   TakeCsvProblem, so that the tab can say that the file is not written.
//
// The JSON file is a text file of records: each one JSON object, compact,
// keys in byte order, then a line end and an empty line; the stream is
// flushed at each line end. Every value is a text, and every text and key
// is valid UTF-8, whoever built the record: bytes that are not become U+FFFD
// as krlib::ToValidUtf8 replaces them. Records: "tcp" (the end of each
// step, per gateway address of a port or block-size test, and of the DNS
// step), "load_start", the error record (its one key is "cvncmd_error"), the
// caller's "cvncmd_start" and "cvncmd_abort", and "cvncmd_end". Each record
// carries only its own step; after an error the step's context holds the
// error's "terminating_cvncmd" and its "end_test".
//
// A file that cannot be opened or written is said once on the console; the
// run goes on and its writes are dropped.
//
// Thread safety: every public operation takes the result log's lock for its
// whole duration and calls no other public operation while it holds it.
// Lock order: this lock before the LoadStatistics lock (events 19 and 20
// read the statistics); the console log's lock is taken inside both.
class ResultLog {
 public:
  // Creates the instance unless one exists (a later call changes nothing).
  // versionText is shown on the live load screen; it differs between the
  // programs.
  static void Create(const bool& json, const bool& csv, const std::string& versionText);
  // The instance, or null before Create. It is never destroyed.
  static ResultLog* Instance();

  // A standalone result log (tests); the programs use Create and Instance.
  ResultLog(bool json, bool csv, std::string versionText,
            ResultLogEnvironment environment = ResultLogEnvironment());
  ResultLog(const ResultLog&) = delete;
  ResultLog& operator=(const ResultLog&) = delete;

  // When on, events build JSON records and write them to the JSON file.
  void SetJsonEnabled(const bool& enabled);
  // When on, events 19 and 20 write the CSV header and lines.
  void SetCsvEnabled(const bool& enabled);
  // Console text on (the default) or off. Off, nothing is printed (no
  // report, no live screen), while the JSON and CSV parts go on.
  void SetConsoleEnabled(const bool& enabled);

  // Open the file for writing, emptying it; an open file of the same kind
  // is closed first. Other processes may read it while it is open. The open
  // never waits: anything but a regular file, a file that another running
  // instance is writing, and the file that the program's own standard
  // output or standard error goes to, is refused and left as it is.
  void OpenJsonFile(const std::string& path);
  // Empty when the file is open, else why not ("path: reason"), so that a
  // window can say so where the user looks.
  std::string OpenCsvFile(const std::string& path);
  void CloseCsvFile();
  // Why the CSV file opened last could not be written ("path: reason"), the
  // first time it failed; empty once taken, and while nothing failed. For a
  // program whose user sees no console.
  std::string TakeCsvProblem();

  // Writes one record built by the caller (the start and abort records),
  // whether the JSON switch is on or not.
  void WriteJsonRecord(const picojson::object& record);
  // Writes the "cvncmd_end" record and closes the JSON file; records after
  // it are dropped. Whether the JSON switch is on or not.
  void WriteEndRecord();
  // Writes `abortRecord` (the caller's "cvncmd_abort") and then the end
  // record, closing the JSON file, under one hold of the lock: no record of
  // another thread lands between the two. Whether the JSON switch is on or
  // not.
  void WriteAbortAndEndRecords(const picojson::object& abortRecord);

  // Handles one test event (codes of nettest/TestEvent.h). Answers true for
  // EV_ERROR and false for every other code; codes without a handler (5, 6,
  // 9 to 16, 18, 23 and any outside 0..25) do nothing. The texts a, b, c:
  //   0 EV_BEGIN_TEST       address, test name: begins one address's run
  //   1 EV_MEDIA_ADDRESSES  apparent, SS media and IS media address
  //   2 EV_PORT_HEADER      -
  //   3 EV_PORT_RESULT      port, description, status word
  //   4 EV_END_TEST         test name: ends the step and writes its record
  //   7 EV_UDP_HIGH_PORT_WARNING -
  //   8 EV_BLKSZ_BEGIN      address: begins a block-size run
  //  17 EV_BLKSZ_ROW        the eight cells, each followed by ";"
  //  19 EV_LOAD_BEGIN       host "/" address, error text: resets the
  //                         statistics, writes "load_start" and the CSV header
  //  20 EV_LOAD_UPDATE      host "/" address: live screen and a CSV line
  //  21 EV_DNS_BEGIN        gateway name
  //  22 EV_DNS_RESULT       one resolved address
  //  24 EV_PROGRESS         the progress text
  //  25 EV_ERROR            error text, test name: writes the error record
  // The console and the CSV lines take texts as valid UTF-8 (bytes of none
  // become U+FFFD, as in the JSON records), and the console with their
  // control characters replaced; the JSON records keep control characters.
  bool OnEvent(const int& code, const std::string& a, const std::string& b, const std::string& c);

 private:
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::string DateTime() const;
  LoadStatistics* Statistics() const;

  // The JSON parts of the events.
  void BeginStep(const std::string& now);
  // A port or block-size test's run against one gateway address.
  void BeginAddressRun(const std::string& address, const std::string& now);
  void EndStep(const std::string& now);
  void WriteRecord(const picojson::object& record);
  void WriteEndRecordAndClose();
  void ReportFileProblem(const std::string& problem);
  // Reports a CSV write problem and keeps it for TakeCsvProblem.
  void ReportCsvProblem(const std::string& problem);

  // The events that take more than a line or two, under the lock.
  void OnPortResult(const std::string& port, const std::string& description,
                    const std::string& result);
  void OnBlockSizeBegin(const std::string& address);
  void OnBlockSizeRow(const std::string& row);
  void OnLoadBegin(const std::string& address, const std::string& bucketSize);
  void OnDnsBegin(const std::string& name);
  void OnError(const std::string& message, const std::string& testName);

  void PrintBeginLines(const std::string& title, const std::string& now);
  void DrawLoadScreen(LoadStatistics& statistics, const std::string& host);
  void WriteCsvLine(LoadStatistics& statistics);

  const std::string versionText_;
  const ResultLogEnvironment environment_;
  krlib::IKrLog* const console_;

  mutable krlib::KrCriticalSection lock_;
  // All below guarded by lock_.
  bool json_;
  bool csv_;
  bool consoleOn_ = true;
  ResultFile jsonFile_;
  ResultFile csvFile_;
  std::string csvProblem_;  // not yet taken
  // What the step in progress has collected for its record.
  picojson::object row_;
  picojson::object context_;
  picojson::array results_;
  // A port or block-size run of one gateway address whose record is not
  // written yet: the next address's begin writes it, so no row is lost.
  bool addressRunOpen_ = false;
};

#endif  // CVN_RESULTLOG_RESULTLOG_H
