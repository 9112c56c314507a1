// The TFTP block-size test against the gateway emulator's TFTP behaviours and
// against Debian's tftpd-hpa, in a private network namespace: the rows and
// cells it reports, and what reached the server. Every scenario runs on a
// thread of its own, so the waits for time-outs overlap.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordingObserver.h"
#include "e2e/GatewayEmulator.h"
#include "net/unittest/TftpdHpaFixture.h"
#include "nettest/TftpBlockSizeTest.h"

namespace {

using e2e::EmulatorConfig;
using e2e::GatewayEmulator;
using ::testing::ElementsAreArray;

// The emulator's file: 40000 bytes, byte i is i % 251.
constexpr int kFileSize = 40000;

// The client's waits cut to a quarter, for the scenarios that are about
// counting time-outs rather than waiting for them; still long enough for a
// busy machine's emulator to answer within one.
class QuickTimeouts : public TftpBlockSizeTest {
 public:
  explicit QuickTimeouts(const std::string& host) : Test(host), TftpBlockSizeTest(host) {
    firstTimeoutMs_ = 250;
    timeoutStepMs_ = 125;
  }
};

// A row with "*" where the column depends on timing (duration, rate).
using Row = std::vector<std::string>;

std::vector<Row> RowsOf(const std::vector<RecordedEvent>& events) {
  std::vector<Row> rows;
  for (const RecordedEvent& e : events) {
    if (e.code != EV_BLKSZ_ROW) continue;
    Row row;
    std::string cell;
    for (char c : e.a) {
      if (c == ';') {
        row.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    EXPECT_EQ(cell, "") << "a row text ends with ';'";
    rows.push_back(row);
  }
  return rows;
}

// Timing columns become "*"; the rest must match exactly.
std::vector<Row> Masked(std::vector<Row> rows, const std::vector<Row>& expected) {
  for (size_t r = 0; r < rows.size() && r < expected.size(); ++r) {
    for (size_t c = 0; c < rows[r].size() && c < expected[r].size(); ++c) {
      if (expected[r][c] == "*") rows[r][c] = "*";
    }
  }
  return rows;
}

// The cell events of one column, in order, as "row:text".
std::vector<std::string> CellsOf(const std::vector<RecordedEvent>& events, int column) {
  std::vector<std::string> cells;
  for (const RecordedEvent& e : events) {
    if (e.code == EV_BLKSZ_CELL + column) cells.push_back(e.b + ":" + e.a);
  }
  return cells;
}

// The block sizes the read requests that reached the server asked for.
std::vector<std::string> RequestedSizes(const std::vector<e2e::PacketRecord>& records) {
  std::vector<std::string> sizes;
  for (const e2e::PacketRecord& r : records) {
    if (r.event != "datagram" || r.bytes.size() < 2 || r.bytes[1] != 1) continue;
    const std::string request(r.bytes.begin() + 2, r.bytes.end());
    const size_t at = request.find(std::string("blksize\0", 8));
    sizes.push_back(at == std::string::npos ? "" : request.c_str() + at + 8);
  }
  return sizes;
}

struct Scenario {
  std::string name;
  std::function<std::unique_ptr<TftpBlockSizeTest>(const std::string&)> make;
  std::string address;
  std::vector<Row> rows;
  // Further checks on the events; runs on the main thread afterwards.
  std::function<void(const std::vector<RecordedEvent>&)> check;
};

std::function<std::unique_ptr<TftpBlockSizeTest>(const std::string&)> Real() {
  return [](const std::string& host) { return std::make_unique<TftpBlockSizeTest>(host); };
}

std::function<std::unique_ptr<TftpBlockSizeTest>(const std::string&)> Quick() {
  return [](const std::string& host) { return std::make_unique<QuickTimeouts>(host); };
}

void RunAll(const std::vector<Scenario>& scenarios) {
  RecordingObserver observer;
  std::vector<std::vector<RecordedEvent>> events(scenarios.size());
  std::vector<std::string> hosts(scenarios.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    threads.emplace_back([&, i] {
      std::unique_ptr<TftpBlockSizeTest> test = scenarios[i].make(scenarios[i].address);
      ASSERT_EQ(test->Resolve(), 0);
      test->SetTarget(test->AddrInfos().front());
      EXPECT_TRUE(test->Run());
      hosts[i] = test->Host();
      events[i] = observer.EventsOf(std::this_thread::get_id());
    });
  }
  for (std::thread& t : threads) t.join();

  for (size_t i = 0; i < scenarios.size(); ++i) {
    const Scenario& s = scenarios[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(hosts[i], s.address);
    EXPECT_THAT(Masked(RowsOf(events[i]), s.rows), ElementsAreArray(s.rows));
    // Every row starts with its block size and ends with its status, on
    // its own row number.
    std::vector<std::string> sizes, statuses;
    for (size_t r = 0; r < s.rows.size(); ++r) {
      sizes.push_back(std::to_string(r) + ":" + s.rows[r][0]);
      statuses.push_back(std::to_string(r) + ":" + s.rows[r][7]);
    }
    EXPECT_THAT(CellsOf(events[i], 0), ElementsAreArray(sizes));
    EXPECT_THAT(CellsOf(events[i], 7), ElementsAreArray(statuses));
    if (s.check) s.check(events[i]);
  }
}

const Row kNothing = {"", "", "", "", ""};

TEST(TftpBlockSizeE2ETest, RowsForEveryServerBehaviour) {
  GatewayEmulator honouring, granting, ignoring, silentAfterOack, failing, stalling, silent, dual;
  CVN_START_EMULATOR(honouring, EmulatorConfig());
  CVN_START_EMULATOR(granting, EmulatorConfig().SetJson("tftp.grant", R"({"2048": 1428})"));
  CVN_START_EMULATOR(ignoring, EmulatorConfig().SetJson("tftp.grant", R"({"*": "ignore"})"));
  CVN_START_EMULATOR(silentAfterOack, EmulatorConfig().Set("tftp.stop_after_block", 0));
  CVN_START_EMULATOR(failing, EmulatorConfig().Set("tftp.error_after_block", 3));
  CVN_START_EMULATOR(stalling, EmulatorConfig().Set("tftp.ignore_first_ack_from", 5));
  CVN_START_EMULATOR(
      silent, EmulatorConfig().SetJson("tftp.ports", R"({"69": "silent", "20001": "silent"})"));
  CVN_START_EMULATOR(dual, EmulatorConfig().EnableIpv6());

  const auto blocks = [](int size) { return std::to_string((kFileSize + size) / size); };
  const std::vector<Row> allSizes = {{"1024", "1024", blocks(1024), "*", "*", "", "", "OK"},
                                     {"2048", "2048", blocks(2048), "*", "*", "", "", "OK"},
                                     {"4096", "4096", blocks(4096), "*", "*", "", "", "OK"}};

  RunAll({
      {"AllSizesHonoured", Real(), honouring.Address(), allSizes,
       [&](const std::vector<RecordedEvent>&) {
         // Port 69 answered each request: nothing went to 20001.
         EXPECT_THAT(RequestedSizes(honouring.Packets("tftp")),
                     ElementsAreArray({"1024", "2048", "4096"}));
       }},
      {"AllSizesOverIpv6", Real(), dual.Address6(), allSizes, nullptr},
      {"2048AnsweredWith1428",
       Real(),
       granting.Address(),
       {{"1024", "1024", blocks(1024), "*", "*", "", "", "OK"},
        {"2048", "1428", blocks(1428), "*", "*", "", "", "OK"}},
       nullptr},
      {"OptionIgnored",
       Real(),
       ignoring.Address(),
       {{"1024", "512", blocks(512), "*", "*", "", "", "OK"}},
       nullptr},
      // Five waits without a block: the callback gives up, and the client's
      // last call after a failed transfer leaves its own message.
      {"SilentAfterTheOptionAcknowledgement",
       Quick(),
       silentAfterOack.Address(),
       {{"1024", "", "", "*", "0", "5", ": Error at block 0", "FAILED"}},
       [](const std::vector<RecordedEvent>& e) {
         EXPECT_THAT(CellsOf(e, 6),
                     ElementsAreArray({"0:", "0:Aborted, no response from TFTP server",
                                       "0:: Error at block 0"}));
       }},
      {"ErrorAfterBlock3",
       Real(),
       failing.Address(),
       {{"1024", "1024", "3", "*", "0", "", ": Error at block 0", "FAILED"}},
       [](const std::vector<RecordedEvent>& e) {
         EXPECT_THAT(CellsOf(e, 6),
                     ElementsAreArray({"0:", "0:: Error at block 3", "0:: Error at block 0"}));
       }},
      // One time-out per block from block 5 on: the 31st, waiting after
      // block 35, ends the 1024 transfer; the next sizes start afresh.
      {"ThirtyOneTimeouts",
       Quick(),
       stalling.Address(),
       {{"1024", "1024", "35", "*", "0", "31", ": Error at block 0", "FAILED"},
        {"2048", "2048", blocks(2048), "*", "*", "15", "", "OK"},
        {"4096", "4096", blocks(4096), "*", "*", "5", "", "OK"}},
       [](const std::vector<RecordedEvent>& e) {
         const std::vector<std::string> messages = CellsOf(e, 6);
         EXPECT_THAT(messages, ::testing::Contains("0:Aborted due to excessive timeouts"));
         // Each transfer cleared the columns it sets, on its own row.
         EXPECT_THAT(messages, ::testing::Contains("1:"));
         EXPECT_THAT(messages, ::testing::Contains("2:"));
       }},
      // One unanswered wait per TFTP port.
      {"NoAnswer",
       Real(),
       silent.Address(),
       {{"1024", "", "", "*", "0", "2", "", "FAILED"}},
       nullptr},
  });
}

TEST(TftpBlockSizeE2ETest, AgainstTftpdHpa) {
  CVN_REQUIRE_PEER(tftpd_hpa::MissingServer());
  // The emulator only lends an address that nobody else in the namespace
  // uses; tftpd-hpa serves its port 69 there.
  GatewayEmulator lender;
  CVN_START_EMULATOR(lender, EmulatorConfig());
  tftpd_hpa::TftpdHpa server;
  std::vector<uint8_t> file(300 * 1024 + 123);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(server.AddFile("devfw9x.bin", file));
  ASSERT_TRUE(server.StartOn(lender.StrangerAddress(), 69)) << server.Endpoint();

  const auto blocks = [&](int size) { return std::to_string(file.size() / size + 1); };
  RunAll({{"TftpdHpa",
           Real(),
           lender.StrangerAddress(),
           {{"1024", "1024", blocks(1024), "*", "*", "", "", "OK"},
            {"2048", "2048", blocks(2048), "*", "*", "", "", "OK"},
            {"4096", "4096", blocks(4096), "*", "*", "", "", "OK"}},
           nullptr}});
}

}  // namespace
