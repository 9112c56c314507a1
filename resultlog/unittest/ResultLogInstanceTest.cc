#include "resultlog/ResultLog.h"

#include <gtest/gtest.h>

#include <string>

#include "ResultLogHarness.h"
#include "net/unittest/ScratchDir.h"
#include "nettest/TestEvent.h"
#include "resultlog/CommandObserver.h"

namespace {

// The process-wide instance, reached through the console program's
// observer. This program's only test, so the instance starts absent.
TEST(ResultLogInstanceTest, CreateOnceAndTheObserverForwardsEveryEvent) {
  CommandObserver observer;
  IObserver& asObserver = observer;
  ASSERT_EQ(nullptr, ResultLog::Instance());
  // Nothing to hand the event to yet.
  asObserver.Notify(EV_ERROR, "early", "Test", "");

  ResultLog::Create(true, false, "4.0.0.WIN32");
  ResultLog* const first = ResultLog::Instance();
  ASSERT_NE(nullptr, first);
  ResultLog::Create(false, true, "other");
  EXPECT_EQ(first, ResultLog::Instance());

  nettest::ScratchDir dir("/tmp/cvn-resultlog-XXXXXX");
  const std::string json = dir.File("instance.json");
  const std::string csv = dir.File("instance.csv");
  first->OpenJsonFile(json);
  first->OpenCsvFile(csv);
  // The first switches stand: JSON on, CSV off.
  asObserver.Notify(EV_DNS_BEGIN, "gw.example", "", "DNS Resolution");
  asObserver.Notify(EV_DNS_RESULT, "192.0.2.10", "", "");
  asObserver.Notify(EV_END_TEST, "DNS Resolution", "", "");
  asObserver.Notify(EV_LOAD_BEGIN, "gw.example/192.0.2.10", "", "");
  first->CloseCsvFile();
  first->WriteEndRecord();

  const std::vector<picojson::object> records = ResultLogHarness::ReadRecords(json);
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ("tcp", records[0].at("log_name").get<std::string>());
  EXPECT_EQ("load_start", records[1].at("log_name").get<std::string>());
  EXPECT_EQ("", ResultLogHarness::ReadText(csv));
}

}  // namespace
