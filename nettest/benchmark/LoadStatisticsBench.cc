// Cost of the load statistics at the load stream's pace: one packet and its
// echo every 20 ms, one summary (Summarize, ComputeLoss, ComputeWindows)
// every 2 seconds, over a simulated day.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "nettest/LoadStatistics.h"

namespace {

constexpr int kPacketsPerSummary = 100;     // 2 s at 50 packets/s
constexpr int kPacketsPerDay = 86400 * 50;  // 4.32 million
constexpr int kPacketsPerHour = 3600 * 50;

// Resident set size in KiB, from the kernel's view of this process.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

// The send tick of packet `seq`: one every 20 ms.
uint32_t TickOf(int seq) { return 1000u + static_cast<uint32_t>(seq) * 20u; }

// A gateway with some of everything: loss each way in bursts, jittery delays,
// an occasional duplicate.
class Stream {
 public:
  explicit Stream(LoadStatistics& stats) : stats_(stats) {}

  // The next packet sent, as the stream records it; answers its number.
  int Send() {
    const int seq = seq_++;
    const int tick = static_cast<int>(TickOf(seq));
    stats_.AddSentRecord(LoadSentRecord{seq, tick});
    stats_.RecordSend(seq, tick);
    stats_.SetSentCount(seq_);
    return seq;
  }

  void Packet() {
    const int seq = Send();
    const uint32_t tick = TickOf(seq);
    if (seq % 97 == 13 || seq % 5000 < 12) return;  // lost towards the gateway
    const int count = count_++;  // packets the gateway received before this one
    if (seq % 89 == 40) return;  // lost from the gateway
    const int oneWay = 18 + static_cast<int>((static_cast<uint32_t>(seq) * 2654435761u) >> 29);
    Echo(seq, count, tick + 2u * static_cast<uint32_t>(oneWay));
    if (seq % 1000 == 500) Echo(seq, count, tick + 2u * static_cast<uint32_t>(oneWay) + 3u);  // duplicate
  }

  void Summary() {
    stats_.ComputeLoss();
    stats_.Summarize(2000);
    stats_.ComputeWindows();
  }

  // The gateway numbers the stream anew from the next packet on.
  void Renumber() { base_ = seq_; }
  // A datagram in the echo's shape that answers nothing sent: the most an
  // echo costs the matching, which looks through every numbering, and then
  // for its tick (one between two sends of the last 1050) through every
  // packet held.
  void Stranger() {
    const uint32_t between = TickOf(seq_ - 500) + 7u;
    stats_.AddEchoRecord(LoadEchoRecord{-7, static_cast<int>(between), 5, 0, 0});
    stats_.MatchReply();
  }

  // The echo of packet `seq` with the gateway's count, taken at `receiveTick`.
  void Echo(int seq, int count, uint32_t receiveTick) {
    const int rx = static_cast<int>(receiveTick);
    const int tick = static_cast<int>(TickOf(seq));
    stats_.AddEchoRecord(LoadEchoRecord{seq - base_, tick, count, 0, rx});
    stats_.MatchReply();
  }

 private:

  LoadStatistics& stats_;
  int seq_ = 0;
  int count_ = 0;
  int base_ = 0;
};

// One packet sent and its echo handled, as the stream does under the lock.
void BM_PacketAndEcho(benchmark::State& state) {
  auto stats = std::make_unique<LoadStatistics>(1);
  Stream stream(*stats);
  for (int i = 0; i < 2000; ++i) stream.Packet();
  for (auto _ : state) stream.Packet();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketAndEcho);

// Eight restarts of the gateway that numbered the stream anew: the most
// numberings the matching keeps to look through.
void RestartEightTimes(Stream& stream) {
  for (int r = 0; r < 8; ++r) {
    stream.Renumber();
    for (int i = 0; i < 300; ++i) stream.Packet();
  }
}

// One packet and its echo after eight restarts.
void BM_PacketAndEchoAfterRestarts(benchmark::State& state) {
  auto stats = std::make_unique<LoadStatistics>(1);
  Stream stream(*stats);
  RestartEightTimes(stream);
  for (auto _ : state) stream.Packet();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketAndEchoAfterRestarts);

// An echo-shaped datagram that answers nothing, after eight restarts.
void BM_EchoAnsweringNothing(benchmark::State& state) {
  auto stats = std::make_unique<LoadStatistics>(1);
  Stream stream(*stats);
  RestartEightTimes(stream);
  for (auto _ : state) stream.Stranger();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EchoAnsweringNothing);

// One 2-second summary on a full ring.
void BM_Summary(benchmark::State& state) {
  auto stats = std::make_unique<LoadStatistics>(1);
  Stream stream(*stats);
  for (int i = 0; i < 2000; ++i) stream.Packet();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kPacketsPerSummary; ++i) stream.Packet();
    state.ResumeTiming();
    stream.Summary();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Summary);

// A path that loses a fifth of the packets each way and lets every other
// pair of packets overtake each other on the way to the gateway, their
// echoes coming back in send order: the counts no echo carried are placed
// among many gaps. One packet and its echo, with a summary every 100
// packets, per item.
void BM_HeavyLossWithOvertaking(benchmark::State& state) {
  auto stats = std::make_unique<LoadStatistics>(1);
  Stream stream(*stats);
  int count = 0;
  auto lost = [](int s, uint32_t salt) { return ((static_cast<uint32_t>(s) ^ salt) * 2654435761u) >> 24 < 51u; };
  auto pair = [&] {
    const int first = stream.Send();
    stream.Send();
    // The gateway handles the pair, the second first every other time.
    int counts[2] = {-1, -1};
    const bool swapped = (first / 2) % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const int at = swapped ? 1 - k : k;
      if (!lost(first + at, 0x5bd1e995u)) counts[at] = count++;
    }
    for (int k = 0; k < 2; ++k) {
      const int s = first + k;
      if (counts[k] >= 0 && !lost(s, 0x1b873593u)) stream.Echo(s, counts[k], TickOf(s) + 60u);
    }
    if ((first + 2) % kPacketsPerSummary == 0) stream.Summary();
  };
  for (int i = 0; i < 2000; ++i) pair();
  for (auto _ : state) pair();
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_HeavyLossWithOvertaking);

// A whole day: 4.32 million packets and 43200 summaries. Reports the share
// of one core the statistics take at 50 packets/s and the memory growth
// after the first hour, which must stay flat.
void BM_SimulatedDay(benchmark::State& state) {
  long growthKb = 0;
  size_t sentList = 0, echoList = 0, jitter = 0, perMinute = 0;
  for (auto _ : state) {
    auto stats = std::make_unique<LoadStatistics>(1);
    Stream stream(*stats);
    long afterHourKb = 0;
    for (int p = 1; p <= kPacketsPerDay; ++p) {
      stream.Packet();
      if (p % kPacketsPerSummary == 0) stream.Summary();
      if (p == kPacketsPerHour) afterHourKb = ResidentKb();
    }
    growthKb = ResidentKb() - afterHourKb;
    sentList = stats->GetSentListSize();
    echoList = stats->GetEchoListSize();
    jitter = stats->GetJitterHistory().size();
    perMinute = stats->GetLossPerMinute().size();
    benchmark::DoNotOptimize(stats->FormatCsvLine());
  }
  state.counters["rss_growth_after_1h_kb"] = static_cast<double>(growthKb);
  state.counters["sent_list"] = static_cast<double>(sentList);
  state.counters["echo_list"] = static_cast<double>(echoList);
  state.counters["jitter_history"] = static_cast<double>(jitter);
  state.counters["loss_per_minute"] = static_cast<double>(perMinute);
  state.SetItemsProcessed(state.iterations() * kPacketsPerDay);
}
BENCHMARK(BM_SimulatedDay)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
