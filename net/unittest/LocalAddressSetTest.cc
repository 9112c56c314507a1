#include "net/LocalAddressSet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

SockAddr A(const char* text) { return SockAddr(text, "0"); }

// A machine with a /24 that reports no broadcast address (as an address
// added without one does), a /16 that reports its own, one that names its
// own address as its broadcast, subnets of two and one addresses (one with a
// broadcast all the same), point-to-point addresses, loopback and IPv6.
LocalAddressSet Machine() {
  LocalAddressSet set;
  set.Add(A("10.99.0.1"), A("255.255.255.0"));
  set.Add(A("192.168.7.10"), A("255.255.0.0"), A("192.168.255.255"));
  set.Add(A("10.9.9.1"), A("255.255.255.0"), A("10.9.9.1"));
  set.Add(A("10.5.5.4"), A("255.255.255.254"));
  set.Add(A("10.6.6.6"), A("255.255.255.255"));
  set.Add(A("10.7.7.7"), A("255.255.255.255"), A("10.7.7.9"));
  // A peer of its own subnet, here also named as the broadcast.
  set.Add(A("10.9.6.1"), A("255.255.255.255"), A("10.9.6.2"), A("10.9.6.2"));
  // The subnet of a point-to-point address is its peer's.
  set.Add(A("10.9.5.1"), A("255.255.255.0"), SockAddr(), A("10.8.5.7"));
  set.Add(A("127.0.0.1"), A("255.0.0.0"));
  set.Add(A("2001:db8:99::1"), A("ffff:ffff:ffff:ffff::"));
  set.Add(A("2001:db8:9::1"), A("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), SockAddr(),
          A("2001:db8:9::2"));
  set.Add(A("::1"), A("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
  return set;
}

struct Case {
  const char* address;
  bool own;
  bool broadcast;
};

TEST(LocalAddressSetTest, OwnAddressesAndSubnetBroadcasts) {
  const Case cases[] = {
      {"10.99.0.1", true, false},
      {"::ffff:10.99.0.1", true, false},
      {"2001:db8:99::1", true, false},
      {"::1", true, false},
      {"127.0.0.1", true, false},
      // A neighbour in the subnet is somebody else.
      {"10.99.0.2", false, false},
      {"2001:db8:99::2", false, false},
      // Host bits all set, with or without a broadcast address reported.
      {"10.99.0.255", false, true},
      {"::ffff:10.99.0.255", false, true},
      {"192.168.255.255", false, true},
      {"127.255.255.255", false, true},
      // The subnet's own address is no broadcast, nor is another subnet's
      // last address.
      {"10.99.0.0", false, false},
      {"10.99.1.255", false, false},
      {"192.168.7.255", false, false},
      // Subnets of two or one addresses have no broadcast but one given.
      {"10.5.5.5", false, false},
      {"10.6.6.6", true, false},
      {"10.7.7.9", false, true},
      {"2001:db8:99:0:ffff:ffff:ffff:ffff", false, false},
      // An address named as its own broadcast is an ordinary host; its
      // subnet still has the all-ones one.
      {"10.9.9.1", true, false},
      {"10.9.9.255", false, true},
      // Point-to-point: the peer is somebody else, never a broadcast.
      {"10.9.6.2", false, false},
      {"10.9.6.1", true, false},
      {"10.8.5.7", false, false},
      {"10.8.5.255", false, true},
      {"10.9.5.255", false, false},
      {"2001:db8:9::1", true, false},
      {"2001:db8:9::2", false, false},
  };
  const LocalAddressSet set = Machine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(set.IsOwnAddress(A(c.address)), c.own);
    EXPECT_EQ(set.IsSubnetBroadcast(A(c.address)), c.broadcast);
  }
}

TEST(LocalAddressSetTest, WhatIsNoAddressMatchesNothing) {
  const LocalAddressSet set = Machine();
  EXPECT_FALSE(set.IsOwnAddress(SockAddr()));
  EXPECT_FALSE(set.IsSubnetBroadcast(SockAddr()));
  EXPECT_FALSE(set.IsOwnAddress(A("not an address")));

  // An entry without a netmask names no subnet.
  LocalAddressSet bare;
  EXPECT_TRUE(bare.Entries().empty());
  bare.Add(A("10.99.0.1"), SockAddr());
  EXPECT_TRUE(bare.IsOwnAddress(A("10.99.0.1")));
  EXPECT_FALSE(bare.IsSubnetBroadcast(A("10.99.0.255")));
  EXPECT_FALSE(bare.IsSubnetBroadcast(A("255.255.255.255")));
}

}  // namespace
