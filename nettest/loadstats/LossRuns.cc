/*
 * Judges packets into runs of unanswered ones and keeps them pending, oldest first, until
 * CloseSettled or CloseEndingBy folds them into the closed figures. RunOf and MarkLate move a
 * run's losses from the way there to the way back, and Lost and Figures add the pending runs to
 * the closed ones.
 */
#include "nettest/loadstats/LossRuns.h"

#include <algorithm>

namespace {

void Bump(std::vector<int>& histogram, int index) {
  if (index >= static_cast<int>(histogram.size())) histogram.resize(index + 1, 0);
  ++histogram[index];
}

}  // namespace

void LossFigures::Add(const LossRun& run) {
  // The packets that never reached the gateway; MarkLate keeps from at most length, so this is
  // never negative.
  const int64_t to = run.length - run.from;
  lostTo += to;
  lostFrom += run.from;
  if (to > 0) {
    Bump(toRuns, RunBucket(to - 1));
    longestTo = std::max(longestTo, to);
  }
  if (run.from > 0) {
    Bump(fromRuns, RunBucket(run.from - 1));
    longestFrom = std::max(longestFrom, run.from);
  }
}

// For example a = 345 leaves lead 3 after two divisions, giving bucket 23, and a = 10 gives 11.
int LossFigures::RunBucket(int64_t a) {
  if (a < 0) return 0;
  if (a < 10) return static_cast<int>(a);
  int k = 0;
  int64_t lead = a;
  while (lead >= 10) {
    lead /= 10;
    ++k;
  }
  return static_cast<int>(lead) + 10 * k;
}

void LossRuns::Clear() {
  judgedEnd_ = 0;
  pending_.clear();
  closed_ = LossFigures{};
}

void LossRuns::AddLost(int64_t first, int64_t count) {
  // A run that ends here is still open: no answered packet was judged
  // after it.
  if (!pending_.empty() && pending_.back().End() == first) {
    pending_.back().length += count;
  } else {
    pending_.push_back(LossRun{first, count, 0, {}});
  }
}

int64_t LossRuns::JudgeUpTo(int64_t end, const PacketRing& ring) {
  int64_t lost = 0;
  // Packets that never had a slot (a sent count set past what was
  // recorded) are unanswered; only the ring's reach is looked at.
  if (end - judgedEnd_ > PacketRing::kSlotCount) {
    // Only the last kSlotCount packets before end can still be in the ring, so every earlier one
    // goes straight into a lost run without being looked up.
    const int64_t skipped = end - PacketRing::kSlotCount - judgedEnd_;
    AddLost(judgedEnd_, skipped);
    lost += skipped;
    judgedEnd_ += skipped;
  }
  for (; judgedEnd_ < end; ++judgedEnd_) {
    const PacketSlot* const slot = ring.Find(judgedEnd_);
    if (slot == nullptr || !slot->answered) {
      AddLost(judgedEnd_, 1);
      ++lost;
    }
  }
  return lost;
}

LossRun* LossRuns::RunOf(int64_t seq) {
  // Runs are added in rising sequence order, so the last run starting at or before seq is the only
  // one that can hold it.
  auto it = std::upper_bound(pending_.begin(), pending_.end(), seq,
                             [](int64_t s, const LossRun& run) { return s < run.first; });
  if (it == pending_.begin()) return nullptr;
  --it;
  return seq < it->End() ? &*it : nullptr;
}

void LossRuns::MarkLate(int64_t seq) {
  LossRun* const run = RunOf(seq);
  if (run != nullptr && run->from < run->length) ++run->from;
}

bool LossRuns::Known(int64_t lo, int64_t hi, int64_t reach, int64_t sent,
                     const PacketRing& ring) const {
  const int64_t end = std::min<int64_t>(hi + reach + 1, sent);
  // Packets below judgedEnd_ are judged already, so only the later ones within reach must be
  // answered.
  for (int64_t s = std::max(lo - reach, judgedEnd_); s < end; ++s) {
    const PacketSlot* const slot = ring.Find(s);
    if (slot == nullptr || !slot->answered) return false;
  }
  return true;
}

void LossRuns::CloseSettled(bool runEnded, int64_t countsFrom) {
  if (runEnded) {
    CloseEndingBy(judgedEnd_ - 1);
    return;
  }
  int64_t settled = judgedEnd_ - kSettleLag;
  // Waiting on countsFrom is bounded: runs more than kHoldMax behind the judged packets close
  // anyway.
  if (countsFrom >= 0)
    settled = std::max(std::min(settled, countsFrom - kSettleLag), judgedEnd_ - kHoldMax);
  CloseEndingBy(settled);
}

void LossRuns::CloseEndingBy(int64_t settled) {
  while (!pending_.empty() && pending_.front().End() <= settled) {
    closed_.Add(pending_.front());
    pending_.pop_front();
  }
}

int64_t LossRuns::Lost() const {
  // Each closed run split its length between lostTo and lostFrom, so their sum is every closed
  // loss.
  int64_t lost = closed_.lostTo + closed_.lostFrom;
  for (const LossRun& run : pending_) lost += run.length;
  return lost;
}

LossFigures LossRuns::Figures() const {
  LossFigures figures = closed_;
  for (const LossRun& run : pending_) figures.Add(run);
  return figures;
}
