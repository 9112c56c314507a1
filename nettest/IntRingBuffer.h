#ifndef CVN_NETTEST_INTRINGBUFFER_H
#define CVN_NETTEST_INTRINGBUFFER_H

#include <cstdint>
#include <vector>

// A fixed-capacity ring of ints: the newest value overwrites the oldest once
// the ring is full.
class IntRingBuffer {
 public:
  // A capacity below 1 is taken as 1, so the write index always has a slot.
  explicit IntRingBuffer(int capacity);

  void Add(int value);
  // Zeroes the count, the write index and every element.
  void Reset();

  int GetCapacity() const { return static_cast<int>(values_.size()); }
  int GetWriteIndex() const { return writeIndex_; }
  // Values held, at most the capacity.
  int64_t GetCount() const { return count_; }
  // The element at a ring position (0 for a position outside the ring).
  int At(int index) const;

 private:
  int writeIndex_ = 0;
  int64_t count_ = 0;
  std::vector<int> values_;
};

#endif
