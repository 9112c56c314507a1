#ifndef CVN_NETTEST_LOADTEST_H
#define CVN_NETTEST_LOADTEST_H

#include <cstdint>
#include <string>

#include "net/SockAddr.h"
#include "nettest/LoadStatistics.h"
#include "nettest/StatsWindow.h"
#include "nettest/Test.h"

// The load stream's wire records; every word is unsigned 32-bit big-endian.
//
// LoadTestPacket, test to gateway, always 200 bytes: sequence number, send
// tick (low 32 bits of the millisecond clock), the value 1, then bytes 12 to
// 199 of the last valid echo (zero before the first).
//
// LoadTestEcho, gateway to test, exactly 200 bytes: the sequence word of the
// packet answered, the echoed tick, the gateway's count of the stream's
// packets it received before that one, a fourth word, and from byte 16 an
// optional NUL-ended text of "key=value" items separated by "," (cvnip: the
// test's public address as the gateway sees it).
struct LoadTestEcho {
  static constexpr uint32_t kSize = 200;
  static constexpr uint32_t kTextOffset = 16;
  static constexpr uint32_t kTextRoom = kSize - kTextOffset;  // 184

  uint32_t seq = 0;
  uint32_t echoedTick = 0;
  int32_t gatewayCount = 0;
  uint32_t fourthWord = 0;
  bool hasText = false;  // the text's first byte is not NUL
  std::string text;      // up to the first NUL, within its 184 bytes

  // Reads a datagram; false unless it is exactly 200 bytes.
  static bool Decode(const uint8_t* data, uint32_t length, LoadTestEcho& out);
};

// Writes one packet's first 12 bytes into `packet`.
void EncodeLoadTestPacket(uint8_t* packet, uint32_t seq, uint32_t sendTick);

// The value of the key cvnip in an echo's text, empty when it is absent.
std::string PublicAddressOf(const std::string& echoText);

// Sends a voice-like UDP packet to the gateway's contact port every 20 ms
// for the chosen time, reads the gateway's echoes, and feeds both to
// LoadStatistics; every 2 s it has the statistics summarized and notifies
// EV_LOAD_UPDATE through g_pLoadTestObserver.
//
// Only datagrams from the gateway's address and contact port count as
// echoes. The sequence numbers only ever rise: an echo the statistics turn
// away (a duplicate, a restart) does not rewind them. Every 2 s the
// statistics are summarized and EV_LOAD_UPDATE is notified; when the stream
// ends (its time up or a stop), it takes the echoes still on their way for a
// grace the round trips seen set (a second at most), and then summarizes and
// notifies once more. A failed or wrong-sized receive is printed
// on the console, the first of each summary with its own text and the rest
// as a count at the summary.
//
// Stopping: any thread may call Test::RequestStop; the stream looks at the request
// at the top of every pass (at most about 20 ms apart), where it holds no
// lock, and ends as if its time were up, its grace and last summary
// included. Run then returns normally and the
// creator deletes the test as usual. Everything else runs on the thread that
// calls Run.
//
// Starting to stream raises the whole process to the high priority class
// (where the system allows), and it stays there.
class LoadTest : public virtual Test {
 public:
  static constexpr uint32_t kPacketBytes = 200;
  static constexpr uint32_t kIntervalMs = StatsWindow::kPacketIntervalMs;
  static constexpr uint32_t kSummaryMs = 2000;
  static constexpr int kDaySeconds = 86400;
  static constexpr int kG729PacketSize = 32;
  static constexpr int kG711PacketSize = 172;

  // 0 seconds runs for a day.
  LoadTest(const std::string& host, const bool& ipv6, const bool& g729, int seconds);
  ~LoadTest() override = default;

  // Picks the address of the wanted family and streams until the time is
  // up or a stop is asked for. False when there is no address of that
  // family or no socket could be made for it; true otherwise.
  bool Run() override;

  bool IsIPv6() const { return ipv6_; }
  bool IsG729() const { return g729_; }
  int Port() const { return port_; }
  int PacketSize() const { return packetSize_; }
  int Duration() const { return duration_; }
  std::string Host() const { return host_; }

 protected:
  // Streams until the end time; false when no socket could be made.
  bool RunStream();

  // Calendar seconds that the duration is counted in; a test replaces it.
  virtual int64_t CalendarSeconds() const;
  // The monotonic microsecond clock that packets are scheduled on, and a
  // pause shorter than the socket set's millisecond waits; a test replaces
  // them.
  virtual uint64_t ClockUs() const;
  virtual void SleepUs(uint32_t us);
  // Where the events go; a test replaces it.
  virtual void Notify(int code, const std::string& a, const std::string& b = std::string());

  bool ipv6_;
  bool g729_;
  int port_;
  int packetSize_;
  int duration_;
  // The statistics fed; the process-wide instance unless a test sets one.
  LoadStatistics* statistics_ = nullptr;

 private:
  // One datagram from the gateway: an echo into the statistics, anything
  // else told on the console; `now` becomes the receive tick of an echo.
  void TakeDatagram(WySocket& socket, const SockAddr& from, int64_t& badSinceSummary,
                    uint32_t& now);
  // After the last send: the echoes still on their way, for as long as the
  // statistics say they may take.
  void TakeLastEchoes(WySocket& socket, int32_t handle, const SockAddr& from,
                      int64_t& badSinceSummary);
  // One valid echo into the statistics, under their lock.
  void RecordEcho(const LoadTestEcho& echo, uint32_t receiveTick);
  // The summary every 2 s, and the last one when the stream has ended,
  // under the statistics' lock.
  void Summarize(bool runEnded);
  // One line on the console.
  void Print(const std::string& line);
  // The bad datagrams of a summary after the first, which was printed;
  // `count` starts again from 0.
  void ReportBadDatagrams(int64_t& count);
};

#endif  // CVN_NETTEST_LOADTEST_H
