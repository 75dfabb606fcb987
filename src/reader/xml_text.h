// Text primitives shared by the XML layer and the package readers: the
// white-space sets, trims, local names, and the strict number syntaxes that
// package XML uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvid {

// TAB, LF, FF, CR and SPACE (VT is not white space in XML).
inline bool is_ascii_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The multi-byte cases of the two functions below.
std::size_t unicode_space_length_slow(std::string_view text, std::size_t pos);
std::size_t unicode_space_length_before_slow(std::string_view text, std::size_t end);

// U+0009..U+000D and SPACE, the ASCII members of the Unicode white-space set.
inline bool is_ascii_unicode_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Byte length of the Unicode white-space character starting at text[pos], or 0.
inline std::size_t unicode_space_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return is_ascii_unicode_space(c) ? 1 : 0;
  return unicode_space_length_slow(text, pos);
}
// Byte length of the Unicode white-space character ending at text[end - 1], or 0.
inline std::size_t unicode_space_length_before(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  const auto c = static_cast<unsigned char>(text[end - 1]);
  if (c < 0x80) return is_ascii_unicode_space(c) ? 1 : 0;
  return unicode_space_length_before_slow(text, end);
}

inline std::string_view trim_unicode_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (std::size_t n = unicode_space_length(text, pos)) pos += n;
  return text.substr(pos);
}
inline std::string_view trim_unicode_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (std::size_t n = unicode_space_length_before(text, end)) end -= n;
  return text.substr(0, end);
}
inline std::string_view trim_unicode_space(std::string_view text) {
  return trim_unicode_space_end(trim_unicode_space_start(text));
}

// "x:c" -> "c"; "c" -> "c"; "a:b:c" -> "c".
inline std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// An optional '+' then one or more ASCII digits, nothing else, no overflow.
std::optional<std::uint32_t> parse_u32_strict(std::string_view text);
std::optional<std::uint64_t> parse_u64_strict(std::string_view text);
// The same, also accepting a leading '-', within the signed 32-bit range.
std::optional<std::int32_t> parse_i32_strict(std::string_view text);
// Decimal floating point: optional sign, digits with an optional '.' and
// fraction (not both empty), optional exponent; "inf", "infinity" and "nan"
// in any case with an optional sign. No surrounding white space.
std::optional<double> parse_f64_strict(std::string_view text);

// A number read from a file: integral, finite values within -2^63..2^63 become
// integers (2^63 saturating to the largest one); everything else stays a double.
std::optional<std::int64_t> integral_i64(double x);

// "1", "true", "TRUE" -> true; "0", "false", "FALSE" -> false; otherwise none.
std::optional<bool> parse_xml_bool(std::string_view text);

}  // namespace quarvid

namespace quarvid {
// Well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
}  // namespace quarvid
