/*
 * Rewrites a formula into the spelling stored in the file, putting prefixes before newer
 * functions' names and before LET and LAMBDA parameters and copying all other text as it stands.
 * append_file_formula makes one pass from left to right over the lexer's tokens. On meeting a LET
 * or LAMBDA call it has scan_param_scope look ahead for the parameter names and the closing
 * parenthesis, and keeps that scope on a stack until the pass moves beyond it.
 */
#include "writer/future_functions.h"

#include <cstdint>
#include <vector>

#include "types/flat_map.h"

#include "formula/formula_lexer.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

// Functions newer than the original file format, upper-case.
const FlatSet<std::string_view>& future_functions() {
  // FILTER and SORT are left out on purpose: they take a longer prefix, which append_file_formula
  // tests for first. Lookups must be upper-case, as the entries are.
  static const FlatSet<std::string_view> names = {
      "ACOT", "ACOTH", "AGGREGATE", "ARABIC", "ARRAYTOTEXT", "BASE", "BETA.DIST", "BETA.INV", "BINOM.DIST",
      "BINOM.DIST.RANGE", "BINOM.INV", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR", "BYCOL", "BYROW",
      "CEILING.MATH", "CEILING.PRECISE", "CHISQ.DIST", "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT",
      "CHISQ.TEST", "CHOOSECOLS", "CHOOSEROWS", "COMBINA", "CONCAT", "CONFIDENCE.NORM", "CONFIDENCE.T", "COT",
      "COTH", "COVARIANCE.P", "COVARIANCE.S", "CSC", "CSCH", "DAYS", "DECIMAL", "DROP", "ENCODEURL",
      "ERF.PRECISE", "ERFC.PRECISE", "EXPAND", "EXPON.DIST", "F.DIST", "F.DIST.RT", "F.INV", "F.INV.RT",
      "F.TEST", "FIELDVALUE", "FILTERXML", "FLOOR.MATH", "FLOOR.PRECISE", "FORECAST.ETS",
      "FORECAST.ETS.CONFINT", "FORECAST.ETS.SEASONALITY", "FORECAST.ETS.STAT", "FORECAST.LINEAR",
      "FORMULATEXT", "GAMMA", "GAMMA.DIST", "GAMMA.INV", "GAMMALN.PRECISE", "GAUSS", "GROUPBY", "HSTACK",
      "HYPGEOM.DIST", "IFNA", "IFS", "IMAGE", "IMCOSH", "IMCOT", "IMCSC", "IMCSCH", "IMSEC", "IMSECH",
      "IMSINH", "IMTAN", "ISFORMULA", "ISOMITTED", "ISOWEEKNUM", "LAMBDA", "LET", "LOGNORM.DIST",
      "LOGNORM.INV", "MAKEARRAY", "MAP", "MAXIFS", "MINIFS", "MODE.MULT", "MODE.SNGL", "MUNIT",
      "NEGBINOM.DIST", "NETWORKDAYS.INTL", "NORM.DIST", "NORM.INV", "NORM.S.DIST", "NORM.S.INV",
      "NUMBERVALUE", "PDURATION", "PERCENTILE.EXC", "PERCENTILE.INC", "PERCENTOF", "PERCENTRANK.EXC",
      "PERCENTRANK.INC", "PERMUTATIONA", "PHI", "PIVOTBY", "POISSON.DIST", "QUARTILE.EXC", "QUARTILE.INC",
      "QUERYSTRING", "RANDARRAY", "RANK.AVG", "RANK.EQ", "REDUCE", "REGEXEXTRACT", "REGEXREPLACE",
      "REGEXTEST", "RRI", "SCAN", "SEC", "SECH", "SEQUENCE", "SHEET", "SHEETS", "SKEW.P", "SORTBY",
      "STDEV.P", "STDEV.S", "STOCKHISTORY", "SWITCH", "T.DIST", "T.DIST.2T", "T.DIST.RT", "T.INV",
      "T.INV.2T", "T.TEST", "TAKE", "TEXTAFTER", "TEXTBEFORE", "TEXTJOIN", "TEXTSPLIT", "TOCOL", "TOROW",
      "TRIMRANGE", "UNICHAR", "UNICODE", "UNIQUE", "VALUETOTEXT", "VAR.P", "VAR.S", "VSTACK", "WEBSERVICE",
      "WEIBULL.DIST", "WORKDAY.INTL", "WRAPCOLS", "WRAPROWS", "XLOOKUP", "XMATCH", "XOR", "Z.TEST"};
  return names;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One LET or LAMBDA call: its parameter names and where it ends.
struct ParamScope {
  // For a call that is never closed this is the formula's length, so the scope lasts to the end of
  // the text.
  std::size_t close = 0;  // position of the call's ")"
  std::vector<std::string_view> names;
};

// The scope of the call whose "(" is at `open`.
ParamScope scan_param_scope(std::string_view f, std::size_t open, bool is_let) {
  ParamScope scope;
  std::vector<std::string_view> args;
  // The scan starts on the call's own "(", which brings depth to 1; commas split arguments only at
  // that depth. LET(x,SUM(1,2),x) therefore gives "x", "SUM(1,2)" and "x", and the commas of an
  // array constant in braces do not split either.
  std::size_t depth = 0, arg_start = open + 1, i = open;
  scope.close = f.size();
  while (i < f.size()) {
    const FormulaToken token = next_formula_token(f, i);
    i = token.end;
    // A token of another kind is passed over whole, so brackets or commas inside it are not
    // counted.
    if (token.kind != FormulaTokenKind::Other) continue;
    const char c = f[token.start];
    if (c == '(' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '}') {
      if (--depth == 0) {
        args.push_back(f.substr(arg_start, token.start - arg_start));
        scope.close = token.start;
        break;
      }
    } else if (c == ',' && depth == 1) {
      args.push_back(f.substr(arg_start, token.start - arg_start));
      arg_start = token.end;
    }
  }
  if (args.empty()) return scope;
  // LET(name1, value1, ..., body): names at even positions before the body.
  // LAMBDA(param1, ..., body): every argument before the body.
  for (std::size_t k = 0; k + 1 < args.size(); k += is_let ? 2 : 1) {
    std::string_view a = args[k];
    while (!a.empty() && is_space(a.front())) a.remove_prefix(1);
    while (!a.empty() && is_space(a.back())) a.remove_suffix(1);
    a.remove_prefix(file_name_prefix_length(a));  // "_xlpm.x" binds x
    if (a.empty()) continue;
    const FormulaToken name = next_formula_token(a, 0);
    // The argument must be one name from end to end; anything longer, such as "x+1", binds
    // nothing.
    if (name.kind == FormulaTokenKind::Name && name.end == a.size()) scope.names.push_back(a);
  }
  return scope;
}

// All open scopes count, not just the innermost, because an inner body can use an outer call's
// parameters. Case is ignored.
bool is_bound_param(const std::vector<ParamScope>& scopes, std::string_view name) {
  for (const ParamScope& s : scopes)
    for (std::string_view n : s.names)
      if (ascii_iequals(n, name)) return true;
  return false;
}

}  // namespace

void append_file_formula(std::string& out, std::string_view f) {
  // The innermost call is last. Its names are views into `f`, and it is dropped once `i` has
  // passed its closing parenthesis.
  std::vector<ParamScope> scopes;  // allocates only when LET or LAMBDA occurs
  // Longer than any name in the table, so a name that does not fit cannot need a prefix and is
  // skipped.
  char upper[48];
  std::size_t i = 0;
  while (i < f.size()) {
    while (!scopes.empty() && i > scopes.back().close) scopes.pop_back();
    const FormulaToken token = next_formula_token(f, i);
    const std::size_t end = token.end;
    if (token.kind == FormulaTokenKind::Name) {
      const std::string_view name = f.substr(i, end - i);
      // A name on either side of "!" is a sheet's name or something on that sheet, so it is copied
      // without a prefix.
      const bool after_sheet = i > 0 && f[i - 1] == '!';
      const bool names_sheet = end < f.size() && f[end] == '!';
      if (!after_sheet && !names_sheet) {
        const std::size_t prefix = file_name_prefix_length(name);
        const std::string_view bare = name.substr(prefix);
        std::size_t k = end;
        while (k < f.size() && is_space(f[k])) ++k;
        const bool is_call = k < f.size() && f[k] == '(';
        // Parameters are tested before functions, so one that is called is still a parameter:
        // LET(f,LAMBDA(a,a+1),f(2)) becomes
        // _xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.a,_xlpm.a+1),_xlpm.f(2)). A name that already has a
        // prefix does not get a second one.
        if (prefix == 0 && is_bound_param(scopes, name)) {
          out.append("_xlpm.");
        } else if (is_call && bare.size() < sizeof upper) {
          for (std::size_t m = 0; m < bare.size(); ++m) upper[m] = ascii_upper(bare[m]);
          const std::string_view up(upper, bare.size());
          if (prefix == 0) {
            if (up == "FILTER" || up == "SORT") out.append("_xlfn._xlws.");
            else if (future_functions().contains(up)) out.append("_xlfn.");
          }
          // A LET or LAMBDA written with its prefix still binds its
          // parameters: "_xlfn.LET(x,1,x)" stores "_xlpm.x" as "LET(x,1,x)" does.
          if (up == "LET" || up == "LAMBDA") scopes.push_back(scan_param_scope(f, k, up == "LET"));
        }
      }
    }
    // The token's own text follows any prefix added above, in its original case.
    out.append(f.substr(i, end - i));
    i = end;
  }
}

std::string file_formula(std::string_view formula) {
  std::string out;
  // The spare room holds one "_xlfn." without a second allocation; more prefixes just make the
  // string grow.
  out.reserve(formula.size() + 8);
  append_file_formula(out, formula);
  return out;
}

}  // namespace quarvid
