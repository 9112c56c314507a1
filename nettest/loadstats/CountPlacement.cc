#include "nettest/loadstats/CountPlacement.h"

#include <cstddef>
#include <cstdint>
#include <utility>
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
          const auto& near = full.givenNear[i];
          const int64_t own = Distance(full, near.first, near.second);
          for (size_t h = 0; h < n; ++h) {
            const int64_t d = Distance(runs[h], near.first, near.second);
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
    size_t target = n;
    for (size_t r = 0; r < n; ++r) {
      if (cost[r] == kNone || runs[r].from >= runs[r].length) continue;
      if (target == n || cost[r] < cost[target]) target = r;
    }
    if (target == n) return;
    ++runs[target].from;
    runs[target].givenNear.emplace_back();
    size_t at = target;
    size_t slot = runs[target].givenNear.size() - 1;
    for (size_t steps = 0; steps <= n; ++steps) {
      const size_t whence = fromRun[at];
      runs[at].givenNear[slot] =
          whence == n ? std::make_pair(lo, hi) : runs[whence].givenNear[fromIndex[at]];
      if (whence == n) break;
      slot = fromIndex[at];
      at = whence;
    }
  }
}
