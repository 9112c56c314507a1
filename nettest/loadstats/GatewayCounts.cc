#include "nettest/loadstats/GatewayCounts.h"

#include <algorithm>
#include <cstddef>

#include "nettest/loadstats/EchoIdentifier.h"

static_assert(GatewayCounts::kHeldReorder == EchoIdentifier::kReorderHorizon,
              "held far counts may be as far out of order as any packet is looked for");

void GatewayCounts::Lower(int64_t count) {
  // Once counts are settled, lower ones stay settled (given already).
  if (count >= 0 && count < frontier_ && !anySettled_ && !carriers_.empty() &&
      frontier_ - count < kCountWindow) {
    carriers_.insert(carriers_.begin(), static_cast<size_t>(frontier_ - count), -1);
    frontier_ = count;
  }
}

void GatewayCounts::TakeBack(int64_t count) {
  if (CarrierOf(count) < 0) return;
  carriers_[static_cast<size_t>(count - frontier_)] = -1;
  // The counts above the highest one carried are not known to exist.
  while (!carriers_.empty() && carriers_.back() < 0) carriers_.pop_back();
  if (count != topCount_) return;
  topCount_ = carriers_.empty() ? settledCount_
                                : frontier_ + static_cast<int64_t>(carriers_.size()) - 1;
  topSeq_ = carriers_.empty() ? settledSeq_ : carriers_.back();
}

void GatewayCounts::NoteFar(int64_t count, int64_t seq, const Give& give) {
  // The gateway cannot have handled many more packets since its highest
  // count than were sent since: within that, the count is taken at once.
  const int64_t sentSince = std::max<int64_t>(0, seq - std::max<int64_t>(topSeq_, 0));
  const int64_t ahead = count - std::max(topCount_, frontier_) - kCountWindow;
  if (ahead <= sentSince) {
    held_.clear();
    // Echoes came back after a return path was down for longer than the
    // window: the counts below its reach are of packets long judged.
    SettleBelow(count - kCountWindow + 1, count, seq, give);
    Record(count, seq);
    return;
  }
  // Beyond that only copies can have taken it there, each packet counted
  // twice at most, and no echo showed them while the way back was down: it
  // is held until the echoes after it confirm it. Beyond even that it is
  // no count of ours.
  if (ahead <= kCountsPerPacket * sentSince && Hold(count, seq)) TakeHeld(give);
}

bool GatewayCounts::Hold(int64_t count, int64_t seq) {
  // An echo repeated on the way back brings nothing new; a count that does
  // not go on from the held ones starts them anew.
  const auto same = [count, seq](const Held& h) { return h.count == count && h.seq == seq; };
  if (std::any_of(held_.begin(), held_.end(), same)) return false;
  if (!ContinuesHeld(count, seq)) held_.clear();
  held_.push_back(Held{count, seq});
  int packets = 0;
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    const int64_t of = it->seq;
    if (std::none_of(held_.begin(), it, [of](const Held& h) { return h.seq == of; })) ++packets;
  }
  return packets >= kConfirmingPackets;
}

bool GatewayCounts::ContinuesHeld(int64_t count, int64_t seq) const {
  if (held_.empty()) return false;
  const Held* top = &held_.front();
  int forPacket = 0;
  for (const Held& h : held_) {
    // The gateway gives each count once.
    if (h.count == count) return false;
    if (h.seq == seq) ++forPacket;
    if (h.count > top->count) top = &h;
  }
  return forPacket < kCountsPerPacket && count >= top->count - kHeldReorder &&
         count <= top->count + kCountsPerPacket * std::max<int64_t>(0, seq - top->seq) + kHeldSlack;
}

void GatewayCounts::TakeHeld(const Give& give) {
  std::vector<Held> confirmed;
  confirmed.swap(held_);
  std::sort(confirmed.begin(), confirmed.end(),
            [](const Held& a, const Held& b) { return a.count < b.count; });
  // As after any long return outage, the counts below the window's reach
  // of the highest one are settled at once; the lowest held count above
  // them is the stretch's neighbour.
  const int64_t limit = confirmed.back().count - kCountWindow + 1;
  const auto above = std::find_if(confirmed.begin(), confirmed.end(),
                                  [limit](const Held& h) { return h.count >= limit; });
  SettleBelow(limit, above->count, above->seq, give);
  for (const Held& h : confirmed) {
    if (h.count >= frontier_) Record(h.count, h.seq);
  }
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
      PassCarried();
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
    PassMissing(static_cast<int64_t>(next));
  }
}

void GatewayCounts::SettleBelow(int64_t limit, int64_t count, int64_t seq, const Give& give) {
  while (frontier_ < limit) {
    if (!carriers_.empty() && carriers_.front() >= 0) {
      settledSeq_ = carriers_.front();
      anySettled_ = true;
      carriers_.pop_front();
      PassCarried();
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
    PassMissing(missing);
  }
}

void GatewayCounts::PassCarried() {
  settledCount_ = frontier_;
  carriedBelow_.set(BelowIndex(frontier_));
  ++frontier_;
}

void GatewayCounts::PassMissing(int64_t missing) {
  if (missing >= kCarriedKept) {
    carriedBelow_.reset();
  } else {
    for (int64_t c = frontier_; c < frontier_ + missing; ++c) carriedBelow_.reset(BelowIndex(c));
  }
  frontier_ += missing;
}
