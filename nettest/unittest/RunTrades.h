#ifndef CVN_NETTEST_UNITTEST_RUNTRADES_H
#define CVN_NETTEST_UNITTEST_RUNTRADES_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "HandledCopy.h"
#include "PathSim.h"
#include "nettest/LoadStatistics.h"

// What the echoes of a path cannot tell about its runs: which run a count
// no echo carried belongs to, when another lies as near to where it was
// handled as the path moves packets on the way to the gateway, or when a
// chain of such runs, each as near to the count of the one before, leads
// to another.
class RunTrades {
 public:
  explicit RunTrades(const std::vector<PathSim::Path>& paths)
      : paths_(paths), order_(HandledCopies(paths)) {
    FindOvertaking();
    FindRuns();
    FindHandOns();
  }

  // Whether some count may be another run's, and moving it there changes
  // the histograms. A packet whose echo was lost, handled between two whose
  // echoes came, may as well never have reached the gateway, and a packet
  // of another run within the path's farthest overtaking of those two have
  // been handled in its place: a path that moves that run's packets no
  // further than this one does gives the same echoes. When that packet's
  // echo was lost too, the place it leaves may be taken by a packet of a
  // third run the same way, and so on, up to a run with a packet lost on
  // the way there. Along the chain, the run of the first packet has one
  // loss more on the way there and one fewer on the way back, the run at
  // its end the reverse, and every run between keeps its losses. Where that
  // changes the histograms, one of the two paths reads otherwise than its
  // truth.
  bool Any() const {
    for (size_t giver = 0; giver < runs_.size(); ++giver) {
      for (size_t taker : Reached(giver)) {
        if (runs_[taker].to > 0 && TradeChanges(runs_[giver], runs_[taker])) return true;
      }
    }
    return false;
  }

 private:
  struct Run {
    int first, end, to, from;
  };

  // How far the farthest packet was overtaken: the most sequence numbers
  // between it and a later packet handled before it.
  void FindOvertaking() {
    int latest = -1;
    for (const HandledCopy& h : order_) {
      overtaken_ = std::max(overtaken_, latest - h.seq);
      latest = std::max(latest, h.seq);
    }
  }

  // The runs of unanswered packets between answered ones, as the truth has
  // them: those never handled lost on the way there, the others on the way back.
  void FindRuns() {
    runOf_.assign(paths_.size(), -1);
    for (int s = 0; s < static_cast<int>(paths_.size()); ++s) {
      const PathSim::Path& p = paths_[s];
      if (!p.lostTo && !p.lostFrom) continue;
      if (s == 0 || runOf_[s - 1] < 0) runs_.push_back(Run{s, s, 0, 0});
      runOf_[s] = static_cast<int>(runs_.size()) - 1;
      ++runs_.back().end;
      ++(p.lostTo ? runs_.back().to : runs_.back().from);
    }
  }

  // For each run, the other runs with a packet that may have been handled
  // in the place of one of its own whose echo was lost: those within the
  // path's farthest overtaking of the packets whose echoes came either side
  // of that place.
  void FindHandOns() {
    handsOnTo_.assign(runs_.size(), {});
    for (size_t i = 0; i < order_.size(); ++i) {
      const int run = runOf_[order_[i].seq];
      if (order_[i].Carried() || run < 0) continue;
      size_t before = i;
      size_t after = i;
      while (before > 0 && !order_[before - 1].Carried()) --before;
      while (after < order_.size() && !order_[after].Carried()) ++after;
      // Before the first carried count or after the last, no neighbour tells.
      if (before == 0 || after == order_.size()) continue;
      const int lo = std::min(order_[before - 1].seq, order_[after].seq);
      const int hi = std::max(order_[before - 1].seq, order_[after].seq);
      for (size_t other = 0; other < runs_.size(); ++other) {
        const Run& r = runs_[other];
        const int distance = r.end <= lo ? lo - (r.end - 1) : (r.first > hi ? r.first - hi : 0);
        if (static_cast<int>(other) != run && distance <= overtaken_) {
          handsOnTo_[run].push_back(other);
        }
      }
    }
  }

  // The runs a chain of hand-ons from `giver` comes to, each once.
  std::vector<size_t> Reached(size_t giver) const {
    std::vector<bool> seen(runs_.size(), false);
    seen[giver] = true;
    std::vector<size_t> reached{giver};
    for (size_t next = 0; next < reached.size(); ++next) {
      for (size_t r : handsOnTo_[reached[next]]) {
        if (!seen[r]) {
          seen[r] = true;
          reached.push_back(r);
        }
      }
    }
    reached.erase(reached.begin());
    return reached;
  }

  // Whether the histograms change when `giver` hands one of its losses on
  // the way back to `taker`, which hands one on the way there back.
  static bool TradeChanges(const Run& giver, const Run& taker) {
    const auto buckets = [](int a, int b) {
      std::vector<int> v;
      for (int length : {a, b}) {
        if (length > 0) v.push_back(LoadStatistics::LossRunBucket(length - 1));
      }
      std::sort(v.begin(), v.end());
      return v;
    };
    return buckets(giver.to, taker.to) != buckets(giver.to + 1, taker.to - 1) ||
           buckets(giver.from, taker.from) != buckets(giver.from - 1, taker.from + 1);
  }

  const std::vector<PathSim::Path>& paths_;
  // The gateway's handlings in PathSim's order.
  std::vector<HandledCopy> order_;
  int overtaken_ = 0;
  std::vector<Run> runs_;
  std::vector<int> runOf_;
  // For each run, the runs that may have had a packet handled in the place
  // of one of its own whose echo was lost.
  std::vector<std::vector<size_t>> handsOnTo_;
};

#endif
