/*
 * Builds ICMP "port unreachable" messages by hand and sends them from a raw socket, after checking
 * that the process runs as root in a namespace whose only interface is "lo". ForgingRefused gives
 * the reason the send is not possible, and ForgePortUnreachable lays out, in one zeroed buffer,
 * the ICMP header, a quoted IP header, a UDP header and four zero data bytes.
 */
#include "ForgedIcmp.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace nettest {

namespace {

void Put16(std::vector<uint8_t>* p, size_t at, uint16_t v) {
  (*p)[at] = static_cast<uint8_t>(v >> 8);
  (*p)[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

// The Internet checksum (RFC 1071) of `p`.
uint16_t Checksum(const std::vector<uint8_t>& p) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < p.size(); i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (p.size() % 2 != 0) sum += static_cast<uint32_t>(p.back() << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The folded sum fits in 16 bits, so the cast drops only the complemented upper bits.
  return static_cast<uint16_t>(~sum);
}

// A private namespace of the suite has nothing but its loopback interface.
bool OnlyLoopback() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return false;
  bool onlyLo = true;
  // The array ends at the entry whose index is 0.
  for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
    if (std::strcmp(n->if_name, "lo") != 0) onlyLo = false;
  }
  if_freenameindex(names);
  return onlyLo;
}

}  // namespace

std::string ForgingRefused() {
  if (geteuid() != 0) return "forging packets needs root";
  // OnlyLoopback is false when the interface list cannot be read, so that case is refused too.
  if (!OnlyLoopback()) return "forged packets are sent only inside a private network namespace";
  return "";
}

bool ForgePortUnreachable(const SockAddr& victim, const SockAddr& claimedDestination) {
  const bool v6 = victim.IsIPv6();
  // Mixed families, or an address that is not IPv4 or IPv6, send nothing.
  if (victim.Family() != claimedDestination.Family() || !victim.IsInet()) return false;
  const size_t ipHeader = v6 ? 40 : 20;
  constexpr size_t kIcmpHeader = 8;
  constexpr size_t kUdpHeader = 8;
  constexpr size_t kPayload = 4;  // the start of the quoted datagram's data
  // The buffer starts zeroed, so every field not written stays zero. The sizes are 8+20+8+4 = 40
  // bytes for IPv4 and 8+40+8+4 = 60 bytes for IPv6.
  std::vector<uint8_t> p(kIcmpHeader + ipHeader + kUdpHeader + kPayload, 0);
  const size_t ip = kIcmpHeader;
  const size_t addressLength = static_cast<size_t>(victim.AddressLength());
  if (v6) {
    p[0] = 1;  // destination unreachable
    p[1] = 4;  // port unreachable
    p[ip] = 0x60;
    // The IPv6 payload length counts only what follows the 40-byte header, here 12. The IPv4 total
    // length below includes its 20-byte header, giving 32.
    Put16(&p, ip + 4, static_cast<uint16_t>(kUdpHeader + kPayload));
    p[ip + 6] = IPPROTO_UDP;
    p[ip + 7] = 64;
    std::memcpy(&p[ip + 8], victim.AddressBytes(), addressLength);
    std::memcpy(&p[ip + 24], claimedDestination.AddressBytes(), addressLength);
  } else {
    p[0] = 3;  // destination unreachable
    p[1] = 3;  // port unreachable
    p[ip] = 0x45;
    Put16(&p, ip + 2, static_cast<uint16_t>(ipHeader + kUdpHeader + kPayload));
    p[ip + 8] = 64;
    p[ip + 9] = IPPROTO_UDP;
    std::memcpy(&p[ip + 12], victim.AddressBytes(), addressLength);
    std::memcpy(&p[ip + 16], claimedDestination.AddressBytes(), addressLength);
  }
  const size_t udp = ip + ipHeader;
  // The quoted datagram runs from the victim's port to the claimed one, the reverse of the ICMP
  // message's own direction.
  Put16(&p, udp, victim.Port());
  Put16(&p, udp + 2, claimedDestination.Port());
  Put16(&p, udp + 4, static_cast<uint16_t>(kUdpHeader + kPayload));
  // The platform fills in the ICMPv6 checksum itself.
  if (!v6) Put16(&p, 2, Checksum(p));

  const int protocol = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_RAW, protocol);
  if (fd < 0) return false;
  SockAddr to = victim;
  // The port appears only inside the quoted UDP header, so the raw destination carries port 0.
  to.SetPort(0);
  const ssize_t sent = sendto(fd, p.data(), p.size(), 0, to.Data(),
                              static_cast<socklen_t>(to.Length()));
  close(fd);
  // A short send counts as failure.
  return sent == static_cast<ssize_t>(p.size());
}

}  // namespace nettest
