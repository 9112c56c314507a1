#include "nettest/StatsWindow.h"

#include <cmath>

StatsWindow::StatsWindow(int seconds) : seconds_(seconds < 1 ? 1 : seconds) {}

double StatsWindow::GetNormStdDev() const {
  if (avgDelay_ <= 0) return 0.0;
  return stdDev_ / std::sqrt(static_cast<double>(avgDelay_));
}

double StatsWindow::GetLossPercent() const { return lost_ * 100.0 / GetCapacity(); }

void StatsWindow::Set(int avgDelay, int min, int max, int lost, double stdDev) {
  avgDelay_ = avgDelay;
  min_ = min;
  max_ = max;
  lost_ = lost;
  stdDev_ = stdDev;
}

void StatsWindow::Clear() { Set(0, 0, 0, 0, 0.0); }
