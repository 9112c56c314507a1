#pragma once
// The addresses of this machine's interfaces, each with its netmask and the
// broadcast address its interface reports: enough to tell this machine's
// own addresses and the broadcast addresses of its subnets from a
// destination elsewhere.
//
// A plain value, copied by value; IWyLocalInterfaces fills one from the
// platform, a test fills its own. An IPv4 address written as ::ffff:a.b.c.d
// is judged as the IPv4 address it carries, wherever it appears.

#include <vector>

#include "net/SockAddr.h"

class LocalAddressSet {
 public:
  struct Entry {
    SockAddr address;
    SockAddr netmask;    // cleared when the platform gave none
    SockAddr broadcast;  // cleared when the interface reports none
  };

  void Add(const SockAddr& address, const SockAddr& netmask,
           const SockAddr& broadcast = SockAddr());
  const std::vector<Entry>& Entries() const { return entries_; }

  // One of the interfaces' addresses.
  bool IsOwnAddress(const SockAddr& address) const;
  // The broadcast address of one of the IPv4 subnets: the one its interface
  // reports, or the subnet's address with all host bits set. The system
  // takes both as broadcast, whatever the interface reports, except in a
  // subnet of one or two addresses (/31, /32), which has no broadcast.
  bool IsSubnetBroadcast(const SockAddr& address) const;

 private:
  std::vector<Entry> entries_;
};
