#include "cmd/ConsoleControl.h"

#include <picojson.h>

#include <cstdint>
#include <string>
#include <utility>

#include "cmd/CommandRunner.h"
#include "framework/KROSA.h"
#include "framework/KrLogConsole.h"
#include "framework/KrOsaThread.h"
#include "framework/KrString.h"
#include "framework/KrThread.h"
#include "nettest/LoadStatistics.h"
#include "resultlog/ResultLog.h"

std::atomic<bool> g_jsonFlag{false};
std::atomic<bool> g_csvFlag{false};
std::atomic<bool> StopFlag{false};

namespace {

// Who ends the run: nobody yet, the handler's abort, or main, first writing
// its files, then with only its console text left to go.
enum RunEnd : int { kRunGoesOn, kRunAborting, kRunEnding, kRunFilesClosed };
std::atomic<int> g_runEnd{kRunGoesOn};
// The run's exit code, once main's files are closed.
std::atomic<int> g_exitCode{0};
// The runner whose load test a stop ends first; null until main sets it.
std::atomic<CommandRunner*> g_runner{nullptr};

// How long the abort waits for a stopped load test to end: the stream's
// grace for the echoes still on their way, its last summary and the pass
// it was in when the stop came, with room to spare. A stream that does not
// end within it does not hold the stop back.
constexpr int32_t kLoadStopMarginMs = 500;
constexpr int32_t kLoadStopWaitMs = LoadStatistics::kEndGraceMaxMs + kLoadStopMarginMs;

// How long the abort waits for its file writes: a step stuck inside the
// result log (a write to a stalled device) holds its lock, and the abort's
// own writes can stall the same way; the process ends all the same.
constexpr int32_t kAbortFilesWaitMs = 5000;
// How long main waits for an abort to end the process: the abort's bounds
// on its console text, its files and its console flush, and then some.
constexpr int kAbortWaitMs = 30000;
// How long a stop that came once main had begun its end gives main to write
// its end record and close the CSV file, and then some.
constexpr int kEndWaitMs = 10000;
// How long such a stop then gives the console to show main's last lines: a
// console that drains does so at once, and one that nobody reads is not
// waited for.
constexpr int32_t kEndFlushMs = 200;
// The priority of the abort's file thread: the platform's normal one.
constexpr uint16_t kAbortFilesPriority = 128;

picojson::object AbortRecord(const std::string& time) {
  picojson::object messages;
  messages["abort_reason"] = picojson::value("terminated by user");
  messages["abort_time"] = picojson::value(time);
  picojson::object values;
  values["abort_messages"] = picojson::value(std::move(messages));
  picojson::object record;
  record["log_name"] = picojson::value("cvncmd_abort");
  record["log_values"] = picojson::value(std::move(values));
  return record;
}

// The abort and end records and the CSV file's close. Both files are
// closed, and so flushed, before the quick exit, which flushes nothing.
class AbortFiles : public krlib::IKrThreadEntry {
 public:
  explicit AbortFiles(std::string time) : time_(std::move(time)) {}
  int32_t Run(krlib::KrThread*) override {
    ResultLog* results = ResultLog::Instance();
    if (results == nullptr) return 0;
    if (g_jsonFlag.load()) results->WriteAbortAndEndRecords(AbortRecord(time_));
    if (g_csvFlag.load()) results->CloseCsvFile();
    return 0;
  }

 private:
  const std::string time_;
};

// Writes the abort's files on a thread of its own and waits for them a
// bounded time, so that nothing the main thread holds can keep the process
// from ending.
void WriteAbortFiles(const std::string& time) {
  // Never freed: a thread that outlasts the wait still uses it when the
  // process ends.
  auto* files = new AbortFiles(time);
  bool started = false;
  auto* thread =
      new krlib::KrThread(files, "tAbortFiles", kAbortFilesPriority, 0, 0, &started);
  if (!started) {
    thread->Detach();
    // No thread to spare: the files are written here, unbounded.
    files->Run(nullptr);
    return;
  }
  thread->Join(nullptr, kAbortFilesWaitMs);
  thread->Detach();
}

// The quick exit runs no static destructor under a main thread that may
// still be at work, and flushes nothing: the console log goes first.
[[noreturn]] void EndProcess(int32_t flushMs = krlib::KrLogConsole::kExitFlushMs,
                             int exitCode = 0) {
  krlib::KrLogConsole::FlushAtExit(flushMs);
  KROSA::ProcessQuickExit(exitCode);
}

// A stop once main has begun its end: the run is over anyway, and its end
// is main's to write. Once main's files are closed nothing of the run is
// left but console text, so the process ends with the run's own exit code
// without waiting for a console that nobody reads. Should main's end hang
// before that (a write to a stalled device), the stop still ends it.
[[noreturn]] void HurryTheEnd() {
  for (int waited = 0; g_runEnd.load() != kRunFilesClosed && waited < kEndWaitMs; waited += 10)
    KROSA::Sleep(10);
  if (g_runEnd.load() != kRunFilesClosed) EndProcess();
  EndProcess(kEndFlushMs, g_exitCode.load());
}

void Abort() {
  int goesOn = kRunGoesOn;
  if (!g_runEnd.compare_exchange_strong(goesOn, kRunAborting)) HurryTheEnd();
  // A load test still streaming would never show what it measured since its
  // last summary: it is asked to end, which makes its last summary, and
  // given the time for it before the console takes only the abort's text.
  if (CommandRunner* runner = g_runner.load()) {
    if (runner->StopLoadTest()) runner->WaitForLoadTestEnd(kLoadStopWaitMs);
  }
  // The main thread may still be inside a step: what it reports from now
  // on would follow the abort text, and a live load screen would clear the
  // text away. The console takes nothing more but the abort's own lines,
  // which no spent credit drops, after the notice of lines lost before.
  krlib::KrLogConsole::BeginFinalOutput(krlib::KrLogConsole::kExitFlushMs);
  krlib::KrLogConsole::PrintfFinal("\ncvncmd terminated by user\n");
  const std::string time = krlib::GetDateTimeString();
  krlib::KrLogConsole::PrintfFinal("at %s\n\n", time.c_str());
  WriteAbortFiles(time);
  StopFlag.store(true);
  EndProcess();
}

}  // namespace

void ConsoleControl::BlockSignals() { KROSA::BlockConsoleSignals(); }

void ConsoleControl::SetRunner(CommandRunner* runner) { g_runner.store(runner); }

void ConsoleControl::Install() {
  KROSA::StartConsoleControl(&ConsoleCtrlHandler);
  // The terminal's "set title" sequence.
  if (KROSA::StdoutIsTerminal()) krlib::KrLogConsole::Get()->Printf("\033]0;%s\007", kTitle);
}

void ConsoleControl::ConsoleCtrlHandler(KROSA::ConsoleEvent event) {
  switch (event) {
    case KROSA::ConsoleEvent::kInterrupt:
    case KROSA::ConsoleEvent::kClose:
    case KROSA::ConsoleEvent::kLogoff:
    case KROSA::ConsoleEvent::kShutdown:
      Abort();
      return;
    case KROSA::ConsoleEvent::kBreak:
      break;
  }
  KROSA::ProcessQuickExit(0);
}

void ConsoleControl::BeginEnd() {
  int goesOn = kRunGoesOn;
  if (g_runEnd.compare_exchange_strong(goesOn, kRunEnding)) return;
  for (int waited = 0; waited < kAbortWaitMs; waited += 10) KROSA::Sleep(10);
  KROSA::ProcessQuickExit(0);
}

void ConsoleControl::FilesClosed(int exitCode) {
  g_exitCode.store(exitCode);
  int ending = kRunEnding;
  g_runEnd.compare_exchange_strong(ending, kRunFilesClosed);
}
