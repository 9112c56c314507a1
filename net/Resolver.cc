/*
 * Wraps getaddrinfo and getnameinfo, turning their errors into socket statuses and the last-error
 * slot through the wsa helpers. Resolve is where every platform lookup happens: the unique,
 * address-list, first-address and host-port variants all narrow down to it, the host-port ones
 * after SplitHostPort. The address-list ones consult ResolverCache before the lookup and store
 * into it after. Each platform lookup also reports to an optional hook, and counts when it leaves
 * the output empty. Text rendering goes the other way, through numeric getnameinfo.
 */
#include "net/Resolver.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "framework/KROSA.h"
#include "framework/KrLock.h"
#include "net/ResolverCache.h"
#include "net/WsaError.h"

using krlib::KrStatus;

namespace {

// Shared by every thread that resolves; no lock needed for either.
std::atomic<int32_t> s_unresolved{0};
std::atomic<ResolveHook> s_hook{nullptr};

constexpr char kInvalidSuffix[] = ".invalid";
constexpr size_t kInvalidSuffixLength = sizeof kInvalidSuffix - 1;

// Names under ".invalid" never exist, so they are not worth a lookup; the
// bare ".invalid" itself is looked up like any other name.
bool SkipLookup(const char* host) {
  if (host == nullptr) return false;
  const size_t length = std::strlen(host);
  // An empty host is skipped too, so Resolve returns success with nothing appended; a null host
  // instead goes to the platform with the service alone.
  if (length == 0) return true;
  // The length test keeps the bare suffix: ".invalid" has length 8, not more than 8, so it is
  // looked up, while "a.invalid" is skipped.
  return length > kInvalidSuffixLength &&
         std::strcmp(host + length - kInvalidSuffixLength, kInvalidSuffix) == 0;
}

std::string JoinHostPort(const char* host, const char* port, bool brackets) {
  if (host == nullptr || *host == '\0') return std::string();
  if (port == nullptr || *port == '\0') return host;
  std::string text;
  if (brackets) {
    text.append("[").append(host).append("]:");
  } else {
    text.append(host).append(":");
  }
  return text.append(port);
}

// Keeps the first of every group of equal items, order kept.
template <typename T>
void KeepFirstOfEqual(std::vector<T>& list) {
  std::vector<T> kept;
  kept.reserve(list.size());
  // Each item is searched for among those kept so far, using the type's operator==, so the cost
  // grows with the square of the list length.
  for (T& item : list) {
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(std::move(item));
  }
  list.swap(kept);
}

// Lives until the process ends: worker threads may still ask for it while
// the static destructors run.
struct LocalAddressState {
  krlib::KrCriticalSection lock;
  std::vector<SockAddr> list;  // guarded by lock
};

LocalAddressState& LocalState() {
  // Allocated on first call and never deleted; the function-local static is initialized once even
  // when several threads make the first call.
  static LocalAddressState* state = new LocalAddressState;
  return *state;
}

}  // namespace

KrStatus Resolve(std::vector<AddrInfo>& out, const char* host, const char* service,
                 const AddrInfo& hints) {
  // A skipped name returns success with out unchanged, without counting as unresolved and without
  // calling the hook.
  if (SkipLookup(host)) return krlib::GS_OK;

  addrinfo platformHints;
  std::memset(&platformHints, 0, sizeof platformHints);
  platformHints.ai_flags = hints.flags;
  platformHints.ai_family = hints.family;
  platformHints.ai_socktype = hints.socketType;
  platformHints.ai_protocol = hints.protocol;

  addrinfo* results = nullptr;
  const uint64_t start = KROSA::TimeGetMs();
  // Cleared so that the errno read right after the call belongs to getaddrinfo, which
  // FromResolverError receives alongside the return code.
  errno = 0;
  const int rc = getaddrinfo(host, service, &platformHints, &results);
  const int savedErrno = errno;
  const uint64_t end = KROSA::TimeGetMs();

  KrStatus status = krlib::GS_OK;
  if (rc != 0) {
    const int32_t error = wsa::FromResolverError(rc, savedErrno);
    wsa::SetLastError(error);
    status = krlib::KrSocketStatus(static_cast<uint32_t>(error));
  } else {
    // Appends after whatever out already held; results is filled and freed only on success.
    for (const addrinfo* r = results; r != nullptr; r = r->ai_next) out.emplace_back(*r);
    freeaddrinfo(results);
  }
  // Counts against the whole output list, so a caller passing a non-empty list never adds to the
  // count even when this lookup fails.
  if (out.empty()) s_unresolved.fetch_add(1);

  if (ResolveHook hook = s_hook.load()) {
    // The hook sees failures as well as successes, with the elapsed milliseconds taken from the
    // two clock reads around getaddrinfo.
    hook(host, service, hints, status, static_cast<int32_t>(static_cast<uint32_t>(end - start)));
  }
  return status;
}

KrStatus ResolveHostPort(std::vector<AddrInfo>& out, const char* hostPort,
                         const AddrInfo& hints) {
  std::string host;
  std::string port;
  SplitHostPort(host, port, hostPort);
  return Resolve(out, host.c_str(), port.c_str(), hints);
}

KrStatus ResolveUnique(std::vector<AddrInfo>& out, const char* host, const char* service,
                       int32_t flags) {
  const KrStatus status = Resolve(out, host, service, AddrInfo(flags, AF_UNSPEC, 0, 0));
  DedupAddrInfos(out);
  return status;
}

KrStatus ResolveUniqueHostPort(std::vector<AddrInfo>& out, const char* hostPort,
                               int32_t flags) {
  std::string host;
  std::string port;
  SplitHostPort(host, port, hostPort);
  return ResolveUnique(out, host.c_str(), port.c_str(), flags);
}

std::vector<SockAddr> ResolveAddresses(const char* host, const char* service, int32_t flags,
                                       bool useCache) {
  std::vector<SockAddr> list;
  // A missed lookup leaves the list empty.
  if (useCache && ResolverCache::Lookup(list, host, service)) return list;
  std::vector<AddrInfo> records;
  ResolveUnique(records, host, service, flags);
  for (const AddrInfo& record : records) list.push_back(record.address);
  // One address may come once per socket type.
  DedupAddresses(list);
  // An empty list is stored as well, so a name that failed is answered empty from the cache until
  // its entry expires.
  if (useCache) ResolverCache::Store(host, service, list);
  return list;
}

std::vector<SockAddr> ResolveAddressesHostPort(const char* hostPort, int32_t flags,
                                               bool useCache) {
  std::string host;
  std::string port;
  SplitHostPort(host, port, hostPort);
  return ResolveAddresses(host.c_str(), port.c_str(), flags, useCache);
}

SockAddr ResolveFirstAddress(const char* host, const char* service, int32_t flags,
                             bool useCache) {
  std::vector<SockAddr> list = ResolveAddresses(host, service, flags, useCache);
  return list.empty() ? SockAddr() : list.front();
}

SockAddr ResolveFirstAddressHostPort(const char* hostPort, int32_t flags, bool useCache) {
  std::string host;
  std::string port;
  SplitHostPort(host, port, hostPort);
  return ResolveFirstAddress(host.c_str(), port.c_str(), flags, useCache);
}

std::vector<SockAddr> LocalAddresses() {
  LocalAddressState& state = LocalState();
  krlib::KrLockGuard guard(&state.lock);
  if (state.list.empty()) {
    char name[80];
    if (gethostname(name, sizeof name) == 0) {
      name[sizeof name - 1] = '\0';
      state.list = ResolveAddresses(name, "0", 0, true);
    }
    state.list.push_back(SockAddr("127.0.0.1", "0"));
  }
  return state.list;
}

void SetResolveHook(ResolveHook hook) { s_hook.store(hook); }

int32_t UnresolvedCount() { return s_unresolved.load(); }

void ResetUnresolvedCount() { s_unresolved.store(0); }

void SplitHostPort(std::string& host, std::string& port, const char* text) {
  if (text == nullptr) return;
  const std::string s(text);
  // A leading slash marks a local socket path: all of it becomes the host and port is emptied.
  if (!s.empty() && s[0] == '/') {
    host = s;
    port.clear();
    return;
  }
  const size_t close = s.find(']');
  if (close != std::string::npos) {
    const size_t open = s.find('[');
    // Only a '[' before the ']' counts as a bracketed host: "[::1]:80" gives host "::1" and port
    // "80", and "[::1]" leaves port as it was.
    if (open != std::string::npos && open < close) {
      host = s.substr(open + 1, close - open - 1);
      const size_t colon = s.find(':', close);
      if (colon != std::string::npos) port = s.substr(colon + 1);
      return;
    }
  }
  const size_t first = s.find(':');
  // Exactly one colon splits host and port; a bare IPv6 text such as "2001:db8::1" has several and
  // falls through to the whole-text host.
  if (first != std::string::npos && first == s.rfind(':')) {
    host = s.substr(0, first);
    port = s.substr(first + 1);
    return;
  }
  host = s;
}

void DedupAddrInfos(std::vector<AddrInfo>& list) { KeepFirstOfEqual(list); }

void DedupAddresses(std::vector<SockAddr>& list) { KeepFirstOfEqual(list); }

KrStatus NameInfo(std::string& host, std::string& service, const SockAddr& address,
                  int32_t flags) {
  char hostBuffer[1025];
  char serviceBuffer[32];
  hostBuffer[0] = '\0';
  serviceBuffer[0] = '\0';
  errno = 0;
  const int rc = getnameinfo(address.Data(), static_cast<socklen_t>(address.Length()), hostBuffer,
                             sizeof hostBuffer, serviceBuffer, sizeof serviceBuffer, flags);
  const int savedErrno = errno;
  hostBuffer[sizeof hostBuffer - 1] = '\0';
  serviceBuffer[sizeof serviceBuffer - 1] = '\0';
  if (rc != 0) {
    // The buffers' content is undefined after a failure.
    hostBuffer[0] = '\0';
    serviceBuffer[0] = '\0';
  }
  host = hostBuffer;
  service = serviceBuffer;
  if (rc == 0) return krlib::GS_OK;
  const int32_t error = wsa::FromResolverError(rc, savedErrno);
  wsa::SetLastError(error);
  return krlib::KrSocketStatus(static_cast<uint32_t>(error));
}

KrStatus NameInfo(std::string& host, std::string& service, const AddrInfo& record,
                  int32_t flags) {
  // NI_DGRAM asks the service database for the datagram name of the port, which matters only when
  // the service is rendered as a name.
  if (record.socketType == SOCK_DGRAM && (flags & NI_NUMERICSERV) == 0) flags |= NI_DGRAM;
  return NameInfo(host, service, record.address, flags);
}

std::string& AddressText(std::string& out, const SockAddr& address, bool withPort) {
  if (!address.IsInet()) {
    out = "***unknown address type***";
    return out;
  }
  std::string host;
  std::string service;
  // The status is ignored: on failure host is empty, so the IPv4 or IPv6 text below comes out
  // empty.
  NameInfo(host, service, address, NI_NUMERICHOST | NI_NUMERICSERV);
  const char* port = withPort ? service.c_str() : nullptr;
  out = address.IsIPv4() ? IPv4Text(host.c_str(), port) : IPv6Text(host.c_str(), port);
  return out;
}

std::string IPv4Text(const char* host, const char* port) {
  return JoinHostPort(host, port, false);
}

std::string IPv6Text(const char* host, const char* port) { return JoinHostPort(host, port, true); }

std::string HostPortText(const char* host, const char* port) {
  // A colon in the host marks IPv6 text, which gets brackets when a port follows.
  if (host != nullptr && std::strchr(host, ':') != nullptr) return IPv6Text(host, port);
  return IPv4Text(host, port);
}
