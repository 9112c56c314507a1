#ifndef CVN_NETTEST_UNITTEST_RECORDINGOBSERVER_H
#define CVN_NETTEST_UNITTEST_RECORDINGOBSERVER_H

#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "nettest/TestEvent.h"

// One event as a test sent it.
struct RecordedEvent {
  int code;
  std::string a;
  std::string b;
  std::string c;
  std::thread::id thread = {};  // the thread that sent it; takes no part in ==

  bool operator==(const RecordedEvent& other) const {
    return code == other.code && a == other.a && b == other.b && c == other.c;
  }
};

std::ostream& operator<<(std::ostream& out, const RecordedEvent& event);

// The port rows (EV_PORT_RESULT) of `events` as "port label status".
std::vector<std::string> PortRows(const std::vector<RecordedEvent>& events);

// Keeps every event it is given, in order, with the thread that sent it, so
// that tests run side by side on several threads can be told apart. While
// it lives it is the test observer; the one before it comes back when it
// goes.
//
// Thread safety: Notify may be called on any thread; events_ is guarded by
// mutex_.
class RecordingObserver : public virtual IObserver {
 public:
  RecordingObserver();
  ~RecordingObserver();
  RecordingObserver(const RecordingObserver&) = delete;
  RecordingObserver& operator=(const RecordingObserver&) = delete;

  void Notify(const int& code, const std::string& a, const std::string& b,
              const std::string& c) override;

  // Every event so far, or those one thread sent.
  std::vector<RecordedEvent> Events() const;
  std::vector<RecordedEvent> EventsOf(std::thread::id thread) const;
  // The events of one code.
  std::vector<RecordedEvent> Of(int code) const;
  int Count(int code) const { return static_cast<int>(Of(code).size()); }
  std::vector<std::string> Rows() const { return PortRows(Events()); }
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;  // guarded by mutex_
  IObserver* previous_;
};

#endif  // CVN_NETTEST_UNITTEST_RECORDINGOBSERVER_H
