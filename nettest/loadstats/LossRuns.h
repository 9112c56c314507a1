#ifndef CVN_NETTEST_LOADSTATS_LOSSRUNS_H
#define CVN_NETTEST_LOADSTATS_LOSSRUNS_H

#include <cstdint>
#include <deque>
#include <vector>

#include "nettest/loadstats/EchoIdentifier.h"
#include "nettest/loadstats/GatewayCounts.h"
#include "nettest/loadstats/PacketRing.h"

// A run of judged, unanswered packets: consecutive sequence numbers between
// two answered packets.
struct LossRun {
  int64_t first = 0;
  int64_t length = 0;
  // How many of them reached the gateway (were given a missing count): lost
  // on the way back. The rest were lost on the way there.
  int64_t from = 0;
  // The packets the neighbouring counts of the counts given to the run came
  // with, in the order given, equal neighbours one after another held once
  // with how many: a count given later may show that one belongs to another
  // run. However long a return path was down, its counts take a few.
  struct Near {
    int64_t lo = 0;
    int64_t hi = 0;
    int64_t counts = 1;
  };
  std::vector<Near> givenNear;

  int64_t End() const { return first + length; }
};

// Losses each way, their runs and the longest.
struct LossFigures {
  int64_t lostTo = 0;
  int64_t lostFrom = 0;
  std::vector<int> toRuns;  // indexed by RunBucket
  std::vector<int> fromRuns;
  int64_t longestTo = 0;
  int64_t longestFrom = 0;

  // One run: a run each way, of the packets lost that way.
  void Add(const LossRun& run);
  // Histogram index of a run of a + 1 lost packets: 0..9 one by one, then
  // by leading digit and number of digits.
  static int RunBucket(int64_t a);
};

// Judges the packets in sequence order, and keeps the runs of those judged
// and unanswered: pending while a missing count may still be given to them,
// closed into the figures once none can.
class LossRuns {
 public:
  // A run this many packets behind the judged ones can no longer be given a
  // count: the packets a reordering reach around both of its neighbours are
  // judged too.
  static constexpr int64_t kSettleLag = 2 * EchoIdentifier::kReorderHorizon + 2;
  // While the gateway's echoes stay away (a return path down), its counts
  // wait at the last one an echo carried, and the first echoes after tell
  // where every count since went, the runs just before the silence too: they
  // are held as far back as a count is (GatewayCounts::kCountWindow), so a
  // gateway whose counts never settle keeps no more runs than that.
  static constexpr int64_t kHoldMax = GatewayCounts::kCountWindow;

  void Clear();

  // Every packet below this sequence number is judged.
  int64_t JudgedEnd() const { return judgedEnd_; }
  // Judges the packets up to (not including) `end`: the unanswered ones,
  // and those the ring no longer holds, are lost. Answers how many were.
  int64_t JudgeUpTo(int64_t end, const PacketRing& ring);

  // The pending runs, oldest first.
  std::deque<LossRun>& Pending() { return pending_; }
  const std::deque<LossRun>& Pending() const { return pending_; }
  // The pending run that holds this judged packet; null when none does.
  LossRun* RunOf(int64_t seq);
  // Closes the pending runs that end at or before `settled`.
  void CloseEndingBy(int64_t settled);
  // Closes the pending runs no count can change any more: those kSettleLag
  // behind the judged packets and behind `countsFrom`, the packet whose
  // count the gateway's current counts were settled up to (-1: none yet),
  // kHoldMax behind the judged packets at most; once the run has ended,
  // every one that an answered packet was judged after.
  void CloseSettled(bool runEnded, int64_t countsFrom);
  // A late echo showed that this judged packet reached the gateway: its run
  // has one more lost on the way back, as far as it has room.
  void MarkLate(int64_t seq);
  // Whether every packet sent (below `sent`) within `reach` of lo..hi is
  // answered or judged: an overtaken packet's echo may come after its
  // neighbours' and must not find its count settled.
  bool Known(int64_t lo, int64_t hi, int64_t reach, int64_t sent, const PacketRing& ring) const;

  // The judged packets that no echo answered.
  int64_t Lost() const;
  // The closed runs' figures with the pending runs' added.
  LossFigures Figures() const;

 private:
  void AddLost(int64_t first, int64_t count);

  int64_t judgedEnd_ = 0;
  std::deque<LossRun> pending_;
  LossFigures closed_;
};

#endif
