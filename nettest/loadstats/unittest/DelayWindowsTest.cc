// The 1 s and 20 s delay windows and the delay histogram.

#include "nettest/loadstats/DelayWindows.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "nettest/unittest/CaseName.h"

namespace {

struct WindowCase {
  const char* name;
  int sent;
  int64_t judgedEnd;
  // The round trip of packet s's echo; 0: unanswered.
  std::function<uint32_t(int)> roundTrip;
  // Short window: covered, answered, average, smallest, largest delay.
  int covered;
  int answered;
  int avg;
  int min;
  int max;
  int longCovered;
};

const WindowCase kCases[] = {
    {"all answered", 100, 100, [](int) { return 20u; }, 50, 50, 10, 10, 10, 100},
    // Lost packets have no delay and do not pull the average down.
    {"every other lost", 100, 100, [](int s) { return s % 2 ? 0u : 20u; }, 50, 25, 10, 10, 10, 100},
    // Younger packets may still be answered.
    {"ends with the judged packets", 100, 60, [](int s) { return 10u + 2u * s; }, 50, 50, 39, 15, 64,
     60},
    {"before a window's worth", 20, 20, [](int s) { return 2u + 2u * s; }, 20, 20, 10, 1, 20, 20},
    {"nothing judged", 100, 0, [](int) { return 20u; }, 0, 0, 0, 0, 0, 0},
};

class DelayWindowsTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(DelayWindowsTest, Compute) {
  const WindowCase& c = GetParam();
  PacketRing ring;
  for (int s = 0; s < c.sent; ++s) {
    ring.Record(s, 20 * s);
    PacketSlot* const slot = ring.Find(s);
    slot->roundTrip = c.roundTrip(s);
    slot->answered = slot->roundTrip > 0;
  }
  DelayWindows windows;
  windows.Compute(ring, c.judgedEnd, c.sent, 1);
  const StatsWindow& w = windows.Short();
  EXPECT_EQ(w.GetCovered(), c.covered);
  EXPECT_EQ(w.GetAnswered(), c.answered);
  EXPECT_EQ(w.GetLost(), c.covered - c.answered);
  EXPECT_EQ(w.GetAvgDelay(), c.avg);
  EXPECT_EQ(w.GetMin(), c.min);
  EXPECT_EQ(w.GetMax(), c.max);
  EXPECT_EQ(windows.Long().GetCovered(), c.longCovered);
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayWindowsTest, ::testing::ValuesIn(kCases), CaseName());

// The histogram is the 20 s window's, the last bucket taking every delay
// beyond the others.
TEST(DelayWindowsTest, HistogramOfTheLongWindow) {
  PacketRing ring;
  const std::vector<uint32_t> roundTrips{6, 14, 24, 200, 0};
  for (int s = 0; s < 1000; ++s) {
    ring.Record(s, 20 * s);
    PacketSlot* const slot = ring.Find(s);
    // The newest 50 fall into the short window; the histogram counts all.
    slot->roundTrip = roundTrips[static_cast<size_t>(s) % roundTrips.size()];
    slot->answered = slot->roundTrip > 0;
  }
  DelayWindows windows;
  windows.Compute(ring, 1000, 1000, 5);
  EXPECT_EQ(windows.Bucket(0), 200);  // 3 ms
  EXPECT_EQ(windows.Bucket(1), 200);  // 7 ms
  EXPECT_EQ(windows.Bucket(2), 200);  // 12 ms
  EXPECT_EQ(windows.Bucket(9), 200);  // 100 ms
  EXPECT_EQ(windows.Bucket(3), 0);
  EXPECT_EQ(windows.Bucket(-1), 0);
  EXPECT_EQ(windows.Bucket(10), 0);
  windows.ClearHistogram();
  EXPECT_EQ(windows.Bucket(0), 0);
  EXPECT_EQ(windows.Long().GetAnswered(), 800);
}

}  // namespace
