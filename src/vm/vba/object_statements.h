// The statements on whole sheets, on rows and columns of the active sheet and
// on the application. Sheet operands are resolved by resolve_sheet_chain
// (range_objects.h).
//
// sheet_objects.cpp: With Worksheets(...), Worksheets.Add, Delete, Protect
// and Unprotect. application_object.cpp: Application.Calculation and the other
// Application properties. range_edits.cpp: EntireRow / EntireColumn / Rows /
// Columns Insert and Delete, Sort, AutoFilter and Range.Name.
//
// None of them leaves another sheet active: a statement that works on
// another sheet switches to it for its own duration only.
#pragma once

#include <string>

#include "types/result.h"
#include "vba_parser/vba_stmt.h"
#include "vm/vba/run_state.h"

namespace quarvid::vba {

// --- sheets (sheet_objects.cpp) ---
Status exec_with_sheet(VbaRun& run, const VbaStmt::WithSheet& node);
Status exec_worksheets_add(VbaRun& run);
Status exec_worksheet_delete(VbaRun& run, const VbaStmt::WorksheetDelete& node);
Status exec_sheet_protect(VbaRun& run, const VbaStmt::SheetProtect& node);

// --- the application (application_object.cpp) ---
Status exec_set_calculation(VbaRun& run, const VbaStmt::SetCalculation& node);
Status exec_set_application_property(VbaRun& run, const VbaStmt::SetApplicationProperty& node);

// --- rows, columns and ranges of the active sheet (range_edits.cpp) ---
Status exec_range_shift(VbaRun& run, const std::string& address, bool columns, bool is_delete);
Status exec_rows_columns_shift(VbaRun& run, const VbaExpr& index, bool columns, bool is_delete);
Status exec_range_sort(VbaRun& run, const VbaStmt::RangeSort& node);
Status exec_range_autofilter(VbaRun& run, const VbaStmt::RangeAutoFilter& node);
Status exec_range_name(VbaRun& run, const VbaStmt::RangeName& node);

}  // namespace quarvid::vba
