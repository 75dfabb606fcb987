/*
 * Rewrites a fragment by cutting it at byte offsets, which are computed from the name and value
 * views the attribute walk yields, so those must point into the fragment itself. The walk returns
 * as soon as it has replaced or removed a match; the code after the loop inserts a new attribute
 * at the end of the tag.
 */
#include "writer/tag_attribute.h"

#include "xml/xml_escape.h"
#include "xml/xml_fragment.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

std::string with_tag_attribute(std::string_view fragment, std::string_view name,
                               std::optional<std::string_view> value) {
  const auto tag = find_next_start_tag(fragment, 0);
  if (!tag) return std::string(fragment);
  AttributeWalker walker(tag->attr_part);
  RawAttribute raw;
  std::string out;
  while (walker.next(raw)) {
    if (raw.name != name && local_name(raw.name) != name) continue;
    // A value that runs to the end of the tag was never closed: leave the tag alone.
    const std::size_t value_end = static_cast<std::size_t>(raw.raw_value.data() - fragment.data()) + raw.raw_value.size();
    if (value_end >= fragment.size() || (fragment[value_end] != '"' && fragment[value_end] != '\'')) break;
    if (value) {
      const std::size_t at = static_cast<std::size_t>(raw.raw_value.data() - fragment.data());
      out.append(fragment.substr(0, at));
      append_xml_attr(out, *value);
      out.append(fragment.substr(at + raw.raw_value.size()));
      return out;
    }
    // From the blank before the name through the closing quote.
    std::size_t start = static_cast<std::size_t>(raw.name.data() - fragment.data());
    // Taking the blanks in front along with the attribute leaves no double gap: removing b from a
    // b="1" c="2" gives a c="2".
    while (start > 0 && (fragment[start - 1] == ' ' || fragment[start - 1] == '\t' || fragment[start - 1] == '\n' ||
                         fragment[start - 1] == '\r'))
      --start;
    const std::size_t end = static_cast<std::size_t>(raw.raw_value.data() - fragment.data()) + raw.raw_value.size() + 1;
    out.append(fragment.substr(0, start));
    out.append(fragment.substr(end));
    return out;
  }
  // Removing an absent attribute changes nothing, and an unclosed tag has no '>' to insert before.
  if (!value || !tag->closed) return std::string(fragment);
  std::size_t at = tag->end() - 1;  // the '>'
  // For a self-closing tag the insertion point moves back over the slash and the blanks before it,
  // so r="1" / becomes r="1" s="2" / with its spacing kept.
  if (tag->self_closing()) {
    at = fragment.rfind('/', at);
    while (at > 0 && (fragment[at - 1] == ' ' || fragment[at - 1] == '\t' || fragment[at - 1] == '\n' ||
                      fragment[at - 1] == '\r'))
      --at;
  }
  out.append(fragment.substr(0, at));
  out.append(" ").append(name).append("=\"");
  append_xml_attr(out, *value);
  out.append("\"");
  out.append(fragment.substr(at));
  return out;
}

}  // namespace quarvid
