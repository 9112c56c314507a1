#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <thread>
#include <type_traits>
#include <utility>

#include "CaseName.h"
#include "LoadStreamSim.h"
#include "nettest/LoadStatistics.h"

namespace {

using Fate = LoadStreamSim::Fate;

struct WindowExpect {
  int avg, min, max, lost;
  double stdDev;
};

void ExpectWindow(const StatsWindow& w, const WindowExpect& e, const char* which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(w.GetAvgDelay(), e.avg);
  EXPECT_EQ(w.GetMin(), e.min);
  EXPECT_EQ(w.GetMax(), e.max);
  EXPECT_EQ(w.GetLost(), e.lost);
  EXPECT_NEAR(w.GetStdDev(), e.stdDev, 1e-9);
}

// ---------------------------------------------------------------------------
// Whole streams against a simulated gateway: windows and losses.

struct StreamCase {
  const char* name;
  int packets;
  std::function<Fate(int)> fate;
  std::function<int(int)> delay;
  uint32_t startTick;
  WindowExpect shortWindow;
  WindowExpect longWindow;
  int lostTo;  // both result sets, after the run
  int lostFrom;
};

Fate AllDelivered(int) { return LoadStreamSim::kDelivered; }

int Flat20(int) { return 20; }

// clang-format off
const StreamCase kStreams[] = {
  {"clean 20 ms path", 1100, AllDelivered, Flat20, 1000,
   {20, 20, 20, 0, 0.0}, {20, 20, 20, 0, 0.0}, 0, 0},
  // Each 50-packet short window holds 5 lost packets, the long one 100;
  // the average stays that of the packets that came back.
  {"every 10th lost towards the gateway", 1100,
   [](int s) { return s % 10 == 0 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered; },
   Flat20, 1000, {20, 20, 20, 5, 0.0}, {20, 20, 20, 100, 0.0}, 110, 0},
  {"every 10th lost from the gateway", 1100,
   [](int s) { return s % 10 == 5 ? LoadStreamSim::kLostFrom : LoadStreamSim::kDelivered; },
   Flat20, 1000, {20, 20, 20, 5, 0.0}, {20, 20, 20, 100, 0.0}, 0, 110},
  // Lost from must not subtract the loss towards the gateway a second time.
  {"5 percent lost each way", 1100,
   [](int s) {
       return s % 20 == 5    ? LoadStreamSim::kLostTo
              : s % 20 == 15 ? LoadStreamSim::kLostFrom
                             : LoadStreamSim::kDelivered;
   },
   Flat20, 1000, {20, 20, 20, 5, 0.0}, {20, 20, 20, 100, 0.0}, 55, 55},
  {"bursts both ways", 1100,
   [](int s) {
       if (s >= 300 && s < 315)
           return LoadStreamSim::kLostTo;
       if (s >= 700 && s < 704)
           return LoadStreamSim::kLostFrom;
       return LoadStreamSim::kDelivered;
   },
   Flat20, 1000, {20, 20, 20, 0, 0.0}, {20, 20, 20, 19, 0.0}, 15, 4},
  {"delays alternating 10 and 30 ms", 1100, AllDelivered,
   [](int s) { return s % 2 ? 30 : 10; }, 1000, {20, 10, 30, 0, 10.0}, {20, 10, 30, 0, 10.0},
   0, 0},
  // Loss and varying delay together: average and deviation are those of the
  // 45 (900) packets that came back, not of the whole window.
  {"every 10th lost, delays alternating 10 and 30 ms", 1100,
   [](int s) { return s % 10 == 0 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered; },
   [](int s) { return s % 2 ? 30 : 10; }, 1000, {21, 10, 30, 5, 9.938701010583715},
   {21, 10, 30, 100, 9.938701010583715}, 110, 0},
  // Exactly full: the newest second is still on its way and must not count.
  // The gateway's first echo carries count 0 and answers packet 0 all the same.
  // Once the run is over, the second that never came back is lost, and
  // nothing tells which way.
  {"1050 sent, newest second in flight", 1050,
   [](int s) { return s >= 1000 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered; },
   Flat20, 1000, {20, 20, 20, 0, 0.0}, {20, 20, 20, 0, 0.0}, 50, 0},
  // Both windows cover sequences 0..49 only, the first second of the run.
  {"100 sent, newest second in flight", 100,
   [](int s) { return s >= 50 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered; },
   Flat20, 1000, {20, 20, 20, 0, 0.0}, {20, 20, 20, 0, 0.0}, 50, 0},
  // Before the 20 s window is full it covers what was sent: a lossy start
  // shows as such, not as a clean one. The windows end with packet 351, the
  // last one a second older than the newest echo.
  {"400 sent, every 4th lost towards the gateway", 400,
   [](int s) { return s % 4 == 1 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered; },
   Flat20, 1000, {20, 20, 20, 12, 0.0}, {20, 20, 20, 88, 0.0}, 100, 0},
  // The 32-bit tick wraps in the middle of the long window.
  {"send ticks wrapping past 2^32", 1100, AllDelivered, Flat20, 0xFFFFFFFFu - 20u * 600u,
   {20, 20, 20, 0, 0.0}, {20, 20, 20, 0, 0.0}, 0, 0},
};
// clang-format on

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, WindowsAndLosses) {
  const StreamCase& c = GetParam();
  LoadStatistics stats(1);
  LoadStreamSim sim(stats, c.startTick);
  sim.Run(0, c.packets, c.fate, c.delay);
  sim.Summary();

  ExpectWindow(stats.GetShortWindow(), c.shortWindow, "short");
  ExpectWindow(stats.GetLongWindow(), c.longWindow, "long");
  sim.FinalSummary();
  EXPECT_EQ(stats.GetLostTo(), c.lostTo);
  EXPECT_EQ(stats.GetLostFrom(), c.lostFrom);
  EXPECT_EQ(stats.GetCumulativeLossTo(), c.lostTo);
  EXPECT_EQ(stats.GetCumulativeLossFrom(), c.lostFrom);
  EXPECT_EQ(stats.GetSentCount(), c.packets);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kStreams), CaseName());

TEST(LoadStatisticsTest, LossPercentagesOfTheJudgedPackets) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 1000, [](int s) {
    return s % 20 == 5    ? LoadStreamSim::kLostTo
           : s % 20 == 15 ? LoadStreamSim::kLostFrom
                          : LoadStreamSim::kDelivered;
  });
  sim.FinalSummary();
  // 1000 packets judged; 950 of them reached the gateway.
  EXPECT_EQ(stats.GetLostTo(), 50);
  EXPECT_DOUBLE_EQ(stats.GetLossToPercent(), 50 * 100.0 / 1000);
  EXPECT_EQ(stats.GetLostFrom(), 50);
  EXPECT_DOUBLE_EQ(stats.GetLossFromPercent(), 50 * 100.0 / 950);
  // Both result sets see the same losses.
  EXPECT_EQ(stats.GetCumulativeLossTo(), 50);
  EXPECT_EQ(stats.GetCumulativeLossFrom(), 50);
  EXPECT_EQ(stats.GetEchoLossToPercent(), stats.GetLossToPercent());
  EXPECT_EQ(stats.GetEchoLossFromPercent(), stats.GetLossFromPercent());
}

// The gateway's count is the number of packets it received before the one it
// answers, so its first echo carries 0 for sequence 0: nothing was lost here.
TEST(LoadStatisticsTest, CleanPathReadsNoLossEitherWay) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  const int sentCounts[] = {1, 2, 300};
  int sent = 0;
  for (int upTo : sentCounts) {
    SCOPED_TRACE(upTo);
    sim.Run(sent, upTo, AllDelivered);
    sent = upTo;
    sim.Summary();
    EXPECT_EQ(stats.GetLostTo(), 0);
    EXPECT_EQ(stats.GetLostFrom(), 0);
    EXPECT_EQ(stats.GetLossToPercent(), 0.0);
    EXPECT_EQ(stats.GetLossFromPercent(), 0.0);
    EXPECT_EQ(stats.GetLossThisMinute(), 0);
    EXPECT_EQ(stats.GetLongestLossToRun(), 0);
    EXPECT_TRUE(stats.GetLossToRunHistogram().empty());
    EXPECT_EQ(stats.GetShortWindow().GetLost(), 0);
    EXPECT_EQ(stats.GetLongWindow().GetLost(), 0);
  }
  // Everything sent came back: nothing is in flight either.
  EXPECT_EQ(stats.GetSentCount() - stats.GetReceivedCount() - stats.GetLostTo() -
                stats.GetLostFrom(),
            0);
}

// A packet's fate is judged once its echo is overdue, a second after the
// send on a fast path: until then a missing echo may still come, and the
// packet is in flight. The counts of the packets around it, all answered,
// tell that the gateway got it. At the end, after the grace, every
// unanswered packet is lost.
TEST(LoadStatisticsTest, LossIsJudgedOnceTheEchoIsOverdue) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  auto inFlight = [&stats] {
    return stats.GetSentCount() - stats.GetReceivedCount() - stats.GetLostTo() -
           stats.GetLostFrom();
  };
  sim.Run(0, 200, [](int s) { return s == 170 ? LoadStreamSim::kLostFrom : LoadStreamSim::kDelivered; });
  sim.Summary();
  EXPECT_EQ(stats.GetLostTo() + stats.GetLostFrom(), 0);
  EXPECT_EQ(inFlight(), 1);
  // 170 is a second old (and 40 ms).
  sim.Run(200, 221, AllDelivered);
  sim.Summary();
  EXPECT_EQ(stats.GetLostTo(), 0);
  EXPECT_EQ(stats.GetLostFrom(), 1);
  EXPECT_EQ(stats.GetLossThisMinute(), 1);
  EXPECT_EQ(inFlight(), 0);
  EXPECT_EQ(stats.GetLossFromRunHistogram(), std::vector<int>{1});
  EXPECT_TRUE(stats.GetLossToRunHistogram().empty());

  // The last packets never come back: lost once the run is over, and with
  // no count after them, on the way there.
  sim.Run(221, 250, [](int s) { return s == 245 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered; });
  sim.Run(250, 253, [](int) { return LoadStreamSim::kInFlight; });
  sim.Summary();
  EXPECT_EQ(inFlight(), 4);
  sim.FinalSummary();
  EXPECT_EQ(stats.GetLostTo(), 4);
  EXPECT_EQ(stats.GetLostFrom(), 1);
  EXPECT_EQ(inFlight(), 0);
  EXPECT_EQ(stats.GetSnapshot().judgedCount, 253);
}

// Echoes that take longer than a second: nothing is judged before they are
// overdue for the round trips seen, so none of them is lost, and the windows
// read no loss either.
TEST(LoadStatisticsTest, SlowPathLosesNothing) {
  const int roundTrips[] = {1400, 2200};
  for (int roundTripMs : roundTrips) {
    SCOPED_TRACE(roundTripMs);
    LoadStatistics stats(1);
    LoadStreamSim sim(stats);
    const int packetsOnTheWay = roundTripMs / 20;
    for (int s = 0; s < 1400; ++s) {
      sim.Send(s);
      const int answered = s - packetsOnTheWay;
      // Every other echo 60 ms later: the echoes come back reordered.
      if (answered >= 0 && answered % 2 == 0) sim.Echo(answered, answered, sim.SendTick(s) + 1);
      if (answered >= 3 && answered % 2 == 1)
        sim.Echo(answered - 2, answered - 2, sim.SendTick(s) + 1);
      if (s % 100 == 99) {
        sim.Summary();
        EXPECT_EQ(stats.GetLostTo() + stats.GetLostFrom(), 0) << s;
        if (s > 400) {
          EXPECT_EQ(stats.GetShortWindow().GetLost(), 0) << s;
          EXPECT_EQ(stats.GetShortWindow().GetCovered(), 50) << s;
        }
      }
    }
    sim.FinalSummary();
    EXPECT_EQ(stats.GetLostTo() + stats.GetLostFrom(), 0);
    // The last echoes were still on their way when the grace was over.
    const LoadStatisticsSnapshot r = stats.GetSnapshot();
    EXPECT_GT(r.inFlight, 0);
    EXPECT_EQ(r.sentCount, r.receivedCount + r.inFlight);
  }
}

// A gateway that never answers: its packets are in flight while an echo
// could still come (five seconds, the longest wait, with no round trip
// seen), then lost, all of them on the way there; after the run, all sent.
TEST(LoadStatisticsTest, GatewayThatNeverAnswersLosesEverything) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 250, [](int) { return LoadStreamSim::kInFlight; });
  sim.Summary();
  EXPECT_EQ(stats.GetLostTo() + stats.GetLostFrom(), 0);
  sim.Run(250, 300, [](int) { return LoadStreamSim::kInFlight; });
  sim.Summary();
  EXPECT_EQ(stats.GetLostTo(), 50);
  sim.Run(300, 3000, [](int) { return LoadStreamSim::kInFlight; });
  sim.FinalSummary();
  const LoadStatisticsSnapshot r = stats.GetSnapshot();
  EXPECT_EQ(r.lostTo, 3000);
  EXPECT_EQ(r.lostFrom, 0);
  EXPECT_EQ(r.inFlight, 0);
  EXPECT_EQ(r.lossToPercent, 100.0);
  EXPECT_EQ(r.lossFromPercent, 0.0);
  EXPECT_EQ(r.receivedCount, 0);
  EXPECT_EQ(r.summaryEchoes, 0);
  EXPECT_EQ(r.longestLossToRun, 3000);
  EXPECT_EQ(LoadStatistics::NoEchoNote(r), "No echo has come back from the VRX yet");
}

// A gateway that answers one packet and then falls silent: its packets are
// lost once their echo is overdue, twice that one round trip, never before
// a second nor after five.
TEST(LoadStatisticsTest, SilenceAfterOneEchoIsJudgedByItsRoundTrip) {
  struct Row {
    int roundTripMs;
    int lostAt6s;  // packets 1.. sent at least the overdue time before 6 s
  };
  const Row rows[] = {
      {20, 250},    // a second: packets 1..250
      {2000, 100},  // four seconds: packets 1..100
      {3500, 50},   // five seconds, not seven: packets 1..50
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.roundTripMs);
    LoadStatistics stats(1);
    LoadStreamSim sim(stats);
    sim.Packet(0, LoadStreamSim::kDelivered, r.roundTripMs / 2);
    sim.Run(1, 301, [](int) { return LoadStreamSim::kInFlight; });
    // The clock reads 6 s after the first send.
    sim.Summary();
    EXPECT_EQ(stats.GetLostTo() + stats.GetLostFrom(), r.lostAt6s);
  }
}

// The note of each summary tells what came back in its own 2 seconds.
TEST(LoadStatisticsTest, NoteOfEachSummaryTellsItsOwnEchoes) {
  struct Step {
    int packets;  // sent in the stretch, answered unless `silent`
    bool silent;
    int strays;   // datagrams in the stretch that answer no packet sent
    const char* note;
  };
  const Step steps[] = {
      {100, true, 0, "No echo has come back from the VRX yet"},
      {100, false, 1, ""},
      {100, true, 1,
       "Echoes came back from the VRX in the last 2 seconds, but none answered a packet sent"},
      {100, true, 0, "No echo came back from the VRX in the last 2 seconds"},
      {100, false, 0, ""},
  };
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  int sent = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(sent);
    sim.Run(sent, sent + step.packets, [&step](int) {
      return step.silent ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered;
    });
    sent += step.packets;
    for (int i = 0; i < step.strays; ++i) {
      EXPECT_FALSE(sim.EchoWord(1000000u + i, 7, 5, sim.Now()));
    }
    sim.Summary();
    EXPECT_EQ(LoadStatistics::NoEchoNote(stats.GetSnapshot()), step.note);
  }
}

// A gateway that goes away for good: what it never answers is lost a second
// after the send, on the way there (nothing tells otherwise), summary by
// summary and in the run's last figures; in flight is only the last second.
TEST(LoadStatisticsTest, GatewayGoneForGoodLosesWhatFollows) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 300,
          [](int s) { return s == 40 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered; });
  sim.Summary();
  int lostBefore = stats.GetLostTo();
  for (int upTo = 400; upTo <= 2500; upTo += 100) {
    SCOPED_TRACE(upTo);
    sim.Run(upTo - 100, upTo, [](int) { return LoadStreamSim::kInFlight; });
    sim.Summary();
    const LoadStatisticsSnapshot r = stats.GetSnapshot();
    EXPECT_GE(r.lostTo, lostBefore);
    lostBefore = r.lostTo;
    EXPECT_EQ(r.lostFrom, 0);
    EXPECT_EQ(r.inFlight, 50);
    EXPECT_EQ(r.lostTo, 1 + (upTo - 50 - 300));
    EXPECT_EQ(r.shortWindow.GetLost(), 50);
    EXPECT_EQ(LoadStatistics::NoEchoNote(r),
              "No echo came back from the VRX in the last 2 seconds");
  }
  sim.FinalSummary();
  const LoadStatisticsSnapshot r = stats.GetSnapshot();
  EXPECT_EQ(r.lostTo, 1 + 2200);
  EXPECT_EQ(r.inFlight, 0);
  EXPECT_EQ(r.receivedCount, 299);
  EXPECT_EQ(r.longestLossToRun, 2200);
  std::vector<int> runs(LoadStatistics::LossRunBucket(2199) + 1, 0);
  runs[0] = 1;
  runs[LoadStatistics::LossRunBucket(2199)] = 1;
  EXPECT_EQ(r.lossToRuns, runs);
  EXPECT_NE(stats.FormatCsvLine().find(", 2500, 0, 2201, 0, 2200, 0, "), std::string::npos)
      << stats.FormatCsvLine();
}

// Echoes lost on the way back for a while: lost on the way there while
// nothing tells otherwise, then, once the echoes come back with the counts
// the gateway gave meanwhile, lost on the way back; the total never falls.
TEST(LoadStatisticsTest, OutageOnTheWayBackSettlesWhenEchoesReturn) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  int totalBefore = 0;
  bool sawTo = false;
  for (int upTo = 100; upTo <= 1000; upTo += 100) {
    sim.Run(upTo - 100, upTo, [](int s) {
      return s >= 100 && s < 400 ? LoadStreamSim::kLostFrom : LoadStreamSim::kDelivered;
    });
    sim.Summary();
    const int total = stats.GetLostTo() + stats.GetLostFrom();
    EXPECT_GE(total, totalBefore) << upTo;
    totalBefore = total;
    sawTo = sawTo || stats.GetLostTo() > 0;
  }
  EXPECT_TRUE(sawTo);
  sim.FinalSummary();
  EXPECT_EQ(stats.GetLostTo(), 0);
  EXPECT_EQ(stats.GetLostFrom(), 300);
  EXPECT_EQ(stats.GetLongestLossFromRun(), 300);
  std::vector<int> runs(LoadStatistics::LossRunBucket(299) + 1, 0);
  runs[LoadStatistics::LossRunBucket(299)] = 1;
  EXPECT_EQ(stats.GetLossFromRunHistogram(), runs);
  EXPECT_TRUE(stats.GetLossToRunHistogram().empty());
}

// Packet 100's echo comes after the packet was judged lost, while the count
// the gateway gave it still waits on packet 104, lost on the way there and
// too young to be judged. The late echo carries that count, so no missing
// count will tell of 100: the echo itself must, that 100 reached the gateway
// and was lost on the way back. 104 stays lost on the way there.
TEST(LoadStatisticsTest, LateEchoTellsItsPacketReachedTheGateway) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 149, [](int s) {
    if (s == 100) return LoadStreamSim::kLostFrom;
    return s == 104 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered;
  });
  // At 148's echo 100 is a second old, 104 is not.
  sim.Summary();
  ASSERT_EQ(stats.GetSnapshot().judgedCount, 101);
  // The gateway counted 100 packets before it.
  sim.Echo(100, 100, sim.Now() + 10);
  sim.Run(149, 300, AllDelivered);
  sim.FinalSummary();
  EXPECT_EQ(stats.GetLostTo(), 1);
  EXPECT_EQ(stats.GetLostFrom(), 1);
  EXPECT_EQ(stats.GetReceivedCount(), 298);
}

// A run that ends right after a summary: the last summary's own stretch is
// only the grace, with no echo in it, yet the gateway answered all along.
TEST(LoadStatisticsTest, RunEndingRightAfterASummaryKeepsItsEchoes) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 300, AllDelivered);
  sim.Summary();
  sim.FinalSummary();
  const LoadStatisticsSnapshot r = stats.GetSnapshot();
  EXPECT_GT(r.summaryEchoes, 0);
  EXPECT_EQ(LoadStatistics::NoEchoNote(r), "");
}

// A silent gateway's windows: they cover the packets judged (five seconds
// old, as long as no echo ever came), all of them lost, and show no delays.
TEST(LoadStatisticsTest, SilentGatewayWindowsCoverWhatWasJudged) {
  struct Row {
    int sent, shortCovered, longCovered;
  };
  // 250 packets are five seconds; the ring holds 1050.
  const Row rows[] = {
      {0, 0, 0},       {250, 0, 0},     {251, 1, 1},    {300, 50, 50},
      {1049, 50, 799}, {1050, 50, 800}, {5000, 50, 800},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sent);
    LoadStatistics stats(1);
    LoadStreamSim sim(stats);
    sim.Run(0, r.sent, [](int) { return LoadStreamSim::kInFlight; });
    sim.Summary();
    for (const auto& [w, covered] : {std::make_pair(stats.GetShortWindow(), r.shortCovered),
                                     std::make_pair(stats.GetLongWindow(), r.longCovered)}) {
      EXPECT_EQ(w.GetCovered(), covered);
      EXPECT_EQ(w.GetLost(), covered);
      EXPECT_EQ(w.GetLossPercent(), covered > 0 ? 100.0 : 0.0);
      EXPECT_FALSE(w.HasDelays());
      EXPECT_EQ(w.GetMin(), 0);
      EXPECT_EQ(w.GetAvgDelay(), 0);
      EXPECT_EQ(w.GetMax(), 0);
      EXPECT_EQ(w.GetStdDev(), 0.0);
    }
  }
}

TEST(LoadStatisticsTest, LoopbackDelaysKeepAverageWithinMinAndMax) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 200, AllDelivered, [](int) { return 0; });
  sim.Summary();
  const StatsWindow w = stats.GetShortWindow();
  EXPECT_TRUE(w.HasDelays());
  EXPECT_EQ(w.GetMin(), 0);
  EXPECT_EQ(w.GetAvgDelay(), 0);
  EXPECT_EQ(w.GetMax(), 0);
  EXPECT_EQ(w.GetNormStdDev(), 0.0);
}

// After the run: echoes that answer nothing sent touch no slot.
TEST(LoadStatisticsTest, StaleOrBogusEchoTouchesNoSlot) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  // Nothing sent yet: even sequence 0 answers nothing.
  EXPECT_FALSE(sim.EchoWord(0, sim.SendTick(0), 1, 100));
  EXPECT_EQ(stats.GetReceivedCount(), 0);

  sim.Run(0, 1100,
          [](int s) { return s >= 1000 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered; });
  const int received = stats.GetReceivedCount();
  // Packet 1080 is still unanswered (and young): an echo that claims the
  // sequence 1080 - 1050 or + 1050, or a number never sent, must not answer it.
  const int64_t bogus[] = {1080 - 1050, 1080 + 1050, 1080 + 1050 * 4000, -1, INT_MIN, INT_MAX};
  for (int64_t seq : bogus) {
    SCOPED_TRACE(seq);
    EXPECT_FALSE(sim.EchoWord(static_cast<uint32_t>(seq), 7, 5000, sim.SendTick(1080) + 40));
  }
  EXPECT_EQ(stats.GetReceivedCount(), received);
  EXPECT_EQ(stats.GetDuplicateCount(), 0);
  EXPECT_EQ(stats.GetRestartCount(), 0);
  stats.ComputeWindows();
  EXPECT_EQ(stats.GetShortWindow().GetLost(), 50);
  // The genuine echo still lands.
  EXPECT_TRUE(sim.Echo(1080, 1000, sim.SendTick(1080) + 40));
  EXPECT_EQ(stats.GetReceivedCount(), received + 1);
}

TEST(LoadStatisticsTest, WindowSkipsSlotsOfARewoundStream) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 1100, AllDelivered);
  // Sequences 1100..1199 come back slowly, then the stream rewinds to 1000
  // and sends 1000..1099 again, still unanswered.
  sim.Run(1100, 1200, AllDelivered, [](int) { return 100; });
  sim.Run(1000, 1100, [](int) { return LoadStreamSim::kInFlight; });
  stats.ComputeWindows();
  // Every packet is overdue: the long window covers 100..1099; slots of
  // 100..149 hold 1100..1199 and are not part of it.
  const StatsWindow w = stats.GetLongWindow();
  EXPECT_EQ(w.GetMax(), 20);
  EXPECT_EQ(w.GetAvgDelay(), 20);
  EXPECT_EQ(w.GetLost(), 100);
  EXPECT_EQ(w.GetCovered(), 950);
}

TEST(LoadStatisticsTest, HistogramBucketEdges) {
  // 1000 packets in the long window, 200 of each delay.
  const int delays[] = {9, 10, 89, 90, 500};
  LoadStatistics stats(10);
  LoadStreamSim sim(stats);
  sim.Run(0, 1100, AllDelivered, [&](int s) { return delays[s % 5]; });
  stats.ComputeWindows();
  const int expect10[10] = {200, 200, 0, 0, 0, 0, 0, 0, 200, 400};
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(stats.GetBucket(i), expect10[i]) << "width 10, bucket " << i;
  EXPECT_EQ(stats.GetBucket(-1), 0);
  EXPECT_EQ(stats.GetBucket(10), 0);
  EXPECT_EQ(stats.GetBucketCount(), 10);

  stats.SetBucketWidth(100);
  stats.ComputeWindows();
  const int expect100[10] = {800, 0, 0, 0, 0, 200, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(stats.GetBucket(i), expect100[i]) << "width 100, bucket " << i;

  stats.ClearHistogram();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(stats.GetBucket(i), 0);
}

TEST(LoadStatisticsTest, HistogramHiddenUntilFiftyEchoes) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 100,
          [](int s) { return s < 49 ? LoadStreamSim::kDelivered : LoadStreamSim::kInFlight; });
  stats.ComputeWindows();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(stats.GetBucket(i), 0);
  // The 50th echo answers a packet outside the window; the 49 inside show.
  sim.Echo(99, sim.GatewayCount(), sim.SendTick(99) + 40);
  stats.ComputeWindows();
  EXPECT_EQ(stats.GetBucket(9), 49);
}

TEST(LoadStatisticsTest, BucketWidthStaysWithinOneToHundred) {
  const std::pair<int, int> rows[] = {
      {INT_MIN, 1}, {-5, 1}, {0, 1}, {1, 1}, {37, 37}, {100, 100}, {101, 100}, {INT_MAX, 100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.first);
    LoadStatistics created(r.first);
    EXPECT_EQ(created.GetBucketWidth(), r.second);
    LoadStatistics stats(5);
    stats.SetBucketWidth(r.first);
    EXPECT_EQ(stats.GetBucketWidth(), r.second);
    // A width of 0 would divide by zero here.
    LoadStreamSim sim(created);
    sim.Run(0, 1100, AllDelivered);
    created.ComputeWindows();
  }
}

// Every edge of every band, from just below and at it: the grade changes
// exactly there.
TEST(LoadStatisticsTest, GradesChangeAtEachBandEdge) {
  const char* const kGrades[] = {"GREAT", "GOOD", "FAIR", "POOR", "BAD"};
  struct Bands {
    const char* name;
    std::string (*grade)(const double&);
    double edges[4];
  };
  const Bands bands[] = {
      {"loss", LoadStatistics::GradeLoss, {0.2, 1, 5, 10}},
      {"delay", LoadStatistics::GradeDelay, {20, 100, 300, 500}},
      {"jitter", LoadStatistics::GradeJitter, {2, 6, 10, 20}},
  };
  for (const Bands& b : bands) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.grade(0.0), "GREAT");
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(b.grade(std::nextafter(b.edges[i], 0.0)), kGrades[i]) << b.edges[i];
      EXPECT_EQ(b.grade(b.edges[i] - 0.001), kGrades[i]) << b.edges[i];
      EXPECT_EQ(b.grade(b.edges[i]), kGrades[i + 1]) << b.edges[i];
    }
    EXPECT_EQ(b.grade(1e9), "BAD");
    EXPECT_EQ(b.grade(std::numeric_limits<double>::quiet_NaN()), "BAD");
    EXPECT_EQ(b.grade(std::numeric_limits<double>::infinity()), "BAD");
  }
}

TEST(StatsWindowTest, ComputedFigures) {
  StatsWindow one(1), twenty(20), unset(20), loopback(1), young(20);
  one.Set(16, 10, 30, 5, 4.0, 50, 45);
  twenty.Set(25, 20, 40, 100, 10.0, 1000, 900);
  loopback.Set(0, 0, 1, 0, 0.5, 50, 50);
  young.Set(20, 20, 20, 30, 0.0, 300, 270);
  EXPECT_DOUBLE_EQ(one.GetNormStdDev(), 1.0);
  EXPECT_DOUBLE_EQ(one.GetLossPercent(), 10.0);
  EXPECT_DOUBLE_EQ(twenty.GetNormStdDev(), 2.0);
  EXPECT_DOUBLE_EQ(twenty.GetLossPercent(), 10.0);
  // An average of 0 ms divides as 1 ms.
  EXPECT_DOUBLE_EQ(loopback.GetNormStdDev(), 0.5);
  // Of the packets covered, not of a full window's.
  EXPECT_DOUBLE_EQ(young.GetLossPercent(), 10.0);
  // No result yet: no NaN for the display to grade.
  EXPECT_FALSE(unset.HasDelays());
  EXPECT_EQ(unset.GetNormStdDev(), 0.0);
  EXPECT_EQ(unset.GetLossPercent(), 0.0);
}

// ---------------------------------------------------------------------------
// Reset and snapshots

struct Everything {
  int sent, received, lostTo, lostFrom;
  double lossToPct, lossFromPct;
  int shortAvg, shortMin, shortMax, shortLost, longAvg, longMin, longMax, longLost;
  double shortSd, longSd;
  std::vector<int> buckets;
  std::string address;
  int cumTo, cumFrom, oos, dup, restarts, avgDelay, minJitter, maxJitter, summaries, lossMinute;
  double echoToPct, echoFromPct;
  std::vector<int> toRuns, fromRuns, jitter, lossPerMinute;
  int longestTo, longestFrom;
  size_t perMinuteJitter, sentList, echoList;

  static Everything Of(const LoadStatistics& s) {
    Everything e;
    e.sent = s.GetSentCount();
    e.received = s.GetReceivedCount();
    e.lostTo = s.GetLostTo();
    e.lostFrom = s.GetLostFrom();
    e.lossToPct = s.GetLossToPercent();
    e.lossFromPct = s.GetLossFromPercent();
    const StatsWindow sw = s.GetShortWindow(), lw = s.GetLongWindow();
    e.shortAvg = sw.GetAvgDelay();
    e.shortMin = sw.GetMin();
    e.shortMax = sw.GetMax();
    e.shortLost = sw.GetLost();
    e.shortSd = sw.GetStdDev();
    e.longAvg = lw.GetAvgDelay();
    e.longMin = lw.GetMin();
    e.longMax = lw.GetMax();
    e.longLost = lw.GetLost();
    e.longSd = lw.GetStdDev();
    for (int i = 0; i < 10; ++i) e.buckets.push_back(s.GetBucket(i));
    e.address = s.GetPublicAddress();
    e.cumTo = s.GetCumulativeLossTo();
    e.cumFrom = s.GetCumulativeLossFrom();
    e.oos = s.GetOutOfSequenceCount();
    e.dup = s.GetDuplicateCount();
    e.restarts = s.GetRestartCount();
    e.avgDelay = s.GetNewestAverageDelay();
    e.minJitter = s.GetSmallestJitter();
    e.maxJitter = s.GetLargestJitter();
    e.summaries = s.GetSummaryCount();
    e.lossMinute = s.GetLossThisMinute();
    e.echoToPct = s.GetEchoLossToPercent();
    e.echoFromPct = s.GetEchoLossFromPercent();
    e.toRuns = s.GetLossToRunHistogram();
    e.fromRuns = s.GetLossFromRunHistogram();
    e.jitter = s.GetJitterHistory();
    e.lossPerMinute = s.GetLossPerMinute();
    e.longestTo = s.GetLongestLossToRun();
    e.longestFrom = s.GetLongestLossFromRun();
    e.perMinuteJitter = s.GetJitterPerMinute().size();
    e.sentList = s.GetSentListSize();
    e.echoList = s.GetEchoListSize();
    return e;
  }

  void ExpectSameAs(const Everything& o) const {
    EXPECT_EQ(sent, o.sent);
    EXPECT_EQ(received, o.received);
    EXPECT_EQ(lostTo, o.lostTo);
    EXPECT_EQ(lostFrom, o.lostFrom);
    EXPECT_EQ(lossToPct, o.lossToPct);
    EXPECT_EQ(lossFromPct, o.lossFromPct);
    EXPECT_EQ(shortAvg, o.shortAvg);
    EXPECT_EQ(shortMin, o.shortMin);
    EXPECT_EQ(shortMax, o.shortMax);
    EXPECT_EQ(shortLost, o.shortLost);
    EXPECT_EQ(shortSd, o.shortSd);
    EXPECT_EQ(longAvg, o.longAvg);
    EXPECT_EQ(longMin, o.longMin);
    EXPECT_EQ(longMax, o.longMax);
    EXPECT_EQ(longLost, o.longLost);
    EXPECT_EQ(longSd, o.longSd);
    EXPECT_EQ(buckets, o.buckets);
    EXPECT_EQ(address, o.address);
    EXPECT_EQ(cumTo, o.cumTo);
    EXPECT_EQ(cumFrom, o.cumFrom);
    EXPECT_EQ(oos, o.oos);
    EXPECT_EQ(dup, o.dup);
    EXPECT_EQ(restarts, o.restarts);
    EXPECT_EQ(avgDelay, o.avgDelay);
    EXPECT_EQ(minJitter, o.minJitter);
    EXPECT_EQ(maxJitter, o.maxJitter);
    EXPECT_EQ(summaries, o.summaries);
    EXPECT_EQ(lossMinute, o.lossMinute);
    EXPECT_EQ(echoToPct, o.echoToPct);
    EXPECT_EQ(echoFromPct, o.echoFromPct);
    EXPECT_EQ(toRuns, o.toRuns);
    EXPECT_EQ(fromRuns, o.fromRuns);
    EXPECT_EQ(jitter, o.jitter);
    EXPECT_EQ(lossPerMinute, o.lossPerMinute);
    EXPECT_EQ(longestTo, o.longestTo);
    EXPECT_EQ(longestFrom, o.longestFrom);
    EXPECT_EQ(perMinuteJitter, o.perMinuteJitter);
    EXPECT_EQ(sentList, o.sentList);
    EXPECT_EQ(echoList, o.echoList);
  }
};

// A first test with loss both ways, restarts and out-of-order echoes.
void RunEventfulTest(LoadStatistics& stats, int packets) {
  LoadStreamSim sim(stats);
  stats.SetPublicAddress("198.51.100.20");
  for (int s = 0; s < packets; ++s) {
    sim.Packet(s,
               s % 17 == 3   ? LoadStreamSim::kLostTo
               : s % 23 == 7 ? LoadStreamSim::kLostFrom
                             : LoadStreamSim::kDelivered,
               15 + s % 9);
    if (s % 100 == 0) sim.Echo(s, sim.GatewayCount() - 3, sim.SendTick(s) + 60);  // a repeat
    if (s % 500 == 250) sim.RestartGateway(s % 1000 == 250);
    if (s % 100 == 99) sim.Summary();
  }
}

TEST(LoadStatisticsTest, ResetStartsTheNextTestFromScratch) {
  LoadStatistics fresh(7);
  const Everything atCreation = Everything::Of(fresh);

  LoadStatistics reused(3);
  RunEventfulTest(reused, 4000);
  reused.SetBucketWidth(7);
  reused.Reset();
  EXPECT_EQ(reused.GetBucketWidth(), 7);
  Everything::Of(reused).ExpectSameAs(atCreation);
  EXPECT_EQ(reused.GetSmallestJitter(), 10000);

  // A second test on the reset instance reads exactly like one on a new one.
  RunEventfulTest(reused, 1500);
  RunEventfulTest(fresh, 1500);
  Everything::Of(reused).ExpectSameAs(Everything::Of(fresh));
}

TEST(LoadStatisticsTest, WindowsAreSnapshots) {
  static_assert(
      std::is_same_v<decltype(std::declval<LoadStatistics&>().GetShortWindow()), StatsWindow>);
  static_assert(
      std::is_same_v<decltype(std::declval<LoadStatistics&>().GetLongWindow()), StatsWindow>);
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 1100, AllDelivered);
  stats.ComputeWindows();
  const StatsWindow taken = stats.GetShortWindow();
  stats.Reset();
  EXPECT_EQ(taken.GetAvgDelay(), 20);
  EXPECT_EQ(taken.GetSeconds(), 1);
  EXPECT_EQ(stats.GetShortWindow().GetAvgDelay(), 0);
}

// The window program reads value by value on its GUI thread while the load
// worker writes; the sanitizer build checks that every access is locked.
TEST(LoadStatisticsTest, ReaderThreadWhileTheStreamWrites) {
  LoadStatistics stats(4);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    LoadStreamSim sim(stats);
    for (int s = 0; s < 3000; ++s) {
      sim.Packet(s, s % 13 == 0 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered);
      if (s % 100 == 99) sim.Summary();
    }
    done = true;
  });
  int reads = 0;
  int64_t checksum = 0;
  // At least one read, also when the writer is done before the reader starts.
  do {
    const StatsWindow w = stats.GetLongWindow();
    checksum += w.GetAvgDelay() + w.GetLost() + stats.GetSentCount() + stats.GetBucket(5);
    stats.SetBucketWidth(4 + reads % 2);
    checksum += static_cast<int64_t>(stats.FormatCsvLine().size());
    ++reads;
  } while (!done && reads < 1000000);
  writer.join();
  EXPECT_GT(checksum, 0);
  EXPECT_EQ(stats.GetSentCount(), 3000);
}

// The live screen shows the snapshot; each figure must be the one its getter
// gives, not a neighbour's. The run makes the figures differ from each other.
TEST(LoadStatisticsTest, SnapshotHoldsWhatTheGettersGive) {
  LoadStatistics stats(1);
  stats.SetPublicAddress("203.0.113.5");
  LoadStreamSim sim(stats);
  const auto fate = [](int s) {
    if (s % 97 == 5 || s == 1000 || s == 1001) return LoadStreamSim::kLostTo;
    if (s % 61 == 7) return LoadStreamSim::kLostFrom;
    if (s == 460) return LoadStreamSim::kLate;  // out of sequence
    return s >= 3097 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered;
  };
  for (int block = 0; block < 31; ++block) {
    sim.Run(block * 100, block * 100 + 100, fate,
            [](int s) { return 10 + (s * 7) % (5 + s / 100); });
    if (block == 3) sim.Echo(399, sim.GatewayCount() - 1, sim.SendTick(399) + 50);  // a duplicate
    if (block == 20) sim.RestartGateway(true);
    sim.Summary();
  }
  const LoadStatisticsSnapshot snap = stats.GetSnapshot();
  EXPECT_EQ(stats.GetPublicAddress(), snap.publicAddress);
  EXPECT_EQ(stats.GetSentCount(), snap.sentCount);
  EXPECT_EQ(stats.GetReceivedCount(), snap.receivedCount);
  EXPECT_EQ(stats.GetLostTo(), snap.lostTo);
  EXPECT_EQ(stats.GetLostFrom(), snap.lostFrom);
  EXPECT_EQ(stats.GetLossToPercent(), snap.lossToPercent);
  EXPECT_EQ(stats.GetLossFromPercent(), snap.lossFromPercent);
  for (const auto& [window, copy] : {std::make_pair(stats.GetShortWindow(), snap.shortWindow),
                                     std::make_pair(stats.GetLongWindow(), snap.longWindow)}) {
    EXPECT_EQ(window.GetSeconds(), copy.GetSeconds());
    EXPECT_EQ(window.GetMin(), copy.GetMin());
    EXPECT_EQ(window.GetAvgDelay(), copy.GetAvgDelay());
    EXPECT_EQ(window.GetMax(), copy.GetMax());
    EXPECT_EQ(window.GetLost(), copy.GetLost());
    EXPECT_EQ(window.GetStdDev(), copy.GetStdDev());
  }
  EXPECT_EQ(stats.GetCumulativeLossTo(), snap.cumulativeLossTo);
  EXPECT_EQ(stats.GetCumulativeLossFrom(), snap.cumulativeLossFrom);
  EXPECT_EQ(stats.GetEchoLossToPercent(), snap.echoLossToPercent);
  EXPECT_EQ(stats.GetEchoLossFromPercent(), snap.echoLossFromPercent);
  EXPECT_EQ(stats.GetOutOfSequenceCount(), snap.outOfSequence);
  EXPECT_EQ(stats.GetDuplicateCount(), snap.duplicates);
  EXPECT_EQ(stats.GetRestartCount(), snap.restarts);
  EXPECT_EQ(stats.GetNewestAverageDelay(), snap.newestAverageDelay);
  EXPECT_EQ(stats.GetSmallestJitter(), snap.smallestJitter);
  EXPECT_EQ(stats.GetLargestJitter(), snap.largestJitter);
  EXPECT_EQ(stats.GetLossToRunHistogram(), snap.lossToRuns);
  EXPECT_EQ(stats.GetLossFromRunHistogram(), snap.lossFromRuns);
  EXPECT_EQ(stats.GetLongestLossToRun(), snap.longestLossToRun);
  EXPECT_EQ(stats.GetLongestLossFromRun(), snap.longestLossFromRun);
  EXPECT_EQ(stats.GetLossPerMinute(), snap.lossPerMinute);
  EXPECT_EQ(stats.GetJitterHistory(), snap.jitterHistory);
  const std::vector<JitterMinuteRecord> minutes = stats.GetJitterPerMinute();
  ASSERT_EQ(1u, minutes.size());
  ASSERT_EQ(1u, snap.jitterPerMinute.size());
  EXPECT_EQ(minutes[0].smallest, snap.jitterPerMinute[0].smallest);
  EXPECT_EQ(minutes[0].largest, snap.jitterPerMinute[0].largest);
  // The run did reach every kind of figure.
  EXPECT_GT(snap.duplicates, 0);
  EXPECT_GT(snap.outOfSequence, 0);
  EXPECT_GT(snap.restarts, 0);
  EXPECT_GT(snap.summaryEchoes, 0);
  EXPECT_NE(snap.lostTo, snap.cumulativeLossTo + 1000);
  EXPECT_GT(snap.longestLossToRun, 1);
  EXPECT_NE(snap.smallestJitter, snap.largestJitter);
}

TEST(LoadStatisticsTest, CreateKeepsTheFirstInstance) {
  LoadStatistics::Create(0);
  LoadStatistics* first = LoadStatistics::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetBucketWidth(), 1);
  LoadStatistics::Create(50);
  EXPECT_EQ(LoadStatistics::Instance(), first);
  EXPECT_EQ(first->GetBucketWidth(), 1);
}

// ---------------------------------------------------------------------------
// CSV

TEST(LoadStatisticsCsvTest, HeaderIsExact) {
  const std::string header = LoadStatistics::GetCsvHeader();
  EXPECT_EQ(header,
            "Date, Time, CVN Public Address, txPkts, inFlight, LostToZan, LostFromZan, "
            "MaxConseqLossToZan, MaxConseqLossFromZan, Delay, Jitter");
  EXPECT_EQ(header.size(), 129u);
}

class CsvLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    // 2024-03-05 07:08:09.045 UTC.
    stats_.SetWallClock([] { return WallTime{1709622489, 45}; });
  }

  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  LoadStatistics stats_{1};

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(CsvLineTest, LineCarriesTheCounters) {
  EXPECT_EQ(stats_.FormatCsvLine(), "2024-03-05, 07:08:09.045+0000, , 0, 0, 0, 0, 0, 0, 0, 0");

  LoadStreamSim sim(stats_);
  stats_.SetPublicAddress("203.0.113.7");
  sim.Run(
      0, 1100,
      [](int s) {
        if (s >= 300 && s < 303) return LoadStreamSim::kLostFrom;
        return s % 20 == 5    ? LoadStreamSim::kLostTo
               : s % 20 == 15 ? LoadStreamSim::kLostFrom
                              : LoadStreamSim::kDelivered;
      },
      [](int s) { return 20 + s % 3; });
  sim.FinalSummary();
  // Sent 1100, received 987, lost to 55, lost from 58: none in flight.
  // The longest run from the gateway is 3 (300..302); delays 20..22
  // average just under 21, so delay 20 and jitter 2.
  EXPECT_EQ(stats_.FormatCsvLine(),
            "2024-03-05, 07:08:09.045+0000, 203.0.113.7, 1100, 0, 55, 58, 1, 3, 20, 2");
}

// The Jitter column is the largest jitter of the summaries kept, whether it
// came first, last or in between.
TEST_F(CsvLineTest, JitterColumnIsTheLargestOfTheHistory) {
  LoadStreamSim sim(stats_);
  const struct {
    int modulus;  // delays 20 .. 20 + modulus - 1, so jitter modulus - 1
  } stretches[] = {{3}, {11}, {1}};
  int sent = 0;
  for (const auto& stretch : stretches) {
    const int m = stretch.modulus;
    sim.Run(sent, sent + 100, AllDelivered, [m](int s) { return 20 + s % m; });
    sent += 100;
    sim.Summary();
  }
  // Jitters 2, 10 and 0 in that order; the newest average delay is 20.
  EXPECT_EQ(stats_.FormatCsvLine(),
            "2024-03-05, 07:08:09.045+0000, , 300, 0, 0, 0, 0, 0, 20, 10");
}

TEST_F(CsvLineTest, PublicAddressIsOneSafeField) {
  const char* const prefix = "2024-03-05, 07:08:09.045+0000";
  const char* const suffix = ", 0, 0, 0, 0, 0, 0, 0, 0";
  const std::pair<const char*, const char*> rows[] = {
      {"203.0.113.7", ", 203.0.113.7"},
      {"2001:db8::1", ", 2001:db8::1"},
      {"a,b", ",\"a,b\""},
      {"say \"hi\"", ",\"say \"\"hi\"\"\""},
      // Control characters go as on the console, so a line stays one line
      // and a terminal showing the file is not driven by it.
      {"line\nbreak", ", line?break"},
      {"cr\rhere", ", cr?here"},
      {"\x1b]0;title\x07\x1b[2J", ", ?]0;title??[2J"},
      {"\x9b" "2J\xC2\x9B" "1m", ", \xEF\xBF\xBD" "2J?1m"},
      {"\tcaf\xC3\xA9 \xE2\x82\xAC", ", ?caf\xC3\xA9 \xE2\x82\xAC"},
      {"\r=1+1", ", ?=1+1"},
      {"=\x1b,", ",\"'=?,\""},
      {"=HYPERLINK(\"x\")", ",\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", ", '+1"},
      {"-2", ", '-2"},
      {"@SUM(A1)", ", '@SUM(A1)"},
      {"1-2", ", 1-2"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.first);
    stats_.SetPublicAddress(r.first);
    EXPECT_EQ(stats_.FormatCsvLine(), std::string(prefix) + r.second + suffix);
  }
}

}  // namespace
