#ifndef CVN_NETTEST_UNITTEST_TARGETRECORD_H
#define CVN_NETTEST_UNITTEST_TARGETRECORD_H

#include <string>

#include "net/AddrInfo.h"

// The record of a numeric gateway address ("127.0.0.1", "::1") as the
// resolver would give it: its family, its address, port 0. A test's
// SetTarget puts its own socket type and protocol in.
AddrInfo TargetRecord(const std::string& address);

#endif  // CVN_NETTEST_UNITTEST_TARGETRECORD_H
