/*
 * Checks SockAddr's storage rules, comparisons, IPv4-mapped handling, text forms and destination
 * kinds. Also checks how AddrInfo is built from a platform addrinfo, and its equality, order and
 * dump text. V4 and V6 build addresses from raw sockaddr structures, so the byte-copying
 * constructor is tested apart from the one that parses host and service text. Tables of cases use
 * SCOPED_TRACE to report which row failed.
 */
#include "net/SockAddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/AddrInfo.h"

namespace {

SockAddr V4(const char* text, uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // A non-numeric text fails the test here. The port above is stored in network order, as in any
  // sockaddr_in.
  EXPECT_EQ(1, inet_pton(AF_INET, text, &a.sin_addr)) << text;
  return SockAddr(&a, sizeof a);
}

SockAddr V6(const char* text, uint16_t port) {
  sockaddr_in6 a;
  std::memset(&a, 0, sizeof a);
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  EXPECT_EQ(1, inet_pton(AF_INET6, text, &a.sin6_addr)) << text;
  return SockAddr(&a, sizeof a);
}

std::string Text(const SockAddr& a, bool withPort) {
  std::string out;
  return a.ToString(out, withPort);
}

TEST(SockAddrTest, ClearedAndEmptyStates) {
  // A default address is cleared: family 0 and no address bytes, yet Length() reports the full
  // 28-byte storage.
  const SockAddr cleared;
  EXPECT_EQ(28, cleared.Length());
  EXPECT_EQ(0, cleared.Family());
  EXPECT_EQ(0, cleared.Port());
  EXPECT_EQ(nullptr, cleared.AddressBytes());
  EXPECT_EQ(0, cleared.AddressLength());

  // One byte more than the storage, or a null pointer, gives length 0 and all-zero storage rather
  // than a truncated copy.
  const uint8_t big[29] = {};
  const SockAddr tooLong(big, sizeof big);
  const SockAddr noData(nullptr, 16);
  for (const SockAddr* empty : {&tooLong, &noData}) {
    EXPECT_EQ(0, empty->Length());
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(empty->Data());
    EXPECT_TRUE(std::all_of(raw, raw + SockAddr::kStorageSize, [](uint8_t b) { return b == 0; }));
  }

  // A partial copy leaves the rest of the storage zero.
  const uint8_t ones[4] = {1, 1, 1, 1};
  const SockAddr partial(ones, sizeof ones);
  EXPECT_EQ(4, partial.Length());
  EXPECT_EQ(0, reinterpret_cast<const uint8_t*>(partial.Data())[4]);
}

TEST(SockAddrTest, PortOnClearedAddressIsAccepted) {
  // SetPort on a cleared address is kept, although Port() reads 0 for family 0. A later SetIPv4
  // sets the family and a length of 16.
  SockAddr a;
  a.SetPort(69);
  EXPECT_EQ(0, a.Port()) << "family 0 has no port to read";
  a.SetIPv4(htonl(0xC0000201));  // 192.0.2.1; the port written before stays
  EXPECT_EQ(69, a.Port());
  EXPECT_EQ(16, a.Length());
  EXPECT_EQ("192.0.2.1:69", Text(a, true));
}

// SetPort writes only for IPv4 and IPv6. An AF_UNIX address built from a sockaddr_in keeps its
// port field.
TEST(SockAddrTest, SetPortLeavesOtherFamiliesAlone) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_UNIX;
  a.sin_port = htons(7);
  SockAddr unix(&a, sizeof a);
  unix.SetPort(69);
  EXPECT_EQ(htons(7), reinterpret_cast<const sockaddr_in*>(unix.Data())->sin_port);
}

struct EqualityCase {
  const char* name;
  SockAddr a;
  SockAddr b;
  bool addressEquals;
  bool equal;
  bool portEquals;
};

TEST(SockAddrTest, EqualityTable) {
  // Bytes after the IPv4 address take no part.
  uint8_t raw[SockAddr::kStorageSize];
  std::memcpy(raw, V4("192.0.2.1", 69).Data(), sizeof raw);
  std::memset(raw + 8, 0x55, sizeof raw - 8);
  const SockAddr v4Tail(raw, sizeof raw);
  // Per the table, a cleared address equals nothing, not even another cleared one, though its port
  // matches any port 0. An IPv4-mapped IPv6 address does not equal the plain IPv4 one.
  const EqualityCase cases[] = {
      {"two cleared", SockAddr(), SockAddr(), false, false, true},
      {"same v4", V4("192.0.2.1", 69), V4("192.0.2.1", 69), true, true, true},
      {"v4 differing tail", V4("192.0.2.1", 69), v4Tail, true, true, true},
      {"v4 other port", V4("192.0.2.1", 69), V4("192.0.2.1", 70), true, false, false},
      {"v4 other host", V4("192.0.2.1", 69), V4("192.0.2.2", 69), false, false, true},
      {"same v6", V6("2001:db8::1", 69), V6("2001:db8::1", 69), true, true, true},
      {"v6 vs mapped v4", V6("::ffff:192.0.2.1", 69), V4("192.0.2.1", 69), false, false, true},
      {"port 0 vs cleared", V4("192.0.2.1", 0), SockAddr(), false, false, true},
      {"port 69 vs cleared", V4("192.0.2.1", 69), SockAddr(), false, false, false},
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.addressEquals, c.a.AddressEquals(c.b));
    EXPECT_EQ(c.equal, c.a == c.b);
    EXPECT_EQ(!c.equal, c.a != c.b);
    EXPECT_EQ(c.portEquals, c.a.PortEquals(c.b));
  }
  const SockAddr cleared;
  EXPECT_FALSE(cleared == cleared) << "only IPv4 and IPv6 addresses equal themselves";
}

TEST(SockAddrTest, OrderingIsFamilyThenBytesThenPort) {
  // Sorted ascending; each must come strictly before the next.
  const std::vector<SockAddr> sorted = {
      V4("10.0.0.1", 80),  V4("10.0.0.1", 81), V4("10.0.0.2", 1),
      V4("192.0.2.1", 0),  V6("::1", 5),       V6("2001:db8::1", 1),
  };
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(sorted[i] < sorted[i + 1]);
    EXPECT_FALSE(sorted[i + 1] < sorted[i]);
  }
  EXPECT_FALSE(SockAddr() < SockAddr());
  EXPECT_TRUE(SockAddr() < V4("0.0.0.0", 0)) << "family 0 sorts first";
  // Bytes compare unsigned: 200 sorts after 10.
  EXPECT_TRUE(V4("10.0.0.1", 0) < V4("200.0.0.1", 0));
}

TEST(SockAddrTest, V4MappedConversions) {
  // ToIPv4 turns ::ffff:a.b.c.d into a 16-byte IPv4 address with the same port. It returns a plain
  // IPv4 address as it is, and gives a cleared address for any other IPv6. UnmapV4 changes the
  // address in place only when it is mapped.
  const SockAddr mapped = V6("::ffff:192.0.2.1", 69);
  EXPECT_TRUE(mapped.IsV4Mapped());
  const SockAddr v4 = mapped.ToIPv4();
  EXPECT_TRUE(v4.IsIPv4());
  EXPECT_EQ(16, v4.Length());
  EXPECT_EQ(69, v4.Port());
  EXPECT_EQ(V4("192.0.2.1", 69), v4);

  const SockAddr loopback = V6("::1", 69);
  EXPECT_FALSE(loopback.IsV4Mapped());
  const SockAddr none = loopback.ToIPv4();
  EXPECT_EQ(0, none.Family());
  EXPECT_EQ(28, none.Length());
  SockAddr unchanged = loopback;
  unchanged.UnmapV4();
  EXPECT_EQ(loopback, unchanged);
  EXPECT_TRUE(unchanged.IsIPv6());

  SockAddr unmapped = mapped;
  unmapped.UnmapV4();
  EXPECT_EQ(v4, unmapped);

  EXPECT_FALSE(V4("192.0.2.1", 1).IsV4Mapped());
  // Only the exact ::ffff prefix marks an address as mapped; a different word before the IPv4 part
  // does not.
  EXPECT_FALSE(V6("::fffe:192.0.2.1", 1).IsV4Mapped());
  EXPECT_FALSE(V6("::feff:192.0.2.1", 1).IsV4Mapped());
  EXPECT_EQ(V4("192.0.2.1", 3), V4("192.0.2.1", 3).ToIPv4());
}

TEST(SockAddrTest, TextForms) {
  struct Case {
    SockAddr address;
    const char* bare;
    const char* withPort;
  } const cases[] = {
      {V4("192.0.2.1", 69), "192.0.2.1", "192.0.2.1:69"},
      {V6("2001:db8::1", 69), "2001:db8::1", "[2001:db8::1]:69"},
      {V6("::ffff:192.0.2.1", 0), "::ffff:192.0.2.1", "[::ffff:192.0.2.1]:0"},
      {SockAddr(), "***unknown address type***", "***unknown address type***"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bare, Text(c.address, false));
    EXPECT_EQ(c.withPort, Text(c.address, true));
  }
}

TEST(SockAddrTest, HostAndServiceConstructorTakesNumericHostsOnly) {
  const SockAddr v4("127.0.0.1", "69");
  EXPECT_EQ(V4("127.0.0.1", 69), v4);
  EXPECT_EQ(16, v4.Length());
  const SockAddr v6("::1", "7");
  EXPECT_EQ(V6("::1", 7), v6);

  // This constructor only parses numeric text. A host name gives length 0 and family 0, not the
  // cleared length of 28.
  const SockAddr name("localhost", "69");
  EXPECT_EQ(0, name.Length()) << "names are not looked up";
  EXPECT_EQ(0, name.Family());
}

TEST(SockAddrTest, DestinationKinds) {
  const struct {
    SockAddr address;
    bool loopback, multicast, broadcast, unspecified;
  } cases[] = {
      {V4("192.0.2.7", 0), false, false, false, false},
      {V6("2001:db8::7", 0), false, false, false, false},
      {V4("127.0.0.1", 0), true, false, false, false},
      {V4("127.255.0.9", 0), true, false, false, false},
      {V4("128.0.0.1", 0), false, false, false, false},
      {V6("::1", 0), true, false, false, false},
      {V6("::2", 0), false, false, false, false},
      {V6("::ffff:127.0.0.9", 0), true, false, false, false},
      {V4("224.0.0.1", 0), false, true, false, false},
      {V4("239.255.255.255", 0), false, true, false, false},
      {V4("223.255.255.255", 0), false, false, false, false},
      {V4("240.0.0.1", 0), false, false, false, false},
      {V6("ff02::1", 0), false, true, false, false},
      {V6("fe80::1", 0), false, false, false, false},
      {V6("::ffff:224.0.0.1", 0), false, true, false, false},
      {V4("255.255.255.255", 0), false, false, true, false},
      {V4("255.255.255.254", 0), false, false, false, false},
      {V6("::ffff:255.255.255.255", 0), false, false, true, false},
      {V4("0.0.0.0", 0), false, false, false, true},
      {V4("0.0.0.1", 0), false, false, false, false},
      {V6("::", 0), false, false, false, true},
      {V6("::ffff:0.0.0.0", 0), false, false, false, true},
      // Neither family: nothing to judge.
      {SockAddr(), false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.address, false));
    EXPECT_EQ(c.loopback, c.address.IsLoopback());
    EXPECT_EQ(c.multicast, c.address.IsMulticast());
    EXPECT_EQ(c.broadcast, c.address.IsBroadcast());
    EXPECT_EQ(c.unspecified, c.address.IsUnspecified());
  }
}

// Fills each addrinfo field used below and zeroes the rest. The address and name pointers belong
// to the caller.
addrinfo PlatformRecord(sockaddr* address, socklen_t length, char* canonical) {
  addrinfo r;
  std::memset(&r, 0, sizeof r);
  r.ai_flags = AI_CANONNAME;
  r.ai_family = AF_INET;
  r.ai_socktype = SOCK_DGRAM;
  r.ai_protocol = IPPROTO_UDP;
  r.ai_addrlen = length;
  r.ai_addr = address;
  r.ai_canonname = canonical;
  return r;
}

TEST(AddrInfoTest, FromPlatformResult) {
  sockaddr_in v4;
  std::memset(&v4, 0, sizeof v4);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(69);
  v4.sin_addr.s_addr = htonl(0xC0000201);
  char canonical[] = "gw.example.invalid";

  const AddrInfo plain(PlatformRecord(reinterpret_cast<sockaddr*>(&v4), sizeof v4, canonical));
  EXPECT_EQ(AI_CANONNAME, plain.flags);
  EXPECT_EQ(AF_INET, plain.family);
  EXPECT_EQ(SOCK_DGRAM, plain.socketType);
  EXPECT_EQ(IPPROTO_UDP, plain.protocol);
  EXPECT_EQ(16, plain.addressLength);
  EXPECT_EQ("gw.example.invalid", plain.canonicalName);
  EXPECT_EQ(V4("192.0.2.1", 69), plain.address);

  // A 32-byte address is longer than the storage, so the copy has length 0. A null canonical name
  // becomes an empty string.
  uint8_t oversized[32] = {};
  const AddrInfo tooLong(
      PlatformRecord(reinterpret_cast<sockaddr*>(oversized), sizeof oversized, nullptr));
  EXPECT_EQ(0, tooLong.address.Length());
  EXPECT_EQ("", tooLong.canonicalName);

  // With no address, the record keeps a cleared address of length 28.
  const AddrInfo noAddress(PlatformRecord(nullptr, 0, nullptr));
  EXPECT_EQ(28, noAddress.address.Length());
}

TEST(AddrInfoTest, EqualityIgnoresNameAndOrderUsesAddressThenTypeThenProtocol) {
  // Equality ignores the canonical name but not the flags. Order ignores the flags and compares
  // the address, then socket type, then protocol, so protocol 0 sorts before IPPROTO_TCP.
  AddrInfo a(0, AF_INET, SOCK_STREAM, IPPROTO_TCP);
  a.address = V4("192.0.2.1", 69);
  AddrInfo b = a;
  b.canonicalName = "other";
  EXPECT_TRUE(a == b);

  AddrInfo dgram = a;
  dgram.socketType = SOCK_DGRAM;
  dgram.protocol = IPPROTO_UDP;
  EXPECT_FALSE(a == dgram);
  EXPECT_TRUE(a < dgram);  // stream 1 before datagram 2

  AddrInfo otherFlags = a;
  otherFlags.flags = AI_CANONNAME;
  EXPECT_FALSE(a == otherFlags);
  EXPECT_FALSE(a < otherFlags);
  EXPECT_FALSE(otherFlags < a) << "flags take no part in the order";

  AddrInfo later = a;
  later.address = V4("192.0.2.2", 1);
  later.socketType = 0;
  EXPECT_TRUE(a < later) << "the address decides before the socket type";

  AddrInfo sameTypeOtherProtocol = a;
  sameTypeOtherProtocol.protocol = 0;
  EXPECT_TRUE(sameTypeOtherProtocol < a);
}

TEST(AddrInfoTest, DumpText) {
  // The dump puts a name in parentheses after each known family, socket type and protocol number.
  // Unknown numbers stay bare, except an unknown family, which is labelled as unknown.
  AddrInfo udp(0, AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  udp.address = V4("192.0.2.1", 69);
  EXPECT_EQ("AddrInfo: Flags:0 Family:" + std::to_string(AF_INET) +
                "(ipv4) SockType:" + std::to_string(SOCK_DGRAM) +
                "(dgram) Protocol:" + std::to_string(IPPROTO_UDP) + "(udp)\n   Addr:192.0.2.1:69",
            udp.ToString());

  AddrInfo tcp6(4, AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  tcp6.address = V6("::1", 80);
  EXPECT_EQ("AddrInfo: Flags:4 Family:" + std::to_string(AF_INET6) +
                "(ipv6) SockType:" + std::to_string(SOCK_STREAM) +
                "(stream) Protocol:" + std::to_string(IPPROTO_TCP) + "(tcp)\n   Addr:[::1]:80",
            tcp6.ToString());

  const AddrInfo unknown(0, 99, 5, 99);
  EXPECT_EQ("AddrInfo: Flags:0 Family:99(unknown family) SockType:5 Protocol:99\n"
            "   Addr:***unknown address type***",
            unknown.ToString());
  EXPECT_NE(std::string::npos,
            AddrInfo(0, AF_UNIX, 0, 0).ToString().find("(unix) SockType:0 Protocol:0\n"));
}

}  // namespace
