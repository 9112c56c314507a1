#include "resultlog/ConsoleText.h"

#include "framework/KrString.h"

std::string ConsoleText::Safe(const std::string& text, bool keepLineEnds) {
  // Valid first: a lone byte of 0x80..0x9F is then a U+FFFD like any other
  // invalid byte, and a sequence cut short is one U+FFFD however its bytes
  // run, as in the JSON file.
  return krlib::ReplaceControlChars(krlib::ToValidUtf8(text), keepLineEnds);
}

std::string ConsoleText::LeftAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return text + std::string(width - text.size(), ' ');
}

std::string ConsoleText::RightAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}
