#include "nettest/loadstats/EchoIdentifier.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "nettest/StatsWindow.h"

namespace {

constexpr uint32_t kPacketIntervalMs = StatsWindow::kPacketIntervalMs;

// Ticks are the low 32 bits of a millisecond clock, so a difference is
// taken modulo 2^32 and stays right across the wrap.
uint32_t TickDiff(int later, int earlier) {
  return static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier);
}

// The gateway numbers in 32 bits: a packet that reaches a gateway after the
// one it started a new numbering with is numbered below 0, that is 2^32 - 1
// and down, so words and offsets add up modulo 2^32.
int64_t WordPlus(int64_t a, int64_t b) { return static_cast<uint32_t>(a + b); }

}  // namespace

void EchoIdentifier::Clear() {
  numberings_.assign(1, Numbering{});
  nextNumberingId_ = 1;
  ticksEchoed_ = false;
  staleEchoes_ = 0;
  reorderedTo_ = 0;
  newestSeq_ = -1;
  newestCount_ = -1;
  duplicates_ = 0;
  outOfSequence_ = 0;
  restarts_ = 0;
}

Numbering* EchoIdentifier::Find(int id) {
  for (Numbering& numbering : numberings_) {
    if (numbering.id == id) return &numbering;
  }
  return nullptr;
}

int64_t EchoIdentifier::ReorderAllowance() const {
  // A packet that a later one overtakes on the way to the gateway is counted
  // after it; how far depends on how much the path's delay varies.
  const uint32_t spread = overdue_.LongestRoundTrip() - overdue_.ShortestRoundTrip();
  return static_cast<int64_t>(spread / kPacketIntervalMs) + kReorderSlack;
}

int64_t EchoIdentifier::ReorderReach() const {
  return std::min(std::max(reorderedTo_, ReorderAllowance()), kReorderHorizon);
}

bool EchoIdentifier::CountedBeforeSent(const Numbering& numbering, int64_t seq, int64_t count,
                                       int64_t setAside) const {
  const PacketSlot* const packet = ring_.Find(seq);
  if (packet == nullptr) return false;
  // Ticks are whole milliseconds: an echo taken in the millisecond the
  // packet left may have come back after it. Packets sent before the newest
  // echo back before then are counted higher than it only by overtaking
  // its packet, as far as the path is seen to reorder (a higher count
  // further back goes unseen, and so does the restart).
  const int64_t reach = ReorderReach();
  int64_t end = ring_.Bottom();
  for (int64_t s = seq - 1; s >= end; --s) {
    const PacketSlot* const slot = ring_.Find(s);
    if (slot == nullptr || s == setAside || !(slot->answered || slot->late) ||
        slot->numbering != numbering.id ||
        static_cast<int32_t>(TickDiff(packet->sendTick, slot->receiveTick)) <= 0)
      continue;
    if (slot->gatewayCount > count) return true;
    end = std::max(end, s - reach);
  }
  return false;
}

bool EchoIdentifier::GaveOtherwise(const Numbering& numbering, int64_t seq, int64_t count) const {
  return numbering.counts.Carried(count) || CountedBeforeSent(numbering, seq, count);
}

bool EchoIdentifier::ContinuesCounts(const Numbering& numbering, int64_t seq, int64_t count) const {
  const int64_t allowance = ReorderAllowance();
  const GatewayCounts& counts = numbering.counts;
  return counts.TopSeq() >= 0 && count >= counts.TopCount() - allowance &&
         count <= counts.TopCount() + std::max<int64_t>(0, seq - counts.TopSeq()) + allowance &&
         !GaveOtherwise(numbering, seq, count);
}

bool EchoIdentifier::AboveCounts(const Numbering& numbering, int64_t seq, int64_t count) const {
  const int64_t reach = ReorderReach();
  return numbering.firstSeq >= 0 && seq - numbering.firstSeq <= reach &&
         count > numbering.firstCount + std::max<int64_t>(0, seq - numbering.firstSeq) + reach;
}

bool EchoIdentifier::HandledBeforeRestart(const Numbering& newer, const Numbering& older,
                                          int64_t offset, int64_t seq, int64_t count) const {
  return older.offset == offset && (newer.offset != offset || AboveCounts(newer, seq, count)) &&
         ContinuesCounts(older, seq, count);
}

bool EchoIdentifier::FindPacket(int64_t word, int echoedTick, int64_t judgedEnd, bool runEnded,
                                int64_t* seq, int64_t* offset) const {
  // The current numbering first, then the older ones (a late echo from
  // before a restart), each confirmed by the tick.
  for (auto it = numberings_.rbegin(); it != numberings_.rend(); ++it) {
    const PacketSlot* const slot = ring_.Find(WordPlus(word, it->offset));
    if (slot != nullptr && slot->sendTick == echoedTick) {
      *seq = WordPlus(word, it->offset);
      *offset = it->offset;
      return true;
    }
  }
  // A gateway that echoes our ticks and answers with a word we do not know
  // has started its numbering anew: the tick finds the packet, among every
  // packet the ring holds (a slow path answers long after the send). Before
  // any answer, nothing has shown whether it echoes them, but a tick equal
  // to a packet's send tick, one of 2^32 values, is that packet's.
  int64_t found = 0;
  if ((ticksEchoed_ || newestSeq_ < 0) && ring_.FindByTick(echoedTick, newestSeq_, &found)) {
    *seq = found;
    *offset = WordPlus(found, -word);
    return true;
  }
  if (ticksEchoed_) return false;
  // A gateway that does not echo the tick is taken at its word; once it has
  // repeated words of packets answered long ago, it numbers the stream anew
  // and nothing tells how: only a word of a packet still waiting for its
  // echo fits.
  const int64_t current = numberings_.back().offset;
  const int64_t named = WordPlus(word, current);
  const PacketSlot* const slot = ring_.Find(named);
  if (slot == nullptr) return false;
  if (staleEchoes_ >= kStaleEchoesUntrusted &&
      (slot->answered || slot->late || named < judgedEnd ||
       overdue_.IsOlder(slot->sendTick, overdue_.OverdueMs(runEnded))))
    return false;
  *seq = named;
  *offset = current;
  return true;
}

EchoVerdict EchoIdentifier::Identify(int word, int echoedTick, int gatewayCount, int receiveTick,
                                     int64_t judgedEnd, bool runEnded) {
  EchoVerdict verdict;
  int64_t seq = 0;
  int64_t offset = 0;
  // The word is unsigned on the wire; our numbers never leave the int range.
  const PacketSlot* const slot =
      FindPacket(static_cast<uint32_t>(word), echoedTick, judgedEnd, runEnded, &seq, &offset)
          ? ring_.Find(seq)
          : nullptr;
  // A gateway that does not echo our ticks and numbers anew repeats words
  // whose packets were answered long ago. One such echo may be a copy that
  // took its time (it carries the same count); echo after echo of them, and
  // its words name no packet any more, until one fits again.
  const bool stale =
      slot != nullptr && slot->answered && !ticksEchoed_ &&
      static_cast<int32_t>(TickDiff(receiveTick, slot->receiveTick)) > kStaleRepeatMs;
  if (stale) ++staleEchoes_;
  if (slot == nullptr || (stale && gatewayCount != slot->gatewayCount)) return verdict;
  verdict.seq = seq;
  if (slot->answered || slot->late) {
    ++duplicates_;
    verdict.kind = EchoVerdict::kDuplicate;
    verdict.numbering = slot->numbering;
    return verdict;
  }
  if (slot->sendTick == echoedTick) ticksEchoed_ = true;
  staleEchoes_ = 0;
  verdict.kind = EchoVerdict::kAnswer;
  NumberAnswer(offset, seq, gatewayCount, &verdict);
  return verdict;
}

void EchoIdentifier::ShowsReordering(int64_t packets) {
  reorderedTo_ = std::min(kReorderHorizon, std::max(reorderedTo_, packets));
}

void EchoIdentifier::NumberAnswer(int64_t offset, int64_t seq, int64_t count,
                                  EchoVerdict* verdict) {
  // Two packets the gateway counted against their order tell how far it
  // handles packets out of sequence; a fall too far is a restart (below).
  const bool sameNumbering = offset == numberings_.back().offset && newestSeq_ >= 0;
  if (sameNumbering && seq > newestSeq_ && count < newestCount_ &&
      count >= newestCount_ - ReorderAllowance() &&
      !CountedBeforeSent(numberings_.back(), seq, count)) {
    ShowsReordering(std::max(seq - newestSeq_, newestCount_ - count));
  } else if (sameNumbering && seq < newestSeq_ && count > newestCount_) {
    ShowsReordering(newestSeq_ - seq);
  }
  if (seq > newestSeq_) {
    const int64_t apart = seq - newestSeq_;
    const int current = numberings_.back().id;
    verdict->numbering = NumberingOfNewest(offset, seq, count, verdict);
    // A fall further than the round trips explain that the current
    // numbering takes, filling a hole rather than showing a restart (the
    // first counts of a run, overtaken), shows how far the path reorders.
    // It is a fall from the newest count the numbering kept: an answer
    // handed back to the numbering before showed nothing of its counts.
    const int64_t fall = newestCount_ - count;
    if (sameNumbering && !verdict->restart && verdict->numbering == current && fall > 0)
      ShowsReordering(std::max(apart, fall));
    newestSeq_ = seq;
  } else {
    ++outOfSequence_;
    verdict->numbering = NumberingOfLateEcho(offset, seq, count, &verdict->restart);
  }
}

bool EchoIdentifier::FallsTooFar(const Numbering& latest, int64_t seq, int64_t count,
                                 int64_t setAside) const {
  if (newestSeq_ < 0) return false;
  // Below a count whose echo came back before the packet was sent: no
  // reordering at all. That count may be a late echo's, its packet
  // overtaken on the way there by the newest ones: it is no newest count,
  // yet the gateway handled this packet after it all the same.
  if (count < std::max(newestCount_, latest.counts.TopCount()) &&
      CountedBeforeSent(latest, seq, count, setAside))
    return true;
  if (count >= newestCount_) return false;
  // A fall into a count of this numbering that nothing carried or settled
  // yet fills a hole that a packet overtaken on the way there left, as
  // far as the farthest reordering we look for: the round trips seen at
  // the start of a run or numbering are too few to tell the path's spread.
  return count < newestCount_ - ReorderAllowance() &&
         !(count >= latest.counts.Frontier() && newestCount_ - count <= kReorderHorizon &&
           !latest.counts.Carried(count));
}

int EchoIdentifier::NumberingOfNewest(int64_t offset, int64_t seq, int64_t count,
                                      EchoVerdict* verdict) {
  // In order, but of the numbering before the restart the newest echoes
  // showed.
  const Numbering* const older =
      numberings_.size() >= 2 ? &numberings_[numberings_.size() - 2] : nullptr;
  if (older != nullptr && HandledBeforeRestart(numberings_.back(), *older, offset, seq, count))
    return older->id;
  // In order: a numbering we have not seen, a count this numbering has
  // given already (carried by another echo, or settled: the gateway gives
  // each count once), or a count that falls by more than reordering on the
  // way there explains, is a gateway that started again.
  Numbering& latest = numberings_.back();
  // Another numbering while the counts go on is the same restart: right
  // after it, its own numbering shows after a packet from before it that
  // reached the gateway late; later, a numbering seen before taken up
  // again (the gateway went back to numbering the stream as we do, on
  // such a late packet). A count this numbering settled already is no
  // going on.
  if (offset != latest.offset && latest.firstSeq >= 0 && count >= latest.counts.Frontier() &&
      (seq - latest.firstSeq <= ReorderReach() ||
       std::any_of(numberings_.begin(), numberings_.end() - 1,
                   [offset](const Numbering& e) { return e.offset == offset; })) &&
      ContinuesCounts(latest, seq, count))
    latest.offset = offset;
  bool fallTooFar = FallsTooFar(latest, seq, count);
  bool carried = latest.counts.Carried(count);
  // A count another answer of this numbering rules out may show that answer
  // to be the numbering's before rather than the gateway restarting again.
  if ((fallTooFar || carried) && offset == latest.offset &&
      HandsBackOvertaker(seq, count, verdict))
    fallTooFar = carried = false;
  // Until a count of this numbering is settled, its lowest one is only
  // guessed from its first echo, which a packet that overtook it on the
  // way there may follow with a lower count.
  if (offset == latest.offset && latest.firstSeq >= 0 && !fallTooFar) latest.counts.Lower(count);
  bool& restart = verdict->restart;
  restart = offset != latest.offset ||
            (latest.firstSeq >= 0 && count < latest.counts.Frontier()) || carried || fallTooFar;
  // A restart a late echo showed may have come after the current
  // numbering's: counts that go on from it say so, and show no other.
  if (restart && ResumesLateNumbering(offset, seq, count)) {
    restart = false;
  } else if (restart) {
    BeginNumbering(offset, seq, count, FirstFrontier(seq, count));
  } else {
    Numbering& current = numberings_.back();
    if (current.firstSeq < 0) {
      // The run's first echo.
      current.firstSeq = seq;
      current.firstCount = count;
      current.counts.StartAt(FirstFrontier(seq, count));
    }
    newestCount_ = std::max(newestCount_, count);
  }
  return numberings_.back().id;
}

bool EchoIdentifier::HandsBackOvertaker(int64_t seq, int64_t count, EchoVerdict* verdict) {
  if (numberings_.size() < 2) return false;
  Numbering& latest = numberings_.back();
  const Numbering& older = numberings_[numberings_.size() - 2];
  // Where the two number the stream apart, the words tell their packets
  // apart; a numbering a late echo began may as well have come after the
  // current one.
  if (older.offset != latest.offset || older.shownLate || latest.firstSeq < 0 ||
      count < latest.counts.Frontier())
    return false;
  // The gateway gives each count once, and counts a packet after every
  // packet whose echo came back before it was sent: the answer that carried
  // this count, or else the one with the highest count, is not of this
  // numbering if this count is. It may have been the numbering before's
  // only if it goes on from its counts and the gateway can have handled it
  // before the restart: sent after the packet the restart showed with, no
  // further than the path reorders, before any echo of this numbering came
  // back.
  const int64_t inTheWay =
      latest.counts.Carried(count) ? latest.counts.CarrierOf(count) : latest.counts.TopSeq();
  const PacketSlot* const slot = inTheWay > latest.firstSeq ? ring_.Find(inTheWay) : nullptr;
  if (slot == nullptr || !slot->answered || slot->numbering != latest.id ||
      inTheWay - latest.firstSeq > ReorderReach())
    return false;
  const int64_t itsCount = slot->gatewayCount;
  if (itsCount < latest.counts.Frontier() || itsCount < older.counts.Frontier() ||
      !ContinuesCounts(older, inTheWay, itsCount) ||
      CountedBeforeSent(latest, inTheWay, std::numeric_limits<int64_t>::min()))
    return false;
  // Set apart, it must leave the count going on in this numbering; else the
  // gateway restarted again, and the answer stays where it was. Its count
  // is taken back to try: the newest one left is the numbering's own.
  const GatewayCounts kept = latest.counts;
  const int64_t keptNewest = newestCount_;
  latest.counts.TakeBack(itsCount);
  newestCount_ = latest.counts.TopCount();
  if (latest.counts.Carried(count) || FallsTooFar(latest, seq, count, inTheWay)) {
    latest.counts = kept;
    newestCount_ = keptNewest;
    return false;
  }
  verdict->refiled = inTheWay;
  verdict->refiledTo = older.id;
  return true;
}

int64_t EchoIdentifier::FirstFrontier(int64_t seq, int64_t count) const {
  // Counts below this one belong to packets before it, back to the answer
  // before it; below those, to packets after it that overtook it on the way
  // there, their echoes lost or still to come. A numbering's first echoes
  // are too few to show how far its path reorders, so these are looked for
  // as far as the farthest reordering looked for: a fall the next echoes
  // bring fills a hole as far (beyond, it is a restart), and a count no echo
  // carries goes to no packet further from its neighbours than the path is
  // seen to reorder by the time it settles.
  const int64_t lowest = std::max<int64_t>(0, count - std::max<int64_t>(0, seq - newestSeq_ - 1));
  // At a restart, a packet the gateway handled after it, overtaken on the
  // way there by one it counted before, may be answered before any echo
  // showed the restart: its echo, taken for the numbering before, carried
  // one of the counts below, and which of them it and any copy of it
  // carried is not known, so none is looked for. Such a packet lies no
  // further back than the farthest reordering looked for.
  for (int64_t s = newestSeq_; s >= 0 && s >= newestSeq_ - kReorderHorizon; --s) {
    const PacketSlot* const slot = ring_.Find(s);
    if (slot != nullptr && slot->answered && slot->gatewayCount < lowest) return lowest;
  }
  return std::max<int64_t>(0, lowest - kReorderHorizon);
}

Numbering EchoIdentifier::Restarted(int64_t offset, int64_t seq, int64_t count,
                                    int64_t frontier) {
  Numbering started;
  started.id = nextNumberingId_++;
  started.offset = offset;
  started.firstSeq = seq;
  started.firstCount = count;
  started.counts.StartAt(frontier);
  ++restarts_;
  return started;
}

void EchoIdentifier::BeginNumbering(int64_t offset, int64_t seq, int64_t count, int64_t frontier) {
  numberings_.push_back(Restarted(offset, seq, count, frontier));
  while (numberings_.size() > kNumberingsKept) numberings_.pop_front();
  newestCount_ = count;
}

int EchoIdentifier::RestartOfLateEcho(int64_t offset, int64_t seq, int64_t count) {
  // Sent after the current numbering's first answered packet, it was
  // handled after a restart that came later, and the packets still to come
  // are counted on from it. Sent before, the restart came before the
  // current numbering's, or after it with this packet overtaken: either
  // way the current numbering's counts go on.
  if (seq > numberings_.back().firstSeq) {
    BeginNumbering(offset, seq, count, count);
    return numberings_.back().id;
  }
  Numbering started = Restarted(offset, seq, count, count);
  started.shownLate = true;
  numberings_.insert(numberings_.end() - 1, started);
  while (numberings_.size() > kNumberingsKept) numberings_.pop_front();
  return started.id;
}

bool EchoIdentifier::ResumesLateNumbering(int64_t offset, int64_t seq, int64_t count) {
  if (numberings_.size() < 2) return false;
  Numbering& late = numberings_[numberings_.size() - 2];
  // Its restart came after every packet the current numbering counted only
  // if the gateway handled its first packet after them all: no further
  // from its place than the path reorders. Else the current numbering's
  // counts since stand between, and a fall now is a restart of its own.
  const Numbering& current = numberings_.back();
  const int64_t countedLast = std::max(current.counts.TopSeq(), current.firstSeq);
  if (!late.shownLate || late.offset != offset || countedLast - late.firstSeq > ReorderReach() ||
      !ContinuesCounts(late, seq, count))
    return false;
  // Its restart came after the current numbering's after all.
  late.shownLate = false;
  std::swap(late, numberings_.back());
  newestCount_ = std::max(count, numberings_.back().counts.TopCount());
  return true;
}

bool EchoIdentifier::NotItsCount(const Numbering& numbering, int64_t seq, int64_t count) const {
  if (count >= numbering.firstCount || seq - numbering.firstSeq <= ReorderReach()) return false;
  // Unless a packet sent between them took a lower count still: then the
  // first one was overtaken, further than that, and this count goes on
  // from that packet's.
  for (int64_t s = seq - 1; s > numbering.firstSeq && s >= seq - kReorderHorizon; --s) {
    const PacketSlot* const slot = ring_.Find(s);
    if (slot != nullptr && slot->answered && slot->numbering == numbering.id &&
        slot->gatewayCount < count)
      return false;
  }
  return true;
}

int EchoIdentifier::NumberingOfLateEcho(int64_t offset, int64_t seq, int64_t count,
                                        bool* restart) {
  // A numbering that gave this count to another packet, or a higher one
  // before the packet was sent, cannot have given it this one.
  const auto mayTake = [this, offset, seq, count](const Numbering& e) {
    return e.offset == offset && !GaveOtherwise(e, seq, count);
  };
  for (auto it = numberings_.rbegin(); it != numberings_.rend(); ++it) {
    if (!mayTake(*it)) continue;
    if (seq >= it->firstSeq) {
      const auto older = std::next(it);
      if (older != numberings_.rend() && HandledBeforeRestart(*it, *older, offset, seq, count))
        continue;
      // The restarted gateway's first echo, its packet overtaken on the way
      // there by packets the gateway handled before it restarted, whose
      // echoes came first: its count begins a numbering of its own.
      if (it == numberings_.rbegin() && NotItsCount(*it, seq, count)) break;
      return it->id;
    }
    // Before the first answer known in this numbering, yet counted lower:
    // the restart came earlier than it showed. Its count is still to be
    // settled, as long as nothing is yet.
    if (count < it->firstCount) {
      it->firstSeq = seq;
      it->firstCount = count;
      it->counts.Lower(count);
      return it->id;
    }
    // Sent before the packet the restart showed with, yet handled after the
    // restart: its count is of this numbering, not of the one before (a
    // numbering of its own says so at once).
    const auto older = std::find_if(std::next(it), numberings_.rend(), mayTake);
    if (older == numberings_.rend() ||
        (it->firstSeq - seq <= ReorderReach() && count <= it->firstCount + ReorderAllowance() &&
         !ContinuesCounts(*older, seq, count)))
      return it->id;
  }
  // No numbering kept can have given it (or none numbers the stream as its
  // word does): the gateway restarted once more than the echoes showed.
  *restart = true;
  return RestartOfLateEcho(offset, seq, count);
}
