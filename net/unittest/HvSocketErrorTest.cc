/*
 * Tests the chain that turns platform errno and getaddrinfo codes into socket-layer error numbers,
 * and those numbers into a text index, a fatal flag and status or description texts. Each table
 * row is checked under a trace that names its input, so a failure points to the row.
 */
#include "net/HvSocketError.h"

#include <netdb.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "framework/KrStatus.h"
#include "net/WsaError.h"

using krlib::HvSocketError;

namespace {

// The whole chain: platform errno -> socket-layer number -> text index,
// fatality and the status text a failed call would show.
TEST(HvSocketErrorTest, ErrnoChain) {
  struct Case {
    int err;
    int32_t number;
    int32_t index;
    bool fatal;
    // When this is null, the row checks only the number, index and fatality.
    const char* statusText;
  } const cases[] = {
      {0, 0, 0, false, "no error(0)"},
      {EAGAIN, 10035, 5, false, "Operation would block.(10035)"},
      {EWOULDBLOCK, 10035, 5, false, "Operation would block.(10035)"},
      {EINPROGRESS, 10036, 6, false, "Operation in progress.(10036)"},
      {EALREADY, 10037, 7, false, "Operation in progress.(10037)"},
      {EISCONN, 10056, 26, false, "Already connected.(10056)"},
      {EBADF, 10038, 8, true, "Invalid socket.(10038)"},
      {ENOTSOCK, 10038, 8, true, "Invalid socket.(10038)"},
      {EMSGSIZE, 10040, 10, true, "Message too large.(10040)"},
      {EADDRINUSE, 10048, 18, true, "Address already in use.(10048)"},
      {ECONNRESET, 10054, 24, true, "Connection reset.(10054)"},
      {ETIMEDOUT, 10060, 30, true, "Timed out.(10060)"},
      {ECONNREFUSED, 10061, 31, true, "Connection refused.(10061)"},
      {EHOSTDOWN, 10064, 33, true, "Host down.(10064)"},
      {EHOSTUNREACH, 10065, 34, true, "Host unreachable.(10065)"},
      {ENETUNREACH, 10051, 21, true, "Remote network unreachable.(10051)"},
      {EPIPE, 10058, 28, true, "Already shut down.(10058)"},
      {EINTR, 10004, 36, true, nullptr},
      {ENAMETOOLONG, 10063, 36, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    // EAGAIN and EWOULDBLOCK expect the same row, so the test holds whether or not the platform
    // gives them one value.
    const int32_t number = wsa::FromErrno(c.err);
    EXPECT_EQ(c.number, number);
    const HvSocketError error(number);
    EXPECT_EQ(c.index, error.TextIndex());
    EXPECT_EQ(c.fatal, error.IsFatal());
    // Zero maps to status 0, which reads "no error(0)". KrSocketStatus(0) would read "connection
    // closed", as StatusTexts shows.
    const krlib::KrStatus status = number == 0 ? 0 : krlib::KrSocketStatus(number);
    if (c.statusText != nullptr) {
      EXPECT_EQ(c.statusText, SocketStatusText(status));
    }
  }
}

TEST(HvSocketErrorTest, ResolverErrorChain) {
  struct Case {
    int eai;
    int32_t number;
    int32_t index;
  } const cases[] = {
      {EAI_NONAME, 11001, 34},
      {EAI_AGAIN, 11002, 36},
      {EAI_NODATA, 11004, 35},
      {EAI_FAIL, 11003, 36},
      {EAI_FAMILY, 10047, 17},
      {EAI_SOCKTYPE, 10044, 14},
      {EAI_SERVICE, 10109, 36},
      {EAI_BADFLAGS, 10022, 36},
      {EAI_MEMORY, 8, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eai);
    // The second argument matters only for EAI_SYSTEM. There the errno is mapped as in ErrnoChain,
    // so ECONNRESET gives 10054.
    EXPECT_EQ(c.number, wsa::FromResolverError(c.eai, 0));
    EXPECT_EQ(c.index, HvSocketError(c.number).TextIndex());
  }
  EXPECT_EQ(10054, wsa::FromResolverError(EAI_SYSTEM, ECONNRESET));
  // Describe ends the text without a period before the number, unlike the status texts.
  EXPECT_EQ("Host data unavailable(11004)", HvSocketError::Describe(11004));
}

TEST(HvSocketErrorTest, TableAndClassification) {
  EXPECT_EQ(36, HvSocketError(10063).TextIndex());
  EXPECT_STREQ("Unknown error.", HvSocketError(10063).GetText());
  EXPECT_EQ(34, HvSocketError(11001).TextIndex());
  EXPECT_STREQ("Host unreachable.", HvSocketError(11001).GetText());
  // 11001 + 65536 keeps 11001 in its low 16 bits, so it reads as 11001. In the same way, -1
  // becomes 0xFFFF, which has no entry and gets the unknown index 36.
  EXPECT_EQ(34, HvSocketError(11001 + 65536).TextIndex()) << "only the low 16 bits count";
  EXPECT_EQ(11001, HvSocketError(11001 + 65536).Code());
  EXPECT_EQ(32, HvSocketError(10062).TextIndex());
  EXPECT_EQ(1, HvSocketError(10091).TextIndex());
  EXPECT_EQ(3, HvSocketError(10093).TextIndex());
  EXPECT_EQ(4, HvSocketError(10014).TextIndex());
  EXPECT_STREQ(HvSocketError(10036).GetText(), HvSocketError(10037).GetText());
  EXPECT_EQ(36, HvSocketError(10034).TextIndex());
  EXPECT_EQ(36, HvSocketError(-1).TextIndex());
  EXPECT_EQ(0xFFFF, HvSocketError(-1).Code());

  // Only would-block, in-progress and already-connected numbers are expected to be non-fatal here.
  // An unknown number such as 12345 counts as fatal.
  EXPECT_FALSE(HvSocketError(10035).IsFatal());
  EXPECT_FALSE(HvSocketError(10056).IsFatal());
  EXPECT_TRUE(HvSocketError(10060).IsFatal());
  EXPECT_TRUE(HvSocketError(12345).IsFatal());
}

TEST(HvSocketErrorTest, StatusTexts) {
  // The low 16 bits under 0x600b0000 carry the socket number. With no number, the status reads
  // "connection closed".
  EXPECT_EQ("Timed out.(10060)", SocketStatusText(0x600b0000u | 10060u));
  EXPECT_EQ("connection closed", SocketStatusText(0x600b0000u));
  // Statuses outside the socket range show their name and hex value.
  EXPECT_EQ("GE_NOTIMPL(0x60000009)", SocketStatusText(krlib::GE_NOTIMPL));
  EXPECT_EQ("GS_PARTIAL(0x20000004)", SocketStatusText(krlib::GS_PARTIAL));
  EXPECT_EQ("no error(0)", SocketStatusText(0));
  // A number without a table entry reads as the C library's text for it.
  EXPECT_EQ(std::string(std::strerror(ENOENT)) + "(2)", SocketStatusText(0x600b0002u));
  EXPECT_EQ("connection closed", HvSocketError::Describe(0));
}

}  // namespace
