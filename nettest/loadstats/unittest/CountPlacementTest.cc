// Which run of lost packets each missing count is given to.

#include "nettest/loadstats/CountPlacement.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nettest/unittest/CaseName.h"

namespace {

struct PlacementCase {
  const char* name;
  std::vector<LossRun> runs;
  int64_t counts;
  int64_t lo;
  int64_t hi;
  int64_t reach;
  std::vector<int64_t> from;  // per run afterwards
  // Per run afterwards, when the case checks them: the blocks of neighbours
  // of the counts it holds, as {lo, hi, counts}.
  std::vector<std::vector<LossRun::Near>> near;
};

// `pairs` pairs of full runs of a packet, at 10 and 12, 20 and 22, ...,
// each run holding the count that lies on the other: each pair is a cycle.
// After them run 101, the only one with room.
std::vector<LossRun> PairedCyclesThenRoomAt101(int64_t pairs) {
  std::vector<LossRun> runs;
  for (int64_t first = 10; first <= 10 * pairs; first += 10) {
    runs.push_back(LossRun{first, 1, 1, {{first + 2, first + 2, 1}}});
    runs.push_back(LossRun{first + 2, 1, 1, {{first, first, 1}}});
  }
  runs.push_back(LossRun{101, 1, 0, {}});
  return runs;
}

const PlacementCase kCases[] = {
    {"a run between the neighbours", {{10, 2, 0, {}}}, 1, 9, 12, 0, {1}, {}},
    {"no more counts than packets", {{10, 2, 0, {}}}, 3, 9, 12, 0, {2}, {}},
    {"a run out of reach", {{20, 1, 0, {}}}, 1, 9, 12, 3, {0}, {}},
    {"the nearer run", {{6, 1, 0, {}}, {13, 1, 0, {}}}, 1, 9, 11, 4, {0, 1}, {}},
    {"a tie goes to the earlier run", {{5, 1, 0, {}}, {15, 1, 0, {}}}, 1, 9, 11, 4, {1, 0}, {}},
    // The run between the neighbours is full with a count that fits the
    // next run as well: it hands that one on and takes the new one.
    {"a full run hands a count on",
     {{10, 1, 1, {{12, 14, 1}}}, {15, 1, 0, {}}},
     1, 9, 11, 2, {1, 1}, {}},
    {"nothing to hand on to", {{10, 1, 1, {{9, 11, 1}}}, {15, 1, 0, {}}}, 1, 9, 11, 2, {1, 0}, {}},
    // Run 14 lies three packets from 9..11, one more than the reach: the
    // count held cannot be handed on to it any more than the new one can be
    // given to it, and the new one is dropped.
    {"a hand-on just out of reach", {{10, 1, 1, {{9, 11, 1}}}, {14, 1, 0, {}}}, 1, 9, 11, 2,
     {1, 0}, {}},
    // A block of two counts handed on one by one: the first leaves a block
    // of one after the count taken, the second joins the block before.
    {"a block of two handed on",
     {{10, 2, 2, {{12, 14, 2}}}, {15, 2, 0, {}}},
     2, 9, 11, 2, {2, 2},
     {{{9, 11, 2}}, {{12, 14, 2}}}},
    {"the count taken joins the block after",
     {{10, 2, 2, {{12, 14, 1}, {9, 11, 1}}}, {15, 1, 0, {}}},
     1, 9, 11, 2, {2, 1},
     {{{9, 11, 2}}, {{12, 14, 1}}}},
    {"a chain of two hand-ons",
     {{10, 1, 1, {{12, 13, 1}}}, {14, 1, 1, {{16, 17, 1}}}, {19, 1, 0, {}}},
     1, 9, 11, 2, {1, 1, 1},
     {{{9, 11, 1}}, {{12, 13, 1}}, {{16, 17, 1}}}},
    // Run 21 holds a count two packets from its neighbours 23..24, which
    // run 25 lies one from: handing it on gains a packet, so taking the new
    // count and handing that one on costs 0 + 1 - 2 = -1, less than run 19
    // taking the new count itself (1), and in all 1 against 3.
    {"a hand-on nearer than the count held",
     {{19, 1, 0, {}}, {21, 1, 1, {{23, 24, 1}}}, {25, 1, 0, {}}},
     1, 20, 22, 3, {0, 1, 1},
     {{}, {{20, 22, 1}}, {{23, 24, 1}}}},
    // Runs 8 and 10 are full, and each is as near the new count through the
    // other (taking the other's place and handing a count on) as by itself:
    // a hand-on that ties gains nothing, so no chain goes round between
    // them. Run 5, the only one with room, is out of reach of the new count
    // but within reach of the counts held: the chain from it is carried out.
    {"hand-ons that gain nothing",
     {{5, 1, 0, {}}, {8, 1, 1, {{11, 12, 1}}}, {10, 1, 1, {{11, 13, 1}}}},
     1, 12, 13, 6, {1, 1, 1}, {}},
    // Each run holds a count next to the run before it, and only the last
    // is within reach of the new count: five hand-ons pass it down to the
    // first run, the only one with room.
    {"a chain of five hand-ons",
     {{10, 1, 0, {}}, {14, 1, 1, {{11, 12, 1}}}, {18, 1, 1, {{15, 16, 1}}},
      {22, 1, 1, {{19, 20, 1}}}, {26, 1, 1, {{23, 24, 1}}}, {30, 1, 1, {{27, 28, 1}}}},
     1, 31, 32, 3, {1, 1, 1, 1, 1, 1},
     {{{11, 12, 1}}, {{15, 16, 1}}, {{19, 20, 1}}, {{23, 24, 1}}, {{27, 28, 1}}, {{31, 32, 1}}}},
    // The two full runs hold each other's counts, so handing on between
    // them looks cheaper each time round: the cycle is cancelled, each run
    // taking the count that lies on it, and run 30 takes the new count
    // itself, cheaper than any chain through them.
    {"a chain that comes round again",
     {{10, 2, 2, {{10, 10, 1}, {20, 20, 1}}}, {20, 1, 1, {{10, 10, 1}}}, {30, 1, 0, {}}},
     1, 25, 25, 10, {2, 1, 1},
     {{{10, 10, 2}}, {{20, 20, 1}}, {{25, 25, 1}}}},
    // Runs 10 and 14 each hold a count nearer the other, and the only run
    // with room, 22, is reached through them: the chain comes round. Run 22
    // lies five packets from 16..17, one more than the reach, so it may not
    // take the count itself; once the cycle is cancelled (run 10 takes
    // 11..12, run 14 12..13), run 14 takes the count and hands 17..18 on to
    // run 22, four packets away: every count within reach, 7 packets in all.
    {"a chain that comes round to a run out of reach",
     {{10, 1, 1, {{12, 13, 1}}}, {14, 2, 2, {{11, 12, 1}, {17, 18, 1}}}, {22, 1, 0, {}}},
     1, 16, 17, 4, {1, 2, 1},
     {{{11, 12, 1}}, {{12, 13, 1}, {16, 17, 1}}, {{17, 18, 1}}}},
    // The same full runs with nothing beyond them within reach: the cycle
    // is cancelled all the same, and the count, from which no chain leads
    // to a run with room, is dropped.
    {"a cycle and no run within reach",
     {{10, 1, 1, {{12, 13, 1}}}, {14, 2, 2, {{11, 12, 1}, {17, 18, 1}}}, {24, 1, 0, {}}},
     1, 16, 17, 4, {1, 2, 0},
     {{{11, 12, 1}}, {{12, 13, 1}, {17, 18, 1}}, {}}},
    // Runs 10 (two packets), 15 and 20 each hold a count another of them
    // lies nearer: 11 and 15..16 lie on runs 10 and 15, 16..17 three
    // packets from run 20 (against 4, 4 and 5 packets where they are).
    // Handed round all three they lie nearest, run 10 keeping 10 and giving
    // up its second block; run 22 takes the new count itself, two away.
    {"a cycle round three runs",
     {{10, 2, 2, {{10, 10, 1}, {16, 17, 1}}}, {15, 1, 1, {{11, 11, 1}}},
      {20, 1, 1, {{15, 16, 1}}}, {22, 2, 0, {}}},
     1, 25, 26, 6, {2, 1, 1, 1},
     {{{10, 10, 1}, {11, 11, 1}}, {{15, 16, 1}}, {{16, 17, 1}}, {{25, 26, 1}}}},
    // Nine pairs of full runs, each run holding the count that lies on the
    // other, are nine cycles: more than are cancelled for one count (eight),
    // so the chain to run 101, the only one with room, still comes round.
    // Run 101 lies 101 packets from the new count, one more than the reach,
    // so it may not take the count itself, and the count is dropped.
    {"more cycles than are cancelled, the run with room out of reach",
     PairedCyclesThenRoomAt101(9),
     1, 0, 0, 100, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {}},
    // The same nine cycles with run 101 at the reach's edge: the chain to
    // it still comes round, so it takes the count itself, and no hand-on
    // round what is left of a cycle is carried out.
    {"more cycles than are cancelled, the run with room within reach",
     PairedCyclesThenRoomAt101(9),
     1, 0, 0, 101, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {}},
    // Eight such cycles, as many as are cancelled for one count: once they
    // are, the chain to run 101, one packet beyond the count's reach, no
    // longer comes round. Run 10 takes the count and hands the one that
    // lies on it on to run 101, 91 packets away, each pair of runs keeping
    // the counts that lie on them.
    {"as many cycles as are cancelled, the run with room just out of reach",
     PairedCyclesThenRoomAt101(8),
     1, 0, 0, 100, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {{{0, 0, 1}}, {{12, 12, 1}}, {{20, 20, 1}}, {{22, 22, 1}}, {{30, 30, 1}}, {{32, 32, 1}},
      {{40, 40, 1}}, {{42, 42, 1}}, {{50, 50, 1}}, {{52, 52, 1}}, {{60, 60, 1}}, {{62, 62, 1}},
      {{70, 70, 1}}, {{72, 72, 1}}, {{80, 80, 1}}, {{82, 82, 1}}, {{10, 10, 1}}}},
};

// Far beyond what placing a few counts takes, in any build: it only turns a
// chain of hand-ons walked round for ever into a failing case.
constexpr auto kPlaceBound = std::chrono::seconds(10);

// Places on a thread of its own, on a copy of the runs, and answers whether
// it ended within kPlaceBound; the runs are then the copy. One that does
// not end is left to its copy until the tests exit.
bool PlaceWithinBound(std::deque<LossRun>& runs, int64_t counts, int64_t lo, int64_t hi,
                      int64_t reach) {
  const auto placed = std::make_shared<std::deque<LossRun>>(runs);
  std::packaged_task<void()> place(
      [placed, counts, lo, hi, reach] { CountPlacement::Place(*placed, counts, lo, hi, reach); });
  std::future<void> ended = place.get_future();
  std::thread placing(std::move(place));
  if (ended.wait_for(kPlaceBound) != std::future_status::ready) {
    placing.detach();
    return false;
  }
  placing.join();
  runs = *placed;
  return true;
}

class CountPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(CountPlacementTest, Place) {
  const PlacementCase& c = GetParam();
  std::deque<LossRun> runs(c.runs.begin(), c.runs.end());
  ASSERT_TRUE(PlaceWithinBound(runs, c.counts, c.lo, c.hi, c.reach)) << "placement never ended";
  std::vector<int64_t> from;
  for (const LossRun& r : runs) {
    from.push_back(r.from);
    // Each count given remembers its neighbours.
    int64_t remembered = 0;
    for (const LossRun::Near& near : r.givenNear) remembered += near.counts;
    EXPECT_EQ(remembered, r.from);
  }
  EXPECT_EQ(from, c.from);
  if (c.near.empty()) return;
  ASSERT_EQ(runs.size(), c.near.size());
  for (size_t r = 0; r < runs.size(); ++r) {
    std::vector<std::vector<int64_t>> got, want;
    for (const LossRun::Near& n : runs[r].givenNear) got.push_back({n.lo, n.hi, n.counts});
    for (const LossRun::Near& n : c.near[r]) want.push_back({n.lo, n.hi, n.counts});
    EXPECT_EQ(got, want) << "run " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CountPlacementTest, ::testing::ValuesIn(kCases), CaseName());

// The hand-on keeps each count's neighbours with it.
TEST(CountPlacementTest, AHandedOnCountKeepsItsNeighbours) {
  std::deque<LossRun> runs{{10, 1, 1, {{12, 14, 1}}}, {15, 1, 0, {}}};
  CountPlacement::Place(runs, 1, 9, 11, 2);
  ASSERT_EQ(runs[0].givenNear.size(), 1u);
  ASSERT_EQ(runs[1].givenNear.size(), 1u);
  EXPECT_EQ(runs[0].givenNear[0].lo, 9);
  EXPECT_EQ(runs[0].givenNear[0].hi, 11);
  EXPECT_EQ(runs[1].givenNear[0].lo, 12);
  EXPECT_EQ(runs[1].givenNear[0].hi, 14);
}

}  // namespace
