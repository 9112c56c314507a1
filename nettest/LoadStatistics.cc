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
  runEnded_ = false;
  for (PacketSlot& slot : ring_) slot = PacketSlot{};
  sentCount_ = 0;
  receivedCount_ = 0;
  lostTo_ = 0;
  lostFrom_ = 0;
  lossToPercent_ = 0.0;
  lossFromPercent_ = 0.0;
  shortWindow_.Clear();
  longWindow_.Clear();
  std::fill(std::begin(histogram_), std::end(histogram_), 0);
  publicAddress_.clear();

  judgeSeq_ = 0;
  anchorSeq_ = -1;
  anchorCount_ = -1;
  anchorEpoch_ = 0;
  gapLength_ = 0;

  sentList_.clear();
  echoList_.clear();
  epochs_.assign(1, Epoch{});
  nextEpochId_ = 1;
  ticksEchoed_ = false;
  newestSeq_ = -1;
  newestCount_ = -1;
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
  echoesSinceSummary_ = 0;
  summaryEchoes_ = 0;
  newestAverageDelay_ = 0;
  jitterHistory_.clear();
  smallestJitter_ = kSmallestJitterStart;
  largestJitter_ = 0;
  summaryCount_ = 0;
  jitterPerMinute_.clear();
  lossPerMinute_.clear();
}

void LoadStatistics::SetRunEnded() {
  krlib::KrLockGuard hold(&lock_);
  if (runEnded_) return;
  runEnded_ = true;
  echoesSinceSummary_ += summaryEchoes_;
}

int LoadStatistics::SlotIndex(int64_t seq) {
  // The sequence word is taken as unsigned, so a negative number still
  // lands inside the ring.
  return static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(seq)) % kSlotCount);
}

PacketSlot* LoadStatistics::SlotOf(int64_t seq) {
  return const_cast<PacketSlot*>(static_cast<const LoadStatistics*>(this)->SlotOf(seq));
}

const PacketSlot* LoadStatistics::SlotOf(int64_t seq) const {
  // A sequence number outside the int range never equals a slot's.
  if (seq < 0) return nullptr;
  const PacketSlot& slot = ring_[SlotIndex(seq)];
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
  // The packet whose slot this one takes is judged first, however young
  // the summaries left it: its slot is all that is known of it.
  if (static_cast<int64_t>(seq) - kSlotCount >= judgeSeq_)
    JudgeUpTo(static_cast<int64_t>(seq) - kSlotCount + 1);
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

void LoadStatistics::AddRun(std::vector<int>& runs, int64_t& longest, int64_t length) {
  if (length < 1) return;
  Bump(runs, LossRunBucket(length - 1));
  longest = std::max(longest, length);
  lossThisMinute_ += length;
}

void LoadStatistics::CloseGap(const PacketSlot& answered) {
  const int64_t count = answered.gatewayCount;
  if (gapLength_ > 0) {
    // The gateway counted the packets of the gap it received: those were
    // lost on the way back. Across a restart its count starts again, and
    // only what it counted since is known to have reached it.
    const bool sameNumbering = answered.epoch == anchorEpoch_ && count > anchorCount_;
    const int64_t received = sameNumbering ? count - anchorCount_ - 1 : count;
    const int64_t from = std::min(std::max<int64_t>(received, 0), gapLength_);
    const int64_t to = gapLength_ - from;
    lostTo_ += to;
    lostFrom_ += from;
    AddRun(lossToRuns_, longestLossToRun_, to);
    AddRun(lossFromRuns_, longestLossFromRun_, from);
  }
  anchorSeq_ = answered.seq;
  anchorCount_ = count;
  anchorEpoch_ = answered.epoch;
  gapLength_ = 0;
}

void LoadStatistics::JudgeUpTo(int64_t end) {
  // Packets that never had a slot (a sent count set past what was
  // recorded) are unanswered; only the ring's reach is looked at.
  if (end - judgeSeq_ > kSlotCount) {
    gapLength_ += end - kSlotCount - judgeSeq_;
    judgeSeq_ = end - kSlotCount;
  }
  for (; judgeSeq_ < end; ++judgeSeq_) {
    const PacketSlot* const slot = SlotOf(judgeSeq_);
    if (slot != nullptr && slot->answered) {
      CloseGap(*slot);
    } else {
      ++gapLength_;
    }
  }
}

void LoadStatistics::ComputePercentages() {
  // Of the packets judged: towards the gateway out of all of them, from it
  // out of those that reached it.
  const int64_t judged = anchorSeq_ + 1;
  const int64_t reached = judged - lostTo_;
  lossToPercent_ = judged > 0 ? lostTo_ * 100.0 / judged : 0.0;
  lossFromPercent_ = reached > 0 ? lostFrom_ * 100.0 / reached : 0.0;
}

void LoadStatistics::ComputeLoss() {
  krlib::KrLockGuard hold(&lock_);
  const int64_t sent = sentCount_;
  // Only what an answer came after is judged: on a path slower than the
  // second waited, the echoes on their way are not lost.
  JudgeUpTo(std::min(runEnded_ ? sent : sent - kSettlePackets, newestSeq_ + 1));
  ComputePercentages();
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

  // The window ends where packets are old enough to have been answered; at
  // the end of a run, after the newest answered one if that is younger
  // (what follows it is still on its way).
  int64_t end = sent - kSettlePackets;
  if (runEnded_) end = std::max(end, std::min(newestSeq_ + 1, sent));
  const int64_t first = std::max<int64_t>({end - n, sent - kSlotCount, 0});

  int min = 0;
  int max = 0;
  int64_t sum = 0;
  int answered = 0;
  int covered = 0;
  for (int64_t s = first; s < end; ++s) {
    const PacketSlot* const slot = SlotOf(s);
    if (slot == nullptr) continue;  // never sent
    ++covered;
    if (!slot->answered) continue;
    const int delay = OneWayDelay(slot->roundTrip);
    min = answered == 0 ? delay : std::min(min, delay);
    max = std::max(max, delay);
    sum += delay;
    ++answered;
    if (fillHistogram) ++histogram_[std::min(delay / bucketWidth_, kBucketCount - 1)];
  }

  // Lost packets have no delay: they must not pull the average down.
  const int avg = answered > 0 ? static_cast<int>(sum / answered) : 0;
  double stdDev = 0.0;
  if (answered > 0) {
    double squares = 0.0;
    for (int64_t s = first; s < end; ++s) {
      const PacketSlot* const slot = SlotOf(s);
      if (slot == nullptr || !slot->answered) continue;
      const double d = OneWayDelay(slot->roundTrip) - static_cast<double>(avg);
      squares += d * d;
    }
    stdDev = std::sqrt(squares / answered);
  }
  window.Set(avg, min, max, covered - answered, stdDev, covered, answered);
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

std::string LoadStatistics::NoEchoNote(const LoadStatisticsSnapshot& summary) {
  if (summary.receivedCount == 0) return "No echo has come back from the VRX yet";
  if (summary.summaryEchoes == 0) return "No echo came back from the VRX in the last 2 seconds";
  return std::string();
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
  // The same int figures the screen and the tab show.
  const int inFlight = Clamp(static_cast<int64_t>(sentCount_) - receivedCount_ - lostTo_ - lostFrom_);
  const int numbers[] = {
      sentCount_,
      inFlight,
      Clamp(lostTo_),
      Clamp(lostFrom_),
      Clamp(longestLossToRun_),
      Clamp(longestLossFromRun_),
      newestAverageDelay_,
      jitterHistory_.empty() ? 0 : *std::max_element(jitterHistory_.begin(), jitterHistory_.end()),
  };
  for (int value : numbers) {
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

bool LoadStatistics::Identify(const LoadEchoRecord& echo, int64_t* seq, int64_t* offset) const {
  // The word is unsigned on the wire; our numbers never leave the int range.
  const int64_t word = static_cast<uint32_t>(echo.seq);
  // The current numbering first, then the older ones (a late echo from
  // before a restart), each confirmed by the tick.
  for (auto it = epochs_.rbegin(); it != epochs_.rend(); ++it) {
    const PacketSlot* const slot = SlotOf(word + it->offset);
    if (slot != nullptr && slot->sendTick == echo.echoedTick) {
      *seq = word + it->offset;
      *offset = it->offset;
      return true;
    }
  }
  // A gateway that echoes our ticks and answers with a word we do not know
  // has started its numbering anew: the tick finds the packet.
  if (ticksEchoed_) {
    for (const LoadSentRecord& sent : sentList_) {
      if (sent.sendTick != echo.echoedTick || SlotOf(sent.seq) == nullptr) continue;
      *seq = sent.seq;
      *offset = sent.seq - word;
      return true;
    }
  }
  // A gateway that does not echo the tick is taken at its word.
  const int64_t current = epochs_.back().offset;
  if (SlotOf(word + current) == nullptr) return false;
  *seq = word + current;
  *offset = current;
  return true;
}

int LoadStatistics::EpochOfLateEcho(int64_t offset, int64_t seq, int64_t count) {
  for (auto it = epochs_.rbegin(); it != epochs_.rend(); ++it) {
    if (it->offset != offset) continue;
    if (seq >= it->firstSeq) return it->id;
    // Before the first answer known in this numbering, yet counted lower:
    // the restart came earlier than it showed.
    if (count < it->firstCount) {
      it->firstSeq = seq;
      it->firstCount = count;
      return it->id;
    }
  }
  return epochs_.front().id;
}

bool LoadStatistics::MatchReply() {
  krlib::KrLockGuard hold(&lock_);
  if (echoList_.empty()) return true;
  const LoadEchoRecord echo = echoList_.front();
  int64_t seq = 0;
  int64_t offset = 0;
  PacketSlot* const slot = Identify(echo, &seq, &offset) ? SlotOf(seq) : nullptr;
  if (slot == nullptr) {
    echoList_.pop_front();  // answers nothing we sent
    return false;
  }
  if (slot->answered) {
    ++duplicates_;
    echoList_.pop_front();
    return false;
  }
  while (echoList_.size() > kEchoListMax) echoList_.pop_back();
  while (sentList_.size() > kSentListMax) sentList_.pop_back();
  if (slot->sendTick == echo.echoedTick) ticksEchoed_ = true;

  const int64_t count = echo.gatewayCount;
  bool restart = false;
  int epoch = 0;
  if (seq > newestSeq_) {
    // In order: a numbering we have not seen, or a count that does not
    // rise with the sequence, is a gateway that started again.
    restart = offset != epochs_.back().offset || (newestSeq_ >= 0 && count <= newestCount_);
    if (restart) {
      epochs_.push_back(Epoch{nextEpochId_++, offset, seq, count});
      while (epochs_.size() > kEpochsKept) epochs_.pop_front();
      ++restarts_;
    }
    epoch = epochs_.back().id;
    newestSeq_ = seq;
    newestCount_ = count;
  } else {
    ++outOfSequence_;
    epoch = EpochOfLateEcho(offset, seq, count);
  }
  // A packet whose fate was judged already (no echo for more than a second)
  // stays lost: the echo is only counted as late.
  if (seq < judgeSeq_) return !restart;

  slot->answered = true;
  slot->gatewayCount = echo.gatewayCount;
  slot->epoch = epoch;
  slot->fourthWord = echo.fourthWord;
  slot->receiveTick = echo.receiveTick;
  slot->roundTrip = TickDiff(echo.receiveTick, slot->sendTick);
  ++receivedCount_;
  ++echoesSinceSummary_;

  const int delay = OneWayDelay(slot->roundTrip);
  if (intervalCount_ == 0) {
    intervalMin_ = intervalMax_ = delay;
  } else {
    intervalMin_ = std::min(intervalMin_, delay);
    intervalMax_ = std::max(intervalMax_, delay);
  }
  intervalSum_ += delay;
  ++intervalCount_;
  return !restart;
}

int LoadStatistics::GetNewestEchoSequence() const {
  krlib::KrLockGuard hold(&lock_);
  return echoList_.empty() ? 0 : echoList_.front().seq;
}

void LoadStatistics::Summarize(int intervalMs) {
  krlib::KrLockGuard hold(&lock_);
  summaryEchoes_ = echoesSinceSummary_;
  echoesSinceSummary_ = 0;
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
}

std::string LoadStatistics::GetPublicAddress() const {
  krlib::KrLockGuard hold(&lock_);
  return publicAddress_;
}

int LoadStatistics::GetCumulativeLossTo() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(lostTo_);
}

int LoadStatistics::GetCumulativeLossFrom() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(lostFrom_);
}

double LoadStatistics::GetEchoLossToPercent() const {
  krlib::KrLockGuard hold(&lock_);
  return lossToPercent_;
}

double LoadStatistics::GetEchoLossFromPercent() const {
  krlib::KrLockGuard hold(&lock_);
  return lossFromPercent_;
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
  snapshot.judgedCount = Clamp(anchorSeq_ + 1);
  snapshot.lossToPercent = lossToPercent_;
  snapshot.lossFromPercent = lossFromPercent_;
  snapshot.shortWindow = shortWindow_;
  snapshot.longWindow = longWindow_;
  snapshot.summaryEchoes = Clamp(summaryEchoes_);
  // Both result sets judge losses the same way.
  snapshot.cumulativeLossTo = snapshot.lostTo;
  snapshot.cumulativeLossFrom = snapshot.lostFrom;
  snapshot.echoLossToPercent = lossToPercent_;
  snapshot.echoLossFromPercent = lossFromPercent_;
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
