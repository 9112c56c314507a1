#pragma once
// Debian's tftpd-hpa and curl's TFTP client as outside peers on loopback,
// for the real-server test and the benchmark (header only, so that either
// can include it).
//
// TftpdHpa puts files into a scratch directory, starts in.tftpd in the
// foreground on 127.0.0.1 and a free port, serving that directory, and
// stops it by its pid. CurlTftpGet runs curl once with its own time limit.

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ScratchDir.h"

extern char** environ;

namespace tftpd_hpa {

constexpr const char* kServer = "/usr/sbin/in.tftpd";
constexpr const char* kCurl = "/usr/bin/curl";

// Why the outside peers cannot run here, or empty when they can.
inline std::string MissingPeers() {
  if (access(kServer, X_OK) != 0) return "tftpd-hpa is not installed (no /usr/sbin/in.tftpd)";
  if (access(kCurl, X_OK) != 0) return "curl is not installed (no /usr/bin/curl)";
  if (geteuid() != 0) return "tftpd-hpa's chroot (-s) needs root";
  return "";
}

// Starts `argv`; its pid, or -1 when it did not start.
inline pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Runs `argv` and waits for it; its exit status, or -1 when it did not run.
inline int Run(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// Whether a UDP socket is bound to `port`, read from the kernel's socket
// table: a probe bind could take the port from under a server that is
// just starting.
inline bool PortTaken(uint16_t port) {
  std::FILE* f = std::fopen("/proc/net/udp", "r");
  if (f == nullptr) return false;
  char line[512];
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ":%04X", static_cast<unsigned>(port));
  bool taken = false;
  while (!taken && std::fgets(line, sizeof line, f) != nullptr) {
    char local[64];
    if (std::sscanf(line, "%*s %63s", local) != 1) continue;
    const size_t n = std::strlen(local);
    taken = n >= 5 && std::strcmp(local + n - 5, suffix) == 0;
  }
  std::fclose(f);
  return taken;
}

class TftpdHpa {
 public:
  TftpdHpa() {
    // The server drops to "nobody" after its chroot.
    if (!dir_.Path().empty()) chmod(dir_.Path().c_str(), 0755);
  }
  // Stops the server before its directory goes.
  ~TftpdHpa() { Stop(); }
  TftpdHpa(const TftpdHpa&) = delete;
  TftpdHpa& operator=(const TftpdHpa&) = delete;

  const std::string& Dir() const { return dir_.Path(); }

  // A world-readable file of the given bytes in the served directory.
  bool AddFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_.File(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    chmod(path.c_str(), 0644);
    return ok;
  }
  // Remembers a file made elsewhere in Dir() so that it is removed too.
  std::string Track(const std::string& name) { return dir_.File(name); }

  // Starts the server; false when it exited at once, three times over (the
  // free port may have been taken by someone else in between).
  bool Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (StartOnce()) return true;
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  uint16_t Port() const { return port_; }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  bool StartOnce() {
    port_ = FreeUdpPort();
    if (dir_.Path().empty() || port_ == 0) return false;
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    pid_ = Spawn({kServer, "-L", "-s", dir_.Path(), "-a", address});
    if (pid_ < 0) return false;
    // Ready once the port is taken; a server that cannot bind or chroot ends.
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (PortTaken(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
  }

  nettest::ScratchDir dir_{"/tmp/cvn-tftpd-XXXXXX"};
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// curl's TFTP download of `name` at `blockSize` into `outPath`; true when
// curl succeeded.
inline bool CurlTftpGet(const std::string& endpoint, const std::string& name, int blockSize,
                        const std::string& outPath) {
  return Run({kCurl, "--silent", "--show-error", "--max-time", "60", "--tftp-blksize",
              std::to_string(blockSize), "--output", outPath,
              "tftp://" + endpoint + "/" + name}) == 0;
}

}  // namespace tftpd_hpa
