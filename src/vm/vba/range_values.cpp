// Reading and writing cells through Range objects: values, formulas, Clear
// and For Each.
#include "vm/vba/range_values.h"

#include "formula/functions/registry.h"
#include "formula/recalc.h"
#include "formula/shared_formula.h"
#include "vm/structure/sheet_ops.h"
#include "vm/vba/cell_undo.h"
#include "vm/vba/exec.h"
#include "vm/vba/range_objects.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

// Every position of an area, row-major; a reversed area has none. The
// counters are 64-bit so an area ending at the last index stops. An
// interrupt point every thousand cells (a write the host stops there is
// undone: `undone_if_stopped`).
template <typename F>
Status for_each_position(const CellRange& area, F f) {
  std::uint32_t visited = 0;
  for (std::uint64_t r = area.r1; r <= area.r2; ++r) {
    for (std::uint64_t c = area.c1; c <= area.c2; ++c) {
      // `visited` is raised before the test, so the first interrupt point comes at cell 1024 (1024
      // & 1023 is 0) and an area of 1023 cells or fewer has none. A failure from `f` ends the walk
      // at that cell.
      if ((++visited & 1023u) == 0) QV_TRY(interrupt_point());
      QV_TRY(f(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)));
    }
  }
  return {};
}

// The exec functions that write a range or cell test this before they evaluate the value, so a
// refused statement runs none of that expression.
Status check_editable(const VbaRun& run, const std::string& key) {
  return recode(run.vm.check_sheet_editable(key, key), ErrorCode::Runtime);
}

// The same value into every cell of the area, each replaced by a plain value
// cell; an absent sheet takes nothing.
Status write_area_values(VbaRun& run, const std::string& key, const CellRange& area, const Value& value) {
  QV_TRY(check_cell_count(area.cell_count()));
  const Value v = run.vm.written_value(value);
  Sheet* sheet = writable_sheet(run.vm, key);
  if (sheet == nullptr) {
    return run.pass_over(run.statement_start, "the range's sheet '" + key + "' no longer exists; nothing was written");
  }
  ArrayFormulas& arrays = run.vm.entry(key)->array_formulas;
  return undone_if_stopped_following_headers(run.vm, key, std::span(&area, 1), *sheet, [&](CellUndo& undo) -> Status {
    QV_TRY(recode(undo.release_array_formulas(arrays, area), ErrorCode::Runtime));
    return for_each_position(area, [&](std::uint32_t r, std::uint32_t c) -> Status {
      // Has to come before put_value: it must see the cell as it was for the undo to bring it
      // back.
      undo.keep(r, c);
      sheet->put_value(r, c, v);
      return {};
    });
  });
}

// The formula into every cell of the area on the active sheet, written for
// the top-left cell and moved to each other cell as filling it would be:
// "=D2*E2" over F2:F7 gives "=D3*E3" in F3 (a macro relies on that; the same
// text in every cell would compute row 2 six times). A text that does not
// parse goes in as written, for the formula layer to judge. The first
// failure stops the loop, keeping the cells written before it; a stop the
// host asks for undoes them.
Status write_area_formulas(VbaRun& run, const CellRange& area, const std::string& text) {
  QV_TRY(check_cell_count(area.cell_count()));
  // A single cell needs no moving, so `formula` stays empty for it, as it does for text that does
  // not parse. In both cases `text` itself is stored below.
  const std::optional<SharedFormula> formula =
      area.is_single_cell() ? std::nullopt : SharedFormula::prepare(text);
  return undone_if_stopped_following_headers(
      run.vm, run.vm.active_sheet_key(), std::span(&area, 1), run.vm.active_entry().cells, [&](CellUndo& undo) -> Status {
    QV_TRY(recode(undo.release_array_formulas(run.vm.active_entry().array_formulas, area), ErrorCode::Runtime));
    return for_each_position(area, [&](std::uint32_t r, std::uint32_t c) -> Status {
      std::optional<std::string> moved;
      if (formula) {
        // The shift is counted from the area's top-left cell: in F2:F7, F3 is moved by 1 row and 0
        // columns. "=A1048576" filled from B1 to B2 would need row 1048577, so `moved` comes back
        // empty and the statement fails there.
        moved = formula->moved(std::int64_t{r} - area.r1, std::int64_t{c} - area.c1);
        if (!moved) return run_fail("the formula's references leave the sheet when filled to " + a1_cell_text(r, c));
      }
      undo.keep(r, c);
      // set_cell_formula is given no sheet and works on the active one, which is why write_area
      // switches to the target sheet first.
      return recode(set_cell_formula(run.vm, worksheet_functions(), r, c, moved ? *moved : text), ErrorCode::Runtime);
    });
  });
}

// Value or formula into every cell of the area of sheet `key`.
Status write_area(VbaRun& run, const std::string& key, const CellRange& area, bool is_formula, const Value& v) {
  // Addresses are checked when parsed; a Cells(r, c) target is not.
  QV_TRY(check_cell_on_sheet("Range", area.r1, area.c1));
  QV_TRY(check_cell_on_sheet("Range", area.r2, area.c2));
  if (!is_formula) return write_area_values(run, key, area, v);
  QV_ASSIGN_OR_RETURN(const std::string text, value_to_text_checked(v));
  QV_TRY(check_cell_count(area.cell_count()));
  return with_active_sheet(run, key, [&] { return write_area_formulas(run, area, text); });
}

const Sheet* sheet_cells(const Vm& vm, const std::string& key) {
  const SheetEntry* entry = vm.entry(key);
  return entry == nullptr ? nullptr : &entry->cells;
}

// A cell moved by offsets, or none when it leaves the sheet.
std::optional<CellPos> offset_cell(const CellRange& cell, std::int64_t rows, std::int64_t cols) {
  // Offsets saturate at 64 bits; the corners are at most 2^20 and 2^14.
  const auto moved = [](std::uint32_t at, std::int64_t by, std::uint32_t last) -> std::optional<std::uint32_t> {
    // Offsets beyond the sheet's own length are refused first, so the sum below cannot overflow 64
    // bits. From row 5, an offset of -4 gives row 1 and -5 gives 0, which is refused.
    if (by > std::int64_t{last} || by < -std::int64_t{last}) return std::nullopt;
    const std::int64_t to = std::int64_t{at} + by;
    if (to < 1 || to > std::int64_t{last}) return std::nullopt;
    return static_cast<std::uint32_t>(to);
  };
  const auto row = moved(cell.r1, rows, kMaxSheetRows);
  const auto col = moved(cell.c1, cols, kMaxSheetColumns);
  if (!row || !col) return std::nullopt;
  return CellPos{*row, *col};
}

// The one cell of an Offset's address: a cell, not a range or a name.
std::optional<CellRange> offset_origin(const std::string& address) {
  if (address.find(':') != std::string::npos) return std::nullopt;
  return parse_vba_area(address);
}

}  // namespace

// Marks the cells as changed when it hands the sheet out, not when a cell is written, so call it
// just for a write that is about to happen. The pointer belongs to the Vm; a null result leaves
// the mark alone.
Sheet* writable_sheet(Vm& vm, const std::string& key) {
  SheetEntry* entry = vm.entry(key);
  if (entry == nullptr) return nullptr;
  vm.mark_cells_changed();
  return &entry->cells;
}

// Writes one cell and nothing more: it neither tests the bounds nor releases array formulas, so
// the callers here do both first. An absent sheet counts as success with nothing written; a caller
// that needs the sheet runs ensure_sheet before this.
Status write_cell_value(Vm& vm, const std::string& key, std::uint32_t row, std::uint32_t col, Value v) {
  SheetEntry* entry = vm.entry(key);
  if (entry == nullptr) return {};
  v = vm.written_value(std::move(v));
  vm.mark_cells_changed();
  Sheet& sheet = entry->cells;
  const CellRange here{row, col, row, col};
  // Most sheets have no table: the one cell is written as it is.
  if (!meets_table_header(*entry, std::span(&here, 1))) {
    sheet.put_value(row, col, std::move(v));
    return {};
  }
  return undone_if_stopped_following_headers(vm, key, std::span(&here, 1), sheet, [&](CellUndo& undo) {
    undo.keep(row, col);
    sheet.put_value(row, col, std::move(v));
    return Status{};
  });
}

// The check comes before the erase, so an area that may not be overwritten leaves the array
// formulas as they were. An absent sheet, or one without array formulas, succeeds at once.
Status release_array_formulas(Vm& vm, const std::string& key, const CellRange& area) {
  SheetEntry* entry = vm.entry(key);
  if (entry == nullptr || entry->array_formulas.empty()) return {};
  QV_TRY(recode(check_array_overwrite(entry->array_formulas, area, ""), ErrorCode::Runtime));
  entry->array_formulas.erase_within(area);
  return {};
}

// Creates the sheet under the folded key when there is none. Both checks run before set_sheet, so
// a name that is not allowed, or that belongs to a sheet without cells, adds nothing.
Status ensure_sheet(VbaRun& run, const std::string& key) {
  if (run.vm.entry(key) != nullptr) return {};
  QV_TRY(recode(check_sheet_name(key), ErrorCode::Runtime));
  QV_TRY(recode(check_not_a_sheet_without_cells(run.vm, key), ErrorCode::Runtime));
  run.vm.set_sheet(key);
  return {};
}

// Takes back a sheet that the interrupted statement itself created; after another kind of failure
// the new sheet stays. The order of the tests matters: status.error() may be read only when the
// status is a failure.
void drop_created_sheet(VbaRun& run, const std::string& key, bool created, const Status& status) {
  if (created && !status && status.error().code == ErrorCode::Interrupted && run.vm.entry(key) != nullptr) {
    run.vm.erase_sheet(key);
  }
}

// One cell gives its plain value, a larger area a flat array in row order: A1:B2 gives A1, B1, A2,
// B2. A null sheet is read as an empty one, so the array keeps its full length.
Result<Value> read_area(const Sheet* sheet, const CellRange& area) {
  static const Sheet kNoSheet;
  const Sheet& cells = sheet != nullptr ? *sheet : kNoSheet;
  if (area.is_single_cell()) return cells.value_at(area.r1, area.c1);
  QV_TRY(check_cell_count(area.cell_count()));
  Value::ArrayList values;
  values.reserve(static_cast<std::size_t>(area.cell_count()));
  QV_TRY(for_each_position(area, [&](std::uint32_t r, std::uint32_t c) -> Status {
    values.push_back(cells.value_at(r, c));
    return {};
  }));
  return Value::array(std::move(values));
}

Result<Value> range_value_read(VbaRun& run, const VbaRangeRef& range) {
  // An empty area list is refused as well, so front() below has an element to read.
  if (range.areas.size() != 1) {
    return run_fail("Range.Value: multi-area range has no single .Value — read through .Areas(n) instead");
  }
  return read_area(sheet_cells(run.vm, range.sheet), range.areas.front());
}

Status range_value_write(VbaRun& run, const VbaRangeRef& range, bool is_formula, const Value& v) {
  if (range.areas.size() != 1) {
    return run_fail("Range.Value: multi-area range has no single .Value — write through .Areas(n) instead");
  }
  QV_TRY(check_editable(run, range.sheet));
  // A formula needs the sheet (the formula layer evaluates on it): a range
  // whose sheet was deleted fails there; a value write writes nothing.
  return write_area(run, range.sheet, range.areas.front(), is_formula, v);
}

Result<Value> eval_range_read(VbaRun& run, const VbaExpr::RangeRead& node) {
  const std::optional<CellRange> area = resolve_name_to_range(run, node.address);
  if (!area) return run_fail("RangeRead: invalid address '" + node.address + "'");
  return read_area(&run.vm.active_sheet(), *area);
}

Result<Value> eval_range_offset_read(VbaRun& run, const VbaExpr::RangeOffsetRead& node) {
  const std::optional<CellRange> origin = offset_origin(node.address);
  if (!origin) return run_fail("RangeOffsetRead: invalid address '" + node.address + "'");
  QV_ASSIGN_OR_RETURN(const std::int64_t rows, eval_truncated(run, *node.row_offset));
  QV_ASSIGN_OR_RETURN(const std::int64_t cols, eval_truncated(run, *node.col_offset));
  const std::optional<CellPos> target = offset_cell(*origin, rows, cols);
  // An offset that leaves the sheet reads as Empty: from B3, -2 rows reads B1 and -3 rows gives
  // Empty. A write to such a cell fails instead.
  if (!target) return Value();
  return run.vm.active_cell_value(target->row, target->col);
}

Result<Value> eval_sheet_cells_read(VbaRun& run, const VbaExpr::SheetCellsRead& node) {
  QV_ASSIGN_OR_RETURN(const std::string key, resolve_sheet_chain(run, *node.sheet));
  QV_ASSIGN_OR_RETURN(const std::uint32_t row, eval_index(run, *node.row, "row"));
  QV_ASSIGN_OR_RETURN(const std::uint32_t col, eval_index(run, *node.col, "col"));
  // The sheet is looked up after row and column have been evaluated, so a bad index fails even
  // when the sheet is absent. An absent sheet reads as Empty and is not created.
  const Sheet* sheet = sheet_cells(run.vm, key);
  return sheet == nullptr ? Value() : sheet->value_at(row, col);
}

Result<Value> eval_sheet_range_read(VbaRun& run, const VbaExpr::SheetRangeRead& node) {
  QV_ASSIGN_OR_RETURN(const std::string key, resolve_sheet_chain(run, *node.sheet));
  const std::optional<CellRange> area = parse_vba_area(node.address);
  if (!area) return run_fail("SheetRangeRead: invalid address '" + node.address + "'");
  return read_area(sheet_cells(run.vm, key), *area);
}

Result<Value> eval_range_builtin(VbaRun& run, const VbaExpr::Call& node) {
  if (node.args.size() != 1) return run_fail("Range: requires a string address argument");
  QV_ASSIGN_OR_RETURN(const Value address_value, eval(run, *node.args.front()));
  if (!address_value.is_str()) return run_fail("Range: requires a string address argument");
  const std::string& address = address_value.as_str();
  const std::optional<CellRange> area = resolve_name_to_range(run, address);
  if (!area) return run_fail("Range: invalid address '" + address + "'");
  QV_ASSIGN_OR_RETURN(Value v, read_area(&run.vm.active_sheet(), *area));
  // This form always yields an array, so a single cell is wrapped: Range("A1") gives one element
  // and Range("A1:A3") gives three.
  if (!v.is_array()) return Value::array({std::move(v)});
  return v;
}

// `path` holds the member names after the object, compared in lower case, and must not be empty,
// because the fallback reads path.front(). Areas.Count works for a range of several areas, where
// Value fails.
Result<Value> eval_range_member(VbaRun& run, const VbaRangeRef& range, std::string_view object,
                                std::span<const std::string> path) {
  if (path.size() == 1 && path.front() == "value") return range_value_read(run, range);
  if (path.size() == 2 && path[0] == "areas" && path[1] == "count") {
    return Value::integer(static_cast<std::int64_t>(range.areas.size()));
  }
  // Other members of a range are not modelled and read as Empty.
  QV_TRY(run.pass_over(run.statement_start, "Range property '" + path.front() + "' is not implemented; '" +
                                                std::string(object) + "." + dotted(path) + "' reads as Empty"));
  return Value();
}

Status exec_range_write(VbaRun& run, const VbaStmt::RangeWrite& node) {
  // The key is copied before the value is evaluated, so the write goes to the sheet that was
  // active when the statement began.
  const std::string key = run.vm.active_sheet_key();
  QV_TRY(check_editable(run, key));
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.value));
  const std::optional<CellRange> area = resolve_name_to_range(run, node.address);
  if (!area) return run_fail("RangeWrite: invalid address '" + node.address + "'");
  return write_area(run, key, *area, node.is_formula, v);
}

Status exec_range_offset_write(VbaRun& run, const VbaStmt::RangeOffsetWrite& node) {
  const std::string key = run.vm.active_sheet_key();
  QV_TRY(check_editable(run, key));
  QV_ASSIGN_OR_RETURN(Value v, eval(run, *node.value));
  const std::optional<CellRange> origin = offset_origin(node.address);
  if (!origin) return run_fail("RangeOffsetWrite: invalid address '" + node.address + "'");
  QV_ASSIGN_OR_RETURN(const std::int64_t rows, eval_truncated(run, *node.row_offset));
  QV_ASSIGN_OR_RETURN(const std::int64_t cols, eval_truncated(run, *node.col_offset));
  const std::optional<CellPos> target = offset_cell(*origin, rows, cols);
  if (!target) {
    return run_fail("RangeOffsetWrite: the cell " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                    " columns from " + node.address + " lies outside the sheet");
  }
  // write_cell_value does not look at array formulas, so they are released first; if that is
  // refused, the cell is not written.
  QV_TRY(release_array_formulas(run.vm, key, CellRange{target->row, target->col, target->row, target->col}));
  return write_cell_value(run.vm, key, target->row, target->col, std::move(v));
}

Status exec_sheet_cells_write(VbaRun& run, const VbaStmt::SheetCellsWrite& node) {
  QV_ASSIGN_OR_RETURN(const std::string key, resolve_sheet_chain(run, *node.sheet));
  QV_TRY(check_editable(run, key));
  QV_ASSIGN_OR_RETURN(const std::uint32_t row, eval_index(run, *node.row, "row"));
  QV_ASSIGN_OR_RETURN(const std::uint32_t col, eval_index(run, *node.col, "col"));
  QV_TRY(check_cell_on_sheet("SheetCellsWrite", row, col));
  QV_ASSIGN_OR_RETURN(Value v, eval(run, *node.value));
  // The key, the bounds and the value have been dealt with by now, so a statement that fails in
  // one of those leaves no new sheet behind.
  QV_TRY(ensure_sheet(run, key));
  QV_TRY(release_array_formulas(run.vm, key, CellRange{row, col, row, col}));
  return write_cell_value(run.vm, key, row, col, std::move(v));
}

Status exec_sheet_range_write(VbaRun& run, const VbaStmt::SheetRangeWrite& node) {
  QV_ASSIGN_OR_RETURN(const std::string key, resolve_sheet_chain(run, *node.sheet));
  QV_TRY(check_editable(run, key));
  const std::optional<CellRange> area = parse_vba_area(node.address);
  if (!area) return run_fail("SheetRangeWrite: invalid address '" + node.address + "'");
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.value));
  // write_area tests the size too, but by then the sheet may have been created; here a refusal
  // comes before that.
  QV_TRY(check_cell_count(area->cell_count()));
  return into_ensured_sheet(run, key, [&] { return write_area(run, key, *area, node.is_formula, v); });
}

Status exec_range_clear(VbaRun& run, const VbaStmt::RangeClear& node) {
  const std::string key = run.vm.active_sheet_key();
  QV_TRY(check_editable(run, key));
  const std::optional<CellRange> area = resolve_name_to_range(run, node.address);
  if (!area) return run_fail("RangeClear: invalid address '" + node.address + "'");
  // A reversed area clears nothing and returns before array formulas are released.
  if (area->r1 > area->r2 || area->c1 > area->c2) return {};
  // Only the stored cells are visited, so clearing a large area costs what
  // it holds, not its size.
  Sheet& sheet = run.vm.active_sheet_mut();
  ArrayFormulas& arrays = run.vm.active_entry().array_formulas;
  // Positions are collected first and erased afterwards, because erasing inside the walk would
  // change the storage being walked.
  std::vector<CellPos> stored;
  Status stopped;
  sheet.for_each_in_unordered(*area, [&](std::uint32_t r, std::uint32_t c, const Cell&) {
    // The callback returns a bool, so the interrupt's status is kept outside it. False ends the
    // walk, and the test after it returns the stop while no cell has been erased yet.
    stopped = interrupt_every(stored.size());
    if (stopped) stored.push_back({r, c});
    return stopped.has_value();
  });
  QV_TRY(stopped);
  return undone_if_stopped_following_headers(run.vm, key, std::span(&*area, 1), sheet, [&](CellUndo& undo) -> Status {
    QV_TRY(recode(undo.release_array_formulas(arrays, *area), ErrorCode::Runtime));
    for (std::size_t i = 0; i < stored.size(); ++i) {
      QV_TRY(interrupt_every(i));
      undo.keep(stored[i].row, stored[i].col);
      sheet.erase(stored[i].row, stored[i].col);
    }
    return {};
  });
}

Status exec_with_cell_assign(VbaRun& run, const VbaPropertyTarget& target, const Value& v) {
  if (run.with_stack.empty()) return run_fail("Object variable or With block variable not set");
  // The innermost With block decides the sheet: a worksheet target gives its key, another kind of
  // target the active sheet.
  const auto* sheet = std::get_if<WithObject::Worksheet>(&run.with_stack.back().target);
  const std::string key = sheet != nullptr ? sheet->key : run.vm.active_sheet_key();
  const NameList* path = nullptr;
  CellRange area;
  if (const auto* cells = std::get_if<VbaPropertyTarget::Cells>(&target.target)) {
    QV_ASSIGN_OR_RETURN(const std::uint32_t row, eval_index(run, *cells->row, "row"));
    QV_ASSIGN_OR_RETURN(const std::uint32_t col, eval_index(run, *cells->col, "col"));
    area = CellRange{row, col, row, col};
    path = &cells->path;
  } else {
    const auto& range = std::get<VbaPropertyTarget::Range>(target.target);
    const std::optional<CellRange> parsed = parse_vba_area(range.address);
    if (!parsed) return run_fail("Invalid range address '" + range.address + "'");
    area = *parsed;
    path = &range.path;
  }
  // The last name of the path decides: .Range("A1").Formula writes a formula, an empty path a
  // value.
  const bool is_formula = !path->empty() && path->back() == "formula";
  return range_value_write(run, single_area_range(key, area), is_formula, v);
}

// Visits the cells in row order, A1, B1, A2, B2 for A1:B2, and the variable still holds the last
// cell after a full walk. The address is resolved once, so naming the range anew in the body does
// not change the walk.
Status exec_for_each(VbaRun& run, const VbaStmt& stmt, const VbaStmt::ForEach& node) {
  const std::optional<CellRange> area = resolve_name_to_range(run, node.address);
  if (!area) return run_fail("ForEach: invalid range '" + node.address + "'");
  QV_TRY(check_cell_count(area->cell_count()));
  const std::uint32_t slot = run.slot_of(stmt, node.var);
  for (std::uint64_t r = area->r1; r <= area->r2; ++r) {
    for (std::uint64_t c = area->c1; c <= area->c2; ++c) {
      const auto row = static_cast<std::uint32_t>(r), col = static_cast<std::uint32_t>(c);
      // The sheet active now: a body that activates another sheet moves the
      // rest of the walk there.
      run.vars.set(slot, run.vm.active_cell_value(row, col));
      // The loop name is set twice, as a value in its slot and as a one-cell range object, so the
      // body can use it either way. Both are renewed for each cell, replacing what the body
      // assigned to them.
      run.vm.vba.object_variables[node.var] =
          VbaObject{single_area_range(run.vm.active_sheet_key(), {row, col, row, col})};
      QV_TRY(run_block(run, node.body));
      // Exit For ends this loop alone, so it is cleared here; left set, it would end an enclosing
      // loop too.
      if (run.pending_exit == PendingExit::For) {
        run.pending_exit = PendingExit::None;
        return {};
      }
      // Other exits and a pending GoTo stay set for the caller to act on.
      if (run.pending_exit != PendingExit::None || run.pending_goto) return {};
      QV_TRY(run.tick());
    }
  }
  return {};
}

}  // namespace quarvid::vba
