/*
 * Reads XML text as a forward stream of events and attribute values, and escapes text for writing.
 * next_xml_event takes the next event off the front of the cursor, which alone carries the
 * position between calls. A start tag's attributes stay one raw slice until an AttributeWalker
 * splits them, and references in a value are resolved only after that. Results are views into the
 * input where nothing had to change, otherwise into the caller's scratch string, so both must
 * outlive the views and reusing the scratch ends the earlier ones.
 */
#include "xml/xml_tokenizer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "types/unicode.h"
#include "xml/xml_text.h"

namespace quarvid {

namespace {

constexpr auto npos = std::string_view::npos;

}  // namespace

namespace {

// The first of '"', '\'' and '>' at or after `i`, eight bytes at a time.
std::size_t find_quote_or_close(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Sets the high bit of bytes that are zero: subtracting 1 from 0x00 borrows into bit 7, and `&
  // ~v` removes bytes that had bit 7 set already. XOR with a repeated character beforehand turns
  // its matches into zero bytes, so one test serves all three characters.
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t v;
    // memcpy because the offset need not be aligned for a 64-bit read.
    std::memcpy(&v, text.data() + i, 8);
    // The lowest flagged byte is always a true match (a false one only
    // follows a true one).
    const std::uint64_t hit =
        zero_bytes(v ^ (kOnes * '"')) | zero_bytes(v ^ (kOnes * '\'')) | zero_bytes(v ^ (kOnes * '>'));
    // If the third byte is the first match, the lowest set bit is bit 23, and 23 / 8 gives its
    // offset 2. This relies on the first byte in memory being the lowest in the word.
    if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(hit) / 8);
  }
  // The last 0 to 7 bytes, which a whole word read would overrun.
  for (; i < text.size(); ++i)
    if (text[i] == '"' || text[i] == '\'' || text[i] == '>') return i;
  return npos;
}

}  // namespace

std::size_t find_tag_close(std::string_view text, std::size_t from) {
  static_assert(std::endian::native == std::endian::little, "the byte scan reads words little-endian");
  // In `a b="x>y">` the scan stops at the opening quote, jumps past its partner and so passes over
  // the inner '>'. The other kind of quote inside a run is ordinary text, since only the same
  // character is searched for. A quote that is never closed gives npos even if a '>' follows.
  for (std::size_t i = from;;) {
    i = find_quote_or_close(text, i);
    if (i == npos || text[i] == '>') return i;
    const std::size_t close = text.find(text[i], i + 1);  // the quote's end
    if (close == npos) return npos;
    i = close + 1;
  }
}

namespace {

// The code point of a numeric reference name ("#65", "#x41", "#+65"), if valid.
std::optional<std::uint32_t> numeric_reference(std::string_view name) {
  // At least one character must follow '#', so name[0] below is readable after the '#' is removed.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  name.remove_prefix(1);
  unsigned base = 10;
  if (name[0] == 'x' || name[0] == 'X') {
    base = 16;
    name.remove_prefix(1);
  }
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  // "#x" and "#+" get this far with no digits left.
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : name) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Stopping here keeps the next multiplication by 16 well inside 64 bits, however many digits
    // follow.
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  // Surrogates and values past the last code point are no characters, so the caller leaves such a
  // reference as written.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Copies the runs between references and resolves each reference once. Output is never scanned
// again, so "&amp;lt;" becomes "&lt;" and not "<". It appends, so a caller reusing a buffer clears
// it first.
void append_unescaped_xml(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == npos) {
      out.append(text.substr(pos));
      return;
    }
    out.append(text.substr(pos, amp - pos));
    // The reference name ends at the first ';' within the 12 bytes after '&'.
    const std::size_t window_end = std::min(text.size(), amp + 13);
    std::size_t semi = npos;
    // The bound keeps a stray '&' from searching the whole text for a ';'. A name can thus have at
    // most 11 characters.
    for (std::size_t i = amp + 1; i < window_end; ++i) {
      if (text[i] == ';') {
        semi = i;
        break;
      }
    }
    bool replaced = false;
    if (semi != npos) {
      const std::string_view name = text.substr(amp + 1, semi - amp - 1);
      char single = 0;
      if (name == "lt") single = '<';
      else if (name == "gt") single = '>';
      else if (name == "amp") single = '&';
      else if (name == "quot") single = '"';
      else if (name == "apos") single = '\'';
      if (single != 0) {
        out.push_back(single);
        replaced = true;
      } else if (auto cp = numeric_reference(name)) {
        utf8_append(out, *cp);
        replaced = true;
      }
      if (replaced) pos = semi + 1;
    }
    // Only the '&' is consumed, so a reference starting inside the failed name is still found:
    // "&x&lt;" gives "&x<".
    if (!replaced) {
      out.push_back('&');
      pos = amp + 1;
    }
  }
}

std::string unescape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_unescaped_xml(out, text);
  return out;
}

std::string_view unescape_xml_view(std::string_view text, std::string& scratch) {
  if (text.find('&') == npos) return text;
  // Clearing ends any view returned earlier from the same scratch.
  scratch.clear();
  append_unescaped_xml(scratch, text);
  return scratch;
}

void append_xml_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      default: continue;
    }
    // Flushes the plain run before the entity; characters that need no escape reach the output in
    // whole runs, the last one after the loop.
    out.append(text.substr(start, i - start));
    out.append(entity);
    start = i + 1;
  }
  out.append(text.substr(start));
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text);
  return out;
}

namespace {

// XML end-of-line handling: CR LF and lone CR in character data read as LF
// (a CR written as a character reference survives, since it is unescaped later).
std::string_view normalize_line_ends(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      out.push_back(raw[i]);
    } else {
      out.push_back('\n');
      // The LF of a CR LF pair is skipped, so the pair gives one line break and not two.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
  }
  return out;
}

// Character data of a Text event: line ends normalised, entities resolved.
std::string_view text_event_view(std::string_view raw, std::string& scratch) {
  if (raw.find('\r') == npos) return unescape_xml_view(raw, scratch);
  // Line ends must be normalised before unescaping, or a CR produced by "&#13;" would be turned
  // into LF too. The intermediate text needs its own buffer because the result goes to scratch.
  std::string normalized;
  normalize_line_ends(raw, normalized);
  scratch.clear();
  append_unescaped_xml(scratch, normalized);
  return scratch;
}

}  // namespace

std::string unescape_xml_text(std::string_view raw) {
  std::string scratch;
  const std::string_view text = text_event_view(raw, scratch);
  // The view may lie in scratch or in `raw`; comparing the data pointers tells which, so the
  // buffer is moved when it already holds the result and copied otherwise.
  return text.data() == scratch.data() ? std::move(scratch) : std::string(text);
}

XmlEvent next_xml_event(std::string_view& cursor, std::string& scratch) {
  XmlEvent ev;
  // Loops because comments, declarations, processing instructions and empty CDATA sections yield
  // no event. They still divide text: "a<!--x-->b" comes as two Text events, which a consumer
  // wanting the whole text must join.
  for (;;) {
    if (cursor.empty()) return ev;
    if (cursor.front() != '<') {
      const std::size_t lt = cursor.find('<');
      // With no further '<', lt is npos and the text runs to the end of the input.
      const std::string_view raw = cursor.substr(0, lt);
      cursor.remove_prefix(raw.size());
      ev.kind = XmlEventKind::Text;
      ev.text = text_event_view(raw, scratch);
      return ev;
    }
    // A lone '<' at the end gives a start tag with an empty name; returning here also makes
    // cursor[1] below readable.
    if (cursor.size() == 1) {
      cursor = {};
      ev.kind = XmlEventKind::StartTag;
      return ev;
    }
    const char second = cursor[1];
    if (second == '/') {
      const std::size_t gt = cursor.find('>', 2);
      const std::string_view inner = cursor.substr(2, gt == npos ? npos : gt - 2);
      cursor = gt == npos ? std::string_view{} : cursor.substr(gt + 1);
      ev.kind = XmlEventKind::EndTag;
      ev.name = trim_white_space(inner);
      return ev;
    }
    if (cursor.starts_with("<!--")) {
      // The search starts at the dashes of the opening itself, so "<!-->" counts as a complete
      // comment.
      const std::size_t close = cursor.find("-->", 2);
      cursor = close == npos ? std::string_view{} : cursor.substr(close + 3);
      continue;
    }
    if (cursor.starts_with("<![CDATA[")) {
      const std::size_t close = cursor.find("]]>", 9);
      const std::string_view content = cursor.substr(9, close == npos ? npos : close - 9);
      cursor = close == npos ? std::string_view{} : cursor.substr(close + 3);
      if (content.empty()) continue;
      ev.kind = XmlEventKind::Text;
      // CDATA has no references, so "&amp;" stays five characters; only line ends are normalised,
      // and scratch is touched only when there is a CR.
      ev.text = content.find('\r') == npos ? content : normalize_line_ends(content, scratch);
      return ev;
    }
    if (second == '!' || second == '?') {
      const std::size_t gt = cursor.find('>', 1);
      cursor = gt == npos ? std::string_view{} : cursor.substr(gt + 1);
      continue;
    }
    // Unlike the end tag above, a start tag may hold '>' inside a quoted value, so its end is
    // found with regard to quotes.
    const std::size_t gt = find_tag_close(cursor, 1);
    std::string_view tag = cursor.substr(1, gt == npos ? npos : gt - 1);
    cursor = gt == npos ? std::string_view{} : cursor.substr(gt + 1);
    tag = trim_white_space_end(tag);
    ev.kind = XmlEventKind::StartTag;
    // For "a b='1' /" the slash is removed and the space before it trimmed, leaving "a b='1'" and
    // an EmptyTag, for which no EndTag follows.
    if (!tag.empty() && tag.back() == '/') {
      tag.remove_suffix(1);
      tag = trim_white_space_end(tag);
      ev.kind = XmlEventKind::EmptyTag;
    }
    std::size_t name_end = 0;
    while (name_end < tag.size() && !is_ascii_xml_space(tag[name_end])) ++name_end;
    ev.name = tag.substr(0, name_end);
    ev.attr_text = tag.substr(name_end);
    return ev;
  }
}

bool AttributeWalker::next(RawAttribute& out) {
  // Each step consumes one pair from rest_. On unreadable input rest_ is emptied, so later calls
  // keep returning false instead of resuming midway.
  rest_ = trim_white_space_start(rest_);
  if (rest_.empty()) return false;
  const std::size_t eq = rest_.find('=');
  if (eq == npos) {
    rest_ = {};
    return false;
  }
  const std::string_view name = trim_white_space(rest_.substr(0, eq));
  if (name.empty()) {
    rest_ = {};
    return false;
  }
  std::string_view after = trim_white_space_start(rest_.substr(eq + 1));
  if (after.empty() || (after.front() != '"' && after.front() != '\'')) {
    rest_ = {};
    return false;
  }
  const char quote = after.front();
  // Without a closing quote the value takes the remainder and becomes the last pair. No space is
  // required after a closing quote, so a="1"b="2" gives two pairs.
  const std::size_t close = after.find(quote, 1);
  out.name = name;
  out.raw_value = after.substr(1, close == npos ? npos : close - 1);
  rest_ = close == npos ? std::string_view{} : after.substr(close + 1);
  return true;
}

std::vector<XmlAttribute> parse_attributes(std::string_view attr_text) {
  std::vector<XmlAttribute> out;
  AttributeWalker walker(attr_text);
  RawAttribute raw;
  while (walker.next(raw)) out.push_back({std::string(raw.name), unescape_xml(raw.raw_value)});
  return out;
}

std::optional<std::string_view> find_raw_attribute(std::string_view attr_text, std::string_view name) {
  AttributeWalker walker(attr_text);
  RawAttribute raw;
  while (walker.next(raw)) {
    // Document order decides, not the kind of match: looking for "id" in `r:id="a" id="b"` gives
    // "a".
    if (raw.name == name || local_name(raw.name) == name) return raw.raw_value;
  }
  return std::nullopt;
}

void find_raw_attributes(std::string_view attr_text, std::span<const std::string_view> names,
                         std::span<std::optional<std::string_view>> found) {
  // Every slot is reset, also those beyond the names, so results of an earlier call cannot remain.
  for (auto& f : found) f.reset();
  const std::size_t wanted = std::min(names.size(), found.size());
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  };
  std::size_t missing = wanted;
  AttributeWalker walker(attr_text);
  RawAttribute raw;
  // Ends as soon as each wanted name has a value, leaving the rest of the tag unread.
  while (missing > 0 && walker.next(raw)) {
    const std::string_view local = local_name(raw.name);
    for (std::size_t i = 0; i < wanted; ++i) {
      // A filled slot is left alone, so the first match wins and `missing` drops once per slot. A
      // name listed twice fills both of its slots.
      if (!found[i] && (same(raw.name, names[i]) || same(local, names[i]))) {
        found[i] = raw.raw_value;
        --missing;
      }
    }
  }
}

std::optional<std::string_view> attribute_view(std::string_view attr_text, std::string_view name,
                                               std::string& scratch) {
  auto raw = find_raw_attribute(attr_text, name);
  if (!raw) return std::nullopt;
  // Attribute values skip the line-end step that element text gets, so a raw CR in one is kept.
  return unescape_xml_view(*raw, scratch);
}

std::optional<std::string> attribute_value(std::string_view attr_text, std::string_view name) {
  auto raw = find_raw_attribute(attr_text, name);
  if (!raw) return std::nullopt;
  return unescape_xml(*raw);
}

bool attr_bool(std::string_view attr_text, std::string_view name) {
  std::string scratch;
  const auto value = attribute_view(attr_text, name, scratch);
  // An unreadable value compares unequal to true, so it counts as false just like an absent
  // attribute.
  return value && parse_xml_bool(*value) == true;
}

std::optional<bool> attr_bool_opt(std::string_view attr_text, std::string_view name) {
  std::string scratch;
  const auto value = attribute_view(attr_text, name, scratch);
  if (!value) return std::nullopt;
  return parse_xml_bool(*value);
}

}  // namespace quarvid
