#ifndef CVN_NETTEST_LOADSTATS_DELAYWINDOWS_H
#define CVN_NETTEST_LOADSTATS_DELAYWINDOWS_H

#include <cstdint>

#include "nettest/StatsWindow.h"
#include "nettest/loadstats/PacketRing.h"

// The 1 s and 20 s windows of one-way delay and loss, and the 20 s
// window's delay histogram. A window ends with the packets judged (younger
// ones may still be answered) and covers the packets sent in it.
class DelayWindows {
 public:
  static constexpr int kBucketCount = 10;

  void Clear();
  void ClearHistogram();
  // Both windows over the ring, ending before packet `judgedEnd`; `sent`
  // packets were sent in all; histogram buckets `bucketWidth` ms wide.
  void Compute(const PacketRing& ring, int64_t judgedEnd, int64_t sent, int bucketWidth);

  const StatsWindow& Short() const { return short_; }
  const StatsWindow& Long() const { return long_; }
  // 0 for an index outside 0..kBucketCount - 1.
  int Bucket(int index) const;

 private:
  void ComputeOne(StatsWindow& window, const PacketRing& ring, int64_t judgedEnd, int64_t sent,
                  int bucketWidth);

  StatsWindow short_{1};
  StatsWindow long_{20};
  int histogram_[kBucketCount] = {};
};

#endif
