// Which run of lost packets each missing count is given to.

#include "nettest/loadstats/CountPlacement.h"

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
};

const PlacementCase kCases[] = {
    {"a run between the neighbours", {{10, 2, 0, {}}}, 1, 9, 12, 0, {1}},
    {"no more counts than packets", {{10, 2, 0, {}}}, 3, 9, 12, 0, {2}},
    {"a run out of reach", {{20, 1, 0, {}}}, 1, 9, 12, 3, {0}},
    {"the nearer run", {{6, 1, 0, {}}, {13, 1, 0, {}}}, 1, 9, 11, 4, {0, 1}},
    {"a tie goes to the earlier run", {{5, 1, 0, {}}, {15, 1, 0, {}}}, 1, 9, 11, 4, {1, 0}},
    // The run between the neighbours is full with a count that fits the
    // next run as well: it hands that one on and takes the new one.
    {"a full run hands a count on", {{10, 1, 1, {{12, 14, 1}}}, {15, 1, 0, {}}}, 1, 9, 11, 2, {1, 1}},
    {"nothing to hand on to", {{10, 1, 1, {{9, 11, 1}}}, {15, 1, 0, {}}}, 1, 9, 11, 2, {1, 0}},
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
