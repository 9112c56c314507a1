#pragma once
// The emulator's ground truth of a load stream, as the tester can know it
// when its run has ended: the packets it judged (every one older than the
// time an echo takes, and every one answered) are answered or lost, the
// others are in flight.
//
// Which way a run of unanswered packets was lost is told by the gateway's
// counts: those the gateway handled were lost on the way back, the others
// on the way there; a run counts as one run each way. Across a gateway
// restart the new count tells only what the restarted gateway handled:
// packets handled before it count as lost on the way there. So do the
// packets after the last answered one: no count tells their way.

#include <cstdint>
#include <vector>

#include "e2e/EmulatorLog.h"

namespace e2etest {

struct SeenTruth {
  int64_t answeredJudged = 0;  // answered among the judged packets
  int64_t lostTo = 0;
  int64_t lostFrom = 0;
  std::vector<int64_t> toRuns;  // run lengths, in sequence order
  std::vector<int64_t> fromRuns;
  int64_t longestTo = 0;
  int64_t longestFrom = 0;
  int64_t duplicates = 0;     // second copies of echoes that answered a packet
  int64_t outOfSequence = 0;  // echoes that came after one of a later packet
  int64_t restarts = 0;
  // The 1 s and 20 s windows that end with the judged packets.
  int64_t shortCovered = 0, shortLost = 0, longCovered = 0, longLost = 0;

  // `records` are the emulator's load records of one stream, whose packets
  // were numbered 0, 1, 2, ...; `sent`, `judged` and `taken` (the packets
  // answered) the tester's last figures. Which way a run went is taken in
  // sequence order, as the gateway handled the packets of a path that does
  // not reorder them on the way there.
  static SeenTruth Of(const std::vector<e2e::LoadRecord>& records, int64_t sent, int64_t judged,
                      int64_t taken);
};

}  // namespace e2etest
