// Small builders shared by the styles-part tests.
#pragma once

#include <string>
#include <string_view>

#include "reader/xml_fragment.h"
#include "vm/style_patch.h"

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

// The first element `name` of the text, or "(none)".
inline std::string element(std::string_view text, std::string_view name) {
  const auto found = find_element_xml(text, name);
  return found ? std::string(*found) : std::string("(none)");
}

}  // namespace quarvid::testing_styles
