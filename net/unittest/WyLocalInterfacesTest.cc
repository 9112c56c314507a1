// The platform's own list. Other tests may add addresses to the machine
// while this one runs, so it looks only for what every machine has.

#include "net/IWyLocalInterfaces.h"

#include <gtest/gtest.h>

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

}  // namespace
