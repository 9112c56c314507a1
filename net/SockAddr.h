#pragma once
// One socket address in the platform's address structure, with its length.
//
// A plain value: copied by value, owns its bytes, never shared between
// threads. The storage begins with the 16-bit family word and the port in
// network byte order, then the IPv4 address, or the flow information and the
// IPv6 address. Cleared: all bytes 0 with length 28; empty: all bytes 0 with
// length 0 (what the converting constructors leave when they cannot fill it).

#include <cstdint>
#include <string>

struct sockaddr;

class WySocket;

class SockAddr {
 public:
  static constexpr int32_t kStorageSize = 28;

  SockAddr();
  // Copies `length` bytes when `data` is not null and length <= 28; the
  // empty state otherwise.
  SockAddr(const void* data, uint32_t length);
  // The first address of a numeric host and service; empty when there is
  // none. Starts the socket layer.
  SockAddr(const char* host, const char* service);

  SockAddr(const SockAddr&) = default;
  SockAddr& operator=(const SockAddr&) = default;

  const sockaddr* Data() const;
  int32_t Length() const { return length_; }
  uint16_t Family() const;

  bool IsIPv4() const;
  bool IsIPv6() const;
  bool IsInet() const { return IsIPv4() || IsIPv6(); }

  // Host byte order; 0 for a family without ports.
  uint16_t Port() const;
  // Family 0, IPv4 and IPv6 take the port; other families stay unchanged.
  void SetPort(uint16_t port);

  // 4 bytes for IPv4, 16 for IPv6, (null, 0) otherwise.
  const uint8_t* AddressBytes() const;
  int32_t AddressLength() const;

  // Same family (IPv4 or IPv6 only) and same address bytes.
  bool AddressEquals(const SockAddr& other) const;
  bool PortEquals(const SockAddr& other) const;
  bool operator==(const SockAddr& other) const;
  bool operator!=(const SockAddr& other) const { return !(*this == other); }
  // Family word, then address bytes, then port.
  bool operator<(const SockAddr& other) const;

  // What kind of destination the address is. An IPv4 address written as
  // ::ffff:a.b.c.d is judged as the IPv4 address it carries; other families
  // are none of these.
  bool IsLoopback() const;     // 127.0.0.0/8, ::1
  bool IsMulticast() const;    // 224.0.0.0/4, ff00::/8
  bool IsBroadcast() const;    // 255.255.255.255
  bool IsUnspecified() const;  // 0.0.0.0, ::

  // ::ffff:a.b.c.d
  bool IsV4Mapped() const;
  SockAddr ToIPv4() const;
  void UnmapV4();
  // `addr` is already in network byte order; the port stays.
  void SetIPv4(uint32_t addr);

  // Numeric text ("192.0.2.1:69", "[2001:db8::1]:69" with the port).
  std::string& ToString(std::string& out, bool withPort) const;

 private:
  friend class WySocket;

  // The platform calls that fill an address in place (accept, recvfrom,
  // getsockname) write the storage and the length directly.
  sockaddr* MutableData();
  void SetLength(int32_t length) { length_ = length; }

  void Clear();

  alignas(8) uint8_t storage_[kStorageSize];
  int32_t length_;
};
