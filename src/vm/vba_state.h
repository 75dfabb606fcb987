// The state the VBA engine keeps on a workbook between macro runs.
//
// Everything here outlives one run: variables and named ranges are visible to
// the next run on the same workbook, and the MsgBox policy is fixed when the
// workbook object is made. The interpreter adds its per-run state (procedures,
// call frames, the Err object, ...) to this record.
#pragma once

#include <map>
#include <string>

#include "types/value.h"

namespace quarvid {

struct VbaState {
  // Every VBA variable by lower-case name; one map shared by all procedures.
  std::map<std::string, Value> variables;
  // Names given to ranges at run time (Range(...).Name = ...): lower-case
  // name -> address text.
  std::map<std::string, std::string> named_ranges;
  // The MsgBox policy: true when MsgBox fails instead of being skipped.
  bool msgbox_raises = false;
  // Application.Calculation is manual; leaving manual mode recalculates.
  bool calculation_manual = false;
  // The index of the active sheet's used cells that Range.End navigates is
  // out of date: set by every operation that may change cells or the
  // active sheet (Vm::mark_cells_changed), cleared when the index is rebuilt.
  bool occupancy_dirty = true;
};

}  // namespace quarvid
