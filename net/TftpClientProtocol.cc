/*
 * Writes the RRQ, ACK and ERROR packets of a TFTP read into caller buffers and reads the blksize
 * answer of an OACK. Each builder puts the big-endian opcode in bytes 0-1 and appends
 * NUL-terminated strings through PutString, which checks the room left before copying; any failed
 * append makes the builder return -1.
 */
#include "net/TftpClientProtocol.h"

#include <cstdio>
#include <cstring>

namespace {

// Appends `text` and its NUL at `*pos`; false (nothing written past `cap`)
// when it does not fit.
bool PutString(uint8_t* buf, int cap, int* pos, const char* text) {
  const size_t n = std::strlen(text);
  // cap - *pos is the room left, and n + 1 counts the terminator, so a 5-byte text needs 6 free
  // bytes.
  if (n + 1 > static_cast<size_t>(cap - *pos)) return false;
  std::memcpy(buf + *pos, text, n + 1);
  *pos += static_cast<int>(n + 1);
  return true;
}

bool PutOption(uint8_t* buf, int cap, int* pos, const char* name, int value) {
  char digits[16];
  // 16 bytes hold any unsigned 32-bit value, whose longest decimal form has 10 digits.
  std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
  return PutString(buf, cap, pos, name) && PutString(buf, cap, pos, digits);
}

}  // namespace

int TftpBuildRrq(uint8_t* buf, int cap, const char* fileName, int blockSize,
                 int windowSize) {
  if (cap < 2) return -1;
  buf[0] = 0;
  buf[1] = static_cast<uint8_t>(kTftpOpRrq);
  int pos = 2;
  if (!PutString(buf, cap, &pos, fileName)) return -1;
  if (!PutString(buf, cap, &pos, "octet")) return -1;
  // 512 is what the server uses without the option, so asking for it would change nothing.
  if (blockSize > kTftpDefaultBlockSize &&
      !PutOption(buf, cap, &pos, "blksize", blockSize)) {
    return -1;
  }
  if (windowSize > 1 && !PutOption(buf, cap, &pos, "wndsize", windowSize)) {
    return -1;
  }
  return pos;
}

int TftpBuildAck(uint8_t* buf, uint16_t block) {
  buf[0] = 0;
  buf[1] = static_cast<uint8_t>(kTftpOpAck);
  buf[2] = static_cast<uint8_t>(block >> 8);
  buf[3] = static_cast<uint8_t>(block & 0xFF);
  return 4;
}

int TftpBuildError(uint8_t* buf, int cap, int code, const char* text) {
  if (cap < 4) return -1;
  const uint16_t wire = static_cast<uint16_t>(code);  // two's complement
  buf[0] = 0;
  buf[1] = static_cast<uint8_t>(kTftpOpError);
  buf[2] = static_cast<uint8_t>(wire >> 8);
  buf[3] = static_cast<uint8_t>(wire & 0xFF);
  int pos = 4;
  if (!PutString(buf, cap, &pos, text)) return -1;
  return pos;
}

TftpBlksizeAnswer TftpParseOackBlksize(const uint8_t* pkt, int len,
                                       int* blockSize) {
  // Each step takes one terminated string [start, nul) out of [pos, len).
  auto next = [pkt, len](int* pos, const char** str, int* strLen) {
    if (*pos >= len) return false;
    const void* nul = std::memchr(pkt + *pos, 0, static_cast<size_t>(len - *pos));
    if (nul == nullptr) return false;
    *str = reinterpret_cast<const char*>(pkt + *pos);
    *strLen = static_cast<int>(static_cast<const uint8_t*>(nul) - (pkt + *pos));
    *pos += *strLen + 1;
    return true;
  };
  // Byte 2 is the first byte after the opcode, where option names and values start.
  int pos = 2;
  const char* str = nullptr;
  int strLen = 0;
  while (next(&pos, &str, &strLen)) {
    if (strLen != 7 || std::memcmp(str, "blksize", 7) != 0) continue;
    if (!next(&pos, &str, &strLen) || strLen == 0) return TftpBlksizeAnswer::kInvalid;
    // Decimal digits only; stop counting once past the largest size we take,
    // so no digit string can overflow.
    long value = 0;
    for (int i = 0; i < strLen; ++i) {
      if (str[i] < '0' || str[i] > '9') return TftpBlksizeAnswer::kInvalid;
      value = value * 10 + (str[i] - '0');
      // Checked after each digit, so "5000" is rejected at its fourth digit before the value can
      // grow further.
      if (value > kTftpMaxAcceptedBlockSize) return TftpBlksizeAnswer::kInvalid;
    }
    if (value < kTftpDefaultBlockSize) return TftpBlksizeAnswer::kInvalid;
    *blockSize = static_cast<int>(value);
    return TftpBlksizeAnswer::kValid;
  }
  return TftpBlksizeAnswer::kAbsent;
}
