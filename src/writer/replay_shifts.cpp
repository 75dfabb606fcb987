#include "writer/replay_shifts.h"

#include "formula/rewrite.h"
#include "reader/sheet_feature_readers.h"
#include "writer/filter_validation_xml.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"

namespace quarvid {

namespace {

bool encloses(const CellRange& outer, const CellRange& inner) {
  return outer.r1 <= inner.r1 && inner.r2 <= outer.r2 && outer.c1 <= inner.c1 && inner.c2 <= outer.c2;
}

// One area through a move: none when the destination overwrote it.
std::optional<CellRange> moved_area(const CellRange& area, const SourceMove& move) {
  if (encloses(move.moved, area)) {
    return CellRange{static_cast<std::uint32_t>(area.r1 + move.row_offset),
                     static_cast<std::uint32_t>(area.c1 + move.col_offset),
                     static_cast<std::uint32_t>(area.r2 + move.row_offset),
                     static_cast<std::uint32_t>(area.c2 + move.col_offset)};
  }
  const CellRange dest{static_cast<std::uint32_t>(move.moved.r1 + move.row_offset),
                       static_cast<std::uint32_t>(move.moved.c1 + move.col_offset),
                       static_cast<std::uint32_t>(move.moved.r2 + move.row_offset),
                       static_cast<std::uint32_t>(move.moved.c2 + move.col_offset)};
  if (encloses(dest, area)) return std::nullopt;
  return area;
}

// The renames and deletes of loaded sheets, by loaded key.
std::optional<std::string> after_renames_and_deletes(const Vm& vm, std::string_view text) {
  const ChangeMarks& marks = vm.changes;
  if (marks.renamed_sheets.empty() && marks.deleted_sheets.empty()) return std::nullopt;
  auto rewritten = rewrite_sheet_prefixes(text, [&](std::string_view key) -> std::optional<SheetFate> {
    const std::string owned(key);
    if (marks.deleted_sheets.contains(owned)) return SheetFate{true, {}};
    if (const auto it = marks.renamed_sheets.find(owned); it != marks.renamed_sheets.end())
      return SheetFate{false, it->second};
    return std::nullopt;
  });
  if (!rewritten) return std::nullopt;
  return std::move(*rewritten);
}

}  // namespace

std::optional<std::string> carry_formula_for_save(const Vm& vm, std::string_view text, std::string_view host_key,
                                                  std::string_view host_table) {
  std::optional<std::string> current;
  for (const SourceSheetShift& edit : vm.changes.source_sheet_shifts) {
    const std::string_view now = current ? std::string_view(*current) : text;
    if (const std::optional<SourceMove>& move = edit.move) {
      auto r = rewrite_refs_for_move(now, host_key, edit.source_key, move->moved, move->row_offset, move->col_offset);
      if (r && r->kind == RewriteKind::Rewritten) current = std::move(r->text);
    } else if (auto r = rewrite_refs_for_shift(now, host_key, edit.source_key, edit.columns, edit.shift); r && *r) {
      current = std::move(**r);
    }
  }
  if (auto renamed = after_renames_and_deletes(vm, current ? std::string_view(*current) : text))
    current = std::move(renamed);
  // The tables' fates in turn: a rename before a column removal gives the
  // name the later record knows the table by.
  for (const TableFate& fate : vm.changes.table_fates) {
    const std::string_view now = current ? std::string_view(*current) : text;
    if (auto r = rewrite_table_refs(now, host_table, std::span(&fate, 1)); r && *r) current = std::move(**r);
  }
  return current;
}

std::optional<std::vector<CellRange>> carry_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                           std::string_view part_path) {
  std::optional<std::vector<CellRange>> current;
  for (const SourceSheetShift& edit : vm.changes.source_sheet_shifts) {
    if (edit.part_path != part_path) continue;
    std::vector<CellRange> next;
    for (const CellRange& area : current ? *current : areas) {
      const std::optional<CellRange> moved =
          edit.move ? moved_area(area, *edit.move) : shift_range(area, edit.columns, edit.shift);
      if (moved) next.push_back(*moved);
    }
    current = std::move(next);
  }
  if (current && *current == areas) return std::nullopt;
  return current;
}

void carry_kept_sheet_fragments(const Vm& vm, std::string_view part_path, std::string_view host_key,
                                KeptSheetXml& kept) {
  const ChangeMarks& marks = vm.changes;
  if (marks.source_sheet_shifts.empty() && marks.renamed_sheets.empty() && marks.deleted_sheets.empty() &&
      marks.table_fates.empty())
    return;
  const auto formula = [&](const std::string& text) { return carry_formula_for_save(vm, text, host_key); };
  const auto areas_text = [&](std::string_view sqref) -> std::optional<std::vector<CellRange>> {
    return carry_areas_for_save(vm, read_sqref(sqref), part_path);
  };

  std::vector<std::string> formats;
  for (std::string& cf : kept.conditional_formattings) {
    if (auto moved = replace_element_texts(cf, "formula", formula)) cf = std::move(*moved);
    const auto areas = areas_text(get_attribute(cf, "sqref").value_or(""));
    if (areas && areas->empty()) continue;  // nothing left to format
    if (areas) cf = set_xml_attribute(cf, "sqref", sqref_string(*areas));
    formats.push_back(std::move(cf));
  }
  kept.conditional_formattings = std::move(formats);

  std::vector<std::string> links;
  for (std::string& link : kept.hyperlinks) {
    const auto areas = areas_text(get_attribute(link, "ref").value_or(""));
    if (areas && areas->empty()) continue;  // its cells are gone
    if (areas) link = set_xml_attribute(link, "ref", sqref_string(*areas));
    if (const auto location = get_attribute(link, "location")) {
      if (auto moved = formula(*location)) link = set_xml_attribute(link, "location", *moved);
    }
    links.push_back(std::move(link));
  }
  kept.hyperlinks = std::move(links);
}

}  // namespace quarvid
