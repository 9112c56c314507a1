#pragma once
// Name resolution into AddrInfo and SockAddr lists, numeric address text,
// and host-and-port splitting.
//
// Everything runs on the caller's thread and may run on several threads at
// once. A list given as output is appended to, never emptied first. Failures
// of the platform resolver are 0x600b0000 with the resolver's error number
// (11001 host not found, 11002 try again, ...) in the low 16 bits.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/KrStatus.h"
#include "net/AddrInfo.h"
#include "net/SockAddr.h"

// Called after every platform lookup with its outcome and its duration.
using ResolveHook = void (*)(const char* host, const char* service, const AddrInfo& hints,
                             krlib::KrStatus status, int32_t elapsedMs);

// One platform lookup. A host of more than 8 characters ending in ".invalid"
// answers 0 at once without a lookup; a null host passes the service alone.
krlib::KrStatus Resolve(std::vector<AddrInfo>& out, const char* host, const char* service,
                        const AddrInfo& hints);
// "host:port", "[v6]:port" or a bare host; an absent port resolves as "".
krlib::KrStatus ResolveHostPort(std::vector<AddrInfo>& out, const char* hostPort,
                                const AddrInfo& hints);
// Any family, socket type and protocol, duplicates removed.
krlib::KrStatus ResolveUnique(std::vector<AddrInfo>& out, const char* host, const char* service,
                              int32_t flags);
krlib::KrStatus ResolveUniqueHostPort(std::vector<AddrInfo>& out, const char* hostPort,
                                      int32_t flags);

// The distinct addresses of a name, through the resolver cache when
// `useCache` is set; empty when the name does not resolve.
std::vector<SockAddr> ResolveAddresses(const char* host, const char* service, int32_t flags,
                                       bool useCache);
std::vector<SockAddr> ResolveAddressesHostPort(const char* hostPort, int32_t flags,
                                               bool useCache);
// The first of ResolveAddresses, or a cleared address.
SockAddr ResolveFirstAddress(const char* host, const char* service, int32_t flags,
                             bool useCache);
SockAddr ResolveFirstAddressHostPort(const char* hostPort, int32_t flags, bool useCache);

// This machine's addresses (its host name resolved, then 127.0.0.1);
// filled once, on the first call.
std::vector<SockAddr> LocalAddresses();

void SetResolveHook(ResolveHook hook);

// Lookups so far that ended with an empty output list.
int32_t UnresolvedCount();
void ResetUnresolvedCount();

// Splits "host:port", "[v6]:port", "[v6]" or "/path". A text without a
// port leaves `port` unchanged. Nothing happens for a null text.
void SplitHostPort(std::string& host, std::string& port, const char* text);

// Keep the first of every group of equal records / addresses, order kept.
void DedupAddrInfos(std::vector<AddrInfo>& list);
void DedupAddresses(std::vector<SockAddr>& list);

// getnameinfo into `host` and `service`; 0 or 0x600b0000 + error number.
krlib::KrStatus NameInfo(std::string& host, std::string& service, const SockAddr& address,
                         int32_t flags);
// For a datagram record without the numeric-service flag, asks for the
// datagram service name.
krlib::KrStatus NameInfo(std::string& host, std::string& service, const AddrInfo& record,
                         int32_t flags);

// Numeric text of an address: "192.0.2.1", "192.0.2.1:69", "2001:db8::1",
// "[2001:db8::1]:69"; "***unknown address type***" for other families;
// empty when the platform cannot render it. Writes `out` and returns it.
std::string& AddressText(std::string& out, const SockAddr& address, bool withPort);
// "host" or "host:port"; empty for a null or empty host.
std::string IPv4Text(const char* host, const char* port);
// "host" or "[host]:port"; empty for a null or empty host.
std::string IPv6Text(const char* host, const char* port);
// IPv6Text when the host holds a ':', else IPv4Text.
std::string HostPortText(const char* host, const char* port);
