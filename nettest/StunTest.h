#ifndef CVN_NETTEST_STUNTEST_H
#define CVN_NETTEST_STUNTEST_H

#include <cstdint>
#include <string>

#include "nettest/Test.h"

// Tells whether the gateway's STUN port (32000) answers a Binding Request
// (RFC 5389: a 20-byte header without attributes). Any answer from the
// gateway's address counts; its content is not read.
class StunTest : public virtual Test {
 public:
  static constexpr uint32_t kRequestLength = 20;
  // Type Binding Request, length 0, the magic cookie, and a transaction id
  // that is the same in every request.
  static const uint8_t StunBindingRequest[kRequestLength];

  explicit StunTest(const std::string& host);
  ~StunTest() override = default;

  // Sends the Binding Request to the probe's destination.
  void SendProbe(const int& index) override;
  bool Run() override;

 private:
  int port_;
};

#endif  // CVN_NETTEST_STUNTEST_H
