// The load test against the gateway emulator's load echo in a private network
// namespace: the packets that reached the gateway, the events of a timed run,
// and the statistics after loss, delay, repeats, bad and foreign echoes,
// compared with the emulator's ground truth; the family check and the stop.
// Every scenario streams on a thread of its own, so the runs overlap.

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PosixSockets.h"
#include "RecordingObserver.h"
#include "e2e/GatewayEmulator.h"
#include "nettest/LoadTest.h"

namespace {

using e2e::EmulatorConfig;
using e2e::GatewayEmulator;
using e2e::LoadRecord;
using e2e::PacketRecord;
using e2etest::Word;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Makes the recording observer the load test's observer too while it lives.
class LoadObserver : public RecordingObserver {
 public:
  LoadObserver() : previous_(g_pLoadTestObserver) { g_pLoadTestObserver = this; }
  ~LoadObserver() { g_pLoadTestObserver = previous_; }

 private:
  IObserver* previous_;
};

// A load test that notes when it sent each event, and that keeps statistics
// of its own unless it is to use the process-wide ones.
class TimedLoadTest : public LoadTest {
 public:
  TimedLoadTest(const std::string& host, bool ipv6, int seconds, bool ownStatistics)
      : Test(host), LoadTest(host, ipv6, false, seconds) {
    if (ownStatistics) statistics_ = &own_;
  }
  LoadStatistics& Stats() { return statistics_ != nullptr ? *statistics_ : own_; }
  std::vector<std::pair<int, Clock::time_point>> sentAt;

 protected:
  void Notify(int code, const std::string& a, const std::string& b) override {
    sentAt.emplace_back(code, Clock::now());
    LoadTest::Notify(code, a, b);
  }

 private:
  LoadStatistics own_{1};
};

struct Scenario;

// What one scenario's run left behind.
struct Outcome {
  const Scenario* scenario = nullptr;
  std::unique_ptr<TimedLoadTest> test;
  bool result = false;
  std::vector<RecordedEvent> events;
  Clock::time_point begun, ended, stopAsked;
  std::vector<PacketRecord> packets;  // the load packets that reached the gateway
  std::vector<LoadRecord> truth;      // what the gateway did with each
};

struct Scenario {
  std::string name;
  GatewayEmulator* gateway;
  // Calendar seconds: a run of n lasts more than n - 1 seconds.
  int seconds;
  bool ipv6 = false;
  bool sharedStatistics = false;
  int stopAfterMs = 0;
  std::function<void(Outcome&)> check;
};

// The ground truth up to the newest echo the stream recorded: what the
// statistics can know by then.
struct Truth {
  int lastSeq = -1;
  int echoedUpToLast = 0;  // echoes of 200 bytes, repeats counted again
  int lostTo = 0;          // towards the gateway, before the newest echo
  int lostFrom = 0;        // from the gateway (or bad), between the first and the newest echo
  int longestTo = 0;       // the most lost towards the gateway between two echoes
  int longestFrom = 0;
};

Truth TruthUpTo(const std::vector<LoadRecord>& records, int lastSeq) {
  Truth t;
  t.lastSeq = lastSeq;
  bool echoSeen = false;
  int runTo = 0, runFrom = 0;
  for (const LoadRecord& r : records) {
    if (static_cast<int64_t>(r.seq) > lastSeq) break;
    if (r.fate == "echoed" && r.echoLen == 200) {
      t.echoedUpToLast += r.dup ? 2 : 1;
      t.longestTo = std::max(t.longestTo, runTo);
      if (echoSeen) t.longestFrom = std::max(t.longestFrom, runFrom);
      runTo = runFrom = 0;
      echoSeen = true;
    } else if (r.fate == "dropped_to") {
      ++t.lostTo;
      ++runTo;
    } else if ((r.fate == "dropped_from" || r.fate == "echoed") && echoSeen &&
               static_cast<int>(r.seq) < lastSeq) {
      // An echo of the wrong size is no echo: lost on the way back too.
      ++t.lostFrom;
      ++runFrom;
    }
  }
  return t;
}

void RunAll(std::vector<Scenario>& scenarios, std::string* standardOutput) {
  LoadObserver observer;
  std::vector<Outcome> outcomes(scenarios.size());
  for (size_t i = 0; i < scenarios.size(); ++i) {
    const Scenario& s = scenarios[i];
    outcomes[i].scenario = &s;
    // A gateway without IPv6 is asked for by its IPv4 address.
    const std::string address =
        s.ipv6 && !s.gateway->Address6().empty() ? s.gateway->Address6() : s.gateway->Address();
    outcomes[i].test =
        std::make_unique<TimedLoadTest>(address, s.ipv6, s.seconds, !s.sharedStatistics);
    // The test finds its address among the gateway's resolved ones.
    ASSERT_EQ(outcomes[i].test->Resolve(), 0) << s.name;
  }

  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    threads.emplace_back([&outcomes, &observer, i] {
      Outcome& o = outcomes[i];
      std::thread stopper;
      if (o.scenario->stopAfterMs > 0) {
        stopper = std::thread([&o] {
          std::this_thread::sleep_for(std::chrono::milliseconds(o.scenario->stopAfterMs));
          o.stopAsked = Clock::now();
          o.test->RequestStop();
        });
      }
      o.begun = Clock::now();
      o.result = o.test->Run();
      o.ended = Clock::now();
      if (stopper.joinable()) stopper.join();
      o.events = observer.EventsOf(std::this_thread::get_id());
    });
  }
  for (std::thread& t : threads) t.join();
  *standardOutput = ::testing::internal::GetCapturedStdout();

  for (size_t i = 0; i < scenarios.size(); ++i) {
    Outcome& o = outcomes[i];
    // A stopped gateway has settled the fate of every packet.
    scenarios[i].gateway->Stop();
    o.packets = scenarios[i].gateway->Packets("load");
    o.truth = scenarios[i].gateway->LoadRecords();
  }
  for (size_t i = 0; i < scenarios.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    scenarios[i].check(outcomes[i]);
  }
}

// The statistics of a run against the ground truth up to its newest echo.
void ExpectStatisticsMatchTruth(Outcome& o) {
  LoadStatistics& stats = o.test->Stats();
  stats.ComputeLoss();
  const Truth t = TruthUpTo(o.truth, stats.GetNewestEchoSequence());
  ASSERT_GT(t.lastSeq, 50) << "the stream got echoes to the end";
  EXPECT_EQ(stats.GetReceivedCount(), t.echoedUpToLast);
  EXPECT_EQ(stats.GetLostTo(), t.lostTo);
  EXPECT_EQ(stats.GetLostFrom(), t.lostFrom);
  EXPECT_EQ(stats.GetCumulativeLossTo(), t.lostTo);
  EXPECT_EQ(stats.GetCumulativeLossFrom(), t.lostFrom);
  EXPECT_EQ(stats.GetLongestLossToRun(), t.longestTo);
  EXPECT_EQ(stats.GetLongestLossFromRun(), t.longestFrom);
  EXPECT_DOUBLE_EQ(stats.GetLossToPercent(), t.lostTo * 100.0 / t.lastSeq);
}

TEST(LoadTestE2ETest, StreamEventsAndStatisticsAgainstTheGateway) {
  GatewayEmulator clean, lossTo, lossFrom, lossBoth, delayed, repeating, badSizes, strangers,
      otherPort, v4Only, dual, stopped;
  CVN_START_EMULATOR(clean, EmulatorConfig());
  CVN_START_EMULATOR(lossTo, EmulatorConfig().Set("seed", 3).Set("load.loss_to", 0.05));
  CVN_START_EMULATOR(lossFrom, EmulatorConfig().Set("seed", 4).Set("load.loss_from", 0.05));
  CVN_START_EMULATOR(lossBoth, EmulatorConfig()
                                   .Set("seed", 5)
                                   .Set("load.loss_to", 0.03)
                                   .Set("load.loss_from", 0.03)
                                   .Set("load.drop_to", std::vector<int>{40, 41, 42, 43, 44, 45})
                                   .Set("load.drop_from", std::vector<int>{80, 81, 82, 83}));
  CVN_START_EMULATOR(delayed, EmulatorConfig().Set("load.delay_ms", 60));
  CVN_START_EMULATOR(repeating,
                     EmulatorConfig().Set("load.duplicate_at", std::vector<int>{10, 60}));
  CVN_START_EMULATOR(badSizes,
                     EmulatorConfig().SetJson("load.echo_length_at", R"({"7": 199, "8": 201})"));
  CVN_START_EMULATOR(strangers,
                     EmulatorConfig().Set("load.stranger_at", std::vector<int>{5, 6, 7, 20}));
  CVN_START_EMULATOR(otherPort, EmulatorConfig().SetJson("load.reply_from", R"({"port": 0})"));
  CVN_START_EMULATOR(v4Only, EmulatorConfig());
  CVN_START_EMULATOR(dual, EmulatorConfig().EnableIpv6());
  CVN_START_EMULATOR(stopped, EmulatorConfig());

  std::vector<Scenario> scenarios = {
      {"CleanPathPacketsAndEvents", &clean, 5, false, true, 0,
       [](Outcome& o) {
         EXPECT_TRUE(o.result);
         // 200 bytes each, numbered from 0 by one, the tick rising, the word 1.
         ASSERT_GT(o.packets.size(), 150u);
         for (size_t i = 0; i < o.packets.size(); ++i) {
           const std::vector<uint8_t>& b = o.packets[i].bytes;
           ASSERT_EQ(b.size(), 200u) << i;
           EXPECT_EQ(Word(b, 0), i);
           EXPECT_EQ(Word(b, 8), 1u);
           if (i > 0) {
             EXPECT_GE(static_cast<int32_t>(Word(b, 4) - Word(o.packets[i - 1].bytes, 4)), 0);
           }
         }
         // One packet per 20 ms of the run, late ones caught up.
         const int64_t streamed = MsBetween(o.test->sentAt.front().second, o.ended);
         EXPECT_NEAR(static_cast<double>(o.packets.size()), streamed / 20.0, 10.0);
         const uint32_t span = Word(o.packets.back().bytes, 4) - Word(o.packets.front().bytes, 4);
         EXPECT_NEAR(span / static_cast<double>(o.packets.size() - 1), 20.0, 2.0);

         // Begin, a summary every 2 s from the start, and nothing after the end.
         const std::string host = o.test->Host();
         ASSERT_FALSE(o.events.empty());
         EXPECT_EQ(o.events.front(), (RecordedEvent{EV_LOAD_BEGIN, host, "", ""}));
         EXPECT_EQ(host, o.scenario->gateway->Address() + "/" + o.scenario->gateway->Address());
         std::vector<Clock::time_point> updates;
         for (const auto& e : o.test->sentAt) {
           if (e.first == EV_LOAD_UPDATE) updates.push_back(e.second);
         }
         EXPECT_GE(updates.size(), 2u);
         EXPECT_LE(updates.size(), 3u);
         EXPECT_LT(MsBetween(o.test->sentAt.front().second, updates.front()), 500);
         // A summary is due 2 s after the pass that made the last one, and
         // each is told at the end of its pass: a pass held up on a busy
         // machine brings the next notice closer, never down to every second.
         for (size_t i = 1; i < updates.size(); ++i) {
           EXPECT_GE(MsBetween(updates[i - 1], updates[i]), 1500);
         }
         EXPECT_EQ(o.events.size(), 1 + updates.size());
         for (size_t i = 1; i < o.events.size(); ++i) {
           EXPECT_EQ(o.events[i], (RecordedEvent{EV_LOAD_UPDATE, host, "", ""}));
         }
         // The process-wide statistics, and the address the gateway saw.
         ASSERT_EQ(&o.test->Stats(), LoadStatistics::Instance());
         ExpectStatisticsMatchTruth(o);
         EXPECT_EQ(o.test->Stats().GetLostTo(), 0);
         EXPECT_EQ(o.test->Stats().GetPublicAddress(), o.packets.front().peer);
       }},
      {"LossTowardsTheGateway", &lossTo, 5, false, false, 0,
       [](Outcome& o) {
         ExpectStatisticsMatchTruth(o);
         EXPECT_GT(o.test->Stats().GetLostTo(), 0);
         EXPECT_EQ(o.test->Stats().GetLostFrom(), 0);
       }},
      {"LossFromTheGateway", &lossFrom, 5, false, false, 0,
       [](Outcome& o) {
         ExpectStatisticsMatchTruth(o);
         EXPECT_EQ(o.test->Stats().GetLostTo(), 0);
         EXPECT_GT(o.test->Stats().GetLostFrom(), 0);
       }},
      {"LossBothWays", &lossBoth, 5, false, false, 0,
       [](Outcome& o) {
         ExpectStatisticsMatchTruth(o);
         EXPECT_GE(o.test->Stats().GetLongestLossToRun(), 6);
         EXPECT_GE(o.test->Stats().GetLongestLossFromRun(), 4);
       }},
      // 60 ms on the way back: the one-way delay is half the round trip.
      {"AddedDelay", &delayed, 4, false, false, 0,
       [](Outcome& o) {
         LoadStatistics& stats = o.test->Stats();
         EXPECT_GE(stats.GetNewestAverageDelay(), 30);
         EXPECT_GE(stats.GetShortWindow().GetAvgDelay(), 30);
         EXPECT_GE(stats.GetShortWindow().GetMin(), 30);
         EXPECT_EQ(stats.GetLostTo(), 0);
       }},
      // Repeated echoes are counted as such, and the numbering goes on.
      {"DuplicateEchoes", &repeating, 4, false, false, 0,
       [](Outcome& o) {
         for (size_t i = 0; i < o.packets.size(); ++i) ASSERT_EQ(Word(o.packets[i].bytes, 0), i);
         LoadStatistics& stats = o.test->Stats();
         EXPECT_EQ(stats.GetDuplicateCount(), 2);
         const Truth t = TruthUpTo(o.truth, stats.GetNewestEchoSequence());
         EXPECT_GT(t.lastSeq, 50);
         EXPECT_EQ(stats.GetReceivedCount(), t.echoedUpToLast);
         EXPECT_EQ(stats.GetCumulativeLossTo(), 0);
         EXPECT_EQ(stats.GetCumulativeLossFrom(), 0);
         EXPECT_GE(o.events.size(), 2u);
       }},
      // The two echoes of the wrong size count as lost from the gateway and
      // nothing else.
      {"EchoesOf199And201Bytes", &badSizes, 3, false, false, 0,
       [](Outcome& o) {
         ExpectStatisticsMatchTruth(o);
         EXPECT_EQ(o.test->Stats().GetLostFrom(), 2);
         EXPECT_EQ(o.test->Stats().GetDuplicateCount(), 0);
       }},
      // Each of these echoes was preceded by a copy from another address.
      {"StrangersCopies", &strangers, 3, false, false, 0,
       [](Outcome& o) {
         ExpectStatisticsMatchTruth(o);
         EXPECT_EQ(o.test->Stats().GetDuplicateCount(), 0);
         EXPECT_EQ(o.test->Stats().GetLostFrom(), 0);
       }},
      {"EchoesFromAnotherPort", &otherPort, 3, false, false, 0,
       [](Outcome& o) {
         EXPECT_TRUE(o.result);
         EXPECT_GT(o.packets.size(), 50u);
         EXPECT_EQ(o.test->Stats().GetReceivedCount(), 0);
         EXPECT_EQ(o.test->Stats().GetPublicAddress(), "");
       }},
      {"Ipv6FlagWithAnIpv4OnlyGateway", &v4Only, 2, true, false, 0,
       [](Outcome& o) {
         EXPECT_FALSE(o.result);
         const std::string error =
             "Error - Could not resolve an ipv6 address for " + o.scenario->gateway->Address();
         EXPECT_EQ(o.test->ErrorText(), error);
         EXPECT_THAT(o.events,
                     ::testing::ElementsAre(RecordedEvent{EV_ERROR, error, "Load Test", ""}));
         EXPECT_TRUE(o.packets.empty());
       }},
      {"OverIpv6", &dual, 3, true, false, 0,
       [](Outcome& o) {
         EXPECT_TRUE(o.result);
         ASSERT_FALSE(o.packets.empty());
         EXPECT_EQ(o.packets.front().local, o.scenario->gateway->Address6());
         EXPECT_GT(o.test->Stats().GetReceivedCount(), 50);
       }},
      {"StopRequest", &stopped, 0, false, false, 1500,
       [](Outcome& o) {
         EXPECT_TRUE(o.result);
         const int64_t stopMs = MsBetween(o.stopAsked, o.ended);
         ::testing::Test::RecordProperty("stop_ms", static_cast<int>(stopMs));
         // A pass waits at most 20 ms (16 ms measured here); the margin is for
         // a loaded machine, against a run that would go on for a day.
         EXPECT_LT(stopMs, 1000);
         // Nothing holds the statistics' lock: another thread reads at once.
         LoadStatistics& stats = o.test->Stats();
         auto reader = std::async(std::launch::async, [&stats] { return stats.GetSentCount(); });
         ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
         EXPECT_EQ(reader.get(), static_cast<int>(o.packets.size()));
         // The test goes with its socket.
         o.test.reset();
       }},
  };

  std::string out;
  RunAll(scenarios, &out);
  // The bad echoes were told on standard output, once each, and nothing else was.
  EXPECT_THAT(out, HasSubstr(" on socket receive from(" + badSizes.Address() + "/" +
                             badSizes.Address() + ") Expected(200) Got(199)\n"));
  EXPECT_THAT(out, HasSubstr(" on socket receive from(" + badSizes.Address() + "/" +
                             badSizes.Address() + ") Expected(200) Got(201)\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

}  // namespace
