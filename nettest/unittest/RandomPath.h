#ifndef CVN_NETTEST_UNITTEST_RANDOMPATH_H
#define CVN_NETTEST_UNITTEST_RANDOMPATH_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "HandledCopy.h"
#include "PathSim.h"
#include "RunTrades.h"
#include "nettest/loadstats/EchoIdentifier.h"

// How far the echoes had shown, by each time, that the path reorders packets
// on the way there, as far as the statistics see it at least: within one
// numbering, an echo after one of a packet sent before it with a higher
// count (by no more than the least reordering allowed; the statistics may
// see a further fall, taken as a hole filled, too), or an echo of a packet
// sent before the newest one answered with a count above that one's. Pairs
// of time and what was shown from then on.
inline std::vector<std::pair<int64_t, int64_t>> ShownReordering(
    std::vector<HandledCopy> echoes) {
  echoes.erase(std::remove_if(echoes.begin(), echoes.end(),
                              [](const HandledCopy& h) { return h.echoAt < 0; }),
               echoes.end());
  std::stable_sort(echoes.begin(), echoes.end(), [](const HandledCopy& a, const HandledCopy& b) {
    return a.echoAt < b.echoAt;
  });
  std::vector<std::pair<int64_t, int64_t>> shown{{0, 0}};
  std::vector<bool> answered;
  int newestSeq = -1, newestCount = -1, newestNumbering = -1;
  int64_t reach = 0;
  for (const HandledCopy& e : echoes) {
    if (e.seq < static_cast<int>(answered.size()) && answered[e.seq]) continue;  // a duplicate
    if (e.seq >= static_cast<int>(answered.size())) answered.resize(e.seq + 1, false);
    answered[e.seq] = true;
    if (e.numbering == newestNumbering && e.seq > newestSeq && e.count < newestCount &&
        e.count >= newestCount - EchoIdentifier::kReorderSlack) {
      reach = std::max<int64_t>({reach, e.seq - newestSeq, newestCount - e.count});
    } else if (e.numbering == newestNumbering && e.seq < newestSeq && e.count > newestCount) {
      reach = std::max<int64_t>(reach, newestSeq - e.seq);
    }
    if (e.seq > newestSeq) {
      newestCount = e.numbering == newestNumbering ? std::max(newestCount, e.count) : e.count;
      newestNumbering = e.numbering;
      newestSeq = e.seq;
    }
    reach = std::min(reach, EchoIdentifier::kReorderHorizon);
    if (reach > shown.back().second) shown.emplace_back(e.echoAt, reach);
  }
  return shown;
}

// Whether a packet whose every echo was lost reached the gateway further
// from its place than the echoes had shown the path reorders when its count
// may be given out (at the first summary after the echoes with the counts
// next to it came): nothing then tells its count from the extra count of a
// neighbour doubled on the way there whose copy lost its echo, next to a
// packet lost on the way there.
inline bool LostEchoFurtherThanShown(const std::vector<PathSim::Path>& paths) {
  const std::vector<HandledCopy> handled = HandledCopies(paths);
  const auto shown = ShownReordering(handled);
  for (size_t i = 0; i < handled.size(); ++i) {
    const PathSim::Path& p = paths[handled[i].seq];
    if (!p.lostFrom) continue;
    size_t next = i + 1;
    while (next < handled.size() && !handled[next].Carried()) ++next;
    if (next == handled.size() || handled[next].numbering != handled[i].numbering) continue;
    // Its count lies between those the echoes nearest it in the gateway's
    // order carried; with none before it in its numbering, the statistics
    // take the packet before the next one's for the one before.
    size_t before = i;
    while (before > 0 && !handled[before - 1].Carried()) --before;
    const bool settled = before > 0 && handled[before - 1].numbering == handled[i].numbering;
    const int nextSeq = handled[next].seq;
    const int lo = settled ? std::min(handled[before - 1].seq, nextSeq) : nextSeq - 1;
    const int hi = settled ? std::max(handled[before - 1].seq, nextSeq) : nextSeq;
    const int seq = handled[i].seq;
    const int64_t away = seq < lo ? lo - seq : (seq > hi ? seq - hi : 0);
    const int64_t echoed = std::max(handled[next].echoAt, settled ? handled[before - 1].echoAt : 0);
    const int64_t givenAt = (echoed + kSummaryEveryMs - 1) / kSummaryEveryMs * kSummaryEveryMs;
    const auto then =
        std::upper_bound(shown.begin(), shown.end(), std::make_pair(givenAt, INT64_MAX));
    if (away > std::prev(then)->second) return true;
  }
  return false;
}

// A short random path of its own kind for each seed: loss and bursts both
// ways, copies and reordering both ways, restarts of both kinds, outages
// either way, a gateway gone, slow paths, gateways that do not echo our
// ticks. Nine in ten keep clear of what no echo can tell: losses next to a
// restart (what the old numbering counted last is never seen), a packet
// doubled on the way there whose echoes are lost (its extra count reads as
// a neighbour's loss on the way back), losses just before the gateway goes
// or at the end of a path slower than the grace (no later count tells of
// them; still in flight for all the tester knows). One that comes out, all
// the same, with a count two runs may hold (RunTrades), or with a packet
// whose echo was lost handled further from its place than the path had
// shown it reorders, is marked as past them too.
struct RandomPath {
  std::vector<PathSim::Path> paths;
  bool echoTicks = true;
  // It goes past what the echoes tell, on purpose or as it came out.
  bool beyondTheEchoes = false;
  // It does so only in that two runs may trade a count (RunTrades).
  bool onlyRunsMayTrade = false;
  std::string kind;  // for the failure message

  explicit RandomPath(unsigned seed) {
    std::mt19937 random(seed);
    const auto pick = [&random](int n) {
      return static_cast<int>(random() % static_cast<unsigned>(n));
    };
    std::ostringstream says;
    const bool clear = pick(10) != 0;
    const int packets = 300 + pick(201);
    const bool slow = pick(8) == 0;
    const int toMs = slow ? 300 + pick(500) : 5 + pick(10);
    const int fromMs = slow ? 300 + pick(500) : 5 + pick(10);
    const int toJitter = pick(2) == 0 ? pick(60) : 0;
    const int fromJitter = pick(2) == 0 ? pick(60) : 0;
    const int lossTo = pick(3) == 0 ? 0 : pick(60);  // per mille
    const int lossFrom = pick(3) == 0 ? 0 : pick(60);
    const int doubledTo = pick(3) == 0 ? pick(40) : 0;
    const int doubledFrom = pick(3) == 0 ? pick(40) : 0;
    const int goneFrom = !slow && pick(10) == 0 ? packets - 1 - pick(100) : packets;
    // The run's end tells every way: its last second, on a slow path its
    // last 5 s, and the last packets before the gateway goes.
    const int plainEnd =
        clear ? std::min(packets - (slow ? 250 : 50), goneFrom - 20) : packets - 50;
    says << packets << " packets, " << toMs << "+" << toJitter << " ms there, " << fromMs << "+"
         << fromJitter << " ms back, loss " << lossTo << "/" << lossFrom << " per mille, copies "
         << doubledTo << "/" << doubledFrom << " per mille";

    std::vector<int> restartsAt;
    bool renumbers = false;
    for (int n = pick(4) == 0 ? 1 + pick(2) : 0; n > 0; --n) {
      restartsAt.push_back(50 + pick(packets - 150));
      renumbers = renumbers || pick(2) == 0;
    }
    const auto nearRestart = [&restartsAt, clear](int s) {
      return clear && std::any_of(restartsAt.begin(), restartsAt.end(),
                                  [s](int at) { return std::abs(s - at) <= 20; });
    };

    paths.resize(packets);
    for (int s = 0; s < packets; ++s) {
      PathSim::Path& p = paths[s];
      p.toMs = toMs + pick(toJitter + 1);
      p.fromMs = fromMs + pick(fromJitter + 1);
      const bool lostTo = pick(1000) < lossTo;
      const bool lostFrom = pick(1000) < lossFrom;
      const bool doubled = pick(1000) < doubledTo;
      const bool copyLost = pick(1000) < lossFrom;
      p.doubledFrom = pick(1000) < doubledFrom;
      p.doubledFromLaterMs = pick(100);
      if (s >= plainEnd || nearRestart(s)) continue;
      p.lostTo = lostTo;
      p.doubledTo = doubled && !lostTo;
      p.lostFrom = lostFrom && !(clear && p.doubledTo);
      p.copyLostFrom = copyLost && !clear && p.doubledTo;
    }
    // A burst lost one way, an outage either way.
    const auto stretch = [&](const char* what, int length, bool there) {
      const int first = pick(std::max(1, plainEnd - length));
      says << ", " << what << " " << (there ? "there" : "back") << " " << first << "+" << length;
      for (int s = first; s < first + length && s < plainEnd; ++s) {
        if (nearRestart(s)) continue;
        if (clear) paths[s].doubledTo = false;
        (there ? paths[s].lostTo : paths[s].lostFrom) = true;
      }
    };
    if (pick(3) == 0) stretch("burst", 3 + pick(30), pick(2) == 0);
    if (pick(6) == 0) stretch("outage", 100 + pick(150), pick(2) == 0);
    if (goneFrom < packets) says << ", gone from " << goneFrom;
    for (int s = goneFrom; s < packets; ++s) paths[s].lostTo = true;
    for (int at : restartsAt) {
      paths[at].restart = true;
      paths[at].renumber = renumbers && pick(2) == 0;
      says << ", restart at " << at << (paths[at].renumber ? " numbering anew" : "");
    }
    // A gateway that numbers anew and echoes no tick names no packet.
    echoTicks = renumbers || pick(6) != 0;
    if (!echoTicks) says << ", ticks not echoed";
    const bool runsMayTrade = clear && RunTrades(paths).Any();
    if (runsMayTrade) says << ", a count two runs may hold";
    const bool lostEchoFurther = clear && LostEchoFurtherThanShown(paths);
    beyondTheEchoes = !clear || runsMayTrade || lostEchoFurther;
    onlyRunsMayTrade = runsMayTrade && !lostEchoFurther;
    if (beyondTheEchoes) says << ", past what the echoes tell";
    kind = says.str();
  }
};

#endif
