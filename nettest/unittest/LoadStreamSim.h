#ifndef CVN_NETTEST_UNITTEST_LOADSTREAMSIM_H
#define CVN_NETTEST_UNITTEST_LOADSTREAMSIM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "nettest/LoadStatistics.h"

// Drives LoadStatistics the way the load stream does, against a simulated
// gateway, with set ticks: packet s leaves at startTick + 20 s and its echo
// comes back after twice its one-way delay. The gateway's count in an echo is
// the number of the stream's packets it received before the one it answers
// (0 for the first); it echoes every packet, with the packet's sequence word
// and tick, unless the echo is lost on the way back.
class LoadStreamSim {
 public:
  enum Fate {
    kDelivered,
    kLostTo,
    kLostFrom,
    kInFlight,   // not answered (yet); the gateway has not seen it
    kLate,       // answered, but after the echo of the next delivered packet
    kDuplicate,  // answered twice
  };

  explicit LoadStreamSim(LoadStatistics& stats, uint32_t startTick = 1000)
      : stats_(stats), startTick_(startTick) {}

  uint32_t SendTick(int seq) const { return startTick_ + static_cast<uint32_t>(seq) * 20u; }

  void Send(int seq) {
    const int tick = static_cast<int>(SendTick(seq));
    MoveClock(static_cast<uint32_t>(tick));
    stats_.AddSentRecord(LoadSentRecord{seq, tick});
    stats_.RecordSend(seq, tick);
    stats_.SetSentCount(seq + 1);
  }

  // One echo handled as the stream handles it; answers MatchReply's verdict.
  bool EchoWord(uint32_t word, uint32_t tick, int gatewayCount, uint32_t receiveTick) {
    MoveClock(receiveTick);
    stats_.AddEchoRecord(LoadEchoRecord{static_cast<int>(word), static_cast<int>(tick),
                                        gatewayCount, 0, static_cast<int>(receiveTick)});
    return stats_.MatchReply();
  }
  // An echo of packet seq as the gateway now numbers it.
  bool Echo(int seq, int gatewayCount, uint32_t receiveTick) {
    return EchoWord(Word(seq), Tick(seq), gatewayCount, receiveTick);
  }

  // The gateway restarts at the next packet it receives: its count starts
  // from 0 again, and with `renumber` its sequence words too.
  void RestartGateway(bool renumber) {
    restartPending_ = true;
    renumberPending_ = renumber;
  }

  // Sends one packet and plays its fate.
  void Packet(int seq, Fate fate, int oneWayMs = 20) {
    Send(seq);
    if (fate == kLostTo || fate == kInFlight) return;
    if (restartPending_) {
      restartPending_ = false;
      gatewayCount_ = 0;
      if (renumberPending_) renumberBase_ = seq;
    }
    const int count = gatewayCount_++;
    if (fate == kLostFrom) return;
    const uint32_t at = SendTick(seq) + 2u * static_cast<uint32_t>(oneWayMs);
    if (fate == kLate) {
      late_.push_back(Held{Word(seq), Tick(seq), count, at});
      return;
    }
    Echo(seq, count, at);
    if (fate == kDuplicate) Echo(seq, count, at + 1);
    for (const Held& h : late_) EchoWord(h.word, h.tick, h.count, at + 1);
    late_.clear();
  }

  // Packets first..last-1 with the fate and delay a rule gives each.
  void Run(
      int first, int last, const std::function<Fate(int)>& fate,
      const std::function<int(int)>& delay = [](int) { return 20; }) {
    for (int s = first; s < last; ++s) Packet(s, fate(s), delay(s));
  }

  // A summary as the stream makes it every 2 s, at the newest tick the
  // stream has seen; and its last one, after the grace in which the stream
  // takes the echoes still on their way (none come in it here).
  void Summary() {
    stats_.SetNow(static_cast<int>(clock_));
    stats_.ComputeLoss();
    stats_.Summarize(2000);
    stats_.ComputeWindows();
  }
  void FinalSummary() {
    clock_ += static_cast<uint32_t>(stats_.EndGraceMs(static_cast<int>(clock_)));
    stats_.SetNow(static_cast<int>(clock_));
    stats_.SetRunEnded();
    Summary();
  }
  // Lets time pass with nothing sent or received.
  void Wait(uint32_t ms) { clock_ += ms; }
  uint32_t Now() const { return clock_; }

  int GatewayCount() const { return gatewayCount_; }
  // Whether the gateway echoes the send tick it was sent.
  bool echoTicks = true;

 private:
  struct Held {
    uint32_t word;
    uint32_t tick;
    int count;
    uint32_t at;
  };
  void MoveClock(uint32_t tick) {
    if (static_cast<int32_t>(tick - clock_) > 0) clock_ = tick;
  }
  uint32_t Word(int seq) const { return static_cast<uint32_t>(seq - renumberBase_); }
  uint32_t Tick(int seq) const { return echoTicks ? SendTick(seq) : 0u; }
  LoadStatistics& stats_;
  uint32_t startTick_;
  uint32_t clock_ = startTick_;
  int gatewayCount_ = 0;
  int renumberBase_ = 0;
  bool restartPending_ = false;
  bool renumberPending_ = false;
  std::vector<Held> late_;
};

#endif
