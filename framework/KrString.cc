/*
 * String helpers: splitting and tokenizing with optional trimming, key-value parsing, trimming,
 * size parsing with k, m and g suffixes, overflow-free interpolation, Base64 and hex coding,
 * locale-independent time text, and UTF-8 checking. Tokenize and TokenizeStr share one loop,
 * TokenizeWith, that takes a function finding the next separator. The key-value parsers run each
 * item through those tokenizers and keep only items that split into exactly two pieces.
 * ReplaceControlChars and ToValidUtf8 both judge bytes of 0x80 and up through Utf8Sequence. The
 * lookup tables are built at compile time, so no call order is needed.
 */
#include "framework/KrString.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <unordered_set>

namespace krlib {
namespace {

// The '\0' test is needed because strchr finds a set's own terminator, which would put '\0' in
// every set.
bool InSet(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// A null or empty set means no trimming at all.
bool HasTrimSet(const char* trimSet) { return trimSet != nullptr && *trimSet != '\0'; }

// Shared body of Tokenize and TokenizeStr: `find` answers the next
// separator at or after a position, or null; a separator is `sepLength`
// characters long.
template <class Find>
std::vector<std::string> TokenizeWith(const char* text, std::size_t sepLength, Find find,
                                      const char* trimSet, int flags) {
  std::vector<std::string> pieces;
  if (text == nullptr) return pieces;
  const bool trim = HasTrimSet(trimSet);
  // With trimming on, separators are never appended to pieces.
  if (trim) flags &= ~kTokenizeKeepDelimiter;
  const char* const end = text + std::strlen(text);

  // Trimming is applied to each piece's own range, not to the text as a whole.
  auto cut = [&](const char* begin, const char* stop) {
    if (trim) TrimRange(begin, stop, trimSet);
    return std::string(begin, stop);
  };

  const char* pos = text;
  for (const char* hit = find(pos, end); hit != nullptr; hit = find(pos, end)) {
    std::string piece = cut(pos, hit);
    if (flags & kTokenizeKeepDelimiter) piece.append(hit, sepLength);
    // With kTokenizeSkipEmpty, a piece that is empty after trimming is dropped.
    if (!(flags & kTokenizeSkipEmpty) || !piece.empty()) pieces.push_back(std::move(piece));
    pos = hit + sepLength;
  }

  std::string last = cut(pos, end);
  const bool plain = (flags & (kTokenizeKeepDelimiter | kTokenizeSkipEmpty)) == 0;
  // The trailing piece is kept when it is not empty, or in plain mode once a separator was found.
  // So "a," gives {"a", ""}, "," gives {"", ""}, "a" gives {"a"} and "" gives no pieces.
  if (!last.empty() || (plain && !pieces.empty())) pieces.push_back(std::move(last));
  return pieces;
}

template <class Split>
std::map<std::string, std::string> ParsePairs(const std::vector<std::string>& items, Split split) {
  std::map<std::string, std::string> pairs;
  for (const std::string& item : items) {
    std::vector<std::string> pieces = split(item.c_str());
    // A later item with the same key overwrites an earlier one. In plain mode "k=" gives the pair
    // k to "", but with kTokenizeSkipEmpty it yields one piece and is skipped, as "k=v=w" is.
    if (pieces.size() == 2) pairs[pieces[0]] = std::move(pieces[1]);
  }
  return pairs;
}

constexpr const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each character, -1 for characters outside the alphabet. Built at
// compile time so that first use from several threads reads a finished table.
constexpr std::array<std::int8_t, 256> MakeBase64Table() {
  std::array<std::int8_t, 256> table{};
  // The value -1 marks characters outside the alphabet, which Base64Decode skips.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 256> kBase64Values = MakeBase64Table();

constexpr std::array<std::int8_t, 256> MakeHexTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  // Both letter cases map to the same values.
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['A' + i] = static_cast<std::int8_t>(10 + i);
    table['a' + i] = static_cast<std::int8_t>(10 + i);
  }
  return table;
}
constexpr std::array<std::int8_t, 256> kHexValues = MakeHexTable();

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string GetDateTimeString() { return GetDateTimeString(std::time(nullptr)); }

std::string GetDateTimeString(KROSA::TimeValue time) {
  std::tm local;
  // A failed conversion or a month outside 0 to 11 gives the fixed placeholder, so kMonths is
  // never indexed out of range.
  if (KROSA::LocalTime(time, &local) == nullptr || local.tm_mon < 0 || local.tm_mon > 11) {
    return "DD-MM-YY HH:MM:SS";
  }
  // "%d-%b-%Y %X%p" as the C locale writes it, formed by hand so that
  // neither the process locale nor a locale change on another thread can
  // alter the text that files carry.
  char text[80];
  // The hour is written from 0 to 23, followed directly by AM or PM: hour 14 gives "14:05:09PM".
  KROSA::Snprintf(text, sizeof text, "%02d-%s-%d %02d:%02d:%02d%s", local.tm_mday,
                  kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, local.tm_hour < 12 ? "AM" : "PM");
  return text;
}

// An empty text gives no pieces. Leading or doubled delimiters give empty pieces, but a trailing
// one does not: ",a" gives {"", "a"}, while "a," gives {"a"}.
std::vector<std::string> SplitString(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t hit = text.find(delimiter, pos);
    if (hit == std::string::npos) {
      pieces.push_back(text.substr(pos));
      break;
    }
    pieces.push_back(text.substr(pos, hit - pos));
    pos = hit + 1;
  }
  return pieces;
}

std::vector<std::string> Tokenize(const char* text, char delimiter, const char* trimSet,
                                  int flags) {
  // memchr within the text: a terminator as delimiter simply never matches.
  auto find = [delimiter](const char* from, const char* end) -> const char* {
    // The search is bounded by end, so it never reads past the terminator.
    return static_cast<const char*>(std::memchr(from, delimiter, static_cast<std::size_t>(end - from)));
  };
  return TokenizeWith(text, 1, find, trimSet, flags);
}

std::vector<std::string> TokenizeStr(const char* text, const char* separator, const char* trimSet,
                                     int flags) {
  // A null text or separator gives no pieces.
  if (text == nullptr || separator == nullptr) return {};
  const std::size_t sepLength = std::strlen(separator);
  // A one-character separator takes the memchr path.
  if (sepLength == 1) return Tokenize(text, separator[0], trimSet, flags);
  // An empty separator would match everywhere without moving on; it
  // matches nowhere instead.
  auto find = [separator, sepLength](const char* from, const char*) -> const char* {
    // strstr runs to the terminator, which TokenizeWith's end marks, so the end argument is not
    // needed.
    return sepLength == 0 ? nullptr : std::strstr(from, separator);
  };
  return TokenizeWith(text, sepLength, find, trimSet, flags);
}

std::map<std::string, std::string> ParseKeyValueList(const std::vector<std::string>& items,
                                                     char separator, const char* trimSet,
                                                     int flags) {
  // Each item is split with the same trim set and flags as a whole list would be.
  return ParsePairs(items, [&](const char* item) { return Tokenize(item, separator, trimSet, flags); });
}

std::map<std::string, std::string> ParseKeyValueListStr(const std::vector<std::string>& items,
                                                        const char* separator,
                                                        const char* trimSet, int flags) {
  return ParsePairs(items,
                    [&](const char* item) { return TokenizeStr(item, separator, trimSet, flags); });
}

// Moves begin forward and end backward over characters in the set. A range made only of such
// characters ends with begin equal to end.
void TrimRange(const char*& begin, const char*& end, const char* trimSet) {
  if (!HasTrimSet(trimSet)) return;
  while (begin < end && InSet(*begin, trimSet)) ++begin;
  while (begin < end && InSet(end[-1], trimSet)) --end;
}

std::string& Trim(std::string& text, const char* trimSet) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  TrimRange(begin, end, trimSet);
  // Builds a new string from the range, since begin and end point into text's own buffer.
  text = std::string(begin, end);
  return text;
}

// Only the space character is removed; tabs and other blanks stay.
std::string RemoveSpaces(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != ' ') result.push_back(c);
  }
  return result;
}

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string result;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) result += separator;
    result += items[i];
  }
  return result;
}

// Each delimiter is overwritten with a terminator, and the pointers point into the caller's
// buffer, so they are valid only as long as that buffer is. A non-null text gives at least one
// piece: "a,,b," gives "a", "", "b" and "". A '\0' delimiter returns the whole text as its only
// piece.
std::vector<char*> SplitInPlace(char* text, char delimiter) {
  std::vector<char*> pieces;
  if (text == nullptr) return pieces;
  pieces.push_back(text);
  if (delimiter == '\0') return pieces;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == delimiter) {
      *p = '\0';
      pieces.push_back(p + 1);
    }
  }
  return pieces;
}

// Keeps the first occurrence of each string, in its original order.
std::vector<std::string>& RemoveDuplicates(std::vector<std::string>& items) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(items.size());
  for (std::string& item : items) {
    if (seen.insert(item).second) kept.push_back(std::move(item));
  }
  items.swap(kept);
  return items;
}

// ParseSize: "4k" gives 4096, and "1.5M" gives 1048576 because digits stop at '.'. Empty, negative
// or digit-free text gives 0, and results too large saturate at the largest 64-bit value.
std::uint64_t ParseSize(const char* text) {
  if (text == nullptr) return 0;
  const char* begin = text;
  const char* end = text + std::strlen(text);
  // Only spaces are trimmed here, so the suffix must be the last character before any trailing
  // spaces.
  TrimRange(begin, end, " ");
  if (begin == end) return 0;

  std::uint64_t multiplier = 1;
  switch (end[-1]) {
    case 'g':
    case 'G':
      multiplier = 1ull << 30;
      break;
    case 'm':
    case 'M':
      multiplier = 1ull << 20;
      break;
    case 'k':
    case 'K':
      multiplier = 1ull << 10;
      break;
    default:
      break;
  }
  // The leading decimal number, as the C library reads one (blanks, then a
  // sign), but saturating at 64 unsigned bits rather than at the largest
  // signed value.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  const char* p = begin;
  while (p != end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::uint64_t value = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    const auto digit = static_cast<std::uint64_t>(*p - '0');
    // Once the next digit would overflow, the value saturates and stays at kLargest for the
    // remaining digits.
    value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
  }
  if (negative || value == 0) return 0;
  // The suffix multiplication saturates the same way.
  return value > kLargest / multiplier ? kLargest : value * multiplier;
}

std::int64_t Interpolate64(std::int64_t x, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                           std::int64_t y1) {
  // Equal x0 and x1 would divide by zero, so the result is y0.
  if (x0 == x1) return y0;
  // The differences and their product can pass 64 bits where the result
  // does not: all of it is done in 128 bits.
  using Wide = __int128;
  // Integer division truncates toward zero: x=1 on 0..3 mapped to 0..10 gives 3.
  const Wide step = (Wide{x} - x0) * (Wide{y1} - y0) / (Wide{x1} - x0);
  return static_cast<std::int64_t>(Wide{y0} + step);
}

std::string Base64Encode(const std::uint8_t* data, std::size_t length) {
  std::string text;
  // Four characters for each three bytes, rounded up: 4 bytes give 8 characters.
  text.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    text.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
    text.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
    text.push_back(kBase64Alphabet[(group >> 6) & 0x3F]);
    text.push_back(kBase64Alphabet[group & 0x3F]);
  }
  const std::size_t rest = length - i;
  if (rest > 0) {
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=". The byte 0x4D gives "TQ==".
    const std::uint32_t group = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    text.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
    text.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
    text.push_back(rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=');
    text.push_back('=');
  }
  return text;
}

std::string Base64Encode(const std::vector<std::uint8_t>& bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}

// state counts the characters inside a four-character group. Each character after the first
// completes one byte from previous and the current value. Characters outside the alphabet, such as
// line breaks, are skipped.
std::vector<std::uint8_t> Base64Decode(const char* text) {
  std::vector<std::uint8_t> bytes;
  if (text == nullptr) return bytes;
  int state = 0;
  int previous = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '=') {
      // An '=' after one character of a group is an error. After two or three characters it closes
      // the group, and at the start of a group it is ignored.
      if (state == 1) return {};
      if (state >= 2) state = 0;
      continue;
    }
    const int value = kBase64Values[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    switch (state) {
      case 0:
        break;
      case 1:
        bytes.push_back(static_cast<std::uint8_t>((previous << 2) | (value >> 4)));
        break;
      case 2:
        bytes.push_back(static_cast<std::uint8_t>((previous << 4) | (value >> 2)));
        break;
      default:
        bytes.push_back(static_cast<std::uint8_t>((previous << 6) | value));
        break;
    }
    previous = value;
    state = (state + 1) % 4;
  }
  // Unpadded input such as "TQ" ends mid-group and gives an empty result, the same as an error.
  // "TQ==" gives {0x4D}.
  if (state != 0) return {};
  return bytes;
}

std::string HexEncode(const std::uint8_t* data, std::size_t length, bool lowerCase) {
  return HexEncode(data, length, nullptr, 0, lowerCase);
}

std::string HexEncode(const std::uint8_t* data, std::size_t length, const char* separator,
                      std::size_t groupSize, bool lowerCase) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  // Grouping needs a non-empty separator and a group size above 0. Bytes 01 02 03 with ":" and a
  // group size of 2 give "0102:03".
  const bool grouped = separator != nullptr && *separator != '\0' && groupSize > 0;
  std::string text;
  // The reservation does not count separators; it only sets the starting capacity.
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    if (grouped && i > 0 && i % groupSize == 0) text += separator;
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0F]);
  }
  return text;
}

// Characters that are not hex digits are skipped, so separators pass, and an odd final digit is
// dropped: "0A:ff:1" gives {0x0A, 0xFF}.
std::vector<std::uint8_t> HexDecode(const char* text) {
  std::vector<std::uint8_t> bytes;
  if (text == nullptr) return bytes;
  int high = -1;
  for (const char* p = text; *p != '\0'; ++p) {
    const int value = kHexValues[static_cast<unsigned char>(*p)];
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>((high << 4) | value));
      high = -1;
    }
  }
  return bytes;
}

namespace {

bool InRange(const std::string& text, std::size_t i, unsigned low, unsigned high) {
  // Past the end counts as out of range, so a sequence cut short by the end of the text is
  // invalid.
  if (i >= text.size()) return false;
  const unsigned byte = static_cast<unsigned char>(text[i]);
  return byte >= low && byte <= high;
}

// What starts at text[i], a byte of 0x80 and up: a valid UTF-8 sequence of
// two to four bytes (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF), or else the longest start of one that stands there, which is at
// least the byte itself (Unicode's maximal subpart).
struct Utf8Run {
  std::size_t length;
  bool valid;
};

// Called only for bytes of 0x80 and up. Leads 0x80 to 0xC1 and 0xF5 to 0xFF never start a
// sequence. The lowered or raised bounds for E0, ED, F0 and F4 exclude overlong forms, surrogates
// and code points past U+10FFFF. A failure at byte k reports length k: E2 82 followed by 'A' gives
// {2, false}.
Utf8Run Utf8Sequence(const std::string& text, std::size_t i) {
  const unsigned lead = static_cast<unsigned char>(text[i]);
  // The range of the byte after the lead, and how many bytes follow it.
  unsigned low = 0x80;
  unsigned high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  if (!InRange(text, i + 1, low, high)) return {1, false};
  for (std::size_t k = 2; k < length; ++k) {
    if (!InRange(text, i + k, 0x80, 0xBF)) return {k, false};
  }
  return {length, true};
}

}  // namespace

std::string ReplaceControlChars(const std::string& text, bool keepLineEnds) {
  std::string safe;
  safe.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // Carriage return and tab are replaced too; only a line feed can be kept, and only when
      // keepLineEnds is set.
      const bool control = (byte < 0x20 && !(byte == '\n' && keepLineEnds)) || byte == 0x7F;
      safe += control ? '?' : static_cast<char>(byte);
      ++i;
      continue;
    }
    const Utf8Run run = Utf8Sequence(text, i);
    if (!run.valid) {
      // A byte of no valid sequence: 0x80 to 0x9F is a C1 control to an
      // 8-bit terminal (0x9B opens a control sequence like ESC [).
      safe += byte <= 0x9F ? '?' : static_cast<char>(byte);
      // Only one byte is consumed, so each later byte of a broken sequence is judged on its own.
      // Bytes 0xA0 and up of no valid sequence are copied as they are, so the result need not be
      // valid UTF-8.
      ++i;
    } else if (byte == 0xC2 && InRange(text, i + 1, 0x80, 0x9F)) {
      // U+0080 to U+009F: the C1 controls as UTF-8 terminals read them.
      safe += '?';
      // Both bytes of C2 80 to C2 9F become a single '?'.
      i += run.length;
    } else {
      safe.append(text, i, run.length);
      i += run.length;
    }
  }
  return safe;
}

// Each invalid run becomes one U+FFFD, so E2 82 41 becomes EF BF BD followed by 'A'. ASCII bytes,
// control characters included, pass unchanged.
std::string ToValidUtf8(const std::string& text) {
  std::string valid;
  valid.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      valid += text[i];
      ++i;
      continue;
    }
    const Utf8Run run = Utf8Sequence(text, i);
    if (run.valid) {
      valid.append(text, i, run.length);
    } else {
      valid += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
    }
    i += run.length;
  }
  return valid;
}

}  // namespace krlib
