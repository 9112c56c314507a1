#include "nettest/loadstats/CountPlacement.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr int64_t kNone = INT64_MAX;

// Packets between the run and lo..hi; 0 when they overlap.
int64_t Distance(const LossRun& run, int64_t lo, int64_t hi) {
  const int64_t last = run.End() - 1;
  return last < lo ? lo - last : (run.first > hi ? run.first - hi : 0);
}

bool SameNeighbours(const LossRun::Near& a, const LossRun::Near& b) {
  return a.lo == b.lo && a.hi == b.hi;
}

// For each run, the least cost of its taking one more count, and whence:
// the count itself (fromRun == the number of runs) or the full run that
// hands on the count at its givenNear[fromIndex].
struct Costs {
  std::vector<int64_t> cost;
  std::vector<size_t> fromRun;
  std::vector<size_t> fromIndex;
};

// Relaxes the costs of one count with neighbours lo..hi over the chains of
// hand-ons, at most `passes` times. Answers whether they settled (a pass
// changed none): then no chain comes round, as one that does gains on
// every round.
bool LeastCosts(const std::deque<LossRun>& runs, int64_t lo, int64_t hi, int64_t beyond,
                int passes, Costs& c) {
  const size_t n = runs.size();
  for (size_t r = 0; r < n; ++r) {
    const int64_t d = Distance(runs[r], lo, hi);
    c.cost[r] = d < beyond ? d : kNone;
    c.fromRun[r] = n;
  }
  for (int pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (size_t r = 0; r < n; ++r) {
      const LossRun& full = runs[r];
      if (c.cost[r] == kNone || full.from < full.length) continue;
      for (size_t i = 0; i < full.givenNear.size(); ++i) {
        const LossRun::Near& near = full.givenNear[i];
        const int64_t own = Distance(full, near.lo, near.hi);
        for (size_t h = 0; h < n; ++h) {
          const int64_t d = Distance(runs[h], near.lo, near.hi);
          if (h == r || d >= beyond) continue;
          const int64_t via = c.cost[r] + d - own;
          if (via < c.cost[h]) {
            c.cost[h] = via;
            c.fromRun[h] = r;
            c.fromIndex[h] = i;
            changed = true;
          }
        }
      }
    }
    if (!changed) return true;
  }
  return false;
}

// The run with room at the least cost, whose chain of hand-ons leads back to
// the count; the number of runs when none can take it. A chain that still
// comes round to a run again (cycles left uncancelled) is no chain: that run
// takes the count itself if it is within reach, else the next run is tried.
size_t ChooseTarget(const std::deque<LossRun>& runs, int64_t lo, int64_t hi, int64_t beyond,
                    Costs& c) {
  const size_t n = runs.size();
  std::vector<char> passed(n, 0);
  std::vector<char> onChain(n);
  for (;;) {
    size_t target = n;
    for (size_t r = 0; r < n; ++r) {
      if (passed[r] || c.cost[r] == kNone || runs[r].from >= runs[r].length) continue;
      if (target == n || c.cost[r] < c.cost[target]) target = r;
    }
    if (target == n) return n;
    std::fill(onChain.begin(), onChain.end(), 0);
    size_t at = target;
    while (c.fromRun[at] != n && !onChain[at]) {
      onChain[at] = 1;
      at = c.fromRun[at];
    }
    if (c.fromRun[at] == n) return target;
    if (Distance(runs[target], lo, hi) < beyond) {
      c.fromRun[target] = n;
      return target;
    }
    passed[target] = 1;
  }
}

// One count of near[block] goes, the first of its counts, and `taken`
// stands where it stood, joining an equal block beside it.
void ReplaceFirstOf(std::vector<LossRun::Near>& near, size_t block, const LossRun::Near& taken) {
  if (SameNeighbours(near[block], taken)) return;
  const bool joinsBefore = block > 0 && SameNeighbours(near[block - 1], taken);
  if (--near[block].counts == 0) near.erase(near.begin() + static_cast<std::ptrdiff_t>(block));
  if (joinsBefore) {
    ++near[block - 1].counts;
  } else if (block < near.size() && SameNeighbours(near[block], taken)) {
    ++near[block].counts;
  } else {
    near.insert(near.begin() + static_cast<std::ptrdiff_t>(block), taken);
  }
}

// The runs of a chain of hand-ons that comes round to a run again, each
// handed a count by the next and the last by the first; empty when no chain
// does. Such a chain gains on every round (each cost on it was lowered
// through the one before), so its runs hold counts nearer another of them.
std::vector<size_t> FindCycle(const Costs& c) {
  const size_t n = c.fromRun.size();
  std::vector<size_t> walkOf(n, n);  // the walk that first came to each run
  for (size_t start = 0; start < n; ++start) {
    size_t at = start;
    while (at != n && walkOf[at] == n) {
      walkOf[at] = start;
      at = c.fromRun[at];
    }
    if (at == n || walkOf[at] != start) continue;
    std::vector<size_t> cycle;
    size_t r = at;
    do {
      cycle.push_back(r);
      r = c.fromRun[r];
    } while (r != at);
    return cycle;
  }
  return {};
}

// Carries out the hand-ons round the cycle: each run on it gives up the
// first count of the block it hands on and takes the one handed to it. No
// run's number of counts changes, each count moves to a run within its
// reach, and the counts lie nearer their neighbours in total than before.
void CancelCycle(std::deque<LossRun>& runs, const std::vector<size_t>& cycle, const Costs& c) {
  const size_t m = cycle.size();
  std::vector<LossRun::Near> taken(m);
  for (size_t k = 0; k < m; ++k) {
    const LossRun::Near& handed = runs[c.fromRun[cycle[k]]].givenNear[c.fromIndex[cycle[k]]];
    taken[k] = LossRun::Near{handed.lo, handed.hi, 1};
  }
  // Every count taken is read before any block changes, and each run gives
  // up one count to the run before it on the cycle.
  for (size_t k = 0; k < m; ++k) {
    const size_t handedTo = cycle[(k + m - 1) % m];
    ReplaceFirstOf(runs[cycle[k]].givenNear, c.fromIndex[handedTo], taken[k]);
  }
}

// The chain of hand-ons, from the run that takes the count back to the count
// itself: each run on it gives up the first of the counts of the block it
// hands on and takes, in its place, the one handed to it. Each run on the
// chain comes once, so the block indices stay true.
void CarryOut(std::deque<LossRun>& runs, size_t target, int64_t lo, int64_t hi, const Costs& c) {
  const size_t n = runs.size();
  ++runs[target].from;
  size_t at = target;
  // The run that takes the count adds it; each one after hands on the first
  // count of its block `block`.
  bool handsOn = false;
  size_t block = 0;
  for (;;) {
    const size_t whence = c.fromRun[at];
    LossRun::Near taken{lo, hi, 1};
    if (whence != n) {
      const LossRun::Near& handed = runs[whence].givenNear[c.fromIndex[at]];
      taken = LossRun::Near{handed.lo, handed.hi, 1};
    }
    std::vector<LossRun::Near>& near = runs[at].givenNear;
    if (handsOn) {
      ReplaceFirstOf(near, block, taken);
    } else if (!near.empty() && SameNeighbours(near.back(), taken)) {
      ++near.back().counts;
    } else {
      near.push_back(taken);
    }
    if (whence == n) return;
    handsOn = true;
    block = c.fromIndex[at];
    at = whence;
  }
}

}  // namespace

void CountPlacement::Place(std::deque<LossRun>& runs, int64_t counts, int64_t lo, int64_t hi,
                           int64_t reach) {
  const int64_t beyond = reach + 1;
  const size_t n = runs.size();
  Costs costs{std::vector<int64_t>(n), std::vector<size_t>(n), std::vector<size_t>(n)};
  for (; counts > 0; --counts) {
    bool settled = LeastCosts(runs, lo, hi, beyond, kHandOnPasses, costs);
    for (int cancelled = 0; !settled && cancelled < kCycleCancels; ++cancelled) {
      const std::vector<size_t> cycle = FindCycle(costs);
      if (cycle.empty()) break;
      CancelCycle(runs, cycle, costs);
      settled = LeastCosts(runs, lo, hi, beyond, kHandOnPasses, costs);
    }
    const size_t target = ChooseTarget(runs, lo, hi, beyond, costs);
    if (target == n) return;
    CarryOut(runs, target, lo, hi, costs);
  }
}
