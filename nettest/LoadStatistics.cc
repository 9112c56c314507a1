#include "nettest/LoadStatistics.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>

#include "framework/KROSA.h"
#include "framework/KrString.h"
#include "nettest/loadstats/CountPlacement.h"

namespace {

std::atomic<LoadStatistics*> g_instance{nullptr};

// The histogram is shown only once this many echoes came back: a second's
// worth, fewer tell nothing of the path's delays.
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

// Where each grade ends, GREAT to POOR (above the last is BAD): the
// product's fixed grade table.
constexpr double kLossGradeBelow[4] = {0.2, 1, 5, 10};      // percent
constexpr double kDelayGradeBelow[4] = {20, 100, 300, 500};  // ms
constexpr double kJitterGradeBelow[4] = {2, 6, 10, 20};      // ms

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

LoadStatistics::LoadStatistics(int bucketWidth)
    : bucketWidth_(ClampBucketWidth(bucketWidth)),
      // As far as the path has been seen to reorder, and as far as the
      // spread of its round trips lets it.
      aroundKnown_([this](int64_t lo, int64_t hi) {
        return runs_.Known(lo, hi, identifier_.ReorderReach(), sentCount_, ring_);
      }),
      giveCounts_([this](int64_t counts, int64_t lo, int64_t hi) { GiveCounts(counts, lo, hi); }) {
  ResetLocked();
}

void LoadStatistics::Reset() {
  krlib::KrLockGuard hold(&lock_);
  ResetLocked();
}

void LoadStatistics::ResetLocked() {
  runEnded_ = false;
  ring_.Clear();
  sentCount_ = 0;
  receivedCount_ = 0;
  shown_ = LossFigures{};
  lossToPercent_ = 0.0;
  lossFromPercent_ = 0.0;
  windows_.Clear();
  publicAddress_.clear();

  runs_.Clear();
  overdue_.Clear();

  sentList_.clear();
  echoList_.clear();
  identifier_.Clear();
  lastEchoAnswered_ = false;
  summary_.Clear();
}

void LoadStatistics::SetNow(const int& tick) {
  krlib::KrLockGuard hold(&lock_);
  overdue_.Advance(static_cast<uint32_t>(tick));
}

void LoadStatistics::SetRunEnded() {
  krlib::KrLockGuard hold(&lock_);
  if (runEnded_) return;
  runEnded_ = true;
  summary_.KeepLastSummarysEchoes();
}

int LoadStatistics::EndGraceMs(const int& tick) const {
  krlib::KrLockGuard hold(&lock_);
  if (InFlight(runs_.Lost()) <= 0) return 0;
  const PacketSlot* const youngest = ring_.Find(ring_.Top());
  if (youngest == nullptr) return 0;
  return overdue_.EndGraceMs(static_cast<int32_t>(TickDiff(tick, youngest->sendTick)));
}

int64_t LoadStatistics::InFlight(int64_t lost) const {
  return static_cast<int64_t>(sentCount_) - receivedCount_ - lost;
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
  overdue_.Advance(static_cast<uint32_t>(sendTick));
  // The packet whose slot this one takes is judged first, however young
  // it is: its slot is all that is known of it.
  if (static_cast<int64_t>(seq) - kSlotCount >= runs_.JudgedEnd())
    Judge(static_cast<int64_t>(seq) - kSlotCount + 1);
  sentCount_ = seq;
  ring_.Record(seq, sendTick);
}

void LoadStatistics::SetSentCount(const int& nextSeq) {
  krlib::KrLockGuard hold(&lock_);
  sentCount_ = nextSeq;
}

void LoadStatistics::NoteCount(int numberingId, int64_t count, int64_t seq) {
  Numbering* const numbering = identifier_.Find(numberingId);
  if (numbering == nullptr) return;
  numbering->counts.Note(count, seq, giveCounts_);
}

void LoadStatistics::Refile(int64_t seq, int numberingId) {
  // The identifier took its count back from the numbering it was taken for.
  PacketSlot* const slot = ring_.Find(seq);
  if (slot == nullptr) return;
  slot->numbering = numberingId;
  NoteCount(numberingId, slot->gatewayCount, seq);
}

void LoadStatistics::GiveCounts(int64_t counts, int64_t lo, int64_t hi) {
  CountPlacement::Place(runs_.Pending(), counts, lo, hi, identifier_.ReorderedTo());
}

void LoadStatistics::RefreshLossFigures() {
  shown_ = runs_.Figures();
  // Of the packets judged: towards the gateway out of all of them, from it
  // out of those that reached it.
  const int64_t judged = runs_.JudgedEnd();
  const int64_t reached = judged - shown_.lostTo;
  lossToPercent_ = judged > 0 ? shown_.lostTo * 100.0 / judged : 0.0;
  lossFromPercent_ = reached > 0 ? shown_.lostFrom * 100.0 / reached : 0.0;
}

void LoadStatistics::ComputeLoss() {
  krlib::KrLockGuard hold(&lock_);
  ComputeLossLocked();
}

void LoadStatistics::ComputeLossLocked() {
  const int64_t sent = sentCount_;
  // The age at which an unanswered packet is judged lost.
  const int overdue = overdue_.OverdueMs(runEnded_);
  // Packets in sequence order, as long as their echo is overdue; one that
  // was never recorded (a sent count set past what was) is as well.
  int64_t end = std::max(runs_.JudgedEnd(), sent - kSlotCount);
  while (end < sent) {
    const PacketSlot* const slot = ring_.Find(end);
    // Once the run is over, a packet answered already is judged however
    // young: nothing more can change it.
    if (slot != nullptr && !overdue_.IsOlder(slot->sendTick, overdue) &&
        !(runEnded_ && slot->answered))
      break;
    ++end;
  }
  Judge(end);
  RefreshLossFigures();
}

void LoadStatistics::Judge(int64_t end) {
  summary_.AddLoss(runs_.JudgeUpTo(end, ring_));
  // The missing counts of the gateway's current counts still to settle may
  // go to runs back to the packet they were settled up to; so may those of
  // a numbering before a restart whose echoes told of them before it and
  // that wait for the packets around them to be judged (the first echoes
  // after a return outage, the restart just after them).
  int64_t countsFrom = -1;
  const auto holdFrom = [&countsFrom](const GatewayCounts& counts) {
    const int64_t settled = counts.SettledSeq();
    if (settled >= 0 && (countsFrom < 0 || settled < countsFrom)) countsFrom = settled;
  };
  for (Numbering& numbering : identifier_.Numberings()) {
    numbering.counts.Settle(aroundKnown_, giveCounts_);
    if (numbering.counts.Unsettled()) holdFrom(numbering.counts);
  }
  holdFrom(identifier_.Numberings().back().counts);
  runs_.CloseSettled(runEnded_, countsFrom);
}

void LoadStatistics::ComputeWindows() {
  krlib::KrLockGuard hold(&lock_);
  // The windows end where the judged packets do: judged up to now first.
  ComputeLossLocked();
  windows_.Compute(ring_, runs_.JudgedEnd(), sentCount_, bucketWidth_);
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
  return Clamp(shown_.lostTo);
}

int LoadStatistics::GetLostFrom() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(shown_.lostFrom);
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
  return windows_.Short();
}

StatsWindow LoadStatistics::GetLongWindow() const {
  krlib::KrLockGuard hold(&lock_);
  return windows_.Long();
}

int LoadStatistics::GetBucket(const int& index) const {
  krlib::KrLockGuard hold(&lock_);
  if (receivedCount_ < kBucketMinEchoes) return 0;
  return windows_.Bucket(index);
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
  windows_.ClearHistogram();
}

std::string LoadStatistics::NoEchoNote(const LoadStatisticsSnapshot& summary) {
  if (summary.summaryEchoes == 0 && summary.summaryUnmatched > 0)
    return "Echoes came back from the VRX in the last 2 seconds, but none answered a packet sent";
  if (summary.receivedCount == 0) return "No echo has come back from the VRX yet";
  if (summary.summaryEchoes == 0) return "No echo came back from the VRX in the last 2 seconds";
  return std::string();
}

std::string LoadStatistics::GradeLoss(const double& percent) {
  return Grade(percent, kLossGradeBelow);
}

std::string LoadStatistics::GradeDelay(const double& ms) {
  return Grade(ms, kDelayGradeBelow);
}

std::string LoadStatistics::GradeJitter(const double& ms) {
  return Grade(ms, kJitterGradeBelow);
}

std::string LoadStatistics::GetCsvHeader() {
  return "Date, Time, CVN Public Address, txPkts, inFlight, LostToZan, LostFromZan, "
         "MaxConseqLossToZan, MaxConseqLossFromZan, Delay, Jitter";
}

std::string LoadStatistics::CsvField(const std::string& text) {
  // Control characters go as on the console: `cat` or `tail -f` of the file
  // must not retitle or clear the terminal. Line ends and tabs go with them.
  // Valid UTF-8 first, as the JSON file and the console have it: a byte of
  // no valid sequence is then one U+FFFD, not a '?'.
  std::string field = krlib::ReplaceControlChars(krlib::ToValidUtf8(text));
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
  const int inFlight = Clamp(InFlight(shown_.lostTo + shown_.lostFrom));
  const int numbers[] = {
      sentCount_,
      inFlight,
      Clamp(shown_.lostTo),
      Clamp(shown_.lostFrom),
      Clamp(shown_.longestTo),
      Clamp(shown_.longestFrom),
      summary_.NewestAverageDelay(),
      summary_.RecentLargestJitter(),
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
}

int LoadStatistics::LossRunBucket(int64_t a) { return LossFigures::RunBucket(a); }

bool LoadStatistics::MatchReply() {
  krlib::KrLockGuard hold(&lock_);
  lastEchoAnswered_ = false;
  if (echoList_.empty()) return true;
  const LoadEchoRecord echo = echoList_.front();
  overdue_.Advance(static_cast<uint32_t>(echo.receiveTick));
  const EchoVerdict verdict =
      identifier_.Identify(echo.seq, echo.echoedTick, echo.gatewayCount, echo.receiveTick,
                           runs_.JudgedEnd(), runEnded_);
  if (verdict.kind == EchoVerdict::kNothing) {
    echoList_.pop_front();
    summary_.AddUnmatched();
    return false;
  }
  lastEchoAnswered_ = true;
  const int64_t seq = verdict.seq;
  PacketSlot* const slot = ring_.Find(seq);
  if (verdict.kind == EchoVerdict::kDuplicate) {
    echoList_.pop_front();
    // A packet doubled on the way there was counted twice: that count is
    // carried by an echo, not lost.
    if (echo.gatewayCount != slot->gatewayCount) NoteCount(slot->numbering, echo.gatewayCount, seq);
    return false;
  }
  while (echoList_.size() > kEchoListMax) echoList_.pop_back();
  if (verdict.refiled >= 0) Refile(verdict.refiled, verdict.refiledTo);

  const int64_t count = echo.gatewayCount;
  const uint32_t roundTrip = TickDiff(echo.receiveTick, slot->sendTick);
  slot->gatewayCount = echo.gatewayCount;
  slot->numbering = verdict.numbering;
  slot->fourthWord = echo.fourthWord;
  slot->receiveTick = echo.receiveTick;
  slot->roundTrip = roundTrip;
  // Whatever became of its packet, the round trip tells how long echoes take.
  overdue_.AddRoundTrip(roundTrip);

  if (seq < runs_.JudgedEnd()) {
    // Judged lost already, and it stays lost: the echo tells only that it
    // reached the gateway, so it was lost on the way back.
    slot->late = true;
    Numbering* const numbering = identifier_.Find(verdict.numbering);
    if (numbering != nullptr && numbering->counts.NoteLate(count, seq, giveCounts_))
      runs_.MarkLate(seq);
    return !verdict.restart;
  }

  slot->answered = true;
  NoteCount(verdict.numbering, count, seq);
  ++receivedCount_;
  summary_.AddEcho(slot->OneWayDelay());
  return !verdict.restart;
}

bool LoadStatistics::LastEchoAnswered() const {
  krlib::KrLockGuard hold(&lock_);
  return lastEchoAnswered_;
}

int LoadStatistics::GetNewestEchoSequence() const {
  krlib::KrLockGuard hold(&lock_);
  return echoList_.empty() ? 0 : echoList_.front().seq;
}

void LoadStatistics::Summarize(int intervalMs) {
  krlib::KrLockGuard hold(&lock_);
  summary_.Summarize(intervalMs);
}

std::string LoadStatistics::GetPublicAddress() const {
  krlib::KrLockGuard hold(&lock_);
  return publicAddress_;
}

int LoadStatistics::GetCumulativeLossTo() const { return GetLostTo(); }

int LoadStatistics::GetCumulativeLossFrom() const { return GetLostFrom(); }

double LoadStatistics::GetEchoLossToPercent() const { return GetLossToPercent(); }

double LoadStatistics::GetEchoLossFromPercent() const { return GetLossFromPercent(); }

int LoadStatistics::GetOutOfSequenceCount() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(identifier_.OutOfSequence());
}

int LoadStatistics::GetDuplicateCount() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(identifier_.Duplicates());
}

int LoadStatistics::GetRestartCount() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(identifier_.Restarts());
}

int LoadStatistics::GetNewestAverageDelay() const {
  krlib::KrLockGuard hold(&lock_);
  return summary_.NewestAverageDelay();
}

int LoadStatistics::GetSmallestJitter() const {
  krlib::KrLockGuard hold(&lock_);
  return summary_.SmallestJitter();
}

int LoadStatistics::GetLargestJitter() const {
  krlib::KrLockGuard hold(&lock_);
  return summary_.LargestJitter();
}

int LoadStatistics::GetSummaryCount() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(summary_.SummaryCount());
}

int LoadStatistics::GetLossThisMinute() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(summary_.LossThisMinute());
}

std::vector<int> LoadStatistics::GetLossToRunHistogram() const {
  krlib::KrLockGuard hold(&lock_);
  return shown_.toRuns;
}

std::vector<int> LoadStatistics::GetLossFromRunHistogram() const {
  krlib::KrLockGuard hold(&lock_);
  return shown_.fromRuns;
}

int LoadStatistics::GetLongestLossToRun() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(shown_.longestTo);
}

int LoadStatistics::GetLongestLossFromRun() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(shown_.longestFrom);
}

std::vector<int> LoadStatistics::GetJitterHistory() const {
  krlib::KrLockGuard hold(&lock_);
  return std::vector<int>(summary_.JitterHistory().begin(), summary_.JitterHistory().end());
}

std::vector<JitterMinuteRecord> LoadStatistics::GetJitterPerMinute() const {
  krlib::KrLockGuard hold(&lock_);
  return std::vector<JitterMinuteRecord>(summary_.JitterPerMinute().begin(),
                                         summary_.JitterPerMinute().end());
}

std::vector<int> LoadStatistics::GetLossPerMinute() const {
  krlib::KrLockGuard hold(&lock_);
  return std::vector<int>(summary_.LossPerMinute().begin(), summary_.LossPerMinute().end());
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
  snapshot.lostTo = Clamp(shown_.lostTo);
  snapshot.lostFrom = Clamp(shown_.lostFrom);
  snapshot.judgedCount = Clamp(runs_.JudgedEnd());
  // As the loss figures have it, which the last judging brought up to date.
  snapshot.inFlight = Clamp(InFlight(shown_.lostTo + shown_.lostFrom));
  snapshot.lossToPercent = lossToPercent_;
  snapshot.lossFromPercent = lossFromPercent_;
  snapshot.shortWindow = windows_.Short();
  snapshot.longWindow = windows_.Long();
  snapshot.summaryEchoes = Clamp(summary_.SummaryEchoes());
  snapshot.summaryUnmatched = Clamp(summary_.SummaryUnmatched());
  // Both result sets judge losses the same way.
  snapshot.cumulativeLossTo = snapshot.lostTo;
  snapshot.cumulativeLossFrom = snapshot.lostFrom;
  snapshot.echoLossToPercent = lossToPercent_;
  snapshot.echoLossFromPercent = lossFromPercent_;
  snapshot.outOfSequence = Clamp(identifier_.OutOfSequence());
  snapshot.duplicates = Clamp(identifier_.Duplicates());
  snapshot.restarts = Clamp(identifier_.Restarts());
  snapshot.newestAverageDelay = summary_.NewestAverageDelay();
  snapshot.smallestJitter = summary_.SmallestJitter();
  snapshot.largestJitter = summary_.LargestJitter();
  snapshot.lossToRuns = shown_.toRuns;
  snapshot.lossFromRuns = shown_.fromRuns;
  snapshot.longestLossToRun = Clamp(shown_.longestTo);
  snapshot.longestLossFromRun = Clamp(shown_.longestFrom);
  snapshot.lossPerMinute.assign(summary_.LossPerMinute().begin(), summary_.LossPerMinute().end());
  snapshot.jitterHistory.assign(summary_.JitterHistory().begin(), summary_.JitterHistory().end());
  snapshot.jitterPerMinute.assign(summary_.JitterPerMinute().begin(),
                                  summary_.JitterPerMinute().end());
  return snapshot;
}
