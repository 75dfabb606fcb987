// Vm.save_workbook.
#include "binding/py_core.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "binding/vm_object.h"
#include "vm/vm.h"
#include "writer/save_workbook.h"

namespace quarvid::py {

const Callable kVmSaveWorkbook{
    .sig = {"Vm", "save_workbook", {{"path"}}},
    .borrow = Borrow::Shared,
    .doc = "Save every sheet to path: an OpenDocument spreadsheet when path ends in .ods, an "
           "OOXML package (.xlsx, or macro-enabled .xlsm) otherwise, whatever the name: out.csv "
           "gets a package, which load_workbook refuses by its name. A loaded workbook keeps "
           "the parts of its source file that the model does not hold. Raises OSError when the "
           "file cannot be written (PermissionError for a file the user may not write, before "
           "anything is written) or a part copied from the source file is damaged (naming it); "
           "the target is then left as it was. A workbook loaded with "
           "macros (a VBA project) and saved to a path that cannot hold them (.xlsx, .ods) gives "
           "a RuntimeWarning: the macros are not saved. Ctrl-C stops it within a fraction of a "
           "second (KeyboardInterrupt), leaving the target as it was; once the target is replaced "
           "the save has taken effect and returns, and the interrupt follows the call.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto path, c.args.path(0));
      // Before anything is written: under a warnings filter of "error" the
      // save that would lose the macros does not happen.
      if (save_drops_vba_project(c.vm(), path))
        QV_TRY(warn(PyExc_RuntimeWarning, vba_project_dropped_warning(path)));
      // Ctrl-C stops the save anywhere before the target is replaced, and
      // the partial output goes.
      InterruptWatch watch(python_signal_hook());
      QV_TRY(as_python(naming_file(recode(save_workbook(c.vm(), path), ErrorCode::File), path)));
      return none();
    }};

}  // namespace quarvid::py
