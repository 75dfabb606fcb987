// Which function a formula calls that the function table does not have.
//
// The evaluator gives such a call #NAME? without evaluating its arguments,
// which is right for a formula entered here: the applications do the same
// for a name they do not know. A formula loaded from a file, though, was
// computed by an application that has the function, and stored its value;
// recalculating it here would throw that value away, and with it the values
// of every cell reading it. So recalculation leaves such a formula alone, as
// it leaves one naming another sheet, and says which function it calls.
//
// A call is what the evaluator hands to the table: a name with parentheses
// ("IFNA(...)", after the prefixes files write, which the parser drops),
// also a name a LET or LAMBDA around it binds when arguments follow (the
// evaluator applies no LET-bound LAMBDA: "=LET(f,LAMBDA(x,x+1),f(2))"
// calls f), but not such a name without arguments ("f()" reads the name)
// and not a name written bare ("=FOO" is an unknown name, not a call).
// Wherever it stands: a branch IF does not take still calls it.
//
// A LAMBDA that LET names is the one exception to "f()" and "f" reading the
// name: the applications apply it ("=LET(f,LAMBDA(42),f())" is 42) or pass
// it on ("MAP(A1:A3,f)"), where the evaluator, which applies a LAMBDA only
// where it is written, reads #VALUE!. Both are counted as the call is.
#pragma once

#include <string>
#include <string_view>

#include "formula/formula_expr.h"
#include "formula/function_table.h"

namespace quarvid {

// The first call of `tree`, in text order, of a function `functions` does
// not have; null when it has every function the formula calls. Its text is
// the name as the parser reads it (upper case, without prefixes).
const FormulaExpr* first_missing_function(const FormulaExpr& tree, const FunctionTable& functions);

// Why recalculation keeps a formula calling the function the parser reads
// as `name`: "it calls IFNA, which the library does not have", the name
// spelled as `formula` (the formula's text) writes it ("double_sum").
std::string missing_function_reason(std::string_view formula, std::string_view name);
// The reason for what first_missing_function found: a call as above, or a
// LET's LAMBDA passed on by its name ("it passes the LAMBDA f, which the
// library applies only where it is written").
std::string missing_function_reason(std::string_view formula, const FormulaExpr& found);

}  // namespace quarvid
