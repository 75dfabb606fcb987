/*
 * Decodes, encodes, measures and validates UTF-8, and maps case and classifies characters with
 * ICU's help where plain ASCII rules do not suffice. Decoding goes through utf8_next, which turns
 * ill-formed bytes into the replacement character and still moves forward, while encoding goes
 * through utf8_append, so damaged input costs characters but does not stop a loop. The validators
 * instead report where bad bytes begin. Case functions answer ASCII texts directly and send the
 * others to ICU as UTF-16 and back. The functions share no mutable state, and positions are byte
 * offsets unless a function counts characters.
 */
#include "types/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstring>

#include "types/result.h"

namespace quarvid {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

enum class CaseMapping { Upper, Lower, Fold };

// ICU counts in 32-bit lengths and a mapping can triple the length: huge
// texts are mapped in pieces that end after an ASCII blank or line break
// (where no case context spans), or at a character boundary.
constexpr std::size_t kCaseMapPiece = std::size_t{1} << 26;

void map_case_piece(std::string& out, std::string_view text, CaseMapping mapping);

// Each piece reaches ICU alone, so a cut inside a word could change the result: a capital sigma
// lowercases differently at the end of a word.
std::string map_case_icu(std::string_view text, CaseMapping mapping) {
  std::string out;
  out.reserve(text.size() + 8);
  while (text.size() > kCaseMapPiece) {
    std::size_t cut = kCaseMapPiece;
    // The search covers only the first `cut` bytes, so a cut after the blank cannot exceed the
    // limit. A blank in the first half is passed over, which keeps pieces from becoming small and
    // numerous.
    const std::size_t blank = text.substr(0, cut).find_last_of(" \n");
    if (blank != std::string_view::npos && blank > cut / 2) {
      cut = blank + 1;
    } else {
      while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
      if (cut == 0) cut = kCaseMapPiece;  // only ill-formed bytes: any cut will do
    }
    map_case_piece(out, text.substr(0, cut), mapping);
    text.remove_prefix(cut);
  }
  map_case_piece(out, text, mapping);
  return out;
}

void map_case_piece(std::string& out, std::string_view text, CaseMapping mapping) {
  // UTF-8 -> UTF-16 (ill-formed bytes become U+FFFD), map, and back.
  std::u16string utf16;
  // One unit per byte is enough: a character of up to three bytes takes one unit, one of four
  // bytes takes two, and a replacement stands for at least one byte.
  utf16.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8_next(text, pos);
    if (c < 0x10000) {
      utf16.push_back(static_cast<char16_t>(c));
    } else {
      // U+1F600 leaves v = 0xF600: its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give
      // 0xDE00.
      const char32_t v = c - 0x10000;
      utf16.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  // A first guess of one and a half times the length; 10 units get room for 23. Texts that grow
  // more, as "ß" does when it uppercases to "SS", take the second pass below.
  std::u16string mapped(utf16.size() + utf16.size() / 2 + 8, u'\0');
  for (int attempt = 0;; ++attempt) {
    // Reset on each pass, because ICU functions do nothing when handed a status that already holds
    // a failure.
    UErrorCode status = U_ZERO_ERROR;
    const auto* src = reinterpret_cast<const UChar*>(utf16.data());
    auto* dst = reinterpret_cast<UChar*>(mapped.data());
    const auto src_len = static_cast<int32_t>(utf16.size());
    const auto dst_cap = static_cast<int32_t>(mapped.size());
    // The root locale "" gives the default, language-independent mappings.
    const int32_t len = mapping == CaseMapping::Upper ? u_strToUpper(dst, dst_cap, src, src_len, "", &status)
                        : mapping == CaseMapping::Lower
                            ? u_strToLower(dst, dst_cap, src, src_len, "", &status)
                            : u_strFoldCase(dst, dst_cap, src, src_len, U_FOLD_CASE_DEFAULT, &status);
    // On overflow ICU still returns the full length needed, so one retry with exactly that size
    // fits. A second overflow would fall through to the throw.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      mapped.assign(static_cast<std::size_t>(len), u'\0');
      continue;
    }
    // An exactly filled buffer leaves no room for a terminator, which ICU reports as a warning;
    // U_FAILURE does not count it, and `len` gives the end.
    if (U_FAILURE(status)) throw InternalError("case mapping failed");
    mapped.resize(static_cast<std::size_t>(len));
    break;
  }
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    char32_t c = mapped[i];
    // Joins a surrogate pair into one character. A surrogate without its partner goes on alone,
    // and utf8_append writes it as the replacement character.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < mapped.size() && mapped[i + 1] >= 0xDC00 &&
        mapped[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (mapped[i + 1] - 0xDC00);
      ++i;
    }
    utf8_append(out, c);
  }
}

}  // namespace

// Requires pos < text.size() and advances it by at least one byte. A sequence that breaks off
// yields one replacement character for the bytes accepted so far: in E2 82 41 the first call
// consumes two bytes, and the next one reads "A".
char32_t utf8_next(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // Lengths and the allowed range of the second byte follow the well-formed
  // byte sequences table, so overlongs and surrogates are ill-formed.
  std::size_t len = 0;
  char32_t c = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    // E0 9F BF would spell U+07FF, which fits in two bytes, so the second byte starts at A0 here.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacementChar;
  }
  std::size_t i = 1;
  for (; i < len; ++i) {
    if (pos + i >= text.size()) break;
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (i == 1 ? (b < lo || b > hi) : !is_continuation(b)) break;
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  // The byte that stopped the loop is not counted in `i`, so it is read again as a possible start
  // of the next character.
  pos += i;
  return i == len ? c : kReplacementChar;
}

std::vector<char32_t> utf8_decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(utf8_next(text, pos));
  return out;
}

// Surrogates and values above U+10FFFF are replaced first, so what is appended is well-formed
// UTF-8 for any `c`.
void utf8_append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) utf8_append(out, c);
  return out;
}

// The limit counts characters of `text` only, not `lead` or the dots, and does not split a
// character. With max_chars 3 and lead "=", abcdef becomes '=abc...'.
std::string quoted_for_message(std::string_view text, std::size_t max_chars, std::string_view lead) {
  const std::string_view shown = utf8_substr(text, 0, max_chars);
  std::string out = "'";
  out.append(lead).append(shown);
  if (shown.size() < text.size()) out.append("...");
  out.push_back('\'');
  return out;
}

// Counts as utf8_next steps, so an ill-formed run it replaces with one character counts as one.
std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      utf8_next(text, pos);
    }
  }
  return count;
}

// Walks from the start, so the cost grows with `index`; an index past the end gives text.size().
std::size_t utf8_byte_offset(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < index && pos < text.size(); ++n) utf8_next(text, pos);
  return pos;
}

// `start` and `count` are in characters. The offset never exceeds the size, so a start past the
// end gives an empty view and substr cannot throw.
std::string_view utf8_substr(std::string_view text, std::size_t start, std::size_t count) {
  const std::size_t begin = utf8_byte_offset(text, start);
  std::string_view rest = text.substr(begin);
  if (count == std::string_view::npos) return rest;
  return rest.substr(0, utf8_byte_offset(rest, count));
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) return ascii_upper(text);
  return map_case_icu(text, CaseMapping::Upper);
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  return map_case_icu(text, CaseMapping::Lower);
}

// Uppercasing before folding merges letters that folding alone keeps apart: "ı" uppercases to "I"
// and folds to "i". For ASCII both steps amount to lowercasing, so keys from the two branches can
// be compared.
std::string caseless_key(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  return map_case_icu(map_case_icu(text, CaseMapping::Upper), CaseMapping::Fold);
}

bool caseless_equal(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) return ascii_iequals(a, b);
  return caseless_key(a) == caseless_key(b);
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Wider than decimal digits: "½" and the Roman numeral "Ⅳ" count as numeric too.
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// The ASCII space is printable, but other space separators, such as U+00A0, are not.
bool is_printable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool is_grapheme_extend(char32_t c) {
  if (c < 0x80) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

// Returns the character's length in bytes, or 0 when it is no white space. Needs pos <
// text.size().
std::size_t white_space_length_slow(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  return is_white_space(utf8_next(text, next)) ? next - pos : 0;
}

// Needs end > 0, since end - 1 would wrap otherwise.
std::size_t white_space_length_before_slow(std::string_view text, std::size_t end) {
  // Step back to the start of the last character (at most 4 bytes).
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  std::size_t pos = start;
  const char32_t c = utf8_next(text, pos);
  // The decoded character must finish exactly at `end`. For a blank followed by a stray 0x80, the
  // step back lands on the blank, decoding stops one byte short, and the result is 0.
  return pos == end && is_white_space(c) ? end - start : 0;
}

// Returns 0 for an ill-formed or cut-off sequence where utf8_next would substitute a character.
// The accepted byte ranges are the same in both and must stay in step.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t k) {
    return pos + k < text.size() && is_continuation(static_cast<unsigned char>(text[pos + k]));
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      // memcpy reads the word at any alignment; the mask tests the high bit of all eight bytes, so
      // byte order does not matter.
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = utf8_sequence_length(bytes, i);
    // The offset is that of the sequence's first byte: "ab" followed by E2 82 gives 2.
    if (len == 0) return i;
    i += len;
  }
  return n;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Bytes compare as unsigned, so non-ASCII ones sort after ASCII, and on a common prefix the
// shorter text comes first.
int ascii_icompare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool ascii_istarts_with(std::string_view text, std::string_view affix) {
  return text.size() >= affix.size() && ascii_iequals(text.substr(0, affix.size()), affix);
}

bool ascii_iends_with(std::string_view text, std::string_view affix) {
  // The size test must come first, or the subtraction would wrap. An empty affix matches any text.
  return text.size() >= affix.size() && ascii_iequals(text.substr(text.size() - affix.size()), affix);
}

}  // namespace quarvid
