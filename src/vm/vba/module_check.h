// The check of a whole module before a run executes anything: jumps to
// labels that do not exist where the jump can reach them, calls of names that
// are neither procedures, nor names of the calling procedure, nor built-ins,
// and calls of a procedure with the wrong number of arguments.
#pragma once

#include "types/result.h"
#include "vba_parser/vba_module.h"

namespace quarvid::vba {

// Every Sub, then every Function, in source order; the first problem found
// is the failure ("GoTo: label 'x' not found", "Sub/Function 'x' not found",
// "'f' expects 2 argument(s), got 1", "Unknown VBA function: 'x'", or the
// message of a built-in refusing to exist, such as a WorksheetFunction that
// is not implemented).
//
// A GoTo must name a label of its own block or of a block around it (the
// jump leaves blocks, it never enters one); an On Error GoTo must name a
// label at the procedure's top level, where its handler starts.
// A check the host stops (an InterruptWatch on the thread) fails Interrupted.
Status validate_module(const VbaModule& module);

}  // namespace quarvid::vba
