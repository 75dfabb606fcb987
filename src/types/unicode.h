// Unicode text services over UTF-8: decoding, full case mappings and the
// character properties the system needs. Invalid UTF-8 never fails: each
// maximal ill-formed subsequence reads as one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvid {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the scalar value at `pos` and advances `pos` past it (at least one
// byte). `pos` must be below text.size().
char32_t utf8_next(std::string_view text, std::size_t& pos);
// Every scalar value of the text, in order.
std::vector<char32_t> utf8_decode(std::string_view text);
// Appends the UTF-8 form of c (surrogates and values above U+10FFFF as U+FFFD).
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(const std::vector<char32_t>& chars);
// The number of scalar values (ill-formed bytes counted as above).
std::size_t utf8_length(std::string_view text);
// The bytes of `count` scalar values starting at scalar position `start`;
// positions past the end are clamped (an empty view at the end).
std::string_view utf8_substr(std::string_view text, std::size_t start,
                             std::size_t count = std::string_view::npos);
// Byte offset of scalar position `index` (text.size() when past the end).
std::size_t utf8_byte_offset(std::string_view text, std::size_t index);

bool is_ascii(std::string_view text);

// Full default (locale-independent) case mappings: "ß" upper-cases to "SS",
// "İ" lower-cases to "i̇" (i with a combining dot above).
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// The Unicode Alphabetic property.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Visible in a debug text: not a control, format, surrogate, private-use,
// unassigned or separator character (the blank U+0020 excepted).
bool is_printable(char32_t c);
// The Grapheme_Extend property (combining marks and the like).
bool is_grapheme_extend(char32_t c);
// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// ASCII-only letter case: other bytes, including every byte of a multi-byte
// character, stay as they are.
inline constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
// Equal when they differ at most in the case of the ASCII letters A to Z.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace quarvid
