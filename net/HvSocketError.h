#pragma once
// Classification of a socket error number (see net/WsaError.h): one of 37
// texts, and whether the error is fatal. The transfers use it to tell a short
// or would-block transfer from a real failure.

#include <cstdint>
#include <string>

#include "framework/KrStatus.h"

namespace krlib {

class HvSocketError {
 public:
  static constexpr int32_t kTextCount = 37;
  static constexpr int32_t kUnknownIndex = 36;

  // Only the low 16 bits of `error` count.
  explicit HvSocketError(int32_t error);
  HvSocketError(const HvSocketError&) = default;
  HvSocketError& operator=(const HvSocketError&) = default;
  virtual ~HvSocketError() = default;

  int32_t Code() const { return code_; }
  int32_t TextIndex() const { return textIndex_; }
  // Everything but no error, would block, in progress and already connected.
  bool IsFatal() const;
  const char* GetText() const;

  // "connection closed" for 0; otherwise the text of `error` followed by
  // "(<error>)", the C library's text for a number without a table entry.
  static std::string Describe(int32_t error);

 private:
  int32_t code_;       // low 16 bits of the error number
  int32_t textIndex_;  // 0..36
};

}  // namespace krlib

// "no error(0)"; for a facility-11 status the Describe text of its error
// number ("connection closed" for 0x600b0000); otherwise the status's name
// and "(0x%X)".
std::string SocketStatusText(krlib::KrStatus status);
