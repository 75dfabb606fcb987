// Cells(r, c) of the active sheet: reading, writing, End navigation over
// the index of occupied cells, and Cells.Find.
#include <algorithm>

#include "vm/vba/exec.h"
#include "vm/vba/range_objects.h"
#include "vm/vba/range_values.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

// Row and column expressions are evaluated here: an integer from 1 to UINT32_MAX is taken
// directly, and anything else goes to value_to_index with the label. End answers from two indexes
// kept in the VBA state, occupied rows by column and columns by row, which are rebuilt on demand
// when marked dirty. Find walks the cells themselves. A write checks protection and position and
// evaluates its value before it changes the sheet.
Result<std::uint32_t> eval_index(VbaRun& run, const VbaExpr& expr, std::string_view label) {
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, expr));
  if (v.is_integer() && v.as_integer() >= 1 && v.as_integer() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(v.as_integer());
  }
  return value_to_index(v, label);
}

namespace {

Status rebuild_occupancy_index(Vm& vm) {
  VbaState& state = vm.vba;
  if (!state.occupancy_dirty) return {};
  state.rows_by_column.clear();
  state.columns_by_row.clear();
  // A rebuild the host stops stays marked dirty: the next End starts over.
  Status stopped;
  std::uint64_t visited = 0;
  vm.active_sheet().for_each_cell_unordered([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    // The callback can only say whether to go on, so the interrupt's failure is kept outside and
    // passed on after the walk.
    stopped = interrupt_every(visited++);
    if (!stopped) return false;
    // A cell may exist and yet hold no value; it does not count as occupied.
    if (cell.value.is_empty()) return true;
    state.rows_by_column[col].insert(row);
    state.columns_by_row[row].insert(col);
    return true;
  });
  QV_TRY(stopped);
  state.occupancy_dirty = false;
  return {};
}

// Returns null for a line without occupied cells. The pointer reaches into the index and is valid
// only until the next rebuild clears it.
const std::set<std::uint32_t>* line_of(const std::map<std::uint32_t, std::set<std::uint32_t>>& index,
                                       std::uint32_t key) {
  auto it = index.find(key);
  return it == index.end() ? nullptr : &it->second;
}

// The last occupied position at or before `start` on a line; 1 when none.
std::uint32_t end_backward(const std::set<std::uint32_t>* line, std::uint32_t start) {
  if (line == nullptr) return 1;
  // upper_bound finds the first position after `start`, so the one before it is the answer. With
  // 2, 5 and 9 occupied, a start of 7 finds 9 and steps back to 5; a start of 1 finds the first
  // entry and gives 1.
  auto it = line->upper_bound(start);
  if (it == line->begin()) return 1;
  return *std::prev(it);
}

// The first unoccupied position at or after `start`, walking the run of
// occupied ones that begins there.
std::uint32_t end_forward(const std::set<std::uint32_t>* line, std::uint32_t start) {
  if (line == nullptr) return start;
  // Counting in 64 bits lets a run that reaches UINT32_MAX step past it without wrapping. With 3,
  // 4, 5 and 8 occupied, a start of 3 ends at 6, and the caller subtracts 1 to get 5.
  std::uint64_t at = start;
  for (auto it = line->find(start); it != line->end() && *it == at; ++it) ++at;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(at, UINT32_MAX));
}

}  // namespace

Result<Value> eval_cells_read(VbaRun& run, const VbaExpr::CellsRead& node) {
  QV_ASSIGN_OR_RETURN(const std::uint32_t row, eval_index(run, *node.row, "row"));
  QV_ASSIGN_OR_RETURN(const std::uint32_t col, eval_index(run, *node.col, "col"));
  return run.vm.active_sheet().value_ref(row, col);
}

Result<Value> eval_cells_end(VbaRun& run, const VbaExpr::CellsEnd& node) {
  QV_ASSIGN_OR_RETURN(const std::uint32_t row, eval_index(run, *node.row, "row"));
  QV_ASSIGN_OR_RETURN(const std::uint32_t col, eval_index(run, *node.col, "col"));
  // Directions 0 and 1 move along a column, 2 and 3 along a row.
  const bool vertical = node.direction <= 1;
  // The coordinate the direction does not move is the start's own.
  if (vertical == node.want_column) return Value::integer(vertical ? col : row);
  QV_TRY(rebuild_occupancy_index(run.vm));
  const VbaState& state = run.vm.vba;
  const auto* line = vertical ? line_of(state.rows_by_column, col) : line_of(state.columns_by_row, row);
  const std::uint32_t start = vertical ? row : col;
  switch (node.direction) {
    case 0:  // xlUp
    case 2:  // xlToLeft
      return Value::integer(end_backward(line, start));
    default:  // xlDown, xlToRight: the last position of the run
      return Value::integer(std::int64_t{end_forward(line, start)} - 1);
  }
}

Result<Value> eval_cells_find(VbaRun& run, const VbaExpr::CellsFind& node) {
  QV_ASSIGN_OR_RETURN(const Value what, eval(run, *node.what));
  // 0 means not found; it cannot be mistaken for a position, since rows and columns start at 1.
  std::int64_t found = 0;
  Status stopped;
  std::uint64_t visited = 0;
  // The first match decides the result, so the order of the visit matters here, unlike in the
  // index rebuild.
  run.vm.active_sheet().for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    stopped = interrupt_every(visited++);
    if (!stopped) return false;
    if (!values_equal(cell.value, what)) return true;
    found = node.want_row ? row : col;
    return false;
  });
  QV_TRY(stopped);
  return Value::integer(found);
}

Status exec_cells_write(VbaRun& run, const VbaStmt::CellsWrite& node) {
  // Protection is checked before the operands are evaluated, so a refused write evaluates none of
  // them.
  if (!run.vm.protected_sheets.empty()) {
    const std::string& key = run.vm.active_sheet_key();
    QV_TRY(recode(run.vm.check_sheet_editable(key, key), ErrorCode::Runtime));
  }
  QV_ASSIGN_OR_RETURN(const std::uint32_t row, eval_index(run, *node.row, "row"));
  QV_ASSIGN_OR_RETURN(const std::uint32_t col, eval_index(run, *node.col, "col"));
  QV_TRY(check_cell_on_sheet("CellsWrite", row, col));
  QV_ASSIGN_OR_RETURN(Value v, eval(run, *node.value));
  // Array formulas on the cell are released only after the value has been evaluated, so a failing
  // expression leaves them in place.
  QV_TRY(release_array_formulas(run.vm, run.vm.active_sheet_key(), CellRange{row, col, row, col}));
  return write_cell_value(run.vm, run.vm.active_sheet_key(), row, col, std::move(v));
}

}  // namespace quarvid::vba
