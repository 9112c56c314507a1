#pragma once
// The command line of cvncmd: argv turned into the options of one run, or
// refused with what to print and the exit code. Parse prints nothing and
// changes nothing outside its result, so that main acts on the outcome and a
// test can read it.

#include <cstdint>
#include <string>
#include <vector>

// The steps a run can take, numbered as the tests' kinds; main runs them in
// the order of CommandLine::Steps.
enum CommandStep : int {
  kStepTcp = 0,
  kStepSipUdp = 1,
  kStepStun = 2,
  kStepTftp = 3,
  kStepBlockSize = 4,
  kStepUdpRange = 5,
  kStepLoad = 6,
};

// The option state of one run, as the command line left it.
struct CommandOptions {
  bool tcp = false;
  bool portsGiven = false;
  bool tftp = false;
  bool blksz = false;
  bool udp = false;
  bool load = false;
  bool load6 = false;
  bool timeGiven = false;
  bool g729 = false;
  bool sipudp = false;
  bool stun = false;
  bool all = false;
  bool dns = false;
  bool help = false;
  bool jtocsv = false;
  bool json = false;  // "--json"; main turns on the process-wide JSON flag from it
  bool csv = false;   // "--csv"; likewise for the CSV flag
  std::string gateway;
  std::string ports;     // the "--ports" value as typed
  std::string timeText;  // the "--time" value as typed
  std::string jsonFile = "cvncmd_results.json";  // also the replay's input
  std::string csvFile = "cv_net_stats.csv";
  std::string bucketSize = "1";  // no option changes it
  // The load test's limit in seconds: the "--time" value when it reads as a
  // 32-bit number, else this default.
  int32_t timeLimit = 86400;
};

// One "--ports" piece, split into the port and its description.
struct ExtraTcpPort {
  std::string port;
  std::string description;
};

enum class CommandLineVerdict {
  kRun,          // the options are good
  kUsage,        // print the usage text with the program's name
  kRefused,      // print `message` (a bad "--ports" value, clashing file names)
};

struct CommandLineOutcome {
  CommandLineVerdict verdict = CommandLineVerdict::kRun;
  int32_t exitCode = 0;  // -1 for every refusal
  std::string message;   // the text of a kRefused verdict
  CommandOptions options;
  std::vector<ExtraTcpPort> extraPorts;  // in the order typed
};

class CommandLine {
 public:
  // `args` is argv: the program's name first, then the arguments.
  static CommandLineOutcome Parse(const std::vector<std::string>& args);

  // The time limit a "--time" text gives: a decimal number read as a stream
  // reads it (leading blanks skipped, stops at the first character that
  // cannot continue it); `fallback` when none can be read or it does not
  // fit 32 bits.
  static int32_t ReadTimeLimit(const std::string& text, int32_t fallback);

  // The steps the options choose, in the order they run. The load step comes
  // only with "--load" or "--load6" ("--all" does not count), and once: with
  // both it runs over IPv6.
  static std::vector<CommandStep> Steps(const CommandOptions& options);

  // Whether two results-file names reach one file: the same path once made
  // absolute and normal, or one existing file under two names (links).
  static bool SameFile(const std::string& first, const std::string& second);

  // The texts of refusals that are not the usage text.
  static constexpr const char* kNoPortDescription = "No port description specified.\n";
};
