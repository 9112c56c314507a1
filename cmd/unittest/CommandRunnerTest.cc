// The command runner's steps and the events it sends around the tests' own,
// against names that resolve without a network (numbers, localhost) or not
// at all (".invalid").

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmd/CommandRunner.h"
#include "nettest/PortTable.h"
#include "nettest/Test.h"
#include "nettest/TestEvent.h"
#include "nettest/unittest/RecordingObserver.h"

namespace {

const std::string kNowhere = "nowhere.invalid";
const std::string kDns = "DNS Resolution";

// A runner whose events, its own and its tests', all land in one recorder.
class RunnerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PortTable::Create(); }

  void Make(const std::string& host) {
    runner_ = std::make_unique<CommandRunner>(host, &events_);
    // The runner installs the program's observer in both pointers...
    EXPECT_NE(nullptr, g_pTestObserver);
    EXPECT_EQ(g_pTestObserver, g_pLoadTestObserver);
    // ... which this test takes over, to see the tests' events too.
    g_pTestObserver = &events_;
    g_pLoadTestObserver = &events_;
  }
  void TearDown() override { g_pLoadTestObserver = nullptr; }

  std::vector<RecordedEvent> Without(std::vector<int> codes) const {
    std::vector<RecordedEvent> kept;
    for (const RecordedEvent& e : events_.Events()) {
      bool drop = false;
      for (int code : codes) drop = drop || e.code == code;
      if (!drop) kept.push_back(e);
    }
    return kept;
  }

  RecordingObserver events_;
  std::unique_ptr<CommandRunner> runner_;
};

using Events = std::vector<RecordedEvent>;

TEST_F(RunnerFixture, AGatewayThatDoesNotResolve) {
  const std::string unresolved = "Error - Could not resolve address for " + kNowhere;
  const Events dnsFails = {{EV_DNS_BEGIN, kNowhere, "", kDns}, {EV_ERROR, unresolved, kDns, ""}};
  const std::string noV4 = "Error - Could not resolve an ipv4 address for " + kNowhere;
  const struct {
    const char* name;
    int (*step)(CommandRunner&);
    int result;
    Events after;  // the events after the failed DNS step
  } cases[] = {
      {"the DNS step", [](CommandRunner& r) { return r.ResolveDns(true); }, -1, {}},
      {"a port test ends its step all the same",
       [](CommandRunner& r) { return r.RunTest(TK_STUN); },
       -1,
       {{EV_END_TEST, "STUN Test", "", ""}}},
      {"the load test reports its own error, then the runner's",
       [](CommandRunner& r) { return r.RunLoadTest(false, false, 5); },
       -1,
       {{EV_ERROR, noV4, "Load Test", ""},
        {EV_ERROR, noV4, "Load Test", ""},
        {EV_END_TEST, "Load Test", "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    Make(kNowhere);
    // A failed DNS step keeps nothing, so the next step tries again.
    for (int round = 0; round < 2; ++round) {
      events_.Clear();
      EXPECT_EQ(c.result, c.step(*runner_));
      Events expected = dnsFails;
      expected.insert(expected.end(), c.after.begin(), c.after.end());
      EXPECT_EQ(expected, events_.Events());
      EXPECT_TRUE(runner_->Addresses().empty());
    }
  }
}

TEST_F(RunnerFixture, TheDnsStepKeepsTheAddressesForTheLaterSteps) {
  Make("127.0.0.1");
  EXPECT_EQ(0, runner_->ResolveDns(true));
  EXPECT_EQ((Events{{EV_DNS_BEGIN, "127.0.0.1", "", kDns},
                    {EV_DNS_RESULT, "127.0.0.1", "", ""},
                    {EV_END_TEST, kDns, "", ""}}),
            events_.Events());
  ASSERT_EQ(1u, runner_->Addresses().size());

  // No IPv6 address: the load test does not stream, and the step still
  // answers 0, since the addresses were known.
  events_.Clear();
  const std::string noV6 = "Error - Could not resolve an ipv6 address for 127.0.0.1";
  EXPECT_EQ(0, runner_->RunLoadTest(true, false, 5));
  EXPECT_EQ((Events{{EV_ERROR, noV6, "Load Test", ""},
                    {EV_ERROR, noV6, "Load Test", ""},
                    {EV_END_TEST, "Load Test", "", ""}}),
            events_.Events());
}

// Every resolved address gets a run of its own, in the resolver's order,
// and the step one end.
TEST_F(RunnerFixture, APortTestRunsOncePerAddress) {
  Make("localhost");
  EXPECT_EQ(1, runner_->RunTest(TK_TCP_CONNECT));
  const Events events = Without({EV_PORT_RESULT, EV_PROGRESS});
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ((RecordedEvent{EV_DNS_BEGIN, "localhost", "", kDns}), events[0]);
  std::vector<std::string> addresses;
  size_t at = 1;
  for (; at < events.size() && events[at].code == EV_DNS_RESULT; ++at) {
    addresses.push_back(events[at].a);
  }
  ASSERT_FALSE(addresses.empty());
  Events expected(events.begin(), events.begin() + static_cast<long>(at));
  expected.push_back({EV_END_TEST, kDns, "", ""});
  for (const std::string& address : addresses) {
    expected.push_back({EV_BEGIN_TEST, address, "TCP Connect Test", ""});
  }
  expected.push_back({EV_END_TEST, "TCP Connect Test", "", ""});
  EXPECT_EQ(expected, events);
  // Every port of the table, for every address.
  EXPECT_EQ(addresses.size() * static_cast<size_t>(PortTable::Instance()->TcpPortCount()),
            static_cast<size_t>(events_.Count(EV_PORT_RESULT)));

  // The next step reuses the addresses: no second DNS step.
  events_.Clear();
  EXPECT_EQ(1, runner_->RunTest(TK_TCP_CONNECT));
  EXPECT_EQ(0, events_.Count(EV_DNS_BEGIN));
  EXPECT_EQ(static_cast<int>(addresses.size()), events_.Count(EV_BEGIN_TEST));
}

// A stop from another thread ends the load test's stream, whose last
// summary is the step's last word: the runner reports neither an error nor
// the step's end, which the stop's own records replace. Before and after
// the load test there is nothing to stop.
TEST_F(RunnerFixture, AStopEndsTheLoadTestAfterItsLastSummary) {
  Make("127.0.0.1");
  EXPECT_FALSE(runner_->StopLoadTest()) << "no step";
  EXPECT_EQ(0, runner_->ResolveDns(true));
  EXPECT_FALSE(runner_->StopLoadTest()) << "between steps";

  events_.Clear();
  int result = -2;
  // Long enough that only the stop ends it.
  std::thread step([this, &result] { result = runner_->RunLoadTest(false, false, 600); });
  // The first summary comes in the stream's first pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (events_.Count(EV_LOAD_UPDATE) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool streaming = events_.Count(EV_LOAD_UPDATE) > 0;
  const bool stopped = runner_->StopLoadTest();
  const bool ended = stopped && runner_->WaitForLoadTestEnd(20000);
  step.join();
  ASSERT_TRUE(streaming);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(ended);
  EXPECT_EQ(0, result);
  const Events events = events_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(EV_LOAD_BEGIN, events.front().code);
  // The stop's summary ends the step.
  EXPECT_EQ((RecordedEvent{EV_LOAD_UPDATE, "127.0.0.1/127.0.0.1", "", ""}), events.back());
  EXPECT_EQ(0, events_.Count(EV_END_TEST));
  EXPECT_EQ(0, events_.Count(EV_ERROR));
  EXPECT_FALSE(runner_->StopLoadTest()) << "after the load test";

  // A later step reports its end as ever.
  events_.Clear();
  EXPECT_EQ(0, runner_->RunLoadTest(true, false, 5));
  EXPECT_EQ(1, events_.Count(EV_END_TEST));
}

}  // namespace
