#pragma once
// Text helpers: date text, splitting, tokenising, key-value parsing,
// trimming and byte encodings.
//
// A trim set is a terminated text whose characters are removed from both
// ends of a piece; a null or empty trim set trims nothing.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/KROSA.h"

namespace krlib {

// Tokenize flags.
constexpr int kTokenizeKeepDelimiter = 1;  // end each piece cut at a delimiter with it
constexpr int kTokenizeSkipEmpty = 2;      // drop empty pieces

// The current local date and time as "14-Dec-2026 14:47:07PM" (day,
// English month abbreviation, year, 24-hour time, AM or PM), whatever the
// process locale. "DD-MM-YY HH:MM:SS" when the local time is unknown.
std::string GetDateTimeString();
// The same for a given time.
std::string GetDateTimeString(KROSA::TimeValue time);

// Pieces up to each delimiter: "a,,b" gives a, "" and b; a delimiter at
// the very end gives no empty last piece; an empty text gives none.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

// Pieces between delimiters, each trimmed by `trimSet`. Trimming and
// kTokenizeKeepDelimiter never go together (trimming wins). An empty last
// piece counts only after at least one delimiter and with flags 0, so
// "a," gives a and "", and "" gives nothing. A null text gives nothing.
std::vector<std::string> Tokenize(const char* text, char delimiter, const char* trimSet,
                                  int flags);

// Like Tokenize with a separator of several characters (which must not be
// empty); a null text or separator gives nothing.
std::vector<std::string> TokenizeStr(const char* text, const char* separator, const char* trimSet,
                                     int flags);

// Each item that tokenizes into exactly two pieces at `separator` becomes
// map[first] = second (a later key replaces an earlier one); other items
// are skipped.
std::map<std::string, std::string> ParseKeyValueList(const std::vector<std::string>& items,
                                                     char separator, const char* trimSet,
                                                     int flags);
std::map<std::string, std::string> ParseKeyValueListStr(const std::vector<std::string>& items,
                                                        const char* separator,
                                                        const char* trimSet, int flags);

// Narrows [begin, end) past characters of `trimSet` at both ends.
void TrimRange(const char*& begin, const char*& end, const char* trimSet);

// Trims `text` in place; returns it.
std::string& Trim(std::string& text, const char* trimSet);

// A copy without space characters (tabs stay).
std::string RemoveSpaces(const std::string& text);

std::string Join(const std::vector<std::string>& items, const std::string& separator);

// Cuts `text` in place: every delimiter becomes a terminator, and the
// result points at the start of each piece. A null text gives nothing.
std::vector<char*> SplitInPlace(char* text, char delimiter);

// Keeps the first of equal texts, order otherwise kept; returns `items`.
std::vector<std::string>& RemoveDuplicates(std::vector<std::string>& items);

// A decimal size with an optional suffix k, m or g (any case) for 2^10,
// 2^20, 2^30: "4g" gives 4294967296. Blanks around it are ignored. A
// negative number gives 0; a size past 64 bits gives the largest value.
std::uint64_t ParseSize(const char* text);

// y0 + (x - x0) * (y1 - y0) / (x1 - x0), truncating. x0 must differ from x1.
std::int64_t Interpolate64(std::int64_t x, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                           std::int64_t y1);

// Standard Base64 (RFC 4648, "+" and "/", "=" padding).
std::string Base64Encode(const std::uint8_t* data, std::size_t length);
std::string Base64Encode(const std::vector<std::uint8_t>& bytes);
// Skips characters outside the alphabet; an empty result when an "=" comes
// right after the first character of a group or the text ends in a group.
std::vector<std::uint8_t> Base64Decode(const char* text);

// Two hexadecimal digits per byte, high half first; upper-case digits
// unless `lowerCase`.
std::string HexEncode(const std::uint8_t* data, std::size_t length, bool lowerCase);
// The same with `separator` before every group of `groupSize` bytes but the
// first; a null or empty separator or a group size of 0 groups nothing.
std::string HexEncode(const std::uint8_t* data, std::size_t length, const char* separator,
                      std::size_t groupSize, bool lowerCase);
// Takes hexadecimal digits in pairs, skipping any other character; a last
// single digit is dropped.
std::vector<std::uint8_t> HexDecode(const char* text);

// The text with every control character that a terminal or a text viewer
// acts on replaced by '?', one '?' each: the C0 controls (bytes below 0x20),
// DEL (0x7F), and the C1 controls U+0080 to U+009F, whether UTF-8 encodes
// them (0xC2 0x80 to 0xC2 0x9F) or they stand as single bytes 0x80 to 0x9F
// that are no part of a valid UTF-8 sequence (as an 8-bit terminal reads
// them). Valid UTF-8 of any other character is kept whole, and so is every
// other byte. keepLineEnds keeps '\n'.
std::string ReplaceControlChars(const std::string& text, bool keepLineEnds = false);

// The text as valid UTF-8 (RFC 3629), for writers of formats that must be:
// valid UTF-8 is kept byte for byte, and each maximal invalid subpart (the
// longest start of a valid sequence that stands there, or else one byte)
// becomes one U+FFFD, as Unicode recommends. So "\xE2\x82" (a sequence cut
// short) gives one U+FFFD, "\xC0\xAF" (an overlong form) and "\xED\xA0"
// (half a surrogate) two each, since no valid sequence starts with them.
std::string ToValidUtf8(const std::string& text);

}  // namespace krlib
