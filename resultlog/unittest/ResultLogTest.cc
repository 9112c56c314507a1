#include "resultlog/ResultLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ResultLogHarness.h"
#include "framework/KROSA.h"
#include "framework/KrString.h"
#include "nettest/LoadStatistics.h"
#include "nettest/TestEvent.h"
#include "nettest/unittest/LoadStreamSim.h"
#include "resultlog/LoadScreen.h"

namespace {

// A step of a scripted run: an event, or (code kSeed) filling the statistics
// the way a load stream would between its begin and its first update.
constexpr int kSeed = -1000;

struct Step {
  int code;
  std::string a, b, c;
};

const std::string kHost = "gw.example/192.0.2.10";

const std::vector<Step> kScript = {
    {EV_DNS_BEGIN, "gw.example", "", "DNS Resolution"},
    {EV_DNS_RESULT, "192.0.2.10", "", ""},
    {EV_DNS_RESULT, "2001:db8::10", "", ""},
    {EV_END_TEST, "DNS Resolution", "", ""},
    // A port test over both addresses, with one end at the last.
    {EV_BEGIN_TEST, "192.0.2.10", "TCP Connect Test", ""},
    {EV_PORT_RESULT, "5060", "SIP TCP", "OK"},
    {EV_PORT_RESULT, "80", "http", "CLOSED"},
    {EV_PORT_RESULT, "443", "https", "TIMED OUT"},
    {EV_BEGIN_TEST, "2001:db8::10", "TCP Connect Test", ""},
    {EV_PORT_RESULT, "5060", "SIP TCP", "OK"},
    {EV_PORT_RESULT, "22223", "Quorel XML Zenbox", "ERROR"},
    {EV_END_TEST, "TCP Connect Test", "", ""},
    {EV_BEGIN_TEST, "192.0.2.10", "UDP Port Range Test", ""},
    {EV_MEDIA_ADDRESSES, "198.51.100.7", "192.0.2.20", "192.0.2.21"},
    {EV_PORT_HEADER, "", "", ""},
    {EV_PROGRESS, ".\n", "", ""},
    {EV_PORT_RESULT, "20000", "VRX CVN contact port", "OK"},
    {EV_PORT_RESULT, "20100", "RTP low", "OK"},
    {EV_PORT_RESULT, "20199", "RTP high", "TIMED OUT"},
    {EV_UDP_HIGH_PORT_WARNING, "", "", ""},
    {EV_END_TEST, "UDP Port Range Test", "", ""},
    {EV_BLKSZ_BEGIN, "192.0.2.10", "TFTP Block Size Test", ""},
    {EV_BLKSZ_CELL, "1024", "0", ""},
    {EV_BLKSZ_ROW, "1024;1024;1893;2.437;795.417;;;OK;", "", ""},
    {EV_BLKSZ_ROW, "2048;1428;1358;1.95;994.543;;;OK;", "", ""},
    {EV_END_TEST, "TFTP Block Size Test", "", ""},
    {EV_LOAD_BEGIN, kHost, "", ""},
    {kSeed, "", "", ""},
    {EV_LOAD_UPDATE, kHost, "", ""},
    {EV_END_TEST, "Load Test", "", ""},
    // A later step whose name does not resolve.
    {EV_DNS_BEGIN, "nowhere.invalid", "", "DNS Resolution"},
    {EV_ERROR, "Error - Could not resolve address for nowhere.invalid", "DNS Resolution", ""},
    {EV_END_TEST, "STUN Test", "", ""},
};

// 200 packets with losses both ways and varying delays, summarised twice.
void SeedStatistics(LoadStatistics& statistics) {
  statistics.SetPublicAddress("203.0.113.5");
  LoadStreamSim sim(statistics);
  const auto fate = [](int s) {
    if (s % 50 == 7 || s == 120 || s == 121) return LoadStreamSim::kLostTo;
    if (s % 40 == 13) return LoadStreamSim::kLostFrom;
    return s >= 196 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered;
  };
  const auto delay = [](int s) { return 20 + (s % 7) * 3 + (s == 150 ? 60 : 0); };
  sim.Run(0, 100, fate, delay);
  sim.Summary();
  sim.Run(100, 200, fate, delay);
  sim.Summary();
}

picojson::object StartRecord() {
  picojson::object messages;
  messages["cvncmd_version"] = picojson::value("4.14.0.40-01");
  messages["start_time"] = picojson::value("14-Dec-2026 14:46:59PM");
  picojson::array tests{picojson::value("tcp"), picojson::value("udp"), picojson::value("blksz"),
                        picojson::value("load")};
  picojson::object values;
  values["startup_messages"] = picojson::value(messages);
  values["validated_tests"] = picojson::value(tests);
  picojson::object record;
  record["log_name"] = picojson::value("cvncmd_start");
  record["log_values"] = picojson::value(values);
  return record;
}

class ResultLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The CSV line carries the local time and zone.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // The scripted run as cvncmd would make it with --json and --csv.
  struct RunOutput {
    std::string console, json, csv;
  };
  static RunOutput RunScript() {
    ResultLogHarness harness({true, true, false, true});
    const std::string jsonPath = harness.File("run.json");
    const std::string csvPath = harness.File("run.csv");
    harness.Statistics().SetWallClock([] { return WallTime{1797259627, 45}; });
    ResultLog& log = harness.Log();
    log.OpenJsonFile(jsonPath);
    log.OpenCsvFile(csvPath);
    log.WriteJsonRecord(StartRecord());
    for (const Step& step : kScript) {
      if (step.code == kSeed) {
        SeedStatistics(harness.Statistics());
        continue;
      }
      EXPECT_EQ(step.code == EV_ERROR, log.OnEvent(step.code, step.a, step.b, step.c))
          << "code " << step.code;
    }
    log.WriteEndRecord();
    log.CloseCsvFile();
    return {harness.ConsoleText(), ResultLogHarness::ReadText(jsonPath),
            ResultLogHarness::ReadText(csvPath)};
  }
};

std::string GoldenPath(const std::string& name) {
  return std::string(CVN_RESULTLOG_GOLDEN_DIR) + "/" + name;
}

// CVN_UPDATE_GOLDEN=1 rewrites the golden files from this run instead; the
// difference is then reviewed like any other change.
void ExpectGolden(const std::string& name, const std::string& actual) {
  const std::string path = GoldenPath(name);
  if (std::getenv("CVN_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
    return;
  }
  const std::string expected = ResultLogHarness::ReadText(path);
  ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
  EXPECT_EQ(expected, actual) << "differs from " << path;
}

TEST_F(ResultLogTest, ScriptedRunMatchesTheGoldenFilesByteForByte) {
  const RunOutput out = RunScript();
  ExpectGolden("run.console.txt", out.console);
  ExpectGolden("run.json", out.json);
  ExpectGolden("run.csv", out.csv);
}

std::string Get(const picojson::object& object, const std::string& path) {
  const picojson::value* value = nullptr;
  const picojson::object* current = &object;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string key = path.substr(start, dot == std::string::npos ? dot : dot - start);
    auto it = current->find(key);
    if (it == current->end()) return "<missing>";
    value = &it->second;
    if (dot == std::string::npos) break;
    if (!value->is<picojson::object>()) return "<not an object>";
    current = &value->get<picojson::object>();
    start = dot + 1;
  }
  return value->is<std::string>() ? value->get<std::string>() : value->serialize();
}

std::vector<std::string> Keys(const picojson::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.push_back(member.first);
  return keys;
}

// What the golden files hold, checked for meaning, so that a golden file
// rewritten from a faulty run does not pass unseen.
TEST_F(ResultLogTest, EveryRecordCarriesItsOwnStepAndNoRowIsLost) {
  const RunOutput out = RunScript();
  const std::vector<picojson::object> records = ResultLogHarness::ParseRecords(out.json);

  struct Expected {
    std::string name;  // log_name, or "error"
    std::string ipAddress;
    std::string results;
  };
  const std::vector<Expected> expected = {
      {"cvncmd_start", "<missing>", "<missing>"},
      {"tcp", "<missing>", R"(["192.0.2.10","2001:db8::10"])"},
      // Each gateway address of the port test keeps its own rows.
      {"tcp", "192.0.2.10",
       R"([{"descr":"SIP TCP","port":"5060","result":"OK"},{"descr":"http","port":"80","result":"CLOSED"},{"descr":"https","port":"443","result":"TIMED OUT"}])"},
      {"tcp", "2001:db8::10",
       R"([{"descr":"SIP TCP","port":"5060","result":"OK"},{"descr":"Quorel XML Zenbox","port":"22223","result":"ERROR"}])"},
      {"tcp", "192.0.2.10",
       R"([{"descr":"VRX CVN contact port","port":"20000","result":"OK"},{"descr":"RTP low","port":"20100","result":"OK"},{"descr":"RTP high","port":"20199","result":"TIMED OUT"}])"},
      {"tcp", "192.0.2.10",
       R"([{"block_count":"1893","block_size":"1024","block_size_status":"OK","duration":"2.437","kbytes_per_sec":"795.417","messages":"","replied_size":"1024","timeouts":""},{"block_count":"1358","block_size":"2048","block_size_status":"OK","duration":"1.95","kbytes_per_sec":"994.543","messages":"","replied_size":"1428","timeouts":""}])"},
      {"load_start", kHost, "<missing>"},
      // The load step's record does not carry the block-size rows before it.
      {"tcp", "<missing>", "[]"},
      {"error", "<missing>", "<missing>"},
      // The step whose name did not resolve: its context is the error's.
      {"tcp", "<missing>", "[]"},
      {"cvncmd_end", "<missing>", "<missing>"},
  };
  ASSERT_EQ(expected.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const picojson::object& record = records[i];
    if (expected[i].name == "error") {
      ASSERT_EQ(1u, record.size());
      EXPECT_EQ("DNS Resolution", Get(record, "cvncmd_error.error_event.test_name"));
      continue;
    }
    EXPECT_EQ(expected[i].name, Get(record, "log_name"));
    EXPECT_EQ(expected[i].ipAddress, Get(record, "log_values.context.ip_address"));
    EXPECT_EQ(expected[i].results, Get(record, "log_values.results"));
    if (i != 9) {
      EXPECT_EQ("<missing>", Get(record, "log_values.context.terminating_cvncmd"));
    }
  }
  EXPECT_EQ("UDP high port blocked, possible intermitted audio",
            Get(records[4], "log_values.context.warning"));
  EXPECT_EQ("<missing>", Get(records[5], "log_values.context.warning"));
  // Nothing of the DNS step that failed: the time of the error and of the end.
  const picojson::object& failed =
      records[9].at("log_values").get<picojson::object>().at("context").get<picojson::object>();
  EXPECT_EQ((std::vector<std::string>{"end_test", "terminating_cvncmd"}), Keys(failed));
  EXPECT_EQ(Get(records[8], "cvncmd_error.error_log.terminating_cvncmd"),
            Get(records[9], "log_values.context.terminating_cvncmd"));

  // Every record line is followed by an empty line.
  size_t lines = 0;
  for (size_t pos = 0; pos < out.json.size(); ++lines) {
    const size_t end = out.json.find('\n', pos);
    ASSERT_NE(std::string::npos, end);
    EXPECT_EQ(lines % 2 == 1, end == pos) << "line " << lines;
    pos = end + 1;
  }
  EXPECT_EQ(2 * records.size(), lines);

  // The console shows both addresses' rows too.
  EXPECT_NE(std::string::npos, out.console.find("    22223          Quorel XML Zenbox "));
  EXPECT_NE(std::string::npos, out.console.find("    443            https "));
}

TEST_F(ResultLogTest, CodesWithoutAHandlerAnswerFalseAndDoNothing) {
  ResultLogHarness harness({true, true, true, true});
  const std::string jsonPath = harness.File("x.json");
  const std::string csvPath = harness.File("x.csv");
  harness.Log().OpenJsonFile(jsonPath);
  harness.Log().OpenCsvFile(csvPath);
  SeedStatistics(harness.Statistics());
  const int before = harness.Statistics().GetSentCount();
  for (int code : {5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 18, 23, 26, 99, -1, INT_MIN, INT_MAX}) {
    EXPECT_FALSE(harness.Log().OnEvent(code, "a", "b", "c")) << code;
  }
  harness.Log().CloseCsvFile();
  EXPECT_TRUE(harness.ConsoleMessages().empty());
  EXPECT_EQ("", ResultLogHarness::ReadText(jsonPath));
  EXPECT_EQ("", ResultLogHarness::ReadText(csvPath));
  EXPECT_EQ(before, harness.Statistics().GetSentCount());
}

TEST_F(ResultLogTest, JsonTextsRoundTripThroughPicojsonEscapes) {
  ResultLogHarness harness({true, false, false, true});
  const std::string path = harness.File("escapes.json");
  harness.Log().OpenJsonFile(path);
  const std::string text =
      "a/b\"c\\d\te\x01"
      "f\x7fg \xC3\xA9\xE2\x82\xAC";
  harness.Log().OnEvent(EV_BEGIN_TEST, text, "TCP Connect Test", "");
  harness.Log().OnEvent(EV_PORT_RESULT, "5060", text, "OK");
  harness.Log().OnEvent(EV_END_TEST, "TCP Connect Test", "", "");

  const std::string file = ResultLogHarness::ReadText(path);
  EXPECT_NE(std::string::npos, file.find(R"("a\/b\"c\\d\te\u0001f\u007fg )"
                                         "\xC3\xA9\xE2\x82\xAC\""))
      << file;
  const std::vector<picojson::object> records = ResultLogHarness::ReadRecords(path);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(text, Get(records[0], "log_values.context.ip_address"));
  const picojson::array& rows =
      records[0].at("log_values").get<picojson::object>().at("results").get<picojson::array>();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(text, rows[0].get<picojson::object>().at("descr").get<std::string>());
}

// Texts from the gateway (media and public addresses, error texts) or from a
// replayed file (everything) must not drive the terminal.
TEST_F(ResultLogTest, ControlCharactersFromOutsideNeverReachTheConsole) {
  // ESC, CR, LF, C1 CSI as UTF-8, DEL, a lone C1 CSI byte (no valid UTF-8,
  // so a U+FFFD as in the JSON file), and UTF-8 text (é, €) that must stay
  // whole.
  const std::string hostile =
      "x\x1b[2J\ry\nz\xC2\x9B"
      "1m\x7f\x9B"
      "2J\xC3\xA9\xE2\x82\xAC";
  const std::string shown = "x?[2J?y?z?1m?\xEF\xBF\xBD" "2J\xC3\xA9\xE2\x82\xAC";
  struct Case {
    int code;
    int argument;  // 0, 1 or 2 for a, b, c
    std::string shown;
  };
  const Case cases[] = {{EV_BEGIN_TEST, 0, shown},
                        {EV_BEGIN_TEST, 1, shown},
                        {EV_MEDIA_ADDRESSES, 0, shown},
                        {EV_MEDIA_ADDRESSES, 2, shown},
                        {EV_PORT_RESULT, 1, shown},
                        {EV_PORT_RESULT, 2, shown},
                        {EV_END_TEST, 0, shown},
                        {EV_BLKSZ_BEGIN, 0, shown},
                        {EV_BLKSZ_ROW, 0, shown},
                        {EV_LOAD_BEGIN, 0, shown},
                        {EV_LOAD_UPDATE, 0, shown},
                        {EV_DNS_BEGIN, 0, shown},
                        {EV_DNS_RESULT, 0, shown},
                        {EV_ERROR, 0, shown},
                        // The progress text is a line of its own making.
                        {EV_PROGRESS, 0, "x?[2J?y\nz?1m?\xEF\xBF\xBD" "2J\xC3\xA9\xE2\x82\xAC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " argument " + std::to_string(c.argument));
    ResultLogHarness harness({false, false, false, true});
    std::string args[3] = {"a", "b", "c"};
    args[c.argument] = hostile;
    harness.Log().OnEvent(c.code, args[0], args[1], args[2]);
    const std::string console = harness.ConsoleText();
    EXPECT_NE(std::string::npos, console.find(c.shown)) << console;
    EXPECT_EQ(std::string::npos, console.find('\x1b'));
    EXPECT_EQ(std::string::npos, console.find("\xC2\x9B"));
    EXPECT_EQ(std::string::npos, console.find('\x7f'));
    EXPECT_EQ(std::string::npos, console.find('\x9B'));
  }
  // The public address comes from the gateway's echoes. The CSV file, which
  // a terminal shows as well (cat, tail -f), has it the same way; the JSON
  // record keeps the texts, but for the lone byte of no valid UTF-8.
  ResultLogHarness harness({true, true, false, true});
  const std::string csv = harness.File("hostile.csv");
  const std::string json = harness.File("hostile.json");
  harness.Log().OpenCsvFile(csv);
  harness.Log().OpenJsonFile(json);
  harness.Log().OnEvent(EV_LOAD_BEGIN, hostile, "", "");
  harness.Statistics().SetPublicAddress(hostile);
  harness.Log().OnEvent(EV_LOAD_UPDATE, kHost, "", "");
  harness.Log().CloseCsvFile();
  EXPECT_NE(std::string::npos, harness.ConsoleText().find("My Public Address: " + shown + "\n"));
  const std::string lines = ResultLogHarness::ReadText(csv);
  const std::string line = lines.substr(lines.find('\n') + 1);
  EXPECT_NE(std::string::npos, line.find(", " + shown + ", ")) << line;
  const std::vector<picojson::object> records = ResultLogHarness::ReadRecords(json);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(
      "x\x1b[2J\ry\nz\xC2\x9B"
      "1m\x7f\xEF\xBF\xBD"
      "2J\xC3\xA9\xE2\x82\xAC",
      Get(records[0], "log_values.context.ip_address"));
}

// Texts from the gateway are bytes of any kind; strict JSON readers refuse a
// line that is not UTF-8.
TEST_F(ResultLogTest, EveryTextAndKeyOfARecordIsValidUtf8) {
  // Two bytes of no sequence, a sequence cut short, and an é that stays.
  const std::string raw = "rtpss=\xff\xfe\xE2\x82\xC3\xA9";
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string valid = "rtpss=" + fffd + fffd + fffd + "\xC3\xA9";
  struct Case {
    int code;
    int argument;  // 0, 1 or 2 for a, b, c
    const char* path;  // where the text lands in the first record
  };
  const Case cases[] = {
      {EV_BEGIN_TEST, 0, "log_values.context.ip_address"},
      {EV_PORT_RESULT, 0, "log_values.results"},
      {EV_PORT_RESULT, 1, "log_values.results"},
      {EV_PORT_RESULT, 2, "log_values.results"},
      {EV_BLKSZ_BEGIN, 0, "log_values.context.ip_address"},
      {EV_BLKSZ_ROW, 0, "log_values.results"},
      {EV_LOAD_BEGIN, 0, "log_values.context.ip_address"},
      {EV_LOAD_BEGIN, 1, "log_values.context.bucket_size"},
      {EV_DNS_BEGIN, 0, "log_values.context.host_name"},
      {EV_DNS_RESULT, 0, "log_values.results"},
      {EV_ERROR, 0, "cvncmd_error.error_event.error_message"},
      {EV_ERROR, 1, "cvncmd_error.error_event.test_name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " argument " + std::to_string(c.argument));
    ResultLogHarness harness({true, false, false, true});
    const std::string path = harness.File("texts.json");
    harness.Log().OpenJsonFile(path);
    std::string args[3] = {"a", "b", "c"};
    args[c.argument] = raw;
    harness.Log().OnEvent(c.code, args[0], args[1], args[2]);
    harness.Log().OnEvent(EV_END_TEST, "Test", "", "");
    const std::string file = ResultLogHarness::ReadText(path);
    EXPECT_EQ(krlib::ToValidUtf8(file), file);
    const std::vector<picojson::object> records = ResultLogHarness::ParseRecords(file);
    ASSERT_FALSE(records.empty());
    EXPECT_NE(std::string::npos, Get(records[0], c.path).find(valid)) << file;
  }

  // Records the callers build: their keys as well as their texts.
  ResultLogHarness harness({true, false, false, true});
  const std::string path = harness.File("callers.json");
  harness.Log().OpenJsonFile(path);
  picojson::object record = StartRecord();
  picojson::object& values = record["log_values"].get<picojson::object>();
  values["startup_messages"].get<picojson::object>()["additional_tcp_ports"] =
      picojson::value("5064\xC0\xAF");
  values["validated_tests"].get<picojson::array>().push_back(picojson::value(raw));
  values[raw] = picojson::value("k");
  // Differs from raw in its invalid bytes only: the first in byte order stays.
  values["rtpss=\xfe\xff\xE2\x82\xC3\xA9"] = picojson::value("l");
  harness.Log().WriteJsonRecord(record);
  picojson::object abortMessages;
  abortMessages["abort_reason"] = picojson::value(raw);
  picojson::object abortValues;
  abortValues["abort_messages"] = picojson::value(abortMessages);
  picojson::object abort;
  abort["log_name"] = picojson::value("cvncmd_abort");
  abort["log_values"] = picojson::value(abortValues);
  harness.Log().WriteAbortAndEndRecords(abort);
  const std::string file = ResultLogHarness::ReadText(path);
  EXPECT_EQ(krlib::ToValidUtf8(file), file);
  const std::vector<picojson::object> records = ResultLogHarness::ParseRecords(file);
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ("5064" + fffd + fffd,
            Get(records[0], "log_values.startup_messages.additional_tcp_ports"));
  EXPECT_EQ(R"(["tcp","udp","blksz","load",")" + valid + "\"]",
            Get(records[0], "log_values.validated_tests"));
  EXPECT_EQ("l", Get(records[0], "log_values." + valid));
  EXPECT_EQ(valid, Get(records[1], "log_values.abort_messages.abort_reason"));

  // The console report prints the text as the record has it.
  ResultLogHarness console({false, false, false, true});
  console.Log().OnEvent(EV_DNS_RESULT, raw, "", "");
  EXPECT_EQ("resolved to " + valid + " \n", console.ConsoleText());
}

// What the gateway names (its view of our address, the media addresses, a
// refused row's address, the echoes' public address) reaches the console,
// the live screen and the CSV file as valid UTF-8, as the JSON file has it:
// each maximal invalid subpart one U+FFFD.
TEST_F(ResultLogTest, GatewayBytesReachTheConsoleAndTheCsvFileAsValidUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string raw, shown;
  };
  const Case cases[] = {
      {"bytes of no sequence and a surrogate", "\xff\xfe\xed\xa0\xbf" "198.51.100.7",
       r + r + r + r + r + "198.51.100.7"},
      {"sequences cut short and an overlong form", "\xE2\xA0" "x\xF0\xA0\xBF" "y\xC0\xAF",
       r + "x" + r + "y" + r + r},
      {"the same ending in a C1 byte", "\xff\xfe\xed\xa0\x80" "1", r + r + r + r + r + "1"},
      {"valid UTF-8 stays byte for byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultLogHarness harness({false, true, false, true});
    const std::string csv = harness.File("gateway.csv");
    harness.Log().OpenCsvFile(csv);
    harness.Log().OnEvent(EV_MEDIA_ADDRESSES, c.raw, c.raw, c.raw);
    harness.Log().OnEvent(EV_PORT_RESULT, c.raw, "Audio RTP (start)", "REFUSED: not an IP address");
    harness.Log().OnEvent(EV_LOAD_BEGIN, kHost, "", "");
    harness.Statistics().SetPublicAddress(c.raw);
    harness.Log().OnEvent(EV_LOAD_UPDATE, kHost, "", "");
    harness.Log().CloseCsvFile();

    const std::string console = harness.ConsoleText();
    EXPECT_EQ(krlib::ToValidUtf8(console), console);
    for (const std::string& line :
         {"My Apparent Address: " + c.shown + "\nSS Media Address: " + c.shown +
              "\nIS Media Address: " + c.shown + "\n\n",
          "\n    " + c.shown + " ", "My Public Address: " + c.shown + "\n"}) {
      EXPECT_NE(std::string::npos, console.find(line)) << line << "\n" << console;
    }
    const std::string file = ResultLogHarness::ReadText(csv);
    EXPECT_EQ(krlib::ToValidUtf8(file), file);
    EXPECT_NE(std::string::npos, file.find(", " + c.shown + ", ")) << file;
  }
}

// Whatever a results file name turns out to be, opening it never waits: it
// is refused with why, said once, and the run goes on without it; a file
// that another writer holds is left as that writer made it.
TEST_F(ResultLogTest, AFileThatCannotBeOpenedIsSaidOnceAndTheRunGoesOn) {
  enum Kind { kMissingDirectory, kPipe, kDirectory, kDevice, kAnotherWritersFile };
  const struct {
    const char* name;
    Kind kind;
    const char* reason;
  } kinds[] = {
      {"in a missing directory", kMissingDirectory, "No such file or directory"},
      {"a pipe without a reader", kPipe, "not a regular file"},
      {"a directory", kDirectory, "not a regular file"},
      {"a device", kDevice, "not a regular file"},
      {"another running instance's file", kAnotherWritersFile,
       "another running instance is writing it"},
  };
  const std::string othersText = "{\"log_name\":\"cvncmd_start\"}\n\n";
  for (const auto& k : kinds) {
    for (const bool json : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (json ? ", json" : ", csv"));
      ResultLogHarness harness({true, true, false, true});
      ResultLog& log = harness.Log();
      std::string bad;
      std::FILE* other = nullptr;
      switch (k.kind) {
        case kMissingDirectory:
          bad = harness.File("no-such-dir") + "/results";
          break;
        case kPipe:
          bad = harness.File("pipe");
          ASSERT_EQ(0, mkfifo(bad.c_str(), 0600));
          break;
        case kDirectory:
          bad = harness.File("directory");
          ASSERT_EQ(0, mkdir(bad.c_str(), 0700));
          break;
        case kDevice:
          bad = "/dev/null";
          break;
        case kAnotherWritersFile:
          bad = harness.File("in-use");
          other = KROSA::OpenRegularFileToWrite(bad.c_str(), nullptr, nullptr);
          ASSERT_NE(nullptr, other);
          std::fputs(othersText.c_str(), other);
          std::fflush(other);
          break;
      }
      const std::string problem = bad + ": " + k.reason;
      if (json) {
        log.OpenJsonFile(bad);
      } else {
        // The window program shows this answer in its load tab.
        EXPECT_EQ(problem, log.OpenCsvFile(bad));
      }
      for (int i = 0; i < 3; ++i) {
        log.OnEvent(EV_DNS_BEGIN, "gw", "", "");
        log.OnEvent(EV_END_TEST, "DNS Resolution", "", "");
        log.OnEvent(EV_LOAD_BEGIN, kHost, "", "");
        log.OnEvent(EV_LOAD_UPDATE, kHost, "", "");
        log.WriteJsonRecord(StartRecord());
      }
      const std::vector<std::string> messages = harness.ConsoleMessages();
      int said = 0;
      for (const std::string& m : messages) {
        if (m.find("Results file not written") != std::string::npos) {
          ++said;
          EXPECT_EQ("Results file not written: " + problem + "\n", m);
        }
      }
      EXPECT_EQ(1, said);
      // The report went on all the same.
      EXPECT_NE(std::string::npos, harness.ConsoleText().find("...ending DNS Resolution"));
      if (other != nullptr) {
        EXPECT_EQ(othersText, ResultLogHarness::ReadText(bad)) << "nothing interleaved";
        std::fclose(other);
      }

      // A later open that works takes the records again.
      const std::string good = harness.File("good");
      if (json) {
        log.OpenJsonFile(good);
        log.WriteEndRecord();
        EXPECT_EQ(1u, ResultLogHarness::ReadRecords(good).size());
      } else {
        EXPECT_EQ("", log.OpenCsvFile(good));
        log.OnEvent(EV_LOAD_BEGIN, kHost, "", "");
        log.CloseCsvFile();
        EXPECT_EQ(LoadStatistics::GetCsvHeader() + "\n", ResultLogHarness::ReadText(good));
      }
    }
  }
}

// A regular file whose writes fail, here for want of room under a file
// size limit.
TEST_F(ResultLogTest, AFileThatCannotBeWrittenIsSaidOnce) {
  ResultLogHarness harness({true, false, false, true});
  const std::string path = harness.File("small");
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  // A write beyond the limit fails with EFBIG instead of ending the process.
  const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  harness.Log().OpenJsonFile(path);
  for (int i = 0; i < 3; ++i) harness.Log().WriteJsonRecord(StartRecord());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  int said = 0;
  for (const std::string& m : harness.ConsoleMessages())
    said += m.rfind("Results file not written: " + path + ": File too large", 0) == 0;
  EXPECT_EQ(1, said);
}

// A CSV file that opens but takes no bytes (a full disk; as root, a file of
// /proc): the first failed write is kept for the window program, once, and
// a new file starts with a clean slate.
TEST_F(ResultLogTest, ACsvFileThatCannotBeWrittenIsKeptForTheProgramOnce) {
  int tried = 0;
  for (const std::string unwritable : {"/dev/full", "/proc/version"}) {
    SCOPED_TRACE(unwritable);
    ResultLogHarness harness({false, true, false, true});
    ResultLog& log = harness.Log();
    log.SetConsoleEnabled(false);  // as in the window program
    if (!log.OpenCsvFile(unwritable).empty()) continue;  // not here, or not for us
    ++tried;
    EXPECT_EQ("", log.TakeCsvProblem());
    log.OnEvent(EV_LOAD_BEGIN, kHost, "", "");
    log.OnEvent(EV_LOAD_UPDATE, kHost, "", "");
    const std::string problem = log.TakeCsvProblem();
    EXPECT_EQ(0u, problem.rfind(unwritable + ": ", 0)) << problem;
    EXPECT_GT(problem.size(), unwritable.size() + 2) << "the reason is missing";
    EXPECT_EQ("", log.TakeCsvProblem());
    log.OnEvent(EV_LOAD_UPDATE, kHost, "", "");
    EXPECT_EQ("", log.TakeCsvProblem()) << "said once per file";

    const std::string good = harness.File("good.csv");
    EXPECT_EQ("", log.OpenCsvFile(good));
    log.OnEvent(EV_LOAD_BEGIN, kHost, "", "");
    log.OnEvent(EV_LOAD_UPDATE, kHost, "", "");
    EXPECT_EQ("", log.TakeCsvProblem());
    EXPECT_EQ("", log.OpenCsvFile(unwritable));
    log.OnEvent(EV_LOAD_BEGIN, kHost, "", "");
    log.OnEvent(EV_LOAD_UPDATE, kHost, "", "");
    EXPECT_NE("", log.TakeCsvProblem()) << "the file opened again fails again";
    log.CloseCsvFile();
  }
  if (tried == 0) GTEST_SKIP() << "no file here opens without taking bytes";
}

TEST_F(ResultLogTest, LoadEventsKeepTheCsvFileWithOrWithoutConsoleAndStatistics) {
  struct Case {
    const char* name;
    bool console;
    bool statistics;
    bool terminal;
    std::string firstScreenMessage;  // empty: no screen
    size_t csvLines;
  };
  const Case cases[] = {
      {"report", true, true, false, "Corvane - version 4.14.0.40-01\n", 2},
      {"terminal", true, true, true, LoadScreen::ClearSequence(), 2},
      {"window program", false, true, true, "", 2},
      // A replayed file sends no updates, but one without statistics must not crash.
      {"no statistics", true, false, false, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultLogHarness harness({false, true, c.terminal, c.statistics});
    harness.Log().SetConsoleEnabled(c.console);
    const std::string csv = harness.File("load.csv");
    harness.Log().OpenCsvFile(csv);
    EXPECT_FALSE(harness.Log().OnEvent(EV_LOAD_BEGIN, kHost, "", ""));
    SeedStatistics(harness.Statistics());
    EXPECT_FALSE(harness.Log().OnEvent(EV_LOAD_UPDATE, kHost, "", ""));

    std::vector<std::string> messages = harness.ConsoleMessages();
    if (!c.console) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ("\r...starting Load Test for VRX IP address " + kHost + "\r", messages[0]);
      messages.erase(messages.begin());
      if (c.firstScreenMessage.empty()) {
        EXPECT_TRUE(messages.empty());
      } else {
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(c.firstScreenMessage, messages[0]);
        EXPECT_EQ(LoadScreen::kMessageCount + (c.terminal ? 1u : 0u), messages.size());
      }
    }
    const std::string beforeClose = ResultLogHarness::ReadText(csv);
    harness.Log().CloseCsvFile();
    const std::string text = ResultLogHarness::ReadText(csv);
    EXPECT_EQ(c.csvLines, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
    EXPECT_EQ(0u, text.find(LoadStatistics::GetCsvHeader() + "\n"));
    // A CSV line is flushed by the update itself.
    if (c.csvLines == 2) {
      EXPECT_EQ(text, beforeClose);
    }
  }
}

TEST_F(ResultLogTest, LoadBeginResetsTheStatisticsWhateverTheSwitches) {
  ResultLogHarness harness({false, false, false, true});
  const std::string csv = harness.File("untouched.csv");
  harness.Log().OpenCsvFile(csv);
  SeedStatistics(harness.Statistics());
  ASSERT_GT(harness.Statistics().GetSentCount(), 0);
  harness.Log().OnEvent(EV_LOAD_BEGIN, kHost, "", "");
  EXPECT_EQ(0, harness.Statistics().GetSentCount());
  harness.Log().OnEvent(EV_LOAD_UPDATE, kHost, "", "");
  harness.Log().CloseCsvFile();
  EXPECT_EQ("", ResultLogHarness::ReadText(csv));
}

TEST_F(ResultLogTest, BlockSizeRowsOfAnyLength) {
  struct Case {
    std::string row;
    std::string console;
    std::string json;
  };
  const Case cases[] = {
      {"1024;;5", "1024" + std::string(10 + 14, ' ') + "5" + std::string(13, ' ') + "\n",
       R"({"block_count":"5","block_size":"1024","block_size_status":"","duration":"","kbytes_per_sec":"","messages":"","replied_size":"","timeouts":""})"},
      {"1;2;3;4;5;6;7;8;9;",
       "1             2             3             4             5             "
       "6             7             8             9             \n",
       R"({"block_count":"3","block_size":"1","block_size_status":"8","duration":"4","kbytes_per_sec":"5","messages":"7","replied_size":"2","timeouts":"6"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ResultLogHarness harness({true, false, false, true});
    const std::string path = harness.File("blksz.json");
    harness.Log().OpenJsonFile(path);
    harness.Log().OnEvent(EV_BLKSZ_ROW, c.row, "", "");
    harness.Log().OnEvent(EV_END_TEST, "TFTP Block Size Test", "", "");
    const std::string console = harness.ConsoleText();
    EXPECT_EQ(c.console, console.substr(0, console.find("\n...ending")));
    const std::vector<picojson::object> records = ResultLogHarness::ReadRecords(path);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("[" + c.json + "]", Get(records[0], "log_values.results"));
  }
}

// The port row's columns are 15, 30 and 15 characters wide; a text that
// fills its column or runs past it still leaves one space before the next.
TEST_F(ResultLogTest, PortRowColumnsNeverRunTogether) {
  struct Case {
    const char* port;
    const char* description;
    const char* status;
    std::string console;
  };
  const std::string pad = std::string(13, ' ') + "\n";
  const Case cases[] = {
      {"5060", "SIP TCP", "OK",
       "    5060" + std::string(11, ' ') + "SIP TCP" + std::string(23, ' ') + "OK" + pad},
      {"::ffff:224.0.0.1", "SS Media Address", "REFUSED: multicast",
       "    ::ffff:224.0.0.1 SS Media Address" + std::string(14, ' ') + "REFUSED: multicast\n"},
      {"123456789012345", "Thirty characters of a label..", "OK",
       "    123456789012345 Thirty characters of a label.. OK" + pad},
      {"20000", "A label of more than thirty characters", "OK",
       "    20000" + std::string(10, ' ') + "A label of more than thirty characters OK" + pad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    ResultLogHarness harness({false, false, false, true});
    harness.Log().OnEvent(EV_PORT_RESULT, c.port, c.description, c.status);
    EXPECT_EQ(c.console, harness.ConsoleText());
  }
}

TEST_F(ResultLogTest, JsonSwitchOffWritesNoRecordButTheSameReport) {
  std::string reports[2];
  for (bool json : {false, true}) {
    ResultLogHarness harness({json, false, false, true});
    const std::string path = harness.File("off.json");
    harness.Log().OpenJsonFile(path);
    for (const Step& step : kScript) {
      if (step.code != kSeed) harness.Log().OnEvent(step.code, step.a, step.b, step.c);
    }
    reports[json] = harness.ConsoleText();
    const std::string file = ResultLogHarness::ReadText(path);
    if (json) {
      EXPECT_FALSE(file.empty());
    } else {
      EXPECT_EQ("", file);
    }
  }
  EXPECT_EQ(reports[0], reports[1]);
}

}  // namespace
