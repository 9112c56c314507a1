// The cvncmd program itself, run as a child process: what it prints, which
// exit code a shell sees, and that refusals and the help write no file.

#include <gtest/gtest.h>
#include <picojson.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ExpectedTexts.h"
#include "ResultFiles.h"
#include "WorkDir.h"
#include "cmd/CommandLine.h"
#include "framework/KROSA.h"
#include "framework/unittest/ClosedDescriptors.h"
#include "resultlog/unittest/NestedJson.h"

namespace {

const std::string kProgram = CVNCMD_PATH;

using cmdtest::ReadText;
using cmdtest::RecordNames;
using cmdtest::Records;
using cmdtest::WorkDir;

cmdtest::RunResult RunIn(const WorkDir& dir, std::vector<std::string> args,
                         bool terminal = false) {
  args.insert(args.begin(), kProgram);
  cmdtest::ChildProcess::Options options;
  options.workDir = dir.Path();
  options.terminal = terminal;
  return cmdtest::Run(args, options);
}

std::vector<std::string> Files(const WorkDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The members of a replayed load record, in the replay's print order.
const char* const kLoadKeys[] = {
    "tx_pkts", "rx_pkts", "lost_to_vrx", "lost_from_vrx",
    "avg_delay_1s", "min_delay_1s", "max_delay_1s", "lost_1s",
    "std_deviation_1s", "norm_std_deviation_1s", "avg_delay_20s", "min_delay_20s",
    "max_delay_20s", "lost_20s", "std_deviation_20s", "norm_std_deviation_20s",
    "percent_lost_to_vrx", "percent_lost_from_vrx", "percent_lost_1s", "percent_lost_20s",
    "grade_percent_lost_to_vrx", "grade_percent_lost_from_vrx", "grade_percent_lost_1s",
    "grade_percent_lost_20s", "grade_average_delay_1s", "grade_average_delay_20s",
    "grade_norm_std_deviation_1s", "grade_norm_std_deviation_20s", "histogram"};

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

// The process survives any file it is asked to replay and goes on after it.
TEST(CvncmdTest, ReplaysWhateverFileItIsGiven) {
  WorkDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string parseError = "Error parsing json line\n\n";
  const std::string end =
      R"({"log_name":"cvncmd_end","log_values":{"end_messages":{"end_time":"10:06"}}})";
  std::ofstream(dir / "hostile.json", std::ios::binary)
      << "{\"log_name\":\n"
      << R"({"log_name":"cvncmd_end","x":-1e999})" << "\n"
      << jsontest::Nested(60000, jsontest::Nesting::kArrays) << "\n"
      << jsontest::Nested(60000, jsontest::Nesting::kObjects) << "\n"
      << jsontest::Nested(60000, jsontest::Nesting::kMixed) << "\n"
      << R"({"pad":")" << std::string(2 * 1024 * 1024, 'x') << "\"}\n"
      << "[1,2]\n42\n"
      << R"({"log_name":"cvncmd_end","log_values":{"end_messages":{"end_time":[]}}})" << "\n"
      << end << "\n\n"
      << R"({"log_name":"cvncmd_start"})";
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
  std::filesystem::create_directory(dir / "directory");
  const struct {
    const char* file;
    std::string output;
  } cases[] = {
      {"hostile.json", parseError + parseError + parseError + parseError + parseError + parseError +
                           "...cvncmd ending at \n\n...cvncmd ending at 10:06\n\n"},
      {"fifo", "Error opening json file fifo\n\n"},
      {"directory", "Error opening json file directory\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const cmdtest::RunResult run = RunIn(dir, {"--jtocsv", "--jfile", c.file});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(c.output, run.output);
  }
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

// The DNS step asked for with the help or a replay runs after it: dropped,
// its lines and its exit code would be missing.
TEST(CvncmdTest, TheDnsStepRunsAfterTheHelpAndAfterTheReplay) {
  const std::string replayed = "...cvncmd ending at 10:06\n\n";
  const std::string resolves =
      "\n...starting DNS resolution for VRX name 127.0.0.1\n|resolved to 127.0.0.1 \n|"
      "\n...ending DNS Resolution\n";
  const std::string fails =
      "\n...starting DNS resolution for VRX name \n|Error - Could not resolve address for \n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string first;  // what the help or the replay prints
    std::string dns;    // the DNS step's lines, in order, split at '|'
    int exitCode;
  } cases[] = {
      {"help, then a name that resolves", {"--help", "--dns", "--ip", "127.0.0.1"},
       cmdtest::ExpectedHelp(), resolves, 0},
      {"help, then no name", {"--help", "--dns"}, cmdtest::ExpectedHelp(), fails, 255},
      {"a replay, then a name that resolves",
       {"--jtocsv", "--dns", "--ip", "127.0.0.1", "--jfile", "replay.json"}, replayed, resolves, 0},
      {"a replay of no file, then no name", {"--jtocsv", "--dns"},
       "Error opening json file cvncmd_results.json\n\n", fails, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::ofstream(dir / "replay.json", std::ios::binary)
        << R"({"log_name":"cvncmd_end","log_values":{"end_messages":{"end_time":"10:06"}}})"
        << "\n";
    const cmdtest::RunResult run = RunIn(dir, c.args);
    EXPECT_EQ(c.exitCode, run.exitCode);
    EXPECT_EQ(c.first, run.output.substr(0, c.first.size()));
    size_t at = c.first.size();
    std::istringstream lines(c.dns);
    for (std::string line; std::getline(lines, line, '|');) {
      at = run.output.find(line, at);
      if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << line << "\" after the first part in:\n" << run.output;
        break;
      }
    }
    // Neither the help nor a replay writes a results file.
    EXPECT_EQ(std::vector<std::string>{"replay.json"}, Files(dir));
  }
}

// A step whose gateway name does not resolve ends its record with the error:
// the context holds when the error came and when the step ended, and nothing
// of the DNS step that failed on its way.
TEST(CvncmdTest, AStepWhoseNameDoesNotResolveKeepsTheErrorInItsRecord) {
  WorkDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const cmdtest::RunResult run = RunIn(dir, {"--ip", "no.such.host.invalid", "--tcp", "--json"});
  EXPECT_EQ(255, run.exitCode);
  const std::string path = dir / "cvncmd_results.json";
  ASSERT_EQ((std::vector<std::string>{"cvncmd_start", "cvncmd_error", "tcp", "cvncmd_end"}),
            RecordNames(path));
  const std::vector<picojson::value> records = Records(path);
  const picojson::value& error = records[1].get("cvncmd_error");
  EXPECT_EQ("DNS Resolution", error.get("error_event").get("test_name").to_str());
  const picojson::value& context = records[2].get("log_values").get("context");
  ASSERT_TRUE(context.is<picojson::object>());
  std::vector<std::string> keys;
  for (const auto& member : context.get<picojson::object>()) keys.push_back(member.first);
  EXPECT_EQ((std::vector<std::string>{"end_test", "terminating_cvncmd"}), keys);
  EXPECT_EQ(error.get("error_log").get("terminating_cvncmd").to_str(),
            context.get("terminating_cvncmd").to_str());
}

// Started without some of its standard descriptors, the program puts the null
// device on them before it opens anything, so that no file it opens takes
// their numbers: the results file never gets the report.
TEST(CvncmdTest, StartsWithItsStandardDescriptorsOpen) {
  for (const std::vector<int>& closed : krtest::ClosedDescriptorSets()) {
    SCOPED_TRACE(krtest::DescribeDescriptors(closed));
    WorkDir dir;
    ASSERT_FALSE(dir.Path().empty());
    krtest::ClosedDescriptorsChild::Options options;
    options.workDir = dir.Path();
    options.outputPath = dir / "output.txt";

    // A replay of 10 ms a line runs long enough to be looked at.
    {
      std::ofstream replay(dir / "replay.json", std::ios::binary);
      for (int i = 0; i < 1000; ++i) replay << "{\"log_name\":\"none\"}\n";
    }
    krtest::ClosedDescriptorsChild replaying({kProgram, "--jtocsv", "--jfile", "replay.json"},
                                             closed, options);
    ASSERT_TRUE(replaying.Started());
    EXPECT_EQ(std::vector<std::string>(closed.size(), "/dev/null"),
              replaying.WaitForNullDevice(closed, 10000));

    krtest::ClosedDescriptorsChild run({kProgram, "--ip", "127.0.0.1", "--dns", "--tcp", "--json"},
                                       closed, options);
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(1, run.Wait(60000));
    EXPECT_EQ((std::vector<std::string>{"tcp", "cvncmd_start", "tcp", "cvncmd_end"}),
              RecordNames(dir / "cvncmd_results.json"));
    // The report went where standard output was, or nowhere.
    const bool outClosed = std::find(closed.begin(), closed.end(), 1) != closed.end();
    EXPECT_EQ(!outClosed,
              ReadText(dir / "output.txt").find("...ending TCP Connect Test") != std::string::npos);
  }
}

// A results file that cannot be had is said once and the run goes on
// without it: never a wait on a pipe or device, never a line into a file
// that another running instance is writing, nor into the file that the
// program's own console text goes to.
TEST(CvncmdTest, AResultsFileThatCannotBeHadIsRefusedAndTheRunGoesOn) {
  const std::string othersText = "{\"log_name\":\"cvncmd_start\"}\n\n";
  const struct {
    const char* name;
    std::string file;  // in the run's directory, or absolute
    const char* reason;
    const char* redirect;  // of the program's standard output or error into own.txt
  } kinds[] = {
      {"a pipe", "pipe", "not a regular file", nullptr},
      {"a directory", "directory", "not a regular file", nullptr},
      {"a device", "/dev/null", "not a regular file", nullptr},
      {"another running instance's file", "in-use", "another running instance is writing it",
       nullptr},
      {"its own standard output's file", "own.txt", "the same file as standard output", ">"},
      {"its own standard output", "/dev/stdout", "the same file as standard output", ">"},
      {"its own standard error's file", "own.txt", "the same file as standard error", "2>"},
  };
  for (const auto& k : kinds) {
    for (const bool json : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (json ? ", --jfile" : ", --cfile"));
      WorkDir dir;
      ASSERT_FALSE(dir.Path().empty());
      ASSERT_EQ(0, mkfifo((dir / "pipe").c_str(), 0600));
      std::filesystem::create_directory(dir / "directory");
      // Held as the other instance holds its file, by another process.
      std::FILE* other = KROSA::OpenRegularFileToWrite((dir / "in-use").c_str(), nullptr, nullptr);
      ASSERT_NE(nullptr, other);
      std::fputs(othersText.c_str(), other);
      std::fflush(other);

      const std::vector<std::string> args = {"--ip", "127.0.0.1", "--dns",
                                             json ? "--json" : "--csv",
                                             json ? "--jfile" : "--cfile", k.file};
      cmdtest::RunResult run;
      if (k.redirect == nullptr) {
        run = RunIn(dir, args);
      } else {
        std::vector<std::string> shell = {"/bin/sh", "-c",
                                          std::string("exec \"$@\" ") + k.redirect + " own.txt",
                                          "sh", kProgram};
        shell.insert(shell.end(), args.begin(), args.end());
        cmdtest::ChildProcess::Options options;
        options.workDir = dir.Path();
        run = cmdtest::Run(shell, options);
        if (std::string(k.redirect) == ">") {
          // The console text went into the file, and nothing else did.
          EXPECT_EQ("", run.output);
          run.output = ReadText(dir / "own.txt");
        } else {
          EXPECT_EQ("", ReadText(dir / "own.txt"));
        }
      }
      EXPECT_EQ(0, run.exitCode) << run.output;
      const std::string said = "Results file not written: " + k.file + ": " + k.reason + "\n";
      EXPECT_EQ(0u, run.output.find(said)) << run.output;
      EXPECT_EQ(std::string::npos, run.output.find("Results file", said.size())) << run.output;
      EXPECT_NE(std::string::npos, run.output.find("\n...ending DNS Resolution\n")) << run.output;
      EXPECT_EQ(othersText, ReadText(dir / "in-use"));
      std::fclose(other);
    }
  }
}

// The console credit spent by a replay must not swallow the end of the
// output: a stop ends it with the stop text, a run to its end with its own
// last line or, when that was dropped, with the notice of lost lines.
TEST(CvncmdTest, TheEndOfAFloodedReplayReachesTheConsole) {
  WorkDir dir;
  ASSERT_FALSE(dir.Path().empty());
  {
    // 600 load records of 29 fields each, one message per field.
    std::ofstream file(dir / "load.json", std::ios::binary);
    for (int i = 0; i < 600; ++i) {
      picojson::object results;
      for (const char* key : kLoadKeys) results[key] = picojson::value(std::to_string(i));
      picojson::object values;
      values["results"] = picojson::value(results);
      picojson::object record;
      record["log_name"] = picojson::value("load");
      record["log_values"] = picojson::value(values);
      file << picojson::value(record).serialize() << "\n\n";
    }
    file << R"({"log_name":"cvncmd_end","log_values":{"end_messages":{"end_time":"10:06"}}})"
         << "\n\n";
  }
  const std::string notice = "; insufficient credit(1200/1200)\n";
  const std::string stopText = "\ncvncmd terminated by user\nat ";
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "Ctrl+C after 2.5 s" : "to its end");
    cmdtest::ChildProcess::Options options;
    options.workDir = dir.Path();
    cmdtest::ChildProcess child({kProgram, "--jtocsv", "--jfile", "load.json"}, options);
    if (stop) {
      // Read for 2.5 s, as a user watches it, then stopped.
      child.ReadUntil("never printed", 2500);
      ASSERT_TRUE(child.Signal(SIGINT));
    }
    EXPECT_EQ(0, child.Wait(30000));
    const std::string& out = child.Output();
    ASSERT_GT(out.size(), 2u);
    const std::string tail = out.substr(out.size() - std::min<size_t>(out.size(), 500));
    const auto endsWith = [&out](const std::string& end) {
      return out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0;
    };
    if (stop) {
      const size_t at = out.rfind(stopText);
      ASSERT_NE(std::string::npos, at) << tail;
      EXPECT_EQ(at, out.find(stopText));
      EXPECT_EQ(out.size() - 2, out.find('\n', at + stopText.size())) << tail;
      EXPECT_TRUE(endsWith("\n\n")) << tail;
    } else {
      EXPECT_TRUE(endsWith("...cvncmd ending at 10:06\n\n") || endsWith(notice)) << tail;
    }
  }
}

}  // namespace
