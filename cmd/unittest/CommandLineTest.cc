/*
 * Tests how CommandLine::Parse sorts an argv into a verdict (usage, refusal or run), as well as
 * the helpers ReadTimeLimit, Steps and SameFile. Each kCases entry goes through ArgvToOutcome,
 * which checks the verdict, the exit code that goes with it, the refusal text, and then the
 * entry's optional check on the parsed options. Further tests cover value options taking the next
 * argument verbatim, each switch setting only its own flag, the stream-like reading of --time
 * values, the fixed order of steps, and file identity across links and spellings inside a scratch
 * directory.
 */
#include "cmd/CommandLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "WorkDir.h"
#include "nettest/unittest/CaseName.h"

namespace {

using V = CommandLineVerdict;

// Puts the program name in front, so Parse sees the argv that main would.
CommandLineOutcome ParseArgs(std::vector<std::string> args) {
  args.insert(args.begin(), "cvncmd");
  return CommandLine::Parse(args);
}

// A refusal for any bad port number must contain this text, matched as a substring.
const std::string kBadPort = "a port is a decimal number from 1 to 65535";

// name labels the case; check runs further expectations on the outcome, or is nullptr when the
// verdict and the message are all that matter.
struct Case {
  const char* name;
  std::vector<std::string> args;
  V verdict;
  std::string message;  // a text the refusal must hold; empty for usage and runs
  std::function<void(const CommandLineOutcome&)> check;
};

// A value option always takes the next argument, even one that looks like an option, so "--ip
// --tcp" leaves no step. A bad --ports value is refused as soon as it is read, before the gateway
// or any later argument is looked at. An unknown option that comes before it gives usage instead.
const Case kCases[] = {
    {"no arguments", {}, V::kUsage, "", nullptr},
    {"--log is not an option although the help names it", {"--ip", "h", "--tcp", "--log"},
     V::kUsage, "", nullptr},
    {"options are case-sensitive", {"--ip", "h", "--TCP"}, V::kUsage, "", nullptr},
    {"a value option last", {"--tcp", "--ip"}, V::kUsage, "", nullptr},
    {"--time last", {"--ip", "h", "--tcp", "--time"}, V::kUsage, "", nullptr},
    {"--ip takes --tcp as the gateway, leaving no step", {"--ip", "--tcp"}, V::kUsage, "",
     nullptr},
    {"a taken value is never an option",
     {"--ip", "--tcp", "--dns", "--jfile", "--csv"},
     V::kRun, "",
     [](const CommandLineOutcome& o) {
       // "--tcp" was taken as the value of --ip and "--csv" as the value of --jfile, so neither
       // flag is set.
       EXPECT_EQ("--tcp", o.options.gateway);
       EXPECT_FALSE(o.options.tcp);
       EXPECT_EQ("--csv", o.options.jsonFile);
       EXPECT_FALSE(o.options.csv);
     }},
    {"no gateway", {"--tcp"}, V::kUsage, "", nullptr},
    {"--json alone chooses no step", {"--ip", "h", "--json"}, V::kUsage, "", nullptr},
    {"--ports --time --g729 --csv --cfile choose no step",
     {"--ip", "h", "--ports", "1/a", "--time", "5", "--g729", "--csv", "--cfile", "c"},
     V::kUsage, "", nullptr},
    {"--help needs no gateway", {"--help", "--tcp"}, V::kRun, "",
     [](const CommandLineOutcome& o) {
       // --help lifts the need for a gateway, but the other switches are still recorded and the
       // gateway stays empty.
       EXPECT_TRUE(o.options.help);
       EXPECT_TRUE(o.options.tcp);
       EXPECT_EQ("", o.options.gateway);
     }},
    {"--jtocsv needs no gateway", {"--jtocsv"}, V::kRun, "", nullptr},
    {"an empty --time value", {"--ip", "h", "--tcp", "--time", ""}, V::kUsage, "", nullptr},
    {"--time abc keeps the day", {"--ip", "h", "--tcp", "--time", "abc"}, V::kRun, "",
     [](const CommandLineOutcome& o) {
       // The text "abc" is kept verbatim and timeGiven is set, while timeLimit keeps the default
       // 86400 because no number could be read.
       EXPECT_TRUE(o.options.timeGiven);
       EXPECT_EQ("abc", o.options.timeText);
       EXPECT_EQ(86400, o.options.timeLimit);
     }},
    {"--time 60", {"--ip", "h", "--load", "--time", "60"}, V::kRun, "",
     [](const CommandLineOutcome& o) { EXPECT_EQ(60, o.options.timeLimit); }},
    {"defaults", {"--ip", "h", "--tcp"}, V::kRun, "",
     [](const CommandLineOutcome& o) {
       // These defaults hold when no value option is given; the results files are named but not
       // enabled.
       EXPECT_EQ("cvncmd_results.json", o.options.jsonFile);
       EXPECT_EQ("cv_net_stats.csv", o.options.csvFile);
       EXPECT_EQ("1", o.options.bucketSize);
       EXPECT_EQ(86400, o.options.timeLimit);
       EXPECT_FALSE(o.options.json || o.options.csv || o.options.portsGiven);
       EXPECT_TRUE(o.extraPorts.empty());
       EXPECT_EQ(0, o.exitCode);
     }},
    {"a repeated option overrides",
     {"--ip", "a", "--ip", "b", "--tcp", "--tcp", "--jfile", "x", "--jfile", "y", "--ports",
      "1/one", "--ports", "2/two"},
     V::kRun, "",
     [](const CommandLineOutcome& o) {
       // Later values replace earlier ones; for --ports only the last text is parsed, so
       // extraPorts holds only port "2".
       EXPECT_EQ("b", o.options.gateway);
       EXPECT_EQ("y", o.options.jsonFile);
       EXPECT_EQ("2/two", o.options.ports);
       ASSERT_EQ(1u, o.extraPorts.size());
       EXPECT_EQ("2", o.extraPorts[0].port);
     }},

    // --ports
    {"a port without description", {"--ip", "h", "--tcp", "--ports", "5064"}, V::kRefused,
     CommandLine::kNoPortDescription, nullptr},
    {"a port with an empty description", {"--ip", "h", "--tcp", "--ports", "5064/"},
     V::kRefused, CommandLine::kNoPortDescription, nullptr},
    {"an empty piece between two commas", {"--ip", "h", "--tcp", "--ports", "5064/a,,5066/b"},
     V::kRefused, CommandLine::kNoPortDescription, nullptr},
    {"a bad ports value ends parsing at once", {"--ports", "5064", "--log"}, V::kRefused,
     CommandLine::kNoPortDescription, nullptr},
    {"a later bad ports value is refused too", {"--ports", "1/a", "--ports", "2"}, V::kRefused,
     CommandLine::kNoPortDescription, nullptr},
    {"an unknown option before a bad ports value", {"--log", "--ports", "5064"}, V::kUsage, "",
     nullptr},
    {"port 0", {"--ip", "h", "--tcp", "--ports", "0/a"}, V::kRefused, kBadPort, nullptr},
    {"port 65536 would probe port 0", {"--ip", "h", "--tcp", "--ports", "65536/a"}, V::kRefused,
     kBadPort, nullptr},
    {"port 70000 would probe port 4464", {"--ip", "h", "--tcp", "--ports", "1/a,70000/b"},
     V::kRefused, kBadPort, nullptr},
    {"a huge port", {"--ip", "h", "--tcp", "--ports", "99999999999999999999999/a"}, V::kRefused,
     kBadPort, nullptr},
    {"a negative port", {"--ip", "h", "--tcp", "--ports", "-1/a"}, V::kRefused, kBadPort, nullptr},
    {"a signed port", {"--ip", "h", "--tcp", "--ports", "+80/a"}, V::kRefused, kBadPort, nullptr},
    {"a hexadecimal port", {"--ip", "h", "--tcp", "--ports", "0x50/a"}, V::kRefused, kBadPort,
     nullptr},
    {"a port with a blank", {"--ip", "h", "--tcp", "--ports", " 80/a"}, V::kRefused, kBadPort,
     nullptr},
    {"a port with letters", {"--ip", "h", "--tcp", "--ports", "80a/x"}, V::kRefused, kBadPort,
     nullptr},
    {"no port before the description", {"--ip", "h", "--tcp", "--ports", "/desc"}, V::kRefused,
     kBadPort, nullptr},
    {"one piece with blanks", {"--ip", "h", "--tcp", "--ports", "5064/alt serviceA port"},
     V::kRun, "",
     [](const CommandLineOutcome& o) {
       // A description may contain blanks, and the port is kept as its digit text rather than as a
       // number.
       EXPECT_TRUE(o.options.portsGiven);
       ASSERT_EQ(1u, o.extraPorts.size());
       EXPECT_EQ("5064", o.extraPorts[0].port);
       EXPECT_EQ("alt serviceA port", o.extraPorts[0].description);
     }},
    {"the lowest and highest ports, parts after the second ignored",
     {"--ip", "h", "--tcp", "--ports", "1/low,65535/high/extra"},
     V::kRun, "",
     [](const CommandLineOutcome& o) {
       // The third part "/extra" is dropped, and both ends of the range, 1 and 65535, are
       // accepted.
       ASSERT_EQ(2u, o.extraPorts.size());
       EXPECT_EQ("1", o.extraPorts[0].port);
       EXPECT_EQ("low", o.extraPorts[0].description);
       EXPECT_EQ("65535", o.extraPorts[1].port);
       EXPECT_EQ("high", o.extraPorts[1].description);
     }},

    // --jfile and --cfile
    {"one name for both results files",
     {"--ip", "h", "--all", "--jfile", "r.out", "--cfile", "r.out"},
     V::kRefused, "--jfile and --cfile name the same file (r.out)", nullptr},
    {"one file under two spellings",
     {"--ip", "h", "--tcp", "--json", "--csv", "--jfile", "r.out", "--cfile", "./d/../r.out"},
     V::kRefused, "--jfile and --cfile name the same file", nullptr},
    {"one name, but only the JSON file is written",
     {"--ip", "h", "--tcp", "--json", "--jfile", "r.out", "--cfile", "r.out"},
     V::kRun, "", nullptr},
    {"one name, but --help writes no file",
     {"--help", "--all", "--jfile", "r.out", "--cfile", "r.out"},
     V::kRun, "", nullptr},
    {"one name, but --jtocsv only reads the JSON file",
     {"--jtocsv", "--json", "--csv", "--jfile", "r.out", "--cfile", "r.out"},
     V::kRun, "", nullptr},
};

// Exists only to carry a Case as the test parameter.
class CommandLineCases : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineCases, ArgvToOutcome) {
  const Case& c = GetParam();
  const CommandLineOutcome o = ParseArgs(c.args);
  // A fatal assert, so that the message and the check never run against an outcome of another
  // kind.
  ASSERT_EQ(c.verdict, o.verdict);
  // A run exits with 0; usage and refusal both exit with -1.
  EXPECT_EQ(c.verdict == V::kRun ? 0 : -1, o.exitCode);
  if (c.verdict == V::kRefused) {
    // A refusal must contain the case's text and end in a newline; usage and run carry no message
    // at all.
    EXPECT_NE(std::string::npos, o.message.find(c.message)) << o.message;
    EXPECT_EQ('\n', o.message.back());
  } else {
    EXPECT_EQ("", o.message);
  }
  if (c.check) c.check(o);
}

// Each entry of kCases becomes one test of its own.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineCases, ::testing::ValuesIn(kCases), CaseName());

// Blanks, an empty string and an option name are all taken as values: " 9" still reads as 9, and
// "--all" becomes the CSV file name, so the all flag stays false.
TEST(CommandLineTest, EveryValueOptionTakesTheNextArgumentUnchanged) {
  const CommandLineOutcome o =
      ParseArgs({"--ip", " gw ", "--tcp", "--ports", "7/x y", "--time", " 9", "--jfile", "",
                 "--cfile", "--all"});
  ASSERT_EQ(V::kRun, o.verdict);
  EXPECT_EQ(" gw ", o.options.gateway);
  EXPECT_EQ("7/x y", o.options.ports);
  EXPECT_EQ(" 9", o.options.timeText);
  EXPECT_EQ(9, o.options.timeLimit);
  EXPECT_EQ("", o.options.jsonFile);
  EXPECT_EQ("--all", o.options.csvFile);
  EXPECT_FALSE(o.options.all);
}

// Pairs each switch with a pointer to the CommandOptions member it should set, so a single loop
// can check all fifteen switches against one another.
TEST(CommandLineTest, EverySwitchSetsItsOwnFlag) {
  const struct {
    const char* option;
    bool CommandOptions::*flag;
  } switches[] = {{"--tcp", &CommandOptions::tcp},       {"--tftp", &CommandOptions::tftp},
                  {"--blksz", &CommandOptions::blksz},   {"--udp", &CommandOptions::udp},
                  {"--load", &CommandOptions::load},     {"--load6", &CommandOptions::load6},
                  {"--g729", &CommandOptions::g729},     {"--sipudp", &CommandOptions::sipudp},
                  {"--stun", &CommandOptions::stun},     {"--json", &CommandOptions::json},
                  {"--csv", &CommandOptions::csv},       {"--all", &CommandOptions::all},
                  {"--dns", &CommandOptions::dns},       {"--help", &CommandOptions::help},
                  {"--jtocsv", &CommandOptions::jtocsv}};
  for (const auto& s : switches) {
    // "--help" makes every command line valid, so each switch can stand beside it.
    const CommandLineOutcome o = ParseArgs({"--help", s.option});
    ASSERT_EQ(V::kRun, o.verdict) << s.option;
    for (const auto& other : switches) {
      // Only the switch under test and help itself may be true: for "--tcp", tcp and help are set
      // and the other thirteen flags are clear; for "--help", help alone is set.
      const bool expected = other.flag == s.flag || other.flag == &CommandOptions::help;
      EXPECT_EQ(expected, o.options.*other.flag) << s.option << " vs " << other.option;
    }
  }
}

// ReadTimeLimit reads as integer stream extraction does: it skips leading blanks, accepts a sign
// and stops at the first non-digit ("12abc" gives 12). No number, or one outside the int32 range,
// gives the fallback passed as the second argument.
TEST(CommandLineTest, TimeValuesReadAsAStreamReadsThem) {
  const struct {
    const char* text;
    int32_t limit;
  } cases[] = {{"60", 60},
               {" 42", 42},
               {"12abc", 12},
               {"+7", 7},
               {"-5", -5},
               {"0", 0},
               {"abc", 86400},
               {"", 86400},
               {"2147483647", 2147483647},
               {"-2147483648", -2147483647 - 1},
               {"2147483648", 86400},
               {"-2147483649", 86400},
               {"99999999999999999999", 86400}};
  for (const auto& c : cases) {
    // The fallback 86400 matches the default that Parse uses, seen in the "defaults" case.
    EXPECT_EQ(c.limit, CommandLine::ReadTimeLimit(c.text, 86400)) << '"' << c.text << '"';
  }
}

// Steps come out in a fixed order whatever the order on the command line. --all gives the six
// steps other than the load test, either load switch adds a single kStepLoad (both switches still
// give one), and --dns or --help alone give no steps.
TEST(CommandLineTest, StepsRunInTheFixedOrderWithAtMostOneLoadTest) {
  const struct {
    std::vector<std::string> args;
    std::vector<CommandStep> steps;
  } cases[] = {
      {{"--ip", "h", "--load", "--stun", "--blksz", "--tcp", "--sipudp", "--udp", "--tftp"},
       {kStepTcp, kStepTftp, kStepUdpRange, kStepSipUdp, kStepStun, kStepBlockSize, kStepLoad}},
      {{"--ip", "h", "--all"},
       {kStepTcp, kStepTftp, kStepUdpRange, kStepSipUdp, kStepStun, kStepBlockSize}},
      {{"--ip", "h", "--all", "--load6"},
       {kStepTcp, kStepTftp, kStepUdpRange, kStepSipUdp, kStepStun, kStepBlockSize, kStepLoad}},
      {{"--ip", "h", "--load", "--load6"}, {kStepLoad}},
      {{"--ip", "h", "--dns"}, {}},
      {{"--help"}, {}},
  };
  for (const auto& c : cases) {
    const CommandLineOutcome o = ParseArgs(c.args);
    ASSERT_EQ(V::kRun, o.verdict);
    EXPECT_EQ(c.steps, CommandLine::Steps(o.options)) << ::testing::PrintToString(c.args);
  }
}

// Creates or empties the file; a failed open is ignored here.
void Touch(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file != nullptr) std::fclose(file);
}

// SameFile matches two paths that reach one file, through a hard link, a symlink, or "." and ".."
// spellings. Two paths that do not exist yet match when their spellings normalize to one path.
// Each pair is checked in both orders.
TEST(CommandLineTest, SameFileSeesLinksAndSpellingsOfOneFile) {
  cmdtest::WorkDir dir;
  ASSERT_FALSE(dir.Path().empty());
  Touch(dir / "a");
  Touch(dir / "b");
  // The hard link shares the file itself, and the symlink resolves to a; both must count as a.
  ASSERT_EQ(0, link((dir / "a").c_str(), (dir / "hard").c_str()));
  ASSERT_EQ(0, symlink((dir / "a").c_str(), (dir / "soft").c_str()));
  std::filesystem::create_directory(dir / "sub");
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {dir / "a", dir / "a", true},
      {dir / "a", dir / "sub/../a", true},
      {dir / "a", dir / "./a", true},
      {dir / "a", dir / "hard", true},
      {dir / "a", dir / "soft", true},
      {dir / "new", dir / "sub/../new", true},  // neither exists yet
      {dir / "a", dir / "b", false},
      {dir / "a", dir / "sub/a", false},
      {dir / "new", dir / "other", false},
  };
  // Both orders are checked, since the result must not depend on which of the two files is named
  // first.
  for (const auto& c : cases) {
    EXPECT_EQ(c.same, CommandLine::SameFile(c.first, c.second)) << c.first << " " << c.second;
    EXPECT_EQ(c.same, CommandLine::SameFile(c.second, c.first)) << c.second << " " << c.first;
  }
}

}  // namespace
