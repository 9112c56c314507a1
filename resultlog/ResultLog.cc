#include "resultlog/ResultLog.h"

#include <atomic>
#include <cstdarg>
#include <iterator>
#include <utility>
#include <vector>

#include "framework/KROSA.h"
#include "framework/KrLog.h"
#include "framework/KrLogConsole.h"
#include "framework/KrString.h"
#include "nettest/LoadStatistics.h"
#include "nettest/PortTable.h"
#include "nettest/TestEvent.h"
#include "nettest/TftpBlockSizeTest.h"
#include "resultlog/ConsoleText.h"
#include "resultlog/LoadScreen.h"

namespace {

std::atomic<ResultLog*> g_instance{nullptr};

// JSON keys of a block-size row, in column order.
const char* const kBlockSizeKeys[] = {"block_size", "replied_size",     "block_count",
                                      "duration",   "kbytes_per_sec",   "timeouts",
                                      "messages",   "block_size_status"};

const char* const kHighPortWarning[] = {
    "\n*********************************************\n",
    "\n*               WARNING                     *\n",
    "\n*                                           *\n",
    "\n* Possible internmittent audio issues.      *\n",
    "\n*                                           *\n",
    "\n* The low udp port responded but the high   *\n",
    "\n* udp port did not. This can happen if a    *\n",
    "\n* firewall is allowing only a subset of the *\n",
    "\n* udp port range configured on the VRX. As  *\n",
    "\n* VRX rotates udp ports for audio each call *\n",
    "\n* some may be inside the firewall range and *\n",
    "\n* some may be outside (no audio).           *\n",
    "\n*                                           *\n",
    "\n*********************************************\n",
};

const char* const kStepRecordName = "tcp";

std::string Safe(const std::string& text, bool keepLineEnds = false) {
  return ConsoleText::Safe(text, keepLineEnds);
}

picojson::value Text(const std::string& text) { return picojson::value(text); }

picojson::value Object(picojson::object object) { return picojson::value(std::move(object)); }

// {"log_name": name, "log_values": {key: value}}.
picojson::object NamedRecord(const char* name, const char* key, picojson::value value) {
  picojson::object values;
  values[key] = std::move(value);
  picojson::object record;
  record["log_name"] = Text(name);
  record["log_values"] = Object(std::move(values));
  return record;
}

std::string Column(const std::string& text, size_t width) {
  return ConsoleText::LeftAligned(text, width);
}

// A column with another after it: a text that fills it or runs past it
// (a long media address in a refused row) still keeps one space before the
// next column.
std::string SpacedColumn(const std::string& text, size_t width) {
  return Column(text, text.size() < width ? width : text.size() + 1);
}

// Every text and key in valid UTF-8. Texts come from the gateway, the name
// server and the command line as the bytes they were, and strict JSON readers
// refuse a line that holds one byte of no valid UTF-8; every record passes
// here on its way out, whoever built it.
picojson::value ValidUtf8(const picojson::value& value);

picojson::object ValidUtf8(const picojson::object& object) {
  picojson::object members;
  // Two keys that differ only in invalid bytes become one: the first in
  // byte order stays.
  for (const auto& member : object)
    members.emplace(krlib::ToValidUtf8(member.first), ValidUtf8(member.second));
  return members;
}

picojson::value ValidUtf8(const picojson::value& value) {
  if (value.is<std::string>()) return Text(krlib::ToValidUtf8(value.get<std::string>()));
  if (value.is<picojson::object>()) return Object(ValidUtf8(value.get<picojson::object>()));
  if (value.is<picojson::array>()) {
    picojson::array items;
    for (const picojson::value& item : value.get<picojson::array>())
      items.push_back(ValidUtf8(item));
    return picojson::value(std::move(items));
  }
  return value;
}

}  // namespace

void ResultLog::Create(const bool& json, const bool& csv, const std::string& versionText) {
  if (g_instance.load(std::memory_order_acquire) != nullptr) return;
  auto* created = new ResultLog(json, csv, versionText);
  ResultLog* expected = nullptr;
  if (!g_instance.compare_exchange_strong(expected, created, std::memory_order_acq_rel))
    delete created;
}

ResultLog* ResultLog::Instance() { return g_instance.load(std::memory_order_acquire); }

ResultLog::ResultLog(bool json, bool csv, std::string versionText, ResultLogEnvironment environment)
    : versionText_(std::move(versionText)),
      environment_(std::move(environment)),
      console_(environment_.console != nullptr ? environment_.console : krlib::KrLogConsole::Get()),
      json_(json),
      csv_(csv) {}

void ResultLog::SetJsonEnabled(const bool& enabled) {
  krlib::KrLockGuard hold(&lock_);
  json_ = enabled;
}

void ResultLog::SetCsvEnabled(const bool& enabled) {
  krlib::KrLockGuard hold(&lock_);
  csv_ = enabled;
}

void ResultLog::SetConsoleEnabled(const bool& enabled) {
  krlib::KrLockGuard hold(&lock_);
  consoleOn_ = enabled;
}

void ResultLog::OpenJsonFile(const std::string& path) {
  krlib::KrLockGuard hold(&lock_);
  ReportFileProblem(jsonFile_.Open(path));
}

std::string ResultLog::OpenCsvFile(const std::string& path) {
  krlib::KrLockGuard hold(&lock_);
  // A new file: what went wrong with the one before no longer matters.
  csvProblem_.clear();
  const std::string problem = csvFile_.Open(path);
  ReportFileProblem(problem);
  return problem;
}

std::string ResultLog::TakeCsvProblem() {
  krlib::KrLockGuard hold(&lock_);
  std::string problem;
  problem.swap(csvProblem_);
  return problem;
}

void ResultLog::CloseCsvFile() {
  krlib::KrLockGuard hold(&lock_);
  csvFile_.Close();
}

void ResultLog::WriteJsonRecord(const picojson::object& record) {
  krlib::KrLockGuard hold(&lock_);
  WriteRecord(record);
}

void ResultLog::WriteEndRecord() {
  krlib::KrLockGuard hold(&lock_);
  WriteEndRecordAndClose();
}

void ResultLog::WriteAbortAndEndRecords(const picojson::object& abortRecord) {
  krlib::KrLockGuard hold(&lock_);
  WriteRecord(abortRecord);
  WriteEndRecordAndClose();
}

bool ResultLog::OnEvent(const int& code, const std::string& a, const std::string& b,
                        const std::string& c) {
  krlib::KrLockGuard hold(&lock_);
  switch (code) {
    case EV_BEGIN_TEST: {
      const std::string now = DateTime();
      PrintBeginLines(b + " for VRX IP address " + a, now);
      if (json_) BeginAddressRun(a, now);
      return false;
    }
    case EV_MEDIA_ADDRESSES:
      Print("My Apparent Address: %s\nSS Media Address: %s\nIS Media Address: %s\n\n",
            Safe(a).c_str(), Safe(b).c_str(), Safe(c).c_str());
      return false;
    case EV_PORT_HEADER:
      Print("%s\n", (Column(PortTable::ColumnTitle(1), 19) + Column(PortTable::ColumnTitle(0), 30) +
                     Column(PortTable::ColumnTitle(2), 15))
                        .c_str());
      return false;
    case EV_PORT_RESULT:
      OnPortResult(a, b, c);
      return false;
    case EV_END_TEST: {
      const std::string now = DateTime();
      Print("\n...ending %s\n", Safe(a).c_str());
      Print("at %s\n\n", Safe(now).c_str());
      if (json_) EndStep(now);
      return false;
    }
    case EV_UDP_HIGH_PORT_WARNING:
      for (const char* line : kHighPortWarning) Print("%s", line);
      if (json_) context_["warning"] = Text("UDP high port blocked, possible intermitted audio");
      return false;
    case EV_BLKSZ_BEGIN:
      OnBlockSizeBegin(a);
      return false;
    case EV_BLKSZ_ROW:
      OnBlockSizeRow(a);
      return false;
    case EV_LOAD_BEGIN:
      OnLoadBegin(a, b);
      return false;
    case EV_LOAD_UPDATE: {
      // There are no statistics while a file is replayed.
      LoadStatistics* statistics = Statistics();
      if (statistics == nullptr) return false;
      if (consoleOn_) DrawLoadScreen(*statistics, a);
      if (csv_) WriteCsvLine(*statistics);
      return false;
    }
    case EV_DNS_BEGIN:
      OnDnsBegin(a);
      return false;
    case EV_DNS_RESULT:
      Print("resolved to %s \n", Safe(a).c_str());
      if (json_) results_.push_back(Text(a));
      return false;
    case EV_PROGRESS:
      Print("%s", Safe(a, true).c_str());
      return false;
    case EV_ERROR:
      OnError(a, b);
      return true;
    default:
      return false;
  }
}

void ResultLog::OnPortResult(const std::string& port, const std::string& description,
                             const std::string& result) {
  Print("    %s\n", (SpacedColumn(Safe(port), 15) + SpacedColumn(Safe(description), 30) +
                     Column(Safe(result), 15))
                        .c_str());
  if (!json_) return;
  row_["port"] = Text(port);
  row_["descr"] = Text(description);
  row_["result"] = Text(result);
  results_.push_back(Object(row_));
}

void ResultLog::OnBlockSizeBegin(const std::string& address) {
  const std::string now = DateTime();
  PrintBeginLines("TFTP block size test for VRX IP address " + address, now);
  for (int i = 0; i < TftpBlockSizeTest::GetColumnCount(); ++i)
    Print("%s  ", Column(TftpBlockSizeTest::GetColumnName(i), 12).c_str());
  Print("\n");
  if (json_) BeginAddressRun(address, now);
}

void ResultLog::OnBlockSizeRow(const std::string& row) {
  const std::vector<std::string> pieces = krlib::SplitString(row, ';');
  for (const std::string& piece : pieces) Print("%s  ", Column(Safe(piece), 12).c_str());
  Print("\n");
  if (!json_) return;
  for (size_t i = 0; i < std::size(kBlockSizeKeys); ++i)
    row_[kBlockSizeKeys[i]] = Text(i < pieces.size() ? pieces[i] : std::string());
  results_.push_back(Object(row_));
}

void ResultLog::OnLoadBegin(const std::string& address, const std::string& bucketSize) {
  const std::string now = DateTime();
  // A new load test starts from zero whatever is written.
  if (LoadStatistics* statistics = Statistics()) statistics->Reset();
  Print("\r...starting Load Test for VRX IP address %s\r", Safe(address).c_str());
  if (json_) {
    BeginStep(now);
    picojson::object context;
    context["ip_address"] = Text(address);
    context["bucket_size"] = Text(bucketSize);
    context["begin_test"] = Text(now);
    WriteRecord(NamedRecord("load_start", "context", Object(std::move(context))));
  }
  if (csv_) ReportCsvProblem(csvFile_.Write(LoadStatistics::GetCsvHeader() + "\n", false));
}

void ResultLog::OnDnsBegin(const std::string& name) {
  const std::string now = DateTime();
  PrintBeginLines("DNS resolution for VRX name " + name, now);
  if (!json_) return;
  BeginStep(now);
  context_["begin_test"] = Text(now);
  context_["host_name"] = Text(name);
}

void ResultLog::OnError(const std::string& message, const std::string& testName) {
  const std::string now = DateTime();
  Print("%s\n", Safe(message).c_str());
  Print("at %s\n\n", Safe(now).c_str());
  if (!json_) return;
  picojson::object event;
  event["error_message"] = Text(message);
  event["test_name"] = Text(testName);
  // The error ends what the step had gathered of its context: the step's
  // record, written at its end, tells when it ended in error and carries
  // nothing of a DNS step that failed on the way.
  row_.clear();
  context_.clear();
  context_["terminating_cvncmd"] = Text(now);
  picojson::object values;
  values["error_event"] = Object(std::move(event));
  values["error_log"] = Object(context_);
  picojson::object record;
  record["cvncmd_error"] = Object(std::move(values));
  WriteRecord(record);
}

void ResultLog::Print(const char* format, ...) {
  if (!consoleOn_) return;
  va_list args;
  va_start(args, format);
  console_->VPrintf(format, args);
  va_end(args);
}

std::string ResultLog::DateTime() const {
  return environment_.dateTime ? environment_.dateTime() : krlib::GetDateTimeString();
}

LoadStatistics* ResultLog::Statistics() const {
  return environment_.statistics ? environment_.statistics() : LoadStatistics::Instance();
}

void ResultLog::PrintBeginLines(const std::string& title, const std::string& now) {
  Print("\n...starting %s\n", Safe(title).c_str());
  Print("at %s\n\n", Safe(now).c_str());
}

void ResultLog::BeginStep(const std::string& now) {
  // A begin while one address's run is still unwritten: the run of the
  // next address follows, and the first one's rows go into its own record.
  if (addressRunOpen_) EndStep(now);
  row_.clear();
  context_.clear();
  results_.clear();
}

void ResultLog::BeginAddressRun(const std::string& address, const std::string& now) {
  BeginStep(now);
  context_["ip_address"] = Text(address);
  context_["begin_test"] = Text(now);
  addressRunOpen_ = true;
}

void ResultLog::EndStep(const std::string& now) {
  context_["end_test"] = Text(now);
  picojson::object record =
      NamedRecord(kStepRecordName, "results", picojson::value(std::move(results_)));
  record["log_values"].get<picojson::object>()["context"] = Object(std::move(context_));
  WriteRecord(record);
  // Nothing of this step may leak into the next one's record.
  row_.clear();
  context_.clear();
  results_.clear();
  addressRunOpen_ = false;
}

void ResultLog::WriteRecord(const picojson::object& record) {
  const std::string text = Object(ValidUtf8(record)).serialize();
  std::string problem = jsonFile_.Write(text + "\n", true);
  if (problem.empty()) problem = jsonFile_.Write("\n", true);
  ReportFileProblem(problem);
}

void ResultLog::WriteEndRecordAndClose() {
  picojson::object end;
  end["end_time"] = Text(DateTime());
  WriteRecord(NamedRecord("cvncmd_end", "end_messages", Object(std::move(end))));
  jsonFile_.Close();
}

void ResultLog::ReportFileProblem(const std::string& problem) {
  if (!problem.empty()) Print("Results file not written: %s\n", Safe(problem).c_str());
}

void ResultLog::DrawLoadScreen(LoadStatistics& statistics, const std::string& host) {
  const std::vector<std::string> screen =
      LoadScreen::Draw(statistics.GetSnapshot(), versionText_, host);
  const bool terminal =
      environment_.isTerminal ? environment_.isTerminal() : KROSA::StdoutIsTerminal();
  // Through the console log like the text before it, so that it cannot
  // overtake what is still queued. Without a terminal the screen is drawn
  // below the old text.
  if (terminal) Print("%s", LoadScreen::ClearSequence());
  for (const std::string& message : screen) Print("%s", message.c_str());
}

void ResultLog::WriteCsvLine(LoadStatistics& statistics) {
  // The line's one text from outside, the public address, is valid UTF-8
  // already: the statistics' CSV field makes it so.
  ReportCsvProblem(csvFile_.Write(statistics.FormatCsvLine() + "\n", true));
}

void ResultLog::ReportCsvProblem(const std::string& problem) {
  if (problem.empty()) return;
  ReportFileProblem(problem);
  csvProblem_ = problem;
}
