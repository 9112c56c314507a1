#include "nettest/loadstats/PacketRing.h"

#include <algorithm>

void PacketRing::Clear() {
  for (PacketSlot& slot : slots_) slot = PacketSlot{};
  top_ = -1;
}

void PacketRing::Record(int seq, int sendTick) {
  top_ = std::max<int64_t>(top_, seq);
  PacketSlot& slot = slots_[Index(seq)];
  slot = PacketSlot{};
  slot.sent = true;
  slot.seq = seq;
  slot.sendTick = sendTick;
}

int64_t PacketRing::Bottom() const { return std::max<int64_t>(0, top_ - kSlotCount + 1); }

bool PacketRing::FindByTick(int tick, int64_t newestAnswered, int64_t* seq) const {
  const int64_t top = top_;
  if (top < 0) return false;
  const int64_t bottom = Bottom();
  // Send ticks never fall along the sequence, so the ring is searched by
  // halves, ticks taken from the oldest one held (that stays right across
  // the 32-bit wrap). A ring with a hole (a sent count set past what was
  // recorded) is looked through whole instead.
  int64_t first = -1;
  const PacketSlot* const oldest = Find(bottom);
  const PacketSlot* const newest = Find(top);
  bool ordered = oldest != nullptr && newest != nullptr;
  if (ordered) {
    const uint32_t base = static_cast<uint32_t>(oldest->sendTick);
    const uint32_t target = static_cast<uint32_t>(tick) - base;
    if (target > static_cast<uint32_t>(newest->sendTick) - base) return false;
    int64_t lo = bottom;
    int64_t hi = top;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      const PacketSlot* const slot = Find(mid);
      if (slot == nullptr) {
        ordered = false;
        break;
      }
      if (static_cast<uint32_t>(slot->sendTick) - base < target) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    first = lo;
  }
  if (!ordered) {
    for (first = bottom; first <= top; ++first) {
      const PacketSlot* const slot = Find(first);
      if (slot != nullptr && slot->sendTick == tick) break;
    }
  }
  // Packets sent in one burst share their tick: the gateway answers them in
  // order, so an echo answers the oldest still unanswered, one after the
  // newest answered if there is one.
  int64_t unanswered = -1;
  int64_t last = -1;
  for (int64_t s = first; s <= top; ++s) {
    const PacketSlot* const slot = Find(s);
    if (slot == nullptr || slot->sendTick != tick) break;
    last = s;
    if (slot->answered || slot->late) continue;
    if (s > newestAnswered) {
      *seq = s;
      return true;
    }
    if (unanswered < 0) unanswered = s;
  }
  if (last < 0) return false;
  *seq = unanswered >= 0 ? unanswered : last;
  return true;
}
