#include "xml/xml_out.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "xml/xml_fragment.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

namespace quarvid {
namespace {

// Flattened: every number of a sheet comes through here, and whether the
// compiler inlines the conversion otherwise depends on the rest of the
// translation unit.
template <typename T>
[[gnu::flatten]] void append_integer(std::string& out, T n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;  // 24 bytes hold every 64-bit integer
  out.append(buf, static_cast<std::size_t>(end - buf));
}

bool list_has(const std::vector<std::string_view>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

struct KnownNamespace {
  std::string_view prefix;
  std::string_view uri;
  bool ignorable;  // extensions a reader may skip: listed in mc:Ignorable
};
constexpr KnownNamespace kKnownNamespaces[] = {
    {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships", false},
    {"mc", "http://schemas.openxmlformats.org/markup-compatibility/2006", false},
    {"x14ac", "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac", true},
    {"xr", "http://schemas.microsoft.com/office/spreadsheetml/2014/revision", true},
    {"xr2", "http://schemas.microsoft.com/office/spreadsheetml/2015/revision2", true},
    {"xr3", "http://schemas.microsoft.com/office/spreadsheetml/2016/revision3", true},
    {"xr6", "http://schemas.microsoft.com/office/spreadsheetml/2016/revision6", true},
    {"xr10", "http://schemas.microsoft.com/office/spreadsheetml/2016/revision10", true},
    {"x15ac", "http://schemas.microsoft.com/office/spreadsheetml/2010/11/ac", true},
    {"x14", "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main", false},
    {"x15", "http://schemas.microsoft.com/office/spreadsheetml/2010/11/main", false},
    {"xm", "http://schemas.microsoft.com/office/excel/2006/main", false},
    {"x", "http://schemas.openxmlformats.org/spreadsheetml/2006/main", false},
};

}  // namespace

std::string set_xml_attribute(std::string_view fragment, std::string_view name, std::string_view value) {
  return set_attribute(fragment, name, value, append_xml_attr);
}

namespace {

constexpr bool xml_allows(std::uint64_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}

// Bytes where a forbidden character may start: C0 controls other than tab,
// line feed and carriage return, the lead byte of U+FFFE and U+FFFF, and the
// ampersand of a character reference.
constexpr std::array<bool, 256> kMayStartForbidden = [] {
  std::array<bool, 256> table{};
  for (unsigned b = 0; b < 0x20; ++b) table[b] = !xml_allows(b);
  table[0xEF] = true;
  table['&'] = true;
  return table;
}();

// The length of a character reference at `at` to a character XML forbids,
// or 0 when there is none there.
std::size_t forbidden_reference_length(std::string_view text, std::size_t at) {
  const auto ref = read_character_reference(text, at);
  return ref && !xml_allows(ref->code_point) ? ref->length : 0;
}

// The length of what drop_characters_xml_forbids takes out at `i`, or 0.
std::size_t forbidden_length_at(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (!kMayStartForbidden[byte]) return 0;
  if (byte < 0x20) return 1;
  if (byte == 0xEF && text.substr(i + 1, 1) == "\xBF" && i + 2 < text.size() &&
      (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
    return 3;  // U+FFFE, U+FFFF
  if (byte == '&' && text.substr(i + 1, 1) == "#") return forbidden_reference_length(text, i);
  return 0;
}

}  // namespace

bool xml_allows_character(std::uint64_t cp) { return xml_allows(cp); }

std::optional<CharacterReference> read_character_reference(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "&#") return std::nullopt;
  CharacterReference ref;
  std::size_t i = at + 2;
  unsigned base = 10;
  if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    ref.upper_x = text[i] == 'X';
    base = 16;
    ++i;
  }
  const std::size_t digits = i;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned d = 0;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else break;
    ref.code_point = std::min<std::uint32_t>(ref.code_point * base + d, 0x110000);  // past U+10FFFF is as bad
  }
  if (i == digits || i >= text.size() || text[i] != ';') return std::nullopt;
  ref.length = i + 1 - at;
  return ref;
}

bool holds_characters_xml_forbids(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (forbidden_length_at(text, i) != 0) return true;
  return false;
}

void drop_characters_xml_forbids(std::string& part) {
  const std::string_view text = part;
  char* data = part.data();
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A run that certainly stays moves as one block (not at all until a
    // first character was dropped: the usual case).
    std::size_t run = i;
    while (run < text.size() && !kMayStartForbidden[static_cast<unsigned char>(text[run])]) ++run;
    if (out != i) std::memmove(data + out, data + i, run - i);
    out += run - i;
    i = run;
    if (i == text.size()) break;
    if (const std::size_t skip = forbidden_length_at(text, i); skip != 0) {
      i += skip;
      continue;
    }
    data[out++] = text[i++];
  }
  part.resize(out);
}

void append_decimal(std::string& out, std::int64_t n) { append_integer(out, n); }

// The root element's children, in order: (local name, whole element text).
// Children of children (an extLst inside a conditional format, say) are not
// listed.
std::vector<std::pair<std::string_view, std::string_view>> xml_root_children(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  const auto root = find_next_start_tag(text, 0);
  if (!root || !root->closed || root->self_closing()) return out;
  std::size_t pos = root->end();
  while (auto tag = find_next_start_tag(text, pos)) {
    const std::string_view name = local_name(tag->name);
    const auto element = find_element_xml(text.substr(tag->offset), name);
    if (!element || element->data() != text.data() + tag->offset) break;  // unterminated: stop
    out.emplace_back(name, *element);
    pos = tag->offset + element->size();
  }
  return out;
}


void ensure_default_namespace(std::string& root_attributes) {
  AttributeWalker walker(root_attributes);
  RawAttribute raw;
  while (walker.next(raw))
    if (raw.name == "xmlns") return;
  std::string declaration = "xmlns=\"" + std::string(kSpreadsheetNamespace) + "\"";
  if (!root_attributes.empty()) declaration.push_back(' ');
  root_attributes.insert(0, declaration);
}

std::string_view name_prefix(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

std::string missing_namespace_declarations(std::string_view root_attributes,
                                           const std::vector<std::string_view>& fragments,
                                           std::vector<bool>& unusable) {
  std::vector<std::string_view> declared;
  {
    AttributeWalker walker(root_attributes);
    RawAttribute raw;
    while (walker.next(raw))
      if (raw.name.starts_with("xmlns:")) declared.push_back(raw.name.substr(6));
  }
  const bool root_has_ignorable = find_raw_attribute(root_attributes, "Ignorable").has_value();
  std::vector<std::string_view> needed;
  unusable.assign(fragments.size(), false);
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    // Prefixes the fragment uses without declaring them: bound by the root,
    // or declared on it for the fragment when their namespace is known.
    std::vector<std::string_view> wanted;
    // (The checker may read a copy of the fragment: only the table's own
    // prefix texts are kept.)
    const auto outer = [&](std::string_view p) {
      if (list_has(declared, p) || list_has(wanted, p)) return true;
      for (const KnownNamespace& k : kKnownNamespaces) {
        if (k.prefix != p) continue;
        wanted.push_back(k.prefix);
        return true;
      }
      return false;
    };
    if (!is_well_formed_xml_content(fragments[i], outer, ForbiddenCharacters::DroppedLater)) {
      unusable[i] = true;
      continue;
    }
    for (std::string_view p : wanted)
      if (!list_has(needed, p)) needed.push_back(p);
  }
  std::string out;
  std::string ignorable;
  bool mc_needed = false;
  for (const KnownNamespace& k : kKnownNamespaces) {
    if (!list_has(needed, k.prefix)) continue;
    out.append(" xmlns:").append(k.prefix).append("=\"").append(k.uri).append("\"");
    if (k.prefix == "mc") mc_needed = true;
    if (k.ignorable && !root_has_ignorable) {
      if (!ignorable.empty()) ignorable.push_back(' ');
      ignorable.append(k.prefix);
    }
  }
  if (!ignorable.empty()) {
    if (!mc_needed && !list_has(declared, "mc"))
      out.append(" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"");
    out.append(" mc:Ignorable=\"").append(ignorable).append("\"");
  }
  return out;
}


void append_decimal(std::string& out, std::uint64_t n) { append_integer(out, n); }

std::optional<std::string> replace_element_texts(
    std::string_view fragment, std::string_view name,
    absl::FunctionRef<std::optional<std::string>(const std::string&)> replace) {
  std::string out;
  std::size_t copied = 0;  // fragment[0, copied) is in `out`
  bool changed = false;
  for (const std::string_view element : collect_elements(fragment, name)) {
    const std::size_t open_end = element.find('>');
    const std::size_t close = element.rfind('<');
    if (open_end == std::string_view::npos || close == std::string_view::npos || close <= open_end) continue;
    const auto next = replace(unescape_xml_text(element.substr(open_end + 1, close - open_end - 1)));
    if (!next) continue;
    const std::size_t at = static_cast<std::size_t>(element.data() - fragment.data());
    out.append(fragment.substr(copied, at + open_end + 1 - copied));
    append_xml_text(out, *next);
    copied = at + close;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(fragment.substr(copied));
  return out;
}

}  // namespace quarvid
