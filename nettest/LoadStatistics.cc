#include "nettest/LoadStatistics.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "framework/KROSA.h"
#include "framework/KrString.h"

namespace {

std::atomic<LoadStatistics*> g_instance{nullptr};

// The newest packets of a window are left out so that their echoes can
// still arrive.
constexpr int kSettlePackets = StatsWindow::kPacketsPerSecond;
constexpr int kWindowMinStart = 10000;
// The histogram is shown only once this many echoes came back.
constexpr int kBucketMinEchoes = 50;

int ClampBucketWidth(int width) {
  return std::min(std::max(width, LoadStatistics::kMinBucketWidth),
                  LoadStatistics::kMaxBucketWidth);
}

// Ticks are the low 32 bits of a millisecond clock, so a difference is
// taken modulo 2^32 and stays right across the wrap.
uint32_t TickDiff(int later, int earlier) {
  return static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier);
}

int OneWayDelay(uint32_t roundTrip) { return static_cast<int>(roundTrip / 2); }

// Packets before seq that never reached the gateway: its count is the number
// of the stream's packets it received before the one it answers, so a clean
// path gives seq == count. In 64 bits: the count is the gateway's word.
int64_t LostBefore(int64_t seq, int64_t gatewayCount) { return seq - gatewayCount; }

WallTime SystemWallTime() {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  int64_t seconds = ms / 1000;
  int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return WallTime{seconds, static_cast<int>(rest)};
}

void Bump(std::vector<int>& histogram, int index) {
  if (index >= static_cast<int>(histogram.size())) histogram.resize(index + 1, 0);
  ++histogram[index];
}

std::string Grade(double value, const double (&below)[4]) {
  static const char* const kNames[4] = {"GREAT", "GOOD", "FAIR", "POOR"};
  // Written as "value < limit" so that NaN falls through to BAD.
  for (int i = 0; i < 4; ++i) {
    if (value < below[i]) return kNames[i];
  }
  return "BAD";
}

}  // namespace

void LoadStatistics::Create(const int& bucketWidth) {
  if (g_instance.load(std::memory_order_acquire) != nullptr) return;
  auto* created = new LoadStatistics(bucketWidth);
  LoadStatistics* expected = nullptr;
  if (!g_instance.compare_exchange_strong(expected, created, std::memory_order_acq_rel))
    delete created;
}

LoadStatistics* LoadStatistics::Instance() { return g_instance.load(std::memory_order_acquire); }

LoadStatistics::LoadStatistics(int bucketWidth) : bucketWidth_(ClampBucketWidth(bucketWidth)) {
  ResetLocked();
}

void LoadStatistics::Reset() {
  krlib::KrLockGuard hold(&lock_);
  ResetLocked();
}

void LoadStatistics::ResetLocked() {
  for (PacketSlot& slot : ring_) slot = PacketSlot{};
  lastEchoSeq_ = 0;
  lastEchoCount_ = 0;
  sentCount_ = 0;
  receivedCount_ = 0;
  gapSum_ = 0;
  lostTo_ = 0;
  lostFrom_ = 0;
  lossToPercent_ = 0.0;
  lossFromPercent_ = 0.0;
  shortWindow_.Clear();
  longWindow_.Clear();
  std::fill(std::begin(histogram_), std::end(histogram_), 0);
  publicAddress_.clear();

  sentList_.clear();
  echoList_.clear();
  cumLossTo_ = 0;
  cumLossFrom_ = 0;
  outOfSequence_ = 0;
  duplicates_ = 0;
  restarts_ = 0;
  lossToRuns_.clear();
  lossFromRuns_.clear();
  longestLossToRun_ = 0;
  longestLossFromRun_ = 0;
  lossThisMinute_ = 0;
  intervalCount_ = 0;
  intervalSum_ = 0;
  intervalMin_ = 0;
  intervalMax_ = 0;
  newestAverageDelay_ = 0;
  jitterHistory_.clear();
  smallestJitter_ = kSmallestJitterStart;
  largestJitter_ = 0;
  summaryCount_ = 0;
  jitterPerMinute_.clear();
  lossPerMinute_.clear();
  echoLossToPercent_ = 0.0;
  echoLossFromPercent_ = 0.0;
}

int LoadStatistics::SlotIndex(int64_t seq) {
  // The sequence word is taken as unsigned, so a negative number still
  // lands inside the ring.
  return static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(seq)) % kSlotCount);
}

PacketSlot* LoadStatistics::SlotOf(int64_t seq) {
  PacketSlot& slot = ring_[SlotIndex(seq)];
  // A sequence number outside the int range never equals a slot's.
  return slot.sent && slot.seq == seq ? &slot : nullptr;
}

int LoadStatistics::Clamp(int64_t value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// Slot accounting

void LoadStatistics::RecordSend(const int& seq, const int& sendTick) {
  krlib::KrLockGuard hold(&lock_);
  sentCount_ = seq;
  PacketSlot& slot = ring_[SlotIndex(seq)];
  slot = PacketSlot{};
  slot.sent = true;
  slot.seq = seq;
  slot.sendTick = sendTick;
}

void LoadStatistics::SetSentCount(const int& nextSeq) {
  krlib::KrLockGuard hold(&lock_);
  sentCount_ = nextSeq;
}

bool LoadStatistics::RecordEcho(const int& seq, const int& gatewayCount, const int& fourthWord,
                                const int& receiveTick) {
  krlib::KrLockGuard hold(&lock_);
  PacketSlot* const slot = SlotOf(seq);
  // An echo whose packet has left the ring, or that answers nothing we
  // sent, must not stamp another packet's slot.
  if (slot == nullptr) return false;
  slot->gatewayCount = gatewayCount;
  slot->fourthWord = fourthWord;
  slot->receiveTick = receiveTick;
  slot->roundTrip = TickDiff(receiveTick, slot->sendTick);
  // The gateway's counts are untrusted: their differences may not fit 32 bits.
  if (receivedCount_ > 0) gapSum_ += static_cast<int64_t>(gatewayCount) - lastEchoCount_ - 1;
  ++receivedCount_;
  lastEchoSeq_ = seq;
  lastEchoCount_ = gatewayCount;
  return true;
}

void LoadStatistics::ComputeLoss() {
  krlib::KrLockGuard hold(&lock_);
  if (receivedCount_ == 0) {
    lostTo_ = lostFrom_ = 0;
    lossToPercent_ = lossFromPercent_ = 0.0;
    return;
  }
  // A packet lost on its way to the gateway never raises its count.
  lostTo_ = LostBefore(lastEchoSeq_, lastEchoCount_);
  lossToPercent_ = lastEchoSeq_ != 0 ? lostTo_ * 100.0 / lastEchoSeq_ : 0.0;
  // The gaps between consecutive counts are echoes the gateway sent that
  // never arrived; packets lost towards it are not among them.
  lostFrom_ = std::max<int64_t>(gapSum_, 0);
  lossFromPercent_ = lastEchoCount_ > 0 ? lostFrom_ * 100.0 / lastEchoCount_ : 0.0;
}

void LoadStatistics::ComputeWindows() {
  krlib::KrLockGuard hold(&lock_);
  ComputeWindow(shortWindow_);
  ComputeWindow(longWindow_);
}

void LoadStatistics::ComputeWindow(StatsWindow& window) {
  const int64_t n = window.GetCapacity();
  const int64_t sent = sentCount_;
  const bool fillHistogram = window.GetSeconds() > 1;
  std::fill(std::begin(histogram_), std::end(histogram_), 0);

  // The window covers the n sequence numbers before the newest second.
  const int64_t first = sent - kSettlePackets - n;
  const int64_t last = sent - kSettlePackets - 1;

  int min = sent <= kSettlePackets ? 0 : kWindowMinStart;
  int max = 0;
  int64_t sum = 0;
  int64_t answered = 0;
  int lost = 0;
  for (int64_t s = first; s <= last; ++s) {
    const PacketSlot* const slot = SlotOf(s);
    if (slot == nullptr) continue;  // never sent, or since overwritten by a rewound stream
    if (slot->gatewayCount == 0) {
      ++lost;
      continue;
    }
    const int delay = OneWayDelay(slot->roundTrip);
    sum += delay;
    ++answered;
    max = std::max(max, delay);
    min = std::min(min, delay);
    if (fillHistogram) ++histogram_[std::min(delay / bucketWidth_, kBucketCount - 1)];
  }

  // Lost packets have no delay: they must not pull the average down.
  int avg = answered > 0 ? static_cast<int>(sum / answered) : 0;
  if (avg == 0) avg = 1;

  double stdDev = 0.0;
  if (answered > 0) {
    double squares = 0.0;
    for (int64_t s = first; s <= last; ++s) {
      const PacketSlot* const slot = SlotOf(s);
      if (slot == nullptr || slot->gatewayCount == 0) continue;
      const double d = OneWayDelay(slot->roundTrip) - static_cast<double>(avg);
      squares += d * d;
    }
    stdDev = std::sqrt(squares / static_cast<double>(answered));
  }

  // Until the window has been filled once, nothing in it counts as lost.
  if (sent < static_cast<int64_t>(window.GetSeconds() + 1) * StatsWindow::kPacketsPerSecond)
    lost = 0;
  window.Set(avg, min, max, lost, stdDev);
}

void LoadStatistics::SetPublicAddress(const std::string& address) {
  krlib::KrLockGuard hold(&lock_);
  publicAddress_ = address;
}

int LoadStatistics::GetSentCount() const {
  krlib::KrLockGuard hold(&lock_);
  return sentCount_;
}

int LoadStatistics::GetReceivedCount() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(receivedCount_);
}

int LoadStatistics::GetLostTo() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(lostTo_);
}

int LoadStatistics::GetLostFrom() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(lostFrom_);
}

double LoadStatistics::GetLossToPercent() const {
  krlib::KrLockGuard hold(&lock_);
  return lossToPercent_;
}

double LoadStatistics::GetLossFromPercent() const {
  krlib::KrLockGuard hold(&lock_);
  return lossFromPercent_;
}

StatsWindow LoadStatistics::GetShortWindow() const {
  krlib::KrLockGuard hold(&lock_);
  return shortWindow_;
}

StatsWindow LoadStatistics::GetLongWindow() const {
  krlib::KrLockGuard hold(&lock_);
  return longWindow_;
}

int LoadStatistics::GetBucket(const int& index) const {
  krlib::KrLockGuard hold(&lock_);
  if (receivedCount_ < kBucketMinEchoes || index < 0 || index >= kBucketCount) return 0;
  return histogram_[index];
}

void LoadStatistics::SetBucketWidth(const int& width) {
  krlib::KrLockGuard hold(&lock_);
  bucketWidth_ = ClampBucketWidth(width);
}

int LoadStatistics::GetBucketWidth() const {
  krlib::KrLockGuard hold(&lock_);
  return bucketWidth_;
}

void LoadStatistics::ClearHistogram() {
  krlib::KrLockGuard hold(&lock_);
  std::fill(std::begin(histogram_), std::end(histogram_), 0);
}

std::string LoadStatistics::GradeLoss(const double& percent) {
  static const double kBelow[4] = {0.2, 1, 5, 10};
  return Grade(percent, kBelow);
}

std::string LoadStatistics::GradeDelay(const double& ms) {
  static const double kBelow[4] = {20, 100, 300, 500};
  return Grade(ms, kBelow);
}

std::string LoadStatistics::GradeJitter(const double& ms) {
  static const double kBelow[4] = {2, 6, 10, 20};
  return Grade(ms, kBelow);
}

std::string LoadStatistics::GetCsvHeader() {
  return "Date, Time, CVN Public Address, txPkts, inFlight, LostToZan, LostFromZan, "
         "MaxConseqLossToZan, MaxConseqLossFromZan, Delay, Jitter";
}

std::string LoadStatistics::CsvField(const std::string& text) {
  // Control characters go as on the console: `cat` or `tail -f` of the file
  // must not retitle or clear the terminal. Line ends and tabs go with them.
  std::string field = krlib::ReplaceControlChars(text);
  // A spreadsheet would run a cell that starts like this as a formula.
  if (!field.empty() && std::strchr("=+-@", field[0]) != nullptr) field.insert(0, 1, '\'');
  if (field.find_first_of(",\"") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string LoadStatistics::FormatCsvLine() const {
  krlib::KrLockGuard hold(&lock_);
  const WallTime now = wallClock_ ? wallClock_() : SystemWallTime();
  std::tm local{};
  if (KROSA::LocalTime(now.seconds, &local) == nullptr) std::memset(&local, 0, sizeof local);
  char zone[20];
  if (std::strftime(zone, sizeof zone, "%z", &local) == 0) zone[0] = '\0';
  char stamp[60];
  KROSA::Snprintf(stamp, sizeof stamp, "%04d-%02d-%02d, %02d:%02d:%02d.%03d%s",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, std::min(std::max(now.milliseconds, 0), 999), zone);

  std::string line = stamp;
  const std::string address = CsvField(publicAddress_);
  // A quoted field must open with its quote, or readers split it anyway.
  line += (!address.empty() && address[0] == '"') ? "," : ", ";
  line += address;
  const int64_t inFlight = static_cast<int64_t>(sentCount_) - receivedCount_ - lostTo_ - lostFrom_;
  const int64_t numbers[] = {
      sentCount_,
      inFlight,
      lostTo_,
      lostFrom_,
      longestLossToRun_,
      longestLossFromRun_,
      newestAverageDelay_,
      jitterHistory_.empty() ? 0 : *std::max_element(jitterHistory_.begin(), jitterHistory_.end()),
  };
  for (int64_t value : numbers) {
    line += ", ";
    line += std::to_string(value);
  }
  return line;
}

void LoadStatistics::SetWallClock(std::function<WallTime()> clock) {
  krlib::KrLockGuard hold(&lock_);
  wallClock_ = std::move(clock);
}

// ---------------------------------------------------------------------------
// Echo matching

void LoadStatistics::AddSentRecord(const LoadSentRecord& record) {
  krlib::KrLockGuard hold(&lock_);
  sentList_.push_front(record);
  // Trimmed here, not only when echoes arrive: a silent gateway must not
  // make the list grow for as long as the test runs.
  while (sentList_.size() > kSentListMax) sentList_.pop_back();
}

void LoadStatistics::AddEchoRecord(const LoadEchoRecord& record) {
  krlib::KrLockGuard hold(&lock_);
  echoList_.push_front(record);
  // Matching trims to the maximum; echoes that it turns away before that
  // step (restarts) must not let the list grow either.
  while (echoList_.size() > kEchoListMax + 1) echoList_.pop_back();
}

int LoadStatistics::LossRunBucket(int64_t a) {
  if (a < 0) return 0;
  if (a < 10) return static_cast<int>(a);
  int k = 0;
  int64_t lead = a;
  while (lead >= 10) {
    lead /= 10;
    ++k;
  }
  return static_cast<int>(lead) + 10 * k;
}

bool LoadStatistics::MatchReply() {
  krlib::KrLockGuard hold(&lock_);
  if (echoList_.empty()) return true;
  if (echoList_.size() > 1) {
    const LoadEchoRecord e0 = echoList_[0];
    const LoadEchoRecord& e1 = echoList_[1];
    if (e0.seq == e1.seq || e0.gatewayCount == e1.gatewayCount) {
      ++duplicates_;
      echoList_.pop_front();
      return false;
    }
    const int64_t seq0 = e0.seq;
    const int64_t count0 = e0.gatewayCount;
    const int64_t count1 = e1.gatewayCount;
    if (echoList_.size() > 2 && seq0 - e1.seq < -100) {
      ++restarts_;
      return false;
    }
    if (count0 >= count1 + 1) {
      const int64_t lossTo = LostBefore(seq0, count0);
      if (lossTo != cumLossTo_) {
        const int64_t d = lossTo - cumLossTo_;
        lossThisMinute_ += d;
        longestLossToRun_ = std::max(longestLossToRun_, d);
        if (d >= 1) Bump(lossToRuns_, LossRunBucket(d - 1));
      }
      cumLossTo_ = lossTo;
    }
    if (count0 > count1 + 1) {
      const int64_t g = count0 - count1 - 1;
      cumLossFrom_ += g;
      lossThisMinute_ += g;
      longestLossFromRun_ = std::max(longestLossFromRun_, g);
      Bump(lossFromRuns_, LossRunBucket(g - 1));
    } else if (count0 < count1) {
      const int64_t c = count1 - count0;
      outOfSequence_ += c;
      cumLossFrom_ -= c + 1;
    }
    while (echoList_.size() > kEchoListMax) echoList_.pop_back();
    while (sentList_.size() > kSentListMax) sentList_.pop_back();
  }

  const LoadEchoRecord& e0 = echoList_.front();
  for (const LoadSentRecord& sent : sentList_) {
    if (sent.seq != e0.seq) continue;
    const int delay = OneWayDelay(TickDiff(e0.receiveTick, sent.sendTick));
    if (intervalCount_ == 0) {
      intervalMin_ = intervalMax_ = delay;
    } else {
      intervalMin_ = std::min(intervalMin_, delay);
      intervalMax_ = std::max(intervalMax_, delay);
    }
    intervalSum_ += delay;
    ++intervalCount_;
    break;
  }
  return true;
}

int LoadStatistics::GetNewestEchoSequence() const {
  krlib::KrLockGuard hold(&lock_);
  return echoList_.empty() ? 0 : echoList_.front().seq;
}

void LoadStatistics::Summarize(int intervalMs) {
  krlib::KrLockGuard hold(&lock_);
  if (intervalCount_ == 0) return;
  const int avg = static_cast<int>(intervalSum_ / intervalCount_);
  const int jitter = intervalMax_ - intervalMin_;
  jitterHistory_.push_front(jitter);
  while (jitterHistory_.size() > kJitterHistoryMax) jitterHistory_.pop_back();
  newestAverageDelay_ = avg;
  intervalCount_ = 0;
  intervalSum_ = 0;
  intervalMin_ = intervalMax_ = 0;
  largestJitter_ = std::max(largestJitter_, jitter);
  smallestJitter_ = std::min(smallestJitter_, jitter);

  ++summaryCount_;
  const int64_t perMinute = intervalMs > 0 ? std::max(1, 60000 / intervalMs) : 1;
  if (summaryCount_ % perMinute == 0) {
    const auto range = std::minmax_element(jitterHistory_.begin(), jitterHistory_.end());
    jitterPerMinute_.push_front(JitterMinuteRecord{*range.first, *range.second});
    lossPerMinute_.push_front(Clamp(lossThisMinute_));
    lossThisMinute_ = 0;
    while (jitterPerMinute_.size() > kMinuteHistoryMax) jitterPerMinute_.pop_back();
    while (lossPerMinute_.size() > kMinuteHistoryMax) lossPerMinute_.pop_back();
  }

  echoLossToPercent_ = sentCount_ > 0 ? cumLossTo_ * 100.0 / sentCount_ : 0.0;
  const int64_t fromBase = cumLossFrom_ + receivedCount_;
  echoLossFromPercent_ =
      (receivedCount_ > 0 && fromBase > 0) ? cumLossFrom_ * 100.0 / fromBase : 0.0;
}

std::string LoadStatistics::GetPublicAddress() const {
  krlib::KrLockGuard hold(&lock_);
  return publicAddress_;
}

int LoadStatistics::GetCumulativeLossTo() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(cumLossTo_);
}

int LoadStatistics::GetCumulativeLossFrom() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(cumLossFrom_);
}

double LoadStatistics::GetEchoLossToPercent() const {
  krlib::KrLockGuard hold(&lock_);
  return echoLossToPercent_;
}

double LoadStatistics::GetEchoLossFromPercent() const {
  krlib::KrLockGuard hold(&lock_);
  return echoLossFromPercent_;
}

int LoadStatistics::GetOutOfSequenceCount() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(outOfSequence_);
}

int LoadStatistics::GetDuplicateCount() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(duplicates_);
}

int LoadStatistics::GetRestartCount() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(restarts_);
}

int LoadStatistics::GetNewestAverageDelay() const {
  krlib::KrLockGuard hold(&lock_);
  return newestAverageDelay_;
}

int LoadStatistics::GetSmallestJitter() const {
  krlib::KrLockGuard hold(&lock_);
  return smallestJitter_;
}

int LoadStatistics::GetLargestJitter() const {
  krlib::KrLockGuard hold(&lock_);
  return largestJitter_;
}

int LoadStatistics::GetSummaryCount() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(summaryCount_);
}

int LoadStatistics::GetLossThisMinute() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(lossThisMinute_);
}

std::vector<int> LoadStatistics::GetLossToRunHistogram() const {
  krlib::KrLockGuard hold(&lock_);
  return lossToRuns_;
}

std::vector<int> LoadStatistics::GetLossFromRunHistogram() const {
  krlib::KrLockGuard hold(&lock_);
  return lossFromRuns_;
}

int LoadStatistics::GetLongestLossToRun() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(longestLossToRun_);
}

int LoadStatistics::GetLongestLossFromRun() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(longestLossFromRun_);
}

std::vector<int> LoadStatistics::GetJitterHistory() const {
  krlib::KrLockGuard hold(&lock_);
  return std::vector<int>(jitterHistory_.begin(), jitterHistory_.end());
}

std::vector<JitterMinuteRecord> LoadStatistics::GetJitterPerMinute() const {
  krlib::KrLockGuard hold(&lock_);
  return std::vector<JitterMinuteRecord>(jitterPerMinute_.begin(), jitterPerMinute_.end());
}

std::vector<int> LoadStatistics::GetLossPerMinute() const {
  krlib::KrLockGuard hold(&lock_);
  return std::vector<int>(lossPerMinute_.begin(), lossPerMinute_.end());
}

size_t LoadStatistics::GetSentListSize() const {
  krlib::KrLockGuard hold(&lock_);
  return sentList_.size();
}

size_t LoadStatistics::GetEchoListSize() const {
  krlib::KrLockGuard hold(&lock_);
  return echoList_.size();
}

LoadStatisticsSnapshot LoadStatistics::GetSnapshot() const {
  krlib::KrLockGuard hold(&lock_);
  LoadStatisticsSnapshot snapshot;
  snapshot.publicAddress = publicAddress_;
  snapshot.sentCount = sentCount_;
  snapshot.receivedCount = Clamp(receivedCount_);
  snapshot.lostTo = Clamp(lostTo_);
  snapshot.lostFrom = Clamp(lostFrom_);
  snapshot.lossToPercent = lossToPercent_;
  snapshot.lossFromPercent = lossFromPercent_;
  snapshot.shortWindow = shortWindow_;
  snapshot.longWindow = longWindow_;
  snapshot.cumulativeLossTo = Clamp(cumLossTo_);
  snapshot.cumulativeLossFrom = Clamp(cumLossFrom_);
  snapshot.echoLossToPercent = echoLossToPercent_;
  snapshot.echoLossFromPercent = echoLossFromPercent_;
  snapshot.outOfSequence = Clamp(outOfSequence_);
  snapshot.duplicates = Clamp(duplicates_);
  snapshot.restarts = Clamp(restarts_);
  snapshot.newestAverageDelay = newestAverageDelay_;
  snapshot.smallestJitter = smallestJitter_;
  snapshot.largestJitter = largestJitter_;
  snapshot.lossToRuns = lossToRuns_;
  snapshot.lossFromRuns = lossFromRuns_;
  snapshot.longestLossToRun = Clamp(longestLossToRun_);
  snapshot.longestLossFromRun = Clamp(longestLossFromRun_);
  snapshot.lossPerMinute.assign(lossPerMinute_.begin(), lossPerMinute_.end());
  snapshot.jitterHistory.assign(jitterHistory_.begin(), jitterHistory_.end());
  snapshot.jitterPerMinute.assign(jitterPerMinute_.begin(), jitterPerMinute_.end());
  return snapshot;
}
