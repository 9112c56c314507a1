// Which run of lost packets each missing count is given to.

#include "nettest/loadstats/CountPlacement.h"

#include <cstddef>
#include <cstdint>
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
    // The two full runs hold each other's counts, so handing on between
    // them looks cheaper each time round: the chain to the run with room
    // comes round to a run again and is not carried out; that run is within
    // reach and takes the count itself.
    {"a chain that comes round again",
     {{10, 2, 2, {{10, 10, 1}, {20, 20, 1}}}, {20, 1, 1, {{10, 10, 1}}}, {30, 1, 0, {}}},
     1, 25, 25, 10, {2, 1, 1},
     {{{10, 10, 1}, {20, 20, 1}}, {{10, 10, 1}}, {{25, 25, 1}}}},
};

class CountPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(CountPlacementTest, Place) {
  const PlacementCase& c = GetParam();
  std::deque<LossRun> runs(c.runs.begin(), c.runs.end());
  CountPlacement::Place(runs, c.counts, c.lo, c.hi, c.reach);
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
