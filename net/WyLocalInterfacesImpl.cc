#include "net/WyLocalInterfacesImpl.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

// Read from the kernel's address table over a routing socket rather than
// through getifaddrs: getifaddrs gives an address's peer, the address itself
// (for one added without a broadcast) and a real broadcast address in the
// one field, so an ordinary host would read as a broadcast.

namespace {

// The kernel fills a dump message up to 32 KiB; room for twice that.
constexpr size_t kReceiveBufferBytes = 64 * 1024;
// An address added or removed while the kernel dumps the table marks the
// dump as interrupted; it is asked again this often before giving up.
constexpr int kDumpAttempts = 3;

enum class Dump { kComplete, kInterrupted, kFailed };

class RouteSocket {
 public:
  RouteSocket() : handle_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~RouteSocket() {
    if (handle_ >= 0) ::close(handle_);
  }
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;
  int Handle() const { return handle_; }

 private:
  int handle_;
};

SockAddr V4(const void* bytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, bytes, sizeof a.sin_addr);
  return SockAddr(&a, sizeof a);
}

SockAddr V6(const void* bytes, uint32_t interfaceIndex) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  std::memcpy(&a.sin6_addr, bytes, sizeof a.sin6_addr);
  // A link-local address means something only on its own link.
  if (IN6_IS_ADDR_LINKLOCAL(&a.sin6_addr)) a.sin6_scope_id = interfaceIndex;
  return SockAddr(&a, sizeof a);
}

SockAddr Netmask(int family, unsigned prefixLength) {
  uint8_t bytes[16] = {};
  const unsigned width = family == AF_INET ? 32 : 128;
  for (unsigned bit = 0; bit < prefixLength && bit < width; ++bit) {
    bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (0x80u >> (bit % 8)));
  }
  return family == AF_INET ? V4(bytes) : V6(bytes, 0);
}

// One address record of the dump into `set`. The kernel gives IFA_LOCAL
// (this machine's address) and IFA_ADDRESS (the same address, or the peer's
// of a point-to-point address); IPv6 gives IFA_LOCAL only with a peer.
void AddRecord(const nlmsghdr* message, LocalAddressSet& set) {
  const ifaddrmsg* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
  const int family = ifa->ifa_family;
  if (family != AF_INET && family != AF_INET6) return;
  const size_t addressBytes = family == AF_INET ? 4 : 16;
  const void* address = nullptr;
  const void* local = nullptr;
  const void* broadcast = nullptr;
  int length = static_cast<int>(IFA_PAYLOAD(message));
  for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    if (RTA_PAYLOAD(a) != addressBytes) continue;
    if (a->rta_type == IFA_ADDRESS) address = RTA_DATA(a);
    if (a->rta_type == IFA_LOCAL) local = RTA_DATA(a);
    if (a->rta_type == IFA_BROADCAST) broadcast = RTA_DATA(a);
  }
  const void* own = local != nullptr ? local : address;
  if (own == nullptr) return;
  const void* peer =
      address != nullptr && std::memcmp(address, own, addressBytes) != 0 ? address : nullptr;
  const auto make = [family, ifa](const void* bytes) {
    if (bytes == nullptr) return SockAddr();
    return family == AF_INET ? V4(bytes) : V6(bytes, ifa->ifa_index);
  };
  set.Add(make(own), Netmask(family, ifa->ifa_prefixlen), make(broadcast), make(peer));
}

Dump DumpAddresses(LocalAddressSet& set) {
  RouteSocket socket;
  if (socket.Handle() < 0) return Dump::kFailed;
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  const uint32_t sequence = 1;
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.body);
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  request.body.ifa_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.Handle(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Dump::kFailed;
  }

  std::vector<char> buffer(kReceiveBufferBytes);
  bool interrupted = false;
  // The kernel ends every dump with NLMSG_DONE or an error.
  for (;;) {
    sockaddr_nl from{};
    iovec part{buffer.data(), buffer.size()};
    msghdr received{};
    received.msg_name = &from;
    received.msg_namelen = sizeof from;
    received.msg_iov = &part;
    received.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(socket.Handle(), &received, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || (received.msg_flags & MSG_TRUNC) != 0) return Dump::kFailed;
    if (from.nl_pid != 0) continue;  // not the kernel's
    // Signed, so that a last message whose length is not aligned ends the
    // walk instead of wrapping what is left round to a huge count.
    int left = static_cast<int>(got);
    for (const nlmsghdr* m = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(m, left);
         m = NLMSG_NEXT(m, left)) {
      if (m->nlmsg_seq != sequence) continue;
      if ((m->nlmsg_flags & NLM_F_DUMP_INTR) != 0) interrupted = true;
      if (m->nlmsg_type == NLMSG_DONE) return interrupted ? Dump::kInterrupted : Dump::kComplete;
      if (m->nlmsg_type == NLMSG_ERROR) return Dump::kFailed;
      if (m->nlmsg_type == RTM_NEWADDR && m->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        AddRecord(m, set);
      }
    }
  }
}

}  // namespace

IWyLocalInterfacesPtr& CreateLocalInterfaces(IWyLocalInterfacesPtr& out) {
  out = IWyLocalInterfacesPtr::Adopt(new WyLocalInterfacesImpl());
  return out;
}

LocalAddressSet WyLocalInterfacesImpl::Addresses() {
  for (int attempt = 1;; ++attempt) {
    LocalAddressSet set;
    const Dump dump = DumpAddresses(set);
    if (dump == Dump::kComplete || (dump == Dump::kInterrupted && attempt == kDumpAttempts)) {
      return set;
    }
    if (dump == Dump::kFailed) return LocalAddressSet();
  }
}
