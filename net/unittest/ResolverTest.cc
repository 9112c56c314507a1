/*
 * Exercises the resolver's free functions and its result cache against the platform lookup,
 * counting each real lookup through the resolve hook so a test can tell a cache hit or a skipped
 * name from a platform call. The fixture installs the counting hook and zeroes the count before
 * each test, then removes the hook and switches the cache off afterwards, so cache settings and
 * entries do not carry into the next test. Numeric hints keep most lookups off the network, and a
 * name under AI_NUMERICHOST serves as a dependable failure. Further tests cover splitting and
 * joining host-port text, deduplication, reverse lookup and concurrent use.
 */
#include "net/Resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "framework/KrLogConsole.h"
#include "framework/KrStatus.h"
#include "net/ResolverCache.h"
#include "net/WyOsaSocketInitializer.h"

using krlib::KrStatus;

namespace {

// Counts platform lookups through the resolve hook.
std::atomic<int> g_lookups{0};
// Holds the status of the most recent hooked lookup, so a test can compare it with what Resolve
// returned for the same call.
std::atomic<KrStatus> g_lastHookStatus{0};

// Installed as the resolve hook, so the count rises only for lookups that reach the platform;
// names the resolver skips or answers from the cache leave it alone, which the tests below rely
// on.
void CountingHook(const char*, const char*, const AddrInfo&, KrStatus status, int32_t) {
  g_lookups.fetch_add(1);
  g_lastHookStatus.store(status);
}

class ResolverTest : public ::testing::Test {
 protected:
  // Each fixture test starts with the counting hook in place and a count of zero.
  void SetUp() override {
    SetResolveHook(&CountingHook);
    g_lookups = 0;
  }
  // Clears the hook and turns the cache off, so that later tests, including plain TEST cases,
  // start with neither.
  void TearDown() override {
    SetResolveHook(nullptr);
    ResolverCache::Configure("enabled=0");
  }
};

// AI_NUMERICHOST makes a name such as "gateway" fail without any network lookup. AF_UNSPEC admits
// both families. The record is built once and shared.
const AddrInfo& NumericHints() {
  static const AddrInfo hints(AI_NUMERICHOST, AF_UNSPEC, SOCK_DGRAM, 0);
  return hints;
}

std::string Text(const SockAddr& a) {
  std::string out;
  return a.ToString(out, true);
}

// Making an AddrInfo starts the socket layer as a side effect. A hints record carries no address,
// so addressLength is 0, while its cleared SockAddr still reports the full storage length of 28.
TEST_F(ResolverTest, HintsRecordStartsTheSocketLayer) {
  const AddrInfo hints(0, AF_UNSPEC, 0, 0);
  EXPECT_TRUE(WyOsaSocketInitializer::IsStarted());
  EXPECT_EQ(0, hints.addressLength);
  EXPECT_EQ(28, hints.address.Length());
}

// Hosts under ".invalid" and the empty host are answered with success and no records. None of them
// reaches the platform or raises the unresolved count.
TEST_F(ResolverTest, NamesUnderInvalidAndEmptyHostsAreNotLookedUp) {
  const int32_t unresolved = UnresolvedCount();
  for (const char* host : {"x.invalid", "gw.example.invalid", ""}) {
    SCOPED_TRACE(host);
    std::vector<AddrInfo> out;
    EXPECT_EQ(0u, Resolve(out, host, "69", NumericHints()));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_EQ(0, g_lookups.load());
  EXPECT_EQ(unresolved, UnresolvedCount());

  // Exactly ".invalid" is an ordinary name: it is looked up (and fails).
  std::vector<AddrInfo> out;
  // With nothing before the dot, the name is not treated as under .invalid. Without AI_NUMERICHOST
  // it reaches the platform, fails there and counts once.
  const KrStatus status = Resolve(out, ".invalid", "69", AddrInfo(0, AF_UNSPEC, SOCK_DGRAM, 0));
  EXPECT_EQ(1, g_lookups.load());
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(krlib::KrFailed(status));
  EXPECT_EQ(unresolved + 1, UnresolvedCount());
}

// A failure raises the unresolved count only when the output list was empty. A list that already
// holds records keeps them, and the count stays.
TEST_F(ResolverTest, FailedLookupCountsOnlyIntoAnEmptyList) {
  const int32_t before = UnresolvedCount();
  std::vector<AddrInfo> out;
  // A name where only numbers are allowed: the platform's host-not-found.
  const KrStatus status = Resolve(out, "gateway", "69", NumericHints());
  EXPECT_EQ(0x600b0000u | 11001u, status);
  // The hook saw the same status that Resolve returned.
  EXPECT_EQ(status, g_lastHookStatus.load());
  EXPECT_EQ(before + 1, UnresolvedCount());

  std::vector<AddrInfo> filled;
  ASSERT_EQ(0u, Resolve(filled, "127.0.0.1", "69", NumericHints()));
  ASSERT_EQ(1u, filled.size());
  // This second failure goes into a list that already holds one record, so the list keeps that
  // record and the unresolved count does not move.
  EXPECT_TRUE(krlib::KrFailed(Resolve(filled, "gateway", "69", NumericHints())));
  EXPECT_EQ(1u, filled.size()) << "appended to, never emptied";
  EXPECT_EQ(before + 1, UnresolvedCount());
}

TEST_F(ResolverTest, ResolvesNumericAndLocalNames) {
  std::vector<AddrInfo> out;
  ASSERT_EQ(0u, Resolve(out, "127.0.0.1", "69", NumericHints()));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(AF_INET, out[0].family);
  EXPECT_EQ(SOCK_DGRAM, out[0].socketType);
  EXPECT_EQ("127.0.0.1:69", Text(out[0].address));

  std::vector<AddrInfo> v6;
  ASSERT_EQ(0u, Resolve(v6, "::1", "7", NumericHints()));
  ASSERT_EQ(1u, v6.size());
  EXPECT_EQ("[::1]:7", Text(v6[0].address));

  // A null host resolves the service alone, to a loopback address.
  std::vector<AddrInfo> serviceOnly;
  ASSERT_EQ(0u, Resolve(serviceOnly, nullptr, "69", AddrInfo(0, AF_INET, SOCK_DGRAM, 0)));
  ASSERT_FALSE(serviceOnly.empty());
  EXPECT_EQ("127.0.0.1:69", Text(serviceOnly[0].address));

  std::vector<AddrInfo> local;
  // ResolveHostPort splits "localhost:69" into host and service before the lookup, so port 69 is
  // set on whichever record comes first.
  ASSERT_EQ(0u, ResolveHostPort(local, "localhost:69", AddrInfo(0, AF_INET, SOCK_DGRAM, 0)));
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(69, local[0].address.Port());
}

TEST_F(ResolverTest, UniqueAndAddressListsFoldDuplicates) {
  // Open socket type: one record per socket type for the one address.
  std::vector<AddrInfo> records;
  // With no socket type in the hints, the platform gives one record per socket type. ResolveUnique
  // leaves no two equal records among them.
  ASSERT_EQ(0u, ResolveUnique(records, "127.0.0.1", "69", AI_NUMERICHOST));
  ASSERT_GE(records.size(), 2u);
  for (size_t i = 0; i < records.size(); ++i) {
    for (size_t j = i + 1; j < records.size(); ++j) EXPECT_FALSE(records[i] == records[j]);
  }
  // ResolveAddresses keeps only the addresses, so the per-type records fold into one.
  const std::vector<SockAddr> addresses = ResolveAddresses("127.0.0.1", "69", 0, false);
  ASSERT_EQ(1u, addresses.size());
  EXPECT_EQ("127.0.0.1:69", Text(addresses[0]));

  // The host-port form accepts a bracketed IPv6 host.
  const SockAddr first = ResolveFirstAddressHostPort("[::1]:70", 0, false);
  EXPECT_EQ("[::1]:70", Text(first));
  // A failed lookup gives a cleared address: family 0, with the full storage length of 28.
  const SockAddr none = ResolveFirstAddress("gateway", "0", AI_NUMERICHOST, false);
  EXPECT_EQ(0, none.Family());
  EXPECT_EQ(28, none.Length());
}

// Deduplication uses record equality, which ignores the canonical name. So "c" repeats "a", "e"
// repeats "b", and "d" differs by socket type. The first of each group survives and order is kept,
// giving a, b, d.
TEST(DedupTest, KeepsFirstOfEachGroupInOrder) {
  auto record = [](const char* host, int type, const char* name) {
    AddrInfo r(0, AF_INET, type, 0);
    r.address = SockAddr(host, "1");
    r.canonicalName = name;
    return r;
  };
  std::vector<AddrInfo> list = {record("10.0.0.2", SOCK_DGRAM, "a"),
                                record("10.0.0.1", SOCK_DGRAM, "b"),
                                record("10.0.0.2", SOCK_DGRAM, "c"),
                                record("10.0.0.2", SOCK_STREAM, "d"),
                                record("10.0.0.1", SOCK_DGRAM, "e")};
  DedupAddrInfos(list);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("a", list[0].canonicalName);
  EXPECT_EQ("b", list[1].canonicalName);
  EXPECT_EQ("d", list[2].canonicalName);

  std::vector<SockAddr> addresses = {SockAddr("10.0.0.2", "1"), SockAddr("10.0.0.2", "2"),
                                     SockAddr("10.0.0.1", "1"), SockAddr("10.0.0.2", "1")};
  DedupAddresses(addresses);
  ASSERT_EQ(3u, addresses.size());
  EXPECT_EQ("10.0.0.2:1", Text(addresses[0]));
  EXPECT_EQ("10.0.0.2:2", Text(addresses[1]));
  EXPECT_EQ("10.0.0.1:1", Text(addresses[2]));
}

TEST(SplitHostPortTest, Table) {
  // Each case starts with this marker as its port, so the table can tell a port left alone from
  // one set empty.
  const char* kUnchanged = "<unchanged>";
  struct Case {
    const char* text;
    const char* host;
    const char* port;
  } const cases[] = {
      {"[fe80::1]:69", "fe80::1", "69"},
      {"[::1]", "::1", kUnchanged},
      {"x[::1]y:5", "::1", "5"},
      {"gw:69", "gw", "69"},
      {"gw:", "gw", ""},
      {"gw", "gw", kUnchanged},
      {"fe80::1", "fe80::1", kUnchanged},
      {"/var/sock", "/var/sock", ""},
      {"/a:b", "/a:b", ""},
      {"a]b[c:1", "a]b[c", "1"},
      {"", "", kUnchanged},
  };
  // Per the table: brackets give the host inside them, and a port only from a colon after the ']'.
  // A single colon splits host from port. Unbracketed text with several colons is all host. Text
  // starting with '/' is all host and empties the port. Empty text empties only the host.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host = "before";
    std::string port = kUnchanged;
    SplitHostPort(host, port, c.text);
    EXPECT_EQ(c.host, host);
    EXPECT_EQ(c.port, port);
  }
  std::string host = "h";
  std::string port = "p";
  // A null text changes neither output.
  SplitHostPort(host, port, nullptr);
  EXPECT_EQ("h", host);
  EXPECT_EQ("p", port);
}

TEST(AddressTextTest, HostPortTexts) {
  // A missing or empty host gives empty text whatever the port, and a missing or empty port gives
  // the host alone. IPv6Text brackets the host only when a port follows. HostPortText takes the
  // bracketed form for "::1" and the plain form for "gw".
  EXPECT_EQ("", IPv4Text(nullptr, "69"));
  EXPECT_EQ("", IPv4Text("", "69"));
  EXPECT_EQ("gw", IPv4Text("gw", nullptr));
  EXPECT_EQ("gw", IPv4Text("gw", ""));
  EXPECT_EQ("gw:69", IPv4Text("gw", "69"));
  EXPECT_EQ("", IPv6Text(nullptr, nullptr));
  EXPECT_EQ("::1", IPv6Text("::1", ""));
  EXPECT_EQ("[::1]:69", IPv6Text("::1", "69"));
  EXPECT_EQ("[::1]:69", HostPortText("::1", "69"));
  EXPECT_EQ("gw:69", HostPortText("gw", "69"));
}

TEST(AddressTextTest, NameInfoAsksForDatagramServiceNames) {
  servent entry;
  servent* found = nullptr;
  char buffer[1024];
  // The expected service name comes from the platform's services database, so the test is skipped
  // when it has no UDP entry for tftp.
  if (getservbyname_r("tftp", "udp", &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    GTEST_SKIP() << "no service database entry for tftp";
  }
  AddrInfo record(0, AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  record.address = SockAddr("127.0.0.1", "69");
  std::string host;
  std::string service;
  // For a datagram record, NameInfo asks for the UDP service name, so port 69 comes back as
  // "tftp". NI_NUMERICSERV then gives the number instead.
  EXPECT_EQ(0u, NameInfo(host, service, record, NI_NUMERICHOST));
  EXPECT_EQ("127.0.0.1", host);
  EXPECT_EQ("tftp", service);
  EXPECT_EQ(0u, NameInfo(host, service, record, NI_NUMERICHOST | NI_NUMERICSERV));
  EXPECT_EQ("69", service);

  // A family without address text fails and leaves both texts empty.
  EXPECT_TRUE(krlib::KrFailed(NameInfo(host, service, SockAddr(), NI_NUMERICHOST)));
  EXPECT_EQ("", host);
  EXPECT_EQ("", service);
}

TEST_F(ResolverTest, DisabledCacheResolvesEveryTime) {
  // With the cache off, StatsText shows only the switch and the unresolved count, and every call
  // reaches the platform.
  ResolverCache::Configure("enabled=0");
  EXPECT_EQ("enabled=0,unresolved=0", ResolverCache::StatsText());
  ResolveAddresses("127.0.0.1", "69", 0, true);
  ResolveAddresses("127.0.0.1", "69", 0, true);
  EXPECT_EQ(2, g_lookups.load());
  ResolveAddresses("gateway", "69", AI_NUMERICHOST, true);
  EXPECT_EQ("enabled=0,unresolved=1", ResolverCache::StatsText());
}

TEST_F(ResolverTest, CacheHitAppliesTheServicePort) {
  // The cache is keyed by host, not service. Later calls with other services are hits that take
  // their port from the service text. Per the table, a leading space and sign are accepted and
  // trailing junk is ignored. Empty, null, out-of-range and negative services all give port 0.
  ResolverCache::Configure("enabled=1, expiry=5");
  const std::vector<SockAddr> first = ResolveAddresses("127.0.0.1", "69", 0, true);
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ(1, g_lookups.load());

  struct Case {
    const char* service;
    uint16_t port;
  } const cases[] = {
      {"70", 70}, {" +71", 71}, {"72abc", 72}, {"", 0}, {nullptr, 0}, {"99999", 0}, {"-1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service != nullptr ? c.service : "(null)");
    const std::vector<SockAddr> hit = ResolveAddresses("127.0.0.1", c.service, 0, true);
    ASSERT_EQ(1u, hit.size());
    EXPECT_TRUE(hit[0].AddressEquals(first[0]));
    EXPECT_EQ(c.port, hit[0].Port());
  }
  EXPECT_EQ(1, g_lookups.load()) << "every later call was a hit";
  const std::string stats = ResolverCache::StatsText();
  // Seven hits from the table plus the one first miss. The default size limit of 100000 shows as
  // the denominator.
  EXPECT_EQ("enabled=1,size=1/100000,expiry=5,hits=7,misses=1,unresolved=0", stats);
}

TEST_F(ResolverTest, CacheHitTakesNamedServicesInHostOrder) {
  servent entry;
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r("tftp", nullptr, &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    GTEST_SKIP() << "no service database entry for tftp";
  }
  // On a hit, a named service is looked up in the services database and converted so that Port()
  // reads 69. An unknown name gives port 0.
  ResolverCache::Configure("enabled=1");
  ResolveAddresses("127.0.0.1", "1", 0, true);
  const SockAddr hit = ResolveFirstAddress("127.0.0.1", "tftp", 0, true);
  EXPECT_EQ(69, hit.Port());
  EXPECT_EQ(0, ResolveFirstAddress("127.0.0.1", "no-such-service", 0, true).Port());
}

TEST_F(ResolverTest, CacheEntryExpires) {
  // With expiry=0, an entry goes stale once its age reaches one second. log-misses=1 makes each
  // miss print a line, with "(expired)" when the entry exists but is stale.
  ResolverCache::Configure("enabled=1,expiry=0,log-misses=1");
  ResolveAddresses("127.0.0.1", "69", 0, true);
  ASSERT_EQ(1, g_lookups.load());
  // Read after the store, so the entry's stamp is no later: age 0 is still
  // fresh; wait (at most about a second) for age 1.
  const time_t stored = std::time(nullptr);
  for (int i = 0; i < 200 && std::time(nullptr) <= stored; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(std::time(nullptr), stored);
  std::vector<SockAddr> out = {SockAddr()};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ResolverCache::Lookup(out, "127.0.0.1", "69"));
  EXPECT_FALSE(ResolverCache::Lookup(out, "127.0.0.9", "69"));
  // The miss lines pass through the console logger, so it is flushed before the capture is read;
  // otherwise the lines might not have reached stdout yet.
  EXPECT_EQ(0u, krlib::KrLogConsole::FlushAtExit(5000));
  EXPECT_EQ("ResolverCache: cache miss for \"127.0.0.1\"(expired)\n"
            "ResolverCache: cache miss for \"127.0.0.9\"\n",
            testing::internal::GetCapturedStdout());
  EXPECT_TRUE(out.empty()) << "a lookup empties its output first";
  // The expired entry is fetched from the platform again, so the lookup count reaches 2.
  ResolveAddresses("127.0.0.1", "69", 0, true);
  EXPECT_EQ(2, g_lookups.load());
}

TEST_F(ResolverTest, CacheEvictsTheOldestOnceAboveTheSizeLimit) {
  ResolverCache::Configure("enabled=1,size=2");
  for (const char* host : {"127.0.0.3", "127.0.0.1", "127.0.0.2"}) {
    ResolveAddresses(host, "0", 0, true);
  }
  EXPECT_EQ(3, g_lookups.load());
  EXPECT_EQ(0u, ResolverCache::StatsText().find("enabled=1,size=3/2,"))
      << "eviction starts only above the limit";
  ResolveAddresses("127.0.0.4", "0", 0, true);
  EXPECT_EQ(0u, ResolverCache::StatsText().find("enabled=1,size=3/2,"));
  std::vector<SockAddr> out;
  EXPECT_FALSE(ResolverCache::Lookup(out, "127.0.0.3", "0")) << "the oldest entry went";
  for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.4"}) {
    EXPECT_TRUE(ResolverCache::Lookup(out, host, "0")) << host;
  }
}

TEST_F(ResolverTest, ConfigureDefaultsAndReset) {
  // The unknown key "bogus" and the valueless "log-misses" are skipped, while the other settings
  // take effect.
  ResolverCache::Configure("enabled=1,size=3,expiry=9,bogus=1,log-misses");
  EXPECT_EQ("enabled=1,size=0/3,expiry=9,hits=0,misses=0,unresolved=0",
            ResolverCache::StatsText());
  ResolveAddresses("127.0.0.1", "0", 0, true);
  ResolveAddresses("gateway", "0", AI_NUMERICHOST, true);
  // Both calls missed, and both were stored (size 2). The numeric failure also counts as
  // unresolved.
  EXPECT_EQ("enabled=1,size=2/3,expiry=9,hits=0,misses=2,unresolved=1",
            ResolverCache::StatsText());

  // "size" without a value is skipped: only the defaults remain, cache off.
  ResolverCache::Configure("size");
  EXPECT_EQ("enabled=0,unresolved=0", ResolverCache::StatsText());
  // Each Configure starts again from the defaults: size limit 100000 and expiry 120 return, and
  // the counters are reset.
  ResolverCache::Configure("enabled=1");
  EXPECT_EQ("enabled=1,size=0/100000,expiry=120,hits=0,misses=0,unresolved=0",
            ResolverCache::StatsText());
}

// Four threads resolve and format while a fifth keeps installing and removing the hook. Each
// worker fails 25 lookups of "gateway" into empty lists, so the unresolved count must rise by
// exactly 4 × 25 = 100, which shows no increment was lost.
TEST_F(ResolverTest, ConcurrentResolutionAndHookChanges) {
  const int32_t before = UnresolvedCount();
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failed] {
      for (int i = 0; i < 25; ++i) {
        std::vector<AddrInfo> ok;
        if (Resolve(ok, "127.0.0.1", "69", NumericHints()) != 0 || ok.size() != 1) failed = true;
        std::vector<AddrInfo> bad;
        Resolve(bad, "gateway", "69", NumericHints());
        std::string text;
        AddressText(text, SockAddr("::1", "1"), true);
        if (text != "[::1]:1") failed = true;
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i) SetResolveHook(i % 2 == 0 ? nullptr : &CountingHook);
  });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(before + 100, UnresolvedCount());
}

TEST_F(ResolverTest, LocalAddressesEndWithLoopbackAndAreKept) {
  // LocalAddresses is filled once and then kept: a second call returns as many entries and makes
  // no hooked lookup. Loopback comes last.
  const std::vector<SockAddr> first = LocalAddresses();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ("127.0.0.1:0", Text(first.back()));
  const int lookups = g_lookups.load();
  EXPECT_EQ(first.size(), LocalAddresses().size());
  EXPECT_EQ(lookups, g_lookups.load()) << "filled once";
}

}  // namespace
