/*
 * Works on raw bytes and keeps no state between calls. The space functions measure one multi-byte
 * white-space character forwards or backwards, so the header's trims can step over whole
 * characters from either end. The number parsers check the complete spelling first and then
 * convert it, giving no value for text that breaks the syntax or, for the integer types, the
 * range. The remaining functions turn integral doubles into integers, match boolean words and
 * validate UTF-8.
 */
#include "reader/xml_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quarvid {

namespace {

// Code points of the multi-byte white-space characters, with their UTF-8 length.
bool is_multibyte_space(char32_t cp) {
  // The highest member is U+3000, which takes three bytes in UTF-8, so decode_at has no need of
  // four-byte sequences.
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes a 2- or 3-byte sequence at pos; 0 when it is not one.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& cp) {
  // The caller guarantees pos < text.size(); only the bytes after the first are bounds-checked
  // here.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if ((b0 & 0xE0) == 0xC0 && pos + 1 < text.size()) {
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    if ((b1 & 0xC0) != 0x80) return 0;
    cp = (char32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
    return 2;
  }
  if ((b0 & 0xF0) == 0xE0 && pos + 2 < text.size()) {
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    const auto b2 = static_cast<unsigned char>(text[pos + 2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
    return 3;
  }
  return 0;
}

}  // namespace

std::size_t unicode_space_length_slow(std::string_view text, std::size_t pos) {
  char32_t cp = 0;
  const std::size_t n = decode_at(text, pos, cp);
  return n != 0 && is_multibyte_space(cp) ? n : 0;
}

// Tries a start two bytes back, then three. The decoded length must equal n, so a sequence that
// runs on past end is not taken for one that stops there. For U+3000 (E3 80 80), n = 2 lands on
// 80, which is no lead byte, and n = 3 finds E3 and returns 3.
std::size_t unicode_space_length_before_slow(std::string_view text, std::size_t end) {
  for (std::size_t n = 2; n <= 3 && n <= end; ++n) {
    char32_t cp = 0;
    if (decode_at(text, end - n, cp) == n) return is_multibyte_space(cp) ? n : 0;
  }
  return 0;
}

namespace {

template <typename T>
std::optional<T> parse_unsigned_strict(std::string_view text) {
  // std::from_chars does not accept a leading '+', so it is removed here; a lone "+" then fails as
  // empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value = 0;
  // With only digits left, overflow is what can still fail: "4294967296" is out of range for 32
  // bits and gives none.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_u32_strict(std::string_view text) {
  return parse_unsigned_strict<std::uint32_t>(text);
}

std::optional<std::uint64_t> parse_u64_strict(std::string_view text) {
  return parse_unsigned_strict<std::uint64_t>(text);
}

std::optional<std::int32_t> parse_i32_strict(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // The magnitude is gathered in 64 bits and checked after each digit, so however long the text
  // is, value cannot overflow.
  std::int64_t value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    // The limit is 2^31, one above the largest positive result, because "-2147483648" is valid.
    // The same digits without the minus pass here and are refused after the sign is applied.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> parse_f64_strict(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  // Only the plain decimal syntax and the three words; from_chars would also
  // take forms such as "nan(x)".
  const char first = body.front();
  // The words are compared whole after ASCII lower-casing, so "Infinity" passes and "info" gives
  // none.
  if (first == 'i' || first == 'I' || first == 'n' || first == 'N') {
    std::string lower;
    for (char c : body) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (lower == "nan") return negative ? -std::nan("") : std::nan("");
    return std::nullopt;
  }
  // One flag covers both sides of the point: "5." and ".5" pass, "." alone does not.
  bool digits = false;
  std::size_t i = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, digits = true;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, digits = true;
  }
  if (!digits) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    bool exp_digits = false;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, exp_digits = true;
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
    if (!exp_digits) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow rounds to infinity and underflow to zero, as strtod does.
    const std::string copy(body);
    // strtod needs a terminated string, which a view does not promise, hence the copy. "1e400"
    // becomes infinity.
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" yields negative zero.
  return negative ? -value : value;
}

std::optional<std::int64_t> integral_i64(double x) {
  // NaN and the infinities must go first, since trunc(x) == x also holds for an infinity.
  if (!std::isfinite(x) || std::trunc(x) != x) return std::nullopt;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (x < -kTwo63 || x > kTwo63) return std::nullopt;
  // 2^63 does not fit in int64_t, and casting it would be undefined behaviour; -2^63 fits exactly
  // and takes the cast below.
  if (x == kTwo63) return INT64_MAX;
  return static_cast<std::int64_t>(x);
}

std::optional<bool> parse_xml_bool(std::string_view text) {
  // Exact spellings only: "True" or " 1" gives none.
  if (text == "1" || text == "true" || text == "TRUE") return true;
  if (text == "0" || text == "false" || text == "FALSE") return false;
  return std::nullopt;
}

}  // namespace quarvid

namespace quarvid {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      // memcpy allows a read from any alignment. The mask tests the top bit of each byte alike, so
      // byte order does not matter.
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // C0 and C1 could only begin overlong forms, F5 and above would exceed U+10FFFF, and 80 to BF
    // cannot begin a character.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    // A character cut off by the end of the input is invalid; this also keeps the loop below
    // within bounds.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The lead byte alone does not settle these cases: E0 80 80 decodes to 0 (overlong), ED A0 80
    // to U+D800 (a surrogate) and F4 90 80 80 to 0x110000 (too large).
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

}  // namespace quarvid
