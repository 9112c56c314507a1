/*
 * Keeps one window's results, clamps its length, and derives the ratio figures from the stored
 * values.
 */
#include "nettest/StatsWindow.h"

#include <algorithm>
#include <cmath>

// A length of 0 or less becomes 1.
StatsWindow::StatsWindow(int seconds) : seconds_(seconds < 1 ? 1 : seconds) {}

double StatsWindow::GetNormStdDev() const {
  if (!HasDelays()) return 0.0;
  // Example: an average of 16 ms and a deviation of 8 give 8 / 4 = 2.
  return stdDev_ / std::sqrt(static_cast<double>(std::max(avgDelay_, 1)));
}

double StatsWindow::GetLossPercent() const {
  return covered_ > 0 ? lost_ * 100.0 / covered_ : 0.0;
}

void StatsWindow::Set(int avgDelay, int min, int max, int lost, double stdDev, int covered,
                      int answered) {
  avgDelay_ = avgDelay;
  min_ = min;
  max_ = max;
  lost_ = lost;
  stdDev_ = stdDev;
  covered_ = covered;
  answered_ = answered;
}

void StatsWindow::Clear() { Set(0, 0, 0, 0, 0.0, 0, 0); }
