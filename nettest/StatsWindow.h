#ifndef CVN_NETTEST_STATSWINDOW_H
#define CVN_NETTEST_STATSWINDOW_H

// The result of one delay window of the load test: one-way delays in ms of the
// answered packets it covered, and how many of its packets went unanswered.
// A plain value: LoadStatistics hands out copies, so a reader on another
// thread never sees a window half rewritten.
class StatsWindow {
 public:
  // The load stream's cadence: one packet every 20 ms, the packet time of
  // the voice codecs it stands for.
  static constexpr int kPacketIntervalMs = 20;
  static constexpr int kPacketsPerSecond = 1000 / kPacketIntervalMs;

  explicit StatsWindow(int seconds = 1);

  int GetSeconds() const { return seconds_; }
  int GetAvgDelay() const { return avgDelay_; }
  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  int GetLost() const { return lost_; }
  double GetStdDev() const { return stdDev_; }
  // Packets of the window that were sent and judged, and how many of them
  // came back: until the stream has run a while it covers fewer packets
  // than a full window holds.
  int GetCovered() const { return covered_; }
  int GetAnswered() const { return answered_; }
  // Whether the delay figures rest on any echo at all.
  bool HasDelays() const { return answered_ > 0; }

  // Deviation relative to the square root of the average delay (taken as
  // 1 ms below that, a loopback's 0 among them); 0 while the window holds
  // no delays, so it never reads as NaN.
  double GetNormStdDev() const;
  // Lost packets as a percentage of the packets the window covers.
  double GetLossPercent() const;

  // Packets a full window holds.
  int GetCapacity() const { return seconds_ * kPacketsPerSecond; }

  void Set(int avgDelay, int min, int max, int lost, double stdDev, int covered, int answered);
  // Clears the results; the length stays.
  void Clear();

 private:
  int seconds_;
  int avgDelay_ = 0;
  int min_ = 0;
  int max_ = 0;
  int lost_ = 0;
  double stdDev_ = 0.0;
  int covered_ = 0;
  int answered_ = 0;
};

#endif
