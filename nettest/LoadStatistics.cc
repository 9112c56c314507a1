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

// The histogram is shown only once this many echoes came back.
constexpr int kBucketMinEchoes = 50;

constexpr uint32_t kPacketIntervalMs = 1000 / StatsWindow::kPacketsPerSecond;
// How many packets away from its place in sequence the gateway may be seen
// to handle a packet, at most: a count no echo carried is looked for no
// further around its neighbours.
constexpr int64_t kReorderHorizon = 16;
// A gap this many packets behind the judged ones can no longer be given a
// count: its neighbours' neighbours are judged too.
constexpr int64_t kSettleLag = 2 * kReorderHorizon + 2;
// A repeat of a word answered more than this long before is no copy that
// merely took another way back: as long as the shortest time a packet is
// judged in, whatever the round trip.
constexpr int kStaleRepeatMs = OverdueRule::kMinOverdueMs;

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

std::string Grade(double value, const double (&below)[4]) {
  static const char* const kNames[4] = {"GREAT", "GOOD", "FAIR", "POOR"};
  // Written as "value < limit" so that NaN falls through to BAD.
  for (int i = 0; i < 4; ++i) {
    if (value < below[i]) return kNames[i];
  }
  return "BAD";
}

// The gateway numbers in 32 bits: a packet that reaches a gateway after the
// one it started a new numbering with is numbered below 0, that is 2^32 - 1
// and down, so words and offsets add up modulo 2^32.
int64_t WordPlus(int64_t a, int64_t b) { return static_cast<uint32_t>(a + b); }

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
  now_ = 0;
  haveNow_ = false;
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
  numberings_.assign(1, Numbering{});
  nextNumberingId_ = 1;
  ticksEchoed_ = false;
  staleEchoes_ = 0;
  reorderedTo_ = 0;
  newestSeq_ = -1;
  newestCount_ = -1;
  outOfSequence_ = 0;
  duplicates_ = 0;
  restarts_ = 0;
  lastEchoAnswered_ = false;
  summary_.Clear();
}

void LoadStatistics::SetNow(const int& tick) {
  krlib::KrLockGuard hold(&lock_);
  Advance(static_cast<uint32_t>(tick));
}

void LoadStatistics::Advance(uint32_t tick) {
  if (!haveNow_ || static_cast<int32_t>(tick - now_) > 0) now_ = tick;
  haveNow_ = true;
}

void LoadStatistics::SetRunEnded() {
  krlib::KrLockGuard hold(&lock_);
  if (runEnded_) return;
  runEnded_ = true;
  summary_.KeepLastSummarysEchoes();
}

int LoadStatistics::EndGraceMs(const int& tick) const {
  krlib::KrLockGuard hold(&lock_);
  if (static_cast<int64_t>(sentCount_) - receivedCount_ - runs_.Lost() <= 0) return 0;
  const PacketSlot* const youngest = ring_.Find(ring_.Top());
  if (youngest == nullptr) return 0;
  return overdue_.EndGraceMs(static_cast<int32_t>(TickDiff(tick, youngest->sendTick)));
}

int LoadStatistics::Clamp(int64_t value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// Round trips and when an echo is overdue

int LoadStatistics::OverdueMs() const { return overdue_.OverdueMs(runEnded_); }

bool LoadStatistics::Overdue(int sendTick, int ageMs) const {
  // A tick after the clock's is young, not four billion ms old.
  return haveNow_ && static_cast<int32_t>(TickDiff(static_cast<int>(now_), sendTick)) >= ageMs;
}

int64_t LoadStatistics::ReorderAllowance() const {
  // A packet that a later one overtakes on the way to the gateway is counted
  // after it; how far depends on how much the path's delay varies.
  const uint32_t spread = overdue_.LongestRoundTrip() - overdue_.ShortestRoundTrip();
  return static_cast<int64_t>(spread / kPacketIntervalMs) + 3;
}

int64_t LoadStatistics::ReorderReach() const {
  return std::min(std::max(reorderedTo_, ReorderAllowance()), kReorderHorizon);
}

bool LoadStatistics::ContinuesCounts(const Numbering& numbering, int64_t seq, int64_t count) const {
  const int64_t allowance = ReorderAllowance();
  const GatewayCounts& counts = numbering.counts;
  return counts.TopSeq() >= 0 && count >= counts.TopCount() - allowance &&
         count <= counts.TopCount() + std::max<int64_t>(0, seq - counts.TopSeq()) + allowance;
}

bool LoadStatistics::AboveCounts(const Numbering& numbering, int64_t seq, int64_t count) const {
  return numbering.firstSeq >= 0 && seq - numbering.firstSeq <= ReorderReach() &&
         count > numbering.firstCount + std::max<int64_t>(0, seq - numbering.firstSeq) +
                     ReorderAllowance();
}

bool LoadStatistics::HandledBeforeRestart(const Numbering& newer, const Numbering& older, int64_t offset,
                                          int64_t seq, int64_t count) const {
  return older.offset == offset && (newer.offset != offset || AboveCounts(newer, seq, count)) &&
         ContinuesCounts(older, seq, count);
}

// ---------------------------------------------------------------------------
// Slot accounting

void LoadStatistics::RecordSend(const int& seq, const int& sendTick) {
  krlib::KrLockGuard hold(&lock_);
  Advance(static_cast<uint32_t>(sendTick));
  // The packet whose slot this one takes is judged first, however young
  // it is: its slot is all that is known of it.
  if (static_cast<int64_t>(seq) - kSlotCount >= runs_.JudgedEnd()) Judge(static_cast<int64_t>(seq) - kSlotCount + 1);
  sentCount_ = seq;
  ring_.Record(seq, sendTick);
}

void LoadStatistics::SetSentCount(const int& nextSeq) {
  krlib::KrLockGuard hold(&lock_);
  sentCount_ = nextSeq;
}

LoadStatistics::Numbering* LoadStatistics::FindNumbering(int id) {
  for (Numbering& numbering : numberings_) {
    if (numbering.id == id) return &numbering;
  }
  return nullptr;
}

void LoadStatistics::NoteCount(int numberingId, int64_t count, int64_t seq) {
  Numbering* const numbering = FindNumbering(numberingId);
  if (numbering == nullptr) return;
  numbering->counts.Note(count, seq, [this](int64_t counts, int64_t lo, int64_t hi) {
    GiveCounts(counts, lo, hi);
  });
}

bool LoadStatistics::AroundKnown(int64_t lo, int64_t hi) const {
  // As far as the path has been seen to reorder, and as far as the spread
  // of its round trips lets it: an overtaken packet's echo may come after
  // its neighbours' and must not find its count settled.
  const int64_t reach = ReorderReach();
  const int64_t end = std::min<int64_t>(hi + reach + 1, sentCount_);
  for (int64_t s = std::max(lo - reach, runs_.JudgedEnd()); s < end; ++s) {
    const PacketSlot* const slot = ring_.Find(s);
    if (slot == nullptr || !slot->answered) return false;
  }
  return true;
}

void LoadStatistics::GiveCounts(int64_t counts, int64_t lo, int64_t hi) {
  CountPlacement::Place(runs_.Pending(), counts, lo, hi, reorderedTo_);
}

void LoadStatistics::CloseSettledGaps() {
  // A run is closed once an answered packet after it is judged, that is
  // once it ends before the judged packets do.
  runs_.CloseEndingBy(runEnded_ ? runs_.JudgedEnd() - 1 : runs_.JudgedEnd() - kSettleLag);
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
  const int overdue = OverdueMs();
  // Packets in sequence order, as long as their echo is overdue; one that
  // was never recorded (a sent count set past what was) is as well.
  int64_t end = std::max(runs_.JudgedEnd(), sent - kSlotCount);
  while (end < sent) {
    const PacketSlot* const slot = ring_.Find(end);
    // Once the run is over, a packet answered already is judged however
    // young: nothing more can change it.
    if (slot != nullptr && !Overdue(slot->sendTick, overdue) && !(runEnded_ && slot->answered))
      break;
    ++end;
  }
  Judge(end);
  RefreshLossFigures();
}

void LoadStatistics::Judge(int64_t end) {
  summary_.AddLoss(runs_.JudgeUpTo(end, ring_));
  for (Numbering& numbering : numberings_) {
    numbering.counts.Settle([this](int64_t lo, int64_t hi) { return AroundKnown(lo, hi); },
                            [this](int64_t counts, int64_t lo, int64_t hi) {
                              GiveCounts(counts, lo, hi);
                            });
  }
  CloseSettledGaps();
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
  const int inFlight = Clamp(static_cast<int64_t>(sentCount_) - receivedCount_ - shown_.lostTo - shown_.lostFrom);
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

bool LoadStatistics::Identify(const LoadEchoRecord& echo, int64_t* seq, int64_t* offset) const {
  // The word is unsigned on the wire; our numbers never leave the int range.
  const int64_t word = static_cast<uint32_t>(echo.seq);
  // The current numbering first, then the older ones (a late echo from
  // before a restart), each confirmed by the tick.
  for (auto it = numberings_.rbegin(); it != numberings_.rend(); ++it) {
    const PacketSlot* const slot = ring_.Find(WordPlus(word, it->offset));
    if (slot != nullptr && slot->sendTick == echo.echoedTick) {
      *seq = WordPlus(word, it->offset);
      *offset = it->offset;
      return true;
    }
  }
  // A gateway that echoes our ticks and answers with a word we do not know
  // has started its numbering anew: the tick finds the packet, among every
  // packet the ring holds (a slow path answers long after the send).
  if (ticksEchoed_) {
    int64_t found = 0;
    if (!ring_.FindByTick(echo.echoedTick, newestSeq_, &found)) return false;
    *seq = found;
    *offset = WordPlus(found, -word);
    return true;
  }
  // A gateway that does not echo the tick is taken at its word; once it has
  // repeated words of packets answered long ago, it numbers the stream anew
  // and nothing tells how: only a word of a packet still waiting for its
  // echo fits.
  const int64_t current = numberings_.back().offset;
  const int64_t named = WordPlus(word, current);
  const PacketSlot* const slot = ring_.Find(named);
  if (slot == nullptr) return false;
  if (staleEchoes_ >= kStaleEchoesUntrusted && (slot->answered || slot->late || named < runs_.JudgedEnd() ||
                          Overdue(slot->sendTick, OverdueMs())))
    return false;
  *seq = named;
  *offset = current;
  return true;
}

int LoadStatistics::NumberingOfLateEcho(int64_t offset, int64_t seq, int64_t count) {
  for (auto it = numberings_.rbegin(); it != numberings_.rend(); ++it) {
    if (it->offset != offset) continue;
    if (seq >= it->firstSeq) {
      const auto older = std::next(it);
      if (older != numberings_.rend() && HandledBeforeRestart(*it, *older, offset, seq, count)) continue;
      return it->id;
    }
    // Before the first answer known in this numbering, yet counted lower:
    // the restart came earlier than it showed. Its count is still to be
    // settled, as long as nothing is yet.
    if (count < it->firstCount) {
      it->firstSeq = seq;
      it->firstCount = count;
      it->counts.Lower(count);
      return it->id;
    }
    // Sent before the packet the restart showed with, yet handled after the
    // restart: its count is of this numbering, not of the one before (a
    // numbering of its own says so at once).
    const auto older = std::find_if(std::next(it), numberings_.rend(),
                                    [offset](const Numbering& e) { return e.offset == offset; });
    if (older == numberings_.rend() ||
        (it->firstSeq - seq <= ReorderReach() && count <= it->firstCount + ReorderAllowance() &&
         !ContinuesCounts(*older, seq, count)))
      return it->id;
  }
  return numberings_.front().id;
}

bool LoadStatistics::MatchReply() {
  krlib::KrLockGuard hold(&lock_);
  lastEchoAnswered_ = false;
  if (echoList_.empty()) return true;
  const LoadEchoRecord echo = echoList_.front();
  Advance(static_cast<uint32_t>(echo.receiveTick));
  int64_t seq = 0;
  int64_t offset = 0;
  PacketSlot* const slot = Identify(echo, &seq, &offset) ? ring_.Find(seq) : nullptr;
  const uint32_t roundTrip = slot != nullptr ? TickDiff(echo.receiveTick, slot->sendTick) : 0;
  // A gateway that does not echo our ticks and numbers anew repeats words
  // whose packets were answered long ago. One such echo may be a copy that
  // took its time (it carries the same count); echo after echo of them, and
  // its words name no packet any more, until one fits again.
  const bool stale = slot != nullptr && slot->answered && !ticksEchoed_ &&
                     static_cast<int32_t>(TickDiff(echo.receiveTick, slot->receiveTick)) >
                         kStaleRepeatMs;
  if (stale) ++staleEchoes_;
  if (slot == nullptr || (stale && echo.gatewayCount != slot->gatewayCount)) {
    echoList_.pop_front();
    summary_.AddUnmatched();
    return false;
  }
  lastEchoAnswered_ = true;
  if (slot->answered || slot->late) {
    ++duplicates_;
    echoList_.pop_front();
    // A packet doubled on the way there was counted twice: that count is
    // carried by an echo, not lost.
    if (echo.gatewayCount != slot->gatewayCount) NoteCount(slot->numbering, echo.gatewayCount, seq);
    return false;
  }
  while (echoList_.size() > kEchoListMax) echoList_.pop_back();
  if (slot->sendTick == echo.echoedTick) ticksEchoed_ = true;
  staleEchoes_ = 0;

  const int64_t count = echo.gatewayCount;
  bool restart = false;
  int numberingId = 0;
  // Two packets the gateway counted against their order tell how far it
  // handles packets out of sequence; a fall too far is a restart (below).
  const bool sameNumbering = offset == numberings_.back().offset && newestSeq_ >= 0;
  if (sameNumbering && seq > newestSeq_ && count < newestCount_ &&
      count >= newestCount_ - ReorderAllowance()) {
    reorderedTo_ = std::min(kReorderHorizon,
                            std::max({reorderedTo_, seq - newestSeq_, newestCount_ - count}));
  } else if (sameNumbering && seq < newestSeq_ && count > newestCount_) {
    reorderedTo_ = std::min(kReorderHorizon, std::max(reorderedTo_, newestSeq_ - seq));
  }
  // In order, but of the numbering before the restart the newest echoes
  // showed.
  const Numbering* const older = numberings_.size() >= 2 ? &numberings_[numberings_.size() - 2] : nullptr;
  if (seq > newestSeq_ && older != nullptr &&
      HandledBeforeRestart(numberings_.back(), *older, offset, seq, count)) {
    numberingId = older->id;
    newestSeq_ = seq;
  } else if (seq > newestSeq_) {
    // In order: a numbering we have not seen, a count this numbering has
    // given already (carried by another echo, or settled: the gateway gives
    // each count once), or a count that falls by more than reordering on the
    // way there explains, is a gateway that started again.
    Numbering& latest = numberings_.back();
    // Another numbering while the counts go on is the same restart: right
    // after it, its own numbering shows after a packet from before it that
    // reached the gateway late; later, a numbering seen before taken up
    // again (the gateway went back to numbering the stream as we do, on
    // such a late packet).
    if (offset != latest.offset && latest.firstSeq >= 0 &&
        (seq - latest.firstSeq <= ReorderReach() ||
         std::any_of(numberings_.begin(), numberings_.end() - 1,
                     [offset](const Numbering& e) { return e.offset == offset; })) &&
        ContinuesCounts(latest, seq, count) && !latest.counts.Carried(count))
      latest.offset = offset;
    // A fall into a count of this numbering that nothing carried or settled
    // yet fills a hole that a packet overtaken on the way there left, as
    // far as the farthest reordering we look for: the round trips seen at
    // the start of a run or numbering are too few to tell the path's spread.
    const bool fallTooFar =
        newestSeq_ >= 0 && count < newestCount_ - ReorderAllowance() &&
        !(count >= latest.counts.Frontier() && newestCount_ - count <= kReorderHorizon &&
          !latest.counts.Carried(count));
    // Until a count of this numbering is settled, its lowest one is only
    // guessed from its first echo, which a packet that overtook it on the
    // way there may follow with a lower count.
    if (offset == latest.offset && latest.firstSeq >= 0 && !fallTooFar) latest.counts.Lower(count);
    restart = offset != latest.offset || (latest.firstSeq >= 0 && count < latest.counts.Frontier()) ||
              latest.counts.Carried(count) || fallTooFar;
    // Counts below this one belong to packets before it, back to the answer
    // before it at most.
    const int64_t lowest = std::max<int64_t>(0, count - std::max<int64_t>(0, seq - newestSeq_ - 1));
    if (restart) {
      Numbering started;
      started.id = nextNumberingId_++;
      started.offset = offset;
      started.firstSeq = seq;
      started.firstCount = count;
      started.counts.StartAt(lowest);
      numberings_.push_back(started);
      while (numberings_.size() > kNumberingsKept) numberings_.pop_front();
      ++restarts_;
      newestCount_ = count;
    } else {
      Numbering& current = numberings_.back();
      if (current.firstSeq < 0) {
        // The run's first echo: a packet handled before it may have
        // overtaken it on the way there and lost its echo.
        current.firstSeq = seq;
        current.firstCount = count;
        current.counts.StartAt(std::max<int64_t>(0, lowest - ReorderReach()));
      }
      newestCount_ = std::max(newestCount_, count);
    }
    numberingId = numberings_.back().id;
    newestSeq_ = seq;
  } else {
    ++outOfSequence_;
    numberingId = NumberingOfLateEcho(offset, seq, count);
  }

  slot->gatewayCount = echo.gatewayCount;
  slot->numbering = numberingId;
  slot->fourthWord = echo.fourthWord;
  slot->receiveTick = echo.receiveTick;
  slot->roundTrip = roundTrip;
  // Whatever became of its packet, the round trip tells how long echoes take.
  overdue_.AddRoundTrip(roundTrip);

  if (seq < runs_.JudgedEnd()) {
    // Judged lost already, and it stays lost: the echo tells only that it
    // reached the gateway, so it was lost on the way back.
    slot->late = true;
    const Numbering* const numbering = FindNumbering(numberingId);
    if (numbering != nullptr && count >= numbering->counts.Frontier()) {
      NoteCount(numberingId, count, seq);
      LossRun* const gap = runs_.RunOf(seq);
      if (gap != nullptr && gap->from < gap->length) ++gap->from;
    }
    return !restart;
  }

  slot->answered = true;
  NoteCount(numberingId, count, seq);
  ++receivedCount_;
  summary_.AddEcho(slot->OneWayDelay());
  return !restart;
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

int LoadStatistics::GetCumulativeLossTo() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(shown_.lostTo);
}

int LoadStatistics::GetCumulativeLossFrom() const {
  krlib::KrLockGuard hold(&lock_);
  return Clamp(shown_.lostFrom);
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
  snapshot.inFlight = Clamp(static_cast<int64_t>(sentCount_) - receivedCount_ - shown_.lostTo -
                            shown_.lostFrom);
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
  snapshot.outOfSequence = Clamp(outOfSequence_);
  snapshot.duplicates = Clamp(duplicates_);
  snapshot.restarts = Clamp(restarts_);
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
