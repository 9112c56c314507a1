#include "resultlog/LoadScreen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "framework/KROSA.h"
#include "resultlog/ConsoleText.h"

namespace {

using StepTable = std::array<int, 15>;

constexpr StepTable kLossSteps = {50, 40, 30, 20, 15, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
constexpr StepTable kJitterSteps = {250, 200, 150, 100, 80, 60, 40, 30, 20, 15, 10, 8, 6, 4, 2};

// A jitter this much above the one before it is marked as a spike.
constexpr int64_t kSpikeMs = 40;

std::string Number(int64_t value) { return std::to_string(value); }

std::string Percent(double value) {
  char text[64];
  KROSA::Snprintf(text, sizeof text, "%.4g", value);
  return text;
}

std::string CounterRow(const char* leftTitle, int64_t leftValue, const char* rightTitle,
                       int64_t rightValue, double percent) {
  return ConsoleText::LeftAligned(leftTitle, 10) + ConsoleText::LeftAligned(Number(leftValue), 10) +
         ConsoleText::LeftAligned(rightTitle, 15) +
         ConsoleText::LeftAligned(Number(rightValue), 10) + Percent(percent) + "%";
}

// The label of histogram row k (k >= 1): the shortest run it counts, 10^k + 1.
std::string RowLabel(size_t k) { return "1" + std::string(k - 1, '0') + "1"; }

std::string Histogram(const char* title, int longest, const std::vector<int>& entries) {
  std::string part = std::string(title) + Number(longest) + ")\n";
  part += ConsoleText::RightAligned("1", 5) + ": ";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && i % 10 == 0) part += "\n" + ConsoleText::RightAligned(RowLabel(i / 10), 5) + ": ";
    part += ConsoleText::RightAligned(Number(entries[i]), 4);
  }
  return part + "\n";
}

// The rows of a chart whose columns are `columns` history entries, newest
// on the left, running from the step at or below `top` down to the step at
// or below `bottom`. The bottom never goes below 0: no sound run has negative
// losses or jitter, and a hostile history must not make billions of rows.
std::string ChartRows(int64_t top, int64_t bottom, size_t columns, const StepTable& steps,
                      const std::function<bool(size_t, int64_t)>& filled) {
  bottom = std::max<int64_t>(bottom, 0);
  std::string rows;
  if (top < bottom) return rows;
  int64_t c = top;
  do {
    int64_t r = c;
    for (int step : steps) {
      if (step <= c) {
        r = step;
        break;
      }
    }
    rows += ConsoleText::RightAligned(Number(r), 5) + ": ";
    for (size_t i = 0; i < columns; ++i) rows += filled(i, r) ? '*' : ' ';
    rows += '\n';
    c = r - 1;
  } while (c >= bottom);
  return rows;
}

// A chart of one value per column; a cell is filled when the value reaches the row.
std::string ValueChart(const std::vector<int>& history, const StepTable& steps) {
  int64_t top = 0;
  int64_t bottom = 1000;
  for (int value : history) {
    top = std::max<int64_t>(top, value);
    bottom = std::min<int64_t>(bottom, value);
  }
  return ChartRows(top, bottom, history.size(), steps,
                   [&](size_t i, int64_t r) { return history[i] >= r; });
}

std::string SpikeLine(const std::vector<int>& jitter) {
  std::string line(7, ' ');
  for (size_t i = 0; i + 1 < jitter.size(); ++i)
    line += static_cast<int64_t>(jitter[i]) - jitter[i + 1] > kSpikeMs ? '!' : ' ';
  return line + "\n";
}

std::string JitterMinuteChart(const std::vector<JitterMinuteRecord>& history) {
  int64_t top = 0;
  int64_t bottom = 1000;
  for (const JitterMinuteRecord& minute : history) {
    top = std::max<int64_t>(top, minute.largest);
    bottom = std::min<int64_t>(bottom, minute.smallest);
  }
  return ChartRows(top, bottom, history.size(), kJitterSteps, [&](size_t i, int64_t r) {
    return history[i].smallest <= r && r <= history[i].largest;
  });
}

}  // namespace

std::vector<std::string> LoadScreen::Draw(const LoadStatisticsSnapshot& stats,
                                          const std::string& versionText, const std::string& host) {
  std::vector<std::string> screen;
  screen.reserve(kMessageCount);
  screen.push_back("Corvane - version " + ConsoleText::Safe(versionText) + "\n");
  screen.push_back("Running Load Test for " + ConsoleText::Safe(host) + "\n");
  screen.push_back("Press CTRL+c to exit \n\n");
  screen.push_back("My Public Address: " + ConsoleText::Safe(stats.publicAddress) + "\n");
  // A gateway that stopped answering must not pass for one with a clean path.
  const std::string note = LoadStatistics::NoEchoNote(stats);
  screen.push_back(note.empty() ? "\n" : "\n" + note + "\n\n");
  screen.push_back(CounterRow("Sent:", stats.sentCount, "Lost to VRX:", stats.cumulativeLossTo,
                              stats.echoLossToPercent) +
                   "\n");
  screen.push_back(CounterRow("InFlight:", stats.inFlight, "Lost from VRX:", stats.cumulativeLossFrom,
                              stats.echoLossFromPercent) +
                   "\n");
  screen.push_back("\nOOS:" + Number(stats.outOfSequence) + " Dupe:" + Number(stats.duplicates) +
                   " ZanRestarts:" + Number(stats.restarts) + " Delay:" +
                   Number(stats.newestAverageDelay) + " MinJitter:" + Number(stats.smallestJitter) +
                   " MaxJitter:" + Number(stats.largestJitter) + "\n\n");
  screen.push_back(
      Histogram("Loss To VRX histogram (", stats.longestLossToRun, stats.lossToRuns) +
      Histogram("Loss From VRX histogram (", stats.longestLossFromRun, stats.lossFromRuns) + "\n");
  screen.push_back("Loss History/min \n" + ValueChart(stats.lossPerMinute, kLossSteps) + "\n");
  screen.push_back("Jtr History/2s\n" + SpikeLine(stats.jitterHistory) +
                   ValueChart(stats.jitterHistory, kJitterSteps) + "\n");
  screen.push_back("Jtr History/min \n" + JitterMinuteChart(stats.jitterPerMinute) + "\n");
  return screen;
}
