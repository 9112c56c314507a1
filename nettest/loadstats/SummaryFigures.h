#ifndef CVN_NETTEST_LOADSTATS_SUMMARYFIGURES_H
#define CVN_NETTEST_LOADSTATS_SUMMARYFIGURES_H

#include <cstddef>
#include <cstdint>
#include <deque>

// Smallest and largest 2-second jitter seen during one minute.
struct JitterMinuteRecord {
  int smallest = 0;
  int largest = 0;
};

// The figures of each summary and each minute: the average one-way delay
// and the jitter (largest less smallest delay) of the echoes since the
// summary before, how many echoes and datagrams that answered nothing came
// in that stretch, and per minute the jitter's range and the losses judged.
class SummaryFigures {
 public:
  // A minute's worth of 2-second summaries.
  static constexpr size_t kJitterHistoryMax = 30;
  // Two hours of minutes, what the live screen and the tab can show.
  static constexpr size_t kMinuteHistoryMax = 120;
  // Above any jitter a path can show: the smallest starts here.
  static constexpr int kSmallestJitterStart = 10000;

  void Clear();
  // An echo that answered a packet in time, with its one-way delay.
  void AddEcho(int delayMs);
  // A datagram in the echo's shape that answered no packet sent.
  void AddUnmatched() { ++unmatchedSinceSummary_; }
  // Packets judged lost, counted in the minute they were judged in.
  void AddLoss(int64_t packets) { lossThisMinute_ += packets; }
  // The run has ended: its last summary counts the echoes of the summary
  // before too, whose own stretch may be only milliseconds long.
  void KeepLastSummarysEchoes();
  // Closes the stretch since the summary before, and every minute's worth
  // of summaries `intervalMs` apart closes a minute.
  void Summarize(int intervalMs);

  int64_t SummaryEchoes() const { return summaryEchoes_; }
  int64_t SummaryUnmatched() const { return summaryUnmatched_; }
  int NewestAverageDelay() const { return newestAverageDelay_; }
  int SmallestJitter() const { return smallestJitter_; }
  int LargestJitter() const { return largestJitter_; }
  int64_t SummaryCount() const { return summaryCount_; }
  int64_t LossThisMinute() const { return lossThisMinute_; }
  // The largest jitter of the recent summaries, 0 before the first.
  int RecentLargestJitter() const;
  // Newest first.
  const std::deque<int>& JitterHistory() const { return jitterHistory_; }
  const std::deque<JitterMinuteRecord>& JitterPerMinute() const { return jitterPerMinute_; }
  const std::deque<int>& LossPerMinute() const { return lossPerMinute_; }

 private:
  // The delays since the summary before, as running figures.
  int64_t delays_ = 0;
  int64_t delaySum_ = 0;
  int delayMin_ = 0;
  int delayMax_ = 0;
  int64_t echoesSinceSummary_ = 0;
  int64_t summaryEchoes_ = 0;
  int64_t unmatchedSinceSummary_ = 0;
  int64_t summaryUnmatched_ = 0;
  int newestAverageDelay_ = 0;
  std::deque<int> jitterHistory_;
  int smallestJitter_ = kSmallestJitterStart;
  int largestJitter_ = 0;
  int64_t summaryCount_ = 0;
  int64_t lossThisMinute_ = 0;
  std::deque<JitterMinuteRecord> jitterPerMinute_;
  std::deque<int> lossPerMinute_;
};

#endif
