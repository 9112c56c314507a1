#include "cmd/ConsoleControl.h"

#include <picojson.h>

#include <string>
#include <utility>

#include "framework/KROSA.h"
#include "framework/KrLogConsole.h"
#include "framework/KrOsaThread.h"
#include "framework/KrString.h"
#include "resultlog/ResultLog.h"

std::atomic<bool> g_jsonFlag{false};
std::atomic<bool> g_csvFlag{false};
std::atomic<bool> StopFlag{false};

namespace {

// Who ends the run: nobody yet, the handler's abort, or main.
enum RunEnd : int { kRunGoesOn, kRunAborting, kRunEnding };
std::atomic<int> g_runEnd{kRunGoesOn};

// How long main waits for an abort to end the process: the abort's own
// bound on the console flush and then some for its file writes.
constexpr int kAbortWaitMs = 30000;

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

void Abort() {
  int goesOn = kRunGoesOn;
  // Main has written or is writing the end: the run is over anyway.
  if (!g_runEnd.compare_exchange_strong(goesOn, kRunAborting)) return;
  ResultLog* results = ResultLog::Instance();
  // The main thread may still be inside a test: what it reports from now
  // on would follow the abort text, and a live load screen would clear the
  // text away. Once this returns, nothing of it is printed any more.
  if (results != nullptr) results->SetConsoleEnabled(false);
  krlib::IKrLog* log = krlib::KrLogConsole::Get();
  log->Printf("\ncvncmd terminated by user\n");
  const std::string time = krlib::GetDateTimeString();
  log->Printf("at %s\n\n", time.c_str());
  // Both files are closed, and so flushed, before the quick exit below,
  // which flushes nothing.
  if (results != nullptr) {
    if (g_jsonFlag.load()) results->WriteAbortAndEndRecords(AbortRecord(time));
    if (g_csvFlag.load()) results->CloseCsvFile();
  }
  StopFlag.store(true);
  krlib::KrLogConsole::FlushAtExit(krlib::KrLogConsole::kExitFlushMs);
  KROSA::ProcessQuickExit(0);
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
