#pragma once
// Runs e2e/gateway_emulator.py as a child process playing the VRX gateway on
// an address of its own, for end-to-end tests (see e2e/README.md).
//
//   e2e::GatewayEmulator gateway;
//   CVN_START_EMULATOR(gateway, e2e::EmulatorConfig().Set("sip.mode", "silent"));
//   ... aim the program under test at gateway.Address() ...
//   gateway.Stop();
//   for (const e2e::PacketRecord& r : gateway.Packets("sip")) ...
//
// Each instance listens on a 127.0.0.0/8 address that no other instance of any
// process uses at the same time (and on an IPv6 address of its own when the
// config enables it), so tests and test programs may run emulators in
// parallel inside one network namespace.
//
// The emulator needs a private network namespace with root (the suite runs
// under `unshare -n`); it runs in the namespace of the thread that starts it,
// so a test may start it inside a namespace of its own (NetNamespace). Where
// it cannot run, Start answers kNoEnvironment and CVN_START_EMULATOR skips
// the test, or fails it when the variable CI is set.
//
// One object is used by one thread at a time; separate objects are independent.

#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e/EmulatorConfig.h"
#include "e2e/EmulatorLog.h"
#include "framework/unittest/PeerProcess.h"

namespace e2e {

enum class StartOutcome {
  kStarted,
  kNoEnvironment,  // no private network namespace, no privilege, no python3 or nft
  kFailed,         // a bad config, or the emulator broke: a fault to report
};

class GatewayEmulator {
 public:
  GatewayEmulator() = default;
  // Stops the emulator; removes its directory unless the current test failed
  // or CVN_EMU_KEEP is set, in which case the directory's path is printed.
  ~GatewayEmulator();
  GatewayEmulator(const GatewayEmulator&) = delete;
  GatewayEmulator& operator=(const GatewayEmulator&) = delete;

  // Starts an emulator and waits (at most 20 s) until every socket is bound.
  // Only once per object.
  StartOutcome Start(const EmulatorConfig& config = EmulatorConfig());
  // Why Start did not answer kStarted, with the emulator's standard error.
  const std::string& Error() const { return error_; }

  // The gateway's IPv4 address ("127.B.C.D"), and its IPv6 address when the
  // config enabled one (else empty).
  const std::string& Address() const { return address_; }
  const std::string& Address6() const { return address6_; }
  // An IPv4 address of this instance that nobody listens on; replies come from
  // it when a service's "reply_from" names the address "stranger".
  const std::string& StrangerAddress() const { return stranger_; }
  pid_t Pid() const { return pid_; }
  // The instance's directory: config.json, packets.jsonl, groundtruth.jsonl, stderr.txt.
  const std::string& Dir() const { return dir_; }

  // SIGTERM, then SIGKILL when it has not ended within 5 s. The emulator's
  // exit code: 0 for a clean stop; -1 when it had to be killed or was not
  // running. The logs stay readable until the object is destroyed.
  int Stop();
  // True while the child process has not ended.
  bool Running();

  // The packet log (all of it, or one service's records).
  std::vector<PacketRecord> Packets() const;
  std::vector<PacketRecord> Packets(const std::string& service) const;
  // Waits (bounded) until the log holds at least `count` records of `service`.
  bool WaitForPackets(const std::string& service, size_t count, int timeoutMs) const;

  // The ground truth of the load echo, ordered by stream and arrival index.
  // While the emulator runs it holds the packets whose fate is settled (a
  // packet still on its way to the gateway, or an echo still waiting for its
  // delay, is not there yet); after Stop, all.
  std::vector<LoadRecord> LoadRecords() const;
  // Totals counted from LoadRecords().
  LoadTotals Totals() const;
  // The totals the emulator itself wrote when it stopped; false before that.
  bool EmulatorTotals(LoadTotals* totals) const;

  std::string Stderr() const;

 private:
  StartOutcome StartAt(const EmulatorConfig& config, unsigned slot);
  StartOutcome WaitReady(int readFd);

  std::string address_;
  std::string address6_;
  std::string stranger_;
  std::string dir_;
  std::string error_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

}  // namespace e2e

// Starts `emu` with `config` inside a TEST body or a SetUp (a void function):
// skips the test when the environment lacks what the emulator needs (fails
// instead under CI), and fails it on any other start failure.
#define CVN_START_EMULATOR(emu, config)                                                  \
  do {                                                                                    \
    const ::e2e::StartOutcome cvnOutcome = (emu).Start(config);                           \
    if (cvnOutcome == ::e2e::StartOutcome::kNoEnvironment && !::peers::UnderCi()) {       \
      GTEST_SKIP() << "gateway emulator unavailable: " << (emu).Error();                  \
    }                                                                                     \
    ASSERT_EQ(cvnOutcome, ::e2e::StartOutcome::kStarted) << (emu).Error();                \
  } while (0)
