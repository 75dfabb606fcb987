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

namespace {

// The settings that only change what the user sees or is asked: without a
// user interface, ignoring them is doing what they say.
bool is_display_setting(std::string_view property) {
  static constexpr std::string_view kDisplay[] = {
      "screenupdating", "displayalerts", "enableevents", "statusbar", "displaystatusbar", "cursor",
      "interactive", "enablecancelkey", "asktoupdatelinks", "enableanimations", "displayformulabar",
      "printcommunication", "cutcopymode"};
  for (std::string_view name : kDisplay) {
    if (name == property) return true;
  }
  return false;
}

}  // namespace

Status exec_set_application_property(VbaRun& run, const VbaStmt::SetApplicationProperty& node) {
  // Settings of the user interface have no effect and never stop a macro,
  // even when their value cannot be computed; an interrupt still ends the run.
  Result<Value> v = eval(run, *node.value);
  if (!v && ends_run(v.error())) return std::unexpected(std::move(v.error()));
  // CutCopyMode = False ends the copy: a later Paste finds the clipboard empty.
  if (v && node.property == "cutcopymode" && !value_truthy(*v)) run.vm.vba.clipboard.reset();
  if (is_display_setting(node.property)) return {};
  // Any other setting would change results this engine computes its own way.
  return run.pass_over(run.statement_start,
                       "Application." + node.property + " is not modelled; the assignment has no effect");
}

}  // namespace quarvid::vba
