#pragma once
// The emulator's ground truth of a load stream, as the tester can know it
// when its run has ended: every packet up to the newest one answered is
// judged, the unanswered ones after it are in flight.
//
// Which of a gap's unanswered packets were lost which way is told only by
// the gateway counts at the gap's two ends, so a gap counts as one run each
// way. Across a gateway restart the new count tells only what the
// restarted gateway received: packets lost on the way back before the
// restart count as lost on the way there.

#include <cstdint>
#include <vector>

#include "e2e/EmulatorLog.h"

namespace e2etest {

struct SeenTruth {
  int64_t newest = -1;  // the newest packet answered
  int64_t received = 0;
  int64_t lostTo = 0;
  int64_t lostFrom = 0;
  std::vector<int64_t> toRuns;  // run lengths, in sequence order
  std::vector<int64_t> fromRuns;
  int64_t longestTo = 0;
  int64_t longestFrom = 0;
  int64_t duplicates = 0;     // second copies of echoes that answered a packet
  int64_t outOfSequence = 0;  // echoes that came after one of a later packet
  int64_t restarts = 0;
  // The 1 s and 20 s windows that end with the newest packet answered, or a
  // second before the end when that is later.
  int64_t shortCovered = 0, shortLost = 0, longCovered = 0, longLost = 0;

  // `records` are the emulator's load records of one stream, whose packets
  // were numbered 0, 1, 2, ...; `sent` and `inFlight` the tester's last
  // figures, which place its newest answer at sent - 1 - inFlight.
  static SeenTruth Of(const std::vector<e2e::LoadRecord>& records, int64_t sent,
                      int64_t inFlight);
};

}  // namespace e2etest
