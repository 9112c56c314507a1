#include "RecordingObserver.h"

std::ostream& operator<<(std::ostream& out, const RecordedEvent& event) {
  return out << "{" << event.code << ", \"" << event.a << "\", \"" << event.b << "\", \""
             << event.c << "\"}";
}

RecordingObserver::RecordingObserver() : previous_(g_pTestObserver) { g_pTestObserver = this; }

RecordingObserver::~RecordingObserver() { g_pTestObserver = previous_; }

void RecordingObserver::Notify(const int& code, const std::string& a, const std::string& b,
                               const std::string& c) {
  events_.push_back(RecordedEvent{code, a, b, c});
}

std::vector<RecordedEvent> RecordingObserver::Of(int code) const {
  std::vector<RecordedEvent> out;
  for (const RecordedEvent& e : events_) {
    if (e.code == code) out.push_back(e);
  }
  return out;
}

std::vector<std::string> RecordingObserver::Rows() const {
  std::vector<std::string> rows;
  for (const RecordedEvent& e : Of(EV_PORT_RESULT)) rows.push_back(e.a + " " + e.b + " " + e.c);
  return rows;
}
