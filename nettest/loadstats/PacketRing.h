#ifndef CVN_NETTEST_LOADSTATS_PACKETRING_H
#define CVN_NETTEST_LOADSTATS_PACKETRING_H

#include <cstdint>

// One packet of the load stream as the ring holds it: when it was sent and
// what its echo said.
struct PacketSlot {
  bool sent = false;      // a packet was recorded here since the last reset
  bool answered = false;  // its first echo came back before it was judged
  bool late = false;      // its echo came only after it was judged lost
  int seq = 0;
  int gatewayCount = 0;  // of its echo; the gateway's first echo carries 0
  int numbering = 0;     // the gateway's numbering its echo belongs to
  int fourthWord = 0;
  int sendTick = 0;
  int receiveTick = 0;
  uint32_t roundTrip = 0;  // ms, an unsigned tick difference

  // Half the round trip: the path's delay is taken as the same both ways.
  int OneWayDelay() const { return static_cast<int>(roundTrip / 2); }
};

// The packets sent most recently, each in the slot its sequence number
// gives: what was sent when, and what came back for it. Only a packet's
// own slot knows it; a newer packet with the same slot forgets it.
class PacketRing {
 public:
  // The 20 s window's 1000 packets and a second's more whose echoes may
  // still be on their way.
  static constexpr int kSlotCount = 1050;

  PacketRing() = default;
  PacketRing(const PacketRing&) = delete;
  PacketRing& operator=(const PacketRing&) = delete;

  void Clear();
  // Starts the slot of packet `seq`, sent at `sendTick`.
  void Record(int seq, int sendTick);

  // The slot of the packet sent with this very sequence number; null when
  // that slot is unused or holds another packet.
  PacketSlot* Find(int64_t seq) {
    return const_cast<PacketSlot*>(static_cast<const PacketRing*>(this)->Find(seq));
  }
  const PacketSlot* Find(int64_t seq) const {
    // A sequence number outside the int range never equals a slot's.
    if (seq < 0) return nullptr;
    const PacketSlot& slot = slots_[Index(seq)];
    return slot.sent && slot.seq == seq ? &slot : nullptr;
  }
  // The highest sequence number recorded, -1 before the first.
  int64_t Top() const { return top_; }
  // The lowest sequence number the ring can still hold.
  int64_t Bottom() const;

  // The packet an echo of this send tick answers: packets sent in one
  // burst share their tick and the gateway answers them in order, so the
  // oldest one still unanswered, preferring one after `newestAnswered`;
  // the newest of them when all are answered. False when no packet the
  // ring holds was sent with that tick.
  bool FindByTick(int tick, int64_t newestAnswered, int64_t* seq) const;

  // Sequence number to slot: the word is taken as unsigned, so a negative
  // number still lands inside the ring.
  static int Index(int64_t seq) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(seq)) % kSlotCount);
  }

 private:
  PacketSlot slots_[kSlotCount];
  int64_t top_ = -1;
};

#endif
