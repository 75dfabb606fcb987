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

// Byte length of the Unicode white-space character starting at text[pos], or 0.
std::size_t unicode_space_length(std::string_view text, std::size_t pos);
// Byte length of the Unicode white-space character ending at text[end - 1], or 0.
std::size_t unicode_space_length_before(std::string_view text, std::size_t end);

std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_start(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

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
