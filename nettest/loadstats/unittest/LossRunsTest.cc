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

// One character per packet sent from 0, as in the runs' table.
// Where the run the hold test keeps ends.
constexpr int64_t kHeldRunEnd = 20;

void RecordPackets(PacketRing& ring, const std::string& packets) {
  for (size_t s = 0; s < packets.size(); ++s) {
    if (packets[s] == ' ') continue;
    ring.Record(static_cast<int>(s), 20 * static_cast<int>(s));
    ring.Find(static_cast<int64_t>(s))->answered = packets[s] == 'a';
  }
}

// Whether the packets around a missing count's neighbours are all known.
struct KnownCase {
  const char* name;
  const char* packets;
  int64_t judgeTo;
  int64_t lo;
  int64_t hi;
  int64_t reach;
  bool known;
};

const KnownCase kKnown[] = {
    {"every packet around answered", "aaaaaaaaaa", 0, 3, 5, 2, true},
    {"unanswered within reach above", "aaaaaaa.aa", 0, 3, 5, 2, false},
    {"unanswered within reach below", "a.aaaaaaaa", 0, 3, 5, 2, false},
    {"unanswered just beyond reach", "a.aaaaa.aa", 0, 3, 5, 1, true},
    {"unanswered but judged", "a.aaaaaaaa", 5, 3, 5, 2, true},
    {"beyond the packets sent", "aaaaaa", 0, 3, 5, 3, true},
    {"sent, never recorded", "aaaa aaaaa", 0, 3, 3, 1, false},
};

class LossRunsKnownTest : public ::testing::TestWithParam<KnownCase> {};

TEST_P(LossRunsKnownTest, Known) {
  const KnownCase& c = GetParam();
  const std::string packets = c.packets;
  PacketRing ring;
  RecordPackets(ring, packets);
  LossRuns runs;
  runs.JudgeUpTo(c.judgeTo, ring);
  EXPECT_EQ(runs.Known(c.lo, c.hi, c.reach, static_cast<int64_t>(packets.size()), ring), c.known);
}

INSTANTIATE_TEST_SUITE_P(Cases, LossRunsKnownTest, ::testing::ValuesIn(kKnown), CaseName());

// Late echoes of judged packets: each tells its run one more reached the
// gateway, never more than the run has packets.
struct LateCase {
  const char* name;
  std::vector<int64_t> late;
  std::vector<int64_t> from;  // per run of "a..aa.a...a"
};

const LateCase kLate[] = {
    {"one late echo", {2}, {1, 0, 0}},
    {"every packet of a run", {8, 7, 9}, {0, 0, 3}},
    {"no more than the run's packets", {1, 2, 2}, {2, 0, 0}},
    {"a packet in no run", {0, 3, 10}, {0, 0, 0}},
};

class LossRunsLateTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(LossRunsLateTest, MarkLate) {
  const LateCase& c = GetParam();
  PacketRing ring;
  RecordPackets(ring, "a..aa.a...a");
  LossRuns runs;
  runs.JudgeUpTo(11, ring);
  for (int64_t seq : c.late) runs.MarkLate(seq);
  std::vector<int64_t> from;
  for (const LossRun& r : runs.Pending()) from.push_back(r.from);
  EXPECT_EQ(from, c.from);
}

INSTANTIATE_TEST_SUITE_P(Cases, LossRunsLateTest, ::testing::ValuesIn(kLate), CaseName());

// Which runs no count can change any more: while the stream runs, those the
// settling lag behind the judged packets and behind the packet the
// gateway's counts were settled up to, no further back than the hold;
// once it has ended, every one an answered packet was judged after.
TEST(LossRunsTest, CloseSettled) {
  constexpr int64_t kJudged = 100;
  std::string packets(kJudged, 'a');
  const int64_t closes = kJudged - LossRuns::kSettleLag - 1;  // ends at the lag
  packets[closes] = packets[closes + 2] = packets[kJudged - 1] = '.';
  struct Case {
    bool runEnded;
    int64_t countsFrom;
    std::vector<int64_t> pending;  // the first packet of each
  };
  const Case cases[] = {
      {false, -1, {closes + 2, kJudged - 1}},
      {false, kJudged + 5, {closes + 2, kJudged - 1}},
      // The counts wait at the packet before the run: a count still to
      // settle may go to it.
      {false, closes - 1, {closes, closes + 2, kJudged - 1}},
      {false, 0, {closes, closes + 2, kJudged - 1}},
      {true, 0, {kJudged - 1}},
  };
  for (const Case& c : cases) {
    PacketRing ring;
    RecordPackets(ring, packets);
    LossRuns runs;
    runs.JudgeUpTo(kJudged, ring);
    runs.CloseSettled(c.runEnded, c.countsFrom);
    std::vector<int64_t> pending;
    for (const LossRun& r : runs.Pending()) pending.push_back(r.first);
    EXPECT_EQ(pending, c.pending) << "run ended: " << c.runEnded << ", counts from "
                                  << c.countsFrom;
    EXPECT_EQ(runs.Lost(), 3);
  }
}

// Counts that never settle hold a run no further back than the hold.
TEST(LossRunsTest, CloseSettledHoldsNoFurtherBackThanTheHold) {
  std::string packets(kHeldRunEnd + 1, 'a');
  packets[kHeldRunEnd - 1] = '.';
  PacketRing ring;
  RecordPackets(ring, packets);
  LossRuns runs;
  runs.JudgeUpTo(kHeldRunEnd + 1, ring);
  for (int64_t judged : {kHeldRunEnd + LossRuns::kHoldMax - 1, kHeldRunEnd + LossRuns::kHoldMax}) {
    // Every packet after the run went unanswered: one run that goes on.
    runs.JudgeUpTo(judged, ring);
    runs.CloseSettled(false, 0);
    const bool held = judged < kHeldRunEnd + LossRuns::kHoldMax;
    EXPECT_EQ(runs.Pending().size(), held ? 2u : 1u) << judged;
  }
}

}  // namespace
