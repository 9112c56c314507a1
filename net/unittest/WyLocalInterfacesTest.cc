// The platform's own list: of the suite's namespace, which other tests may
// add addresses to while this one runs, so only what every machine has; and
// of a namespace of the test's own, with every way of adding an address.

#include "net/IWyLocalInterfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetNamespace.h"

namespace {

TEST(WyLocalInterfacesTest, ListsLoopbackWithItsNetmask) {
  IWyLocalInterfacesPtr interfaces;
  CreateLocalInterfaces(interfaces);
  ASSERT_TRUE(interfaces);
  const LocalAddressSet set = interfaces->Addresses();

  const SockAddr loopback("127.0.0.1", "0");
  bool found = false;
  for (const LocalAddressSet::Entry& e : set.Entries()) {
    EXPECT_TRUE(e.address.IsInet());
    EXPECT_TRUE(!e.netmask.IsInet() || e.netmask.Family() == e.address.Family());
    if (!e.address.AddressEquals(loopback)) continue;
    found = true;
    EXPECT_TRUE(e.netmask.AddressEquals(SockAddr("255.0.0.0", "0")));
    // Loopback carries no broadcast flag: the field is not taken as one.
    EXPECT_FALSE(e.broadcast.IsInet());
  }
  ASSERT_TRUE(found) << "127.0.0.1 is not listed";
  EXPECT_TRUE(set.IsOwnAddress(loopback));
  EXPECT_TRUE(set.IsSubnetBroadcast(SockAddr("127.255.255.255", "0")));
  EXPECT_FALSE(set.IsOwnAddress(SockAddr("192.0.2.1", "0")));
}


// ---- a link of the test's own ------------------------------------------------

// What the platform lists for each way of adding an address to an
// ethernet-like link, in a namespace of the test's own.
struct ListedCase {
  const char* name;
  std::vector<std::string> add;  // after "ip addr add"; "dev cvn0" follows
  const char* address;
  const char* netmask;
  const char* broadcast;  // empty: none
  const char* peer;       // empty: none
};

const ListedCase kListed[] = {
    {"NoBroadcast", {"10.9.9.1/24"}, "10.9.9.1", "255.255.255.0", "", ""},
    {"BroadcastNone", {"10.9.1.1/24", "broadcast", "0.0.0.0"}, "10.9.1.1", "255.255.255.0", "",
     ""},
    {"BroadcastAllOnes", {"10.9.8.1/24", "brd", "+"}, "10.9.8.1", "255.255.255.0", "10.9.8.255",
     ""},
    {"BroadcastGiven", {"10.9.2.1/24", "brd", "10.9.2.77"}, "10.9.2.1", "255.255.255.0",
     "10.9.2.77", ""},
    {"Peer", {"10.9.6.1", "peer", "10.9.6.2/32"}, "10.9.6.1", "255.255.255.255", "", "10.9.6.2"},
    {"PeerOfASubnet", {"10.9.5.1", "peer", "10.8.5.7/24"}, "10.9.5.1", "255.255.255.0", "",
     "10.8.5.7"},
    {"PeerAndBroadcast", {"10.9.7.1", "peer", "10.9.7.2/32", "brd", "10.9.7.9"}, "10.9.7.1",
     "255.255.255.255", "10.9.7.9", "10.9.7.2"},
    {"TwoAddresses", {"10.9.4.0/31"}, "10.9.4.0", "255.255.255.254", "", ""},
    {"OneAddress", {"10.9.3.1/32"}, "10.9.3.1", "255.255.255.255", "", ""},
    {"Ipv6", {"2001:db8:9::1/64", "nodad"}, "2001:db8:9::1", "ffff:ffff:ffff:ffff::", "", ""},
    {"Ipv6Peer", {"2001:db8:9::11", "peer", "2001:db8:9::12/128", "nodad"}, "2001:db8:9::11",
     "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "", "2001:db8:9::12"},
};

SockAddr Listed(const char* text) { return *text == '\0' ? SockAddr() : SockAddr(text, "0"); }

std::string Text(const SockAddr& a) {
  std::string out;
  return a.IsInet() ? a.ToString(out, false) : "none";
}

TEST(WyLocalInterfacesTest, ListsOwnPeerNetmaskAndBroadcastAsTheKernelHasThem) {
  NetNamespace here, there;
  CVN_REQUIRE_NAMESPACE(here);
  CVN_REQUIRE_NAMESPACE(there);
  VethPair link(here, "cvn0", there, "cvn1");
  ASSERT_TRUE(link.Ok()) << "cannot make a veth pair";
  for (const ListedCase& c : kListed) {
    std::vector<std::string> args{"addr", "add"};
    args.insert(args.end(), c.add.begin(), c.add.end());
    args.insert(args.end(), {"dev", "cvn0"});
    ASSERT_EQ(here.Ip(args), 0) << c.name;
  }
  LocalAddressSet set;
  here.Run([&set] {
    IWyLocalInterfacesPtr interfaces;
    CreateLocalInterfaces(interfaces);
    set = interfaces->Addresses();
  });

  for (const ListedCase& c : kListed) {
    SCOPED_TRACE(c.name);
    int found = 0;
    for (const LocalAddressSet::Entry& e : set.Entries()) {
      if (!e.address.AddressEquals(Listed(c.address))) continue;
      ++found;
      EXPECT_EQ(Text(e.netmask), Text(Listed(c.netmask)));
      EXPECT_EQ(Text(e.broadcast), Text(Listed(c.broadcast)));
      EXPECT_EQ(Text(e.peer), Text(Listed(c.peer)));
    }
    EXPECT_EQ(found, 1) << c.address;
  }

  // The verdicts that follow, for what the gateway may name.
  const struct {
    const char* address;
    bool own;
    bool broadcast;
  } verdicts[] = {
      {"10.9.9.1", true, false},    {"10.9.9.255", false, true},  {"10.9.1.1", true, false},
      {"10.9.1.255", false, true},  {"10.9.2.77", false, true},   {"10.9.2.255", false, true},
      {"10.9.6.2", false, false},   {"10.9.6.1", true, false},    {"10.8.5.7", false, false},
      {"10.8.5.255", false, true},  {"10.9.7.2", false, false},   {"10.9.7.9", false, true},
      {"10.9.4.1", false, false},   {"10.9.3.1", true, false},    {"2001:db8:9::12", false, false},
  };
  for (const auto& v : verdicts) {
    SCOPED_TRACE(v.address);
    EXPECT_EQ(set.IsOwnAddress(Listed(v.address)), v.own);
    EXPECT_EQ(set.IsSubnetBroadcast(Listed(v.address)), v.broadcast);
  }
}

}  // namespace
