#pragma once
// One result of name resolution, or the hints of one.
//
// The integer fields are the platform's resolver record's; the family,
// socket type and protocol are what a socket for the record is created with.
// A plain value that owns its name; copied by value.

#include <cstdint>
#include <string>

#include "net/SockAddr.h"

struct addrinfo;

class AddrInfo {
 public:
  // Hints: the four fields, address length 0, no name, cleared address.
  // Starts the socket layer, so any hints record makes socket calls usable.
  AddrInfo(int32_t flags, int32_t family, int32_t socketType, int32_t protocol);
  // One platform result; does not start the socket layer.
  explicit AddrInfo(const addrinfo& result);

  AddrInfo(const AddrInfo&) = default;
  AddrInfo& operator=(const AddrInfo&) = default;
  AddrInfo(AddrInfo&&) = default;
  AddrInfo& operator=(AddrInfo&&) = default;

  // The canonical name takes no part.
  bool operator==(const AddrInfo& other) const;
  bool operator!=(const AddrInfo& other) const { return !(*this == other); }
  // Address order first, then socket type, then protocol.
  bool operator<(const AddrInfo& other) const;

  bool IsInet() const { return address.IsInet(); }

  // "AddrInfo: Flags:0 Family:2(ipv4) SockType:2(dgram) Protocol:17(udp)\n
  //    Addr:192.0.2.1:69"
  std::string ToString() const;

  int32_t flags = 0;
  int32_t family = 0;
  int32_t socketType = 0;
  int32_t protocol = 0;
  int32_t addressLength = 0;
  std::string canonicalName;
  SockAddr address;
};
