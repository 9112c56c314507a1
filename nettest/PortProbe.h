#ifndef CVN_NETTEST_PORTPROBE_H
#define CVN_NETTEST_PORTPROBE_H

#include <cstdint>
#include <string>

#include "net/AddrInfo.h"
#include "net/SockAddr.h"
#include "net/WySocket.h"

// The value of a decimal port text: its leading digits, cut to 16 bits
// ("70000" gives 4464, "80x" gives 80, "x" gives 0).
uint16_t PortNumber(const std::string& text);

// One probed port of a test: its own socket, where the probe goes, and how
// the port answered. Owned by its test, used by the test's thread only.
class PortProbe {
 public:
  // Makes the socket from the record's family, socket type and protocol;
  // the destination is the record's address with the port's number.
  PortProbe(const AddrInfo& target, const std::string& port, const std::string& label);
  PortProbe(const PortProbe&) = delete;
  PortProbe& operator=(const PortProbe&) = delete;
  // Releases the socket reference (the socket closes with its last one).
  ~PortProbe() = default;

  bool IsAnswered() const { return answered_; }
  void SetAnswered(const bool& answered) { answered_ = answered; }

  // A new counted reference to the socket.
  WySocketRefPtr GetSocket() const { return socket_; }
  // Whether the system gave the probe a socket; a probe without one is
  // reported "ERROR" and never sent on or waited for.
  bool HasSocket() const { return socket_->IsValid(); }
  int32_t Handle() const { return socket_->GetHandle(); }

  std::string GetPort() const { return port_; }
  std::string GetLabel() const { return label_; }
  std::string GetResult() const { return result_; }
  void SetResult(const std::string& result) { result_ = result; }

  // Every send of the probe, resends included, goes here, and only a reply
  // from this address counts.
  const SockAddr& Destination() const { return destination_; }

 private:
  WySocketRefPtr socket_;
  bool answered_ = false;
  std::string port_;
  std::string label_;
  std::string result_;
  SockAddr destination_;
};

#endif  // CVN_NETTEST_PORTPROBE_H
