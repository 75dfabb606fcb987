// Text primitives of the XML layer: XML white space, local names and the
// boolean attribute syntax. Trimming, strict numbers and UTF-8 checks are the
// types layer's (types/unicode.h, types/number_text.h).
#pragma once

#include <optional>
#include <string_view>

namespace quarvid {

// TAB, LF, FF, CR and SPACE (VT is not white space in XML).
inline bool is_ascii_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// "x:c" -> "c"; "c" -> "c"; "a:b:c" -> "c".
inline std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// "1", "true", "TRUE" -> true; "0", "false", "FALSE" -> false; otherwise none.
std::optional<bool> parse_xml_bool(std::string_view text);

}  // namespace quarvid
