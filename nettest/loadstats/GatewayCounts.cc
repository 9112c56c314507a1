#include "nettest/loadstats/GatewayCounts.h"

#include <algorithm>

void GatewayCounts::Lower(int64_t count) {
  // Once counts are settled, lower ones stay settled (given already).
  if (count >= 0 && count < frontier_ && !anySettled_ && !carriers_.empty() &&
      frontier_ - count < kCountWindow) {
    carriers_.insert(carriers_.begin(), static_cast<size_t>(frontier_ - count), -1);
    frontier_ = count;
  }
}

bool GatewayCounts::NoteFar(int64_t count, int64_t seq, const Give& give) {
  // The gateway cannot have handled many more packets since its highest
  // count than were sent since: a count beyond that is no count of ours.
  const int64_t sentSince = std::max<int64_t>(0, seq - std::max<int64_t>(topSeq_, 0));
  if (count - std::max(topCount_, frontier_) > sentSince + kCountWindow) return false;
  // Echoes came back after a return path was down for longer than the
  // window: the counts below its reach are of packets long judged.
  SettleBelow(count - kCountWindow + 1, count, seq, give);
  return true;
}

void GatewayCounts::Neighbours(int64_t nextSeq, int64_t* lo, int64_t* hi) const {
  // With no count settled before it in this numbering (the first echoes of
  // a run or after a restart), the counts belong to packets before the
  // first answered one.
  *lo = settledSeq_ >= 0 ? std::min(settledSeq_, nextSeq) : nextSeq - 1;
  *hi = std::max(settledSeq_, nextSeq);
}

void GatewayCounts::Settle(const Known& known, const Give& give) {
  int64_t budget = kSettleBudget;
  while (!carriers_.empty() && budget-- > 0) {
    if (carriers_.front() >= 0) {
      settledSeq_ = carriers_.front();
      anySettled_ = true;
      carriers_.pop_front();
      ++frontier_;
      continue;
    }
    // The next count an echo carried; none yet, nothing to settle.
    size_t next = 1;
    while (next < carriers_.size() && carriers_[next] < 0) ++next;
    if (next == carriers_.size()) return;
    budget -= static_cast<int64_t>(next);
    int64_t lo = 0;
    int64_t hi = 0;
    Neighbours(carriers_[next], &lo, &hi);
    // Every packet around both neighbours must be answered or judged: the
    // echo of one still on its way may carry one of these counts.
    if (!known(lo, hi)) return;
    give(static_cast<int64_t>(next), lo, hi);
    anySettled_ = true;
    carriers_.erase(carriers_.begin(), carriers_.begin() + static_cast<std::ptrdiff_t>(next));
    frontier_ += static_cast<int64_t>(next);
  }
}

void GatewayCounts::SettleBelow(int64_t limit, int64_t count, int64_t seq, const Give& give) {
  while (frontier_ < limit) {
    if (!carriers_.empty() && carriers_.front() >= 0) {
      settledSeq_ = carriers_.front();
      anySettled_ = true;
      carriers_.pop_front();
      ++frontier_;
      continue;
    }
    size_t next = 0;
    while (next < carriers_.size() && carriers_[next] < 0) ++next;
    // No count carried above: the stretch reaches the count being noted.
    const bool carried = next < carriers_.size();
    const int64_t missing = std::min<int64_t>(
        carried ? static_cast<int64_t>(next) : limit - frontier_, limit - frontier_);
    int64_t lo = 0;
    int64_t hi = 0;
    Neighbours(carried ? carriers_[next] : seq, &lo, &hi);
    // With nothing settled yet, these counts' packets came no earlier than
    // one packet each before the count being noted: the packets judged
    // since may hold them, not just the one before its packet.
    if (settledSeq_ < 0) lo = std::min(lo, seq - (count - frontier_) - 1);
    give(missing, lo, hi);
    anySettled_ = true;
    carriers_.erase(carriers_.begin(),
                    carriers_.begin() + static_cast<std::ptrdiff_t>(std::min<int64_t>(
                                            missing, static_cast<int64_t>(carriers_.size()))));
    frontier_ += missing;
  }
}
