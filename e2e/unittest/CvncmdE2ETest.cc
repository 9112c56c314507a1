// cvncmd run as a user runs it, against the gateway emulator: its console
// report, its results files, its exit codes, and how it ends when stopped.
// Each test runs its cases side by side, every case with a gateway and a
// directory of its own.

#include <gtest/gtest.h>
#include <picojson.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/unittest/ChildProcess.h"
#include "cmd/unittest/WorkDir.h"
#include "SeenTruth.h"
#include "e2e/GatewayEmulator.h"

namespace {

using e2e::EmulatorConfig;
using e2e::GatewayEmulator;

const std::string kCvncmd = CVNCMD_PATH;
// A whole run may take a while on a loaded machine under a sanitizer.
constexpr int kRunWaitMs = 120000;
const char* const kCsvHeader =
    "Date, Time, CVN Public Address, txPkts, inFlight, LostToZan, LostFromZan, "
    "MaxConseqLossToZan, MaxConseqLossFromZan, Delay, Jitter";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, separator)) pieces.push_back(piece);
  return pieces;
}

// The records of a JSON results text; a line that is not a JSON object
// stands in as null, which every check below refuses.
std::vector<picojson::value> RecordsOf(const std::string& text) {
  std::vector<picojson::value> records;
  for (const std::string& line : Split(text, '\n')) {
    if (line.empty()) continue;
    picojson::value record;
    const std::string error = picojson::parse(record, line);
    records.push_back(error.empty() && record.is<picojson::object>() ? record : picojson::value());
  }
  return records;
}

std::vector<picojson::value> Records(const std::string& path) { return RecordsOf(ReadText(path)); }

// The text at a path of members, "" when any is missing.
std::string Text(const picojson::value& from, std::vector<std::string> path) {
  const picojson::value* at = &from;
  for (const std::string& name : path) {
    if (!at->is<picojson::object>() || !at->contains(name)) return std::string();
    at = &at->get(name);
  }
  return at->is<std::string>() ? at->get<std::string>() : std::string();
}

const picojson::array& Array(const picojson::value& record, const std::string& name) {
  static const picojson::array kNone;
  if (!record.is<picojson::object>() || !record.contains("log_values")) return kNone;
  const picojson::value& values = record.get("log_values");
  if (!values.is<picojson::object>() || !values.contains(name)) return kNone;
  return values.get(name).is<picojson::array>() ? values.get(name).get<picojson::array>() : kNone;
}

// What names the records of a file, in order: the log name, or
// "cvncmd_error" for the error record.
std::vector<std::string> Names(const std::vector<picojson::value>& records) {
  std::vector<std::string> names;
  for (const picojson::value& r : records) {
    const std::string name = Text(r, {"log_name"});
    names.push_back(!name.empty() || !r.is<picojson::object>() || !r.contains("cvncmd_error")
                        ? name
                        : "cvncmd_error");
  }
  return names;
}

std::vector<std::string> Texts(const picojson::array& list) {
  std::vector<std::string> texts;
  for (const picojson::value& v : list) texts.push_back(v.is<std::string>() ? v.to_str() : "?");
  return texts;
}

// The row of `port` among a port test's results, or null.
const picojson::value* Row(const picojson::value& record, const std::string& port) {
  for (const picojson::value& row : Array(record, "results")) {
    if (Text(row, {"port"}) == port) return &row;
  }
  return nullptr;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Outcome {
  int exitCode = -2;
  std::string output;
};

// Runs cvncmd (or, with "/bin/bash" first, a shell line) in `dir` to its end.
Outcome RunIn(const cmdtest::WorkDir& dir, std::vector<std::string> args) {
  if (args.empty() || args[0] != "/bin/bash") args.insert(args.begin(), kCvncmd);
  cmdtest::ChildProcess::Options options;
  options.workDir = dir.Path();
  cmdtest::ChildProcess child(args, options);
  Outcome outcome;
  outcome.exitCode = child.Wait(kRunWaitMs);
  outcome.output = child.Output();
  return outcome;
}

// One case: a gateway, a directory, what to run there and what to check.
struct Case {
  const char* name;
  EmulatorConfig config;
  bool needsGateway = true;
  std::function<void(Case&)> run;
  std::function<void(Case&)> check;
  // Filled in as the case goes.
  std::unique_ptr<GatewayEmulator> gateway = std::make_unique<GatewayEmulator>();
  cmdtest::WorkDir dir;
  std::string address;
  Outcome outcome;
  std::vector<Outcome> more;
  int64_t stopMs = -1;  // from the signal to the process's end
};

// Starts every case's gateway, runs the cases side by side, stops the
// gateways (which settles their logs) and checks each case.
void RunCases(std::vector<Case>& cases) {
  for (Case& c : cases) {
    ASSERT_FALSE(c.dir.Path().empty());
    if (!c.needsGateway) continue;
    CVN_START_EMULATOR(*c.gateway, c.config);
    c.address = c.gateway->Address();
  }
  std::vector<std::thread> threads;
  for (Case& c : cases) threads.emplace_back([&c] { c.run(c); });
  for (std::thread& t : threads) t.join();
  for (Case& c : cases) {
    if (c.needsGateway) c.gateway->Stop();
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written to a pipe, the report holds no escape sequence (no title, no
    // screen clearing).
    EXPECT_EQ(std::string::npos, c.outcome.output.find('\033'));
    c.check(c);
  }
}

TEST(CvncmdE2ETest, StepsAgainstTheGateway) {
  std::vector<Case> cases(10);
  const std::string ports = "5064/alt serviceA port,5066/alt serviceB port";

  cases[0].name = "--tcp with --ports and --json";
  cases[0].run = [ports](Case& c) {
    c.outcome = RunIn(c.dir, {"--ip", c.address, "--tcp", "--ports", ports, "--json"});
  };
  cases[0].check = [ports](Case& c) {
    EXPECT_EQ(1, c.outcome.exitCode) << c.outcome.output;
    const auto records = Records(c.dir / "cvncmd_results.json");
    ASSERT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "tcp", "cvncmd_end"}),
              Names(records));
    EXPECT_EQ(std::vector<std::string>{"tcp"}, Texts(Array(records[0], "validated_tests")));
    EXPECT_EQ(ports, Text(records[0], {"log_values", "startup_messages", "additional_tcp_ports"}));
    // The DNS step, then the test.
    EXPECT_EQ(c.address, Text(records[1], {"log_values", "context", "host_name"}));
    EXPECT_EQ(std::vector<std::string>{c.address}, Texts(Array(records[1], "results")));
    EXPECT_EQ(c.address, Text(records[2], {"log_values", "context", "ip_address"}));
    EXPECT_EQ(41u, Array(records[2], "results").size());
    const picojson::value* added = Row(records[2], "5064");
    ASSERT_NE(nullptr, added);
    EXPECT_EQ("alt serviceA port", Text(*added, {"descr"}));
    EXPECT_EQ("CLOSED", Text(*added, {"result"}));
    const picojson::value* sip = Row(records[2], "5060");
    ASSERT_NE(nullptr, sip);
    EXPECT_EQ("OK", Text(*sip, {"result"}));
    EXPECT_NE(std::string::npos,
              c.outcome.output.find("ports  : additional tcp ports -> : " + ports + "\n"));
  };

  cases[1].name = "--all, then the replay of its results";
  cases[1].run = [](Case& c) {
    c.outcome =
        RunIn(c.dir, {"--ip", c.address, "--all", "--jfile", "all.json", "--cfile", "all.csv"});
    c.more.push_back(RunIn(c.dir, {"--jtocsv", "--jfile", "all.json"}));
  };
  cases[1].check = [](Case& c) {
    const std::string& out = c.outcome.output;
    EXPECT_EQ(1, c.outcome.exitCode) << out;
    size_t at = 0;
    for (const std::string test :
         {"TCP Connect Test for", "TFTP Test for", "UDP Range Test for", "SIP UDP Test for",
          "STUN Test for", "TFTP block size test for"}) {
      const size_t next = out.find("\n...starting " + test + " VRX IP address " + c.address, at);
      ASSERT_NE(std::string::npos, next) << test << " after " << at << "\n" << out;
      at = next;
    }
    const auto records = Records(c.dir / "all.json");
    EXPECT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "tcp", "tcp", "tcp", "tcp", "tcp",
                                        "tcp", "cvncmd_end"}),
              Names(records));
    ASSERT_FALSE(records.empty());
    // Both load tests are listed, neither runs.
    EXPECT_EQ((std::vector<std::string>{"tcp", "tftp", "udp", "sipudp", "stun", "blksz", "load",
                                        "load6"}),
              Texts(Array(records[0], "validated_tests")));
    EXPECT_TRUE(c.gateway->Packets("load").empty());
    // The CSV file is made, and stays empty without a load test.
    EXPECT_TRUE(std::filesystem::exists(c.dir / "all.csv"));
    EXPECT_EQ("", ReadText(c.dir / "all.csv"));

    ASSERT_EQ(1u, c.more.size());
    const Outcome& replay = c.more[0];
    EXPECT_EQ(0, replay.exitCode) << replay.output;
    EXPECT_EQ(std::string::npos, replay.output.find('\033'));
    EXPECT_EQ(0u, replay.output.find("\nCorvane Command Tool - verion 4.14.0.40-01\n\n"))
        << replay.output;
    // A record per step, the DNS step's too, all of them named "tcp".
    EXPECT_EQ(7u, Count(replay.output, "\n...times below are jtocsv time, TCP test time was "));
    EXPECT_NE(std::string::npos, replay.output.find("...cvncmd ending at "));
    // The TCP test's rows come back as the live run printed them.
    const size_t begin = out.find("\n...starting TCP Connect Test");
    const size_t end = out.find("\n...ending TCP Connect Test");
    ASSERT_LT(begin, end);
    int rows = 0;
    for (const std::string& line : Split(out.substr(begin, end - begin), '\n')) {
      if (line.rfind("    ", 0) != 0) continue;
      ++rows;
      EXPECT_NE(std::string::npos, replay.output.find("\n" + line + "\n")) << line;
    }
    EXPECT_EQ(39, rows);
  };

  cases[2].name = "--load with --time, --json and --csv";
  // Losses both ways early in the stream, all of them known by the last summary.
  cases[2].config = EmulatorConfig()
                        .Set("load.drop_to", std::vector<int>{10, 30, 31})
                        .Set("load.drop_from", std::vector<int>{50, 60});
  cases[2].run = [](Case& c) {
    c.outcome = RunIn(c.dir, {"--ip", c.address, "--load", "--time", "6", "--json", "--csv"});
  };
  cases[2].check = [](Case& c) {
    EXPECT_EQ(0, c.outcome.exitCode) << c.outcome.output;
    const auto records = Records(c.dir / "cvncmd_results.json");
    ASSERT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "load_start", "tcp", "cvncmd_end"}),
              Names(records));
    EXPECT_EQ((std::vector<std::string>{"load", "bktsz", "codec", "time"}),
              Texts(Array(records[0], "validated_tests")));
    EXPECT_EQ(c.address + "/" + c.address,
              Text(records[2], {"log_values", "context", "ip_address"}));

    const std::string csv = ReadText(c.dir / "cv_net_stats.csv");
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ('\n', csv.back());
    const std::vector<std::string> lines = Split(csv, '\n');
    ASSERT_GE(lines.size(), 3u) << csv;
    EXPECT_EQ(kCsvHeader, lines[0]);
    for (size_t i = 1; i < lines.size(); ++i)
      EXPECT_EQ(11u, Split(lines[i], ',').size()) << lines[i];
    // The last summary's losses are those the gateway made.
    const e2e::LoadTotals truth = c.gateway->Totals();
    ASSERT_EQ(3, truth.droppedTo);
    ASSERT_EQ(2, truth.droppedFrom);
    const std::vector<std::string> last = Split(lines.back(), ',');
    ASSERT_EQ(11u, last.size());
    EXPECT_GT(std::stoi(last[3]), 60) << lines.back();
    EXPECT_EQ(truth.droppedTo, std::stoi(last[5])) << lines.back();
    EXPECT_EQ(truth.droppedFrom, std::stoi(last[6])) << lines.back();
  };

  cases[3].name = "--load6 against a gateway with IPv4 only";
  cases[3].run = [](Case& c) {
    c.outcome = RunIn(c.dir, {"--ip", c.address, "--load6", "--json"});
  };
  cases[3].check = [](Case& c) {
    EXPECT_EQ(0, c.outcome.exitCode) << c.outcome.output;
    const std::string error = "Error - Could not resolve an ipv6 address for " + c.address;
    // The load test's own report, then the runner's.
    EXPECT_EQ(2u, Count(c.outcome.output, error + "\n")) << c.outcome.output;
    const auto records = Records(c.dir / "cvncmd_results.json");
    ASSERT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "cvncmd_error", "cvncmd_error",
                                        "tcp", "cvncmd_end"}),
              Names(records));
    EXPECT_EQ(error, Text(records[2], {"cvncmd_error", "error_event", "error_message"}));
    EXPECT_EQ("Load Test", Text(records[3], {"cvncmd_error", "error_event", "test_name"}));
    EXPECT_TRUE(c.gateway->Packets("load").empty());
  };

  cases[4].name = "--dns with --tcp: the test does not resolve again";
  cases[4].run = [](Case& c) {
    c.outcome = RunIn(c.dir, {"--ip", c.address, "--dns", "--tcp", "--json"});
  };
  cases[4].check = [](Case& c) {
    EXPECT_EQ(1, c.outcome.exitCode) << c.outcome.output;
    EXPECT_EQ(1u, Count(c.outcome.output, "...starting DNS resolution for VRX name"));
    // No banner in the DNS branch.
    EXPECT_EQ(std::string::npos, c.outcome.output.find("Corvane Command Tool"));
    const auto records = Records(c.dir / "cvncmd_results.json");
    ASSERT_EQ((std::vector<std::string>{"tcp", "cvncmd_start", "tcp", "cvncmd_end"}),
              Names(records));
    EXPECT_EQ(c.address, Text(records[0], {"log_values", "context", "host_name"}));
    // The start record of the DNS branch holds nothing.
    EXPECT_EQ(
        "{\"log_name\":\"cvncmd_start\",\"log_values\":{\"startup_messages\":{},"
        "\"validated_tests\":[]}}",
        records[1].serialize());
    EXPECT_EQ(39u, Array(records[2], "results").size());
  };

  cases[5].name = "--dns of a name that does not resolve";
  cases[5].needsGateway = false;
  cases[5].run = [](Case& c) {
    c.outcome = RunIn(c.dir, {"--ip", "nowhere.invalid", "--dns", "--json"});
  };
  cases[5].check = [](Case& c) {
    EXPECT_EQ(255, c.outcome.exitCode) << c.outcome.output;
    EXPECT_NE(std::string::npos,
              c.outcome.output.find("Error - Could not resolve address for nowhere.invalid\n"));
    EXPECT_EQ((std::vector<std::string>{"cvncmd_error", "cvncmd_start", "cvncmd_end"}),
              Names(Records(c.dir / "cvncmd_results.json")));
  };

  cases[6].name = "a reader that goes after the first line";
  cases[6].run = [](Case& c) {
    c.outcome = RunIn(c.dir, {"/bin/bash", "-c",
                              "\"$0\" --ip \"$1\" --tcp --json | head -1; exit ${PIPESTATUS[0]}",
                              kCvncmd, c.address});
  };
  cases[6].check = [](Case& c) {
    // The banner's first line is empty; the run went on without a reader.
    EXPECT_EQ("\n", c.outcome.output);
    EXPECT_EQ(1, c.outcome.exitCode);
    EXPECT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "tcp", "cvncmd_end"}),
              Names(Records(c.dir / "cvncmd_results.json")));
  };

  // The results file is the program's own standard output: refused with
  // why, and the console text alone goes there, none of it mixed with
  // records.
  const struct {
    const char* name;
    const char* jfile;
  } ownOutput[] = {
      {"--jfile r.json > r.json", "r.json"},
      {"--jfile /dev/stdout > r.json", "/dev/stdout"},
  };
  for (size_t i = 0; i < std::size(ownOutput); ++i) {
    Case& c = cases[7 + i];
    c.name = ownOutput[i].name;
    const std::string jfile = ownOutput[i].jfile;
    c.run = [jfile](Case& c) {
      c.outcome = RunIn(c.dir, {"/bin/bash", "-c",
                                "\"$0\" --ip \"$1\" --tcp --json --jfile \"$2\" > r.json", kCvncmd,
                                c.address, jfile});
      c.more.push_back({0, ReadText(c.dir / "r.json")});
    };
    c.check = [jfile](Case& c) {
      EXPECT_EQ(1, c.outcome.exitCode);
      EXPECT_EQ("", c.outcome.output);
      ASSERT_EQ(1u, c.more.size());
      const std::string& text = c.more[0].output;
      EXPECT_EQ(1u, Count(text, "Results file not written: " + jfile +
                                    ": the same file as standard output\n"))
          << text;
      EXPECT_NE(std::string::npos, text.find("\n...ending TCP Connect Test\n")) << text;
      for (const picojson::value& record : RecordsOf(text))
        EXPECT_TRUE(record.is<picojson::null>()) << record.serialize();
    };
  }

  // The gateway's texts hold bytes of no valid UTF-8: the console and the CSV
  // file show them as the JSON file has them, each maximal invalid subpart
  // one U+FFFD.
  cases[9].name = "--udp and --load against a gateway whose texts are no valid UTF-8";
  const std::string bad = "\xff\xfe\xed\xa0\x80";
  cases[9].config = EmulatorConfig()
                        .Set("contact.keys.cvnip", bad + "1")
                        .Set("contact.keys.rtpis", bad + "2")
                        .Set("load.text", "cvnip=" + bad + "3");
  cases[9].run = [](Case& c) {
    c.outcome = RunIn(c.dir, {"--ip", c.address, "--udp", "--load", "--time", "4", "--csv"});
  };
  cases[9].check = [](Case& c) {
    const std::string& out = c.outcome.output;
    EXPECT_EQ(0, c.outcome.exitCode) << out;
    const std::string r = "\xEF\xBF\xBD";
    const std::string shown = r + r + r + r + r;
    EXPECT_NE(std::string::npos, out.find("My Apparent Address: " + shown + "1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("IS Media Address: " + shown + "2\n")) << out;
    // The IS media address is refused in a row of its own.
    EXPECT_NE(std::string::npos, out.find("\n    " + shown + "2 ")) << out;
    EXPECT_NE(std::string::npos, out.find("My Public Address: " + shown + "3\n")) << out;
    const std::string csv = ReadText(c.dir / "cv_net_stats.csv");
    const std::vector<std::string> lines = Split(csv, '\n');
    ASSERT_GE(lines.size(), 2u) << csv;
    // The first line may come before the first echo.
    const std::vector<std::string> fields = Split(lines.back(), ',');
    ASSERT_EQ(11u, fields.size()) << lines.back();
    EXPECT_EQ(" " + shown + "3", fields[2]);
    for (const std::string& text : {out, csv}) {
      for (const char* raw : {"\xff", "\xfe", "\xed\xa0"})
        EXPECT_EQ(std::string::npos, text.find(raw));
    }
  };

  RunCases(cases);
}

// Waits (a minute at most, looking every `stepMs`) until the file's text
// satisfies `holds`.
bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& holds,
                 int stepMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds(ReadText(path))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return false;
}

// Waits (bounded) until the CSV file holds its header and `lines` lines.
bool WaitForCsvLines(const std::string& path, size_t lines) {
  return WaitForFile(
      path, [lines](const std::string& text) { return Count(text, "\n") >= lines + 1; }, 50);
}

int64_t MsSince(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// A number of the last load screen: the figure after `title` on its row.
int64_t LastScreenFigure(const std::string& output, const std::string& title) {
  const size_t at = output.rfind(title);
  if (at == std::string::npos) return -1;
  return std::stoll(output.substr(at + title.size()));
}

TEST(CvncmdE2ETest, StopsDuringALoadTest) {
  std::vector<Case> cases(2);
  // Starts an open-ended load test and signals it halfway between two
  // summaries, once it has written three CSV lines.
  const auto stopWith = [](int signalNumber) {
    return [signalNumber](Case& c) {
      cmdtest::ChildProcess::Options options;
      options.workDir = c.dir.Path();
      cmdtest::ChildProcess child({kCvncmd, "--ip", c.address, "--load", "--json", "--csv"},
                                  options);
      if (WaitForCsvLines(c.dir / "cv_net_stats.csv", 3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const auto signalled = std::chrono::steady_clock::now();
        child.Signal(signalNumber);
        c.outcome.exitCode = child.Wait(kRunWaitMs);
        c.stopMs = MsSince(signalled);
      } else {
        c.outcome.exitCode = child.Wait(0);
      }
      c.outcome.output = child.Output();
    };
  };

  cases[0].name = "Ctrl+C";
  cases[0].run = stopWith(SIGINT);
  cases[0].check = [](Case& c) {
    const std::string& out = c.outcome.output;
    EXPECT_EQ(0, c.outcome.exitCode) << out;
    // The stream's last summary is waited for, a bounded time.
    EXPECT_GE(c.stopMs, 0);
    EXPECT_LT(c.stopMs, 1500);
    // The abort's text is the last thing printed: nothing the load test
    // still reported follows it.
    const std::string abort = "\ncvncmd terminated by user\nat ";
    const size_t at = out.find(abort);
    ASSERT_NE(std::string::npos, at) << out;
    const std::string rest = out.substr(at + abort.size());
    EXPECT_EQ(rest.size() - 2, rest.find('\n')) << rest;
    EXPECT_EQ("\n\n", rest.substr(rest.size() - 2)) << rest;

    const auto records = Records(c.dir / "cvncmd_results.json");
    ASSERT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "load_start", "cvncmd_abort",
                                        "cvncmd_end"}),
              Names(records));
    EXPECT_EQ("terminated by user",
              Text(records[3], {"log_values", "abort_messages", "abort_reason"}));
    // The CSV file is whole: its header, and every line complete.
    const std::string csv = ReadText(c.dir / "cv_net_stats.csv");
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ('\n', csv.back());
    const std::vector<std::string> lines = Split(csv, '\n');
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(kCsvHeader, lines[0]);
    for (size_t i = 1; i < lines.size(); ++i)
      EXPECT_EQ(11u, Split(lines[i], ',').size()) << lines[i];
    // The last line and the last screen, before the abort text, are the
    // summary made at the stop: they count every packet the gateway got,
    // the second since the summary before included.
    const std::vector<std::string> last = Split(lines.back(), ',');
    ASSERT_EQ(11u, last.size());
    const int64_t sent = std::stoll(last[3]);
    const int64_t received = static_cast<int64_t>(c.gateway->Packets("load").size());
    EXPECT_GT(received, 200);
    EXPECT_LE(received, sent) << lines.back();
    EXPECT_LE(sent - received, 2) << lines.back();
    EXPECT_LE(std::stoll(last[4]), 5) << "in flight: " << lines.back();
    EXPECT_LT(out.rfind("Sent:     "), at);
    EXPECT_EQ(sent, LastScreenFigure(out, "Sent:     "));
  };

  cases[1].name = "Ctrl+Break";
  cases[1].run = stopWith(SIGQUIT);
  cases[1].check = [](Case& c) {
    EXPECT_EQ(0, c.outcome.exitCode) << c.outcome.output;
    EXPECT_GE(c.stopMs, 0);
    EXPECT_LT(c.stopMs, 1000);
    EXPECT_EQ(std::string::npos, c.outcome.output.find("terminated by user"));
    // Ended at once: no abort record and no end record.
    EXPECT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "load_start"}),
              Names(Records(c.dir / "cvncmd_results.json")));
  };

  RunCases(cases);
}

// cvncmd started with console signals ignored, as nohup and a background
// job of a shell without job control start it: those signals leave the
// load test running, and a console signal that is not ignored still stops
// it as ever.
TEST(CvncmdE2ETest, SignalsItWasStartedWithIgnoredLeaveItRunning) {
  const struct {
    const char* name;
    std::vector<int> ignored;  // and sent during the load test
    int stop;
  } kinds[] = {
      {"nohup, then kill", {SIGHUP}, SIGTERM},
      {"a background job whose terminal is closed", {SIGINT, SIGQUIT}, SIGHUP},
  };
  std::vector<Case> cases(std::size(kinds));
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& k = kinds[i];
    cases[i].name = k.name;
    cases[i].run = [k](Case& c) {
      cmdtest::ChildProcess::Options options;
      options.workDir = c.dir.Path();
      options.ignored = k.ignored;
      cmdtest::ChildProcess child({kCvncmd, "--ip", c.address, "--load", "--json", "--csv"},
                                  options);
      const std::string csv = c.dir / "cv_net_stats.csv";
      if (!WaitForCsvLines(csv, 2)) {
        c.outcome.exitCode = child.Wait(0);
        return;
      }
      for (int signalNumber : k.ignored) child.Signal(signalNumber);
      // Two summaries' time: the run goes on, reporting as before.
      c.more.push_back({child.ReadUntil("terminated by user", 4500) ? 1 : 0, ReadText(csv)});
      const auto signalled = std::chrono::steady_clock::now();
      child.Signal(k.stop);
      c.outcome.exitCode = child.Wait(kRunWaitMs);
      c.stopMs = MsSince(signalled);
      c.outcome.output = child.Output();
    };
    cases[i].check = [](Case& c) {
      ASSERT_EQ(1u, c.more.size()) << c.outcome.output;
      EXPECT_EQ(0, c.more[0].exitCode) << "stopped by an ignored signal";
      // The header, the two lines before the signals and two since.
      EXPECT_GE(Count(c.more[0].output, "\n"), 5u) << c.more[0].output;
      EXPECT_EQ(0, c.outcome.exitCode) << c.outcome.output;
      EXPECT_GE(c.stopMs, 0);
      EXPECT_LT(c.stopMs, 1500);
      EXPECT_EQ(1u, Count(c.outcome.output, "\ncvncmd terminated by user\nat "))
          << c.outcome.output;
      EXPECT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "load_start", "cvncmd_abort",
                                          "cvncmd_end"}),
                Names(Records(c.dir / "cvncmd_results.json")));
    };
  }
  RunCases(cases);
}

// A run whose console nobody reads (a pipe whose reader stopped reading)
// still ends once its files are written: after the console's bounded flush,
// with its own exit code, and at once when stopped during that end.
TEST(CvncmdE2ETest, EndsWithAConsoleNobodyReads) {
  std::vector<Case> cases(3);
  // Runs a TCP test into a full pipe and, once the end record is written,
  // sends the signal (0: none).
  const auto runWith = [](int signalNumber) {
    return [signalNumber](Case& c) {
      cmdtest::ChildProcess::Options options;
      options.workDir = c.dir.Path();
      options.unread = true;
      cmdtest::ChildProcess child({kCvncmd, "--ip", c.address, "--tcp", "--json"}, options);
      const std::string results = c.dir / "cvncmd_results.json";
      WaitForFile(
          results, [](const std::string& text) { return Count(text, "\"cvncmd_end\"") > 0; }, 5);
      const auto ended = std::chrono::steady_clock::now();
      if (signalNumber != 0) child.Signal(signalNumber);
      c.outcome.exitCode = child.WaitUnread(30000);
      c.stopMs = MsSince(ended);
    };
  };
  const struct {
    const char* name;
    int signalNumber;
    int exitCode;
    int64_t withinMs;  // from the end record to the process's end
  } kinds[] = {
      // The final output's wait for room and the flush, 3 s each at most.
      {"to its end", 0, 1, 8000},
      {"Ctrl+C during its end", SIGINT, 1, 1000},
      {"Ctrl+Break during its end", SIGQUIT, 0, 1000},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& k = kinds[i];
    cases[i].name = k.name;
    cases[i].run = runWith(k.signalNumber);
    cases[i].check = [k](Case& c) {
      EXPECT_EQ(k.exitCode, c.outcome.exitCode);
      EXPECT_GE(c.stopMs, 0);
      EXPECT_LT(c.stopMs, k.withinMs);
      // The run's files are whole, and the stop added nothing to them.
      EXPECT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "tcp", "cvncmd_end"}),
                Names(Records(c.dir / "cvncmd_results.json")));
    };
  }
  RunCases(cases);
}

// The CSV lines of a file, each split into its eleven fields; a line of
// another shape fails the test.
std::vector<std::vector<std::string>> CsvLines(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  const std::vector<std::string> text = Split(ReadText(path), '\n');
  for (size_t i = 1; i < text.size(); ++i) {
    std::vector<std::string> fields = Split(text[i], ',');
    EXPECT_EQ(11u, fields.size()) << text[i];
    if (fields.size() == 11) lines.push_back(fields);
  }
  return lines;
}

// A load test of N seconds: the CSV file and the screen end with figures
// that cover the whole run and equal what the gateway did, as far as the
// tester could see it; on the way Sent never falls and nothing is negative.
TEST(CvncmdE2ETest, LoadFiguresCoverTheWholeRun) {
  std::vector<Case> cases(2);
  cases[0].name = "20% loss both ways";
  cases[0].config =
      EmulatorConfig().Set("seed", 21).Set("load.loss_to", 0.2).Set("load.loss_from", 0.2);
  cases[1].name = "restarts of the gateway's count every 100 packets, nothing lost";
  std::vector<int> restarts;
  for (int i = 100; i < 2000; i += 100) restarts.push_back(i);
  cases[1].config = EmulatorConfig().Set("load.count_restart_at", restarts);
  for (Case& c : cases) {
    c.run = [](Case& c) {
      c.outcome = RunIn(c.dir, {"--ip", c.address, "--load", "--time", "6", "--csv"});
    };
    c.check = [](Case& c) {
      EXPECT_EQ(0, c.outcome.exitCode) << c.outcome.output;
      const auto lines = CsvLines(c.dir / "cv_net_stats.csv");
      ASSERT_GE(lines.size(), 3u);
      int64_t sent = 0, lostTo = 0, lostFrom = 0;
      for (const auto& f : lines) {
        const int64_t lineSent = std::stoll(f[3]);
        EXPECT_GE(lineSent, sent);
        EXPECT_GE(std::stoll(f[4]), 0) << "in flight";
        EXPECT_GE(std::stoll(f[5]), lostTo);
        EXPECT_GE(std::stoll(f[6]), lostFrom);
        for (int k = 7; k < 11; ++k) EXPECT_GE(std::stoll(f[k]), 0);
        sent = lineSent;
        lostTo = std::stoll(f[5]);
        lostFrom = std::stoll(f[6]);
      }
      const auto& last = lines.back();
      const int64_t inFlight = std::stoll(last[4]);
      const std::vector<e2e::LoadRecord> truth = c.gateway->LoadRecords();
      EXPECT_EQ(sent, static_cast<int64_t>(truth.size()));
      // The grace after the last send took every echo still on its way.
      EXPECT_EQ(inFlight, 0);
      const e2etest::SeenTruth seen = e2etest::SeenTruth::Of(truth, sent, sent - inFlight,
                                                             sent - lostTo - lostFrom - inFlight);
      EXPECT_EQ(seen.lostTo, lostTo);
      EXPECT_EQ(seen.lostFrom, lostFrom);
      EXPECT_EQ(seen.longestTo, std::stoll(last[7]));
      EXPECT_EQ(seen.longestFrom, std::stoll(last[8]));
      // The last screen shows the same figures.
      const std::string& out = c.outcome.output;
      EXPECT_EQ(sent, LastScreenFigure(out, "Sent:     "));
      EXPECT_EQ(inFlight, LastScreenFigure(out, "InFlight: "));
      EXPECT_EQ(lostTo, LastScreenFigure(out, "Lost to VRX:   "));
      EXPECT_EQ(lostFrom, LastScreenFigure(out, "Lost from VRX: "));
      EXPECT_EQ(seen.restarts, LastScreenFigure(out, "ZanRestarts:"));
    };
  }
  RunCases(cases);
  // Skipped for want of the emulator: no gateway has totals to tell.
  if (IsSkipped()) return;
  EXPECT_GT(cases[0].gateway->Totals().droppedTo, 30);
  EXPECT_GE(cases[1].gateway->Totals().restarts, 2);
}

// Two runs in one folder with the default names: the second finds both
// results files taken by the first, which is still running, and goes on
// without them; the first's files stay its own. Once the first has gone,
// even killed outright, the next run takes the files.
TEST(CvncmdE2ETest, TwoRunsInOneFolder) {
  std::vector<Case> cases(1);
  cases[0].name = "a TCP run during a load run, then one after the load run was killed";
  cases[0].run = [](Case& c) {
    cmdtest::ChildProcess::Options options;
    options.workDir = c.dir.Path();
    cmdtest::ChildProcess first(
        {kCvncmd, "--ip", c.address, "--load", "--time", "600", "--json", "--csv"}, options);
    ASSERT_TRUE(WaitForCsvLines(c.dir / "cv_net_stats.csv", 2));
    c.outcome = RunIn(c.dir, {"--ip", c.address, "--tcp", "--json", "--csv"});
    first.Signal(SIGKILL);
    first.Wait(kRunWaitMs);
    // The first run's files, as it left them.
    c.more.push_back({0, ReadText(c.dir / "cvncmd_results.json")});
    c.more.push_back({0, ReadText(c.dir / "cv_net_stats.csv")});
    c.more.push_back(RunIn(c.dir, {"--ip", c.address, "--tcp", "--json", "--csv"}));
  };
  cases[0].check = [](Case& c) {
    ASSERT_EQ(3u, c.more.size());
    const std::string& second = c.outcome.output;
    EXPECT_EQ(1, c.outcome.exitCode) << second;
    for (const char* file : {"cvncmd_results.json", "cv_net_stats.csv"}) {
      EXPECT_EQ(1u, Count(second, std::string("Results file not written: ") + file +
                                      ": another running instance is writing it\n"))
          << second;
    }
    EXPECT_NE(std::string::npos, second.find("\n...ending TCP Connect Test\n")) << second;

    const std::string& json = c.more[0].output;
    EXPECT_EQ(std::string::npos, json.find('\0'));
    EXPECT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "load_start"}),
              Names(RecordsOf(json)))
        << json;
    const std::string& csv = c.more[1].output;
    EXPECT_EQ(std::string::npos, csv.find('\0'));
    const std::vector<std::string> lines = Split(csv, '\n');
    ASSERT_GE(lines.size(), 3u) << csv;
    EXPECT_EQ(kCsvHeader, lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(11u, Split(lines[i], ',').size()) << lines[i];
    }

    const Outcome& third = c.more[2];
    EXPECT_EQ(1, third.exitCode) << third.output;
    EXPECT_EQ(std::string::npos, third.output.find("Results file not written")) << third.output;
    EXPECT_EQ((std::vector<std::string>{"cvncmd_start", "tcp", "tcp", "cvncmd_end"}),
              Names(Records(c.dir / "cvncmd_results.json")));
    // Emptied by the third run, which runs no load test.
    EXPECT_EQ("", ReadText(c.dir / "cv_net_stats.csv"));
  };
  RunCases(cases);
}

}  // namespace
