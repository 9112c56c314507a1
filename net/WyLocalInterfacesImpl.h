#pragma once
// The platform's interface addresses, listed anew at every call.

#include "framework/KrRefCount.h"
#include "net/IWyLocalInterfaces.h"

class WyLocalInterfacesImpl : public IWyLocalInterfaces, public krlib::KrRefCount {
 public:
  LocalAddressSet Addresses() override;
};
