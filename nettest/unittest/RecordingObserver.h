#ifndef CVN_NETTEST_UNITTEST_RECORDINGOBSERVER_H
#define CVN_NETTEST_UNITTEST_RECORDINGOBSERVER_H

#include <ostream>
#include <string>
#include <vector>

#include "nettest/TestEvent.h"

// One event as a test sent it.
struct RecordedEvent {
  int code;
  std::string a;
  std::string b;
  std::string c;

  bool operator==(const RecordedEvent& other) const {
    return code == other.code && a == other.a && b == other.b && c == other.c;
  }
};

std::ostream& operator<<(std::ostream& out, const RecordedEvent& event);

// Keeps every event it is given, in order. While it lives it is the test
// observer; the one before it comes back when it goes.
class RecordingObserver : public virtual IObserver {
 public:
  RecordingObserver();
  ~RecordingObserver();
  RecordingObserver(const RecordingObserver&) = delete;
  RecordingObserver& operator=(const RecordingObserver&) = delete;

  void Notify(const int& code, const std::string& a, const std::string& b,
              const std::string& c) override;

  const std::vector<RecordedEvent>& Events() const { return events_; }
  // The events of one code.
  std::vector<RecordedEvent> Of(int code) const;
  int Count(int code) const { return static_cast<int>(Of(code).size()); }
  // The port rows (EV_PORT_RESULT) as "port label status".
  std::vector<std::string> Rows() const;
  void Clear() { events_.clear(); }

 private:
  std::vector<RecordedEvent> events_;
  IObserver* previous_;
};

#endif  // CVN_NETTEST_UNITTEST_RECORDINGOBSERVER_H
