// The TCP connect test over the whole port table against the gateway
// emulator, once with every port answering and once with every port closed,
// side by side with nmap's connect scan (-sT) of the same ports of the same
// emulator in the same run. nmap's time includes starting its process.
//
// Needs what the end-to-end tests need (root, a private network namespace):
//   unshare -n sh -c 'ip link set lo up; ip addr add 127.0.0.2/8 dev lo;
//                     build/e2e/e2e_TcpConnectBench'

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TargetRecord.h"
#include "e2e/GatewayEmulator.h"
#include "framework/unittest/PeerProcess.h"
#include "nettest/PortTable.h"
#include "nettest/TcpConnectTest.h"
#include "nettest/TestEvent.h"

namespace {

constexpr const char* kNmap = "/usr/bin/nmap";

enum Gateway { kAllOpen = 0, kAllClosed = 1 };

// The emulator accepts and logs every connection in Python, far slower than
// the kernel completes them; a pause (not timed) between two scans lets it
// drain its accept queue, which would otherwise overflow and cost a later
// scan a one-second SYN retry that measures the emulator, not the scan.
void LetTheGatewayDrain(benchmark::State& state) {
  state.PauseTiming();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  state.ResumeTiming();
}

// The two emulators for the whole run; null (with the reason) when they
// cannot run here.
e2e::GatewayEmulator* Emulator(int which, std::string* why) {
  static std::string missing;
  static std::unique_ptr<e2e::GatewayEmulator> emulators[2];
  static const bool started = [] {
    emulators[kAllOpen].reset(new e2e::GatewayEmulator);
    emulators[kAllClosed].reset(new e2e::GatewayEmulator);
    if (emulators[kAllOpen]->Start() != e2e::StartOutcome::kStarted) {
      missing = "gateway emulator: " + emulators[kAllOpen]->Error();
      return false;
    }
    const e2e::EmulatorConfig closed = e2e::EmulatorConfig().Set("tcp.open", std::vector<int>{});
    if (emulators[kAllClosed]->Start(closed) != e2e::StartOutcome::kStarted) {
      missing = "gateway emulator: " + emulators[kAllClosed]->Error();
      return false;
    }
    return true;
  }();
  *why = missing;
  return started ? emulators[which].get() : nullptr;
}

// Counts the port rows, so that a run that found nothing shows.
class RowCounter : public virtual IObserver {
 public:
  void Notify(const int& code, const std::string&, const std::string& b,
              const std::string& c) override {
    (void)b;
    if (code == EV_PORT_RESULT) ++(c == "OK" ? ok : other);
  }
  int ok = 0;
  int other = 0;
};

// The emulator that the benchmark's argument names; null, with the benchmark
// skipped, when it cannot run.
e2e::GatewayEmulator* GatewayFor(benchmark::State& state) {
  std::string why;
  e2e::GatewayEmulator* gateway = Emulator(static_cast<int>(state.range(0)), &why);
  if (gateway == nullptr) state.SkipWithError(why.c_str());
  return gateway;
}

void BM_TcpConnectTest(benchmark::State& state) {
  e2e::GatewayEmulator* gateway = GatewayFor(state);
  if (gateway == nullptr) return;
  RowCounter rows;
  g_pTestObserver = &rows;
  const AddrInfo target = TargetRecord(gateway->Address());
  for (auto _ : state) {
    {
      TcpConnectTest test("gateway");
      test.SetTarget(target);
      test.Run();
    }
    LetTheGatewayDrain(state);
  }
  g_pTestObserver = nullptr;
  const int expectedOk = state.range(0) == kAllOpen ? 39 : 0;
  if (rows.ok != expectedOk * static_cast<int>(state.iterations())) {
    state.SkipWithError("unexpected port rows");
  }
  state.counters["ports"] = static_cast<double>(PortTable::Instance()->TcpPorts().size());
}

void BM_NmapConnectScan(benchmark::State& state) {
  e2e::GatewayEmulator* gateway = GatewayFor(state);
  if (gateway == nullptr) return;
  if (access(kNmap, X_OK) != 0) {
    state.SkipWithError("nmap is not installed");
    return;
  }
  std::string ports;
  for (const std::string& p : PortTable::Instance()->TcpPorts()) {
    ports += (ports.empty() ? "" : ",") + p;
  }
  const std::vector<std::string> argv = {kNmap, "-sT", "-Pn", "-n", "-p", ports, "-oN",
                                         "/dev/null", gateway->Address()};
  for (auto _ : state) {
    if (peers::Run(argv, "/dev/null") != 0) {
      state.SkipWithError("nmap failed");
      return;
    }
    LetTheGatewayDrain(state);
  }
}

BENCHMARK(BM_TcpConnectTest)->ArgName("closed")->Arg(kAllOpen)->Arg(kAllClosed)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NmapConnectScan)->ArgName("closed")->Arg(kAllOpen)->Arg(kAllClosed)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
