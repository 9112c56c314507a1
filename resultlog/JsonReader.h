#ifndef CVN_RESULTLOG_JSONREADER_H
#define CVN_RESULTLOG_JSONREADER_H

#include <picojson.h>

#include <cstddef>
#include <string>

// Parses JSON text that comes from outside the program (a results file to
// replay). picojson's own parser bounds the nesting of arrays only: a line of
// objects nested some 50,000 deep overflows the stack while it parses. Here
// objects and arrays count alike against one bound, and a number that no
// double holds is refused instead of thrown.
class JsonReader {
 public:
  // Objects and arrays inside each other at most this deep; the records the
  // programs write nest four deep.
  static constexpr std::size_t kMaxDepth = 100;

  // Parses the one JSON value at the start of `text` into `out` (white space
  // and anything after it are not read). Empty when it parsed, else why not;
  // `out` is then unspecified.
  static std::string Parse(const std::string& text, picojson::value& out);
};

#endif  // CVN_RESULTLOG_JSONREADER_H
