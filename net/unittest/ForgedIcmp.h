#pragma once
// Forged unreachable answers for the tests that show they change nothing:
// an ICMP "port unreachable" (ICMPv6 for IPv6) sent from a raw socket to a
// UDP socket of ours, quoting a datagram that socket supposedly sent.
//
// Raw sockets need root, and forged packets belong in the private network
// namespace the suite runs in; elsewhere such a test is skipped, and under
// CI (the variable CI set) it fails instead.

#include <string>

#include "net/SockAddr.h"
#include "framework/unittest/PeerProcess.h"

namespace nettest {

// Why forged packets cannot be sent here, or empty when they can.
std::string ForgingRefused();

// Sends to `victim` (its address and port) an unreachable answer quoting a
// UDP datagram from `victim` to `claimedDestination`; both of one family.
// False when it could not be sent.
bool ForgePortUnreachable(const SockAddr& victim, const SockAddr& claimedDestination);

}  // namespace nettest

// In a test body: skips the test (fails it under CI) when forging is refused.
#define CVN_REQUIRE_FORGING()                                            \
  do {                                                                    \
    const std::string cvnForgingRefused = ::nettest::ForgingRefused();    \
    if (!cvnForgingRefused.empty()) {                                     \
      if (::peers::UnderCi()) FAIL() << cvnForgingRefused;               \
      GTEST_SKIP() << cvnForgingRefused;                                  \
    }                                                                     \
  } while (0)
