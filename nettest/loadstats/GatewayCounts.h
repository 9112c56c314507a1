#ifndef CVN_NETTEST_LOADSTATS_GATEWAYCOUNTS_H
#define CVN_NETTEST_LOADSTATS_GATEWAYCOUNTS_H

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// The counts of one numbering of the gateway's: which packet's echo carried
// each count, and which counts are settled. The gateway counts every packet
// of the stream it handles 0, 1, 2, ...; a count that no echo carried
// belongs to a packet that reached it and whose echo was lost.
//
// Counts are settled in order from the frontier, the lowest count not
// settled yet: a carried count settles at once, a stretch of missing ones
// once the echo after them has come and every packet around both of their
// neighbours is answered or judged, and it is then given to the runs of
// lost packets near where its neighbours were handled. Which settled counts
// were carried is still known for a while: the gateway gives each count
// once, so a late echo that brings one of them again is another
// numbering's.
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
  // A far count more than the packets sent since can explain may still be
  // the gateway's: one that got packets twice counts each copy, and no
  // echo shows the copies while the return path is down. It is held until
  // the echoes of this many packets go on from it as one gateway's counts
  // do; a count made up at random lands within reach of another one about
  // once in 10^8 tries, so four packets in a row are no chance, and they
  // come within 80 ms, long before the outage's run of lost packets closes.
  static constexpr int kConfirmingPackets = 4;
  // A packet doubled on the way there is counted twice. More copies of one
  // packet are a fault no loss figure can tell of: more counts for one
  // packet are taken as no gateway's, and so is a count further ahead than
  // every packet sent counted twice.
  static constexpr int kCountsPerPacket = 2;
  // How far a held count may fall below the highest one held, or rise
  // above it beyond the packets sent between them counted twice: the
  // farthest reordering looked for on the way there
  // (EchoIdentifier::kReorderHorizon), and the copy of the highest one's
  // packet.
  static constexpr int64_t kHeldReorder = 16;
  static constexpr int64_t kHeldSlack = kHeldReorder + 1;
  // How far below the frontier the counts echoes carried are remembered:
  // as far as counts are held above it. A late echo answers a packet the
  // packet ring still holds (about a thousand, each counted twice at most),
  // so a count it brings again lies well within.
  static constexpr int64_t kCarriedKept = kCountWindow;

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
  // settled already. One far above that the packets sent since cannot
  // explain is held until the echoes after it confirm it (it is dropped as
  // made up when they do not), if those packets counted twice can.
  void Note(int64_t count, int64_t seq, const Give& give) {
    if (count < frontier_) return;
    if (count - frontier_ >= kCountWindow) {
      NoteFar(count, seq, give);
      return;
    }
    // The gateway's counts go on below the far ones held: they were made up.
    if (!held_.empty() && seq > held_.front().seq) held_.clear();
    Record(count, seq);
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
  // A count not settled yet that an echo carried, taken back: its packet
  // turned out to be another numbering's. A settled count stays.
  void TakeBack(int64_t count);
  // The packet whose echo carried this count while it is not settled; -1
  // when none did or it is settled.
  int64_t CarrierOf(int64_t count) const {
    if (count < frontier_) return -1;
    const uint64_t index = static_cast<uint64_t>(count - frontier_);
    return index < carriers_.size() ? carriers_[index] : -1;
  }
  // Whether an echo carried this count, settled already or not (below the
  // frontier, as far as kCarriedKept).
  bool Carried(int64_t count) const {
    if (count < frontier_) {
      return count >= 0 && frontier_ - count <= kCarriedKept && carriedBelow_[BelowIndex(count)];
    }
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
  // Whether a count an echo told of is still to settle: after Settle, a
  // stretch of missing ones waiting for the packets around it.
  bool Unsettled() const { return !carriers_.empty(); }

 private:
  // The neighbours of a stretch of missing counts whose next carried count
  // came with packet `nextSeq`.
  void Neighbours(int64_t nextSeq, int64_t* lo, int64_t* hi) const;
  // A carried count within the window.
  void Record(int64_t count, int64_t seq) {
    if (count > topCount_) {
      topCount_ = count;
      topSeq_ = seq;
    }
    const size_t index = static_cast<size_t>(count - frontier_);
    if (index >= carriers_.size()) carriers_.resize(index + 1, -1);
    carriers_[index] = seq;
  }
  // A count further above the frontier than the window: taken when the
  // packets sent since explain it, held while later echoes may confirm it,
  // dropped as made up when they do not.
  void NoteFar(int64_t count, int64_t seq, const Give& give);
  // Holds a far count the packets sent do not explain: true once the held
  // counts are of kConfirmingPackets packets.
  bool Hold(int64_t count, int64_t seq);
  // Whether packet `seq`'s count goes on from the far counts held.
  bool ContinuesHeld(int64_t count, int64_t seq) const;
  // Takes the held counts, confirmed as the gateway's.
  void TakeHeld(const Give& give);
  // Settles every count below `limit` now: `count`, which packet `seq`'s
  // echo carried, is further above the frontier than the window.
  void SettleBelow(int64_t limit, int64_t count, int64_t seq, const Give& give);
  // The frontier moves past the count an echo carried, or past `missing`
  // counts no echo carried.
  void PassCarried();
  void PassMissing(int64_t missing);
  static size_t BelowIndex(int64_t count) {
    return static_cast<size_t>(static_cast<uint64_t>(count) % kCarriedKept);
  }

  int64_t frontier_ = 0;
  // The packet of the highest carried count settled, and that count:
  // missing counts settled before any carried one leave them at -1, their
  // neighbours guessed.
  int64_t settledSeq_ = -1;
  int64_t settledCount_ = -1;
  bool anySettled_ = false;
  // The packet whose echo carried each count from the frontier on, -1
  // while none did; it ends with the highest count an echo carried.
  std::deque<int64_t> carriers_;
  // Which of the kCarriedKept counts below the frontier an echo carried,
  // at bit count % kCarriedKept.
  std::bitset<kCarriedKept> carriedBelow_;
  int64_t topCount_ = -1;
  int64_t topSeq_ = -1;
  // Far counts the packets sent do not explain, in the order their echoes
  // came, each going on from the ones before it: at most kCountsPerPacket
  // for each of fewer than kConfirmingPackets packets.
  struct Held {
    int64_t count;
    int64_t seq;
  };
  std::vector<Held> held_;
};

#endif
