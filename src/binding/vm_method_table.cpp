// The methods of Vm in the order Python lists them. A new method goes into
// its family's file, gets an extern line in vm_methods.h and one line here,
// at its place in the order.
#include <vector>

#include "binding/vm_methods.h"

namespace quarvid::py {

// Builds the array of PyMethodDef records that describes the Vm class to Python and returns a
// pointer to its first record. The array is made on the first call, and later calls return the
// same pointer. Python keeps pointers into such a table instead of copying it, so the storage has
// to outlive the class and must not be resized once handed out. Each record comes from
// vm_method_def, instantiated with one Callable, and a null record closes the array.
PyMethodDef* vm_method_table() {
  // A function-local static is initialised once, even if threads race to the first call. Filling
  // it through a lambda lets the closing record be added before the vector becomes visible to
  // callers.
  static std::vector<PyMethodDef> table = [] {
    std::vector<PyMethodDef> t = {
        vm_method_def<kVmRun>(),
        vm_method_def<kVmSetCell>(),
        vm_method_def<kVmGetCell>(),
        vm_method_def<kVmGetCellNumberFormat>(),
        vm_method_def<kVmCells>(),
        vm_method_def<kVmVariables>(),
        vm_method_def<kVmSetCellFormula>(),
        vm_method_def<kVmRecalculate>(),
        vm_method_def<kVmSetCellFormulaBatch>(),
        vm_method_def<kVmSetSheet>(),
        vm_method_def<kVmDeleteSheet>(),
        vm_method_def<kVmRenameSheet>(),
        vm_method_def<kVmMoveSheet>(),
        vm_method_def<kVmCopySheet>(),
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
        vm_method_def<kVmInsertRows>(),
        vm_method_def<kVmDeleteRows>(),
        vm_method_def<kVmInsertCols>(),
        vm_method_def<kVmDeleteCols>(),
        vm_method_def<kVmMergedCells>(),
        vm_method_def<kVmTables>(),
        vm_method_def<kVmMergeCells>(),
        vm_method_def<kVmUnmergeCells>(),
        vm_method_def<kVmMoveRange>(),
        vm_method_def<kVmSetNumberFormat>(),
        vm_method_def<kVmSetStyle>(),
        vm_method_def<kVmSetRowStyle>(),
        vm_method_def<kVmSetColumnStyle>(),
        vm_method_def<kVmCopyStyle>(),
        vm_method_def<kVmEditTable>(),
        vm_method_def<kVmCreateTable>(),
        vm_method_def<kVmAddDataValidation>(),
        vm_method_def<kVmRemoveDataValidation>(),
        vm_method_def<kVmDataValidations>(),
        vm_method_def<kVmAddAutofilter>(),
        vm_method_def<kVmRemoveAutofilter>(),
        vm_method_def<kVmSetEqualityFilter>(),
        vm_method_def<kVmSetCustomFilter>(),
        vm_method_def<kVmSetBlankFilter>(),
        vm_method_def<kVmSetTop10Filter>(),
        vm_method_def<kVmSetDateGroupFilter>(),
        vm_method_def<kVmClearFilterColumn>(),
        vm_method_def<kVmSetTableEqualityFilter>(),
        vm_method_def<kVmSetTableCustomFilter>(),
        vm_method_def<kVmSetTableBlankFilter>(),
        vm_method_def<kVmSetTableTop10Filter>(),
        vm_method_def<kVmSetTableDateGroupFilter>(),
        vm_method_def<kVmClearTableFilterColumn>(),
        vm_method_def<kVmAutofilter>(),
        vm_method_def<kVmHiddenRows>(),
        vm_method_def<kVmHiddenColumns>(),
        vm_method_def<kVmSetRowHidden>(),
        vm_method_def<kVmSetColumnHidden>(),
        vm_method_def<kVmRowHeight>(),
        vm_method_def<kVmColumnWidth>(),
        vm_method_def<kVmSortRange>(),
    };
    // Python has no length for this array and stops at the first record whose name is null. This
    // record must stay last; without it the scan would run past the end of the vector.
    t.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    return t;
  }();
  // This pointer stays valid because nothing adds to the vector after its initialisation; a later
  // push_back could move the records.
  return table.data();
}

}  // namespace quarvid::py
