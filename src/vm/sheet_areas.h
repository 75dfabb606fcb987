// What may not share cells on one sheet. A table's range meets no merge and
// not the sheet's own autofilter (nor another table: create_table's own
// check): applications treat a file where they meet as damaged and repair
// it, dropping one of them. Each check names the first such thing met, in
// list order, and changes nothing; the operations that would make them meet
// refuse with it, naming their own parameter.
//
//   Status check_merge_area(const SheetEntry&, const CellRange& merge)
//     "merge B2:C3 would overlap table 'Sales' (A1:D9)"
//   Status check_table_area(const SheetEntry&, const CellRange& range, const Table* self)
//     "table range A1:D9 would overlap merge B2:C3", "table range A1:D9
//     would overlap the sheet's autofilter A1:F20", and for a table other
//     than `self` "table range A1:D9 would overlap table 'Sales' (B5:C7)"
//   Status check_autofilter_area(const SheetEntry&, const CellRange& ref)
//     "autofilter A1:F20 would overlap table 'Sales' (A1:D9)"
#pragma once

#include "types/cell_range.h"
#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

Status check_merge_area(const SheetEntry& entry, const CellRange& merge);
Status check_table_area(const SheetEntry& entry, const CellRange& range, const Table* self);
Status check_autofilter_area(const SheetEntry& entry, const CellRange& ref);

}  // namespace quarvid
