#include "writer/replay_shifts.h"

#include <algorithm>

#include "formula/parser.h"
#include "formula/rewrite.h"
#include "reader/sheet_feature_readers.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "writer/filter_validation_xml.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"

namespace quarvid {

namespace {

// One end of a whole-row or whole-column band: "$B" or "3".
struct BandEnd {
  bool absolute = false;
  std::uint32_t index = 0;
};

std::optional<BandEnd> read_band_end(std::string_view text, bool columns) {
  BandEnd end;
  if (text.starts_with('$')) {
    end.absolute = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (columns ? !is_ascii_letter(c) : !is_ascii_digit(c)) return std::nullopt;
  if (columns) {
    const auto cell = parse_cell_address(std::string(text) + "1");
    if (!cell) return std::nullopt;
    end.index = cell->col;
  } else {
    const auto row = parse_whole_number<std::uint32_t>(text);
    if (!row) return std::nullopt;
    end.index = *row;
  }
  return end;
}

// A whole-column ("$B:$C") or whole-row ("$2:$3") band, which the formula
// parser does not read, through an edit on its own axis: the band's new
// text, "#REF!" when it vanished; none when it is no such band or the edit
// is on the other axis.
std::optional<std::string> shift_band(std::string_view text, const SourceSheetShift& edit) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto first = read_band_end(text.substr(0, colon), edit.columns);
  const auto last = read_band_end(text.substr(colon + 1), edit.columns);
  if (!first || !last) return std::nullopt;
  const auto moved = edit.shift.span(std::min(first->index, last->index), std::max(first->index, last->index));
  if (!moved) return "#REF!";
  if (moved->first == std::min(first->index, last->index) && moved->last == std::max(first->index, last->index))
    return std::nullopt;
  const auto end_text = [&](const BandEnd& end, std::uint32_t index) {
    std::string out = end.absolute ? "$" : "";
    out.append(edit.columns ? a1_column_letters(index) : std::to_string(index));
    return out;
  };
  const bool in_order = first->index <= last->index;
  return end_text(*first, in_order ? moved->first : moved->last) + ":" +
         end_text(*last, in_order ? moved->last : moved->first);
}

// One edit on a text: through the parser, or piece by piece for a list of
// areas the parser refuses; none when the text does not change or cannot be read.
std::optional<std::string> shift_once(std::string_view text, std::string_view host_key,
                                      const SourceSheetShift& edit) {
  if (auto rewritten = rewrite_refs_for_shift(text, host_key, edit.source_key, edit.columns, edit.shift))
    return std::move(*rewritten);
  auto pieces = split_name_pieces(text);
  if (!pieces) return std::nullopt;
  std::string joined;
  bool changed = false;
  for (std::size_t i = 0; i < pieces->size(); ++i) {
    const NamePiece& piece = (*pieces)[i];
    if (i) joined.push_back(',');
    joined.append(piece.prefix_text);
    const std::string_view sheet = piece.sheet ? std::string_view(*piece.sheet) : host_key;
    std::optional<std::string> moved;
    if (Vm::sheet_key(sheet) == edit.source_key) {
      auto rewritten = rewrite_refs_for_shift(piece.rest, edit.source_key, edit.source_key, edit.columns, edit.shift);
      if (rewritten && *rewritten) moved = std::move(**rewritten);
      else if (!rewritten) moved = shift_band(piece.rest, edit);
    }
    changed |= moved.has_value();
    joined.append(moved ? *moved : piece.rest);
  }
  if (!changed) return std::nullopt;
  return joined;
}

// The references to deleted sheets as "#REF!"; none when there is none or
// the text cannot be read.
std::optional<std::string> references_to_deleted_sheets_cut(std::string_view text,
                                                            const std::set<std::string>& deleted) {
  auto parsed = parse_formula_with_refs(text);
  if (!parsed) return std::nullopt;
  std::vector<RefEdit> edits;
  for (const RefOccurrence& ref : parsed->refs)
    if (ref.sheet && deleted.contains(to_lower(ref.sheet->name))) edits.push_back({ref.sheet->start, ref.span.end, "#REF!"});
  if (edits.empty()) return std::nullopt;
  return rewritten_body(text, std::move(edits));
}

}  // namespace

std::optional<std::string> shift_formula_for_save(const Vm& vm, std::string_view text, std::string_view host_key) {
  std::optional<std::string> current;
  for (const SourceSheetShift& edit : vm.changes.source_sheet_shifts) {
    if (auto moved = shift_once(current ? std::string_view(*current) : text, host_key, edit)) current = std::move(moved);
  }
  return current;
}

std::optional<std::string> carry_formula_for_save(const Vm& vm, std::string_view text, std::string_view host_key) {
  std::optional<std::string> current = shift_formula_for_save(vm, text, host_key);
  const std::string_view now = current ? std::string_view(*current) : text;
  if (!vm.changes.deleted_sheets.empty()) {
    if (auto without = references_to_deleted_sheets_cut(now, vm.changes.deleted_sheets)) current = std::move(*without);
  }
  const DefinedNameRewrite renamed =
      rewrite_defined_name_for_renames(current ? std::string_view(*current) : text, vm.changes.renamed_sheets);
  if (renamed.kind == RewriteKind::Rewritten) current = renamed.text;
  return current;
}

std::optional<std::vector<CellRange>> carry_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                           std::string_view part_path) {
  return shift_areas_for_save(vm, areas, part_path);
}

std::optional<std::vector<CellRange>> shift_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                           std::string_view part_path) {
  std::optional<std::vector<CellRange>> current;
  for (const SourceSheetShift& edit : vm.changes.source_sheet_shifts) {
    if (edit.part_path != part_path) continue;
    std::vector<CellRange> next;
    for (const CellRange& area : current ? *current : areas)
      if (auto moved = shift_range(area, edit.columns, edit.shift)) next.push_back(*moved);
    current = std::move(next);
  }
  return current;
}

void shift_kept_sheet_fragments(const Vm& vm, std::string_view part_path, std::string_view host_key,
                                KeptSheetXml& kept) {
  if (vm.changes.source_sheet_shifts.empty()) return;
  bool edited = false;  // this sheet's own positions moved
  for (const SourceSheetShift& edit : vm.changes.source_sheet_shifts) edited |= edit.part_path == part_path;
  const auto formula = [&](const std::string& text) { return shift_formula_for_save(vm, text, host_key); };

  std::vector<std::string> formats;
  for (std::string& cf : kept.conditional_formattings) {
    if (auto moved = replace_element_texts(cf, "formula", formula)) cf = std::move(*moved);
    if (edited) {
      const auto areas = shift_areas_for_save(vm, read_sqref(get_attribute(cf, "sqref").value_or("")), part_path);
      if (areas && areas->empty()) continue;  // nothing left to format
      if (areas) cf = set_xml_attribute(cf, "sqref", sqref_string(*areas));
    }
    formats.push_back(std::move(cf));
  }
  kept.conditional_formattings = std::move(formats);

  std::vector<std::string> links;
  for (std::string& link : kept.hyperlinks) {
    if (edited) {
      const auto areas = shift_areas_for_save(vm, read_sqref(get_attribute(link, "ref").value_or("")), part_path);
      if (areas && areas->empty()) continue;  // its cells are gone
      if (areas) link = set_xml_attribute(link, "ref", sqref_string(*areas));
    }
    if (const auto location = get_attribute(link, "location")) {
      if (auto moved = formula(*location)) link = set_xml_attribute(link, "location", *moved);
    }
    links.push_back(std::move(link));
  }
  kept.hyperlinks = std::move(links);
}

}  // namespace quarvid
