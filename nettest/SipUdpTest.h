#ifndef CVN_NETTEST_SIPUDPTEST_H
#define CVN_NETTEST_SIPUDPTEST_H

#include <cstdint>
#include <string>

#include "nettest/Test.h"

// Tells whether the gateway's SIP port (5060) answers a REGISTER over UDP.
// The request is fixed (its addresses are placeholders, not the tester's or
// the gateway's) and goes out with a terminating NUL; any answer from the
// gateway's address counts, whatever its status line.
class SipUdpTest : public virtual Test {
 public:
  static constexpr uint32_t kRequestLength = 244;
  // The request's 243 characters and the NUL.
  static const char SipRegisterProbe[];

  explicit SipUdpTest(const std::string& host);
  ~SipUdpTest() override = default;

  // Sends the REGISTER request to the probe's destination.
  void SendProbe(const int& index) override;
  bool Run() override;

 private:
  int port_;
};

#endif  // CVN_NETTEST_SIPUDPTEST_H
