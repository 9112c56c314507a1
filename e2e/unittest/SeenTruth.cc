#include "SeenTruth.h"

#include <algorithm>
#include <map>

namespace e2etest {

namespace {

bool Echoed(const e2e::LoadRecord& r) { return r.fate == "echoed" && r.echoLen == 200; }

// Every copy the gateway handled of one packet (two when it was doubled on
// the way there).
struct Packet {
  std::vector<const e2e::LoadRecord*> copies;
  bool Answered() const {
    return std::any_of(copies.begin(), copies.end(), [](const e2e::LoadRecord* r) { return Echoed(*r); });
  }
  bool Handled() const {
    return std::any_of(copies.begin(), copies.end(),
                       [](const e2e::LoadRecord* r) { return r->fate != "dropped_to"; });
  }
  bool Restart() const {
    return std::any_of(copies.begin(), copies.end(), [](const e2e::LoadRecord* r) { return r->restart; });
  }
};

void AddRun(int64_t length, std::vector<int64_t>& runs, int64_t& longest, int64_t& total) {
  if (length == 0) return;
  runs.push_back(length);
  longest = std::max(longest, length);
  total += length;
}

}  // namespace

SeenTruth SeenTruth::Of(const std::vector<e2e::LoadRecord>& records, int64_t sent, int64_t judged,
                        int64_t taken) {
  SeenTruth t;
  std::vector<Packet> bySeq(static_cast<size_t>(std::max<int64_t>(sent, 0)));
  for (const e2e::LoadRecord& r : records) {
    if (r.stream == 0 && static_cast<int64_t>(r.seq) < sent) bySeq[r.seq].copies.push_back(&r);
  }

  int64_t to = 0, from = 0;  // the open run's losses
  int64_t fromSinceRestart = 0;
  bool restartInRun = false;
  int64_t restartsPending = 0;
  for (int64_t s = 0; s < judged; ++s) {
    const Packet& p = bySeq[s];
    if (p.Restart()) {
      ++restartsPending;
      restartInRun = true;
      fromSinceRestart = 0;
    }
    if (!p.Answered()) {
      if (p.Handled()) {
        ++from;
        ++fromSinceRestart;
      } else {
        ++to;
      }
      continue;
    }
    ++t.answeredJudged;
    // A restart shows in the first echo after it.
    t.restarts += restartsPending;
    restartsPending = 0;
    if (restartInRun) {
      to += from - fromSinceRestart;
      from = fromSinceRestart;
    }
    AddRun(to, t.toRuns, t.longestTo, t.lostTo);
    AddRun(from, t.fromRuns, t.longestFrom, t.lostFrom);
    to = from = fromSinceRestart = 0;
    restartInRun = false;
  }
  // No count after the last answer: the way of what follows is not known.
  AddRun(to + from, t.toRuns, t.longestTo, t.lostTo);

  // The tester took the echoes in the order the gateway sent them, the
  // first `taken` of them (the later ones were still on their way); every
  // echo after the first of an answered packet is a duplicate.
  struct Echo {
    int64_t seq;
    int64_t copies;
  };
  std::multimap<double, Echo> bySent;
  for (int64_t s = 0; s < sent; ++s) {
    double first = -1;
    int64_t echoes = 0;
    for (const e2e::LoadRecord* r : bySeq[s].copies) {
      if (!Echoed(*r)) continue;
      echoes += r->dup ? 2 : 1;
      if (first < 0 || r->sentMs < first) first = r->sentMs;
    }
    if (echoes > 0) bySent.emplace(first, Echo{s, echoes});
  }
  int64_t highest = -1;
  int64_t took = 0;
  for (const auto& e : bySent) {
    if (took++ == taken) break;
    t.duplicates += e.second.copies - 1;
    if (e.second.seq < highest) ++t.outOfSequence;
    highest = std::max(highest, e.second.seq);
  }

  auto window = [&](int64_t n, int64_t* covered, int64_t* lost) {
    for (int64_t s = std::max<int64_t>({0, judged - n, sent - 1050}); s < judged; ++s) {
      ++*covered;
      if (!bySeq[s].Answered()) ++*lost;
    }
  };
  window(50, &t.shortCovered, &t.shortLost);
  window(1000, &t.longCovered, &t.longLost);
  return t;
}

}  // namespace e2etest
