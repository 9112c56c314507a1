/*
 * Computes one-way delay statistics for a short and a long window over the packet ring. Compute
 * runs ComputeOne on each window in turn. Each run clears the shared histogram first, so
 * afterwards it holds only the long window's delays, and only when that window spans more than one
 * second.
 */
#include "nettest/loadstats/DelayWindows.h"

#include <algorithm>
#include <cmath>
#include <iterator>

void DelayWindows::Clear() {
  short_.Clear();
  long_.Clear();
  ClearHistogram();
}

void DelayWindows::ClearHistogram() { std::fill(std::begin(histogram_), std::end(histogram_), 0); }

void DelayWindows::Compute(const PacketRing& ring, int64_t judgedEnd, int64_t sent,
                           int bucketWidth) {
  ComputeOne(short_, ring, judgedEnd, sent, bucketWidth);
  ComputeOne(long_, ring, judgedEnd, sent, bucketWidth);
}

int DelayWindows::Bucket(int index) const {
  return index < 0 || index >= kBucketCount ? 0 : histogram_[index];
}

void DelayWindows::ComputeOne(StatsWindow& window, const PacketRing& ring, int64_t judgedEnd,
                              int64_t sent, int bucketWidth) {
  const int64_t n = window.GetCapacity();
  const bool fillHistogram = window.GetSeconds() > 1;
  ClearHistogram();

  // Only judged packets count, and never past the last one sent.
  const int64_t end = std::min(judgedEnd, sent);
  // With end 5000 and capacity 100 this starts at 4900, but never before what the ring still holds
  // or before packet 0.
  const int64_t first = std::max<int64_t>({end - n, sent - PacketRing::kSlotCount, 0});

  int min = 0;
  int max = 0;
  int64_t sum = 0;
  int answered = 0;
  int covered = 0;
  for (int64_t s = first; s < end; ++s) {
    const PacketSlot* const slot = ring.Find(s);
    if (slot == nullptr) continue;  // never sent
    ++covered;
    if (!slot->answered) continue;
    const int delay = slot->OneWayDelay();
    min = answered == 0 ? delay : std::min(min, delay);
    max = std::max(max, delay);
    sum += delay;
    ++answered;
    // A delay of 37 with width 10 lands in bucket 3; longer delays pile into the last bucket.
    if (fillHistogram) ++histogram_[std::min(delay / bucketWidth, kBucketCount - 1)];
  }

  // Lost packets have no delay: they must not pull the average down.
  const int avg = answered > 0 ? static_cast<int>(sum / answered) : 0;
  double stdDev = 0.0;
  // A second pass around the integer average gives the population deviation, dividing by the
  // answered count.
  if (answered > 0) {
    double squares = 0.0;
    for (int64_t s = first; s < end; ++s) {
      const PacketSlot* const slot = ring.Find(s);
      if (slot == nullptr || !slot->answered) continue;
      const double d = slot->OneWayDelay() - static_cast<double>(avg);
      squares += d * d;
    }
    stdDev = std::sqrt(squares / answered);
  }
  window.Set(avg, min, max, covered - answered, stdDev, covered, answered);
}
