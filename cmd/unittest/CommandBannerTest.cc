/*
 * Checks that CommandBanner::Messages turns parsed options into the banner lines shown before a
 * run and, through the StartRecordValues it fills, into the keys of the validated tests and the
 * name/value pairs of the start record. Each case parses a real command line, so the banner is
 * tested against what CommandLine::Parse yields. Every banner begins with the same three head
 * lines, followed by the case's own lines.
 */
#include "cmd/CommandBanner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const char* const kTime = "14-Dec-2026 14:47:07PM";

// Prepends the program name as argv[0], as main would pass it; the options are returned even when
// the parse did not yield a run, so the EXPECT_EQ marks such a case before its banner mismatches.
CommandOptions Options(std::vector<std::string> args) {
  args.insert(args.begin(), "cvncmd");
  const CommandLineOutcome outcome = CommandLine::Parse(args);
  EXPECT_EQ(CommandLineVerdict::kRun, outcome.verdict);
  return outcome.options;
}

// The second line carries kTime, the same text handed to Messages, so the start time appears
// exactly as given.
const std::vector<std::string> kHead = {
    "\nCorvane Command Tool - version 4.14.0.40-01\n\n",
    "...starting at 14-Dec-2026 14:47:07PM\n\n",
    "Arguments have been validated for the following tests:\n",
};

// lines are the banner lines expected after kHead, in order; keys are the validated test keys in
// the same order; startup holds the exact pairs of the start record.
struct Case {
  std::vector<std::string> args;
  std::vector<std::string> lines;  // after the head
  std::vector<std::string> keys;
  Pairs startup;
};

TEST(CommandBannerTest, ListsTheValidatedTestsAndKeepsTheirKeys) {
  // Every start record holds the version and the start time; withPorts appends the --ports text
  // unchanged as a third pair, which only the case with --tcp expects.
  const Pairs base = {{"cvncmd_version", "4.14.0.40-01"}, {"start_time", kTime}};
  Pairs withPorts = base;
  withPorts.emplace_back("additional_tcp_ports", "5064/alt serviceA port");
  const Case cases[] = {
      {{"--ip", "h", "--time", "abc", "--ports", "5064/alt serviceA port", "--tcp"},
       {"tcp    : TCP connectivity test\n",
        "ports  : additional tcp ports -> : 5064/alt serviceA port\n",
        "time   : terminate the test after abc seconds\n"},
       {"tcp", "time"},
       withPorts},
      // "--all" lists both load tests but not their settings, which only a run of one has.
      {{"--ip", "h", "--all"},
       {"tcp    : TCP connectivity test\n", "tftp   : TFTP connectivity test\n",
        "udp    : UDP port range test\n", "sipudp : SIP UDP connectivity test\n",
        "stun   : STUN connectivity test\n", "blksz  : TFTP block size test\n",
        "load   : UDP load test\n", "load6  : UDP load test over ipv6\n"},
       {"tcp", "tftp", "udp", "sipudp", "stun", "blksz", "load", "load6"},
       base},
      {{"--ip", "h", "--load6", "--g729"},
       {"load6  : UDP load test over ipv6\n", "bktsz  : histogram bucket size -> 1\n",
        "codec  : G.729\n"},
       {"load6", "bktsz", "codec"},
       base},
      {{"--ip", "h", "--load", "--time", "60"},
       {"load   : UDP load test\n", "bktsz  : histogram bucket size -> 1\n", "codec  : G.711\n",
        "time   : terminate the test after 60 seconds\n"},
       {"load", "bktsz", "codec", "time"},
       base},
      // Ports without a TCP test are added to the table but not listed.
      {{"--ip", "h", "--udp", "--ports", "1/a"}, {"udp    : UDP port range test\n"}, {"udp"}, base},
  };
  // A fresh StartRecordValues for each case keeps one case's keys and pairs out of the next, and
  // the trace names the failing arguments.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    StartRecordValues record;
    const std::vector<std::string> messages =
        CommandBanner::Messages(Options(c.args), kTime, &record);
    std::vector<std::string> expected = kHead;
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(expected, messages);
    EXPECT_EQ(c.keys, record.validatedTests);
    EXPECT_EQ(c.startup, record.startupMessages);
  }
}

}  // namespace
