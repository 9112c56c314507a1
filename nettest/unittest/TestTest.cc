// The Test base: resolving and aiming, the receive rule shared by every reply
// loop, and the UDP probe tests' reply loop on a virtual clock.

#include "nettest/Test.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "RecordingObserver.h"
#include "UdpPeer.h"
#include "VirtualTimeSet.h"
#include "framework/KROSA.h"
#include "net/SocketConstants.h"

namespace {

using ::testing::ElementsAre;
using ::testing::Each;

// The UDP probe tests' run with the ports and labels a case gives.
class UdpProbes : public virtual Test {
 public:
  explicit UdpProbes(const std::string& host) : Test(host) {}
  bool Run() override {
    collected = ProbeListedPorts(labels);
    return true;
  }
  void SetRequest(const std::string& request) {
    request.copy(reinterpret_cast<char*>(buffer_), request.size());
    bufferLength_ = static_cast<uint32_t>(request.size());
  }
  std::vector<std::string> labels;
  bool collected = false;  // what the reply loop answered
};

using Probes = OnVirtualClock<UdpProbes>;

// Runs `test` against `peers`, all answering on the test's virtual clock.
void RunAgainst(Probes& test, const std::vector<UdpPeer*>& peers) {
  test.Set().pump = PumpAll(peers);
  test.Ports().clear();
  test.labels.clear();
  for (UdpPeer* p : peers) {
    test.Ports().push_back(p->PortText());
    test.labels.push_back("svc" + p->PortText());
  }
  test.SetTarget(peers.front()->Record());
  EXPECT_TRUE(test.Run());
}

TEST(PortProbeTest, PortNumberTakesLeadingDigitsCutTo16Bits) {
  const struct {
    const char* text;
    uint16_t port;
  } cases[] = {{"80", 80},   {"65535", 65535}, {"65536", 0}, {"70000", 4464},
               {"80x", 80},  {"x80", 0},       {"", 0},      {"0020000", 20000}};
  for (const auto& c : cases) EXPECT_EQ(PortNumber(c.text), c.port) << c.text;
}

TEST(PortProbeTest, DestinationIsTheRecordsAddressAtThePort) {
  UdpPeer peer;
  const PortProbe probe(peer.Record(), "20000", "VRX CVN contact port");
  EXPECT_TRUE(probe.HasSocket());
  std::string text;
  EXPECT_EQ(probe.Destination().ToString(text, true), "127.0.0.1:20000");
  EXPECT_FALSE(probe.IsAnswered());
  EXPECT_EQ(probe.GetResult(), "");
}

TEST(PortProbeTest, RefusedSocketIsKeptWithoutHandle) {
  // Family 0 is no family a socket can be made for.
  const PortProbe probe(AddrInfo(0, wynet::kAfUnspec, wynet::kSockDgram, wynet::kIpProtoUdp),
                        "69", "TFTP");
  EXPECT_FALSE(probe.HasSocket());
  EXPECT_TRUE(probe.GetSocket() != nullptr);
}

TEST(TestTest, ResolveNumericAddressAndUnresolvableNames) {
  Probes test("127.0.0.1");
  EXPECT_EQ(test.Resolve(), 0);
  EXPECT_THAT(test.AddressTexts(), ElementsAre("127.0.0.1"));
  ASSERT_EQ(test.AddrInfos().size(), 1u);
  EXPECT_EQ(test.ErrorText(), "");

  Probes invalid("gateway.invalid");
  EXPECT_EQ(invalid.Resolve(), -1);
  EXPECT_EQ(invalid.ErrorText(), "Error - Could not resolve address for gateway.invalid");
  EXPECT_TRUE(invalid.AddressTexts().empty());

  Probes empty("");
  EXPECT_EQ(empty.Resolve(), -1);
  EXPECT_EQ(empty.ErrorText(), "Error - Could not resolve address for ");
}

TEST(TestTest, SetTargetKeepsTheTestsSocketTypeAndProtocol) {
  Probes test("gateway");
  AddrInfo stream(0, wynet::kAfInet, wynet::kSockStream, wynet::kIpProtoTcp);
  stream.address = SockAddr("192.0.2.7", "0");
  test.SetTarget(stream);
  EXPECT_EQ(test.Target().socketType, wynet::kSockDgram);
  EXPECT_EQ(test.Target().protocol, wynet::kIpProtoUdp);
  EXPECT_EQ(test.Target().family, wynet::kAfInet);
  EXPECT_TRUE(test.Target().address == stream.address);
}

// ---- the receive rule ------------------------------------------------------

// A datagram one byte larger than an IPv4 packet can carry: the send fails
// at once, and the socket (whose error queue is on) turns readable with an
// entry about it.
void SendTooLarge(int32_t handle, const SockAddr& to) {
  const std::string big(65508, 'x');
  ::sendto(handle, big.data(), big.size(), 0, to.Data(), static_cast<socklen_t>(to.Length()));
  pollfd fd{handle, POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, 0), 1);
  EXPECT_NE(fd.revents & POLLERR, 0) << "no error-queue entry: the case shows nothing";
}

// A probe's socket that has sent "ping" to `peer`, and who else may answer it.
struct ReceiveScene {
  UdpPeer peer;
  UdpPeer otherPort;  // the peer's address, another port
  UdpPeer stranger{"127.0.0.98"};
  WySocketRefPtr socket;
  SockAddr to;

  ReceiveScene() { peer.mode = UdpPeer::kSilent; }
  void Ping() {
    uint32_t n = 4;
    EXPECT_EQ(socket->SendTo("ping", n, to, 0), 0u);
    peer.Pump(0);
  }
};

struct ReceiveCase {
  const char* name;
  void (*arrange)(ReceiveScene& s);
  bool samePort;
  uint32_t capacity;
  ::Test::Arrival expected;
  uint32_t length;
};

class ReceiveReplyTest : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveReplyTest, OnlyThePeerCounts) {
  const ReceiveCase& c = GetParam();
  ReceiveScene s;
  ASSERT_TRUE(s.peer.Ok() && s.otherPort.Ok() && s.stranger.Ok());
  CreateSocket(s.socket, s.peer.Record());
  // Left blocking: a look that finds nothing must not wait either.
  ASSERT_TRUE(s.socket->IsValid());
  s.to = s.peer.Record().address;
  s.to.SetPort(s.peer.Port());
  s.Ping();
  c.arrange(s);

  uint8_t into[256];
  uint32_t length = 99;
  EXPECT_EQ(::Test::ReceiveReply(*s.socket, s.to, c.samePort, into, c.capacity, length),
            c.expected);
  EXPECT_EQ(length, c.length);
  // Whatever it was, it was taken: the next look finds nothing.
  EXPECT_EQ(::Test::ReceiveReply(*s.socket, s.to, c.samePort, into, c.capacity, length),
            ::Test::Arrival::kNothing);
}

const ReceiveCase kReceiveCases[] = {
    {"NothingArrived", [](ReceiveScene&) {}, true, 200, ::Test::Arrival::kNothing, 0},
    {"FromThePeer", [](ReceiveScene& s) { s.peer.SendTo(0, "pong"); }, true, 200,
     ::Test::Arrival::kDatagram, 4},
    {"EmptyFromThePeer", [](ReceiveScene& s) { s.peer.SendTo(0, ""); }, true, 200,
     ::Test::Arrival::kDatagram, 0},
    {"PeerTooLargeForTheRoom",
     [](ReceiveScene& s) { s.peer.SendTo(0, std::string(201, 'x')); }, true, 200,
     ::Test::Arrival::kFailed, 0},
    {"PeerExactFit", [](ReceiveScene& s) { s.peer.SendTo(0, std::string(200, 'x')); }, true,
     200, ::Test::Arrival::kDatagram, 200},
    {"OtherPortWhenOnlyTheAddressCounts",
     [](ReceiveScene& s) { s.otherPort.SendToSenderOf(s.peer, 0, "pong"); }, false, 200,
     ::Test::Arrival::kDatagram, 4},
    {"OtherPortWhenThePortCounts",
     [](ReceiveScene& s) { s.otherPort.SendToSenderOf(s.peer, 0, "pong"); }, true, 200,
     ::Test::Arrival::kNothing, 0},
    {"Stranger", [](ReceiveScene& s) { s.stranger.SendToSenderOf(s.peer, 0, "pong"); }, false,
     200, ::Test::Arrival::kNothing, 0},
    {"EmptyFromStranger", [](ReceiveScene& s) { s.stranger.SendToSenderOf(s.peer, 0, ""); },
     false, 200, ::Test::Arrival::kNothing, 0},
    {"StrangerTooLargeForTheRoom",
     [](ReceiveScene& s) { s.stranger.SendToSenderOf(s.peer, 0, std::string(300, 'x')); },
     false, 200, ::Test::Arrival::kNothing, 0},
    {"PortUnreachable",
     [](ReceiveScene& s) {
       s.peer.Close();
       s.Ping();
     },
     false, 200, ::Test::Arrival::kFailed, 0},
    // Readable, and then nothing: an error-queue entry about our own send.
    {"OwnSendsErrorQueued", [](ReceiveScene& s) { SendTooLarge(s.socket->GetHandle(), s.to); },
     false, 200, ::Test::Arrival::kNothing, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveReplyTest, ::testing::ValuesIn(kReceiveCases),
                         CaseName());

// ---- the reply loop --------------------------------------------------------

const std::string kRequest = "request";

struct VerdictCase {
  const char* name;
  UdpPeer::Mode mode;
  const char* answer;
  const char* status;
};

class ReplyVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ReplyVerdictTest, OneProbe) {
  const VerdictCase& c = GetParam();
  RecordingObserver events;
  UdpPeer peer;
  peer.mode = c.mode;
  peer.answer = c.answer;
  Probes test;
  test.SetRequest(kRequest);
  RunAgainst(test, {&peer});
  EXPECT_THAT(events.Rows(), ElementsAre(peer.PortText() + " svc" + peer.PortText() + " " +
                                         c.status));
  EXPECT_FALSE(test.Set().stuck);
  EXPECT_EQ(test.Pending(), 0);
  EXPECT_FALSE(test.Set().Watches(test.ProbeAt(0).Handle()));
}

const VerdictCase kVerdictCases[] = {
    {"Answered", UdpPeer::kAnswer, "reply", "OK"},
    {"EmptyAnswer", UdpPeer::kAnswer, "", "CLOSED"},
    {"PortUnreachable", UdpPeer::kClosed, "", "CLOSED"},
    // TFTP servers answer from a port of their own.
    {"AnsweredFromAnotherPort", UdpPeer::kOtherPort, "reply", "OK"},
    {"OnlyAStrangerAnswers", UdpPeer::kStranger, "reply", "TIMED OUT"},
    {"Silent", UdpPeer::kSilent, "", "TIMED OUT"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplyVerdictTest, ::testing::ValuesIn(kVerdictCases),
                         CaseName());

TEST(ReplyLoopTest, AllAnswerInTheFirstWait) {
  RecordingObserver events;
  UdpPeer a, b;
  b.answer = "";
  Probes test;
  test.SetRequest(kRequest);
  RunAgainst(test, {&a, &b});
  EXPECT_THAT(events.Rows(), ElementsAre(a.PortText() + " svc" + a.PortText() + " OK",
                                         b.PortText() + " svc" + b.PortText() + " CLOSED"));
  EXPECT_EQ(events.Count(EV_PROGRESS), 0);
  EXPECT_FALSE(test.collected);
  EXPECT_EQ(test.Set().waits, 1);
}

TEST(ReplyLoopTest, SilenceResendsTheFirstProbeOnlyThenTimesOutInListOrder) {
  RecordingObserver events;
  UdpPeer a, b;
  a.mode = b.mode = UdpPeer::kSilent;
  Probes test;
  // Just before the 32-bit tick wraps: differences are taken modulo 2^32.
  test.Set().now = 0xFFFFF000u;
  test.SetRequest(kRequest);
  RunAgainst(test, {&a, &b});

  const std::vector<RecordedEvent>& all = events.Events();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], (RecordedEvent{EV_PORT_RESULT, a.PortText(),
                                                "svc" + a.PortText(), "TIMED OUT"}));
  EXPECT_EQ(all.back(), (RecordedEvent{EV_PORT_RESULT, b.PortText(), "svc" + b.PortText(),
                                       "TIMED OUT"}));
  const int resends = events.Count(EV_PROGRESS);
  EXPECT_GE(resends, 4);
  EXPECT_THAT(events.Of(EV_PROGRESS), Each(RecordedEvent{EV_PROGRESS, ".\n", "", ""}));
  EXPECT_EQ(static_cast<int>(a.Received().size()), 1 + resends);
  EXPECT_EQ(b.Received().size(), 1u);
  EXPECT_THAT(a.Received(), Each(kRequest));
  for (size_t i = 1; i < a.ReceivedAt().size(); ++i) {
    EXPECT_GT(a.ReceivedAt()[i] - a.ReceivedAt()[i - 1], 1000u);
  }
  // Given up at the first pass more than ten seconds after the start.
  EXPECT_GT(test.Set().now - 0xFFFFF000u, 10000u);
  EXPECT_LT(test.Set().now - 0xFFFFF000u, 10000u + 2 * ::Test::kWaitStepMs);
  EXPECT_TRUE(test.collected);
}

// Someone else's datagrams wake a silent probe every 300 ms. They are no
// answer: the probe is still resent after each second without one, and the
// loop still gives up at its ten seconds.
TEST(ReplyLoopTest, StrangerWakingASilentProbeEveryFewHundredMs) {
  RecordingObserver events;
  UdpPeer silent;
  silent.mode = UdpPeer::kSilent;
  UdpPeer stranger("127.0.0.98");
  ASSERT_TRUE(silent.Ok() && stranger.Ok());
  Probes test;
  test.SetRequest(kRequest);
  test.Ports() = {silent.PortText()};
  test.labels = {"svc"};
  test.SetTarget(silent.Record());
  test.Set().pump = WakeEvery(stranger, silent, 300, 100, PumpAll({&silent}));
  EXPECT_TRUE(test.Run());

  EXPECT_THAT(events.Rows(), ElementsAre(silent.PortText() + " svc TIMED OUT"));
  const std::vector<uint64_t>& at = silent.ReceivedAt();
  ASSERT_GE(at.size(), 8u) << "the wakes held the resends back";
  for (size_t i = 1; i < at.size(); ++i) {
    EXPECT_GT(at[i] - at[i - 1], ::Test::kResendAfterMs) << "resend " << i;
    EXPECT_LE(at[i] - at[i - 1], ::Test::kResendAfterMs + 300 + 1) << "resend " << i;
  }
  EXPECT_EQ(events.Count(EV_PROGRESS), static_cast<int>(at.size()) - 1);
  EXPECT_THAT(silent.Received(), Each(kRequest));
  EXPECT_GT(test.Set().now - at[0], ::Test::kGiveUpAfterMs);
  EXPECT_LT(test.Set().now - at[0], ::Test::kGiveUpAfterMs + ::Test::kWaitStepMs)
      << "the wakes kept the loop alive past its limit";
  EXPECT_FALSE(test.Set().stuck);
}

TEST(ReplyLoopTest, ResendsGoToTheUnansweredProbeAndCarryTheRequest) {
  RecordingObserver events;
  UdpPeer answering, silent;
  answering.answer = "a reply that must not be sent back";
  silent.mode = UdpPeer::kSilent;
  Probes test;
  test.SetRequest(kRequest);
  RunAgainst(test, {&answering, &silent});
  EXPECT_EQ(answering.Received().size(), 1u);
  EXPECT_GE(silent.Received().size(), 5u);
  EXPECT_THAT(silent.Received(), Each(kRequest));
  EXPECT_THAT(events.Rows(),
              ElementsAre(answering.PortText() + " svc" + answering.PortText() + " OK",
                          silent.PortText() + " svc" + silent.PortText() + " TIMED OUT"));
}

TEST(ReplyLoopTest, LateAnswerAfterResends) {
  RecordingObserver events;
  UdpPeer peer;
  peer.delayMs = 3500;
  Probes test;
  test.SetRequest(kRequest);
  RunAgainst(test, {&peer});
  EXPECT_THAT(events.Rows(), ElementsAre(peer.PortText() + " svc" + peer.PortText() + " OK"));
  EXPECT_GE(events.Count(EV_PROGRESS), 1);
  EXPECT_LT(test.Set().now, 5000u);
}

// A socket that wakes the wait with nothing to read has not answered.
TEST(ReplyLoopTest, ReadableThenNothingIsNoAnswer) {
  RecordingObserver events;
  UdpPeer peer;
  peer.delayMs = 2500;
  Probes test;
  test.SetRequest(kRequest);
  bool spoiled = false;
  test.Set().pump = [&](uint64_t now) {
    if (!spoiled) {
      spoiled = true;
      SockAddr to = peer.Record().address;
      to.SetPort(peer.Port());
      SendTooLarge(test.ProbeAt(0).Handle(), to);
    }
    return peer.Pump(now);
  };
  test.Ports() = {peer.PortText()};
  test.labels = {"svc"};
  test.SetTarget(peer.Record());
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre(peer.PortText() + " svc OK"));
  EXPECT_FALSE(test.Set().stuck);
}

TEST(ReplyLoopTest, RefusedSocketsAreErrorsWithoutWaiting) {
  RecordingObserver events;
  Probes test;  // never aimed: the empty target has no family to make a socket for
  test.Ports() = {"69", "20001"};
  test.labels = {"TFTP", "TFTP (Alternate)"};
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre("69 TFTP ERROR", "20001 TFTP (Alternate) ERROR"));
  EXPECT_EQ(test.Set().waits, 0);
  EXPECT_FALSE(test.collected);
}

// The runner runs one test object once per address of the gateway. A
// datagram that reaches a probe given up in the first run must not keep
// the second run's waits busy, and nothing of the first run may be waited
// for again.
TEST(ReplyLoopTest, SecondRunIsNotHeldUpByTheFirst) {
  RecordingObserver events;
  UdpPeer silent, answering;
  silent.mode = UdpPeer::kSilent;
  Probes test;
  test.SetRequest(kRequest);
  RunAgainst(test, {&silent});
  ASSERT_THAT(events.Rows(), ElementsAre(silent.PortText() + " svc" + silent.PortText() +
                                         " TIMED OUT"));

  silent.SendTo(0, "too late");
  // An answer that takes a while keeps the second run waiting.
  answering.delayMs = 1500;
  events.Clear();
  const int waitsBefore = test.Set().waits;
  const uint64_t before = test.Set().now;
  RunAgainst(test, {&answering});
  EXPECT_FALSE(test.Set().stuck) << "the second run kept waking on the first run's socket";
  EXPECT_THAT(events.Rows(),
              ElementsAre(answering.PortText() + " svc" + answering.PortText() + " OK"));
  EXPECT_LE(test.Set().waits - waitsBefore, 2);
  EXPECT_LT(test.Set().now - before, 2000u);
  EXPECT_EQ(test.ProbeCount(), 2u);
}

TEST(ReplyLoopTest, FailingWaitsDoNotSpin) {
  RecordingObserver events;
  UdpPeer peer;
  Probes test;
  test.Set().failingWaits = -1;
  test.SetRequest(kRequest);
  RunAgainst(test, {&peer});
  EXPECT_FALSE(test.Set().stuck) << "the loop spun on failing waits";
  // One failed wait a step, each sleeping out its step, for ten seconds.
  EXPECT_LE(test.Set().waits, 11);
  EXPECT_EQ(test.sleeps, test.Set().waits);
  EXPECT_GE(events.Count(EV_PROGRESS), 4);
  EXPECT_THAT(events.Rows(), ElementsAre(peer.PortText() + " svc" + peer.PortText() +
                                         " TIMED OUT"));
}

// A stop asked for while the loop waits ends it at its next pass: what
// answered stays, the silent probe is cancelled rather than given up, and
// nothing more is sent.
TEST(ReplyLoopTest, StopEndsTheWaitingAtTheNextPass) {
  RecordingObserver events;
  UdpPeer answering, silent;
  silent.mode = UdpPeer::kSilent;
  Probes test;
  test.SetRequest(kRequest);
  test.Ports() = {answering.PortText(), silent.PortText()};
  test.labels = {"a", "s"};
  test.SetTarget(answering.Record());
  test.Set().pump = StopAt(test, 2500, PumpAll({&answering, &silent}));
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre(answering.PortText() + " a OK",
                                         silent.PortText() + " s CANCELLED"));
  EXPECT_TRUE(test.collected);
  EXPECT_LE(test.Set().now, 2500u + ::Test::kWaitStepMs + 1);
  // The request and the resends of the first 2.5 s, none after.
  EXPECT_EQ(static_cast<int>(silent.Received().size()), 1 + events.Count(EV_PROGRESS));
  EXPECT_LE(events.Count(EV_PROGRESS), 2);
  EXPECT_FALSE(test.Set().Watches(test.ProbeAt(1).Handle()));
}

// A test whose run waits on its own socket set, then pauses as after a
// failed wait, each for far longer than a test may take.
class LongWaits : public Test {
 public:
  static constexpr int32_t kWaitMs = 30000;
  LongWaits() : Test("gateway") {}
  bool Run() override {
    waited = socketSet_->WaitForEvents(kWaitMs, false);
    SleepMs(kWaitMs);
    return true;
  }
  int32_t waited = -2;
};

// A stop from another thread ends the wait in progress at once, not at the
// end of its step, and the pause after it too: the run is over far sooner
// than either would take.
TEST(TestTest, StopCutsTheWaitInProgressShort) {
  LongWaits test;
  std::thread stopper([&test] {
    KROSA::Sleep(100);
    test.RequestStop();
  });
  const uint64_t start = KROSA::TimeGetMs();
  EXPECT_TRUE(test.Run());
  const uint64_t took = KROSA::TimeGetMs() - start;
  stopper.join();
  EXPECT_EQ(test.waited, 0);
  EXPECT_LT(took, static_cast<uint64_t>(LongWaits::kWaitMs) / 3);
  EXPECT_TRUE(test.StopRequested());
}

TEST(ReplyLoopTest, StopBeforeTheRunSendsNothing) {
  RecordingObserver events;
  UdpPeer peer;
  Probes test;
  test.SetRequest(kRequest);
  test.RequestStop();
  RunAgainst(test, {&peer});
  EXPECT_THAT(events.Events(), ::testing::IsEmpty());
  EXPECT_EQ(test.ProbeCount(), 0u);
  EXPECT_EQ(test.Set().waits, 0);
  peer.Pump(0);
  EXPECT_THAT(peer.Received(), ::testing::IsEmpty());
}

}  // namespace
