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
  bool sent = false;      // a packet was recorded here since the last reset
  bool answered = false;  // its first echo came back
  int seq = 0;
  int gatewayCount = 0;  // of its echo; the gateway's first echo carries 0
  int epoch = 0;         // the gateway's numbering (restarts) its echo belongs to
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
  int judgedCount = 0;  // packets whose fate is known, the base of both percentages
  double lossToPercent = 0.0;
  double lossFromPercent = 0.0;
  StatsWindow shortWindow{1};
  StatsWindow longWindow{20};
  // Echoes taken since the summary before this one (at the end of a run,
  // since the one before that too): 0 says the gateway did not answer.
  int summaryEchoes = 0;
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

// Process-wide statistics of the load test. Two result sets, read side by
// side: slot accounting (a ring of packet slots indexed by sequence number,
// giving the counts, losses, the 1 s and 20 s delay windows and the delay
// histogram) and echo matching (duplicates, out-of-sequence echoes, gateway
// restarts, loss runs, 2-second delay and jitter, per-minute histories).
//
// Which packet an echo answers is decided once, by the matching: its
// sequence word in the gateway's current numbering, confirmed by the send
// tick the gateway echoes. A gateway that restarts either keeps the words
// and counts from 0 again, or numbers the stream from 0 again too; the
// echoed tick tells the second kind where its numbering now starts, so the
// echoes after a restart still find their packets. Our own numbering never
// goes back.
//
// Losses are judged packet by packet once a packet is a second old and an
// echo of a later one has come (at the end of a run: up to the newest
// echo), in sequence order: the unanswered
// packets between two answered ones are one gap, and the gateway counts at
// its two ends tell how many of them the gateway received (lost on the way
// back) and how many it never saw (lost on the way there). That is also all
// the tester can know of a gap: it counts as one run each way. In a gap
// across a gateway restart only the packets the restarted gateway counted
// are known to have reached it; the rest count as lost on the way there.
// Unanswered packets after the newest judged answer are in flight. So
//   sent = received + lost to + lost from + in flight,
// every term at least 0, and both result sets share these loss figures.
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
  // Packets younger than this (one second) may still be answered: their
  // fate is judged later, and the windows leave them out.
  static constexpr int kSettlePackets = StatsWindow::kPacketsPerSecond;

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
  // The stream has ended and nothing more will come back: the next summary
  // judges every packet up to the newest echo, its windows reach that far,
  // and its echo count includes the summary before (its own stretch may be
  // only milliseconds long).
  void SetRunEnded();

  // --- slot accounting ---
  void RecordSend(const int& seq, const int& sendTick);
  void SetSentCount(const int& nextSeq);
  // Judges the packets old enough to have their fate known and updates the
  // losses and their percentages.
  void ComputeLoss();
  void ComputeWindows();
  void SetPublicAddress(const std::string& address);

  int GetSentCount() const;
  // Packets answered at least once.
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
  // What to tell a user whose gateway answered nothing in a summary; empty
  // when echoes came.
  static std::string NoEchoNote(const LoadStatisticsSnapshot& summary);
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
  // Judges the newest echo and records it into its packet's slot. False for
  // a duplicate, an echo that answers nothing sent (both are taken off the
  // echo list) and an echo that shows a gateway restart.
  bool MatchReply();
  // The sequence word of the newest listed echo; 0 when none is listed.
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
  // One numbering of the gateway's: its echoes carry our sequence number
  // minus `offset`. A new one begins at each restart.
  struct Epoch {
    int id = 0;
    int64_t offset = 0;
    int64_t firstSeq = -1;  // the lowest packet known to be answered in it
    int64_t firstCount = -1;
  };
  static constexpr size_t kEpochsKept = 8;

  void ResetLocked();
  void ComputeWindow(StatsWindow& window);
  static int SlotIndex(int64_t seq);
  // The slot of the packet sent with this very sequence number; null when
  // that slot is unused or holds another packet.
  PacketSlot* SlotOf(int64_t seq);
  const PacketSlot* SlotOf(int64_t seq) const;
  static int Clamp(int64_t value);
  static std::string CsvField(const std::string& text);

  // The packet the echo answers and the numbering it was found in; false
  // when it answers nothing we sent.
  bool Identify(const LoadEchoRecord& echo, int64_t* seq, int64_t* offset) const;
  // The numbering a late echo belongs to.
  int EpochOfLateEcho(int64_t offset, int64_t seq, int64_t count);
  // Judges the packets up to (not including) `end` in sequence order.
  void JudgeUpTo(int64_t end);
  // Closes the gap before an answered packet.
  void CloseGap(const PacketSlot& answered);
  void AddRun(std::vector<int>& runs, int64_t& longest, int64_t length);
  void ComputePercentages();

  mutable krlib::KrCriticalSection lock_;

  // All below guarded by lock_.
  int bucketWidth_;
  std::function<WallTime()> wallClock_;
  bool runEnded_ = false;

  // Slot accounting.
  PacketSlot ring_[kSlotCount];
  int sentCount_ = 0;
  int64_t receivedCount_ = 0;
  int64_t lostTo_ = 0;
  int64_t lostFrom_ = 0;
  double lossToPercent_ = 0.0;
  double lossFromPercent_ = 0.0;
  StatsWindow shortWindow_{1};
  StatsWindow longWindow_{20};
  int histogram_[kBucketCount] = {};
  std::string publicAddress_;

  // Judging: the next packet to look at, the last answered packet looked
  // at (-1: none yet, as if a packet before the first had count -1) and
  // the unanswered packets since.
  int64_t judgeSeq_ = 0;
  int64_t anchorSeq_ = -1;
  int64_t anchorCount_ = -1;
  int anchorEpoch_ = 0;
  int64_t gapLength_ = 0;

  // Echo matching; the lists are newest first.
  std::deque<LoadSentRecord> sentList_;
  std::deque<LoadEchoRecord> echoList_;
  std::deque<Epoch> epochs_;  // oldest first; the last is the current one
  int nextEpochId_ = 1;
  // The gateway echoes our send tick: a tick may then tell its new numbering.
  bool ticksEchoed_ = false;
  // The answered packet with the highest sequence number.
  int64_t newestSeq_ = -1;
  int64_t newestCount_ = -1;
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
  int64_t echoesSinceSummary_ = 0;
  int64_t summaryEchoes_ = 0;
  int newestAverageDelay_ = 0;
  std::deque<int> jitterHistory_;
  int smallestJitter_ = kSmallestJitterStart;
  int largestJitter_ = 0;
  int64_t summaryCount_ = 0;
  std::deque<JitterMinuteRecord> jitterPerMinute_;
  std::deque<int> lossPerMinute_;
};

#endif
