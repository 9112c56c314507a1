#ifndef CVN_RESULTLOG_UNITTEST_RESULTLOGHARNESS_H
#define CVN_RESULTLOG_UNITTEST_RESULTLOGHARNESS_H

#include <picojson.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/KrLogImp.h"
#include "framework/KrRefCount.h"
#include "framework/unittest/CaptureDevice.h"
#include "net/unittest/ScratchDir.h"
#include "nettest/LoadStatistics.h"
#include "resultlog/ResultLog.h"

// A standalone result log whose console goes to a capturing log, whose
// date-times count up ("14-Dec-2026 14:47:00PM", then :01 ...), whose
// statistics are its own (or none), and whose files live in a scratch
// directory that goes with the harness.
class ResultLogHarness {
 public:
  struct Options {
    bool json = false;
    bool csv = false;
    bool terminal = false;
    bool withStatistics = true;
  };

  explicit ResultLogHarness(Options options);
  ~ResultLogHarness();
  ResultLogHarness(const ResultLogHarness&) = delete;
  ResultLogHarness& operator=(const ResultLogHarness&) = delete;

  ResultLog& Log() { return *log_; }
  LoadStatistics& Statistics() { return statistics_; }
  std::string File(const std::string& name) { return dir_.File(name); }

  // Everything printed so far, once the console log has written it.
  std::vector<std::string> ConsoleMessages();
  std::string ConsoleText();

  static std::string ReadText(const std::string& path);
  // The non-empty lines of a JSON results text parsed; a line that does not
  // parse as an object fails the calling test.
  static std::vector<picojson::object> ParseRecords(const std::string& text);
  static std::vector<picojson::object> ReadRecords(const std::string& path) {
    return ParseRecords(ReadText(path));
  }

 private:
  void WaitForConsole();

  nettest::ScratchDir dir_{"/tmp/cvn-resultlog-XXXXXX"};
  krlib::KrLogImp* console_;
  krlib::KrRefPtr<krtest::CaptureDevice> device_;
  LoadStatistics statistics_{1};
  std::atomic<int> dateTimeCount_{0};
  std::unique_ptr<ResultLog> log_;
};

#endif  // CVN_RESULTLOG_UNITTEST_RESULTLOGHARNESS_H
