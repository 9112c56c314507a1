/*
 * Turns the emulator's JSON-lines logs into structs. ReadLines keeps only complete lines. Each
 * line that parses to an object is copied field by field through the Field, Text, Int, Real and
 * Flag helpers, which fall back to a default for a missing or mistyped field. CountTotals recounts
 * totals from the load records, so they can be compared through operator== with the totals record
 * the emulator writes itself.
 */
#include "e2e/EmulatorLog.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#ifndef PICOJSON_USE_INT64
#error "picojson is built with PICOJSON_USE_INT64 throughout the project (top CMakeLists.txt)"
#endif
#include <picojson.h>

namespace e2e {

namespace {

// The complete lines of a file; a last line without its line end is still
// being written and is left out.
bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  size_t start = 0;
  while (true) {
    // On an unreadable file ReadLines returns false without touching lines. For example, "a\nb\nc"
    // yields "a" and "b"; "c" has no line end yet and is dropped.
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines->push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

const picojson::value& Field(const picojson::object& o, const char* name) {
  // A single static null lets a missing field be returned by reference. Every caller treats null
  // as absent.
  static const picojson::value kNull;
  const auto it = o.find(name);
  return it == o.end() ? kNull : it->second;
}

std::string Text(const picojson::object& o, const char* name) {
  const picojson::value& v = Field(o, name);
  return v.is<std::string>() ? v.get<std::string>() : std::string();
}

int64_t Int(const picojson::object& o, const char* name, int64_t absent) {
  const picojson::value& v = Field(o, name);
  if (v.is<int64_t>()) return v.get<int64_t>();
  // With PICOJSON_USE_INT64, integers arrive as int64. A number written with a fraction or
  // exponent is a double and is truncated toward zero, so 3.9 gives 3.
  if (v.is<double>()) return static_cast<int64_t>(v.get<double>());
  return absent;
}

double Real(const picojson::object& o, const char* name, double absent) {
  const picojson::value& v = Field(o, name);
  return v.is<double>() ? v.get<double>() : absent;
}

bool Flag(const picojson::object& o, const char* name) {
  const picojson::value& v = Field(o, name);
  return v.is<bool>() && v.get<bool>();
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Each byte comes from two hex digits, and a trailing odd digit is ignored: "0a1" gives {0x0a}.
  // A pair with no leading hex digit makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace

bool LoadTotals::operator==(const LoadTotals& o) const {
  // All eleven counters must match for two totals to compare equal.
  return std::tie(streams, received, droppedTo, droppedFrom, echoed, duplicated, reordered,
                  restarts, stranger, pending, toCopies) ==
         std::tie(o.streams, o.received, o.droppedTo, o.droppedFrom, o.echoed, o.duplicated,
                  o.reordered, o.restarts, o.stranger, o.pending, o.toCopies);
}

std::vector<PacketRecord> ReadPacketLog(const std::string& path) {
  std::vector<std::string> lines;
  std::vector<PacketRecord> out;
  if (!ReadLines(path, &lines)) return out;
  for (const std::string& line : lines) {
    picojson::value v;
    // A line that is not a JSON object is skipped rather than ending the read, so one stray line
    // does not lose the rest.
    if (!picojson::parse(v, line).empty() || !v.is<picojson::object>()) continue;
    const picojson::object& o = v.get<picojson::object>();
    PacketRecord r;
    r.tMs = Real(o, "t_ms", 0);
    r.service = Text(o, "service");
    r.proto = Text(o, "proto");
    r.event = Text(o, "event");
    r.local = Text(o, "local");
    r.localPort = static_cast<int>(Int(o, "local_port", 0));
    r.peer = Text(o, "peer");
    r.peerPort = static_cast<int>(Int(o, "peer_port", 0));
    r.bytes = FromHex(Text(o, "hex"));
    r.length = static_cast<size_t>(Int(o, "len", 0));
    r.answer = Text(o, "answer");
    out.push_back(std::move(r));
  }
  return out;
}

bool ReadGroundTruth(const std::string& path, std::vector<LoadRecord>* records,
                     LoadTotals* emulatorTotals, bool* haveTotals) {
  std::vector<std::string> lines;
  // Both outputs are reset first, so a false return leaves no records and haveTotals false.
  // emulatorTotals is written only when a totals record is found.
  records->clear();
  *haveTotals = false;
  if (!ReadLines(path, &lines)) return false;
  for (const std::string& line : lines) {
    picojson::value v;
    if (!picojson::parse(v, line).empty() || !v.is<picojson::object>()) continue;
    const picojson::object& o = v.get<picojson::object>();
    const picojson::value& totals = Field(o, "totals");
    // A line whose "totals" field is an object is the totals record, not a load record. If several
    // such lines appear, the last one wins.
    if (totals.is<picojson::object>()) {
      const picojson::object& t = totals.get<picojson::object>();
      *emulatorTotals = LoadTotals{Int(t, "streams", 0),      Int(t, "received", 0),
                                   Int(t, "dropped_to", 0),   Int(t, "dropped_from", 0),
                                   Int(t, "echoed", 0),       Int(t, "duplicated", 0),
                                   Int(t, "reordered", 0),    Int(t, "restarts", 0),
                                   Int(t, "stranger", 0),     Int(t, "pending", 0),
                                   Int(t, "to_copies", 0)};
      *haveTotals = true;
      continue;
    }
    LoadRecord r;
    r.stream = static_cast<int>(Int(o, "stream", 0));
    r.peer = Text(o, "peer");
    r.peerPort = static_cast<int>(Int(o, "peer_port", 0));
    r.index = Int(o, "i", 0);
    r.seq = static_cast<uint32_t>(Int(o, "seq", 0));
    r.tick = static_cast<uint32_t>(Int(o, "tick", 0));
    r.recvMs = Real(o, "recv_ms", 0);
    r.restart = Flag(o, "restart");
    r.fate = Text(o, "fate");
    // A missing field keeps -1, the value the header gives for "no such value", rather than a 0
    // that could pass for a real count or time.
    r.count = Int(o, "count", -1);
    r.echoSeq = Int(o, "echo_seq", -1);
    r.echoLen = Int(o, "echo_len", -1);
    r.delayMs = Int(o, "delay_ms", -1);
    r.dup = Flag(o, "dup");
    r.reordered = Flag(o, "reordered");
    r.stranger = Flag(o, "stranger");
    r.sentMs = Real(o, "sent_ms", -1);
    r.toCopy = Flag(o, "to_copy");
    r.handled = Int(o, "handled", -1);
    r.handledMs = Real(o, "handled_ms", -1);
    records->push_back(std::move(r));
  }
  // Records are in write order in the file. Sorting by (stream, index, toCopy) puts each original
  // just before its on-the-way copy, for example (1,4,false) < (1,4,true) < (1,5,false).
  std::sort(records->begin(), records->end(), [](const LoadRecord& a, const LoadRecord& b) {
    return std::tie(a.stream, a.index, a.toCopy) < std::tie(b.stream, b.index, b.toCopy);
  });
  return true;
}

// streams counts the distinct stream numbers seen. Each record counts once, as either received or
// a copy. dup, reordered and stranger count only on echoed records, matching how the emulator
// counts.
LoadTotals CountTotals(const std::vector<LoadRecord>& records) {
  LoadTotals t;
  std::set<int> streams;
  for (const LoadRecord& r : records) {
    streams.insert(r.stream);
    if (r.toCopy) {
      ++t.toCopies;
    } else {
      ++t.received;
    }
    if (r.restart) ++t.restarts;
    if (r.fate == "dropped_to") ++t.droppedTo;
    if (r.fate == "dropped_from") ++t.droppedFrom;
    if (r.fate == "pending") ++t.pending;
    if (r.fate == "echoed") {
      ++t.echoed;
      if (r.dup) ++t.duplicated;
      if (r.reordered) ++t.reordered;
      if (r.stranger) ++t.stranger;
    }
  }
  t.streams = static_cast<int64_t>(streams.size());
  return t;
}

}  // namespace e2e
