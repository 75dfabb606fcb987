/*
 * Applies style patches to fragments of a stylesheet: a font, a border, and the alignment and
 * protection of a cell format. Only fields set in the patch are written, so whatever else the
 * source element holds is kept. Fonts and borders come back as whole elements, whereas the
 * alignment and protection functions take the whole format and return just the child, which the
 * caller has to put back.
 */
#include "writer/style_fragments.h"

#include <array>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "types/number_text.h"
#include "writer/style_sheet_text.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"

namespace quarvid {
namespace {

std::string_view bit(bool value) { return value ? "1" : "0"; }

// The value goes in as it is, so free text has to pass through xml_attr first.
std::string val_element(std::string_view name, std::string_view attr, std::string_view escaped_value) {
  std::string out = "<";
  out.append(name).append(" ").append(attr).append("=\"").append(escaped_value).append("\"/>");
  return out;
}

void upsert(std::string& element, std::string_view name, std::string child) {
  element = upsert_child_element(element, name, std::optional<std::string>(std::move(child)));
}

// Border sides have a fixed sequence in the file format; the list lets a newly added side be
// placed correctly, such as a top before an existing bottom.
const std::vector<std::string>& border_order() {
  static const std::vector<std::string> kOrder{"left", "right", "top", "bottom", "diagonal"};
  return kOrder;
}

}  // namespace

// An unset field leaves the font's child alone, while false is written out: bold set to false
// gives a "b" child with val 0.
std::string patch_font_xml(std::string_view font_xml, const FontPatch& patch) {
  std::string out(font_xml);
  if (patch.bold) upsert(out, "b", val_element("b", "val", bit(*patch.bold)));
  if (patch.italic) upsert(out, "i", val_element("i", "val", bit(*patch.italic)));
  // The patch knows only on and off, so true over a double underline makes it single.
  if (patch.underline) upsert(out, "u", val_element("u", "val", *patch.underline ? "single" : "none"));
  if (patch.strike) upsert(out, "strike", val_element("strike", "val", bit(*patch.strike)));
  // A size that is no positive number is no font size: the font keeps its own.
  if (patch.size && std::isfinite(*patch.size) && *patch.size > 0) upsert(out, "sz", val_element("sz", "val", float_text(*patch.size)));
  // The new child carries rgb alone, without any theme or tint the old color had.
  if (patch.color) upsert(out, "color", val_element("color", "rgb", xml_attr(*patch.color)));
  if (patch.name) upsert(out, "name", val_element("name", "val", xml_attr(*patch.name)));
  return out;
}

std::string border_side_xml(std::string_view side, const BorderSide& value) {
  std::string out = "<";
  out.append(side);
  if (value.style) out.append(" style=\"").append(xml_attr(*value.style)).append("\"");
  if (value.color) {
    out.append("><color rgb=\"").append(xml_attr(*value.color)).append("\"/></").append(side).append(">");
  } else {
    out.append("/>");
  }
  return out;
}

std::string patch_border_xml(std::string_view border_xml, const BorderPatch& patch) {
  // Pointers avoid copying the sides. In the loop, *side is the optional and **side its value.
  const std::array<std::pair<std::string_view, const std::optional<BorderSide>*>, 5> sides{{
      {"left", &patch.left},
      {"right", &patch.right},
      {"top", &patch.top},
      {"bottom", &patch.bottom},
      {"diagonal", &patch.diagonal},
  }};
  std::string out(border_xml);
  for (const auto& [name, side] : sides) {
    if (!*side) continue;
    // The side is built from the patch alone, so one given with only a color does not take over
    // the old line style.
    out = upsert_child_with_content(out, name, border_order(), border_side_xml(name, **side));
  }
  return out;
}

// Starting from the existing child keeps its unpatched attributes. Without one, an empty patch
// still returns an empty alignment element.
std::string patch_alignment_xml(std::string_view xf_xml, const AlignmentPatch& patch) {
  const auto found = find_element_xml(xf_xml, "alignment");
  std::string out = found ? std::string(*found) : std::string("<alignment/>");
  if (patch.horizontal) out = set_xml_attribute(out, "horizontal", *patch.horizontal);
  if (patch.vertical) out = set_xml_attribute(out, "vertical", *patch.vertical);
  if (patch.wrap_text) out = set_xml_attribute(out, "wrapText", bit(*patch.wrap_text));
  if (patch.indent) out = set_xml_attribute(out, "indent", std::to_string(*patch.indent));
  return out;
}

std::string patch_protection_xml(std::string_view xf_xml, const ProtectionPatch& patch) {
  const auto found = find_element_xml(xf_xml, "protection");
  std::string out = found ? std::string(*found) : std::string("<protection/>");
  // False must be written explicitly, because a cell format without this attribute counts as
  // locked.
  if (patch.locked) out = set_xml_attribute(out, "locked", bit(*patch.locked));
  if (patch.hidden) out = set_xml_attribute(out, "hidden", bit(*patch.hidden));
  return out;
}

}  // namespace quarvid
