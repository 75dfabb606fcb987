#include "vm/structure/sheet_shift.h"

#include <algorithm>

#include "types/flat_map.h"

#include "types/unicode.h"
#include "vm/edit_ops.h"
#include "vm/structure/table_headers.h"

namespace quarvid {

bool remap_ranges(std::vector<CellRange>& ranges, const ShiftEdit& edit, bool drop_single_cells) {
  if (ranges.empty() || edit.changes_nothing()) return false;
  std::vector<CellRange> out;
  out.reserve(ranges.size());
  bool changed = false;
  for (const CellRange& r : ranges) {
    const auto moved = edit.range(r);
    if (!moved || (drop_single_cells && moved->is_single_cell())) {
      changed = true;
      continue;
    }
    changed |= *moved != r;
    out.push_back(*moved);
  }
  ranges = std::move(out);
  return changed;
}

namespace {

// A data table's input cell follows the edit as a reference to it does (the
// point rule); one the edit deletes, or pushes off the sheet, keeps its last
// position and is marked deleted, as applications mark it.
void follow_input(CellPos& input, std::uint8_t& flags, std::uint8_t deleted, const ShiftEdit& edit) {
  if (input.row == 0 || (flags & deleted) != 0) return;
  if (const auto moved = edit.cell(input.row, input.col)) input = *moved;
  else flags |= deleted;
}

}  // namespace

void remap_array_formulas(ArrayFormulas& arrays, const ShiftEdit& edit) {
  if (arrays.empty() || edit.changes_nothing()) return;
  std::vector<ArrayFormula> out;
  out.reserve(arrays.size());
  for (ArrayFormula a : arrays.items()) {
    const auto moved = edit.range(a.ref);
    if (!moved) continue;
    a.ref = *moved;
    if (a.data_table()) {
      follow_input(a.input1, a.table_flags, kInput1Deleted, edit);
      follow_input(a.input2, a.table_flags, kInput2Deleted, edit);
    }
    out.push_back(a);
  }
  arrays.assign(std::move(out));
}

const ArrayFormula* first_array_cut(const ArrayFormulas& arrays, const ShiftEdit& edit) {
  if (edit.changes_nothing()) return nullptr;
  for (const ArrayFormula& a : arrays.items()) {
    const auto moved = edit.range(a.ref);
    // Gone whole (every row or column deleted) or moved whole: the edit
    // leaves the array an array. Anything else would split, cut or grow it.
    if (!moved) continue;
    if (moved->r2 - moved->r1 != a.ref.r2 - a.ref.r1 || moved->c2 - moved->c1 != a.ref.c2 - a.ref.c1) return &a;
  }
  return nullptr;
}

namespace {

void rewrite_optional(std::optional<std::string>& text, const FormulaSite& site, FormulaShift formulas,
                      bool& changed) {
  if (!text) return;
  if (std::optional<std::string> next = formulas(site, *text)) {
    text = std::move(next);
    changed = true;
  }
}

// The formula texts of a sheet's side tables and of the names it holds;
// cells are done by the caller.
void rewrite_side_formulas(std::vector<Table>& tables, std::vector<DataValidation>& validations,
                           std::vector<SheetDefinedName>& names, FormulaShift formulas, ShiftOutcome& outcome) {
  for (Table& table : tables) {
    bool unused = false;
    for (TableColumn& column : table.columns) {
      const FormulaSite site{FormulaSite::Kind::CalculatedColumn, 0, 0, table.display_name, column.name, nullptr};
      rewrite_optional(column.calculated_column_formula, site, formulas, unused);
    }
  }
  for (DataValidation& rule : validations) {
    bool changed = false;
    const FormulaSite site{FormulaSite::Kind::Validation, 0, 0, {}, {}, &rule};
    rewrite_optional(rule.formula1, site, formulas, changed);
    rewrite_optional(rule.formula2, site, formulas, changed);
    if (changed) {
      rule.formulas_changed = true;
      outcome.validations_changed = true;
    }
  }
  for (SheetDefinedName& name : names)
    if (std::optional<std::string> next = formulas(FormulaSite::defined_name(name.name), name.text))
      name.text = std::move(*next);
}

// The rule's areas follow the edit; false when none is left.
bool shift_validation(DataValidation& rule, const ShiftEdit& edit, ShiftOutcome& outcome) {
  if (!remap_ranges(rule.sqref, edit, false)) return true;
  outcome.validations_changed = true;
  if (rule.sqref.empty()) return false;
  rule.sqref_changed = true;
  return true;
}

// The rows a kept criterion keeps hidden follow a row edit as the sheet's
// hidden rows do.
void shift_kept_rows(std::vector<FilterColumn>& columns, const ShiftEdit& edit) {
  for (FilterColumn& column : columns)
    if (auto* kept = std::get_if<FilterKept>(&column.criterion)) remap_spans(kept->hidden_rows, ShiftAxis::Rows, edit);
}

void shift_autofilter(std::optional<AutoFilter>& filter, const ShiftEdit& edit, ShiftOutcome& outcome) {
  if (!filter) return;
  const auto moved = edit.range(filter->ref);
  if (!moved) {
    filter.reset();
    outcome.autofilter_changed = true;
    return;
  }
  bool changed = *moved != filter->ref;
  if (!edit.rows()) {
    std::vector<FilterColumn> columns;
    for (const FilterColumn& column : filter->columns) {
      if (auto rebased = rebase_filter_column(column, filter->ref.c1, moved->c1, edit))
        columns.push_back(std::move(*rebased));
      else
        changed = true;
    }
    filter->columns = std::move(columns);
  }
  shift_kept_rows(filter->columns, edit);
  filter->ref = *moved;
  for (const FilterColumn& column : filter->columns) changed |= column.col_offset_changed;
  outcome.autofilter_changed |= changed;
}

// The table's columns after a column edit: each old column at its new place
// or gone, each new place inside the table filled with a new column.
void shift_table_columns(Table& table, const CellRange& old_ref, const CellRange& new_ref, const ShiftEdit& edit,
                         std::vector<TableEdit>& records) {
  if (old_ref.c2 < old_ref.c1 || new_ref.c2 < new_ref.c1) return;
  const std::uint64_t width = std::uint64_t{new_ref.c2} - new_ref.c1 + 1;
  std::vector<std::optional<TableColumn>> placed(width);
  FlatSet<std::string> taken;
  for (std::size_t k = 0; k < table.columns.size(); ++k) {
    TableColumn& column = table.columns[k];
    const std::uint64_t absolute = std::uint64_t{old_ref.c1} + k;
    const auto moved = absolute <= UINT32_MAX ? edit.index(static_cast<std::uint32_t>(absolute)) : std::nullopt;
    if (!moved || *moved < new_ref.c1 || *moved > new_ref.c2 || placed[*moved - new_ref.c1]) {
      records.push_back(TableEditRemoveColumn{column.name});
      continue;
    }
    taken.insert(caseless_key(column.name));
    placed[*moved - new_ref.c1] = std::move(column);
  }
  std::vector<TableColumn> columns;
  columns.reserve(width);
  std::uint64_t next_name = 1;
  for (std::uint64_t p = 0; p < width; ++p) {
    if (placed[p]) {
      columns.push_back(std::move(*placed[p]));
      continue;
    }
    // Only inserted columns are new; a position the model never named (a
    // table listing fewer columns than its range is wide) stays unnamed.
    const std::uint64_t absolute = new_ref.c1 + p;
    const bool inserted = !edit.shift.is_delete && absolute >= edit.shift.first &&
                          absolute < std::uint64_t{edit.shift.first} + edit.shift.count;
    if (!inserted) continue;
    TableColumn added;
    added.name = claim_numbered_name(taken, "Column", next_name);
    records.push_back(TableEditAddColumn{added.name, static_cast<std::uint32_t>(columns.size())});
    columns.push_back(std::move(added));
  }
  table.columns = std::move(columns);
}

// Whether the range has `rows` rows to count up from its last (a totals row
// count larger than the table is not believed).
bool r2_above(const CellRange& r, std::uint32_t rows) { return r.r2 >= r.r1 && std::uint64_t{r.r2} - r.r1 + 1 >= rows; }

// On a sheet whose rows are hidden unless listed, the rows a delete brings
// in at the bottom of the sheet are hidden like every row it does not list.
void hide_rows_deleted_in(std::vector<Span>& rows, const ShiftEdit& edit) {
  const RefShift& shift = edit.shift;
  if (shift.first > shift.limit) return;
  const std::uint32_t count = std::min(shift.count, shift.limit - shift.first + 1);
  const Span entering{shift.limit - count + 1, shift.limit};
  for (Span& s : rows) {
    if (s.first <= s.last && s.last + 1 == entering.first) {
      s.last = entering.last;
      return;
    }
  }
  rows.push_back(entering);
}

}  // namespace

std::optional<FilterColumn> rebase_filter_column(const FilterColumn& column, std::uint32_t old_first,
                                                 std::uint32_t new_first, const ShiftEdit& edit) {
  const std::uint64_t absolute = std::uint64_t{old_first} + column.col_offset;
  if (absolute > UINT32_MAX) return column;
  const auto moved = edit.index(static_cast<std::uint32_t>(absolute));
  if (!moved || *moved < new_first) return std::nullopt;
  const std::uint32_t offset = *moved - new_first;
  if (offset == column.col_offset) return column;
  FilterColumn out = column;
  out.col_offset = offset;
  out.col_offset_changed = true;
  return out;
}

bool shift_table(Table& table, const ShiftEdit& edit) {
  const auto moved = edit.range(table.ref);
  if (!moved) return false;
  std::vector<TableEdit> records;
  if (!edit.rows()) shift_table_columns(table, table.ref, *moved, edit, records);
  records.push_back(TableEditRef{*moved});

  // A row delete through the header row leaves the table without one: its
  // columns keep their names (the row moved up into the header's place is
  // data, not names) and its filter, whose buttons stood in the header row,
  // goes. Through the totals row, the table keeps its last data row as data.
  bool header_gone = false;
  if (edit.rows() && edit.shift.is_delete) {
    const std::uint64_t f = edit.shift.first, past = f + edit.shift.count;
    const auto meets = [&](std::uint64_t a, std::uint64_t b) { return f <= b && a < past; };
    const CellRange& r = table.ref;
    header_gone = table.header_row_count > 0 && meets(r.r1, std::uint64_t{r.r1} + table.header_row_count - 1);
    const bool totals_gone = table.totals_row_count > 0 && r2_above(r, table.totals_row_count) &&
                             meets(std::uint64_t{r.r2} + 1 - table.totals_row_count, r.r2);
    if (header_gone) table.header_row_count = 0;
    if (totals_gone) table.totals_row_count = 0;
    if (header_gone || totals_gone)
      records.push_back(TableEditRowCounts{table.header_row_count, table.totals_row_count});
  }

  std::vector<std::uint32_t> old_offsets;
  for (const FilterColumn& column : table.autofilter_columns) old_offsets.push_back(column.col_offset);
  std::optional<CellRange> filter_ref;
  if (table.autofilter_ref && !header_gone) filter_ref = edit.range(*table.autofilter_ref);
  std::vector<FilterColumn> columns;
  if (filter_ref) {
    records.push_back(TableEditAutoFilterRef{*filter_ref});
    for (const FilterColumn& column : table.autofilter_columns) {
      if (edit.rows()) {
        columns.push_back(column);
      } else if (auto rebased = rebase_filter_column(column, table.autofilter_ref->c1, filter_ref->c1, edit)) {
        columns.push_back(std::move(*rebased));
      }
    }
  }
  for (std::uint32_t offset : old_offsets) {
    const bool still = std::any_of(columns.begin(), columns.end(),
                                   [&](const FilterColumn& c) { return c.col_offset == offset; });
    const bool recorded = std::any_of(records.begin(), records.end(), [&](const TableEdit& e) {
      const auto* r = std::get_if<TableEditRemoveFilterColumn>(&e);
      return r && r->col_offset == offset;
    });
    if (!still && !recorded) records.push_back(TableEditRemoveFilterColumn{offset});
  }
  for (const FilterColumn& column : columns)
    if (column.col_offset_changed) records.push_back(TableEditSetFilterColumn{column.criterion, column.col_offset});

  shift_kept_rows(columns, edit);
  table.ref = *moved;
  table.autofilter_ref = filter_ref;
  table.autofilter_columns = std::move(columns);
  for (TableEdit& record : records) table.edits.push_back(std::move(record));
  return true;
}

StagedSheetFormulas stage_sheet_formulas(const SheetEntry& entry, FormulaShift formulas, ShiftOutcome& outcome) {
  StagedSheetFormulas staged;
  staged.cells = entry.cells.stage_formulas([&](std::uint32_t row, std::uint32_t col, std::string_view text) {
    return formulas(FormulaSite::cell(row, col), text);
  });
  if (!entry.tables.empty() || !entry.data_validations.empty() || !entry.defined_names.empty()) {
    staged.tables = entry.tables;
    staged.data_validations = entry.data_validations;
    staged.defined_names = entry.defined_names;
    rewrite_side_formulas(*staged.tables, *staged.data_validations, *staged.defined_names, formulas, outcome);
  }
  return staged;
}

StagedWorkbookFormulas stage_workbook_formulas(Vm& vm, std::optional<std::string_view> except,
                                               HostFormulaShift formulas) {
  StagedWorkbookFormulas out;
  for (auto& [host, entry] : vm.entries()) {
    if (except && host == *except) continue;
    ShiftOutcome outcome;
    out.sheets.emplace_back(
        &entry, stage_sheet_formulas(
                    entry, [&](const FormulaSite& site, std::string_view text) { return formulas(host, site, text); },
                    outcome));
    if (outcome.validations_changed) out.validations_changed.insert(host);
  }
  return out;
}

void commit_sheet_formulas(SheetEntry& entry, StagedSheetFormulas& staged) noexcept {
  entry.cells.commit_formulas(staged.cells);
  if (staged.tables) std::swap(entry.tables, *staged.tables);
  if (staged.data_validations) std::swap(entry.data_validations, *staged.data_validations);
  if (staged.defined_names) std::swap(entry.defined_names, *staged.defined_names);
}

ShiftOutcome shift_sheet_entry(SheetEntry& entry, const ShiftEdit& edit, FormulaShift formulas) {
  ShiftOutcome outcome;
  // Every field of SheetEntry, in declaration order: a field added there
  // without being visited here no longer compiles (the binding's count must
  // match). `state` and `source` hold no position; the defined names hold
  // only formula texts.
  auto& [cells, array_formulas, merges, hidden, outlines, cell_style_ids, number_formats, number_format_overrides, cell_style_overrides,
         style_copies, row_style_overrides, column_style_overrides, state, row_heights, column_widths,
         row_style_ids, column_style_ids, tables, data_validations, autofilter, source, defined_names] = entry;
  (void)state;
  (void)source;
  if (edit.changes_nothing()) return outcome;
  constexpr ShiftAxis kRows = ShiftAxis::Rows, kColumns = ShiftAxis::Columns;

  // Formula texts first: they are rewritten against the old positions.
  rewrite_side_formulas(tables, data_validations, defined_names, formulas, outcome);

  remap_array_formulas(array_formulas, edit);
  remap_ranges(merges, edit, true);
  // The tables (by their place among those kept) and the sheet's filter
  // whose criteria the edit takes: once the cells have moved, their rows are
  // filtered again by the criteria left. A filter whose every column a
  // column delete takes leaves no criterion: its data rows show.
  std::vector<std::size_t> refiltered_tables;
  std::vector<CellRange> unfiltered;
  const auto goes = [&](const std::optional<CellRange>& ref, const std::vector<FilterColumn>& columns) {
    if (ref && !edit.rows() && criteria_count(columns) != 0) unfiltered.push_back(*ref);
  };
  std::size_t kept_tables = 0;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    Table& table = tables[i];
    const std::size_t criteria = criteria_count(table.autofilter_columns);
    if (!shift_table(table, edit)) {  // the table is as it was
      if (!table.source_part.empty()) outcome.dropped_table_parts.push_back(table.source_part);
      goes(table.autofilter_ref, table.autofilter_columns);
      continue;
    }
    if (table.autofilter_ref && criteria_count(table.autofilter_columns) < criteria)
      refiltered_tables.push_back(kept_tables);
    if (kept_tables != i) tables[kept_tables] = std::move(table);
    ++kept_tables;
  }
  tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(kept_tables), tables.end());
  std::erase_if(data_validations, [&](DataValidation& rule) { return !shift_validation(rule, edit, outcome); });
  const std::size_t sheet_criteria = autofilter ? criteria_count(autofilter->columns) : 0;
  if (autofilter && !edit.range(autofilter->ref)) goes(autofilter->ref, autofilter->columns);
  shift_autofilter(autofilter, edit, outcome);
  const bool refilter_sheet = autofilter && criteria_count(autofilter->columns) < sheet_criteria;
  remap_spans(hidden.rows, kRows, edit);
  if (hidden.rows_hidden_by_default && edit.rows() && edit.shift.is_delete) hide_rows_deleted_in(hidden.rows, edit);
  remap_spans(hidden.columns, kColumns, edit);
  remap_spans(outlines.rows, kRows, edit);
  remap_spans(outlines.columns, kColumns, edit);

  remap_cell_map(cell_style_ids, edit);
  remap_cell_map(number_formats, edit);
  remap_cell_map(number_format_overrides, edit);
  remap_cell_map(cell_style_overrides, edit);
  remap_cell_map(style_copies, edit, [&](CellPos& source_cell) {
    const auto moved = edit.cell(source_cell.row, source_cell.col);
    if (moved) source_cell = *moved;
    return moved.has_value();
  });
  remap_index_map(row_style_overrides, kRows, edit);
  remap_index_map(column_style_overrides, kColumns, edit);
  remap_index_map(row_heights, kRows, edit);
  remap_index_map(row_style_ids, kRows, edit);
  remap_spans(column_widths, kColumns, edit);
  remap_spans(column_style_ids, kColumns, edit);

  cells.remap_cells([&](std::uint32_t row, std::uint32_t col, Cell& cell) {
    const std::optional<CellPos> to = edit.cell(row, col);
    if (to && cell.has_formula()) {
      if (auto next = formulas(FormulaSite::cell(row, col), cell.formula())) {
        OwnedText text = cell.rewritten_formula(*next);
        cell.swap_formula(text);
      }
    }
    return to;
  });
  for (const CellRange& ref : unfiltered) reapply_filter(entry, ref, {});
  if (refilter_sheet) reapply_filter(entry, autofilter->ref, autofilter->columns);
  for (const std::size_t i : refiltered_tables)
    reapply_filter(entry, *tables[i].autofilter_ref, tables[i].autofilter_columns);
  return outcome;
}

}  // namespace quarvid
