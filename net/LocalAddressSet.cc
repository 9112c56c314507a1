/*
 * Holds interface entries in the order added and answers both queries by a linear scan, unmapping
 * ::ffff: IPv4 addresses on both sides so the two spellings match. Add stores values as given. The
 * broadcast test works on raw 32-bit IPv4 words in network byte order; its bitwise mask arithmetic
 * needs no byte swap.
 */
#include "net/LocalAddressSet.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

uint32_t V4Word(const SockAddr& address) {
  uint32_t word;
  std::memcpy(&word, address.AddressBytes(), sizeof word);
  return word;
}

// The prefix length of a netmask: its one bits, in whichever byte order.
size_t PrefixLength(uint32_t mask) { return std::bitset<32>(mask).count(); }

SockAddr Unmapped(SockAddr address) {
  address.UnmapV4();
  return address;
}

}  // namespace

void LocalAddressSet::Add(const SockAddr& address, const SockAddr& netmask,
                          const SockAddr& broadcast, const SockAddr& peer) {
  entries_.push_back(Entry{address, netmask, broadcast, peer});
}

bool LocalAddressSet::IsOwnAddress(const SockAddr& address) const {
  const SockAddr wanted = Unmapped(address);
  for (const Entry& e : entries_) {
    const SockAddr own = Unmapped(e.address);
    if (own.AddressEquals(wanted)) return true;
  }
  return false;
}

bool LocalAddressSet::IsSubnetBroadcast(const SockAddr& address) const {
  const SockAddr wanted = Unmapped(address);
  if (!wanted.IsIPv4()) return false;
  for (const Entry& e : entries_) {
    const SockAddr own = Unmapped(e.address);
    const SockAddr peer = Unmapped(e.peer);
    if (!own.IsIPv4() || own.AddressEquals(wanted) || peer.AddressEquals(wanted)) continue;
    if (e.broadcast.IsIPv4() && e.broadcast.AddressEquals(wanted)) return true;
    if (!e.netmask.IsIPv4()) continue;
    const uint32_t mask = V4Word(e.netmask);
    if (PrefixLength(mask) >= 31) continue;
    const SockAddr& subnet = peer.IsIPv4() ? peer : own;
    if ((V4Word(subnet) | ~mask) == V4Word(wanted)) return true;
  }
  return false;
}
