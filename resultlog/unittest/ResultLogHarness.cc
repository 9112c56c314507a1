/*
 * Builds a ResultLog whose surroundings are fixed for tests. Console text goes to a private
 * KrLogImp with a capture device, the date-time comes from a counter, and the terminal flag and
 * statistics come from Options. Tests read the console through ConsoleMessages and ConsoleText,
 * which flush it first, and read JSON files with ReadText and ParseRecords. The log holds a raw
 * pointer to the console, and the date-time lambda captures the harness, so the log must go before
 * both.
 */
#include "ResultLogHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "framework/KROSA.h"

ResultLogHarness::ResultLogHarness(Options options)
    : console_(new krlib::KrLogImp),
      device_(krlib::KrRefPtr<krtest::CaptureDevice>::Adopt(new krtest::CaptureDevice)) {
  // The device was adopted into device_, which keeps it alive for the capture calls that follow.
  console_->AddDevice(device_.Get(), nullptr);
  // Room for a long scripted run without the credit dropping text.
  console_->SetCredit(100000, 100000);
  ResultLogEnvironment environment;
  environment.console = console_;
  // Each call gives the next second, 00 to 59, then wraps. Records thus get distinct, predictable
  // date-times.
  environment.dateTime = [this] {
    char text[40];
    KROSA::Snprintf(text, sizeof text, "14-Dec-2026 14:47:%02dPM", dateTimeCount_++ % 60);
    return std::string(text);
  };
  const bool terminal = options.terminal;
  environment.isTerminal = [terminal] { return terminal; };
  // Without statistics the log sees null, as while no statistics exist.
  LoadStatistics* statistics = options.withStatistics ? &statistics_ : nullptr;
  environment.statistics = [statistics] { return statistics; };
  log_.reset(new ResultLog(options.json, options.csv, "4.14.0.40-01", std::move(environment)));
}

ResultLogHarness::~ResultLogHarness() {
  // The log is destroyed before the console it prints to is released.
  log_.reset();
  console_->Release();
}

void ResultLogHarness::WaitForConsole() {
  // A log that never printed has not started and has nothing to wait for.
  const krlib::KrStatus status = console_->Flush();
  EXPECT_TRUE(status == krlib::GS_OK || status == krlib::GE_NOT_INITIALIZED) << status;
}

std::vector<std::string> ResultLogHarness::ConsoleMessages() {
  WaitForConsole();
  return device_->Messages();
}

std::string ResultLogHarness::ConsoleText() {
  WaitForConsole();
  return device_->Text();
}

std::string ResultLogHarness::ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = nettest::ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

// A record is one compact object per line followed by an empty line, so empty lines are skipped. A
// line that fails to parse or is not an object fails the test and is left out.
std::vector<picojson::object> ResultLogHarness::ParseRecords(const std::string& text) {
  std::vector<picojson::object> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line with no line end is still read.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    picojson::value value;
    const std::string error = picojson::parse(value, line);
    EXPECT_TRUE(error.empty()) << error << " in: " << line;
    EXPECT_TRUE(value.is<picojson::object>()) << line;
    if (error.empty() && value.is<picojson::object>())
      records.push_back(value.get<picojson::object>());
  }
  return records;
}
