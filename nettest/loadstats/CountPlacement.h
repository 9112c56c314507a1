#ifndef CVN_NETTEST_LOADSTATS_COUNTPLACEMENT_H
#define CVN_NETTEST_LOADSTATS_COUNTPLACEMENT_H

#include <cstdint>
#include <deque>

#include "nettest/loadstats/LossRuns.h"

// Gives missing counts to the runs of lost packets: each is a packet that
// reached the gateway and lost its echo, so one packet of a run was lost on
// the way back instead of on the way there.
//
// The algorithm. A missing count lies between two neighbouring counts whose
// echoes came with packets lo and hi. Its packet is among the lost packets
// between them or, as far as the path has been seen to reorder packets on
// the way there (`reach`), next to them; the distance of a run to lo..hi is
// 0 when it overlaps it, else the packets between them. A run takes at most
// as many counts as it has packets. Counts are placed one at a time:
//   1. each run with room within reach may take the count at its distance;
//   2. a full run may take it too, handing one of the counts it holds on to
//      another run within that count's reach, which costs the difference of
//      the two runs' distances to that count's neighbours; chains of such
//      hand-ons are found by relaxing the costs over the runs, at most
//      kHandOnPasses times;
//   3. a chain that comes round to a run again is a cycle of full runs
//      whose counts, each handed on to the next run round, would lie nearer
//      in all, so it looks cheaper every time round: its hand-ons are
//      carried out (each run on it gives up one count and takes one, so
//      none holds more or fewer and every count stays within its reach) and
//      the costs relaxed anew, for at most kCycleCancels cycles per count;
//   4. the run with room at the least cost takes it (the earlier on a tie),
//      and the chain of hand-ons that led there is carried out; a chain
//      that still comes round (more cycles than were cancelled) is not:
//      that run takes the count itself when it is within reach, else the
//      next cheapest run is tried;
//   5. with no run within reach, the count belongs to no loss of ours (a
//      packet counted twice, a count made up) and it and the rest of its
//      stretch are dropped.
// What it guarantees: every count given lies within reach of its
// neighbours; no run is given more counts than it has packets; a count
// finds a run whenever a chain of hand-ons without a cycle, each within
// reach and at most kHandOnPasses long, leads to one with room, at no more
// cost than the cheapest such chain (where no more than kCycleCancels
// cycles stand in its way); and, as in successive shortest paths for a
// least-cost matching, the counts given to the pending runs lie nearest to
// their neighbours in total wherever the cheapest chain is at most
// kHandOnPasses hand-ons long. So packets overtaken on the way there and
// lost both ways each get their own count.
//
// Why the relaxation stays rather than one sort and sweep over the runs:
// counts settle stretch by stretch, as their echoes allow, and a stretch
// placed on its own cannot make room for a later one whose only run within
// reach it took; without the hand-ons, 14 of 300 seeded random paths with
// overtaking on the way there and loss both ways read a loss the wrong way.
// What bounds it: per count, kHandOnPasses passes over the full runs'
// counts and the pending runs (those within the settling lag of the judged
// packets, or of the packet the gateway's counts were settled up to while
// they lag, LossRuns::kHoldMax back at most), once more for each cycle
// cancelled, and no more counts than the runs have room for.
class CountPlacement {
 public:
  // A chain of hand-ons is short: each moves a count within the reach,
  // and the reach is a few packets (at most the reordering looked for).
  static constexpr int kHandOnPasses = 8;
  // A cycle forms only where counts held were not given nearest (a run
  // nearer them judged later, the reach grown since, a longer chain): none
  // did on 12,000 seeded random paths, and in 300,000 random placements
  // with the held counts strewn within reach a count met at most 7. Each
  // cancelled costs one more relaxation and keeps its gain, so any left over
  // go with the next counts.
  static constexpr int kCycleCancels = 8;

  // Gives `counts` missing counts with neighbours at packets lo and hi to
  // the pending runs, within `reach` packets of lo..hi.
  static void Place(std::deque<LossRun>& runs, int64_t counts, int64_t lo, int64_t hi,
                    int64_t reach);
};

#endif
