#ifndef CVN_NETTEST_UNITTEST_HANDLEDCOPY_H
#define CVN_NETTEST_UNITTEST_HANDLEDCOPY_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "PathSim.h"

// PathSim's stream: a packet every 20 ms, a summary every 2 s from the first.
inline constexpr int64_t kSendEveryMs = 20;
inline constexpr int64_t kSummaryEveryMs = 2000;

// Each copy of a packet the gateway handled, in the order it handled them
// (as PathSim's gateway does): its count, its numbering (each restart
// begins the next) and when its echo came back, -1 when it was lost.
struct HandledCopy {
  int seq;
  int count;
  int numbering;
  int64_t echoAt;

  // An echo brought its count back.
  bool Carried() const { return echoAt >= 0; }
};

inline std::vector<HandledCopy> HandledCopies(const std::vector<PathSim::Path>& paths) {
  struct Arrival {
    int64_t at;
    int seq;
    int copy;
  };
  std::vector<Arrival> arrivals;
  for (int s = 0; s < static_cast<int>(paths.size()); ++s) {
    if (paths[s].lostTo) continue;
    const int64_t at = kSendEveryMs * s + paths[s].toMs;
    arrivals.push_back(Arrival{at, s, 0});
    if (paths[s].doubledTo) arrivals.push_back(Arrival{at, s, 1});
  }
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
    return a.at != b.at ? a.at < b.at : (a.seq != b.seq ? a.seq < b.seq : a.copy < b.copy);
  });
  std::vector<HandledCopy> handled;
  int count = 0;
  int numbering = 0;
  for (const Arrival& a : arrivals) {
    const PathSim::Path& p = paths[a.seq];
    if (a.copy == 0 && p.restart) {
      count = 0;
      ++numbering;
    }
    const bool lost = p.lostFrom || (a.copy == 1 && p.copyLostFrom);
    handled.push_back(HandledCopy{a.seq, count++, numbering, lost ? -1 : a.at + p.fromMs});
  }
  return handled;
}

#endif
