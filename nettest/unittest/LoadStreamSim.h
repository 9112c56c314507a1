#ifndef CVN_NETTEST_UNITTEST_LOADSTREAMSIM_H
#define CVN_NETTEST_UNITTEST_LOADSTREAMSIM_H

#include <cstdint>
#include <functional>

#include "nettest/LoadStatistics.h"

// Drives LoadStatistics the way the load stream does, against a simulated
// gateway, with set ticks: packet s leaves at startTick + 20 s and its echo
// comes back after twice its one-way delay. The gateway's count in an echo is
// the number of the stream's packets it received before the one it answers
// (0 for the first); it echoes every packet unless the echo is lost on the
// way back.
class LoadStreamSim {
 public:
  enum Fate { kDelivered, kLostTo, kLostFrom, kInFlight };

  explicit LoadStreamSim(LoadStatistics& stats, uint32_t startTick = 1000)
      : stats_(stats), startTick_(startTick) {}

  uint32_t SendTick(int seq) const { return startTick_ + static_cast<uint32_t>(seq) * 20u; }

  void Send(int seq) {
    const int tick = static_cast<int>(SendTick(seq));
    stats_.AddSentRecord(LoadSentRecord{seq, tick});
    stats_.RecordSend(seq, tick);
    stats_.SetSentCount(seq + 1);
  }

  // One echo handled as the stream handles it; answers MatchReply's verdict.
  bool Echo(int seq, int gatewayCount, uint32_t receiveTick) {
    const int rx = static_cast<int>(receiveTick);
    stats_.AddEchoRecord(LoadEchoRecord{seq, 0, gatewayCount, 0, rx});
    const bool ok = stats_.MatchReply();
    stats_.RecordEcho(seq, gatewayCount, 0, rx);
    return ok;
  }

  // Sends one packet and plays its fate.
  void Packet(int seq, Fate fate, int oneWayMs = 20) {
    Send(seq);
    if (fate == kLostTo || fate == kInFlight) return;
    const int count = gatewayCount_++;
    if (fate == kLostFrom) return;
    Echo(seq, count, SendTick(seq) + 2u * static_cast<uint32_t>(oneWayMs));
  }

  // Packets first..last-1 with the fate and delay a rule gives each.
  void Run(
      int first, int last, const std::function<Fate(int)>& fate,
      const std::function<int(int)>& delay = [](int) { return 20; }) {
    for (int s = first; s < last; ++s) Packet(s, fate(s), delay(s));
  }

  void Summary() {
    stats_.Summarize(2000);
    stats_.ComputeLoss();
    stats_.ComputeWindows();
  }

  int GatewayCount() const { return gatewayCount_; }

 private:
  LoadStatistics& stats_;
  uint32_t startTick_;
  int gatewayCount_ = 0;
};

#endif
