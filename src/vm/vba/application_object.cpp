// The Application object: the calculation mode and the other settings a
// macro assigns (ScreenUpdating, DisplayAlerts, ...), which change nothing
// here because nothing is shown.
#include "formula/functions/registry.h"
#include "formula/recalc.h"
#include "vm/vba/exec.h"
#include "vm/vba/object_statements.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

Status exec_set_calculation(VbaRun& run, const VbaStmt::SetCalculation& node) {
  const bool was_manual = run.vm.vba.calculation_manual;
  run.vm.vba.calculation_manual = node.manual;
  // Leaving manual mode brings the active sheet up to date once; the mode
  // stays automatic even when that recalculation fails.
  if (was_manual && !node.manual) QV_TRY(recode(recalculate(run.vm, worksheet_functions()), ErrorCode::Runtime));
  return {};
}

Status exec_set_application_property(VbaRun& run, const VbaStmt::SetApplicationProperty& node) {
  // Settings of the user interface have no effect and never stop a macro,
  // even when their value cannot be computed; an interrupt still ends the run.
  Result<Value> v = eval(run, *node.value);
  if (!v && v.error().code == ErrorCode::Interrupted) return std::unexpected(std::move(v.error()));
  // CutCopyMode = False ends the copy: a later Paste finds the clipboard empty.
  if (v && node.property == "cutcopymode" && !value_truthy(*v)) run.vm.vba.clipboard.reset();
  return {};
}

}  // namespace quarvid::vba
