/*
 * Tests LoadScreen::Draw, which turns a LoadStatisticsSnapshot, the version text and the host text
 * into the screen's list of messages. Each test compares whole messages, picked by their place in
 * that list. Snapshots are mostly built by hand, with helpers that set only the fields one message
 * reads. Cases cover the first screen of fresh statistics, the choice of the no-echo line, the
 * layout of histograms and charts, and extreme counters that must not push a chart past its step
 * table.
 */
#include "resultlog/LoadScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "nettest/LoadStatistics.h"

namespace {

const std::string kVersion = "4.0.0.WIN32";
const std::string kHost = "gw.example/192.0.2.10";

// Messages of the screen, by their place in it.
enum Message {
  // Indexes into Draw's result. They match the order of the expected first screen, where the
  // histograms are message 8 and the three charts follow.
  kHistograms = 8,
  kLossChart = 9,
  kJitterChart = 10,
  kJitterMinuteChart = 11,
};

TEST(LoadScreenTest, FirstScreenBeforeAnyEcho) {
  // Even with no data, each chart prints its title and each histogram a row labelled 1 with no
  // counts.
  const LoadStatistics fresh(1);
  const std::vector<std::string> expected = {
      "Corvane - version 4.0.0.WIN32\n",
      "Running Load Test for gw.example/192.0.2.10\n",
      "Press CTRL+c to exit \n\n",
      "My Public Address: \n",
      "\nNo echo has come back from the VRX yet\n\n",
      "Sent:     0         Lost to VRX:   0         0%\n",
      "InFlight: 0         Lost from VRX: 0         0%\n",
      "\nOOS:0 Dupe:0 ZanRestarts:0 Delay:0 MinJitter:10000 MaxJitter:0\n\n",
      "Loss To VRX histogram (0)\n    1: \nLoss From VRX histogram (0)\n    1: \n\n",
      "Loss History/min \n\n",
      "Jtr History/2s\n       \n\n",
      "Jtr History/min \n\n",
  };
  EXPECT_EQ(expected, LoadScreen::Draw(fresh.GetSnapshot(), kVersion, kHost));
}

// The fifth message tells whether the gateway answered in the summary.
TEST(LoadScreenTest, ScreenSaysWhenNoEchoCameBack) {
  struct Case {
    const char* name;
    int received, summaryEchoes;
    std::string expected;
  };
  // receivedCount 0 gives the "yet" line. Echoes received but none in the summary give the
  // 2-second line. Any summary echo leaves only a line end.
  const Case cases[] = {
      {"no echo ever", 0, 0, "\nNo echo has come back from the VRX yet\n\n"},
      {"echoes before, none since the last summary", 150, 0,
       "\nNo echo came back from the VRX in the last 2 seconds\n\n"},
      {"echoes in the summary", 150, 97, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadStatisticsSnapshot s;
    s.receivedCount = c.received;
    s.summaryEchoes = c.summaryEchoes;
    EXPECT_EQ(c.expected, LoadScreen::Draw(s, kVersion, kHost).at(4));
  }
}

// Each helper fills one field of a default snapshot, so only the message under test changes.
LoadStatisticsSnapshot LossHistory(std::vector<int> minutes) {
  LoadStatisticsSnapshot s;
  s.lossPerMinute = std::move(minutes);
  return s;
}

LoadStatisticsSnapshot JitterHistory(std::vector<int> jitter) {
  LoadStatisticsSnapshot s;
  s.jitterHistory = std::move(jitter);
  return s;
}

LoadStatisticsSnapshot JitterMinutes(std::vector<JitterMinuteRecord> minutes) {
  LoadStatisticsSnapshot s;
  s.jitterPerMinute = std::move(minutes);
  return s;
}

LoadStatisticsSnapshot Histograms(std::vector<int> to, int longestTo, std::vector<int> from,
                                  int longestFrom) {
  LoadStatisticsSnapshot s;
  s.lossToRuns = std::move(to);
  s.longestLossToRun = longestTo;
  s.lossFromRuns = std::move(from);
  s.longestLossFromRun = longestFrom;
  return s;
}

// n entries, all 0 but the last, which needs more than its 4 characters.
std::vector<int> WideLastCount(size_t n) {
  std::vector<int> entries(n, 0);
  entries.back() = 12345;
  return entries;
}

TEST(LoadScreenTest, HistogramsAndCharts) {
  struct Case {
    const char* name;
    LoadStatisticsSnapshot stats;
    Message message;
    std::string expected;
  };
  // A chart runs from the step at or below its largest value down to the step at or below its
  // smallest. Each column is one entry, with a star where the entry reaches the row's step. For
  // 12, 3, 0 the top row is 10, row 3 reads "** " and row 0 reads "***". A history of 35, 22, 15,
  // 14 spans rows 30 down to 10. Histograms print ten counts per row, each in a cell four
  // characters wide, with row labels 1, 11, 101 and 1001. A wider count such as 12345 is printed
  // whole.
  const Case cases[] = {
      {"loss history 12, 3, 0: from the step below 12 down to 0", LossHistory({12, 3, 0}),
       kLossChart,
       "Loss History/min \n"
       "   10: *  \n    9: *  \n    8: *  \n    7: *  \n    6: *  \n    5: *  \n    4: *  \n"
       "    3: ** \n    2: ** \n    1: ** \n    0: ***\n\n"},
      {"rows 30, 20 and 15 of the loss steps", LossHistory({35, 22, 15, 14}), kLossChart,
       "Loss History/min \n   30: *   \n   20: **  \n   15: *** \n   10: ****\n\n"},
      {"a loss above the top step fills the top row", LossHistory({75, 45}), kLossChart,
       "Loss History/min \n   50: * \n   40: **\n\n"},
      {"jitter 100 then 50: one spike, rows 100 to 40", JitterHistory({100, 50}), kJitterChart,
       "Jtr History/2s\n       !\n  100: * \n   80: * \n   60: * \n   40: **\n\n"},
      {"a rise of more than 40 ms is a spike, of exactly 40 none", JitterHistory({46, 5, 45, 5}),
       kJitterChart,
       "Jtr History/2s\n       !  \n"
       "   40: * * \n   30: * * \n   20: * * \n   15: * * \n   10: * * \n    8: * * \n"
       "    6: * * \n    4: ****\n\n"},
      {"per-minute jitter: a cell between the minute's smallest and largest",
       JitterMinutes({{10, 30}, {2, 6}}), kJitterMinuteChart,
       "Jtr History/min \n   30: * \n   20: * \n   15: * \n   10: * \n    8:   \n    6:  *\n"
       "    4:  *\n    2:  *\n\n"},
      {"12-entry histogram: ten counts labelled 1, two labelled 11",
       Histograms({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 12}, 15, {0, 3}, 2), kHistograms,
       "Loss To VRX histogram (15)\n    1:    1   2   3   4   5   6   7   8   9  10\n"
       "   11:    0  12\n"
       "Loss From VRX histogram (2)\n    1:    0   3\n\n"},
      {"rows labelled 101 and 1001, a count wider than its cell",
       Histograms(WideLastCount(31), 1500, {}, 0), kHistograms,
       "Loss To VRX histogram (1500)\n    1:    0   0   0   0   0   0   0   0   0   0\n"
       "   11:    0   0   0   0   0   0   0   0   0   0\n"
       "  101:    0   0   0   0   0   0   0   0   0   0\n"
       " 1001: 12345\n"
       "Loss From VRX histogram (0)\n    1: \n\n"},
      // One hostile gateway count can make a minute's loss hugely negative.
      {"a hostile negative loss stays at row 0", LossHistory({3, -2000000000}), kLossChart,
       "Loss History/min \n    3: * \n    2: * \n    1: * \n    0: * \n\n"},
      {"a history of negatives alone draws row 0 only", LossHistory({-1, -7}), kLossChart,
       "Loss History/min \n    0:   \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, LoadScreen::Draw(c.stats, kVersion, kHost).at(c.message));
  }
}

// Values no sound run produces keep every chart within its step table and
// row 0, and the counters within their texts.
TEST(LoadScreenTest, ExtremeValuesStayBounded) {
  // Every counter and chart entry sits at an int extreme that no sound run produces. Draw must
  // still return exactly kMessageCount messages.
  LoadStatisticsSnapshot s;
  s.sentCount = INT_MIN;
  s.lostTo = INT_MAX;
  s.lostFrom = INT_MAX;
  s.receivedCount = INT_MAX;
  s.inFlight = INT_MIN;
  s.cumulativeLossTo = INT_MIN;
  s.lossPerMinute = {INT_MAX, INT_MIN, -5};
  s.jitterHistory = {INT_MIN, INT_MAX, INT_MIN};
  s.jitterPerMinute = {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}};
  const std::vector<std::string> screen = LoadScreen::Draw(s, kVersion, kHost);
  ASSERT_EQ(static_cast<size_t>(LoadScreen::kMessageCount), screen.size());

  // INT_MIN in flight is printed in full and fills its padded field. A lostFrom of INT_MAX is
  // expected as 0 and 0%.
  EXPECT_EQ("InFlight: -2147483648Lost from VRX: 0         0%\n", screen[6]);
  struct Chart {
    Message message;
    long rows;  // the step table and 0, plus 1 for the jitter tables' smallest step of 2
    std::string top;
    std::string bottom;
  };
  // Values at both extremes span a chart's whole table, from its top step (50 for loss, 250 for
  // jitter) to row 0. The line count is therefore the rows plus the title and the empty line, and
  // one more for the spike line of the 2-second chart.
  for (const Chart& chart : {Chart{kLossChart, 16, "   50: *  ", "    0: *  "},
                             Chart{kJitterChart, 17, "  250:  * ", "    0:  * "},
                             Chart{kJitterMinuteChart, 17, "  250: * ", "    0: * "}}) {
    SCOPED_TRACE(chart.message);
    const std::string& text = screen[chart.message];
    // Title, rows, and the empty line; the spike line too for the 2 s chart.
    const long lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(chart.rows + 2 + (chart.message == kJitterChart ? 1 : 0), lines) << text;
    EXPECT_NE(std::string::npos, text.find(chart.top + "\n")) << text;
    EXPECT_NE(std::string::npos, text.find(chart.bottom + "\n\n")) << text;
  }
  // Only the second column, INT_MAX after INT_MIN, is marked as a spike. The mark falls after the
  // seven-character row label and the first column.
  EXPECT_EQ(0u, screen[kJitterChart].find("Jtr History/2s\n        !\n"));
}

}  // namespace
