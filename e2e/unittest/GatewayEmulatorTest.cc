// The gateway emulator checked from the outside with plain sockets: what each
// service answers, under each configured behaviour, and that the logs and the
// load echo's ground truth say exactly what happened.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PosixSockets.h"
#include "e2e/GatewayEmulator.h"

namespace {

using e2e::EmulatorConfig;
using e2e::GatewayEmulator;
using e2e::LoadRecord;
using e2e::PacketRecord;
using e2etest::Bytes;
using e2etest::Datagram;
using e2etest::Half;
using e2etest::TcpConnect;
using e2etest::TcpResult;
using e2etest::Udp;
using e2etest::UdpRefused;
using e2etest::Word;

// Long enough for a reply to arrive on a loaded machine; a silent service never
// answers, so waiting this long for nothing cannot fail by being slow.
constexpr int kReplyMs = 3000;
// How long a test waits before it concludes that nothing came back. It must exceed nothing the
// emulator is told to take: the delayed contact case uses 600 ms, which is more than this, so its
// first wait has to time out. It also bounds TcpConnect to filtered ports and the final drain in
// RunStream.
constexpr int kSilenceMs = 300;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Reads a NUL-terminated string starting at `offset`. It stops at the first NUL, after `max`
// bytes, or at the end of the buffer, whichever comes first, so an offset past the end yields "".
// With offset 16 and max 168 it covers bytes 16..183, which is the text field just before the
// words at 184.
std::string TextAt(const Bytes& b, size_t offset, size_t max) {
  std::string out;
  for (size_t i = offset; i < offset + max && i < b.size() && b[i] != 0; ++i) {
    out += static_cast<char>(b[i]);
  }
  return out;
}

// Parameterised cases are named by their `name` member.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  // gtest requires parameter names to be unique and made only of letters, digits and underscores;
  // every case name below is written that way.
  return info.param.name;
}

// A 200-byte load packet with the sequence in word 0, the tick in word 4 and 1 in word 8. The
// echo's word 8 comes back carrying the gateway's count, not this 1. The tests pass tick = 1000 +
// seq, so an echo's tick can be checked against its own sequence.
Bytes LoadPacket(uint32_t seq, uint32_t tick) {
  Bytes b(200, 0);
  e2etest::PutWord(&b, 0, seq);
  e2etest::PutWord(&b, 4, tick);
  e2etest::PutWord(&b, 8, 1);
  return b;
}

// --- the contact reply

struct ContactCase {
  const char* name;
  EmulatorConfig config;
  // The size the reply must have. A length of 199 cuts into the last word, and for lengths above
  // 200 the bytes past 200 must be zero.
  size_t length;
  std::string text;                // {addr}: the gateway, {peer}: the prober
  // When this is empty the words are not checked. This is needed for "Short", whose 199 bytes
  // cannot hold the whole word at 198.
  std::vector<uint16_t> words;     // offsets 184..198
};

// The default words are eight 16-bit values, filling 184..198. "RawTextWithoutNul" gives 170
// characters to a 168-byte field (bytes 16..183), so only the first 168 arrive and no NUL follows
// them. "KeysChanged" removes the sig key with SetNull and overrides rtpis, which leaves the other
// keys and their order alone.
std::vector<ContactCase> ContactCases() {
  const std::vector<uint16_t> defaultWords = {24000, 24998, 26000, 26998,
                                              28000, 28998, 0,     24998};
  const std::string defaultText = "sig=cvnemu,rtpss={addr},cvnip={peer},rtpis={addr}";
  const std::string longText(170, 'x');
  return {
      {"Defaults", EmulatorConfig(), 200, defaultText, defaultWords},
      {"Short", EmulatorConfig().Set("contact.length", 199), 199, defaultText, {}},
      {"Long", EmulatorConfig().Set("contact.length", 201), 201, defaultText,
       defaultWords},
      {"KeysChanged",
       EmulatorConfig().SetNull("contact.keys.sig").Set("contact.keys.rtpis", "10.1.2.3"),
       200, "rtpss={addr},cvnip={peer},rtpis=10.1.2.3", defaultWords},
      {"RawTextWithoutNul", EmulatorConfig().Set("contact.text", longText), 200,
       longText.substr(0, 168), defaultWords},
      {"ZeroBlockLegacyEnd",
       EmulatorConfig()
           .Set("contact.range.audio", std::vector<int>{0, 0})
           .Set("contact.range.video", std::vector<int>{0, 0})
           .Set("contact.range.recording", std::vector<int>{0, 0})
           .Set("contact.range.legacy_end", 30000),
       200, defaultText, {0, 0, 0, 0, 0, 0, 0, 30000}},
      {"EmptyText", EmulatorConfig().Set("contact.text", ""), 200, "", defaultWords},
      // A gateway's garbage: the bytes go out as they were given.
      {"BytesOfNoValidUtf8",
       EmulatorConfig().Set("contact.keys.cvnip", "\xff\xfe\xed\xa0\x80" "1"), 200,
       "sig=cvnemu,rtpss={addr},cvnip=\xff\xfe\xed\xa0\x80" "1,rtpis={addr}", defaultWords},
  };
}

// gtest prints a failing parameter through this overload, so a failure shows the case name instead
// of a dump of the struct's bytes.
void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.name; }

class ContactReplyTest : public testing::TestWithParam<ContactCase> {};

// Sends one 200-byte probe to port 20000. It then checks the reply's source, its length, the zero
// header, the text with its placeholders filled in, the trailing words, and that the probe was
// logged exactly once and byte for byte.
TEST_P(ContactReplyTest, ReplyLayout) {
  const ContactCase& c = GetParam();
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, c.config);
  Udp prober;
  Bytes probe(200, 0);
  probe[7] = 0x5a;  // marks the probe so that its logged bytes can be told apart
  ASSERT_TRUE(prober.SendTo(gateway.Address(), 20000, probe));
  const std::optional<Datagram> reply = prober.Receive(kReplyMs);
  ASSERT_TRUE(reply.has_value());
  // The reply must come from the same address and port the probe went to; other cases move the
  // source on purpose.
  EXPECT_EQ(reply->from, gateway.Address());
  EXPECT_EQ(reply->fromPort, 20000);
  ASSERT_EQ(reply->bytes.size(), c.length);
  // The first 16 bytes of the reply are all zero in every case.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(reply->bytes[i], 0) << "byte " << i;
  const std::string want =
      Replace(Replace(c.text, "{addr}", gateway.Address()), "{peer}", "127.0.0.1");
  EXPECT_EQ(TextAt(reply->bytes, 16, 168), want);
  // The terminating NUL is only required when the text leaves room for it. A text that fills all
  // 168 bytes, as in "RawTextWithoutNul", runs straight into the words.
  if (want.size() < 168) {
    EXPECT_EQ(reply->bytes[16 + want.size()], 0) << "no NUL after the text";
  }
  for (size_t k = 0; k < c.words.size(); ++k) {
    EXPECT_EQ(Half(reply->bytes, 184 + 2 * k), c.words[k]) << "word at " << 184 + 2 * k;
  }
  // Only "Long" reaches this check: its 201st byte must be zero padding.
  if (c.length > 200) {
    EXPECT_EQ(reply->bytes[200], 0);
  }

  // The log must keep the probe as sent, including the 0x5a marker, and record the prober's
  // ephemeral port and the local port 20000.
  const std::vector<PacketRecord> log = gateway.Packets("contact");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].bytes, probe);
  EXPECT_EQ(log[0].peer, "127.0.0.1");
  EXPECT_EQ(log[0].peerPort, prober.Port());
  EXPECT_EQ(log[0].localPort, 20000);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContactReplyTest, testing::ValuesIn(ContactCases()),
                         CaseName<ContactCase>);

// Six emulators run at once, one for each contact behaviour, and each is probed from its own
// socket, so one instance's reply cannot be taken for another's.
TEST(GatewayEmulatorTest, ContactBehaviours) {
  GatewayEmulator delayed, silent, ignoring, otherPort, fromStranger, closed;
  CVN_START_EMULATOR(delayed, EmulatorConfig().Set("contact.delay_ms", 600));
  CVN_START_EMULATOR(silent, EmulatorConfig().Set("contact.mode", "silent"));
  CVN_START_EMULATOR(ignoring, EmulatorConfig().Set("contact.ignore_first", 1));
  CVN_START_EMULATOR(otherPort, EmulatorConfig().SetJson("contact.reply_from", R"({"port": 0})"));
  CVN_START_EMULATOR(fromStranger,
                     EmulatorConfig().SetJson("contact.reply_from", R"({"address": "stranger"})"));
  CVN_START_EMULATOR(closed, EmulatorConfig().Set("contact.mode", "closed"));
  const Bytes probe(200, 0);

  Udp a;
  a.SendTo(delayed.Address(), 20000, probe);
  // The 600 ms delay is longer than kSilenceMs, so the first wait must come back empty and the
  // reply must then arrive within kReplyMs.
  EXPECT_FALSE(a.Receive(kSilenceMs).has_value()) << "a 600 ms delay answered early";
  EXPECT_TRUE(a.Receive(kReplyMs).has_value());

  Udp b;
  b.SendTo(silent.Address(), 20000, probe);
  EXPECT_FALSE(b.Receive(kSilenceMs).has_value());
  // A silent contact still records the probe, and marks it with the answer "silent".
  ASSERT_EQ(silent.Packets("contact").size(), 1u);
  EXPECT_EQ(silent.Packets("contact")[0].answer, "silent");

  Udp c;
  c.SendTo(ignoring.Address(), 20000, probe);
  // With ignore_first set to 1 the first probe gets nothing. The same socket's second probe must
  // then be answered.
  EXPECT_FALSE(c.Receive(kSilenceMs).has_value());
  c.SendTo(ignoring.Address(), 20000, probe);
  EXPECT_TRUE(c.Receive(kReplyMs).has_value()) << "the second probe goes unanswered";

  Udp d;
  d.SendTo(otherPort.Address(), 20000, probe);
  std::optional<Datagram> r = d.Receive(kReplyMs);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->from, otherPort.Address());
  // Setting reply_from to port 0 keeps the gateway's address but answers from some port other than
  // 20000; only the difference is checked.
  EXPECT_NE(r->fromPort, 20000);

  Udp e;
  e.SendTo(fromStranger.Address(), 20000, probe);
  r = e.Receive(kReplyMs);
  ASSERT_TRUE(r.has_value());
  // A reply_from address of "stranger" answers from the emulator's stranger address while keeping
  // port 20000.
  EXPECT_EQ(r->from, fromStranger.StrangerAddress());
  EXPECT_EQ(r->fromPort, 20000);

  // A closed contact service must make the probe be refused, as opposed to going unanswered.
  EXPECT_TRUE(UdpRefused(closed.Address(), 20000, probe));
}

// Ports 24000 and 28998 use their default echo, returning the probe unchanged from the port it
// reached. 26998 is set to silent and 26000 to closed.
TEST(GatewayEmulatorTest, RangePortsAnswerAsConfiguredAndAreLogged) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig().SetJson(
                                  "range_ports.ports", R"({"26000": "closed", "26998": "silent"})"));
  Udp prober;
  const Bytes probe(200, 0);
  for (int port : {24000, 28998}) {
    prober.SendTo(gateway.Address(), port, probe);
    const std::optional<Datagram> r = prober.Receive(kReplyMs);
    ASSERT_TRUE(r.has_value()) << port;
    EXPECT_EQ(r->fromPort, port);
    EXPECT_EQ(r->bytes, probe);
  }
  prober.SendTo(gateway.Address(), 26998, probe);
  EXPECT_FALSE(prober.Receive(kSilenceMs).has_value());
  EXPECT_TRUE(UdpRefused(gateway.Address(), 26000, probe));

  // The log holds the silent port as well as the echoing ones, but nothing for the closed port
  // 26000.
  std::set<int> reached;
  for (const PacketRecord& rec : gateway.Packets("range")) reached.insert(rec.localPort);
  EXPECT_EQ(reached, (std::set<int>{24000, 26998, 28998}));
}

// --- TCP

TEST(GatewayEmulatorTest, TcpOpenClosedAndFilteredPerInstance) {
  // Only `a` gets TCP rules; `b` runs on defaults at the same time, which shows that rules stay
  // with their instance.
  GatewayEmulator a, b;
  CVN_START_EMULATOR(a, EmulatorConfig()
                            .Set("tcp.open", std::vector<int>{80, 5060})
                            .Set("tcp.filtered", std::vector<int>{443}));
  CVN_START_EMULATOR(b, EmulatorConfig());
  EXPECT_EQ(TcpConnect(a.Address(), 80, kReplyMs), TcpResult::kConnected);
  EXPECT_EQ(TcpConnect(a.Address(), 5060, kReplyMs), TcpResult::kConnected);
  // 4430 connects under the defaults (see the next test), but here it is refused. An explicit
  // tcp.open list therefore replaces the default open ports instead of adding to them.
  EXPECT_EQ(TcpConnect(a.Address(), 4430, kReplyMs), TcpResult::kRefused);
  // A filtered port gives no answer at all, so the shorter timeout is enough and keeps the test
  // quick.
  EXPECT_EQ(TcpConnect(a.Address(), 443, kSilenceMs), TcpResult::kNoAnswer);
  // Another instance's drop rule leaves this one alone.
  EXPECT_EQ(TcpConnect(b.Address(), 443, kReplyMs), TcpResult::kConnected);

  // This waits for the two accept records instead of reading the log at once, so a record written
  // after the client's connect has returned still counts.
  ASSERT_TRUE(a.WaitForPackets("tcp", 2, kReplyMs));
  std::set<int> accepted;
  for (const PacketRecord& r : a.Packets("tcp")) {
    EXPECT_EQ(r.event, "accept");
    accepted.insert(r.localPort);
  }
  // Only the two open ports show up. A refused or filtered attempt never leaves an accept record.
  EXPECT_EQ(accepted, (std::set<int>{80, 5060}));
}

// --- a healthy gateway by default

TEST(GatewayEmulatorTest, DefaultsAnswerEveryService) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig());
  // Every one of these TCP ports must accept a connection on an emulator with no configuration at
  // all.
  const int tcpPorts[] = {80,    443,   4431,  4430,  4445,  22223, 36003, 35002,
                          35003, 35008, 35004, 35005, 35001, 35007, 36000, 36001,
                          36002, 36004, 35006, 6809,  6806,  6807,  6800,  6802,
                          6801,  35010, 3999,  6880,  3998,  6810,  6811,  6881,
                          5060,  5061,  36006, 36007, 36008, 5063,  4443};
  for (int port : tcpPorts) {
    EXPECT_EQ(TcpConnect(gateway.Address(), port, kReplyMs), TcpResult::kConnected) << port;
  }
  Udp prober;
  // 20000 is contact, 5060 SIP, 32000 STUN, and 69 and 20001 TFTP. Any reply counts, even a TFTP
  // error for an unknown file.
  for (int port : {20000, 5060, 32000, 69, 20001}) {
    // The TFTP ports get a real 10-byte read request: opcode 1, the name "x" and the mode "octet",
    // each followed by a NUL. The other ports get 20 zero bytes.
    const std::string request =
        port == 69 || port == 20001 ? std::string("\0\1x\0octet\0", 10) : std::string(20, '\0');
    prober.SendTo(gateway.Address(), port, request);
    EXPECT_TRUE(prober.Receive(kReplyMs).has_value()) << port;
  }
}

// The same services must answer on the IPv6 address. In the contact text the peer reads "::1" and
// both address keys carry the gateway's IPv6 address. The filter rule for 443 must also hold on
// IPv6.
TEST(GatewayEmulatorTest, Ipv6AddressServesToo) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig().EnableIpv6().Set("tcp.filtered",
                                                                std::vector<int>{443}));
  ASSERT_FALSE(gateway.Address6().empty());
  // The prober binds to ::1 so that it can reach the gateway's IPv6 address and so that "cvnip"
  // has a known value.
  Udp prober("::1");
  prober.SendTo(gateway.Address6(), 20000, Bytes(200, 0));
  const std::optional<Datagram> r = prober.Receive(kReplyMs);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->from, gateway.Address6());
  EXPECT_EQ(TextAt(r->bytes, 16, 168), "sig=cvnemu,rtpss=" + gateway.Address6() +
                                           ",cvnip=::1,rtpis=" + gateway.Address6());
  EXPECT_EQ(TcpConnect(gateway.Address6(), 80, kReplyMs), TcpResult::kConnected);
  EXPECT_EQ(TcpConnect(gateway.Address6(), 443, kSilenceMs), TcpResult::kNoAnswer);
}

// --- SIP and STUN

const char kSipRegister[] =
    "REGISTER sip:user@1.2.3.4 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 4.5.6.7:5060;branch=z9hG4bKn27abcdef123456;rport\r\n"
    "From: sip:1@1.2.3.4;tag=abcdef\r\n"
    "To: sip:1@1.2.3.4\r\n"
    "Contact: sip:nobody@4.5.6.7\r\n"
    "CSeq: 1 REGISTER\r\n"
    "Call-ID: 12345abcdef\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// sizeof includes the string's terminator, so the request ends with one NUL byte. The log
// comparisons use this same function, so they expect that byte too.
Bytes SipRequest() { return Bytes(kSipRegister, kSipRegister + sizeof kSipRegister); }

Bytes StunRequest() {
  // The explicit length 8 keeps the embedded zero bytes. The 12-character suffix brings the
  // request to the 20 bytes of a STUN header, and its last 12 bytes are the transaction id that
  // the reply must copy back.
  const std::string request = std::string("\x00\x01\x00\x00\x21\x12\xA4\x42", 8) + "CvnTestId012";
  return Bytes(request.begin(), request.end());
}

// Each mode gets a fresh emulator that applies the mode to both SIP and STUN, with SIP set to
// answer 401 Unauthorized.
TEST(GatewayEmulatorTest, SipAndStunAnswerSilentOrClosed) {
  for (const char* mode : {"answer", "silent", "closed"}) {
    SCOPED_TRACE(mode);
    GatewayEmulator gateway;
    CVN_START_EMULATOR(gateway, EmulatorConfig()
                                    .Set("sip.mode", mode)
                                    .Set("sip.status", 401)
                                    .Set("sip.reason", "Unauthorized")
                                    .Set("stun.mode", mode));
    const std::string m = mode;
    if (m == "closed") {
      EXPECT_TRUE(UdpRefused(gateway.Address(), 5060, SipRequest()));
      EXPECT_TRUE(UdpRefused(gateway.Address(), 32000, StunRequest()));
      // A closed service records nothing in any log, not even the refused datagram.
      EXPECT_TRUE(gateway.Packets().empty());
      continue;
    }
    Udp sip, stun;
    sip.SendTo(gateway.Address(), 5060, SipRequest());
    stun.SendTo(gateway.Address(), 32000, StunRequest());
    if (m == "silent") {
      EXPECT_FALSE(sip.Receive(kSilenceMs).has_value());
      EXPECT_FALSE(stun.Receive(kSilenceMs).has_value());
    } else {
      const std::optional<Datagram> s = sip.Receive(kReplyMs);
      ASSERT_TRUE(s.has_value());
      const std::string text(s->bytes.begin(), s->bytes.end());
      // A match of rfind at position 0 means the reply starts with the status line. The reply must
      // also copy the request's Call-ID and CSeq headers.
      EXPECT_EQ(text.rfind("SIP/2.0 401 Unauthorized\r\n", 0), 0u) << text;
      EXPECT_NE(text.find("\r\nCall-ID: 12345abcdef\r\n"), std::string::npos) << text;
      EXPECT_NE(text.find("\r\nCSeq: 1 REGISTER\r\n"), std::string::npos) << text;

      const std::optional<Datagram> t = stun.Receive(kReplyMs);
      ASSERT_TRUE(t.has_value());
      const Bytes& r = t->bytes;
      // The 32 bytes are a 20-byte header plus one 12-byte attribute, which is why the length
      // field at 2 reads 12.
      ASSERT_EQ(r.size(), 32u);
      EXPECT_EQ(Half(r, 0), 0x0101);  // Binding Success Response
      EXPECT_EQ(Half(r, 2), 12);
      const Bytes request = StunRequest();
      // Bytes 4..19 of the reply repeat the request's cookie and transaction id exactly.
      EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 20), Bytes(request.begin() + 4, request.end()));
      EXPECT_EQ(Half(r, 20), 0x0020);  // XOR-MAPPED-ADDRESS: our own address and port
      EXPECT_EQ(Half(r, 26) ^ 0x2112, stun.Port());
      EXPECT_EQ(Word(r, 28) ^ 0x2112A442u, 0x7F000001u);
    }
    // Both the answer mode and the silent mode log each request once. The test waits for the STUN
    // record so that a record written after the reply is not missed.
    ASSERT_TRUE(gateway.WaitForPackets("stun", 1, kReplyMs));
    const std::vector<PacketRecord> sipLog = gateway.Packets("sip");
    ASSERT_EQ(sipLog.size(), 1u);
    EXPECT_EQ(sipLog[0].bytes, SipRequest());
    EXPECT_EQ(gateway.Packets("stun")[0].bytes, StunRequest());
  }
}

// --- TFTP

// What a minimal TFTP client saw of one read request.
struct Fetch {
  // Set when an OACK arrives; oackBlksize then holds the block size it granted, or 0 if blksize
  // was not its first option.
  bool oack = false;
  int oackBlksize = 0;
  // The payload length of each DATA packet, in arrival order; `data` holds the same payloads
  // joined together.
  std::vector<size_t> blockLengths;
  Bytes data;
  // -1 until an ERROR packet arrives; errorText is only filled in alongside it.
  int errorCode = -1;
  std::string errorText;
  // The source port of the latest packet. Once the transfer has started this is the server's
  // transfer port, and every ACK goes there.
  int serverPort = 0;
  // How many times the last ACK was sent again after a silence.
  int repeatedAcks = 0;
  // `complete` means a short block ended the transfer. `silence` means the reader gave up waiting,
  // either before any ACK or after its retries.
  bool complete = false;
  bool silence = false;
};

// Reads `name` with an optional blksize; acknowledges every packet and repeats
// its last ACK after `waitMs` of silence, at most `retries` times in a row.
Fetch TftpRead(const std::string& address, int port, const std::string& name, int blksize,
               int waitMs = 300, int retries = 1) {
  // Each packet received is acknowledged at once. The loop ends on an ERROR, on a DATA block
  // shorter than the block size in force, or on a silence it will no longer retry.
  Fetch f;
  Udp u;
  // The opcode bytes 0,1 need the explicit length 2, because a plain C string would stop at the
  // first zero.
  std::string rrq = std::string("\0\1", 2) + name + '\0' + "octet" + '\0';
  if (blksize > 0) rrq += std::string("blksize") + '\0' + std::to_string(blksize) + '\0';
  u.SendTo(address, port, rrq);
  // 512 is TFTP's block size when no OACK grants another. A granted size replaces it, and it
  // decides which block counts as the last.
  int expect = 512;
  Bytes lastAck;
  int silentRounds = 0;
  while (true) {
    // Until something has been acknowledged, the first reply gets the long kReplyMs wait. Later
    // gaps use waitMs before the last ACK is repeated.
    std::optional<Datagram> d = u.Receive(lastAck.empty() ? kReplyMs : waitMs);
    if (!d) {
      // A silence before any ACK ends the read immediately. With retries = 1, the first silence
      // repeats the ACK (silentRounds becomes 1, which is not greater than 1) and the second gives
      // up (2 > 1).
      if (lastAck.empty() || ++silentRounds > retries) {
        f.silence = true;
        return f;
      }
      ++f.repeatedAcks;
      u.SendTo(address, f.serverPort, lastAck);
      continue;
    }
    silentRounds = 0;
    f.serverPort = d->fromPort;
    const Bytes& p = d->bytes;
    const int op = Half(p, 0);
    // ERROR carries the code in bytes 2..3 and the message from byte 4 onward.
    if (op == 5) {
      f.errorCode = Half(p, 2);
      f.errorText = TextAt(p, 4, p.size());
      return f;
    }
    if (op == 6) {
      f.oack = true;
      const std::string body(p.begin() + 2, p.end());
      if (body.rfind(std::string("blksize\0", 8), 0) == 0) f.oackBlksize = std::stoi(body.substr(8));
      expect = f.oackBlksize;
      // An OACK is acknowledged as block 0.
      lastAck = {0, 4, 0, 0};
    } else if (op == 3) {
      f.blockLengths.push_back(p.size() - 4);
      f.data.insert(f.data.end(), p.begin() + 4, p.end());
      // The ACK copies the block number bytes 2..3 unchanged, so it names exactly the block it
      // answers.
      lastAck = {0, 4, p[2], p[3]};
    }
    u.SendTo(address, f.serverPort, lastAck);
    // A block shorter than `expect` is the last one. For 9000 bytes at 1024, eight full blocks
    // carry 8192 bytes and the ninth carries 808. At 4096 the blocks are 4096, 4096 and 808.
    if (op == 3 && p.size() - 4 < static_cast<size_t>(expect)) {
      f.complete = true;
      return f;
    }
  }
}

// The content repeats every 251 bytes. 251 divides none of the block sizes used (1024 mod 251 =
// 20), so a block that is lost, repeated or out of place changes the content.
Bytes FileContent(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i % 251);
  return b;
}

// Each of the six reads must finish with the block size it asked for, get the whole 9000-byte
// file, need no repeated ACK, and run from a port of its own, never from 69 or 20001.
TEST(GatewayEmulatorTest, TftpServesEverySizeFromOwnPorts) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig().Set("tftp.size", 9000));
  std::set<int> transferPorts;
  for (int port : {69, 20001}) {
    for (int size : {1024, 2048, 4096}) {
      SCOPED_TRACE(std::to_string(port) + " " + std::to_string(size));
      const Fetch f = TftpRead(gateway.Address(), port, "devfw9x.bin", size);
      EXPECT_TRUE(f.oack);
      EXPECT_EQ(f.oackBlksize, size);
      EXPECT_TRUE(f.complete);
      EXPECT_EQ(f.data, FileContent(9000));
      EXPECT_EQ(f.blockLengths.front(), static_cast<size_t>(size));
      EXPECT_EQ(f.repeatedAcks, 0);
      transferPorts.insert(f.serverPort);
    }
  }
  EXPECT_EQ(transferPorts.size(), 6u) << "transfers shared a port";
  EXPECT_EQ(transferPorts.count(69) + transferPorts.count(20001), 0u);
}

// An unknown name is answered with error 1, sent from a port other than 69. The log keeps the raw
// read request without any blksize option, because blksize 0 adds none.
TEST(GatewayEmulatorTest, TftpUnknownFileIsAnErrorFromAnotherPort) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig());
  const Fetch f = TftpRead(gateway.Address(), 69, "Corvane Test", 0);
  EXPECT_EQ(f.errorCode, 1);
  EXPECT_EQ(f.errorText, "File not found");
  EXPECT_NE(f.serverPort, 69);
  const std::vector<PacketRecord> log = gateway.Packets("tftp");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].bytes, Bytes({0, 1, 'C', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'T', 'e', 's',
                                 't', 0, 'o', 'c', 't', 'e', 't', 0}));
}

struct TftpCase {
  const char* name;
  EmulatorConfig config;
  // The block size asked for; for 0 or less, TftpRead sends no blksize option.
  int blksize;
  bool oack;
  int firstBlockLength;   // -1: no block arrives
  size_t blocks;          // blocks that arrive
  bool complete;
  int errorCode;          // -1: none
  int repeatedAcks;       // -1: not checked
};

// All cases serve 5000 bytes. Granting 1428 in place of 2048 gives 1428 × 3 = 4284 plus 716, which
// is 4 blocks. The grant leaves 1024 alone: 4 × 1024 = 4096 plus 904, which is 5 blocks. Ignoring
// the option falls back to 512: 9 × 512 = 4608 plus 392, which is 10 blocks and no OACK.
std::vector<TftpCase> TftpCases() {
  EmulatorConfig small = EmulatorConfig().Set("tftp.size", 5000);
  // In "FirstAckIgnoredFromBlock2" the case expects 3 repeated ACKs. The reader returns right
  // after the short fifth block, so it never repeats that block's ACK. In "SilentAfterOack"
  // nothing follows the OACK, so no block arrives and the repeats go unchecked.
  return {
      {"Granted1428", EmulatorConfig(small).SetJson("tftp.grant", R"({"2048": 1428})"), 2048,
       true, 1428, 4, true, -1, 0},
      {"GrantKeepsOtherSizes", EmulatorConfig(small).SetJson("tftp.grant", R"({"2048": 1428})"),
       1024, true, 1024, 5, true, -1, 0},
      {"OptionIgnored", EmulatorConfig(small).SetJson("tftp.grant", R"({"*": "ignore"})"), 4096,
       false, 512, 10, true, -1, 0},
      {"SilentAfterOack", EmulatorConfig(small).Set("tftp.stop_after_block", 0), 1024, true, -1, 0,
       false, -1, -1},
      {"ErrorAfterBlock3", EmulatorConfig(small).Set("tftp.error_after_block", 3), 1024, true,
       1024, 3, false, 3, 0},
      {"SilentAfterBlock2", EmulatorConfig(small).Set("tftp.stop_after_block", 2), 1024, true,
       1024, 2, false, -1, -1},
      {"FirstAckIgnoredFromBlock2",
       EmulatorConfig(small).Set("tftp.ignore_first_ack_from", 2), 1024, true, 1024, 5, true, -1,
       3},
  };
}

void PrintTo(const TftpCase& c, std::ostream* os) { *os << c.name; }

class TftpBehaviourTest : public testing::TestWithParam<TftpCase> {};

TEST_P(TftpBehaviourTest, Transfer) {
  const TftpCase& c = GetParam();
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, c.config);
  const Fetch f = TftpRead(gateway.Address(), 69, "devfw9x.bin", c.blksize);
  EXPECT_EQ(f.oack, c.oack);
  EXPECT_EQ(f.blockLengths.size(), c.blocks);
  // When no block arrived there is no first length to compare, whatever the case expects.
  if (c.firstBlockLength >= 0 && !f.blockLengths.empty()) {
    EXPECT_EQ(f.blockLengths[0], static_cast<size_t>(c.firstBlockLength));
  }
  EXPECT_EQ(f.complete, c.complete);
  // The content is only compared for a complete transfer; a cut-off transfer only has to match its
  // block count.
  if (f.complete) {
    EXPECT_EQ(f.data, FileContent(5000));
  }
  EXPECT_EQ(f.errorCode, c.errorCode);
  if (c.repeatedAcks >= 0) {
    EXPECT_EQ(f.repeatedAcks, c.repeatedAcks);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TftpBehaviourTest, testing::ValuesIn(TftpCases()),
                         CaseName<TftpCase>);

// Port 69 is closed and refuses the request. 20001 is silent: it gives no answer but logs the
// request, so the log holds just that one record.
TEST(GatewayEmulatorTest, TftpPortsSilentOrClosed) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig().SetJson("tftp.ports",
                                                       R"({"69": "closed", "20001": "silent"})"));
  // 20 bytes are the opcode (2), the 11-character name and its NUL (12), and "octet" with its NUL
  // (6). The explicit length keeps the zeros.
  const std::string rrq = std::string("\0\1devfw9x.bin\0octet\0", 20);
  EXPECT_TRUE(UdpRefused(gateway.Address(), 69, Bytes(rrq.begin(), rrq.end())));
  Udp u;
  u.SendTo(gateway.Address(), 20001, rrq);
  EXPECT_FALSE(u.Receive(kSilenceMs).has_value());
  const std::vector<PacketRecord> log = gateway.Packets("tftp");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].localPort, 20001);
  EXPECT_EQ(log[0].answer, "silent");
}

// --- the load echo

struct Echo {
  uint32_t seq, tick, count;
  size_t length;
  std::string from;
};

// Words 0, 4 and 8 of an echo are its sequence, tick and count. The length and the source address
// are kept so that odd lengths and the stranger address can be checked.
Echo Decode(const Datagram& d) {
  return Echo{Word(d.bytes, 0), Word(d.bytes, 4), Word(d.bytes, 8), d.bytes.size(), d.from};
}

// Sends the packets in small groups, waiting after each until the emulator has
// settled them, so that no socket buffer overflows and every loss is its own.
std::vector<Echo> RunStream(GatewayEmulator& gateway, Udp& tester,
                            const std::vector<uint32_t>& seqs, size_t settledBefore = 0) {
  std::vector<Echo> echoes;
  size_t sent = 0;
  while (sent < seqs.size()) {
    // At most 25 packets go out before the wait. The last group may be smaller; for example, 40
    // packets go out as 25 and then 15.
    const size_t group = std::min<size_t>(25, seqs.size() - sent);
    for (size_t k = 0; k < group; ++k, ++sent) {
      tester.SendTo(gateway.Address(), 20000, LoadPacket(seqs[sent], 1000 + seqs[sent]));
    }
    // Polls every 5 ms until there is a load record for each packet sent so far. It gives up after
    // about 5000 ms, so packets whose records are held back do not stall the stream.
    for (int waited = 0; gateway.LoadRecords().size() < settledBefore + sent && waited < 5000;
         waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (std::optional<Datagram> d = tester.Receive(0)) echoes.push_back(Decode(*d));
  }
  while (std::optional<Datagram> d = tester.Receive(kSilenceMs)) echoes.push_back(Decode(*d));
  return echoes;
}

std::vector<uint32_t> Sequence(uint32_t from, uint32_t count) {
  std::vector<uint32_t> s;
  for (uint32_t i = 0; i < count; ++i) s.push_back(from + i);
  return s;
}

// On a clean path every echo's count equals its sequence, which means nothing was lost before it.
// A contact probe sent in between must neither shift the counts nor be counted as a load packet.
TEST(GatewayEmulatorTest, LoadEchoCountsPacketsBeforeTheAnsweredOne) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig());
  Udp tester;
  std::vector<Echo> echoes = RunStream(gateway, tester, Sequence(0, 10));
  // A contact probe between load packets is answered as such and counts for nothing.
  tester.SendTo(gateway.Address(), 20000, Bytes(200, 0));
  const std::optional<Datagram> contact = tester.Receive(kReplyMs);
  ASSERT_TRUE(contact.has_value());
  EXPECT_EQ(TextAt(contact->bytes, 16, 168).rfind("sig=cvnemu,", 0), 0u);
  // The second stream passes 10, the records the first stream left, so its wait looks for 10 +
  // sent.
  const std::vector<Echo> more = RunStream(gateway, tester, Sequence(10, 10), 10);
  echoes.insert(echoes.end(), more.begin(), more.end());

  ASSERT_EQ(echoes.size(), 20u);
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(echoes[i].seq, i);
    EXPECT_EQ(echoes[i].tick, 1000 + i);
    EXPECT_EQ(echoes[i].count, i) << "sequence minus count must read 0 on a clean path";
    EXPECT_EQ(echoes[i].length, 200u);
  }
  // Word 12 of an echo is zero, and its text field from byte 16 names the tester as the peer. The
  // logs then hold all 21 load packets and the single contact probe.
  tester.SendTo(gateway.Address(), 20000, LoadPacket(20, 1020));
  const std::optional<Datagram> last = tester.Receive(kReplyMs);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(Word(last->bytes, 12), 0u);
  EXPECT_EQ(TextAt(last->bytes, 16, 184), "cvnip=127.0.0.1");
  EXPECT_EQ(gateway.Packets("load").size(), 21u);
  EXPECT_EQ(gateway.Packets("contact").size(), 1u);
}

// Two emulators with the same seed take 300 packets each, concurrently from two threads. Stop must
// return 0 before the records are read.
TEST(GatewayEmulatorTest, SeededLossBothWaysMatchesGroundTruth) {
  const EmulatorConfig config = EmulatorConfig()
                                    .Set("seed", 7)
                                    .Set("load.loss_to", 0.2)
                                    .Set("load.loss_from", 0.2);
  GatewayEmulator first, second;
  CVN_START_EMULATOR(first, config);
  CVN_START_EMULATOR(second, config);
  // Each thread writes only its own slot, and the join comes before any slot is read.
  std::vector<Echo> echoes[2];
  std::thread other([&] {
    Udp tester;
    echoes[1] = RunStream(second, tester, Sequence(0, 300));
  });
  {
    Udp tester;
    echoes[0] = RunStream(first, tester, Sequence(0, 300));
  }
  other.join();
  ASSERT_EQ(first.Stop(), 0);
  ASSERT_EQ(second.Stop(), 0);

  std::vector<LoadRecord> truth[2] = {first.LoadRecords(), second.LoadRecords()};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(truth[k].size(), 300u);
    // The echoes that arrived are exactly those the truth says went out, each
    // carrying the number of packets counted before it.
    std::map<uint32_t, const LoadRecord*> bySeq;
    int64_t counted = 0, lostTo = 0;
    // Walking the truth in arrival order, every packet not dropped on the way must carry the
    // number counted before it, and seq − count must equal the losses on the way so far. For
    // example, with seq 1 dropped on the way, seq 3 has count 2, and 3 − 2 = 1.
    for (const LoadRecord& r : truth[k]) {
      bySeq[r.seq] = &r;
      if (r.fate == "dropped_to") {
        ++lostTo;
        continue;
      }
      EXPECT_EQ(r.count, counted);
      EXPECT_EQ(static_cast<int64_t>(r.seq) - r.count, lostTo);
      ++counted;
    }
    std::vector<uint32_t> echoedSeqs;
    for (const LoadRecord& r : truth[k]) {
      if (r.fate == "echoed") echoedSeqs.push_back(r.seq);
    }
    std::vector<uint32_t> gotSeqs;
    // Each echo's count must match its record. The echoes must be exactly the records marked
    // "echoed", in the same order; packets dropped from the gateway are counted but never come
    // back.
    for (const Echo& e : echoes[k]) {
      gotSeqs.push_back(e.seq);
      EXPECT_EQ(static_cast<int64_t>(e.count), bySeq.at(e.seq)->count);
    }
    EXPECT_EQ(gotSeqs, echoedSeqs);

    const e2e::LoadTotals t = e2e::CountTotals(truth[k]);
    EXPECT_EQ(t.received, 300);
    EXPECT_EQ(t.droppedTo + t.droppedFrom + t.echoed, 300);
    // At a rate of 0.2 of 300 packets, about 60 losses are expected each way; more than 20 only
    // shows that the rate took effect.
    EXPECT_GT(t.droppedTo, 20);
    EXPECT_GT(t.droppedFrom, 20);
    e2e::LoadTotals own;
    ASSERT_TRUE((k == 0 ? first : second).EmulatorTotals(&own));
    EXPECT_TRUE(own == t) << "the emulator's totals differ from its records";
  }
  // The same seed gives the same fates, packet by packet.
  for (size_t i = 0; i < 300; ++i) EXPECT_EQ(truth[0][i].fate, truth[1][i].fate) << i;
}

// Sixteen packets: seqs 0..14, then seq 2. The expected echoes trace each rule. Index 3 is echoed
// twice without adding to the count. 5 is held back 5000 ms, so 6 comes back first. 7 and 8 come
// back 199 and 201 bytes long. 10 is echoed from the stranger and also from the gateway. From 12
// the gateway renumbers from 0, so 12, 13 and 14 come back as 0, 1 and 2, and the last packet, seq
// 2, has count 3.
TEST(GatewayEmulatorTest, LoadImpairmentsByIndex) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig()
                                  .Set("load.duplicate_at", std::vector<int>{3})
                                  .Set("load.reorder_at", std::vector<int>{5})
                                  .Set("load.reorder_hold_ms", 5000)
                                  .SetJson("load.echo_length_at", R"({"7": 199, "8": 201})")
                                  .Set("load.restart_at", std::vector<int>{12})
                                  .Set("load.stranger_at", std::vector<int>{10}));
  Udp tester;
  // The tester takes up the gateway's new numbering after the restart.
  std::vector<uint32_t> seqs = Sequence(0, 15);
  seqs.push_back(2);
  const std::vector<Echo> echoes = RunStream(gateway, tester, seqs);

  const std::vector<std::vector<uint32_t>> want = {
      // seq, count, length, from the stranger
      {0, 0, 200, 0},   {1, 1, 200, 0},   {2, 2, 200, 0},  {3, 3, 200, 0},  {3, 3, 200, 0},
      {4, 4, 200, 0},   {6, 6, 200, 0},   {5, 5, 200, 0},  {7, 7, 199, 0},  {8, 8, 201, 0},
      {9, 9, 200, 0},   {10, 10, 200, 1}, {10, 10, 200, 0}, {11, 11, 200, 0}, {0, 0, 200, 0},
      {1, 1, 200, 0},   {2, 2, 200, 0},   {2, 3, 200, 0}};
  // 18 echoes: the 16 packets, plus the duplicate of 3, plus the stranger's copy of 10.
  ASSERT_EQ(echoes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(echoes[i].seq, want[i][0]) << "echo " << i;
    EXPECT_EQ(echoes[i].count, want[i][1]) << "echo " << i;
    EXPECT_EQ(echoes[i].length, want[i][2]) << "echo " << i;
    EXPECT_EQ(echoes[i].from, want[i][3] ? gateway.StrangerAddress() : gateway.Address())
        << "echo " << i;
  }
  gateway.Stop();
  const std::vector<LoadRecord> truth = gateway.LoadRecords();
  ASSERT_EQ(truth.size(), 16u);
  EXPECT_TRUE(truth[3].dup);
  EXPECT_TRUE(truth[5].reordered);
  EXPECT_EQ(truth[8].echoLen, 201);
  EXPECT_TRUE(truth[10].stranger);
  EXPECT_TRUE(truth[12].restart);
  EXPECT_EQ(truth[15].echoSeq, 2);
  const e2e::LoadTotals t = gateway.Totals();
  EXPECT_EQ(t.duplicated, 1);
  EXPECT_EQ(t.reordered, 1);
  EXPECT_EQ(t.restarts, 1);
  EXPECT_EQ(t.stranger, 1);
  EXPECT_EQ(t.echoed, 16);
}

// Each delay must lie in 100..160 ms, which is 100 plus up to 60 of jitter. Echoes must still keep
// their order, and none may leave before its delay; the 1 ms allows for rounding. At least two
// distinct delays show that the jitter varied.
TEST(GatewayEmulatorTest, LoadDelayAndJitterKeepOrder) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway,
                     EmulatorConfig().Set("load.delay_ms", 100).Set("load.jitter_ms", 60));
  Udp tester;
  const std::vector<Echo> echoes = RunStream(gateway, tester, Sequence(0, 30));
  ASSERT_EQ(echoes.size(), 30u);
  for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(echoes[i].seq, i) << "jitter reordered echoes";
  gateway.Stop();
  std::set<int64_t> delays;
  for (const LoadRecord& r : gateway.LoadRecords()) {
    EXPECT_GE(r.delayMs, 100);
    EXPECT_LE(r.delayMs, 160);
    EXPECT_GE(r.sentMs - r.recvMs, r.delayMs - 1.0) << "an echo left before its delay";
    delays.insert(r.delayMs);
  }
  EXPECT_GT(delays.size(), 1u) << "no jitter";
}

// A count restart keeps the sequence words; the rates stop at impair_until.
TEST(GatewayEmulatorTest, LoadCountRestartAndImpairUntil) {
  // Indices 0..2 are lost on the way and nothing after impair_until 3 is. So the echoes are seqs
  // 3..9, with counts 0, 1, 2 for indices 3..5, restarting at 0 at index 6 and going on 1, 2, 3.
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig()
                                  .Set("load.count_restart_at", std::vector<int>{6})
                                  .Set("load.loss_to", 1.0)
                                  .Set("load.impair_until", 3));
  Udp tester;
  const std::vector<Echo> echoes = RunStream(gateway, tester, Sequence(0, 10));
  ASSERT_EQ(echoes.size(), 7u);
  const uint32_t counts[] = {0, 1, 2, 0, 1, 2, 3};
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(echoes[i].seq, i + 3);
    EXPECT_EQ(echoes[i].count, counts[i]) << i;
  }
  gateway.Stop();
  const std::vector<LoadRecord> truth = gateway.LoadRecords();
  ASSERT_EQ(truth.size(), 10u);
  EXPECT_EQ(truth[2].fate, "dropped_to");
  EXPECT_TRUE(truth[6].restart);
  EXPECT_EQ(truth[6].echoSeq, 6);
  EXPECT_EQ(gateway.Totals().restarts, 1);
}

// With keep_order off, 60 ms of jitter must put at least one echo behind a later one. Nothing may
// be lost or repeated, so there are 25 distinct sequences.
TEST(GatewayEmulatorTest, LoadJitterReordersWhenAllowed) {
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig()
                                  .Set("seed", 9)
                                  .Set("load.jitter_ms", 60)
                                  .Set("load.keep_order", false));
  Udp tester;
  const std::vector<Echo> echoes = RunStream(gateway, tester, Sequence(0, 25));
  ASSERT_EQ(echoes.size(), 25u);
  std::set<uint32_t> seqs;
  bool inversion = false;
  for (size_t i = 0; i < echoes.size(); ++i) {
    seqs.insert(echoes[i].seq);
    if (i > 0 && echoes[i].seq < echoes[i - 1].seq) inversion = true;
  }
  EXPECT_EQ(seqs.size(), 25u);
  EXPECT_TRUE(inversion) << "25 echoes with 0..60 ms each all kept their order";
}

// Echoes waiting for their delay, and packets still on their way to the gateway
// (never counted), are pending at the stop.
TEST(GatewayEmulatorTest, StopFlushesEchoesStillWaiting) {
  // Each key holds packets for 60 s, far longer than the test runs. So nothing settles before
  // Stop, which must flush all three as "pending".
  for (const char* key : {"load.delay_ms", "load.to_delay_ms"}) {
    SCOPED_TRACE(key);
    GatewayEmulator gateway;
    CVN_START_EMULATOR(gateway, EmulatorConfig().Set(key, 60000));
    Udp tester;
    for (uint32_t i = 0; i < 3; ++i) tester.SendTo(gateway.Address(), 20000, LoadPacket(i, i));
    // This waits until all three packets are logged, so the empty truth below cannot come from
    // packets that had not yet arrived.
    ASSERT_TRUE(gateway.WaitForPackets("load", 3, kReplyMs));
    EXPECT_TRUE(gateway.LoadRecords().empty());
    EXPECT_EQ(gateway.Stop(), 0);
    const std::vector<LoadRecord> truth = gateway.LoadRecords();
    ASSERT_EQ(truth.size(), 3u);
    const bool onTheWay = std::string(key) == "load.to_delay_ms";
    for (const LoadRecord& r : truth) {
      EXPECT_EQ(r.fate, "pending");
      // A packet still on its way was never handled or counted, so both are -1. A packet waiting
      // to be echoed was handled and counted at its arrival index.
      EXPECT_EQ(r.handled, onTheWay ? -1 : r.index);
      EXPECT_EQ(r.count, onTheWay ? -1 : r.index);
    }
    e2e::LoadTotals own;
    ASSERT_TRUE(gateway.EmulatorTotals(&own));
    EXPECT_EQ(own.pending, 3);
    EXPECT_FALSE(tester.Receive(0).has_value());
  }
}

// --- impairments on the way to the gateway, and the echo's own

struct WayCase {
  const char* name;
  EmulatorConfig config;
  // How many load packets the stream sends, with sequences 0..packets−1.
  uint32_t packets;
  std::vector<uint32_t> echoSeqs;  // the echoes' sequence words as they came; empty: any
  bool reordered;                  // an echo came back after one of a later packet
  bool tickEchoed;                 // word 1 of an echo is the packet's tick, else 0
  int64_t droppedTo;
  int64_t toCopies;                // -1: some, as many as the draws give
  int64_t wayMs;                   // the least time from a packet's arrival to its handling
};

// "DuplicateToAt" copies index 3, giving 7 echoes and one copy. "LostPacketIsNotCopied" drops
// index 2 on the way, and that drop also removes its planned copy. "GoneFrom" loses every packet
// from index 5 onward on the way, so only 0..4 come back.
std::vector<WayCase> WayCases() {
  return {
      {"ToJitterReorders", EmulatorConfig().Set("seed", 5).Set("load.to_jitter_ms", 80), 25,
       {}, true, true, 0, 0, 0},
      {"ToDelayKeepsOrder", EmulatorConfig().Set("load.to_delay_ms", 150), 10,
       Sequence(0, 10), false, true, 0, 0, 150},
      {"ReorderToAt",
       EmulatorConfig().Set("load.reorder_to_at", std::vector<int>{5}).Set(
           "load.reorder_hold_ms", 5000),
       10, {0, 1, 2, 3, 4, 6, 5, 7, 8, 9}, true, true, 0, 0, 0},
      {"DuplicateToAt", EmulatorConfig().Set("load.duplicate_to_at", std::vector<int>{3}), 6,
       {0, 1, 2, 3, 3, 4, 5}, false, true, 0, 1, 0},
      {"DuplicateToRate", EmulatorConfig().Set("seed", 3).Set("load.duplicate_to", 0.3), 30, {},
       false, true, 0, -1, 0},
      {"LostPacketIsNotCopied",
       EmulatorConfig()
           .Set("load.duplicate_to_at", std::vector<int>{2})
           .Set("load.drop_to", std::vector<int>{2}),
       5, {0, 1, 3, 4}, false, true, 1, 0, 0},
      {"EchoTickOff", EmulatorConfig().Set("load.echo_tick", false), 5, Sequence(0, 5), false,
       false, 0, 0, 0},
      {"GoneFrom", EmulatorConfig().Set("load.gone_from", 5), 10, Sequence(0, 5), false, true,
       5, 0, 0},
  };
}

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class LoadWayTest : public testing::TestWithParam<WayCase> {};

// Echoes leave at once, so they come back in the order the gateway handled the
// packets, each with the count given at its handling.
TEST_P(LoadWayTest, EchoesFollowTheHandlingOrder) {
  const WayCase& c = GetParam();
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, c.config);
  Udp tester;
  const std::vector<Echo> echoes = RunStream(gateway, tester, Sequence(0, c.packets));
  ASSERT_EQ(gateway.Stop(), 0);
  const std::vector<LoadRecord> truth = gateway.LoadRecords();

  // Records with a negative handling number never reached the gateway: they must be drops on the
  // way with no handling time. Every other number must be unique. A copy made on the way follows
  // its original directly, in the truth and in handling order, and is never a restart.
  std::map<int64_t, const LoadRecord*> byHandled;
  for (size_t k = 0; k < truth.size(); ++k) {
    const LoadRecord& r = truth[k];
    if (r.handled < 0) {
      EXPECT_EQ(r.fate, "dropped_to") << r.index;
      EXPECT_EQ(r.handledMs, -1);
      continue;
    }
    EXPECT_TRUE(byHandled.emplace(r.handled, &r).second) << "handled twice: " << r.handled;
    // This holds the way delay: for "ToDelayKeepsOrder", no packet is handled less than 150 ms
    // after it arrived, with 1 ms allowed for rounding.
    EXPECT_GE(r.handledMs - r.recvMs, c.wayMs - 1.0) << r.index;
    if (r.toCopy) {
      // The copy made on the way is handled right after its original.
      ASSERT_GT(k, 0u);
      EXPECT_EQ(truth[k - 1].index, r.index);
      EXPECT_FALSE(truth[k - 1].toCopy);
      EXPECT_EQ(r.handled, truth[k - 1].handled + 1);
      EXPECT_FALSE(r.restart);
    }
  }
  // These cases lose nothing from the gateway, so every handled packet is echoed, and the k-th
  // echo is the packet handled k-th, with count k.
  ASSERT_EQ(echoes.size(), byHandled.size());
  std::vector<uint32_t> seqs;
  bool reordered = false;
  for (uint32_t k = 0; k < echoes.size(); ++k) {
    const Echo& e = echoes[k];
    const LoadRecord& r = *byHandled.at(k);
    EXPECT_EQ(e.count, k) << "echo " << k;
    EXPECT_EQ(e.seq, r.seq) << "echo " << k;
    EXPECT_EQ(r.count, k);
    EXPECT_EQ(r.fate, "echoed");
    // With echo_tick off, word 1 of the echo is zero; otherwise it carries the tick the stream
    // sent, 1000 + seq.
    EXPECT_EQ(e.tick, c.tickEchoed ? 1000 + e.seq : 0) << "echo " << k;
    if (k > 0 && e.seq < echoes[k - 1].seq) reordered = true;
    seqs.push_back(e.seq);
  }
  if (!c.echoSeqs.empty()) {
    EXPECT_EQ(seqs, c.echoSeqs);
  }
  EXPECT_EQ(reordered, c.reordered);

  const e2e::LoadTotals t = e2e::CountTotals(truth);
  e2e::LoadTotals own;
  ASSERT_TRUE(gateway.EmulatorTotals(&own));
  EXPECT_TRUE(own == t) << "the emulator's totals differ from its records";
  EXPECT_EQ(t.received, c.packets);
  // Every packet received, and every copy made on the way, ends in exactly one fate: dropped on
  // the way, dropped from the gateway, echoed, or pending.
  EXPECT_EQ(t.received + t.toCopies, t.droppedTo + t.droppedFrom + t.echoed + t.pending);
  EXPECT_EQ(t.droppedTo, c.droppedTo);
  if (c.toCopies >= 0) {
    EXPECT_EQ(t.toCopies, c.toCopies);
  } else {
    EXPECT_GT(t.toCopies, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadWayTest, testing::ValuesIn(WayCases()), CaseName<WayCase>);

// A slow path whose echoes of even packets take 60 ms longer: they come back
// reordered, each in the order the truth says it left.
TEST(GatewayEmulatorTest, LoadDelayCycleReordersASlowPath) {
  // The cycle adds 60 ms to even indices and 0 to odd ones, giving 1260 and 1200 ms. An odd packet
  // that arrives within 60 ms after an even one therefore leaves before it.
  GatewayEmulator gateway;
  CVN_START_EMULATOR(gateway, EmulatorConfig()
                                  .Set("load.delay_ms", 1200)
                                  .SetJson("load.delay_cycle_ms", "[60, 0]")
                                  .Set("load.keep_order", false));
  Udp tester;
  const std::vector<Echo> echoes = RunStream(gateway, tester, Sequence(0, 12));
  ASSERT_EQ(gateway.Stop(), 0);
  const std::vector<LoadRecord> truth = gateway.LoadRecords();
  ASSERT_EQ(truth.size(), 12u);
  for (const LoadRecord& r : truth) {
    EXPECT_EQ(r.delayMs, r.index % 2 == 0 ? 1260 : 1200) << r.index;
    EXPECT_GE(r.sentMs - r.handledMs, r.delayMs - 1.0) << r.index;
    EXPECT_EQ(r.count, r.index);
  }
  ASSERT_EQ(echoes.size(), 12u);
  bool reordered = false;
  for (size_t k = 1; k < echoes.size(); ++k) {
    // Nothing is lost here, so a sequence is also its arrival index in the truth. The echoes must
    // arrive in the order of their send times.
    EXPECT_LE(truth.at(echoes[k - 1].seq).sentMs, truth.at(echoes[k].seq).sentMs) << k;
    if (echoes[k].seq < echoes[k - 1].seq) reordered = true;
  }
  EXPECT_TRUE(reordered);
}

// The draws that settle each packet's fate are the ones they were before the
// way to the gateway could be impaired: this seed's fates were recorded then.
TEST(GatewayEmulatorTest, WayKeysLeaveEachPacketItsFate) {
  // By arrival index: t dropped on the way, f dropped from the gateway,
  // e echoed, d echoed twice; then the delays of the echoes, in index order.
  const std::string kFates = "eftttfeeeetftfdfeeeteffeteteftdeeeeeeeef";
  const std::vector<int64_t> kDelays = {25, 23, 35, 38, 42, 7,  11, 49, 15, 29, 5,
                                        36, 13, 1,  32, 4,  35, 45, 29, 4,  19, 4};
  const EmulatorConfig base = EmulatorConfig()
                                  .Set("seed", 11)
                                  .Set("load.loss_to", 0.2)
                                  .Set("load.loss_from", 0.2)
                                  .Set("load.duplicate", 0.2)
                                  .Set("load.jitter_ms", 50);
  struct Case {
    const char* name;
    EmulatorConfig config;
    // The cycle is subtracted by arrival index before comparing. For example, with {7, 0, 3},
    // index 0 loses 7, index 1 loses 0, index 2 loses 3 and index 3 loses 7 again. {0} leaves the
    // delays as they are.
    std::vector<int64_t> cycle;  // added to each echo's delay by arrival index
    bool copies;
  };
  const Case cases[] = {
      {"Unchanged", base, {0}, false},
      {"WayImpaired",
       EmulatorConfig(base)
           .Set("load.to_jitter_ms", 30)
           .Set("load.duplicate_to", 0.3)
           .SetJson("load.delay_cycle_ms", "[7, 0, 3]"),
       {7, 0, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayEmulator gateway;
    CVN_START_EMULATOR(gateway, c.config);
    Udp tester;
    RunStream(gateway, tester, Sequence(0, 40));
    ASSERT_EQ(gateway.Stop(), 0);
    std::string fates;
    std::vector<int64_t> delays;
    int64_t copies = 0;
    // Copies made on the way are skipped, so the fates string holds one character per original
    // packet: 40 characters for 40 packets.
    for (const LoadRecord& r : gateway.LoadRecords()) {
      if (r.toCopy) {
        ++copies;
        continue;
      }
      const char fate = r.fate == "dropped_to" ? 't' : r.fate == "dropped_from" ? 'f' : 'e';
      fates += fate == 'e' && r.dup ? 'd' : fate;
      if (fate == 'e') delays.push_back(r.delayMs - c.cycle[r.index % c.cycle.size()]);
    }
    EXPECT_EQ(fates, kFates);
    EXPECT_EQ(delays, kDelays);
    // Only the impaired case may make copies on the way; the unchanged one must make none.
    EXPECT_EQ(copies > 0, c.copies) << "copies made on the way: " << copies;
  }
}

// --- configuration mistakes fail loudly

TEST(GatewayEmulatorTest, ConfigMistakesFailTheStart) {
  // Each case is a wrong key, a wrong value, a wrong type or broken JSON. Starting must fail, and
  // the error text must name the key at fault.
  struct Case {
    EmulatorConfig config;
    const char* mentions;
  };
  const Case cases[] = {
      {EmulatorConfig().Set("sip.mod", "silent"), "sip.mod"},
      {EmulatorConfig().Set("sip.mode", "quiet"), "sip.mode"},
      {EmulatorConfig().Set("load.loss_to", 1.5), "load.loss_to"},
      {EmulatorConfig().SetJson("tftp.grant", R"({"big": 1428})"), "tftp.grant"},
      {EmulatorConfig().Set("listen", "127.0.0.1"), "listen"},
      {EmulatorConfig().Set("namespace_interfaces", "cvn0"), "namespace_interfaces"},
      {EmulatorConfig().SetJson("load.drop_to", "[1,"), "load.drop_to"},
      {EmulatorConfig().Set("load.keep_order", 1), "load.keep_order"},
      {EmulatorConfig().Set("load.impair_until", -2), "load.impair_until"},
      {EmulatorConfig().SetJson("load.count_restart_at", "[\"x\"]"), "load.count_restart_at"},
      {EmulatorConfig().SetJson("load.delay_cycle_ms", "[60, -1]"), "load.delay_cycle_ms"},
      {EmulatorConfig().Set("load.delay_cycle_ms", 60), "load.delay_cycle_ms"},
      {EmulatorConfig().Set("load.to_delay_ms", -5), "load.to_delay_ms"},
      {EmulatorConfig().Set("load.to_jitter_ms", "10"), "load.to_jitter_ms"},
      {EmulatorConfig().SetJson("load.reorder_to_at", "[-1]"), "load.reorder_to_at"},
      {EmulatorConfig().Set("load.duplicate_to", 1.5), "load.duplicate_to"},
      {EmulatorConfig().Set("load.duplicate_to_at", 3), "load.duplicate_to_at"},
      {EmulatorConfig().Set("load.echo_tick", 0), "load.echo_tick"},
      {EmulatorConfig().Set("load.gone_from", -1), "load.gone_from"},
      {EmulatorConfig().Set("load.text", 5), "load.text"},
      {EmulatorConfig().Set("contact.keys.cvnip", true), "contact.keys.cvnip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mentions);
    GatewayEmulator gateway;
    const e2e::StartOutcome outcome = gateway.Start(c.config);
    // GTEST_SKIP returns from the whole test, so when the environment is missing the remaining
    // cases are skipped along with this one.
    if (outcome == e2e::StartOutcome::kNoEnvironment && !peers::UnderCi()) {
      GTEST_SKIP() << gateway.Error();
    }
    EXPECT_EQ(outcome, e2e::StartOutcome::kFailed);
    // The error must mention the key, so that a mistake can be traced from the message alone.
    EXPECT_NE(gateway.Error().find(c.mentions), std::string::npos) << gateway.Error();
  }
}

}  // namespace
