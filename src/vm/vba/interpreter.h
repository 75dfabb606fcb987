// The VBA interpreter's entry: runs one Sub of a parsed module against the
// workbook.
#pragma once

#include <string_view>

#include "types/result.h"
#include "vba_parser/vba_module.h"
#include "vm/vm.h"

namespace quarvid::vba {

// What the host lends a run. `interrupted` is asked every few thousand
// statements; when it returns true the run stops with an Interrupted failure
// "Interrupted" (the host knows why: a signal, a deadline).
struct VbaRunHooks {
  bool (*interrupted)(void* context) = nullptr;
  void* context = nullptr;
};

// Resets the per-run state, installs the module's procedures and Types,
// checks the whole module, then runs the Sub named `macro_name` (any letter
// case) with no arguments. A failure of the run is a Runtime failure with
// the bare message ("Sub 'x' not found", "Division by zero", ...), except an
// interrupted run (Interrupted). Changes made before a failure stay.
Status run_procedure(Vm& vm, const VbaModule& module, std::string_view macro_name,
                     VbaRunHooks hooks = {});

}  // namespace quarvid::vba
