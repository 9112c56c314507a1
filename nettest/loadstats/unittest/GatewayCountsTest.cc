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
    // Ahead of the window by as many as the packets sent since: they
    // explain it, each counted once, and it is taken at once (held, it
    // would wait for echoes that may never come).
    {"after a long return outage, as far ahead as the packets sent since", 0,
     {{0, 0}, {5000, 904}}, true, {{904, 0, 904}, {4095, 0, 904}}, 5001},
    // Nothing settled yet: the counts may lie as far back as one packet
    // each before the count noted.
    {"a long return outage from the start", 0, {{5000, 5000}}, false, {{905, -1, 5000}}, 905},
    // Further above than the packets sent since explain, within what they
    // explain counted twice: a gateway that got them twice. Held until the
    // echoes of four packets go on from it (an echo repeated on the way
    // back among them, a copy's echo lost), then taken as after any long
    // return outage; the missing copy's count lies between its neighbours.
    {"packets doubled, after a long return outage", 0,
     {{0, 0}, {9000, 4500}, {9001, 4500}, {9001, 4500}, {9002, 4501}, {9004, 4502}, {9005, 4502},
      {9006, 4503}},
     true, {{4910, 0, 4500}, {4089, 0, 4500}, {1, 4501, 4502}}, 9007},
    {"packets doubled, after a long return outage, the packets around unknown", 0,
     {{0, 0}, {9000, 4500}, {9001, 4500}, {9002, 4501}, {9004, 4502}, {9006, 4503}}, false,
     {{4910, 0, 4500}}, 4911},
    // What no gateway's counts do is dropped, and the counts after it that
    // do are taken, the dropped ones no neighbour of theirs. A far count,
    // then counts going on below it: it was made up.
    {"a lone far count, the counts going on below it", 0,
     {{0, 0}, {9000, 4500}, {1, 4501}, {13000, 9000}, {13001, 9001}, {13002, 9002},
      {13003, 9003}},
     true, {{8906, 4501, 9000}, {4092, 4501, 9000}}, 13004},
    {"far counts that do not go on from one another", 0,
     {{0, 0}, {9000, 4500}, {9500, 4501}, {9002, 4502}, {9600, 4503}, {9004, 4504}, {9700, 4505},
      {9010, 4506}, {9011, 4507}, {9012, 4508}, {9013, 4509}},
     true, {{4917, 0, 4506}, {4092, 0, 4506}}, 9014},
    {"one far count for two packets", 0,
     {{0, 0}, {9000, 4500}, {9001, 4501}, {9001, 4502}, {9002, 4503}, {9003, 4504}, {9004, 4505}},
     true, {{4908, 0, 4502}, {4092, 0, 4502}}, 9005},
    {"three far counts for one packet", 0,
     {{0, 0}, {9000, 4500}, {9001, 4500}, {9002, 4500}, {9003, 4501}, {9004, 4502}, {9005, 4503}},
     true, {{4909, 0, 4500}, {4092, 0, 4500}}, 9006},
    // An echo late on the way back: its held count falls below the highest
    // held as far as the reordering looked for, and still goes on from them.
    {"packets doubled, a held count as far below the highest as the reordering", 0,
     {{0, 0}, {9000, 4500}, {9017, 4517}, {9001, 4501}, {9018, 4518}}, true,
     {{4922, 0, 4500}, {4077, 0, 4500}, {15, 4501, 4517}}, 9019},
    // A held count may rise above the highest held by every packet sent
    // between them counted twice, the reordering looked for and the copy of
    // the highest one's packet: 21 packets on, by 42 + 16 + 1.
    {"packets doubled, a held count as far above the highest as copies explain", 0,
     {{0, 0}, {9000, 4500}, {9059, 4521}, {9060, 4522}, {9061, 4523}}, true,
     {{4965, 0, 4500}, {4034, 0, 4500}, {58, 4500, 4521}}, 9062},
    {"far counts beyond the packets sent counted twice", 0,
     {{0, 0}, {9000, 2000}, {9001, 2001}, {9002, 2002}, {9003, 2003}, {9004, 2500}, {9005, 2501},
      {9006, 2502}, {9007, 2503}},
     true, {{4911, 0, 2500}, {4092, 0, 2500}}, 9008},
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

// The gateway gives each count once: a count an echo carried stays known as
// carried once settled, as far below the frontier as kCarriedKept; one given
// to a run as missing, or settled further back, is not.
TEST(GatewayCountsTest, SettledCountsStayCarried) {
  GatewayCounts counts;
  const GatewayCounts::Give give = [](int64_t, int64_t, int64_t) {};
  const GatewayCounts::Known known = [](int64_t, int64_t) { return true; };
  for (const int64_t count : {0, 1, 3}) counts.Note(count, count, give);
  counts.Settle(known, give);
  ASSERT_EQ(counts.Frontier(), 4);
  EXPECT_TRUE(counts.Carried(0));
  EXPECT_TRUE(counts.Carried(3));
  EXPECT_FALSE(counts.Carried(2));
  // After a long return outage the counts up to 5000 settle, all but 5000
  // missing: count 4097 takes the place count 1 was remembered in.
  counts.Note(5000, 5000, give);
  counts.Settle(known, give);
  ASSERT_EQ(counts.Frontier(), 5001);
  EXPECT_TRUE(counts.Carried(5000));
  EXPECT_FALSE(counts.Carried(4097));
  EXPECT_FALSE(counts.Carried(1));
}

// A count taken back (its packet another numbering's) is no longer carried,
// and the top falls to the highest count still carried, a settled one when
// no other is open; a settled count is not taken back.
TEST(GatewayCountsTest, CountsTakenBack) {
  GatewayCounts counts;
  const GatewayCounts::Give none = [](int64_t, int64_t, int64_t) { FAIL(); };
  counts.Note(0, 0, none);
  counts.Note(1, 1, none);
  counts.Settle([](int64_t, int64_t) { return true; }, none);
  ASSERT_EQ(counts.Frontier(), 2);
  counts.Note(2, 3, none);
  counts.Note(5, 4, none);
  EXPECT_EQ(counts.CarrierOf(5), 4);
  counts.TakeBack(5);
  EXPECT_FALSE(counts.Carried(5));
  EXPECT_EQ(counts.CarrierOf(5), -1);
  EXPECT_EQ(counts.TopCount(), 2);
  EXPECT_EQ(counts.TopSeq(), 3);
  counts.TakeBack(2);
  EXPECT_EQ(counts.TopCount(), 1);
  EXPECT_EQ(counts.TopSeq(), 1);
  counts.TakeBack(1);
  EXPECT_TRUE(counts.Carried(1));
  // Count 2, taken back, is missing: it lies between packets 1 and 5, whose
  // echoes carried 1 and 3.
  counts.Note(3, 5, none);
  counts.Settle([](int64_t, int64_t) { return true; },
                [](int64_t n, int64_t lo, int64_t hi) {
                  EXPECT_EQ(n, 1);
                  EXPECT_EQ(lo, 1);
                  EXPECT_EQ(hi, 5);
                });
  EXPECT_EQ(counts.Frontier(), 4);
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
