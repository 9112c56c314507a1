// The cvncmd program itself, run as a child process: what it prints, which
// exit code a shell sees, and that refusals and the help write no file.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ExpectedTexts.h"
#include "WorkDir.h"
#include "cmd/CommandLine.h"

namespace {

const std::string kProgram = CVNCMD_PATH;

using cmdtest::WorkDir;

cmdtest::RunResult RunIn(const WorkDir& dir, std::vector<std::string> args,
                         bool terminal = false) {
  args.insert(args.begin(), kProgram);
  cmdtest::ChildProcess::Options options;
  options.workDir = dir.Path();
  options.terminal = terminal;
  return cmdtest::Run(args, options);
}

TEST(CvncmdTest, RefusalsAndHelpPrintTheirTextsAndWriteNoFile) {
  const std::string usage = cmdtest::ExpectedUsage(kProgram);
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exitCode;  // as a shell sees it: -1 is 255
    std::string output;
  } cases[] = {
      {"no arguments", {}, 255, usage},
      {"--log", {"--ip", "h", "--tcp", "--log", "--all"}, 255, usage},
      {"--json alone", {"--ip", "h", "--json"}, 255, usage},
      {"a port without description", {"--ip", "h", "--all", "--ports", "5064"}, 255,
       CommandLine::kNoPortDescription},
      {"a port out of range", {"--ip", "h", "--all", "--ports", "70000/x"}, 255,
       "Invalid port \"70000\" in --ports: a port is a decimal number from 1 to 65535.\n"},
      {"one file for both results", {"--ip", "h", "--all", "--jfile", "r", "--cfile", "r"}, 255,
       "--jfile and --cfile name the same file (r): the JSON results and the CSV lines need a "
       "file each.\n"},
      {"help", {"--help"}, 0, cmdtest::ExpectedHelp()},
      {"help asked with results files", {"--help", "--json", "--csv"}, 0, cmdtest::ExpectedHelp()},
      {"a replay of a file that is not there", {"--jtocsv", "--json", "--csv"}, 0,
       "Error opening json file cvncmd_results.json\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const cmdtest::RunResult run = RunIn(dir, c.args);
    EXPECT_EQ(c.exitCode, run.exitCode);
    // Written to a pipe: no escape sequence either.
    EXPECT_EQ(c.output, run.output);
    EXPECT_TRUE(dir.Empty());
  }
}

TEST(CvncmdTest, TheTitleGoesOnlyToATerminal) {
  WorkDir dir;
  const cmdtest::RunResult run = RunIn(dir, {"--help"}, true);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(0u, run.output.find("\033]0;CVN Command Console\007")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Corvane Command Tool Help")) << run.output;
}

// The help comes first; the step after it has no gateway to resolve.
TEST(CvncmdTest, AStepAfterTheHelpRunsWithoutAGateway) {
  WorkDir dir;
  const cmdtest::RunResult run = RunIn(dir, {"--help", "--tcp", "--json"});
  EXPECT_EQ(255, run.exitCode);
  const std::string help = cmdtest::ExpectedHelp();
  EXPECT_EQ(help, run.output.substr(0, help.size()));
  EXPECT_NE(std::string::npos,
            run.output.find("Error - Could not resolve address for \n", help.size()))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\n...ending TCP Connect Test\n", help.size()))
      << run.output;
  EXPECT_TRUE(dir.Empty());
}

}  // namespace
