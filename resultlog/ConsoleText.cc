#include "resultlog/ConsoleText.h"

std::string ConsoleText::Safe(const std::string& text, bool keepLineEnds) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' && keepLineEnds) {
      safe += '\n';
    } else if (byte < 0x20 || byte == 0x7F) {
      safe += '?';
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      // 0xC2 0x80..0x9F: a C1 control that UTF-8 terminals act on.
      safe += '?';
      ++i;
    } else {
      safe += static_cast<char>(byte);
    }
  }
  return safe;
}

std::string ConsoleText::LeftAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return text + std::string(width - text.size(), ' ');
}

std::string ConsoleText::RightAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}
