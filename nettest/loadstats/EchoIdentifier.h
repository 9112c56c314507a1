#ifndef CVN_NETTEST_LOADSTATS_ECHOIDENTIFIER_H
#define CVN_NETTEST_LOADSTATS_ECHOIDENTIFIER_H

#include <cstddef>
#include <cstdint>
#include <deque>

#include "nettest/loadstats/GatewayCounts.h"
#include "nettest/loadstats/OverdueRule.h"
#include "nettest/loadstats/PacketRing.h"

// One numbering of the gateway's: its echoes carry our sequence number
// minus `offset`, and its counts run from 0. A new one begins at each
// restart.
struct Numbering {
  int id = 0;
  int64_t offset = 0;
  int64_t firstSeq = -1;  // the lowest packet known to be answered in it
  int64_t firstCount = -1;
  // Begun by a late echo and put before the current numbering: the
  // restart may as well have come after the current one's.
  bool shownLate = false;
  GatewayCounts counts;
};

// What an echo is: a datagram that answers nothing sent, a repeat of an
// answer (a duplicate), or the answer to a packet, in a numbering, which
// may show that the gateway restarted.
struct EchoVerdict {
  enum Kind { kNothing, kDuplicate, kAnswer };
  Kind kind = kNothing;
  int64_t seq = -1;
  int numbering = 0;
  bool restart = false;
  // An answered packet the echo shows to be numbering `refiledTo`'s, not
  // the one it was taken for; -1 when none is.
  int64_t refiled = -1;
  int refiledTo = 0;
};

// Tells which packet an echo answers and in which of the gateway's
// numberings: its word in the current numbering (or an older one, for a
// late echo from before a restart), confirmed by the send tick the gateway
// echoes. A gateway that restarts either keeps the words and counts from 0
// again, or numbers the stream from 0 again too; the echoed tick tells the
// second kind where its numbering now starts. A count that falls by no
// more than the path's reordering can explain is reordering, not a
// restart; but the gateway gives each count once, and handles a packet
// after every packet whose echo came back before it was sent, so a count
// another echo of a numbering carried, or one below a count whose echo came
// back before its packet left, is not that numbering's; or the other echo
// is not, when its packet may be the numbering's before, handled before
// the restart though sent after the packet the restart showed with. A late
// echo whose count (or word) no numbering kept can have given shows a
// restart no echo before it did. A gateway that echoes no ticks and
// numbers anew repeats words of packets answered long ago: echo after echo
// of them, and its words name no packet any more.
class EchoIdentifier {
 public:
  // The farthest reordering looked for, in packets: 320 ms of delay
  // variation, beyond what a path that carries voice shows.
  static constexpr int64_t kReorderHorizon = 16;
  // Reordering allowed beyond what the round trips' spread shows, for a
  // path whose round trips have not varied yet: 3 packets, 60 ms, the delay
  // variation a voice path's jitter buffer (40 to 60 ms) takes as normal.
  static constexpr int64_t kReorderSlack = 3;
  // Restarts further back than this are not looked for: more within the
  // five seconds an echo can be late is a gateway that does not work.
  static constexpr size_t kNumberingsKept = 8;
  // A repeat of a word answered more than this long before is no copy that
  // merely took another way back: copies come apart by no more than the
  // difference of two ways' delays, and a path that carries voice keeps
  // its one-way delay below 400 ms, so a second is well past any copy.
  static constexpr int kStaleRepeatMs = 1000;
  // One stale repeat may be a copy that took its time; this many in a row
  // are a gateway whose words name no packet any more.
  static constexpr int kStaleEchoesUntrusted = 3;

  EchoIdentifier(const PacketRing& ring, const OverdueRule& overdue)
      : ring_(ring), overdue_(overdue) {
    Clear();
  }
  EchoIdentifier(const EchoIdentifier&) = delete;
  EchoIdentifier& operator=(const EchoIdentifier&) = delete;

  void Clear();

  // What the echo is. `judgedEnd`: every packet below it is judged;
  // `runEnded`: the stream has ended.
  EchoVerdict Identify(int word, int echoedTick, int gatewayCount, int receiveTick,
                       int64_t judgedEnd, bool runEnded);

  // Oldest first; the last is the current one.
  std::deque<Numbering>& Numberings() { return numberings_; }
  // Null when it is no longer kept.
  Numbering* Find(int id);

  // How far a count may fall, with the sequence rising, through reordering.
  int64_t ReorderAllowance() const;
  // How many packets away from its place a packet may be handled.
  int64_t ReorderReach() const;
  // How far the gateway has been seen to handle a packet from its place.
  int64_t ReorderedTo() const { return reorderedTo_; }

  int64_t Duplicates() const { return duplicates_; }
  int64_t OutOfSequence() const { return outOfSequence_; }
  int64_t Restarts() const { return restarts_; }

 private:
  // The packet the word and tick name and its numbering's offset.
  bool FindPacket(int64_t word, int echoedTick, int64_t judgedEnd, bool runEnded, int64_t* seq,
                  int64_t* offset) const;
  // An answer's numbering, whether it shows a restart, and what it tells
  // of how far the path reorders.
  void NumberAnswer(int64_t offset, int64_t seq, int64_t count, EchoVerdict* verdict);
  // The path reorders at least this many packets (as far as we look).
  void ShowsReordering(int64_t packets);
  // The numbering of an answer in sequence, and whether it shows a restart
  // or that an answer before it was another numbering's.
  int NumberingOfNewest(int64_t offset, int64_t seq, int64_t count, EchoVerdict* verdict);
  // Whether packet `seq`'s count, in sequence, falls below a count of
  // `latest`, the current numbering, whose echo was back before it was
  // sent, or further below the newest count than reordering takes it: a
  // restart. `setAside`: an answer taken for `latest` left out.
  bool FallsTooFar(const Numbering& latest, int64_t seq, int64_t count,
                   int64_t setAside = -1) const;
  // Whether the one answer that keeps packet `seq`'s count out of the
  // current numbering was the numbering before's, handled before the
  // restart though sent after the packet it showed with: it is handed back
  // to that numbering (the verdict says so), and the count goes on in the
  // current one.
  bool HandsBackOvertaker(int64_t seq, int64_t count, EchoVerdict* verdict);
  // The lowest count not settled yet of a numbering whose first echo,
  // packet `seq`'s, carried `count`.
  int64_t FirstFrontier(int64_t seq, int64_t count) const;
  // A restart: a numbering of its own from packet `seq` with `count`, its
  // counts from `frontier`; BeginNumbering makes it the current one.
  Numbering Restarted(int64_t offset, int64_t seq, int64_t count, int64_t frontier);
  void BeginNumbering(int64_t offset, int64_t seq, int64_t count, int64_t frontier);
  // A restart shown first by packet `seq`'s late echo, and its numbering.
  int RestartOfLateEcho(int64_t offset, int64_t seq, int64_t count);
  // Whether the counts go on, with packet `seq`'s, from a numbering a late
  // echo began before the current one: it becomes the current one.
  bool ResumesLateNumbering(int64_t offset, int64_t seq, int64_t count);
  // The numbering a late echo belongs to, and whether it shows a restart.
  int NumberingOfLateEcho(int64_t offset, int64_t seq, int64_t count, bool* restart);
  // Whether `numbering` cannot have given packet `seq` this count: it gave
  // its first answered packet a higher one, though `seq` was sent further
  // after that one than packets are reordered on the way there, and no
  // packet sent between them a lower one.
  bool NotItsCount(const Numbering& numbering, int64_t seq, int64_t count) const;
  // Whether `numbering` cannot have given packet `seq` this count: an echo
  // of another packet carried it, or carried a higher one and came back
  // before `seq` was sent (the gateway handled `seq` after that packet).
  bool GaveOtherwise(const Numbering& numbering, int64_t seq, int64_t count) const;
  bool CountedBeforeSent(const Numbering& numbering, int64_t seq, int64_t count,
                         int64_t setAside = -1) const;
  // Whether packet `seq` with `count` goes on from the counts `numbering`
  // gave, and whether its count is higher than it could have given yet:
  // near a restart, a packet the gateway handled before it may come back
  // after the restarted gateway's first echoes.
  bool ContinuesCounts(const Numbering& numbering, int64_t seq, int64_t count) const;
  bool AboveCounts(const Numbering& numbering, int64_t seq, int64_t count) const;
  // Whether a packet with this numbering and count was handled before the
  // restart that began `newer`, overtaken by the packet it restarted with,
  // and so belongs to `older`, the numbering before it.
  bool HandledBeforeRestart(const Numbering& newer, const Numbering& older, int64_t offset,
                            int64_t seq, int64_t count) const;

  const PacketRing& ring_;
  const OverdueRule& overdue_;
  std::deque<Numbering> numberings_;
  int nextNumberingId_ = 1;
  // The gateway echoes our send tick: a tick may then tell its new numbering.
  bool ticksEchoed_ = false;
  // Stale repeats since the last echo that fitted.
  int staleEchoes_ = 0;
  int64_t reorderedTo_ = 0;
  // The answered packet with the highest sequence number, and its count.
  int64_t newestSeq_ = -1;
  int64_t newestCount_ = -1;
  int64_t duplicates_ = 0;
  int64_t outOfSequence_ = 0;
  int64_t restarts_ = 0;
};

#endif
