#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <vector>

#include "CaseName.h"
#include "LoadStreamSim.h"
#include "nettest/LoadStatistics.h"

namespace {

TEST(EchoMatchingTest, LossRunBucketTable) {
  // Runs of a + 1 packets: 1..10 at 0..9, 11..20 at 11, ..., 101..200 at 21.
  const std::pair<int64_t, int> rows[] = {
      {-1, 0},          {0, 0},     {1, 1},     {9, 9},
      {10, 11},         {14, 11},   {19, 11},   {20, 12},
      {90, 19},         {99, 19},   {100, 21},  {199, 21},
      {999, 29},        {1000, 31}, {9999, 39}, {4294967295LL, 94},
      {INT64_MAX, 189},
  };
  for (const auto& r : rows) EXPECT_EQ(LoadStatistics::LossRunBucket(r.first), r.second) << r.first;
}

struct Echo {
  int seq, count;
};

struct Counters {
  int duplicates, outOfSequence, restarts, cumLossTo, cumLossFrom, lossThisMinute;
  int longestTo, longestFrom;
};

struct MatchCase {
  const char* name;
  std::vector<Echo> echoes;
  bool lastVerdict;
  size_t listSize;
  int newestSeq;
  Counters counters;
  std::map<int, int> toRuns;  // index -> count; every other index is 0
  std::map<int, int> fromRuns;
};

// clang-format off
const MatchCase kMatches[] = {
  // A clean path: sequence s carries the gateway's count s.
  {"clean path", {{0, 0}, {1, 1}, {2, 2}}, true, 3, 2, {0, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
  {"duplicate sequence", {{0, 0}, {1, 1}, {1, 2}}, false, 2, 1, {1, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
  {"duplicate gateway count", {{0, 0}, {1, 1}, {2, 1}}, false, 2, 1, {1, 0, 0, 0, 0, 0, 0, 0},
   {}, {}},
  {"counts 10 then 14", {{10, 10}, {14, 14}}, true, 2, 14, {0, 0, 0, 0, 3, 3, 0, 3}, {},
   {{2, 1}}},
  {"counts 14 then 12", {{14, 14}, {15, 12}}, true, 2, 15, {0, 2, 0, 0, -3, 0, 0, 0}, {}, {}},
  {"15 lost towards the gateway", {{0, 0}, {16, 1}}, true, 2, 16, {0, 0, 0, 15, 0, 15, 15, 0},
   {{11, 1}}, {}},
  {"loss towards the gateway shrinks", {{0, 0}, {16, 1}, {17, 7}}, true, 3, 17,
   {0, 0, 0, 10, 5, 15, 15, 5}, {{11, 1}}, {{4, 1}}},
  {"restart with three echoes listed", {{500, 0}, {501, 1}, {350, 2}}, false, 3, 350,
   {0, 0, 1, 500, 0, 500, 500, 0}, {{LoadStatistics::LossRunBucket(499), 1}}, {}},
  // With two echoes the step back is judged as a loss instead.
  {"step back with two echoes listed", {{501, 1}, {350, 2}}, true, 2, 350,
   {0, 0, 0, 348, 0, 348, 348, 0}, {{LoadStatistics::LossRunBucket(347), 1}}, {}},
  {"step back of exactly 100", {{0, 0}, {300, 1}, {200, 2}}, true, 3, 200,
   {0, 0, 0, 198, 0, 198, 299, 0}, {{LoadStatistics::LossRunBucket(298), 1}}, {}},
  // Counts are the gateway's: differences must be taken in 64 bits.
  {"count from INT_MAX to INT_MIN", {{0, INT_MAX}, {1, INT_MIN}}, true, 2, 1,
   {0, INT_MAX, 0, 0, INT_MIN, 0, 0, 0}, {}, {}},
  {"count from INT_MIN to INT_MAX", {{0, INT_MIN}, {2, INT_MAX}}, true, 2, 2,
   {0, 0, 0, 2 - INT_MAX, INT_MAX, INT_MAX, 0, INT_MAX},
   {}, {{LoadStatistics::LossRunBucket(4294967293LL), 1}}},
};
// clang-format on

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchReplyTest : public ::testing::TestWithParam<MatchCase> {};

std::vector<int> Dense(const std::map<int, int>& sparse) {
  std::vector<int> v;
  if (!sparse.empty()) v.resize(sparse.rbegin()->first + 1, 0);
  for (const auto& e : sparse) v[e.first] = e.second;
  return v;
}

TEST_P(MatchReplyTest, JudgesTheNewestEcho) {
  const MatchCase& c = GetParam();
  LoadStatistics stats(1);
  bool verdict = true;
  for (const Echo& e : c.echoes) {
    stats.AddEchoRecord(LoadEchoRecord{e.seq, 0, e.count, 0, 0});
    verdict = stats.MatchReply();
  }
  EXPECT_EQ(verdict, c.lastVerdict);
  EXPECT_EQ(stats.GetEchoListSize(), c.listSize);
  EXPECT_EQ(stats.GetNewestEchoSequence(), c.newestSeq);
  EXPECT_EQ(stats.GetDuplicateCount(), c.counters.duplicates);
  EXPECT_EQ(stats.GetOutOfSequenceCount(), c.counters.outOfSequence);
  EXPECT_EQ(stats.GetRestartCount(), c.counters.restarts);
  EXPECT_EQ(stats.GetCumulativeLossTo(), c.counters.cumLossTo);
  EXPECT_EQ(stats.GetCumulativeLossFrom(), c.counters.cumLossFrom);
  EXPECT_EQ(stats.GetLossThisMinute(), c.counters.lossThisMinute);
  EXPECT_EQ(stats.GetLongestLossToRun(), c.counters.longestTo);
  EXPECT_EQ(stats.GetLongestLossFromRun(), c.counters.longestFrom);
  EXPECT_EQ(stats.GetLossToRunHistogram(), Dense(c.toRuns));
  EXPECT_EQ(stats.GetLossFromRunHistogram(), Dense(c.fromRuns));
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchReplyTest, ::testing::ValuesIn(kMatches), CaseName());

TEST(EchoMatchingTest, StreamContinuesFromTheEchoBeforeADuplicate) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 10, [](int) { return LoadStreamSim::kDelivered; });
  EXPECT_FALSE(sim.Echo(9, 10, sim.SendTick(9) + 50));
  EXPECT_EQ(stats.GetNewestEchoSequence(), 9);
  // The slot accounting records the repeat all the same.
  EXPECT_EQ(stats.GetReceivedCount(), 11);
}

TEST(EchoMatchingTest, DelayComesFromTheNewestSentRecord) {
  LoadStatistics stats(1);
  // The stream rewound: sequence 7 went out twice; the echo answers the
  // later one. Ticks straddle the 32-bit wrap.
  stats.AddSentRecord(LoadSentRecord{7, 1000});
  stats.AddSentRecord(LoadSentRecord{8, static_cast<int>(0xFFFFFFF0u)});
  stats.AddSentRecord(LoadSentRecord{7, static_cast<int>(0xFFFFFFF6u)});
  stats.AddEchoRecord(LoadEchoRecord{7, 0, 1, 0, 31});  // 41 ms round trip
  EXPECT_TRUE(stats.MatchReply());
  // An echo answering nothing in the sent list adds no delay.
  stats.AddEchoRecord(LoadEchoRecord{99, 0, 2, 0, 5000});
  EXPECT_TRUE(stats.MatchReply());
  stats.Summarize(2000);
  EXPECT_EQ(stats.GetNewestAverageDelay(), 20);
  EXPECT_EQ(stats.GetJitterHistory(), std::vector<int>{0});
}

TEST(EchoMatchingTest, SummaryOfDelaysAndJitter) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  const int delays[] = {20, 25, 30, 22};
  for (int s = 0; s < 4; ++s) sim.Packet(s, LoadStreamSim::kDelivered, delays[s]);
  sim.Summary();
  EXPECT_EQ(stats.GetNewestAverageDelay(), 24);  // 97 / 4
  EXPECT_EQ(stats.GetJitterHistory(), std::vector<int>{10});
  EXPECT_EQ(stats.GetSmallestJitter(), 10);
  EXPECT_EQ(stats.GetLargestJitter(), 10);
  EXPECT_EQ(stats.GetSummaryCount(), 1);

  // An interval without matched echoes changes nothing at all.
  sim.Run(4, 100, [](int) { return LoadStreamSim::kInFlight; });
  sim.Summary();
  EXPECT_EQ(stats.GetSummaryCount(), 1);
  EXPECT_EQ(stats.GetJitterHistory(), std::vector<int>{10});
  EXPECT_EQ(stats.GetNewestAverageDelay(), 24);

  sim.Packet(100, LoadStreamSim::kDelivered, 40);
  sim.Summary();
  EXPECT_EQ(stats.GetJitterHistory(), (std::vector<int>{0, 10}));
  EXPECT_EQ(stats.GetSmallestJitter(), 0);
  EXPECT_EQ(stats.GetLargestJitter(), 10);
  EXPECT_EQ(stats.GetNewestAverageDelay(), 40);
}

TEST(EchoMatchingTest, ThirtiethSummaryClosesTheMinute) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  int seq = 0;
  // Each 2-second interval: 100 packets, delays 20 plus up to the interval's
  // index, and one packet lost from the gateway.
  auto interval = [&](int index) {
    for (int i = 0; i < 100; ++i, ++seq) {
      const auto fate = i == 50 ? LoadStreamSim::kLostFrom : LoadStreamSim::kDelivered;
      sim.Packet(seq, fate, 20 + (i == 10 ? index % 7 : 0));
    }
    sim.Summary();
  };
  for (int k = 0; k < 29; ++k) interval(k);
  EXPECT_TRUE(stats.GetLossPerMinute().empty());
  EXPECT_TRUE(stats.GetJitterPerMinute().empty());
  EXPECT_EQ(stats.GetLossThisMinute(), 29);
  interval(29);
  EXPECT_EQ(stats.GetLossPerMinute(), std::vector<int>{30});
  ASSERT_EQ(stats.GetJitterPerMinute().size(), 1u);
  EXPECT_EQ(stats.GetJitterPerMinute()[0].smallest, 0);
  EXPECT_EQ(stats.GetJitterPerMinute()[0].largest, 6);
  EXPECT_EQ(stats.GetLossThisMinute(), 0);
}

TEST(EchoMatchingTest, HistoriesAreCapped) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  // One matched echo per summary is enough to advance the histories.
  const int summaries = 30 * 125 + 7;
  for (int s = 0; s < summaries; ++s) {
    sim.Packet(s, LoadStreamSim::kDelivered);
    stats.Summarize(2000);
  }
  EXPECT_EQ(stats.GetJitterHistory().size(), 30u);
  EXPECT_EQ(stats.GetJitterPerMinute().size(), 120u);
  EXPECT_EQ(stats.GetLossPerMinute().size(), 120u);
  EXPECT_EQ(stats.GetSummaryCount(), summaries);
}

TEST(EchoMatchingTest, ListsStayBounded) {
  LoadStatistics stats(1);
  // A silent gateway: nothing but sends.
  for (int s = 0; s < 20000; ++s) stats.AddSentRecord(LoadSentRecord{s, s * 20});
  EXPECT_EQ(stats.GetSentListSize(), 100u);

  // A gateway that keeps stepping back: every echo is a restart, which
  // matching turns away before it trims.
  for (int i = 0; i < 5000; ++i) {
    stats.AddEchoRecord(LoadEchoRecord{1000000 - 200 * i, 0, i + 1, 0, 0});
    stats.MatchReply();
    EXPECT_LE(stats.GetEchoListSize(), 101u);
  }
  EXPECT_GT(stats.GetRestartCount(), 4000);
}

TEST(EchoMatchingTest, PercentagesGuardTheirDenominators) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 4, [](int) { return LoadStreamSim::kInFlight; });
  // Echoes with counts 10 and then 1: eight behind, so the loss from the
  // gateway drops to -10 while only two echoes were received.
  sim.Echo(2, 10, sim.SendTick(2) + 40);
  sim.Echo(3, 1, sim.SendTick(3) + 40);
  stats.Summarize(2000);
  EXPECT_EQ(stats.GetCumulativeLossFrom(), -10);
  EXPECT_EQ(stats.GetEchoLossFromPercent(), 0.0);
  EXPECT_EQ(stats.GetEchoLossToPercent(), stats.GetCumulativeLossTo() * 100.0 / 4);

  // Ordinary figures: 10 lost from the gateway among 190 echoes sent back.
  LoadStatistics clean(1);
  LoadStreamSim csim(clean);
  csim.Run(0, 200, [](int s) {
    return s % 20 == 7 ? LoadStreamSim::kLostFrom : LoadStreamSim::kDelivered;
  });
  clean.Summarize(2000);
  EXPECT_DOUBLE_EQ(clean.GetEchoLossFromPercent(), 10 * 100.0 / 200);
}

TEST(EchoMatchingTest, SummarizeToleratesOddIntervals) {
  const int intervals[] = {0, -5, 1, 60000, 120000};
  for (int ms : intervals) {
    SCOPED_TRACE(ms);
    LoadStatistics stats(1);
    LoadStreamSim sim(stats);
    sim.Packet(0, LoadStreamSim::kDelivered);
    stats.Summarize(ms);
    EXPECT_EQ(stats.GetSummaryCount(), 1);
  }
}

}  // namespace
