#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "LoadStreamSim.h"
#include "PathSim.h"
#include "RandomPath.h"
#include "RunTrades.h"
#include "nettest/LoadStatistics.h"

namespace {

TEST(EchoMatchingTest, LossRunBucketTable) {
  // Runs of a + 1 packets: 1..10 at 0..9, 11..20 at 11, ..., 101..200 at 21.
  const std::pair<int64_t, int> rows[] = {
      {-1, 0},          {0, 0},     {1, 1},     {9, 9},
      {10, 11},         {14, 11},   {19, 11},   {20, 12},
      {90, 19},         {99, 19},   {100, 21},  {199, 21},
      {999, 29},        {1000, 31}, {9999, 39}, {4294967295LL, 94},
      {INT64_MAX, 189},
  };
  for (const auto& r : rows) EXPECT_EQ(LoadStatistics::LossRunBucket(r.first), r.second) << r.first;
}

using Fate = LoadStreamSim::Fate;

struct Expect {
  int received, lostTo, lostFrom, duplicates, outOfSequence, restarts, longestTo, longestFrom;
};

// A gateway's behaviour over a run of packets, and what the statistics must
// make of it once the run has ended.
struct GatewayCase {
  const char* name;
  int packets;
  std::function<Fate(int)> fate;
  std::map<int, bool> restartAt;  // packet -> the gateway numbers anew too
  bool echoTicks;
  Expect expect;
  std::map<int, int> toRuns;  // index -> count; every other index is 0
  std::map<int, int> fromRuns;
};

Fate Delivered(int) { return LoadStreamSim::kDelivered; }

std::function<Fate(int)> Fates(std::map<int, Fate> fates) {
  return [fates](int s) {
    const auto it = fates.find(s);
    return it == fates.end() ? LoadStreamSim::kDelivered : it->second;
  };
}

// clang-format off
const GatewayCase kGateways[] = {
  {"clean path", 600, Delivered, {}, true, {600, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
  {"every 30th echo twice", 600,
   [](int s) { return s % 30 == 7 ? LoadStreamSim::kDuplicate : LoadStreamSim::kDelivered; }, {}, true,
   {600, 0, 0, 20, 0, 0, 0, 0}, {}, {}},
  {"three lost on the way back", 600,
   Fates({{11, LoadStreamSim::kLostFrom}, {12, LoadStreamSim::kLostFrom}, {13, LoadStreamSim::kLostFrom}}),
   {}, true, {597, 0, 3, 0, 0, 0, 0, 3}, {}, {{2, 1}}},
  {"fifteen lost on the way there", 600,
   [](int s) { return s >= 100 && s < 115 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered; }, {}, true,
   {585, 15, 0, 0, 0, 0, 15, 0}, {{11, 1}}, {}},
  // Which of a run's packets went which way cannot be seen: one run each.
  {"a run lost both ways", 600,
   Fates({{200, LoadStreamSim::kLostTo}, {201, LoadStreamSim::kLostFrom}, {202, LoadStreamSim::kLostTo}}),
   {}, true, {597, 2, 1, 0, 0, 0, 2, 1}, {{1, 1}}, {{0, 1}}},
  // A late echo is no loss, and the one it let pass is no loss either.
  {"every 50th echo late", 600,
   [](int s) { return s % 50 == 10 ? LoadStreamSim::kLate : LoadStreamSim::kDelivered; }, {}, true,
   {600, 0, 0, 0, 12, 0, 0, 0}, {}, {}},
  {"late echoes with loss around them", 600,
   [](int s) {
     if (s % 50 == 10) return LoadStreamSim::kLate;
     if (s % 50 == 11) return LoadStreamSim::kLostFrom;
     return s % 50 == 12 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered;
   }, {}, true, {576, 12, 12, 0, 12, 0, 1, 1}, {{0, 12}}, {{0, 12}}},
  {"restart keeping the numbering", 600, Delivered, {{300, false}}, true,
   {600, 0, 0, 0, 0, 1, 0, 0}, {}, {}},
  {"restart numbering anew", 600, Delivered, {{300, true}}, true,
   {600, 0, 0, 0, 0, 1, 0, 0}, {}, {}},
  {"a restart every 100 packets, both kinds", 600, Delivered,
   {{100, false}, {200, true}, {300, false}, {400, true}, {500, true}}, true,
   {600, 0, 0, 0, 0, 5, 0, 0}, {}, {}},
  // Across a restart the new count tells only what the restarted gateway
  // received: 298 (lost on the way back before the restart) counts as lost
  // on the way there.
  {"loss both ways across a restart", 600,
   Fates({{298, LoadStreamSim::kLostFrom}, {299, LoadStreamSim::kLostTo},
          {300, LoadStreamSim::kLostFrom}, {301, LoadStreamSim::kLostTo}}),
   {{300, false}}, true, {596, 3, 1, 0, 0, 1, 3, 1}, {{2, 1}}, {{0, 1}}},
  {"loss both ways across a renumbering restart", 600,
   Fates({{298, LoadStreamSim::kLostFrom}, {299, LoadStreamSim::kLostTo},
          {300, LoadStreamSim::kLostFrom}, {301, LoadStreamSim::kLostTo}}),
   {{300, true}}, true, {596, 3, 1, 0, 0, 1, 3, 1}, {{2, 1}}, {{0, 1}}},
  {"old numbering's echo after a renumbering restart", 600, Fates({{299, LoadStreamSim::kLate}}),
   {{300, true}}, true, {600, 0, 0, 0, 1, 1, 0, 0}, {}, {}},
  {"restart shown by a later packet first, keeping the numbering", 600,
   Fates({{300, LoadStreamSim::kLate}}), {{300, false}}, true, {600, 0, 0, 0, 1, 1, 0, 0}, {}, {}},
  {"restart shown by a later packet first, numbering anew", 600,
   Fates({{300, LoadStreamSim::kLate}}), {{300, true}}, true, {600, 0, 0, 0, 1, 1, 0, 0}, {}, {}},
  // A gateway that does not echo our tick is taken at its word.
  {"ticks not echoed", 600, Fates({{50, LoadStreamSim::kLostFrom}}), {{300, false}}, false,
   {599, 0, 1, 0, 0, 1, 0, 1}, {}, {{0, 1}}},
};
// clang-format on

void PrintTo(const GatewayCase& c, std::ostream* os) { *os << c.name; }

std::vector<int> Dense(const std::map<int, int>& sparse) {
  std::vector<int> v;
  if (!sparse.empty()) v.resize(sparse.rbegin()->first + 1, 0);
  for (const auto& e : sparse) v[e.first] = e.second;
  return v;
}

class GatewayTest : public ::testing::TestWithParam<GatewayCase> {};

TEST_P(GatewayTest, FiguresAfterTheRun) {
  const GatewayCase& c = GetParam();
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.echoTicks = c.echoTicks;
  for (int s = 0; s < c.packets; ++s) {
    const auto restart = c.restartAt.find(s);
    if (restart != c.restartAt.end()) sim.RestartGateway(restart->second);
    sim.Packet(s, c.fate(s));
    if (s % 100 == 99) sim.Summary();
  }
  sim.FinalSummary();
  EXPECT_EQ(stats.GetSentCount(), c.packets);
  EXPECT_EQ(stats.GetReceivedCount(), c.expect.received);
  EXPECT_EQ(stats.GetLostTo(), c.expect.lostTo);
  EXPECT_EQ(stats.GetLostFrom(), c.expect.lostFrom);
  EXPECT_EQ(stats.GetCumulativeLossTo(), c.expect.lostTo);
  EXPECT_EQ(stats.GetCumulativeLossFrom(), c.expect.lostFrom);
  EXPECT_EQ(stats.GetDuplicateCount(), c.expect.duplicates);
  EXPECT_EQ(stats.GetOutOfSequenceCount(), c.expect.outOfSequence);
  EXPECT_EQ(stats.GetRestartCount(), c.expect.restarts);
  EXPECT_EQ(stats.GetLongestLossToRun(), c.expect.longestTo);
  EXPECT_EQ(stats.GetLongestLossFromRun(), c.expect.longestFrom);
  EXPECT_EQ(stats.GetLossToRunHistogram(), Dense(c.toRuns));
  EXPECT_EQ(stats.GetLossFromRunHistogram(), Dense(c.fromRuns));
  // The last packet came back: nothing is in flight.
  EXPECT_EQ(c.packets - c.expect.received - c.expect.lostTo - c.expect.lostFrom, 0);
  // Delays went on after any restart: the last 1 s window has them.
  EXPECT_EQ(stats.GetShortWindow().GetCovered(), 50);
  EXPECT_GE(stats.GetShortWindow().GetAnswered(), 48);
  EXPECT_EQ(stats.GetNewestAverageDelay(), 20);
}

INSTANTIATE_TEST_SUITE_P(Cases, GatewayTest, ::testing::ValuesIn(kGateways), CaseName());

// Paths that reorder and double packets on the way to the gateway, slow
// paths and restarts, fed in time order: what the statistics make of them
// after the run.
struct PathCase {
  const char* name;
  int packets;
  std::function<PathSim::Path(int)> path;
  Expect expect;
  std::map<int, int> toRuns;
  std::map<int, int> fromRuns;
  std::function<uint32_t(int)> sendTick = {};  // empty: one packet every 20 ms
  bool echoTicks = true;
  // Still on their way when the run's grace was over.
  int inFlight = 0;
  int averageDelay = 10;  // of the last summary
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// A path of 10 ms each way, with what `change` makes of each packet.
std::function<PathSim::Path(int)> Paths(std::function<void(int, PathSim::Path&)> change) {
  return [change](int s) {
    PathSim::Path p;
    change(s, p);
    return p;
  };
}

// Every 50th packet reaches the gateway 30 ms late, after the next one.
void Overtaken(int s, PathSim::Path& p) {
  if (s % 50 == 20) p.toMs = 40;
}

// The run's first packet reaches the gateway after the next `by`, and its
// echo comes back just before theirs.
std::function<PathSim::Path(int)> FirstOvertakenBy(int by) {
  return Paths([by](int s, PathSim::Path& p) {
    if (s == 0) p.toMs = 20 * by + 11;
    if (s >= 1 && s <= by) p.fromMs = 20 * by + 12 - 20 * s;
  });
}

// Packets `first` to `last` leave in one burst after a stall, with the
// tick of the last; the others one every 20 ms.
std::function<uint32_t(int)> OneBurst(int first, int last) {
  return [first, last](int s) {
    return 1000u + 20u * static_cast<uint32_t>(s >= first && s <= last ? last : s);
  };
}

// Every fifth packet reaches the gateway after the next; the gateway
// restarts on packet 755, which overtook 754, and 755's echo is lost.
std::function<PathSim::Path(int)> RestartOnAnOvertakingPacket(bool renumber) {
  return Paths([renumber](int s, PathSim::Path& p) {
    if (s % 5 == 4) p.toMs = 40;
    if (s == 755) {
      p.restart = true;
      p.renumber = renumber;
      p.lostFrom = true;
    }
  });
}

// Every fifth packet reaches the gateway after the next; the gateway
// restarts on packet 754, which 755 overtook, and 757 is lost on the way
// there.
std::function<PathSim::Path(int)> RestartOnAnOvertakenPacket(bool renumber) {
  return Paths([renumber](int s, PathSim::Path& p) {
    if (s % 5 == 4) p.toMs = 40;
    if (s == 754) {
      p.restart = true;
      p.renumber = renumber;
    }
    if (s == 757) p.lostTo = true;
  });
}

// Packet 0's echo is lost and the gateway restarts at packet `at`. The
// counts 1 and on before the restart leave count 0 to packet 0, lost on the
// way back: the restart's count 0 came with a packet sent after the echo of
// packet 1, counted 1, was back, so the gateway handled it after packet 1.
std::function<PathSim::Path(int)> FirstEchoLostThenRestartAt(int at, bool renumber) {
  return Paths([at, renumber](int s, PathSim::Path& p) {
    if (s == 0) p.lostFrom = true;
    if (s == at) {
      p.restart = true;
      p.renumber = renumber;
    }
  });
}

// The gateway restarts at packet 20 and again at 21, of one kind. With
// `secondFirst`, 20 reaches the gateway after 21 (each restarted it as it
// came); else 20's echo takes 50 ms back and comes after 21's. Either way
// two echoes carry count 0 (or name two numberings): two restarts.
std::function<PathSim::Path(int)> TwoRestartsOnePacketApart(bool renumber, bool secondFirst) {
  return Paths([renumber, secondFirst](int s, PathSim::Path& p) {
    if (s == 20 || s == 21) {
      p.restart = true;
      p.renumber = renumber;
    }
    if (s == 20) (secondFirst ? p.toMs : p.fromMs) = secondFirst ? 35 : 50;
  });
}

// On a path of `toMs` there and `fromMs` back, the gateway restarts at
// packet `at` keeping the numbering, and at the next numbering anew; `at`'s
// echo takes 25 ms longer back and comes after the next one's.
std::function<PathSim::Path(int)> KeptThenRenumberedOnePacketApart(int toMs, int fromMs, int at) {
  return Paths([=](int s, PathSim::Path& p) {
    p.toMs = toMs;
    p.fromMs = fromMs;
    if (s == at) {
      p.restart = true;
      p.fromMs += 25;
    }
    if (s == at + 1) p.restart = p.renumber = true;
  });
}

// Packet 0's echo takes `zeroBackMs` back and comes after packet 1's; the
// gateway restarts its count (the numbering kept) at `first` and at
// `second`, whose echo takes `secondBackMs` back (0: it is lost).
std::function<PathSim::Path(int)> RestartsAfterAnOvertakenFirstEcho(int zeroBackMs, int first,
                                                                    int second, int secondBackMs) {
  return Paths([=](int s, PathSim::Path& p) {
    if (s == 0) p.fromMs = zeroBackMs;
    if (s == first || s == second) p.restart = true;
    if (s == second) {
      p.fromMs = secondBackMs;
      p.lostFrom = secondBackMs == 0;
    }
  });
}

// Packet 20 is overtaken by 21 and its echo lost, and the return path is
// down from packet 22 to 159 (packet 2, overtaken with both echoes back,
// shows the path reorders); with `restart`, the gateway restarts at 170,
// numbering anew.
std::function<PathSim::Path(int)> OvertakenThenReturnDown(bool restart) {
  return Paths([restart](int s, PathSim::Path& p) {
    if (s == 2 || s == 20) p.toMs = 40;
    p.lostFrom = s == 20 || (s >= 22 && s < 160);
    if (restart && s == 170) p.restart = p.renumber = true;
  });
}

// The gateway restarts at `first`, numbering anew with `renumber`, and at
// `second` keeping the numbering. Packet second + 1 overtakes `second` on
// the way there and takes the next count of `first`'s numbering; its echo
// comes back after second's.
std::function<PathSim::Path(int)> RestartOvertakenByTheNext(int first, int second,
                                                            bool renumber) {
  return Paths([=](int s, PathSim::Path& p) {
    if (s == first || s == second) p.restart = true;
    if (s == first) p.renumber = renumber;
    if (s == second) p.toMs = 35;
    if (s == second + 1) p.fromMs = 20;
  });
}

// Echoes take 100 ms back, and the gateway restarts at 20 and 21, the
// numbering kept. With `overtaken`, 21 takes 85 ms there and 25 back, so
// 22 to 24 reach the gateway before it; else it restarts at 26 too, and the
// echoes of 26 to 29 are lost.
std::function<PathSim::Path(int)> TwoRestartsOnASlowWayBack(bool overtaken) {
  return Paths([overtaken](int s, PathSim::Path& p) {
    p.fromMs = 100;
    p.restart = s == 20 || s == 21 || (!overtaken && s == 26);
    if (overtaken && s == 21) {
      p.toMs = 85;
      p.fromMs = 25;
    }
    if (!overtaken && s >= 26 && s <= 29) p.lostFrom = true;
  });
}

// A path of 10 ms there and `backMs` back, but for the packets named: how
// long they take there and back, where the gateway restarts (numbering
// anew at `renumbers`), and which packets or echoes are lost.
struct Detours {
  int backMs;
  std::map<int, int> toMs, fromMs;
  std::set<int> restarts, renumbers, lostTo, lostFrom;
};

std::function<PathSim::Path(int)> Along(const Detours& d) {
  return [d](int s) {
    PathSim::Path p;
    p.toMs = d.toMs.count(s) > 0 ? d.toMs.at(s) : p.toMs;
    p.fromMs = d.fromMs.count(s) > 0 ? d.fromMs.at(s) : d.backMs;
    p.restart = d.restarts.count(s) > 0;
    p.renumber = d.renumbers.count(s) > 0;
    p.lostTo = d.lostTo.count(s) > 0;
    p.lostFrom = d.lostFrom.count(s) > 0;
    return p;
  };
}

// Echoes take `backMs` back, packet 0's `zeroBackMs` and 2's `twoBackMs`.
// Packet 0 takes 95 ms there and reaches the gateway after 1 to 4, taking
// count 4; the echoes of 4 to 7 are lost, and the gateway restarts at 5
// (the numbering kept): 5 to 7 take counts 0 to 2, and 8 takes 3.
std::function<PathSim::Path(int)> OvertakenFirstThenARestartAmidLostEchoes(int backMs,
                                                                          int zeroBackMs,
                                                                          int twoBackMs) {
  return Paths([=](int s, PathSim::Path& p) {
    p.fromMs = s == 0 ? zeroBackMs : s == 2 ? twoBackMs : backMs;
    if (s == 0) p.toMs = 95;
    if (s >= 4 && s <= 7) p.lostFrom = true;
    if (s == 5) p.restart = true;
  });
}

// Packets leave two at a time, every 40 ms, the two with one tick.
uint32_t InPairs(int s) { return 1000u + 20u * static_cast<uint32_t>(s - s % 2); }

// clang-format off
const PathCase kPaths[] = {
  // Echoes in the order the gateway handled them: the overtaking one's
  // echo comes first.
  {"overtaken on the way there", 600, Paths(Overtaken), {600, 0, 0, 0, 12, 0, 0, 0}, {}, {}},
  // The overtaken packet got the higher count, and its echo comes back
  // first: the count falls by one, which is reordering, not a restart.
  {"overtaken on the way there, echoes in send order", 600, Paths([](int s, PathSim::Path& p) {
     Overtaken(s, p);
     if (s % 50 == 20) p.fromMs = 0;
     if (s % 50 == 21) p.fromMs = 15;
   }), {600, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
  // The gateway counted each of them: lost on the way back, every one. The
  // path shows that it reorders where both echoes come back.
  {"overtaken packet's echo lost", 600, Paths([](int s, PathSim::Path& p) {
     Overtaken(s, p);
     if (s % 100 == 70) p.lostFrom = true;
   }), {594, 0, 6, 0, 6, 0, 0, 1}, {}, {{0, 6}}},
  {"overtaking packet's echo lost", 600, Paths([](int s, PathSim::Path& p) {
     Overtaken(s, p);
     if (s % 100 == 71) p.lostFrom = true;
   }), {594, 0, 6, 0, 6, 0, 0, 1}, {}, {{0, 6}}},
  // On a path that never showed packets handled out of order, a count that
  // no echo carried between two neighbours in sequence is a packet the
  // gateway counted twice, not a loss: the loss before them stays one on
  // the way there.
  {"doubled on the way there, the copy's echo lost", 600, Paths([](int s, PathSim::Path& p) {
     if (s % 50 == 10) p.doubledTo = p.copyLostFrom = true;
     if (s % 50 == 9) p.lostTo = true;
   }), {588, 12, 0, 0, 0, 0, 1, 0}, {{0, 12}}, {}},
  {"lost on the way there next to an overtaken one", 600, Paths([](int s, PathSim::Path& p) {
     Overtaken(s, p);
     if (s % 50 == 19) p.lostTo = true;
   }), {588, 12, 0, 0, 12, 0, 1, 0}, {{0, 12}}, {}},
  {"lost both ways around an overtaken one", 600, Paths([](int s, PathSim::Path& p) {
     Overtaken(s, p);
     if (s % 50 == 19) p.lostTo = true;
     if (s % 50 == 21) p.lostFrom = true;
   }), {576, 12, 12, 0, 0, 0, 1, 1}, {{0, 12}}, {{0, 12}}},
  // A packet the gateway got twice is counted twice; the extra count's echo
  // is a duplicate that moves no loss from one way to the other.
  {"doubled on the way there, lost on the way there after it", 600, Paths([](int s, PathSim::Path& p) {
     if (s % 50 == 10) p.doubledTo = true;
     if (s % 50 == 13) p.lostTo = true;
   }), {588, 12, 0, 12, 0, 0, 1, 0}, {{0, 12}}, {}},
  {"doubled on the way there, lost on the way back after it", 600, Paths([](int s, PathSim::Path& p) {
     if (s % 50 == 10) p.doubledTo = true;
     if (s % 50 == 13) p.lostFrom = true;
   }), {588, 0, 12, 12, 0, 0, 0, 1}, {}, {{0, 12}}},
  {"doubled on the way back", 600, Paths([](int s, PathSim::Path& p) {
     if (s % 50 == 10) p.doubledFrom = true;
     if (s % 50 == 13) p.lostTo = true;
   }), {588, 12, 0, 12, 0, 0, 1, 0}, {{0, 12}}, {}},
  // The renumbered echoes are found by their send tick among every packet
  // held, however long ago it was sent. The last 1.2 s are still on their
  // way when the second of grace is over.
  {"renumbering restart on a 2.2 s path", 600, Paths([](int s, PathSim::Path& p) {
     p.fromMs = 2190;
     if (s == 300) p.restart = p.renumber = true;
   }), {540, 0, 0, 0, 0, 1, 0, 0}, {}, {}, {}, true, 60, 1100},
  // Packets 290..309 left in one burst after a stall, with one tick: the
  // first renumbered echo answers the first of them still unanswered.
  {"renumbering restart inside a burst of one tick", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 300) p.restart = p.renumber = true;
   }), {600, 0, 0, 0, 0, 1, 0, 0}, {}, {},
   [](int s) { return 1000u + 20u * static_cast<uint32_t>(s >= 290 && s < 310 ? 309 : s); }},
  // A run of 40 across an early restart that numbers anew: the restarted
  // gateway counted none of them.
  {"loss run across an early renumbering restart", 600, Paths([](int s, PathSim::Path& p) {
     if (s >= 10 && s < 50) p.lostTo = true;
     if (s == 50) p.restart = p.renumber = true;
   }), {560, 40, 0, 0, 0, 1, 40, 0}, {{13, 1}}, {}},
  // The restarted gateway counted the second half of the run.
  {"loss run both ways across an early renumbering restart", 600, Paths([](int s, PathSim::Path& p) {
     if (s >= 10 && s < 30) p.lostTo = true;
     if (s >= 30 && s < 50) p.lostFrom = true;
     if (s == 30) p.restart = p.renumber = true;
   }), {560, 20, 20, 0, 0, 1, 20, 20}, {{11, 1}}, {{11, 1}}},
  // An echo from before a restart that keeps the numbering comes after the
  // restarted gateway's first: it belongs to the old count, and the loss
  // before it stays one on the way there.
  {"late echo from before a count restart", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 296) p.lostTo = true;
     if (s == 298) p.fromMs = 60;
     if (s == 300) p.restart = true;
   }), {599, 1, 0, 0, 1, 1, 1, 0}, {{0, 1}}, {}},
  // A gateway that numbers anew and does not echo our ticks: its words
  // name packets answered long ago. The first few could be copies that took
  // their time (their counts are the first answers' too); echo after echo,
  // its echoes answer nothing sent, and what follows is lost.
  {"renumbering restart without echoed ticks", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 300) p.restart = p.renumber = true;
   }), {300, 300, 0, 3, 0, 0, 300, 0}, {{22, 1}}, {}, {}, false},
  // The same on a 2 s path: the last four seconds (twice the round trip)
  // are still in flight at the end.
  {"renumbering restart without echoed ticks on a 2 s path", 600, Paths([](int s, PathSim::Path& p) {
     p.fromMs = 1990;
     if (s == 300) p.restart = p.renumber = true;
   }), {300, 150, 0, 3, 0, 0, 150, 0}, {{21, 1}}, {}, {}, false, 150, 1000},
  // Packet 0, whose echo is lost, reached the gateway first, and packet 2
  // overtook packet 1: the count before the first echo's is packet 0's.
  {"the run's first packets overtaken, the first one's echo lost", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.lostFrom = true;
     if (s == 1) { p.toMs = 28; p.fromMs = 0; }
     if (s == 2) p.toMs = 6;
   }), {599, 0, 1, 0, 0, 0, 0, 1}, {}, {{0, 1}}},
  // Packet 299 reached the gateway after packet 300, with which it
  // restarted: 299's count is the restarted gateway's, whichever echo comes
  // first, and the loss after them stays one on the way there.
  {"restart keeping the numbering, the packet before it handled after it", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 299) p.toMs = 40;
     if (s == 300) p.restart = true;
     if (s == 302) p.lostTo = true;
   }), {599, 1, 0, 0, 1, 1, 1, 0}, {{0, 1}}, {}},
  {"restart keeping the numbering, the packet before it handled and answered after it", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 299) { p.toMs = 35; p.fromMs = 0; }
     if (s == 300) { p.restart = true; p.fromMs = 30; }
     if (s == 302) p.lostTo = true;
   }), {599, 1, 0, 0, 0, 1, 1, 0}, {{0, 1}}, {}},
  // The gateway restarts with packet 30, which 31 and 32 overtook: their
  // counts are the old ones, and 30's count 0 comes back after them. Packet
  // 30 was sent long after packet 1, counted 1: count 0 is the restarted
  // gateway's, and the old count 0 stays that of packet 0, lost on the way
  // back.
  {"restart keeping the numbering, its first packet overtaken by two", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.lostFrom = true;
     if (s == 30) { p.restart = true; p.toMs = 55; }
   }), {599, 0, 1, 0, 1, 1, 0, 1}, {}, {{0, 1}}},
  // The packet before the new numbering's first is numbered below 0 by it.
  {"restart numbering anew, the packet before it handled and answered after it", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 299) { p.toMs = 35; p.fromMs = 0; }
     if (s == 300) { p.restart = p.renumber = true; p.fromMs = 30; }
     if (s == 302) p.lostTo = true;
   }), {599, 1, 0, 0, 0, 1, 1, 0}, {{0, 1}}, {}},
  // Nothing comes back for 100 s (5,000 packets), far longer than the
  // counts are looked ahead, then every tenth echo is lost: the gateway's
  // counts still tell every loss as one on the way back.
  {"return path down for 100 s, then every tenth echo lost", 7000, Paths([](int s, PathSim::Path& p) {
     p.lostFrom = (s >= 250 && s < 5250) || (s >= 5250 && s % 10 == 0);
   }), {1825, 0, 5175, 0, 0, 0, 0, 5001}, {}, {{0, 174}, {35, 1}}},
  {"return path down for 10 minutes", 31000, Paths([](int s, PathSim::Path& p) {
     p.lostFrom = s >= 250 && s < 30250;
   }), {1000, 0, 30000, 0, 0, 0, 0, 30000}, {}, {{42, 1}}},
  {"return path down from the start for 100 s", 6000, Paths([](int s, PathSim::Path& p) {
     p.lostFrom = s < 5000;
   }), {1000, 0, 5000, 0, 0, 0, 0, 5000}, {}, {{34, 1}}},
  // Every packet reaches the gateway twice, and nothing comes back for 90 s
  // (4,500 packets): its counts ran ahead of the packets sent by more than
  // the window, copies no echo showed. Then every tenth count's echo is
  // lost, each the copy's of every fifth packet (counts 9,501, 9,511, ...):
  // its first echo answers it. The outage's counts still tell every loss as
  // one on the way back.
  {"every packet doubled, return path down for 90 s, then every tenth count's echo lost", 5500, Paths([](int s, PathSim::Path& p) {
     p.doubledTo = true;
     p.lostFrom = s >= 250 && s < 4750;
     p.copyLostFrom = s >= 4750 && s % 5 == 0;
   }), {1000, 0, 4500, 850, 0, 0, 0, 4500}, {}, {{34, 1}}},
  // A tenth of the packets doubled and 15 minutes without echoes: the
  // gateway's counts run 4,500 ahead of the packets sent, more than the
  // window. The losses after it go their own ways.
  {"a tenth doubled, return path down for 15 minutes, then loss both ways", 47000, Paths([](int s, PathSim::Path& p) {
     p.doubledTo = s % 10 == 3;
     p.lostFrom = (s >= 250 && s < 45250) || (s >= 45300 && s < 46900 && s % 100 == 77);
     p.lostTo = s >= 45300 && s < 46900 && s % 100 == 50;
   }), {1968, 16, 45016, 200, 0, 0, 1, 45000}, {{0, 16}}, {{0, 16}, {44, 1}}},
  // One copy of an echo that took its time is a duplicate, nothing more.
  {"a late copy from a gateway that does not echo our ticks", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 20) {
       p.doubledFrom = true;
       p.doubledFromLaterMs = 1500;
     }
   }), {600, 0, 0, 1, 0, 0, 0, 0}, {}, {}, {}, false},
  // Each late copy is one; the echoes that fit between them show that the
  // gateway's words still name our packets.
  {"late copies spread over the run from a gateway that does not echo our ticks", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 100 || s == 200 || s == 300 || s == 400) {
       p.doubledFrom = true;
       p.doubledFromLaterMs = 1500;
     }
   }), {600, 0, 0, 4, 0, 0, 0, 0}, {}, {}, {}, false},
  // The gateway got packet 20 twice and counted both; the copy's echo, a
  // few milliseconds after the first, is a duplicate, not a stale word.
  {"doubled on the way there, the copy's echo 5 ms later, ticks not echoed", 600, Paths([](int s, PathSim::Path& p) {
     if (s == 20) {
       p.doubledTo = true;
       p.copyLaterMs = 5;
     }
   }), {600, 0, 0, 1, 0, 0, 0, 0}, {}, {}, {}, false},
  // The first second's echoes take 1.5 s, then the path speeds up (the
  // echoes keep their order) and the gateway goes away for the last 40
  // packets. Only the recent round trips say when an echo is overdue: the
  // last 40 are judged, lost on the way there, none in flight.
  {"slow start, then the gateway gone", 600, Paths([](int s, PathSim::Path& p) {
     if (s < 124) p.fromMs = std::min(1490, 1490 - 20 * (s - 49));
     if (s >= 560) p.lostTo = true;
   }), {560, 40, 0, 0, 0, 0, 40, 0}, {{13, 1}}, {}},
  // One echo takes 1.5 s; some 150 echoes later, a packet sent just after a
  // summary takes 2.5 s, so the next summary finds it 2 s old and
  // unanswered. The recent round trips still reach back to the slow one: it
  // is not overdue yet, and its echo is in time.
  {"one slow echo, a slower one 150 echoes later", 450, Paths([](int s, PathSim::Path& p) {
     if (s == 80) p.fromMs = 1490;
     if (s == 301) p.fromMs = 2490;
   }), {450, 0, 0, 0, 2, 0, 0, 0}, {}, {}, {}, true, 0, 34},
  // Packet 14 (and every 50th after it) reaches the gateway after 15 and
  // 16, and 16's echo is lost: the count no echo carried lies between those
  // of 15 and 14, and goes to 16, next to 15.
  {"overtaken by two, the packet after it lost on the way back", 600, Paths([](int s, PathSim::Path& p) {
     if (s >= 550) return;
     if (s % 50 == 14) p.toMs = 66;
     if (s % 50 == 16) p.lostFrom = true;
   }), {589, 0, 11, 0, 11, 0, 0, 1}, {}, {{0, 11}}},
  // Packets 18 and 20 (and every 50th after them) are overtaken and lose
  // their echoes; 40 shows that the path reorders. Both missing counts lie
  // nearest to 20's run: the first, given to it, is handed on to 18's to
  // make room for the second.
  {"two overtaken packets lost on the way back", 600, Paths([](int s, PathSim::Path& p) {
     if (s >= 550) return;
     if (s % 50 == 18) p.toMs = 49;
     if (s % 50 == 20) p.toMs = 54;
     if (s % 50 == 18 || s % 50 == 20) p.lostFrom = true;
     if (s % 50 == 40) p.toMs = 55;
   }), {578, 0, 22, 0, 11, 0, 0, 1}, {}, {{0, 22}}},
  // Packet b+2 overtakes b and b+1; b+1's echo is lost, b+3 and b+4 never
  // reach the gateway. The count no echo carried lies between b and b+5,
  // as near to either run: it goes to the earlier one.
  {"a count as near to two runs", 600, Paths([](int s, PathSim::Path& p) {
     const int b = s % 100 - 10;
     if (s >= 500) return;
     if (b == 0 || b == 1) p.toMs = 60;
     if (b == 1) p.lostFrom = true;
     if (b == 3 || b == 4) p.lostTo = true;
   }), {585, 10, 5, 0, 5, 0, 2, 1}, {{1, 5}}, {{0, 5}}},
  // The counts missing from 21's on are told only by 160's echo, seconds
  // after 20's run was judged: that run still takes the one nearest to it.
  {"overtaken, its echo lost, then the return path down for 3 s", 300,
   OvertakenThenReturnDown(false), {161, 0, 139, 0, 1, 0, 0, 138}, {}, {{0, 1}, {21, 1}}},
  // The same, and the gateway restarts at 170, numbering anew: the counts
  // that 160's echo tells of are still to settle when 20's run is judged,
  // the restart's own counts settled further on. Those counts are the
  // numbering's before it, and one of them is still 20's.
  {"overtaken, its echo lost, then the return path down for 3 s, then a restart", 300,
   OvertakenThenReturnDown(true), {161, 0, 139, 0, 1, 1, 0, 138}, {}, {{0, 1}, {21, 1}}},
  // Two lone lost echoes, 11's (overtaken by 12 to 14) and 56's, either
  // side of a return outage from 15 to 43: a run is held as long as a count
  // still to settle may go to it, to the last packet of that reach, and
  // every loss reads as lost on the way back.
  {"overtaken, its echo lost, then the return path down just after", 101,
   Paths([](int s, PathSim::Path& p) {
     p.lostFrom = s == 11 || (s >= 15 && s <= 43) || s == 56;
     if (s == 11) p.toMs = 70;
     if (s == 43) p.toMs = 87;
     if (s == 46) p.toMs = 69;
     if (s == 51) {
       p.toMs = 79;
       p.fromMs = 61;
     }
   }), {70, 0, 31, 0, 2, 0, 0, 29}, {}, {{0, 2}, {12, 1}}},
  // The run's first packet reaches the gateway after the next three, and its
  // echo comes back just before theirs: the first counts seen fall by three,
  // which is reordering on the way there, not a restart.
  {"the first packet overtaken by three, its echo first", 6, FirstOvertakenBy(3),
   {6, 0, 0, 0, 0, 0, 0, 0}, {}, {}, {}, true, 0, 20},
  // As far as the farthest reordering looked for: the counts fall by up to
  // sixteen, still no restart.
  {"the first packet overtaken by four, its echo first", 7, FirstOvertakenBy(4),
   {7, 0, 0, 0, 0, 0, 0, 0}, {}, {}, {}, true, 0, 24},
  {"the first packet overtaken by ten, its echo first", 13, FirstOvertakenBy(10),
   {13, 0, 0, 0, 0, 0, 0, 0}, {}, {}, {}, true, 0, 53},
  {"the first packet overtaken by sixteen, its echo first", 19, FirstOvertakenBy(16),
   {19, 0, 0, 0, 0, 0, 0, 0}, {}, {}, {}, true, 0, 82},
  // The first packet reaches the gateway after the next four and its echo
  // comes first; then 4's echo, slow, comes after 5's. The first counts'
  // fall by four showed the path reorders four far, so 4's count, below
  // the first echo's, is reordering too: no restart.
  {"the first packet overtaken by four, its echo first, a later echo slow", 30, Paths([](int s, PathSim::Path& p) {
     p.fromMs = 80;
     if (s == 0) { p.toMs = 91; p.fromMs = 10; }
     if (s == 4) p.fromMs = 110;
   }), {30, 0, 0, 0, 1, 0, 0, 0}, {}, {}, {}, true, 0, 45},
  // Packets 0 and 3 each reach the gateway after the next sixteen, and 3's
  // echo shows the path reorders that far. 0's echo is lost: its count, no
  // echo's, lies between those of 16 and 17, and is still 0's.
  {"overtaken by sixteen, its echo lost", 21, Paths([](int s, PathSim::Path& p) {
     if (s == 0 || s == 3) p.toMs = 331;
     if (s == 0) p.lostFrom = true;
   }), {20, 0, 1, 0, 1, 0, 0, 1}, {}, {{0, 1}}, {}, true, 0, 18},
  // The same reordering, shown by packet 2; 19's echo is lost and its count
  // lies between those of 35 and 36. As far as the path reorders from them,
  // 51 may carry it, and 51's echo is lost too: when 19 is judged, 51 is
  // not yet, so the count waits for it, and 19's run stays open until then.
  {"a count waiting for a packet 32 after its run", 101, Paths([](int s, PathSim::Path& p) {
     if (s == 2 || s == 19) p.toMs = 331;
     if (s == 19 || s == 51) p.lostFrom = true;
   }), {99, 0, 2, 0, 1, 0, 0, 1}, {}, {{0, 2}}},
  // Packet 0's echo is lost and the gateway restarts at packet 5, numbering
  // anew. The counts 1 to 4 before the restart leave 0 to packet 0: it was
  // lost on the way back. Five packets after the first answer, the new
  // numbering is further on than reordering takes a packet: a restart.
  {"a renumbering restart five packets after a lost echo", 30, Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.lostFrom = true;
     if (s == 5) p.restart = p.renumber = true;
   }), {29, 0, 1, 0, 0, 1, 0, 1}, {}, {{0, 1}}},
  // The same with echoes 75 ms back: none is back before packet 5 leaves,
  // so only 5's word tells the restart. Four packets after the first answer,
  // further than a path whose round trips have not varied reorders (three),
  // the new numbering is no going on of the old one: its count 0 is the
  // restarted gateway's, and count 0 before it packet 0's, lost on the way
  // back.
  {"a renumbering restart five packets after a lost echo, echoes 75 ms back", 30,
   Paths([](int s, PathSim::Path& p) {
     p.fromMs = 75;
     if (s == 0) p.lostFrom = true;
     if (s == 5) p.restart = p.renumber = true;
   }), {29, 0, 1, 0, 0, 1, 0, 1}, {}, {{0, 1}}, {}, true, 0, 42},
  // Packet 0 takes 243 ms there and reaches the gateway after packet 11,
  // past the restart at 9 (the numbering kept): it takes the new count's 3,
  // between 11's and 12's, and its echo comes after theirs. No count of
  // either is missing, so 16 was lost on the way there. The slow echo
  // lifts the average delay.
  {"a packet overtaken by eleven, past a restart", 30, Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.toMs = 243;
     if (s == 9) p.restart = true;
     if (s == 16) p.lostTo = true;
   }), {29, 1, 0, 0, 1, 1, 1, 0}, {{0, 1}}, {}, {}, true, 0, 14},
  // The gateway restarts at packet 5, the numbering kept; packet 1's echo
  // takes 96 ms back and comes after 5's. Its count, 1, is the old count's,
  // three below the 4 packet 4 took (the new count gives 1 to packet 6):
  // one restart.
  {"an old count's echo after a restart, 3 below its top", 30, Paths([](int s, PathSim::Path& p) {
     if (s == 1) p.fromMs = 96;
     if (s == 5) p.restart = true;
   }), {30, 0, 0, 0, 1, 1, 0, 0}, {}, {}, {}, true, 0, 11},
  // Packet 1 takes 66 ms there and reaches the gateway after 2 and 3, just
  // before the restart at 4 (the numbering kept); its echo comes after 4's.
  // Its count, 3, above the 2 packet 3 took, is the old count's: one
  // restart.
  {"an old count's echo after a restart, above its top", 30, Paths([](int s, PathSim::Path& p) {
     if (s == 1) {
       p.toMs = 66;
       p.fromMs = 25;
     }
     if (s == 4) p.restart = true;
   }), {30, 0, 0, 0, 1, 1, 0, 0}, {}, {}, {}, true, 0, 11},
  // Packet 1 reaches the gateway after 2 and restarts it, numbering anew
  // from 1; 2's echo comes after 1's. Both counts are as low, but 2's word
  // is the old numbering's: it was counted before the restart. One restart.
  {"renumbering at packet 1, packet 2 handled before it", 30, Paths([](int s, PathSim::Path& p) {
     if (s == 1) {
       p.toMs = 42;
       p.restart = p.renumber = true;
     }
     if (s == 2) p.fromMs = 25;
   }), {30, 0, 0, 0, 0, 1, 0, 0}, {}, {}},
  // Packets 10 to 13 leave in one burst, with one tick, and 11 to 13 reach
  // the gateway 4 ms before 10, whose echo still comes back first: the
  // count falls by three from 10's to 11's, so the path reorders three far.
  // The burst 30 to 33 alike, 30's echo lost: the count no echo carried
  // lies between 33's and 34's, three from 30, and is 30's.
  {"reordering by three shown in a burst of one tick", 50, Paths([](int s, PathSim::Path& p) {
     if ((s >= 11 && s <= 13) || (s >= 31 && s <= 33)) {
       p.toMs = 6;
       p.fromMs = 15;
     }
     if (s == 30) p.lostFrom = true;
   }), {49, 0, 1, 0, 0, 0, 0, 1}, {}, {{0, 1}}, [](int s) {
     const bool burst = (s >= 10 && s < 13) || (s >= 30 && s < 33);
     return 1000u + 20u * static_cast<uint32_t>(burst ? s - s % 10 + 3 : s);
   }},
  // Packet 1's echo takes 6 ms back and is in before 2 leaves, with which
  // the gateway restarts (the numbering kept): 2's count 0, below 1's, is
  // the restart's, and shows nothing of how far the path reorders. 3 is lost
  // on the way there and 4 reaches the gateway twice, the copy's echo lost:
  // on a path that has shown no reordering, the count between 4's and 5's
  // is the copy's, and 3 stays lost on the way there.
  {"a restart's fall below an echo back before it left, then a loss there next to a copy", 6,
   Paths([](int s, PathSim::Path& p) {
     if (s == 1) p.fromMs = 6;
     if (s == 2) p.restart = true;
     if (s == 3) p.lostTo = true;
     if (s == 4) p.doubledTo = p.copyLostFrom = true;
   }), {5, 1, 0, 0, 0, 1, 1, 0}, {{0, 1}}, {}, {}, true, 0, 9},
  // Echoes take 110 ms back, and the gateway restarts at 1, 5 and 12 (the
  // numbering kept). 5's count 0 falls three below 4's before any echo back
  // before 5 left rules that out: as far as a path whose round trips have
  // not varied reorders, the fall shows the path may reorder three far,
  // though it proves a restart. 11 reaches the gateway after 12, and 10's
  // echo is lost: two packets before 12, within that reach, 10 reads as
  // lost on the way back, as it was.
  {"a restart's fall as far as reordering is allowed, then a lost echo two before the next", 14,
   Paths([](int s, PathSim::Path& p) {
     p.fromMs = 110;
     if (s == 1 || s == 5 || s == 12) p.restart = true;
     if (s == 10) p.lostFrom = true;
     if (s == 11) p.toMs = 31;
   }), {13, 0, 1, 0, 1, 3, 0, 1}, {}, {{0, 1}}, {}, true, 0, 60},
  // The gateway restarts at 27 and 31 (the numbering kept); 28's echo is
  // lost and 29's takes 52 ms back, after 31's. 31's count 0 falls three
  // below 30's, whose echo came in the millisecond 31 left: though it
  // proves a restart, the fall shows the path may reorder three far, one
  // packet apart. 37 to 41 leave in one burst; 37 and 40 take 18 ms there,
  // so 38, 39 and 41 overtake 37, whose echo is lost: its count, between
  // 41's and 40's, three packets from 40, reads as lost on the way back.
  {"a restart's fall by three one packet on, then a burst overtaking a lost echo", 42,
   Paths([](int s, PathSim::Path& p) {
     if (s == 27 || s == 31) p.restart = true;
     if (s == 28) p.lostFrom = true;
     if (s == 29) p.fromMs = 52;
     if (s == 37 || s == 40) p.toMs = 18;
     if (s == 37) p.lostFrom = true;
   }), {40, 0, 2, 0, 2, 2, 0, 1}, {}, {{0, 2}}, OneBurst(37, 41)},
  // Packet 0's echo is lost. 2 to 4 leave in one burst, so no echo is back
  // before 5 leaves; 5 takes 43 ms there and reaches the gateway after 6,
  // which restarts it (the numbering kept) and whose echo is lost. 5's
  // count 1 shows the restart; its fall of three from 4's shows that the
  // path may reorder three far. Count 0 below it may be 6's: packet 1's echo
  // carried 1, no lower count that may have been the restarted gateway's,
  // so 0 is looked for, and 6 reads as lost on the way back, as 0 does.
  {"a restart's first echo with a count an older echo carried, the count below it lost",
   7, Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.lostFrom = true;
     if (s == 5) p.toMs = 43;
     if (s == 6) p.restart = p.lostFrom = true;
   }), {5, 0, 2, 0, 0, 1, 0, 1}, {}, {{0, 2}}, OneBurst(2, 4), true, 0, 13},
  // 0 to 2 leave in one burst and 0 takes 19 ms there, after 1 and 2; 1's
  // echo takes 64 ms back and 2's is lost; 3 takes 20 ms there, 4 is lost on
  // the way there, 5 takes 22 ms. The gateway restarts at 7 and 9 (the
  // numbering kept): 9's count 0 falls one below 8's, whose echo came in the
  // millisecond 9 left; 7's echo, back before, carried 0 too, no higher, so
  // the fall shows the path may reorder one far. The count no echo carried,
  // between 1's and 0's, goes to 2, one from 1, lost on the way back, and 4
  // stays lost on the way there.
  {"a restart's fall to a count equal to one back before it left, overtaking in a burst", 10,
   Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.toMs = 19;
     if (s == 1) p.fromMs = 64;
     if (s == 2) p.lostFrom = true;
     if (s == 3) p.toMs = 20;
     if (s == 4) p.lostTo = true;
     if (s == 5) p.toMs = 22;
     if (s == 7 || s == 9) p.restart = true;
   }), {8, 1, 1, 0, 1, 2, 1, 1}, {{0, 1}}, {{0, 1}}, OneBurst(0, 2), true, 0, 15},
  // Packet 0's echo takes 50 ms back and comes after 1's, with which the
  // gateway restarted (the numbering kept): the round trips vary by 40 ms,
  // so the path may reorder five far. The gateway restarts again at 97,
  // which takes 32 ms there: 96 (46 ms) reaches it just before 97, 98 (22
  // ms) just after, and the echoes of 96 and 97 (28 and 29 ms back) come
  // after 98's; 101 (46 ms there) reaches it after 102. 96's echo, the old
  // count 95, was back before 101 left, three packets before 99, the newest
  // echo back by then, within the five: 101's count 5 is not of 96's
  // numbering, and shows the second restart.
  {"a restart at packet 1, another shown by a count below one back three before the newest", 103,
   Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.fromMs = 50;
     if (s == 1 || s == 97) p.restart = true;
     if (s == 96) { p.toMs = 46; p.fromMs = 28; }
     if (s == 97) { p.toMs = 32; p.fromMs = 29; }
     if (s == 98) p.toMs = 22;
     if (s == 101) p.toMs = 46;
   }), {103, 0, 0, 0, 4, 2, 0, 0}, {}, {}, {}, true, 0, 19},
  // Echoes take 75 ms back, 2's 120. Packet 0 reaches the gateway after 1
  // to 4 and takes count 4, its echo back first: the round trips vary by
  // 45 ms, so the path reorders five far. 4's echo is lost, and the gateway
  // restarts at 5 (the numbering kept), whose echo and those of 6 and 7 are
  // lost too. 8's count 3 lies above 2, which 3 carried, the newest echo
  // back before 8 left, but below 0's 4, back before then as well, three
  // packets further back, within the five: the gateway handled 8 after 0,
  // and 3 is a restart's count. 4 to 7 read as lost on the way back, as
  // they were.
  {"a count below one back before its packet left, three before the newest back then", 12,
   OvertakenFirstThenARestartAmidLostEchoes(75, 0, 120), {8, 0, 4, 0, 1, 1, 0, 4}, {}, {{3, 1}},
   {}, true, 0, 45},
  // The same path with every echo 40 ms back: 0's echo, count 4, comes
  // after 3's and is late, no newest count. 8's count 3 lies above 3's 2,
  // but below 0's 4, back at 135 ms, before 8 left at 160: the gateway
  // handled 8 after 0, and 3 is a restart's count. The restarted gateway
  // gave 0 to 2 to packets between (5 to 7), and the old count 3, below
  // 0's, went to 4: all four read as lost on the way back, as they were.
  {"a count below a late echo's back before its packet left", 12,
   OvertakenFirstThenARestartAmidLostEchoes(40, 40, 40), {8, 0, 4, 0, 1, 1, 0, 4}, {}, {{3, 1}},
   {}, true, 0, 30},
  // The same with 0's echo 0 ms back, between 2's and 3's: 3's count 2
  // comes after it, lower, and 8's restart still shows against 0's 4.
  {"a count below a late echo's back before its packet left, a lower one back since", 12,
   OvertakenFirstThenARestartAmidLostEchoes(40, 0, 40), {8, 0, 4, 0, 1, 1, 0, 4}, {}, {{3, 1}},
   {}, true, 0, 27},
  // Packet 2 reaches the gateway 24 ms late, after 3, and restarts it (the
  // numbering kept); 5 is lost on the way there; the gateway restarts again
  // at 10. The count from 2 runs 0, 1 (packet 4), 2 (packet 6): none is
  // missing, so 5 was lost on the way there.
  {"restart on an overtaken packet, a loss, a restart", 30, Paths([](int s, PathSim::Path& p) {
     if (s == 2) {
       p.toMs = 34;
       p.restart = true;
     }
     if (s == 5) p.lostTo = true;
     if (s == 10) p.restart = true;
   }), {29, 1, 0, 0, 1, 2, 1, 0}, {{0, 1}}, {}},
  // Packet 3 is lost on the way there; packet 4 reaches the gateway after 5
  // and restarts its count (the numbering kept). 5 took the old count's 3,
  // 4 the new one's 0: no count is missing, so 3 was lost on the way there.
  {"a loss there before a restart on an overtaken packet", 30, Paths([](int s, PathSim::Path& p) {
     if (s == 3) p.lostTo = true;
     if (s == 4) {
       p.toMs = 39;
       p.restart = true;
     }
   }), {29, 1, 0, 0, 1, 1, 1, 0}, {{0, 1}}, {}},
  // The path reorders from the start, so the restart's count 0, which no
  // echo carried, may be a packet's that overtook 754, the first packet the
  // restart showed with: it is 755's, lost on the way back.
  {"restart keeping the numbering on a packet that overtook the one before it, its echo lost",
   1500, RestartOnAnOvertakingPacket(false), {1499, 0, 1, 0, 298, 1, 0, 1}, {}, {{0, 1}}, {},
   true, 0, 13},
  {"restart numbering anew on a packet that overtook the one before it, its echo lost",
   1500, RestartOnAnOvertakingPacket(true), {1499, 0, 1, 0, 298, 1, 0, 1}, {}, {{0, 1}}, {},
   true, 0, 13},
  // 754's echo, count 0, comes after 755's, counted before the restart,
  // and before any echo shows the restart: that count is carried, and
  // 757's loss stays one on the way there.
  {"restart keeping the numbering on a packet the next overtook, a loss there after it",
   1500, RestartOnAnOvertakenPacket(false), {1499, 1, 0, 0, 299, 1, 1, 0}, {{0, 1}}, {}, {},
   true, 0, 13},
  {"restart numbering anew on a packet the next overtook, a loss there after it",
   1500, RestartOnAnOvertakenPacket(true), {1499, 1, 0, 0, 299, 1, 1, 0}, {{0, 1}}, {}, {},
   true, 0, 13},
  // The count falls by two, as little as reordering takes it, and the
  // restart's count 0 could fill the hole packet 0 left; neither can be.
  {"the run's first echo lost, then a restart keeping the numbering at packet 3", 40,
   FirstEchoLostThenRestartAt(3, false), {39, 0, 1, 0, 0, 1, 0, 1}, {}, {{0, 1}}},
  {"the run's first echo lost, then a restart keeping the numbering at packet 10", 40,
   FirstEchoLostThenRestartAt(10, false), {39, 0, 1, 0, 0, 1, 0, 1}, {}, {{0, 1}}},
  {"the run's first echo lost, then a restart numbering anew at packet 3", 40,
   FirstEchoLostThenRestartAt(3, true), {39, 0, 1, 0, 0, 1, 0, 1}, {}, {{0, 1}}},
  // Packet 3 is lost on the way there (or reached the gateway and lost its
  // echo: the echoes are the same); packet 4 reaches the gateway after 5,
  // which restarted it keeping the numbering. 4's count 1, which packet 1
  // carried in the numbering before, is the restarted gateway's: no count
  // tells of 3, lost on the way there.
  {"a loss there, then a restart on the packet that overtook the next", 30, Paths([](int s, PathSim::Path& p) {
     if (s == 3) p.lostTo = true;
     if (s == 4) p.toMs = 37;
     if (s == 5) p.restart = true;
   }), {29, 1, 0, 0, 1, 1, 1, 0}, {{0, 1}}, {}},
  // Packet 299 reaches the gateway after 305, past the restart at 300
  // (the numbering kept), and takes count 6 there: far more than a path
  // that has shown no reordering explains, but the echoes of the counts
  // before the restart came back before 299 was sent, so 6 is the
  // restarted gateway's. No count is missing: 308 was lost on the way
  // there.
  {"restart keeping the numbering, the packet before it overtaken by six", 400, Paths([](int s, PathSim::Path& p) {
     if (s == 299) p.toMs = 135;
     if (s == 300) p.restart = true;
     if (s == 308) p.lostTo = true;
   }), {399, 1, 0, 0, 1, 1, 1, 0}, {{0, 1}}, {}},
  // The return path takes 300 ms from packet 50 on, and the way there up
  // to 290 ms around the restarts at 266 and 298 (the numbering kept), so
  // the round trips' spread allows a reordering of 30. Packet 299 reaches
  // the gateway just before 298 and takes the old count 31; its echo comes
  // after 298's and 310's (counts 0 and 1). 31 is further above them than
  // packets are looked for away from their place: the old count.
  {"restarts on a path whose delay varies by 280 ms, a late packet just before the second", 340, Paths([](int s, PathSim::Path& p) {
     static const int kThereMs[] = {260, 280, 250, 228, 290, 250, 230,
                                    270, 200, 270, 210, 220, 200, 240};
     if (s >= 50) p.fromMs = s == 299 ? 309 : 300;
     if (s >= 296 && s <= 309) p.toMs = kThereMs[s - 296];
     if (s == 266 || s == 298) p.restart = true;
   }), {340, 0, 0, 0, 12, 2, 0, 0}, {}, {}, {}, true, 0, 184},
  {"two restarts keeping the numbering one packet apart, the first sent handled second", 40,
   TwoRestartsOnePacketApart(false, true), {40, 0, 0, 0, 1, 2, 0, 0}, {}, {}},
  {"two restarts numbering anew one packet apart, the first one's echo after the second's", 40,
   TwoRestartsOnePacketApart(true, false), {40, 0, 0, 0, 1, 2, 0, 0}, {}, {}},
  // Packet 0 is lost on the way there; packet 1 reaches the gateway after 2
  // and 3 and restarts it (the numbering kept). Its late echo, count 0,
  // which packet 2 carried already, shows the restart; 4's count 1 goes on
  // from it, not from the counts before it.
  {"a restart shown by a late echo, the counts after it going on from it", 40, Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.lostTo = true;
     if (s == 1) {
       p.restart = true;
       p.toMs = 55;
     }
   }), {39, 1, 0, 0, 1, 1, 1, 0}, {{0, 1}}, {}},
  // Packet 0 is lost on the way there, and the gateway numbers the stream
  // anew from packet 1: the first echo's word names packet 0, its tick
  // packet 1. (Had packet 0 reached the gateway and lost its echo, the
  // echoes would be the same: the last packet before a restart.)
  {"a restart numbering anew at packet 1, packet 0 lost on the way there", 40, Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.lostTo = true;
     if (s == 1) p.restart = p.renumber = true;
   }), {39, 1, 0, 0, 0, 1, 1, 0}, {{0, 1}}, {}},
  // The gateway restarts at packet 97 keeping the numbering, and at 100
  // numbering anew; 101 reaches it before 100 and takes the first
  // restart's count 3. 97's count 0 was settled at the summary in between:
  // 100's count 0 is no going on of the first restart's counts in a new
  // numbering, and 101's echo is no return to the old one.
  {"a restart numbering anew three packets after one keeping it, the next packet handled first", 140, Paths([](int s, PathSim::Path& p) {
     p.fromMs = 30;
     if (s == 97) p.restart = true;
     if (s == 100) {
       p.restart = p.renumber = true;
       p.toMs = 43;
       p.fromMs = 13;
     }
     if (s == 101) {
       p.toMs = 7;
       p.fromMs = 32;
     }
   }), {140, 0, 0, 0, 0, 2, 0, 0}, {}, {}, {}, true, 0, 20},
  // The gateway restarts on packet 5, keeping the numbering, and 5's echo is
  // lost. 6's count 1, below the 4 whose echo was back before 6 was sent,
  // shows the restart; the restarted count below it, 0, no echo carried:
  // packet 5 reached the gateway and lost its echo on the way back.
  {"a restart on a packet whose echo is lost", 30, Paths([](int s, PathSim::Path& p) {
     if (s == 5) p.restart = p.lostFrom = true;
   }), {29, 0, 1, 0, 0, 1, 0, 1}, {}, {{0, 1}}},
  // The gateway restarts at packet 2 keeping the numbering and at 4
  // numbering anew; packet 0's echo takes 160 ms back and comes after both.
  // Its count, 0, is the first numbering's (packet 1 took 1 there, and the
  // restart at 2 gave 0 to packet 2): two restarts, not a third.
  {"the run's first echo after two restarts, the second numbering anew", 28,
   Paths([](int s, PathSim::Path& p) {
     if (s == 0) p.fromMs = 160;
     if (s == 2) p.restart = true;
     if (s == 4) p.restart = p.renumber = true;
   }), {28, 0, 0, 0, 1, 2, 0, 0}, {}, {}, {}, true, 0, 12},
  // Packet 17 takes 273 ms there and reaches the gateway after 30, past the
  // restart at 13 (the numbering kept): it takes count 16, between 30's and
  // 31's, and its echo comes after 30's. Thirteen packets from its place is
  // within the farthest reordering looked for (sixteen): no count is
  // missing, so 28 was lost on the way there.
  {"a packet overtaken by thirteen, past a restart", 40, Paths([](int s, PathSim::Path& p) {
     if (s == 13) p.restart = true;
     if (s == 17) p.toMs = 273;
     if (s == 28) p.lostTo = true;
   }), {39, 1, 0, 0, 1, 1, 1, 0}, {{0, 1}}, {}, {}, true, 0, 13},
  // Packet 10 restarts the gateway (the numbering kept) and reaches it
  // twice; both echoes are lost. 11's count 2 shows the restart, and count 1
  // below it is 10's, lost on the way back (count 0 is not looked for:
  // packet 0's echo, less than sixteen packets before, carried a 0 that may
  // have been the restart's, taken for the numbering before). Packet 18
  // takes 138 ms there and reaches the gateway after 24, so the path
  // reorders six far and 15 lies within reach of a count missing next to
  // 11's; but the restart at 17, whose count 0 falls below the counts from
  // 10, begins counts of its own and leaves none of the restart at 10
  // missing: 15 was lost on the way there.
  {"a restart on a doubled packet whose echoes are lost, a loss there, a restart", 28,
   Paths([](int s, PathSim::Path& p) {
     if (s == 10) p.restart = p.doubledTo = p.lostFrom = true;
     if (s == 15) p.lostTo = true;
     if (s == 17) p.restart = true;
     if (s == 18) p.toMs = 138;
   }), {26, 1, 1, 0, 1, 2, 1, 1}, {{0, 1}}, {{0, 1}}, {}, true, 0, 12},
  // Echoes take 80 ms back, from packet 5 on 105 ms. Packet 0 reaches the
  // gateway 81 ms late, after 1 to 4, and its echo, count 4, comes first;
  // 4's takes 130 ms back and comes after 5's, with count 3. The round trips
  // seen by then vary by 25 ms (90 to 115), so the path reorders four far
  // (three, and one more for each 20 ms): 4 was sent four packets after 0,
  // and its count is no restart's.
  {"a count below the first answer's, four packets on, on a path that reorders four far", 30,
   Paths([](int s, PathSim::Path& p) {
     p.fromMs = s < 5 ? 80 : 105;
     if (s == 0) {
       p.toMs = 91;
       p.fromMs = 10;
     }
     if (s == 4) p.fromMs = 130;
   }), {30, 0, 0, 0, 1, 0, 0, 0}, {}, {}, {}, true, 0, 56},
  // The gateway restarts at packet 12 and at 14, keeping the numbering; 13
  // is lost on the way there, and 12's echo takes 135 ms back and comes
  // after 14's and the next ones'. Its count 0, which 14 carried, is of a
  // restart before 14's; the counts after 14 go on from 14's restart, and
  // none is missing: 13 was lost on the way there.
  {"two restarts two packets apart, the first one's echo late, a loss there between", 26,
   Paths([](int s, PathSim::Path& p) {
     if (s == 12) {
       p.restart = true;
       p.fromMs = 135;
     }
     if (s == 13) p.lostTo = true;
     if (s == 14) p.restart = true;
   }), {25, 1, 0, 0, 1, 2, 1, 0}, {{0, 1}}, {}, {}, true, 0, 12},
  // The echo of the restart at 55 (word 55, count 0) comes after the new
  // numbering's first and after word 54 with count 54: no single restart
  // gives both. Count 0 of the first numbering came with packet 0's echo,
  // and the gateway gives each count once, however long ago its echo came
  // and whether or not the counts are settled since: two restarts. On the
  // slow paths no echo of a higher count was back when packet 55 (31 to 69)
  // left, and the first summary, at 2 s, settled the counts whose echoes
  // were back by then.
  {"two restarts, kept then anew, the first one's echo last, 10 ms each way", 400,
   KeptThenRenumberedOnePacketApart(10, 10, 55), {400, 0, 0, 0, 1, 2, 0, 0}, {}, {}},
  {"two restarts, kept then anew, the first one's echo last, 300 ms each way", 400,
   KeptThenRenumberedOnePacketApart(300, 300, 55), {400, 0, 0, 0, 1, 2, 0, 0}, {}, {}, {}, true,
   0, 300},
  {"two restarts, kept then anew, the first one's echo last, 600 ms each way", 400,
   KeptThenRenumberedOnePacketApart(600, 600, 55), {390, 0, 0, 0, 1, 2, 0, 0}, {}, {}, {}, true,
   10, 600},
  {"two restarts at 31, kept then anew, the first one's echo last, 800 ms there, 570 back", 400,
   KeptThenRenumberedOnePacketApart(800, 570, 31), {381, 0, 0, 0, 1, 2, 0, 0}, {}, {}, {}, true,
   19, 685},
  {"two restarts at 55, kept then anew, the first one's echo last, 800 ms there, 570 back", 400,
   KeptThenRenumberedOnePacketApart(800, 570, 55), {381, 0, 0, 0, 1, 2, 0, 0}, {}, {}, {}, true,
   19, 685},
  {"two restarts at 69, kept then anew, the first one's echo last, 800 ms there, 570 back", 400,
   KeptThenRenumberedOnePacketApart(800, 570, 69), {381, 0, 0, 0, 1, 2, 0, 0}, {}, {}, {}, true,
   19, 685},
  // Packet 0's echo, count 0, comes after packet 1's, count 0 too: the
  // gateway restarted at 1, or at 0 with 0 overtaken by 1 (the echoes
  // cannot tell which), and the counts from packet 2 on go on from either.
  // At 98 it restarts again: count 0, or 99's count 1 first, falls far below
  // 97's 96. The restart seen at packet 0 came after the counts 1 to 96 only
  // if the gateway handled packet 0 after packet 97, far further than any
  // path reorders: the fall is a restart of its own (and with 98's echo
  // lost, its count 0, no echo's, is 98's, lost on the way back).
  {"restarts at 1, its echo before 0's, and at 98, its echo after 99's", 103,
   RestartsAfterAnOvertakenFirstEcho(50, 1, 98, 33), {103, 0, 0, 0, 2, 2, 0, 0}, {}, {}, {}, true,
   0, 12},
  {"restarts at 1, its echo before 0's, and at 98 in order", 103,
   RestartsAfterAnOvertakenFirstEcho(50, 1, 98, 10), {103, 0, 0, 0, 1, 2, 0, 0}, {}, {}},
  {"restarts at 1, its echo before 0's, and at 98, its echo lost", 103,
   RestartsAfterAnOvertakenFirstEcho(50, 1, 98, 0), {102, 0, 1, 0, 1, 2, 0, 1}, {}, {{0, 1}}},
  {"0's echo after 1's, restarts at 50 and at 98, its echo after 99's", 103,
   RestartsAfterAnOvertakenFirstEcho(50, 50, 98, 33), {103, 0, 0, 0, 2, 2, 0, 0}, {}, {}, {}, true,
   0, 12},
  {"in pairs of one tick, restarts at 1, its echo before 0's, and at 148, its echo after 149's",
   150, RestartsAfterAnOvertakenFirstEcho(22, 1, 148, 23), {150, 0, 0, 0, 2, 2, 0, 0}, {}, {},
   InPairs},
  // Packet 0 reaches the gateway after 1 to 4 and restarts it (the
  // numbering kept); its echo, count 0, comes after 1's, count 0 too, and
  // shows a restart. The round trips vary by 35 ms, so the path reorders
  // four far: the gateway may have handled 0 after every packet it counted
  // up to 4, and 5's count 1, which 2 carried, goes on from 0's restart.
  {"the run's first packet overtaken by four restarts the gateway, its echo after the next", 10,
   Paths([](int s, PathSim::Path& p) {
     p.fromMs = 50;
     if (s == 0) {
       p.toMs = 95;
       p.fromMs = 0;
       p.restart = true;
     }
   }), {10, 0, 0, 0, 1, 1, 0, 0}, {}, {}, {}, true, 0, 31},
  // 22's count 1 may go on from 21's 0 or from 20's: 23's count 1 shows
  // that it was 20's numbering's, handled before 21 though sent after it
  // (no echo of 21's numbering was back when 22 left). Two restarts.
  {"restarts at 20 and 21, the second's packet overtaken by the next", 40,
   RestartOvertakenByTheNext(20, 21, false), {40, 0, 0, 0, 0, 2, 0, 0}, {}, {}},
  // 25's count 4 may go on from the 3 that 23 took, or lie as far above
  // 24's 0 as reordering explains; 27, sent after 25's echo was back, takes
  // count 2, below it: 25 was the first restart's.
  {"restarts at 20, numbering anew, and 24, the second's packet overtaken by the next", 40,
   RestartOvertakenByTheNext(20, 24, true), {40, 0, 0, 0, 0, 2, 0, 0}, {}, {}},
  // 21 reaches the gateway after 22 to 24, which take 20's counts 1 to 3;
  // every round trip is 110 ms, so the path shows a reordering of 3, the
  // least looked for, and no echo of 21's restart is back before 24 leaves.
  // 25 to 27 take 21's counts 1 to 3, each a count one of 22 to 24 carried:
  // each in turn goes back to 20's restart, 24 as far after 21 as the path
  // reorders.
  {"restarts at 20 and 21 on a slow way back, the second's packet overtaken by the next three",
   40, TwoRestartsOnASlowWayBack(true), {40, 0, 0, 0, 0, 2, 0, 0}, {}, {}, {}, true, 0, 55},
  // 30's count 4 is one 25 carried, four packets after 21: further than the
  // path reorders, so 25 is 21's restart's, not 20's, and 30 shows a third
  // restart whose counts 0 to 3 went with 26 to 29, lost on the way back.
  {"restarts at 20, 21 and 26 on a slow way back, the echoes of 26 to 29 lost", 40,
   TwoRestartsOnASlowWayBack(false), {36, 0, 4, 0, 0, 3, 0, 4}, {}, {{3, 1}}, {}, true, 0, 55},
  // Restarts near each other amid reordering both ways and lost echoes,
  // where a count ruled out of the current numbering might be put down to
  // an answer that overtook the restart's first packet. Restarts at 20 (its
  // echo lost), 22 (late there and back) and 29: the packet a restart
  // showed with, and any sent before it, stays that restart's.
  {"restarts at 20, its echo lost, 22, late there and back, and 29", 31,
   Along({30, {{22, 98}}, {{22, 78}, {25, 124}}, {20, 22, 29}, {}, {}, {20, 26}}),
   {29, 0, 2, 0, 2, 3, 0, 1}, {}, {{0, 2}}, {}, true, 0, 23},
  // 29 numbers anew, its echo late: an echo of another numbering than the
  // current one hands it no answer back.
  {"restarts at 20, 21, late there, and 29, numbering anew, its echo late", 31,
   Along({30, {{19, 59}, {21, 107}, {24, 48}}, {{29, 123}}, {20, 21, 29}, {29}, {27}, {19, 26}}),
   {28, 1, 2, 0, 3, 3, 1, 1}, {{0, 1}}, {{0, 2}}, {}, true, 0, 24},
  // 21 numbers anew and 27 restarts keeping 21's numbering: a count 21's
  // numbering rules out shows 27's restart, and none of 21's answers goes
  // back to 20's numbering, which the words tell apart.
  {"restarts at 20, 21, numbering anew, and 27, on a slow way back", 32,
   Along({150, {}, {{30, 88}}, {20, 21, 27}, {21}, {17}, {}}),
   {31, 1, 0, 0, 3, 3, 1, 0}, {{0, 1}}, {}, {}, true, 0, 79},
  // An answer goes back to the numbering before only if, set apart, it
  // leaves the count going on in the current one; else it stays where it
  // was.
  {"restarts at 20, 24, its echo lost, and 31, on a slow way back", 33,
   Along({100, {{19, 32}, {29, 61}}, {{21, 197}}, {20, 24, 31}, {}, {}, {24}}),
   {32, 0, 1, 0, 3, 3, 0, 1}, {}, {{0, 1}}, {}, true, 0, 57},
  // The count goes on in the current numbering with the answer set apart:
  // neither that answer nor the newest count it brought rules it out.
  {"restarts at 26 and 28, late there and early back", 36,
   Along({30, {{28, 98}, {30, 51}}, {{28, 4}, {32, 72}}, {26, 28}, {}, {}, {}}),
   {36, 0, 0, 0, 3, 2, 0, 0}, {}, {}, {}, true, 0, 22},
  {"restarts at 20, 23, its echo lost, and 26, late there, and losses after", 37,
   Along({10, {{21, 88}, {26, 31}}, {{24, 52}, {28, 67}, {29, 54}}, {20, 23, 26}, {}, {35},
          {23, 34}}),
   {34, 1, 2, 0, 5, 3, 1, 1}, {{0, 1}}, {{0, 2}}, {}, true, 0, 13},
  // 20 is late there and shows its restart after 21's: a numbering a late
  // echo began is handed back no answer.
  {"restarts at 20, late there, and 21, amid packets late both ways", 29,
   Along({30, {{19, 84}, {20, 85}, {24, 86}, {25, 79}}, {{26, 91}, {27, 128}}, {20, 21}, {}, {},
          {}}),
   {29, 0, 0, 0, 5, 2, 0, 0}, {}, {}, {}, true, 0, 27},
  // Across the summary at packet 100, which settles counts of both
  // numberings: an answer whose count is the lowest not settled yet, in
  // either, may still go back.
  {"restarts at 91 and 97 across a summary, on a slow way back", 101,
   Along({150, {{89, 58}, {95, 57}, {96, 35}}, {{95, 35}, {98, 107}}, {91, 97}, {}, {}, {}}),
   {101, 0, 0, 0, 6, 2, 0, 0}, {}, {}, {}, true, 0, 78},
  // 17 is counted after 20 and 21: 20's count 0 already showed it overtaken
  // further than the path was seen to reorder, so 21's count 1, below 17's,
  // goes on from 20's.
  {"restart at 20, 17 late there and early back, counted after 21, 21 slow back", 30,
   Along({150, {{17, 110}}, {{17, 63}, {21, 227}}, {20}, {}, {}, {}}), {30, 0, 0, 0, 1, 1, 0, 0},
   {}, {}, {}, true, 0, 81},
};
// clang-format on

class PathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTest, FiguresAfterTheRun) {
  const PathCase& c = GetParam();
  LoadStatistics stats(1);
  PathSim sim(stats);
  if (c.sendTick) sim.sendTick = c.sendTick;
  sim.echoTicks = c.echoTicks;
  sim.Run(c.packets, c.path);
  const LoadStatisticsSnapshot r = stats.GetSnapshot();
  EXPECT_EQ(r.sentCount, c.packets);
  EXPECT_EQ(r.receivedCount, c.expect.received);
  EXPECT_EQ(r.lostTo, c.expect.lostTo);
  EXPECT_EQ(r.lostFrom, c.expect.lostFrom);
  EXPECT_EQ(r.duplicates, c.expect.duplicates);
  EXPECT_EQ(r.outOfSequence, c.expect.outOfSequence);
  EXPECT_EQ(r.restarts, c.expect.restarts);
  EXPECT_EQ(r.longestLossToRun, c.expect.longestTo);
  EXPECT_EQ(r.longestLossFromRun, c.expect.longestFrom);
  EXPECT_EQ(r.lossToRuns, Dense(c.toRuns));
  EXPECT_EQ(r.lossFromRuns, Dense(c.fromRuns));
  EXPECT_EQ(r.inFlight, c.inFlight);
  // The delays went on after any restart.
  EXPECT_EQ(r.newestAverageDelay, c.averageDelay);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathTest, ::testing::ValuesIn(kPaths), CaseName());

// The last renumbered echoes answer nothing sent: the summary says so.
TEST(EchoMatchingTest, EchoesThatAnswerNothingAreToldAsSuch) {
  LoadStatistics stats(1);
  PathSim sim(stats);
  sim.echoTicks = false;
  sim.Run(600, Paths([](int s, PathSim::Path& p) {
            if (s == 300) p.restart = p.renumber = true;
          }));
  const LoadStatisticsSnapshot r = stats.GetSnapshot();
  EXPECT_GT(r.summaryUnmatched, 0);
  EXPECT_EQ(r.summaryEchoes, 0);
  EXPECT_EQ(LoadStatistics::NoEchoNote(r),
            "Echoes came back from the VRX in the last 2 seconds, but none answered a packet "
            "sent");
}

// Jitter reorders echoes on the way back, and with it both ways packets on
// the way there too, with loss both ways: no restart is seen, and every loss
// is told the way it went. Where only echoes are reordered, so is every run.
// Where packets overtake each other on the way there, a count no echo
// carried is given to the unanswered packet nearest to where it was handled,
// which two runs a few packets apart can trade; their totals stay exact.
TEST(EchoMatchingTest, JitterWithLossBothWays) {
  for (const bool bothWays : {false, true}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(::testing::Message() << (bothWays ? "both ways" : "on the way back")
                                        << ", seed " << seed);
      std::mt19937 random(seed);
      std::uniform_int_distribution<int> jitter(5, 45);
      std::uniform_real_distribution<double> chance(0.0, 1.0);
      const int packets = 1250;
      std::vector<PathSim::Path> paths(packets);
      for (int s = 0; s < packets; ++s) {
        paths[s].toMs = bothWays ? jitter(random) : 5;
        paths[s].fromMs = jitter(random);
        // The last packets keep their fates plain, so that the run's end
        // tells every way.
        if (s < packets - 50) {
          paths[s].lostTo = chance(random) < 0.05;
          paths[s].lostFrom = chance(random) < 0.05;
        }
      }
      LoadStatistics stats(1);
      PathSim sim(stats);
      sim.Run(packets, [&paths](int s) { return paths[s]; });

      // Each run of unanswered packets: those the gateway never handled were
      // lost on the way there, the others on the way back.
      int64_t to = 0, from = 0, longestTo = 0, longestFrom = 0;
      std::vector<int> toRuns, fromRuns;
      auto close = [&](int64_t& runTo, int64_t& runFrom) {
        for (auto [length, runs, longest, total] :
             {std::make_tuple(runTo, &toRuns, &longestTo, &to),
              std::make_tuple(runFrom, &fromRuns, &longestFrom, &from)}) {
          if (length == 0) continue;
          const int bucket = LoadStatistics::LossRunBucket(length - 1);
          if (bucket >= static_cast<int>(runs->size())) runs->resize(bucket + 1, 0);
          ++(*runs)[bucket];
          *longest = std::max(*longest, length);
          *total += length;
        }
        runTo = runFrom = 0;
      };
      int64_t runTo = 0, runFrom = 0;
      for (const PathSim::Fate& f : sim.Fates()) {
        if (f.answered) {
          close(runTo, runFrom);
        } else if (f.handled) {
          ++runFrom;
        } else {
          ++runTo;
        }
      }
      close(runTo, runFrom);
      const LoadStatisticsSnapshot r = stats.GetSnapshot();
      EXPECT_EQ(r.restarts, 0);
      EXPECT_EQ(r.lostTo, to);
      EXPECT_EQ(r.lostFrom, from);
      EXPECT_EQ(r.inFlight, 0);
      if (!bothWays) {
        EXPECT_EQ(r.lossToRuns, toRuns);
        EXPECT_EQ(r.lossFromRuns, fromRuns);
        EXPECT_EQ(r.longestLossToRun, longestTo);
        EXPECT_EQ(r.longestLossFromRun, longestFrom);
      }
      // Runs this short each have a bucket of their own: the histograms hold
      // every loss once.
      for (const auto& [runs, total] : {std::make_pair(r.lossToRuns, r.lostTo),
                                        std::make_pair(r.lossFromRuns, r.lostFrom)}) {
        ASSERT_LE(runs.size(), 10u);
        int64_t held = 0;
        for (size_t k = 0; k < runs.size(); ++k) held += (k + 1) * runs[k];
        EXPECT_EQ(held, total);
      }
    }
  }
}

// Restarts of both kinds among losses both ways and repeated echoes: every
// loss the tester can place is placed. In a run of unanswered packets across
// a restart, only those the restarted gateway counted are known to have
// reached it; the others count as lost on the way there.
TEST(EchoMatchingTest, RestartsAmongLossesAndRepeats) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const int packets = 1000;
    std::vector<PathSim::Path> paths(packets);
    for (int s = 0; s < packets; ++s) {
      if (s < packets - 50) {
        paths[s].lostTo = chance(random) < 0.05;
        paths[s].lostFrom = chance(random) < 0.05;
        paths[s].doubledFrom = chance(random) < 0.03;
      }
      if (s % 180 == 90) paths[s].restart = paths[s].renumber = true;
      if (s % 180 == 0 && s > 0) paths[s].restart = true;
    }
    LoadStatistics stats(1);
    PathSim sim(stats);
    sim.Run(packets, [&paths](int s) { return paths[s]; });

    int64_t to = 0, from = 0, runTo = 0, runFrom = 0, restarts = 0;
    for (const PathSim::Fate& f : sim.Fates()) {
      if (f.restartHere) {
        ++restarts;
        // What the gateway counted before it restarted is not known.
        runTo += runFrom;
        runFrom = 0;
      }
      if (f.answered) {
        to += runTo;
        from += runFrom;
        runTo = runFrom = 0;
      } else if (f.handled) {
        ++runFrom;
      } else {
        ++runTo;
      }
    }
    const LoadStatisticsSnapshot r = stats.GetSnapshot();
    EXPECT_EQ(r.restarts, restarts);
    EXPECT_EQ(r.lostTo, to);
    EXPECT_EQ(r.lostFrom, from);
    EXPECT_EQ(r.inFlight, 0);
  }
}

// Packets that overtake each other on the way there and echoes that do on
// the way back, around restarts of both kinds and packets doubled on the
// way there, with losses both ways: each restart is counted once, and every
// loss is told the way it went. The losses keep away from the restarts
// (what the old numbering counted last is never seen) and a doubled
// packet's echoes all come back (else its extra count reads as a
// neighbour's loss on the way back): the tester can know all of it.
TEST(EchoMatchingTest, OvertakingAroundRestartsAndCopies) {
  struct Kind {
    const char* name;
    unsigned toJitterMs, fromJitterMs;
    unsigned lossPerMille, doubledPerMille;
    int restarts;  // 0, or every 250 packets from packet 150
    bool renumber;
  };
  const Kind kinds[] = {
      {"jitter both ways", 40, 40, 50, 0, 0, false},
      {"jitter both ways, restarts keeping the numbering", 40, 40, 50, 0, 3, false},
      {"jitter both ways, restarts numbering anew", 40, 40, 50, 0, 3, true},
      {"jitter on the way there, copies, restarts", 40, 0, 50, 50, 3, false},
      {"jitter both ways, copies, restarts numbering anew", 40, 40, 50, 50, 3, true},
      {"100 ms jitter both ways, restarts, nothing lost", 100, 100, 0, 0, 3, false},
  };
  for (const Kind& k : kinds) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
      SCOPED_TRACE(::testing::Message() << k.name << ", seed " << seed);
      std::mt19937 random(seed);
      const int packets = 900;
      std::vector<PathSim::Path> paths(packets);
      std::vector<int> restartsAt;
      for (int r = 0; r < k.restarts; ++r) restartsAt.push_back(150 + 250 * r);
      for (int s = 0; s < packets; ++s) {
        PathSim::Path& p = paths[s];
        p.toMs = 5 + static_cast<int>(random() % (k.toJitterMs + 1));
        p.fromMs = 5 + static_cast<int>(random() % (k.fromJitterMs + 1));
        const bool lostTo = random() % 1000 < k.lossPerMille;
        const bool lostFrom = random() % 1000 < k.lossPerMille;
        const bool doubled = random() % 1000 < k.doubledPerMille;
        const bool nearRestart = std::any_of(restartsAt.begin(), restartsAt.end(),
                                             [s](int at) { return std::abs(s - at) <= 16; });
        // The last packets keep their fates plain, so that the run's end
        // tells every way.
        if (s < packets - 50 && !nearRestart) {
          p.lostTo = lostTo;
          p.lostFrom = lostFrom && !doubled;
          p.doubledTo = doubled && !lostTo;
        }
        if (std::count(restartsAt.begin(), restartsAt.end(), s) > 0) {
          p.restart = true;
          p.renumber = k.renumber;
        }
      }
      LoadStatistics stats(1);
      PathSim sim(stats);
      sim.Run(packets, [&paths](int s) { return paths[s]; });

      int64_t to = 0, from = 0, restarts = 0;
      for (const PathSim::Fate& f : sim.Fates()) {
        if (!f.handled) ++to;
        else if (!f.answered) ++from;
        if (f.restartHere) ++restarts;
      }
      const LoadStatisticsSnapshot r = stats.GetSnapshot();
      EXPECT_EQ(r.restarts, restarts);
      EXPECT_EQ(r.lostTo, to);
      EXPECT_EQ(r.lostFrom, from);
      EXPECT_EQ(r.inFlight, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Random paths against the path's own truth

// The figures a run ends with, as the statistics give them or as the path
// made them.
struct RunFigures {
  int received = 0, lostTo = 0, lostFrom = 0, inFlight = 0, restarts = 0, duplicates = 0;
  std::vector<int> toRuns, fromRuns;

  static RunFigures Of(const LoadStatisticsSnapshot& r) {
    return RunFigures{r.receivedCount, r.lostTo,     r.lostFrom,  r.inFlight,
                      r.restarts,      r.duplicates, r.lossToRuns, r.lossFromRuns};
  }

  // Each run of packets that never came back, between two that did: those
  // the gateway never handled were lost on the way there, the others on the
  // way back; one run each way.
  static RunFigures Truth(const std::vector<PathSim::Fate>& fates) {
    RunFigures t;
    int runTo = 0, runFrom = 0;
    const auto close = [&] {
      for (auto [length, runs] :
           {std::make_pair(runTo, &t.toRuns), std::make_pair(runFrom, &t.fromRuns)}) {
        if (length > 0) Bump(*runs, LoadStatistics::LossRunBucket(length - 1));
      }
      runTo = runFrom = 0;
    };
    for (const PathSim::Fate& f : fates) {
      t.restarts += f.restartHere ? 1 : 0;
      t.duplicates += std::max(0, f.echoes - 1);
      if (f.answered) {
        ++t.received;
        close();
      } else if (f.onTheWay) {
        ++t.inFlight;
      } else if (f.handled) {
        ++t.lostFrom;
        ++runFrom;
      } else {
        ++t.lostTo;
        ++runTo;
      }
    }
    close();
    return t;
  }

  static void Bump(std::vector<int>& runs, int bucket) {
    if (bucket >= static_cast<int>(runs.size())) runs.resize(bucket + 1, 0);
    ++runs[bucket];
  }

  bool operator==(const RunFigures& o) const {
    return received == o.received && lostTo == o.lostTo && lostFrom == o.lostFrom &&
           inFlight == o.inFlight && restarts == o.restarts && duplicates == o.duplicates &&
           toRuns == o.toRuns && fromRuns == o.fromRuns;
  }
};

void PrintTo(const RunFigures& f, std::ostream* os) {
  // As a table row would have it: bucket and runs, the buckets left out 0.
  auto runs = [os](const std::vector<int>& v) {
    *os << "Dense({";
    const char* comma = "";
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == 0) continue;
      *os << comma << "{" << i << ", " << v[i] << "}";
      comma = ", ";
    }
    *os << "})";
  };
  *os << "{" << f.received << ", " << f.lostTo << ", " << f.lostFrom << ", " << f.inFlight << ", "
      << f.restarts << ", " << f.duplicates << ", ";
  runs(f.toRuns);
  *os << ", ";
  runs(f.fromRuns);
  *os << "}";
}

// Where the echoes cannot tell, today's figures; the truth in the comment.
const std::map<unsigned, RunFigures> kBeyondTheEchoes = {
    // Packet 37 overtakes 36, whose echo is lost, on a path that has not
    // shown reordering yet: as like a copy of a neighbour whose echo was
    // lost next to a packet lost on the way there (the generator marks
    // it). Truth 15 / 8.
    {126, {363, 16, 7, 0, 0, 1, Dense({{0, 12}, {1, 2}}), Dense({{0, 7}})}},
    // Losses in the last two seconds of a 1.4 s path: younger than twice the
    // round trip when the second of grace is over, so in flight for all the
    // tester knows. Truth 5 / 13 with 23 in flight.
    {226, {334, 4, 10, 27, 0, 0, Dense({{0, 4}}), Dense({{0, 10}})}},
    // The gateway restarts in an outage on the way back: no echo shows the
    // restart, and the counts before it are never seen. Truth 0 / 123, one
    // restart.
    {264, {308, 86, 37, 24, 0, 0, Dense({{18, 1}}), Dense({{0, 2}, {13, 1}})}},
    // Losses in the last 1.5 s of a 1.2 s path, as for 226. Truth 29 / 1
    // with 12 in flight.
    {269, {437, 26, 1, 15, 0, 1, Dense({{0, 18}, {7, 1}}), Dense({{0, 1}})}},
};

// Where a path goes past what the echoes tell, what still holds: every
// echo is taken and every copy counted once, no restart is made up, and the
// packets neither answered nor lost are in flight, the losses and the
// packets in flight adding up to the truth's. Where it goes past them only
// in which runs hold a count no echo carried, the runs trade one loss each
// way, so the losses each way and the packets in flight are each exact.
void ExpectWholeBeyondTheEchoes(const RunFigures& got, const RunFigures& truth,
                                bool onlyRunsMayTrade) {
  EXPECT_EQ(got.received, truth.received);
  EXPECT_EQ(got.duplicates, truth.duplicates);
  EXPECT_LE(got.restarts, truth.restarts);
  EXPECT_EQ(got.lostTo + got.lostFrom + got.inFlight,
            truth.lostTo + truth.lostFrom + truth.inFlight);
  if (onlyRunsMayTrade) {
    EXPECT_EQ(got.lostTo, truth.lostTo);
    EXPECT_EQ(got.lostFrom, truth.lostFrom);
    EXPECT_EQ(got.inFlight, truth.inFlight);
  }
}

// As many seeds as run within about a second in an optimised build;
// CVN_RANDOM_PATHS=100000 (say) takes the seeds up to that one instead, for
// a wider look now and then.
constexpr unsigned kRandomPaths = 8000;
// Seeds past the suite's range that showed a fault its own did not. 99384:
// 54 and 58 lose their echoes, 52 is lost on the way there and an outage
// on the way back starts at 58, on a path that reorders: 58's count may be
// 54's and 54's 52's, so the outage's run and 52's may trade a loss through
// the run of 54 between them, though neither lies within reach of the other.
// 37811 and 140634: two restarts one packet apart, the echo of one of them
// late, its count 0 brought before by an echo a summary since settled.
// 262125: 176, overtaken by 177, loses its echo just before a return outage;
// the gateway restarts soon after the outage, so 176's run is judged while
// the counts the first echo after the outage told of are still to settle.
// 164381, 211884, 233360 and 292186: two restarts a few packets apart on a
// path that reorders, a packet overtaking the second restart's and counted
// before it, its echo after that restart's first.
constexpr unsigned kFurtherSeeds[] = {99384,  37811,  140634, 262125,
                                      164381, 211884, 233360, 292186};
// One path in ten goes past what the echoes tell on purpose, and a few more
// come out so: a share much above that would leave too few paths compared
// with their truth to catch a fault.
constexpr unsigned kMostBeyondTheEchoesPercent = 15;

std::vector<unsigned> RandomPathSeeds() {
  const char* env = std::getenv("CVN_RANDOM_PATHS");
  const unsigned last =
      env != nullptr && std::atoi(env) > 0 ? static_cast<unsigned>(std::atoi(env)) : kRandomPaths;
  std::vector<unsigned> seeds;
  for (unsigned seed = 1; seed <= last; ++seed) seeds.push_back(seed);
  for (unsigned seed : kFurtherSeeds) {
    if (seed > last) seeds.push_back(seed);
  }
  return seeds;
}

TEST(EchoMatchingTest, RandomPathsAgainstTheirTruth) {
  int pinned = 0;
  unsigned beyond = 0;
  const std::vector<unsigned> seeds = RandomPathSeeds();
  for (unsigned seed : seeds) {
    const RandomPath path(seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ": " << path.kind);
    LoadStatistics stats(1);
    PathSim sim(stats);
    sim.echoTicks = path.echoTicks;
    sim.Run(static_cast<int>(path.paths.size()), [&path](int s) { return path.paths[s]; });
    const RunFigures truth = RunFigures::Truth(sim.Fates());
    const RunFigures got = RunFigures::Of(stats.GetSnapshot());
    const auto today = kBeyondTheEchoes.find(seed);
    beyond += path.beyondTheEchoes ? 1 : 0;
    if (today != kBeyondTheEchoes.end()) {
      ++pinned;
      EXPECT_EQ(got, today->second);
      EXPECT_FALSE(got == truth) << "the echoes tell it now";
    } else if (path.beyondTheEchoes) {
      ExpectWholeBeyondTheEchoes(got, truth, path.onlyRunsMayTrade);
    } else {
      EXPECT_EQ(got, truth);
    }
  }
  EXPECT_EQ(pinned, static_cast<int>(kBeyondTheEchoes.size()));
  EXPECT_LE(beyond, seeds.size() * kMostBeyondTheEchoesPercent / 100);
}

// Two paths that give the same echoes, so the same figures, where a count
// no echo carried may be either of two runs': with `toggled` lost on the
// way there their runs differ, and RunTrades tells both paths; with it
// answered, the two paths' histograms are alike, and it tells neither.
struct RunsThatMayHoldACount {
  const char* name;
  int toggled;
  std::function<void(int, PathSim::Path&)> shared;
  std::function<void(int, PathSim::Path&)> either[2];
};

const RunsThatMayHoldACount kRunsThatMayHoldACount[] = {
    // The count no echo carried lies between those of packets 11 and 12: it
    // may be 10's, overtaken by 11, or 13's, overtaking 12 (3 overtaking 2
    // shows that the path reorders). A run of 2 lost on the way there in
    // one path, two runs of 1 in the other.
    {"NextToEachOther", 14,
     [](int s, PathSim::Path& p) {
       if (s == 2 || s == 12) p.toMs = 35;
       if (s == 3) p.toMs = 5;
     },
     {// 13 reached the gateway before 12 and lost its echo; 10 never did.
      [](int s, PathSim::Path& p) {
        if (s == 10) p.lostTo = true;
        if (s == 13) {
          p.toMs = 5;
          p.lostFrom = true;
        }
      },
      // 10 reached it after 11 and lost its echo; 13 never did.
      [](int s, PathSim::Path& p) {
        if (s == 10) {
          p.toMs = 40;
          p.lostFrom = true;
        }
        if (s == 13) p.lostTo = true;
      }}},
    // The counts no echo carried lie between those of 9 and 11 and between
    // those of 13 and 14; the path reorders by one. The runs of 10 and of
    // 15 and 16 lie too far apart for either to hold the other's count, yet
    // trade a loss through the run of 12 between them: 12 holds the first
    // count or the second, and the other goes to 10 or to 15.
    {"ThroughARunBetween", 16,
     [](int s, PathSim::Path& p) {
       if (s == 2 || s == 11 || s == 14) p.toMs = 30;
       if (s == 3) p.toMs = 5;
       if (s == 12) p.lostFrom = true;
     },
     {// 12 overtook 11 and 15 overtook 14, both losing their echoes; 10
      // never reached the gateway.
      [](int s, PathSim::Path& p) {
        if (s == 10) p.lostTo = true;
        if (s == 12 || s == 15) p.toMs = 5;
        if (s == 15) p.lostFrom = true;
      },
      // 10 lost its echo and 12, overtaken by 13, too; 15 never reached
      // the gateway.
      [](int s, PathSim::Path& p) {
        if (s == 10) p.lostFrom = true;
        if (s == 12) p.toMs = 40;
        if (s == 15) p.lostTo = true;
      }}},
};

TEST(EchoMatchingTest, RunsThatMayHoldACountReadAlike) {
  const int packets = 30;
  for (const RunsThatMayHoldACount& c : kRunsThatMayHoldACount) {
    for (const bool toggledLost : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (toggledLost ? ", toggled lost" : ", toggled answered"));
      RunFigures got[2], truth[2];
      for (int k = 0; k < 2; ++k) {
        const std::function<PathSim::Path(int)> path =
            Paths([&c, toggledLost, k](int s, PathSim::Path& p) {
              c.shared(s, p);
              if (s == c.toggled) p.lostTo = toggledLost;
              c.either[k](s, p);
            });
        std::vector<PathSim::Path> paths;
        for (int s = 0; s < packets; ++s) paths.push_back(path(s));
        EXPECT_EQ(RunTrades(paths).Any(), toggledLost) << "path " << k;
        LoadStatistics stats(1);
        PathSim sim(stats);
        sim.Run(packets, path);
        got[k] = RunFigures::Of(stats.GetSnapshot());
        truth[k] = RunFigures::Truth(sim.Fates());
      }
      EXPECT_EQ(got[0], got[1]);
      EXPECT_EQ(truth[0] == truth[1], !toggledLost);
      if (!toggledLost) {
        EXPECT_EQ(got[0], truth[0]);
      }
    }
  }
}

// A packet overtaken on the way there whose echo is lost, on a path that has
// not shown it reorders, gives the echoes that a neighbour doubled on the
// way there whose copy lost its echo gives, next to a packet lost on the
// way there: the figures are the same, the truths are not, and the random
// paths' generator marks the first. Once another packet has shown the path
// reorders, the loss reads the way it went.
TEST(EchoMatchingTest, OvertakenWithItsEchoLostOrACopy) {
  const auto figures = [](const std::function<void(int, PathSim::Path&)>& change,
                          RunFigures* truth) {
    LoadStatistics stats(1);
    PathSim sim(stats);
    sim.Run(100, Paths(change));
    *truth = RunFigures::Truth(sim.Fates());
    return RunFigures::Of(stats.GetSnapshot());
  };
  const auto overtaken = [](bool shown) {
    return [shown](int s, PathSim::Path& p) {
      if (s == 20 || (shown && s == 5)) p.toMs = 40;
      if (s == 20) p.lostFrom = true;
    };
  };
  const auto copy = [](int s, PathSim::Path& p) {
    if (s == 21) p.doubledTo = p.copyLostFrom = true;
    if (s == 20) p.lostTo = true;
  };
  RunFigures overtakenTruth, copyTruth;
  EXPECT_EQ(figures(overtaken(false), &overtakenTruth), figures(copy, &copyTruth));
  EXPECT_EQ(copyTruth.lostTo, 1);
  EXPECT_EQ(overtakenTruth.lostFrom, 1);
  for (const bool shown : {false, true}) {
    std::vector<PathSim::Path> paths(100);
    for (int s = 0; s < 100; ++s) overtaken(shown)(s, paths[s]);
    EXPECT_EQ(LostEchoFurtherThanShown(paths), !shown) << "shown: " << shown;
  }
  RunFigures truth;
  EXPECT_EQ(figures(overtaken(true), &truth), truth);
}

// Late echoes from before the first answered packet, after the counts up to
// it were settled: the counts stay settled, the figures whole.
TEST(EchoMatchingTest, LateEchoesBeforeTheFirstAnswerAfterTheCountsWereSettled) {
  {
    // Counts ahead of the sequence from the start: the gateway counted more
    // than was sent before the first answer.
    LoadStatistics stats(1);
    LoadStreamSim sim(stats);
    for (int s = 0; s < 5; ++s) sim.Send(s);
    for (int s = 5; s < 200; ++s) {
      sim.Send(s);
      sim.Echo(s, s + 4, sim.SendTick(s) + 40);
    }
    sim.Summary();
    sim.Echo(2, 0, sim.SendTick(199) + 50);
    sim.Summary();
    sim.FinalSummary();
    const LoadStatisticsSnapshot r = stats.GetSnapshot();
    EXPECT_EQ(r.sentCount, r.receivedCount + r.lostTo + r.lostFrom + r.inFlight);
  }
  {
    // The first five packets doubled on the way, their echoes two seconds
    // late, then losses on the way there: they stay losses on the way there.
    LoadStatistics stats(1);
    PathSim sim(stats);
    sim.Run(400, [](int s) {
      PathSim::Path p;
      if (s < 5) {
        p.doubledTo = true;
        p.fromMs = 2005 - 20 * s - 10;
      }
      if (s >= 50 && s < 60) p.lostTo = true;
      return p;
    });
    const LoadStatisticsSnapshot r = stats.GetSnapshot();
    EXPECT_EQ(r.lostTo, 10);
    EXPECT_EQ(r.lostFrom, 5);
  }
}

// A packet overtaken on the way there whose echo comes after a summary that
// its neighbours' counts were settled in: reordering, not a restart.
TEST(EchoMatchingTest, OvertakenAcrossASummaryIsNoRestart) {
  LoadStatistics stats(1);
  PathSim sim(stats);
  sim.Run(200, [](int s) {
    PathSim::Path p;
    if (s == 98) {
      p.toMs = 40;
      p.fromMs = 0;
    }
    if (s == 99) {
      p.toMs = 10;
      p.fromMs = 20;
    }
    return p;
  });
  EXPECT_EQ(stats.GetRestartCount(), 0);
  EXPECT_EQ(stats.GetLostTo() + stats.GetLostFrom(), 0);
}

TEST(EchoMatchingTest, DuplicateIsTakenOffTheList) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 10, Delivered);
  EXPECT_FALSE(sim.Echo(9, 9, sim.SendTick(9) + 50));
  EXPECT_EQ(stats.GetNewestEchoSequence(), 9);
  EXPECT_EQ(stats.GetEchoListSize(), 10u);
  EXPECT_EQ(stats.GetDuplicateCount(), 1);
  EXPECT_EQ(stats.GetReceivedCount(), 10);
}

TEST(EchoMatchingTest, RestartIsReportedOnceAndItsEchoKept) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 10, Delivered);
  sim.Send(10);
  // The gateway numbers anew from packet 10: word 0, count 0.
  EXPECT_FALSE(sim.EchoWord(0, sim.SendTick(10), 0, sim.SendTick(10) + 40));
  EXPECT_EQ(stats.GetNewestEchoSequence(), 0);
  sim.Send(11);
  EXPECT_TRUE(sim.EchoWord(1, sim.SendTick(11), 1, sim.SendTick(11) + 40));
  EXPECT_EQ(stats.GetRestartCount(), 1);
  EXPECT_EQ(stats.GetReceivedCount(), 12);
  EXPECT_EQ(stats.GetDuplicateCount(), 0);
}

// An echo that comes when its packet has been judged lost (more than a
// second late) changes no figure but the out-of-sequence count. The gateway
// counted the packet in its place: the count its echo brings is the one
// found missing.
TEST(EchoMatchingTest, EchoAfterItsPacketWasJudged) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  sim.Run(0, 200,
          [](int s) { return s == 100 ? LoadStreamSim::kLostFrom : LoadStreamSim::kDelivered; });
  sim.Summary();
  EXPECT_EQ(stats.GetLostFrom(), 1);
  EXPECT_TRUE(sim.Echo(100, 100, sim.SendTick(200)));
  sim.FinalSummary();
  EXPECT_EQ(stats.GetLostTo(), 0);
  EXPECT_EQ(stats.GetLostFrom(), 1);
  EXPECT_EQ(stats.GetReceivedCount(), 199);
  EXPECT_EQ(stats.GetOutOfSequenceCount(), 1);
}

// Whatever a hostile gateway puts in its words, every figure stays within
// what was sent: sent = received + lost to + lost from + in flight, each at
// least 0, and the CSV line carries the figures the screen shows.
TEST(EchoMatchingTest, ForgedWordsKeepTheFiguresWhole) {
  const std::pair<const char*, std::function<int(int, int)>> forgers[] = {
      {"INT_MIN and INT_MAX", [](int s, int) { return s % 2 ? INT_MIN : INT_MAX; }},
      {"counts far ahead", [](int s, int) { return 2000000000 + s; }},
      {"counts going back", [](int s, int) { return 100000 - 7 * s; }},
      {"counts jumping about", [](int s, int) { return (s * 7919) % 1000 - 500; }},
      {"always 0", [](int, int) { return 0; }},
  };
  for (const auto& forger : forgers) {
    SCOPED_TRACE(forger.first);
    LoadStatistics stats(1);
    LoadStreamSim sim(stats);
    for (int s = 0; s < 3000; ++s) {
      sim.Send(s);
      if (s % 7 != 3) sim.Echo(s, forger.second(s, 0), sim.SendTick(s) + 40);
      if (s % 9 == 4) sim.EchoWord(static_cast<uint32_t>(s * 31), sim.SendTick(s / 2), forger.second(s, 1), sim.SendTick(s) + 40);
      if (s % 100 == 99) sim.Summary();
    }
    sim.FinalSummary();
    const LoadStatisticsSnapshot snap = stats.GetSnapshot();
    const int64_t inFlight = static_cast<int64_t>(snap.sentCount) - snap.receivedCount - snap.lostTo - snap.lostFrom;
    EXPECT_EQ(snap.sentCount, 3000);
    EXPECT_GE(snap.receivedCount, 0);
    EXPECT_GE(snap.lostTo, 0);
    EXPECT_GE(snap.lostFrom, 0);
    EXPECT_GE(inFlight, 0);
    EXPECT_LE(snap.longestLossToRun, 3000);
    EXPECT_LE(snap.longestLossFromRun, 3000);
    EXPECT_GE(snap.lossToPercent, 0.0);
    EXPECT_LE(snap.lossToPercent, 100.0);
    EXPECT_GE(snap.lossFromPercent, 0.0);
    EXPECT_LE(snap.lossFromPercent, 100.0);
    const std::string line = stats.FormatCsvLine();
    const std::string figures = ", " + std::to_string(snap.sentCount) + ", " + std::to_string(inFlight) +
                                ", " + std::to_string(snap.lostTo) + ", " + std::to_string(snap.lostFrom) +
                                ", " + std::to_string(snap.longestLossToRun) + ", " +
                                std::to_string(snap.longestLossFromRun) + ", ";
    EXPECT_NE(line.find(figures), std::string::npos) << line;
  }
}

TEST(EchoMatchingTest, DelayOfTheAnsweredPacketAcrossTheTickWrap) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats, 0xFFFFFFF0u);
  sim.Send(0);
  sim.Send(1);
  // 41 ms round trip across the wrap: 20 ms one way.
  EXPECT_TRUE(sim.Echo(1, 0, sim.SendTick(1) + 41));
  stats.Summarize(2000);
  EXPECT_EQ(stats.GetNewestAverageDelay(), 20);
  EXPECT_EQ(stats.GetJitterHistory(), std::vector<int>{0});
}

TEST(EchoMatchingTest, SummaryOfDelaysAndJitter) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  const int delays[] = {20, 25, 30, 22};
  for (int s = 0; s < 4; ++s) sim.Packet(s, LoadStreamSim::kDelivered, delays[s]);
  sim.Summary();
  EXPECT_EQ(stats.GetNewestAverageDelay(), 24);  // 97 / 4
  EXPECT_EQ(stats.GetJitterHistory(), std::vector<int>{10});
  EXPECT_EQ(stats.GetSmallestJitter(), 10);
  EXPECT_EQ(stats.GetLargestJitter(), 10);
  EXPECT_EQ(stats.GetSummaryCount(), 1);

  // An interval without matched echoes changes nothing at all.
  sim.Run(4, 100, [](int) { return LoadStreamSim::kInFlight; });
  sim.Summary();
  EXPECT_EQ(stats.GetSummaryCount(), 1);
  EXPECT_EQ(stats.GetJitterHistory(), std::vector<int>{10});
  EXPECT_EQ(stats.GetNewestAverageDelay(), 24);

  sim.Packet(100, LoadStreamSim::kDelivered, 40);
  sim.Summary();
  EXPECT_EQ(stats.GetJitterHistory(), (std::vector<int>{0, 10}));
  EXPECT_EQ(stats.GetSmallestJitter(), 0);
  EXPECT_EQ(stats.GetLargestJitter(), 10);
  EXPECT_EQ(stats.GetNewestAverageDelay(), 40);
}

TEST(EchoMatchingTest, ThirtiethSummaryClosesTheMinute) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  int seq = 0;
  // Each 2-second interval: 100 packets, delays 20 plus up to the interval's
  // index, and one packet lost from the gateway, judged a second later.
  auto interval = [&](int index) {
    for (int i = 0; i < 100; ++i, ++seq) {
      const auto fate = i == 20 ? LoadStreamSim::kLostFrom : LoadStreamSim::kDelivered;
      sim.Packet(seq, fate, 20 + (i == 10 ? index % 7 : 0));
    }
    sim.Summary();
  };
  for (int k = 0; k < 29; ++k) interval(k);
  EXPECT_TRUE(stats.GetLossPerMinute().empty());
  EXPECT_TRUE(stats.GetJitterPerMinute().empty());
  EXPECT_EQ(stats.GetLossThisMinute(), 29);
  interval(29);
  EXPECT_EQ(stats.GetLossPerMinute(), std::vector<int>{30});
  ASSERT_EQ(stats.GetJitterPerMinute().size(), 1u);
  EXPECT_EQ(stats.GetJitterPerMinute()[0].smallest, 0);
  EXPECT_EQ(stats.GetJitterPerMinute()[0].largest, 6);
  EXPECT_EQ(stats.GetLossThisMinute(), 0);
}

TEST(EchoMatchingTest, HistoriesAreCapped) {
  LoadStatistics stats(1);
  LoadStreamSim sim(stats);
  // One matched echo per summary is enough to advance the histories.
  const int summaries = 30 * 125 + 7;
  for (int s = 0; s < summaries; ++s) {
    sim.Packet(s, LoadStreamSim::kDelivered);
    stats.Summarize(2000);
  }
  EXPECT_EQ(stats.GetJitterHistory().size(), 30u);
  EXPECT_EQ(stats.GetJitterPerMinute().size(), 120u);
  EXPECT_EQ(stats.GetLossPerMinute().size(), 120u);
  EXPECT_EQ(stats.GetSummaryCount(), summaries);
}

TEST(EchoMatchingTest, ListsStayBounded) {
  LoadStatistics stats(1);
  // A silent gateway: nothing but sends.
  for (int s = 0; s < 20000; ++s) stats.AddSentRecord(LoadSentRecord{s, s * 20});
  EXPECT_EQ(stats.GetSentListSize(), 100u);

  // A gateway that restarts at every packet, and one that answers nothing
  // we sent: neither list grows.
  LoadStatistics restarting(1);
  LoadStreamSim sim(restarting);
  for (int s = 0; s < 5000; ++s) {
    sim.RestartGateway(s % 2 == 0);
    sim.Packet(s, LoadStreamSim::kDelivered);
    sim.EchoWord(static_cast<uint32_t>(1000000 - 200 * s), 12345, s, 0);
    EXPECT_LE(restarting.GetEchoListSize(), 101u);
    EXPECT_LE(restarting.GetSentListSize(), 101u);
  }
  EXPECT_GT(restarting.GetRestartCount(), 4000);
  EXPECT_EQ(restarting.GetReceivedCount(), 5000);
}

TEST(EchoMatchingTest, SummarizeToleratesOddIntervals) {
  const int intervals[] = {0, -5, 1, 60000, 120000};
  for (int ms : intervals) {
    SCOPED_TRACE(ms);
    LoadStatistics stats(1);
    LoadStreamSim sim(stats);
    sim.Packet(0, LoadStreamSim::kDelivered);
    stats.Summarize(ms);
    EXPECT_EQ(stats.GetSummaryCount(), 1);
  }
}

}  // namespace
