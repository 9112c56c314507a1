// The TFTP, STUN and SIP probe tests: what they send, byte for byte, and how
// they read their ports' answers, against peers on loopback on a virtual
// clock. Their ports are fixed, so each peer has an address of its own.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordingObserver.h"
#include "UdpPeer.h"
#include "VirtualTimeSet.h"
#include "nettest/PortTable.h"
#include "nettest/SipUdpTest.h"
#include "nettest/StunTest.h"
#include "nettest/TftpTest.h"

namespace {

// The gateway's fixed ports want root, in a private network namespace as
// scripts/test.sh runs the suite.
constexpr const char* kFixedPort = "cannot bind the gateway's fixed port";

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;

const std::string kTftpRequest("\x00\x01" "Corvane Test\x00" "octet\x00", 21);
const std::string kStunRequest("\x00\x01\x00\x00\x21\x12\xA4\x42" "CvnStunProbe", 20);
const std::string kSipRequest(
    "REGISTER sip:user@1.2.3.4 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 4.5.6.7:5060;branch=z9hG4bKn27abcdef123456;rport\r\n"
    "From: sip:1@1.2.3.4;tag=abcdef\r\n"
    "To: sip:1@1.2.3.4\r\n"
    "Contact: sip:nobody@4.5.6.7\r\n"
    "CSeq: 1 REGISTER\r\n"
    "Call-ID: 12345abcdef\r\n"
    "Content-Length: 0\r\n"
    "\r\n",
    244);  // with its terminating NUL

template <class T>
void Pump(OnVirtualClock<T>& test, const std::vector<UdpPeer*>& peers) {
  test.Set().pump = PumpAll(peers);
  test.SetTarget(peers.front()->Record());
}

TEST(UdpProbeTestsTest, KindsNamesAndPorts) {
  OnVirtualClock<TftpTest> tftp;
  OnVirtualClock<StunTest> stun;
  OnVirtualClock<SipUdpTest> sip;
  EXPECT_EQ(tftp.Kind(), TK_TFTP);
  EXPECT_EQ(stun.Kind(), TK_STUN);
  EXPECT_EQ(sip.Kind(), TK_SIP_UDP);
  EXPECT_EQ(tftp.DisplayName(), "TFTP Test");
  EXPECT_EQ(stun.DisplayName(), "STUN Test");
  EXPECT_EQ(sip.DisplayName(), "SIP UDP Test");
  EXPECT_THAT(tftp.Ports(), ElementsAre("69", "20001"));
  EXPECT_THAT(stun.Ports(), ElementsAre("32000"));
  EXPECT_THAT(sip.Ports(), ElementsAre("5060"));
}

TEST(UdpProbeTestsTest, RequestBytes) {
  uint8_t buffer[64];
  EXPECT_EQ(TftpTest::TftpTestRequest(buffer), 21u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 21), kTftpRequest);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(StunTest::StunBindingRequest), 20),
            kStunRequest);
  EXPECT_EQ(std::string(SipUdpTest::SipRegisterProbe, SipUdpTest::kRequestLength), kSipRequest);
}

// A TFTP server answers the read request with an ERROR from a port of its
// own; the other port stays silent and is sent the same request after each
// silence until it is given up.
TEST(UdpProbeTestsTest, TftpErrorIsAnAnswerAndTheSilentPortIsAskedAgain) {
  RecordingObserver events;
  UdpPeer tftp("127.0.69.1", 69);
  UdpPeer alternate("127.0.69.1", 20001);
  ASSERT_TRUE(tftp.Ok() && alternate.Ok()) << kFixedPort;
  tftp.mode = UdpPeer::kOtherPort;
  tftp.answer = std::string("\x00\x05\x00\x01" "File not found\x00", 19);
  alternate.mode = UdpPeer::kSilent;
  OnVirtualClock<TftpTest> test;
  Pump(test, {&tftp, &alternate});
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre("69 TFTP OK", "20001 TFTP (Alternate) TIMED OUT"));
  EXPECT_THAT(tftp.Received(), ElementsAre(kTftpRequest));
  EXPECT_THAT(alternate.Received(), SizeIs(::testing::Ge(5u)));
  EXPECT_THAT(alternate.Received(), Each(kTftpRequest));
  EXPECT_EQ(events.Count(EV_PROGRESS), static_cast<int>(alternate.Received().size()) - 1);
}

TEST(UdpProbeTestsTest, StunResendsTheSameRequestUntilAnswered) {
  RecordingObserver events;
  UdpPeer stun("127.0.78.1", 32000);
  ASSERT_TRUE(stun.Ok()) << kFixedPort;
  stun.delayMs = 4500;  // answers the first request late
  stun.answer = std::string("\x01\x01\x00\x00\x21\x12\xA4\x42" "CvnStunProbe", 20);
  OnVirtualClock<StunTest> test;
  Pump(test, {&stun});
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre("32000 STUN OK"));
  EXPECT_THAT(stun.Received(), SizeIs(::testing::Ge(2u)));
  EXPECT_THAT(stun.Received(), Each(kStunRequest));
}

struct SipCase {
  const char* name;
  UdpPeer::Mode mode;
  const char* answer;
  const char* row;
};

class SipVerdictTest : public ::testing::TestWithParam<SipCase> {};

TEST_P(SipVerdictTest, Row) {
  const SipCase& c = GetParam();
  RecordingObserver events;
  UdpPeer sip("127.0.50.60", 5060);
  ASSERT_TRUE(sip.Ok()) << kFixedPort;
  sip.mode = c.mode;
  sip.answer = c.answer;
  if (c.mode == UdpPeer::kClosed) sip.Close();
  OnVirtualClock<SipUdpTest> test;
  Pump(test, {&sip});
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre(std::string("5060 SIP UDP ") + c.row));
  if (c.mode != UdpPeer::kClosed) {
    EXPECT_THAT(sip.Received(), Each(kSipRequest));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SipVerdictTest,
    ::testing::Values(SipCase{"Unauthorized", UdpPeer::kAnswer, "SIP/2.0 401 Unauthorized\r\n\r\n",
                              "OK"},
                      SipCase{"Forbidden", UdpPeer::kAnswer, "SIP/2.0 403 Forbidden\r\n\r\n",
                              "OK"},
                      SipCase{"Unreachable", UdpPeer::kClosed, "", "CLOSED"},
                      SipCase{"Silent", UdpPeer::kSilent, "", "TIMED OUT"}),
    [](const ::testing::TestParamInfo<SipCase>& info) { return std::string(info.param.name); });

}  // namespace
