#pragma once
// Debian's tftpd-hpa and curl's TFTP client as outside peers on loopback,
// for the real-server tests and the benchmark (header only, so that any of
// them can include it).
//
// TftpdHpa puts files into a scratch directory, starts in.tftpd in the
// foreground on an IPv4 loopback address and port (by default 127.0.0.1 and
// a free port), serving that directory, and stops it by its pid.
// CurlTftpGet runs curl once with its own time limit.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/unittest/PeerProcess.h"
#include "ScratchDir.h"

namespace tftpd_hpa {

constexpr const char* kServer = "/usr/sbin/in.tftpd";
constexpr const char* kCurl = "/usr/bin/curl";

// Why the server cannot run here, or empty when it can.
inline std::string MissingServer() {
  if (access(kServer, X_OK) != 0) return "tftpd-hpa is not installed (no /usr/sbin/in.tftpd)";
  if (geteuid() != 0) return "tftpd-hpa's chroot (-s) needs root";
  return "";
}

// Why the server and curl cannot run here, or empty when they can.
inline std::string MissingPeers() {
  if (access(kCurl, X_OK) != 0) return "curl is not installed (no /usr/bin/curl)";
  return MissingServer();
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

  // Starts the server on 127.0.0.1 and a free port; false when it exited at
  // once, three times over (the free port may have been taken by someone
  // else in between).
  bool Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (StartOn("127.0.0.1", peers::FreeUdpPort())) return true;
    }
    return false;
  }

  // Starts the server on a given IPv4 address and port (a gateway's fixed
  // TFTP port); false when it did not come up.
  bool StartOn(const std::string& address, uint16_t port) {
    address_ = address;
    port_ = port;
    if (dir_.Path().empty() || port_ == 0) return false;
    pid_ = peers::Spawn({kServer, "-L", "-s", dir_.Path(), "-a", Endpoint()});
    if (pid_ < 0) return false;
    // Ready once the port is bound; a server that cannot bind or chroot ends.
    if (peers::WaitUntilUdpBound(pid_, address_, port_, 5000)) return true;
    Stop();
    return false;
  }

  void Stop() { peers::Stop(pid_); }

  uint16_t Port() const { return port_; }
  std::string Endpoint() const { return address_ + ":" + std::to_string(port_); }

 private:
  nettest::ScratchDir dir_{"/tmp/cvn-tftpd-XXXXXX"};
  std::string address_ = "127.0.0.1";
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// curl's TFTP download of `name` at `blockSize` into `outPath`; true when
// curl succeeded.
inline bool CurlTftpGet(const std::string& endpoint, const std::string& name, int blockSize,
                        const std::string& outPath) {
  return peers::Run({kCurl, "--silent", "--show-error", "--max-time", "60", "--tftp-blksize",
                     std::to_string(blockSize), "--output", outPath,
                     "tftp://" + endpoint + "/" + name}) == 0;
}

}  // namespace tftpd_hpa
