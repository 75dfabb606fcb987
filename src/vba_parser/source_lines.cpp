#include "vba_parser/source_lines.h"

#include <algorithm>

#include "types/unicode.h"

namespace quarvid {

namespace {

// A UTF-8 lead byte (or an ASCII one): one per character.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u; }

}  // namespace

SourceLines::SourceLines(std::string_view source) : source_(source) {
  lines_.push_back({0, 0});
  std::uint32_t chars = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (starts_character(c)) ++chars;
    if (c == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;  // CR LF ends the line at LF
    if (c == '\r' || c == '\n') lines_.push_back({chars, i + 1});
  }
}

SourcePosition SourceLines::at(std::uint32_t char_offset) const {
  // The last line starting at or before the offset.
  const auto after = std::upper_bound(lines_.begin(), lines_.end(), char_offset,
                                      [](std::uint32_t offset, const LineStart& line) { return offset < line.chars; });
  const std::size_t index = static_cast<std::size_t>(after - lines_.begin()) - 1;
  const LineStart& line = lines_[index];
  std::size_t end = index + 1 < lines_.size() ? lines_[index + 1].bytes : source_.size();
  while (end > line.bytes && (source_[end - 1] == '\n' || source_[end - 1] == '\r')) --end;
  const std::string_view text = source_.substr(line.bytes, end - line.bytes);
  const std::uint32_t within = char_offset - line.chars;
  const auto length = static_cast<std::uint32_t>(utf8_length(text));
  return SourcePosition{static_cast<std::uint32_t>(index + 1), std::min(within, length) + 1, text};
}

}  // namespace quarvid
