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

// A text as a message quotes it: "'", `lead`, the text, "'"; a text longer
// than `max_chars` characters is cut after them and "..." marks the cut, so
// that the message stays readable however long the text.
std::string quoted_for_message(std::string_view text, std::size_t max_chars, std::string_view lead = {});

// Full default (locale-independent) case mappings: "ß" upper-cases to "SS",
// "İ" lower-cases to "i̇" (i with a combining dot above).
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
// The key under which two names are one whatever their letter case, as any
// reader may compare them: the full case folding of the upper-cased text.
// Folding makes "ß" and "SS", "ﬀ" and "FF", "ς", "σ" and "Σ", the Kelvin
// sign and "K" one; upper-casing first also joins the dotless "ı" to "I".
std::string caseless_key(std::string_view text);
// Whether the two are one name under caseless_key (ASCII ones compared
// letter by letter, without a copy).
bool caseless_equal(std::string_view a, std::string_view b);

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
// Byte length of the White_Space character starting at text[pos] (0 when
// there is none, also past the end), and of the one ending at text[end - 1].
// ASCII is decided inline: trimming runs on every attribute and cell text.
std::size_t white_space_length_slow(std::string_view text, std::size_t pos);
std::size_t white_space_length_before_slow(std::string_view text, std::size_t end);
inline constexpr bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline std::size_t white_space_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return is_ascii_white_space(c) ? 1 : 0;
  return white_space_length_slow(text, pos);
}
inline std::size_t white_space_length_before(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  const auto c = static_cast<unsigned char>(text[end - 1]);
  if (c < 0x80) return is_ascii_white_space(c) ? 1 : 0;
  return white_space_length_before_slow(text, end);
}

// The text without White_Space characters at the start, the end or either end.
inline std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (std::size_t n = white_space_length(text, pos)) pos += n;
  return text.substr(pos);
}
inline std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (std::size_t n = white_space_length_before(text, end)) end -= n;
  return text.substr(0, end);
}
inline std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

// Length (1 to 4) of the well-formed UTF-8 sequence starting at text[pos], or
// 0 when the bytes there are ill-formed (overlongs, surrogates, values above
// U+10FFFF, stray or missing continuation bytes). `pos` must be below text.size().
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);
// The whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// The length of the longest prefix made of whole valid UTF-8 sequences.
std::size_t valid_utf8_prefix(std::string_view bytes);

// The ASCII digits 0-9 and letters A-Z, a-z (no other byte, whatever its locale).
inline constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
// Byte by byte with A-Z folded to lower case, a prefix before the longer
// text: -1, 0 or 1.
int ascii_icompare(std::string_view a, std::string_view b);
// `text` begins (ends) with `affix` but for the case of ASCII letters.
bool ascii_istarts_with(std::string_view text, std::string_view affix);
bool ascii_iends_with(std::string_view text, std::string_view affix);

}  // namespace quarvid
