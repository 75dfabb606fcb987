#include "formula/missing_functions.h"

#include "formula/calls_in_scope.h"
#include "formula/formula_lexer.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

// The name as `formula` writes it where it is called (or, not `called`,
// where it stands bare), without the prefixes files write; upper case, as
// the parser reads it, when no such place is found (the text is what the
// tree was parsed from, so one is).
std::string written_name(std::string_view formula, std::string_view name, bool called) {
  const std::string_view body = formula_body(formula);
  for (std::size_t pos = 0; pos < body.size();) {
    const FormulaToken token = next_formula_token(body, pos);
    pos = token.end;
    if (token.kind != FormulaTokenKind::Name) continue;
    std::string_view written = body.substr(token.start, token.end - token.start);
    if (const std::size_t prefix = file_name_prefix_length(written); prefix < written.size())
      written.remove_prefix(prefix);
    if (!ascii_iequals(written, name)) continue;
    std::size_t after = token.end;
    while (after < body.size() && is_formula_blank(body[after])) ++after;
    if ((after < body.size() && body[after] == '(') == called) return std::string(written);
  }
  return std::string(name);
}

}  // namespace

const FormulaExpr* first_missing_function(const FormulaExpr& tree, const FunctionTable& functions) {
  return first_call_where(tree, [&](const FormulaExpr& call, const BoundNames& bound) {
    if (call.children.empty() && bound.holds_lambda(call.text)) return true;
    if (call.name_only || (call.children.empty() && bound.contains(call.text))) return false;
    return functions.find(call.text) == nullptr;
  });
}

std::string missing_function_reason(std::string_view formula, std::string_view name) {
  return "it calls " + written_name(formula, name, true) + ", which the library does not have";
}

std::string missing_function_reason(std::string_view formula, const FormulaExpr& found) {
  if (!found.name_only) return missing_function_reason(formula, found.text);
  return "it passes the LAMBDA " + written_name(formula, found.text, false) +
         ", which the library applies only where it is written";
}

}  // namespace quarvid
