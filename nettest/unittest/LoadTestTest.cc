// The load stream on a virtual clock against a scripted echo gateway on
// loopback: the packets it sends, how it takes echoes, bad and foreign
// datagrams, the summaries, catching up, and the stop request; and the
// echo record's decoding. Runs against the gateway emulator are in the
// end-to-end tests.

#include "nettest/LoadTest.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "framework/KrLogConsole.h"
#include "RecordingObserver.h"
#include "TargetRecord.h"
#include "UdpPeer.h"
#include "VirtualTimeSet.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

uint32_t WordAt(const std::string& bytes, size_t offset) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + offset);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutWordAt(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

// An echo of `packet`: its sequence word and tick, the gateway's count, a
// fourth word and an optional text.
std::string EchoOf(const std::string& packet, int32_t count, const std::string& text = "") {
  std::string echo(LoadTestEcho::kSize, '\0');
  PutWordAt(echo, 0, WordAt(packet, 0));
  PutWordAt(echo, 4, WordAt(packet, 4));
  PutWordAt(echo, 8, static_cast<uint32_t>(count));
  PutWordAt(echo, 12, 0x0A0B0C0D);
  text.copy(&echo[LoadTestEcho::kTextOffset], LoadTestEcho::kTextRoom);
  return echo;
}

// The gateway side of the stream, on the test's virtual clock. It counts
// the packets it receives; each packet's echo (with the count of the
// packets received before it) goes back after `delayMs`, unless `shape`
// turns it into other datagrams (none to lose it, two to repeat it).
class EchoGateway {
 public:
  using Shape = std::function<std::vector<std::string>(uint32_t seq, const std::string& echo)>;

  EchoGateway() { peer_.mode = UdpPeer::kSilent; }

  UdpPeer& Peer() { return peer_; }
  std::vector<std::string> Packets() const { return peer_.Received(); }
  const std::vector<uint64_t>& ArrivedAt() const { return peer_.ReceivedAt(); }

  uint64_t delayMs = 0;
  // When set, the delay of each packet's echo instead.
  std::function<uint64_t(uint32_t seq)> delayFor;
  Shape shape;
  std::string text;
  // Called on the virtual clock before anything else at every look.
  std::function<void(uint64_t now)> onPump;

  uint64_t Pump(uint64_t now) {
    if (onPump) onPump(now);
    peer_.Pump(now);
    while (seen_ < peer_.Received().size()) {
      const std::string echo = EchoOf(peer_.Received()[seen_], count_++, text);
      std::vector<std::string> out{echo};
      if (shape) out = shape(WordAt(echo, 0), echo);
      const uint64_t delay = delayFor ? delayFor(WordAt(echo, 0)) : delayMs;
      for (const std::string& d : out) due_.push_back(Due{now + delay, seen_, d});
      ++seen_;
    }
    uint64_t next = VirtualTimeSet::kNever;
    std::vector<Due> later;
    for (const Due& d : due_) {
      if (d.at <= now) {
        peer_.SendTo(d.index, d.bytes);
      } else {
        later.push_back(d);
        next = std::min(next, d.at);
      }
    }
    due_ = later;
    return next;
  }

 private:
  struct Due {
    uint64_t at;
    size_t index;
    std::string bytes;
  };
  UdpPeer peer_;
  size_t seen_ = 0;
  int32_t count_ = 0;
  std::vector<Due> due_;
};

// What the stream printed on the console while `run` ran.
std::string ConsoleOf(const std::function<void()>& run) {
  krlib::KrLogConsole::Get()->Flush();
  ::testing::internal::CaptureStdout();
  run();
  krlib::KrLogConsole::Get()->Flush();
  return ::testing::internal::GetCapturedStdout();
}

// A load test on a virtual clock whose calendar seconds follow it, with
// statistics and events of its own, aimed at the gateway.
class VirtualLoadTest : public LoadTest {
 public:
  static constexpr uint64_t kStart = 1'000'000;  // on a calendar second

  VirtualLoadTest(EchoGateway& gateway, int seconds, bool g729 = false)
      : Test("gateway"),
        LoadTest("gateway", false, g729, seconds),
        set_(krlib::KrRefPtr<VirtualTimeSet>::Adopt(new VirtualTimeSet())) {
    socketSet_ = set_;
    // The stop switch wakes the stream's waits, as it does a real set's.
    set_->SetWakeup(StopSwitch());
    statistics_ = &stats;
    set_->now = kStart;
    set_->maxWaits = 1'000'000;
    set_->pump = [&gateway](uint64_t now) { return gateway.Pump(now); };
    port_ = gateway.Peer().Port();
    resolved_.push_back(gateway.Peer().Record());
  }

  VirtualTimeSet& Set() { return *set_; }
  LoadStatistics stats{1};
  // From this moment of the set's clock on, the test's clock runs this much
  // ahead: the thread was held up once.
  uint64_t stallAt = VirtualTimeSet::kNever;
  uint64_t stallMs = 0;
  struct Event {
    uint64_t at;
    RecordedEvent event;
  };
  std::vector<Event> events;
  std::vector<uint64_t> At(int code) const {
    std::vector<uint64_t> at;
    for (const Event& e : events) {
      if (e.event.code == code) at.push_back(e.at);
    }
    return at;
  }

 protected:
  uint64_t ClockMs() const override { return set_->now + (set_->now >= stallAt ? stallMs : 0); }
  void SleepMs(uint32_t ms) override { set_->now += ms; }
  int64_t CalendarSeconds() const override { return static_cast<int64_t>(ClockMs() / 1000); }
  uint64_t ClockUs() const override { return ClockMs() * 1000; }
  void SleepUs(uint32_t us) override { set_->now += (us + 999) / 1000; }
  void Notify(int code, const std::string& a, const std::string& b) override {
    events.push_back(Event{set_->now, RecordedEvent{code, a, b, ""}});
  }

 private:
  krlib::KrRefPtr<VirtualTimeSet> set_;
};

TEST(LoadTestTest, ConstructionFollowsTheCodecAndTheDuration) {
  LoadTest day("gw", false, true, 0);
  EXPECT_EQ(day.Duration(), 86400);
  EXPECT_EQ(day.PacketSize(), 32);
  EXPECT_EQ(day.Port(), 20000);
  EXPECT_EQ(day.Kind(), TK_LOAD);
  EXPECT_EQ(day.DisplayName(), "Load Test");
  LoadTest minute("gw", true, false, 60);
  EXPECT_EQ(minute.Duration(), 60);
  EXPECT_EQ(minute.PacketSize(), 172);
  EXPECT_TRUE(minute.IsIPv6());
}

TEST(LoadTestTest, OnePacketEvery20MsNumberedFromZeroWithTickAndOne) {
  for (bool g729 : {false, true}) {
    SCOPED_TRACE(g729);
    EchoGateway gateway;
    VirtualLoadTest test(gateway, 4, g729);
    EXPECT_TRUE(test.Run());

    const std::vector<std::string> packets = gateway.Packets();
    // 4 s at 50 a second; the first is due 20 ms after the start.
    ASSERT_EQ(packets.size(), 199u);
    for (size_t i = 0; i < packets.size(); ++i) {
      ASSERT_EQ(packets[i].size(), 200u) << i;
      EXPECT_EQ(WordAt(packets[i], 0), i);
      EXPECT_EQ(WordAt(packets[i], 8), 1u);
      // The tick is the clock at the send, which the gateway saw at once.
      EXPECT_EQ(WordAt(packets[i], 4), static_cast<uint32_t>(gateway.ArrivedAt()[i]));
      if (i > 0) {
        EXPECT_EQ(gateway.ArrivedAt()[i] - gateway.ArrivedAt()[i - 1], 20u) << i;
      }
    }
    EXPECT_EQ(test.stats.GetSentCount(), 199);
    EXPECT_EQ(test.stats.GetReceivedCount(), 199);
    EXPECT_EQ(test.stats.GetDuplicateCount(), 0);
  }
}

TEST(LoadTestTest, BeginThenASummaryEveryTwoSecondsFromTheFirstPass) {
  EchoGateway gateway;
  VirtualLoadTest test(gateway, 7);
  EXPECT_TRUE(test.Run());
  ASSERT_FALSE(test.events.empty());
  EXPECT_EQ(test.events.front().event, (RecordedEvent{EV_LOAD_BEGIN, "gateway/127.0.0.1", "", ""}));
  const std::vector<uint64_t> updates = test.At(EV_LOAD_UPDATE);
  // Four 2-second summaries and the last one, when the 7 s are up.
  ASSERT_EQ(updates.size(), 5u);
  // A pass waits at most 20 ms before it looks at the time of the summary.
  EXPECT_LE(updates[0] - VirtualLoadTest::kStart, 21u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_GE(updates[i] - updates[i - 1], 2000u - 21u);
    EXPECT_LE(updates[i] - updates[i - 1], 2000u + 21u);
  }
  EXPECT_EQ(updates.back(), test.Set().now);
  EXPECT_EQ(test.events.back().event.code, EV_LOAD_UPDATE);
  for (const auto& e : test.events) {
    if (e.event.code == EV_LOAD_UPDATE) {
      EXPECT_EQ(e.event.a, "gateway/127.0.0.1");
    }
  }
  EXPECT_EQ(test.stats.GetSummaryCount(), 4);  // the first summary had no echoes yet
}

TEST(LoadTestTest, LateStreamSendsTheMissedPacketsAtOnceWithTheirOwnNumbers) {
  EchoGateway gateway;
  VirtualLoadTest test(gateway, 3);
  // The thread is held up for 130 ms once, a second into the run.
  test.stallAt = VirtualLoadTest::kStart + 1000;
  test.stallMs = 130;
  EXPECT_TRUE(test.Run());
  const std::vector<std::string> packets = gateway.Packets();
  ASSERT_EQ(packets.size(), 149u);  // the count stays one per 20 ms
  size_t burst = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(WordAt(packets[i], 0), i);
    if (i > 0 && gateway.ArrivedAt()[i] == gateway.ArrivedAt()[i - 1]) ++burst;
  }
  EXPECT_EQ(burst, 6u);
}

TEST(LoadTestTest, DuplicateEchoNeitherRewindsNorFreezesTheStream) {
  EchoGateway gateway;
  gateway.shape = [](uint32_t seq, const std::string& echo) {
    return seq == 10 ? std::vector<std::string>{echo, echo} : std::vector<std::string>{echo};
  };
  VirtualLoadTest test(gateway, 5);
  EXPECT_TRUE(test.Run());
  const std::vector<std::string> packets = gateway.Packets();
  ASSERT_EQ(packets.size(), 249u);
  for (size_t i = 0; i < packets.size(); ++i) ASSERT_EQ(WordAt(packets[i], 0), i);
  EXPECT_EQ(test.stats.GetDuplicateCount(), 1);
  EXPECT_EQ(test.stats.GetReceivedCount(), 249);  // the repeat answers no packet again
  EXPECT_EQ(test.At(EV_LOAD_UPDATE).size(), 4u);
}

// Bytes 12 to 199 of every packet: zero until the first valid echo, then
// that echo's.
TEST(LoadTestTest, WrongSizedEchoesAreReportedAndChangeNothing) {
  EchoGateway gateway;
  gateway.text = "cvnip=198.51.100.4";
  gateway.shape = [](uint32_t seq, const std::string& echo) {
    std::string bad = echo;
    std::memset(&bad[12], 0xAB, bad.size() - 12);
    if (seq == 5) return std::vector<std::string>{bad.substr(0, 199)};
    if (seq == 6) return std::vector<std::string>{bad + "x"};
    return std::vector<std::string>{echo};
  };
  VirtualLoadTest test(gateway, 2);
  const std::string out = ConsoleOf([&] { EXPECT_TRUE(test.Run()); });

  // The first of a summary's bad datagrams is told as it comes, the rest
  // are counted at the summary.
  EXPECT_THAT(out, HasSubstr("Error - failed("));
  EXPECT_THAT(out,
              HasSubstr(") on socket receive from(gateway/127.0.0.1) Expected(200) Got(199)\n"
                        "Error - 1 more failed or wrong-sized receives from(gateway/127.0.0.1) "
                        "since the last summary\n"));
  EXPECT_EQ(test.stats.GetReceivedCount(), 99 - 2);
  EXPECT_EQ(test.stats.GetDuplicateCount(), 0);
  EXPECT_EQ(test.stats.GetPublicAddress(), "198.51.100.4");

  const std::vector<std::string> packets = gateway.Packets();
  const std::string zero(188, '\0');
  const std::string firstEcho = EchoOf(packets[0], 0, gateway.text).substr(12);
  EXPECT_EQ(packets[0].substr(12), zero);
  for (size_t i = 1; i < packets.size(); ++i) {
    // Each echo came back before the next packet left.
    ASSERT_EQ(packets[i].substr(12), firstEcho) << i;
  }
}

// However many bad datagrams come, the console gets at most two lines a
// summary: the first one's own, and a count of the rest.
TEST(LoadTestTest, BadDatagramsAreToldOncePerSummary) {
  struct Case {
    const char* name;
    std::function<void(EchoGateway&)> setUp;
    int atLeast;  // bad datagrams the stream must have met
  };
  const Case cases[] = {
      {"a flood of 201-byte datagrams",
       [](EchoGateway& g) {
         g.shape = [](uint32_t, const std::string& echo) {
           return std::vector<std::string>(40, echo + "x");
         };
       },
       5000},
      // Every send comes back as "port unreachable".
      {"contact port closed", [](EchoGateway& g) { g.Peer().Close(); }, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoGateway gateway;
    c.setUp(gateway);
    VirtualLoadTest test(gateway, 7);
    const std::string out = ConsoleOf([&] { EXPECT_TRUE(test.Run()); });
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(out.substr(at, end - at));
    // One line of each kind at most per summary.
    const size_t summaries = test.At(EV_LOAD_UPDATE).size();
    EXPECT_LE(lines.size(), 2 * summaries);
    int64_t told = 0;
    for (const std::string& line : lines) {
      if (line.rfind("Error - failed(", 0) == 0) {
        EXPECT_THAT(line, HasSubstr(") on socket receive from(gateway/127.0.0.1) Expected(200) Got("));
        ++told;
      } else {
        EXPECT_THAT(line, ::testing::MatchesRegex("Error - [0-9]+ more failed or wrong-sized "
                                                  "receives from\\(gateway/127.0.0.1\\) since "
                                                  "the last summary"));
        told += std::stoll(line.substr(8));
      }
    }
    EXPECT_GE(told, c.atLeast);
    EXPECT_EQ(test.stats.GetReceivedCount(), 0);
  }
}

TEST(LoadTestTest, DatagramsFromAnyoneButTheGatewaysPortChangeNothing) {
  EchoGateway gateway;
  UdpPeer otherPort;  // the gateway's address, another port
  UdpPeer stranger{"127.0.0.98"};
  ASSERT_TRUE(otherPort.Ok() && stranger.Ok());
  gateway.shape = [&](uint32_t seq, const std::string& echo) {
    // Each answers the same packet first, with a count that would tell of
    // lost and repeated echoes.
    std::string forged = echo;
    PutWordAt(forged, 8, 5000 + seq);
    std::memcpy(&forged[16], "cvnip=6.6.6.6", 14);
    otherPort.SendToSenderOf(gateway.Peer(), seq, forged);
    stranger.SendToSenderOf(gateway.Peer(), seq, forged);
    return std::vector<std::string>{echo};
  };
  VirtualLoadTest test(gateway, 3);
  EXPECT_EQ(ConsoleOf([&] { EXPECT_TRUE(test.Run()); }), "");
  EXPECT_EQ(test.stats.GetReceivedCount(), 149);
  EXPECT_EQ(test.stats.GetLostTo(), 0);
  EXPECT_EQ(test.stats.GetLostFrom(), 0);
  EXPECT_EQ(test.stats.GetDuplicateCount(), 0);
  EXPECT_EQ(test.stats.GetOutOfSequenceCount(), 0);
  EXPECT_EQ(test.stats.GetPublicAddress(), "");
}

TEST(LoadTestTest, StopEndsTheStreamWithinAPassAndLeavesTheLockFree) {
  EchoGateway gateway;
  VirtualLoadTest test(gateway, 0);  // a day, unless stopped
  uint64_t askedAt = 0;
  gateway.onPump = [&](uint64_t now) {
    if (askedAt == 0 && now >= VirtualLoadTest::kStart + 3000) {
      askedAt = now;
      test.RequestStop();
    }
  };
  EXPECT_TRUE(test.Run());
  ASSERT_NE(askedAt, 0u);
  EXPECT_LE(test.Set().now - askedAt, 21u);
  EXPECT_LE(gateway.ArrivedAt().back(), askedAt + 21);
  // Another thread gets the statistics at once.
  auto reader = std::async(std::launch::async, [&] { return test.stats.GetSentCount(); });
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reader.get(), static_cast<int>(gateway.Packets().size()));
}

// When the stream ends, by its time or a stop, it takes the echoes still on
// their way for as long as the round trips seen say (a second at most), and
// only then makes its last summary: on a path that loses nothing, nothing is
// lost, nothing is in flight, and every packet sent is in the last figures.
TEST(LoadTestTest, LastEchoesAreTakenBeforeTheLastSummary) {
  struct Case {
    const char* name;
    std::function<uint64_t(uint32_t)> delay;
    bool stop;
    bool silent;
    uint64_t graceAtMost;  // from the last send to the last summary
  };
  const Case cases[] = {
      {"at once", [](uint32_t) { return uint64_t{0}; }, false, false, 21},
      {"60 ms", [](uint32_t) { return uint64_t{60}; }, false, false, 81},
      {"60 and 0 ms in turn", [](uint32_t s) { return uint64_t{s % 2 ? 0u : 60u}; }, false,
       false, 81},
      {"60 and 0 ms in turn, stopped", [](uint32_t s) { return uint64_t{s % 2 ? 0u : 60u}; }, true,
       false, 81},
      {"400 ms", [](uint32_t) { return uint64_t{400}; }, false, false, 421},
      // No round trip to wait for: everything unanswered is lost at once.
      {"never", [](uint32_t) { return uint64_t{0}; }, false, true, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoGateway gateway;
    gateway.delayFor = c.delay;
    if (c.silent) gateway.shape = [](uint32_t, const std::string&) { return std::vector<std::string>{}; };
    VirtualLoadTest test(gateway, c.stop ? 0 : 4);
    if (c.stop) {
      gateway.onPump = [&test](uint64_t now) {
        if (now >= VirtualLoadTest::kStart + 3333) test.RequestStop();
      };
    }
    EXPECT_TRUE(test.Run());
    const uint64_t lastSend = gateway.ArrivedAt().back();
    ASSERT_FALSE(test.events.empty());
    EXPECT_EQ(test.events.back().event.code, EV_LOAD_UPDATE);
    EXPECT_LE(test.events.back().at - lastSend, c.graceAtMost);
    const LoadStatisticsSnapshot r = test.stats.GetSnapshot();
    const int sent = static_cast<int>(gateway.Packets().size());
    EXPECT_EQ(r.sentCount, sent);
    EXPECT_EQ(r.inFlight, 0);
    EXPECT_EQ(r.receivedCount, c.silent ? 0 : sent);
    EXPECT_EQ(r.lostTo, c.silent ? sent : 0);
    EXPECT_EQ(r.lostFrom, 0);
    EXPECT_EQ(r.judgedCount, sent);
  }
}

// The grace lasts as long as the statistics ask, to the millisecond: the
// last packet's echo, a millisecond before the grace ends, still counts,
// with the second's cap and without. (The other echoes set where the
// stream's waits of up to 20 ms fall: one of them ends in the grace's last
// 20 ms.)
TEST(LoadTestTest, EchoInTheGracesLastMomentsIsTaken) {
  struct Case {
    const char* name;
    uint64_t delayMs;      // of every echo but the last packet's
    uint64_t lastDelayMs;  // a millisecond before the grace ends
  };
  const Case cases[] = {
      {"twice the longest round trip", 100, 199},
      {"a second at most", 590, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoGateway gateway;
    // 4 s: packets 0 to 198.
    gateway.delayFor = [&c](uint32_t seq) { return seq == 198 ? c.lastDelayMs : c.delayMs; };
    VirtualLoadTest test(gateway, 4);
    EXPECT_TRUE(test.Run());
    ASSERT_EQ(gateway.Packets().size(), 199u);
    const LoadStatisticsSnapshot r = test.stats.GetSnapshot();
    EXPECT_EQ(r.receivedCount, 199);
    EXPECT_EQ(r.inFlight, 0);
    EXPECT_EQ(r.lostTo + r.lostFrom, 0);
  }
}

// A stop sets the switch that wakes the stream's waits; the grace after it
// must still wait for the echoes, pass by pass, not spin through it.
TEST(LoadTestTest, GraceAfterAStopWaitsInsteadOfSpinning) {
  EchoGateway gateway;
  gateway.delayMs = 400;
  VirtualLoadTest test(gateway, 0);
  test.Set().wakeupsEndWaits = true;
  int waitsAtTheStop = -1;
  gateway.onPump = [&](uint64_t now) {
    if (waitsAtTheStop < 0 && now >= VirtualLoadTest::kStart + 3000) {
      waitsAtTheStop = test.Set().waits;
      test.RequestStop();
    }
  };
  EXPECT_TRUE(test.Run());
  ASSERT_GE(waitsAtTheStop, 0);
  // A grace until the last echo, 400 ms after the last send (800 ms at
  // most), in waits of up to 20 ms; and the pass the stop came in.
  EXPECT_LE(test.Set().waits - waitsAtTheStop, 800 / 20 + 3);
  const LoadStatisticsSnapshot r = test.stats.GetSnapshot();
  EXPECT_EQ(r.receivedCount, r.sentCount);
  EXPECT_EQ(r.inFlight, 0);
}

// A loss that a summary judges belongs to the minute that summary closes.
TEST(LoadTestTest, LossJudgedAtTheMinutesSummaryIsCountedInThatMinute) {
  EchoGateway gateway;
  // The echo of the packet sent 58.5 s into the run is lost: a second
  // later, the summary 60 s into the run judges it, the thirtieth with
  // echoes, which closes the first minute.
  gateway.shape = [](uint32_t seq, const std::string& echo) {
    return seq == 58500 / 20 ? std::vector<std::string>{} : std::vector<std::string>{echo};
  };
  VirtualLoadTest test(gateway, 63);
  EXPECT_TRUE(test.Run());
  EXPECT_EQ(test.stats.GetLossPerMinute(), std::vector<int>{1});
  EXPECT_EQ(test.stats.GetLostFrom() + test.stats.GetLostTo(), 1);
}

TEST(LoadTestTest, StopAskedBeforeTheRunSendsNothing) {
  EchoGateway gateway;
  VirtualLoadTest test(gateway, 10);
  test.RequestStop();
  EXPECT_TRUE(test.Run());
  EXPECT_TRUE(gateway.Packets().empty());
  EXPECT_EQ(test.At(EV_LOAD_BEGIN).size(), 1u);
}

TEST(LoadTestTest, NoAddressOfTheWantedFamily) {
  LoadTest v6("gateway", true, false, 5);
  EXPECT_FALSE(v6.Run());
  EXPECT_EQ(v6.ErrorText(), "Error - Could not resolve an ipv6 address for gateway");

  LoadTest v4("gateway", false, false, 5);
  EXPECT_FALSE(v4.Run());
  EXPECT_EQ(v4.ErrorText(), "Error - Could not resolve an ipv4 address for gateway");

  // A target set by the caller that is not of the family asked for.
  LoadTest aimed("gateway", true, false, 5);
  aimed.SetTarget(TargetRecord("127.0.0.1"));
  EXPECT_FALSE(aimed.Run());
  EXPECT_EQ(aimed.ErrorText(), "Error - Could not resolve an ipv6 address for gateway");
}

TEST(LoadTestTest, NoSocketIsAFailedRun) {
  EchoGateway gateway;
  VirtualLoadTest test(gateway, 5);
  // No file descriptor is left for the stream's socket.
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  const int next = dup(0);
  ASSERT_GE(next, 0);
  close(next);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(next);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool result = test.Run();
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_FALSE(result);
  EXPECT_EQ(test.ErrorText(), "Error - Could not create low UDP socket for gateway/127.0.0.1");
  ASSERT_EQ(test.events.size(), 2u);
  EXPECT_EQ(test.events[1].event, (RecordedEvent{EV_ERROR, test.ErrorText(), "Load Test", ""}));
  EXPECT_TRUE(gateway.Packets().empty());
}

// ---- the echo record --------------------------------------------------------

struct EchoCase {
  const char* name;
  size_t length;
  std::string text;  // written from byte 16, cut to 184 bytes
  bool valid;
  bool hasText;
  std::string publicAddress;
};

class EchoDecodeTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoDecodeTest, SizeTextAndPublicAddress) {
  const EchoCase& c = GetParam();
  std::string bytes(LoadTestEcho::kSize + 8, '\x7f');  // what lies beyond is not the echo's
  bytes.replace(
      0, 16, std::string("\x80\x00\x00\x05\x00\x00\x00\x09\xff\xff\xff\xfe\x00\x00\x00\x01", 16));
  std::string text = c.text;
  text.resize(LoadTestEcho::kTextRoom, '\0');
  bytes.replace(16, text.size(), text);

  LoadTestEcho echo;
  ASSERT_EQ(LoadTestEcho::Decode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<uint32_t>(c.length), echo),
            c.valid);
  if (!c.valid) return;
  EXPECT_EQ(echo.seq, 0x80000005u);
  EXPECT_EQ(echo.echoedTick, 9u);
  EXPECT_EQ(echo.gatewayCount, -2);
  EXPECT_EQ(echo.fourthWord, 1u);
  EXPECT_EQ(echo.hasText, c.hasText);
  EXPECT_LE(echo.text.size(), LoadTestEcho::kTextRoom);
  EXPECT_EQ(PublicAddressOf(echo.text), c.publicAddress);
}

const std::string kFull = "cvnip=" + std::string(178, 'a');

const EchoCase kEchoCases[] = {
    {"Short", 199, "cvnip=1.2.3.4", false, false, ""},
    {"Long", 201, "cvnip=1.2.3.4", false, false, ""},
    {"Empty", 0, "", false, false, ""},
    {"NoText", 200, "", true, false, ""},
    {"AddressOnly", 200, "cvnip=192.0.2.10", true, true, "192.0.2.10"},
    {"AmongOthersWithSpaces", 200, "rtpss=1, cvnip = 203.0.113.7 ,rtpis=2", true, true,
     "203.0.113.7"},
    {"WithoutTheKey", 200, "rtpss=1,rtpis=2", true, true, ""},
    {"TwoEqualSignsDoNotCount", 200, "cvnip=1=2", true, true, ""},
    // The text ends at byte 200 when it has no NUL.
    {"FillsAllItsBytes", 200, kFull, true, true, std::string(178, 'a')},
    {"IPv6", 200, "cvnip=2001:db8::7", true, true, "2001:db8::7"},
};

INSTANTIATE_TEST_SUITE_P(Echoes, EchoDecodeTest, ::testing::ValuesIn(kEchoCases), CaseName());

TEST(LoadTestPacketTest, FirstTwelveBytesBigEndian) {
  uint8_t packet[12] = {};
  EncodeLoadTestPacket(packet, 0x01020304u, 0xA0B0C0D0u);
  EXPECT_THAT(packet, ElementsAre(1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 1));
}

}  // namespace
