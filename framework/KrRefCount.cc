/*
 * Creates counted texts, handing each new object's single reference to the returned holder.
 */
#include "framework/KrRefCount.h"

namespace krlib {

KrRefPtr<KrStringRef> KrStringRef::Create(const char* text) {
  return KrRefPtr<KrStringRef>::Adopt(new KrStringRef(text));
}

}  // namespace krlib
