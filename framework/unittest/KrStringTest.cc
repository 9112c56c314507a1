/*
 * Pins down the string helpers with tables of input and expected output, each walked in a loop
 * that streams the input into the failure message. Edge cases carry most of the weight: null and
 * empty input, trailing delimiters, flag bits, overflow that saturates, and malformed Base64, hex
 * and UTF-8. The date tests run under the UtcZone fixture so fixed times render alike on any
 * machine. One threaded test on the decoders depends on running before any other decode.
 */
#include "framework/KrString.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/unittest/ThreadFixture.h"

using namespace krlib;

namespace {

using Pieces = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Runs the date tests in universal time, whatever the machine's zone.
class UtcZone : public ::testing::Test {
 protected:
  // Remembers whether TZ was set and its text, then switches to UTC; tzset makes the C library's
  // time conversions read the changed variable at once.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) oldZone_ = old;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  // Restores TZ exactly as found, so an unset variable is unset again rather than left holding
  // some value.
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", oldZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Separates an unset TZ from one set to empty text, which oldZone_ alone could not.
  bool hadZone_ = false;
  std::string oldZone_;
};

TEST_F(UtcZone, DateTimeText) {
  struct Case {
    KROSA::TimeValue time;
    const char* text;
  };
  // Seconds since the epoch, rendered as day-month-year, then time, then AM or PM. Zero gives the
  // epoch itself. 4102444800 plus twelve hours needs a time type wider than 32 bits.
  const Case cases[] = {
      {1797259627LL, "14-Dec-2026 14:47:07PM"},  // the locale's 24-hour time, then PM
      {1797239103LL, "14-Dec-2026 09:05:03AM"},
      {0, "01-Jan-1970 00:00:00AM"},
      {4102444800LL + 12 * 3600, "01-Jan-2100 12:00:00PM"},  // past 2038
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, GetDateTimeString(c.time)) << c.time;
}

TEST_F(UtcZone, DateTimeTextUnknownTime) {
  // A time too large to convert yields the fixed placeholder text.
  EXPECT_EQ("DD-MM-YY HH:MM:SS", GetDateTimeString(std::numeric_limits<KROSA::TimeValue>::max()));
}

TEST(KrStringTest, CurrentDateTimeTextHasTheFixedForm) {
  // The current time is not fixed, so only the layout is checked, with loose digit classes:
  // seconds accept up to 69 and the hour is not tied to the suffix.
  const std::regex form("[0-3][0-9]-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-9]{4} "
                        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9](AM|PM)");
  const std::string text = GetDateTimeString();
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(KrStringTest, SplitString) {
  struct Case {
    const char* text;
    char delimiter;
    Pieces pieces;
  };
  // SplitString drops one trailing empty piece but keeps empty pieces elsewhere: "a,b," gives two
  // pieces, "," gives one empty piece, and empty text gives none.
  const Case cases[] = {
      {"a,,b", ',', {"a", "", "b"}},
      {"a,b,", ',', {"a", "b"}},
      {"", ',', {}},
      {"abc", ',', {"abc"}},
      {",", ',', {""}},
      {",a", ',', {"", "a"}},
      {"5060/SIP", '/', {"5060", "SIP"}},
      {"x;y", ';', {"x", "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pieces, SplitString(c.text, c.delimiter)) << c.text;
}

TEST(KrStringTest, Tokenize) {
  struct Case {
    const char* text;
    char delimiter;
    const char* trimSet;
    int flags;
    Pieces pieces;
  };
  // Flag bit 1 keeps each delimiter at the end of its piece and bit 2 drops empty pieces. Without
  // bit 2, a trailing delimiter leaves an empty last piece, unlike SplitString. A non-empty trim
  // set trims each piece and overrides bit 1. Text trimmed to nothing with no delimiter gives no
  // pieces.
  const Case cases[] = {
      {"a, b", ',', " ", 0, {"a", "b"}},
      {"a,", ',', " ", 0, {"a", ""}},
      {"", ',', " ", 0, {}},
      {",a", ',', " ", 0, {"", "a"}},
      {" , ", ',', " ", 0, {"", ""}},
      {" x = 1 ", '=', " ", 0, {"x", "1"}},
      {"a,b", ',', nullptr, 1, {"a,", "b"}},
      {"a,,b", ',', nullptr, 2, {"a", "b"}},
      {"a,", ',', nullptr, 2, {"a"}},
      {"a,", ',', nullptr, 1, {"a,"}},
      {",,", ',', nullptr, 1, {",", ","}},  // a kept delimiter is not an empty piece
      {",,", ',', nullptr, 3, {",", ","}},
      {"a, b", ',', " ", 1, {"a", "b"}},    // trimming drops the keep flag
      {"a,b", ',', "", 1, {"a,", "b"}},     // an empty trim set is no trim set
      {"  ", ',', " ", 0, {}},              // trimmed to nothing, no delimiter
      {"\tk\t,v", ',', " \t", 0, {"k", "v"}},
      {"a,b", ',', nullptr, 4, {"a", "b"}},  // unknown bits mean nothing
      {"a,b", '\0', nullptr, 0, {"a,b"}},    // a terminator never matches
      {nullptr, ',', " ", 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pieces, Tokenize(c.text, c.delimiter, c.trimSet, c.flags))
        << (c.text ? c.text : "(null)") << " flags " << c.flags;
  }
}

TEST(KrStringTest, TokenizeStr) {
  struct Case {
    const char* text;
    const char* separator;
    const char* trimSet;
    int flags;
    Pieces pieces;
  };
  // TokenizeStr splits only on the whole separator, so "a::b:c" splits once. Its flags mean what
  // they do in Tokenize. An empty separator leaves the text whole rather than matching at every
  // position. A null text or separator gives no pieces.
  const Case cases[] = {
      {"a::b:c", "::", nullptr, 0, {"a", "b:c"}},
      {"a :: b ::", "::", " ", 0, {"a", "b", ""}},
      {"a::b", "::", nullptr, 1, {"a::", "b"}},
      {"a::::b", "::", nullptr, 2, {"a", "b"}},
      {"a,b", ",", nullptr, 0, {"a", "b"}},  // one character: as Tokenize
      {"a,b", "", nullptr, 0, {"a,b"}},      // no endless match
      {nullptr, "::", nullptr, 0, {}},
      {"a::b", nullptr, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pieces, TokenizeStr(c.text, c.separator, c.trimSet, c.flags))
        << (c.text ? c.text : "(null)");
  }
}

TEST(KrStringTest, ParseKeyValueList) {
  // Items with no delimiter or with two are skipped, and a repeated key keeps its last value, so
  // "k=w" replaces "k=v".
  EXPECT_EQ((std::map<std::string, std::string>{{"k", "w"}}),
            ParseKeyValueList({"k=v", "bad", "x=1=2", "k=w"}, '=', " ", 0));

  // A gateway reply as the tests read it.
  const Pieces items = Tokenize("cvnip=192.0.2.7, rtpss = 40000 ,rtpis=100,", ',', " ", 0);
  const std::map<std::string, std::string> expected = {
      {"cvnip", "192.0.2.7"}, {"rtpss", "40000"}, {"rtpis", "100"}};
  EXPECT_EQ(expected, ParseKeyValueList(items, '=', " ", 0));

  // An empty value is kept, as for b, while an item with no separator at all is skipped.
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}),
            ParseKeyValueListStr({"a := 1", "b:=", "c"}, ":=", " ", 0));
}

TEST(KrStringTest, Trimming) {
  struct Case {
    const char* text;
    const char* trimSet;
    const char* trimmed;
  };
  // A null or empty trim set leaves the text as it is; otherwise every character in the set is
  // stripped from both ends, in any order.
  const Case cases[] = {
      {"  a b  ", " ", "a b"}, {"xxyxx", "x", "y"},  {"xxxx", "x", ""},
      {"  a  ", nullptr, "  a  "}, {"  a  ", "", "  a  "}, {"", " ", ""},
      {"-+a+-", "+-", "a"},
  };
  for (const Case& c : cases) {
    // Trim both changes the string in place and returns the result, so both are checked.
    std::string text = c.text;
    EXPECT_EQ(c.trimmed, Trim(text, c.trimSet)) << c.text;
    EXPECT_EQ(c.trimmed, text) << c.text;

    // TrimRange moves the two pointers inward over the same characters instead of copying them.
    const char* begin = c.text;
    const char* end = c.text + std::string(c.text).size();
    TrimRange(begin, end, c.trimSet);
    EXPECT_EQ(c.trimmed, std::string(begin, end)) << c.text;
  }
}

TEST(KrStringTest, SmallListHelpers) {
  // RemoveSpaces drops only the space character: the tab between a and b stays.
  EXPECT_EQ("a\tbc", RemoveSpaces(" a \tb c "));
  EXPECT_EQ("x, y", Join({"x", "y"}, ", "));
  EXPECT_EQ("", Join({}, ", "));
  EXPECT_EQ("x", Join({"x"}, ", "));

  // RemoveDuplicates keeps each first occurrence in its original order, changes the vector in
  // place and also returns it.
  Pieces items = {"a", "a", "a", "b", "a"};
  EXPECT_EQ((Pieces{"a", "b"}), RemoveDuplicates(items));
  EXPECT_EQ((Pieces{"a", "b"}), items);
  items = {"c", "b", "c", "a", "b"};
  EXPECT_EQ((Pieces{"c", "b", "a"}), RemoveDuplicates(items));
}

TEST(KrStringTest, SplitInPlace) {
  // SplitInPlace writes terminators over the delimiters and returns pointers into the buffer. The
  // first piece is the buffer itself, and a trailing delimiter gives a final empty piece.
  char text[] = "a,,bc,";
  const std::vector<char*> pieces = SplitInPlace(text, ',');
  ASSERT_EQ(4u, pieces.size());
  EXPECT_STREQ("a", pieces[0]);
  EXPECT_STREQ("", pieces[1]);
  EXPECT_STREQ("bc", pieces[2]);
  EXPECT_STREQ("", pieces[3]);
  EXPECT_EQ(text, pieces[0]);

  char plain[] = "abc";
  ASSERT_EQ(1u, SplitInPlace(plain, ',').size());
  EXPECT_TRUE(SplitInPlace(nullptr, ',').empty());
}

TEST(KrStringTest, ParseSize) {
  struct Case {
    const char* text;
    std::uint64_t size;
  };
  // The suffixes shown (b, k, M, g and G) multiply by 1, 1024, 1024^2 and 1024^3, and surrounding
  // spaces are ignored. Negative or missing numbers give 0. Products past 64 bits saturate:
  // 16777216g is 2^24 * 2^30 = 2^54, while 99999999999g overflows to the maximum.
  const Case cases[] = {
      {"1g", 1073741824ull},
      {"4g", 4294967296ull},  // past 32 bits
      {"3G", 3221225472ull},
      {"10b", 10},
      {"10", 10},
      {"  2k  ", 2048},
      {"5M", 5242880},
      {"0k", 0},
      {"-1k", 0},
      {"k", 0},
      {"", 0},
      {"   ", 0},
      {"16777216g", 18014398509481984ull},
      {"99999999999g", std::numeric_limits<std::uint64_t>::max()},
      // Without a suffix, up to the largest 64-bit value and no further.
      {"9223372036854775808", 9223372036854775808ull},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"99999999999999999999", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.size, ParseSize(c.text)) << c.text;
  EXPECT_EQ(0u, ParseSize(nullptr));
}

TEST(KrStringTest, Interpolate64) {
  struct Case {
    std::int64_t x, x0, x1, y0, y1, y;
  };
  // Results follow y0 + (x - x0) * (y1 - y0) / (x1 - x0), with the quotient truncated towards
  // zero. Mapping 1 from 0..3 onto 0..10 gives 10/3, so 3. In the last case the quotient is (2^64
  // - 1) / 2 = 2^63 - 1, and INT64_MIN plus that is -1.
  const Case cases[] = {
      {5, 0, 10, 0, 100, 50},
      {3, 0, 10, 0, 100, 30},
      {1, 0, 3, 0, 10, 3},       // truncates
      {-1, 0, 3, 0, 10, -3},     // towards zero
      {15, 10, 20, 100, 0, 50},  // falling
      {3000000000LL, 0, 6000000000LL, 0, 8000000000000LL, 4000000000000LL},
      // Differences beyond 64 bits, results within them.
      {0, INT64_MIN, INT64_MAX, 0, 10, 5},
      {1, 0, 2, INT64_MIN, INT64_MAX, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.y, Interpolate64(c.x, c.x0, c.x1, c.y0, c.y1)) << c.x;
}

// Must stay ahead of every other decode in this program: a lookup table
// built lazily on first use would be raced here (the thread sanitizer run
// reports it), whereas a table fixed at compile time has nothing to race.
TEST(KrStringTest, DecodersFromManyThreadsAtFirstUse) {
  constexpr int kThreads = 4;
  // Each thread counts down and then waits, so all four reach the decoders together rather than
  // one after another.
  krtest::Latch start(kThreads);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &start, &wrong] {
      start.CountDown();
      start.Wait();
      // HexDecode skips the ':' and the space and drops the lone last digit, so only two bytes
      // come back.
      if (HexDecode("4a:4B 7") != Bytes{0x4A, 0x4B}) ++wrong[t];
      if (Base64Decode("QUI=") != Bytes{0x41, 0x42}) ++wrong[t];
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
}

TEST(KrStringTest, Base64RoundTrip) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  // Each case must hold in both directions; "+/+/" exercises the two non-alphanumeric characters,
  // and "AP8=" padding after a zero byte.
  const Case cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      {{0xFB, 0xFF, 0xBF}, "+/+/"},
      {{0x00, 0xFF}, "AP8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, Base64Encode(c.bytes)) << c.text;
    EXPECT_EQ(c.bytes, Base64Decode(c.text)) << c.text;
  }
}

TEST(KrStringTest, Base64DecodeOddInput) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  // Characters outside the alphabet and leading '=' are skipped, and decoding carries on after
  // padding, so "Zm8=Zm8=" joins two groups. Ending inside a group, or padding right after a
  // group's first character, makes the whole result empty, even where "Zm9vY" starts with a
  // complete group.
  const Case cases[] = {
      {"QUI=", {0x41, 0x42}},
      {"QQ", {}},    // ends inside a group
      {"Q=", {}},    // "=" right after the first character
      {"QQ==", {0x41}},
      {"Zm9v\nYmFy", {'f', 'o', 'o', 'b', 'a', 'r'}},  // foreign characters skipped
      {"Zm8=Zm8=", {'f', 'o', 'f', 'o'}},
      {"=Zm9v", {'f', 'o', 'o'}},
      {"Zm9vY", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, Base64Decode(c.text)) << c.text;
  EXPECT_TRUE(Base64Decode(nullptr).empty());
}

TEST(KrStringTest, Hex) {
  // The last bool picks lowercase. The grouped form puts the separator after every given number of
  // bytes; an empty or null separator, or a group of 0, gives ungrouped text.
  const std::uint8_t bytes[] = {0x4A, 0x4B, 0x00, 0xFF, 0x10};
  EXPECT_EQ("4A4B00FF10", HexEncode(bytes, sizeof bytes, false));
  EXPECT_EQ("4a4b00ff10", HexEncode(bytes, sizeof bytes, true));
  EXPECT_EQ("4A4B:00FF:10", HexEncode(bytes, sizeof bytes, ":", 2, false));
  EXPECT_EQ("4a 4b 00 ff 10", HexEncode(bytes, sizeof bytes, " ", 1, true));
  EXPECT_EQ("4A4B00FF10", HexEncode(bytes, sizeof bytes, "", 2, false));
  EXPECT_EQ("4A4B00FF10", HexEncode(bytes, sizeof bytes, nullptr, 2, false));
  EXPECT_EQ("4A4B00FF10", HexEncode(bytes, sizeof bytes, ":", 0, false));
  EXPECT_EQ("", HexEncode(bytes, 0, false));

  struct Case {
    const char* text;
    Bytes bytes;
  };
  // Only 0-9, a-f and A-F count as digits. Anything else is skipped, the remaining digits pair up
  // in order, and an unpaired last digit is dropped: "g0x1" leaves "01".
  const Case cases[] = {
      {"4a:4B 7", {0x4A, 0x4B}},
      {"4A4B00FF10", {0x4A, 0x4B, 0x00, 0xFF, 0x10}},
      {"g0x1", {0x01}},  // "g" and "x" are no digits
      {"", {}},
      {"\xff" "af", {0xAF}},  // bytes above 0x7F are no digits either
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, HexDecode(c.text)) << c.text;
  EXPECT_TRUE(HexDecode(nullptr).empty());
}

}  // namespace

namespace {

TEST(KrStringTest, ReplaceControlChars) {
  struct Case {
    const char* name;
    std::string text;
    std::string replaced;
  };
  // Every C0 control, DEL and C1 control becomes one '?' per byte, whether the C1 control arrives
  // as a two-byte UTF-8 sequence or as a raw byte. A byte in 0x80..0x9F outside a valid sequence
  // counts as C1, so a broken sequence keeps its lead byte but loses such continuation bytes.
  const Case cases[] = {
      {"plain text", "gw-1.example 192.0.2.10 [::1]:5060", "gw-1.example 192.0.2.10 [::1]:5060"},
      // A title change, a bell and a screen clear, each byte its own '?'.
      {"C0 controls and DEL", "\x1b]0;pwned\x07x\x1b[2J\r\n\t\x01\x7f", "?]0;pwned?x?[2J?????"},
      {"C1 controls as UTF-8", "a\xC2\x80" "b\xC2\x9B" "1mc\xC2\x9F", "a?b?1mc?"},
      {"C1 controls as single bytes", "a\x80" "b\x9B" "2Jc\x9F", "a?b?2Jc?"},
      // Valid UTF-8 whose later bytes lie in 0x80..0x9F stays whole.
      {"valid UTF-8",
       "\xC2\xA0\xC3\xA9\xC3\x9B\xE2\x82\xAC\xED\x9F\xBF\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF",
       "\xC2\xA0\xC3\xA9\xC3\x9B\xE2\x82\xAC\xED\x9F\xBF\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF"},
      // Other bytes outside valid UTF-8 are printable to an 8-bit terminal.
      {"single bytes 0xA0 and up", "caf\xE9 \xA0\xFF", "caf\xE9 \xA0\xFF"},
      {"a sequence cut short", "\xE2\x82" "x\xF0\x9D\x84", "\xE2?x\xF0??"},
      {"an overlong form", "\xC0\x9B" "\xE0\x80\x9B", "\xC0?\xE0??"},
      {"a surrogate", "\xED\xA0\x80", "\xED\xA0?"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xF4???"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.replaced, ReplaceControlChars(c.text));
  }
  // Only line ends are kept on request.
  EXPECT_EQ("a\nb?c?", ReplaceControlChars("a\nb\rc\x9B", true));
}

}  // namespace

namespace {

TEST(KrStringTest, ToValidUtf8) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string text;
    std::string valid;
  };
  // Invalid input is replaced by U+FFFD per maximal subpart. The longest start of a valid sequence
  // becomes one replacement and any other bad byte its own. So "\xE2\x82" gives one, while a
  // surrogate's three bytes give three, since no valid sequence begins with its first two.
  const Case cases[] = {
      {"empty", "", ""},
      // Controls and NUL are valid UTF-8: escaping them is the writer's part.
      {"ASCII", std::string("a\0\x1b\x7f z", 6), std::string("a\0\x1b\x7f z", 6)},
      // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFD, U+FFFF, U+10000, U+10FFFF.
      {"valid sequences at the edges of their ranges",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xEF\xBF\xBF"
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xEF\xBF\xBF"
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"a gateway's bytes", "rtpss=\xff\xfe" "1", "rtpss=" + r + r + "1"},
      {"stray continuation bytes", "a\x80\xBF" "b", "a" + r + r + "b"},
      {"bytes that no sequence holds", "\xC0\xC1\xF5\xFF", r + r + r + r},
      // No valid sequence starts with an overlong form's first two bytes.
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF",
       r + r + r + r + r + r + r + r + r},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", r + r + r + r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      // The start of a valid sequence is one subpart, however long.
      {"sequences cut short", "\xE2\x82" "x\xF0\x9F\x98\xE2\x82\xC3\xA9\xF4\x8F\xBF",
       r + "x" + r + r + "\xC3\xA9" + r},
      {"a lead byte before a lead byte", "\xC3\xC3\xA9", r + "\xC3\xA9"},
      {"Unicode's example of maximal subparts",
       "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second call feeds back the expected output, so a valid string must pass through
    // unchanged.
    EXPECT_EQ(c.valid, ToValidUtf8(c.text));
    // What it gives is valid and stays as it is.
    EXPECT_EQ(c.valid, ToValidUtf8(c.valid));
  }
}

}  // namespace
