#ifndef CVN_RESULTLOG_CONSOLETEXT_H
#define CVN_RESULTLOG_CONSOLETEXT_H

#include <cstddef>
#include <string>

// Helpers for the texts the result log prints on the console.
class ConsoleText {
 public:
  // The text as valid UTF-8, as the JSON file has it (krlib::ToValidUtf8:
  // each maximal invalid subpart one U+FFFD), then with every control
  // character replaced by '?' as krlib::ReplaceControlChars does it: bytes
  // below 0x20, 0x7F, and the C1 controls U+0080..U+009F. Texts from the
  // gateway or from a replayed file reach the terminal, which would otherwise
  // take them as cursor moves, screen clears or fake lines, and a UTF-8
  // terminal or a log reader shows raw invalid bytes as whatever it makes of
  // them. keepLineEnds keeps '\n' (for our own multi-line texts).
  static std::string Safe(const std::string& text, bool keepLineEnds = false);

  // The text followed by spaces up to width characters; a longer text is
  // never cut.
  static std::string LeftAligned(const std::string& text, std::size_t width);
  // Spaces up to width characters followed by the text; never cut.
  static std::string RightAligned(const std::string& text, std::size_t width);
};

#endif  // CVN_RESULTLOG_CONSOLETEXT_H
