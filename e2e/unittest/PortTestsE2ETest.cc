// The port tests against the gateway emulator in a private network
// namespace: what every test reports for an answering, a silent, a closed and
// a misbehaving gateway, and what reached the gateway, byte for byte, as the
// emulator logged it. Every scenario runs on a thread of its own, so that
// the ten-second silences overlap and the whole program takes about one.

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordingObserver.h"
#include "TargetRecord.h"
#include "e2e/GatewayEmulator.h"
#include "net/unittest/NetNamespace.h"
#include "nettest/PortTable.h"
#include "nettest/SipUdpTest.h"
#include "nettest/StunTest.h"
#include "nettest/TcpConnectTest.h"
#include "nettest/TftpTest.h"
#include "nettest/UdpRangeTest.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAreArray;
using e2e::EmulatorConfig;
using e2e::GatewayEmulator;
using e2e::PacketRecord;

using Bytes = std::vector<uint8_t>;

Bytes Of(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return Bytes(p, p + length);
}

Bytes TftpRequest() {
  uint8_t b[64];
  return Of(b, TftpTest::TftpTestRequest(b));
}

const Bytes kZeros(200, 0);

std::vector<Bytes> BytesOf(const std::vector<PacketRecord>& records) {
  std::vector<Bytes> out;
  for (const PacketRecord& r : records) out.push_back(r.bytes);
  return out;
}

std::set<int> LocalPorts(const std::vector<PacketRecord>& records) {
  std::set<int> ports;
  for (const PacketRecord& r : records) ports.insert(r.localPort);
  return ports;
}

// One test object run against one gateway address on a thread of its own.
struct Scenario {
  std::string name;
  std::function<std::unique_ptr<Test>()> make;
  const GatewayEmulator* gateway;
  bool ipv6;
  // Looks at what the run reported; runs on the main thread afterwards.
  std::function<void(const std::vector<RecordedEvent>& events)> check;
};

template <class T>
std::function<std::unique_ptr<Test>()> Make() {
  return [] { return std::unique_ptr<Test>(new T("gateway")); };
}

void RunAll(RecordingObserver& observer, const std::vector<Scenario>& scenarios) {
  std::vector<std::vector<RecordedEvent>> events(scenarios.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    threads.emplace_back([&observer, &scenarios, &events, i] {
      const Scenario& s = scenarios[i];
      std::unique_ptr<Test> test = s.make();
      test->SetTarget(TargetRecord(s.ipv6 ? s.gateway->Address6() : s.gateway->Address()));
      test->Run();
      events[i] = observer.EventsOf(std::this_thread::get_id());
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < scenarios.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    scenarios[i].check(events[i]);
  }
}

std::vector<std::string> TcpRows(const std::vector<std::string>& ports, const char* status) {
  std::vector<std::string> rows;
  for (const std::string& p : ports) {
    rows.push_back(p + " " + PortTable::Instance()->TcpDescription(p) + " " + status);
  }
  return rows;
}

std::vector<int> Numbers(const std::vector<std::string>& ports) {
  std::vector<int> out;
  for (const std::string& p : ports) out.push_back(std::stoi(p));
  return out;
}

// One more subnet of this machine, on lo (the namespace's only interface),
// for as long as the object lives. Other test programs sharing the
// namespace see it too; none of them uses its addresses.
class LoSubnet {
 public:
  explicit LoSubnet(const std::string& cidr) : cidr_(cidr) {
    ok_ = peers::Run({Ip(), "addr", "replace", cidr_, "dev", "lo"}) == 0;
  }
  ~LoSubnet() {
    if (ok_) peers::Run({Ip(), "addr", "del", cidr_, "dev", "lo"});
  }
  LoSubnet(const LoSubnet&) = delete;
  LoSubnet& operator=(const LoSubnet&) = delete;
  bool Ok() const { return ok_; }

 private:
  static std::string Ip() {
    return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
  }

  std::string cidr_;
  bool ok_ = false;
};

// The gateway names the broadcast address of a subnet that was added without
// one, in both forms. The system refuses every send there, so taking it
// would report every range port "TIMED OUT"; the probes go to the gateway.
TEST(PortTestsE2ETest, RangeRefusesTheBroadcastAddressOfALocalSubnet) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig()
                                  .Set("contact.keys.rtpss", "10.99.0.255")
                                  .Set("contact.keys.rtpis", "::ffff:10.99.0.255"));
  LoSubnet subnet("10.99.0.1/24");
  ASSERT_TRUE(subnet.Ok()) << "cannot add 10.99.0.1/24 to lo";

  RecordingObserver observer;
  UdpRangeTest test("gateway");
  test.SetTarget(TargetRecord(gateway.Address()));
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(observer.Rows(),
              ElementsAre("20000 VRX CVN contact port OK",
                          "10.99.0.255 SS Media Address REFUSED: broadcast",
                          "::ffff:10.99.0.255 IS Media Address REFUSED: broadcast",
                          "24000 Audio RTP (start) OK", "24998 Audio RTP (end) OK",
                          "26000 Video RTP (start) OK", "26998 Video RTP (end) OK",
                          "28000 Call Recording RTP (start) OK",
                          "28998 Call Recording RTP (end) OK"));
  const std::vector<PacketRecord> range = gateway.Packets("range");
  EXPECT_THAT(range, SizeIs(6));
  for (const PacketRecord& r : range) EXPECT_EQ(r.local, gateway.Address());
}

// Starts `emu` with `config` from a thread inside the namespace `ns`, as
// CVN_START_EMULATOR does.
#define CVN_START_EMULATOR_IN(ns, emu, config)                                          \
  do {                                                                                  \
    ::e2e::StartOutcome cvnOutcome = ::e2e::StartOutcome::kFailed;                      \
    (ns).Run([&] { cvnOutcome = (emu).Start(config); });                                \
    if (cvnOutcome == ::e2e::StartOutcome::kNoEnvironment && !::peers::UnderCi()) {     \
      GTEST_SKIP() << "gateway emulator unavailable: " << (emu).Error();                \
    }                                                                                   \
    ASSERT_EQ(cvnOutcome, ::e2e::StartOutcome::kStarted) << (emu).Error();              \
  } while (0)

// The range test run from a thread inside `ns` against `target`: its rows.
std::vector<std::string> RangeRowsFrom(const NetNamespace& ns, const std::string& target) {
  RecordingObserver observer;
  ns.Run([&target] {
    UdpRangeTest test("gateway");
    test.SetTarget(TargetRecord(target));
    EXPECT_TRUE(test.Run());
  });
  return observer.Rows();
}

const std::vector<std::string> kRangeRowsOk = {
    "24000 Audio RTP (start) OK",          "24998 Audio RTP (end) OK",
    "26000 Video RTP (start) OK",          "26998 Video RTP (end) OK",
    "28000 Call Recording RTP (start) OK", "28998 Call Recording RTP (end) OK"};

// This machine and the gateway's machine: two namespaces of the test's own
// joined by a veth link (cvn0 here, cvn1 there), so that the addresses the
// tests give them exist nowhere else and no datagram leaves them.
#define CVN_TWO_MACHINES(here, there, link)                           \
  NetNamespace here, there;                                           \
  CVN_REQUIRE_NAMESPACE(here);                                        \
  CVN_REQUIRE_NAMESPACE(there);                                       \
  VethPair link(here, "cvn0", there, "cvn1");                         \
  ASSERT_TRUE(link.Ok()) << "cannot make the veth pair cvn0/cvn1"

// An address added to an ethernet-like link without a broadcast address of
// its own is an ordinary address of this machine: a gateway on this machine
// may name it, and the range is probed there. The subnet's true broadcast
// address is still refused.
TEST(PortTestsE2ETest, RangeProbesThisMachinesAddressAddedWithoutABroadcast) {
  CVN_TWO_MACHINES(here, there, link);
  ASSERT_EQ(here.Ip({"addr", "add", "10.9.9.1/24", "dev", "cvn0"}), 0);
  GatewayEmulator gateway;  // on loopback, and on 10.9.9.1
  CVN_START_EMULATOR_IN(here, gateway,
                        EmulatorConfig()
                            .ListenAlso("10.9.9.1")
                            .SetJson("namespace_interfaces", R"(["cvn0"])")
                            .Set("contact.keys.rtpss", "10.9.9.1")
                            .Set("contact.keys.rtpis", "10.9.9.255"));

  std::vector<std::string> rows = RangeRowsFrom(here, gateway.Address());
  std::vector<std::string> expected = {"20000 VRX CVN contact port OK",
                                       "10.9.9.255 IS Media Address REFUSED: broadcast"};
  expected.insert(expected.end(), kRangeRowsOk.begin(), kRangeRowsOk.end());
  EXPECT_THAT(rows, ElementsAreArray(expected));
  const std::vector<PacketRecord> range = gateway.Packets("range");
  EXPECT_THAT(range, SizeIs(6));
  for (const PacketRecord& r : range) EXPECT_EQ(r.local, "10.9.9.1");
}

// Point-to-point addressing on an ethernet-like link (this machine 10.9.9.1
// with the peer 10.9.9.2/32, as many hosted servers have it): the gateway
// at the peer names its own address, and the range is probed there. Named
// by a gateway elsewhere, this machine's own address is refused.
TEST(PortTestsE2ETest, RangeProbesAPointToPointPeerAtTheAddressItNames) {
  CVN_TWO_MACHINES(here, there, link);
  ASSERT_EQ(here.Ip({"addr", "add", "10.9.9.1", "peer", "10.9.9.2/32", "dev", "cvn0"}), 0);
  ASSERT_EQ(there.Ip({"addr", "add", "10.9.9.2", "peer", "10.9.9.1/32", "dev", "cvn1"}), 0);
  GatewayEmulator gateway;  // on the other machine; names the address it is reached at
  CVN_START_EMULATOR_IN(
      there, gateway,
      EmulatorConfig()
          .ListenAlso("10.9.9.2")
          .SetJson("namespace_interfaces", R"(["cvn1"])")
          .Set("contact.keys.rtpis", "10.9.9.1"));

  std::vector<std::string> rows = RangeRowsFrom(here, "10.9.9.2");
  std::vector<std::string> expected = {
      "20000 VRX CVN contact port OK",
      "10.9.9.1 IS Media Address REFUSED: this machine's own address"};
  expected.insert(expected.end(), kRangeRowsOk.begin(), kRangeRowsOk.end());
  EXPECT_THAT(rows, ElementsAreArray(expected));
  const std::vector<PacketRecord> range = gateway.Packets("range");
  EXPECT_THAT(range, SizeIs(6));
  for (const PacketRecord& r : range) {
    EXPECT_EQ(r.local, "10.9.9.2");
    EXPECT_EQ(r.peer, "10.9.9.1");
  }
}

TEST(PortTestsE2ETest, EveryTestAgainstAnsweringSilentClosedAndOddGateways) {
  const std::vector<std::string> table = PortTable::Instance()->TcpPorts();
  // Of the gateway's TCP services, two are closed and two filtered (their
  // connects are dropped unanswered); the others accept.
  const std::vector<std::string> closedTcp = {"80", "6800"};
  const std::vector<std::string> filteredTcp = {"5061", "443"};  // in table order
  std::vector<std::string> openTcp;
  for (const std::string& p : table) {
    if (std::find(closedTcp.begin(), closedTcp.end(), p) == closedTcp.end() &&
        std::find(filteredTcp.begin(), filteredTcp.end(), p) == filteredTcp.end()) {
      openTcp.push_back(p);
    }
  }

  GatewayEmulator answering, silent, closed, longReply, shortReply, strangers, otherPort, dual,
      dualV6Media, rangeAtContact, oddMedia;
  CVN_START_EMULATOR(answering, EmulatorConfig()
                                    .Set("tcp.open", Numbers(openTcp))
                                    .Set("tcp.filtered", Numbers(filteredTcp))
                                    .SetJson("range_ports.ports",
                                             R"({"26998": "silent", "28000": "closed"})")
                                    .Set("sip.status", 401)
                                    .Set("sip.reason", "Unauthorized"));
  CVN_START_EMULATOR(silent, EmulatorConfig()
                                 .Set("contact.mode", "silent")
                                 .Set("sip.mode", "silent")
                                 .Set("stun.mode", "silent")
                                 .SetJson("tftp.ports", R"({"69": "silent", "20001": "silent"})"));
  CVN_START_EMULATOR(closed, EmulatorConfig()
                                 .Set("tcp.open", std::vector<int>{})
                                 .Set("contact.mode", "closed")
                                 .Set("sip.mode", "closed")
                                 .Set("stun.mode", "closed")
                                 .SetJson("tftp.ports", R"({"69": "closed", "20001": "closed"})"));
  CVN_START_EMULATOR(longReply, EmulatorConfig().Set("contact.length", 201));
  CVN_START_EMULATOR(shortReply, EmulatorConfig().Set("contact.length", 199));
  CVN_START_EMULATOR(strangers,
                     EmulatorConfig()
                         .SetJson("contact.reply_from", R"({"address": "stranger"})")
                         .SetJson("sip.reply_from", R"({"address": "stranger"})")
                         .SetJson("stun.reply_from", R"({"address": "stranger"})"));
  CVN_START_EMULATOR(otherPort, EmulatorConfig().SetJson("contact.reply_from", R"({"port": 0})"));
  // Reached over IPv6, it names its IPv4 address as the SS media address: a
  // loopback address, while the gateway is not on loopback.
  CVN_START_EMULATOR(dual, EmulatorConfig().EnableIpv6().Set("contact.keys.rtpss", "{addr4}"));
  // Reached over IPv4, it names its IPv6 address as the SS media address.
  CVN_START_EMULATOR(dualV6Media,
                     EmulatorConfig().EnableIpv6().Set("contact.keys.rtpss", "{addr6}"));
  // Its audio range starts at the contact port, which answers the range probe
  // with another contact reply.
  CVN_START_EMULATOR(rangeAtContact,
                     EmulatorConfig().Set("contact.range.audio", std::vector<int>{20000, 24998}));
  // It names media addresses that are no place to send to.
  CVN_START_EMULATOR(oddMedia, EmulatorConfig()
                                   .Set("contact.keys.rtpss", "224.0.0.1")
                                   .Set("contact.keys.rtpis", "media.gateway.example"));

  RecordingObserver observer;
  const std::vector<std::string> contactOnly = {"20000 VRX CVN contact port OK"};
  const auto rangeRows = [](const char* s1, const char* s2, const char* s3, const char* s4,
                            const char* s5, const char* s6) {
    return std::vector<std::string>{"20000 VRX CVN contact port OK",
                                    std::string("24000 Audio RTP (start) ") + s1,
                                    std::string("24998 Audio RTP (end) ") + s2,
                                    std::string("26000 Video RTP (start) ") + s3,
                                    std::string("26998 Video RTP (end) ") + s4,
                                    std::string("28000 Call Recording RTP (start) ") + s5,
                                    std::string("28998 Call Recording RTP (end) ") + s6};
  };
  const auto count = [](const std::vector<RecordedEvent>& e, int code) {
    return std::count_if(e.begin(), e.end(), [code](const RecordedEvent& r) { return r.code == code; });
  };
  const auto onlyRows = [](std::vector<std::string> rows) {
    return [rows](const std::vector<RecordedEvent>& e) {
      EXPECT_THAT(PortRows(e), ElementsAreArray(rows));
    };
  };
  const auto anyOrder = [](std::vector<std::string> rows) {
    return [rows](const std::vector<RecordedEvent>& e) {
      EXPECT_THAT(PortRows(e), UnorderedElementsAreArray(rows));
    };
  };
  const auto contactEnds = [](const char* status, bool mediaEvents) {
    return [status, mediaEvents](const std::vector<RecordedEvent>& e) {
      EXPECT_THAT(PortRows(e),
                  ElementsAre(std::string("20000 VRX CVN contact port ") + status));
      const int media = static_cast<int>(std::count_if(
          e.begin(), e.end(), [](const RecordedEvent& r) { return r.code == EV_MEDIA_ADDRESSES; }));
      EXPECT_EQ(media, mediaEvents ? 1 : 0);
      ASSERT_FALSE(e.empty());
      EXPECT_EQ(e.back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
    };
  };

  const std::vector<Scenario> scenarios = {
      {"TcpOkClosedAndTimedOut", Make<TcpConnectTest>(), &answering, false,
       [&](const std::vector<RecordedEvent>& e) {
         const std::vector<std::string> rows = PortRows(e);
         std::vector<std::string> expected = TcpRows(openTcp, "OK");
         for (const std::string& r : TcpRows(closedTcp, "CLOSED")) expected.push_back(r);
         for (const std::string& r : TcpRows(filteredTcp, "TIMED OUT")) expected.push_back(r);
         EXPECT_THAT(rows, UnorderedElementsAreArray(expected));
         // The silent ones are given up last, in table order.
         ASSERT_THAT(rows, SizeIs(39));
         EXPECT_THAT(std::vector<std::string>(rows.end() - 2, rows.end()),
                     ElementsAreArray(TcpRows(filteredTcp, "TIMED OUT")));
       }},
      {"TcpAllClosed", Make<TcpConnectTest>(), &closed, false,
       anyOrder(TcpRows(table, "CLOSED"))},
      {"TcpOverIpv6", Make<TcpConnectTest>(), &dual, true,
       [&](const std::vector<RecordedEvent>& e) {
         EXPECT_THAT(PortRows(e), UnorderedElementsAreArray(TcpRows(table, "OK")));
       }},
      {"RangeHappyPath", Make<UdpRangeTest>(), &answering, false,
       [&](const std::vector<RecordedEvent>& e) {
         ASSERT_THAT(e, SizeIs(::testing::Ge(3u)));
         EXPECT_EQ(e[0].code, EV_MEDIA_ADDRESSES);
         EXPECT_FALSE(e[0].a.empty());  // our address as the gateway saw it
         EXPECT_EQ(e[0].b, answering.Address());
         EXPECT_EQ(e[0].c, answering.Address());
         EXPECT_EQ(e[1], (RecordedEvent{EV_PORT_HEADER, "", "", ""}));
         EXPECT_THAT(PortRows(e), ElementsAreArray(rangeRows("OK", "OK", "OK", "TIMED OUT",
                                                             "CLOSED", "OK")));
         EXPECT_EQ(e.back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
       }},
      {"RangeAtTheIpv6MediaAddressOfAnIpv4Target", Make<UdpRangeTest>(), &dualV6Media, false,
       [&](const std::vector<RecordedEvent>& e) {
         EXPECT_THAT(PortRows(e), ElementsAreArray(rangeRows("OK", "OK", "OK", "OK", "OK", "OK")));
       }},
      {"RangeRefusesALoopbackMediaAddressOfAnIpv6Target", Make<UdpRangeTest>(), &dual, true,
       [&](const std::vector<RecordedEvent>& e) {
         std::vector<std::string> rows = rangeRows("OK", "OK", "OK", "OK", "OK", "OK");
         rows.insert(rows.begin() + 1, dual.Address() + " SS Media Address REFUSED: loopback");
         EXPECT_THAT(PortRows(e), ElementsAreArray(rows));
       }},
      {"RangeStartingAtTheContactPort", Make<UdpRangeTest>(), &rangeAtContact, false,
       [&](const std::vector<RecordedEvent>& e) {
         std::vector<std::string> rows = rangeRows("OK", "OK", "OK", "OK", "OK", "OK");
         rows[1] = "20000 Audio RTP (start) OK";
         EXPECT_THAT(PortRows(e), ElementsAreArray(rows));
         EXPECT_EQ(count(e, EV_MEDIA_ADDRESSES), 1);
         EXPECT_EQ(count(e, EV_PORT_HEADER), 1);
       }},
      {"RangeWithRefusedMediaAddresses", Make<UdpRangeTest>(), &oddMedia, false,
       [&](const std::vector<RecordedEvent>& e) {
         std::vector<std::string> rows = rangeRows("OK", "OK", "OK", "OK", "OK", "OK");
         rows.insert(rows.begin() + 1,
                     {"224.0.0.1 SS Media Address REFUSED: multicast",
                      "media.gateway.example IS Media Address REFUSED: not an IP address"});
         EXPECT_THAT(PortRows(e), ElementsAreArray(rows));
         ASSERT_FALSE(e.empty());
         EXPECT_EQ(e.back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
       }},
      {"RangeContactSilent", Make<UdpRangeTest>(), &silent, false,
       contactEnds("TIMED OUT", false)},
      {"RangeContactClosed", Make<UdpRangeTest>(), &closed, false, contactEnds("CLOSED", true)},
      {"RangeContactReplyTooLong", Make<UdpRangeTest>(), &longReply, false,
       contactEnds("CLOSED", true)},
      {"RangeContactReplyTooShort", Make<UdpRangeTest>(), &shortReply, false,
       contactEnds("CLOSED", true)},
      {"RangeContactReplyFromAStranger", Make<UdpRangeTest>(), &strangers, false,
       contactEnds("TIMED OUT", false)},
      {"RangeContactReplyFromAnotherPort", Make<UdpRangeTest>(), &otherPort, false,
       contactEnds("TIMED OUT", false)},
      {"SipOk", Make<SipUdpTest>(), &answering, false, onlyRows({"5060 SIP UDP OK"})},
      {"SipOverIpv6", Make<SipUdpTest>(), &dual, true, onlyRows({"5060 SIP UDP OK"})},
      {"SipSilent", Make<SipUdpTest>(), &silent, false, onlyRows({"5060 SIP UDP TIMED OUT"})},
      {"SipClosed", Make<SipUdpTest>(), &closed, false, onlyRows({"5060 SIP UDP CLOSED"})},
      {"SipStranger", Make<SipUdpTest>(), &strangers, false,
       onlyRows({"5060 SIP UDP TIMED OUT"})},
      {"StunOk", Make<StunTest>(), &answering, false, onlyRows({"32000 STUN OK"})},
      {"StunSilent", Make<StunTest>(), &silent, false, onlyRows({"32000 STUN TIMED OUT"})},
      {"StunClosed", Make<StunTest>(), &closed, false, onlyRows({"32000 STUN CLOSED"})},
      {"StunStranger", Make<StunTest>(), &strangers, false, onlyRows({"32000 STUN TIMED OUT"})},
      // Rows come in the order the answers were seen, which two ports may swap.
      {"TftpOk", Make<TftpTest>(), &answering, false, anyOrder({"69 TFTP OK",
                                                             "20001 TFTP (Alternate) OK"})},
      {"TftpSilent", Make<TftpTest>(), &silent, false,
       onlyRows({"69 TFTP TIMED OUT", "20001 TFTP (Alternate) TIMED OUT"})},
      {"TftpClosed", Make<TftpTest>(), &closed, false,
       anyOrder({"69 TFTP CLOSED", "20001 TFTP (Alternate) CLOSED"})},
  };
  RunAll(observer, scenarios);

  // What reached the gateways, as they logged it.
  EXPECT_THAT(BytesOf(answering.Packets("contact")), ElementsAre(kZeros));
  // Each range port got one probe of 200 zero bytes, the silent one again
  // after each silence; the closed one logs nothing.
  const std::vector<PacketRecord> range = answering.Packets("range");
  EXPECT_EQ(LocalPorts(range), (std::set<int>{24000, 24998, 26000, 26998, 28998}));
  EXPECT_THAT(BytesOf(range), Each(kZeros));
  EXPECT_EQ(LocalPorts(dual.Packets("range")),
            (std::set<int>{24000, 24998, 26000, 26998, 28000, 28998}));
  // The refused loopback address sent them to the gateway's own address.
  for (const PacketRecord& r : dual.Packets("range")) EXPECT_EQ(r.local, dual.Address6());
  EXPECT_EQ(LocalPorts(dualV6Media.Packets("range")),
            (std::set<int>{24000, 24998, 26000, 26998, 28000, 28998}));
  for (const PacketRecord& r : dualV6Media.Packets("range")) {
    EXPECT_EQ(r.local, dualV6Media.Address6());
  }
  // The range probe of the contact port reached the contact service, and was
  // taken for nothing more than that port's answer.
  EXPECT_THAT(BytesOf(rangeAtContact.Packets("contact")), ElementsAre(kZeros, kZeros));
  EXPECT_EQ(LocalPorts(rangeAtContact.Packets("range")),
            (std::set<int>{24998, 26000, 26998, 28000, 28998}));
  // The refused media addresses sent the range probes to the gateway itself.
  EXPECT_EQ(LocalPorts(oddMedia.Packets("range")),
            (std::set<int>{24000, 24998, 26000, 26998, 28000, 28998}));
  for (const PacketRecord& r : oddMedia.Packets("range")) EXPECT_EQ(r.local, oddMedia.Address());
  EXPECT_THAT(BytesOf(answering.Packets("sip")),
              ElementsAre(Of(SipUdpTest::SipRegisterProbe, SipUdpTest::kRequestLength)));
  EXPECT_THAT(BytesOf(answering.Packets("stun")),
              ElementsAre(Of(StunTest::StunBindingRequest, StunTest::kRequestLength)));
  EXPECT_THAT(BytesOf(answering.Packets("tftp")), ElementsAre(TftpRequest(), TftpRequest()));
  // A silent service is sent the same request after each silence.
  const std::vector<PacketRecord> silentSip = silent.Packets("sip");
  EXPECT_THAT(silentSip, SizeIs(::testing::Ge(5u)));
  EXPECT_THAT(BytesOf(silentSip), Each(Of(SipUdpTest::SipRegisterProbe, SipUdpTest::kRequestLength)));
  EXPECT_THAT(BytesOf(silent.Packets("stun")),
              Each(Of(StunTest::StunBindingRequest, StunTest::kRequestLength)));
  EXPECT_THAT(BytesOf(silent.Packets("tftp")), Each(TftpRequest()));
  EXPECT_THAT(BytesOf(silent.Packets("contact")), Each(kZeros));
  EXPECT_THAT(answering.Packets("tcp"), SizeIs(openTcp.size()));
}

}  // namespace
