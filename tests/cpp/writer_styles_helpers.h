// Small builders shared by the styles-part tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vm/cell_key.h"
#include "vm/style_patch.h"
#include "writer/style_sheet_text.h"
#include "xml/xml_fragment.h"

namespace quarvid::testing_styles {

inline StylePatch bold() {
  FontPatch f;
  f.bold = true;
  StylePatch p;
  p.font = f;
  return p;
}

inline StylePatch filled(std::string argb) {
  StylePatch p;
  p.fill = std::move(argb);
  return p;
}

inline StylePatch named(std::string name) {
  StylePatch p;
  p.named_style = std::move(name);
  return p;
}

// Every part of a patch set: bold, a green fill, a blue double bottom
// border, wrapped text, hidden.
inline StylePatch every_part() {
  StylePatch p = bold();
  p.fill = "FF00FF00";
  BorderPatch b;
  b.bottom = BorderSide{"double", "FF0000FF"};
  p.border = b;
  AlignmentPatch a;
  a.wrap_text = true;
  p.alignment = a;
  ProtectionPatch pr;
  pr.hidden = true;
  p.protection = pr;
  return p;
}

// The count attribute of the first `list` element equals its number of
// `item` children (true when there is no such list).
inline bool count_matches(std::string_view text, std::string_view list, std::string_view item) {
  const auto found = find_element_xml(text, list);
  if (!found) return true;
  return get_attribute_u32(*found, "count") == collect_elements(*found, item).size();
}

// The first element `name` of the text, or "(none)".
inline std::string element(std::string_view text, std::string_view name) {
  const auto found = find_element_xml(text, name);
  return found ? std::string(*found) : std::string("(none)");
}

// The style index the maps give the cell at (row, col) of `sheet`.
inline std::uint32_t index_of(const StyleIndexMaps& maps, std::uint32_t row, std::uint32_t col,
                              const std::string& sheet = "sheet1") {
  return maps.cells.at(sheet).at(pack_cell_key(row, col));
}

}  // namespace quarvid::testing_styles
