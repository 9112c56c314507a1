/*
 * Checks that IntRingBuffer wraps around, reads slots by index, reads 0 outside its range, clears
 * on Reset, and clamps a capacity below one.
 */
#include <gtest/gtest.h>

#include "nettest/IntRingBuffer.h"

namespace {

TEST(IntRingBufferTest, NewestOverwritesOldestOnceFull) {
  IntRingBuffer ring(3);
  for (int v = 1; v <= 5; ++v) ring.Add(v);
  EXPECT_EQ(ring.GetCount(), 3);
  EXPECT_EQ(ring.GetWriteIndex(), 2);
  // Values 1..5 land in slots 0, 1, 2, 0, 1, so 4 and 5 overwrite 1 and 2 while slot 2 keeps 3; At
  // reads by slot, not by age.
  EXPECT_EQ(ring.At(0), 4);
  EXPECT_EQ(ring.At(1), 5);
  EXPECT_EQ(ring.At(2), 3);
  EXPECT_EQ(ring.At(3), 0);
  EXPECT_EQ(ring.At(-1), 0);

  ring.Reset();
  EXPECT_EQ(ring.GetCount(), 0);
  EXPECT_EQ(ring.GetWriteIndex(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ring.At(i), 0);
}

TEST(IntRingBufferTest, CapacityBelowOneHoldsOne) {
  IntRingBuffer ring(0);
  EXPECT_EQ(ring.GetCapacity(), 1);
  ring.Add(7);
  ring.Add(8);
  EXPECT_EQ(ring.GetCount(), 1);
  EXPECT_EQ(ring.At(0), 8);
}

}  // namespace
