// The ring of sent packets: which slot knows a packet, and which packet an
// echo of a send tick answers.

#include "nettest/loadstats/PacketRing.h"

#include "nettest/unittest/CaseName.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PacketRingTest, OnlyAPacketsOwnSlotKnowsIt) {
  PacketRing ring;
  EXPECT_EQ(ring.Find(0), nullptr);
  for (int s = 0; s <= PacketRing::kSlotCount; ++s) ring.Record(s, 1000 + 20 * s);
  EXPECT_EQ(ring.Top(), PacketRing::kSlotCount);
  EXPECT_EQ(ring.Bottom(), 1);
  EXPECT_EQ(ring.Find(0), nullptr);  // its slot went to the newest packet
  ASSERT_NE(ring.Find(PacketRing::kSlotCount), nullptr);
  EXPECT_EQ(ring.Find(PacketRing::kSlotCount)->sendTick, 1000 + 20 * PacketRing::kSlotCount);
  EXPECT_NE(ring.Find(1), nullptr);
  EXPECT_EQ(ring.Find(-1), nullptr);
  EXPECT_EQ(ring.Find(int64_t{1} << 32 | 5), nullptr);
  ring.Clear();
  EXPECT_EQ(ring.Find(5), nullptr);
  EXPECT_EQ(ring.Top(), -1);
}

struct TickCase {
  const char* name;
  int packets;
  std::function<int(int)> sendTick;  // of packet s
  std::vector<int> answered;
  int64_t newestAnswered;
  int tick;
  int64_t found;  // -1: none
  // Judged lost, and answered only after that.
  std::vector<int> late = {};
};

const TickCase kTicks[] = {
    {"one packet per tick", 100, [](int s) { return 1000 + 20 * s; }, {}, -1, 1000 + 20 * 42, 42},
    {"a tick no packet has", 100, [](int s) { return 1000 + 20 * s; }, {}, -1, 1001, -1},
    {"a tick after the newest", 100, [](int s) { return 1000 + 20 * s; }, {}, -1, 9000, -1},
    // Packets 40..49 left in one burst.
    {"a burst: the first after the newest answered", 100,
     [](int s) { return s >= 40 && s < 50 ? 1000 + 20 * 49 : 1000 + 20 * s; }, {40, 41, 43}, 43,
     1000 + 20 * 49, 44},
    {"a burst: an older one still waiting", 100,
     [](int s) { return s >= 40 && s < 50 ? 1000 + 20 * 49 : 1000 + 20 * s; },
     {40, 42, 43, 44, 45, 46, 47, 48, 49}, 60, 1000 + 20 * 49, 41},
    {"a burst all answered: the newest", 100,
     [](int s) { return s >= 40 && s < 50 ? 1000 + 20 * 49 : 1000 + 20 * s; },
     {40, 41, 42, 43, 44, 45, 46, 47, 48, 49}, 60, 1000 + 20 * 49, 49},
    // 41's echo came after it was judged lost: it waits for none, so the
    // rest being answered, an echo of the burst's tick is the newest's copy.
    {"a burst answered but for a late one: the newest", 100,
     [](int s) { return s >= 40 && s < 50 ? 1000 + 20 * 49 : 1000 + 20 * s; },
     {40, 42, 43, 44, 45, 46, 47, 48, 49}, 60, 1000 + 20 * 49, 49, {41}},
    // The gateway answers a burst in order: of two still waiting, the echo
    // answers the older.
    {"a burst: two older ones still waiting", 100,
     [](int s) { return s >= 40 && s < 50 ? 1000 + 20 * 49 : 1000 + 20 * s; },
     {40, 43, 44, 45, 46, 47, 48, 49}, 60, 1000 + 20 * 49, 41},
    // The clock wraps at 2^32 within the ring.
    {"across the tick wrap", 100, [](int s) { return static_cast<int>(0xFFFFFF00u + 20u * s); },
     {}, -1, static_cast<int>(0xFFFFFF00u + 20u * 30), 30},
    {"after the ring went round", 1500, [](int s) { return 1000 + 20 * s; }, {}, -1,
     1000 + 20 * 1400, 1400},
    {"older than the ring holds", 1500, [](int s) { return 1000 + 20 * s; }, {}, -1,
     1000 + 20 * 300, -1},
};

class PacketRingTickTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(PacketRingTickTest, FindByTick) {
  const TickCase& c = GetParam();
  PacketRing ring;
  for (int s = 0; s < c.packets; ++s) ring.Record(s, c.sendTick(s));
  for (int s : c.answered) ring.Find(s)->answered = true;
  for (int s : c.late) ring.Find(s)->late = true;
  int64_t seq = -1;
  const bool found = ring.FindByTick(c.tick, c.newestAnswered, &seq);
  EXPECT_EQ(found, c.found >= 0);
  if (found) {
    EXPECT_EQ(seq, c.found);
  }
}

// A ring with a hole (a packet never recorded) is looked through whole.
TEST(PacketRingTest, FindByTickThroughAHole) {
  PacketRing ring;
  for (int s = 0; s < 200; ++s) {
    if (s != 120) ring.Record(s, 1000 + 20 * s);
  }
  for (int s : {5, 119, 121, 199}) {
    int64_t seq = -1;
    EXPECT_TRUE(ring.FindByTick(1000 + 20 * s, -1, &seq)) << s;
    EXPECT_EQ(seq, s);
  }
  int64_t seq = -1;
  EXPECT_FALSE(ring.FindByTick(1000 + 20 * 120, -1, &seq));
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketRingTickTest, ::testing::ValuesIn(kTicks), CaseName());

}  // namespace
