/*
 * A loopback UDP peer for tests: the constructor binds a listening socket and a second socket on a
 * free port of the same address. Pump drains every waiting datagram, recording its bytes, arrival
 * time and sender. Unless the peer is silent, it queues an answer for each at arrival plus
 * delayMs, sends those due by now from the socket the mode picks, and returns the earliest pending
 * time. PumpAll and WakeEvery wrap Pump as clock callbacks.
 */
#include "UdpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "TargetRecord.h"
#include "net/SockAddr.h"

namespace {

// Tries IPv4 text first, then IPv6; on text that is neither it returns false. length gets the size
// of the matching struct, which bind and sendto take.
bool Fill(const char* address, uint16_t port, sockaddr_storage& out, socklen_t& length) {
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

int UdpPeer::MakeSocket(const char* address, uint16_t port) {
  sockaddr_storage a;
  socklen_t length = 0;
  if (!Fill(address, port, a, length)) return -1;
  // Non-blocking, so recvfrom in Pump returns -1 once nothing is queued, which ends its drain
  // loop.
  const int fd = socket(a.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

UdpPeer::UdpPeer(const char* address, uint16_t port) : address_(address) {
  fd_ = MakeSocket(address, port);
  if (fd_ < 0) return;
  sockaddr_storage a;
  socklen_t length = sizeof a;
  // With port 0 the kernel picks a free port; getsockname reads back the one it chose, so Port()
  // reports the real number.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
  family_ = a.ss_family;
  port_ = ntohs(family_ == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  // Port 0 again, so this socket has a port of its own on the same address; kOtherPort answers
  // from it.
  otherFd_ = MakeSocket(address, 0);
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) close(fd_);
  if (otherFd_ >= 0) close(otherFd_);
}

AddrInfo UdpPeer::Record() const { return TargetRecord(address_); }

std::function<uint64_t(uint64_t)> PumpAll(const std::vector<UdpPeer*>& peers) {
  return [peers](uint64_t now) {
    // ~0 stands for no answer pending, so the minimum over all peers is the earliest one due.
    uint64_t next = ~uint64_t{0};
    for (UdpPeer* p : peers) next = std::min(next, p->Pump(now));
    return next;
  };
}

std::function<uint64_t(uint64_t)> WakeEvery(UdpPeer& from, const UdpPeer& target,
                                            uint64_t everyMs, int count,
                                            std::function<uint64_t(uint64_t)> pump) {
  // Held by a shared_ptr so every copy of the returned std::function counts the same sends.
  auto sent = std::make_shared<int>(0);
  return [&from, &target, everyMs, count, pump, sent](uint64_t now) {
    uint64_t next = pump(now);
    if (target.Received().empty() || *sent >= count) return next;
    // The k-th send is due everyMs*k after the first arrival: with arrival 100 and everyMs 50, at
    // 150, 200 and so on; the loop catches up if the clock jumped past several.
    uint64_t due = target.ReceivedAt()[0] + everyMs * static_cast<uint64_t>(*sent + 1);
    while (*sent < count && now >= due) {
      from.SendToSenderOf(target, 0, "x");
      ++*sent;
      due += everyMs;
    }
    return *sent < count ? std::min(next, due) : next;
  };
}

uint64_t UdpPeer::Pump(uint64_t now) {
  // Nothing listens any more: the next datagram to the port is refused.
  if (mode == kClosed) Close();
  for (;;) {
    if (fd_ < 0) break;
    char data[65536];
    Sender from;
    socklen_t length = sizeof from.storage;
    const ssize_t n = recvfrom(fd_, data, sizeof data, 0,
                               reinterpret_cast<sockaddr*>(&from.storage), &length);
    if (n < 0) break;
    from.length = length;
    received_.emplace_back(data, static_cast<size_t>(n));
    receivedAt_.push_back(now);
    senders_.push_back(from);
    if (mode != kSilent) due_.push_back(Due{now + delayMs, from});
  }
  uint64_t next = ~uint64_t{0};
  std::vector<Due> later;
  // Answers not yet due are carried over in order and replace due_ afterwards.
  for (const Due& d : due_) {
    if (d.at > now) {
      later.push_back(d);
      next = std::min(next, d.at);
      continue;
    }
    int fd = fd_;
    if (mode == kOtherPort) fd = otherFd_;
    // A fresh socket per answer, closed once the answer is sent.
    if (mode == kStranger) {
      // Loopback holds all of 127/8; another of its addresses is a stranger
    // (IPv4 peers only).
      fd = MakeSocket("127.0.0.99", 0);
    }
    sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&d.to.storage),
           d.to.length);
    if (mode == kStranger && fd >= 0) close(fd);
  }
  due_ = later;
  return next;
}

void UdpPeer::SendToSenderOf(const UdpPeer& peer, size_t index, const std::string& bytes) {
  const Sender& to = peer.senders_.at(index);
  // Falls back to the second socket once the listening one has been closed.
  sendto(fd_ >= 0 ? fd_ : otherFd_, bytes.data(), bytes.size(), 0,
         reinterpret_cast<const sockaddr*>(&to.storage), to.length);
}

void UdpPeer::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
