#ifndef CVN_GUI_UNITTEST_SILENTGATEWAY_H
#define CVN_GUI_UNITTEST_SILENTGATEWAY_H

// A gateway that hears and never answers, for the window program's tests
// of runs that must still be going when the test acts: on its address the
// TCP ports refuse at once, and the UDP contact, SIP, STUN and TFTP ports
// keep what reaches them. The connect tab's run then waits at the contact
// probe for ten seconds, resending it every second.

#include <memory>
#include <string>
#include <vector>

#include "UdpPeer.h"
#include "net/AddrInfo.h"

class SilentGateway {
 public:
  // `address` must be an address of loopback that no other test program
  // running at the same time binds: the emulators take 127.10-209.x.x, the
  // window program's tests 127.240.x.x, each program addresses of its own.
  explicit SilentGateway(const char* address);

  bool Ok() const;
  AddrInfo Record() const;
  // The datagrams that reached the contact port (20000), and the SIP, STUN
  // and TFTP ports together, so far.
  size_t ContactProbes();
  size_t OtherProbes();

 private:
  std::string address_;
  std::unique_ptr<UdpPeer> contact_;
  std::vector<std::unique_ptr<UdpPeer>> others_;
};

#endif  // CVN_GUI_UNITTEST_SILENTGATEWAY_H
