#ifndef CVN_NETTEST_UNITTEST_PATHSIM_H
#define CVN_NETTEST_UNITTEST_PATHSIM_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "nettest/LoadStatistics.h"

// A load stream over a simulated path to a simulated gateway, fed to
// LoadStatistics in time order as the load stream feeds it: a packet every
// 20 ms, a summary every 2 s from the first send, and after the last send
// the echoes still on their way for as long as the statistics ask, then the
// last summary.
//
// Each packet takes its own path: a delay on the way to the gateway (so
// packets can overtake each other there), a delay on the way back, losses
// either way, copies either way. The gateway handles packets in the order
// they reach it (ties in send order) and gives each handled copy the next
// count from 0; a restart before a packet starts the count from 0 again,
// and a renumbering restart numbers the echoes from that packet on too.
class PathSim {
 public:
  struct Path {
    int toMs = 10;
    int fromMs = 10;
    bool lostTo = false;
    bool lostFrom = false;  // every copy's echo
    bool doubledTo = false;
    bool copyLostFrom = false;  // the echo of the copy made on the way there
    int copyLaterMs = 0;        // how much later than the first the copy's echo comes
    bool doubledFrom = false;
    int doubledFromLaterMs = 0;  // how much later the echo's second copy comes
    bool restart = false;  // the gateway restarts when it handles this packet
    bool renumber = false;
  };

  // What became of a packet: handled (counted at least once) and answered
  // (an echo reached the tester before the run's last summary), how many of
  // its echoes the tester took, and whether one was still on its way when
  // the run ended.
  struct Fate {
    bool handled = false;
    bool answered = false;
    bool restartHere = false;
    int echoes = 0;
    bool onTheWay = false;
  };

  explicit PathSim(LoadStatistics& stats, uint32_t startTick = 1000)
      : stats_(stats), startTick_(startTick) {}

  // The send tick of packet s; packets sent in one burst may share one.
  std::function<uint32_t(int)> sendTick = [this](int s) {
    return startTick_ + 20u * static_cast<uint32_t>(s);
  };
  bool echoTicks = true;

  void Run(int packets, const std::function<Path(int)>& path) {
    std::vector<Path> paths;
    for (int s = 0; s < packets; ++s) paths.push_back(path(s));
    fates_.assign(packets, Fate{});

    // The gateway: handles what reaches it, in arrival order.
    struct Handling {
      int64_t at;
      int seq;
      int copy;
    };
    std::vector<Handling> handled;
    for (int s = 0; s < packets; ++s) {
      if (paths[s].lostTo) continue;
      const int64_t at = Time(sendTick(s)) + paths[s].toMs;
      handled.push_back(Handling{at, s, 0});
      if (paths[s].doubledTo) handled.push_back(Handling{at, s, 1});
    }
    std::stable_sort(handled.begin(), handled.end(), [](const Handling& a, const Handling& b) {
      return a.at != b.at ? a.at < b.at : (a.seq != b.seq ? a.seq < b.seq : a.copy < b.copy);
    });
    struct Echo {
      int64_t at;
      uint32_t word;
      uint32_t tick;
      int count;
      int seq;
      int order;
    };
    std::vector<Echo> echoes;
    int count = 0;
    int base = 0;
    int order = 0;
    for (const Handling& h : handled) {
      const Path& p = paths[h.seq];
      if (h.copy == 0 && p.restart) {
        count = 0;
        if (p.renumber) base = h.seq;
        fates_[h.seq].restartHere = true;
      }
      fates_[h.seq].handled = true;
      const int given = count++;
      if (p.lostFrom || (h.copy == 1 && p.copyLostFrom)) continue;
      const uint32_t word = static_cast<uint32_t>(h.seq - base);
      const uint32_t tick = echoTicks ? sendTick(h.seq) : 0u;
      const int64_t at = h.at + p.fromMs + (h.copy == 1 ? p.copyLaterMs : 0);
      echoes.push_back(Echo{at, word, tick, given, h.seq, order++});
      if (p.doubledFrom)
        echoes.push_back(Echo{at + p.doubledFromLaterMs, word, tick, given, h.seq, order++});
    }
    std::stable_sort(echoes.begin(), echoes.end(), [](const Echo& a, const Echo& b) {
      return a.at != b.at ? a.at < b.at : a.order < b.order;
    });

    // The tester.
    size_t next = 0;
    auto takeEchoesUpTo = [&](int64_t t) {
      for (; next < echoes.size() && echoes[next].at <= t; ++next) {
        const Echo& e = echoes[next];
        stats_.AddEchoRecord(LoadEchoRecord{static_cast<int>(e.word), static_cast<int>(e.tick),
                                            e.count, 0, static_cast<int>(Tick(e.at))});
        stats_.MatchReply();
        fates_[e.seq].answered = true;
        ++fates_[e.seq].echoes;
      }
    };
    int64_t nextSummary = Time(sendTick(0));
    for (int s = 0; s < packets; ++s) {
      const int64_t at = Time(sendTick(s));
      takeEchoesUpTo(at - 1);
      while (nextSummary < at) Summary(nextSummary, takeEchoesUpTo);
      stats_.AddSentRecord(LoadSentRecord{s, static_cast<int>(sendTick(s))});
      stats_.RecordSend(s, static_cast<int>(sendTick(s)));
      stats_.SetSentCount(s + 1);
      takeEchoesUpTo(at);
      if (nextSummary == at) Summary(nextSummary, takeEchoesUpTo);
    }
    // The grace, in the stream's steps of at most 20 ms.
    int64_t t = Time(sendTick(packets - 1));
    for (int passes = 0; passes < 1000; ++passes) {
      const int grace = stats_.EndGraceMs(static_cast<int>(Tick(t)));
      if (grace <= 0) break;
      t += std::min(grace, 20);
      takeEchoesUpTo(t);
    }
    Summary(t, takeEchoesUpTo, true);
    for (; next < echoes.size(); ++next) fates_[echoes[next].seq].onTheWay = true;
  }

  const std::vector<Fate>& Fates() const { return fates_; }

 private:
  // Time runs in 64 bits from the start tick; the statistics see its low 32.
  int64_t Time(uint32_t tick) const { return static_cast<int64_t>(tick - startTick_); }
  uint32_t Tick(int64_t time) const { return startTick_ + static_cast<uint32_t>(time); }

  // The stream's summary at `at`, which moves on to the next one's time.
  template <typename Take>
  void Summary(int64_t& at, Take& take, bool runEnded = false) {
    take(at);
    stats_.SetNow(static_cast<int>(Tick(at)));
    if (runEnded) stats_.SetRunEnded();
    stats_.ComputeLoss();
    stats_.Summarize(2000);
    stats_.ComputeWindows();
    at += 2000;
  }

  LoadStatistics& stats_;
  uint32_t startTick_;
  std::vector<Fate> fates_;
};

#endif
