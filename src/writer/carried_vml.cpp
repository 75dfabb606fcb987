#include "writer/carried_vml.h"

#include <algorithm>
#include <array>
#include <set>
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
using VmlAnchor = std::array<std::int64_t, 8>;

std::optional<VmlAnchor> read_anchor(std::string_view content) {
  VmlAnchor v{};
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
  for (std::size_t i : {0, 4}) v[i] = std::min<std::int64_t>(v[i], kMaxSheetColumns - 1);
  for (std::size_t i : {2, 6}) v[i] = std::min<std::int64_t>(v[i], kMaxSheetRows - 1);
  return v;
}

std::string write_anchor(std::string_view content, const VmlAnchor& v) {
  const std::size_t lead = content.size() - trim_white_space_start(content).size();
  std::string out(content.substr(0, lead));
  for (std::size_t i = 0; i < 8; ++i) {
    if (i) out.append(", ");
    out.append(std::to_string(v[i]));
  }
  return out;
}

// An object's anchor through the edits. The client data's flags are read
// as the applications read them: MoveWithCells and SizeWithCells, when
// present, say that the object does not move (resize) with its cells.
void move_anchor(VmlAnchor& v, bool moves, bool sizes, const PartCarry& carry) {
  if (!moves) return;
  for (const PositionEdit& edit : carry.positions) {
    const std::size_t first = edit.columns ? 0 : 2, second = edit.columns ? 4 : 6;
    const std::int64_t old_first = v[first];
    const MarkerEdge near = move_marker(static_cast<std::uint32_t>(v[first]), edit);
    v[first] = near.index;
    if (near.at_start) v[first + 1] = 0;
    if (sizes) {
      const MarkerEdge far = move_marker(static_cast<std::uint32_t>(v[second]), edit);
      v[second] = far.index;
      if (far.at_start) v[second + 1] = 0;
    } else {
      v[second] = std::clamp<std::int64_t>(v[second] + v[first] - old_first, 0, last_index(edit.columns) - 1);
    }
  }
}

// A note's box keeps its place beside its cell, whatever its flags say: it
// moves by as much as the cell did.
void follow_cell(VmlAnchor& v, std::int64_t rows, std::int64_t columns) {
  for (std::size_t i : {0, 4}) v[i] = std::clamp<std::int64_t>(v[i] + columns, 0, kMaxSheetColumns - 1);
  for (std::size_t i : {2, 6}) v[i] = std::clamp<std::int64_t>(v[i] + rows, 0, kMaxSheetRows - 1);
}

// One client data element: its new text, an inner none when it is a note
// whose cell was deleted (its shape goes); none when nothing changed.
std::optional<std::optional<std::string>> carry_client_data(std::string_view data, const PartCarry& carry) {
  TextSplices splices;
  const bool note = get_attribute(data, "ObjectType") == "Note";
  std::optional<std::pair<std::int64_t, std::int64_t>> note_moved;  // rows, columns
  if (note) {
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
      note_moved = {std::int64_t{cell->row} - (r + 1), std::int64_t{cell->col} - (c + 1)};
    }
  }
  const auto anchor = find_element_xml(data, "Anchor");
  const auto content = anchor ? element_content(*anchor) : std::nullopt;
  if (const auto before = content ? read_anchor(*content) : std::nullopt) {
    VmlAnchor v = *before;
    if (note) {
      if (note_moved) follow_cell(v, note_moved->first, note_moved->second);
    } else {
      move_anchor(v, !flag_set(data, "MoveWithCells"), !flag_set(data, "SizeWithCells"), carry);
    }
    if (v != *before) splices.replace(data, *content, write_anchor(*content, v));
  }
  for (std::string_view name : kCellLinks) {
    for (std::string_view link : collect_elements(data, name)) {
      const auto text = element_content(link);
      if (!text) continue;
      if (auto moved = carry.formula(unescape_xml_text(*text))) splices.replace(data, *text, xml_text(*moved));
    }
  }
  if (splices.empty()) return std::nullopt;
  return std::optional<std::string>{splices.apply(data)};
}

bool contains(std::string_view outer, std::string_view inner) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

constexpr std::string_view kVmlNamespace = "urn:schemas-microsoft-com:vml";

// The prefix of an element or attribute name ("" for none).
std::string_view name_prefix(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

// The elements that may draw a note: every element of the VML namespace
// that has content (v:shape, v:roundrect, v:rect, v:oval, ... and what lies
// inside them), in the order they start. The prefixes bound to the
// namespace are those any tag of the part declares for it ("v" when none
// does); an element whose end cannot be found is not one.
class VmlShapes {
 public:
  explicit VmlShapes(std::string_view vml) {
    std::set<std::string_view> prefixes;
    std::vector<StartTagRecord> tags;
    for (auto tag = find_next_start_tag(vml, 0); tag; tag = find_next_start_tag(vml, tag->end())) {
      AttributeWalker walker(tag->attr_part);
      for (RawAttribute a; walker.next(a);) {
        if (a.raw_value != kVmlNamespace) continue;
        if (a.name == "xmlns") prefixes.insert(std::string_view{});
        else if (name_prefix(a.name) == "xmlns") prefixes.insert(a.name.substr(6));
      }
      if (tag->closed && !tag->self_closing()) tags.push_back(*tag);
    }
    if (prefixes.empty()) prefixes.insert("v");
    for (const StartTagRecord& tag : tags) {
      if (!prefixes.contains(name_prefix(tag.name))) continue;
      // The element starting at this tag, found from it.
      if (const auto element = find_element_xml(vml.substr(tag.offset), local_name(tag.name)))
        elements_.push_back(*element);
    }
  }

  // The element that most closely holds `inner`; none when no element does.
  std::optional<std::string_view> holding(std::string_view inner) const {
    auto it = std::upper_bound(elements_.begin(), elements_.end(), inner.data(),
                               [](const char* at, std::string_view e) { return at < e.data(); });
    while (it != elements_.begin()) {
      --it;
      if (contains(*it, inner) && it->size() != inner.size()) return *it;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string_view> elements_;
};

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

std::optional<std::string> vml_without_shapes(
    std::string_view vml, const std::function<bool(std::string_view shape, std::string_view client_data)>& leave_out) {
  std::optional<VmlShapes> shapes;  // read when a shape goes
  TextSplices splices;
  std::vector<std::string_view> removed;
  for (std::string_view data : collect_elements(vml, "ClientData")) {
    if (!shapes) shapes.emplace(vml);
    const auto shape = shapes->holding(data);
    if (!shape || std::find(removed.begin(), removed.end(), *shape) != removed.end() || !leave_out(*shape, data))
      continue;
    splices.remove(vml, *shape);
    removed.push_back(*shape);
  }
  if (splices.empty()) return std::nullopt;
  return splices.apply(vml);
}

std::optional<std::string> carry_vml(std::string_view vml, const PartCarry& carry) {
  std::optional<VmlShapes> shapes;  // read when a note goes
  TextSplices splices;
  std::vector<std::string_view> removed;
  for (std::string_view data : collect_elements(vml, "ClientData")) {
    const auto moved = carry_client_data(data, carry);
    if (!moved) continue;
    if (*moved) {
      splices.replace(vml, data, std::move(**moved));
      continue;
    }
    // The note goes with the shape that draws it, whatever its kind.
    if (!shapes) shapes.emplace(vml);
    const auto shape = shapes->holding(data);
    if (shape && std::find(removed.begin(), removed.end(), *shape) == removed.end()) {
      splices.remove(vml, *shape);
      removed.push_back(*shape);
    }
  }
  if (splices.empty()) return std::nullopt;
  return splices.apply(vml);
}

}  // namespace quarvid
