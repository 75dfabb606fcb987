// Lines and columns of a module text, for messages that point into it: a
// character offset of a token span becomes the line (from 1; CR, LF and
// CR LF each end one, as the tokenizer counts them) and the column (from 1,
// in characters), with the text of that line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarvid {

struct SourcePosition {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::string_view line_text;  // without its line break
};

class SourceLines {
 public:
  // Indexes the starts of the lines once; the text must outlive this.
  explicit SourceLines(std::string_view source);

  // The position of a character offset; an offset past the end stands at
  // the end of the last line.
  SourcePosition at(std::uint32_t char_offset) const;

 private:
  struct LineStart {
    std::uint32_t chars;  // character offset of the line's first character
    std::size_t bytes;    // its byte offset
  };
  std::string_view source_;
  std::vector<LineStart> lines_;
};

}  // namespace quarvid
