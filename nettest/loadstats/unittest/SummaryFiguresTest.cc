// The figures of each summary and each minute.

#include "nettest/loadstats/SummaryFigures.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "nettest/unittest/CaseName.h"

namespace {

struct SummaryCase {
  const char* name;
  std::function<void(SummaryFigures&)> play;
  int64_t echoes;
  int64_t unmatched;
  int averageDelay;
  std::vector<int> jitterHistory;
};

const SummaryCase kCases[] = {
    {"delays of one stretch",
     [](SummaryFigures& f) {
       for (int d : {10, 14, 30}) f.AddEcho(d);
       f.Summarize(2000);
     },
     3, 0, 18, {20}},
    // A stretch without echoes keeps the delay and jitter figures.
    {"a silent stretch",
     [](SummaryFigures& f) {
       f.AddEcho(10);
       f.Summarize(2000);
       f.Summarize(2000);
     },
     0, 0, 10, {0}},
    // What answered nothing is counted per stretch, not for the run.
    {"a stray datagram, then silence",
     [](SummaryFigures& f) {
       f.AddEcho(10);
       f.AddUnmatched();
       f.Summarize(2000);
       f.Summarize(2000);
     },
     0, 0, 10, {0}},
    {"a stray datagram among echoes",
     [](SummaryFigures& f) {
       f.AddEcho(10);
       f.AddUnmatched();
       f.Summarize(2000);
     },
     1, 1, 10, {0}},
    // The run's last summary comes right after the one before.
    {"the last summary keeps the one before's echoes",
     [](SummaryFigures& f) {
       f.AddEcho(10);
       f.AddEcho(12);
       f.Summarize(2000);
       f.AddEcho(20);
       f.KeepLastSummarysEchoes();
       f.Summarize(2000);
     },
     3, 0, 20, {0, 2}},
    // So are the datagrams that answered nothing: the stray one came in the
    // stretch before, and the last summary, only the grace long, must still
    // tell of it.
    {"the last summary keeps the one before's stray datagrams",
     [](SummaryFigures& f) {
       f.AddEcho(10);
       f.AddUnmatched();
       f.Summarize(2000);
       f.KeepLastSummarysEchoes();
       f.Summarize(2000);
     },
     1, 1, 10, {0}},
};

class SummaryFiguresTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryFiguresTest, OfTheLastStretch) {
  const SummaryCase& c = GetParam();
  SummaryFigures f;
  c.play(f);
  EXPECT_EQ(f.SummaryEchoes(), c.echoes);
  EXPECT_EQ(f.SummaryUnmatched(), c.unmatched);
  EXPECT_EQ(f.NewestAverageDelay(), c.averageDelay);
  EXPECT_EQ(std::vector<int>(f.JitterHistory().begin(), f.JitterHistory().end()), c.jitterHistory);
}

INSTANTIATE_TEST_SUITE_P(Cases, SummaryFiguresTest, ::testing::ValuesIn(kCases), CaseName());

// Thirty 2-second summaries close a minute: its jitter range and the
// losses judged in it.
TEST(SummaryFiguresTest, AMinuteOfSummaries) {
  SummaryFigures f;
  for (int i = 0; i < 30; ++i) {
    f.AddEcho(10);
    f.AddEcho(10 + i);
    if (i == 3) f.AddLoss(7);
    f.Summarize(2000);
  }
  ASSERT_EQ(f.JitterPerMinute().size(), 1u);
  EXPECT_EQ(f.JitterPerMinute()[0].smallest, 0);
  EXPECT_EQ(f.JitterPerMinute()[0].largest, 29);
  EXPECT_EQ(f.LossPerMinute(), std::deque<int>{7});
  EXPECT_EQ(f.LossThisMinute(), 0);
  EXPECT_EQ(f.SmallestJitter(), 0);
  EXPECT_EQ(f.LargestJitter(), 29);
  EXPECT_EQ(f.RecentLargestJitter(), 29);
  f.Clear();
  EXPECT_EQ(f.SmallestJitter(), SummaryFigures::kSmallestJitterStart);
  EXPECT_TRUE(f.JitterHistory().empty());
}

}  // namespace
