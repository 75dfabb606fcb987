// Creating and editing tables. Every change of a table is also recorded in
// its change list, which the package writer replays on the kept table part.
#include <algorithm>
#include <limits>

#include "types/flat_map.h"

#include "vm/edit_ops.h"
#include "vm/restore_on_throw.h"
#include "vm/vm.h"

namespace quarvid {

namespace {

bool ranges_overlap(const CellRange& a, const CellRange& b) {
  return !(a.c2 < b.c1 || b.c2 < a.c1 || a.r2 < b.r1 || b.r2 < a.r1);
}

// The stored cells a column removal moves: for each row of r1..r2, the cell
// at column k goes and those of columns k+1..m move one column left, so
// column m ends empty. Only stored cells are visited: a table may span far
// more positions than the sheet holds cells. Found before anything changes.
struct ColumnRemoval {
  std::uint32_t k = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;  // (row, col) order
};

ColumnRemoval plan_shift_left(const Sheet& sheet, std::uint32_t k, std::uint32_t m, std::uint32_t r1,
                              std::uint32_t r2) {
  ColumnRemoval plan{k, {}};
  if (r2 < r1 || m < k) return plan;
  sheet.for_each_in(CellRange{r1, k, r2, m},
                    [&](std::uint32_t row, std::uint32_t col, const Cell&) { plan.positions.emplace_back(row, col); });
  return plan;
}

// Cannot fail once the sheet has room for the moves.
void shift_cells_left(Sheet& sheet, const ColumnRemoval& plan) noexcept {
  // (row, col) order: each cell's left neighbour has already been removed or
  // moved on when the cell moves into its place.
  for (const auto& [row, col] : plan.positions) {
    if (col == plan.k)
      sheet.erase(row, col);
    else
      sheet.move_cell(row, col, row, col - 1);
  }
}

}  // namespace

Result<Table*> find_table(SheetEntry* entry, std::string_view sheet_key, std::string_view name) {
  if (!entry || entry->tables.empty()) return fail("Sheet '" + std::string(sheet_key) + "' has no tables");
  for (Table& t : entry->tables)
    if (t.display_name == name || t.name == name) return &t;
  return fail("Table '" + std::string(name) + "' not found on sheet '" + std::string(sheet_key) + "'");
}

Status Vm::create_table(std::string_view sheet_key, const CellRange& range, const std::optional<std::string>& name,
                        const std::optional<std::string>& display_name,
                        const std::optional<std::string>& style_name) {
  if (!name && !display_name) return fail("create_table requires name or display_name");
  SheetEntry* e = entry(sheet_key);
  if (e) {
    for (const Table& t : e->tables)
      if (ranges_overlap(range, t.ref)) return fail("table range overlaps an existing table on this sheet");
  }
  std::vector<TableColumn> columns;
  if (range.c1 <= range.c2) {
    const Sheet* sheet = e ? &e->cells : nullptr;
    for (std::uint64_t c = range.c1; c <= range.c2; ++c) {
      const Value& v = sheet ? sheet->value_ref(range.r1, static_cast<std::uint32_t>(c)) : Value();
      if (v.is_empty()) return fail("table header row must have no blank cells");
      TableColumn column;
      column.name = v.fmt();
      columns.push_back(std::move(column));
    }
  }
  if (!e) return {};  // callers pass an existing sheet; nothing to attach to otherwise
  Table table;
  table.name = name ? *name : *display_name;
  table.display_name = display_name ? *display_name : *name;
  table.columns = std::move(columns);
  table.style_name = style_name;
  table.ref = range;
  table.autofilter_ref = range;
  table.header_row_count = 1;
  table.totals_row_count = 0;
  table.totals_row_shown = false;
  e->tables.push_back(std::move(table));
  return {};
}

Status Vm::edit_table(std::string_view sheet_key, std::string_view name, const TableEditRequest& request) {
  SheetEntry* e = entry(sheet_key);
  QV_ASSIGN_OR_RETURN(auto found, find_table(e, sheet_key, name));
  Table& table = *found;

  // Every check before the first change.
  FlatSet<std::string_view> removing;
  for (const std::string& col : request.remove_columns) {
    const bool exists = std::any_of(table.columns.begin(), table.columns.end(),
                                    [&](const TableColumn& tc) { return tc.name == col; });
    if (!exists) return fail("Column '" + col + "' not found on table '" + std::string(name) + "'");
    if (!removing.insert(col).second)
      return fail("Column '" + col + "' is listed twice in remove_columns");
  }
  if (table.columns.size() - request.remove_columns.size() + request.add_columns.size() == 0)
    return fail("edit_table would leave table '" + std::string(name) + "' without columns");
  {
    // Each added column widens the range by one; the last column must stay
    // inside the sheet.
    const CellRange base = request.ref ? *request.ref : table.ref;
    const std::uint64_t removed = request.remove_columns.size();
    const std::uint64_t kept = base.c2 > removed ? base.c2 - removed : 0;
    const std::uint64_t last_col = kept + request.add_columns.size();
    if (last_col > kMaxSheetColumns)
      return for_argument(Status(fail("edit_table would widen table '" + std::string(name) + "' past column " +
                                      std::to_string(kMaxSheetColumns))),
                          "add_columns");
  }

  if (!request.remove_columns.empty() && !e->array_formulas.empty()) {
    // A removed column's cells go and those right of it inside the table
    // move left: an array formula among them would be cut or misplaced.
    const CellRange base = request.ref ? *request.ref : table.ref;
    std::uint64_t first = table.columns.size();
    for (std::size_t j = 0; j < table.columns.size(); ++j)
      if (removing.contains(std::string_view(table.columns[j].name))) first = std::min<std::uint64_t>(first, j);
    if (base.c2 >= base.c1 && std::uint64_t{base.c1} + first <= base.c2) {
      const CellRange moving{base.r1, static_cast<std::uint32_t>(base.c1 + first), base.r2, base.c2};
      const ArrayFormula* met = nullptr;
      e->array_formulas.for_each_meeting(moving, [&](const ArrayFormula& a) {
        if (met == nullptr) met = &a;
      });
      if (met != nullptr)
        return fail("cannot remove columns of table '" + std::string(name) + "': the cells it would move hold " +
                    part_of_array_text(*met));
    }
  }

  // The changes to the table are undone if one throws; the cells move only
  // after everything that allocates.
  RestoreOnThrow keep_tables(e->tables);
  if (request.display_name) {
    table.display_name = *request.display_name;
    table.edits.push_back(TableEditDisplayName{*request.display_name});
  }
  if (request.ref) {
    table.ref = *request.ref;
    table.edits.push_back(TableEditRef{table.ref});
  }
  if (request.style_name) {
    table.style_name = *request.style_name;
    table.edits.push_back(TableEditStyle{*request.style_name});
  }
  if (request.totals_row_shown) {
    table.totals_row_shown = *request.totals_row_shown;
    table.edits.push_back(TableEditTotalsRowShown{*request.totals_row_shown});
  }
  struct CellShift {
    std::uint32_t column, last_column, r1, r2;
  };
  std::vector<CellShift> shifts;
  for (const std::string& col : request.remove_columns) {
    auto it = std::find_if(table.columns.begin(), table.columns.end(),
                           [&](const TableColumn& tc) { return tc.name == col; });
    const auto j = static_cast<std::uint64_t>(it - table.columns.begin());
    const CellRange old = table.ref;
    table.columns.erase(it);
    if (table.ref.c2 > 0) --table.ref.c2;
    table.edits.push_back(TableEditRemoveColumn{col});
    table.edits.push_back(TableEditRef{table.ref});
    // A column list that no longer matches the range (after structural edits)
    // must not reach cells outside the table.
    if (std::uint64_t{old.c1} + j <= old.c2)
      shifts.push_back(CellShift{static_cast<std::uint32_t>(old.c1 + j), old.c2, old.r1, old.r2});
  }
  for (const std::string& col : request.add_columns) {
    TableColumn column;
    column.name = col;
    table.columns.push_back(std::move(column));
    ++table.ref.c2;
    table.edits.push_back(TableEditAddColumn{col});
    table.edits.push_back(TableEditRef{table.ref});
  }
  std::vector<ColumnRemoval> removals;
  removals.reserve(shifts.size());
  std::size_t moves = 0;
  for (const CellShift& s : shifts) {
    removals.push_back(plan_shift_left(e->cells, s.column, s.last_column, s.r1, s.r2));
    moves += removals.back().positions.size();
  }
  e->cells.reserve(e->cells.size() + moves);
  mark_cells_changed();
  for (const ColumnRemoval& removal : removals) shift_cells_left(e->cells, removal);
  return {};
}

}  // namespace quarvid
