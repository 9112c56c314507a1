// cvncmd: tests from the command line whether this network lets an IP phone
// reach its VRX border gateway and carry voice well.
//
// Marked TODO(runner), TODO(result log) and TODO(replayer): the places where
// the command runner, the result log and the JSON replayer plug in. Until
// they do, a command line that asks for any of them is refused after its
// banner (NotBuiltYet), so that no run pretends to have tested anything.

#include <string>
#include <vector>

#include "cmd/CommandBanner.h"
#include "cmd/CommandLine.h"
#include "cmd/ConsoleControl.h"
#include "cmd/UsageText.h"
#include "framework/KrLogConsole.h"
#include "nettest/PortTable.h"

namespace {

// The run ends as soon as its output is out.
int Finish(int exitCode) {
  krlib::KrLogConsole::FlushAtExit();
  return exitCode;
}

// Steps, replays and the DNS step need the runner, the result log and the
// replayer; this says so instead of running nothing quietly.
bool NotBuiltYet(const CommandOptions& o) {
  if (!o.jtocsv && !o.dns && CommandLine::Steps(o).empty()) return false;
  krlib::KrLogConsole::Get()->Printf(
      "cvncmd: this build cannot run tests, resolve names or replay results files yet; "
      "nothing was run.\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first print and before any thread starts, so that every
  // thread inherits the mask and only the control thread takes Ctrl+C.
  ConsoleControl::BlockSignals();
  PortTable::Create();
  krlib::KrLogConsole::SetCredit(1200, 1200);
  // TODO(result log): ResultLog::Create(false, false, <the live screen's version text>):
  // the JSON and CSV flags are still false here.

  const std::vector<std::string> args(argv, argv + argc);
  const CommandLineOutcome outcome = CommandLine::Parse(args);
  switch (outcome.verdict) {
    case CommandLineVerdict::kUsage:
      return Finish(PrintUsage(args.empty() ? std::string() : args[0]));
    case CommandLineVerdict::kRefused:
      krlib::KrLogConsole::Get()->Printf("%s", outcome.message.c_str());
      return Finish(outcome.exitCode);
    case CommandLineVerdict::kRun:
      break;
  }
  const CommandOptions& o = outcome.options;

  ConsoleControl::Install();

  // "--help" and "--jtocsv" write no results file, whatever else was asked.
  if (!o.help && !o.jtocsv) {
    if (o.json || o.all) {
      g_jsonFlag.store(true);
      // TODO(result log): ResultLog::SetJsonEnabled(true); ResultLog::OpenJsonFile(o.jsonFile).
    }
    if (o.csv || o.all) {
      g_csvFlag.store(true);
      // TODO(result log): ResultLog::SetCsvEnabled(true); ResultLog::OpenCsvFile(o.csvFile).
    }
  }

  for (const ExtraTcpPort& port : outcome.extraPorts) {
    PortTable::Instance()->AddTcpPort(port.port, port.description);
  }

  // TODO(runner): CommandRunner runner(o.gateway), which installs the observer.
  int exitCode = 0;
  StartRecordValues start;  // stays empty in the help, replay and DNS branches
  if (o.help) {
    PrintHelp();
    // TODO(replayer): when o.jtocsv, JsonToCsvConverter(o.jsonFile).Convert().
    // TODO(runner): when o.dns, exitCode = runner.ResolveDns(true).
  } else if (o.jtocsv) {
    // TODO(replayer): JsonToCsvConverter(o.jsonFile).Convert().
    // TODO(runner): when o.dns, exitCode = runner.ResolveDns(true).
  } else if (o.dns) {
    // TODO(runner): exitCode = runner.ResolveDns(true).
  } else {
    start = CommandBanner::Print(o);
  }
  if (NotBuiltYet(o)) {
    ConsoleControl::BeginEnd();
    return Finish(-1);
  }

  // TODO(result log): when g_jsonFlag, the start record: "log_name" "cvncmd_start",
  // "log_values" {"startup_messages": start.startupMessages, "validated_tests":
  // start.validatedTests}.
  for (const CommandStep step : CommandLine::Steps(o)) {
    if (StopFlag.load()) break;
    // TODO(runner): exitCode = runner.RunTest(step), or for kStepLoad
    // LoadStatistics::Create(bucket width from o.bucketSize) and then
    // exitCode = runner.RunLoadTest(o.load6, o.g729, o.timeLimit).
    (void)step;
  }

  // An abort under way ends the process in there instead.
  ConsoleControl::BeginEnd();
  // TODO(result log): when g_jsonFlag the end record; when g_csvFlag CloseCsvFile.
  StopFlag.store(true);
  return Finish(exitCode);
}
