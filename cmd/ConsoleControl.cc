#include "cmd/ConsoleControl.h"

#include <string>

#include "framework/KROSA.h"
#include "framework/KrLogConsole.h"
#include "framework/KrOsaThread.h"
#include "framework/KrString.h"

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

void Abort() {
  int goesOn = kRunGoesOn;
  // Main has written or is writing the end: the run is over anyway.
  if (!g_runEnd.compare_exchange_strong(goesOn, kRunAborting)) return;
  krlib::IKrLog* log = krlib::KrLogConsole::Get();
  log->Printf("\ncvncmd terminated by user\n");
  const std::string time = krlib::GetDateTimeString();
  log->Printf("at %s\n\n", time.c_str());
  // TODO(result log): when g_jsonFlag is set, write the abort record
  // {"log_name": "cvncmd_abort", "log_values": {"abort_messages":
  // {"abort_reason": "terminated by user", "abort_time": time}}} and then the
  // end record, both under one hold of ResultLog's lock so that no record of
  // the main thread lands between them (WriteJsonRecord and WriteEndRecord
  // each take the lock on their own: ResultLog needs one operation that
  // writes both); when g_csvFlag is set, ResultLog::CloseCsvFile. Both must
  // leave their files closed: the quick exit below flushes nothing.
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
