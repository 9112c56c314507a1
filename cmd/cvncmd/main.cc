// cvncmd: tests from the command line whether this network lets an IP phone
// reach its VRX border gateway and carry voice well.

#include <string>
#include <vector>

#include "cmd/CommandBanner.h"
#include "cmd/CommandLine.h"
#include "cmd/CommandRunner.h"
#include "cmd/ConsoleControl.h"
#include "cmd/JsonToCsvConverter.h"
#include "cmd/UsageText.h"
#include "framework/KrLogConsole.h"
#include "framework/KrOsaStdio.h"
#include "framework/KrOsaThread.h"
#include "nettest/LoadStatistics.h"
#include "nettest/PortTable.h"
#include "resultlog/ResultLog.h"

// Started with standard output closed, the program would hand that number to
// the results file and write its report into it.
KROSA_OPEN_STANDARD_DESCRIPTORS_FIRST();

namespace {

// The version the live load screen shows.
constexpr const char* kLoadScreenVersion = "4.0.0.WIN32";

// The run ends as soon as its output is out, told whole: when the console
// credit dropped lines at the end, the notice of them is the last line.
// Output that does not drain within the flush's bound (a pipe nobody reads)
// does not hold the end: the normal exit would wait for standard output's
// lock, which the console's thread holds in its blocked write, so the
// process ends at once with the run's exit code. Its files are closed by
// then.
int Finish(int exitCode) {
  krlib::KrLogConsole::BeginFinalOutput();
  if (krlib::KrFailed(krlib::KrLogConsole::FlushAtExit())) KROSA::ProcessQuickExit(exitCode);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first print and before any thread starts, so that every
  // thread inherits the mask and only the control thread takes Ctrl+C.
  ConsoleControl::BlockSignals();
  PortTable::Create();
  krlib::KrLogConsole::SetCredit(1200, 1200);
  // Both files stay off until the command line asks for them.
  ResultLog::Create(false, false, kLoadScreenVersion);
  ResultLog& results = *ResultLog::Instance();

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
      results.SetJsonEnabled(true);
      results.OpenJsonFile(o.jsonFile);
    }
    if (o.csv || o.all) {
      g_csvFlag.store(true);
      results.SetCsvEnabled(true);
      results.OpenCsvFile(o.csvFile);
    }
  }

  for (const ExtraTcpPort& port : outcome.extraPorts) {
    PortTable::Instance()->AddTcpPort(port.port, port.description);
  }

  CommandRunner runner(o.gateway);
  ConsoleControl::SetRunner(&runner);
  int exitCode = 0;
  StartRecordValues start;  // stays empty in the help, replay and DNS branches
  if (o.help || o.jtocsv) {
    if (o.help) PrintHelp();
    if (o.jtocsv) JsonToCsvConverter(o.jsonFile).Convert();
    if (o.dns) exitCode = runner.ResolveDns(true);
  } else if (o.dns) {
    exitCode = runner.ResolveDns(true);
  } else {
    start = CommandBanner::Print(o);
  }
  if (g_jsonFlag.load()) results.WriteJsonRecord(CommandBanner::StartRecord(start));

  for (const CommandStep step : CommandLine::Steps(o)) {
    if (StopFlag.load()) break;
    if (step == kStepLoad) {
      LoadStatistics::Create(std::stoi(o.bucketSize));
      exitCode = runner.RunLoadTest(o.load6, o.g729, o.timeLimit);
    } else {
      exitCode = runner.RunTest(step);
    }
  }

  // An abort under way ends the process in there instead.
  ConsoleControl::BeginEnd();
  if (g_jsonFlag.load()) results.WriteEndRecord();
  if (g_csvFlag.load()) results.CloseCsvFile();
  StopFlag.store(true);
  ConsoleControl::FilesClosed(exitCode);
  return Finish(exitCode);
}
