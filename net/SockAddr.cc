/*
 * Keeps a socket address as raw bytes laid out like the platform's sockaddr_in or sockaddr_in6,
 * reading each field at the offset those structures give through memcpy rather than casts. The
 * family decides how the bytes are read: IPv4 and IPv6 have ports and address bytes, anything else
 * reads as port 0 and no address. Mapped ::ffff: addresses go through ToIPv4 before the IPv4
 * checks, and text output and the numeric-host constructor use the resolver functions.
 */
#include "net/SockAddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "net/AddrInfo.h"
#include "net/Resolver.h"
#include "net/WyOsaSocketInitializer.h"

static_assert(sizeof(sockaddr_in6) == SockAddr::kStorageSize,
              "the storage holds exactly one IPv6 address structure");
static_assert(sizeof(sockaddr_in) <= SockAddr::kStorageSize, "an IPv4 structure fits");

namespace {

// Offsets inside the storage, taken from the platform's structures.
constexpr size_t kPortOffset = offsetof(sockaddr_in, sin_port);
constexpr size_t kV4AddrOffset = offsetof(sockaddr_in, sin_addr);
constexpr size_t kV6AddrOffset = offsetof(sockaddr_in6, sin6_addr);
// Port reads and writes use a single offset, which holds only because both structures place the
// port at the same position.
static_assert(offsetof(sockaddr_in6, sin6_port) == kPortOffset, "one port position");

constexpr uint8_t kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

in6_addr V6Bytes(const uint8_t* bytes) {
  in6_addr a;
  std::memcpy(&a, bytes, sizeof a);
  return a;
}

}  // namespace

SockAddr::SockAddr() { Clear(); }

SockAddr::SockAddr(const void* data, uint32_t length) {
  std::memset(storage_, 0, sizeof storage_);
  length_ = 0;
  // A length above 28 leaves the empty state instead of copying part of the data.
  if (data != nullptr && length <= static_cast<uint32_t>(kStorageSize)) {
    std::memcpy(storage_, data, length);
    length_ = static_cast<int32_t>(length);
  }
}

SockAddr::SockAddr(const char* host, const char* service) {
  WyOsaSocketInitializer::StartIfNeeded();
  std::memset(storage_, 0, sizeof storage_);
  length_ = 0;
  std::vector<AddrInfo> results;
  // AI_NUMERICHOST keeps this from doing a name lookup, and SOCK_STREAM gives one record per
  // address; a non-numeric host leaves the empty state.
  Resolve(results, host, service, AddrInfo(AI_NUMERICHOST, AF_UNSPEC, SOCK_STREAM, 0));
  if (!results.empty()) *this = results.front().address;
}

void SockAddr::Clear() {
  std::memset(storage_, 0, sizeof storage_);
  length_ = kStorageSize;
}

const sockaddr* SockAddr::Data() const { return reinterpret_cast<const sockaddr*>(storage_); }

sockaddr* SockAddr::MutableData() { return reinterpret_cast<sockaddr*>(storage_); }

uint16_t SockAddr::Family() const {
  sa_family_t family;
  std::memcpy(&family, storage_, sizeof family);
  return static_cast<uint16_t>(family);
}

bool SockAddr::IsIPv4() const { return Family() == AF_INET; }

bool SockAddr::IsIPv6() const { return Family() == AF_INET6; }

uint16_t SockAddr::Port() const {
  if (!IsInet()) return 0;
  uint16_t port;
  std::memcpy(&port, storage_ + kPortOffset, sizeof port);
  return ntohs(port);
}

void SockAddr::SetPort(uint16_t port) {
  const uint16_t family = Family();
  // A cleared address takes the port bytes although Port reads 0 until a family is set; SetIPv4
  // keeps them, so SockAddr(), SetPort(69), SetIPv4(x) gives port 69.
  if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) return;
  const uint16_t net = htons(port);
  std::memcpy(storage_ + kPortOffset, &net, sizeof net);
}

const uint8_t* SockAddr::AddressBytes() const {
  if (IsIPv4()) return storage_ + kV4AddrOffset;
  if (IsIPv6()) return storage_ + kV6AddrOffset;
  return nullptr;
}

int32_t SockAddr::AddressLength() const {
  if (IsIPv4()) return 4;
  if (IsIPv6()) return 16;
  return 0;
}

bool SockAddr::AddressEquals(const SockAddr& other) const {
  // Ports are ignored, and addresses of other families never match, not even themselves.
  if (Family() != other.Family() || !IsInet()) return false;
  return std::memcmp(AddressBytes(), other.AddressBytes(),
                     static_cast<size_t>(AddressLength())) == 0;
}

bool SockAddr::PortEquals(const SockAddr& other) const {
  // A non-IP other has port 0 by definition, so it matches only a port-0 address.
  if (!other.IsInet()) return Port() == 0;
  return Port() == other.Port();
}

bool SockAddr::operator==(const SockAddr& other) const {
  return Port() == other.Port() && AddressEquals(other);
}

bool SockAddr::operator<(const SockAddr& other) const {
  const uint16_t a = Family();
  const uint16_t b = other.Family();
  // Families order first; within IPv4 or IPv6 the address bytes compare as unsigned bytes in
  // network order, then the port. Two addresses of another family are equivalent whenever their
  // families match.
  if (a != b) return a < b;
  const int32_t n = AddressLength();
  if (n > 0) {
    const int cmp = std::memcmp(AddressBytes(), other.AddressBytes(), static_cast<size_t>(n));
    if (cmp != 0) return cmp < 0;
    return Port() < other.Port();
  }
  return false;
}

bool SockAddr::IsV4Mapped() const {
  return IsIPv6() && std::memcmp(AddressBytes(), kV4MappedPrefix, sizeof kV4MappedPrefix) == 0;
}

SockAddr SockAddr::ToIPv4() const {
  if (IsIPv4()) return *this;
  SockAddr result;
  // Plain IPv6 and other families convert to a cleared address, family 0.
  if (!IsV4Mapped()) return result;
  sockaddr_in v4;
  std::memset(&v4, 0, sizeof v4);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(Port());
  // The last four of the sixteen bytes carry the IPv4 address; flow information and scope are not
  // carried over.
  std::memcpy(&v4.sin_addr, AddressBytes() + sizeof kV4MappedPrefix, 4);
  std::memcpy(result.storage_, &v4, sizeof v4);
  result.length_ = static_cast<int32_t>(sizeof v4);
  return result;
}

bool SockAddr::IsLoopback() const {
  if (IsV4Mapped()) return ToIPv4().IsLoopback();
  if (IsIPv4()) return AddressBytes()[0] == 127;
  if (!IsIPv6()) return false;
  const in6_addr a = V6Bytes(AddressBytes());
  return IN6_IS_ADDR_LOOPBACK(&a);
}

bool SockAddr::IsMulticast() const {
  if (IsV4Mapped()) return ToIPv4().IsMulticast();
  if (IsIPv4()) return (AddressBytes()[0] & 0xF0) == 0xE0;
  if (!IsIPv6()) return false;
  const in6_addr a = V6Bytes(AddressBytes());
  return IN6_IS_ADDR_MULTICAST(&a);
}

bool SockAddr::IsBroadcast() const {
  if (IsV4Mapped()) return ToIPv4().IsBroadcast();
  if (!IsIPv4()) return false;
  const uint8_t* b = AddressBytes();
  return b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
}

bool SockAddr::IsUnspecified() const {
  if (IsV4Mapped()) return ToIPv4().IsUnspecified();
  if (!IsInet()) return false;
  const uint8_t* b = AddressBytes();
  return std::all_of(b, b + AddressLength(), [](uint8_t byte) { return byte == 0; });
}

void SockAddr::UnmapV4() {
  if (IsV4Mapped()) *this = ToIPv4();
}

void SockAddr::SetIPv4(uint32_t addr) {
  const sa_family_t family = AF_INET;
  std::memcpy(storage_, &family, sizeof family);
  // Only the family, the four address bytes and the length change; a previous port stays at the
  // shared offset.
  std::memcpy(storage_ + kV4AddrOffset, &addr, sizeof addr);
  length_ = static_cast<int32_t>(sizeof(sockaddr_in));
}

std::string& SockAddr::ToString(std::string& out, bool withPort) const {
  return AddressText(out, *this, withPort);
}
