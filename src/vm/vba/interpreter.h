// The VBA interpreter's entry: runs one Sub of a parsed module against the
// workbook.
#pragma once

#include <cstdint>
#include <string_view>

#include "types/result.h"
#include "vba_parser/vba_module.h"
#include "vm/vm.h"

namespace quarvid::vba {

// What the host lends a run.
//
// `interrupted` is asked every few milliseconds while the run works (an
// InterruptWatch the run installs; without it the run answers to the watch
// its caller installed, if any); when it returns true the run stops with an
// Interrupted failure "Interrupted" (the host knows why: a signal, a
// deadline).
//
// `warn` hears of every statement the run passes over without doing what it
// says (a property of a range that is not modelled, a Dim of an unknown
// type, ...): the character offset where the statement starts and what was
// passed over, once per statement and run. A failure it returns (the host
// turned the warning into an error) ends the run with that failure, which
// no On Error absorbs.
struct VbaRunHooks {
  bool (*interrupted)(void* context) = nullptr;
  void* context = nullptr;
  Status (*warn)(void* context, std::uint32_t offset, std::string_view text) = nullptr;
};

// Resets the per-run state, installs the module's procedures and Types,
// checks the whole module, then runs the Sub named `macro_name` (any letter
// case) with no arguments. A failure of the run is a Runtime failure with
// the bare message ("Sub 'x' not found", "Division by zero", ...), except an
// interrupted run (Interrupted) and a failure of the host's own hooks, which
// pass unchanged. Changes made before a failure stay.
Status run_procedure(Vm& vm, const VbaModule& module, std::string_view macro_name,
                     VbaRunHooks hooks = {});

}  // namespace quarvid::vba
