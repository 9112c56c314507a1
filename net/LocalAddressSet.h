#pragma once
// The addresses of this machine's interfaces, each with its netmask, the
// broadcast address its interface reports and the peer of a point-to-point
// address: enough to tell this machine's own addresses and the broadcast
// addresses of its subnets from a destination elsewhere.
//
// A plain value, copied by value; IWyLocalInterfaces fills one from the
// platform, a test fills its own. An IPv4 address written as ::ffff:a.b.c.d
// is judged as the IPv4 address it carries, wherever it appears.

#include <vector>

#include "net/SockAddr.h"

class LocalAddressSet {
 public:
  struct Entry {
    SockAddr address;    // this machine's
    SockAddr netmask;    // cleared when the platform gave none
    SockAddr broadcast;  // cleared when the interface reports none
    SockAddr peer;       // the other end of a point-to-point address; cleared when none
  };

  void Add(const SockAddr& address, const SockAddr& netmask,
           const SockAddr& broadcast = SockAddr(), const SockAddr& peer = SockAddr());
  const std::vector<Entry>& Entries() const { return entries_; }

  // One of the interfaces' addresses.
  bool IsOwnAddress(const SockAddr& address) const;
  // The broadcast address of one of the IPv4 subnets: the one its interface
  // reports, or the subnet's address with all host bits set (the subnet of
  // a point-to-point address is its peer's). The system takes both as
  // broadcast, whatever the interface reports, except in a subnet of one or
  // two addresses (/31, /32), which has no broadcast. An entry's own address
  // and its peer are ordinary hosts, never its broadcast.
  bool IsSubnetBroadcast(const SockAddr& address) const;

 private:
  std::vector<Entry> entries_;
};
