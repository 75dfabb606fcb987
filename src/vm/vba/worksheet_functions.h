// The WorksheetFunction subset a macro can call (WorksheetFunction.Sum and
// fifteen more), computed by the VBA engine's own rules on evaluated
// arguments; the workbook's formula functions are not involved. A range
// argument arrives as the flat row-major array of its cell values.
#pragma once

#include <string_view>

#include "types/result.h"
#include "types/value.h"
#include "vm/vba/builtins.h"

namespace quarvid::vba {

// The function of this lower-cased name (what follows "wsf_"), or nullptr.
BuiltinFn find_worksheet_function(std::string_view name);

// Runs it; a name outside the subset fails with
// "WorksheetFunction.{} is not implemented" naming it.
Result<Value> call_worksheet_function(std::string_view name, BuiltinArgs args);

// Whether `element` meets a SumIf/CountIf criterion: a non-text criterion by
// values_equal; a text one, trimmed, as ">=", "<=", "<>", "<" or ">" and a
// number compared with the element's number, else as text equal to the
// element's text without regard to case. No wildcards, no leading "=".
bool criterion_matches_vba(const Value& element, const Value& criterion);

}  // namespace quarvid::vba
