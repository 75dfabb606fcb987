#include "vm/structure/table_edit.h"

#include <algorithm>

#include "formula/rewrite.h"
#include "types/flat_map.h"
#include "types/numbered_names.h"
#include "types/unicode.h"
#include "vm/cell_key.h"
#include "vm/hidden_spans.h"
#include "vm/structure/cell_relocation.h"
#include "vm/structure/sheet_shift.h"
#include "vm/structure/table_names.h"
#include "vm/structure/table_refs.h"
#include "vm/sheet_areas.h"

namespace quarvid {

namespace {

// What the request does to the table's references; none when it renames
// nothing and removes no column, or when a column to remove is unknown (the
// edit then refuses the request itself).
std::optional<TableFate> fate_of_request(const Table& table, const TableEditRequest& request) {
  TableFate fate{table.display_name, false, std::nullopt, {}};
  if (request.display_name && *request.display_name != table.display_name) fate.new_name = *request.display_name;
  if (!request.remove_columns.empty()) {
    for (const TableColumn& column : table.columns) fate.columns.push_back(TableFate::Column{column.name, false, std::nullopt});
    for (const std::string& name : request.remove_columns) {
      // The first column of that name not yet taken, as the edit removes them.
      const auto it = std::find_if(fate.columns.begin(), fate.columns.end(),
                                   [&](const TableFate::Column& c) { return !c.removed && c.name == name; });
      if (it == fate.columns.end()) return std::nullopt;
      it->removed = true;
    }
  }
  if (!fate.new_name && fate.columns.empty()) return std::nullopt;
  return fate;
}

}  // namespace

Status create_table_checked(Vm& vm, std::string_view ref, const std::optional<std::string>& sheet,
                            const std::optional<std::string>& name, const std::optional<std::string>& display_name,
                            const std::optional<std::string>& style_name) {
  QV_ASSIGN_OR_RETURN(const CellRange range, parse_grid_range_arg(ref, "ref"));
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  if (!name && !display_name) return fail("create_table requires name or display_name");
  if (name) QV_TRY(for_argument(check_table_name(vm, *name), "name"));
  if (display_name) QV_TRY(for_argument(check_table_name(vm, *display_name), "display_name"));
  return vm.create_table(key, range, name, display_name, style_name);
}

namespace {

// The rows of the table a removal deletes cells in, and the columns that move.
CellRange moving_cells(const BandShift& band) {
  return CellRange{band.rows.first, band.shift.first, band.rows.last, band.last_col};
}

// The filter of a table over its header and data rows once its range
// changed (a totals row has no buttons): its criteria for columns the range
// no longer has go. Nothing for a table without a filter.
void keep_filter_over_table(Table& table) {
  if (!table.autofilter_ref) return;
  const CellRange& r = table.ref;
  std::uint32_t last = r.r2;
  if (table.totals_row_count > 0 && r.r2 >= r.r1 && std::uint64_t{r.r2} - r.r1 + 1 > table.totals_row_count)
    last = r.r2 - table.totals_row_count;
  const CellRange filter{r.r1, r.c1, last, r.c2};
  if (filter == *table.autofilter_ref) return;
  table.autofilter_ref = filter;
  table.edits.push_back(TableEditAutoFilterRef{filter});
  const std::uint64_t width = r.c2 >= r.c1 ? std::uint64_t{r.c2} - r.c1 + 1 : 0;
  std::vector<FilterColumn> kept;
  for (FilterColumn& column : table.autofilter_columns) {
    if (column.col_offset < width) kept.push_back(std::move(column));
    else table.edits.push_back(TableEditRemoveFilterColumn{column.col_offset});
  }
  table.autofilter_columns = std::move(kept);
}

// The table after the request (display name, range, style, totals flag, the
// removals, the additions, in this order whatever the order of the
// arguments) with its change records, and the cells each removal deletes
// with a shift left, in order. Changes nothing; fails as the request is
// refused.
struct TablePlan {
  Table table;
  std::vector<BandShift> removals;
};

Result<TablePlan> plan_table_edit(const Table& table, std::string_view name, const TableEditRequest& request) {
  FlatSet<std::string_view> removing;
  for (const std::string& col : request.remove_columns) {
    const bool exists = std::any_of(table.columns.begin(), table.columns.end(),
                                    [&](const TableColumn& tc) { return tc.name == col; });
    if (!exists) return fail("Column '" + col + "' not found on table '" + std::string(name) + "'");
    if (!removing.insert(col).second) return fail("Column '" + col + "' is listed twice in remove_columns");
  }
  for (const std::string& col : request.add_columns) {
    if (!col.empty()) continue;
    Failure empty = fail("a column name cannot be empty").error();
    empty.argument = "add_columns";
    return fail(std::move(empty));
  }
  const auto without_columns = [&] {
    return fail("edit_table would leave table '" + std::string(name) + "' without columns");
  };
  if (table.columns.size() - request.remove_columns.size() + request.add_columns.size() == 0) return without_columns();
  {
    // Each added column widens the range by one; the last column must stay
    // inside the sheet.
    const CellRange base = request.ref ? *request.ref : table.ref;
    const std::uint64_t removed = request.remove_columns.size();
    const std::uint64_t kept = base.c2 > removed ? base.c2 - removed : 0;
    const std::uint64_t last_col = kept + request.add_columns.size();
    if (last_col > kMaxSheetColumns) {
      Failure wide = fail("edit_table would widen table '" + std::string(name) + "' past column " +
                          std::to_string(kMaxSheetColumns))
                         .error();
      wide.argument = "add_columns";
      return fail(std::move(wide));
    }
  }

  TablePlan plan{table, {}};
  Table& t = plan.table;
  if (request.display_name) {
    t.display_name = *request.display_name;
    t.edits.push_back(TableEditDisplayName{*request.display_name});
  }
  if (request.ref) {
    t.ref = *request.ref;
    t.edits.push_back(TableEditRef{t.ref});
    keep_filter_over_table(t);
  }
  if (request.style_name) {
    t.style_name = *request.style_name;
    t.edits.push_back(TableEditStyle{*request.style_name});
  }
  if (request.totals_row_shown) {
    t.totals_row_shown = *request.totals_row_shown;
    t.edits.push_back(TableEditTotalsRowShown{*request.totals_row_shown});
  }
  for (const std::string& col : request.remove_columns) {
    const auto it =
        std::find_if(t.columns.begin(), t.columns.end(), [&](const TableColumn& tc) { return tc.name == col; });
    const std::uint64_t k = std::uint64_t{t.ref.c1} + static_cast<std::uint64_t>(it - t.columns.begin());
    if (t.ref.c2 < t.ref.c1 || k > t.ref.c2) {
      // A column list longer than the range (a loaded file's): no cells to move.
      t.columns.erase(it);
      if (t.ref.c2 > 0) --t.ref.c2;
      t.edits.push_back(TableEditRemoveColumn{col});
      t.edits.push_back(TableEditRef{t.ref});
      continue;
    }
    // The column's cells go within the table's rows and those right of it
    // inside the table move left: the table loses that column of its range,
    // its filter and its criteria, as a column delete takes them.
    const auto first = static_cast<std::uint32_t>(k);
    plan.removals.push_back(BandShift{IndexSpan{t.ref.r1, t.ref.r2}, RefShift{true, first, 1, kMaxSheetColumns}, t.ref.c2});
    if (t.ref.c1 == t.ref.c2) {
      // Its last column: the columns added next give it a range again.
      t.columns.erase(it);
      --t.ref.c2;
      t.edits.push_back(TableEditRemoveColumn{col});
      t.edits.push_back(TableEditRef{t.ref});
      continue;
    }
    if (!shift_table(t, ShiftEdit::make(ShiftAxis::Columns, true, first, 1))) return without_columns();
  }
  // Two columns never share a name: an added name another column holds
  // gets a number ("a" beside "a" is "a2"), as a save writes it.
  NumberedNames names;
  if (!request.add_columns.empty())
    for (const TableColumn& kept : t.columns) names.claim(kept.name, "");
  for (const std::string& col : request.add_columns) {
    TableColumn column;
    column.name = names.claim(col, "");
    t.edits.push_back(TableEditAddColumn{column.name, std::nullopt});
    t.columns.push_back(std::move(column));
    ++t.ref.c2;
    t.edits.push_back(TableEditRef{t.ref});
  }
  if (!request.add_columns.empty()) keep_filter_over_table(t);
  return plan;
}

// Where a cell goes through the removals in turn; none when deleted.
std::optional<CellPos> through(std::span<const BandShift> bands, std::uint32_t row, std::uint32_t col) {
  CellPos at{row, col};
  for (const BandShift& band : bands) {
    const auto moved = band.cell(at.row, at.col);
    if (!moved) return std::nullopt;
    at = *moved;
  }
  return at;
}

// The column the cell the removals bring to (row, col) stood in before them;
// none for a cell they leave empty.
std::optional<std::uint64_t> column_before(std::span<const BandShift> bands, std::uint32_t row, std::uint64_t col) {
  for (auto band = bands.rbegin(); band != bands.rend(); ++band) {
    const auto was = band->column_before(row, col);
    if (!was) return std::nullopt;
    col = *was;
  }
  return col;
}

// The sheet's hidden rows once the edited table's filter, which lost a
// criterion (its column removed, or left outside a narrower range), filters
// its rows again by the criteria left; none when it lost none. Built from
// the cells as they stand, each read where the removals take it from.
std::optional<std::vector<Span>> hidden_rows_refiltered(const SheetEntry& entry, const Table& was, const Table& now,
                                                        std::span<const BandShift> bands) {
  if (!now.autofilter_ref || criteria_count(now.autofilter_columns) >= criteria_count(was.autofilter_columns))
    return std::nullopt;
  static const Value kEmpty;
  const std::vector<std::uint8_t> hidden = rows_filtered_out(
      *now.autofilter_ref, now.autofilter_columns, [&](std::uint32_t row, std::uint64_t col) -> const Value& {
        const auto from = column_before(bands, row, col);
        if (!from || *from > UINT32_MAX) return kEmpty;
        return entry.cells.value_ref(row, static_cast<std::uint32_t>(*from));
      });
  std::vector<Span> rows = entry.hidden.rows;
  if (!hidden.empty()) set_rows_hidden(rows, now.autofilter_ref->r1 + 1, hidden);
  return rows;
}

// What the removals refuse to change: an array formula (or data table, or
// unreadable shared formula) or a merge among the cells they delete (the
// removed column's, in the table's rows) or move (those right of it). They
// take neither along, so the message says which cells hold it and what the
// caller can do first.
Status check_cells_may_move(const SheetEntry& entry, std::string_view name, std::span<const BandShift> bands) {
  const auto refuse = [&](bool moved, const std::string& what, std::string_view then) {
    return fail("cannot remove columns of table '" + std::string(name) + "': the cells it would " +
                (moved ? "move" : "delete") + " hold " + what + std::string(then));
  };
  for (const BandShift& band : bands) {
    const CellRange touched = moving_cells(band);
    const CellRange deleted{band.rows.first, band.shift.first, band.rows.last, band.shift.first};
    const auto moves = [&](const CellRange& area) {
      return band.shift.first < band.last_col &&
             area.meets(CellRange{band.rows.first, band.shift.first + 1, band.rows.last, band.last_col});
    };
    const ArrayFormula* met = nullptr;
    entry.array_formulas.for_each_meeting(touched, [&](const ArrayFormula& a) {
      if (met == nullptr) met = &a;
    });
    if (met != nullptr) {
      if (moves(met->ref)) return refuse(true, part_of_array_text(*met), "");
      if (!deleted.encloses(met->ref)) return refuse(false, part_of_array_text(*met), "");
      return refuse(false, array_text(*met), ", which removing a table column does not delete: clear its cells first");
    }
    for (const CellRange& merge : entry.merges) {
      if (!merge.meets(touched)) continue;
      if (moves(merge)) return refuse(true, "the merged cells " + a1_range_text(merge), "");
      return refuse(false, "the merged cells " + a1_range_text(merge), ": unmerge them first");
    }
  }
  return {};
}

// A formula text through the removals in turn: its new body, none when
// nothing changed, or the reason it cannot be read.
Result<std::optional<std::string>> through_bands(std::string_view text, std::string_view host, std::string_view key,
                                                 std::span<const BandShift> bands) {
  std::optional<std::string> current;
  for (const BandShift& band : bands) {
    QV_ASSIGN_OR_RETURN(std::optional<std::string> next,
                        rewrite_refs_for_band_shift(current ? std::string_view(*current) : text, host, key, band));
    if (next) current = std::move(next);
  }
  return current;
}

}  // namespace

Status edit_table_checked(Vm& vm, std::string_view name, const std::optional<std::string>& sheet,
                          const std::optional<std::string>& ref_text, TableEditRequest request) {
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  if (ref_text) {
    QV_ASSIGN_OR_RETURN(request.ref, parse_grid_range_arg(*ref_text, "ref"));
  }
  SheetEntry* const entry = vm.entry(key);
  QV_ASSIGN_OR_RETURN(Table* const table, find_table(entry, key, name));
  if (request.display_name) QV_TRY(for_argument(check_table_name(vm, *request.display_name, table), "display_name"));
  QV_ASSIGN_OR_RETURN(TablePlan plan, plan_table_edit(*table, name, request));
  // Only cells the table newly covers can bring an overlap: a narrower range
  // keeps whatever a loaded file already had.
  const CellRange& was = table->ref;
  const CellRange& now = plan.table.ref;
  if (now.r1 < was.r1 || now.c1 < was.c1 || now.r2 > was.r2 || now.c2 > was.c2)
    QV_TRY(for_argument(check_table_area(*entry, plan.table.ref, table), request.ref ? "ref" : "add_columns"));
  const std::vector<BandShift> bands = plan.removals;
  QV_TRY(check_cells_may_move(*entry, name, bands));

  // Every formula text the edit reaches: the A1 references into the moved
  // cells follow them and those to the deleted ones become #REF! (on the
  // edited sheet every text, elsewhere those naming a sheet), then the
  // structured references follow the new display name and the removed
  // columns. A text that cannot be read refuses the edit.
  const std::optional<TableFate> fate = fate_of_request(*table, request);
  const std::span<const TableFate> fates = fate ? std::span<const TableFate>(&*fate, 1) : std::span<const TableFate>{};
  FormulaTextEdit texts(vm, "cannot edit table '" + std::string(name) + "'");
  StagedWorkbookFormulas staged;
  if (!bands.empty() || !fates.empty()) {
    staged = stage_workbook_formulas(
        vm, std::nullopt, [&](const std::string& host, const FormulaSite& site, std::string_view text) {
          if (texts.failed()) return std::optional<std::string>{};
          const bool moves = !bands.empty() && (host == key || text.find('!') != std::string_view::npos);
          const bool names = may_name_tables(text, fates);
          if (!moves && !names) return std::optional<std::string>{};
          Result<std::optional<std::string>> rewritten = std::optional<std::string>{};
          if (moves) rewritten = through_bands(text, host, key, bands);
          if (names) {
            const std::string_view host_table = table_of_site(vm, host, site);
            rewritten = then_follow_tables(std::move(rewritten), text, host_table, fates);
          }
          return texts.stored(host, site, text, std::move(rewritten));
        });
  }
  QV_TRY(texts.status());

  // Everything else is built aside: the sheet's tables with the edited one,
  // its rules' areas, the per-cell records and the cells' moves, so that a
  // failure changes nothing; then it is swapped in, which cannot fail.
  const auto where = [&](std::uint32_t row, std::uint32_t col) { return through(bands, row, col); };
  std::vector<TableFate> recorded;
  if (fate && table->part_from_source()) recorded.push_back(*fate);
  std::vector<SourceSheetShift> source_edits;
  if (const std::optional<SourceSheetShift> base = bands.empty() ? std::nullopt : source_shift_of(vm.changes, *entry))
    for (const BandShift& band : bands) {
      SourceSheetShift& recorded_band = source_edits.emplace_back(*base);
      recorded_band.columns = true;
      recorded_band.shift = RefShift{false, 1, 0};
      recorded_band.band = band;
    }
  vm.changes.table_fates.reserve(vm.changes.table_fates.size() + recorded.size());
  vm.changes.source_sheet_shifts.reserve(vm.changes.source_sheet_shifts.size() + source_edits.size());
  // The edited sheet's staged texts (its tables and rules among them) are
  // what the edit applies to; the table is planned again from its staged
  // record, which holds its calculated columns' new texts.
  StagedSheetFormulas* own = nullptr;
  for (auto& [sheet_entry, sheet_staged] : staged.sheets)
    if (sheet_entry == entry) own = &sheet_staged;
  const std::size_t position = static_cast<std::size_t>(table - entry->tables.data());
  std::vector<Table> tables = own && own->tables ? std::move(*own->tables) : entry->tables;
  // Staged, they hold the texts that follow a new display name: they go in
  // whether or not cells move.
  const bool validations_staged = own && own->data_validations;
  std::vector<DataValidation> validations =
      own && own->data_validations ? std::move(*own->data_validations) : entry->data_validations;
  if (own) {
    own->tables.reset();
    own->data_validations.reset();
  }
  QV_ASSIGN_OR_RETURN(plan, plan_table_edit(tables[position], name, request));
  tables[position] = std::move(plan.table);
  std::optional<std::vector<Span>> hidden_rows = hidden_rows_refiltered(*entry, *table, tables[position], bands);
  std::optional<CellIds> style_ids, formats, format_overrides;
  std::optional<CellMap<StylePatch>> style_overrides;
  std::optional<CellMap<CellPos>> style_copies;
  std::optional<ArrayFormulas> arrays;
  std::vector<std::uint64_t> moving;
  if (!bands.empty()) {
    const bool validations_changed = relocate_validation_areas(validations, [&](const CellRange& area) {
      std::optional<CellRange> moved = area;
      for (const BandShift& band : bands)
        if (moved) moved = band.range(*moved);
      return moved;
    });
    if (validations_changed) staged.validations_changed.insert(key);
    style_ids = relocated_cell_map(entry->cell_style_ids, where);
    formats = relocated_cell_map(entry->number_formats, where);
    format_overrides = relocated_cell_map(entry->number_format_overrides, where);
    style_overrides = relocated_cell_map(entry->cell_style_overrides, where);
    style_copies = relocated_style_copies(entry->style_copies, where);
    // A data table's input cells follow the cells, as references to them do.
    if (!entry->array_formulas.empty()) {
      std::vector<ArrayFormula> items = entry->array_formulas.items();
      for (ArrayFormula& a : items) {
        if (!a.data_table()) continue;
        const auto follow = [&](CellPos& input, std::uint8_t deleted) {
          if (input.row == 0 || (a.table_flags & deleted) != 0) return;
          if (const auto moved = where(input.row, input.col)) input = *moved;
          else a.table_flags |= deleted;
        };
        follow(a.input1, kInput1Deleted);
        follow(a.input2, kInput2Deleted);
      }
      arrays.emplace();
      arrays->assign(std::move(items));
    }
    // Every removal's cells lie in the table's rows, from the leftmost
    // removed column to the first one's last column (the table only narrows).
    CellRange all = moving_cells(bands.front());
    for (const BandShift& band : bands) all.c1 = std::min(all.c1, band.shift.first);
    entry->cells.for_each_in(all, [&](std::uint32_t row, std::uint32_t col, const Cell&) {
      moving.push_back(pack_cell_key(row, col));
      return true;
    });
  }

  staged.commit();
  std::swap(entry->tables, tables);
  if (hidden_rows) std::swap(entry->hidden.rows, *hidden_rows);
  if (validations_staged || !bands.empty()) std::swap(entry->data_validations, validations);
  if (!bands.empty()) {
    std::swap(entry->cell_style_ids, *style_ids);
    std::swap(entry->number_formats, *formats);
    std::swap(entry->number_format_overrides, *format_overrides);
    std::swap(entry->cell_style_overrides, *style_overrides);
    std::swap(entry->style_copies, *style_copies);
    if (arrays) std::swap(entry->array_formulas, *arrays);
    // (row, column) order: each cell's left neighbours have gone or moved on
    // when it moves into their place; a move within a row allocates nothing.
    for (const std::uint64_t at : moving) {
      const std::uint32_t row = key_row(at), col = key_col(at);
      if (const auto to = where(row, col)) entry->cells.move_cell(row, col, to->row, to->col);
      else entry->cells.erase(row, col);
    }
    vm.mark_cells_changed();
  }
  vm.changes.validations_changed.merge(staged.validations_changed);
  for (SourceSheetShift& edit : source_edits) vm.changes.source_sheet_shifts.push_back(std::move(edit));
  for (TableFate& f : recorded) vm.changes.table_fates.push_back(std::move(f));
  return {};
}

}  // namespace quarvid
