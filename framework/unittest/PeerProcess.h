#pragma once
// Outside programs run as real peers on loopback (Debian's servers, curl):
// start, wait until a UDP port is bound, stop by pid. Header only, so that
// the tests and benchmarks of any folder can include it.
//
// A test whose peer is missing skips, unless the variable CI is set: then a
// broken install step must not hide behind a skip, and the test fails.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace peers {

// True when the variable CI is set and not empty.
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// Starts `argv` with standard output and error going to `logPath` (when not
// empty); its pid, or -1 when it did not start.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath = "") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!logPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// posix_spawn with the child's signal mask empty, whatever the calling
// thread blocked: a program under test must see the signals it is sent.
inline int SpawnWithNoSignalBlocked(pid_t* pid, const char* path,
                                    const posix_spawn_file_actions_t* actions, char* const argv[],
                                    char* const envp[]) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawn(pid, path, actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Waits (at most `timeoutMs`, once when 0) for the child `pid` to end and
// reaps it: its exit status, or -1 when a signal ended it. Sets `pid` to -1
// once the child is gone, and keeps it (returning -1) while the child still
// runs.
inline int Reap(pid_t& pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid > 0) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Not our child (any more): nothing left to wait for or to signal.
    if (r < 0 && errno != EINTR) {
      pid = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// Asks the process to end, and kills it when it has not within `timeoutMs`;
// then reaps it. Its exit status as Reap gives it, -1 when it had to be
// killed or was not running. Sets `pid` to -1.
inline int Stop(pid_t& pid, int timeoutMs = 5000) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  const int code = Reap(pid, timeoutMs);
  if (pid <= 0) return code;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return -1;
}

// A helper command (ip, a server's own set-up tool) that has not ended by
// then is stuck, and a test must not wait for it for ever.
constexpr int kRunTimeoutMs = 30000;

// Runs `argv` and waits for it, its output going to `logPath` as Spawn has
// it; its exit status, or -1 when it did not run, a signal ended it or it
// had to be stopped after `timeoutMs`.
inline int Run(const std::vector<std::string>& argv, const std::string& logPath = "",
               int timeoutMs = kRunTimeoutMs) {
  pid_t pid = Spawn(argv, logPath);
  if (pid < 0) return -1;
  const int code = Reap(pid, timeoutMs);
  if (pid > 0) {
    Stop(pid);
    return -1;
  }
  return code;
}

// Whether a UDP socket is bound to the IPv4 `address` and `port`, read from
// the kernel's socket table: a probe bind could take the port from under a
// server that is just starting. An empty address matches any.
inline bool UdpBound(const std::string& address, uint16_t port) {
  std::FILE* f = std::fopen("/proc/net/udp", "r");
  if (f == nullptr) return false;
  char wanted[32];
  in_addr a{};
  if (address.empty() || inet_pton(AF_INET, address.c_str(), &a) != 1) {
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  } else {
    // The table prints the address as the number it is in memory.
    std::snprintf(wanted, sizeof wanted, "%08X:%04X", static_cast<unsigned>(a.s_addr),
                  static_cast<unsigned>(port));
  }
  char line[512];
  bool bound = false;
  while (!bound && std::fgets(line, sizeof line, f) != nullptr) {
    char local[64];
    if (std::sscanf(line, "%*s %63s", local) != 1) continue;
    const size_t n = std::strlen(local);
    const size_t w = std::strlen(wanted);
    bound = n >= w && std::strcmp(local + n - w, wanted) == 0;
  }
  std::fclose(f);
  return bound;
}

// Waits (at most `timeoutMs`) until `pid` has bound the UDP port; false when
// it ended first (then reaped, and `pid` is -1) or the time ran out.
inline bool WaitUntilUdpBound(pid_t& pid, const std::string& address, uint16_t port,
                              int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    Reap(pid, 0);
    if (pid <= 0) return false;
    if (UdpBound(address, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A free UDP port on 127.0.0.1 at the time of asking.
inline uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace peers

// In a GoogleTest body: skips when `missing` (why the peer cannot run) is
// not empty, or fails instead under CI.
#define CVN_REQUIRE_PEER(missing)                                   \
  do {                                                              \
    const std::string cvnMissing = (missing);                       \
    if (!cvnMissing.empty()) {                                      \
      if (::peers::UnderCi()) FAIL() << "real peer missing: " << cvnMissing; \
      GTEST_SKIP() << "real peer missing: " << cvnMissing;          \
    }                                                               \
  } while (0)
