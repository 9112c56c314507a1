#include "cmd/CommandLine.h"

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "framework/KrString.h"

namespace {

struct SwitchOption {
  const char* name;
  bool CommandOptions::*flag;
};

constexpr SwitchOption kSwitches[] = {
    {"--tcp", &CommandOptions::tcp},       {"--tftp", &CommandOptions::tftp},
    {"--blksz", &CommandOptions::blksz},   {"--udp", &CommandOptions::udp},
    {"--load", &CommandOptions::load},     {"--load6", &CommandOptions::load6},
    {"--g729", &CommandOptions::g729},     {"--sipudp", &CommandOptions::sipudp},
    {"--stun", &CommandOptions::stun},     {"--json", &CommandOptions::json},
    {"--csv", &CommandOptions::csv},       {"--all", &CommandOptions::all},
    {"--dns", &CommandOptions::dns},       {"--help", &CommandOptions::help},
    {"--jtocsv", &CommandOptions::jtocsv},
};

// An option that takes the next argument, whatever it is.
struct ValueOption {
  const char* name;
  std::string CommandOptions::*value;
  bool CommandOptions::*given;  // null when the option sets no flag
};

constexpr ValueOption kValueOptions[] = {
    {"--ip", &CommandOptions::gateway, nullptr},
    {"--ports", &CommandOptions::ports, &CommandOptions::portsGiven},
    {"--time", &CommandOptions::timeText, &CommandOptions::timeGiven},
    {"--jfile", &CommandOptions::jsonFile, nullptr},
    {"--cfile", &CommandOptions::csvFile, nullptr},
};

CommandLineOutcome Refuse(CommandLineVerdict verdict, std::string message) {
  CommandLineOutcome outcome;
  outcome.verdict = verdict;
  outcome.exitCode = -1;
  outcome.message = std::move(message);
  return outcome;
}

// A port that the TCP test can probe under its label: digits only, 1 to 65535.
// A larger number would be cut to 16 bits and probe another port.
bool IsPortNumber(const std::string& text) {
  if (text.empty()) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

// The refusal a "--ports" value earns, or an empty text when it is good.
std::string CheckPorts(const std::string& value) {
  for (const std::string& piece : krlib::SplitString(value, ',')) {
    const std::size_t slash = piece.find('/');
    if (slash == std::string::npos || slash + 1 >= piece.size()) {
      return CommandLine::kNoPortDescription;
    }
    const std::string port = piece.substr(0, slash);
    if (!IsPortNumber(port)) {
      return "Invalid port \"" + port +
             "\" in --ports: a port is a decimal number from 1 to 65535.\n";
    }
  }
  return std::string();
}

std::vector<ExtraTcpPort> SplitPorts(const std::string& value) {
  std::vector<ExtraTcpPort> ports;
  for (const std::string& piece : krlib::SplitString(value, ',')) {
    const std::vector<std::string> parts = krlib::SplitString(piece, '/');
    ports.push_back({parts[0], parts.size() > 1 ? parts[1] : std::string()});
  }
  return ports;
}

bool ChoosesAStep(const CommandOptions& o) {
  return o.tcp || o.tftp || o.blksz || o.udp || o.stun || o.load || o.load6 || o.sipudp ||
         o.all || o.dns || o.help || o.jtocsv;
}

// Both results files are opened only outside "--help" and "--jtocsv".
bool WritesBothFiles(const CommandOptions& o) {
  return !o.help && !o.jtocsv && (o.json || o.all) && (o.csv || o.all);
}

}  // namespace

CommandLineOutcome CommandLine::Parse(const std::vector<std::string>& args) {
  CommandLineOutcome outcome;
  CommandOptions& options = outcome.options;
  if (args.size() < 2) return Refuse(CommandLineVerdict::kUsage, std::string());

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool known = false;
    for (const SwitchOption& s : kSwitches) {
      if (arg == s.name) {
        options.*s.flag = true;
        known = true;
        break;
      }
    }
    if (known) continue;
    for (const ValueOption& v : kValueOptions) {
      if (arg != v.name) continue;
      if (i + 1 >= args.size()) return Refuse(CommandLineVerdict::kUsage, std::string());
      options.*v.value = args[++i];
      if (v.given != nullptr) options.*v.given = true;
      known = true;
      break;
    }
    if (!known) return Refuse(CommandLineVerdict::kUsage, std::string());
    // A bad ports value ends the run at once; no later argument is read.
    if (arg == "--ports") {
      std::string refusal = CheckPorts(options.ports);
      if (!refusal.empty()) return Refuse(CommandLineVerdict::kRefused, std::move(refusal));
    }
  }

  if (options.gateway.empty() && !options.help && !options.jtocsv) {
    return Refuse(CommandLineVerdict::kUsage, std::string());
  }
  if (!ChoosesAStep(options)) return Refuse(CommandLineVerdict::kUsage, std::string());
  if (options.timeGiven && options.timeText.empty()) {
    return Refuse(CommandLineVerdict::kUsage, std::string());
  }
  // Two streams writing one file would overwrite each other.
  if (WritesBothFiles(options) && SameFile(options.jsonFile, options.csvFile)) {
    return Refuse(CommandLineVerdict::kRefused,
                  "--jfile and --cfile name the same file (" + options.jsonFile +
                      "): the JSON results and the CSV lines need a file each.\n");
  }

  if (!options.timeText.empty()) options.timeLimit = ReadTimeLimit(options.timeText, 86400);
  outcome.extraPorts = SplitPorts(options.ports);
  return outcome;
}

int32_t CommandLine::ReadTimeLimit(const std::string& text, int32_t fallback) {
  std::istringstream in(text);
  // A failed read may still store into its target: read into a temporary.
  int32_t value = 0;
  if (!(in >> value)) return fallback;
  return value;
}

std::vector<CommandStep> CommandLine::Steps(const CommandOptions& o) {
  std::vector<CommandStep> steps;
  if (o.tcp || o.all) steps.push_back(kStepTcp);
  if (o.tftp || o.all) steps.push_back(kStepTftp);
  if (o.udp || o.all) steps.push_back(kStepUdpRange);
  if (o.sipudp || o.all) steps.push_back(kStepSipUdp);
  if (o.stun || o.all) steps.push_back(kStepStun);
  if (o.blksz || o.all) steps.push_back(kStepBlockSize);
  if (o.load || o.load6) steps.push_back(kStepLoad);
  return steps;
}

bool CommandLine::SameFile(const std::string& first, const std::string& second) {
  namespace fs = std::filesystem;
  if (first == second) return true;
  std::error_code error;
  // Resolves the links and dot segments of the part that exists and
  // normalizes the rest, so names of files not made yet compare too.
  const fs::path a = fs::weakly_canonical(fs::absolute(first, error), error);
  if (error) return false;
  const fs::path b = fs::weakly_canonical(fs::absolute(second, error), error);
  if (error) return false;
  if (a == b) return true;
  // Hard links: two names of one existing file.
  return fs::equivalent(a, b, error) && !error;
}
