/*
 * Escapes UTF-8 text for XML and decodes the escapes found in cell text. Text and attribute values
 * share one scan, append_escaped, which hands runs of ordinary characters to append_xml_escaped
 * and writes its own escapes between those runs; a template parameter decides where the two forms
 * differ. The decoder goes the other way in a single pass and never looks again at what it has
 * written.
 */
#include "xml/xml_escape.h"

#include "types/unicode.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes exactly four upper-case digits, so `code` must fit in 16 bits: 0x1F gives "_x001F_".
void append_x_escape(std::string& out, std::uint32_t code) {
  out.append("_x");
  out.push_back(kHex[(code >> 12) & 0xF]);
  out.push_back(kHex[(code >> 8) & 0xF]);
  out.push_back(kHex[(code >> 4) & 0xF]);
  out.push_back(kHex[code & 0xF]);
  out.push_back('_');
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "_xHHHH_" starting at `pos`.
bool is_x_escape_at(std::string_view text, std::size_t pos) {
  return pos + 7 <= text.size() && text[pos] == '_' && text[pos + 1] == 'x' && hex_digit(text[pos + 2]) >= 0 &&
         hex_digit(text[pos + 3]) >= 0 && hex_digit(text[pos + 4]) >= 0 && hex_digit(text[pos + 5]) >= 0 &&
         text[pos + 6] == '_';
}

enum class Mode { Text, Attr };

template <Mode M>
void append_escaped(std::string& out, std::string_view text) {
  // Whatever is written in place of a character goes after a flush, and `run` then moves past that
  // character; otherwise output would be lost, doubled or out of order.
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
          out.append("_x005F_");  // the underscore itself, so the sequence reads back literally
          // The rest stays in the pending run: "_x0041_" becomes "_x005F_x0041_". Its last
          // underscore is still tested, as it may begin another such sequence.
          run = i + 1;
        }
      }
      ++i;
      continue;
    }
    if (c < 0x20) {
      if (c == '\t' || c == '\n' || c == '\r') {
        // A reader turns raw line ends into LF (and, in attributes, all three
        // into blanks); a character reference survives. Text keeps TAB and LF.
        if (M == Mode::Attr || c == '\r') {
          flush(i);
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
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      flush(i);
      out.append("\xEF\xBF\xBD");  // U+FFFD for each ill-formed byte
      // Moving on by a single byte lets a well-formed sequence right after the bad byte survive.
      run = ++i;
      continue;
    }
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF; masking the lowest bit matches both.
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

}  // namespace

void append_xml_text(std::string& out, std::string_view text) { append_escaped<Mode::Text>(out, text); }
void append_xml_attr(std::string& out, std::string_view text) { append_escaped<Mode::Attr>(out, text); }

void append_xml_attribute(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  append_xml_attr(out, value);
  out.push_back('"');
}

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

void append_decoded_cell_text(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find("_x", pos);
    // An escape takes seven bytes, so with fewer left after this match no later one can fit
    // either.
    if (at == std::string_view::npos || at + 7 > text.size()) break;
    bool ok = is_x_escape_at(text, at);
    std::uint32_t cp = 0;
    for (std::size_t k = 0; ok && k < 4; ++k) cp = cp * 16 + static_cast<std::uint32_t>(hex_digit(text[at + 2 + k]));
    if (ok && cp >= 0xD800 && cp <= 0xDFFF) ok = false;  // a lone surrogate is no character
    out.append(text.substr(pos, at - pos));
    if (ok) {
      utf8_append(out, cp);
      // The search resumes behind the escape, so "_x005F_x0041_" yields the literal "_x0041_" and
      // not "A".
      pos = at + 7;
    } else {
      // Just the underscore is consumed, so an escape starting soon after is still found:
      // "_x_x0041_" gives "_xA".
      out.append("_");
      pos = at + 1;
    }
  }
  out.append(text.substr(pos));
}

}  // namespace quarvid
