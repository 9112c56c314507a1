#ifndef CVN_NETTEST_TESTEVENT_H
#define CVN_NETTEST_TESTEVENT_H

#include <string>

// Codes of the events a test reports through IObserver::Notify. The numbers are
// fixed: the result log, the JSON replayer and both worker threads switch on them.
// Codes 5 and 18 are unused; 10 to 16 are the further block-size cells.
enum TestEvent : int {
  EV_BEGIN_TEST = 0,
  EV_MEDIA_ADDRESSES = 1,
  EV_PORT_HEADER = 2,
  EV_PORT_RESULT = 3,
  EV_END_TEST = 4,
  EV_UDP_RANGE_DONE = 6,
  EV_UDP_HIGH_PORT_WARNING = 7,
  EV_BLKSZ_BEGIN = 8,
  EV_BLKSZ_CELL = 9,  // 9 + column index 0..7
  EV_BLKSZ_ROW = 17,
  EV_LOAD_BEGIN = 19,
  EV_LOAD_UPDATE = 20,
  EV_DNS_BEGIN = 21,
  EV_DNS_RESULT = 22,
  EV_DNS_END = 23,
  EV_PROGRESS = 24,
  EV_ERROR = 25,
};

// Outcome of one probed port; PortTable::StatusText gives its word.
enum PortStatus : int {
  PS_CANCELLED = 0,
  PS_TRYING = 1,
  PS_TIMED_OUT = 2,
  PS_CLOSED = 3,
  PS_OK = 4,
  PS_ERROR = 5,
  PS_FAILED = 6,
};

// Receives a test's events synchronously on the thread that runs the test.
// The texts are only valid for the duration of the call; an observer that hands
// them to another thread copies them first.
class IObserver {
 public:
  virtual void Notify(const int& code, const std::string& a, const std::string& b,
                      const std::string& c) = 0;

 protected:
  // Observers are owned and deleted by their creators, never through this interface.
  ~IObserver() = default;
};

// Installed once while the program sets itself up, before any test runs, and never
// cleared; plain reads afterwards. Null until installed.
extern IObserver* g_pTestObserver;      // every test but the load test
extern IObserver* g_pLoadTestObserver;  // the load test

// Delivers an event to observer, or drops it when no observer is installed, so a
// test run without one (a unit test, a failed worker creation) cannot crash.
void NotifyObserver(IObserver* observer, const int& code, const std::string& a = std::string(),
                    const std::string& b = std::string(), const std::string& c = std::string());

#endif  // CVN_NETTEST_TESTEVENT_H
