#pragma once
// Packets of the read side of TFTP (RFC 1350) with the option extension of
// RFC 2347 ("blksize" of RFC 2348 and "wndsize"). Pure byte work: nothing
// here touches a socket, so every builder and parser can be checked alone.

#include <cstddef>
#include <cstdint>

// Opcodes (bytes 0-1 of every packet, big-endian).
constexpr uint16_t kTftpOpRrq = 1;
constexpr uint16_t kTftpOpData = 3;
constexpr uint16_t kTftpOpAck = 4;
constexpr uint16_t kTftpOpError = 5;
constexpr uint16_t kTftpOpOack = 6;

constexpr int kTftpMinPacket = 4;        // opcode plus block number or code
constexpr int kTftpDefaultBlockSize = 512;
constexpr int kTftpMaxAcceptedBlockSize = 4096;
constexpr int kTftpRequestCapacity = 4096;
constexpr int kTftpAckCapacity = 104;    // room for an ACK or one of our ERRORs
constexpr int kTftpMaxFileName = 4071;

// Builds a read request for `fileName` in octet mode into `buf` (capacity
// `cap`): "blksize" only for a block size above 512, "wndsize" only for a
// window size above 1. Returns the length up to and including the last NUL,
// or -1 when the request does not fit (it is never cut).
int TftpBuildRrq(uint8_t* buf, int cap, const char* fileName, int blockSize,
                 int windowSize);

// ACK of `block`; 4 bytes.
int TftpBuildAck(uint8_t* buf, uint16_t block);

// ERROR with `code` (a negative code goes out in two's complement, so -4 is
// 0xFF 0xFC) and `text`; returns its length (text length + 5), or -1 when it
// does not fit `cap`.
int TftpBuildError(uint8_t* buf, int cap, int code, const char* text);

// Big-endian 16-bit field at `p`.
inline uint16_t TftpGet16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

enum class TftpBlksizeAnswer {
  kAbsent,   // the OACK names no "blksize": the server keeps 512
  kValid,    // a number from 512 to 4096, stored in the output
  kInvalid,  // out of range, not a number, or "blksize" without a value
};

// Reads the "blksize" answer of an OACK of `len` bytes (opcode included).
// Only 0x00-terminated strings inside `len` count: an unterminated tail is
// not a string, so a "blksize" whose value is cut off is invalid. The first
// "blksize" decides; other options are stepped over.
TftpBlksizeAnswer TftpParseOackBlksize(const uint8_t* pkt, int len,
                                       int* blockSize);
