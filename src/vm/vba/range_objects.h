// Range objects and sheet operands: how a macro's address texts, object
// expressions (Range, object variables, Union, Areas, SpecialCells), With
// targets and sheet qualifiers (Worksheets(...), ActiveSheet, worksheet
// variables) become a sheet key and rectangles.
//
// A range object is a plain value (VbaRangeRef: sheet key + areas as
// written), never a live handle: later edits do not move it. Every statement
// or read that addresses cells takes its sheet and areas from here, so the
// address rules (A1 text, "$" signs, the sheet's bounds, named ranges) are
// the same everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"
#include "types/index_shift.h"
#include "types/result.h"
#include "vba_parser/vba_expr.h"
#include "vba_parser/vba_stmt.h"
#include "vm/vba/run_state.h"

namespace quarvid::vba {

// One area of an address text: "A1", " b2 ", "$A$1:C$3", corners kept in the
// order written ("B2:A1" stays reversed). None when the text is not one
// area, or a corner lies outside the sheet (rows 1..1048576, columns
// 1..16384).
std::optional<CellRange> parse_vba_area(std::string_view text);

// The areas of an address text: a comma list of areas ("A1,C3:D4"), or, when
// a piece is not an area, a range name given at run time whose text is such
// a list (looked up once: a name standing for a name does not resolve).
std::optional<std::vector<CellRange>> parse_range_address(const VbaRun& run, std::string_view text);

// One rectangle: an area, or a range name whose text is one area. A comma
// list (or a name standing for one) gives none.
std::optional<CellRange> resolve_name_to_range(const VbaRun& run, std::string_view text);

VbaRangeRef single_area_range(std::string sheet, const CellRange& area);

// The object a Set or With expression names. Range(...) is on the sheet
// active now; a variable gives a copy of what it holds (any kind).
Result<VbaObject> resolve_range_object(VbaRun& run, const VbaObjectExpr& expr);

// The range an object holds; `context` names the operation in the failure
// for a worksheet or the workbook.
Result<VbaRangeRef> expect_range_object(const VbaObject& object, std::string_view context);

// Set name = object: Nothing, ActiveSheet, ThisWorkbook / ActiveWorkbook,
// another object variable (none of that name: nothing changes), or a range
// object. A failure leaves the variable as it was.
Status exec_set(VbaRun& run, const VbaStmt::Set& node);

// The object of a With statement (no target: Unmodelled).
Result<WithObject> eval_object_target(VbaRun& run, const std::optional<VbaWithTarget>& target);

// The sheet key a sheet operand names: Worksheets("Name") the lower-cased
// name (whether or not such a sheet exists: the caller decides), Worksheets(n)
// the n-th sheet in tab order, ActiveSheet the active sheet, a worksheet
// variable its sheet. Workbooks(...) never matches: no workbook has a name.
Result<std::string> resolve_sheet_chain(VbaRun& run, const VbaExpr& sheet);

// Fails with "Object variable or With block variable not set" when the
// object variable `name` holds Nothing; a missing variable passes.
Status require_not_nothing(const VbaRun& run, const std::string& name);

// The range held by the object variable `name`, or null.
const VbaRangeRef* range_variable(const VbaRun& run, const std::string& name);

// Cells a request would touch: "Out of memory" (a Memory failure) past
// kMaxMaterialisedCells, before anything is allocated or written.
Status check_cell_count(std::uint64_t cells);
// A cell a macro writes by its row and column must lie on the sheet: a cell
// past the last row or column would make every later save fail. Fails with
// "{kind}: the cell ({row}, {col}) lies outside the sheet".
Status check_cell_on_sheet(std::string_view kind, std::uint32_t row, std::uint32_t col);
// The values copying the areas row by row makes (materialised_cells summed).
std::uint64_t area_cells(const std::vector<CellRange>& areas);

}  // namespace quarvid::vba
