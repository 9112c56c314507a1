#include "resultlog/ConsoleText.h"

#include "framework/KrString.h"

std::string ConsoleText::Safe(const std::string& text, bool keepLineEnds) {
  return krlib::ReplaceControlChars(text, keepLineEnds);
}

std::string ConsoleText::LeftAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return text + std::string(width - text.size(), ' ');
}

std::string ConsoleText::RightAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}
