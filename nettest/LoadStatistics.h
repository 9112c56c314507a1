#ifndef CVN_NETTEST_LOADSTATISTICS_H
#define CVN_NETTEST_LOADSTATISTICS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "framework/KrLock.h"
#include "nettest/StatsWindow.h"
#include "nettest/loadstats/DelayWindows.h"
#include "nettest/loadstats/EchoIdentifier.h"
#include "nettest/loadstats/LossRuns.h"
#include "nettest/loadstats/OverdueRule.h"
#include "nettest/loadstats/PacketRing.h"
#include "nettest/loadstats/SummaryFigures.h"

// Words used alike in the statistics and their parts (nettest/loadstats/):
//
//   numbering  How the gateway words its echoes: our sequence number less an
//              offset. A gateway that restarts may start a new numbering
//              (from 0 at the packet it restarted with) or keep ours.
//   count      The gateway's count of the stream's packets it handled, 0, 1,
//              2, ... within a numbering; every echo carries the count of
//              the packet it answers.
//   carried    A count some echo brought back. A count no echo carried
//              belongs to a packet that reached the gateway and lost its
//              echo: a missing count.
//   settled    A count whose fate is final: carried, or missing and given
//              to a run. Counts settle in order from the frontier, the
//              lowest count not settled yet.
//   overdue    A packet whose echo is later than the recent round trips
//              allow (OverdueRule). It is then judged: answered, or lost.
//   run        Consecutive judged, unanswered packets between two answered
//              ones (LossRun). Each missing count given to it makes one of
//              its packets lost on the way back; the rest were lost on the
//              way there.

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
  // Sent, not answered, and still within the time an echo may take.
  int inFlight = 0;
  double lossToPercent = 0.0;
  double lossFromPercent = 0.0;
  StatsWindow shortWindow{1};
  StatsWindow longWindow{20};
  // Echoes taken since the summary before this one (at the end of a run,
  // since the one before that too): 0 says the gateway did not answer.
  int summaryEchoes = 0;
  // Datagrams in the echo's shape that answered no packet sent, over the
  // same stretch.
  int summaryUnmatched = 0;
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
// echoes after a restart still find their packets. A count that falls by
// no more than the path's reordering can explain is reordering, not a
// restart. Our own numbering never goes back.
//
// A packet is judged once its echo is overdue: older than twice the longest
// round trip of the recent echoes, never younger than a second (before any
// echo came, five seconds). Judged and unanswered, it is lost, whether or
// not a later packet was answered. Which way it was lost is told by the
// gateway's counts: the gateway numbers the packets it handles 0, 1, 2, ...,
// so a count that no echo carries belongs to a packet that reached the
// gateway and whose echo was lost; it is given to the unanswered packets
// nearest to where its neighbouring counts were handled. An unanswered
// packet no such count is given to counts as lost on the way to the gateway,
// so does one whose fate nothing tells (a gateway gone, the part of a run
// before a restart). A later count can still move a loss from "to" to
// "from"; the total never falls. Each run of unanswered packets between two
// answered ones counts as one run each way in the histograms.
//
// When the stream ends, it has taken echoes for a while longer; then every
// packet older than twice the longest round trip is judged (every packet,
// when nothing ever came back), and the rest stay in flight. So
//   sent = received + lost to + lost from + in flight,
// every term at least 0, and both result sets share these loss figures.
//
// The class keeps the lock, the getters, the snapshot and the CSV line, and
// hands each job to its part: the packets to PacketRing, identifying an
// echo to EchoIdentifier, when an echo is overdue to OverdueRule, the runs
// of judged packets to LossRuns, which way a loss went to GatewayCounts
// and CountPlacement, and the figures to DelayWindows and SummaryFigures.
//
// Every public operation takes the lock; it is re-entrant, so the load stream
// and readers that want one consistent picture hold it across a group of
// calls through GetLock(). Lock order: the result log's lock before this one.
class LoadStatistics {
 public:
  static constexpr int kSlotCount = PacketRing::kSlotCount;
  static constexpr int kBucketCount = DelayWindows::kBucketCount;
  // The delay histogram's buckets: 1 ms apart to 100 ms apart, so ten
  // buckets show from a LAN's 10 ms to a satellite path's second.
  static constexpr int kMinBucketWidth = 1;
  static constexpr int kMaxBucketWidth = 100;
  // The lists of the newest packets and echoes: two seconds of each, what
  // a reader of the lists looks back over.
  static constexpr size_t kSentListMax = 100;
  static constexpr size_t kEchoListMax = 100;
  static constexpr int kEndGraceMaxMs = OverdueRule::kEndGraceMaxMs;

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
  // The stream's clock (low 32 bits of KROSA::TimeGetMs) at a summary;
  // sends and echoes move it on as well. It never goes back.
  void SetNow(const int& tick);
  // How much longer, from `tick`, the stream should take echoes after its
  // last send before its last summary: until its youngest packet is twice
  // the longest recent round trip old, and no more than a second after that
  // send; 0 once nothing is in flight, and when no echo ever came.
  int EndGraceMs(const int& tick) const;
  // The stream has ended and nothing more will come back: the next summary
  // judges every packet older than twice the longest round trip, its
  // windows reach that far, and its echo count includes the summary before
  // (its own stretch may be only milliseconds long).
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
  // Packets answered at least once, in time.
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
  // Whether the echo MatchReply judged last answers a packet sent: a
  // duplicate's and a restarted gateway's do, a datagram whose word and
  // tick name no packet does not.
  bool LastEchoAnswered() const;
  // The sequence word of the newest listed echo; 0 when none is listed.
  int GetNewestEchoSequence() const;
  void Summarize(int intervalMs);

  // Histogram index of a run of a + 1 lost packets.
  static int LossRunBucket(int64_t a);

  std::string GetPublicAddress() const;
  // Both result sets judge losses the same way: these give the slot
  // accounting's figures.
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
  void ComputeLossLocked();
  // Sent, neither answered nor among the `lost` judged: the one place
  // in-flight is worked out.
  int64_t InFlight(int64_t lost) const;
  static int Clamp(int64_t value);
  static std::string CsvField(const std::string& text);

  // Judges the packets up to (not including) `end` in sequence order,
  // then settles the counts it allows and closes what no count
  // can change any more.
  void Judge(int64_t end);
  // A count an echo carried, in its numbering.
  void NoteCount(int numberingId, int64_t count, int64_t seq);
  // An answered packet the identifier found to be another numbering's.
  void Refile(int64_t seq, int numberingId);
  // `counts` counts handled near packets lo..hi: lost on the way back.
  void GiveCounts(int64_t counts, int64_t lo, int64_t hi);
  // The loss figures shown: the closed runs and the pending ones.
  void RefreshLossFigures();

  mutable krlib::KrCriticalSection lock_;

  // All below guarded by lock_.
  int bucketWidth_;
  std::function<WallTime()> wallClock_;
  bool runEnded_ = false;

  // Slot accounting.
  PacketRing ring_;
  int sentCount_ = 0;
  int64_t receivedCount_ = 0;
  double lossToPercent_ = 0.0;
  double lossFromPercent_ = 0.0;
  DelayWindows windows_;
  std::string publicAddress_;

  // The packets judged, and the runs of those lost.
  LossRuns runs_;

  // The round trips of the recent echoes, and when an echo is overdue.
  OverdueRule overdue_;

  // Echo matching; the lists are newest first.
  std::deque<LoadSentRecord> sentList_;
  std::deque<LoadEchoRecord> echoList_;
  // Which packet each echo answers, in which numbering.
  EchoIdentifier identifier_{ring_, overdue_};
  // What the counts of each numbering ask of the rest, made once.
  const GatewayCounts::Known aroundKnown_;
  const GatewayCounts::Give giveCounts_;
  bool lastEchoAnswered_ = false;
  // What the getters give: the closed runs and the pending ones, as of
  // the last judging.
  LossFigures shown_;
  // Per summary and per minute: delays, jitter, echoes, losses judged.
  SummaryFigures summary_;
};

#endif
