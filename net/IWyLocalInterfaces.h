#pragma once
// This machine's interface addresses as the platform lists them at the time
// of asking. Code above the socket layer asks through this interface, so
// that a test can play another machine by handing in its own list.

#include "framework/KrRefCount.h"
#include "net/LocalAddressSet.h"

class IWyLocalInterfaces : public virtual krlib::IKrRefCount {
 public:
  // Every address of every interface, up or down, with its netmask, the
  // broadcast address the kernel holds for it and the peer of a
  // point-to-point address; empty when the platform cannot list them.
  virtual LocalAddressSet Addresses() = 0;
};

using IWyLocalInterfacesPtr = krlib::KrRefPtr<IWyLocalInterfaces>;

// The platform's list into `out` (one count). Returns `out`.
IWyLocalInterfacesPtr& CreateLocalInterfaces(IWyLocalInterfacesPtr& out);
