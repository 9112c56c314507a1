/*
 * Downloads one file from the gateway over TFTP at doubling block sizes and records one row of
 * results per size. Run resets a context for each transfer and hands it, with
 * TftpBlockSizeCallBack, to TftpGet. The callback fills in counts, time-outs and timing through
 * SetColumn, which stores each text and reports the cell to the test observer. The columns and the
 * row number outlive a single run.
 */
#include "nettest/TftpBlockSizeTest.h"

#include <vector>

#include "framework/KROSA.h"
#include "framework/KrString.h"
#include "net/Resolver.h"
#include "net/SocketConstants.h"
#include "nettest/PortTable.h"
#include "nettest/TestEvent.h"

namespace {

// Six significant digits, trailing zeros dropped, exponent form only for
// very small or large values: 2.437, 795.417, 12.
std::string FloatText(double value) {
  char text[32];
  KROSA::Snprintf(text, sizeof text, "%g", value);
  return text;
}

// Time-outs tolerated before and after the first block.
constexpr int kMaxUnanswered = 4;
constexpr int kMaxTimeouts = 30;

}  // namespace

TftpBlockSizeTest::TftpBlockSizeTest(const std::string& host) : Test(host) {
  kind_ = TK_TFTP_BLOCK_SIZE;
  socketType_ = wynet::kSockDgram;
  protocol_ = wynet::kIpProtoUdp;
  displayName_ = "TFTP Block Size Test";
}

std::string TftpBlockSizeTest::GetColumnName(int index) {
  static const char* const kNames[kColumnCount] = {"Block Size", "Replied Size", "Block Count",
                                                   "Duration",   "Kbyte/s",      "Timeouts",
                                                   "Messages",   "Status"};
  // Any index outside 0..7 gives an empty title instead of reading past the table.
  return index >= 0 && index < kColumnCount ? kNames[index] : "";
}

void TftpBlockSizeTest::SetColumn(const int& index, const std::string& text) {
  columns_[index] = text;
  // The event code is 9 plus the column, so Status (7) goes out as 16, and b carries the current
  // row number.
  NotifyObserver(g_pTestObserver, EV_BLKSZ_CELL + index, text, std::to_string(rowNumber_));
}

std::string TftpBlockSizeTest::GetColumn(int index) const {
  const auto it = columns_.find(index);
  return it == columns_.end() ? std::string() : it->second;
}

std::string TftpBlockSizeTest::BlockSizeRowText() const {
  std::string row;
  // Unset columns still add their separator, so a row with only Block Size set reads
  // "1024;;;;;;;;".
  for (int i = 0; i < kColumnCount; ++i) row += GetColumn(i) + ";";
  return row;
}

TftpCallback TftpBlockSizeTest::MakeContext(TftpBlockSizeContext& context, int blockSize,
                                            TftpBlockSizeTest* test) {
  // The reset comes first so the counts and replied size of the previous transfer never carry
  // over.
  context = TftpBlockSizeContext{};
  context.test = test;
  context.blockSize = blockSize;
  context.startTick = test != nullptr ? test->Now() : Now();
  return TftpBlockSizeCallBack;
}

void TftpBlockSizeTest::ClearTransferColumns() {
  // Only columns 1 to 6 are cleared: Block Size was just set, and Status is written after the
  // transfer.
  for (int i = kRepliedSize; i <= kMessages; ++i) SetColumn(i, "");
}

void TftpBlockSizeTest::SetTimes(const TftpBlockSizeContext& context, int block) {
  const uint32_t elapsed = Now() - context.startTick;
  SetColumn(kDuration, FloatText(elapsed * 0.001));
  // Bytes per millisecond are kilobytes per second. Within the first
  // millisecond there is no rate to tell yet.
  const uint32_t bytes = static_cast<uint32_t>(context.repliedSize) * static_cast<uint32_t>(block);
  // With 1024-byte blocks at block 800 after 2437 ms, 819200 bytes give "336.151".
  SetColumn(kKbytePerS, elapsed == 0 ? "0" : FloatText(static_cast<double>(bytes) / elapsed));
}

int TftpBlockSizeCallBack(void* contextPointer, int block, int timeout, int error, int done,
                          const unsigned char* /*data*/, int length, int /*verbosity*/) {
  auto& context = *static_cast<TftpBlockSizeContext*>(contextPointer);
  TftpBlockSizeTest& test = *context.test;
  using T = TftpBlockSizeTest;
  // Nothing of a stopped transfer is worth a cell.
  if (test.StopRequested()) return T::kStopped;

  // A server error is only noted; the call still reaches SetTimes and returns 0.
  if (error != 0) test.SetColumn(T::kMessages, ": Error at block " + std::to_string(block));
  if (timeout != 0) {
    // Block 0 means no block has arrived yet, so the time-out counts as unanswered.
    if (block != 0) {
      ++context.timeoutCount;
      test.SetColumn(T::kTimeouts, std::to_string(context.timeoutCount));
      if (context.timeoutCount > kMaxTimeouts) {
        test.SetColumn(T::kMessages, "Aborted due to excessive timeouts");
        return T::kTooManyTimeouts;
      }
    } else {
      ++context.unansweredCount;
      test.SetColumn(T::kTimeouts, std::to_string(context.unansweredCount));
      // The fifth unanswered time-out ends the transfer with -2, which Run reports as failed.
      if (context.unansweredCount > kMaxUnanswered) {
        test.SetColumn(T::kMessages, "Aborted, no response from TFTP server");
        return T::kNoResponse;
      }
    }
  } else if (error == 0 && done == 0) {
    test.SetColumn(T::kBlockCount, std::to_string(block));
    if (block == 1) {
      test.SetColumn(T::kRepliedSize, std::to_string(length));
      context.repliedSize = length;
    }
  }
  // This is reached on every call that did not end the transfer, so the row shows the duration up
  // to the last call.
  test.SetTimes(context, block);
  return 0;
}

bool TftpBlockSizeTest::Run() {
  std::string address;
  host_ = target_.address.ToString(address, false);

  std::vector<std::string> hosts;
  // There is one address-with-port per TFTP port, joined with commas, so the client gets every
  // port in one host list.
  for (const std::string& port : PortTable::Instance()->TftpPorts()) {
    SockAddr at = target_.address;
    at.SetPort(PortNumber(port));
    std::string text;
    hosts.push_back(AddressText(text, at, true));
  }
  const std::string hostList = krlib::Join(hosts, ",");

  // Doubling gives 1024, 2048 and 4096; a stop request also ends the loop before the next size.
  for (int size = kFirstBlockSize; size <= kLastBlockSize && !StopRequested(); size *= 2) {
    SetColumn(kBlockSize, std::to_string(size));
    ClearTransferColumns();

    TftpBlockSizeContext context;
    const TftpCallback callback = MakeContext(context, size, this);
    // The stop switch cuts the client's waits short.
    const int result =
        TftpGet(hostList.c_str(), kFileName, callback, &context, size, nullptr, nullptr,
                firstTimeoutMs_, timeoutStepMs_, totalTimeoutS_, 0, 1, 0, StopSwitch());

    // Either the callback's -101 or the client's own stop code counts as cancelled.
    const bool stopped = result == kStopped || result == kTftpErrStopped;
    const int status = result == 0 ? PS_OK : stopped ? PS_CANCELLED : PS_FAILED;
    SetColumn(kStatus, PortTable::StatusText(status));
    NotifyObserver(g_pTestObserver, EV_BLKSZ_ROW, BlockSizeRowText());

    // If the server answers 2048 with 1468-byte blocks, the series ends after that row; -100 still
    // goes on, -2 never does.
    const bool goOn = context.repliedSize == size && (result == 0 || result == kTooManyTimeouts);
    if (!goOn) break;
    // The next transfer is the next row, even when there is none: a second
    // run goes on after the last row of this one.
    ++rowNumber_;
  }
  return true;
}
