#pragma once
// A network namespace of a test's own, and a veth pair between two of them:
// the interfaces and addresses a test adds there exist nowhere else, not even
// for the test programs sharing the suite's namespace, and go with the
// objects. Header only, so that the tests of any folder can include it.
//
//   NetNamespace here;
//   CVN_REQUIRE_NAMESPACE(here);
//   here.Run([&] { ... sockets made on this thread live in `here` ... });
//
// Making one needs root; where it cannot be made, CVN_REQUIRE_NAMESPACE skips
// the test, or fails it under CI.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/unittest/PeerProcess.h"

class NetNamespace {
 public:
  // A fresh namespace with loopback up; Ok() tells whether it was made.
  NetNamespace() {
    // The namespace is the making thread's alone; the descriptor keeps it
    // once that thread has ended.
    std::thread maker([this] {
      if (unshare(CLONE_NEWNET) != 0) {
        error_ = std::string("cannot make a network namespace: ") + std::strerror(errno);
        return;
      }
      fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        error_ = std::string("cannot open the new namespace: ") + std::strerror(errno);
      } else if (peers::Run({IpProgram(), "link", "set", "lo", "up"}) != 0) {
        error_ = "ip link set lo up failed in the new namespace";
      }
    });
    maker.join();
  }
  ~NetNamespace() {
    if (fd_ >= 0) close(fd_);
  }
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // Runs `body` on a thread of its own inside the namespace, and waits for
  // it. Sockets and processes that thread makes belong to the namespace.
  void Run(const std::function<void()>& body) const {
    std::thread inside([this, &body] {
      if (setns(fd_, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot enter the namespace: " << std::strerror(errno);
        return;
      }
      body();
    });
    inside.join();
  }

  // `ip` with `args` inside the namespace: its exit status.
  int Ip(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{IpProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    Run([&] { status = peers::Run(argv); });
    return status;
  }

  // The namespace as `ip ... netns` takes it, while the object lives.
  std::string Path() const {
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
  }

  static std::string IpProgram() {
    return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
  }

 private:
  int fd_ = -1;
  std::string error_;
};

// A veth pair: `nameA` in `a`, `nameB` in `b`, both up, removed with the
// object. Ethernet-like links: their addresses carry the broadcast flag.
class VethPair {
 public:
  VethPair(const NetNamespace& a, const std::string& nameA, const NetNamespace& b,
           const std::string& nameB)
      : a_(a), nameA_(nameA) {
    made_ = a.Ip({"link", "add", nameA, "type", "veth", "peer", "name", nameB, "netns",
                  b.Path()}) == 0;
    ok_ = made_ && a.Ip({"link", "set", nameA, "up"}) == 0 &&
          b.Ip({"link", "set", nameB, "up"}) == 0;
  }
  // Removing one end removes both.
  ~VethPair() {
    if (made_) a_.Ip({"link", "del", nameA_});
  }
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  bool Ok() const { return ok_; }

 private:
  const NetNamespace& a_;
  std::string nameA_;
  bool made_ = false;
  bool ok_ = false;
};

// In a GoogleTest body: skips when the namespace could not be made, or fails
// instead under CI.
#define CVN_REQUIRE_NAMESPACE(ns)                                                    \
  do {                                                                               \
    if (!(ns).Ok()) {                                                                \
      if (::peers::UnderCi()) FAIL() << "private namespace missing: " << (ns).Error(); \
      GTEST_SKIP() << "private namespace missing: " << (ns).Error();                 \
    }                                                                                \
  } while (0)
