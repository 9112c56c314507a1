#pragma once
// JSON texts of containers nested inside each other, for the tests of every
// reader of JSON from outside. Header only.

#include <cstddef>
#include <string>

namespace jsontest {

enum class Nesting { kArrays, kObjects, kMixed };

inline const char* NestingName(Nesting nesting) {
  switch (nesting) {
    case Nesting::kArrays:
      return "arrays";
    case Nesting::kObjects:
      return "objects";
    default:
      return "objects and arrays by turns";
  }
}

// `depth` containers, each the one member of the one outside it, around the
// number 0: [[0]], {"a":{"a":0}}, [{"a":[0]}].
inline std::string Nested(std::size_t depth, Nesting nesting) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < depth; ++i) {
    const bool object = nesting == Nesting::kObjects || (nesting == Nesting::kMixed && i % 2 == 1);
    open += object ? "{\"a\":" : "[";
    close += object ? '}' : ']';
  }
  return open + "0" + std::string(close.rbegin(), close.rend());
}

}  // namespace jsontest
