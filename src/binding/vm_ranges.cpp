// Vm methods that read and write rectangles and measure the used area.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/structure/table_headers.h"
#include "vm/vm.h"

namespace quarvid::py {

namespace {

// MemoryError before anything is allocated for an impossible request.
Status check_materialisable(std::uint64_t rows, std::uint64_t columns) {
  // An empty row or column still costs a list: count it as one cell.
  const std::uint64_t cells = std::max<std::uint64_t>(rows, 1) * std::max<std::uint64_t>(columns, 1);
  // With the minimum of one per side, 1000 rows by 0 columns count as 1000 cells, so a request for
  // very many empty lists is refused as well.
  if (cells <= kMaxMaterialisedCells) return {};
  return fail(ErrorCode::Memory, "cannot materialise " + std::to_string(rows) + " x " +
                                        std::to_string(columns) + " cells: at most " +
                                        std::to_string(kMaxMaterialisedCells) + " cells per call");
}

// The rectangle as nested lists, read straight from the sheet (an unknown
// sheet reads as empty): one list per row, or per column when by_columns.
// The lists start out with null slots; the stored cells of the rectangle are
// put in their places in whatever order the sheet walks them fastest, and one
// pass in list order then makes the remaining slots None. A sparse rectangle
// costs little more than its lists.
Result<PyRef> block_to_pylist(const Sheet* sheet, const CellRange& r, bool by_columns) {
  // A reversed rectangle counts as zero rows or columns; without the test the unsigned subtraction
  // would wrap to a huge number. Widening to 64 bits comes before the + 1. C2:D5 gives 5 - 2 + 1 =
  // 4 rows and 4 - 3 + 1 = 2 columns.
  const std::uint64_t rows = r.r2 < r.r1 ? 0 : std::uint64_t{r.r2} - r.r1 + 1;
  const std::uint64_t columns = r.c2 < r.c1 ? 0 : std::uint64_t{r.c2} - r.c1 + 1;
  QV_TRY(check_materialisable(rows, columns));
  // For A1:C2 the result is 2 lists of 3 by rows, or 3 lists of 2 by columns.
  const std::uint64_t outer_n = by_columns ? columns : rows;
  const std::uint64_t inner_n = by_columns ? rows : columns;
  // Lives until the function returns, so it spans both the filling of the lists and the final None
  // pass.
  GcPause gc_pause;
  PyRef outer = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(outer_n)));
  if (!outer) return py_raised();
  for (std::uint64_t i = 0; i < outer_n; ++i) {
    // A list frees its null slots too, so a failure below leaks nothing.
    PyObject* inner = PyList_New(static_cast<Py_ssize_t>(inner_n));
    if (!inner) return py_raised();
    // The outer list takes over the reference here, so inner must not be released separately;
    // every later early return frees it through outer.
    PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(i), inner);
  }
  ValueConverter convert;
  // The walk's callback can only answer go on (true) or stop (false), so a conversion error is
  // carried out of it in this variable.
  Status status;
  if (sheet && rows != 0 && columns != 0) {
    sheet->for_each_in_unordered(r, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      // A stored cell may have no value; its slot stays null and becomes None in the last pass,
      // just like a cell that is not stored.
      if (cell.value.is_empty()) return true;
      auto item = convert(cell.value);
      if (!item) {
        status = fail(std::move(item.error()));
        return false;
      }
      // Offsets are zero-based from the rectangle's corner. In B2:D4 the cell C4 (row 4, column 3)
      // goes to list 2, slot 1 by rows, and to list 1, slot 2 by columns. Nothing checks the
      // indexes, so this relies on the walk reporting only cells inside r.
      const std::uint64_t i = by_columns ? col - r.c1 : row - r.r1;
      const std::uint64_t j = by_columns ? row - r.r1 : col - r.c1;
      // The slot takes over the converted object's reference, hence release(). The macro does not
      // free an earlier occupant, so each slot may be filled only once.
      PyList_SET_ITEM(PyList_GET_ITEM(outer.get(), static_cast<Py_ssize_t>(i)), static_cast<Py_ssize_t>(j),
                      item->release());
      return true;
    });
  }
  // Tested before the None pass: after a stopped walk the half-filled lists are simply dropped.
  if (!status) return fail(std::move(status.error()));
  // No null slot may reach Python code, which expects an object in every list position. Each None
  // needs a new reference because the slot takes one over.
  for (std::uint64_t i = 0; i < outer_n; ++i) {
    PyObject* inner = PyList_GET_ITEM(outer.get(), static_cast<Py_ssize_t>(i));
    for (std::uint64_t j = 0; j < inner_n; ++j)
      if (!PyList_GET_ITEM(inner, static_cast<Py_ssize_t>(j)))
        PyList_SET_ITEM(inner, static_cast<Py_ssize_t>(j), Py_NewRef(Py_None));
  }
  return outer;
}

// Handed to collect_row as a function, so the message is built only when the budget has run out.
std::unexpected<Failure> too_many_values() {
  return fail(ErrorCode::Memory, "cannot materialise more than " +
                                        std::to_string(kMaxMaterialisedCells) + " cells per call");
}

// The counterpart of too_many_values for append_row, where the limit is the sheet's width and not
// the cell budget.
std::unexpected<Failure> row_too_long() { return row_past_last_column("append_row"); }

// The values lie flat, without row boundaries. They can be read as a block only once
// check_range_shape has shown that every length equals the range's width; with uneven rows a
// value's position would say nothing about its column.
struct CollectedRows {
  // At most the range's shape, row after row: one allocation, not one a row.
  std::vector<Value> values;
  // Rows that were not kept are counted too, which lets the shape error report what the caller
  // really passed.
  std::vector<std::uint64_t> lengths;  // of every given row
};

// The rows of a values argument (an iterable of iterables), every value
// converted; only what fits a keep_rows x keep_columns range is kept.
Result<CollectedRows> collect_rows(PyObject* values, std::uint64_t keep_rows, std::uint64_t keep_columns,
                                   std::string_view param) {
  CollectedRows out;
  // One budget for the whole call, shared by kept and dropped rows, so an endless iterable ends in
  // the memory error instead of running on.
  std::uint64_t budget = kMaxMaterialisedCells;
  std::vector<Value> dropped;
  // A list of lists has its shape at hand: room for the kept values at once.
  if ((PyList_CheckExact(values) || PyTuple_CheckExact(values)) && PySequence_Fast_GET_SIZE(values) > 0) {
    // A borrowed reference, used only to guess the width. Later rows may differ, and the real
    // lengths are recorded in the loop below.
    PyObject* first = PySequence_Fast_GET_ITEM(values, 0);
    if (PyList_CheckExact(first) || PyTuple_CheckExact(first)) {
      const std::uint64_t rows =
          std::min<std::uint64_t>(static_cast<std::uint64_t>(PySequence_Fast_GET_SIZE(values)), keep_rows);
      const std::uint64_t columns =
          std::min<std::uint64_t>(static_cast<std::uint64_t>(PySequence_Fast_GET_SIZE(first)), keep_columns);
      // Dividing instead of multiplying keeps the comparison from overflowing, and the test for
      // zero columns guards the division. A shape over the limit only goes without the
      // reservation; refusing it is left to the budget.
      if (columns == 0 || rows <= kMaxMaterialisedCells / columns) out.values.reserve(rows * columns);
    }
  }
  QV_ASSIGN_OR_RETURN(PyRef it, argument_iterator(values, param));
  // PyIter_Next returns null both at the end and on an error; the PyErr_Occurred test after the
  // loop tells the two apart.
  while (PyRef row = PyRef::steal(PyIter_Next(it.get()))) {
    // The number of lengths so far is the index of the current row: with keep_rows 2 the third row
    // sees 2 < 2 and is not kept.
    const bool kept = out.lengths.size() < keep_rows;
    // A surplus row is still converted and counted but with room for zero values, so a bad value
    // in it is reported and nothing of it is stored.
    QV_ASSIGN_OR_RETURN(auto n, collect_row(row.get(), kept ? out.values : dropped, kept ? keep_columns : 0, budget,
                                            param, too_many_values));
    out.lengths.push_back(n);
    if (n == 0) {  // an empty row costs as much as one value
      // Without this charge an endless iterable of empty rows would never use up the budget, and
      // lengths would grow without limit.
      if (budget == 0) return for_argument(Result<CollectedRows>(too_many_values()), param);
      --budget;
    }
  }
  if (PyErr_Occurred()) return py_raised();
  return out;
}

// Fails unless the given rows are all of one length and fill the range exactly.
Status check_range_shape(std::uint64_t range_rows, std::uint64_t range_columns,
                         const std::vector<std::uint64_t>& lengths) {
  // Comparing with the first length is enough to show that all are equal. At the first difference
  // the whole list goes into the message: rows of 3, 2 and 3 values give "[3, 2, 3]".
  for (std::uint64_t len : lengths) {
    if (len == lengths.front()) continue;
    std::string text;
    for (std::uint64_t l : lengths) text += (text.empty() ? "" : ", ") + std::to_string(l);
    return fail("ragged input: row lengths must all be equal, got [" + text + "]");
  }
  // No rows at all count as 0x0, which also keeps front() from being called on an empty vector.
  // For the range A1:C2, three rows of two values are equally long but fail here: expected 2x3,
  // got 3x2.
  const std::uint64_t given_columns = lengths.empty() ? 0 : lengths.front();
  if (lengths.size() != range_rows || given_columns != range_columns)
    return fail("shape mismatch: range expects " + std::to_string(range_rows) + "x" +
                std::to_string(range_columns) + ", got " + std::to_string(lengths.size()) + "x" +
                std::to_string(given_columns));
  return {};
}

Result<PyRef> py_u32(std::uint32_t v) {
  PyObject* o = PyLong_FromUnsignedLong(v);
  if (!o) return py_raised();
  return PyRef::steal(o);
}

// The checked bounds of one iter_rows or iter_cols call. The minimums always have a value; an
// empty maximum means the caller set none, and the rectangle functions of Vm settle it later from
// the sheet.
struct Bounds {
  std::uint32_t min_row, min_col;
  std::optional<std::uint32_t> max_row, max_col;
  std::string sheet_key;
};

// The arguments of iter_rows / iter_cols, checked, with the sheet resolved.
Result<Bounds> iter_bounds(Call& c) {
  // The two ones are the defaults that kIterParams shows for min_row and min_col; an argument left
  // out keeps them.
  Bounds b{1, 1, {}, {}, {}};
  if (c.args.raw(0)) {
    QV_ASSIGN_OR_RETURN(auto v, c.args.u32(0));
    b.min_row = v;
  }
  QV_ASSIGN_OR_RETURN(auto max_row, c.args.opt_u32(1));
  if (c.args.raw(2)) {
    QV_ASSIGN_OR_RETURN(auto v, c.args.u32(2));
    b.min_col = v;
  }
  QV_ASSIGN_OR_RETURN(auto max_col, c.args.opt_u32(3));
  // The positions 0 to 4 follow the order of kIterParams. The table of given bounds below keeps
  // that order too, so its index also serves to look up the parameter's name.
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(4));
  b.max_row = max_row;
  b.max_col = max_col;
  // Zero first, with its own message, then the sheet's bounds; each refusal
  // names the first parameter it concerns.
  const std::pair<std::optional<std::uint32_t>, bool> given[] = {
      {b.min_row, true}, {b.max_row, true}, {b.min_col, false}, {b.max_col, false}};
  // An empty maximum never equals 0, so an omitted bound passes. Because this loop finishes before
  // the next one starts, min_row=2000000 with max_col=0 is reported as the zero in max_col.
  for (std::size_t i = 0; i < 4; ++i)
    if (given[i].first == 0u) QV_TRY(for_argument(Status(fail("row/column numbers must be >= 1")), c.args.name(i)));
  for (std::size_t i = 0; i < 4; ++i) {
    if (!given[i].first) continue;
    // The flag in the pair picks the limit: true checks against the sheet's rows, false against
    // its columns.
    QV_TRY(given[i].second ? check_grid_row(*given[i].first, c.args.name(i))
                           : check_grid_column(*given[i].first, c.args.name(i)));
  }
  // The sheet is resolved last, so a bad bound is reported ahead of an unknown sheet name.
  QV_ASSIGN_OR_RETURN(auto key, c.vm().resolve_sheet_arg(sheet));
  b.sheet_key = std::move(key);
  return b;
}

// Shared by iter_rows and iter_cols. It must stay above the two Callable objects that copy it,
// since objects in one source file are initialised in the order of their definition.
const std::vector<Param> kIterParams = {
    {"min_row", "1"}, {"max_row", "None"}, {"min_col", "1"}, {"max_col", "None"}, {"sheet", "None"}};

// The used area of a sheet as (first row, first col, last row, last col).
std::optional<CellRange> used_area(const Sheet& sheet) {
  // Without this exit a sheet holding no values would return the inverted start rectangle set up
  // below.
  if (!sheet.used_extent().any()) return std::nullopt;
  // Starts inside out, so the first cell with a value sets all four sides. Values in B5 and D2 end
  // as rows 2 to 5 and columns 2 to 4, B2:D5, although neither corner cell holds anything.
  CellRange area{UINT32_MAX, UINT32_MAX, 0, 0};
  sheet.for_each_cell_unordered([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (cell.value.is_empty()) return;
    area.r1 = std::min(area.r1, row);
    area.c1 = std::min(area.c1, col);
    area.r2 = std::max(area.r2, row);
    area.c2 = std::max(area.c2, col);
  });
  return area;
}

// The sheet named by the optional `sheet` argument at position i.
Result<const Sheet*> sheet_arg(Call& c, std::size_t i) {
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(i));
  QV_ASSIGN_OR_RETURN(auto key, c.vm().resolve_sheet_arg(sheet));
  const SheetEntry* e = std::as_const(c.vm()).entry(key);
  // A null pointer stands for a sheet without an entry. It is not an error, and callers have to
  // test for it and treat the sheet as empty.
  return e ? &e->cells : nullptr;
}

// The body of iter_rows (by_columns false) and iter_cols.
Result<PyRef> iter_block(Call& c, bool by_columns) {
  QV_ASSIGN_OR_RETURN(auto b, iter_bounds(c));
  const Vm& vm = c.vm();
  // The two calls take the same bounds but differ in which maximum brings back a rectangle on a
  // sheet without values: max_row for rows, max_col for columns.
  const auto rect = by_columns ? vm.iter_cols_rect(b.sheet_key, b.min_row, b.max_row, b.min_col, b.max_col)
                               : vm.iter_rows_rect(b.sheet_key, b.min_row, b.max_row, b.min_col, b.max_col);
  // No rectangle means nothing to list, and the caller gets an empty list.
  if (!rect) return rows_to_pylist({});
  return block_to_pylist(&vm.entry(b.sheet_key)->cells, *rect, by_columns);
}

// The body of max_row (of_columns false) and max_column.
Result<PyRef> used_extent_end(Call& c, bool of_columns) {
  QV_ASSIGN_OR_RETURN(auto sheet, sheet_arg(c, 0));
  // A sheet without an entry is given a default extent, so it takes the same path as an empty one.
  const UsedExtent e = sheet ? sheet->used_extent() : UsedExtent{};
  // Leaving here first is what makes the answer None and never 0 on a sheet without values.
  if (!e.any()) return none();
  return py_u32(of_columns ? e.last_col : e.last_row);
}

}  // namespace

// Unlike iter_rows, the result has the shape of the address whatever the sheet holds: A1:C3 on an
// empty sheet gives three lists of three None.
const Callable kVmGetRange{
    .sig = {"Vm", "get_range", {{"addr"}, {"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Read a rectangular single-area range in 1-based A1 notation (\"A1:C3\" or \"B2\") as "
           "a row-major nested list, None for empty cells, each value typed as get_cell types "
           "it. Raises ValueError for multi-area, malformed or reversed addresses, for a range "
           "reaching past the sheet (rows 1..1048576, columns 1..16384) and for an unknown "
           "sheet. sheet defaults to the active sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto addr, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // The address is parsed before the sheet is resolved, so if both are wrong the address is
      // the one reported.
      QV_ASSIGN_OR_RETURN(auto range, parse_grid_range_arg(addr, "addr"));
      QV_ASSIGN_OR_RETURN(auto key, c.vm().resolve_sheet_arg(sheet));
      const SheetEntry* e = c.vm().entry(key);
      return block_to_pylist(e ? &e->cells : nullptr, range, false);
    }};

// Everything that can run the caller's own code, such as iterating over values, happens before the
// write at the end; an exception from it leaves the cells as they were.
const Callable kVmSetRange{
    .sig = {"Vm", "set_range", {{"addr"}, {"values"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Write a rectangular nested sequence into a single-area range; its shape must match "
           "the range exactly (ValueError naming both shapes otherwise; ragged rows are "
           "refused). None stores an empty cell; a text beginning with \"=\" is stored as text, "
           "never as a formula. The range must lie inside the sheet (rows 1..1048576, columns "
           "1..16384). Every value is converted and the shape checked before any cell changes; merged or protected cells do not block the write. A range that covers part of an "
           "array formula or data table and not all of it is refused (ValueError); one covering "
           "one whole replaces it. Values written into a table's header row rename those columns "
           "(see set_cell). sheet defaults to the active sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto addr, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(2));
      QV_ASSIGN_OR_RETURN(auto range, parse_grid_range_arg(addr, "addr"));
      QV_ASSIGN_OR_RETURN(auto key, c.vm().resolve_sheet_arg(sheet));
      // Widened before the + 1, as in block_to_pylist. B2:D3 gives 2 rows and 3 columns.
      const std::uint64_t range_rows = std::uint64_t{range.r2} - range.r1 + 1;
      const std::uint64_t range_columns = std::uint64_t{range.c2} - range.c1 + 1;
      // The range's own size is the limit on what is kept, so an oversized input does not pile up
      // values that the shape check would refuse anyway.
      QV_ASSIGN_OR_RETURN(auto given, collect_rows(c.args.raw(1), range_rows, range_columns, c.args.name(1)));
      QV_TRY(check_range_shape(range_rows, range_columns, given.lengths));
      // The shape is the range's: every row gave range_columns values.
      QV_TRY(write_value_block_following_headers(c.vm(), key, range.r1, range.c1, given.values, range_columns));
      return none();
    }};

// Returns the row it wrote, so a caller can address the new cells without asking for max_row.
const Callable kVmAppendRow{
    .sig = {"Vm", "append_row", {{"values"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Write one row of values from column 1 of the row just past the used area (row 1 on "
           "an empty sheet) and return that row number. values is any iterable of cell values; a "
           "str, bytes or a mapping raises TypeError. Raises ValueError for empty values, more "
           "than 16,384 values, a sheet whose used area reaches its last row (1,048,576), or an "
           "unknown sheet. sheet defaults to the active sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // A block of exactly one row, because the write below takes a list of rows here, not the
      // flat values that set_range passes.
      std::vector<std::vector<Value>> rows(1);
      // A row has room for kMaxSheetColumns values: the iteration stops at
      // the first one past them.
      std::uint64_t budget = kMaxSheetColumns;
      // Must come before the iteration: a str is iterable too and would otherwise be spread over
      // the columns one character at a time.
      QV_TRY(refuse_scalar_row(c.args.raw(0), c.args.name(0)));
      QV_TRY(collect_row(c.args.raw(0), rows[0], kMaxSheetColumns, budget, c.args.name(0), row_too_long));
      if (rows[0].empty()) return fail("append_row: values must not be empty");
      QV_ASSIGN_OR_RETURN(auto key, c.vm().resolve_sheet_arg(sheet));
      // Asked for only after the values are collected and found non-empty, and used at once by the
      // write. If the used area ends at row 7, the values go to row 8 and 8 is returned.
      QV_ASSIGN_OR_RETURN(auto row, c.vm().next_append_row(key));
      QV_TRY(write_value_block_following_headers(c.vm(), key, row, 1, rows));
      return py_u32(row);
    }};

// With min_row=2, max_row=3 and max_col=2 the result is [[A2, B2], [A3, B3]].
const Callable kVmIterRows{
    .sig = {"Vm", "iter_rows", kIterParams},
    .borrow = Borrow::Shared,
    .doc = "Return the values of a rectangle as a list of rows (plain nested lists, None for "
           "empty cells). The bounds default to the used area; a sheet without values gives [] "
           "unless max_row is given. Raises ValueError for a bound of 0 or past the sheet (rows "
           "1..1048576, columns 1..16384) or an unknown sheet.",
    .body = [](Call& c) { return iter_block(c, false); }};

// The same bounds as in iter_rows give the same cells turned round: min_row=2, max_row=3,
// max_col=2 yields [[A2, A3], [B2, B3]].
const Callable kVmIterCols{
    .sig = {"Vm", "iter_cols", kIterParams},
    .borrow = Borrow::Shared,
    .doc = "Return the values of a rectangle as a list of columns, each from top to bottom "
           "(None for empty cells). The bounds default to the used area; a sheet without "
           "values gives [] unless max_col is given. Raises ValueError for a bound of 0 or past the "
           "sheet (rows 1..1048576, columns 1..16384) or an unknown sheet.",
    .body = [](Call& c) { return iter_block(c, true); }};

// Answered from the sheet's used extent, without walking the cells here.
const Callable kVmMaxRow{
    .sig = {"Vm", "max_row", {{"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the highest row holding a value, or None (never 0) when there is none. "
           "sheet defaults to the active sheet.",
    .body = [](Call& c) { return used_extent_end(c, false); }};

const Callable kVmMaxColumn{
    .sig = {"Vm", "max_column", {{"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the highest column holding a value, or None (never 0) when there is none. "
           "sheet defaults to the active sheet.",
    .body = [](Call& c) { return used_extent_end(c, true); }};

// Costs a walk over all stored cells, unlike max_row and max_column, because the smallest row and
// column are needed as well.
const Callable kVmCalculateDimension{
    .sig = {"Vm", "calculate_dimension", {{"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the used area as an A1 range anchored at its smallest cell, always with "
           "\":\" (\"C3:C3\" for one cell), or None when no cell holds a value. sheet defaults "
           "to the active sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sheet, sheet_arg(c, 0));
      const auto area = sheet ? used_area(*sheet) : std::nullopt;
      if (!area) return none();
      return to_py_str(a1_range_text(*area));
    }};

// Takes no sheet argument, so another sheet can be read this way only while it is the active one.
const Callable kVmCellsDf{
    .sig = {"Vm", "cells_df", {}},
    .borrow = Borrow::Shared,
    .doc = "Return the active sheet as a pandas DataFrame of every cell from A1 to the last "
           "used row and column, indexed by 1-based row numbers with 1-based column numbers as "
           "columns. pandas infers each column's dtype from its values: numbers only give int64 "
           "(whole, no empty cell) or float64 with NaN for empty cells; texts only, pandas' "
           "string dtype (NaN for empty cells from pandas 3 on); TRUE/FALSE only, bool; any "
           "other column is object, with None for empty cells, datetime.date for dates and "
           "ExcelError for errors. Raises ImportError when pandas is not installed.",
    .body = [](Call& c) -> Result<PyRef> {
      // Imported when the method is called, so the rest of the class works without pandas.
      PyRef pandas = PyRef::steal(PyImport_ImportModule("pandas"));
      if (!pandas) {
        // Only an ImportError says pandas is missing: a Ctrl-C during the
        // import, which takes a while, or the failure of a broken install
        // goes out as it is.
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) return py_raised();
        // The pending ImportError has to be cleared before the failure with the install hint
        // replaces it.
        PyErr_Clear();
        return fail(ErrorCode::Import,
                    "pandas is required for cells_df(); install it with: pip install pandas");
      }
      PyRef frame_type = PyRef::steal(PyObject_GetAttrString(pandas.get(), "DataFrame"));
      if (!frame_type) return py_raised();
      const Sheet& sheet = c.vm().active_sheet();
      // With no stored cells the last row and column would stay 0 and there would be no rectangle
      // to read; the caller gets a DataFrame built without arguments.
      if (sheet.empty()) {
        PyObject* empty = PyObject_CallNoArgs(frame_type.get());
        if (!empty) return py_raised();
        return PyRef::steal(empty);
      }
      std::uint32_t last_row = 0, last_col = 0;  // over every entry, Empty ones included
      // Cells without a value count here, unlike in used_area. A value in B2 and a valueless entry
      // in D5 give a frame of 5 rows and 4 columns, although max_row returns 2.
      sheet.for_each_cell_unordered([&](std::uint32_t row, std::uint32_t col, const Cell&) {
        last_row = std::max(last_row, row);
        last_col = std::max(last_col, col);
      });
      QV_TRY(check_materialisable(last_row, last_col));
      // Starts at A1 and not at the first used cell, so that position 0 in the lists matches the
      // label 1 built below.
      QV_ASSIGN_OR_RETURN(auto data, block_to_pylist(&sheet, CellRange{1, 1, last_row, last_col}, false));
      // Builds the labels 1 to n: numbers(3) gives [1, 2, 3]. If one number fails, the list is
      // released with its remaining null slots.
      auto numbers = [](std::uint32_t n) -> Result<PyRef> {
        PyRef list = PyRef::steal(PyList_New(n));
        if (!list) return py_raised();
        for (std::uint32_t i = 0; i < n; ++i) {
          QV_ASSIGN_OR_RETURN(auto v, py_u32(i + 1));
          PyList_SET_ITEM(list.get(), i, v.release());
        }
        return list;
      };
      // The label counts must equal the block's width and height, as pandas refuses labels that do
      // not fit the data; both pairs come from the same last_col and last_row.
      QV_ASSIGN_OR_RETURN(auto columns, numbers(last_col));
      QV_ASSIGN_OR_RETURN(auto index, numbers(last_row));
      PyRef args = PyRef::steal(PyTuple_Pack(1, data.get()));
      PyRef kwargs = PyRef::steal(PyDict_New());
      // The null tests stand first so that the short circuit keeps PyDict_SetItemString from being
      // called on a missing dict. It takes its own references, and columns and index still release
      // theirs.
      if (!args || !kwargs || PyDict_SetItemString(kwargs.get(), "columns", columns.get()) < 0 ||
          PyDict_SetItemString(kwargs.get(), "index", index.get()) < 0)
        return py_raised();
      PyObject* frame = PyObject_Call(frame_type.get(), args.get(), kwargs.get());
      if (!frame) return py_raised();
      return PyRef::steal(frame);
    }};

}  // namespace quarvid::py
