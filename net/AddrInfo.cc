/*
 * Wraps one resolver record, or the hints for a lookup, as a value. The hints constructor fills
 * four fields and starts the socket layer, and the record constructor copies a platform addrinfo.
 * Equality, ordering and the text form work only on these copied fields.
 */
#include "net/AddrInfo.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "net/WyOsaSocketInitializer.h"

AddrInfo::AddrInfo(int32_t flags_, int32_t family_, int32_t socketType_, int32_t protocol_)
    : flags(flags_), family(family_), socketType(socketType_), protocol(protocol_) {
  WyOsaSocketInitializer::StartIfNeeded();
}

// Every field is copied out of the platform record, so nothing here points back into the
// resolver's list; a null canonical name becomes an empty string.
AddrInfo::AddrInfo(const addrinfo& result)
    : flags(result.ai_flags),
      family(result.ai_family),
      socketType(result.ai_socktype),
      protocol(result.ai_protocol),
      addressLength(static_cast<int32_t>(result.ai_addrlen)),
      canonicalName(result.ai_canonname != nullptr ? result.ai_canonname : "") {
  // Without an address pointer the address keeps its default state.
  if (result.ai_addr != nullptr) {
    // Above 28 bytes the data constructor gives the empty state.
    address = SockAddr(result.ai_addr, static_cast<uint32_t>(result.ai_addrlen));
  }
}

bool AddrInfo::operator==(const AddrInfo& other) const {
  return address == other.address && flags == other.flags && family == other.family &&
         socketType == other.socketType && protocol == other.protocol &&
         addressLength == other.addressLength;
}

// Flags, family and address length take no part, so two records differing only there are
// equivalent here while == calls them unequal; a std::set ordered by < keeps just one.
bool AddrInfo::operator<(const AddrInfo& other) const {
  if (address != other.address) return address < other.address;
  if (socketType != other.socketType) return socketType < other.socketType;
  return protocol < other.protocol;
}

std::string AddrInfo::ToString() const {
  // Each field gets at most one word, since its candidate constants differ; an unmatched family
  // reads "(unknown family)", an unmatched type or protocol adds nothing.
  const char* familyWord = "(unknown family)";
  if (family == AF_UNIX) familyWord = "(unix)";
  if (family == AF_INET) familyWord = "(ipv4)";
  if (family == AF_INET6) familyWord = "(ipv6)";
  const char* typeWord = "";
  if (socketType == SOCK_STREAM) typeWord = "(stream)";
  if (socketType == SOCK_DGRAM) typeWord = "(dgram)";
  const char* protocolWord = "";
  if (protocol == IPPROTO_TCP) protocolWord = "(tcp)";
  if (protocol == IPPROTO_UDP) protocolWord = "(udp)";

  std::string text;
  address.ToString(text, true);
  return "AddrInfo: Flags:" + std::to_string(flags) + " Family:" + std::to_string(family) +
         familyWord + " SockType:" + std::to_string(socketType) + typeWord +
         " Protocol:" + std::to_string(protocol) + protocolWord + "\n   Addr:" + text;
}
