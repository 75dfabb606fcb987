#include "writer/replay_shifts.h"

#include <algorithm>

#include "formula/rewrite.h"
#include "reader/sheet_feature_readers.h"
#include "types/merge_sort.h"
#include "types/unicode.h"
#include "writer/filter_validation_xml.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

namespace {

// The pieces an area's cells landed in through a sort, appended to `out`:
// the part of the area in the sorted block goes with its rows (one piece per
// run of rows it landed in), the rest stays; pieces of one column span that
// meet are joined, so an area the sort did not cut comes out whole.
void sorted_area(const CellRange& area, const SourceSort& sort, std::vector<CellRange>& out) {
  const CellRange& block = sort.block;
  const CellRange in{std::max(area.r1, block.r1), std::max(area.c1, block.c1), std::min(area.r2, block.r2),
                     std::min(area.c2, block.c2)};
  if (in.r1 > in.r2 || in.c1 > in.c2) {
    out.push_back(area);
    return;
  }
  const std::vector<std::uint32_t>& to_row = *sort.to_row;
  std::vector<std::uint32_t> landed;
  landed.reserve(std::size_t{in.r2} - in.r1 + 1);
  for (std::uint32_t row = in.r1; row <= in.r2; ++row) landed.push_back(to_row[row - block.r1]);
  merge_sort(landed, [](std::uint32_t a, std::uint32_t b) { return a < b; });

  const std::size_t first_piece = out.size();
  const auto add = [&](const CellRange& piece) {
    if (out.size() > first_piece) {
      CellRange& last = out.back();
      if (last.c1 == piece.c1 && last.c2 == piece.c2 && last.r2 + 1 == piece.r1) {
        last.r2 = piece.r2;
        return;
      }
    }
    out.push_back(piece);
  };
  if (area.r1 < in.r1) add({area.r1, area.c1, in.r1 - 1, area.c2});
  for (std::size_t i = 0; i < landed.size();) {
    std::size_t j = i + 1;
    while (j < landed.size() && landed[j] == landed[j - 1] + 1) ++j;
    add({landed[i], in.c1, landed[j - 1], in.c2});
    i = j;
  }
  if (in.r2 < area.r2) add({in.r2 + 1, area.c1, area.r2, area.c2});
  if (area.c1 < in.c1) out.push_back({in.r1, area.c1, in.r2, in.c1 - 1});
  if (in.c2 < area.c2) out.push_back({in.r1, in.c2 + 1, in.r2, area.c2});
}

// Areas of one sheet through its edits; through its sorts too when they
// belong to cells (`with_cells`): what lies on a range (a conditional
// format, a sparkline) stays where a sort leaves the range.
std::optional<std::vector<CellRange>> carry_areas(const Vm& vm, const std::vector<CellRange>& areas,
                                                  const TextHost& host, bool with_cells) {
  std::optional<std::vector<CellRange>> current;
  const std::vector<SourceSheetShift>& edits = vm.changes.source_sheet_shifts;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const SourceSheetShift& edit = edits[i];
    if (!host.moved_by(edit, i) || (edit.sort && !with_cells)) continue;
    std::vector<CellRange> next;
    for (const CellRange& area : current ? *current : areas) {
      if (edit.sort) {
        sorted_area(area, *edit.sort, next);
        continue;
      }
      const std::optional<CellRange> moved = edit.move   ? edit.move->area(area)
                                             : edit.band ? edit.band->range(area)
                                                         : shift_range(area, edit.columns, edit.shift);
      if (moved) next.push_back(*moved);
    }
    current = std::move(next);
  }
  if (current && *current == areas) return std::nullopt;
  return current;
}

// The renames and deletes of loaded sheets, by loaded key; a copy's
// references to its own sheet alone take the copy's name (a range of sheets
// ending at it stays as written, as a copied defined name's does).
std::optional<std::string> after_renames_and_deletes(const Vm& vm, std::string_view text, const TextHost& host) {
  const ChangeMarks& marks = vm.changes;
  if (marks.renamed_sheets.empty() && marks.deleted_sheets.empty() && !host.is_copy()) return std::nullopt;
  const auto own = [&](std::string_view key) -> std::optional<SheetFate> {
    if (key == host.key) return SheetFate{false, host.name};
    return std::nullopt;
  };
  auto rewritten = rewrite_sheet_prefixes(text, [&](std::string_view key) -> std::optional<SheetFate> {
    const std::string owned(key);
    if (marks.deleted_sheets.contains(owned)) return SheetFate{true, {}};
    if (const auto it = marks.renamed_sheets.find(owned); it != marks.renamed_sheets.end())
      return SheetFate{false, it->second};
    return std::nullopt;
  }, host.is_copy() ? std::optional<SheetFates>(own) : std::nullopt);
  if (!rewritten) return std::nullopt;
  return std::move(*rewritten);
}

// A hyperlink to a target outside the package (through its relationship,
// the only attribute of the element with a prefix and the local name "id"):
// its location lies in that target, a workbook whose sheets are not ours.
bool links_outside(std::string_view link) {
  const std::optional<std::string> attributes = element_attributes_text(link, "hyperlink");
  if (!attributes) return false;
  AttributeWalker walker(*attributes);
  RawAttribute raw;
  while (walker.next(raw))
    if (raw.name.find(':') != std::string_view::npos && local_name(raw.name) == "id") return true;
  return false;
}

}  // namespace

std::optional<std::string> carry_formula_for_save(const Vm& vm, std::string_view text, const TextHost& host,
                                                  std::string_view host_table) {
  std::optional<std::string> current;
  const std::string_view host_key = host.key;
  const std::vector<SourceSheetShift>& edits = vm.changes.source_sheet_shifts;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const SourceSheetShift& edit = edits[i];
    if (edit.sort || !host.reached_by(edit, i)) continue;  // a sort changes no reference
    const std::string_view now = current ? std::string_view(*current) : text;
    if (const std::optional<SourceMove>& move = edit.move) {
      auto r = rewrite_refs_for_move(now, host_key, edit.source_key, move->moved, move->row_offset, move->col_offset);
      if (r && r->kind == RewriteKind::Rewritten) current = std::move(r->text);
    } else if (edit.band) {
      if (auto r = rewrite_refs_for_band_shift(now, host_key, edit.source_key, *edit.band); r && *r)
        current = std::move(**r);
    } else if (auto r = rewrite_refs_for_shift(now, host_key, edit.source_key, edit.columns, edit.shift); r && *r) {
      current = std::move(**r);
    }
  }
  if (auto renamed = after_renames_and_deletes(vm, current ? std::string_view(*current) : text, host))
    current = std::move(renamed);
  // The tables' fates in turn: a rename before a column removal gives the
  // name the later record knows the table by, the host table's too. A copy's
  // text takes its tables' new names where the copy was made.
  std::string table(host_table);
  const auto follow = [&](std::span<const TableFate> fates) {
    const std::string_view now = current ? std::string_view(*current) : text;
    if (auto r = rewrite_table_refs(now, table, fates); r && *r) current = std::move(**r);
    for (const TableFate& fate : fates)
      if (fate.new_name && !table.empty() && caseless_equal(table, fate.name)) {
        table = *fate.new_name;
        break;
      }
  };
  const std::vector<TableFate>& fates = vm.changes.table_fates;
  std::size_t copy = 0;
  for (std::size_t i = 0; i <= fates.size(); ++i) {
    for (; copy < host.copies.size() && host.copies[copy].fates_at <= i; ++copy)
      if (host.copies[copy].tables && !host.copies[copy].tables->empty()) follow(*host.copies[copy].tables);
    if (i < fates.size()) follow(std::span(&fates[i], 1));
  }
  return current;
}

std::optional<std::vector<CellRange>> carry_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                           const TextHost& host) {
  return carry_areas(vm, areas, host, false);
}

std::optional<std::vector<CellRange>> carry_cell_areas_for_save(const Vm& vm, const std::vector<CellRange>& areas,
                                                                const TextHost& host) {
  return carry_areas(vm, areas, host, true);
}

void carry_kept_sheet_fragments(const Vm& vm, const TextHost& host, KeptSheetXml& kept) {
  const ChangeMarks& marks = vm.changes;
  if (marks.source_sheet_shifts.empty() && marks.renamed_sheets.empty() && marks.deleted_sheets.empty() &&
      marks.table_fates.empty() && !host.is_copy())
    return;
  const auto formula = [&](const std::string& text) { return carry_formula_for_save(vm, text, host); };
  const auto areas_text = [&](std::string_view sqref) -> std::optional<std::vector<CellRange>> {
    return carry_areas_for_save(vm, read_sqref(sqref), host);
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

  // A hyperlink belongs to its cells: a sort takes it with them, and one
  // whose cells a sort scattered becomes one link per piece.
  std::vector<std::string> links;
  for (std::string& link : kept.hyperlinks) {
    const auto areas = carry_cell_areas_for_save(vm, read_sqref(get_attribute(link, "ref").value_or("")), host);
    if (areas && areas->empty()) continue;  // its cells are gone
    const auto location = links_outside(link) ? std::nullopt : get_attribute(link, "location");
    const auto moved_location = location ? formula(*location) : std::nullopt;
    const auto finish = [&](std::string piece) {
      if (moved_location) piece = set_xml_attribute(piece, "location", *moved_location);
      links.push_back(std::move(piece));
    };
    if (!areas) {
      finish(std::move(link));
      continue;
    }
    for (const CellRange& piece : *areas) finish(set_xml_attribute(link, "ref", sqref_string({piece})));
  }
  kept.hyperlinks = std::move(links);
}

}  // namespace quarvid
