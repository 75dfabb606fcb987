/*
 * Turns arbitrary bytes into text that can stand in XML character data or attribute values, and
 * formats integers. Both public append functions run one scanner, which gathers ordinary
 * characters into runs, passes each run to append_xml_escaped for the entities and writes its own
 * replacements straight to the output between runs. The string-returning forms and
 * set_xml_attribute build on those two. No state is kept between calls: output is added at the end
 * of the caller's string.
 */
#include "writer/xml_out.h"

#include <charconv>

#include "reader/xml_fragment.h"
#include "reader/xml_tokenizer.h"

namespace quarvid {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes exactly four upper-case digits, so 0x0B gives "_x000B_"; bits above the low 16 would be
// dropped, and the callers pass at most 0xFFFF.
void append_x_escape(std::string& out, std::uint32_t code) {
  out.append("_x");
  out.push_back(kHex[(code >> 12) & 0xF]);
  out.push_back(kHex[(code >> 8) & 0xF]);
  out.push_back(kHex[(code >> 4) & 0xF]);
  out.push_back(kHex[code & 0xF]);
  out.push_back('_');
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "_xHHHH_" starting at `pos`.
bool is_x_escape_at(std::string_view text, std::size_t pos) {
  return pos + 7 <= text.size() && text[pos] == '_' && text[pos + 1] == 'x' && is_hex(text[pos + 2]) &&
         is_hex(text[pos + 3]) && is_hex(text[pos + 4]) && is_hex(text[pos + 5]) && text[pos + 6] == '_';
}

// Length of the well-formed UTF-8 sequence at `pos` (2 to 4), or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  // `pos` must be inside the text. `cont` checks the bounds itself, so a sequence cut off by the
  // end of the text gives 0.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  auto cont = [&](std::size_t k) {
    return pos + k < text.size() && (static_cast<unsigned char>(text[pos + k]) & 0xC0) == 0x80;
  };
  // Leads C0 and C1 could only begin overlong forms, so they fall through to 0, as do stray
  // continuation bytes.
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

enum class Mode { Text, Attr };

// Bytes from `run` up to `i` are seen but not yet written. A replacement must flush them first and
// then move `run` past what it replaced, or text would be lost, doubled or out of order.
template <Mode M>
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the pending run of ordinary characters
  auto flush = [&](std::size_t end) {
    if (end > run) append_xml_escaped(out, text.substr(run, end - run));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80) {
      if constexpr (M == Mode::Text) {
        if (c == '_' && is_x_escape_at(text, i)) {
          flush(i);
          out.append("_x005F");  // the underscore itself, so the sequence reads back literally
          run = i + 1;
        }
      }
      ++i;
      continue;
    }
    if (c < 0x20) {
      if (c == '\t' || c == '\n' || c == '\r') {
        if constexpr (M == Mode::Attr) {
          flush(i);
          // Appended directly, since append_xml_escaped would turn the ampersand of the reference
          // into an entity.
          out.append(c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;");
          run = i + 1;
        }
        ++i;
        continue;
      }
      flush(i);
      append_x_escape(out, c);
      run = ++i;
      continue;
    }
    // On failure only one byte is passed over, so E2 82 at the end of the text yields two
    // replacement characters.
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      flush(i);
      out.append("\xEF\xBF\xBD");  // U+FFFD for each ill-formed byte
      run = ++i;
      continue;
    }
    // The mask clears the lowest bit, so one test matches both EF BF BE and EF BF BF.
    if (len == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      flush(i);
      append_x_escape(out, static_cast<unsigned char>(text[i + 2]) == 0xBE ? 0xFFFE : 0xFFFF);
      i += 3;
      run = i;
      continue;
    }
    i += len;
  }
  flush(text.size());
}

template <typename T>
void append_integer(std::string& out, T n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;  // 24 bytes hold every 64-bit integer
  // to_chars writes no terminating zero, so the length comes from `end`.
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text) { append_escaped<Mode::Text>(out, text); }
void append_xml_attr(std::string& out, std::string_view text) { append_escaped<Mode::Attr>(out, text); }

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_text(out, text);
  return out;
}

std::string xml_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_attr(out, text);
  return out;
}

std::string set_xml_attribute(std::string_view fragment, std::string_view name, std::string_view value) {
  return set_attribute(fragment, name, value, append_xml_attr);
}

void append_decimal(std::string& out, std::int64_t n) { append_integer(out, n); }
void append_decimal(std::string& out, std::uint64_t n) { append_integer(out, n); }

}  // namespace quarvid
