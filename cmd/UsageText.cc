/*
 * Builds the usage line and the help text from fixed tables and prints them through the console
 * log. OptionsAndExamples renders the option lines and the examples into one string. HelpMessages
 * places the title with kCvncmdVersion, the description, a usage text with no program name and
 * that string into a list, and PrintHelp prints the entries in turn.
 */
#include "cmd/UsageText.h"

#include "cmd/CvncmdVersion.h"
#include "framework/KrLogConsole.h"

namespace {

// The gateway the examples name.
constexpr const char* kExampleHost = "vrx.example.com";

// Printed one per line, in this order, ahead of the examples.
constexpr const char* kOptionLines[] = {
    "ip     : ip address or host name of VRX",
    "tcp    : TCP connectivity test",
    "ports  : additional tcp ports",
    "udp    : UDP port range test",
    "tftp   : TFTP connectivity test",
    "blksz  : TFTP block size test",
    "sipudp : SIP UDP connectivity test",
    "load   : UDP load test",
    "load6  : UDP load test over ipv6",
    "g729   : use G.729 packet size in UDP load test",
    "log    : capture results in a csv log file",
    "json   : capture results in a json log file",
    "jfile  : override default name for json results file",
    "csv  : capture load test results in a csv log file",
    "cfile  : override default name for load test csv file",
    "all    : run all tests and log to csv and json files",
    "jtocsv : convert a results file in json to csv format",
    "dns    : resolve vrx host name to ip addresses",
    "time   : terminate the test after the specified time in seconds",
    "help   : display this help information",
};

// An example's command line is `before`, then the example host when
// `withHost`, then `after`.
struct Example {
  const char* description;
  const char* before;
  bool withHost;
  const char* after;
};

// Each entry renders as its description line, then its command line, then a blank line.
constexpr Example kExamples[] = {
    {"test connectivity to VRX tcp ports:", "cvncmd --ip ", true, " --tcp"},
    {"test connectivity to VRX tcp ports and specify additional new VRX ports not covered by "
     "this version of the tool:",
     "cvncmd --ip ", true,
     " --tcp --ports \"5064/alt serviceA port\",\"5066/alt serviceB port\""},
    {"check that a firewall is not blocking the udp port range configured on the VRX:",
     "cvncmd --ip ", true, " --udp"},
    {"determine tftp block sizes supported by this VRX and network along with file transfer "
     "speeds:",
     "cvncmd --ip ", true, " --blksz"},
    {"test whether the VRX SIP service is responding on UDP port 5060:", "cvncmd --ip ", true,
     " --sipudp"},
    {"test udp packet delay, loss, and jitter between this tool and the VRX:", "cvncmd --ip ",
     true, " --load"},
    {"test udp packet delay, loss, jitter and capture stats in a file called vrx1_results.csv:",
     "cvncmd --ip ", true, " --load --csv --cfile vrx1_results.csv"},
    {"test tcp connectivity and sip udp connectivity, and capture results in a .csv file:",
     "cvncmd --ip 1.2.3.4 --tcp --sipudp --log", false, ""},
    {"test tcp connectivity and capture results in a json file called vrx1_results.json:",
     "cvncmd --ip 1.2.3.4 --tcp --json --jfile vrx1_results.json", false, ""},
    {"run all of the tests and capture results in both a .csv and a .json file:",
     "cvncmd --ip ", true, " --all"},
    {"run all of the tests and capture results in specific directories and files",
     "cvncmd --ip ", true, " --all --cfile c:/testrun1.csv --jfile c:/testrun1.json"},
    {"test to determine whether or not the vrx host name can be resolved to ip addresses:",
     "cvncmd --ip ", true, " --dns"},
    {"parse a .json file and display it in human readable form", "cvncmd --jtocsv", false, ""},
    {"parse a .json file, display it in human readable form, and save to a csv file",
     "cvncmd --jtocsv --log", false, ""},
};

std::string OptionsAndExamples() {
  std::string text;
  // Every option line gets its own newline, since the table holds none.
  for (const char* line : kOptionLines) text.append(line).append("\n");
  text.append("\nexamples:\n\n");
  for (const Example& e : kExamples) {
    text.append(e.description).append("\n").append(e.before);
    if (e.withHost) text.append(kExampleHost);
    text.append(e.after).append("\n\n");
  }
  return text;
}

}  // namespace

std::string UsageText(const std::string& programName) {
  // With an empty programName, which HelpMessages passes, the text reads "Usage:\n --ip ...", so
  // the options start after one space.
  return "Usage:\n" + programName +
         " --ip <vrx_name_or_ip_address> [--tcp][--ports \"tcp port number 1/port "
         "description\",\"tcp port number 2/port description\",...][--udp] [--tftp] "
         "[--blksz] [--sipudp] [--stun] [--load] [--load6][--json] [--jfile <filename>] "
         "[--csv] [--cfile <filename>] [--all] [--dns][--jtocsv] [--time <seconds>] "
         "[--help]\n";
}

std::vector<std::string> HelpMessages() {
  // The version in the title is read from kCvncmdVersion each time this is called.
  return {
      std::string("\nCorvane Command Tool Help - version ") + kCvncmdVersion + "\n\n",
      "This tool tests connectivity and voice quality between the vexaro device network \n"
      "and the VRX network. It is meant to be run from the same network where VRX vexaro\n"
      "phones are located. Multiple instances of the tool can be run at the same time\n"
      "to simulate multiple vexaro devices.\n\n"
      "When --log or --all is specified then results are captured in a .csv file in\n"
      "in the directory where the tool is run.\n\n",
      UsageText(std::string()),
      "\n",
      OptionsAndExamples(),
  };
}

int PrintUsage(const std::string& programName) {
  // The text goes through "%s" so that a percent sign in the program name is printed rather than
  // read as a format.
  krlib::KrLogConsole::Get()->Printf("%s", UsageText(programName).c_str());
  return -1;
}

void PrintHelp() {
  for (const std::string& message : HelpMessages()) {
    // Each message is its own Printf call, passed through "%s" for the same reason as in
    // PrintUsage.
    krlib::KrLogConsole::Get()->Printf("%s", message.c_str());
  }
}
