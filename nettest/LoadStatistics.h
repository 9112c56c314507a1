#ifndef CVN_NETTEST_LOADSTATISTICS_H
#define CVN_NETTEST_LOADSTATISTICS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "framework/KrLock.h"
#include "nettest/StatsWindow.h"

// One packet of the load stream as sent.
struct LoadSentRecord {
  int seq = 0;
  int sendTick = 0;  // low 32 bits of KROSA::TimeGetMs
};

// One echo of the load stream as received; every word comes from the gateway.
struct LoadEchoRecord {
  int seq = 0;           // sequence word
  int echoedTick = 0;    // stored, not read
  int gatewayCount = 0;  // the gateway's count of the stream's packets
  int fourthWord = 0;    // stored, not read
  int receiveTick = 0;   // low 32 bits of KROSA::TimeGetMs
};

// Smallest and largest 2-second jitter seen during one minute.
struct JitterMinuteRecord {
  int smallest = 0;
  int largest = 0;
};

// One position of the slot ring.
struct PacketSlot {
  bool sent = false;  // a packet was recorded here since the last reset
  int seq = 0;
  int gatewayCount = 0;  // 0 while unanswered
  int fourthWord = 0;
  int sendTick = 0;
  int receiveTick = 0;
  uint32_t roundTrip = 0;  // ms, an unsigned tick difference
};

// Local wall-clock time of a CSV line.
struct WallTime {
  int64_t seconds = 0;   // since 1970
  int milliseconds = 0;  // 0..999
};

// What the live load screen and the load tab show, read under one hold of
// the statistics' lock so that every figure belongs to the same moment. A
// plain value.
struct LoadStatisticsSnapshot {
  std::string publicAddress;
  // Slot accounting.
  int sentCount = 0;
  int receivedCount = 0;
  int lostTo = 0;
  int lostFrom = 0;
  double lossToPercent = 0.0;
  double lossFromPercent = 0.0;
  StatsWindow shortWindow{1};
  StatsWindow longWindow{20};
  // Echo matching.
  int cumulativeLossTo = 0;
  int cumulativeLossFrom = 0;
  double echoLossToPercent = 0.0;
  double echoLossFromPercent = 0.0;
  int outOfSequence = 0;
  int duplicates = 0;
  int restarts = 0;
  int newestAverageDelay = 0;
  int smallestJitter = 0;
  int largestJitter = 0;
  std::vector<int> lossToRuns;  // indexed by LossRunBucket
  std::vector<int> lossFromRuns;
  int longestLossToRun = 0;
  int longestLossFromRun = 0;
  // Newest first.
  std::vector<int> lossPerMinute;
  std::vector<int> jitterHistory;
  std::vector<JitterMinuteRecord> jitterPerMinute;
};

// Process-wide statistics of the load test. Two independent result sets:
// slot accounting (a ring of packet slots indexed by sequence number, giving
// the counts, losses, the 1 s and 20 s delay windows and the delay histogram)
// and echo matching (recent sent and echoed packets, giving duplicates,
// out-of-sequence echoes, gateway restarts, loss runs, 2-second delay and
// jitter and per-minute histories).
//
// Every public operation takes the lock; it is re-entrant, so the load stream
// and readers that want one consistent picture hold it across a group of
// calls through GetLock(). Lock order: the result log's lock before this one.
class LoadStatistics {
 public:
  static constexpr int kSlotCount = 1050;
  static constexpr int kBucketCount = 10;
  static constexpr int kMinBucketWidth = 1;
  static constexpr int kMaxBucketWidth = 100;
  static constexpr size_t kSentListMax = 100;
  static constexpr size_t kEchoListMax = 100;
  static constexpr size_t kJitterHistoryMax = 30;
  static constexpr size_t kMinuteHistoryMax = 120;
  static constexpr int kSmallestJitterStart = 10000;

  // Creates the process-wide instance once; later calls keep the first.
  static void Create(const int& bucketWidth);
  // Null before Create.
  static LoadStatistics* Instance();

  // A standalone instance (tests, benchmarks); the programs use Instance().
  explicit LoadStatistics(int bucketWidth);
  LoadStatistics(const LoadStatistics&) = delete;
  LoadStatistics& operator=(const LoadStatistics&) = delete;

  krlib::KrCriticalSection& GetLock() const { return lock_; }

  // Starts a new test: everything but the bucket width returns to its
  // state at creation.
  void Reset();

  // --- slot accounting ---
  void RecordSend(const int& seq, const int& sendTick);
  void SetSentCount(const int& nextSeq);
  // seq is the echo's whole sequence word as decoded from the datagram, not
  // its ring slot: the slot is derived here, and the full word is what tells
  // an echo of this packet from one of a packet 1050 before or after it.
  // An echo is recorded only into the slot of a packet sent with that very
  // sequence number; a stale or bogus word is dropped and false returned
  // (the stream may ignore the result). Duplicates of a packet still in its
  // slot are recorded again, whatever MatchReply answered.
  bool RecordEcho(const int& seq, const int& gatewayCount, const int& fourthWord,
                  const int& receiveTick);
  // Lost to: packets up to the newest recorded echo that never reached the
  // gateway; lost from: echoes the gateway sent that never came back. Both
  // read 0 on a clean path.
  void ComputeLoss();
  void ComputeWindows();
  void SetPublicAddress(const std::string& address);

  int GetSentCount() const;
  int GetReceivedCount() const;
  int GetLostTo() const;
  int GetLostFrom() const;
  double GetLossToPercent() const;
  double GetLossFromPercent() const;
  StatsWindow GetShortWindow() const;
  StatsWindow GetLongWindow() const;
  int GetBucketCount() const { return kBucketCount; }
  // 0 while fewer than 50 echoes were recorded and for an index outside 0..9.
  int GetBucket(const int& index) const;
  // Kept within 1..100 ms.
  void SetBucketWidth(const int& width);
  int GetBucketWidth() const;
  void ClearHistogram();

  static std::string GradeLoss(const double& percent);
  static std::string GradeDelay(const double& ms);
  static std::string GradeJitter(const double& ms);

  static std::string GetCsvHeader();
  std::string FormatCsvLine() const;
  // Replaces the clock of the CSV line (tests); an empty function restores
  // the system clock.
  void SetWallClock(std::function<WallTime()> clock);

  // --- echo matching ---
  void AddSentRecord(const LoadSentRecord& record);
  void AddEchoRecord(const LoadEchoRecord& record);
  // Judges the newest echo; false for a duplicate or a gateway restart.
  bool MatchReply();
  // 0 when no echo is listed.
  int GetNewestEchoSequence() const;
  void Summarize(int intervalMs);

  // Histogram index of a run of a + 1 lost packets.
  static int LossRunBucket(int64_t a);

  std::string GetPublicAddress() const;
  int GetCumulativeLossTo() const;
  int GetCumulativeLossFrom() const;
  double GetEchoLossToPercent() const;
  double GetEchoLossFromPercent() const;
  int GetOutOfSequenceCount() const;
  int GetDuplicateCount() const;
  int GetRestartCount() const;
  int GetNewestAverageDelay() const;
  int GetSmallestJitter() const;
  int GetLargestJitter() const;
  int GetSummaryCount() const;
  int GetLossThisMinute() const;
  std::vector<int> GetLossToRunHistogram() const;
  std::vector<int> GetLossFromRunHistogram() const;
  int GetLongestLossToRun() const;
  int GetLongestLossFromRun() const;
  // Newest first.
  std::vector<int> GetJitterHistory() const;
  std::vector<JitterMinuteRecord> GetJitterPerMinute() const;
  std::vector<int> GetLossPerMinute() const;
  size_t GetSentListSize() const;
  size_t GetEchoListSize() const;
  // Everything the live screen and the load tab show, in one hold of the lock.
  LoadStatisticsSnapshot GetSnapshot() const;

 private:
  void ResetLocked();
  void ComputeWindow(StatsWindow& window);
  static int SlotIndex(int64_t seq);
  // The slot of the packet sent with this very sequence number; null when
  // that slot is unused or holds another packet.
  PacketSlot* SlotOf(int64_t seq);
  static int Clamp(int64_t value);
  static std::string CsvField(const std::string& text);

  mutable krlib::KrCriticalSection lock_;

  // All below guarded by lock_.
  int bucketWidth_;
  std::function<WallTime()> wallClock_;

  // Slot accounting.
  PacketSlot ring_[kSlotCount];
  // The last recorded echo, kept apart from its slot, which a later packet
  // reuses.
  int lastEchoSeq_ = 0;
  int lastEchoCount_ = 0;
  int sentCount_ = 0;
  int64_t receivedCount_ = 0;
  int64_t gapSum_ = 0;
  int64_t lostTo_ = 0;
  int64_t lostFrom_ = 0;
  double lossToPercent_ = 0.0;
  double lossFromPercent_ = 0.0;
  StatsWindow shortWindow_{1};
  StatsWindow longWindow_{20};
  int histogram_[kBucketCount] = {};
  std::string publicAddress_;

  // Echo matching; the lists are newest first.
  std::deque<LoadSentRecord> sentList_;
  std::deque<LoadEchoRecord> echoList_;
  int64_t cumLossTo_ = 0;
  int64_t cumLossFrom_ = 0;
  int64_t outOfSequence_ = 0;
  int64_t duplicates_ = 0;
  int64_t restarts_ = 0;
  std::vector<int> lossToRuns_;
  std::vector<int> lossFromRuns_;
  int64_t longestLossToRun_ = 0;
  int64_t longestLossFromRun_ = 0;
  int64_t lossThisMinute_ = 0;
  // The delays matched since the last summary, kept as running figures.
  int64_t intervalCount_ = 0;
  int64_t intervalSum_ = 0;
  int intervalMin_ = 0;
  int intervalMax_ = 0;
  int newestAverageDelay_ = 0;
  std::deque<int> jitterHistory_;
  int smallestJitter_ = kSmallestJitterStart;
  int largestJitter_ = 0;
  int64_t summaryCount_ = 0;
  std::deque<JitterMinuteRecord> jitterPerMinute_;
  std::deque<int> lossPerMinute_;
  double echoLossToPercent_ = 0.0;
  double echoLossFromPercent_ = 0.0;
};

#endif
