#pragma once
// Process-wide cache of resolved address lists, keyed by the exact host
// text. Off until Configure switches it on; while off, lookups miss without
// counting and nothing is stored.
//
// Options text: comma-separated key=value items, blanks trimmed:
//   enable|enabled=<int>  non-zero switches the cache on   (default 0)
//   size=<int>            most entries kept                 (default 100000)
//   expiry=<int>          seconds an entry stays fresh      (default 120)
//   log-misses=<int>      non-zero prints every miss        (default 0)

#include <string>
#include <vector>

#include "net/SockAddr.h"

class ResolverCache {
 public:
  static void Configure(const char* options);
  // Empties `out`, then fills it from a fresh entry of `host` with every
  // address given the service's port; false on a miss.
  static bool Lookup(std::vector<SockAddr>& out, const char* host, const char* service);
  // Remembers `list` for `host`; the service plays no part.
  static void Store(const char* host, const char* service, const std::vector<SockAddr>& list);
  // "enabled=1,size=3/100000,expiry=120,hits=1,misses=2,unresolved=0" or
  // "enabled=0,unresolved=0".
  static std::string StatsText();

  ResolverCache() = delete;
};
