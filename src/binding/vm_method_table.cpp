// The methods of Vm in the order Python lists them. A new method goes into
// its family's file, gets an extern line in vm_methods.h and one line here,
// at its place in the order.
#include <vector>

#include "binding/vm_methods.h"

namespace quarvid::py {

PyMethodDef* vm_method_table() {
  static std::vector<PyMethodDef> table = [] {
    std::vector<PyMethodDef> t = {
        // run
        vm_method_def<kVmSetCell>(),
        vm_method_def<kVmGetCell>(),
        vm_method_def<kVmGetCellNumberFormat>(),
        vm_method_def<kVmCells>(),
        vm_method_def<kVmVariables>(),
        vm_method_def<kVmSetCellFormula>(),
        vm_method_def<kVmRecalculate>(),
        vm_method_def<kVmSetCellFormulaBatch>(),
        vm_method_def<kVmSetSheet>(),
        // delete_sheet, rename_sheet, move_sheet, copy_sheet
        vm_method_def<kVmSheetState>(),
        vm_method_def<kVmDefinedNames>(),
        vm_method_def<kVmActiveSheet>(),
        vm_method_def<kVmSheetNames>(),
        vm_method_def<kVmGetSheet>(),
        vm_method_def<kVmSaveWorkbook>(),
        vm_method_def<kVmCellsDf>(),
        vm_method_def<kVmGetRange>(),
        vm_method_def<kVmSetRange>(),
        vm_method_def<kVmAppendRow>(),
        vm_method_def<kVmIterRows>(),
        vm_method_def<kVmIterCols>(),
        vm_method_def<kVmMaxRow>(),
        vm_method_def<kVmMaxColumn>(),
        vm_method_def<kVmCalculateDimension>(),
        // insert_rows, delete_rows, insert_cols, delete_cols
        vm_method_def<kVmMergedCells>(),
        vm_method_def<kVmTables>(),
        // merge_cells, unmerge_cells, move_range, set_number_format, set_style,
        // set_row_style, set_column_style, copy_style, edit_table, create_table,
        // add_data_validation, remove_data_validation
        vm_method_def<kVmDataValidations>(),
        // add_autofilter, remove_autofilter, set_equality_filter, set_custom_filter,
        // set_blank_filter, set_top10_filter, set_date_group_filter,
        // clear_filter_column, set_table_equality_filter, set_table_custom_filter,
        // set_table_blank_filter, set_table_top10_filter, set_table_date_group_filter,
        // clear_table_filter_column
        vm_method_def<kVmAutofilter>(),
        vm_method_def<kVmHiddenRows>(),
        vm_method_def<kVmHiddenColumns>(),
        // set_row_hidden, set_column_hidden
        vm_method_def<kVmRowHeight>(),
        vm_method_def<kVmColumnWidth>(),
        // sort_range
    };
    t.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    return t;
  }();
  return table.data();
}

}  // namespace quarvid::py
