/*
 * Collects test events for later inspection. The constructor makes this object the global test
 * observer and remembers the one it replaced, and the destructor restores it. Notify appends each
 * event with its sending thread under the mutex, and the queries filter a locked copy. Restores
 * nest correctly only when observers are destroyed in reverse order of construction.
 */
#include "RecordingObserver.h"

std::ostream& operator<<(std::ostream& out, const RecordedEvent& event) {
  return out << "{" << event.code << ", \"" << event.a << "\", \"" << event.b << "\", \""
             << event.c << "\"}";
}

RecordingObserver::RecordingObserver() : previous_(g_pTestObserver) { g_pTestObserver = this; }

RecordingObserver::~RecordingObserver() { g_pTestObserver = previous_; }

std::vector<std::string> PortRows(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> rows;
  for (const RecordedEvent& e : events) {
    // Fields are joined by single spaces, so an empty label gives "9000  OK".
    if (e.code == EV_PORT_RESULT) rows.push_back(e.a + " " + e.b + " " + e.c);
  }
  return rows;
}

void RecordingObserver::Notify(const int& code, const std::string& a, const std::string& b,
                               const std::string& c) {
  std::lock_guard<std::mutex> guard(mutex_);
  events_.push_back(RecordedEvent{code, a, b, c, std::this_thread::get_id()});
}

std::vector<RecordedEvent> RecordingObserver::Events() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingObserver::EventsOf(std::thread::id thread) const {
  std::vector<RecordedEvent> out;
  // Events() copies under the lock, so this filtering runs unlocked while Notify may go on
  // appending.
  for (const RecordedEvent& e : Events()) {
    if (e.thread == thread) out.push_back(e);
  }
  return out;
}

std::vector<RecordedEvent> RecordingObserver::Of(int code) const {
  std::vector<RecordedEvent> out;
  for (const RecordedEvent& e : Events()) {
    if (e.code == code) out.push_back(e);
  }
  return out;
}

void RecordingObserver::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  events_.clear();
}
