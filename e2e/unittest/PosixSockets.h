/*
 * Plain POSIX helpers that test code uses to reach the gateway emulator from outside: turning
 * address text into socket addresses and back, a bound UDP socket that sends and receives
 * datagrams, one-shot probes that tell whether a UDP or TCP port is refused, and big-endian reads
 * and writes on byte buffers. Any address text containing a colon is treated as IPv6 and all other
 * text as IPv4, so callers pass numeric addresses only. Every socket is created with
 * close-on-exec, so servers spawned by the tests do not inherit it.
 */
#pragma once
// Plain POSIX sockets for checking the gateway emulator from the outside,
// independent of the product's network layer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace e2etest {

using Bytes = std::vector<uint8_t>;

inline int FamilyOf(const std::string& address) {
  return address.find(':') == std::string::npos ? AF_INET : AF_INET6;
}

// Zeroes the whole storage first so unused fields (flow info, scope id, padding) are zero, and
// returns the size of the concrete struct filled in, which is the length connect, bind and sendto
// expect.
inline socklen_t MakeAddress(const std::string& address, int port, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  if (FamilyOf(address) == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(out);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(out);
  a->sin6_family = AF_INET6;
  a->sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
  return sizeof *a;
}

// Writes the port in host byte order through `port` and returns the numeric address; an unknown
// family is read as IPv6.
inline std::string AddressText(const sockaddr_storage& a, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    *port = ntohs(v4->sin_port);
  } else {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    *port = ntohs(v6->sin6_port);
  }
  return text;
}

struct Datagram {
  Bytes bytes;
  std::string from;
  int fromPort = 0;
};

// A UDP socket bound to a loopback address and an ephemeral port.
class Udp {
 public:
  // Binding to port 0 lets the kernel choose a free port; getsockname then reads the chosen port
  // back so Port() can report where replies must go.
  explicit Udp(const std::string& local = "127.0.0.1") {
    fd_ = socket(FamilyOf(local), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a;
    const socklen_t len = MakeAddress(local, 0, &a);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    socklen_t got = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &got);
    AddressText(a, &port_);
  }
  ~Udp() { close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  int Port() const { return port_; }

  bool SendTo(const std::string& address, int port, const Bytes& bytes) {
    sockaddr_storage a;
    const socklen_t len = MakeAddress(address, port, &a);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), len) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool SendTo(const std::string& address, int port, const std::string& text) {
    return SendTo(address, port, Bytes(text.begin(), text.end()));
  }

  // The next datagram within `timeoutMs`; nothing on silence.
  std::optional<Datagram> Receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    Datagram d;
    // 65536 bytes holds any UDP payload, so a datagram is never cut short; the vector is then
    // shrunk to the received length.
    d.bytes.resize(65536);
    sockaddr_storage from;
    socklen_t len = sizeof from;
    const ssize_t n =
        recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A datagram of zero bytes is still returned, with empty bytes; only a receive error yields
    // nothing.
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    d.from = AddressText(from, &d.fromPort);
    return d;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Sends one datagram from a socket connected to the port and tells whether the
// port answered with an ICMP "port unreachable" (no socket bound there).
inline bool UdpRefused(const std::string& address, int port, const Bytes& bytes) {
  // The socket is connected so that an ICMP port-unreachable reply is reported to it: the next
  // recv fails with ECONNREFUSED, which an unconnected socket would not see.
  const int fd = socket(FamilyOf(address), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a;
  const socklen_t len = MakeAddress(address, port, &a);
  bool refused = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
      send(fd, bytes.data(), bytes.size(), 0) >= 0) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 3000 ms; silence, a real reply, or any other error all count as not refused.
    if (poll(&p, 1, 3000) > 0) {
      uint8_t buf[1024];
      refused = recv(fd, buf, sizeof buf, 0) < 0 && errno == ECONNREFUSED;
    }
  }
  close(fd);
  return refused;
}

enum class TcpResult { kConnected, kRefused, kNoAnswer };

// A non-blocking connect, waited for at most `timeoutMs`.
inline TcpResult TcpConnect(const std::string& address, int port, int timeoutMs) {
  const int fd = socket(FamilyOf(address), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_storage a;
  const socklen_t len = MakeAddress(address, port, &a);
  TcpResult result = TcpResult::kNoAnswer;
  // The socket is non-blocking, so connect usually returns EINPROGRESS and the outcome is read
  // from SO_ERROR once the socket turns writable; a timeout leaves kNoAnswer, while any error,
  // including an immediate one, is reported as kRefused.
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), len);
  if (rc == 0) {
    result = TcpResult::kConnected;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, timeoutMs) > 0) {
      int err = 0;
      socklen_t errLen = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
      result = err == 0 ? TcpResult::kConnected : TcpResult::kRefused;
    }
  } else {
    result = TcpResult::kRefused;
  }
  close(fd);
  return result;
}

// Big-endian read of four bytes: bytes 01 02 03 04 at `offset` give 0x01020304. The caller keeps
// offset + 4 within the buffer; there is no bounds check.
inline uint32_t Word(const Bytes& b, size_t offset) {
  return (uint32_t{b[offset]} << 24) | (uint32_t{b[offset + 1]} << 16) |
         (uint32_t{b[offset + 2]} << 8) | b[offset + 3];
}
// Big-endian read of two bytes: 0A 0B gives 0x0A0B.
inline uint16_t Half(const Bytes& b, size_t offset) {
  return static_cast<uint16_t>((b[offset] << 8) | b[offset + 1]);
}
// Mirror of Word; the buffer must already hold offset + 4 bytes, since it is written in place and
// never grown.
inline void PutWord(Bytes* b, size_t offset, uint32_t v) {
  (*b)[offset] = static_cast<uint8_t>(v >> 24);
  (*b)[offset + 1] = static_cast<uint8_t>(v >> 16);
  (*b)[offset + 2] = static_cast<uint8_t>(v >> 8);
  (*b)[offset + 3] = static_cast<uint8_t>(v);
}

}  // namespace e2etest
