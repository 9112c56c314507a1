#ifndef CVN_NETTEST_STATSWINDOW_H
#define CVN_NETTEST_STATSWINDOW_H

// The result of one delay window of the load test: one-way delays in ms of the
// answered packets it covered, and how many of its packets went unanswered.
// A plain value: LoadStatistics hands out copies, so a reader on another
// thread never sees a window half rewritten.
class StatsWindow {
 public:
  // One packet every 20 ms.
  static constexpr int kPacketsPerSecond = 50;

  explicit StatsWindow(int seconds = 1);

  int GetSeconds() const { return seconds_; }
  int GetAvgDelay() const { return avgDelay_; }
  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  int GetLost() const { return lost_; }
  double GetStdDev() const { return stdDev_; }

  // Deviation relative to the square root of the average delay; 0 while the
  // window holds no result (average 0), so it never reads as NaN.
  double GetNormStdDev() const;
  // Lost packets as a percentage of the packets a full window holds.
  double GetLossPercent() const;

  // Packets a full window holds.
  int GetCapacity() const { return seconds_ * kPacketsPerSecond; }

  void Set(int avgDelay, int min, int max, int lost, double stdDev);
  // Clears the results; the length stays.
  void Clear();

 private:
  int seconds_;
  int avgDelay_ = 0;
  int min_ = 0;
  int max_ = 0;
  int lost_ = 0;
  double stdDev_ = 0.0;
};

#endif
