#include "writer/carried_vml.h"

#include <algorithm>
#include <array>
#include <vector>

#include "types/number_text.h"
#include "types/unicode.h"
#include "writer/text_splice.h"
#include "xml/xml_escape.h"
#include "xml/xml_fragment.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

namespace quarvid {

namespace {

constexpr std::array<std::string_view, 5> kCellLinks = {"FmlaLink", "FmlaRange", "FmlaTxbx", "FmlaGroup", "FmlaPict"};

// A flag element of the client data: present and not false.
bool flag_set(std::string_view client_data, std::string_view name) {
  const auto element = find_element_xml(client_data, name);
  if (!element) return false;
  const auto content = element_content(*element);
  if (!content) return true;
  const std::string value = to_lower(trim_white_space(*content));
  return value != "false" && value != "f";
}

std::optional<std::uint32_t> read_index(std::string_view text) {
  return parse_whole_number<std::uint32_t>(trim_white_space(text));
}

// x:Anchor: left column, its offset, top row, its offset, right column, its
// offset, bottom row, its offset; columns and rows 0-based, offsets in pixels.
std::optional<std::string> move_anchor(std::string_view content, bool moves, bool sizes, const PartCarry& carry) {
  if (!moves || carry.positions.empty()) return std::nullopt;
  std::array<std::int64_t, 8> v{};
  std::size_t n = 0;
  for (std::string_view rest = content; n < 8;) {
    const std::size_t comma = rest.find(',');
    const auto number = parse_whole_number<std::int64_t>(trim_white_space(rest.substr(0, comma)));
    if (!number || *number < 0) return std::nullopt;
    v[n++] = *number;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (n != 8) return std::nullopt;
  const std::array<std::int64_t, 8> before = v;
  for (int axis = 0; axis < 2; ++axis) {
    const bool columns = axis == 0;
    const std::size_t first = columns ? 0 : 2, second = columns ? 4 : 6;
    const std::int64_t last = std::int64_t{last_index(columns)} - 1;
    const std::int64_t old_first = std::min(v[first], last);
    std::int64_t a = old_first;
    std::int64_t b = std::min(v[second], last);
    for (const PositionEdit& edit : carry.positions) {
      if (edit.columns != columns) continue;
      const MarkerEdge near = move_marker(static_cast<std::uint32_t>(a), edit);
      a = near.index;
      if (near.at_start) v[first + 1] = 0;
      if (sizes) {
        const MarkerEdge far = move_marker(static_cast<std::uint32_t>(b), edit);
        b = far.index;
        if (far.at_start) v[second + 1] = 0;
      }
    }
    if (!sizes) b = std::clamp<std::int64_t>(b + a - old_first, 0, last);
    v[first] = a;
    v[second] = b;
  }
  if (v == before) return std::nullopt;
  const std::size_t lead = content.size() - trim_white_space_start(content).size();
  std::string out(content.substr(0, lead));
  for (std::size_t i = 0; i < 8; ++i) {
    if (i) out.append(", ");
    out.append(std::to_string(v[i]));
  }
  return out;
}

// One client data element: its new text, an inner none when it is a note
// whose cell was deleted (its shape goes); none when nothing changed.
std::optional<std::optional<std::string>> carry_client_data(std::string_view data, const PartCarry& carry) {
  TextSplices splices;
  if (get_attribute(data, "ObjectType") == "Note") {
    // The note's cell, 0-based.
    const auto row = find_element_xml(data, "Row");
    const auto column = find_element_xml(data, "Column");
    const std::string_view row_text = row ? element_content(*row).value_or("") : "";
    const std::string_view col_text = column ? element_content(*column).value_or("") : "";
    const std::uint32_t r = read_index(row_text).value_or(kMaxSheetRows);
    const std::uint32_t c = read_index(col_text).value_or(kMaxSheetColumns);
    if (r < kMaxSheetRows && c < kMaxSheetColumns) {
      const auto cell = carry_cell(carry, CellPos{r + 1, c + 1});
      if (!cell) return std::optional<std::string>{};
      if (cell->row != r + 1) splices.replace(data, row_text, std::to_string(cell->row - 1));
      if (cell->col != c + 1) splices.replace(data, col_text, std::to_string(cell->col - 1));
    }
  }
  if (const auto anchor = find_element_xml(data, "Anchor")) {
    if (const auto content = element_content(*anchor)) {
      if (auto moved = move_anchor(*content, flag_set(data, "MoveWithCells"), flag_set(data, "SizeWithCells"), carry))
        splices.replace(data, *content, std::move(*moved));
    }
  }
  for (std::string_view name : kCellLinks) {
    for (std::string_view link : collect_elements(data, name)) {
      const auto content = element_content(link);
      if (!content) continue;
      if (auto moved = carry.formula(unescape_xml(*content))) splices.replace(data, *content, xml_text(*moved));
    }
  }
  if (splices.empty()) return std::nullopt;
  return std::optional<std::string>{splices.apply(data)};
}

bool contains(std::string_view outer, std::string_view inner) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

}  // namespace

bool vml_readable(std::string_view vml) {
  // Every client data element that starts must be found whole.
  std::size_t started = 0;
  for (auto tag = find_next_start_tag(vml, 0); tag; tag = find_next_start_tag(vml, tag->end()))
    started += local_name(tag->name) == "ClientData";
  const std::vector<std::string_view> whole = collect_elements(vml, "ClientData");
  if (whole.size() != started) return false;
  for (std::string_view data : whole)
    if (!is_well_formed_xml_content(data, [](std::string_view) { return true; })) return false;
  return true;
}

std::optional<std::string> carry_vml(std::string_view vml, const PartCarry& carry) {
  const std::vector<std::string_view> shapes = collect_elements(vml, "shape");
  TextSplices splices;
  std::vector<std::string_view> removed;
  for (std::string_view data : collect_elements(vml, "ClientData")) {
    const auto moved = carry_client_data(data, carry);
    if (!moved) continue;
    if (*moved) {
      splices.replace(vml, data, std::move(**moved));
      continue;
    }
    const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](std::string_view s) { return contains(s, data); });
    if (shape != shapes.end() && std::find(removed.begin(), removed.end(), *shape) == removed.end()) {
      splices.remove(vml, *shape);
      removed.push_back(*shape);
    }
  }
  if (splices.empty()) return std::nullopt;
  return splices.apply(vml);
}

}  // namespace quarvid
