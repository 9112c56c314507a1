/*
 * Keeps cvncmd's usage line, help description and option list as fixed strings, and ExpectedHelp
 * joins them in the order the program prints them. The order is a title line, the description, the
 * usage line with an empty program name, one line end, then the options. The tests compare whole
 * outputs against these strings, so every space, blank line and line end here counts. That
 * includes the trailing space on the description's first line and the uneven padding in the option
 * column.
 */
#pragma once
// cvncmd's fixed texts as a user sees them, written out whole, for the tests
// that check the program prints exactly these.

#include <string>

namespace cmdtest {

// The usage line starts with the program path. The process tests pass the path they ran, while
// ExpectedHelp passes "", so the help's usage line reads "Usage:\n --ip ...", with a space before
// --ip.
inline std::string ExpectedUsage(const std::string& program) {
  // The raw string closes after a line end, so the usage text ends with exactly one newline.
  return "Usage:\n" + program +
         R"( --ip <vrx_name_or_ip_address> [--tcp][--ports "tcp port number 1/port description","tcp port number 2/port description",...][--udp] [--tftp] [--blksz] [--sipudp] [--stun] [--load] [--load6][--json] [--jfile <filename>] [--csv] [--cfile <filename>] [--all] [--dns][--jtocsv] [--time <seconds>] [--help]
)";
}

// The description ends with an empty line, which separates it from the usage line that follows in
// the help.
constexpr const char* kExpectedHelpDescription =
    R"(This tool tests connectivity and voice quality between the vexaro device network 
and the VRX network. It is meant to be run from the same network where VRX vexaro
phones are located. Multiple instances of the tool can be run at the same time
to simulate multiple vexaro devices.

When --log or --all is specified then results are captured in a .csv file in
in the directory where the tool is run.

)";

// The text starts right after the raw-string opener, so the first option line has no newline
// before it. The list ends with an empty line.
constexpr const char* kExpectedHelpOptions = R"(ip     : ip address or host name of VRX
tcp    : TCP connectivity test
ports  : additional tcp ports
udp    : UDP port range test
tftp   : TFTP connectivity test
blksz  : TFTP block size test
sipudp : SIP UDP connectivity test
load   : UDP load test
load6  : UDP load test over ipv6
g729   : use G.729 packet size in UDP load test
log    : capture results in a csv log file
json   : capture results in a json log file
jfile  : override default name for json results file
csv  : capture load test results in a csv log file
cfile  : override default name for load test csv file
all    : run all tests and log to csv and json files
jtocsv : convert a results file in json to csv format
dns    : resolve vrx host name to ip addresses
time   : terminate the test after the specified time in seconds
help   : display this help information

examples:

test connectivity to VRX tcp ports:
cvncmd --ip vrx.example.com --tcp

test connectivity to VRX tcp ports and specify additional new VRX ports not covered by this version of the tool:
cvncmd --ip vrx.example.com --tcp --ports "5064/alt serviceA port","5066/alt serviceB port"

check that a firewall is not blocking the udp port range configured on the VRX:
cvncmd --ip vrx.example.com --udp

determine tftp block sizes supported by this VRX and network along with file transfer speeds:
cvncmd --ip vrx.example.com --blksz

test whether the VRX SIP service is responding on UDP port 5060:
cvncmd --ip vrx.example.com --sipudp

test udp packet delay, loss, and jitter between this tool and the VRX:
cvncmd --ip vrx.example.com --load

test udp packet delay, loss, jitter and capture stats in a file called vrx1_results.csv:
cvncmd --ip vrx.example.com --load --csv --cfile vrx1_results.csv

test tcp connectivity and sip udp connectivity, and capture results in a .csv file:
cvncmd --ip 1.2.3.4 --tcp --sipudp --log

test tcp connectivity and capture results in a json file called vrx1_results.json:
cvncmd --ip 1.2.3.4 --tcp --json --jfile vrx1_results.json

run all of the tests and capture results in both a .csv and a .json file:
cvncmd --ip vrx.example.com --all

run all of the tests and capture results in specific directories and files
cvncmd --ip vrx.example.com --all --cfile c:/testrun1.csv --jfile c:/testrun1.json

test to determine whether or not the vrx host name can be resolved to ip addresses:
cvncmd --ip vrx.example.com --dns

parse a .json file and display it in human readable form
cvncmd --jtocsv

parse a .json file, display it in human readable form, and save to a csv file
cvncmd --jtocsv --log

)";

// Everything "--help" prints.
inline std::string ExpectedHelp() {
  // The help is a newline, then the title line, then an empty line, then the description, then the
  // usage with an empty program name, then one more newline, then the options.
  return std::string("\nCorvane Command Tool Help - version 4.14.0.40-01\n\n") +
         kExpectedHelpDescription + ExpectedUsage("") + "\n" + kExpectedHelpOptions;
}

}  // namespace cmdtest
