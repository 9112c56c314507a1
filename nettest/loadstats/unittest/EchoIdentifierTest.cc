// Which packet an echo answers, in which numbering: duplicates, stale
// repeats, restarts of both kinds told from reordering.

#include "nettest/loadstats/EchoIdentifier.h"

#include <vector>

#include <gtest/gtest.h>

#include "nettest/unittest/CaseName.h"

namespace {

// Packets 0..199 sent 20 ms apart from tick 1000, and the echoes the case
// plays, each recorded into its packet's slot as the statistics do.
class Harness {
 public:
  Harness() {
    for (int s = 0; s < 200; ++s) ring.Record(s, Tick(s));
  }
  static int Tick(int s) { return 1000 + 20 * s; }

  // `judged`: the packet was judged lost before the echo came; the echo
  // marks it late, and it stays lost.
  EchoVerdict Echo(int word, int tick, int count, int receiveTick, bool judged = false) {
    overdue.Advance(static_cast<uint32_t>(receiveTick));
    const EchoVerdict v = id.Identify(word, tick, count, receiveTick, 0, false);
    const GatewayCounts::Give none = [](int64_t, int64_t, int64_t) {};
    if (v.refiled >= 0) {
      PacketSlot* const slot = ring.Find(v.refiled);
      slot->numbering = v.refiledTo;
      id.Find(v.refiledTo)->counts.Note(slot->gatewayCount, v.refiled, none);
    }
    if (v.kind == EchoVerdict::kAnswer) {
      PacketSlot* const slot = ring.Find(v.seq);
      (judged ? slot->late : slot->answered) = true;
      slot->gatewayCount = count;
      slot->numbering = v.numbering;
      slot->receiveTick = receiveTick;
      overdue.AddRoundTrip(static_cast<uint32_t>(receiveTick - slot->sendTick));
      Numbering* const numbering = id.Find(v.numbering);
      numbering->counts.Note(count, v.seq, none);
    }
    return v;
  }
  // Packet s's echo as a gateway numbering from `base` with `count`.
  EchoVerdict Answer(int s, int count, int base = 0, int delayMs = 20, bool tick = true,
                     bool judged = false) {
    return Echo(s - base, tick ? Tick(s) : 0, count, Tick(s) + delayMs, judged);
  }

  PacketRing ring;
  OverdueRule overdue;
  EchoIdentifier id{ring, overdue};
};

struct Step {
  int seq;    // the packet whose echo comes; -1: a datagram that names none
  int count;  // the gateway's count in it
  int base;   // the gateway numbers the stream from this packet
  EchoVerdict::Kind kind;
  bool restart;
  int named = -1;  // the packet it is taken to answer, when not `seq`
  bool judged = false;  // it comes 1.5 s late, after its packet was judged lost
  int delayMs = 20;     // the round trip, when not judged
};

// Packets first..last-1 answered in order, counted from `count`.
std::vector<Step> InOrder(int first, int last, int count = 0, int delayMs = 20) {
  std::vector<Step> steps;
  for (int s = first; s < last; ++s)
    steps.push_back({s, count++, 0, EchoVerdict::kAnswer, false, -1, false, delayMs});
  return steps;
}

std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct IdentifyCase {
  const char* name;
  bool ticks;  // the gateway echoes our send ticks
  std::vector<Step> steps;
  int64_t duplicates;
  int64_t outOfSequence;
  int64_t restarts;
  // The current numbering's lowest count not settled yet after the last
  // step, where the case is about it.
  int64_t frontier = -1;
  // The answer the last step hands back to the numbering before.
  int64_t refiled = -1;
};

constexpr auto kAnswer = EchoVerdict::kAnswer;
constexpr auto kDuplicate = EchoVerdict::kDuplicate;
constexpr auto kNothing = EchoVerdict::kNothing;

const IdentifyCase kCases[] = {
    {"in order", true, {{0, 0, 0, kAnswer, false}, {1, 1, 0, kAnswer, false}}, 0, 0, 0},
    {"a repeat is a duplicate", true,
     {{0, 0, 0, kAnswer, false}, {1, 1, 0, kAnswer, false}, {1, 1, 0, kDuplicate, false}}, 1, 0, 0},
    {"a late echo", true,
     {{0, 0, 0, kAnswer, false}, {2, 2, 0, kAnswer, false}, {1, 1, 0, kAnswer, false}}, 0, 1, 0},
    // Packet 11 overtook packet 10 on the way there: its count is lower.
    {"a count falling by reordering", true,
     {{9, 9, 0, kAnswer, false}, {10, 11, 0, kAnswer, false}, {11, 10, 0, kAnswer, false}}, 0, 0, 0},
    {"a count restart", true,
     Then(InOrder(30, 32, 30), {{50, 0, 0, kAnswer, true}, {51, 1, 0, kAnswer, false}}), 0, 0, 1},
    {"a count carried twice", true,
     {{9, 9, 0, kAnswer, false}, {10, 10, 0, kAnswer, false}, {11, 10, 0, kAnswer, true}}, 0, 0, 1},
    // The gateway numbers the stream from packet 50: the tick finds it.
    {"a renumbering restart", true,
     {{9, 9, 0, kAnswer, false}, {50, 0, 50, kAnswer, true}, {51, 1, 50, kAnswer, false}}, 0, 0, 1},
    {"a word and tick that name no packet", true, {{0, 0, 0, kAnswer, false}, {-1, 1, 0, kNothing, false}},
     0, 0, 0},
    // Without echoed ticks a gateway numbering anew from packet 150 names
    // packets answered long ago: a few may be late copies (the same
    // counts), then its words name nothing.
    {"stale repeats without ticks", false,
     Then(InOrder(0, 10), {{150, 0, 150, kDuplicate, false, 0}, {151, 1, 150, kDuplicate, false, 1},
                           {152, 2, 150, kDuplicate, false, 2}, {153, 3, 150, kNothing, false}}),
     3, 0, 0},
    {"a stale repeat with another count", false,
     Then(InOrder(0, 10), {{150, 7, 150, kNothing, false}}), 0, 0, 0},
    // Packet 3's echo comes after its packet was judged lost: out of
    // sequence, and it leaves the packet lost. A copy of it is a duplicate.
    {"a late echo twice", true,
     Then(Then(InOrder(0, 3), InOrder(4, 10, 4)),
          {{3, 3, 0, kAnswer, false, -1, true}, {3, 3, 0, kDuplicate, false, -1, true}}),
     1, 1, 0},
    // The run's first packet reached the gateway after the next sixteen and
    // its echo came first, once they were sent: the counts below its own are
    // theirs, a fall as far as the farthest reordering looked for.
    {"the run's first packet overtaken by sixteen", true,
     Then({{0, 16, 0, kAnswer, false, -1, false, 340}}, InOrder(1, 17, 0, 340)), 0, 0, 0, 0},
    {"the run's first count above the next by seventeen", true,
     {{0, 17, 0, kAnswer, false}, {1, 0, 0, kAnswer, true}}, 0, 0, 1},
    // The restart shows with count 1 on packet 50, the first after the
    // answer before it: count 0 may be a packet's after it that overtook it
    // on the way there, lost or answered later.
    {"a restart's first echo counted above the packets before it", true,
     Then(InOrder(30, 50, 30), {{50, 1, 0, kAnswer, true}}), 0, 0, 1, 0},
    // Packet 51 overtook 50 and was counted before the restart, 50 after
    // it: 50's echo, late, carries count 0, below the 30 its numbering gave
    // packet 30, twenty packets before. The restart shows there, and 52
    // goes on from it.
    {"a restart's first packet answered after one that overtook it", true,
     Then(InOrder(30, 50, 30), {{51, 50, 0, kAnswer, false}, {50, 0, 0, kAnswer, true},
                                {52, 1, 0, kAnswer, false}}),
     0, 1, 1, 0},
    // Packet 8 left after packet 3's echo, count 5, was back: the gateway
    // handled it after packet 3, and a lower count, however little lower
    // and though no echo carried it, is a restart's.
    {"a count below one back before its packet left", true,
     Then(InOrder(0, 3), {{3, 5, 0, kAnswer, false}, {8, 3, 0, kAnswer, true}}), 0, 0, 1},
    // Packet 0 reached the gateway after 1 to 3 and took count 4; its echo,
    // late, was back before packet 8 left: 8's count 3, above the newest
    // count 2, is a restart's, and the restarted gateway's counts 0 to 2
    // are looked for among the packets before 8.
    {"a count below a late echo's back before its packet left", true,
     Then(InOrder(1, 4), {{0, 4, 0, kAnswer, false, -1, false, 135}, {8, 3, 0, kAnswer, true}}),
     0, 1, 1, 0},
    // Packets 20 and 21 each restarted the gateway, 21's echo first: a late
    // echo with a count its numbering gave already, or with a numbering of
    // its own, shows the second restart.
    {"a late echo with a count given already", true,
     Then(InOrder(0, 20), {{21, 0, 0, kAnswer, true}, {20, 0, 0, kAnswer, true, -1, false, 40}}),
     0, 1, 2},
    // The run's first echo names packet 0 by its word and packet 1 by its
    // tick: nothing has shown yet that the gateway echoes our ticks, but a
    // tick equal to a send tick is one, and the gateway numbers the stream
    // from packet 1.
    {"the run's first echo numbering anew from packet 1", true,
     {{1, 0, 1, kAnswer, true}, {2, 1, 1, kAnswer, false}}, 0, 0, 1},
    {"a late echo naming a numbering of its own", true,
     Then(InOrder(0, 20), {{21, 0, 21, kAnswer, true}, {20, 0, 20, kAnswer, true, -1, false, 40}}),
     0, 1, 2},
    // The gateway restarts at packets 20 and 21; 22 overtakes 21 and takes
    // count 1 of 20's restart. Its echo, after 21's, may go on from either;
    // 23's count 1 shows it was 20's: no echo of 21's restart was back when
    // 22 left, so the gateway can have handled 22 first.
    {"the second of two restarts overtaken by the next packet", true,
     Then(InOrder(0, 20), {{20, 0, 0, kAnswer, true}, {21, 0, 0, kAnswer, true, -1, false, 30},
                           {22, 1, 0, kAnswer, false}, {23, 1, 0, kAnswer, false}}),
     0, 0, 2, -1, 22},
    // 21's echo was back before 22 left: 22 went on from 21's count, and
    // 23's count 1 shows a third restart.
    {"a count carried after an echo of the restart before it", true,
     Then(InOrder(0, 20), {{20, 0, 0, kAnswer, true}, {21, 0, 0, kAnswer, true, -1, false, 10},
                           {22, 1, 0, kAnswer, false}, {23, 1, 0, kAnswer, true}}),
     0, 0, 3},
    // Restarts at 20 and 24; 25 overtakes 24 and takes count 4 of 20's
    // restart, its echo back before 27 leaves. 27's count 2, below 4, shows
    // that 25 was 20's restart's.
    {"a count below an overtaker's whose echo was back before it left", true,
     Then(Then(InOrder(0, 20), Then({{20, 0, 0, kAnswer, true}}, InOrder(21, 24, 1))),
          {{24, 0, 0, kAnswer, true, -1, false, 45}, {25, 4, 0, kAnswer, false, -1, false, 30},
           {26, 1, 0, kAnswer, false}, {27, 2, 0, kAnswer, false}}),
     0, 0, 2, -1, 25},
    // 27's count 12 lies further above the 5 that 20's restart gave 25 than
    // the packets between and reordering explain: 27 is 26's restart's
    // whatever 28's count, and 28's count 2, below it, shows a third.
    {"a count below an answer that goes on from no restart before", true,
     Then(Then(InOrder(0, 20), Then({{20, 0, 0, kAnswer, true}}, InOrder(21, 26, 1))),
          {{26, 0, 0, kAnswer, true}, {27, 12, 0, kAnswer, false, -1, false, 15},
           {28, 2, 0, kAnswer, true}}),
     0, 0, 3},
};

class EchoIdentifierTest : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(EchoIdentifierTest, Identify) {
  const IdentifyCase& c = GetParam();
  Harness h;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE(i);
    const int delayMs = step.judged ? 1500 : step.delayMs;
    const EchoVerdict v =
        step.seq < 0 ? h.Echo(123456, 7, step.count, 5000)
                     : h.Answer(step.seq, step.count, step.base, delayMs, c.ticks, step.judged);
    EXPECT_EQ(v.kind, step.kind);
    EXPECT_EQ(v.restart, step.restart);
    EXPECT_EQ(v.refiled, i + 1 == c.steps.size() ? c.refiled : -1);
    if (v.kind != kNothing) {
      EXPECT_EQ(v.seq, step.named >= 0 ? step.named : step.seq);
    }
  }
  EXPECT_EQ(h.id.Duplicates(), c.duplicates);
  EXPECT_EQ(h.id.OutOfSequence(), c.outOfSequence);
  EXPECT_EQ(h.id.Restarts(), c.restarts);
  if (c.frontier >= 0) {
    EXPECT_EQ(h.id.Numberings().back().counts.Frontier(), c.frontier);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoIdentifierTest, ::testing::ValuesIn(kCases), CaseName());

// A gateway that echoes no ticks: a packet doubled on the way there comes
// back twice, the copy with the next count, and copies that took their
// time come back over a second late, spread over the run. Each is a
// duplicate, not a datagram that answers nothing.
TEST(EchoIdentifierTest, CopiesFromAGatewayWithoutTicks) {
  Harness h;
  for (int s = 0; s < 10; ++s) h.Answer(s, s, 0, 20, false);
  EXPECT_EQ(h.Echo(9, 0, 10, Harness::Tick(9) + 25).kind, kDuplicate);
  int count = 11;
  for (int copy = 0; copy < 4; ++copy) {
    const int s = 10 + 40 * copy;
    for (int t = s; t < s + 40; ++t) h.Answer(t, count++, 0, 20, false);
    // A copy of packet s's echo, 1.5 s after the first.
    EXPECT_EQ(h.Echo(s, 0, count - 40, Harness::Tick(s) + 1520).kind, kDuplicate) << copy;
  }
  EXPECT_EQ(h.id.Duplicates(), 5);
}

// A late echo from before a restart belongs to the numbering before it.
TEST(EchoIdentifierTest, LateEchoFromBeforeARestartKeepsItsNumbering) {
  Harness h;
  const EchoVerdict first = h.Answer(9, 9);
  ASSERT_TRUE(h.Answer(50, 0, 50).restart);
  const EchoVerdict late = h.Answer(10, 10, 0, 900);
  EXPECT_EQ(late.kind, kAnswer);
  EXPECT_EQ(late.seq, 10);
  EXPECT_EQ(late.numbering, first.numbering);
  EXPECT_FALSE(late.restart);
  EXPECT_EQ(h.id.Numberings().size(), 2u);
}

TEST(EchoIdentifierTest, OnlySoManyNumberingsAreKept) {
  Harness h;
  h.Answer(0, 0);
  // Each restart numbers the stream anew, from packet 10 r + 5.
  for (int r = 1; r < 12; ++r) {
    h.Answer(10 * r + 5, 0, 10 * r + 5);
    h.Answer(10 * r + 6, 1, 10 * r + 5);
  }
  EXPECT_EQ(h.id.Restarts(), 11);
  EXPECT_EQ(h.id.Numberings().size(), EchoIdentifier::kNumberingsKept);
  h.id.Clear();
  EXPECT_EQ(h.id.Numberings().size(), 1u);
  EXPECT_EQ(h.id.Restarts(), 0);
}

}  // namespace
