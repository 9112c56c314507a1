#include "SeenTruth.h"

#include <algorithm>
#include <map>

namespace e2etest {

namespace {

bool Answered(const e2e::LoadRecord* r) {
  return r != nullptr && r->fate == "echoed" && r->echoLen == 200;
}

// Unanswered packets in a window of `n` packets ending before `end`.
void Window(const std::vector<const e2e::LoadRecord*>& bySeq, int64_t end, int64_t n,
            int64_t* covered, int64_t* lost) {
  for (int64_t s = std::max<int64_t>(0, end - n); s < end; ++s) {
    ++*covered;
    if (!Answered(bySeq[s])) ++*lost;
  }
}

}  // namespace

SeenTruth SeenTruth::Of(const std::vector<e2e::LoadRecord>& records, int64_t sent,
                        int64_t inFlight) {
  SeenTruth t;
  t.newest = sent - 1 - inFlight;
  std::vector<const e2e::LoadRecord*> bySeq(static_cast<size_t>(std::max<int64_t>(sent, 0)),
                                            nullptr);
  for (const e2e::LoadRecord& r : records) {
    if (r.stream == 0 && static_cast<int64_t>(r.seq) < sent) bySeq[r.seq] = &r;
  }

  int64_t to = 0, from = 0;   // the open gap's losses
  int64_t fromSinceRestart = 0;
  bool restartInGap = false;
  for (int64_t s = 0; s <= t.newest; ++s) {
    const e2e::LoadRecord* r = bySeq[s];
    if (r != nullptr && r->restart) {
      ++t.restarts;
      restartInGap = true;
      fromSinceRestart = 0;
    }
    if (!Answered(r)) {
      if (r != nullptr && r->fate != "dropped_to") {
        ++from;
        ++fromSinceRestart;
      } else {
        ++to;
      }
      continue;
    }
    ++t.received;
    if (r->dup) ++t.duplicates;
    if (restartInGap) {
      to += from - fromSinceRestart;
      from = fromSinceRestart;
    }
    if (to > 0) t.toRuns.push_back(to);
    if (from > 0) t.fromRuns.push_back(from);
    t.lostTo += to;
    t.lostFrom += from;
    t.longestTo = std::max(t.longestTo, to);
    t.longestFrom = std::max(t.longestFrom, from);
    to = from = fromSinceRestart = 0;
    restartInGap = false;
  }

  // The tester took the echoes in the order the gateway sent them.
  std::multimap<double, int64_t> bySent;
  for (int64_t s = 0; s <= t.newest; ++s) {
    if (Answered(bySeq[s])) bySent.emplace(bySeq[s]->sentMs, s);
  }
  int64_t highest = -1;
  for (const auto& e : bySent) {
    if (e.second < highest) ++t.outOfSequence;
    highest = std::max(highest, e.second);
  }

  // A second before the end, or after the newest answer when that is later.
  const int64_t end = std::max(sent - 50, t.newest + 1);
  Window(bySeq, end, 50, &t.shortCovered, &t.shortLost);
  Window(bySeq, end, 1000, &t.longCovered, &t.longLost);
  return t;
}

}  // namespace e2etest
