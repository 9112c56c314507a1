// The TCP connect test: its loop on a virtual clock with scripted connect
// outcomes, and real connects on loopback.

#include "nettest/TcpConnectTest.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "RecordingObserver.h"
#include "TargetRecord.h"
#include "VirtualTimeSet.h"
#include "net/SocketConstants.h"
#include "nettest/PortTable.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Tcp = OnVirtualClock<TcpConnectTest>;

AddrInfo Loopback() { return TargetRecord("127.0.0.1"); }

// A TCP listener on 127.0.0.1, or a port where nothing listens.
class Listener {
 public:
  explicit Listener(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = std::to_string(ntohs(a.sin_port));
    if (listening) {
      listen(fd_, 16);
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  const std::string& Port() const { return port_; }

 private:
  int fd_;
  std::string port_;
};

TEST(TcpConnectTestTest, TakesThePortTableAsItStandsWhenMade) {
  Tcp test;
  EXPECT_EQ(test.Kind(), TK_TCP_CONNECT);
  EXPECT_EQ(test.DisplayName(), "TCP Connect Test");
  EXPECT_EQ(test.Ports(), PortTable::Instance()->TcpPorts());
  EXPECT_EQ(test.Ports().size(), 39u);
  test.SetTarget(Loopback());
  EXPECT_EQ(test.Target().socketType, wynet::kSockStream);
  EXPECT_EQ(test.Target().protocol, wynet::kIpProtoTcp);

  PortTable::Instance()->AddTcpPort("8080", "Alt Web");
  EXPECT_EQ(test.Ports().size(), 39u);
  Tcp later;
  EXPECT_EQ(later.Ports().size(), 40u);
}

TEST(TcpConnectTestTest, RealConnectsOnLoopback) {
  RecordingObserver events;
  Listener open(true);
  Listener closed(false);
  Tcp test;
  test.Ports() = {open.Port(), closed.Port()};
  test.SetTarget(Loopback());
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ::testing::UnorderedElementsAre(open.Port() + "  OK",
                                                             closed.Port() + "  CLOSED"));
  EXPECT_EQ(test.Pending(), 0);
}

TEST(TcpConnectTestTest, RefusedSocketsAreErrorsWithoutWaiting) {
  RecordingObserver events;
  Tcp test;  // never aimed: no family to make a socket for
  test.Ports() = {"80", "443"};
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre("80 http ERROR", "443 https ERROR"));
  EXPECT_EQ(test.Set().waits, 0);
}

// ---- the wait loop, with scripted outcomes ----------------------------------

struct Outcome {
  int port;        // index into the case's ports
  uint64_t at;     // virtual ms after the start
  bool succeeded;
};

struct LoopCase {
  const char* name;
  int ports;
  std::vector<Outcome> outcomes;
  std::vector<std::string> rows;  // "index status" in the order reported
  uint64_t endsAfterAtLeast;      // virtual ms
};

class TcpLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(TcpLoopTest, RowsAndWhenTheWaitingEnds) {
  const LoopCase& c = GetParam();
  RecordingObserver events;
  Tcp test;
  test.Set().scripted = true;
  test.Set().now = 5000;
  test.Ports().clear();
  for (int i = 0; i < c.ports; ++i) test.Ports().push_back(std::to_string(9000 + i));
  for (const Outcome& o : c.outcomes) test.Set().ConnectAt(5000 + o.at, o.port, o.succeeded);
  test.SetTarget(Loopback());
  EXPECT_TRUE(test.Run());

  std::vector<std::string> rows;
  for (const RecordedEvent& e : events.Events()) {
    ASSERT_EQ(e.code, EV_PORT_RESULT);
    rows.push_back(std::to_string(std::stoi(e.a) - 9000) + " " + e.c);
  }
  EXPECT_THAT(rows, ElementsAreArray(c.rows));
  const uint64_t took = test.Set().now - 5000;
  EXPECT_GE(took, c.endsAfterAtLeast);
  EXPECT_LT(took, c.endsAfterAtLeast + 2 * TcpConnectTest::kWaitStepMs);
  EXPECT_FALSE(test.Set().stuck);
  for (size_t i = 0; i < test.ProbeCount(); ++i) {
    EXPECT_FALSE(test.Set().Watches(test.ProbeAt(i).Handle())) << "probe " << i;
  }
}

const LoopCase kLoopCases[] = {
    {"AllAnswerAtOnceInPortOrder", 3, {{2, 0, true}, {0, 0, true}, {1, 0, false}},
     {"0 OK", "1 CLOSED", "2 OK"}, 0},
    {"AnswersInTheOrderSeen", 3, {{2, 300, true}, {0, 2500, false}, {1, 2600, true}},
     {"2 OK", "0 CLOSED", "1 OK"}, 2600},
    // Ten seconds of silence count from the last answer, not from the start.
    {"ThreeAnswersThenSilence", 5, {{3, 2000, true}, {0, 5000, true}, {1, 14000, false}},
     {"3 OK", "0 OK", "1 CLOSED", "2 TIMED OUT", "4 TIMED OUT"}, 24000},
    {"FilteredNetwork", 3, {}, {"0 TIMED OUT", "1 TIMED OUT", "2 TIMED OUT"}, 10000},
};

INSTANTIATE_TEST_SUITE_P(Cases, TcpLoopTest, ::testing::ValuesIn(kLoopCases), CaseName());

// The waiting ends once 10000 ms have passed since the last answer (here:
// since the start), not one millisecond later: a pass that finds 9999 ms of
// silence waits once more, and the connect that ends in that wait is "OK";
// a pass that finds 10000 ms or more gives the port up.
struct SilenceCase {
  const char* name;
  int lateMs;          // how far past its limit the last wait before the pass ends
  uint64_t endsAfterMs;  // when the run ends, after the start
  const char* status;
  int waits;
};

class TcpSilenceLimitTest : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(TcpSilenceLimitTest, PinsTheLimit) {
  const SilenceCase& c = GetParam();
  RecordingObserver events;
  Tcp test;
  test.Set().scripted = true;
  test.Set().now = 5000;
  // Nine failing waits take exactly a step each; the tenth times out.
  test.Set().failingWaits = 9;
  test.Set().timeoutLateMs = c.lateMs;
  test.Set().ConnectAt(5000 + TcpConnectTest::kSilenceMs + 300, 0, true);
  test.Ports() = {"9000"};
  test.SetTarget(Loopback());
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre(std::string("9000  ") + c.status));
  EXPECT_EQ(test.Set().waits, c.waits);
  EXPECT_EQ(test.Set().now - 5000, c.endsAfterMs);
}

const SilenceCase kSilenceCases[] = {
    {"JustBelowWaitsOnceMore", -1, TcpConnectTest::kSilenceMs + 300, "OK", 11},
    {"AtTheLimitStops", 0, 10000, "TIMED OUT", 10},
    {"PastTheLimitStops", 1, 10001, "TIMED OUT", 10},
};

INSTANTIATE_TEST_SUITE_P(Cases, TcpSilenceLimitTest, ::testing::ValuesIn(kSilenceCases),
                         CaseName());

TEST(TcpConnectTestTest, FailingWaitsDoNotSpin) {
  RecordingObserver events;
  Tcp test;
  test.Set().failingWaits = -1;
  test.Ports() = {"9000", "9001"};
  test.SetTarget(Loopback());
  EXPECT_TRUE(test.Run());
  EXPECT_FALSE(test.Set().stuck) << "the loop spun on failing waits";
  EXPECT_LE(test.Set().waits, 11);
  EXPECT_EQ(test.sleeps, test.Set().waits);
  EXPECT_THAT(events.Rows(), ElementsAre("9000  TIMED OUT", "9001  TIMED OUT"));
}

TEST(TcpConnectTestTest, SecondRunProbesEveryPortAgainOnce) {
  RecordingObserver events;
  Tcp test;
  test.Set().scripted = true;
  test.Ports() = {"9000", "9001"};
  // First run: 9000 answers, 9001 is given up. Second run: both answer.
  test.Set().ConnectAt(100, 0, true);
  test.Set().ConnectAt(100, 2, false);
  test.Set().ConnectAt(100, 3, true);
  test.SetTarget(Loopback());
  EXPECT_TRUE(test.Run());
  ASSERT_THAT(events.Rows(), ElementsAre("9000  OK", "9001  TIMED OUT"));
  events.Clear();
  const int waits = test.Set().waits;
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre("9000  CLOSED", "9001  OK"));
  EXPECT_EQ(test.Set().waits - waits, 1);
  EXPECT_EQ(test.ProbeCount(), 4u);
  EXPECT_NE(test.Set().ConnectHandle(2), test.Set().ConnectHandle(0));
}

// A stop while the connects are waited for ends the waiting at the next
// pass: the answered port keeps its result and the others are cancelled.
TEST(TcpConnectTestTest, StopEndsTheWaitingAtTheNextPass) {
  RecordingObserver events;
  Tcp test;
  test.Set().scripted = true;
  test.Ports() = {"9000", "9001", "9002"};
  test.Set().ConnectAt(300, 0, true);
  test.Set().ConnectAt(9000, 1, true);  // would come after the stop
  test.Set().pump = StopAt(test, 2500);
  test.SetTarget(Loopback());
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Rows(), ElementsAre("9000  OK", "9001  CANCELLED", "9002  CANCELLED"));
  EXPECT_LE(test.Set().now, 2500u + TcpConnectTest::kWaitStepMs + 1);
  EXPECT_EQ(test.Pending(), 0);
  for (size_t i = 0; i < test.ProbeCount(); ++i) {
    EXPECT_FALSE(test.Set().Watches(test.ProbeAt(i).Handle())) << "probe " << i;
  }
}

TEST(TcpConnectTestTest, StopBeforeTheRunConnectsNothing) {
  RecordingObserver events;
  Tcp test;
  test.Ports() = {"9000", "9001"};
  test.SetTarget(Loopback());
  test.RequestStop();
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(events.Events(), ::testing::IsEmpty());
  EXPECT_EQ(test.ProbeCount(), 0u);
  EXPECT_EQ(test.Set().waits, 0);
}

}  // namespace
