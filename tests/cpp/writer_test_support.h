// Checks shared by the writer tests: is a written part legal, well-formed XML?
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "types/unicode.h"
#include "xml/xml_tokenizer.h"

namespace quarvid::test {

// Empty when `xml` is one well-formed element after an optional declaration:
// legal characters only, every "&" a known reference, balanced tags, no
// attribute twice on a tag, and every prefix declared on the element or an
// ancestor. Otherwise a description of the first problem.
inline std::string xml_problem(std::string_view xml) {
  // This comes first because the byte patterns matched below assume whole characters: in
  // well-formed text 0xEF can only start a three-byte sequence.
  if (!is_valid_utf8(xml)) return "ill-formed UTF-8";
  for (std::size_t i = 0; i < xml.size(); ++i) {
    const auto c = static_cast<unsigned char>(xml[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "control character at " + std::to_string(i);
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF, so masking off the last bit lets one comparison
    // catch both.
    if (c == 0xEF && i + 2 < xml.size() && static_cast<unsigned char>(xml[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(xml[i + 2]) & 0xFE) == 0xBE)
      return "U+FFFE/U+FFFF at " + std::to_string(i);
    // The scan runs over the raw bytes, tags and text alike, so a lone & takes everything up to
    // the next semicolon as its name: "a & b;" is reported as the reference " b".
    if (c == '&') {
      const std::size_t semi = xml.find(';', i);
      if (semi == std::string_view::npos) return "unterminated reference";
      const std::string_view ref = xml.substr(i + 1, semi - i - 1);
      const bool named = ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos";
      // One bad character ends the loop with false: #65 passes on its digits, #x4A passes because
      // the x at position 1 allows hex digits after it, and #6A fails at the A.
      bool numeric = ref.size() > 1 && ref[0] == '#';
      for (std::size_t k = 1; numeric && k < ref.size(); ++k)
        numeric = (ref[k] >= '0' && ref[k] <= '9') || (k == 1 && ref[k] == 'x') ||
                  (ref[1] == 'x' && std::isxdigit(static_cast<unsigned char>(ref[k])));
      if (!named && !numeric) return "bad reference &" + std::string(ref) + ";";
    }
  }
  struct Open {
    std::string name;
    std::vector<std::string> declared;
  };
  std::vector<Open> stack;
  int roots = 0;
  // The tag's own prefixes are passed in apart from the stack, since a tag is checked before it is
  // pushed.
  auto declared = [&](std::string_view prefix, const std::vector<std::string>& own) {
    if (prefix.empty() || prefix == "xml" || prefix == "xmlns") return true;
    if (std::find(own.begin(), own.end(), prefix) != own.end()) return true;
    for (const Open& o : stack)
      if (std::find(o.declared.begin(), o.declared.end(), prefix) != o.declared.end()) return true;
    return false;
  };
  auto prefix_of = [](std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
  };
  XmlReader reader(xml);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
    if (ev.kind == XmlEventKind::Text) {
      if (stack.empty() && trim_white_space(ev.text).size() != 0) return "text outside the root";
      continue;
    }
    if (ev.kind == XmlEventKind::EndTag) {
      if (stack.empty() || stack.back().name != ev.name) return "unbalanced </" + std::string(ev.name) + ">";
      stack.pop_back();
      continue;
    }
    // The count goes up only when no element is open, so nested tags don't add to it.
    if (stack.empty() && ++roots > 1) return "more than one root";
    Open open{std::string(ev.name), {}};
    std::vector<std::string> names;
    AttributeWalker walker(ev.attr_text);
    RawAttribute raw;
    while (walker.next(raw)) {
      if (std::find(names.begin(), names.end(), raw.name) != names.end())
        return "attribute " + std::string(raw.name) + " twice on <" + open.name + ">";
      names.emplace_back(raw.name);
      // Declarations are gathered over the whole tag before a prefix is looked up, because xmlns:r
      // may stand after the r:id that needs it.
      if (raw.name.starts_with("xmlns:")) open.declared.emplace_back(raw.name.substr(6));
    }
    if (!declared(prefix_of(ev.name), open.declared)) return "undeclared prefix on <" + open.name + ">";
    for (const std::string& n : names)
      if (!declared(prefix_of(n), open.declared)) return "undeclared prefix on attribute " + n;
    // A self-closing tag is never pushed, so the prefixes it declares end with it.
    if (ev.kind == XmlEventKind::StartTag) stack.push_back(std::move(open));
  }
  if (!stack.empty()) return "unclosed <" + stack.back().name + ">";
  // A second root has already returned above, so this means there was none, as for empty input.
  if (roots != 1) return "no root";
  return {};
}

}  // namespace quarvid::test
