// The UDP port-range test against peers on loopback, on a virtual clock. The
// gateway's contact port is fixed (20000), so the gateway lives on an
// address of its own within 127/8.

#include "nettest/UdpRangeTest.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "RecordingObserver.h"
#include "UdpPeer.h"
#include "VirtualTimeSet.h"
#include "net/IWyLocalInterfaces.h"
#include "net/LocalAddressSet.h"
#include "net/Resolver.h"
#include "net/SocketConstants.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A machine of the test's making: its interfaces are those it is given.
class FixedInterfaces : public IWyLocalInterfaces, public krlib::KrRefCount {
 public:
  explicit FixedInterfaces(const LocalAddressSet& addresses) : addresses_(addresses) {}
  LocalAddressSet Addresses() override { return addresses_; }

 private:
  LocalAddressSet addresses_;
};

// The range test on the virtual clock, on this machine until it is told to
// play another.
class Range : public OnVirtualClock<UdpRangeTest> {
 public:
  Range() : Test("gateway"), OnVirtualClock<UdpRangeTest>("gateway") {}
  void PlayMachine(const LocalAddressSet& addresses) {
    localInterfaces_ = IWyLocalInterfacesPtr::Adopt(new FixedInterfaces(addresses));
  }
};

SockAddr A(const char* text) { return SockAddr(text, "0"); }

// This machine has 10.99.0.1/24 (reporting no broadcast address),
// 10.99.1.1/24 reporting 10.99.1.77, 10.9.9.1/24 naming itself as its
// broadcast, 10.9.6.1 with the peer 10.9.6.2/32 (also named as the
// broadcast), 10.5.5.4/31, 2001:db8:99::1, 2001:db8:9::1 with the peer
// 2001:db8:9::2 and loopback.
LocalAddressSet SubnetMachine() {
  LocalAddressSet set;
  set.Add(A("10.99.0.1"), A("255.255.255.0"));
  set.Add(A("10.99.1.1"), A("255.255.255.0"), A("10.99.1.77"));
  set.Add(A("10.9.9.1"), A("255.255.255.0"), A("10.9.9.1"));
  set.Add(A("10.9.6.1"), A("255.255.255.255"), A("10.9.6.2"), A("10.9.6.2"));
  set.Add(A("10.5.5.4"), A("255.255.255.254"));
  set.Add(A("2001:db8:9::1"), A("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), SockAddr(),
          A("2001:db8:9::2"));
  set.Add(A("2001:db8:99::1"), A("ffff:ffff:ffff:ffff::"));
  set.Add(A("127.0.0.1"), A("255.0.0.0"));
  set.Add(A("::1"), A("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
  return set;
}

const char* const kGateway = "127.0.20.1";
const char* const kSs = "127.0.20.2";
const std::string kZeros(200, '\0');

std::string Reply(const std::string& text, std::vector<uint16_t> ports, size_t length = 200) {
  std::string b(std::max<size_t>(length, 200), '\0');
  text.copy(&b[16], std::min<size_t>(text.size(), 168));
  ports.resize(7);
  const int offsets[7] = {184, 186, 188, 190, 192, 194, 198};
  for (int i = 0; i < 7; ++i) {
    b[offsets[i]] = static_cast<char>(ports[i] >> 8);
    b[offsets[i] + 1] = static_cast<char>(ports[i] & 0xFF);
  }
  b.resize(length);
  return b;
}

// The gateway's contact port and six range ports, with a virtual clock that
// makes them all answer.
class RangeScene {
 public:
  explicit RangeScene(const char* rangeAddress = kSs) : contact(kGateway, 20000) {
    for (int i = 0; i < 6; ++i) range.push_back(std::make_unique<UdpPeer>(rangeAddress));
    test.Set().pump = [this](uint64_t now) {
      uint64_t next = contact.Pump(now);
      for (auto& p : range) next = std::min(next, p->Pump(now));
      for (auto& p : extra) next = std::min(next, p->Pump(now));
      return next;
    };
    test.SetTarget(contact.Record());
  }

  std::vector<uint16_t> RangePorts() const {
    std::vector<uint16_t> ports;
    for (const auto& p : range) ports.push_back(p->Port());
    return ports;
  }
  std::string Port(int i) const { return range[static_cast<size_t>(i)]->PortText(); }

  UdpPeer contact;
  std::vector<std::unique_ptr<UdpPeer>> range;
  std::vector<std::unique_ptr<UdpPeer>> extra;
  Range test;
  RecordingObserver events;
};

TEST(UdpRangeTestTest, KindAndName) {
  Range test;
  EXPECT_EQ(test.Kind(), TK_UDP_RANGE);
  EXPECT_EQ(test.DisplayName(), "UDP Range Test");
  EXPECT_EQ(test.ProbePort(0, "none"), krlib::GS_CANCEL);
  EXPECT_EQ(test.ProbeCount(), 0u);
}

TEST(UdpRangeTestTest, HappyPathProbesTheAnnouncedRangesAtTheSsAddress) {
  RangeScene s;
  ASSERT_TRUE(s.contact.Ok()) << "cannot bind the contact port " << kGateway << ":20000";
  s.contact.answer =
      Reply("sig=k1,rtpss=127.0.20.2,cvnip=203.0.113.9,rtpis=127.0.20.3", s.RangePorts());
  EXPECT_TRUE(s.test.Run());

  const std::vector<RecordedEvent>& e = s.events.Events();
  ASSERT_THAT(e, SizeIs(10));
  EXPECT_EQ(e[0], (RecordedEvent{EV_MEDIA_ADDRESSES, "203.0.113.9", "127.0.20.2", "127.0.20.3"}));
  EXPECT_EQ(e[1], (RecordedEvent{EV_PORT_HEADER, "", "", ""}));
  EXPECT_EQ(e[2], (RecordedEvent{EV_PORT_RESULT, "20000", "VRX CVN contact port", "OK"}));
  const char* labels[] = {"Audio RTP (start)",          "Audio RTP (end)",
                          "Video RTP (start)",          "Video RTP (end)",
                          "Call Recording RTP (start)", "Call Recording RTP (end)"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(e[3 + static_cast<size_t>(i)],
              (RecordedEvent{EV_PORT_RESULT, s.Port(i), labels[i], "OK"}));
    EXPECT_THAT(s.range[static_cast<size_t>(i)]->Received(), ElementsAre(kZeros));
  }
  EXPECT_EQ(e[9], (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
  EXPECT_THAT(s.contact.Received(), ElementsAre(kZeros));
}

// What the gateway says reaches the observer as it stands: its texts are
// data, whatever characters they hold.
TEST(UdpRangeTestTest, GatewayTextsTravelUnchanged) {
  RangeScene s;
  s.contact.answer = Reply("cvnip=%s%n%x%99999d\\", s.RangePorts());
  EXPECT_TRUE(s.test.Run());
  EXPECT_EQ(s.events.Of(EV_MEDIA_ADDRESSES).at(0),
            (RecordedEvent{EV_MEDIA_ADDRESSES, "%s%n%x%99999d\\", "", ""}));
}

// The range probes follow the media address to its own family.
TEST(UdpRangeTestTest, MediaAddressOfTheOtherFamily) {
  RangeScene s("::1");
  ASSERT_TRUE(s.range[0]->Ok()) << "no IPv6 loopback";
  s.contact.answer = Reply("rtpss=::1", s.RangePorts());
  EXPECT_TRUE(s.test.Run());
  std::vector<std::string> rows = s.events.Rows();
  ASSERT_THAT(rows, SizeIs(7));
  EXPECT_EQ(rows[1], s.Port(0) + " Audio RTP (start) OK");
  EXPECT_EQ(rows[6], s.Port(5) + " Call Recording RTP (end) OK");
  EXPECT_THAT(s.range[0]->Received(), ElementsAre(kZeros));
}

struct TargetCase {
  const char* name;
  const char* text;
};

class RangeAtTargetTest : public ::testing::TestWithParam<TargetCase> {};

// Without an SS media address the range probes go to the target.
TEST_P(RangeAtTargetTest, ProbesGoToTheTarget) {
  RangeScene s(kGateway);
  s.contact.answer = Reply(GetParam().text, s.RangePorts());
  EXPECT_TRUE(s.test.Run());
  EXPECT_THAT(s.events.Rows(), SizeIs(7));
  for (const auto& p : s.range) EXPECT_THAT(p->Received(), ElementsAre(kZeros));
  EXPECT_EQ(s.events.Of(EV_MEDIA_ADDRESSES).at(0).b, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeAtTargetTest,
                         ::testing::Values(TargetCase{"NoText", ""},
                                           TargetCase{"EmptyRtpss", "rtpss=,cvnip=1.2.3.4"}),
                         CaseName());

// ---- the media addresses the gateway names ----------------------------------

// Counts the lookups that may ask a name server: any without the numeric-host flag.
std::atomic<int> g_nameLookups{0};

void CountNameLookups(const char*, const char*, const AddrInfo& hints, krlib::KrStatus, int32_t) {
  if ((hints.flags & wynet::kAiNumericHost) == 0) ++g_nameLookups;
}

class NameLookupCounter {
 public:
  NameLookupCounter() {
    g_nameLookups = 0;
    SetResolveHook(&CountNameLookups);
  }
  ~NameLookupCounter() { SetResolveHook(nullptr); }
  int Count() const { return g_nameLookups; }
};

struct MediaCase {
  const char* name;
  const char* text;
  const char* target;
  const char* problem;  // empty: used
};

class MediaAddressTest : public ::testing::TestWithParam<MediaCase> {};

TEST_P(MediaAddressTest, UsedOnlyWhenNumericAndAnOrdinaryHost) {
  const MediaCase& c = GetParam();
  NameLookupCounter lookups;
  SockAddr address;
  EXPECT_EQ(UdpRangeTest::MediaAddressProblem(c.text, SockAddr(c.target, "0"), SubnetMachine(),
                                              address),
            c.problem);
  EXPECT_EQ(lookups.Count(), 0) << "a lookup that may ask a name server";
  if (*c.problem == '\0') {
    EXPECT_TRUE(address == SockAddr(c.text, "0"));
  } else {
    EXPECT_FALSE(address.IsInet());
  }
}

const MediaCase kMediaCases[] = {
    {"Ipv4", "192.0.2.7", "198.51.100.1", ""},
    {"Ipv6", "2001:db8::7", "198.51.100.1", ""},
    {"Ipv6ForAnIpv6Target", "2001:db8::7", "2001:db8::1", ""},
    {"HostName", "media.gateway.example", "198.51.100.1", "not an IP address"},
    {"NumberNoAddress", "300.1.2.3", "198.51.100.1", "not an IP address"},
    {"AddressWithPort", "192.0.2.7:5004", "198.51.100.1", "not an IP address"},
    {"MulticastIpv4", "224.0.0.1", "198.51.100.1", "multicast"},
    {"MulticastIpv6", "ff02::1", "198.51.100.1", "multicast"},
    {"Broadcast", "255.255.255.255", "198.51.100.1", "broadcast"},
    {"UnspecifiedIpv4", "0.0.0.0", "198.51.100.1", "unspecified"},
    {"UnspecifiedIpv6", "::", "198.51.100.1", "unspecified"},
    {"LoopbackIpv4", "127.0.0.9", "198.51.100.1", "loopback"},
    {"LoopbackIpv6", "::1", "2001:db8::1", "loopback"},
    {"LoopbackAsMappedIpv6", "::ffff:127.0.0.1", "198.51.100.1", "loopback"},
    {"LoopbackForALoopbackTarget", "127.0.0.9", "127.0.0.1", ""},
    {"LoopbackIpv6ForALoopbackTarget", "::1", "127.0.0.1", ""},
    // This machine's own addresses, while the gateway is elsewhere.
    {"OwnAddress", "10.99.0.1", "10.99.0.2", "this machine's own address"},
    {"OwnAddressAsMappedIpv6", "::ffff:10.99.0.1", "10.99.0.2", "this machine's own address"},
    {"OwnIpv6Address", "2001:db8:99::1", "2001:db8:99::2", "this machine's own address"},
    {"NeighbourInTheSubnet", "10.99.0.3", "10.99.0.2", ""},
    // A gateway on this machine may name any of its addresses.
    {"OwnAddressForAnOwnTarget", "10.99.0.1", "2001:db8:99::1", ""},
    {"OwnAddressForAMappedOwnTarget", "2001:db8:99::1", "::ffff:10.99.0.1", ""},
    {"OwnAddressForALoopbackTarget", "10.99.0.1", "127.0.0.1", ""},
    // The system refuses every send to a subnet's broadcast address,
    // whichever the gateway.
    {"SubnetBroadcast", "10.99.0.255", "198.51.100.1", "broadcast"},
    {"SubnetBroadcastAsMappedIpv6", "::ffff:10.99.0.255", "198.51.100.1", "broadcast"},
    {"SubnetBroadcastForAnOwnTarget", "10.99.0.255", "10.99.0.1", "broadcast"},
    {"LoopbackBroadcastForALoopbackTarget", "127.255.255.255", "127.0.0.1", "broadcast"},
    {"BroadcastTheInterfaceReports", "10.99.1.77", "198.51.100.1", "broadcast"},
    // What an interface names as its broadcast is an ordinary host when it
    // is the interface's own address or its peer.
    {"OwnAddressNamedAsItsBroadcast", "10.9.9.1", "127.0.0.1", ""},
    {"OwnAddressNamedAsItsBroadcastForAGatewayElsewhere", "10.9.9.1", "198.51.100.1",
     "this machine's own address"},
    {"SubnetBroadcastBesideIt", "10.9.9.255", "127.0.0.1", "broadcast"},
    {"PeerNamingItself", "10.9.6.2", "10.9.6.2", ""},
    {"OtherEndOfATwoAddressSubnet", "10.5.5.5", "10.5.5.5", ""},
    {"Ipv6PeerNamingItself", "2001:db8:9::2", "2001:db8:9::2", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, MediaAddressTest, ::testing::ValuesIn(kMediaCases), CaseName());

// A refused media address gets a row of its own under the contact row, and
// the run goes on: the range probes go to the gateway's address.
TEST(UdpRangeTestTest, RefusedMediaAddressesGetARowAndTheRunGoesOn) {
  RangeScene s(kGateway);
  NameLookupCounter lookups;
  s.contact.answer =
      Reply("rtpss=224.0.0.1,cvnip=203.0.113.9,rtpis=media.gateway.example", s.RangePorts());
  EXPECT_TRUE(s.test.Run());
  EXPECT_EQ(lookups.Count(), 0);
  // The addresses are shown as the gateway gave them.
  EXPECT_EQ(s.events.Of(EV_MEDIA_ADDRESSES).at(0),
            (RecordedEvent{EV_MEDIA_ADDRESSES, "203.0.113.9", "224.0.0.1",
                           "media.gateway.example"}));
  std::vector<std::string> rows = s.events.Rows();
  ASSERT_THAT(rows, SizeIs(9));
  EXPECT_EQ(rows[0], "20000 VRX CVN contact port OK");
  EXPECT_EQ(rows[1], "224.0.0.1 SS Media Address REFUSED: multicast");
  EXPECT_EQ(rows[2], "media.gateway.example IS Media Address REFUSED: not an IP address");
  EXPECT_EQ(rows[3], s.Port(0) + " Audio RTP (start) OK");
  EXPECT_EQ(rows[8], s.Port(5) + " Call Recording RTP (end) OK");
  for (const auto& p : s.range) EXPECT_THAT(p->Received(), ElementsAre(kZeros));
  EXPECT_EQ(s.events.Events().back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
}

// The run asks the machine it runs on for its interfaces: here one with a
// subnet whose broadcast address the gateway names.
TEST(UdpRangeTestTest, MediaAddressesAreJudgedAgainstTheMachinesInterfaces) {
  RangeScene s(kGateway);
  s.test.PlayMachine(SubnetMachine());
  s.contact.answer = Reply("rtpss=10.99.0.255,rtpis=::ffff:10.99.0.255", s.RangePorts());
  EXPECT_TRUE(s.test.Run());
  std::vector<std::string> rows = s.events.Rows();
  ASSERT_THAT(rows, SizeIs(9));
  EXPECT_EQ(rows[1], "10.99.0.255 SS Media Address REFUSED: broadcast");
  EXPECT_EQ(rows[2], "::ffff:10.99.0.255 IS Media Address REFUSED: broadcast");
  EXPECT_EQ(rows[3], s.Port(0) + " Audio RTP (start) OK");
  for (const auto& p : s.range) EXPECT_THAT(p->Received(), ElementsAre(kZeros));
}

TEST(UdpRangeTestTest, NoRangeBlockTakesTheContactPortAndTheLegacyEnd) {
  RangeScene s;
  s.contact.answer = Reply("rtpss=127.0.20.2", {0, 0, 0, 0, 0, 0, s.range[3]->Port()});
  EXPECT_TRUE(s.test.Run());
  EXPECT_THAT(s.events.Rows(),
              ElementsAre("20000 VRX CVN contact port OK", "20000 Audio RTP (start) OK",
                          s.Port(3) + " Audio RTP (end) OK"));

  s.events.Clear();
  s.contact.answer = Reply("rtpss=127.0.20.2", {});
  EXPECT_TRUE(s.test.Run());
  EXPECT_THAT(s.events.Rows(),
              ElementsAre("20000 VRX CVN contact port OK", "20000 Audio RTP (start) OK"));
  EXPECT_EQ(s.events.Events().back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
}

// The gateway may announce a range that starts at the contact port, or
// without a range block a legacy end there. The range probe of that port, at
// the SS media address, is answered by whatever listens there: its answer
// is a verdict on the port, never a second contact reply, even when it
// would read as one (here 200 zero bytes: no text, no ports).
struct ContactPortInRangeCase {
  const char* name;
  // The seven announced ports in reply order: kAtContact for 20000, 0 for
  // none, i > 0 for the scene's range port i.
  std::vector<int> ports;
  // "{i}" stands for range port i.
  std::vector<std::string> rows;
};

constexpr int kAtContact = -1;

class ContactPortInRangeTest : public ::testing::TestWithParam<ContactPortInRangeCase> {};

TEST_P(ContactPortInRangeTest, IsProbedAsARangePort) {
  const ContactPortInRangeCase& c = GetParam();
  RangeScene s;
  s.extra.push_back(std::make_unique<UdpPeer>(kSs, 20000));
  UdpPeer& ssContactPort = *s.extra.back();
  ASSERT_TRUE(ssContactPort.Ok()) << "cannot bind " << kSs << ":20000";
  ssContactPort.answer = kZeros;
  std::vector<uint16_t> ports;
  for (int p : c.ports) {
    ports.push_back(p == kAtContact ? 20000 : p == 0 ? 0 : s.range[static_cast<size_t>(p)]->Port());
  }
  s.contact.answer = Reply("rtpss=127.0.20.2,cvnip=1.2.3.4", ports);
  EXPECT_TRUE(s.test.Run());

  std::vector<std::string> rows;
  for (std::string row : c.rows) {
    const size_t at = row.find('{');
    if (at != std::string::npos) row.replace(at, 3, s.Port(row[at + 1] - '0'));
    rows.push_back(row);
  }
  EXPECT_THAT(s.events.Rows(), ElementsAreArray(rows));
  EXPECT_EQ(s.events.Count(EV_MEDIA_ADDRESSES), 1);
  EXPECT_EQ(s.events.Count(EV_PORT_HEADER), 1);
  EXPECT_EQ(s.events.Events().back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
  EXPECT_THAT(ssContactPort.Received(), ElementsAre(kZeros));
  EXPECT_THAT(s.contact.Received(), ElementsAre(kZeros));
}

const ContactPortInRangeCase kContactPortInRange[] = {
    {"AudioRangeStartsThere",
     {kAtContact, 1, 2, 3, 4, 5, 0},
     {"20000 VRX CVN contact port OK", "20000 Audio RTP (start) OK", "{1} Audio RTP (end) OK",
      "{2} Video RTP (start) OK", "{3} Video RTP (end) OK", "{4} Call Recording RTP (start) OK",
      "{5} Call Recording RTP (end) OK"}},
    {"LegacyEndThere",
     {0, 0, 0, 0, 0, 0, kAtContact},
     {"20000 VRX CVN contact port OK", "20000 Audio RTP (start) OK",
      "20000 Audio RTP (end) OK"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ContactPortInRangeTest, ::testing::ValuesIn(kContactPortInRange),
                         CaseName());

// Someone else's datagrams wake a silent probe every 300 ms. They are no
// answer: the probe is still resent after each second without one, and it
// is still given up ten seconds after its first send.
struct WakeCase {
  const char* name;
  bool contactProbe;  // else the second range probe is the silent one
  const char* source;
};

class WokenSilentProbeTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WokenSilentProbeTest, ResendsKeepTheirScheduleAndTheLimitHolds) {
  const WakeCase& c = GetParam();
  RangeScene s;
  s.contact.answer = Reply("rtpss=127.0.20.2", s.RangePorts());
  UdpPeer& silent = c.contactProbe ? s.contact : *s.range[1];
  silent.mode = UdpPeer::kSilent;
  UdpPeer noise(c.source);
  ASSERT_TRUE(noise.Ok());
  s.test.Set().pump = WakeEvery(noise, silent, 300, 100, s.test.Set().pump);
  EXPECT_TRUE(s.test.Run());

  const std::vector<uint64_t>& at = silent.ReceivedAt();
  ASSERT_GE(at.size(), 8u) << "the wakes held the resends back";
  for (size_t i = 1; i < at.size(); ++i) {
    EXPECT_GT(at[i] - at[i - 1], ::Test::kResendAfterMs) << "resend " << i;
    EXPECT_LE(at[i] - at[i - 1], ::Test::kResendAfterMs + 300 + 1) << "resend " << i;
  }
  EXPECT_THAT(silent.Received(), Each(kZeros));
  EXPECT_EQ(s.events.Count(EV_PROGRESS), static_cast<int>(at.size()) - 1);
  // Given up when the run ended, or when the next port was probed.
  const uint64_t givenUp = c.contactProbe ? s.test.Set().now : s.range[2]->ReceivedAt().at(0);
  EXPECT_GT(givenUp - at[0], ::Test::kGiveUpAfterMs);
  EXPECT_LT(givenUp - at[0], ::Test::kGiveUpAfterMs + ::Test::kWaitStepMs)
      << "the wakes kept the probe waiting past its limit";
  if (c.contactProbe) {
    EXPECT_THAT(s.events.Rows(), ElementsAre("20000 VRX CVN contact port TIMED OUT"));
  } else {
    EXPECT_THAT(s.events.Rows(), SizeIs(7));
    EXPECT_EQ(s.events.Rows().at(2), s.Port(1) + " Audio RTP (end) TIMED OUT");
  }
  EXPECT_FALSE(s.test.Set().stuck);
}

const WakeCase kWakeCases[] = {
    {"ContactProbeByAStranger", true, "127.0.0.98"},
    // Only the contact port itself answers the contact probe.
    {"ContactProbeByAnotherPortOfTheGateway", true, kGateway},
    {"RangeProbeByAStranger", false, "127.0.0.98"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WokenSilentProbeTest, ::testing::ValuesIn(kWakeCases),
                         CaseName());

struct BadReplyCase {
  const char* name;
  size_t length;
  UdpPeer::Mode mode;
  uint64_t delayMs;
  const char* row;
  bool mediaEvents;
};

class BadContactReplyTest : public ::testing::TestWithParam<BadReplyCase> {};

// A contact probe that fails ends the run: no range port is probed.
TEST_P(BadContactReplyTest, EndsTheRun) {
  const BadReplyCase& c = GetParam();
  RangeScene s;
  s.contact.mode = c.mode;
  if (c.mode == UdpPeer::kClosed) s.contact.Close();
  s.contact.delayMs = c.delayMs;
  s.contact.answer = Reply("rtpss=127.0.20.2,rtpis=127.0.20.3", s.RangePorts(), c.length);
  EXPECT_TRUE(s.test.Run());
  EXPECT_THAT(s.events.Rows(), ElementsAre(std::string("20000 VRX CVN contact port ") + c.row));
  EXPECT_EQ(s.events.Count(EV_MEDIA_ADDRESSES), c.mediaEvents ? 1 : 0);
  EXPECT_EQ(s.events.Count(EV_PORT_HEADER), c.mediaEvents ? 1 : 0);
  EXPECT_EQ(s.events.Events().back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
  for (const auto& p : s.range) EXPECT_THAT(p->Received(), IsEmpty());
}

const BadReplyCase kBadReplies[] = {
    {"OneByteShort", 199, UdpPeer::kAnswer, 0, "CLOSED", true},
    {"OneByteLong", 201, UdpPeer::kAnswer, 0, "CLOSED", true},
    {"ShortInTheSecondWait", 199, UdpPeer::kAnswer, 1500, "CLOSED", false},
    {"Unreachable", 200, UdpPeer::kClosed, 0, "CLOSED", true},
    {"Silent", 200, UdpPeer::kSilent, 0, "TIMED OUT", false},
    // The reply must come from the contact port itself.
    {"FromAnotherPort", 200, UdpPeer::kOtherPort, 0, "TIMED OUT", false},
    {"FromAStranger", 200, UdpPeer::kStranger, 0, "TIMED OUT", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadContactReplyTest, ::testing::ValuesIn(kBadReplies),
                         [](const ::testing::TestParamInfo<BadReplyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(UdpRangeTestTest, ReplyInTheSecondWaitSendsNoMediaEvents) {
  RangeScene s;
  s.contact.delayMs = 1500;
  s.contact.answer = Reply("rtpss=127.0.20.2,cvnip=1.2.3.4", s.RangePorts());
  EXPECT_TRUE(s.test.Run());
  EXPECT_EQ(s.events.Count(EV_MEDIA_ADDRESSES), 0);
  EXPECT_EQ(s.events.Count(EV_PORT_HEADER), 0);
  EXPECT_THAT(s.events.Rows(), SizeIs(7));
  EXPECT_EQ(s.events.Rows()[0], "20000 VRX CVN contact port OK");
}

// Datagrams the probe ignores wake its wait early; the reply that follows
// within the first second still brings the media addresses and the header.
class NoiseBeforeTheReplyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoiseBeforeTheReplyTest, KeepsTheMediaEvents) {
  RangeScene s;
  s.contact.delayMs = 300;
  s.contact.answer = Reply("rtpss=127.0.20.2,cvnip=1.2.3.4", s.RangePorts());
  UdpPeer noise(GetParam());
  bool sent = false;
  auto pump = s.test.Set().pump;
  s.test.Set().pump = [&](uint64_t now) {
    uint64_t next = pump(now);
    if (!sent && !s.contact.Received().empty()) {
      if (now >= 100) {
        noise.SendToSenderOf(s.contact, 0, "x");
        sent = true;
      } else {
        next = std::min<uint64_t>(next, 100);
      }
    }
    return next;
  };
  EXPECT_TRUE(s.test.Run());
  EXPECT_TRUE(sent);
  EXPECT_EQ(s.events.Count(EV_MEDIA_ADDRESSES), 1);
  EXPECT_EQ(s.events.Count(EV_PORT_HEADER), 1);
  EXPECT_EQ(s.events.Rows().at(0), "20000 VRX CVN contact port OK");
}

// From a stranger, and from another port of the gateway's own address.
INSTANTIATE_TEST_SUITE_P(Sources, NoiseBeforeTheReplyTest,
                         ::testing::Values("127.0.0.98", kGateway));

TEST(UdpRangeTestTest, RangePortVerdicts) {
  RangeScene s;
  s.range[0]->mode = UdpPeer::kClosed;
  s.range[1]->mode = UdpPeer::kSilent;
  s.range[2]->answer = "";
  s.range[3]->mode = UdpPeer::kOtherPort;
  s.range[4]->mode = UdpPeer::kStranger;
  s.contact.answer = Reply("rtpss=127.0.20.2", s.RangePorts());
  EXPECT_TRUE(s.test.Run());
  EXPECT_THAT(s.events.Rows(),
              ElementsAre("20000 VRX CVN contact port OK", s.Port(0) + " Audio RTP (start) CLOSED",
                          s.Port(1) + " Audio RTP (end) TIMED OUT",
                          s.Port(2) + " Video RTP (start) CLOSED",
                          s.Port(3) + " Video RTP (end) OK",
                          s.Port(4) + " Call Recording RTP (start) TIMED OUT",
                          s.Port(5) + " Call Recording RTP (end) OK"));
  // A silent port is sent the same probe again after each silence.
  EXPECT_GE(s.range[1]->Received().size(), 5u);
  EXPECT_THAT(s.range[1]->Received(), Each(kZeros));
  EXPECT_EQ(s.range[5]->Received().size(), 1u);
  EXPECT_FALSE(s.test.Set().stuck);
}

// The runner runs one object once per gateway address: nothing learned in
// one run may steer the next.
TEST(UdpRangeTestTest, SecondRunStartsFromNothing) {
  RangeScene s;
  s.contact.answer = Reply("rtpss=127.0.20.2,rtpis=127.0.20.3", s.RangePorts());
  EXPECT_TRUE(s.test.Run());
  ASSERT_THAT(s.events.Rows(), SizeIs(7));

  s.events.Clear();
  s.contact.mode = UdpPeer::kSilent;
  EXPECT_TRUE(s.test.Run());
  EXPECT_THAT(s.contact.Received(), SizeIs(::testing::Ge(2u)));  // the target, not the SS address
  EXPECT_THAT(s.events.Rows(), ElementsAre("20000 VRX CVN contact port TIMED OUT"));
  EXPECT_EQ(s.events.Events().back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
  EXPECT_FALSE(s.test.Set().stuck);
}

TEST(UdpRangeTestTest, SilentPortAnswersTimedOut) {
  RangeScene s;
  s.contact.mode = UdpPeer::kSilent;
  EXPECT_EQ(s.test.ProbeContactPort(), krlib::GE_TIMED_OUT);
  EXPECT_THAT(s.events.Rows(), ElementsAre("20000 VRX CVN contact port TIMED OUT"));
}

TEST(UdpRangeTestTest, RefusedContactSocketEndsTheRun) {
  RecordingObserver events;
  Range test;  // never aimed: no family to make a socket for
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre("20000 VRX CVN contact port ERROR"));
  EXPECT_EQ(events.Events().back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
  EXPECT_EQ(test.Set().waits, 0);
}

// A stop during the contact probe ends the run: no range port is probed.
TEST(UdpRangeTestTest, StopDuringTheContactProbeEndsTheRun) {
  RangeScene s;
  s.contact.mode = UdpPeer::kSilent;
  s.test.Set().pump = StopAt(s.test, 1500, s.test.Set().pump);
  EXPECT_TRUE(s.test.Run());
  EXPECT_THAT(s.events.Rows(), ElementsAre("20000 VRX CVN contact port CANCELLED"));
  EXPECT_EQ(s.test.ProbeCount(), 1u);
  EXPECT_LE(s.test.Set().now, 1500u + ::Test::kWaitStepMs + 1);
  for (const auto& p : s.range) EXPECT_THAT(p->Received(), IsEmpty());
}

// A stop while a range port is waited for cancels that port and probes no
// further one.
TEST(UdpRangeTestTest, StopDuringTheRangeProbesProbesNoFurtherPort) {
  RangeScene s;
  s.range[1]->mode = UdpPeer::kSilent;
  s.contact.answer = Reply("rtpss=127.0.20.2", s.RangePorts());
  auto pump = s.test.Set().pump;
  s.test.Set().pump = [&s, pump](uint64_t now) {
    const uint64_t next = pump(now);
    if (!s.range[1]->Received().empty()) s.test.RequestStop();
    return next;
  };
  EXPECT_TRUE(s.test.Run());
  EXPECT_THAT(s.events.Rows(),
              ElementsAre("20000 VRX CVN contact port OK", s.Port(0) + " Audio RTP (start) OK",
                          s.Port(1) + " Audio RTP (end) CANCELLED"));
  EXPECT_EQ(s.events.Events().back(), (RecordedEvent{EV_UDP_RANGE_DONE, "", "", ""}));
  for (int i = 2; i < 6; ++i) EXPECT_THAT(s.range[static_cast<size_t>(i)]->Received(), IsEmpty());
  EXPECT_EQ(s.test.ProbePort(s.range[2]->Port(), "late"), krlib::GS_CANCEL);
  EXPECT_EQ(s.test.ProbeCount(), 3u);
}

}  // namespace
