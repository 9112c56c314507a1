#pragma once
// Ready-made TFTP callbacks: one stores the file in a caller's buffer, one
// writes it to a file. Each works on a TftpSinkContext that the caller makes
// with TftpMemorySink or TftpFileSink, passes to TftpGet with the returned
// callback, and frees with TftpSinkFree after TftpGet has returned.
//
// Another thread may call TftpSinkAbort while the transfer runs; it returns
// once the transfer has ended.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/TftpSession.h"

struct TftpSinkContext {
  // Shared with the thread that calls TftpSinkAbort.
  std::atomic<bool> abortRequested{false};
  std::atomic<bool> busy{true};  // until the transfer has ended for the sink

  // Used by the transfer thread only.
  std::FILE* file = nullptr;  // file sink: open from the first data block on
  std::string fileName;
  int64_t bytesWritten = 0;  // past 2 GiB for a long enough transfer
  uint8_t* start = nullptr;  // memory sink: the caller's buffer
  uint8_t* pos = nullptr;
  int32_t room = 0;
  int* length = nullptr;  // the caller's length variable, set to the bytes stored
};

// Context for storing into `buffer` of `*length` bytes; at the end of the
// transfer `*length` holds the bytes stored.
TftpCallback TftpMemorySink(TftpSinkContext** out, void* buffer, int* length);
// Context for writing the file `fileName` (created at the first data block).
TftpCallback TftpFileSink(TftpSinkContext** out, const char* fileName);

int TftpMemorySinkCallBack(void* context, int block, int timeout, int error, int done,
                           const unsigned char* data, int length, int verbosity);
int TftpFileSinkCallBack(void* context, int block, int timeout, int error, int done,
                         const unsigned char* data, int length, int verbosity);

// Asks the transfer to stop (its next callback call answers -4) and waits
// until it has ended. Always 0.
int TftpSinkAbort(TftpSinkContext* context);
int64_t TftpSinkBytesWritten(const TftpSinkContext* context);
int32_t TftpSinkBytesStored(const TftpSinkContext* context);
// Closes a file left open and deletes the context; nothing for null.
void TftpSinkFree(TftpSinkContext* context);

// Called by TftpGet on every way out: when `callback` is one of the sinks,
// its context learns that the transfer is over, even when the ending never
// reached the callback.
void TftpSinkTransferEnded(TftpCallback callback, void* context);
