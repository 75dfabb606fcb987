/*
 * Tracks which LET and LAMBDA calls are open as a formula's tokens go by. At the name of such a
 * call, read scans ahead to the closing parenthesis and stacks the names bound, each with the
 * position its uses start from. binds then only compares names and positions. The stacked names
 * are views of the text, which must outlive them.
 */
#include "formula/param_scopes.h"

#include "types/unicode.h"

namespace quarvid {
namespace {

// Before an optional parameter of LAMBDA where it is bound: "_xlop.b" binds b.
constexpr std::string_view kOptionalParameter = "_xlop.";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The "(" at `open` takes depth from 0 to 1, so commas at depth 1 separate this call's arguments
// and the closer that returns depth to 0 ends it. Without that closer, close stays at the text's
// end and the last argument is not recorded.
ParamScopes::Scope ParamScopes::scope_of(std::string_view f, std::size_t open, bool is_let) {
  Scope scope;
  struct Arg {
    std::size_t start, end;
  };
  std::vector<Arg> args;
  std::size_t depth = 0, arg_start = open + 1, i = open;
  scope.close = f.size();
  while (i < f.size()) {
    const FormulaToken token = next_formula_token(f, i);
    i = token.end;
    if (token.kind != FormulaTokenKind::Other) continue;
    const char c = f[token.start];
    if (c == '(' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '}') {
      if (--depth == 0) {
        args.push_back({arg_start, token.start});
        scope.close = token.start;
        break;
      }
    } else if (c == ',' && depth == 1) {
      args.push_back({arg_start, token.start});
      arg_start = token.end;
    }
  }
  if (args.empty()) return scope;
  // LET(name1, value1, ..., result): names at even positions before the
  // result, each seen from the argument after its value on. LAMBDA(param1,
  // ..., body): every argument before the body, seen in the body.
  for (std::size_t k = 0; k + 1 < args.size(); k += is_let ? 2 : 1) {
    std::size_t start = args[k].start, end = args[k].end;
    while (start < end && is_space(f[start])) ++start;
    while (end > start && is_space(f[end - 1])) --end;
    std::string_view a = f.substr(start, end - start);
    a.remove_prefix(file_name_prefix_length(a));  // "_xlpm.x" binds x
    if (!is_let && ascii_istarts_with(a, kOptionalParameter)) a.remove_prefix(kOptionalParameter.size());
    if (a.empty()) continue;
    const FormulaToken name = next_formula_token(a, 0);
    if (name.kind != FormulaTokenKind::Name || name.end != a.size()) continue;
    // In "LET(x,1,y,x,y)" x is seen from the third argument and y from the fifth. A LET cut short,
    // as "LET(x,1)", has no such argument, so no use inside it is reached.
    const std::size_t from = !is_let ? args.back().start : k + 2 < args.size() ? args[k + 2].start : scope.close;
    scope.names.push_back(Bound{a, start, from});
  }
  return scope;
}

// Calls nest, so the innermost ends first and popping from the back is enough.
void ParamScopes::read(std::string_view text, const FormulaToken& t) {
  while (!scopes_.empty() && t.start > scopes_.back().close) scopes_.pop_back();
  if (t.kind != FormulaTokenKind::Name) return;
  std::size_t open = t.end;
  while (open < text.size() && is_space(text[open])) ++open;
  if (open == text.size() || text[open] != '(' || (t.start > 0 && text[t.start - 1] == '!')) return;
  // Most calls are of other functions: their names' ends tell them.
  const std::string_view name = text.substr(t.start, t.end - t.start);
  const auto ends_with = [&](std::string_view end) {
    return name.size() >= end.size() && ascii_iequals(name.substr(name.size() - end.size()), end);
  };
  const bool is_let = ends_with("LET");
  if (!is_let && !ends_with("LAMBDA")) return;
  // The ending alone would also match "OUTLET": six characters remain there, not three, while
  // "_xlfn.LET" leaves three.
  if (name.size() - file_name_prefix_length(name) == (is_let ? 3 : 6)) scopes_.push_back(scope_of(text, open, is_let));
}

bool ParamScopes::binds(std::string_view text, const FormulaToken& t) const {
  if (scopes_.empty() || t.kind != FormulaTokenKind::Name) return false;
  if ((t.start > 0 && text[t.start - 1] == '!') || (t.end < text.size() && text[t.end] == '!')) return false;
  const std::string_view name = text.substr(t.start, t.end - t.start);
  const std::string_view bare = name.substr(file_name_prefix_length(name));
  // In "LET(x,x+1,x)" x has at 4 and from 10: the x at 6 matches neither, the one at 10 does.
  for (const Scope& s : scopes_)
    for (const Bound& b : s.names)
      if ((t.start == b.at || t.start >= b.from) && ascii_iequals(b.name, bare)) return true;
  return false;
}

}  // namespace quarvid
