#ifndef CVN_NETTEST_UNITTEST_UDPPEER_H
#define CVN_NETTEST_UNITTEST_UDPPEER_H

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/AddrInfo.h"

// A UDP service on loopback for the probe tests, written on the plain
// socket calls so that it shares nothing with the code it answers. It keeps
// every datagram that reaches it and answers on the virtual clock of a
// VirtualTimeSet: Pump(now) is meant to be that set's pump.
class UdpPeer {
 public:
  enum Mode {
    kSilent,       // keeps what arrives, answers nothing
    kAnswer,       // answers `answer` from its own port
    kOtherPort,    // answers from another port of the same address (as TFTP servers do)
    kStranger,     // answers from another address
    kClosed,       // nothing listens: the port answers "unreachable"
  };

  // Binds `address` ("127.0.0.1", "::1") on `port` (0: any free one).
  explicit UdpPeer(const char* address = "127.0.0.1", uint16_t port = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool Ok() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  // A datagram record of the peer's address (port 0), as a resolved gateway.
  AddrInfo Record() const;

  Mode mode = kAnswer;
  std::string answer = "reply";
  uint64_t delayMs = 0;  // answer this long after the datagram came

  // Reads what has arrived and sends the answers that are due by `now`;
  // the next time an answer is due, or ~0.
  uint64_t Pump(uint64_t now);
  // Sends `bytes` to the sender of the `index`-th datagram, from this port.
  void SendTo(size_t index, const std::string& bytes) { SendToSenderOf(*this, index, bytes); }
  // Sends `bytes` from this port to the sender of `peer`'s `index`-th datagram.
  void SendToSenderOf(const UdpPeer& peer, size_t index, const std::string& bytes);
  // Stops listening: datagrams to the port are refused from now on.
  void Close();

  const std::vector<std::string>& Received() const { return received_; }
  const std::vector<uint64_t>& ReceivedAt() const { return receivedAt_; }

 private:
  struct Sender {
    sockaddr_storage storage;
    socklen_t length;
  };
  struct Due {
    uint64_t at;
    Sender to;
  };

  int MakeSocket(const char* address, uint16_t port);

  std::string address_;
  int family_;
  int fd_ = -1;
  int otherFd_ = -1;  // the other port, or the other address, for those modes
  uint16_t port_ = 0;
  std::vector<std::string> received_;
  std::vector<uint64_t> receivedAt_;
  std::vector<Sender> senders_;
  std::vector<Due> due_;
};

// A pump for a VirtualTimeSet that pumps every peer of the list.
std::function<uint64_t(uint64_t now)> PumpAll(const std::vector<UdpPeer*>& peers);

// A pump that does what `pump` does and, once `target` has got its first
// datagram, has `from` send one byte to that datagram's sender every
// `everyMs` after it, `count` times at most: someone else's datagrams waking
// a probe that waits for its answer.
std::function<uint64_t(uint64_t now)> WakeEvery(UdpPeer& from, const UdpPeer& target,
                                                uint64_t everyMs, int count,
                                                std::function<uint64_t(uint64_t now)> pump);

#endif  // CVN_NETTEST_UNITTEST_UDPPEER_H
