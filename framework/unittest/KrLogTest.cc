#include "framework/KrLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/KrLogConsole.h"
#include "framework/KrLogImp.h"
#include "framework/KrThread.h"
#include "framework/KrThreadDispatcher.h"
#include "CaptureDevice.h"
#include "ThreadFixture.h"

namespace krlib {
namespace {

using krtest::CaptureDevice;
using std::chrono::milliseconds;

class RecordingHook : public KrRefCount, public IKrLogHook {
 public:
  int32_t OnMessage(const std::string& text) override {
    texts.push_back(text);
    return 0;
  }
  std::vector<std::string> texts;  // written under the log lock
};

// A log with one capturing device; released (and closed) after each test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = new KrLogImp;
    device_ = KrRefPtr<CaptureDevice>::Adopt(new CaptureDevice);
    ASSERT_EQ(GS_OK, log_->AddDevice(device_.Get(), nullptr));
  }
  void TearDown() override {
    device_->Unblock();
    log_->Release();
  }
  // Fills the shared queue: one entry held at the device's gate and
  // capacity - 1 waiting behind it.
  void FillQueue(int32_t capacity) {
    device_->Block();
    ASSERT_GT(log_->Printf("held\n"), 0);
    ASSERT_TRUE(device_->WaitUntilHeld());
    for (int32_t i = 1; i < capacity; ++i) log_->Printf("queued %d\n", i);
  }

  KrLogImp* log_ = nullptr;
  KrRefPtr<CaptureDevice> device_;
};

TEST_F(LogTest, TextArrivesExactlyAsFormattedAndInOrder) {
  EXPECT_EQ(2, log_->Printf("ab"));
  EXPECT_EQ(2, log_->Printf("c\n"));
  EXPECT_EQ(12, log_->Printf("%d|%s|%5.2f", -42, "xy", 3.14159));
  EXPECT_EQ(GS_OK, log_->Flush());
  EXPECT_EQ((std::vector<std::string>{"ab", "c\n", "-42|xy| 3.14"}), device_->Messages());
}

TEST_F(LogTest, LongTextsAreWrittenWholeUpToTheFormattingLimit) {
  // "%s" is 2 characters long, so the first pass has room for 1025.
  log_->SetCredit(100, 100);
  struct Case {
    size_t textLength;
    size_t written;
  };
  const Case cases[] = {
      {1025, 1025},        // fits the first pass exactly
      {1026, 1026},        // needs a second pass
      {1048574, 1048574},  // the longest text formatted again
      {1048575, 1025},     // too long: keeps what the first pass wrote
  };
  size_t n = 0;
  for (const Case& c : cases) {
    std::string text(c.textLength, 'x');
    for (size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(static_cast<int32_t>(c.written), log_->Printf("%s", text.c_str())) << c.textLength;
    ASSERT_TRUE(device_->WaitForMessages(++n));
    EXPECT_EQ(text.substr(0, c.written), device_->Messages().back()) << c.textLength;
  }
}

TEST_F(LogTest, EmptyOrNullTextCostsNothingAndStartsNothing) {
  EXPECT_EQ(0, log_->Printf("%s", ""));
  const char* noFormat = nullptr;
  va_list none{};
  EXPECT_EQ(0, log_->VPrintf(noFormat, none));
  const KrLogImp::CreditState s = log_->GetCreditState();
  EXPECT_FALSE(s.started);
  EXPECT_EQ(200, s.credit);
  EXPECT_EQ(nullptr, log_->GetDispatcher());
  EXPECT_EQ(GE_NOT_INITIALIZED, log_->Flush());
}

TEST_F(LogTest, FirstMessageStartsDeliveryOnItsOwnNamedThread) {
  EXPECT_EQ(nullptr, log_->GetDispatcher());
  log_->Printf("first\n");
  EXPECT_NE(nullptr, log_->GetDispatcher());
  const KrLogImp::CreditState s = log_->GetCreditState();
  EXPECT_TRUE(s.started);
  EXPECT_EQ(1, s.costPerMessage);
  EXPECT_EQ(200, s.credit) << "the first message is free";
  ASSERT_TRUE(device_->WaitForMessages(1));
  const std::string name = device_->WriterThreadName();
  const std::string prefix = "tKrLogImpThdDspT";
  ASSERT_EQ(0u, name.rfind(prefix, 0)) << name;
  ASSERT_GT(name.size(), prefix.size());
  EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789", prefix.size())) << name;
  EXPECT_EQ(KrLogImp::kDefaultThreadPriority, device_->WriterPriority());
}

TEST_F(LogTest, LevelFilterPrintsOnlyAtOrBelowTheThreshold) {
  struct Case {
    int32_t threshold;
    int32_t level;
    bool prints;
  };
  const Case cases[] = {
      {0, 1, false}, {0, 0, true}, {0, -5, true}, {3, 3, true}, {3, 4, false},
  };
  size_t printed = 0;
  for (const Case& c : cases) {
    log_->SetLevel(c.threshold);
    EXPECT_EQ(c.threshold, log_->GetLevel());
    char text[32];
    const int length = std::snprintf(text, sizeof text, "L%d/%d", c.threshold, c.level);
    EXPECT_EQ(c.prints ? length : 0, log_->LogLevel(c.level, "L%d/%d", c.threshold, c.level))
        << c.threshold << " " << c.level;
    if (c.prints) ++printed;
  }
  ASSERT_EQ(GS_OK, log_->Flush());
  EXPECT_EQ(printed, device_->Count());
}

TEST_F(LogTest, WriteCopiesRawBytesIncludingZeros) {
  EXPECT_EQ(0, log_->Write("abc", 0));
  EXPECT_FALSE(log_->GetCreditState().started);
  const char data[5] = {'a', '\0', 'b', '\0', '\n'};
  EXPECT_EQ(5, log_->Write(data, 5));
  ASSERT_EQ(GS_OK, log_->Flush());
  EXPECT_EQ(std::string(data, 5), device_->Text());
}

TEST_F(LogTest, DefaultCreditDropsTheMessageBeyondItAndReportsIt) {
  // Default credit 200 with a refill of 8: the first message is free.
  for (int i = 1; i <= 202; ++i) EXPECT_GT(log_->Printf("m%d\n", i), 0);
  const KrLogImp::CreditState before = log_->GetCreditState();
  EXPECT_EQ(1, before.nocred);
  EXPECT_EQ(-1, before.credit);
  ASSERT_TRUE(device_->WaitForMessages(202));
  const std::vector<std::string> got = device_->Messages();
  EXPECT_EQ("m201\n", got[200]);
  EXPECT_EQ("messages discarded ovrflow(0) nocred(1); insufficient credit(8/200)\n", got[201]);
  const KrLogImp::CreditState after = log_->GetCreditState();
  EXPECT_EQ(0, after.nocred);
  // 0 plus one refill, or two when a further second has passed meanwhile.
  EXPECT_TRUE(after.credit == 8 || after.credit == 16) << after.credit;
}

TEST_F(LogTest, ConsoleCreditAcceptsABurstOf1201) {
  log_->SetCredit(1200, 1200);
  for (int i = 1; i <= 1202; ++i) log_->Printf("m%d\n", i);
  ASSERT_TRUE(device_->WaitForMessages(1202));
  const std::vector<std::string> got = device_->Messages();
  EXPECT_EQ("m1201\n", got[1200]);
  EXPECT_EQ("messages discarded ovrflow(0) nocred(1); insufficient credit(1200/1200)\n",
            got[1201]);
}

TEST_F(LogTest, SecondsWithoutLossRefillUpToTheMaximumSilently) {
  log_->SetCredit(10, 4);
  for (int i = 0; i < 6; ++i) log_->Printf("m\n");
  EXPECT_EQ(5, log_->GetCreditState().credit);
  // Two refills: 9, then 10 (never above the maximum).
  for (int i = 0; i < 300 && log_->GetCreditState().credit < 10; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(10, log_->GetCreditState().credit);
  ASSERT_EQ(GS_OK, log_->Flush());
  EXPECT_EQ(6u, device_->Count());
}

TEST_F(LogTest, FullQueueRefusalIsReportedAlthoughCreditIsLeft) {
  log_->SetCredit(5000, 5000);
  FillQueue(KrLogImp::kDefaultQueueCapacity);
  EXPECT_EQ(0, log_->GetCreditState().ovrflow);
  EXPECT_GT(log_->Printf("refused\n"), 0);
  const KrLogImp::CreditState s = log_->GetCreditState();
  EXPECT_EQ(1, s.ovrflow);
  EXPECT_GT(s.credit, 0);
  device_->Unblock();
  ASSERT_TRUE(device_->WaitForMessages(2001));
  const std::vector<std::string> got = device_->Messages();
  EXPECT_EQ("queued 1999\n", got[1999]);
  EXPECT_EQ("messages discarded ovrflow(1) nocred(0); insufficient credit(5000/5000)\n", got[2000]);
}

TEST_F(LogTest, NoticeRefusedByAFullQueueKeepsItsCountsForTheNext) {
  log_->SetCredit(5000, 5000);
  FillQueue(KrLogImp::kDefaultQueueCapacity);
  for (int i = 0; i < 10; ++i) log_->Printf("refused %d\n", i);
  ASSERT_EQ(10, log_->GetCreditState().ovrflow);
  // A refill restores the full credit; its notice finds the queue full.
  ASSERT_TRUE(krtest::WaitUntil([&] { return log_->GetCreditState().credit == 5000; }, 10000));
  const KrLogImp::CreditState held = log_->GetCreditState();
  EXPECT_EQ(10, held.ovrflow) << "the refused notice itself is not a loss";
  device_->Unblock();
  ASSERT_TRUE(device_->WaitForMessages(2001));
  EXPECT_EQ("messages discarded ovrflow(10) nocred(0); insufficient credit(5000/5000)\n",
            device_->Messages()[2000]);
  EXPECT_EQ(0, log_->GetCreditState().ovrflow);
}

// A line refused for want of credit while the queue is full: the refill's
// notice finds the queue full too, the credit is refilled all the same, and
// the loss must still be told once the console reads again.
TEST_F(LogTest, CreditLossKeptByARefusedNoticeIsToldOnceTheQueueDrains) {
  log_->SetCredit(5, 5);
  ASSERT_EQ(GS_OK, log_->Start(160, 5));
  FillQueue(5);
  log_->Printf("no credit\n");
  ASSERT_EQ(1, log_->GetCreditState().nocred);
  ASSERT_TRUE(krtest::WaitUntil([&] { return log_->GetCreditState().credit == 5; }, 10000));
  ASSERT_EQ(1, log_->GetCreditState().nocred);
  device_->Unblock();
  ASSERT_TRUE(device_->WaitForMessages(6));
  EXPECT_EQ("messages discarded ovrflow(0) nocred(1); insufficient credit(5/5)\n",
            device_->Messages()[5]);
  EXPECT_EQ(0, log_->GetCreditState().nocred);
}

// A program's last words come after everything it printed before, however
// much credit that spent, and nothing printed after them gets through.
TEST(LogFinalOutput, EndsTheOutputWhateverTheCreditLeft) {
  const struct {
    const char* name;
    int printed;  // with a credit of 5 the first 6 are taken (the first is free)
    std::string notice;
  } cases[] = {
      {"credit left", 3, ""},
      {"credit spent", 9, "messages discarded ovrflow(0) nocred(3); insufficient credit(5/5)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KrLogImp* log = new KrLogImp;
    auto device = KrRefPtr<CaptureDevice>::Adopt(new CaptureDevice);
    ASSERT_EQ(GS_OK, log->AddDevice(device.Get(), nullptr));
    log->SetCredit(5, 5);
    EXPECT_EQ(0, log->PrintfFinal("too early\n")) << "only after the final output began";
    std::vector<std::string> expected;
    for (int i = 0; i < c.printed; ++i) {
      log->Printf("m%d\n", i);
      if (i < 6) expected.push_back("m" + std::to_string(i) + "\n");
    }
    // A refill between the prints tells the same loss at the same place.
    if (!c.notice.empty()) expected.push_back(c.notice);
    expected.push_back("last\n");

    log->BeginFinalOutput(1000);
    EXPECT_EQ(0, log->Printf("from another thread\n"));
    EXPECT_EQ(0, log->LogLevel(0, "from another thread\n"));
    EXPECT_EQ(0, log->Write("x", 1));
    EXPECT_EQ(5, log->PrintfFinal("last\n"));
    const KrLogImp::CreditState state = log->GetCreditState();
    EXPECT_EQ(0, state.nocred) << "refused text is not a loss to tell";
    EXPECT_EQ(0, state.ovrflow);
    ASSERT_EQ(GS_OK, log->FlushFor(10000));
    EXPECT_EQ(expected, device->Messages());
    log->Release();
  }
}

TEST_F(LogTest, FinalTextWaitsForRoomInAFullQueueAfterTheLossNotice) {
  log_->SetCredit(5000, 5000);
  ASSERT_EQ(GS_OK, log_->Start(160, 5));
  FillQueue(5);
  log_->Printf("refused 1\n");
  log_->Printf("refused 2\n");
  ASSERT_EQ(2, log_->GetCreditState().ovrflow);
  std::atomic<bool> done{false};
  std::thread last([&] {
    log_->BeginFinalOutput(10000);
    EXPECT_EQ(5, log_->PrintfFinal("last\n"));
    done = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(done.load()) << "the queue had no room yet";
  device_->Unblock();
  EXPECT_TRUE(krtest::WaitUntil([&] { return done.load(); }, 10000));
  last.join();
  ASSERT_EQ(GS_OK, log_->FlushFor(10000));
  const std::vector<std::string> got = device_->Messages();
  ASSERT_EQ(7u, got.size());
  EXPECT_EQ("queued 4\n", got[4]);
  EXPECT_EQ("messages discarded ovrflow(2) nocred(0); insufficient credit(5000/5000)\n", got[5]);
  EXPECT_EQ("last\n", got[6]);
}

// A console that never reads again must not keep the program from ending.
TEST_F(LogTest, FinalTextGivesUpOnAQueueThatStaysFull) {
  ASSERT_EQ(GS_OK, log_->Start(160, 5));
  FillQueue(5);
  std::atomic<bool> done{false};
  std::thread last([&] {
    log_->BeginFinalOutput(200);
    log_->PrintfFinal("never written\n");
    done = true;
  });
  EXPECT_TRUE(krtest::WaitUntil([&] { return done.load(); }, 10000));
  device_->Unblock();
  last.join();
  ASSERT_EQ(GS_OK, log_->FlushFor(10000));
  EXPECT_EQ(5u, device_->Count());
}

TEST_F(LogTest, StartWithSettingsBeforeTheFirstMessage) {
  EXPECT_EQ(GS_OK, log_->Start(200, 50));
  EXPECT_TRUE(log_->GetCreditState().started);
  EXPECT_NE(nullptr, log_->GetDispatcher());
  FillQueue(50);
  EXPECT_EQ(200, device_->WriterPriority());
  EXPECT_EQ(0, log_->GetCreditState().ovrflow);
  log_->Printf("refused\n");
  EXPECT_EQ(1, log_->GetCreditState().ovrflow);
  // A started log keeps what runs.
  EXPECT_EQ(GS_OK, log_->Start(100, 2000));
  log_->Printf("refused too\n");
  EXPECT_EQ(2, log_->GetCreditState().ovrflow);
}

TEST(LogWithoutDevices, AcceptsMessagesButWritesAndStartsNothing) {
  KrLogImp* log = new KrLogImp;
  EXPECT_EQ(GS_OK, log->Start(200, 50));
  EXPECT_EQ(5, log->Printf("hello"));
  EXPECT_EQ(3, log->Write("abc", 3));
  EXPECT_FALSE(log->GetCreditState().started);
  EXPECT_EQ(nullptr, log->GetDispatcher());
  EXPECT_EQ(GS_OK, log->Flush());
  // The stored settings serve the later start.
  KrRefPtr<CaptureDevice> device = KrRefPtr<CaptureDevice>::Adopt(new CaptureDevice);
  ASSERT_EQ(GS_OK, log->AddDevice(device.Get(), nullptr));
  device->Block();
  log->Printf("held");
  ASSERT_TRUE(device->WaitUntilHeld());
  for (int i = 1; i < 50; ++i) log->Printf("q");
  EXPECT_EQ(0, log->GetCreditState().ovrflow);
  log->Printf("refused");
  EXPECT_EQ(1, log->GetCreditState().ovrflow);
  device->Unblock();
  log->Release();
}

TEST_F(LogTest, FlushReturnsOnlyOnceEverythingIsWritten) {
  device_->Block();
  for (int i = 0; i < 100; ++i) log_->Printf("%d\n", i);
  ASSERT_TRUE(device_->WaitUntilHeld());
  std::atomic<size_t> writtenAtReturn{0};
  std::thread flusher([&] {
    EXPECT_EQ(GS_OK, log_->Flush());
    writtenAtReturn = device_->Count();
  });
  // Printers are not held up by a waiting Flush.
  EXPECT_EQ(5, log_->Printf("later"));
  device_->Unblock();
  flusher.join();
  EXPECT_GE(writtenAtReturn.load(), 100u);
}

TEST_F(LogTest, FlushPausingForAFullQueueDoesNotHoldPrintersUp) {
  log_->SetCredit(5000, 5000);
  FillQueue(KrLogImp::kDefaultQueueCapacity);
  std::atomic<bool> flushed{false};
  std::mutex m;
  std::condition_variable cv;
  bool flushStarted = false;
  std::thread flusher([&] {
    {
      std::lock_guard<std::mutex> lock(m);
      flushStarted = true;
    }
    cv.notify_all();
    EXPECT_EQ(GS_OK, log_->FlushFor(3000)) << "the queue drained in time";
    flushed = true;
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return flushStarted; });
  }
  // Let Flush find the queue full and begin its pause.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_GT(log_->Printf("during the pause\n"), 0);
  EXPECT_FALSE(flushed.load()) << "the printer waited for the flush's pause";
  device_->Unblock();
  flusher.join();
}

TEST_F(LogTest, BoundedFlushGivesUpAfterItsTime) {
  device_->Block();
  log_->Printf("held\n");
  ASSERT_TRUE(device_->WaitUntilHeld());
  EXPECT_EQ(GE_TIMED_OUT, log_->FlushFor(50));
  device_->Unblock();
  EXPECT_EQ(GS_OK, log_->FlushFor(5000));
  EXPECT_EQ(1u, device_->Count());
}

TEST_F(LogTest, BoundedFlushOfAQueueThatStaysFullTimesOut) {
  log_->SetCredit(5000, 5000);
  FillQueue(KrLogImp::kDefaultQueueCapacity);
  // The marker never gets in, so nothing says the queued text was written.
  EXPECT_EQ(GE_TIMED_OUT, log_->FlushFor(1500));
  device_->Unblock();
  EXPECT_EQ(GS_OK, log_->FlushFor(10000));
  EXPECT_EQ(2000u, device_->Count());
}

TEST_F(LogTest, BoundedFlushWaitsItsWholeTimeWhenNoQueueIsFull) {
  // The pause for a refused marker is only taken from the time when a
  // queue was full; a short flush must still wait for the writer.
  device_->Block();
  log_->Printf("held\n");
  ASSERT_TRUE(device_->WaitUntilHeld());
  std::thread releaser([this] {
    std::this_thread::sleep_for(milliseconds(100));
    device_->Unblock();
  });
  EXPECT_EQ(GS_OK, log_->FlushFor(1000));
  releaser.join();
  EXPECT_EQ(1u, device_->Count());
}

TEST_F(LogTest, FlushAnswersForEachLogState) {
  EXPECT_EQ(GE_NOT_INITIALIZED, log_->Flush());
  KrLogImp* empty = new KrLogImp;
  EXPECT_EQ(GS_OK, empty->Flush());
  empty->Close();
  EXPECT_EQ(GE_RESOURCE_RELEASED, empty->Flush());
  empty->Release();
}

// Keeps every scheduled activation without running it.
class HoldingDispatcher : public KrRefCount, public IKrActivateableThreadDispatcher {
 public:
  KrStatus Schedule(IKrActivateable* item) override {
    item->AddRef();
    items.push_back(item);
    return GS_OK;
  }
  KrStatus Unschedule(IKrActivateable*) override { return GS_OK; }
  KrStatus Start(uint32_t, uint32_t, int32_t, const char*, int32_t) override { return GS_OK; }
  KrStatus SetThreadLimits(uint32_t, uint32_t) override { return GS_OK; }
  KrStatus Stop(int32_t) override { return GS_OK; }
  const KrDispatcherStatistics* GetStatistics() override { return &stats; }
  void RunAll() {
    for (IKrActivateable* item : items) {
      item->Activate();
      item->Release();
    }
    items.clear();
  }
  std::vector<IKrActivateable*> items;
  KrDispatcherStatistics stats;
};

TEST_F(LogTest, CloseDropsQueuedTextAndRefusesLaterUse) {
  KrRefPtr<HoldingDispatcher> dispatcher = KrRefPtr<HoldingDispatcher>::Adopt(new HoldingDispatcher);
  log_->SetDispatcher(dispatcher.Get());
  for (int i = 0; i < 5; ++i) log_->Printf("queued\n");
  EXPECT_EQ(5u, dispatcher->items.size());
  log_->Close();
  dispatcher->RunAll();  // the queue was cleared: nothing left to write
  EXPECT_EQ(0u, device_->Count());
  EXPECT_EQ(0, log_->Printf("after close"));
  EXPECT_EQ(0, log_->Write("x", 1));
  EXPECT_EQ(GE_RESOURCE_RELEASED, log_->AddDevice(device_.Get(), nullptr));
  KrLogImp* other = new KrLogImp;
  EXPECT_EQ(GE_RESOURCE_RELEASED, log_->AddLog(other));
  other->Release();
  EXPECT_EQ(GE_FAIL, log_->RemoveDevice(device_.Get()));
}

TEST_F(LogTest, OutsideDispatcherNeverDropsForCredit) {
  KrRefPtr<KrActivateableThreadDispatcher> dispatcher =
      KrRefPtr<KrActivateableThreadDispatcher>::Adopt(new KrActivateableThreadDispatcher);
  ASSERT_EQ(GS_OK, dispatcher->Start(1, 1, 160, "outside", 0));
  log_->SetDispatcher(dispatcher.Get());
  ASSERT_EQ(GS_OK, log_->Start(160, 1000));
  EXPECT_EQ(nullptr, log_->GetDispatcher());
  for (int i = 0; i < 300; ++i) log_->Printf("%d\n", i);
  ASSERT_EQ(GS_OK, log_->Flush());
  EXPECT_EQ(300u, device_->Count());
  const KrLogImp::CreditState s = log_->GetCreditState();
  EXPECT_EQ(0, s.nocred);
  EXPECT_EQ(0, s.costPerMessage);
  log_->Close();
  dispatcher->Stop(5000);
}

TEST_F(LogTest, DevicesChainedLogsAndHook) {
  // The same device twice prints twice.
  ASSERT_EQ(GS_OK, log_->AddDevice(device_.Get(), nullptr));
  KrLogImp* chained = new KrLogImp;
  KrRefPtr<CaptureDevice> chainedDevice = KrRefPtr<CaptureDevice>::Adopt(new CaptureDevice);
  ASSERT_EQ(GS_OK, chained->AddDevice(chainedDevice.Get(), nullptr));
  // The same chained log twice is held once; a log is never chained to itself.
  EXPECT_EQ(GS_OK, log_->AddLog(chained));
  EXPECT_EQ(GS_OK, log_->AddLog(chained));
  EXPECT_EQ(GE_INVALIDARG, log_->AddLog(log_));
  KrRefPtr<RecordingHook> hook = KrRefPtr<RecordingHook>::Adopt(new RecordingHook);
  EXPECT_EQ(GS_OK, log_->SetMessageHook(hook.Get()));

  log_->Printf("one %d\n", 1);
  log_->Write("raw", 3);
  ASSERT_EQ(GS_OK, log_->Flush());
  ASSERT_EQ(GS_OK, chained->Flush());
  EXPECT_EQ((std::vector<std::string>{"one 1\n", "one 1\n", "raw", "raw"}), device_->Messages());
  EXPECT_EQ((std::vector<std::string>{"one 1\n", "raw"}), chainedDevice->Messages());
  EXPECT_EQ(std::vector<std::string>{"one 1\n"}, hook->texts);

  KrRefPtr<CaptureDevice> stranger = KrRefPtr<CaptureDevice>::Adopt(new CaptureDevice);
  EXPECT_EQ(GE_FAIL, log_->RemoveDevice(stranger.Get()));
  EXPECT_EQ(GS_OK, log_->RemoveDevice(device_.Get()));
  EXPECT_EQ(GS_OK, log_->RemoveLog(chained));
  EXPECT_EQ(GE_FAIL, log_->RemoveLog(chained));
  EXPECT_EQ(GS_OK, log_->SetMessageHook(nullptr));
  // The removed device was closed: its second place gets nothing either.
  EXPECT_EQ(4, log_->Printf("two\n"));
  ASSERT_EQ(GS_OK, log_->Flush());
  EXPECT_EQ(4u, device_->Count());
  EXPECT_EQ(2u, chainedDevice->Count());
  chained->Release();
}

TEST_F(LogTest, ConcurrentPrintersKeepEachMessageWholeAndTheirOwnOrder) {
  log_->SetCredit(100000, 100000);
  ASSERT_EQ(GS_OK, log_->Start(160, 100000));
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> printers;
  for (int t = 0; t < kThreads; ++t) {
    printers.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) log_->Printf("%d:%d\n", t, i);
    });
  }
  for (std::thread& p : printers) p.join();
  ASSERT_EQ(GS_OK, log_->Flush());
  int next[kThreads] = {};
  for (const std::string& m : device_->Messages()) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(2, std::sscanf(m.c_str(), "%d:%d\n", &t, &i)) << m;
    ASSERT_TRUE(t >= 0 && t < kThreads) << m;
    EXPECT_EQ(next[t]++, i) << m;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kEach, next[t]);
}

TEST(StdoutDevice, ClosedDeviceMakesNoEntries) {
  KrLogStdoutDevice* device = nullptr;
  ASSERT_EQ(GS_OK, KrLogStdoutDevice::Create(&device));
  KrRefPtr<KrLogMessage> message = KrLogMessage::Create("x", 1);
  IKrActivateable* entry = device->CreateEntry(message.Get());
  ASSERT_NE(nullptr, entry);
  entry->Release();
  device->Close();
  EXPECT_EQ(nullptr, device->CreateEntry(message.Get()));
  EXPECT_FALSE(device->SetOpen(true));
  device->Release();
}

TEST(ConsoleLog, SetCreditTakesTheLargerValueAsMaximum) {
  EXPECT_EQ(GS_OK, KrLogConsole::SetCredit(100, 500));
  auto* log = dynamic_cast<KrLogImp*>(KrLogConsole::Get());
  ASSERT_NE(nullptr, log);
  EXPECT_EQ(log, KrLogConsole::Get());
  const KrLogImp::CreditState s = log->GetCreditState();
  EXPECT_EQ(500, s.maxCredit);
  EXPECT_EQ(500, s.credit);
  EXPECT_EQ(500, s.refillPerSecond);
  // Nothing printed yet: nothing to wait for.
  EXPECT_EQ(GS_OK, KrLogConsole::FlushAtExit(100));
}

// Run as a child process: prints through the console log and leaves
// through exit(), as returning from main does.
TEST(ConsoleLogChild, PrintAndExit) {
  const char* mode = std::getenv("KRLOG_CHILD_MODE");
  if (mode == nullptr) GTEST_SKIP() << "only run as a child";
  KrLogConsole::SetCredit(1200, 1200);
  IKrLog* log = KrLogConsole::Get();
  log->Printf("a");
  log->Printf("b");
  log->Printf("c\n");
  for (int i = 0; i < 1000; ++i) log->Printf("line %04d\n", i);
  if (std::string(mode) == "flush") KrLogConsole::FlushAtExit();
  // Too short for 1000 lines: the exit teardown must still give the log its grace.
  if (std::string(mode) == "short") KrLogConsole::FlushAtExit(0);
  std::exit(0);
}

// This test program's own path, to start it again as a child; empty when
// it cannot be read.
std::string SelfPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  return self;
}

std::string RunChild(const char* mode) {
  const std::string self = SelfPath();
  if (self.empty()) return "";
  const std::string command = std::string("KRLOG_CHILD_MODE=") + mode + " '" + self +
                              "' --gtest_filter=ConsoleLogChild.PrintAndExit";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  EXPECT_EQ(0, pclose(pipe));
  return out;
}

TEST(ConsoleLog, ChildProcessOutputArrivesWholeAndInOrder) {
  for (const char* mode : {"flush", "grace", "short"}) {
    const std::string out = RunChild(mode);
    const size_t start = out.find("abc\nline 0000\n");
    ASSERT_NE(std::string::npos, start) << mode << ": " << out.substr(0, 500);
    std::string expected = "abc\n";
    char line[32];
    for (int i = 0; i < 1000; ++i) {
      std::snprintf(line, sizeof line, "line %04d\n", i);
      expected += line;
    }
    EXPECT_EQ(expected, out.substr(start)) << mode;
  }
}

// Run as a child whose standard output is a pipe that nobody reads: prints
// through the console log, then proves that it lived on by writing a file.
TEST(ConsoleLogChild, PrintToAClosedPipe) {
  const char* mark = std::getenv("KRLOG_CHILD_MARK");
  if (mark == nullptr) GTEST_SKIP() << "only run as a child";
  IKrLog* log = KrLogConsole::Get();
  for (int i = 0; i < 100; ++i) log->Printf("line %d\n", i);
  KrLogConsole::FlushAtExit();
  FILE* file = std::fopen(mark, "w");
  if (file == nullptr) std::exit(3);
  std::fputs("alive", file);
  std::fclose(file);
  std::exit(0);
}

// Starts this test program again, running only `test`, with `variable`
// added to its environment and its standard output on `out` (and its
// standard error on `err` unless that is -1); closes both here. -1 when it
// cannot start.
pid_t StartChild(const char* test, const std::string& variable, int out, int err) {
  std::string self = SelfPath();
  if (self.empty()) return -1;
  // Everything the child needs is made before fork: only async-signal-safe
  // calls follow it.
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  std::string filter = std::string("--gtest_filter=") + test;
  char* argv[] = {&self[0], &filter[0], nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    // As a shell hands it over: the program must ignore the signal itself.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv, env.data());
    _exit(127);
  }
  close(out);
  if (err >= 0) close(err);
  return pid;
}

TEST(ConsoleLog, ClosedStandardOutputDoesNotEndTheProgram) {
  const std::string mark = ::testing::TempDir() + "krlog_alive_" + std::to_string(getpid());
  std::remove(mark.c_str());
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  close(fds[0]);  // the reader is gone before the first line
  const pid_t pid =
      StartChild("ConsoleLogChild.PrintToAClosedPipe", "KRLOG_CHILD_MARK=" + mark, fds[1], -1);
  ASSERT_GE(pid, 0);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  FILE* file = std::fopen(mark.c_str(), "r");
  ASSERT_NE(nullptr, file) << "the child did not live to write its file";
  char text[16] = {};
  EXPECT_NE(nullptr, std::fgets(text, sizeof text, file));
  std::fclose(file);
  std::remove(mark.c_str());
  EXPECT_STREQ("alive", text);
}

constexpr int kStuckLines = 15000;

// Run as a child whose standard output is a pipe that the parent leaves
// unread until the child reports, on standard error, what a flush said
// meanwhile. The credit lets far more through than the pipe and the queue
// hold, so lines are lost both to the full queue and to the credit.
TEST(ConsoleLogChild, PrintToAStuckConsole) {
  if (std::getenv("KRLOG_CHILD_STUCK") == nullptr) GTEST_SKIP() << "only run as a child";
  KrLogConsole::SetCredit(10000, 10000);
  IKrLog* log = KrLogConsole::Get();
  auto* imp = dynamic_cast<KrLogImp*>(log);
  if (imp == nullptr) std::exit(3);
  const std::string pad(80, '.');
  for (int i = 0; i < kStuckLines; ++i) log->Printf("line %05d %s\n", i, pad.c_str());
  dprintf(STDERR_FILENO, "stuck flush %u\n", KrLogConsole::FlushAtExit(1500));
  // The parent reads now; the next refill's notice goes into the queue.
  for (int i = 0; i < 3000; ++i) {
    const KrLogImp::CreditState s = imp->GetCreditState();
    if (s.ovrflow == 0 && s.nocred == 0) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  dprintf(STDERR_FILENO, "final flush %u\n", KrLogConsole::FlushAtExit(20000));
  std::exit(0);
}

// Reads `fd` until `done` says so or the end of the stream (each read
// waits at most 30 s); false when a read timed out.
bool ReadFrom(int fd, std::string* text, const std::function<bool(const std::string&)>& done) {
  char buffer[65536];
  while (!done(*text)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return true;
    text->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

TEST(ConsoleLog, StuckConsoleStillLearnsOfEveryLostLine) {
  int out[2];
  int err[2];
  ASSERT_EQ(0, pipe(out));
  ASSERT_EQ(0, pipe(err));
  const pid_t pid = StartChild("ConsoleLogChild.PrintToAStuckConsole", "KRLOG_CHILD_STUCK=1",
                               out[1], err[1]);
  ASSERT_GE(pid, 0);
  std::string status;
  const bool reported = ReadFrom(err[0], &status, [](const std::string& t) {
    return t.find("stuck flush ") != std::string::npos && t.back() == '\n';
  });
  std::string text;
  const bool drained =
      reported && ReadFrom(out[0], &text, [](const std::string&) { return false; });
  if (drained) ReadFrom(err[0], &status, [](const std::string&) { return false; });
  if (!drained) kill(pid, SIGKILL);
  int exitStatus = 0;
  waitpid(pid, &exitStatus, 0);
  close(out[0]);
  close(err[0]);
  ASSERT_TRUE(drained) << "the child hung; it said: " << status;
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;

  unsigned stuck = 1;
  unsigned final = 1;
  ASSERT_EQ(2, std::sscanf(status.c_str(), "stuck flush %u\nfinal flush %u", &stuck, &final))
      << status;
  EXPECT_EQ(GE_TIMED_OUT, stuck) << "the flush said all was written while nothing was read";
  EXPECT_EQ(GS_OK, final);

  // Every line is either written or counted in a notice.
  int written = 0;
  int notices = 0;
  long lost = 0;
  int expected = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    int number = -1;
    int ovrflow = -1;
    int nocred = -1;
    if (std::sscanf(line.c_str(), "line %d", &number) == 1) {
      // Lost lines leave gaps, but what arrives comes in order.
      EXPECT_GE(number, expected) << line;
      expected = number + 1;
      ++written;
    } else if (std::sscanf(line.c_str(), "messages discarded ovrflow(%d) nocred(%d)", &ovrflow,
                           &nocred) == 2) {
      ++notices;
      lost += ovrflow + nocred;
      EXPECT_EQ(line.substr(line.find(';')), "; insufficient credit(10000/10000)");
    }
  }
  EXPECT_GT(notices, 0);
  EXPECT_LT(written, kStuckLines) << "nothing was lost: the console was never stuck";
  EXPECT_EQ(kStuckLines, written + lost)
      << written << " written, " << lost << " counted lost in " << notices << " notices";
}

}  // namespace
}  // namespace krlib
