// Text-level helpers over XML fragments: find start tags, cut whole elements
// out, read and set attributes of the first start tag, insert, replace or
// remove child elements. Readers use them to cut parts apart; the package
// writer uses them to patch kept XML without building a tree, and relies on
// their exact output byte for byte.
//
// Element names match on their local part; an end tag is looked for with the
// start tag's full name, counting elements of that name nested inside it.
// Nothing here honours comments or CDATA.
//
// The walks over elements (finding one, collecting some, an element's end)
// have interrupt points (types/interrupt_watch.h) every few thousand tags
// and every MB searched: once the thread's watch has said stop they answer
// as if nothing more were there, and the operation they serve stops at its
// next point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvid {

// A start tag found in a text.
struct StartTagRecord {
  std::size_t offset = 0;      // of its '<'
  std::string_view name;       // as written, up to white space, '/' or '>'
  std::string_view attr_part;  // from after the name to the closing '>' (exclusive)
  bool closed = false;         // a closing '>' was found
  std::size_t end_offset = 0;  // just past the closing '>' (or the end of the text)
  std::size_t end() const { return end_offset; }
  bool self_closing() const;
};

// The first start tag at or after `offset`, passing over declarations,
// comment openers, end tags and processing instructions.
std::optional<StartTagRecord> find_next_start_tag(std::string_view text, std::size_t offset);

// The attribute `name` (full or local name) of the fragment's first start tag.
std::optional<std::string> get_attribute(std::string_view fragment, std::string_view name);
// As get_attribute, read as an unsigned 32-bit number; 0 when absent or unreadable.
std::uint32_t get_attribute_u32(std::string_view fragment, std::string_view name);
// The "id" attribute of the first start tag as a number; none when absent or unreadable.
std::optional<std::uint32_t> element_id_u32(std::string_view fragment);
// The first start tag has an attribute whose name or local name is "id".
bool has_id_attribute(std::string_view fragment);

// The attribute text of the first start tag when its local name is `name`
// (trimmed, one final '/' dropped); none when empty or another element.
std::optional<std::string> element_attributes_text(std::string_view fragment, std::string_view name);

// The whole text of the first element whose local name is `name`.
std::optional<std::string_view> find_element_xml(std::string_view text, std::string_view name);
// Every such element, in document order (matching elements nested in a
// collected one are not collected separately).
std::vector<std::string_view> collect_elements(std::string_view text, std::string_view name);
// The `child` elements inside the first `container` element.
std::vector<std::string_view> collect_child_elements(std::string_view text, std::string_view container,
                                                     std::string_view child);

// The child appended as the last content of the fragment's first element.
std::string append_child_xml(std::string_view fragment, std::string_view child);
// The child `name` replaced by `new_child`, inserted when absent, removed when
// `new_child` is none.
std::string upsert_child_element(std::string_view fragment, std::string_view name,
                                 const std::optional<std::string>& new_child);
// As upsert_child_element, but a new child lands before the first present
// element that follows `name` in `order`.
std::string upsert_child_with_content(std::string_view fragment, std::string_view name,
                                      const std::vector<std::string>& order,
                                      const std::optional<std::string>& new_child);
// Writes an attribute value, escaped, into `out`.
using AttributeEscaper = void (*)(std::string& out, std::string_view value);
// The first start tag rebuilt with the attribute `name` set (last). Every
// attribute value is written again through `escape` (the five entities by
// default; writers pass one that also keeps tabs and line breaks).
std::string set_attribute(std::string_view fragment, std::string_view name, std::string_view value,
                          AttributeEscaper escape = nullptr);

// The relationships namespace of the package format.
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The attribute text with xmlns:r declared; none when r is bound elsewhere.
std::optional<std::string> ensure_r_namespace(std::string_view attr_text);

// One definedName element of the workbook part with its content offsets,
// relative to the element text.
struct DefinedNameElement {
  std::string xml;
  std::size_t content_start = 0;
  std::size_t content_end = 0;
  bool operator==(const DefinedNameElement&) const = default;
};
std::vector<DefinedNameElement> find_defined_name_elements(std::string_view workbook_xml);

// Empty and "." segments dropped, ".." removes the segment before it;
// `escaped`, when given, tells whether a ".." found no segment to remove.
std::string normalize_part_path(std::string_view path, bool* escaped = nullptr);

}  // namespace quarvid
