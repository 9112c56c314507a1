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
#include "SeenTruth.h"
#include "e2e/GatewayEmulator.h"
#include "framework/KrLogConsole.h"
#include "nettest/LoadTest.h"

namespace {

using e2e::EmulatorConfig;
using e2e::GatewayEmulator;
using e2e::LoadRecord;
using e2e::PacketRecord;
using e2etest::SeenTruth;
using e2etest::Word;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

void Bump(std::vector<int>& histogram, int index) {
  if (index >= static_cast<int>(histogram.size())) histogram.resize(index + 1, 0);
  ++histogram[index];
}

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
  // The figures each summary told.
  std::vector<LoadStatisticsSnapshot> summaries;

 protected:
  void Notify(int code, const std::string& a, const std::string& b) override {
    sentAt.emplace_back(code, Clock::now());
    if (code == EV_LOAD_UPDATE) summaries.push_back(Stats().GetSnapshot());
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

  krlib::KrLogConsole::Get()->Flush();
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
  krlib::KrLogConsole::Get()->Flush();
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

// How a run's figures are held against the ground truth.
struct Match {
  // The runs each way as the truth has them; where packets overtake each
  // other on the way to the gateway, two nearby runs may trade a packet
  // (the totals stay exact), and the histograms are checked to hold every
  // loss once instead.
  bool exactRuns = true;
  // Still on their way when the grace after the last send was over: only
  // a path slower than the grace leaves any.
  int maxInFlight = 0;
};

// The figures of a run against the ground truth, as far as the tester
// could know it: every figure, and what the windows covered.
SeenTruth ExpectStatisticsMatchTruth(Outcome& o, const Match& m = Match()) {
  const LoadStatisticsSnapshot r = o.test->Stats().GetSnapshot();
  EXPECT_EQ(static_cast<size_t>(r.sentCount), o.packets.size());
  EXPECT_EQ(static_cast<int64_t>(r.sentCount) - r.receivedCount - r.lostTo - r.lostFrom,
            r.inFlight);
  EXPECT_LE(r.inFlight, m.maxInFlight);
  const SeenTruth t = SeenTruth::Of(o.truth, r.sentCount, r.judgedCount, r.receivedCount);
  EXPECT_GT(t.answeredJudged, 50) << "the stream got echoes";
  // Answered after the judged packets: only what is not in flight.
  EXPECT_EQ(r.receivedCount, t.answeredJudged + (r.sentCount - r.judgedCount - r.inFlight));
  EXPECT_EQ(r.lostTo, t.lostTo);
  EXPECT_EQ(r.lostFrom, t.lostFrom);
  EXPECT_EQ(r.cumulativeLossTo, t.lostTo);
  EXPECT_EQ(r.cumulativeLossFrom, t.lostFrom);
  std::vector<int> toRuns, fromRuns;
  for (int64_t run : t.toRuns) Bump(toRuns, LoadStatistics::LossRunBucket(run - 1));
  for (int64_t run : t.fromRuns) Bump(fromRuns, LoadStatistics::LossRunBucket(run - 1));
  if (m.exactRuns) {
    EXPECT_EQ(r.longestLossToRun, t.longestTo);
    EXPECT_EQ(r.longestLossFromRun, t.longestFrom);
    EXPECT_EQ(r.lossToRuns, toRuns);
    EXPECT_EQ(r.lossFromRuns, fromRuns);
  } else {
    // Runs this short each have a bucket of their own.
    for (const auto& [runs, total] : {std::make_pair(r.lossToRuns, r.lostTo),
                                      std::make_pair(r.lossFromRuns, r.lostFrom)}) {
      EXPECT_LE(runs.size(), 10u);
      int64_t held = 0;
      for (size_t k = 0; k < runs.size() && k < 10; ++k) held += static_cast<int64_t>(k + 1) * runs[k];
      EXPECT_EQ(held, total);
    }
  }
  EXPECT_EQ(r.duplicates, t.duplicates);
  EXPECT_EQ(r.outOfSequence, t.outOfSequence);
  EXPECT_EQ(r.restarts, t.restarts);
  EXPECT_DOUBLE_EQ(r.lossToPercent, t.lostTo * 100.0 / r.judgedCount);
  EXPECT_EQ(r.shortWindow.GetCovered(), t.shortCovered);
  EXPECT_EQ(r.shortWindow.GetLost(), t.shortLost);
  EXPECT_EQ(r.longWindow.GetCovered(), t.longCovered);
  EXPECT_EQ(r.longWindow.GetLost(), t.longLost);
  // The delay figures went on to the end.
  EXPECT_TRUE(r.shortWindow.HasDelays());
  EXPECT_GT(r.summaryEchoes, 0);
  return t;
}

std::vector<int> Every(int from, int step, int below) {
  std::vector<int> at;
  for (int i = from; i < below; i += step) at.push_back(i);
  return at;
}

TEST(LoadTestE2ETest, StreamEventsAndStatisticsAgainstTheGateway) {
  GatewayEmulator clean, lossTo, lossFrom, lossBoth, heavyLoss, delayed, repeating, badSizes,
      strangers, otherPort, v4Only, dual, stopped;
  CVN_START_EMULATOR(clean, EmulatorConfig());
  CVN_START_EMULATOR(lossTo, EmulatorConfig().Set("seed", 3).Set("load.loss_to", 0.05));
  // The last packets keep their fates: no count after them would tell their way.
  CVN_START_EMULATOR(lossFrom,
                     EmulatorConfig().Set("seed", 4).Set("load.loss_from", 0.05).Set("load.impair_until", 200));
  CVN_START_EMULATOR(lossBoth, EmulatorConfig()
                                   .Set("seed", 5)
                                   .Set("load.loss_to", 0.03)
                                   .Set("load.loss_from", 0.03)
                                   .Set("load.drop_to", std::vector<int>{40, 41, 42, 43, 44, 45})
                                   .Set("load.drop_from", std::vector<int>{80, 81, 82, 83}));
  CVN_START_EMULATOR(heavyLoss, EmulatorConfig()
                                    .Set("seed", 6)
                                    .Set("load.loss_to", 0.2)
                                    .Set("load.loss_from", 0.2));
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

         // Begin, a summary every 2 s from the start, one more at the end,
         // and nothing after that.
         const std::string host = o.test->Host();
         ASSERT_FALSE(o.events.empty());
         EXPECT_EQ(o.events.front(), (RecordedEvent{EV_LOAD_BEGIN, host, "", ""}));
         EXPECT_EQ(host, o.scenario->gateway->Address() + "/" + o.scenario->gateway->Address());
         std::vector<Clock::time_point> updates;
         for (const auto& e : o.test->sentAt) {
           if (e.first == EV_LOAD_UPDATE) updates.push_back(e.second);
         }
         ASSERT_GE(updates.size(), 3u);
         EXPECT_LE(updates.size(), 4u);
         EXPECT_LT(MsBetween(o.test->sentAt.front().second, updates.front()), 500);
         // A summary is due 2 s after the pass that made the last one, and
         // each is told at the end of its pass: a pass held up on a busy
         // machine brings the next notice closer, never down to every second.
         for (size_t i = 1; i + 1 < updates.size(); ++i) {
           EXPECT_GE(MsBetween(updates[i - 1], updates[i]), 1500);
         }
         EXPECT_LT(MsBetween(updates.back(), o.ended), 100);
         EXPECT_EQ(o.events.size(), 1 + updates.size());
         for (size_t i = 1; i < o.events.size(); ++i) {
           EXPECT_EQ(o.events[i], (RecordedEvent{EV_LOAD_UPDATE, host, "", ""}));
         }
         // The process-wide statistics, and the address the gateway saw.
         ASSERT_EQ(&o.test->Stats(), LoadStatistics::Instance());
         ExpectStatisticsMatchTruth(o);
         EXPECT_EQ(o.test->Stats().GetLostTo(), 0);
         // The first echo (count 0) answers packet 0: no window lost anything.
         EXPECT_EQ(o.test->Stats().GetLongWindow().GetLost(), 0);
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
      // The last figures cover the whole run, its last second included.
      {"TwentyPercentLossBothWaysToTheEnd", &heavyLoss, 6, false, false, 0,
       [](Outcome& o) {
         const SeenTruth t = ExpectStatisticsMatchTruth(o);
         EXPECT_GT(t.lostTo, 40);
         EXPECT_GT(t.lostFrom, 30);
         // Every packet the gateway dropped is counted, the last ones too.
         int64_t dropped = 0;
         for (const LoadRecord& r : o.truth) {
           if (r.fate == "dropped_to" || r.fate == "dropped_from") ++dropped;
         }
         EXPECT_EQ(o.test->Stats().GetLostTo() + o.test->Stats().GetLostFrom(), dropped);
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
         ExpectStatisticsMatchTruth(o);
         EXPECT_EQ(o.test->Stats().GetDuplicateCount(), 2);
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
      // Half a minute, stopped after 1.5 s: a lost stop fails the test when
      // the half minute is up, not when the test program's time runs out.
      {"StopRequest", &stopped, 30, false, false, 1500,
       [](Outcome& o) {
         EXPECT_TRUE(o.result);
         const int64_t stopMs = MsBetween(o.stopAsked, o.ended);
         ::testing::Test::RecordProperty("stop_ms", static_cast<int>(stopMs));
         // A pass waits at most 20 ms (16 ms measured here); the margin is for
         // a loaded machine.
         EXPECT_LT(stopMs, 1000);
         // The stop was summarised once more.
         ASSERT_FALSE(o.test->sentAt.empty());
         EXPECT_EQ(o.test->sentAt.back().first, EV_LOAD_UPDATE);
         EXPECT_GE(o.test->sentAt.back().second, o.stopAsked);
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
  // The bad echoes were told on the console: the first as it came, the
  // other one counted at the summary; nothing else was printed.
  const std::string host = badSizes.Address() + "/" + badSizes.Address();
  EXPECT_THAT(out, HasSubstr(" on socket receive from(" + host + ") Expected(200) Got(199)\n"));
  EXPECT_THAT(out, HasSubstr("Error - 1 more failed or wrong-sized receives from(" + host +
                             ") since the last summary\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// Gateways that restart, reorder, repeat and lose, alone and together: every
// figure equals the ground truth as far as the tester could see it, the
// numbering never goes back, and the delays go on after every restart.
TEST(LoadTestE2ETest, RestartsReorderingAndRepeatsAgainstTheGroundTruth) {
  struct Gateway {
    const char* name;
    EmulatorConfig config;
    int seconds;
    Match match = Match();
  };
  // Runs of 8 s send about 400 packets. Reordering stops from packet 250
  // on, so that the run's last echoes have all come back when it ends.
  const Gateway gateways[] = {
      {"CountRestartsNothingLost",
       EmulatorConfig().Set("load.count_restart_at", Every(100, 100, 2000)), 8},
      {"RenumberingRestartsNothingLost",
       EmulatorConfig().Set("load.restart_at", Every(100, 100, 2000)), 8},
      {"BothRestartsWithLossAndRepeats",
       EmulatorConfig()
           .Set("seed", 11)
           .Set("load.restart_at", Every(90, 180, 2000))
           .Set("load.count_restart_at", Every(180, 180, 2000))
           .Set("load.loss_to", 0.05)
           .Set("load.loss_from", 0.05)
           .Set("load.duplicate", 0.03),
       8},
      {"RepeatEvery30AndLossBothWays",
       EmulatorConfig()
           .Set("seed", 12)
           .Set("load.duplicate_at", Every(5, 30, 2000))
           .Set("load.loss_to", 0.05)
           .Set("load.loss_from", 0.05),
       8},
      {"JitterReordersWithLossBothWays",
       EmulatorConfig()
           .Set("seed", 13)
           .Set("load.delay_ms", 5)
           .Set("load.jitter_ms", 40)
           .Set("load.keep_order", false)
           .Set("load.loss_to", 0.05)
           .Set("load.loss_from", 0.05)
           .Set("load.impair_until", 250),
       8},
      {"HeldEchoesWithLossAndRestarts",
       EmulatorConfig()
           .Set("seed", 14)
           .Set("load.reorder", 0.05)
           .Set("load.loss_to", 0.05)
           .Set("load.loss_from", 0.05)
           .Set("load.count_restart_at", std::vector<int>{120})
           .Set("load.restart_at", std::vector<int>{200})
           .Set("load.impair_until", 250),
       8},
      // Packets overtake each other on the way to the gateway too, so that a
      // later one is counted first, and echoes come back in any order: no
      // restart, and every loss told the way it went.
      {"JitterBothWaysWithLossBothWays",
       EmulatorConfig()
           .Set("seed", 15)
           .Set("load.to_delay_ms", 5)
           .Set("load.to_jitter_ms", 40)
           .Set("load.delay_ms", 5)
           .Set("load.jitter_ms", 40)
           .Set("load.keep_order", false)
           .Set("load.loss_to", 0.05)
           .Set("load.loss_from", 0.05)
           .Set("load.impair_until", 450),
       10, Match{false, 0}},
      // A packet doubled on the way is counted twice by the gateway: the
      // copy's echo carries the extra count, which moves no loss.
      {"CopiesOnTheWayThereWithLossBothWays",
       EmulatorConfig()
           .Set("seed", 16)
           .Set("load.duplicate_to", 0.05)
           .Set("load.loss_to", 0.05)
           .Set("load.loss_from", 0.05)
           .Set("load.impair_until", 350),
       8},
      // Packets overtake each other both ways around restarts of both kinds,
      // and some are doubled on the way there: packets 164 and 301 reach
      // the gateway after the packet it restarts with (the first makes it go
      // back to numbering the stream as the tester does). Each restart is
      // counted once.
      {"RestartsAmongPacketsOvertakingBothWays",
       EmulatorConfig()
           .Set("seed", 17)
           .Set("load.to_delay_ms", 5)
           .Set("load.to_jitter_ms", 40)
           .Set("load.delay_ms", 5)
           .Set("load.jitter_ms", 40)
           .Set("load.keep_order", false)
           .Set("load.duplicate_to", 0.05)
           .Set("load.restart_at", std::vector<int>{165})
           .Set("load.count_restart_at", std::vector<int>{302})
           .Set("load.impair_until", 450),
       10, Match{false, 0}},
      // A 1.2 s round trip, every other echo 60 ms later: reordering on a
      // slow path loses nothing. The last echoes are on their way when the
      // second of grace is over.
      {"SlowPathWithReordering",
       EmulatorConfig()
           .Set("load.delay_ms", 1200)
           .Set("load.delay_cycle_ms", std::vector<int>{60, 0})
           .Set("load.keep_order", false),
       10, Match{true, 20}},
      // The renumbered echoes come two seconds after their packets: the send
      // tick still finds them.
      {"RenumberingRestartOnA2sPath",
       EmulatorConfig().Set("load.delay_ms", 2000).Set("load.restart_at", std::vector<int>{150}),
       10, Match{true, 60}},
  };
  std::vector<std::unique_ptr<GatewayEmulator>> emulators;
  std::vector<Scenario> scenarios;
  for (const Gateway& g : gateways) {
    emulators.push_back(std::make_unique<GatewayEmulator>());
    CVN_START_EMULATOR(*emulators.back(), g.config);
    const Match match = g.match;
    scenarios.push_back({g.name, emulators.back().get(), g.seconds, false, false, 0,
                         [match](Outcome& o) {
                           EXPECT_TRUE(o.result);
                           for (size_t i = 0; i < o.packets.size(); ++i)
                             ASSERT_EQ(Word(o.packets[i].bytes, 0), i) << "numbering went back";
                           const SeenTruth t = ExpectStatisticsMatchTruth(o, match);
                           const LoadStatistics& stats = o.test->Stats();
                           // A 2 s summary each with echoes: none froze after a restart.
                           EXPECT_GE(stats.GetSummaryCount(), 4);
                           EXPECT_GE(stats.GetJitterHistory().size(), 4u);
                           if (t.restarts > 0) {
                             EXPECT_GT(stats.GetRestartCount(), 0);
                           }
                         }});
  }
  std::string out;
  RunAll(scenarios, &out);
  EXPECT_EQ(out, "");
  const std::string expectRestarts[] = {"CountRestartsNothingLost", "RenumberingRestartsNothingLost"};
  for (const Scenario& s : scenarios) {
    for (const std::string& name : expectRestarts) {
      if (s.name == name) {
        EXPECT_GE(s.gateway->Totals().restarts, 3) << name;
      }
    }
  }
}

// A gateway that never answers, and ones that stop answering: what is
// never answered is lost once its echo is overdue, on the way there while
// nothing tells otherwise, summary by summary and in the last figures; the
// notes say what came back, and nothing is graded as if the path were clean.
TEST(LoadTestE2ETest, SilentGateways) {
  GatewayEmulator closed, gone, echoesLost, answersNothing;
  CVN_START_EMULATOR(closed, EmulatorConfig().Set("contact.mode", "closed"));
  CVN_START_EMULATOR(gone, EmulatorConfig().Set("load.gone_from", 100));
  CVN_START_EMULATOR(echoesLost, EmulatorConfig().Set("load.drop_from", Every(100, 1, 5000)));
  CVN_START_EMULATOR(answersNothing, EmulatorConfig()
                                         .Set("load.echo_tick", false)
                                         .Set("load.restart_at", std::vector<int>{100}));
  // After the first 100 packets: lost once a second old, the last second in
  // flight until the end of the run, every figure told at every summary.
  const auto lostAfter100 = [](Outcome& o, const std::string& note) {
    EXPECT_TRUE(o.result);
    const LoadStatisticsSnapshot r = o.test->Stats().GetSnapshot();
    EXPECT_EQ(r.receivedCount, 100);
    EXPECT_EQ(r.lostTo, r.sentCount - 100);
    EXPECT_EQ(r.lostFrom, 0);
    EXPECT_EQ(r.inFlight, 0);
    EXPECT_EQ(LoadStatistics::NoEchoNote(r), note);
    EXPECT_FALSE(r.shortWindow.HasDelays());
    EXPECT_EQ(r.shortWindow.GetLost(), 50);
    int64_t lostBefore = 0;
    for (const LoadStatisticsSnapshot& summary : o.test->summaries) {
      EXPECT_GE(summary.lostTo + summary.lostFrom, lostBefore);
      lostBefore = summary.lostTo + summary.lostFrom;
      // The last second, and a pass of the stream, are in flight.
      EXPECT_LE(summary.inFlight, 60);
      if (summary.sentCount > 300) {
        EXPECT_GE(summary.lostTo, summary.sentCount - 100 - 60);
      }
    }
    EXPECT_GE(o.test->summaries.size(), 3u);
  };
  std::vector<Scenario> scenarios = {
      {"NeverAnswers", &closed, 5, false, false, 0,
       [](Outcome& o) {
         EXPECT_TRUE(o.result);
         const LoadStatisticsSnapshot r = o.test->Stats().GetSnapshot();
         EXPECT_GT(r.sentCount, 150);
         EXPECT_EQ(r.receivedCount, 0);
         EXPECT_EQ(r.lostTo, r.sentCount);
         EXPECT_EQ(r.lostFrom, 0);
         EXPECT_EQ(r.inFlight, 0);
         EXPECT_EQ(LoadStatistics::NoEchoNote(r), "No echo has come back from the VRX yet");
         EXPECT_FALSE(r.shortWindow.HasDelays());
         EXPECT_EQ(r.shortWindow.GetLost(), r.shortWindow.GetCovered());
         EXPECT_GT(r.shortWindow.GetCovered(), 0);
       }},
      {"GoneAfter2Seconds", &gone, 8, false, false, 0,
       [lostAfter100](Outcome& o) {
         lostAfter100(o, "No echo came back from the VRX in the last 2 seconds");
       }},
      // The gateway still counts them, but no echo tells it any more.
      {"EchoesLostAfter2Seconds", &echoesLost, 8, false, false, 0,
       [lostAfter100](Outcome& o) {
         lostAfter100(o, "No echo came back from the VRX in the last 2 seconds");
       }},
      // It numbers anew and echoes no tick: its echoes name packets long
      // answered.
      {"EchoesThatAnswerNothingSent", &answersNothing, 8, false, false, 0,
       [lostAfter100](Outcome& o) {
         lostAfter100(o,
                      "Echoes came back from the VRX in the last 2 seconds, but none answered "
                      "a packet sent");
       }},
  };
  std::string out;
  RunAll(scenarios, &out);
  // The closed port refuses every packet: a line or two per summary, not per packet.
  const size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  EXPECT_GT(lines, 0u);
  EXPECT_LE(lines, 2u * 5u) << out;
}

}  // namespace
