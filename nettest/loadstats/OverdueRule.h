#ifndef CVN_NETTEST_LOADSTATS_OVERDUERULE_H
#define CVN_NETTEST_LOADSTATS_OVERDUERULE_H

#include <algorithm>
#include <cstdint>

// When a packet's echo is overdue, from the round trips of the recent
// echoes: after twice the longest of them, never sooner than a second and
// never later than five; before any echo came, after five seconds.
//
// The round trips are kept in blocks of echoes, the newest being filled:
// a path that got faster is judged by what it does now once its old blocks
// have made room, while a gateway gone silent keeps its last round trips.
class OverdueRule {
 public:
  // Twice the longest round trip leaves room for a path whose delay varies
  // by as much again as it is long.
  static constexpr int kRoundTripFactor = 2;
  // A fast path's echoes may still be held up by a busy host or a queue
  // for a moment: under a second is no loss yet.
  static constexpr int kMinOverdueMs = 1000;
  // A voice packet five seconds late is of no use to a call, and losses
  // are to be told within a summary or two of the fact.
  static constexpr int kMaxOverdueMs = 5000;
  // How long the stream takes echoes after its last send at most: a stop
  // must not wait for a slow path's last packets.
  static constexpr int kEndGraceMaxMs = 1000;
  // The recent echoes, in blocks of 50: the 5 full blocks and the one
  // filling, 250 to 299 echoes (5 to 6 s of a clean stream). The longest
  // round trip follows a path that changes within a few seconds, and one
  // block makes room at a time.
  static constexpr int kBlockEchoes = 50;
  static constexpr int kBlocksKept = 5;

  void Clear();
  void AddRoundTrip(uint32_t roundTripMs) {
    Block& block = blocks_[filling_];
    if (block.echoes == 0) {
      block.shortest = block.longest = roundTripMs;
    } else {
      block.shortest = std::min(block.shortest, roundTripMs);
      block.longest = std::max(block.longest, roundTripMs);
    }
    any_ = true;
    longest_ = std::max(longest_, roundTripMs);
    shortest_ = std::min(shortest_, roundTripMs);
    if (++block.echoes < kBlockEchoes) return;
    filling_ = (filling_ + 1) % (kBlocksKept + 1);
    blocks_[filling_] = Block{};
    Recount();
  }

  // The stream's clock (low 32 bits of the millisecond clock) as sends,
  // echoes and summaries tell it; it never goes back.
  void Advance(uint32_t tick) {
    if (!haveNow_ || static_cast<int32_t>(tick - now_) > 0) now_ = tick;
    haveNow_ = true;
  }
  // Whether a packet sent at `sendTick` is `ageMs` old by that clock; never
  // before the clock was first told. A tick after the clock's is young, not
  // four billion ms old.
  bool IsOlder(int sendTick, int ageMs) const {
    return haveNow_ && static_cast<int32_t>(now_ - static_cast<uint32_t>(sendTick)) >= ageMs;
  }

  // Whether any echo has come since Clear. Blocks are only ever emptied
  // for the next one: once an echo came, a block holds round trips for the
  // rest of the run.
  bool AnyRoundTrip() const { return any_; }
  uint32_t LongestRoundTrip() const { return longest_; }
  // 0 before any echo.
  uint32_t ShortestRoundTrip() const { return shortest_ == UINT32_MAX ? 0 : shortest_; }

  // The age at which an unanswered packet is judged lost. Once the run has
  // ended the stream has waited for its last echoes already: twice the
  // longest round trip without the floor, and 0 when no echo ever came.
  int OverdueMs(bool runEnded) const;
  // How much longer the stream should take echoes, `sinceLastSendMs` after
  // its last send: until that packet is twice the longest round trip old,
  // within the grace's bound; 0 when no echo ever came.
  int EndGraceMs(int32_t sinceLastSendMs) const;

 private:
  struct Block {
    uint32_t shortest = 0;
    uint32_t longest = 0;
    int echoes = 0;
  };
  // The longest and shortest of the blocks kept, worked out again when a
  // block makes room: asked for at every echo.
  void Recount();

  Block blocks_[kBlocksKept + 1];
  int filling_ = 0;
  bool any_ = false;
  uint32_t longest_ = 0;
  uint32_t shortest_ = UINT32_MAX;
  uint32_t now_ = 0;
  bool haveNow_ = false;
};

#endif
