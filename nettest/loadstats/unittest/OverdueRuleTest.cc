// When an echo is overdue, and how long the end of a run waits, from the
// round trips seen.

#include "nettest/loadstats/OverdueRule.h"

#include <vector>

#include <gtest/gtest.h>

#include "nettest/unittest/CaseName.h"

namespace {

struct OverdueCase {
  const char* name;
  std::vector<uint32_t> roundTrips;  // in the order the echoes came
  int overdueMs;
  int overdueAtEndMs;
  int graceRightAfterLastSendMs;
  // The spread of the round trips, longest less shortest, is how far the
  // path is taken to reorder: the shortest must be a round trip seen.
  uint32_t shortestMs;
};

std::vector<uint32_t> Many(size_t n, uint32_t ms) { return std::vector<uint32_t>(n, ms); }

std::vector<uint32_t> Then(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const OverdueCase kCases[] = {
    {"no echo yet", {}, 5000, 0, 0, 0},
    {"a fast path: the floor", Many(10, 20), 1000, 40, 40, 20},
    {"twice the longest", Then(Many(10, 20), {700}), 1400, 1400, 1000, 20},
    {"the cap", {3500}, 5000, 5000, 1000, 3500},
    // 300 echoes of 20 ms after 50 of 1.5 s: the slow block has made room.
    {"old round trips drop out", Then(Many(50, 1500), Many(300, 20)), 1000, 40, 40, 20},
    // Five blocks and the one being filled are kept: 299 echoes in all.
    {"recent ones stay", Then(Many(50, 1500), Many(249, 20)), 3000, 3000, 1000, 20},
    // The 50th echo fills the first block and empties the next for the
    // echoes to come: a block with no echo in it holds no round trip, and
    // the shortest stays 300 ms, the spread 0.
    {"a block just filled", Many(50, 300), 1000, 600, 600, 300},
};

class OverdueRuleTest : public ::testing::TestWithParam<OverdueCase> {};

TEST_P(OverdueRuleTest, FromTheRoundTrips) {
  const OverdueCase& c = GetParam();
  OverdueRule rule;
  for (uint32_t ms : c.roundTrips) rule.AddRoundTrip(ms);
  EXPECT_EQ(rule.AnyRoundTrip(), !c.roundTrips.empty());
  EXPECT_EQ(rule.OverdueMs(false), c.overdueMs);
  EXPECT_EQ(rule.OverdueMs(true), c.overdueAtEndMs);
  EXPECT_EQ(rule.ShortestRoundTrip(), c.shortestMs);
  EXPECT_EQ(rule.EndGraceMs(0), c.graceRightAfterLastSendMs);
  // Time spent after the last send counts against the grace.
  EXPECT_EQ(rule.EndGraceMs(30), std::max(0, c.graceRightAfterLastSendMs - 30));
  rule.Clear();
  EXPECT_EQ(rule.OverdueMs(false), 5000);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverdueRuleTest, ::testing::ValuesIn(kCases), CaseName());

TEST(OverdueRuleTest, ShortestAndLongestOfTheRecent) {
  OverdueRule rule;
  EXPECT_EQ(rule.ShortestRoundTrip(), 0u);
  for (uint32_t ms : {30u, 10u, 90u, 40u}) rule.AddRoundTrip(ms);
  EXPECT_EQ(rule.ShortestRoundTrip(), 10u);
  EXPECT_EQ(rule.LongestRoundTrip(), 90u);
}

}  // namespace
