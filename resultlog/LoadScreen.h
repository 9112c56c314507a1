#ifndef CVN_RESULTLOG_LOADSCREEN_H
#define CVN_RESULTLOG_LOADSCREEN_H

#include <string>
#include <vector>

#include "nettest/LoadStatistics.h"

// The live load screen: counters of sent and lost packets, the echo-matching
// counters, the two loss-run histograms and three history charts. A pure
// function of a statistics snapshot, so that it needs neither a terminal nor
// the statistics' lock.
class LoadScreen {
 public:
  static constexpr int kMessageCount = 12;

  // The twelve messages of one screen in print order, each printed as it
  // stands; when no echo came back in the summary the fifth says so.
  // versionText differs between the programs; host is the load
  // test's host and address text. Texts from outside (host, public address)
  // come out with their control characters replaced.
  static std::vector<std::string> Draw(const LoadStatisticsSnapshot& stats,
                                       const std::string& versionText, const std::string& host);

  // Clears a terminal and puts the cursor at its top-left cell.
  static const char* ClearSequence() { return "\x1b[H\x1b[2J"; }
};

#endif  // CVN_RESULTLOG_LOADSCREEN_H
