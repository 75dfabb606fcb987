#include "writer/default_row_height.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "types/number_text.h"
#include "types/unicode.h"
#include "xml/xml_fragment.h"

namespace quarvid {

namespace {

struct FamilyPixels {
  std::string_view family;  // lower case
  double size;              // points
  double pixels;            // a row's height at that size
};

// Families whose rows are lower than Calibri's at the same size.
constexpr FamilyPixels kFamilies[] = {
    {"arial", 10, 17}, {"liberation sans", 10, 17}, {"arimo", 10, 17}, {"helvetica", 10, 17}};
constexpr FamilyPixels kCalibri{"calibri", 11, 20};
constexpr double kPointsPerPixel = 0.75;
// The largest font size and the highest row applications allow, in points:
// the largest font still gets a row they accept.
constexpr double kMaxFontSize = 409;
constexpr double kMaxRowHeight = 409;

// The font element of the "Normal" cell style (built-in style 0), else the
// first font.
std::optional<std::string_view> default_font(std::string_view styles_xml) {
  const std::vector<std::string_view> fonts = collect_child_elements(styles_xml, "fonts", "font");
  if (fonts.empty()) return std::nullopt;
  std::uint32_t font = 0;
  for (std::string_view style : collect_child_elements(styles_xml, "cellStyles", "cellStyle")) {
    if (get_attribute(style, "builtinId") != "0" && get_attribute(style, "name") != "Normal") continue;
    const std::vector<std::string_view> xfs = collect_child_elements(styles_xml, "cellStyleXfs", "xf");
    const std::uint32_t xf = get_attribute_u32(style, "xfId");
    if (xf < xfs.size()) font = get_attribute_u32(xfs[xf], "fontId");
    break;
  }
  return fonts[font < fonts.size() ? font : 0];
}

// The val attribute of a font's child element.
std::optional<std::string> font_value(std::string_view font, std::string_view child) {
  const auto element = find_element_xml(font, child);
  return element ? get_attribute(*element, "val") : std::nullopt;
}

}  // namespace

double default_row_height(std::string_view styles_xml) {
  double size = kCalibri.size;
  FamilyPixels family = kCalibri;
  if (const auto font = default_font(styles_xml)) {
    if (const auto sz = font_value(*font, "sz")) {
      if (const auto points = parse_decimal_float(*sz); points && *points >= 1 && *points <= kMaxFontSize)
        size = *points;
    }
    if (const auto name = font_value(*font, "name")) {
      const std::string lower = ascii_lower(*name);
      for (const FamilyPixels& known : kFamilies)
        if (lower == known.family) family = known;
    }
  }
  return std::min(std::round(family.pixels * size / family.size) * kPointsPerPixel, kMaxRowHeight);
}

}  // namespace quarvid
