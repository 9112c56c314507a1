// The block-size test's callback, driven by the call sequences the TFTP
// client makes, on a clock the test sets; and its columns and row text.
// The runs against a server are in the end-to-end tests.

#include "nettest/TftpBlockSizeTest.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "RecordingObserver.h"

namespace {

using ::testing::ElementsAre;

class ClockedBlockSizeTest : public TftpBlockSizeTest {
 public:
  ClockedBlockSizeTest() : Test("gateway"), TftpBlockSizeTest("gateway") {}
  uint64_t now = 5000;

 protected:
  uint64_t ClockMs() const override { return now; }
};

// One call of the TFTP client: its flags, and how long before it the
// clock moved on.
struct Call {
  int block;
  int timeout;
  int error;
  int done;
  int length;
  uint64_t after;
};

Call Data(int block, int length, uint64_t after = 10) { return {block, 0, 0, 0, length, after}; }
Call Done(int block, uint64_t after = 0) { return {block, 0, 0, 1, 0, after}; }
Call Timeout(int block, uint64_t after = 1000) { return {block, 1, 0, 0, 0, after}; }
Call ServerError(int block) { return {block, 0, 1, 1, 0, 1}; }
// The client's last call after a transfer that failed once data had come.
Call FinalError() { return {0, 0, 1, 0, 0, 1}; }

std::vector<Call> Repeat(int n, const Call& call) { return std::vector<Call>(n, call); }

// Full blocks first..last, one millisecond apart.
std::vector<Call> Blocks(int first, int last, int length) {
  std::vector<Call> calls;
  for (int b = first; b <= last; ++b) calls.push_back(Data(b, length, 1));
  return calls;
}

std::vector<Call> Join(std::vector<std::vector<Call>> parts) {
  std::vector<Call> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct CallbackCase {
  const char* name;
  uint64_t startTick;  // the clock when the context was made
  std::vector<Call> calls;
  // The answer of every call, 0 where not listed: (call index, answer).
  std::vector<std::pair<size_t, int>> answers;
  int repliedSize;
  // Columns 1 to 6 afterwards.
  std::vector<std::string> columns;
};

class BlockSizeCallbackTest : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(BlockSizeCallbackTest, ColumnsAndAnswers) {
  const CallbackCase& c = GetParam();
  RecordingObserver observer;
  ClockedBlockSizeTest test;
  test.now = c.startTick;
  TftpBlockSizeContext context;
  const TftpCallback callback = test.MakeContext(context, 1024, &test);
  ASSERT_EQ(callback, &TftpBlockSizeCallBack);
  const unsigned char payload[4096] = {};

  for (size_t i = 0; i < c.calls.size(); ++i) {
    const Call& k = c.calls[i];
    test.now += k.after;
    int expected = 0;
    for (const auto& a : c.answers) {
      if (a.first == i) expected = a.second;
    }
    EXPECT_EQ(callback(&context, k.block, k.timeout, k.error, k.done, k.length ? payload : nullptr,
                       k.length, 0),
              expected)
        << "call " << i;
  }
  EXPECT_EQ(context.repliedSize, c.repliedSize);
  std::vector<std::string> columns;
  for (int i = 1; i <= 6; ++i) columns.push_back(test.GetColumn(i));
  EXPECT_EQ(columns, c.columns);
  // Every change went out as its cell event, on row 0.
  for (const RecordedEvent& e : observer.Events()) {
    EXPECT_GE(e.code, EV_BLKSZ_CELL + 1);
    EXPECT_LE(e.code, EV_BLKSZ_CELL + 6);
    EXPECT_EQ(e.b, "0");
  }
  ASSERT_FALSE(observer.Events().empty());
  EXPECT_EQ(observer.Events().back().a, test.GetColumn(observer.Events().back().code - 9));
}

const CallbackCase kCallbackCases[] = {
    // 1893 blocks of 1024 bytes in 2437 ms.
    {"WholeTransfer",
     5000,
     Join({{Data(1, 1024, 37)}, Blocks(2, 1892, 1024), {Data(1893, 500, 509)}, {Done(1893)}}),
     {},
     1024,
     {"1024", "1893", "2.437", "795.417", "", ""}},
    {"OptionIgnored",
     5000,
     {Data(1, 512, 100), Data(2, 100, 100), Done(2)},
     {},
     512,
     {"512", "2", "0.2", "5.12", "", ""}},
    // Block 1 within the millisecond the context was made: no rate yet.
    {"NoTimeElapsed", 5000, {Data(1, 1024, 0)}, {}, 1024, {"1024", "1", "0", "0", "", ""}},
    {"ClockWrapsDuringTheTransfer",
     0xFFFFFF00u,
     {Data(1, 2048, 1000)},
     {},
     2048,
     {"2048", "1", "1", "2.048", "", ""}},
    // Silence after the option acknowledgement: the fifth wait gives up.
    {"NoBlockAfterFiveTimeouts",
     5000,
     Repeat(5, Timeout(0)),
     {{4, TftpBlockSizeTest::kNoResponse}},
     0,
     {"", "", "4", "0", "5", "Aborted, no response from TFTP server"}},
    // Block 5 came, then 31 time-outs: the 31st ends it, and the client's
    // last call after a failed transfer replaces the message.
    {"ThirtyOneTimeoutsAfterBlockFive",
     5000,
     Join({{Data(1, 1024, 10), Data(2, 1024), Data(3, 1024), Data(4, 1024), Data(5, 1024)},
           Repeat(31, Timeout(5)),
           {FinalError()}}),
     {{35, TftpBlockSizeTest::kTooManyTimeouts}},
     1024,
     {"1024", "5", "31.051", "0", "31", ": Error at block 0"}},
    {"ServerErrorAfterBlockThree",
     5000,
     {Data(1, 1024, 100), Data(2, 1024, 100), Data(3, 1024, 100), ServerError(3), FinalError()},
     {},
     1024,
     {"1024", "3", "0.302", "0", "", ": Error at block 0"}},
    // Both counts share one column: it shows the one raised last.
    {"TimeoutsBeforeAndAfterTheFirstBlock",
     5000,
     {Timeout(0), Timeout(0), Data(1, 1024, 10), Timeout(1)},
     {},
     1024,
     {"1024", "1", "3.01", "0.340199", "1", ""}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, BlockSizeCallbackTest, ::testing::ValuesIn(kCallbackCases),
                         CaseName());

TEST(TftpBlockSizeTestTest, ServerErrorMessageNamesItsBlockBeforeTheFinalCall) {
  ClockedBlockSizeTest test;
  TftpBlockSizeContext context;
  const TftpCallback callback = test.MakeContext(context, 1024, &test);
  callback(&context, 1, 0, 0, 0, nullptr, 1024, 0);
  EXPECT_EQ(callback(&context, 3, 0, 1, 1, nullptr, 0, 0), 0);
  EXPECT_EQ(test.GetColumn(TftpBlockSizeTest::kMessages), ": Error at block 3");
}

TEST(TftpBlockSizeTestTest, ColumnTitlesAndRowText) {
  std::vector<std::string> titles;
  for (int i = -1; i <= TftpBlockSizeTest::GetColumnCount(); ++i)
    titles.push_back(TftpBlockSizeTest::GetColumnName(i));
  EXPECT_THAT(titles, ElementsAre("", "Block Size", "Replied Size", "Block Count", "Duration",
                                  "Kbyte/s", "Timeouts", "Messages", "Status", ""));

  RecordingObserver observer;
  ClockedBlockSizeTest test;
  EXPECT_EQ(test.BlockSizeRowText(), ";;;;;;;;");
  const char* const row[] = {"1024", "1024", "1893", "2.437", "795.417", "", "", "OK"};
  for (int i = 0; i < 8; ++i) test.SetColumn(i, row[i]);
  EXPECT_EQ(test.BlockSizeRowText(), "1024;1024;1893;2.437;795.417;;;OK;");
  EXPECT_EQ(observer.Events().front(), (RecordedEvent{EV_BLKSZ_CELL, "1024", "0", ""}));
  EXPECT_EQ(observer.Events().back(), (RecordedEvent{EV_BLKSZ_CELL + 7, "OK", "0", ""}));
  EXPECT_EQ(test.GetColumn(99), "");
}

TEST(TftpBlockSizeTestTest, ConstructedAsTheBlockSizeKind) {
  TftpBlockSizeTest test("gw");
  EXPECT_EQ(test.Kind(), TK_TFTP_BLOCK_SIZE);
  EXPECT_EQ(test.DisplayName(), "TFTP Block Size Test");
  EXPECT_EQ(test.RowNumber(), 0);
}

// Once the test is asked to stop, the callback ends the transfer at the
// client's next call, whatever the call brings, and shows nothing of it.
TEST(TftpBlockSizeTestTest, StopEndsTheTransferAtTheNextCall) {
  RecordingObserver observer;
  ClockedBlockSizeTest test;
  TftpBlockSizeContext context;
  const TftpCallback callback = test.MakeContext(context, 1024, &test);
  EXPECT_EQ(callback(&context, 1, 0, 0, 0, nullptr, 1024, 0), 0);
  const size_t before = observer.Events().size();
  test.RequestStop();
  EXPECT_EQ(callback(&context, 2, 0, 0, 0, nullptr, 1024, 0), TftpBlockSizeTest::kStopped);
  EXPECT_EQ(callback(&context, 2, 1, 0, 0, nullptr, 0, 0), TftpBlockSizeTest::kStopped);
  EXPECT_EQ(observer.Events().size(), before);
  EXPECT_EQ(test.GetColumn(TftpBlockSizeTest::kBlockCount), "1");
}

TEST(TftpBlockSizeTestTest, StopBeforeTheRunStartsNoTransfer) {
  RecordingObserver observer;
  TftpBlockSizeTest test("127.0.0.1");
  test.RequestStop();
  EXPECT_TRUE(test.Run());
  EXPECT_THAT(observer.Events(), ::testing::IsEmpty());
  EXPECT_EQ(test.RowNumber(), 0);
}

}  // namespace
