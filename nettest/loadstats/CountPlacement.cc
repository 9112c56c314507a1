#include "nettest/loadstats/CountPlacement.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Packets between the run and lo..hi; 0 when they overlap.
int64_t Distance(const LossRun& run, int64_t lo, int64_t hi) {
  const int64_t last = run.End() - 1;
  return last < lo ? lo - last : (run.first > hi ? run.first - hi : 0);
}

}  // namespace

void CountPlacement::Place(std::deque<LossRun>& runs, int64_t counts, int64_t lo, int64_t hi,
                           int64_t reach) {
  const int64_t beyond = reach + 1;
  const size_t n = runs.size();
  constexpr int64_t kNone = INT64_MAX;
  // For each run, the least cost of its taking one more count, and whence:
  // the count itself (n) or the full run that hands one of its counts on.
  std::vector<int64_t> cost(n);
  std::vector<size_t> fromRun(n);
  std::vector<size_t> fromIndex(n);
  std::vector<char> passed(n);
  std::vector<char> onChain(n);
  for (; counts > 0; --counts) {
    for (size_t r = 0; r < n; ++r) {
      const int64_t d = Distance(runs[r], lo, hi);
      cost[r] = d < beyond ? d : kNone;
      fromRun[r] = n;
    }
    for (int pass = 0; pass < kHandOnPasses; ++pass) {
      bool changed = false;
      for (size_t r = 0; r < n; ++r) {
        const LossRun& full = runs[r];
        if (cost[r] == kNone || full.from < full.length) continue;
        for (size_t i = 0; i < full.givenNear.size(); ++i) {
          const LossRun::Near& near = full.givenNear[i];
          const int64_t own = Distance(full, near.lo, near.hi);
          for (size_t h = 0; h < n; ++h) {
            const int64_t d = Distance(runs[h], near.lo, near.hi);
            if (h == r || d >= beyond) continue;
            const int64_t via = cost[r] + d - own;
            if (via < cost[h]) {
              cost[h] = via;
              fromRun[h] = r;
              fromIndex[h] = i;
              changed = true;
            }
          }
        }
      }
      if (!changed) break;
    }
    // The run with room at the least cost, whose chain of hand-ons leads
    // back to the count. A chain that comes round to a run again is no
    // chain (two full runs each holding a count nearer the other look
    // cheaper every time round): that run takes the count itself if it is
    // within reach, else the next run is tried.
    std::fill(passed.begin(), passed.end(), 0);
    size_t target = n;
    for (;;) {
      target = n;
      for (size_t r = 0; r < n; ++r) {
        if (passed[r] || cost[r] == kNone || runs[r].from >= runs[r].length) continue;
        if (target == n || cost[r] < cost[target]) target = r;
      }
      if (target == n) return;
      std::fill(onChain.begin(), onChain.end(), 0);
      size_t at = target;
      while (fromRun[at] != n && !onChain[at]) {
        onChain[at] = 1;
        at = fromRun[at];
      }
      if (fromRun[at] == n) break;
      if (Distance(runs[target], lo, hi) < beyond) {
        fromRun[target] = n;
        break;
      }
      passed[target] = 1;
    }
    // The chain of hand-ons, from the run that takes the count back to the
    // count itself: each run on it gives up the first of the counts of the
    // block it hands on and takes, in its place, the one handed to it.
    ++runs[target].from;
    size_t at = target;
    bool appending = true;
    size_t block = 0;
    // Each run on the chain comes once, so the block indices stay true.
    for (;;) {
      const size_t whence = fromRun[at];
      const LossRun::Near taken = whence == n
                                      ? LossRun::Near{lo, hi, 1}
                                      : LossRun::Near{runs[whence].givenNear[fromIndex[at]].lo,
                                                      runs[whence].givenNear[fromIndex[at]].hi, 1};
      std::vector<LossRun::Near>& near = runs[at].givenNear;
      if (appending) {
        if (!near.empty() && near.back().lo == taken.lo && near.back().hi == taken.hi) {
          ++near.back().counts;
        } else {
          near.push_back(taken);
        }
      } else {
        // One count of `block` goes: the first of its counts, which the
        // one taken now replaces where it stood.
        const bool joinsBefore =
            block > 0 && near[block - 1].lo == taken.lo && near[block - 1].hi == taken.hi;
        const bool same = near[block].lo == taken.lo && near[block].hi == taken.hi;
        if (!same) {
          if (--near[block].counts == 0)
            near.erase(near.begin() + static_cast<std::ptrdiff_t>(block));
          if (joinsBefore) {
            ++near[block - 1].counts;
          } else if (block < near.size() && near[block].lo == taken.lo &&
                     near[block].hi == taken.hi) {
            ++near[block].counts;
          } else {
            near.insert(near.begin() + static_cast<std::ptrdiff_t>(block), taken);
          }
        }
      }
      if (whence == n) break;
      block = fromIndex[at];
      appending = false;
      at = whence;
    }
  }
}
