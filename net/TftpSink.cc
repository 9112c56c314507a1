/*
 * Supplies two TFTP sinks, one copying received blocks into a caller's buffer and one writing them
 * to a file, each working on a heap-allocated TftpSinkContext. A factory fills the context and
 * returns the matching callback; the transfer calls that callback for each block and again at its
 * end, and TftpSinkTransferEnded covers endings that never reach it. Every ending path clears
 * busy, which TftpSinkAbort polls after setting abortRequested from another thread.
 */
#include "net/TftpSink.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "framework/KROSA.h"

namespace {

// Values handed back to the transfer: -4 after an abort request, -1 when the sink itself cannot
// keep the data.
constexpr int kAborted = -4;
constexpr int kSinkFailed = -1;

void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

void CloseFile(TftpSinkContext* sink) {
  if (sink->file != nullptr) {
    std::fclose(sink->file);
    sink->file = nullptr;
  }
}

// Bytes copied so far by the memory sink; a file sink leaves both pointers null, so this gives 0
// for it.
int32_t Stored(const TftpSinkContext* sink) {
  return static_cast<int32_t>(sink->pos - sink->start);
}

void ReportStored(TftpSinkContext* sink) {
  if (sink->length != nullptr) *sink->length = Stored(sink);
}

}  // namespace

TftpCallback TftpMemorySink(TftpSinkContext** out, void* buffer, int* length) {
  auto* sink = new TftpSinkContext;
  sink->start = static_cast<uint8_t*>(buffer);
  sink->pos = sink->start;
  sink->length = length;
  // A null buffer, a null length or a non-positive size leaves no room, so the first data block
  // takes the overflow path and fails with 0 bytes stored.
  sink->room = (buffer != nullptr && length != nullptr && *length > 0) ? *length : 0;
  *out = sink;
  return TftpMemorySinkCallBack;
}

TftpCallback TftpFileSink(TftpSinkContext** out, const char* fileName) {
  auto* sink = new TftpSinkContext;
  sink->fileName = fileName != nullptr ? fileName : "";
  *out = sink;
  return TftpFileSinkCallBack;
}

int TftpMemorySinkCallBack(void* context, int block, int timeout, int error, int done,
                           const unsigned char* data, int length, int verbosity) {
  auto* sink = static_cast<TftpSinkContext*>(context);
  if (sink->abortRequested.load()) {
    ReportStored(sink);
    sink->busy.store(false);
    return kAborted;
  }
  // A timeout alone carries nothing to store, so the transfer goes on.
  if (timeout != 0 && done == 0) return 0;
  // An error call ends the transfer just as a done call does.
  if (done != 0 || error != 0) {
    ReportStored(sink);
    sink->busy.store(false);
    return 0;
  }
  if (data == nullptr || length <= 0) return 0;
  if (length <= sink->room) {
    std::memcpy(sink->pos, data, static_cast<size_t>(length));
    sink->pos += length;
    sink->room -= length;
    return 0;
  }
  // Overflow copies what still fits, then fails: with a 100-byte buffer holding 90 bytes, a
  // 20-byte block copies 10, Stored becomes 100 and the callback returns -1.
  if (sink->room > 0) {
    std::memcpy(sink->pos, data, static_cast<size_t>(sink->room));
    sink->pos += sink->room;
  }
  sink->room = 0;
  ReportStored(sink);
  sink->busy.store(false);
  // The buffer is full now: what it holds is its whole size.
  if (verbosity > 0) {
    PrintLine("\nError on block %d, exceeded supplied buffer length. max=%d\n", block,
              Stored(sink));
  }
  return kSinkFailed;
}

int TftpFileSinkCallBack(void* context, int block, int timeout, int error, int done,
                         const unsigned char* data, int length, int verbosity) {
  auto* sink = static_cast<TftpSinkContext*>(context);
  if (sink->abortRequested.load()) {
    CloseFile(sink);
    sink->busy.store(false);
    return kAborted;
  }
  if (timeout != 0 && verbosity > 0) PrintLine("\nTimeout on block %d\n", block);
  // An ordinary data call; the file is opened only on the first one, so a transfer that ends
  // before any data call creates no file.
  if (timeout == 0 && done == 0 && error == 0) {
    if (sink->file == nullptr) {
      sink->file = std::fopen(sink->fileName.c_str(), "wb");
      if (sink->file == nullptr) {
        const int err = errno;
        if (verbosity >= 0) {
          PrintLine("Tftp transfer aborted, Unable to open, file:%s, errno:%d\n",
                    sink->fileName.c_str(), err);
        }
        sink->busy.store(false);
        return kSinkFailed;
      }
      if (verbosity > 0) PrintLine("Tftp transfer started, file:%s\n", sink->fileName.c_str());
    }
    if (length > 0 && data != nullptr) {
      // A short write ends the transfer with -1 and closes the file; bytesWritten keeps the count
      // from before this block.
      if (std::fwrite(data, 1, static_cast<size_t>(length), sink->file) !=
          static_cast<size_t>(length)) {
        CloseFile(sink);
        sink->busy.store(false);
        return kSinkFailed;
      }
      sink->bytesWritten += length;
    }
    if (verbosity > 0) PrintLine("\rTransfered block %d", block);
    return 0;
  }
  if (error != 0) {
    if (verbosity > 0) PrintLine("\nError on block %d\n", block);
    // The failure call after a broken transfer comes without done: the
    // transfer is over all the same.
    if (done == 0) CloseFile(sink);
    sink->busy.store(false);
  }
  if (done != 0) {
    CloseFile(sink);
    if (verbosity > 0) {
      if (sink->bytesWritten > 0) {
        PrintLine("\nTftp transfer done, file:%s, %" PRId64 " bytes written\n",
                  sink->fileName.c_str(), sink->bytesWritten);
      } else {
        PrintLine("\nTftp transfer failed, file:%s, not created\n", sink->fileName.c_str());
      }
    }
    sink->busy.store(false);
  }
  return 0;
}

int TftpSinkAbort(TftpSinkContext* context) {
  if (context == nullptr) return 0;
  // The transfer thread sees the flag on its next callback call, which clears busy, or
  // TftpSinkTransferEnded clears it; either way the wait that follows ends.
  context->abortRequested.store(true);
  while (context->busy.load()) KROSA::Sleep(1000);
  return 0;
}

int64_t TftpSinkBytesWritten(const TftpSinkContext* context) {
  return context != nullptr ? context->bytesWritten : 0;
}

int32_t TftpSinkBytesStored(const TftpSinkContext* context) {
  return context != nullptr ? Stored(context) : 0;
}

void TftpSinkFree(TftpSinkContext* context) {
  if (context == nullptr) return;
  CloseFile(context);
  delete context;
}

void TftpSinkTransferEnded(TftpCallback callback, void* context) {
  if (context == nullptr) return;
  auto* sink = static_cast<TftpSinkContext*>(context);
  // The callback pointer tells which kind of sink the context belongs to; for any other callback
  // the context is left untouched and busy stays set.
  if (callback == TftpMemorySinkCallBack) {
    ReportStored(sink);
  } else if (callback == TftpFileSinkCallBack) {
    CloseFile(sink);
  } else {
    return;
  }
  sink->busy.store(false);
}
