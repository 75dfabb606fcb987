// Text primitives of the XML layer: XML white space, local names and the
// boolean attribute syntax. Trimming of Unicode white space, strict numbers
// and UTF-8 checks are the types layer's (types/unicode.h,
// types/number_text.h).
#pragma once

#include <optional>
#include <string_view>

namespace quarvid {

// TAB, LF, FF, CR and SPACE (VT is not white space in XML).
inline bool is_ascii_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The text without XML white space (space, tab, CR, LF) at either end. A
// no-break space and the other Unicode blanks are characters of the text.
inline std::string_view trim_xml_white_space(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// "x:c" -> "c"; "c" -> "c"; "a:b:c" -> "c".
inline std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// "1", "true", "TRUE" -> true; "0", "false", "FALSE" -> false; otherwise none.
std::optional<bool> parse_xml_bool(std::string_view text);

}  // namespace quarvid
