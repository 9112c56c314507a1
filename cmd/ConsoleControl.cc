#include "cmd/ConsoleControl.h"

#include <picojson.h>

#include <cstdint>
#include <string>
#include <utility>

#include "framework/KROSA.h"
#include "framework/KrLogConsole.h"
#include "framework/KrOsaThread.h"
#include "framework/KrString.h"
#include "framework/KrThread.h"
#include "resultlog/ResultLog.h"

std::atomic<bool> g_jsonFlag{false};
std::atomic<bool> g_csvFlag{false};
std::atomic<bool> StopFlag{false};

namespace {

// Who ends the run: nobody yet, the handler's abort, or main.
enum RunEnd : int { kRunGoesOn, kRunAborting, kRunEnding };
std::atomic<int> g_runEnd{kRunGoesOn};

// How long the abort waits for its file writes: a step stuck inside the
// result log (a write to a stalled device) holds its lock, and the abort's
// own writes can stall the same way; the process ends all the same.
constexpr int32_t kAbortFilesWaitMs = 5000;
// How long main waits for an abort to end the process: the abort's bounds
// on its console text, its files and its console flush, and then some.
constexpr int kAbortWaitMs = 30000;
// How long a stop that came once main had begun its end gives main to end
// the process itself: its end record and its console flush, and then some.
constexpr int kEndWaitMs = 10000;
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

[[noreturn]] void EndProcess() {
  krlib::KrLogConsole::FlushAtExit(krlib::KrLogConsole::kExitFlushMs);
  KROSA::ProcessQuickExit(0);
}

void Abort() {
  int goesOn = kRunGoesOn;
  if (!g_runEnd.compare_exchange_strong(goesOn, kRunAborting)) {
    // Main has written or is writing the end: the run is over anyway, and
    // main ends the process. Should its end hang (a write to a stalled
    // device), the stop still ends it.
    for (int waited = 0; waited < kEndWaitMs; waited += 10) KROSA::Sleep(10);
    EndProcess();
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
