/*
 * Tests PortTable's three port tables (TCP, TFTP, UDP): their default lists and descriptions, how
 * adding a TCP port places it by its description, the status and column texts, copying, the shared
 * instance, and reading while another thread adds. Helpers build expected lists from the default
 * TCP list by removing or inserting one port, so each case states only its change.
 */
#include "nettest/PortTable.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Ports = std::vector<std::string>;

// The 39 default TCP ports in the order TcpPorts() returns them; several tests derive their
// expected lists from this one.
const Ports kDefaultTcp = {
    "36003", "35002", "35003", "35008", "35004", "35005", "35007", "35001", "36002", "36004",
    "35006", "36000", "36001", "6809",  "6800",  "6802",  "6801",  "6806",  "6807",  "36008",
    "36006", "4443",  "36007", "4431",  "4430",  "4445",  "22223", "3999",  "6880",  "3998",
    "5060",  "5061",  "6881",  "35010", "6810",  "6811",  "5063",  "80",    "443"};

TEST(PortTableTest, DefaultListsAreInDescriptionOrder) {
  const PortTable table;
  EXPECT_EQ(table.TcpPorts(), kDefaultTcp);
  EXPECT_EQ(table.TftpPorts(), (Ports{"69", "20001"}));
  EXPECT_EQ(table.UdpPorts(), (Ports{"5060", "32000", "20000"}));
  EXPECT_EQ(table.TcpPortCount(), 39);
}

enum class Kind { kTcp, kTftp, kUdp };

// Routes one lookup to the table of the given kind, so one case list can cover all three kinds.
std::string Describe(const PortTable& table, Kind kind, const std::string& port) {
  switch (kind) {
    case Kind::kTcp: return table.TcpDescription(port);
    case Kind::kTftp: return table.TftpDescription(port);
    case Kind::kUdp: return table.UdpDescription(port);
  }
  // Reached only when kind holds a value outside the three enumerators.
  return "<bad kind>";
}

TEST(PortTableTest, DescriptionLookups) {
  struct Case {
    Kind kind;
    const char* port;
    const char* expected;
  };
  const Case cases[] = {
      {Kind::kTcp, "80", "http"},
      {Kind::kTcp, "4443", "Parlen RVQ"},
      {Kind::kTcp, "81", ""},
      {Kind::kTcp, "69", ""},     // the kinds are separate tables
      {Kind::kTcp, "080", ""},    // ports are texts, not numbers
      {Kind::kTcp, "", ""},
      {Kind::kTftp, "20001", "TFTP (Alternate)"},
      {Kind::kTftp, "80", ""},
      {Kind::kUdp, "20000", "VRX CVN contact port"},
      {Kind::kUdp, "5060", "SIP UDP"},
      {Kind::kUdp, "1", "??"},
      {Kind::kUdp, "", "??"},
  };
  const PortTable table;
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(table, c.kind, c.port), c.expected) << "port " << c.port;
  }
  // Unknown lookups must not have created entries.
  EXPECT_EQ(table.TcpPortCount(), 39);
  EXPECT_EQ(table.TcpPorts(), kDefaultTcp);
  EXPECT_EQ(table.UdpPorts().size(), 3u);
}

// Removes the first copy of port; callers pass only ports that are in the list.
Ports Without(Ports ports, const std::string& port) {
  ports.erase(std::find(ports.begin(), ports.end(), port));
  return ports;
}

// Puts port before the element at index; an index equal to the size appends it.
Ports Inserted(Ports ports, size_t index, const std::string& port) {
  ports.insert(ports.begin() + static_cast<std::ptrdiff_t>(index), port);
  return ports;
}

TEST(PortTableTest, AddedTcpPortsTakeTheirDescriptionsPlace) {
  struct Case {
    const char* name;
    std::string port;
    std::string description;
    Ports expectedList;
    int expectedCount;
    const char* checkedPort;
    const char* checkedDescription;
  };
  // Worked example: "Alt Web" sorts between the descriptions at 12 and 13, so 8080 lands at index
  // 13 and the count becomes 40. With the taken description "Kovnet", 8080 takes 6800's index 14
  // in the list, while 6800 still describes as "Kovnet" and the count is 40.
  const Case cases[] = {
      {"new port, new description", "8080", "Alt Web", Inserted(kDefaultTcp, 13, "8080"), 40,
       "8080", "Alt Web"},
      {"new port, taken description", "8080", "Kovnet",
       Inserted(Without(kDefaultTcp, "6800"), 14, "8080"), 40, "6800", "Kovnet"},
      {"known port, new description", "6800", "Kovnet Main", Inserted(kDefaultTcp, 15, "6800"),
       39, "6800", "Kovnet Main"},
      {"known port, own description", "80", "http", kDefaultTcp, 39, "80", "http"},
      // Byte-wise order: a prefix first, upper case before lower, high bytes last.
      {"prefix of a description", "1", "ACD", Inserted(kDefaultTcp, 0, "1"), 40, "1", "ACD"},
      {"upper before lower", "2", "Zulu", Inserted(kDefaultTcp, 37, "2"), 40, "2", "Zulu"},
      {"high bytes last", "3", "\xc3\xa9t\xc3\xa9", Inserted(kDefaultTcp, 39, "3"), 40, "3",
       "\xc3\xa9t\xc3\xa9"},
      {"anything is accepted", "not a port", "", Inserted(kDefaultTcp, 0, "not a port"), 40,
       "not a port", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table per case, so one case's addition never shows in the next.
    PortTable table;
    table.AddTcpPort(c.port, c.description);
    EXPECT_EQ(table.TcpPorts(), c.expectedList);
    EXPECT_EQ(table.TcpPortCount(), c.expectedCount);
    EXPECT_EQ(table.TcpDescription(c.checkedPort), c.checkedDescription);
    // Only the TCP table changes.
    EXPECT_EQ(table.TftpPorts(), (Ports{"69", "20001"}));
    EXPECT_EQ(table.UdpPorts(), (Ports{"5060", "32000", "20000"}));
  }
}

// Only the seven status codes have words; 7, negatives and large values give "".
TEST(PortTableTest, StatusWordsAndColumnTitles) {
  const std::pair<int, const char*> statuses[] = {
      {PS_CANCELLED, "CANCELLED"}, {PS_TRYING, "TRYING"}, {PS_TIMED_OUT, "TIMED OUT"},
      {PS_CLOSED, "CLOSED"},       {PS_OK, "OK"},         {PS_ERROR, "ERROR"},
      {PS_FAILED, "FAILED"},       {7, ""},               {-1, ""},
      {1 << 30, ""},
  };
  for (const auto& s : statuses) EXPECT_EQ(PortTable::StatusText(s.first), s.second) << s.first;

  // Only columns 0 to 2 have titles, matching ColumnCount().
  const std::pair<int, const char*> titles[] = {
      {0, "Connection Type"}, {1, "Port Number"}, {2, "Status"}, {3, ""}, {-1, ""},
  };
  for (const auto& t : titles) EXPECT_EQ(PortTable::ColumnTitle(t.first), t.second) << t.first;
  EXPECT_EQ(PortTable::ColumnCount(), 3);
}

TEST(PortTableTest, CopiesAreIndependentAndComplete) {
  PortTable source;
  source.AddTcpPort("8080", "Alt Web");

  PortTable copy(source);
  PortTable assigned;
  assigned = source;
  // Added after both copies were made, so neither copy may show 9090.
  source.AddTcpPort("9090", "Another");

  for (const PortTable* table : {&copy, &assigned}) {
    EXPECT_EQ(table->TcpPorts(), Inserted(kDefaultTcp, 13, "8080"));
    EXPECT_EQ(table->TftpPorts(), (Ports{"69", "20001"}));
    EXPECT_EQ(table->UdpPorts(), (Ports{"5060", "32000", "20000"}));
    EXPECT_EQ(table->TcpDescription("8080"), "Alt Web");
    EXPECT_EQ(table->TcpDescription("9090"), "");
  }
  // Self-assignment must neither empty nor duplicate the table: the count stays 40.
  assigned = assigned;  // self-assignment keeps the contents
  EXPECT_EQ(assigned.TcpPortCount(), 40);
}

TEST(PortTableTest, InstanceIsCreatedOnceAndShared) {
  // The table that Instance() returns lives on after this test, so the 8443 entry added here
  // remains for any later test in the same process.
  PortTable::Create();
  PortTable* instance = PortTable::Instance();
  ASSERT_NE(instance, nullptr);
  PortTable::Create();
  EXPECT_EQ(PortTable::Instance(), instance);
  instance->AddTcpPort("8443", "Instance check");
  EXPECT_EQ(PortTable::Instance()->TcpDescription("8443"), "Instance check");
}

// The window program adds ports on its GUI thread while a test reads the table.
TEST(PortTableTest, ReadersSeeWholeListsWhileAPortIsAdded) {
  constexpr int kAdded = 200;
  PortTable table;
  std::mutex mutex;
  std::condition_variable ready;
  int started = 0;
  // A two-party barrier: each side counts itself and waits until both have arrived, so reading and
  // writing overlap.
  auto waitForBoth = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++started;
    ready.notify_all();
    ready.wait(lock, [&] { return started == 2; });
  };

  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    waitForBoth();
    for (int i = 0; i < kAdded; ++i) {
      table.AddTcpPort(std::to_string(40000 + i), "Added " + std::to_string(1000 + i));
    }
    writerDone = true;
  });

  waitForBoth();
  size_t lastSize = 0;
  // Capped at 10000 rounds so the loop ends even if the writer stalls; it also stops once the
  // writer is done.
  for (int round = 0; round < 10000 && !writerDone; ++round) {
    const Ports ports = table.TcpPorts();
    // A list read mid-add must never shrink or exceed the final size, and the count must be at
    // least the list size read just before.
    EXPECT_GE(ports.size(), lastSize);
    EXPECT_LE(ports.size(), kDefaultTcp.size() + kAdded);
    lastSize = ports.size();
    EXPECT_GE(table.TcpPortCount(), static_cast<int>(lastSize));
    // Stops at the first failure rather than repeating the same failure every round.
    if (HasFailure()) break;
  }
  // Joined before the final checks so all 200 additions have finished: 39 + 200 = 239 ports.
  writer.join();
  EXPECT_EQ(table.TcpPorts().size(), kDefaultTcp.size() + kAdded);
  EXPECT_EQ(table.TcpPortCount(), 39 + kAdded);
}

}  // namespace
