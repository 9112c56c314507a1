#ifndef CVN_NETTEST_TFTPBLOCKSIZETEST_H
#define CVN_NETTEST_TFTPBLOCKSIZETEST_H

#include <cstdint>
#include <map>
#include <string>

#include "net/TftpSession.h"
#include "nettest/Test.h"

class TftpBlockSizeTest;

// The state of one download: which size was asked for, what the server
// delivered, and the time-outs so far. Made by the run for each transfer.
struct TftpBlockSizeContext {
  TftpBlockSizeTest* test = nullptr;
  int blockSize = 0;
  int repliedSize = 0;      // payload length of DATA block 1; 0 until it came
  int unansweredCount = 0;  // time-outs before the first block
  int timeoutCount = 0;     // time-outs after it
  uint32_t startTick = 0;   // low 32 bits of the test's clock
};

// The TFTP client's callback of the block-size test: turns every block,
// time-out, server error and the end into column texts. -100 ends a
// transfer after more than 30 time-outs past the first block, -2 after
// more than 4 before it, -101 at once when the test was asked to stop;
// 0 otherwise.
int TftpBlockSizeCallBack(void* context, int block, int timeout, int error, int done,
                          const unsigned char* data, int length, int verbosity);

// Downloads the gateway's "devfw9x.bin" at the block sizes 1024, 2048 and
// 4096 in turn, one row of eight columns per transfer, and goes on to the
// next size only while the server delivers blocks of the size asked for.
// Every column change is sent as EV_BLKSZ_CELL (9 + column, text, row
// number) and every finished row as EV_BLKSZ_ROW through g_pTestObserver.
//
// A stop (Test::RequestStop) ends the transfer at once, in the middle of
// the client's wait (or at its next call of the callback), and starts no
// further one; the row's Status reads "CANCELLED".
//
// The columns and the row number live as long as the test: a second run
// (another address of the gateway) goes on counting rows. Each transfer
// starts from empty columns 1 to 6, so a row never shows a figure of the
// transfer before it. Used by one thread at a time; the TFTP client calls
// the callback on that thread.
class TftpBlockSizeTest : public virtual Test {
 public:
  static constexpr int kFirstBlockSize = 1024;
  static constexpr int kLastBlockSize = 4096;
  static constexpr int kColumnCount = 8;
  static constexpr const char* kFileName = "devfw9x.bin";
  // Time-out results of the callback.
  static constexpr int kTooManyTimeouts = -100;
  static constexpr int kNoResponse = -2;
  // The callback's answer once a stop was asked for.
  static constexpr int kStopped = -101;

  enum Column : int {
    kBlockSize = 0,
    kRepliedSize = 1,
    kBlockCount = 2,
    kDuration = 3,
    kKbytePerS = 4,
    kTimeouts = 5,
    kMessages = 6,
    kStatus = 7,
  };

  explicit TftpBlockSizeTest(const std::string& host);
  ~TftpBlockSizeTest() override = default;

  // The transfers against the current target; always true (the outcome is
  // in the rows).
  bool Run() override;

  static int GetColumnCount() { return kColumnCount; }
  // The title of a column; empty outside 0..7.
  static std::string GetColumnName(int index);
  // Stores the text and sends its cell event.
  void SetColumn(const int& index, const std::string& text);
  // Empty for a column never set.
  std::string GetColumn(int index) const;
  // The eight column texts, each followed by ";".
  std::string BlockSizeRowText() const;
  int RowNumber() const { return rowNumber_; }
  std::string Host() const { return host_; }

  // A context for one transfer at `blockSize`, started now; the callback to
  // hand the TFTP client with it.
  TftpCallback MakeContext(TftpBlockSizeContext& context, int blockSize, TftpBlockSizeTest* test);

 protected:
  // The waits of the TFTP client: first time-out and step in ms, budget of a
  // wait for the next block in s.
  int firstTimeoutMs_ = 1000;
  int timeoutStepMs_ = 500;
  int totalTimeoutS_ = 60;

 private:
  friend int TftpBlockSizeCallBack(void*, int, int, int, int, const unsigned char*, int, int);

  // The row's cells that a transfer sets, emptied before each transfer.
  void ClearTransferColumns();
  // Duration and throughput since the context was made.
  void SetTimes(const TftpBlockSizeContext& context, int block);

  std::map<int, std::string> columns_;
  int rowNumber_ = 0;
};

#endif  // CVN_NETTEST_TFTPBLOCKSIZETEST_H
