/*
 * Turns a socket error number into an index of a fixed text table, judges from that index whether
 * the error is fatal, and builds readable messages. Describe joins the table text, or the C
 * library's text when the table has none, with the number in parentheses. SocketStatusText first
 * unwraps a framework status into such a number. TextIndexOf alone maps numbers to indices, so the
 * constructor, IsFatal, GetText and Describe agree.
 */
#include "net/HvSocketError.h"

#include <cstdio>
#include <cstring>

#include "net/WsaError.h"

namespace krlib {
namespace {

// Indexed by TextIndexOf's results; the last entry sits at kUnknownIndex, so every index a
// constructor can store reads a text.
const char* const kSocketErrorTextTable[HvSocketError::kTextCount] = {
    "No error.",                               // 0
    "Network subsystem unusable.",             // 1
    "Socket version not supported.",           // 2
    "Socket layer not initialized.",           // 3
    "Address fault.",                          // 4
    "Operation would block.",                  // 5
    "Operation in progress.",                  // 6
    "Operation in progress.",                  // 7
    "Invalid socket.",                         // 8
    "Destination address required.",           // 9
    "Message too large.",                      // 10
    "Type/protocol mismatch.",                 // 11
    "Invalid option.",                         // 12
    "Unsupported protocol.",                   // 13
    "Unsupported socket type.",                // 14
    "Unsupported operation.",                  // 15
    "Unsupported protocol family.",            // 16
    "Unsupported address family.",             // 17
    "Address already in use.",                 // 18
    "Address not valid for current context.",  // 19
    "Local network down.",                     // 20
    "Remote network unreachable.",             // 21
    "Network reset.",                          // 22
    "Connection aborted.",                     // 23
    "Connection reset.",                       // 24
    "No available buffers.",                   // 25
    "Already connected.",                      // 26
    "Not connected.",                          // 27
    "Already shut down.",                      // 28
    "Too many references.",                    // 29
    "Timed out.",                              // 30
    "Connection refused.",                     // 31
    "Name translation failure.",               // 32
    "Host down.",                              // 33
    "Host unreachable.",                       // 34
    "Host data unavailable",                   // 35
    "Unknown error.",                          // 36
};

// Numbers outside the run are matched one by one, then the run maps by offset: with would block at
// 10035, 10061 gives 10061 - 10035 + 5 = 31, "Connection refused." Host not found and host
// unreachable share index 34; anything else lands on kUnknownIndex.
int32_t TextIndexOf(int32_t code) {
  switch (code) {
    case wsa::kNoError: return 0;
    case wsa::kSysNotReady: return 1;
    case wsa::kVerNotSupported: return 2;
    case wsa::kNotInitialised: return 3;
    case wsa::kEFault: return 4;
    case wsa::kHostNotFound: return 34;
    case wsa::kNoData: return 35;
    default: break;
  }
  // 10035 (would block) to 10062 (name translation) are consecutive texts;
  // 10063 has none, then 10064 and 10065 follow.
  if (code >= wsa::kEWouldBlock && code <= wsa::kELoop) return code - wsa::kEWouldBlock + 5;
  if (code == wsa::kEHostDown) return 33;
  if (code == wsa::kEHostUnreach) return 34;
  return HvSocketError::kUnknownIndex;
}

// The C library's text, from its thread-safe form (whichever of the two
// strerror_r signatures the library offers).
[[maybe_unused]] const char* PickText(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* PickText(const char* result, const char*) { return result; }

std::string LibraryText(int32_t number) {
  char buffer[256];
  buffer[0] = '\0';
  return PickText(strerror_r(number, buffer, sizeof buffer), buffer);
}

}  // namespace

// Masking keeps the low 16 bits, so a number with higher bits set classifies as its low part.
// textIndex_ reads code_, which works because code_ is declared first.
HvSocketError::HvSocketError(int32_t error)
    : code_(static_cast<int32_t>(static_cast<uint32_t>(error) & 0xFFFFu)),
      textIndex_(TextIndexOf(code_)) {}

bool HvSocketError::IsFatal() const {
  return !(textIndex_ == 0 || textIndex_ == 5 || textIndex_ == 6 || textIndex_ == 7 ||
           textIndex_ == 26);
}

const char* HvSocketError::GetText() const { return kSocketErrorTextTable[textIndex_]; }

// Zero is answered before classification, so it never reads "No error."; the library fallback gets
// the whole error, not the masked code.
std::string HvSocketError::Describe(int32_t error) {
  if (error == 0) return "connection closed";
  const HvSocketError classified(error);
  std::string text = classified.TextIndex() == kUnknownIndex ? LibraryText(error)
                                                             : std::string(classified.GetText());
  char number[24];
  std::snprintf(number, sizeof number, "(%d)", error);
  return text + number;
}

}  // namespace krlib

std::string SocketStatusText(krlib::KrStatus status) {
  if (status == 0) return "no error(0)";
  // Statuses from the socket base up to the base with all low 16 bits set carry an error number in
  // their code bits; any other status is named by the framework.
  if (status >= krlib::KR_SOCKET_ERROR_BASE && status <= (krlib::KR_SOCKET_ERROR_BASE | 0xFFFFu)) {
    return krlib::HvSocketError::Describe(static_cast<int32_t>(status & krlib::KR_CODE_MASK));
  }
  char number[24];
  std::snprintf(number, sizeof number, "(0x%X)", status);
  return std::string(krlib::GetErrorCodeName(status)) + number;
}
