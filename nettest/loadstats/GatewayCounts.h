#ifndef CVN_NETTEST_LOADSTATS_GATEWAYCOUNTS_H
#define CVN_NETTEST_LOADSTATS_GATEWAYCOUNTS_H

#include <cstdint>
#include <deque>
#include <functional>

// The counts of one numbering of the gateway's: which packet's echo carried
// each count, and which counts are settled. The gateway counts every packet
// of the stream it handles 0, 1, 2, ...; a count that no echo carried
// belongs to a packet that reached it and whose echo was lost.
//
// Counts are settled in order from the frontier, the lowest count not
// settled yet: a carried count settles at once, a stretch of missing ones
// once the echo after them has come and every packet around both of their
// neighbours is answered or judged, and it is then given to the runs of
// lost packets near where its neighbours were handled.
class GatewayCounts {
 public:
  // How far above the frontier a count is held: 82 s of packets, far more
  // than any reordering or summary apart. A count further above it comes
  // after a return path was down for longer; the counts below its reach
  // are settled at once then, their packets long judged.
  static constexpr int64_t kCountWindow = 4096;
  // Settling is bounded per call, whatever counts a gateway makes up. At
  // most a window of counts is held, and settling a count costs one step
  // and a stretch of missing ones one more, so a full window costs less
  // than twice its counts: this bound never leaves a settle short.
  static constexpr int64_t kSettleBudget = 2 * kCountWindow;

  // Where `counts` missing counts go: the packets their neighbouring counts
  // came with lie at `lo` and `hi`.
  using Give = std::function<void(int64_t counts, int64_t lo, int64_t hi)>;
  // Whether every packet near `lo`..`hi` is answered or judged.
  using Known = std::function<bool(int64_t lo, int64_t hi)>;

  int64_t Frontier() const { return frontier_; }
  // Sets the frontier before any count is noted.
  void StartAt(int64_t frontier) { frontier_ = frontier; }
  // Lowers the frontier to `count` while nothing is settled: until then
  // the lowest count is only guessed from the first echo. Counts settled
  // (carried, or missing and given to runs) are never reopened.
  void Lower(int64_t count);

  // A count an echo of packet `seq` carried. One below the frontier is
  // settled already; one implausibly far above is made up and dropped.
  void Note(int64_t count, int64_t seq, const Give& give) {
    if (count < frontier_) return;
    if (count - frontier_ >= kCountWindow && !NoteFar(count, seq, give)) return;
    if (count > topCount_) {
      topCount_ = count;
      topSeq_ = seq;
    }
    const size_t index = static_cast<size_t>(count - frontier_);
    if (index >= carriers_.size()) carriers_.resize(index + 1, -1);
    carriers_[index] = seq;
  }
  // A count a late echo carried, its packet judged lost already: noted as
  // any other. False when the count is settled already: as a missing count
  // it was given to a run, which must not be told twice that one of its
  // packets reached the gateway.
  bool NoteLate(int64_t count, int64_t seq, const Give& give) {
    if (count < frontier_) return false;
    Note(count, seq, give);
    return true;
  }
  bool Carried(int64_t count) const {
    if (count < frontier_) return false;
    const uint64_t index = static_cast<uint64_t>(count - frontier_);
    return index < carriers_.size() && carriers_[index] >= 0;
  }

  // Settles what the packets known allow.
  void Settle(const Known& known, const Give& give);

  // The highest count an echo carried and its packet; -1 before any.
  int64_t TopCount() const { return topCount_; }
  int64_t TopSeq() const { return topSeq_; }
  // The packet whose echo carried the highest count settled; -1 before any.
  int64_t SettledSeq() const { return settledSeq_; }
  // Whether any count is settled yet, carried or given.
  bool AnySettled() const { return anySettled_; }

 private:
  // The neighbours of a stretch of missing counts whose next carried count
  // came with packet `nextSeq`.
  void Neighbours(int64_t nextSeq, int64_t* lo, int64_t* hi) const;
  // A count further above the frontier than the window: false when it is
  // made up, else the counts below the window's reach are settled first.
  bool NoteFar(int64_t count, int64_t seq, const Give& give);
  // Settles every count below `limit` now: `count`, which packet `seq`'s
  // echo carried, is further above the frontier than the window.
  void SettleBelow(int64_t limit, int64_t count, int64_t seq, const Give& give);

  int64_t frontier_ = 0;
  // The packet of the highest carried count settled: missing counts settled
  // before any carried one leave it at -1, their neighbours guessed.
  int64_t settledSeq_ = -1;
  bool anySettled_ = false;
  // The packet whose echo carried each count from the frontier on, -1
  // while none did; it ends with the highest count an echo carried.
  std::deque<int64_t> carriers_;
  int64_t topCount_ = -1;
  int64_t topSeq_ = -1;
};

#endif
