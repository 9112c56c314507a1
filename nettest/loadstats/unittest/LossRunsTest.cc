// Judging packets in order into runs of lost ones, and the figures the runs
// make.

#include "nettest/loadstats/LossRuns.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nettest/unittest/CaseName.h"

namespace {

struct RunsCase {
  const char* name;
  // One character per packet sent from 0: 'a' answered, '.' unanswered,
  // ' ' never recorded.
  const char* packets;
  int64_t judgeTo;
  std::vector<std::pair<int64_t, int64_t>> runs;  // first, length
};

const RunsCase kRuns[] = {
    {"all answered", "aaaaaa", 6, {}},
    {"runs between answered packets", "a..aa.a...", 10, {{1, 2}, {5, 1}, {7, 3}}},
    // The newest run goes on growing while nothing answered follows it.
    {"judged in two steps", "a..aa.a...", 8, {{1, 2}, {5, 1}, {7, 1}}},
    {"a packet never recorded is lost", "aa aa", 5, {{2, 1}}},
};

class LossRunsTest : public ::testing::TestWithParam<RunsCase> {};

TEST_P(LossRunsTest, JudgeUpTo) {
  const RunsCase& c = GetParam();
  PacketRing ring;
  const std::string packets = c.packets;
  for (size_t s = 0; s < packets.size(); ++s) {
    if (packets[s] == ' ') continue;
    ring.Record(static_cast<int>(s), 20 * static_cast<int>(s));
    ring.Find(static_cast<int64_t>(s))->answered = packets[s] == 'a';
  }
  LossRuns runs;
  int64_t lost = runs.JudgeUpTo(c.judgeTo / 2, ring);
  lost += runs.JudgeUpTo(c.judgeTo, ring);
  EXPECT_EQ(runs.JudgedEnd(), c.judgeTo);
  std::vector<std::pair<int64_t, int64_t>> got;
  int64_t total = 0;
  for (const LossRun& r : runs.Pending()) {
    got.emplace_back(r.first, r.length);
    total += r.length;
  }
  EXPECT_EQ(got, c.runs);
  EXPECT_EQ(lost, total);
  EXPECT_EQ(runs.Lost(), total);
}

INSTANTIATE_TEST_SUITE_P(Cases, LossRunsTest, ::testing::ValuesIn(kRuns), CaseName());

// Far more packets than the ring holds, all unanswered: one run, judged
// without looking at every one.
TEST(LossRunsTest, BeyondTheRingsReach) {
  PacketRing ring;
  LossRuns runs;
  EXPECT_EQ(runs.JudgeUpTo(1'000'000, ring), 1'000'000);
  ASSERT_EQ(runs.Pending().size(), 1u);
  EXPECT_EQ(runs.Pending()[0].length, 1'000'000);
}

TEST(LossRunsTest, RunOfAndClosing) {
  PacketRing ring;
  const std::string packets = "a..aa.a...a";
  for (size_t s = 0; s < packets.size(); ++s) {
    ring.Record(static_cast<int>(s), 0);
    ring.Find(static_cast<int64_t>(s))->answered = packets[s] == 'a';
  }
  LossRuns runs;
  runs.JudgeUpTo(11, ring);
  ASSERT_NE(runs.RunOf(2), nullptr);
  EXPECT_EQ(runs.RunOf(2)->first, 1);
  EXPECT_EQ(runs.RunOf(3), nullptr);
  EXPECT_EQ(runs.RunOf(0), nullptr);
  EXPECT_EQ(runs.RunOf(11), nullptr);
  runs.RunOf(8)->from = 2;  // two of 7..9 reached the gateway

  const LossFigures pending = runs.Figures();
  runs.CloseEndingBy(6);  // the runs 1..2 and 5
  EXPECT_EQ(runs.Pending().size(), 1u);
  EXPECT_EQ(runs.RunOf(2), nullptr);
  // Closing changes no figure.
  const LossFigures closed = runs.Figures();
  EXPECT_EQ(closed.lostTo, pending.lostTo);
  EXPECT_EQ(closed.toRuns, pending.toRuns);
  EXPECT_EQ(closed.lostTo, 4);
  EXPECT_EQ(closed.lostFrom, 2);
  EXPECT_EQ(closed.longestTo, 2);
  EXPECT_EQ(closed.longestFrom, 2);
  EXPECT_EQ(closed.toRuns, (std::vector<int>{2, 1}));  // runs of 1, 2 and 1
  EXPECT_EQ(closed.fromRuns, (std::vector<int>{0, 1}));
  EXPECT_EQ(runs.Lost(), 6);
}

}  // namespace
