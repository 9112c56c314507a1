#pragma once
// TFTP client: reads one file (octet mode) from the first server of a host
// list that answers, with the "blksize" option (and "wndsize" for a window
// above 1).
//
// Every step is reported to a caller's callback, which can end the transfer:
//   data block:   (ctx, block, 0, 0, 0, payload, payload length, verbosity)
//   time-out:     (ctx, last accepted block, 1, 0, 0, ..., 0, verbosity)
//   server ERROR: (ctx, last accepted block, 0, 1, 1, null, 0, verbosity)
//   end:          (ctx, last accepted block, 0, 0, 1, null, 0, verbosity)
//   failure after the first reply: (ctx, 0, 0, 1, 0, null, 0, verbosity)
// Block numbers handed to the callback keep counting past 65535.
//
// Transfer IDs (RFC 1350): the first reply must come from the address the
// request went to; its address and port then become the only peer. Packets
// from anyone else are dropped without a word and cost the transfer neither
// its peer nor its time budget. Unreachable answers (ICMP) count only when
// they are about the address we sent to: the server's request port before
// the first reply, the peer after it.
//
// A caller that may have to give up early (another thread stopping it)
// passes a wake-up: once it is set, the wait in progress ends at once and
// the transfer with it (kTftpErrStopped); a server that has answered is
// told with ERROR "Aborted by receiver".
//
// Runs entirely on the caller's thread; one TftpSession per TftpGet call.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/AddrInfo.h"
#include "net/IWySocketSet.h"
#include "net/SockAddr.h"
#include "net/WySocket.h"
#include "net/WyWakeup.h"

// A non-zero answer ends the transfer with that value.
using TftpCallback = int (*)(void* context, int block, int timeout, int error, int done,
                             const unsigned char* data, int length, int verbosity);

// Sees every packet sent (outgoing 1) or accepted from the peer (outgoing 0)
// and may rewrite it within `capacity`, changing `*length`; false drops it.
// Called only when both the hook and its context are set.
using TftpPacketHook = bool (*)(void* context, unsigned char* packet, int outgoing, int* length,
                                int capacity, int verbosity);

// Results of TftpGet besides 0 (complete), a server's error code (1 to
// 65535) and a callback's own non-zero answer.
enum TftpResult : int {
  kTftpOk = 0,
  kTftpErrRequestTooLong = -1,  // name above 4071 characters, or the request exceeds 4096 bytes
  kTftpErrDataTimeout = -2,     // data phase: no usable packet within the total time-out
  kTftpErrNoReply = -3,         // no candidate answered the request
  kTftpErrBadBlksize = -5,      // the OACK's "blksize" is unusable; ERROR 4 was sent
  kTftpErrNoSocket = -6,        // socket set or socket object not made
  kTftpErrSendAck = -8,
  kTftpErrReceive = -9,         // a wait or receive failed, or a runt came from the server
  kTftpErrResolve = -10,        // no entry of the host list resolved
  kTftpErrProtocol = -11,       // DATA longer than the block size; ERROR 4 was sent
  kTftpErrServerUndefined = -12,  // the server sent ERROR with code 0 ("not defined")
  kTftpErrTooLarge = -13,  // the file passed kTftpMaxTransferBytes; ERROR -4 was sent
  kTftpErrStopped = -14,   // the caller's wake-up was set; a server that answered got ERROR -4
};

// The most file bytes one transfer takes. The block-size test's firmware
// file is a few MiB and no firmware image comes near this; a server that
// sends more is not sending a file but keeping us busy. It also keeps the
// block count (at least 512 bytes a block) far inside the callback's int.
constexpr int64_t kTftpMaxTransferBytes = int64_t{256} << 20;

// For tests: lowers the bound of the transfers that start from now on
// (clamped to 0..kTftpMaxTransferBytes); returns the bound it replaces.
int64_t TftpSetTransferLimitForTest(int64_t bytes);

class TftpSession {
 public:
  static constexpr int kReceiveBufferSize = 8192;

  TftpSession(const char* hostList, const char* fileName, TftpCallback callback,
              void* callbackContext, int blockSize, TftpPacketHook hook, void* hookContext,
              int firstTimeoutMs, int timeoutStepMs, int totalTimeoutS, int firstReplyTimeoutS,
              int windowSize, int verbosity, const WyWakeupPtr& stop = WyWakeupPtr());
  TftpSession(const TftpSession&) = delete;
  TftpSession& operator=(const TftpSession&) = delete;
  ~TftpSession();

  // Makes the socket set; false when it could not be made.
  bool Init();
  // Sends the request to each candidate in turn until one answers; 0 when
  // the transfer is under way (or already complete, see Done).
  int StartTransfer();
  // Waits for the next DATA block and accepts it; 0 while all is well.
  int ReceiveNext();
  // ReceiveNext until done or a non-zero result.
  int ReceiveUntilDone();

  bool Done() const { return done_; }

 private:
  // What one pass of waiting brought.
  enum class Arrival {
    kPacket,     // a packet of at least 4 bytes from the accepted sender
    kTimedOut,   // nothing usable before the pass's time ran out
    kIgnored,    // woke, but there is nothing to look at (hook dropped it)
    kWaitFailed,
    kRecvFailed,
    kRunt,       // fewer than 4 bytes from the accepted sender
    kStopped,    // the caller's wake-up is set
  };

  Arrival WaitForPacket(int timeoutMs, int hookCapacity, int* length);
  bool SenderAccepted(const SockAddr& sender) const;
  bool Stopped() const { return stop_ && stop_->IsSet(); }
  // The sender of the packet just taken becomes the only peer.
  void FixPeer();
  bool ResolveCandidates();
  void DropCandidate();
  std::string CandidateText() const;

  // Wait of pass k of a series: the first time-out plus k steps.
  int PassTimeout(int k) const;
  // The first reply (OACK, DATA 1 or ERROR) in the receive buffer; sets
  // `ignored` for anything else.
  int OnFirstReply(int length, bool* ignored);
  // A DATA packet from the peer; `accepted` when it was the next block.
  int OnDataPacket(int length, bool* accepted);
  int Veto(int answer);
  int SendAck(uint16_t block);
  int SendError(const char* text, int code);
  // Sends `length` bytes of `packet` (room `capacity`) to the peer, through
  // the hook; an error status of the send, or 0.
  krlib::KrStatus SendPacket(uint8_t* packet, int length, int capacity);
  // `block` stays within an int: the transfer limit ends a transfer long
  // before its block count could pass one.
  int CallBack(int64_t block, int timeout, int error, int done, const unsigned char* data,
               int length);

  int verbosity_;
  std::string hostList_;
  std::string fileName_;
  TftpCallback callback_;
  TftpPacketHook hook_;
  void* callbackContext_;
  void* hookContext_;
  int firstTimeoutMs_;
  int timeoutStepMs_;
  int totalTimeoutS_;
  int firstReplyTimeoutS_;
  IWySocketSetPtr set_;
  WyWakeupPtr stop_;  // may be null
  WySocketRefPtr socket_;
  std::vector<AddrInfo> candidates_;
  // The server's transfer address and port, fixed by its first reply;
  // cleared (not IPv4 or IPv6) until then.
  SockAddr peer_;
  SockAddr sender_;  // sender of the last packet that WaitForPacket let through
  std::unique_ptr<uint8_t[]> rx_;
  int blockSize_;
  int windowSize_;
  uint16_t lastDataBlock_ = 0;
  uint16_t lastAckedBlock_ = 0;
  int64_t lastAcceptedBlock_ = 0;  // keeps counting past 65535
  int64_t bytesAccepted_ = 0;      // file bytes of the blocks accepted so far
  int64_t transferLimit_;          // the most file bytes this transfer takes
  bool done_ = false;
};

// Downloads `fileName` from the first server of `hostList` ("host:port"
// entries separated by ","; "[v6]:port" for IPv6) that answers. Block sizes
// below 512 ask for none (512); a first-reply time-out of 0 or less takes
// the total time-out. `stop`, when given, ends the transfer as soon as it
// is set (kTftpErrStopped, also when it was set before the call). See
// TftpResult for the results.
int TftpGet(const char* hostList, const char* fileName, TftpCallback callback,
            void* callbackContext, int blockSize, TftpPacketHook hook, void* hookContext,
            int firstTimeoutMs, int timeoutStepMs, int totalTimeoutS, int firstReplyTimeoutS,
            int windowSize, int verbosity, const WyWakeupPtr& stop = WyWakeupPtr());
