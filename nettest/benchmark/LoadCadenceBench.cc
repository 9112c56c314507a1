// How steadily the load stream leaves: inter-departure times of its 200-byte
// packets on loopback over a timed run, and the CPU time of the thread that
// streams, side by side with iperf3 sending the same packet rate and size
// (-u -b 80k -l 200) at the same time. Departures are taken from the kernel's
// time stamps of the packets on lo, the same way for both senders.
//
// Needs root in a private network namespace (packet capture, iperf3 on
// loopback):
//   unshare -n sh -c 'ip link set lo up; build/nettest/nettest_LoadCadenceBench'
// CVN_CADENCE_SECONDS shortens the run (default 60).

#include <benchmark/benchmark.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/KrOsaThread.h"
#include "net/SocketConstants.h"
#include "framework/unittest/PeerProcess.h"
#include "nettest/LoadTest.h"

namespace {

constexpr const char* kIperf = "/usr/bin/iperf3";
constexpr size_t kPayload = 200;

int64_t NowNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Departure stamps (ns) of outgoing UDP datagrams of 200 bytes on lo, by
// destination port.
class Capture {
 public:
  Capture(uint16_t portA, uint16_t portB) : portA_(portA), portB_(portB) {
    fd_ = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (fd_ < 0) return;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const timeval tick{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~Capture() {
    Finish();
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  void Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<int64_t>& A() const { return a_; }
  const std::vector<int64_t>& B() const { return b_; }

 private:
  void Loop() {
    uint8_t packet[2048];
    char control[256];
    while (!stop_) {
      sockaddr_ll from{};
      iovec io{packet, sizeof packet};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &io;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fd_, &msg, 0);
      // Loopback hands a sent packet on to its receiver at once, in the
      // sender's own call: its arrival stamp is its departure. Kernels that
      // also show an outgoing copy would count it twice.
      if (n < static_cast<ssize_t>(sizeof(iphdr) + sizeof(udphdr)) ||
          from.sll_pkttype != PACKET_HOST)
        continue;
      const auto* ip = reinterpret_cast<const iphdr*>(packet);
      if (ip->protocol != IPPROTO_UDP) continue;
      const auto* udp = reinterpret_cast<const udphdr*>(packet + ip->ihl * 4);
      if (ntohs(udp->len) != sizeof(udphdr) + kPayload) continue;
      int64_t stamp = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec t;
          std::memcpy(&t, CMSG_DATA(c), sizeof t);
          stamp = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
      }
      const uint16_t port = ntohs(udp->dest);
      if (port == portA_) a_.push_back(stamp);
      if (port == portB_) b_.push_back(stamp);
    }
  }

  uint16_t portA_, portB_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int64_t> a_, b_;  // written by the capture thread, read after Finish
};

// Plays the gateway: echoes each load packet with the count of the packets
// it received before it.
class EchoGateway {
 public:
  explicit EchoGateway(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval tick{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
    thread_ = std::thread([this] {
      uint8_t b[kPayload];
      uint32_t count = 0;
      while (!stop_) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n != static_cast<ssize_t>(kPayload)) continue;
        const uint32_t word = htonl(count++);
        std::memcpy(b + 8, &word, 4);
        sendto(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    });
  }
  ~EchoGateway() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class BenchLoadTest : public LoadTest {
 public:
  BenchLoadTest(uint16_t port, int seconds)
      : Test("127.0.0.1"), LoadTest("127.0.0.1", false, false, seconds) {
    port_ = port;
    AddrInfo record(0, wynet::kAfInet, wynet::kSockDgram, wynet::kIpProtoUdp);
    record.address = SockAddr("127.0.0.1", "0");
    record.addressLength = record.address.Length();
    SetTarget(record);
    statistics_ = &stats_;
  }

 private:
  LoadStatistics stats_{1};
};

bool TcpListening(uint16_t port) {
  std::FILE* f = std::fopen("/proc/net/tcp", "r");
  if (f == nullptr) return false;
  char line[512], wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  bool listening = false;
  while (!listening && std::fgets(line, sizeof line, f) != nullptr) {
    char local[64], remote[64], state[8];
    if (std::sscanf(line, "%*s %63s %63s %7s", local, remote, state) != 3) continue;
    const size_t n = std::strlen(local);
    listening = n > 5 && std::strcmp(local + n - 5, wanted) == 0 && std::strcmp(state, "0A") == 0;
  }
  std::fclose(f);
  return listening;
}

// Intervals between departures in ms, and what they say about the cadence.
void Report(benchmark::State& state, const char* who, std::vector<int64_t> stamps, double cpuMs,
            double wallS) {
  std::sort(stamps.begin(), stamps.end());
  std::vector<double> gaps, deviations;
  for (size_t i = 1; i < stamps.size(); ++i) {
    const double gap = (stamps[i] - stamps[i - 1]) / 1e6;
    gaps.push_back(gap);
    deviations.push_back(std::fabs(gap - 20.0));
  }
  if (gaps.empty()) return;
  std::sort(gaps.begin(), gaps.end());
  std::sort(deviations.begin(), deviations.end());
  const auto at = [](const std::vector<double>& v, double q) {
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
  };
  const std::string p = who;
  state.counters[p + "_packets"] = static_cast<double>(stamps.size());
  state.counters[p + "_median_ms"] = at(gaps, 0.5);
  state.counters[p + "_p1_ms"] = at(gaps, 0.01);
  state.counters[p + "_p99_ms"] = at(gaps, 0.99);
  state.counters[p + "_p99_dev_ms"] = at(deviations, 0.99);
  state.counters[p + "_max_dev_ms"] = deviations.back();
  state.counters[p + "_cpu_ms"] = cpuMs;
  state.counters[p + "_cpu_pct"] = cpuMs / 10.0 / wallS;
}

void BM_LoadCadence(benchmark::State& state) {
  if (access(kIperf, X_OK) != 0) {
    state.SkipWithError("iperf3 is not installed");
    return;
  }
  const char* env = std::getenv("CVN_CADENCE_SECONDS");
  const int seconds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 60;
  // The stream raises the process's priority; iperf3 starts from the same.
  KROSA::RaiseProcessPriority();

  for (auto _ : state) {
    const uint16_t ours = peers::FreeUdpPort();
    const uint16_t theirs = static_cast<uint16_t>(ours == 5201 ? 5202 : 5201);
    Capture capture(ours, theirs);
    if (!capture.Ok()) {
      state.SkipWithError("no packet capture on lo (needs root in a network namespace)");
      return;
    }
    EchoGateway gateway(ours);
    const std::string port = std::to_string(theirs);
    pid_t server = peers::Spawn({kIperf, "-s", "-1", "-B", "127.0.0.1", "-p", port}, "/dev/null");
    for (int i = 0; i < 500 && !TcpListening(theirs); ++i) usleep(10000);
    pid_t client = peers::Spawn({kIperf, "-c", "127.0.0.1", "-p", port, "-u", "-b", "80k", "-l",
                                 "200", "-t", std::to_string(seconds)},
                                "/dev/null");

    BenchLoadTest stream(ours, seconds);
    const int64_t wall0 = NowNs(CLOCK_MONOTONIC);
    const int64_t cpu0 = NowNs(CLOCK_THREAD_CPUTIME_ID);
    stream.Run();
    const double ourCpuMs = (NowNs(CLOCK_THREAD_CPUTIME_ID) - cpu0) / 1e6;
    const double ourWallS = (NowNs(CLOCK_MONOTONIC) - wall0) / 1e9;

    int status = 0;
    rusage usage{};
    double theirCpuMs = 0;
    if (client > 0 && wait4(client, &status, 0, &usage) == client) {
      theirCpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    peers::Stop(server);
    capture.Finish();
    Report(state, "corvane", capture.A(), ourCpuMs, ourWallS);
    Report(state, "iperf3", capture.B(), theirCpuMs, seconds);
  }
}

BENCHMARK(BM_LoadCadence)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
