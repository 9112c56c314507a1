#include "net/ResolverCache.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>

#include "framework/KrLock.h"
#include "framework/KrLogConsole.h"
#include "framework/KrString.h"
#include "net/Resolver.h"

namespace {

constexpr int32_t kDefaultSize = 100000;
constexpr int32_t kDefaultExpiry = 120;

struct Entry {
  std::vector<SockAddr> list;
  int64_t stamp = 0;     // calendar seconds of the last refresh
  uint64_t refresh = 0;  // order of the last refresh among all entries
};

// Created on first use and never destroyed: a worker thread may still look
// up or store while the static destructors run at exit.
struct CacheState {
  krlib::KrCriticalSection lock;
  // All guarded by lock.
  bool enabled = false;
  bool logMisses = false;
  int32_t expiry = 0;
  int32_t sizeLimit = 0;
  uint32_t hits = 0;
  uint32_t misses = 0;
  uint64_t refreshes = 0;
  std::map<std::string, Entry> entries;
  // Every entry once, by its refresh order: the first is the oldest, found
  // without a scan.
  std::map<uint64_t, std::string> byAge;
};

// Gives `entry` (the one of `key`) the newest refresh order.
void Refresh(CacheState& state, const std::string& key, Entry& entry) {
  if (entry.refresh != 0) state.byAge.erase(entry.refresh);
  entry.refresh = ++state.refreshes;
  state.byAge.emplace(entry.refresh, key);
}

CacheState& State() {
  static CacheState* state = new CacheState;
  return *state;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A clock that went back makes the age huge, so such an entry counts as
// expired rather than fresh for ever.
bool Expired(const Entry& entry, int64_t now, int32_t expiry) {
  const uint64_t age = static_cast<uint64_t>(now - entry.stamp);
  return age > static_cast<uint64_t>(static_cast<uint32_t>(expiry));
}

int32_t ReadInt(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The port of a service text: a number within 0..65535, else the service
// database's port for the name, else 0.
uint16_t ServicePort(const char* service) {
  if (service == nullptr || *service == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(service, &end, 10);
  if (end != service && errno == 0 && value >= 0 && value <= 65535) {
    return static_cast<uint16_t>(value);
  }
  servent entry;
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(service, nullptr, &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    // The database keeps ports in network byte order.
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  return 0;
}

}  // namespace

void ResolverCache::Configure(const char* options) {
  CacheState& state = State();
  krlib::KrLockGuard guard(&state.lock);
  state.enabled = false;
  state.sizeLimit = kDefaultSize;
  state.expiry = kDefaultExpiry;
  state.logMisses = false;

  for (const std::string& item : krlib::Tokenize(options, ',', " \t", 0)) {
    const std::vector<std::string> pair = krlib::Tokenize(item.c_str(), '=', " \t", 0);
    if (pair.size() != 2) continue;
    const std::string& key = pair[0];
    const int32_t value = ReadInt(pair[1]);
    if (key == "enable" || key == "enabled") {
      state.enabled = value != 0;
    } else if (key == "size") {
      state.sizeLimit = value;
    } else if (key == "expiry") {
      state.expiry = value;
    } else if (key == "log-misses") {
      state.logMisses = value != 0;
    }
  }

  if (!state.enabled) {
    state.entries.clear();
    state.byAge.clear();
    state.hits = 0;
    state.misses = 0;
    ResetUnresolvedCount();
  }
}

bool ResolverCache::Lookup(std::vector<SockAddr>& out, const char* host, const char* service) {
  out.clear();
  CacheState& state = State();
  krlib::KrLockGuard guard(&state.lock);
  if (!state.enabled) return false;

  const std::string key = host != nullptr ? host : "";
  auto it = state.entries.find(key);
  const bool exists = it != state.entries.end();
  if (exists && !Expired(it->second, Now(), state.expiry)) {
    out = it->second.list;
    ++state.hits;
    const uint16_t port = ServicePort(service);
    for (SockAddr& address : out) address.SetPort(port);
    return true;
  }
  if (state.logMisses) {
    krlib::KrLogConsole::Get()->Printf("ResolverCache: cache miss for \"%s\"%s\n", key.c_str(),
                                       exists ? "(expired)" : "");
  }
  ++state.misses;
  return false;
}

void ResolverCache::Store(const char* host, const char* /*service*/,
                          const std::vector<SockAddr>& list) {
  CacheState& state = State();
  krlib::KrLockGuard guard(&state.lock);
  if (!state.enabled) return;

  const std::string key = host != nullptr ? host : "";
  const int64_t now = Now();
  auto it = state.entries.find(key);
  if (it == state.entries.end()) {
    // Above the size limit the oldest entry makes room, expired or not, so
    // the map never holds more than one entry over the limit. The limit is
    // compared unsigned: a negative one means no limit.
    if (state.entries.size() > static_cast<size_t>(static_cast<uint32_t>(state.sizeLimit))) {
      const auto oldest = state.byAge.begin();
      state.entries.erase(oldest->second);
      state.byAge.erase(oldest);
    }
    Entry& entry = state.entries[key];
    entry.list = list;
    entry.stamp = now;
    Refresh(state, key, entry);
    return;
  }
  // A list stored again while fresh keeps its stamp, so it still expires on
  // time.
  if (Expired(it->second, now, state.expiry)) {
    it->second.stamp = now;
    Refresh(state, key, it->second);
  }
  it->second.list = list;
}

std::string ResolverCache::StatsText() {
  CacheState& state = State();
  {
    krlib::KrLockGuard guard(&state.lock);
    if (state.enabled) {
      return "enabled=1,size=" + std::to_string(state.entries.size()) + "/" +
             std::to_string(state.sizeLimit) + ",expiry=" + std::to_string(state.expiry) +
             ",hits=" + std::to_string(state.hits) + ",misses=" + std::to_string(state.misses) +
             ",unresolved=" + std::to_string(UnresolvedCount());
    }
  }
  return "enabled=0,unresolved=" + std::to_string(UnresolvedCount());
}
