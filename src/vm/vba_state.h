// The state the VBA engine keeps on a workbook between macro runs.
//
// Everything here outlives one run: variables, object variables, user Types
// and named ranges are visible to the next run on the same workbook, and the
// MsgBox policy is fixed when the workbook object is made. What lives only
// while a run lasts (the procedures of the module, call frames, the Err
// object, pending jumps and exits) belongs to the run itself (vm/vba/).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "types/cell_range.h"
#include "types/value.h"
#include "vm/vba_variables.h"

namespace quarvid {

// A range as a VBA object holds it: a sheet key and one or more areas, kept
// as written (later structural edits do not move it).
struct VbaRangeRef {
  std::string sheet;
  std::vector<CellRange> areas;
};

// The value of a VBA object variable.
struct VbaObject {
  struct Nothing {};
  struct Worksheet { std::string key; };
  struct Workbook {};
  std::variant<Nothing, VbaRangeRef, Worksheet, Workbook> object;

  bool is_nothing() const { return std::holds_alternative<Nothing>(object); }
};

// What a macro's last Copy took: the source's values, read when copied, so
// later edits of the source do not change what a paste writes.
struct VbaClipboard {
  // The source address as written (a Range(...).Copy), or "<name>" for a
  // copy through an object variable.
  std::string label;
  std::string sheet;
  std::vector<CellRange> areas;
  // Per area, its values row by row.
  std::vector<std::vector<std::vector<Value>>> area_rows;
};

// A user-defined Type: (field name, type name) pairs, both lower-case.
using VbaTypeFields = std::vector<std::pair<std::string, std::string>>;

struct VbaState {
  // Every VBA variable by lower-case name; one map shared by all procedures.
  VbaVariables variables;
  // Object variables (Set, Dim ... As Worksheet/Workbook/Range, For Each),
  // kept apart from the ordinary variables.
  std::map<std::string, VbaObject> object_variables;
  // The user Types known to Dim, by lower-case name; a run adds its
  // module's Types, replacing those of the same name.
  std::map<std::string, VbaTypeFields> user_types;
  // Names given to ranges at run time (Range(...).Name = ...): lower-case
  // name -> address text.
  std::map<std::string, std::string> named_ranges;
  // The last Copy; none before the first and after CutCopyMode = False.
  std::optional<VbaClipboard> clipboard;
  // The MsgBox policy: true when MsgBox fails instead of being skipped.
  bool msgbox_raises = false;
  // Application.Calculation is manual; leaving manual mode recalculates.
  bool calculation_manual = false;
  // The occupied (non-Empty) cells of the active sheet, by column and by
  // row, that Range.End navigates; rebuilt when marked dirty.
  std::map<std::uint32_t, std::set<std::uint32_t>> rows_by_column;
  std::map<std::uint32_t, std::set<std::uint32_t>> columns_by_row;
  // The index above is out of date: set by every operation that may change
  // cells or the active sheet (Vm::mark_cells_changed), cleared when the
  // index is rebuilt.
  bool occupancy_dirty = true;
};

}  // namespace quarvid
