/*
 * Works out the overdue age and the end grace from the kept round trips; Clear empties every block
 * and forgets the clock.
 */
#include "nettest/loadstats/OverdueRule.h"

#include <algorithm>

void OverdueRule::Clear() {
  for (Block& block : blocks_) block = Block{};
  filling_ = 0;
  any_ = false;
  longest_ = 0;
  shortest_ = UINT32_MAX;
  now_ = 0;
  haveNow_ = false;
}

void OverdueRule::Recount() {
  longest_ = 0;
  shortest_ = UINT32_MAX;
  for (const Block& block : blocks_) {
    if (block.echoes == 0) continue;
    longest_ = std::max(longest_, block.longest);
    shortest_ = std::min(shortest_, block.shortest);
  }
}

int OverdueRule::OverdueMs(bool runEnded) const {
  // Before any echo, a running stream waits the longest; an ended one waits no more.
  if (!AnyRoundTrip()) return runEnded ? 0 : kMaxOverdueMs;
  const int64_t twice = kRoundTripFactor * int64_t{LongestRoundTrip()};
  if (runEnded) return static_cast<int>(std::min<int64_t>(twice, kMaxOverdueMs));
  return static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(twice, kMinOverdueMs), kMaxOverdueMs));
}

int OverdueRule::EndGraceMs(int32_t sinceLastSendMs) const {
  // With no echo at all there is no round trip to wait for.
  if (!AnyRoundTrip()) return 0;
  const int64_t wanted =
      std::min<int64_t>(kRoundTripFactor * int64_t{LongestRoundTrip()}, kEndGraceMaxMs);
  // For example, a longest round trip of 300 ms wants 600 ms, and 250 ms after the last send
  // leaves 350.
  return static_cast<int>(std::max<int64_t>(0, wanted - std::max<int32_t>(sinceLastSendMs, 0)));
}
