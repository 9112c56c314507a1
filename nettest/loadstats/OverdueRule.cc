#include "nettest/loadstats/OverdueRule.h"

#include <algorithm>
#include <iterator>

void OverdueRule::Clear() {
  for (Block& block : blocks_) block = Block{};
  filling_ = 0;
  now_ = 0;
  haveNow_ = false;
}

void OverdueRule::Advance(uint32_t tick) {
  if (!haveNow_ || static_cast<int32_t>(tick - now_) > 0) now_ = tick;
  haveNow_ = true;
}

bool OverdueRule::IsOlder(int sendTick, int ageMs) const {
  // A tick after the clock's is young, not four billion ms old.
  return haveNow_ && static_cast<int32_t>(now_ - static_cast<uint32_t>(sendTick)) >= ageMs;
}

void OverdueRule::AddRoundTrip(uint32_t roundTripMs) {
  Block& block = blocks_[filling_];
  if (block.echoes == 0) {
    block.shortest = block.longest = roundTripMs;
  } else {
    block.shortest = std::min(block.shortest, roundTripMs);
    block.longest = std::max(block.longest, roundTripMs);
  }
  if (++block.echoes < kBlockEchoes) return;
  filling_ = (filling_ + 1) % (kBlocksKept + 1);
  blocks_[filling_] = Block{};
}

bool OverdueRule::AnyRoundTrip() const {
  // Blocks are only ever emptied for the next one: once an echo came, a
  // block holds round trips for the rest of the run.
  return std::any_of(std::begin(blocks_), std::end(blocks_),
                     [](const Block& block) { return block.echoes > 0; });
}

uint32_t OverdueRule::LongestRoundTrip() const {
  uint32_t longest = 0;
  for (const Block& block : blocks_) {
    if (block.echoes > 0) longest = std::max(longest, block.longest);
  }
  return longest;
}

uint32_t OverdueRule::ShortestRoundTrip() const {
  uint32_t shortest = UINT32_MAX;
  for (const Block& block : blocks_) {
    if (block.echoes > 0) shortest = std::min(shortest, block.shortest);
  }
  return shortest == UINT32_MAX ? 0 : shortest;
}

int OverdueRule::OverdueMs(bool runEnded) const {
  if (!AnyRoundTrip()) return runEnded ? 0 : kMaxOverdueMs;
  const int64_t twice = kRoundTripFactor * int64_t{LongestRoundTrip()};
  if (runEnded) return static_cast<int>(std::min<int64_t>(twice, kMaxOverdueMs));
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(twice, kMinOverdueMs), kMaxOverdueMs));
}

int OverdueRule::EndGraceMs(int32_t sinceLastSendMs) const {
  // With no echo at all there is no round trip to wait for.
  if (!AnyRoundTrip()) return 0;
  const int64_t wanted =
      std::min<int64_t>(kRoundTripFactor * int64_t{LongestRoundTrip()}, kEndGraceMaxMs);
  return static_cast<int>(std::max<int64_t>(0, wanted - std::max<int32_t>(sinceLastSendMs, 0)));
}
