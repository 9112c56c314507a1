#include "resultlog/ResultLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ResultLogHarness.h"
#include "framework/KrString.h"
#include "nettest/LoadStatistics.h"
#include "nettest/TestEvent.h"
#include "nettest/unittest/LoadStreamSim.h"

namespace {

constexpr int kRounds = 150;
const std::string kHost = "gw.example/192.0.2.10";

picojson::object Record(const std::string& name) {
  picojson::object record;
  record["log_name"] = picojson::value(name);
  return record;
}

// The console program's main thread reports a run while its control handler
// writes records and closes the CSV file, the window program's GUI thread
// switches and reopens the CSV file, and a load stream keeps the statistics
// moving underneath. Run under ThreadSanitizer, this also checks the lock
// order: the result log's lock before the statistics'.
TEST(ResultLogRaceTest, EventsRecordsAndCsvCloseFromOtherThreadsKeepEveryLineWhole) {
  ResultLogHarness harness({true, true, false, true});
  ResultLog& log = harness.Log();
  const std::string jsonPath = harness.File("race.json");
  const std::string csvPath = harness.File("race.csv");
  log.OpenJsonFile(jsonPath);
  log.OpenCsvFile(csvPath);
  harness.Statistics().SetPublicAddress("203.0.113.5");

  std::atomic<bool> eventsDone{false};
  std::thread events([&] {
    for (int i = 0; i < kRounds; ++i) {
      log.OnEvent(EV_BEGIN_TEST, "192.0.2.10", "TCP Connect Test", "");
      log.OnEvent(EV_PORT_RESULT, "5060", "SIP TCP", "OK");
      log.OnEvent(EV_BEGIN_TEST, "2001:db8::10", "TCP Connect Test", "");
      log.OnEvent(EV_PORT_RESULT, "80", "http", "CLOSED");
      log.OnEvent(EV_END_TEST, "TCP Connect Test", "", "");
      log.OnEvent(EV_LOAD_BEGIN, kHost, "", "");
      log.OnEvent(EV_LOAD_UPDATE, kHost, "", "");
      log.OnEvent(EV_ERROR, "Could not create low UDP socket", "Load Test", "");
      log.OnEvent(EV_END_TEST, "Load Test", "", "");
    }
    eventsDone = true;
  });
  std::thread control([&] {
    for (int i = 0; !eventsDone; ++i) {
      log.WriteJsonRecord(Record("cvncmd_abort"));
      log.CloseCsvFile();
      log.SetCsvEnabled(i % 3 != 0);
      log.OpenCsvFile(csvPath);
      std::this_thread::yield();
    }
  });
  std::thread stream([&] {
    LoadStreamSim sim(harness.Statistics());
    for (int s = 0; !eventsDone; ++s) {
      sim.Packet(s, s % 17 == 3 ? LoadStreamSim::kLostTo : LoadStreamSim::kDelivered);
      if (s % 100 == 99) sim.Summary();
    }
  });
  events.join();
  control.join();
  stream.join();
  log.WriteEndRecord();
  log.CloseCsvFile();

  const std::vector<picojson::object> records =
      ResultLogHarness::ParseRecords(ResultLogHarness::ReadText(jsonPath));
  // Per round: two address records, load_start, the error, the load record.
  ASSERT_GE(records.size(), static_cast<size_t>(5 * kRounds + 1));
  EXPECT_EQ("cvncmd_end", records.back().at("log_name").get<std::string>());

  const std::string csv = ResultLogHarness::ReadText(csvPath);
  EXPECT_TRUE(csv.empty() || csv.back() == '\n');
  for (const std::string& line : krlib::SplitString(csv, '\n')) {
    if (line == LoadStatistics::GetCsvHeader()) continue;
    EXPECT_EQ(11u, krlib::SplitString(line, ',').size()) << line;
  }
  // The screens all came out whole.
  const std::string console = harness.ConsoleText();
  EXPECT_NE(std::string::npos, console.find("Jtr History/min \n"));
}

// The console control handler ends a stopped run while the main thread is
// still reporting: the abort record must be followed by the end record and
// nothing else, whichever of the two threads gets the lock when.
TEST(ResultLogRaceTest, TheAbortAndEndRecordsComeTogetherAndLast) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ResultLogHarness harness({true, false, false, false});
    ResultLog& log = harness.Log();
    const std::string jsonPath = harness.File("abort.json");
    log.OpenJsonFile(jsonPath);

    std::atomic<bool> started{false}, aborted{false};
    std::thread events([&] {
      // Steps ending one after another, as fast as the lock lets them.
      for (int i = 0; !aborted; ++i) {
        log.OnEvent(EV_BEGIN_TEST, "192.0.2.10", "TCP Connect Test", "");
        log.OnEvent(EV_PORT_RESULT, "5060", "SIP TCP", "OK");
        log.OnEvent(EV_END_TEST, "TCP Connect Test", "", "");
        started = true;
      }
    });
    while (!started) std::this_thread::yield();
    log.WriteAbortAndEndRecords(Record("cvncmd_abort"));
    aborted = true;
    events.join();

    const std::vector<picojson::object> records =
        ResultLogHarness::ParseRecords(ResultLogHarness::ReadText(jsonPath));
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ("cvncmd_abort", records[records.size() - 2].at("log_name").get<std::string>());
    EXPECT_EQ("cvncmd_end", records.back().at("log_name").get<std::string>());
  }
}

}  // namespace
