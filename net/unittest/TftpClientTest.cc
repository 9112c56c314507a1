// The TFTP client against a scripted server on loopback: every scenario is
// checked by its result, the packets the server saw and the callback calls.

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeTftpServerFixture.h"
#include "ForgedIcmp.h"
#include "ScratchDir.h"
#include "framework/KROSA.h"
#include "framework/KrLogConsole.h"
#include "net/TftpClientProtocol.h"
#include "net/TftpSession.h"
#include "net/TftpSink.h"

namespace {

// Drives TftpGet, the read-request client, against FakeTftpServer instances scripted per scenario
// on loopback. Each run is checked three ways: the return code, the server's log of the packets it
// received, and the strings RecordCall builds from every callback call. Fold, DropRepeats and
// DropTimeouts shrink those logs into short expected lists, so even a 65537-block transfer
// compares as three lines. Server scripts are built from Accept, Step and the Serve helpers: each
// waits for the RRQ, answers from a fresh transfer socket and sends more only after the client's
// ACKs. Later tests cover the request and OACK codecs, the packet hook and the memory and file
// sinks.
const char kFile[] = "devfw9x.bin";
using S = FakeTftpServer;

// ---- callback recording ----

using Answer = std::function<int(int block, int timeout, int error, int done)>;

// State shared between a test and RecordCall through the callback's void* context: answer decides
// each return value (none means 0), calls logs every call as text, and data gathers only the bytes
// of plain data calls, in arrival order.
struct Recorder {
  Answer answer;
  std::vector<std::string> calls;
  Bytes data;
};

// Turns each call into one string by priority: a non-zero timeout wins over error and error wins
// over done, so a call with error and done both set reads "error 1 done", never "done 1". Only a
// plain data call appends its bytes; block 3 with 100 bytes logs "data 3 100" and adds 100 bytes
// to rec->data. The scenarios use a non-zero return value as a veto.
int RecordCall(void* context, int block, int timeout, int error, int done,
               const unsigned char* data, int length, int /*verbosity*/) {
  auto* rec = static_cast<Recorder*>(context);
  std::string call;
  if (timeout != 0) {
    call = "timeout " + std::to_string(block);
  } else if (error != 0) {
    call = "error " + std::to_string(block) + (done != 0 ? " done" : "");
  } else if (done != 0) {
    call = "done " + std::to_string(block);
  } else {
    call = "data " + std::to_string(block) + " " + std::to_string(length);
    rec->data.insert(rec->data.end(), data, data + length);
  }
  rec->calls.push_back(call);
  return rec->answer ? rec->answer(block, timeout, error, done) : 0;
}

// Folds runs so that long transfers read briefly: equal neighbours become
// "X *n", and entries whose first number counts up by one become "A a..b B".
std::vector<std::string> Fold(const std::vector<std::string>& in) {
  // head is the text before the first all-digit token, including its trailing space; tail is the
  // text after that token; n is its value. n stays -1 when no token is all digits, and such an
  // entry never starts a count-up run.
  struct Parts {
    std::string head, tail;
    long n = -1;
  };
  // Walks the space-separated tokens and stops at the first one made only of digits: "#1 ACK 7"
  // gives head "#1 ACK ", n 7 and tail "", because "#1" holds a '#' and is skipped.
  auto split = [](const std::string& s) {
    Parts p;
    size_t start = 0;
    while (start < s.size()) {
      size_t end = s.find(' ', start);
      if (end == std::string::npos) end = s.size();
      const std::string token = s.substr(start, end - start);
      if (!token.empty() && token.find_first_not_of("0123456789") == std::string::npos) {
        p.head = s.substr(0, start);
        p.tail = s.substr(end);
        p.n = std::stol(token);
        return p;
      }
      start = end + 1;
    }
    return p;
  };
  std::vector<std::string> out;
  size_t i = 0;
  while (i < in.size()) {
    size_t j = i + 1;
    while (j < in.size() && in[j] == in[i]) ++j;
    // Equal neighbours are folded first, so three copies of "#1 ACK 1" become "#1 ACK 1 *3". A
    // count-up run therefore breaks at a repeat instead of swallowing it: ACK 0, 1, 1, 1 folds to
    // "ACK 0..1" and "ACK 1 *2".
    if (j - i > 1) {
      out.push_back(in[i] + " *" + std::to_string(j - i));
      i = j;
      continue;
    }
    const Parts first = split(in[i]);
    j = i + 1;
    // Extends the run while the next entry keeps the same head and tail and its number is exactly
    // the first number plus its distance. "data 1 1024", "data 2 1024", "data 3 1024", "data 4 0"
    // stops at the fourth, whose tail " 0" differs, and yields "data 1..3 1024" followed by "data
    // 4 0" on its own.
    while (first.n >= 0 && j < in.size()) {
      const Parts next = split(in[j]);
      if (next.n != first.n + static_cast<long>(j - i) || next.head != first.head ||
          next.tail != first.tail) {
        break;
      }
      ++j;
    }
    // A run of one entry is kept as it stands, never written as "n..n".
    if (j - i > 1) {
      out.push_back(first.head + std::to_string(first.n) + ".." +
                    std::to_string(first.n + static_cast<long>(j - i) - 1) + first.tail);
    } else {
      out.push_back(in[i]);
    }
    i = j;
  }
  return out;
}

// A stall of two seconds or more (a busy machine) makes both sides retry:
// the server sends a block again, and the client acknowledges it again or
// repeats its last ACK on a time-out. On loopback each such ACK reaches the
// server right after the one it repeats. Takes those copies out and counts
// them.
std::vector<std::string> DropRepeats(const std::vector<std::string>& in, int* repeats) {
  std::vector<std::string> out;
  *repeats = 0;
  for (const std::string& entry : in) {
    // Only back-to-back copies count. ACK 5, ACK 5, ACK 6 gives ACK 5, ACK 6 and one repeat, while
    // an ACK repeated with something else in between stays in the list.
    if (!out.empty() && out.back() == entry) {
      ++*repeats;
    } else {
      out.push_back(entry);
    }
  }
  return out;
}

// The callback calls without the time-outs, which a stall may add anywhere;
// `*timeouts` counts them.
std::vector<std::string> DropTimeouts(const std::vector<std::string>& calls, int* timeouts) {
  std::vector<std::string> out;
  *timeouts = 0;
  for (const std::string& call : calls) {
    // Matches the "timeout " prefix that RecordCall writes for every time-out call, whatever its
    // block number.
    if (call.compare(0, 8, "timeout ") == 0) {
      ++*timeouts;
    } else {
      out.push_back(call);
    }
  }
  return out;
}

// Checks the length first, then compares each byte against S::FileByte, the content the fake
// server serves from offset 0. The ASSERT on a length mismatch returns only from this helper, not
// from the calling test, and only the first wrong offset is reported so that failures stay short.
void ExpectFileBytes(const Bytes& data, size_t size) {
  ASSERT_EQ(data.size(), size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != S::FileByte(i)) {
      ADD_FAILURE() << "first wrong byte at offset " << i;
      return;
    }
  }
}

// ---- server scripts ----

Bytes Raw(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// Waits for the request, then answers from a fresh transfer socket (#1).
int Accept(S& s) {
  // Returns -1 when no request arrived, and every script checks for that before sending. Otherwise
  // the new socket is the one the server's log shows as "#1".
  Bytes rrq;
  if (!s.Next(S::kRequestSocket, &rrq)) return -1;
  return s.OpenSocket();
}

// OACK with these strings, then (once ACK 0 is in) the file of `size` bytes.
S::Script OackThenServe(std::vector<std::string> oack, size_t size, int blockSize) {
  // Captures oack, size and blockSize by value, so the script stays valid after this call returns.
  // Serve starts only once the client has acknowledged the OACK with ACK 0, so a client that
  // rejects the OACK gets no data.
  return [=](S& s) {
    const int t = Accept(s);
    if (t < 0) return;
    s.Send(t, S::Oack(oack));
    if (s.ExpectAck(t, 0)) s.Serve(t, size, blockSize);
  };
}

S::Script ServeAt(size_t size, int blockSize) {
  // The OACK grants exactly blockSize, so client and server agree on the block length Serve uses.
  return OackThenServe({"blksize", std::to_string(blockSize)}, size, blockSize);
}

// A server that ignores options and starts with DATA 1 of 512 bytes.
S::Script PlainServe(size_t size) {
  // With no OACK the first packet is DATA 1, so the client must take it as both the first reply
  // and the start of the data; the server's log then has no ACK 0.
  return [=](S& s) {
    const int t = Accept(s);
    if (t >= 0) s.Serve(t, size, 512);
  };
}

// OACK 1024, ACK 0, then `body` on the transfer socket.
S::Script AfterOack(std::function<void(S&, int)> body) {
  // The shared opening for scenarios that script only the data phase; body receives the transfer
  // socket t.
  return [=](S& s) {
    const int t = Accept(s);
    if (t < 0) return;
    s.Send(t, S::Oack({"blksize", "1024"}));
    if (s.ExpectAck(t, 0)) body(s, t);
  };
}

// Sends `packet` from `sock` and waits for the ACK of `block`.
bool Step(S& s, int sock, const Bytes& packet, uint16_t block) {
  // Returns false when the expected ACK does not come. Scripts stop at the first false, so a
  // client that goes wrong ends the script instead of driving it further.
  s.Send(sock, packet);
  return s.ExpectAck(sock, block);
}

// The four timing arguments of TftpGet, in call order. As the silent-data-phase row shows, firstMs
// is the first wait, stepMs is added to each later wait and totalS is the whole budget in seconds;
// firstReplyS is the budget that unusable first replies use up.
struct Timing {
  int firstMs, stepMs, totalS, firstReplyS;
};
// Wide enough that no wait runs out unless the scenario means it to.
constexpr Timing kPatient{2000, 500, 10, 0};

// One row of ScriptedServerScenarios: the script the server runs, the arguments passed to TftpGet
// and the three expected outcomes. seen and calls hold folded lists and are compared against Fold
// of the raw logs.
struct Scenario {
  const char* name;
  int blockSize;
  S::Script script;
  int expect;
  std::vector<std::string> seen;   // folded
  std::vector<std::string> calls;  // folded
  size_t fileBytes = 0;            // what the callback must have received
  Answer answer = nullptr;
  Timing timing = kPatient;
  int window = 1;
  const char* ip = "127.0.0.1";
  int verbosity = -1;
};

// 33 bytes: 2 of opcode, 11 of name plus a NUL, "octet" plus its NUL 6, "blksize" plus its NUL 8,
// and "1024" plus its NUL 5. kRrq512 is the same request without the option pair, 20 bytes.
const std::string kRrq1024 = "#0 RRQ(33) devfw9x.bin octet blksize 1024";
const std::string kRrq512 = "#0 RRQ(20) devfw9x.bin octet";

// Answers value only on the plain data call for atBlock. Every other call gets 0, including the
// error call the client makes after a veto.
Answer VetoAt(int atBlock, int value) {
  return [=](int block, int timeout, int error, int done) {
    return (block == atBlock && timeout == 0 && error == 0 && done == 0) ? value : 0;
  };
}

// Block counts follow from size and block length: 3 * 1024 bytes at 1024 is three full blocks and
// an empty block 4, hence ACK 0..4, while 2 * 1024 + 100 ends with a 100-byte block 3. The result
// is the callback's answer when it vetoes; a veto of 6 goes out as ERROR 6 and any other as ERROR
// 65532, which is -4 in 16 bits. A server ERROR returns the server's code, except that ERROR 0
// maps to kTftpErrServerUndefined.
std::vector<Scenario> Scenarios() {
  std::vector<Scenario> rows = {
      {"1024, size a multiple of the block", 1024, ServeAt(3 * 1024, 1024), 0,
       {kRrq1024, "#1 ACK 0..4"}, {"data 1..3 1024", "data 4 0", "done 4"}, 3 * 1024},
      {"1024, size not a multiple", 1024, ServeAt(2 * 1024 + 100, 1024), 0,
       {kRrq1024, "#1 ACK 0..3"}, {"data 1..2 1024", "data 3 100", "done 3"}, 2 * 1024 + 100},
      {"2048, size a multiple", 2048, ServeAt(2 * 2048, 2048), 0,
       {"#0 RRQ(33) devfw9x.bin octet blksize 2048", "#1 ACK 0..3"},
       {"data 1..2 2048", "data 3 0", "done 3"}, 2 * 2048},
      {"4096, size not a multiple", 4096, ServeAt(2 * 4096 + 1, 4096), 0,
       {"#0 RRQ(33) devfw9x.bin octet blksize 4096", "#1 ACK 0..3"},
       {"data 1..2 4096", "data 3 1", "done 3"}, 2 * 4096 + 1},
      {"over IPv6", 1024, ServeAt(1500, 1024), 0, {kRrq1024, "#1 ACK 0..2"},
       {"data 1 1024", "data 2 476", "done 2"}, 1500, nullptr, kPatient, 1, "::1"},
      {"window above 1 asks for wndsize", 1024, ServeAt(10, 1024), 0,
       {"#0 RRQ(43) devfw9x.bin octet blksize 1024 wndsize 4", "#1 ACK 0..1"},
       {"data 1 10", "done 1"}, 10, nullptr, kPatient, 4},
      {"server ignores the options", 1024, PlainServe(2 * 512 + 276), 0,
       {kRrq1024, "#1 ACK 1..3"}, {"data 1..2 512", "data 3 276", "done 3"}, 2 * 512 + 276},
      {"no option asked below 512", 100, PlainServe(600), 0, {kRrq512, "#1 ACK 1..2"},
       {"data 1 512", "data 2 88", "done 2"}, 600},
      {"OACK without blksize keeps 512", 1024, OackThenServe({"tsize", "0"}, 600, 512), 0,
       {kRrq1024, "#1 ACK 0..2"}, {"data 1 512", "data 2 88", "done 2"}, 600},
      {"OACK blksize too large", 1024, OackThenServe({"blksize", "8192"}, 0, 1024),
       kTftpErrBadBlksize, {kRrq1024, "#1 ERROR 4 Invalid blksize"}, {}},
      {"OACK blksize too small", 1024, OackThenServe({"blksize", "100"}, 0, 1024),
       kTftpErrBadBlksize, {kRrq1024, "#1 ERROR 4 Invalid blksize"}, {}},
      {"OACK blksize cut off", 1024,
       [](S& s) {
         // The OACK's blksize value "10" has no closing NUL, so it is rejected like a bad size
         // rather than read as 10 or treated as absent.
         const int t = Accept(s);
         if (t >= 0) s.Send(t, Raw({0, 6, 'b', 'l', 'k', 's', 'i', 'z', 'e', 0, '1', '0'}));
       },
       kTftpErrBadBlksize, {kRrq1024, "#1 ERROR 4 Invalid blksize"}, {}},
      {"out-of-order and repeated blocks", 1024, AfterOack([](S& s, int t) {
         // DATA 3 arrives ahead of the expected block 2, and DATA 1 comes again behind it. Each
         // gets the ACK of the last accepted block, 1, and neither reaches the callback, so ACK 1
         // appears three times in all.
         if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;
         if (!Step(s, t, S::Data(3, 1024, 1024), 1)) return;  // ahead: ACK of what we have
         if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;  // repeat: ACK it again
         if (!Step(s, t, S::Data(2, 1024, 1024), 2)) return;
         Step(s, t, S::Data(3, 10, 1024), 3);
       }),
       0, {kRrq1024, "#1 ACK 0..1", "#1 ACK 1 *2", "#1 ACK 2..3"},
       {"data 1..2 1024", "data 3 10", "done 3"}, 2 * 1024 + 10, nullptr, kPatient, 1,
       "127.0.0.1", 1},
      {"the first reply must be block 1", 512,
       [](S& s) {
         // DATA 2 as the first reply gets no ACK at all. Only DATA 1 starts the transfer; at 100
         // bytes it is also the last block.
         const int t = Accept(s);
         if (t < 0) return;
         s.Send(t, S::Data(2, 512, 512));
         Step(s, t, S::Data(1, 100, 512), 1);
       },
       0, {kRrq512, "#1 ACK 1"}, {"data 1 100", "done 1"}, 100},
      {"OACK in the data phase repeats the ACK of the last accepted block", 1024,
       AfterOack([](S& s, int t) {
         // After block 1, neither DATA 5 from ahead nor a late OACK changes the client's state:
         // each gets ACK 1 again before DATA 2, 7 bytes long, ends the file.
         if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;
         if (!Step(s, t, S::Data(5, 1024, 1024), 1)) return;
         if (!Step(s, t, S::Oack({"blksize", "1024"}), 1)) return;
         Step(s, t, S::Data(2, 7, 1024), 2);
       }),
       0, {kRrq1024, "#1 ACK 0..1", "#1 ACK 1 *2", "#1 ACK 2"},
       {"data 1 1024", "data 2 7", "done 2"}, 1024 + 7},
      {"a time-out repeats the ACK of the last accepted block", 1024,
       AfterOack([](S& s, int t) {
         // The server sends DATA 1 again after block 2 and the client answers with ACK 1 once
         // more. With nothing else arriving, its 300 ms wait then runs out and it repeats ACK 2,
         // which the server awaits before sending an empty block 3. The duplicate block does not
         // reach the callback, but the time-out does, as "timeout 2".
         if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;
         if (!Step(s, t, S::Data(2, 1024, 1024), 2)) return;
         if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;
         if (!s.ExpectAck(t, 2)) return;  // the client's repeat after its time-out
         Step(s, t, S::Data(3, 0, 1024), 3);
       }),
       0, {kRrq1024, "#1 ACK 0..2", "#1 ACK 1..3"},
       {"data 1..2 1024", "timeout 2", "data 3 0", "done 3"}, 2 * 1024, nullptr,
       {300, 0, 10, 0}},
      {"callback answers 6: File already exists", 1024, ServeAt(3000, 1024), 6,
       {kRrq1024, "#1 ACK 0..1", "#1 ERROR 6 File already exists"},
       {"data 1..2 1024", "error 0"}, 2 * 1024, VetoAt(2, 6)},
      {"any other veto: Aborted by receiver", 1024, ServeAt(3000, 1024), 9,
       {kRrq1024, "#1 ACK 0", "#1 ERROR 65532 Aborted by receiver"}, {"data 1 1024", "error 0"},
       1024, VetoAt(1, 9)},
      {"veto of the first reply's block", 1024, PlainServe(3000), 7,
       {kRrq1024, "#1 ERROR 65532 Aborted by receiver"}, {"data 1 512"}, 512, VetoAt(1, 7)},
      {"veto of a data-phase time-out", 1024,
       AfterOack([](S& s, int t) { Step(s, t, S::Data(1, 1024, 1024), 1); }), 5,
       {kRrq1024, "#1 ACK 0..1", "#1 ERROR 65532 Aborted by receiver"},
       {"data 1 1024", "timeout 1", "error 0"}, 1024,
       [](int, int timeout, int, int) { return timeout != 0 ? 5 : 0; }, {100, 0, 5, 0}},
      {"server ERROR as first reply", 1024,
       [](S& s) {
         // An ERROR as first reply ends the transfer with the server's code, 1 here, even though
         // this row's callback answers 3 to everything. The callback sees one call, with error and
         // done set, for block 0.
         const int t = Accept(s);
         if (t >= 0) s.Send(t, S::Error(1, "File not found"));
       },
       1, {kRrq1024}, {"error 0 done"}, 0, [](int, int, int, int) { return 3; }},
      {"server ERROR in the data phase", 1024,
       AfterOack([](S& s, int t) {
         // ERROR 2 after block 1: the callback sees "error 1 done" and then "error 0", and with no
         // answer the server's code 2 becomes the result.
         if (Step(s, t, S::Data(1, 1024, 1024), 1)) s.Send(t, S::Error(2, "Access violation"));
       }),
       2, {kRrq1024, "#1 ACK 0..1"}, {"data 1 1024", "error 1 done", "error 0"}, 1024},
      {"callback answer replaces a data-phase ERROR", 1024,
       AfterOack([](S& s, int t) {
         // The same server as the row before; here the callback's answer 11 to the error call
         // becomes the result in place of 2.
         if (Step(s, t, S::Data(1, 1024, 1024), 1)) s.Send(t, S::Error(2, "Access violation"));
       }),
       11, {kRrq1024, "#1 ACK 0..1"}, {"data 1 1024", "error 1 done", "error 0"}, 1024,
       [](int, int, int error, int) { return error != 0 ? 11 : 0; }},
      {"server ERROR 0 as first reply is a failure", 1024,
       [](S& s) {
         // Code 0 is also the result of a completed transfer, so an ERROR 0 must not pass for
         // success; the client returns kTftpErrServerUndefined instead.
         const int t = Accept(s);
         if (t >= 0) s.Send(t, S::Error(0, "disk on fire"));
       },
       kTftpErrServerUndefined, {kRrq1024}, {"error 0 done"}},
      {"server ERROR 0 in the data phase is a failure", 1024,
       AfterOack([](S& s, int t) {
         // After block 1 the same mapping of ERROR 0 applies, together with the data phase's pair
         // of error calls.
         if (Step(s, t, S::Data(1, 1024, 1024), 1)) s.Send(t, S::Error(0, "disk on fire"));
       }),
       kTftpErrServerUndefined, {kRrq1024, "#1 ACK 0..1"},
       {"data 1 1024", "error 1 done", "error 0"}, 1024},
      {"DATA and ERROR from another port are ignored", 1024,
       AfterOack([](S& s, int t) {
         // Packets from a second socket on the same address differ from the peer only in their
         // port. The client must drop both, so the 0xEE bytes never reach the callback and the
         // byte check stays exact.
         const int stranger = s.OpenSocket();  // #2, same address
         s.Send(stranger, Bytes{0, 3, 0, 1, 0xEE, 0xEE});
         s.Send(stranger, S::Error(1, "File not found"));
         s.Serve(t, 1500, 1024);
       }),
       0, {kRrq1024, "#1 ACK 0..2"}, {"data 1 1024", "data 2 476", "done 2"}, 1500},
      {"a first reply from another address is ignored", 1024,
       [](S& s) {
         const int t = Accept(s);
         if (t < 0) return;
         const int stranger = s.OpenSocket("127.0.0.2");
         s.Send(stranger, Bytes{0, 3, 0, 1, 0xEE});
         s.Send(stranger, S::Error(2, "Access violation"));
         s.Send(t, S::Oack({"blksize", "1024"}));
         if (s.ExpectAck(t, 0)) s.Serve(t, 100, 1024);
       },
       0, {kRrq1024, "#1 ACK 0..1"}, {"data 1 100", "done 1"}, 100},
      {"a stranger's runts are ignored", 1024,
       AfterOack([](S& s, int t) {
         const int stranger = s.OpenSocket();
         // A two-byte and an empty datagram from a stranger are dropped like any stranger's
         // packet. The same kind of runt from the peer fails the transfer, as the "a runt from the
         // server" row shows.
         s.Send(stranger, Bytes{0, 3});
         s.Send(stranger, Bytes{});
         s.Serve(t, 1024, 1024);
       }),
       0, {kRrq1024, "#1 ACK 0..2"}, {"data 1 1024", "data 2 0", "done 2"}, 1024},
      {"over-long DATA is a protocol error", 1024,
       AfterOack([](S& s, int t) { s.Send(t, S::Data(1, 1025, 1025)); }), kTftpErrProtocol,
       {kRrq1024, "#1 ACK 0", "#1 ERROR 4 Invalid blksize"}, {"error 0"}},
      {"over-long DATA as first reply", 1024,
       [](S& s) {
         const int t = Accept(s);
         // With no OACK the block size stays at 512 even though the client asked for 1024, so 600
         // bytes in DATA 1 are too long. The transfer fails with kTftpErrProtocol before any
         // callback call.
         if (t >= 0) s.Send(t, S::Data(1, 600, 600));
       },
       kTftpErrProtocol, {kRrq1024, "#1 ERROR 4 Invalid blksize"}, {}},
      {"a runt from the server", 1024,
       [](S& s) {
         const int t = Accept(s);
         // A two-byte packet from the transfer socket is too short to be any reply. It ends the
         // transfer with kTftpErrReceive, and no ERROR is sent back.
         if (t >= 0) s.Send(t, Bytes{0, 6});
       },
       kTftpErrReceive, {kRrq1024}, {}},
      {"unusable first replies spend the first-reply budget", 1024,
       [](S& s) {
         const int t = Accept(s);
         // Three packets with opcode 9, which the client cannot use, spend this row's 1 s
         // first-reply budget. The client gives up with kTftpErrNoReply well before its 10 s
         // total.
         for (int i = 0; t >= 0 && i < 3; ++i) s.Send(t, Bytes{0, 9, 0, 0});
       },
       kTftpErrNoReply, {kRrq1024}, {}, 0, nullptr, {300, 300, 10, 1}},
      // Waits of 150, 200, 250, 300 and 350 ms: the fifth reaches the 1 s budget.
      {"silent data phase: the time-outs use up the budget", 1024,
       AfterOack([](S& s, int t) { Step(s, t, S::Data(1, 1024, 1024), 1); }),
       kTftpErrDataTimeout, {kRrq1024, "#1 ACK 0..1", "#1 ACK 1 *5"},
       {"data 1 1024", "timeout 1 *5", "error 0"}, 1024, nullptr, {150, 50, 1, 0}},
      {"a stranger's flood costs no budget", 1024,
       AfterOack([](S& s, int t) {
         // 150 packets from a stranger port after block 1 leave the outcome exactly that of a
         // silent data phase: five time-outs and five more ACK 1s. They neither used up the budget
         // nor stretched it.
         if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;
         const int stranger = s.OpenSocket();
         for (int i = 0; i < 150; ++i) s.Send(stranger, Bytes{0, 3, 0, 1, 0xEE});
       }),
       kTftpErrDataTimeout, {kRrq1024, "#1 ACK 0..1", "#1 ACK 1 *5"},
       {"data 1 1024", "timeout 1 *5", "error 0"}, 1024, nullptr, {150, 50, 1, 0}},
  };
  return rows;
}

// Each row gets its own server and recorder. server.Stop() runs before the checks so that Seen()
// holds every packet the server got, including an ERROR the client sends as it leaves.
TEST(TftpClientTest, ScriptedServerScenarios) {
  for (const Scenario& row : Scenarios()) {
    SCOPED_TRACE(row.name);
    S server(row.ip, row.script);
    Recorder rec;
    rec.answer = row.answer;
    // The arguments after the callback and its context are the block size, the packet hook and its
    // context (none here), the four timing values, the window and the verbosity.
    const int result = TftpGet(server.Endpoint().c_str(), kFile, RecordCall, &rec, row.blockSize,
                               nullptr, nullptr, row.timing.firstMs, row.timing.stepMs,
                               row.timing.totalS, row.timing.firstReplyS, row.window,
                               row.verbosity);
    server.Stop();
    EXPECT_EQ(result, row.expect);
    EXPECT_EQ(Fold(server.Seen()), row.seen);
    EXPECT_EQ(Fold(rec.calls), row.calls);
    ExpectFileBytes(rec.data, row.fileBytes);
  }
}

// After block 1 the peer sends something of no use every 50 ms, always
// before the client's wait (300 ms and more) runs out. Each one must cost
// the time it really took: 1 s of budget then lasts about 20 of them,
// whereas a fixed hundredth of the budget each would let 100 through.
TEST(TftpClientTest, UselessPacketsFromThePeerCostTheTimeTheyTake) {
  const Bytes useless{0, 9, 0, 0};
  S server("127.0.0.1", AfterOack([useless](S& s, int t) {
    if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;
    Bytes ignored;
    // The packets go out on t, the peer's own socket, so the client cannot drop them as a
    // stranger's. The loop also checks Stopping() so that Stop need not wait for all 150.
    for (int i = 0; i < 150 && !s.Stopping(); ++i) {
      s.Send(t, useless);
      s.Next(t, &ignored, 50);  // a pause that Stop cuts short
    }
  }));
  std::atomic<int> seen{0};
  // Counts only incoming 4-byte packets with opcode 9, the useless ones, and returns true so that
  // every packet still reaches the client.
  const TftpPacketHook countUseless = [](void* context, unsigned char* packet, int outgoing,
                                         int* length, int, int) {
    if (outgoing == 0 && *length == 4 && packet[1] == 9) ++*static_cast<std::atomic<int>*>(context);
    return true;
  };
  Recorder rec;
  const int result = TftpGet(server.Endpoint().c_str(), kFile, RecordCall, &rec, 1024,
                             countUseless, &seen, 300, 300, 1, 0, 1, -1);
  server.Stop();
  EXPECT_EQ(result, kTftpErrDataTimeout);
  // No time-out call appears, because the budget runs out while the waits are being cut short; the
  // client reports this with a single error call.
  EXPECT_EQ(Fold(rec.calls), (std::vector<std::string>{"data 1 1024", "error 0"}));
  EXPECT_GT(seen.load(), 0);
  // At 50 ms each, about 20 fit into 1 s. A limit of 50 leaves room for a slow machine but still
  // catches a fixed charge per packet, which would let 100 through.
  EXPECT_LT(seen.load(), 50) << "the peer stretched the budget";
}

// A burst of useless packets lengthens the client's next wait pass by pass,
// but never beyond the whole budget: a marker the peer sends long after the
// budget ran out must find the client gone.
TEST(TftpClientTest, ABurstOfUselessPacketsDoesNotStretchTheNextWait) {
  S server("127.0.0.1", AfterOack([](S& s, int t) {
    if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;
    // 300 useless packets at once, all on the peer's socket. The script then waits up to 4 s
    // before sending the marker, far longer than the 1 s budget.
    for (int i = 0; i < 300; ++i) s.Send(t, Bytes{0, 9, 0, 0});
    Bytes ignored;
    s.Next(t, &ignored, 4000);  // the client's ACK on its time-out, or Stop
    // The marker has opcode 9 and block 1, which the hook tells apart from the burst's block 0. It
    // is sent only if Stop has not come first.
    if (!s.Stopping()) s.Send(t, Bytes{0, 9, 0, 1});
  }));
  std::atomic<int> markers{0};
  const TftpPacketHook countMarkers = [](void* context, unsigned char* packet, int outgoing,
                                         int* length, int, int) {
    if (outgoing == 0 && *length == 4 && packet[1] == 9 && packet[3] == 1) {
      ++*static_cast<std::atomic<int>*>(context);
    }
    return true;
  };
  Recorder rec;
  const int result = TftpGet(server.Endpoint().c_str(), kFile, RecordCall, &rec, 1024,
                             countMarkers, &markers, 300, 300, 1, 0, 1, -1);
  server.Stop();
  EXPECT_EQ(result, kTftpErrDataTimeout);
  // Zero markers means the client had already returned when the marker went out, so no wait
  // outlived the budget.
  EXPECT_EQ(markers.load(), 0) << "the burst stretched the wait past the budget";
}

// A server that never stops sending (to the client, one that sends far more
// than the limit is no different) is cut off at the transfer limit
// (lowered here); a file of exactly the limit still arrives whole.
TEST(TftpClientTest, TransfersEndAtTheirLimit) {
  // 64 KiB is 64 blocks of 1024. TftpSetTransferLimitForTest lowers the limit to this, so the
  // oversized case ends after those blocks.
  constexpr int64_t kLimit = 64 * 1024;
  const struct {
    const char* name;
    size_t size;
    int expect;
    std::vector<std::string> seen;
    std::vector<std::string> calls;
    size_t fileBytes;
  } cases[] = {
      {"exactly the limit", kLimit, 0, {kRrq1024, "#1 ACK 0..65"},
       {"data 1..64 1024", "data 65 0", "done 65"}, kLimit},
      {"far more than the limit", size_t{16} << 20, kTftpErrTooLarge,
       {kRrq1024, "#1 ACK 0..64", "#1 ERROR 65532 Aborted by receiver"},
       {"data 1..64 1024", "error 0"}, kLimit},
  };
  // The previous limit is kept and restored after the loop. The checks inside the loop are EXPECTs
  // and ExpectFileBytes, whose ASSERT leaves only that helper, so the restore line is reached.
  const int64_t previous = TftpSetTransferLimitForTest(kLimit);
  // Exactly 65536 bytes ends with an empty block 65 and succeeds. 16 MiB is cut off after block
  // 64: the client sends ERROR 65532 instead of ACK 65, returns kTftpErrTooLarge, and the callback
  // gets 64 blocks and one error call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S server("127.0.0.1", ServeAt(c.size, 1024));
    Recorder rec;
    const int result = TftpGet(server.Endpoint().c_str(), kFile, RecordCall, &rec, 1024, nullptr,
                               nullptr, 2000, 500, 10, 0, 1, -1);
    server.Stop();
    EXPECT_EQ(result, c.expect);
    EXPECT_EQ(Fold(server.Seen()), c.seen);
    EXPECT_EQ(Fold(rec.calls), c.calls);
    ExpectFileBytes(rec.data, c.fileBytes);
  }
  TftpSetTransferLimitForTest(previous);
}

// Unreachable answers forged by anyone who knows our port: about a stranger
// before the first reply, and after it about the request port, which is no
// longer the peer. The transfer goes on as if none had come.
TEST(TftpClientTest, ForgedUnreachableAnswersChangeNothing) {
  CVN_REQUIRE_FORGING();
  for (const char* ip : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(ip);
    // A colon in the address selects the IPv6 stranger.
    const bool v6 = std::strchr(ip, ':') != nullptr;
    const SockAddr stranger(v6 ? "2001:db8::7" : "192.0.2.7", "69");
    // The script captures ip and stranger by reference; both stay in scope until server.Stop() at
    // the end of this iteration.
    S server(ip, [&](S& s) {
      Bytes rrq;
      if (!s.Next(S::kRequestSocket, &rrq)) return;
      socklen_t length = 0;
      // The client's address as the request socket saw it; every forged unreachable is addressed
      // to it.
      const sockaddr_storage& from = s.Client(&length);
      const SockAddr client(&from, length);
      const SockAddr requestPort(ip, std::to_string(s.Port()).c_str());
      SockAddr otherPort = requestPort;
      // The request port plus one, a port the client has never talked to.
      otherPort.SetPort(static_cast<uint16_t>(s.Port() + 1));
      // Before any reply: unreachables about the stranger and about the other port must not end
      // the wait for the first reply.
      EXPECT_TRUE(nettest::ForgePortUnreachable(client, stranger));
      EXPECT_TRUE(nettest::ForgePortUnreachable(client, otherPort));
      const int t = s.OpenSocket();
      s.Send(t, S::Oack({"blksize", "1024"}));
      if (!s.ExpectAck(t, 0)) return;
      // These arrive while the client waits for DATA 1. The test passes only if both are ignored
      // and all blocks arrive.
      EXPECT_TRUE(nettest::ForgePortUnreachable(client, requestPort));
      EXPECT_TRUE(nettest::ForgePortUnreachable(client, stranger));
      // 3000 = 1024 + 1024 + 952, hence the expected "data 3 952" below.
      s.Serve(t, 3000, 1024);
    });
    Recorder rec;
    const int result = TftpGet(server.Endpoint().c_str(), kFile, RecordCall, &rec, 1024, nullptr,
                               nullptr, 2000, 500, 10, 0, 1, -1);
    server.Stop();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Fold(server.Seen()), (std::vector<std::string>{kRrq1024, "#1 ACK 0..3"}));
    EXPECT_EQ(Fold(rec.calls),
              (std::vector<std::string>{"data 1..2 1024", "data 3 952", "done 3"}));
    ExpectFileBytes(rec.data, 3000);
  }
}

}  // namespace

namespace {

// Long enough for a busy machine to stall both sides for more than their
// 2 s waits: the retries that follow may repeat ACKs and add time-outs, but
// every block must still arrive once and in order, and every repeated ACK
// must be one that a retry explains.
TEST(TftpClientTest, BlockNumbersWrapAfter65535) {
  const size_t size = 65536u * 512u + 100u;  // blocks 1 to 65537, the last one short
  // PlainServe uses 512-byte blocks, so the 16-bit block numbers on the wire pass 65535 and wrap.
  S server("127.0.0.1", PlainServe(size));
  Recorder rec;
  const int result = TftpGet(server.Endpoint().c_str(), kFile, RecordCall, &rec, 512, nullptr,
                             nullptr, 2000, 500, 10, 0, 1, -1);
  server.Stop();
  EXPECT_EQ(result, 0);
  int repeats = 0;
  // On the wire the ACK after 65535 is 0, for block 65536, and then 1, for block 65537, so the
  // folded log ends in a second run "ACK 0..1". The callback instead sees unwrapped block numbers,
  // from 1 to 65537.
  EXPECT_EQ(Fold(DropRepeats(server.Seen(), &repeats)),
            (std::vector<std::string>{kRrq512, "#1 ACK 1..65535", "#1 ACK 0..1"}));
  int timeouts = 0;
  EXPECT_EQ(Fold(DropTimeouts(rec.calls, &timeouts)),
            (std::vector<std::string>{"data 1..65536 512", "data 65537 100", "done 65537"}));
  // Every repeat must be explained either by a block the server sent again, counted by Resent(),
  // or by a client time-out.
  EXPECT_LE(repeats, server.Resent() + timeouts) << "an ACK came again without a retry";
  ExpectFileBytes(rec.data, size);
}

TEST(TftpClientTest, EachSilentCandidateGetsOneRequestAndOneWait) {
  // A null script is a server that takes the request and never answers.
  S first("127.0.0.1", nullptr);
  S second("127.0.0.1", nullptr);
  const std::string list = first.Endpoint() + "," + second.Endpoint();
  Recorder rec;
  // 100 ms first wait and a 5 s budget: each candidate gets its one wait and no second RRQ before
  // the next is tried. The callback sees one "timeout 0" per candidate, and the result is
  // kTftpErrNoReply.
  const int result = TftpGet(list.c_str(), kFile, RecordCall, &rec, 1024, nullptr, nullptr, 100,
                             100, 5, 0, 1, 0);
  first.Stop();
  second.Stop();
  EXPECT_EQ(result, kTftpErrNoReply);
  EXPECT_EQ(first.Seen(), std::vector<std::string>{kRrq1024});
  EXPECT_EQ(second.Seen(), std::vector<std::string>{kRrq1024});
  EXPECT_EQ(Fold(rec.calls), std::vector<std::string>{"timeout 0 *2"});
}

TEST(TftpClientTest, SilentCandidateIsPassedOverForTheNextOne) {
  S silent("127.0.0.1", nullptr);
  S good("127.0.0.1", ServeAt(100, 1024));
  const std::string list = silent.Endpoint() + "," + good.Endpoint();
  Recorder rec;
  // The silent server costs one time-out call, for block 0; the second server then serves 100
  // bytes in a single block.
  const int result = TftpGet(list.c_str(), kFile, RecordCall, &rec, 1024, nullptr, nullptr, 100,
                             100, 5, 0, 1, -1);
  silent.Stop();
  good.Stop();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(silent.Seen(), std::vector<std::string>{kRrq1024});
  EXPECT_EQ(Fold(good.Seen()), (std::vector<std::string>{kRrq1024, "#1 ACK 0..1"}));
  // Compared unfolded: the three entries all differ, and their order shows the time-out came
  // before any data.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"timeout 0", "data 1 100", "done 1"}));
}

// The caller's stop switch, set from another thread once the server has
// seen `setWhen`: the wait in progress ends at once (no wait runs out: the
// callback sees no time-out), the result says so, and a server that has
// answered is told. Set before the call, nothing goes out at all.
TEST(TftpClientTest, StopSwitchEndsTheTransferInTheMiddleOfAWait) {
  struct Case {
    const char* name;
    S::Script script;
    const char* setWhen;  // the last packet the server sees first; null: set before the call
    std::vector<std::string> seen;   // folded
    std::vector<std::string> calls;  // folded
  };
  // Serves block 1, then waits up to 30 s for the client's parting ERROR. The stop switch, not a
  // client time-out, must end that wait.
  const S::Script stallAfterBlock1 = AfterOack([](S& s, int t) {
    if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;
    Bytes ignored;
    s.Next(t, &ignored, 30000);  // the client's ERROR, or Stop
  });
  const std::string acked = "#1 ACK 0..1";
  // A switch set before the call leaves both logs empty. Stopping during the first-reply wait
  // sends nothing, because no server has answered; stopping after block 1 sends ERROR 65532 to the
  // peer.
  const Case cases[] = {
      {"set before the call", nullptr, nullptr, {}, {}},
      {"waiting for the first reply", nullptr, "#0 RRQ(33) devfw9x.bin octet blksize 1024",
       {kRrq1024}, {}},
      {"waiting for the next block", stallAfterBlock1, "#1 ACK 1",
       {kRrq1024, acked, "#1 ERROR 65532 Aborted by receiver"}, {"data 1 1024", "error 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S server("127.0.0.1", c.script);
    // A fresh switch for each case, so a Set in one case cannot carry over into the next.
    WyWakeupPtr stop = WyWakeupPtr::Adopt(new WyWakeup());
    if (c.setWhen == nullptr) stop->Set();
    // Polls the server's log every 10 ms for up to about 10 s and then sets the switch even if
    // setWhen never came, so a failing case cannot hang the test.
    std::thread setter([&] {
      if (c.setWhen == nullptr) return;
      for (int i = 0; i < 1000; ++i) {
        const std::vector<std::string> seen = server.Seen();
        if (!seen.empty() && seen.back() == c.setWhen) break;
        KROSA::Sleep(10);
      }
      stop->Set();
    });
    Recorder rec;
    // Waits of 20 s: a transfer over within half of that was cut short.
    const uint64_t start = KROSA::TimeGetMs();
    // A first wait of 20 s with no step and a 60 s budget: no wait can run out within the 10 s the
    // check allows, so a short run proves the switch cut the wait.
    const int result = TftpGet(server.Endpoint().c_str(), kFile, RecordCall, &rec, 1024, nullptr,
                               nullptr, 20000, 0, 60, 0, 1, -1, stop);
    const uint64_t took = KROSA::TimeGetMs() - start;
    // Joined before the server stops, since the setter polls server.Seen().
    setter.join();
    server.Stop();
    EXPECT_EQ(result, kTftpErrStopped);
    EXPECT_LT(took, 10000u);
    EXPECT_EQ(Fold(server.Seen()), c.seen);
    EXPECT_EQ(Fold(rec.calls), c.calls);
  }
}

TEST(TftpClientTest, UnresolvableHostListSendsNothing) {
  Recorder rec;
  // Names under .invalid never resolve, so neither entry yields an address: nothing is sent and
  // the callback is never called.
  testing::internal::CaptureStdout();
  // The message comes at every verbosity.
  EXPECT_EQ(TftpGet("gw.invalid:69,other.invalid", kFile, RecordCall, &rec, 1024, nullptr,
                    nullptr, 100, 100, 5, 0, 1, -1),
            kTftpErrResolve);
  // The client's lines come from the console log's thread, so the log is flushed before the
  // captured text is read.
  EXPECT_EQ(krlib::KrLogConsole::FlushAtExit(5000), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "unable to resolve any of (gw.invalid:69,other.invalid)\n");
  EXPECT_TRUE(rec.calls.empty());
}

TEST(TftpClientTest, RequestsThatDoNotFitAreRefusedBeforeSending) {
  struct Case {
    size_t nameLength;
    int blockSize, window, expect;
  };
  // 2 + name + 1 + "octet" 6 + "blksize" 8 + "4096" 5 + "wndsize" 8 + "2" 2 = name + 32
  const Case cases[] = {
      {4072, 512, 1, kTftpErrRequestTooLong},  // name limit
      {4071, 4096, 2, kTftpErrRequestTooLong}, // 4103 bytes
      {4064, 4096, 2, kTftpErrNoReply},        // exactly 4096 bytes: sent
  };
  // Case one is refused for the name alone: with 512 and window 1 its request would be 2 + 4072 +
  // 1 + 6 = 4081 bytes, under 4096. Case two is 4071 + 32 = 4103 bytes. Case three, 4064 + 32 =
  // 4096, fits exactly; it is sent to the silent server and ends in kTftpErrNoReply.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLength);
    S server("127.0.0.1", nullptr);
    const std::string name(c.nameLength, 'n');
    // No callback, and 50 ms waits within a 1 s budget: only what gets sent matters here.
    EXPECT_EQ(TftpGet(server.Endpoint().c_str(), name.c_str(), nullptr, nullptr, c.blockSize,
                      nullptr, nullptr, 50, 0, 1, 0, c.window, -1),
              c.expect);
    server.Stop();
    const std::vector<std::string> seen = server.Seen();
    // A refused request must leave the server's log empty; a sent one shows a single RRQ of
    // exactly 4096 bytes.
    if (c.expect == kTftpErrRequestTooLong) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].substr(0, 12), "#0 RRQ(4096)");
    }
  }
}

// A UDP port on 127.0.0.1 that nothing listens on: a request to it is
// answered by the network with "port unreachable".
std::string ClosedEndpoint() {
  S probe("127.0.0.1", nullptr);
  const std::string endpoint = probe.Endpoint();
  probe.Stop();
  return endpoint;  // the probe's socket closes with it
}

// What the console shows at each verbosity, and how a refused port, which
// answers at once, is passed over without a time-out.
TEST(TftpClientTest, ConsoleLinesFollowTheVerbosity) {
  // After block 1, DATA 3 arrives early and is ignored with ACK 1. At verbosity 1 this prints the
  // "ignoring 3, looking for 2" line; at 0 it prints nothing.
  const S::Script outOfOrder = AfterOack([](S& s, int t) {
    if (!Step(s, t, S::Data(1, 1024, 1024), 1)) return;
    if (!Step(s, t, S::Data(3, 1024, 1024), 1)) return;
    Step(s, t, S::Data(2, 5, 1024), 2);
  });
  struct Case {
    const char* name;
    // One server per script, in host-list order; a null script is a server
    // that never answers, "closed" a port nobody listens on.
    std::vector<S::Script> servers;
    bool closedFirst;
    int verbosity;
    int expect;
    std::vector<std::string> calls;
    // "%0", "%1": the servers' endpoints; "%c": the closed port's.
    std::string output;
    Answer answer = nullptr;
  };
  // Verbosity -1 prints nothing, 0 prints each time-out and the final give-up line, and 1 adds the
  // resolved entries and each "trying" line. A refused port fails at once with no time-out call:
  // alone it returns kTftpErrReceive, and with a server after it the transfer goes on there. A
  // vetoed time-out, answer 8, ends the run at the first server.
  const Case cases[] = {
      {"two silent servers, verbosity 0", {nullptr, nullptr}, false, 0, kTftpErrNoReply,
       {"timeout 0 *2"}, "timeout on %0\ntimeout on %1\nno more addresses to try\n"},
      {"two silent servers, verbosity 1", {nullptr, nullptr}, false, 1, kTftpErrNoReply,
       {"timeout 0 *2"},
       "resolved list entry=%0\nresolved list entry=%1\ntrying=%0\ntimeout on %0\n"
       "trying=%1\ntimeout on %1\nno more addresses to try\n"},
      {"two silent servers, verbosity -1", {nullptr, nullptr}, false, -1, kTftpErrNoReply,
       {"timeout 0 *2"}, ""},
      {"vetoed first-reply time-out", {nullptr, nullptr}, false, 0, 8, {"timeout 0"},
       "m_pfnCallBack(8 != 0) on %0\n",
       [](int, int timeout, int, int) { return timeout != 0 ? 8 : 0; }},
      {"refused port alone", {}, true, 1, kTftpErrReceive, {},
       "resolved list entry=%c\ntrying=%c\n(RecvFrom error)no more addresses to try\n"},
      {"refused port, then a server", {ServeAt(100, 1024)}, true, 1, 0,
       {"data 1 100", "done 1"},
       "resolved list entry=%c\nresolved list entry=%0\ntrying=%c\ntrying=%0\n"},
      {"out-of-order block, verbosity 1", {outOfOrder}, false, 1, 0,
       {"data 1 1024", "data 2 5", "done 2"},
       "resolved list entry=%0\ntrying=%0\n\rignoring 3, looking for 2\n"},
      {"out-of-order block, verbosity 0", {outOfOrder}, false, 0, 0,
       {"data 1 1024", "data 2 5", "done 2"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<S>> servers;
    std::string list;
    // When the case asks for it, the closed port goes first in the host list, ahead of all
    // servers.
    const std::string closed = c.closedFirst ? ClosedEndpoint() : "";
    if (c.closedFirst) list = closed;
    for (const S::Script& script : c.servers) {
      servers.emplace_back(new S("127.0.0.1", script));
      list += (list.empty() ? "" : ",") + servers.back()->Endpoint();
    }
    std::string expected = c.output;
    // Replaces each two-character marker: "%c" by the closed endpoint, and "%0" or "%1" by the
    // endpoint of the server whose index is the digit after the percent sign.
    for (size_t at; (at = expected.find('%')) != std::string::npos;) {
      const char which = expected[at + 1];
      expected.replace(at, 2, which == 'c' ? closed : servers[which - '0']->Endpoint());
    }
    Recorder rec;
    rec.answer = c.answer;
    testing::internal::CaptureStdout();
    // 300 ms first wait, 100 ms step and a 5 s budget.
    const int result = TftpGet(list.c_str(), kFile, RecordCall, &rec, 1024, nullptr, nullptr,
                               300, 100, 5, 0, 1, c.verbosity);
    // Flushed before reading, as in the unresolvable-host test, so every client line is in the
    // capture.
    EXPECT_EQ(krlib::KrLogConsole::FlushAtExit(5000), 0u);
    const std::string output = testing::internal::GetCapturedStdout();
    for (auto& server : servers) server->Stop();
    EXPECT_EQ(result, c.expect);
    EXPECT_EQ(Fold(rec.calls), c.calls);
    EXPECT_EQ(output, expected);
  }
}

}  // namespace

namespace {

// ---- packets ----

std::string RequestText(int blockSize, int window) {
  // Builds the RRQ with the file name used throughout and describes it the way the server's log
  // does. A negative return from TftpBuildRrq, a request that does not fit, shows as "none".
  uint8_t buf[kTftpRequestCapacity];
  const int n = TftpBuildRrq(buf, sizeof buf, kFile, blockSize, window);
  return n < 0 ? "none" : S::Describe(Bytes(buf, buf + n));
}

TEST(TftpClientProtocolTest, ReadRequestForTheBlockSizeTestIs33Bytes) {
  uint8_t buf[kTftpRequestCapacity];
  const int n = TftpBuildRrq(buf, sizeof buf, kFile, 1024, 1);
  // The literal is split after blksize's NUL because that NUL escape, followed directly by the
  // digit 1 of "1024", would otherwise be read as one longer octal escape.
  const char expected[] = "\0\1devfw9x.bin\0octet\0blksize\0" "1024";  // plus its final NUL
  // 2 + 11 + 1 + 6 + 8 + 4 + 1 = 33, the last byte being the literal's own terminating NUL.
  ASSERT_EQ(n, 33);
  EXPECT_EQ(0, std::memcmp(buf, expected, 33));
}

TEST(TftpClientProtocolTest, OptionsOnlyAboveTheirDefaults) {
  const struct {
    int blockSize, window;
    const char* text;
  } cases[] = {
      {0, 1, "RRQ(20) devfw9x.bin octet"},
      {100, 1, "RRQ(20) devfw9x.bin octet"},
      {511, 1, "RRQ(20) devfw9x.bin octet"},
      {512, 1, "RRQ(20) devfw9x.bin octet"},
      {513, 1, "RRQ(32) devfw9x.bin octet blksize 513"},
      {512, 2, "RRQ(30) devfw9x.bin octet wndsize 2"},
      {1024, 16, "RRQ(44) devfw9x.bin octet blksize 1024 wndsize 16"},
  };
  // blksize is asked for only above 512 and wndsize only above 1. Sizes 0 to 512 give the bare
  // 20-byte request; 513 adds "blksize" and "513" with their NULs, 12 bytes, for 32. Window 2 adds
  // 10 for 30, and 1024 with 16 adds 13 + 11 for 44.
  for (const auto& c : cases) {
    EXPECT_EQ(RequestText(c.blockSize, c.window), c.text) << c.blockSize << "/" << c.window;
  }
}

TEST(TftpClientProtocolTest, NegativeErrorCodeGoesOutInTwosComplement) {
  uint8_t buf[kTftpAckCapacity];
  // -4 is written as the 16-bit value 0xFFFC, the 65532 seen in the server logs. The packet is 4
  // header bytes, 19 message bytes and a NUL, 24 in all.
  const int n = TftpBuildError(buf, sizeof buf, -4, "Aborted by receiver");
  const uint8_t head[] = {0, 5, 0xFF, 0xFC};
  ASSERT_EQ(n, 19 + 5);
  EXPECT_EQ(0, std::memcmp(buf, head, 4));
  EXPECT_STREQ(reinterpret_cast<const char*>(buf + 4), "Aborted by receiver");
}

TEST(TftpClientProtocolTest, OackBlksizeIsReadOnlyInsideThePacket) {
  auto str = [](std::initializer_list<const char*> strings) {
    Bytes p{0, 6};
    for (const char* s : strings) p.insert(p.end(), s, s + std::strlen(s) + 1);
    return p;
  };
  auto cut = [](Bytes p) {  // drops the final NUL
    p.pop_back();
    return p;
  };
  // Only a value from 512 to 4096 inclusive is kValid. A blksize name without its NUL is not read
  // as an option name at all, hence kAbsent, whereas a complete name with a missing, empty,
  // unterminated or non-numeric value is kInvalid. 4294968320 is 2^32 + 1024, so reading it into
  // 32 bits would wrongly give 1024.
  const struct {
    const char* name;
    Bytes packet;
    TftpBlksizeAnswer answer;
    int size;
  } cases[] = {
      {"1024", str({"blksize", "1024"}), TftpBlksizeAnswer::kValid, 1024},
      {"lowest", str({"blksize", "512"}), TftpBlksizeAnswer::kValid, 512},
      {"highest", str({"blksize", "4096"}), TftpBlksizeAnswer::kValid, 4096},
      {"after another option", str({"tsize", "99", "blksize", "2048"}),
       TftpBlksizeAnswer::kValid, 2048},
      {"absent", str({"tsize", "0"}), TftpBlksizeAnswer::kAbsent, 0},
      {"empty", Bytes{0, 6}, TftpBlksizeAnswer::kAbsent, 0},
      {"unterminated other option", cut(str({"tsize", "0"})), TftpBlksizeAnswer::kAbsent, 0},
      {"above 4096", str({"blksize", "4097"}), TftpBlksizeAnswer::kInvalid, 0},
      {"below 512", str({"blksize", "511"}), TftpBlksizeAnswer::kInvalid, 0},
      {"overflowing", str({"blksize", "4294968320"}), TftpBlksizeAnswer::kInvalid, 0},
      {"not a number", str({"blksize", "10x4"}), TftpBlksizeAnswer::kInvalid, 0},
      {"empty value", str({"blksize", ""}), TftpBlksizeAnswer::kInvalid, 0},
      {"no value", str({"blksize"}), TftpBlksizeAnswer::kInvalid, 0},
      {"value without NUL", cut(str({"blksize", "1024"})), TftpBlksizeAnswer::kInvalid, 0},
      {"name without NUL", cut(str({"blksize"})), TftpBlksizeAnswer::kAbsent, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy, so a read past the end shows under AddressSanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.packet.size()]);
    std::memcpy(exact.get(), c.packet.data(), c.packet.size());
    int size = 0;
    EXPECT_EQ(TftpParseOackBlksize(exact.get(), static_cast<int>(c.packet.size()), &size),
              c.answer);
    // size starts at 0, and the test requires it still to be 0 after any answer but kValid.
    EXPECT_EQ(size, c.size);
  }
}

// ---- packet hook ----

struct HookLog {
  std::vector<std::string> seen;
  // Set by the first drop, so that later copies of DATA 2 pass through.
  bool droppedBlock2 = false;
};

// Logs every packet as "in" or "out", with its description and the capacity argument, before any
// filtering. bytes[1] == 3 and bytes[3] == 2 pick a DATA whose block number's low byte is 2, and
// the size check skips a bare header. Returning false makes the client go on as if the packet
// never came.
bool RecordingHook(void* context, unsigned char* packet, int outgoing, int* length, int capacity,
                   int /*verbosity*/) {
  auto* log = static_cast<HookLog*>(context);
  const Bytes bytes(packet, packet + *length);
  log->seen.push_back(std::string(outgoing ? "out " : "in ") + S::Describe(bytes) + " cap " +
                      std::to_string(capacity));
  // Lose the first DATA 2 on its way in.
  if (!outgoing && !log->droppedBlock2 && bytes.size() > 4 && bytes[1] == 3 && bytes[3] == 2) {
    log->droppedBlock2 = true;
    return false;
  }
  return true;
}

TEST(TftpClientTest, HookSeesEveryPacketAndCanDropOne) {
  S server("127.0.0.1", ServeAt(1024 + 10, 1024));
  HookLog log;
  Recorder rec;
  // 300 ms waits with no step: losing DATA 2 costs one time-out, after which the client repeats
  // ACK 1 and DATA 2 comes again.
  const int result = TftpGet(server.Endpoint().c_str(), kFile, RecordCall, &rec, 1024,
                             RecordingHook, &log, 300, 0, 5, 0, 1, -1);
  server.Stop();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(log.seen, (std::vector<std::string>{
                          "out RRQ(33) devfw9x.bin octet blksize 1024 cap 4096",
                          "in OACK blksize 1024 cap 516",
                          "out ACK 0 cap 104",
                          "in DATA 1 (1024) cap 8192",
                          "out ACK 1 cap 104",
                          "in DATA 2 (10) cap 8192",  // dropped by the hook
                          "out ACK 1 cap 104",        // repeated after the time-out
                          "in DATA 2 (10) cap 8192",
                          "out ACK 2 cap 104",
                      }));
  // The dropped packet never reaches the callback, and the time-out call carries block 1, the last
  // block accepted.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"data 1 1024", "timeout 1", "data 2 10",
                                                 "done 2"}));
}

TEST(TftpClientTest, HookWithoutContextIsNotCalled) {
  S server("127.0.0.1", ServeAt(10, 1024));
  // The hook would drop every packet, so a successful result shows it was never called while its
  // context is null. The callback and its context are null too.
  const int result = TftpGet(
      server.Endpoint().c_str(), kFile, nullptr, nullptr, 1024,
      [](void*, unsigned char*, int, int*, int, int) { return false; }, nullptr, 2000, 0, 5, 0,
      1, -1);
  server.Stop();
  EXPECT_EQ(result, 0);
}

}  // namespace

namespace {

// ---- ready-made sinks ----

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// OACK, ACK 0, then nothing: the data phase runs out of time.
S::Script OackThenSilence() {
  // Sends the OACK and ends: the client's ACK 0 goes unread and no DATA ever follows, so the
  // client's data phase can only time out.
  return [](S& s) {
    const int t = Accept(s);
    if (t >= 0) s.Send(t, S::Oack({"blksize", "1024"}));
  };
}

// length goes in as the buffer's room and comes out as the number of bytes stored. A file of 3 *
// 1024 + 5 = 3077 bytes fits easily in 8192 and exactly in 3077; with 2000 the sink keeps the
// first 2000 bytes and the transfer returns -1.
TEST(TftpSinkTest, MemorySinkStoresTheFile) {
  const size_t size = 3 * 1024 + 5;
  const struct {
    const char* name;
    int room;
    int expect;
    int stored;
  } cases[] = {
      {"room to spare", 8192, 0, static_cast<int>(size)},
      {"exact fit", static_cast<int>(size), 0, static_cast<int>(size)},
      {"too small", 2000, -1, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S server("127.0.0.1", ServeAt(size, 1024));
    Bytes buffer(static_cast<size_t>(c.room));
    int length = c.room;
    TftpSinkContext* sink = nullptr;
    const TftpCallback callback = TftpMemorySink(&sink, buffer.data(), &length);
    EXPECT_EQ(TftpGet(server.Endpoint().c_str(), kFile, callback, sink, 1024, nullptr, nullptr,
                      2000, 0, 5, 0, 1, -1),
              c.expect);
    server.Stop();
    EXPECT_EQ(length, c.stored);
    EXPECT_EQ(TftpSinkBytesStored(sink), c.stored);
    buffer.resize(static_cast<size_t>(c.stored));
    ExpectFileBytes(buffer, static_cast<size_t>(c.stored));
    // After TftpGet returns the sink must be idle, so that TftpSinkAbort returns 0 at once and
    // TftpSinkFree can release it.
    EXPECT_FALSE(sink->busy.load());
    EXPECT_EQ(TftpSinkAbort(sink), 0);
    TftpSinkFree(sink);
  }
}

TEST(TftpSinkTest, FileSinkCountsPast2GiB) {
  TftpSinkContext* sink = nullptr;
  // /dev/null takes the writes, so only the sink's counting matters here.
  const TftpCallback callback = TftpFileSink(&sink, "/dev/null");
  // Puts the count close to INT32_MAX: one 512-byte block then gives INT32_MAX - 99 + 512 =
  // INT32_MAX + 413 = 2147484060, which only a 64-bit count can hold.
  sink->bytesWritten = INT32_MAX - 99;  // as after a long transfer
  const uint8_t block[512] = {};
  testing::internal::CaptureStdout();
  // The callback is called directly, with no transfer: first a data call with 512 zero bytes, then
  // a done call with no data.
  EXPECT_EQ(callback(sink, 4194305, 0, 0, 0, block, sizeof block, 1), 0);
  EXPECT_EQ(callback(sink, 4194305, 0, 0, 1, nullptr, 0, 1), 0);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(TftpSinkBytesWritten(sink), int64_t{INT32_MAX} + 413);
  // The done line prints the full count, so the printed figure must not wrap either.
  EXPECT_NE(output.find(", 2147484060 bytes written\n"), std::string::npos) << output;
  TftpSinkFree(sink);
}

TEST(TftpSinkTest, FileSinkWritesTheFile) {
  nettest::ScratchDir dir("/tmp/cvn-tftp-XXXXXX");
  const std::string path = dir.File("fw.bin");
  // 2 * 2048 + 99 = 4195 bytes, three blocks at 2048 with the last one 99 bytes long; the sink's
  // lines below show both of these numbers.
  const size_t size = 2 * 2048 + 99;
  S server("127.0.0.1", ServeAt(size, 2048));
  TftpSinkContext* sink = nullptr;
  const TftpCallback callback = TftpFileSink(&sink, path.c_str());
  testing::internal::CaptureStdout();
  // Verbosity 1, so the client's own lines also reach the capture and must be taken out below.
  EXPECT_EQ(TftpGet(server.Endpoint().c_str(), kFile, callback, sink, 2048, nullptr, nullptr,
                    2000, 0, 5, 0, 1, 1),
            0);
  EXPECT_EQ(krlib::KrLogConsole::FlushAtExit(5000), 0u);
  const std::string output = testing::internal::GetCapturedStdout();
  server.Stop();
  // The sink prints directly, while the client's own lines come later from
  // the console log's thread and may land between any two of the sink's.
  // Each line is one whole write, so taking the client's out leaves the
  // sink's.
  std::string sinkOutput = output;
  const std::string endpoint = server.Endpoint();
  // Removes one copy of each client line wherever it fell; if one is missing the test fails
  // instead of comparing the sink's text with that line still in it.
  for (const std::string& line : {"resolved list entry=" + endpoint + "\n", "trying=" + endpoint + "\n"}) {
    const size_t at = sinkOutput.find(line);
    ASSERT_NE(at, std::string::npos) << "missing: " << line;
    sinkOutput.erase(at, line.size());
  }
  // The sink prints a start line, then one "Transfered block n" per block on the same console
  // line, each after a carriage return, and finally the done line with the byte count.
  EXPECT_EQ(sinkOutput, "Tftp transfer started, file:" + path +
                            "\n\rTransfered block 1\rTransfered block 2\rTransfered block 3"
                            "\nTftp transfer done, file:" + path + ", 4195 bytes written\n");
  EXPECT_EQ(TftpSinkBytesWritten(sink), static_cast<int64_t>(size));
  EXPECT_FALSE(sink->busy.load());
  TftpSinkFree(sink);
  ExpectFileBytes(nettest::ReadAll(path), size);
}

// Every way a transfer can end leaves the sink idle, so that an abort
// afterwards returns at once; no file appears without data.
TEST(TftpSinkTest, EveryEndingLeavesTheSinkIdle) {
  nettest::ScratchDir dir("/tmp/cvn-tftp-XXXXXX");
  const struct {
    const char* name;
    S::Script script;  // null: no server, the host list does not resolve
    bool fileSink;
    bool openable;
    int expect;
  } cases[] = {
      {"memory, failed data phase", OackThenSilence(), false, true, kTftpErrDataTimeout},
      {"file, failed data phase", OackThenSilence(), true, true, kTftpErrDataTimeout},
      {"file, cannot be opened", ServeAt(100, 1024), true, false, -1},
      {"memory, nothing resolved", nullptr, false, true, kTftpErrResolve},
      {"file, nothing resolved", nullptr, true, true, kTftpErrResolve},
      {"file, server refuses", [](S& s) {
         const int t = Accept(s);
         if (t >= 0) s.Send(t, S::Error(1, "File not found"));
       },
       true, true, 1},
  };
  // Each openable case gets its own file name, out0, out1 and so on, so that a file left by one
  // case cannot pass or fail another.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unopenable path lies under a directory that does not exist; that case expects -1.
    const std::string path =
        c.openable ? dir.File("out" + std::to_string(index++)) : "/nonexistent-dir/x/out.bin";
    std::unique_ptr<S> server;
    // Without a script the host list stays at gw.invalid, which never resolves, so nothing is
    // sent.
    std::string list = "gw.invalid";
    if (c.script) {
      server.reset(new S("127.0.0.1", c.script));
      list = server->Endpoint();
    }
    uint8_t buffer[64];
    int length = sizeof buffer;
    TftpSinkContext* sink = nullptr;
    const TftpCallback callback =
        c.fileSink ? TftpFileSink(&sink, path.c_str()) : TftpMemorySink(&sink, buffer, &length);
    // 50 ms waits within a 1 s budget keep the failing data-phase cases short.
    EXPECT_EQ(TftpGet(list.c_str(), kFile, callback, sink, 1024, nullptr, nullptr, 50, 50, 1, 0,
                      1, -1),
              c.expect);
    if (server) server->Stop();
    EXPECT_FALSE(sink->busy.load());
    EXPECT_EQ(TftpSinkAbort(sink), 0);
    TftpSinkFree(sink);
    // None of these cases delivers any data, so the file sink must leave no file behind and the
    // memory sink must report length 0.
    if (c.fileSink) {
      EXPECT_FALSE(Exists(path));
    } else {
      EXPECT_EQ(length, 0);
    }
  }
}

TEST(TftpSinkTest, AbortFromAnotherThreadEndsTheTransfer) {
  // Held by a shared_ptr so that the capturing lambda can be copied, which a promise itself cannot
  // be. It is fulfilled once the client has acknowledged the OACK.
  auto oacked = std::make_shared<std::promise<void>>();
  S server("127.0.0.1", [oacked](S& s) {
    const int t = Accept(s);
    if (t < 0) return;
    s.Send(t, S::Oack({"blksize", "1024"}));
    // After setting the promise the script ends and the server stays silent, so the client sits in
    // its data-phase waits.
    if (s.ExpectAck(t, 0)) oacked->set_value();
  });
  Bytes buffer(4096);
  int length = static_cast<int>(buffer.size());
  TftpSinkContext* sink = nullptr;
  const TftpCallback callback = TftpMemorySink(&sink, buffer.data(), &length);
  int result = 0;
  // Time-outs every 50 ms give the sink its chances to see the abort.
  std::thread transfer([&] {
    result = TftpGet(server.Endpoint().c_str(), kFile, callback, sink, 1024, nullptr, nullptr, 50,
                     0, 30, 0, 1, -1);
  });
  // Up to 10 s for the OACK exchange; the abort is tried only once the transfer is in its data
  // phase.
  ASSERT_EQ(oacked->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The sink must already be idle by the time TftpSinkAbort returns.
  EXPECT_EQ(TftpSinkAbort(sink), 0);
  EXPECT_FALSE(sink->busy.load());
  // Joined before result is read, because the transfer thread writes it.
  transfer.join();
  server.Stop();
  // 65532 in the client's parting ERROR is -4 in 16-bit two's complement.
  EXPECT_EQ(result, -4);
  EXPECT_EQ(length, 0);
  const std::vector<std::string> seen = server.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "#1 ERROR 65532 Aborted by receiver");
  TftpSinkFree(sink);
}

}  // namespace
