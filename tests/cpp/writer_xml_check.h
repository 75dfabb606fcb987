// Checks the writer tests apply to generated XML: well-formedness as far as
// the reader's tokenizer sees it, and the counts of list elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reader/xml_fragment.h"
#include "reader/xml_text.h"
#include "reader/xml_tokenizer.h"

namespace quarvid::testing_xml {

// Empty when `text` is one well-formed element (after an optional
// declaration); otherwise what is wrong.
inline std::string xml_problem(std::string_view text) {
  if (!is_valid_utf8(text)) return "not UTF-8";
  for (const unsigned char c : text) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "control character";
  }
  // Every '&' starts a reference.
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::size_t semi = text.find(';', at);
    if (semi == std::string_view::npos || semi - at > 10) return "bare ampersand";
  }
  XmlReader reader(text);
  std::vector<std::string> open;
  int roots = 0;
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    if (ev.is_start_or_empty()) {
      if (open.empty() && ++roots > 1) return "second root element";
      AttributeWalker walker(ev.attr_text);
      RawAttribute raw;
      std::vector<std::string_view> names;
      std::string_view consumed = ev.attr_text;
      while (walker.next(raw)) {
        for (auto n : names) {
          if (n == raw.name) return "duplicate attribute " + std::string(raw.name);
        }
        names.push_back(raw.name);
        if (raw.raw_value.find('<') != std::string_view::npos) return "'<' in an attribute";
        consumed = std::string_view(raw.raw_value.data() + raw.raw_value.size() + 1,
                                    ev.attr_text.data() + ev.attr_text.size() -
                                        (raw.raw_value.data() + raw.raw_value.size() + 1));
      }
      std::string_view rest = trim_unicode_space(consumed);
      if (!rest.empty() && rest != "/") return "unreadable attributes in <" + std::string(ev.name) + ">";
      if (ev.kind == XmlEventKind::StartTag) open.emplace_back(ev.name);
    } else if (ev.kind == XmlEventKind::EndTag) {
      if (open.empty() || open.back() != ev.name) return "unmatched </" + std::string(ev.name) + ">";
      open.pop_back();
    } else if (ev.kind == XmlEventKind::Text && open.empty() && !trim_unicode_space(ev.text).empty()) {
      return "text outside the root";
    }
  }
  if (!open.empty()) return "unclosed <" + open.back() + ">";
  if (roots != 1) return "no root element";
  return {};
}

// The count attribute of the first `list` element equals its number of `item` children.
inline bool count_matches(std::string_view text, std::string_view list, std::string_view item) {
  const auto element = find_element_xml(text, list);
  if (!element) return true;
  return get_attribute_u32(*element, "count") == collect_elements(*element, item).size();
}

}  // namespace quarvid::testing_xml
