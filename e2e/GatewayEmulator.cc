/*
 * Runs the gateway emulator script under python3 as a child process for one test. Start checks the
 * config and the interpreter, makes a temporary directory, and retries StartAt on new address
 * slots while the child exits with the in-use code. StartAt writes the config together with the
 * harness's own keys, spawns the child, and WaitReady waits for its READY line. The accessors
 * reread the log files in that directory. The destructor stops the child and removes the files
 * unless the test failed or CVN_EMU_KEEP is set.
 */
#include "e2e/GatewayEmulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#ifndef PICOJSON_USE_INT64
#error "picojson is built with PICOJSON_USE_INT64 throughout the project (top CMakeLists.txt)"
#endif
#include <picojson.h>

extern char** environ;

namespace e2e {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kReadyTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 5000;
constexpr int kAttempts = 8;

// The emulator's exit codes (gateway_emulator.py).
constexpr int kExitConfig = 2;
constexpr int kExitInUse = 3;
constexpr int kExitEnvironment = 4;

// Shared by every instance in the process, and atomic so that concurrent Starts each take a
// different slot.
std::atomic<unsigned> g_nextSlot{0};

// Instance addresses: 127.B.C.D with B in 10..109 for gateways, and the same
// C.D with B + 100 for the instance's stranger address. pid and a per-process
// slot pick them, so that processes sharing a namespace do not meet; a
// collision all the same shows as "address in use" and the next slot is tried.
struct Slot {
  unsigned b, c, d;
};

Slot SlotFor(unsigned slot) {
  const uint64_t n = static_cast<uint64_t>(getpid()) * 1024u + slot % 1024u;
  const uint64_t space = 100ull * 254 * 254;
  const uint64_t k = n % space;
  return Slot{static_cast<unsigned>(10 + k / (254 * 254)),
              static_cast<unsigned>(1 + (k / 254) % 254), static_cast<unsigned>(1 + k % 254)};
}

std::string V4(unsigned b, const Slot& s) {
  return "127." + std::to_string(b) + "." + std::to_string(s.c) + "." + std::to_string(s.d);
}

std::string V6(const Slot& s) {
  char text[64];
  // b, c and d are written in hex, so 25, 222, 130 gives fd63:766e::19:de:82.
  std::snprintf(text, sizeof text, "fd63:766e::%x:%x:%x", s.b, s.c, s.d);
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

const char* const kFiles[] = {"config.json", "packets.jsonl", "groundtruth.jsonl",
                              "stderr.txt"};

}  // namespace

GatewayEmulator::~GatewayEmulator() {
  Stop();
  if (dir_.empty()) return;
  // Outside a running test current_test_info is null and the failure check is skipped, so the
  // files are removed unless CVN_EMU_KEEP is set.
  const bool failed = testing::UnitTest::GetInstance()->current_test_info() != nullptr &&
                      testing::Test::HasFailure();
  if (failed || std::getenv("CVN_EMU_KEEP") != nullptr) {
    std::fprintf(stderr, "gateway emulator files kept in %s\n", dir_.c_str());
    return;
  }
  // Only the four known files are removed. If anything else was written to the directory, rmdir
  // fails and the directory stays.
  for (const char* f : kFiles) std::remove((dir_ + "/" + f).c_str());
  rmdir(dir_.c_str());
}

StartOutcome GatewayEmulator::Start(const EmulatorConfig& config) {
  // dir_ is set before the first attempt, so a second Start is refused even when the first one
  // failed.
  if (pid_ > 0 || !dir_.empty()) {
    error_ = "Start called twice on one GatewayEmulator";
    return StartOutcome::kFailed;
  }
  if (!config.Error().empty()) {
    error_ = "bad emulator config: " + config.Error();
    return StartOutcome::kFailed;
  }
  if (access(kPython, X_OK) != 0) {
    error_ = std::string(kPython) + " is missing";
    return StartOutcome::kNoEnvironment;
  }
  std::string dir = "/tmp/cvn-emu-XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) {
    error_ = std::string("mkdtemp failed: ") + std::strerror(errno);
    return StartOutcome::kFailed;
  }
  dir_ = dir;
  StartOutcome outcome = StartOutcome::kFailed;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    outcome = StartAt(config, g_nextSlot++);
    // Only the in-use exit code moves on to the next slot. Success, a missing environment, or any
    // other failure ends the loop. All attempts share dir_.
    if (outcome != StartOutcome::kFailed || exitCode_ != kExitInUse) break;
  }
  return outcome;
}

StartOutcome GatewayEmulator::StartAt(const EmulatorConfig& config, unsigned slot) {
  const Slot s = SlotFor(slot);
  address_ = V4(s.b, s);
  stranger_ = V4(s.b + 100, s);
  address6_ = config.Ipv6() ? V6(s) : "";
  exitCode_ = -1;

  picojson::value root;
  // Start has already rejected a config that carries an error, and SetText refuses the keys set
  // below, so these assignments overwrite nothing the test chose.
  picojson::parse(root, config.Json());
  picojson::object& obj = root.get<picojson::object>();
  picojson::array listen{picojson::value(address_)};
  if (!address6_.empty()) listen.push_back(picojson::value(address6_));
  for (const std::string& a : config.AlsoListen()) listen.push_back(picojson::value(a));
  obj["listen"] = picojson::value(listen);
  obj["stranger_address"] = picojson::value(stranger_);
  obj["packet_log"] = picojson::value(dir_ + "/packets.jsonl");
  obj["ground_truth"] = picojson::value(dir_ + "/groundtruth.jsonl");
  const std::string configPath = dir_ + "/config.json";
  {
    std::ofstream out(configPath, std::ios::binary | std::ios::trunc);
    out << root.serialize(true);
    if (!out) {
      error_ = "cannot write " + configPath;
      return StartOutcome::kFailed;
    }
  }

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except where dup2 places the write end on its
  // stdout. WaitReady relies on this to see end of file once the child exits.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe2 failed: ") + std::strerror(errno);
    return StartOutcome::kFailed;
  }
  const std::string stderrPath = dir_ + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input comes from /dev/null and READY arrives on the pipe. stderr goes to stderr.txt, which
  // Stderr reads back into error messages.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The test program's threads may block signals or ignore SIGPIPE; the
  // emulator starts with the defaults, so that SIGTERM reaches its handler.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string script = CVN_GATEWAY_EMULATOR;
  // -B: no bytecode cache written into the source tree.
  char* argv[] = {const_cast<char*>(kPython), const_cast<char*>("-B"),
                  const_cast<char*>(script.c_str()), const_cast<char*>(configPath.c_str()),
                  nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kPython, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write end is closed at once, so once the child ends, read returns 0 instead of
  // blocking until the deadline.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    error_ = std::string("posix_spawn failed: ") + std::strerror(rc);
    return StartOutcome::kFailed;
  }
  pid_ = pid;
  const StartOutcome outcome = WaitReady(fds[0]);
  close(fds[0]);
  return outcome;
}

StartOutcome GatewayEmulator::WaitReady(int readFd) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  std::string line;
  // Reading stops at the first newline. Only the start of the collected text is checked, so READY
  // has to begin the child's output.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Stop();
      error_ = "the emulator did not become ready within " +
               std::to_string(kReadyTimeoutMs) + " ms; its stderr:\n" + Stderr();
      return StartOutcome::kFailed;
    }
    pollfd p{readFd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[256];
    const ssize_t got = read(readFd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // it ended before it was ready
    line.append(buf, static_cast<size_t>(got));
  }
  if (line.rfind("READY", 0) == 0) return StartOutcome::kStarted;
  // The child has ended or has written something other than READY: its status is collected,
  // waiting up to kStopTimeoutMs, and Stop ends it if pid_ is still set. Exit code
  // kExitEnvironment becomes kNoEnvironment, which tells a host that cannot run the emulator apart
  // from a plain failure.
  exitCode_ = peers::Reap(pid_, kStopTimeoutMs);
  if (pid_ > 0) Stop();
  error_ = "the emulator on " + address_ + " ended with code " + std::to_string(exitCode_) +
           "; its stderr:\n" + Stderr();
  return exitCode_ == kExitEnvironment ? StartOutcome::kNoEnvironment : StartOutcome::kFailed;
}

int GatewayEmulator::Stop() {
  // With no child running, Stop returns the last recorded exit code, so calling it again, as the
  // destructor does, has no further effect.
  if (pid_ <= 0) return exitCode_;
  exitCode_ = peers::Stop(pid_, kStopTimeoutMs);
  return exitCode_;
}

bool GatewayEmulator::Running() {
  if (pid_ <= 0) return false;
  exitCode_ = peers::Reap(pid_, 0);
  return pid_ > 0;
}

std::vector<PacketRecord> GatewayEmulator::Packets() const {
  return ReadPacketLog(dir_ + "/packets.jsonl");
}

std::vector<PacketRecord> GatewayEmulator::Packets(const std::string& service) const {
  std::vector<PacketRecord> out;
  for (PacketRecord& r : Packets()) {
    if (r.service == service) out.push_back(std::move(r));
  }
  return out;
}

bool GatewayEmulator::WaitForPackets(const std::string& service, size_t count,
                                     int timeoutMs) const {
  // Polls every 10 ms and rereads the whole log each time. waited adds up only the sleeps, so the
  // real wait runs somewhat past timeoutMs, and a count of 0 returns true at once.
  for (int waited = 0;; waited += 10) {
    if (Packets(service).size() >= count) return true;
    if (waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<LoadRecord> GatewayEmulator::LoadRecords() const {
  std::vector<LoadRecord> records;
  LoadTotals totals;
  bool have = false;
  // The emulator's own totals are read and dropped here. Totals recounts from these records, while
  // EmulatorTotals returns the emulator's figures, so a test can compare the two.
  ReadGroundTruth(dir_ + "/groundtruth.jsonl", &records, &totals, &have);
  return records;
}

LoadTotals GatewayEmulator::Totals() const { return CountTotals(LoadRecords()); }

bool GatewayEmulator::EmulatorTotals(LoadTotals* totals) const {
  std::vector<LoadRecord> records;
  bool have = false;
  // Returns false until the emulator writes its totals record when it stops, or when the file
  // cannot be read. In both cases *totals is left unchanged.
  ReadGroundTruth(dir_ + "/groundtruth.jsonl", &records, totals, &have);
  return have;
}

std::string GatewayEmulator::Stderr() const { return ReadFile(dir_ + "/stderr.txt"); }

}  // namespace e2e
