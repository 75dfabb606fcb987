// Every method of the Vm class, one Callable each, defined in the file of
// its family (vm_cells.cpp, vm_sheets.cpp, vm_ranges.cpp, ...). The order in
// which Python lists them is fixed in vm_method_table.cpp.
#pragma once

#include "binding/callable.h"

namespace quarvid::py {

// vm_run.cpp
extern const Callable kVmRun;

// vm_cells.cpp
extern const Callable kVmSetCell;
// A const object at namespace scope has internal linkage unless an extern declaration comes first.
// The file that defines a Callable must therefore include this header, or its definition stays
// private to that file and the method table fails to link.
extern const Callable kVmGetCell;
extern const Callable kVmGetCellNumberFormat;
extern const Callable kVmCells;
extern const Callable kVmVariables;

// vm_formulas.cpp
extern const Callable kVmSetCellFormula;
extern const Callable kVmRecalculate;
extern const Callable kVmSetCellFormulaBatch;

// vm_sheets.cpp
extern const Callable kVmSetSheet;
extern const Callable kVmDeleteSheet;
extern const Callable kVmRenameSheet;
extern const Callable kVmMoveSheet;
extern const Callable kVmCopySheet;
// Declared with the sheet methods, though the table lists this one among the range edits and
// kVmSortRange at the very end; grouping here follows the defining file, not the listing.
extern const Callable kVmMoveRange;
extern const Callable kVmSortRange;
extern const Callable kVmSheetState;
extern const Callable kVmActiveSheet;
extern const Callable kVmSheetNames;
extern const Callable kVmGetSheet;

// vm_ranges.cpp
extern const Callable kVmCellsDf;
extern const Callable kVmGetRange;
extern const Callable kVmSetRange;
extern const Callable kVmAppendRow;
extern const Callable kVmIterRows;
extern const Callable kVmIterCols;
extern const Callable kVmMaxRow;
extern const Callable kVmMaxColumn;
extern const Callable kVmCalculateDimension;

// vm_save.cpp
extern const Callable kVmSaveWorkbook;

// vm_load.cpp
extern const Callable kVmDefinedNames;
// The queries in this group take a shared borrow, since they only read the Vm. load_workbook is
// defined in the same file but is not declared here: its signature names no class, so it is not a
// Vm method.
extern const Callable kVmMergedCells;
extern const Callable kVmHiddenRows;
extern const Callable kVmHiddenColumns;
extern const Callable kVmRowHeight;
extern const Callable kVmColumnWidth;
extern const Callable kVmTables;
extern const Callable kVmDataValidations;
extern const Callable kVmAutofilter;

// vm_structure.cpp
extern const Callable kVmInsertRows;
extern const Callable kVmDeleteRows;
extern const Callable kVmInsertCols;
extern const Callable kVmDeleteCols;
extern const Callable kVmMergeCells;
extern const Callable kVmUnmergeCells;

// vm_styles.cpp
extern const Callable kVmSetNumberFormat;
extern const Callable kVmSetStyle;
extern const Callable kVmSetRowStyle;
extern const Callable kVmSetColumnStyle;
extern const Callable kVmCopyStyle;

// vm_tables.cpp
extern const Callable kVmCreateTable;
// The table lists edit_table before create_table; the order of these declarations has no effect on
// what Python shows.
extern const Callable kVmEditTable;
extern const Callable kVmAddDataValidation;
extern const Callable kVmRemoveDataValidation;

// vm_filters.cpp
extern const Callable kVmAddAutofilter;
extern const Callable kVmRemoveAutofilter;
extern const Callable kVmSetEqualityFilter;
extern const Callable kVmSetCustomFilter;
extern const Callable kVmSetBlankFilter;
extern const Callable kVmSetTop10Filter;
extern const Callable kVmSetDateGroupFilter;
extern const Callable kVmClearFilterColumn;
// The five criterion setters and the clear call each have a table counterpart from here on; adding
// and removing an autofilter do not.
extern const Callable kVmSetTableEqualityFilter;
extern const Callable kVmSetTableCustomFilter;
extern const Callable kVmSetTableBlankFilter;
extern const Callable kVmSetTableTop10Filter;
extern const Callable kVmSetTableDateGroupFilter;
extern const Callable kVmClearTableFilterColumn;

// vm_hidden.cpp
extern const Callable kVmSetRowHidden;
// These two setters take an exclusive borrow because they change the Vm, unlike the hidden_rows
// and hidden_columns queries.
extern const Callable kVmSetColumnHidden;

// The Vm class's method table, in its fixed order, built once.
PyMethodDef* vm_method_table();

}  // namespace quarvid::py
