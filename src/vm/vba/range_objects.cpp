// Range objects and sheet operands: address texts, object expressions, With
// targets and sheet qualifiers resolved to a sheet key and areas.
#include "vm/vba/range_objects.h"

#include <limits>

#include "vm/hidden_spans.h"
#include "vm/vba/exec.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

bool inside_sheet(const CellPos& cell) {
  return cell.row >= 1 && cell.row <= kMaxSheetRows && cell.col >= 1 && cell.col <= kMaxSheetColumns;
}

// Splits at every ","; an empty piece stays a piece (and parses as nothing).
std::optional<std::vector<CellRange>> parse_area_list(std::string_view text) {
  // "A1,C3:D4" is cut into "A1" and "C3:D4" and gives two areas in that order. One piece that does
  // not parse fails the whole list, so "A1," gives none because of the empty piece after its
  // comma.
  std::vector<CellRange> areas;
  for (;;) {
    const std::size_t comma = text.find(',');
    const auto area = parse_vba_area(text.substr(0, comma));
    if (!area) return std::nullopt;
    areas.push_back(*area);
    if (comma == std::string_view::npos) return areas;
    text.remove_prefix(comma + 1);
  }
}

// Folds the name with Vm::sheet_key, as exec_range_name does when it stores one; both must fold
// alike or lookups miss. The pointer is borrowed from the table and is null for an unknown name.
const std::string* named_range_text(const VbaRun& run, std::string_view name) {
  auto it = run.vm.vba.named_ranges.find(Vm::sheet_key(name));
  return it == run.vm.vba.named_ranges.end() ? nullptr : &it->second;
}

std::string area_suffix(std::size_t count) { return count == 1 ? " area" : " areas"; }

// Cuts each area into the rectangles left between hidden rows and columns: every run of shown rows
// is paired with every run of shown columns. A1:C5 with row 3 hidden gives A1:C2 and A4:C5; with
// column B hidden as well it gives four areas, A1:A2, C1:C2, A4:A5 and C4:C5.
Result<VbaObject> resolve_special_cells_visible(VbaRun& run, const VbaObjectExpr::SpecialCellsVisible& node) {
  QV_ASSIGN_OR_RETURN(const VbaObject base, resolve_range_object(run, *node.base));
  QV_ASSIGN_OR_RETURN(VbaRangeRef range, expect_range_object(base, "SpecialCells"));
  const SheetEntry* entry = run.vm.entry(range.sheet);
  static const HiddenSpans kNothingHidden;
  const HiddenSpans& hidden = entry != nullptr ? entry->hidden : kNothingHidden;
  std::vector<CellRange> areas;
  for (const CellRange& area : range.areas) {
    const std::vector<IndexSpan> rows = uncovered_runs(hidden.rows, area.r1, area.r2);
    const std::vector<IndexSpan> cols = uncovered_runs(hidden.columns, area.c1, area.c2);
    // The limit is applied to the number of rectangles before they are added: 1000 row runs by 100
    // column runs would add 100000. The product is taken in 64 bits.
    QV_TRY(check_cell_count(std::uint64_t{areas.size()} + std::uint64_t{rows.size()} * cols.size()));
    for (const IndexSpan& r : rows) {
      for (const IndexSpan& c : cols) areas.push_back(CellRange{r.first, c.first, r.last, c.last});
    }
  }
  if (areas.empty()) return run_fail("SpecialCells: no visible cells were found (Error 1004)");
  range.areas = std::move(areas);
  return VbaObject{std::move(range)};
}

Result<VbaObject> resolve_areas(VbaRun& run, const VbaObjectExpr::Areas& node) {
  QV_ASSIGN_OR_RETURN(const VbaObject base, resolve_range_object(run, *node.base));
  QV_ASSIGN_OR_RETURN(const VbaRangeRef range, expect_range_object(base, "Areas"));
  QV_ASSIGN_OR_RETURN(const std::int64_t index, eval_truncated(run, *node.index));
  const std::size_t count = range.areas.size();
  // Areas(n) counts from 1: with two areas, 1 and 2 pass and Areas(2) reads element 1. The test
  // for values below 1 comes first, so the cast to unsigned sees positive numbers.
  if (index < 1 || static_cast<std::uint64_t>(index) > count) {
    return run_fail("Areas: index " + std::to_string(index) + " out of range (range has " +
                    std::to_string(count) + area_suffix(count) + ")");
  }
  return VbaObject{single_area_range(range.sheet, range.areas[static_cast<std::size_t>(index - 1)])};
}

// Appends the parts' areas in the order written, without merging or removing overlaps: a Union of
// A1:B2 and B2:C3 keeps two areas, and B2 is in both. The first part decides the sheet and every
// later part must match it.
Result<VbaObject> resolve_union(VbaRun& run, const VbaObjectExpr::Union& node) {
  VbaRangeRef out;
  bool first = true;
  for (const VbaObjectExprPtr& part : node.parts) {
    QV_ASSIGN_OR_RETURN(const VbaObject object, resolve_range_object(run, *part));
    QV_ASSIGN_OR_RETURN(VbaRangeRef range, expect_range_object(object, "Union"));
    if (first) {
      out.sheet = std::move(range.sheet);
      first = false;
    } else if (range.sheet != out.sheet) {
      return run_fail("Union: all ranges must be on the same sheet");
    }
    out.areas.insert(out.areas.end(), range.areas.begin(), range.areas.end());
  }
  return VbaObject{std::move(out)};
}

}  // namespace

// Accepted corners both lie on the sheet, but r1 may exceed r2 and c1 may exceed c2, so callers
// must decide what a reversed area means to them.
std::optional<CellRange> parse_vba_area(std::string_view text) {
  const auto corners = parse_range_address_pair(without_dollar_signs(text));
  if (!corners || !inside_sheet(corners->first) || !inside_sheet(corners->second)) return std::nullopt;
  return CellRange{corners->first.row, corners->first.col, corners->second.row, corners->second.col};
}

// Addresses are tried first, so a range name that reads as an address is never reached. The lookup
// takes the whole text: "A1,total" is looked up as one name, not as A1 followed by the range
// called total.
std::optional<std::vector<CellRange>> parse_range_address(const VbaRun& run, std::string_view text) {
  if (auto areas = parse_area_list(text)) return areas;
  const std::string* named = named_range_text(run, text);
  if (named == nullptr) return std::nullopt;
  return parse_area_list(*named);
}

// exec_range_name stores its text unchecked, so a name given a bad address fails here, on use. A
// name standing for "B2:B9" gives rows 2 to 9 of column 2.
std::optional<CellRange> resolve_name_to_range(const VbaRun& run, std::string_view text) {
  if (auto area = parse_vba_area(text)) return area;
  const std::string* named = named_range_text(run, text);
  if (named == nullptr) return std::nullopt;
  return parse_vba_area(*named);
}

VbaRangeRef single_area_range(std::string sheet, const CellRange& area) {
  return VbaRangeRef{std::move(sheet), {area}};
}

Result<VbaObject> resolve_range_object(VbaRun& run, const VbaObjectExpr& expr) {
  // Union, Areas and SpecialCells call this function again for their operands, so nesting in the
  // macro turns into native recursion. The stack check has to run at each level, before going
  // deeper.
  QV_TRY(run.check_stack());
  switch (expr.kind()) {
    case VbaObjectExprKind::Range: {
      const std::string& address = expr.get<VbaObjectExpr::Range>().address;
      auto areas = parse_range_address(run, address);
      if (!areas) return run_fail("Range: invalid address '" + address + "'");
      return VbaObject{VbaRangeRef{run.vm.active_sheet_key(), std::move(*areas)}};
    }
    case VbaObjectExprKind::Var: {
      const std::string& name = expr.get<VbaObjectExpr::Var>().name;
      auto it = run.vm.vba.object_variables.find(name);
      // A missing variable fails here. One that holds Nothing, a worksheet or the workbook is
      // returned as it is, and expect_range_object refuses it where a range is needed.
      if (it == run.vm.vba.object_variables.end()) {
        return run_fail("Object variable '" + name + "' is not set (Set was never called, or it holds Nothing)");
      }
      return it->second;
    }
    case VbaObjectExprKind::Union: return resolve_union(run, expr.get<VbaObjectExpr::Union>());
    case VbaObjectExprKind::Areas: return resolve_areas(run, expr.get<VbaObjectExpr::Areas>());
    case VbaObjectExprKind::SpecialCellsVisible:
      return resolve_special_cells_visible(run, expr.get<VbaObjectExpr::SpecialCellsVisible>());
  }
  throw InternalError("resolve_range_object: unknown object kind");
}

Result<VbaRangeRef> expect_range_object(const VbaObject& object, std::string_view context) {
  if (const auto* range = std::get_if<VbaRangeRef>(&object.object)) return *range;
  if (std::holds_alternative<VbaObject::Worksheet>(object.object)) {
    return run_fail(std::string(context) + ": expected a Range object, got a Worksheet reference");
  }
  if (std::holds_alternative<VbaObject::Workbook>(object.object)) {
    return run_fail(std::string(context) + ": expected a Range object, got a Workbook reference");
  }
  return run_fail("Object variable or With block variable not set");
}

// The new object is built in `value` before the variable is touched, so Set r = Union(r, ...)
// reads the old r. The special words are tested before the variable table and compared exactly, in
// lower case, so Set never reads a variable called "nothing".
Status exec_set(VbaRun& run, const VbaStmt::Set& node) {
  VbaObject value;
  if (const auto* var = node.object->get_if<VbaObjectExpr::Var>()) {
    if (var->name == "nothing") {
      value = VbaObject{VbaObject::Nothing{}};
    } else if (var->name == "activesheet") {
      value = VbaObject{VbaObject::Worksheet{run.vm.active_sheet_key()}};
    } else if (var->name == "thisworkbook" || var->name == "activeworkbook") {
      value = VbaObject{VbaObject::Workbook{}};
    } else {
      auto it = run.vm.vba.object_variables.find(var->name);
      if (it == run.vm.vba.object_variables.end()) {
        return run.pass_over(run.statement_start, "'Set " + node.name + " = " + var->name + "': '" + var->name +
                                                      "' holds no object; '" + node.name + "' was left unchanged");
      }
      value = it->second;
    }
  } else {
    QV_ASSIGN_OR_RETURN(value, resolve_range_object(run, *node.object));
  }
  run.vm.vba.object_variables[node.name] = std::move(value);
  return {};
}

// A range or worksheet result holds a sheet key, not a link to the active sheet, so activating
// another sheet inside the With block does not move its target.
Result<WithObject> eval_object_target(VbaRun& run, const std::optional<VbaWithTarget>& target) {
  if (!target) return WithObject{WithObject::Unmodelled{}};
  if (const auto* name = std::get_if<VbaWithTarget::Name>(&target->target)) {
    // A Range object variable makes a Range target; any other name is a
    // variable used as a record.
    auto object = run.vm.vba.object_variables.find(name->name);
    if (object == run.vm.vba.object_variables.end()) return WithObject{WithObject::Name{name->name}};
    const VbaObject& held = object->second;
    if (const auto* range = std::get_if<VbaRangeRef>(&held.object)) return WithObject{*range};
    if (const auto* sheet = std::get_if<VbaObject::Worksheet>(&held.object)) {
      return WithObject{WithObject::Worksheet{sheet->key}};
    }
    if (held.is_nothing()) return run_fail("Object variable or With block variable not set");
    return WithObject{WithObject::Unmodelled{}};
  }
  if (const auto* cells = std::get_if<VbaWithTarget::Cells>(&target->target)) {
    QV_ASSIGN_OR_RETURN(const Value row_value, eval(run, *cells->row));
    QV_ASSIGN_OR_RETURN(const std::uint32_t row, value_to_index(row_value, "row"));
    QV_ASSIGN_OR_RETURN(const Value col_value, eval(run, *cells->col));
    QV_ASSIGN_OR_RETURN(const std::uint32_t col, value_to_index(col_value, "col"));
    return WithObject{single_area_range(run.vm.active_sheet_key(), CellRange{row, col, row, col})};
  }
  const auto& object = std::get<VbaWithTarget::Object>(target->target);
  QV_ASSIGN_OR_RETURN(const VbaObject resolved, resolve_range_object(run, *object.object));
  QV_ASSIGN_OR_RETURN(VbaRangeRef range, expect_range_object(resolved, "With"));
  return WithObject{std::move(range)};
}

// Yields a key, not proof that the sheet exists. A position is checked against the tab order, but
// a name or a worksheet variable passes its key through; reads then treat an absent sheet as
// empty, while cell writes can create it through ensure_sheet.
Result<std::string> resolve_sheet_chain(VbaRun& run, const VbaExpr& sheet) {
  if (const auto* ref = sheet.get_if<VbaExpr::WorkbookSheetRef>()) {
    QV_ASSIGN_OR_RETURN(const Value book, eval(run, *ref->book));
    QV_ASSIGN_OR_RETURN(const std::string book_text, value_to_text_checked(book));
    return run_fail("Workbook '" + book_text + "' not found");
  }
  if (sheet.kind() == VbaExprKind::ActiveSheetName) return run.vm.active_sheet_key();
  if (const auto* object_name = sheet.get_if<VbaExpr::ObjectName>()) {
    const std::string& var = object_name->variable;
    auto it = run.vm.vba.object_variables.find(var);
    if (it == run.vm.vba.object_variables.end()) return run_fail("'" + var + "' is Nothing — Set was never called");
    const VbaObject& held = it->second;
    if (const auto* ws = std::get_if<VbaObject::Worksheet>(&held.object)) return ws->key;
    if (std::holds_alternative<VbaRangeRef>(held.object)) {
      return run_fail("'" + var + "' is a Range object, not a Worksheet");
    }
    if (std::holds_alternative<VbaObject::Workbook>(held.object)) {
      return run_fail("'" + var + "' is a Workbook object — use '" + var +
                      ".Worksheets(name)', not '.Range(...)'/'.Cells(...)' directly");
    }
    return run_fail("Object variable or With block variable not set");
  }
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, sheet));
  // An integer value is a position: with three sheets, 0 and 4 fail and 3 reads order[2]. The text
  // "2" is not an integer value and goes on as the name of a sheet called 2.
  if (v.is_integer()) {
    // Sheets by position count in tab order, as the sheet tabs show them.
    const std::int64_t n = v.as_integer();
    const auto& order = run.vm.sheet_order();
    if (n < 1 || static_cast<std::uint64_t>(n) > order.size()) {
      return run_fail("Sheet index " + std::to_string(n) + " not found");
    }
    return order[static_cast<std::size_t>(n - 1)];
  }
  QV_ASSIGN_OR_RETURN(const std::string name, value_to_text_checked(v));
  return Vm::sheet_key(name);
}

Status require_not_nothing(const VbaRun& run, const std::string& name) {
  auto it = run.vm.vba.object_variables.find(name);
  if (it != run.vm.vba.object_variables.end() && it->second.is_nothing()) {
    return run_fail("Object variable or With block variable not set");
  }
  return {};
}

// Null for a missing variable and for one holding another kind of object. The pointer is borrowed
// from the variable table, so copy the range before running anything that may Set the same name.
const VbaRangeRef* range_variable(const VbaRun& run, const std::string& name) {
  auto it = run.vm.vba.object_variables.find(name);
  if (it == run.vm.vba.object_variables.end()) return nullptr;
  return std::get_if<VbaRangeRef>(&it->second.object);
}

// A count equal to the limit passes. The parameter is 64-bit because a whole sheet, 1048576 rows
// by 16384 columns, has 17179869184 cells, more than 32 bits hold.
Status check_cell_count(std::uint64_t cells) {
  if (cells > kMaxMaterialisedCells) return std::unexpected(out_of_memory());
  return {};
}

Status check_cell_on_sheet(std::string_view kind, std::uint32_t row, std::uint32_t col) {
  if (row >= 1 && row <= kMaxSheetRows && col >= 1 && col <= kMaxSheetColumns) return {};
  return run_fail(std::string(kind) + ": the cell (" + std::to_string(row) + ", " + std::to_string(col) +
                  ") lies outside the sheet");
}

std::uint64_t area_cells(const std::vector<CellRange>& areas) {
  std::uint64_t total = 0;
  for (const CellRange& area : areas) {
    // Saturates: a sum past the cap is refused whatever its exact size.
    const std::uint64_t n = materialised_cells(area);
    // Comparing with the room left avoids a wrap in the test itself. With total 5 below the
    // maximum and n = 10, 10 > 5 gives the maximum, where the plain sum would have wrapped to 4.
    total = n > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                  : total + n;
  }
  return total;
}

}  // namespace quarvid::vba
