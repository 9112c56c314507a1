// Which counts echoes carried, and when the missing ones are settled and
// where they are given.

#include "nettest/loadstats/GatewayCounts.h"

#include <functional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "nettest/unittest/CaseName.h"

namespace {

using Given = std::tuple<int64_t, int64_t, int64_t>;  // counts, lo, hi

struct CountsCase {
  const char* name;
  int64_t start;                                 // the frontier first guessed
  std::vector<std::pair<int64_t, int64_t>> notes;  // count, packet
  bool known;                                    // the packets around are known
  std::vector<Given> given;
  int64_t frontier;  // afterwards
};

const CountsCase kCases[] = {
    {"every count carried", 0, {{0, 0}, {1, 1}, {2, 2}}, true, {}, 3},
    {"one missing between two", 0, {{0, 0}, {2, 2}}, true, {{1, 0, 2}}, 3},
    // An echo of a packet around them may still carry it.
    {"one missing, its neighbours' packets not all known", 0, {{0, 0}, {2, 2}}, false, {}, 1},
    {"missing at the top: nothing follows yet", 0, {{0, 0}, {1, 1}}, true, {}, 2},
    // Before the first answered packet: the packets before it.
    {"missing before the first carried", 0, {{2, 5}}, true, {{2, 4, 5}}, 3},
    {"echoes out of order", 0, {{0, 0}, {3, 4}, {1, 2}}, true, {{1, 2, 4}}, 4},
    // The packet of the count settled lies above the next carried one's
    // (overtaken on the way there): the range reaches up to it.
    {"the settled packet above the next carried one", 0, {{0, 0}, {1, 5}, {3, 3}}, true,
     {{1, 3, 5}}, 4},
    {"a count below the frontier", 5, {{3, 1}, {5, 4}}, true, {}, 6},
    // A count further above the frontier than the window: made up when
    // more than the packets sent since could make it; else the counts
    // below the window's reach are settled at once.
    {"made up far above", 0, {{0, 0}, {1'000'000, 1}}, true, {}, 1},
    {"after a long return outage", 0, {{0, 0}, {5000, 5000}}, true,
     {{904, 0, 5000}, {4095, 0, 5000}}, 5001},
    {"after a long return outage, the packets around unknown", 0, {{0, 0}, {5000, 5000}}, false,
     {{904, 0, 5000}}, 905},
    // Nothing settled yet: the counts may lie as far back as one packet
    // each before the count noted.
    {"a long return outage from the start", 0, {{5000, 5000}}, false, {{905, -1, 5000}}, 905},
};

class GatewayCountsTest : public ::testing::TestWithParam<CountsCase> {};

TEST_P(GatewayCountsTest, NoteAndSettle) {
  const CountsCase& c = GetParam();
  GatewayCounts counts;
  counts.StartAt(c.start);
  std::vector<Given> given;
  const GatewayCounts::Give give = [&given](int64_t n, int64_t lo, int64_t hi) {
    given.emplace_back(n, lo, hi);
  };
  for (const auto& note : c.notes) counts.Note(note.first, note.second, give);
  counts.Settle([&c](int64_t, int64_t) { return c.known; }, give);
  EXPECT_EQ(given, c.given);
  EXPECT_EQ(counts.Frontier(), c.frontier);
}

INSTANTIATE_TEST_SUITE_P(Cases, GatewayCountsTest, ::testing::ValuesIn(kCases), CaseName());

TEST(GatewayCountsTest, CarriedTopAndLowering) {
  GatewayCounts counts;
  const GatewayCounts::Give none = [](int64_t, int64_t, int64_t) { FAIL(); };
  counts.StartAt(10);
  counts.Note(12, 7, none);
  counts.Note(11, 6, none);
  EXPECT_TRUE(counts.Carried(12));
  EXPECT_FALSE(counts.Carried(10));
  EXPECT_EQ(counts.TopCount(), 12);
  EXPECT_EQ(counts.TopSeq(), 7);
  // The first guess of the lowest count goes down while nothing is settled.
  counts.Lower(8);
  EXPECT_EQ(counts.Frontier(), 8);
  EXPECT_TRUE(counts.Carried(12));
  counts.Note(8, 4, none);
  counts.Settle([](int64_t, int64_t) { return true; },
                [](int64_t n, int64_t, int64_t) { EXPECT_EQ(n, 2); });
  EXPECT_EQ(counts.Frontier(), 13);
  EXPECT_TRUE(counts.AnySettled());
  counts.Lower(2);
  EXPECT_EQ(counts.Frontier(), 13);
}

// Counts settled at once after a long return outage from the start (no
// carried one settled yet) are given to runs: a later echo's lower count
// must not reopen them.
TEST(GatewayCountsTest, CountsGivenAreNotReopened) {
  GatewayCounts counts;
  int64_t given = 0;
  counts.Note(5000, 5000, [&given](int64_t n, int64_t, int64_t) { given += n; });
  ASSERT_EQ(given, 905);
  EXPECT_TRUE(counts.AnySettled());
  counts.Lower(900);
  EXPECT_EQ(counts.Frontier(), 905);
  EXPECT_FALSE(counts.Carried(900));
}

// A late echo's count tells its packet's run one more reached the gateway
// only while the count is open: a settled one was given to a run already.
TEST(GatewayCountsTest, NoteLateOnlyWhileOpen) {
  GatewayCounts counts;
  const GatewayCounts::Give none = [](int64_t, int64_t, int64_t) { FAIL(); };
  counts.StartAt(5);
  EXPECT_FALSE(counts.NoteLate(4, 3, none));
  EXPECT_FALSE(counts.Carried(4));
  EXPECT_TRUE(counts.NoteLate(5, 6, none));
  EXPECT_TRUE(counts.Carried(5));
  EXPECT_EQ(counts.TopSeq(), 6);
}

}  // namespace
