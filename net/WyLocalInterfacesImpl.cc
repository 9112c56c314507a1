#include "net/WyLocalInterfacesImpl.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The address of `a` when it is one of the two families, else cleared.
SockAddr InetAddress(const sockaddr* a) {
  if (a == nullptr) return SockAddr();
  if (a->sa_family == AF_INET) return SockAddr(a, sizeof(sockaddr_in));
  if (a->sa_family == AF_INET6) return SockAddr(a, sizeof(sockaddr_in6));
  return SockAddr();
}

}  // namespace

IWyLocalInterfacesPtr& CreateLocalInterfaces(IWyLocalInterfacesPtr& out) {
  out = IWyLocalInterfacesPtr::Adopt(new WyLocalInterfacesImpl());
  return out;
}

LocalAddressSet WyLocalInterfacesImpl::Addresses() {
  LocalAddressSet set;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return set;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    const SockAddr address = InetAddress(i->ifa_addr);
    if (!address.IsInet()) continue;
    // Without the broadcast flag the same field holds a point-to-point
    // peer, which is not ours.
    const SockAddr broadcast =
        (i->ifa_flags & IFF_BROADCAST) != 0 ? InetAddress(i->ifa_broadaddr) : SockAddr();
    set.Add(address, InetAddress(i->ifa_netmask), broadcast);
  }
  freeifaddrs(list);
  return set;
}
