// What a formula the parser refused uses of the applications' formula
// language that the evaluated language lacks, told in plain words.
//
// The parser reads a small language and refuses the rest at the first
// character it cannot take, with a message that alone reads like a typo
// ("Unexpected input at position 2: '^2'"). Once it has refused a text, the
// text is read again here in the applications' whole syntax (with the
// lexer and the reference reader, as structural edits read it): when it
// is well formed there, the first construct of it the evaluated language
// lacks is named. A text the applications would refuse too (an operand
// missing, a bracket or quote not closed) is a plain syntax error and gets
// no words. Only refused texts are read again, so the parser's speed on the
// texts it takes stays as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formula/formula_expr.h"
#include "types/result.h"

namespace quarvid {

// The first construct of `text` (a formula as written, "=" and all) that
// the applications' formula language has and the evaluated language lacks,
// e.g. "the operator '^' is not supported"; none when `text` has none, or
// is no well-formed formula of the applications either, or when the first
// such construct is a reference into another workbook (the parser's own
// message names that).
std::optional<std::string> unsupported_syntax(std::string_view text);

// parse_formula for a formula a caller enters: a refusal of text outside the
// evaluated language keeps the parser's message and goes on with what is not
// supported and the formula, "Unexpected input at position 2: '^2': the
// operator '^' is not supported, in '=A1^2'"; a plain syntax error, or a
// formula nested more deeply than the parser takes, keeps the parser's
// message alone. A formula the parser takes that names a sheet (another or
// its own: formulas are evaluated within the active sheet) is refused in
// the same words, "a reference naming a sheet ('Sales!F2') is not
// supported, in '=Sales!F2'".
Result<FormulaExpr> parse_entered_formula(std::string_view text);

// Why a stored formula that the parser refused (with `refused`) is not
// computed, for a report naming its cell: what is not supported, else (a
// syntax error, a formula nested too deeply) the parser's message.
std::string refused_formula_reason(std::string_view text, const Failure& refused);

}  // namespace quarvid
