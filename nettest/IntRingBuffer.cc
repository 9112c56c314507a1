/*
 * Keeps ints in a vector used as a ring, whose write index wraps at the capacity.
 */
#include "nettest/IntRingBuffer.h"

IntRingBuffer::IntRingBuffer(int capacity) : values_(capacity < 1 ? 1 : capacity, 0) {}

void IntRingBuffer::Add(int value) {
  values_[writeIndex_] = value;
  // With capacity 3, index 2 wraps to 0.
  writeIndex_ = (writeIndex_ + 1) % GetCapacity();
  if (count_ < GetCapacity()) ++count_;
}

void IntRingBuffer::Reset() {
  writeIndex_ = 0;
  count_ = 0;
  for (int& v : values_) v = 0;
}

int IntRingBuffer::At(int index) const {
  if (index < 0 || index >= GetCapacity()) return 0;
  return values_[index];
}
