/*
 * Checks the status-code layer through its public functions. Every named constant must map back to
 * its own name through GetErrorCodeName. Values must sit where the bit layout puts them. Words
 * outside the name tables must fall back either to "Unknown Error Code" or to the C library's text
 * for their number. Failure must be decided by the error bit alone. It also fixes how wait
 * outcomes and wait errno values become statuses, and how StatusText prints a status into a
 * bounded buffer.
 */
#include "framework/KrStatus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace krlib;

namespace {

// Pairs a status with the name GetErrorCodeName is expected to return for it; the tables below use
// it both for named constants and for raw words.
struct Named {
  KrStatus status;
  const char* name;
};

// Stringizes the argument so the expected name is the constant's own spelling: NAMED(GE_FAIL)
// gives {GE_FAIL, "GE_FAIL"}.
#define NAMED(code) Named{code, #code}

// Every named constant: its value must lead back to its own name, which
// checks the values and the name tables against each other.
const Named kNamedCodes[] = {
    NAMED(GS_OK),
    NAMED(GS_FALSE),
    NAMED(GS_CANCEL),
    NAMED(GS_STATUS_PENDING),
    NAMED(GS_PARTIAL),
    NAMED(GS_MILESTONE),
    NAMED(GS_COMPLETE),
    NAMED(GS_PENDING_READABLE),
    NAMED(GS_PENDING_WRITEABLE),
    NAMED(GE_FAIL),
    NAMED(GE_ERROR),
    NAMED(GE_INVALIDARG),
    NAMED(GE_UNKNOWNREF),
    NAMED(GE_OUTOFMEMORY),
    NAMED(GE_INVALIDPTR),
    NAMED(GE_BADHANDLE),
    NAMED(GE_ABORT),
    NAMED(GE_ACCESSDENIED),
    NAMED(GE_NOTIMPL),
    NAMED(GE_IPC_ERROR),
    NAMED(GE_NOT_INITIALIZED),
    NAMED(GE_TIMED_OUT),
    NAMED(GE_INSUFFICIENT_RESOURCE),
    NAMED(GE_RESOURCE_UNAVAILABLE),
    NAMED(GE_RESOURCE_ALREADY_RELEASED),
    NAMED(GE_HANDLED_SYSTEM_EXCEPTION),
    NAMED(GE_INVALID_FORMAT),
    NAMED(GE_COMMUNICATION_FAILURE),
    NAMED(GE_INVALID_STATE),
    NAMED(GE_RESOURCE_ALREADY_REGISTERED),
    NAMED(GE_NOT_HANDLED),
    NAMED(GE_THRESHOLD_EXCEEDED),
    NAMED(GE_END_OF_RESOURCE),
    NAMED(GE_RESOURCE_RELEASED),
    NAMED(GE_INVALID_SESSION),
    NAMED(OSA_S_LOCK_ALREADY_ACQUIRED),
    NAMED(OSA_S_LOCK_ALREADY_RELEASED),
    NAMED(OSA_S_THREAD_SUSPENDED),
    NAMED(OSA_S_THREAD_BECAME_SUSPENDED),
    NAMED(OSA_S_THREAD_NOT_SUSPENDED),
    NAMED(OSA_S_THREAD_TERMINATED),
    NAMED(OSA_E_WAIT_ABANDONED),
};

// Returns the C library's message for a number as an owned string, so the expected text survives
// later calls; tests compare against it rather than against any fixed wording.
std::string LibraryText(int number) {
  char buffer[256] = {};
  // GNU strerror_r may answer a static text instead of filling the buffer.
  return strerror_r(number, buffer, sizeof buffer);
}

TEST(KrStatusTest, EveryNamedCodeIsNamedAfterItself) {
  for (const Named& code : kNamedCodes) {
    // std::hex makes a failure print the status word in hexadecimal.
    EXPECT_STREQ(code.name, GetErrorCodeName(code.status)) << std::hex << code.status;
  }
}

TEST(KrStatusTest, ValuesFollowTheLayout) {
  // Each word combines the framework bit 0x20000000, KR_ERROR_BIT for errors, a facility field
  // that GetErrorFacility reads out, and a code in the low 16 bits.
  EXPECT_EQ(0x2000000Cu + KR_ERROR_BIT, GE_TIMED_OUT);
  EXPECT_EQ(0x20000004u, GS_PARTIAL);
  EXPECT_EQ(0x600A0000u, OSA_E_WAIT_ABANDONED);
  EXPECT_EQ(0x200A0005u, OSA_S_THREAD_TERMINATED);
  // KrSocketStatus puts the number in the low 16 bits under facility 0x000B0000 with the error and
  // framework bits set: 10061 is 0x274D, giving 0x600B274D.
  EXPECT_EQ(0x600B274Du, KrSocketStatus(10061));
  // GetErrorFacility keeps only the facility field and drops the framework, error and code bits.
  EXPECT_EQ(0x000A0000u, GetErrorFacility(OSA_E_WAIT_ABANDONED));
  EXPECT_EQ(0x000B0000u, GetErrorFacility(KrSocketStatus(10061)));
}

TEST(KrStatusTest, NamesOfUnnamedWords) {
  // Raw words that no constant spells. Lookup ignores the framework bit and bit 31, picks a table
  // by facility and error side, and falls back once the number runs past that table's end.
  const Named cases[] = {
      {0x20000000u, "GS_OK"},                 // the framework bit alone
      {0x20000009u, "Unknown Error Code"},    // past the status table
      {0x6000001Au, "Unknown Error Code"},    // past the error table
      {0x600A0001u, "Unknown Error Code"},    // past the OS-layer error table
      {0x200A0006u, "Unknown Error Code"},    // past the OS-layer status table
      {0x40000003u, "GE_UNKNOWNREF"},         // no framework bit
      {0x00000004u, "GS_PARTIAL"},            // no framework bit
      {0xE000000Cu, "GE_TIMED_OUT"},          // bit 31 plays no part
      {0x400A0000u, "OSA_E_WAIT_ABANDONED"},  // OS layer without framework bit
  };
  for (const Named& c : cases) {
    EXPECT_STREQ(c.name, GetErrorCodeName(c.status)) << std::hex << c.status;
  }
}

TEST(KrStatusTest, OtherFacilitiesTakeTheLibraryText) {
  struct Case {
    KrStatus status;
    int number;
  };
  // For a facility with no name table, the name is the library's message for the low 16 bits, even
  // for numbers the library does not know, so the fallback text never appears.
  const Case cases[] = {
      {KrSocketStatus(ECONNREFUSED), ECONNREFUSED},
      {KrSocketStatus(10061), 10061},   // a number the library does not know
      {0x600B0000u | 0xFFFFu, 0xFFFF},  // the largest code
      {0x20050000u | EINTR, EINTR},     // an unnamed facility, informative side
  };
  for (const Case& c : cases) {
    const char* name = GetErrorCodeName(c.status);
    EXPECT_EQ(LibraryText(c.number), name) << std::hex << c.status;
    EXPECT_STRNE("Unknown Error Code", name);
  }
}

TEST(KrStatusTest, LibraryTextsStayValidAndApartAcrossThreads) {
  // Unknown numbers are where the library's shared buffer would mix texts
  // between threads or overwrite one a caller still holds.
  const char* first = GetErrorCodeName(KrSocketStatus(10060));
  // Copied before any further lookup, so a later overwrite of the text behind first can be
  // detected.
  const std::string firstCopy = first;
  EXPECT_EQ(LibraryText(10059), GetErrorCodeName(KrSocketStatus(10059)));
  EXPECT_EQ(firstCopy, first) << "a later lookup overwrote a text still held";

  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  // One counter per thread, each written only by its own thread and read after join, so no lock is
  // needed.
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < kRounds; ++i) {
        // Every thread asks for numbers no other thread uses (thread 1 starts at 20000 + 200 =
        // 20200), so text mixed in from another thread shows as a mismatch.
        const int number = 20000 + t * kRounds + i;
        if (LibraryText(number) != GetErrorCodeName(KrSocketStatus(number))) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, mismatches[t]) << "thread " << t;
  EXPECT_EQ(firstCopy, first);
  // EXPECT_EQ on two const char* compares pointers: the same status must give back the very same
  // text, not just equal text.
  EXPECT_EQ(first, GetErrorCodeName(KrSocketStatus(10060)));
}

TEST(KrStatusTest, OnlyTheErrorBitMeansFailure) {
  for (const Named& code : kNamedCodes) {
    // The expected answer comes from the name's prefix alone, so KrFailed and KrSucceeded are tied
    // to the same split the naming follows.
    const bool isError = std::strncmp(code.name, "GE_", 3) == 0 || std::strncmp(code.name, "OSA_E_", 6) == 0;
    EXPECT_EQ(isError, KrFailed(code.status)) << code.name;
    EXPECT_EQ(!isError, KrSucceeded(code.status)) << code.name;
  }
  // Number zero in the socket facility still fails, because KrSocketStatus sets the error bit
  // whatever the number.
  EXPECT_TRUE(KrFailed(KrSocketStatus(0)));
}

TEST(KrStatusTest, WaitRule) {
  // A signalled wait succeeds, abandonment gets its own OS-layer error, a time-out gets
  // GE_TIMED_OUT, and a failed wait becomes GE_FAIL.
  EXPECT_EQ(GS_OK, KrStatusFromWait(KrWaitResult::kSignalled));
  EXPECT_EQ(OSA_E_WAIT_ABANDONED, KrStatusFromWait(KrWaitResult::kAbandoned));
  EXPECT_EQ(GE_TIMED_OUT, KrStatusFromWait(KrWaitResult::kTimedOut));
  EXPECT_EQ(GE_FAIL, KrStatusFromWait(KrWaitResult::kFailed));

  // The errno form follows the same rule: 0 succeeds, EOWNERDEAD is abandonment, ETIMEDOUT a
  // time-out, and other numbers such as EINVAL or EDEADLK give GE_FAIL.
  EXPECT_EQ(GS_OK, KrStatusFromWaitError(0));
  EXPECT_EQ(OSA_E_WAIT_ABANDONED, KrStatusFromWaitError(EOWNERDEAD));
  EXPECT_EQ(GE_TIMED_OUT, KrStatusFromWaitError(ETIMEDOUT));
  EXPECT_EQ(GE_FAIL, KrStatusFromWaitError(EINVAL));
  EXPECT_EQ(GE_FAIL, KrStatusFromWaitError(EDEADLK));
}

TEST(KrStatusTest, StatusText) {
  struct Case {
    unsigned size;
    const char* text;
    KrStatus result;
  };
  // A status needs eleven bytes, ten characters plus the terminator. Size 11 fits. Size 10 gets
  // the first nine characters and GE_INSUFFICIENT_RESOURCE. Size 1 holds only the terminator.
  const Case cases[] = {
      {64, "0x6000000c", GS_OK},
      {11, "0x6000000c", GS_OK},
      {10, "0x6000000", GE_INSUFFICIENT_RESOURCE},
      {1, "", GE_INSUFFICIENT_RESOURCE},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // Filling the buffer with '#' lets the check after the call see any byte written at or past
    // size.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(c.result, KROSA::StatusText(buffer, c.size, GE_TIMED_OUT)) << c.size;
    EXPECT_STREQ(c.text, buffer) << c.size;
    if (c.size < sizeof buffer) {
      EXPECT_EQ('#', buffer[c.size]) << "wrote past size " << c.size;
    }
  }

  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(GE_INVALIDARG, KROSA::StatusText(nullptr, 11, GE_FAIL));
  // A zero size is refused before anything is written, so buffer[0] keeps its '#'.
  EXPECT_EQ(GE_INVALIDARG, KROSA::StatusText(buffer, 0, GE_FAIL));
  EXPECT_EQ('#', buffer[0]);

  char full[11];
  // The value is zero-padded to eight hex digits: GS_OK prints as 0x00000000.
  EXPECT_EQ(GS_OK, KROSA::StatusText(full, sizeof full, GS_OK));
  EXPECT_STREQ("0x00000000", full);
}

}  // namespace
