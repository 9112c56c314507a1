/*
 * Turns echo delays into per-summary and per-minute figures: AddEcho keeps a running minimum,
 * maximum and sum, and each Summarize turns them into an average and a jitter, keeping the newest
 * 30 jitters, and swaps the echo and unmatched tallies into the summary's own.
 */
#include "nettest/loadstats/SummaryFigures.h"

#include <algorithm>
#include <climits>

void SummaryFigures::Clear() { *this = SummaryFigures{}; }

void SummaryFigures::AddEcho(int delayMs) {
  ++echoesSinceSummary_;
  // The stretch's first delay seeds both bounds, which Summarize leaves at 0.
  if (delays_ == 0) {
    delayMin_ = delayMax_ = delayMs;
  } else {
    delayMin_ = std::min(delayMin_, delayMs);
    delayMax_ = std::max(delayMax_, delayMs);
  }
  delaySum_ += delayMs;
  ++delays_;
}

void SummaryFigures::KeepLastSummarysEchoes() {
  echoesSinceSummary_ += summaryEchoes_;
  unmatchedSinceSummary_ += summaryUnmatched_;
}

void SummaryFigures::Summarize(int intervalMs) {
  summaryEchoes_ = echoesSinceSummary_;
  echoesSinceSummary_ = 0;
  summaryUnmatched_ = unmatchedSinceSummary_;
  unmatchedSinceSummary_ = 0;
  // A stretch without delays records no jitter and does not advance summaryCount_, so minutes are
  // counted in summaries that had echoes.
  if (delays_ == 0) return;
  const int avg = static_cast<int>(delaySum_ / delays_);
  const int jitter = delayMax_ - delayMin_;
  jitterHistory_.push_front(jitter);
  while (jitterHistory_.size() > kJitterHistoryMax) jitterHistory_.pop_back();
  newestAverageDelay_ = avg;
  delays_ = 0;
  delaySum_ = 0;
  delayMin_ = delayMax_ = 0;
  largestJitter_ = std::max(largestJitter_, jitter);
  smallestJitter_ = std::min(smallestJitter_, jitter);

  ++summaryCount_;
  // For example, 2000 ms gives 30 summaries a minute; an interval above 60000 or a non-positive
  // one gives 1.
  const int64_t perMinute = intervalMs > 0 ? std::max(1, 60000 / intervalMs) : 1;
  if (summaryCount_ % perMinute == 0) {
    const auto range = std::minmax_element(jitterHistory_.begin(), jitterHistory_.end());
    jitterPerMinute_.push_front(JitterMinuteRecord{*range.first, *range.second});
    // Loss beyond int's range is clamped to it.
    lossPerMinute_.push_front(
        static_cast<int>(std::min<int64_t>(std::max<int64_t>(lossThisMinute_, INT_MIN), INT_MAX)));
    lossThisMinute_ = 0;
    while (jitterPerMinute_.size() > kMinuteHistoryMax) jitterPerMinute_.pop_back();
    while (lossPerMinute_.size() > kMinuteHistoryMax) lossPerMinute_.pop_back();
  }
}

int SummaryFigures::RecentLargestJitter() const {
  return jitterHistory_.empty() ? 0
                                : *std::max_element(jitterHistory_.begin(), jitterHistory_.end());
}
