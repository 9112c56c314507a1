#include <gtest/gtest.h>

#include <atomic>
#include <climits>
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
  int lostTo;  // both result sets, slot accounting and echo matching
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
  // The gateway's first echo carries count 0, which leaves slot 0 unanswered
  // in the slot accounting: the one window that still holds it shows 1 lost.
  {"1050 sent, newest second in flight", 1050,
   [](int s) { return s >= 1000 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered; },
   Flat20, 1000, {20, 20, 20, 0, 0.0}, {20, 20, 20, 1, 0.0}, 0, 0},
  // The short window is full at 100 packets and covers sequences 0..49 only.
  {"100 sent, newest second in flight", 100,
   [](int s) { return s >= 50 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered; },
   Flat20, 1000, {20, 20, 20, 1, 0.0}, {20, 20, 20, 0, 0.0}, 0, 0},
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
  EXPECT_EQ(stats.GetLostTo(), c.lostTo);
  EXPECT_EQ(stats.GetLostFrom(), c.lostFrom);
  EXPECT_EQ(stats.GetCumulativeLossTo(), c.lostTo);
  EXPECT_EQ(stats.GetCumulativeLossFrom(), c.lostFrom);
  EXPECT_EQ(stats.GetSentCount(), c.packets);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kStreams), CaseName());

TEST(LoadStatisticsTest, LossPercentagesFollowTheLastEcho) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 1000, [](int s) {
    return s % 20 == 5    ? LoadStreamSim::kLostTo
           : s % 20 == 15 ? LoadStreamSim::kLostFrom
                          : LoadStreamSim::kDelivered;
  });
  sim.Summary();
  // Last echo: sequence 999 (the 1000th packet) with gateway count 949, the
  // packets it received before that one.
  EXPECT_EQ(stats.GetLostTo(), 50);
  EXPECT_DOUBLE_EQ(stats.GetLossToPercent(), 50 * 100.0 / 999);
  EXPECT_EQ(stats.GetLostFrom(), 50);
  EXPECT_DOUBLE_EQ(stats.GetLossFromPercent(), 50 * 100.0 / 949);
  // Both result sets see the same loss from the gateway.
  EXPECT_EQ(stats.GetCumulativeLossFrom(), 50);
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
    EXPECT_EQ(stats.GetCumulativeLossTo(), 0);
    EXPECT_EQ(stats.GetCumulativeLossFrom(), 0);
    EXPECT_EQ(stats.GetEchoLossToPercent(), 0.0);
    EXPECT_EQ(stats.GetEchoLossFromPercent(), 0.0);
    EXPECT_EQ(stats.GetLossThisMinute(), 0);
    EXPECT_EQ(stats.GetLongestLossToRun(), 0);
    EXPECT_TRUE(stats.GetLossToRunHistogram().empty());
  }
  // Everything sent came back: nothing is in flight either.
  EXPECT_EQ(stats.GetSentCount() - stats.GetReceivedCount() - stats.GetLostTo() -
                stats.GetLostFrom(),
            0);
}

TEST(LoadStatisticsTest, NoEchoMeansNoLossWhateverWasSent) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 3000, [](int) { return LoadStreamSim::kInFlight; });
  stats.ComputeLoss();
  EXPECT_EQ(stats.GetLostTo(), 0);
  EXPECT_EQ(stats.GetLostFrom(), 0);
  EXPECT_EQ(stats.GetLossToPercent(), 0.0);
  EXPECT_EQ(stats.GetLossFromPercent(), 0.0);
}

TEST(LoadStatisticsTest, SilentGatewayKeepsTheLastEchoesLoss) {
  // The last echo's slot is reused 1050 packets later; its figures must not
  // turn into "everything ever sent was lost towards the gateway".
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 100,
          [](int s) { return s == 40 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered; });
  stats.ComputeLoss();
  EXPECT_EQ(stats.GetLostTo(), 1);
  sim.Run(100, 2500, [](int) { return LoadStreamSim::kInFlight; });
  stats.ComputeLoss();
  EXPECT_EQ(stats.GetLostTo(), 1);
  EXPECT_EQ(stats.GetLostFrom(), 0);
}

// Which windows count a silent gateway's packets as lost, by sent count.
TEST(LoadStatisticsTest, WindowsCountLossOnlyOnceFull) {
  struct Row {
    int sent, shortLost, longLost, min;
  };
  const Row rows[] = {
      {0, 0, 0, 0},        {50, 0, 0, 0},        {51, 0, 0, 10000},       {99, 0, 0, 10000},
      {100, 50, 0, 10000}, {1049, 50, 0, 10000}, {1050, 50, 1000, 10000}, {5000, 50, 1000, 10000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sent);
    LoadStatistics stats(1);
    LoadStreamSim sim(stats);
    sim.Run(0, r.sent, [](int) { return LoadStreamSim::kInFlight; });
    stats.ComputeWindows();
    EXPECT_EQ(stats.GetShortWindow().GetLost(), r.shortLost);
    EXPECT_EQ(stats.GetLongWindow().GetLost(), r.longLost);
    EXPECT_EQ(stats.GetShortWindow().GetMin(), r.min);
    EXPECT_EQ(stats.GetShortWindow().GetAvgDelay(), 1);
    EXPECT_EQ(stats.GetShortWindow().GetStdDev(), 0.0);
  }
}

TEST(LoadStatisticsTest, EchoWithGatewayCountZeroIsUnanswered) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 1100,
          [](int s) { return s == 1020 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered; });
  sim.Echo(1020, 0, sim.SendTick(1020) + 40);
  stats.ComputeWindows();
  EXPECT_EQ(stats.GetShortWindow().GetLost(), 1);
  EXPECT_EQ(stats.GetShortWindow().GetAvgDelay(), 20);
}

TEST(LoadStatisticsTest, StaleOrBogusEchoTouchesNoSlot) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  // Nothing sent yet: even sequence 0 answers nothing.
  EXPECT_FALSE(stats.RecordEcho(0, 1, 0, 100));
  EXPECT_EQ(stats.GetReceivedCount(), 0);

  sim.Run(0, 1100,
          [](int s) { return s >= 1000 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered; });
  const int received = stats.GetReceivedCount();
  // Slot 1020 % 1050 holds sequence 1020, still unanswered: an echo that
  // claims the sequence 1020 - 1050 or + 1050 must not answer it.
  const int bogus[] = {1020 - 1050, 1020 + 1050, 1020 + 1050 * 4000, -1, INT_MIN, INT_MAX};
  for (int seq : bogus) {
    SCOPED_TRACE(seq);
    EXPECT_FALSE(stats.RecordEcho(seq, 5000, 0, static_cast<int>(sim.SendTick(1020) + 40)));
  }
  EXPECT_EQ(stats.GetReceivedCount(), received);
  stats.ComputeWindows();
  stats.ComputeLoss();
  EXPECT_EQ(stats.GetShortWindow().GetLost(), 50);
  EXPECT_EQ(stats.GetLostFrom(), 0);
  // The genuine echo still lands.
  EXPECT_TRUE(stats.RecordEcho(1020, 1001, 0, static_cast<int>(sim.SendTick(1020) + 40)));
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
  // The long window covers 50..1049; slots of 50..149 hold 1100..1199 and
  // are not part of it.
  const StatsWindow w = stats.GetLongWindow();
  EXPECT_EQ(w.GetMax(), 20);
  EXPECT_EQ(w.GetAvgDelay(), 20);
  EXPECT_EQ(w.GetLost(), 50);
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
  // The 50th echo answers a packet outside the window; the 49 inside show,
  // but for slot 0, whose count 0 reads as unanswered.
  sim.Echo(99, sim.GatewayCount(), sim.SendTick(99) + 40);
  stats.ComputeWindows();
  EXPECT_EQ(stats.GetBucket(9), 48);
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

TEST(LoadStatisticsTest, GradesUseStrictThresholds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::string (*grade)(const double&);
    double value;
    const char* expect;
  };
  const Row rows[] = {
      {LoadStatistics::GradeLoss, 0.0, "GREAT"},
      {LoadStatistics::GradeLoss, 0.1999, "GREAT"},
      {LoadStatistics::GradeLoss, 0.2, "GOOD"},
      {LoadStatistics::GradeLoss, 1.0, "FAIR"},
      {LoadStatistics::GradeLoss, 5.0, "POOR"},
      {LoadStatistics::GradeLoss, 9.999, "POOR"},
      {LoadStatistics::GradeLoss, 10.0, "BAD"},
      {LoadStatistics::GradeLoss, nan, "BAD"},
      {LoadStatistics::GradeDelay, 19.9, "GREAT"},
      {LoadStatistics::GradeDelay, 20, "GOOD"},
      {LoadStatistics::GradeDelay, 100, "FAIR"},
      {LoadStatistics::GradeDelay, 300, "POOR"},
      {LoadStatistics::GradeDelay, 499.9, "POOR"},
      {LoadStatistics::GradeDelay, 500, "BAD"},
      {LoadStatistics::GradeDelay, nan, "BAD"},
      {LoadStatistics::GradeJitter, 1.99, "GREAT"},
      {LoadStatistics::GradeJitter, 2, "GOOD"},
      {LoadStatistics::GradeJitter, 6, "FAIR"},
      {LoadStatistics::GradeJitter, 10, "POOR"},
      {LoadStatistics::GradeJitter, 20, "BAD"},
      {LoadStatistics::GradeJitter, nan, "BAD"},
      {LoadStatistics::GradeJitter, std::numeric_limits<double>::infinity(), "BAD"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.grade(r.value), r.expect) << r.value;
}

TEST(StatsWindowTest, ComputedFigures) {
  StatsWindow one(1), twenty(20), unset(20);
  one.Set(16, 10, 30, 5, 4.0);
  twenty.Set(25, 20, 40, 100, 10.0);
  EXPECT_DOUBLE_EQ(one.GetNormStdDev(), 1.0);
  EXPECT_DOUBLE_EQ(one.GetLossPercent(), 10.0);
  EXPECT_DOUBLE_EQ(twenty.GetNormStdDev(), 2.0);
  EXPECT_DOUBLE_EQ(twenty.GetLossPercent(), 10.0);
  // No result yet: no NaN for the display to grade.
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
    if (s % 100 == 0) sim.Echo(s, sim.GatewayCount() - 3, sim.SendTick(s) + 60);  // late repeat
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
    return s >= 3097 ? LoadStreamSim::kInFlight : LoadStreamSim::kDelivered;
  };
  for (int block = 0; block < 31; ++block) {
    sim.Run(block * 100, block * 100 + 100, fate,
            [](int s) { return 10 + (s * 7) % (5 + s / 100); });
    if (block == 3) sim.Echo(399, sim.GatewayCount() - 1, sim.SendTick(399) + 50);  // a duplicate
    if (block == 4) sim.Echo(460, 300, sim.SendTick(460) + 50);  // out of sequence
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
  sim.Summary();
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
      {"\x9b" "2J\xC2\x9B" "1m", ", ?2J?1m"},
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
