/*
 * Tests JsonReader::Parse against two demands: it refuses nesting deeper than
 * JsonReader::kMaxDepth, for arrays, objects and both mixed, and below that bound it reads the
 * same value that picojson::parse reads. An accepted text is checked by serializing the value
 * back, which gives the input again because every input here is compact.
 */
#include <gtest/gtest.h>

#include <string>

#include "NestedJson.h"
#include "resultlog/JsonReader.h"

namespace {

using jsontest::Nested;
using jsontest::Nesting;

constexpr std::size_t kMax = JsonReader::kMaxDepth;

TEST(JsonReaderTest, NestingOfObjectsAndArraysAlikeIsBounded) {
  for (Nesting nesting : {Nesting::kArrays, Nesting::kObjects, Nesting::kMixed}) {
    SCOPED_TRACE(jsontest::NestingName(nesting));
    // One level short of the bound, so that wrapping it in one more array or object reaches
    // exactly kMax.
    const std::string atBound = Nested(kMax - 1, nesting);
    const struct {
      const char* name;
      std::string text;
      bool parses;
    } cases[] = {
        {"one level", Nested(1, nesting), true},
        {"at the bound", Nested(kMax, nesting), true},
        {"one over the bound", Nested(kMax + 1, nesting), false},
        // Deep enough to overflow the stack of a parser without a bound.
        {"60,000 deep", Nested(60000, nesting), false},
        // A closed container gives its level back: siblings do not add up.
        {"siblings at the bound", "[" + atBound + "," + atBound + "," + atBound + "]", true},
        {"members at the bound", "{\"a\":" + atBound + ",\"b\":" + atBound + "}", true},
        {"a sibling over the bound", "[" + atBound + "," + Nested(kMax, nesting) + "]", false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      picojson::value value;
      const std::string error = JsonReader::Parse(c.text, value);
      // Only the first 80 characters of the error are shown, so the failure message stays short.
      EXPECT_EQ(c.parses, error.empty()) << error.substr(0, 80);
      if (c.parses) {
        EXPECT_EQ(c.text, value.serialize());
      }
    }
  }
}

// Numbers beyond the range of a double, such as 1e999 and -1e400, are refused. A 30-digit integer
// fits a double, with rounding, and is read.
TEST(JsonReaderTest, ReadsWhatPicojsonReadsAndRefusesNumbersNoDoubleHolds) {
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {R"({"log_name":"tcp","log_values":{"context":{"ip_address":"a\/b\"c\\ \u00e9"},)"
       R"("results":[{"port":"5060"},"x",true,null,-12,0.5]}})",
       true},
      {"123456789012345678901234567890", true},  // beyond 64 bits: a double all the same
      {"1e999", false},
      {"[-1e400]", false},
      {"{\"log_name\":", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    picojson::value ours;
    EXPECT_EQ(c.parses, JsonReader::Parse(c.text, ours).empty());
    if (!c.parses) continue;
    picojson::value theirs;
    // Any text the reader accepts must also be accepted by picojson, and the two values must
    // serialize alike.
    ASSERT_EQ("", picojson::parse(theirs, c.text));
    EXPECT_EQ(theirs.serialize(), ours.serialize());
  }
}

}  // namespace
