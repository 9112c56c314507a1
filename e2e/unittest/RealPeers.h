#pragma once
// Debian's STUN server (coturn's turnserver, STUN only) and SIP server
// (kamailio, answering REGISTER with 200 OK) as real peers on a loopback
// address and port of the test's choosing. Each is started by the test and
// stopped by its pid; its files live in a scratch directory of its own.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/unittest/ScratchDir.h"

namespace e2etest {

class RealPeer {
 public:
  virtual ~RealPeer();
  RealPeer(const RealPeer&) = delete;
  RealPeer& operator=(const RealPeer&) = delete;

  // Starts the server on the IPv4 `address` and UDP `port` and waits until
  // it has bound it; false (see Error) when it did not come up.
  bool Start(const std::string& address, uint16_t port);
  void Stop();
  const std::string& Error() const { return error_; }

 protected:
  explicit RealPeer(const char* pattern) : dir_(pattern) {}
  // The command line that serves `address` and `port`; empty (with error_
  // set) when it cannot be made.
  virtual std::vector<std::string> Command(const std::string& address, uint16_t port) = 0;

  nettest::ScratchDir dir_;
  std::string error_;

 private:
  pid_t pid_ = -1;
};

class Coturn : public RealPeer {
 public:
  static constexpr const char* kServer = "/usr/bin/turnserver";
  // Why it cannot run here, or empty.
  static std::string Missing();
  Coturn() : RealPeer("/tmp/cvn-coturn-XXXXXX") {}
  ~Coturn() override { Stop(); }

 protected:
  std::vector<std::string> Command(const std::string& address, uint16_t port) override;
};

class Kamailio : public RealPeer {
 public:
  static constexpr const char* kServer = "/usr/sbin/kamailio";
  static std::string Missing();
  Kamailio() : RealPeer("/tmp/cvn-kamailio-XXXXXX") {}
  ~Kamailio() override { Stop(); }

 protected:
  std::vector<std::string> Command(const std::string& address, uint16_t port) override;
};

}  // namespace e2etest
