/*
 * Checks three things about NotifyObserver: it passes each event's code and three texts to the
 * observer it is given, in call order and byte for byte; it drops events when that observer is
 * null; and the port and load observer globals each reach their own observer.
 */
#include "nettest/TestEvent.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::StrictMock;

class MockObserver : public virtual IObserver {
 public:
  MOCK_METHOD(void, Notify,
              (const int& code, const std::string& a, const std::string& b, const std::string& c),
              (override));
};

TEST(TestEventTest, EventWithoutObserverIsDropped) {
  // Both globals must start null, and the test passes as long as these calls return without
  // crashing.
  ASSERT_EQ(g_pTestObserver, nullptr);
  ASSERT_EQ(g_pLoadTestObserver, nullptr);
  NotifyObserver(g_pTestObserver, EV_PORT_RESULT, "80", "http", "OK");
  NotifyObserver(g_pLoadTestObserver, EV_LOAD_UPDATE, "gw/192.0.2.1");
}

TEST(TestEventTest, DeliversCodeAndTextsUnchanged) {
  StrictMock<MockObserver> observer;
  const std::string binary("a\0b\xff", 4);  // texts are byte strings, not C strings
  {
    ::testing::InSequence order;
    EXPECT_CALL(observer, Notify(EV_PORT_RESULT, "80", "http", "OK"));
    // Texts left out of the call arrive as empty strings.
    EXPECT_CALL(observer, Notify(EV_PROGRESS, ".\n", "", ""));
    EXPECT_CALL(observer, Notify(5, binary, "", "c"));
  }
  NotifyObserver(&observer, EV_PORT_RESULT, "80", "http", "OK");
  NotifyObserver(&observer, EV_PROGRESS, ".\n");
  NotifyObserver(&observer, 5, binary, "", "c");
}

TEST(TestEventTest, EachPointerReachesItsOwnObserver) {
  StrictMock<MockObserver> portObserver;
  StrictMock<MockObserver> loadObserver;
  g_pTestObserver = &portObserver;
  g_pLoadTestObserver = &loadObserver;
  EXPECT_CALL(portObserver, Notify(EV_BLKSZ_CELL + 7, "OK", "3", ""));
  EXPECT_CALL(loadObserver, Notify(EV_ERROR, "no address", "Load Test", ""));
  NotifyObserver(g_pTestObserver, EV_BLKSZ_CELL + 7, "OK", "3");
  NotifyObserver(g_pLoadTestObserver, EV_ERROR, "no address", "Load Test");
  // Reset to null so that EventWithoutObserverIsDropped's assertions hold if it runs later.
  g_pTestObserver = nullptr;
  g_pLoadTestObserver = nullptr;
}

}  // namespace
