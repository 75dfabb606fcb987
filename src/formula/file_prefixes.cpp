#include "formula/file_prefixes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "types/flat_map.h"

#include "formula/formula_lexer.h"
#include "formula/formula_refs.h"
#include "formula/param_scopes.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

// Functions newer than the original file format, upper-case.
const FlatSet<std::string_view>& future_functions() {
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

// A set of names by their length and their first and last letters (any
// ASCII case; any other character counts as one): holds every name added,
// and some others.
class NameShapes {
 public:
  void add(std::string_view name) {
    if (name.size() < kLengths) lasts_[name.size()][slot(name.front())] |= 1u << slot(name.back());
  }
  bool may_hold(std::string_view name) const {
    return name.size() < kLengths && (lasts_[name.size()][slot(name.front())] >> slot(name.back()) & 1u) != 0;
  }

 private:
  static constexpr std::size_t kLengths = 48;
  static std::size_t slot(char c) {
    const char u = ascii_upper(c);
    return u >= 'A' && u <= 'Z' ? static_cast<std::size_t>(u - 'A') : 26;
  }
  std::uint32_t lasts_[kLengths][27] = {};
};

// The prefixes a call of the upper-case name gets.
std::string_view prefix_for(std::string_view upper_name) {
  if (upper_name == "FILTER" || upper_name == "SORT") return "_xlfn._xlws.";
  if (future_functions().contains(upper_name)) return "_xlfn.";
  return {};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether append_file_formula may add a prefix to `f`: some "(" follows a
// name that gets one (or LET or LAMBDA, whose parameters do). Looks at the
// bytes only, so a "(" inside a text may say yes; never no wrongly. Most
// formulas call nothing newer: this is their whole cost.
bool may_add_prefixes(std::string_view f) {
  // The shapes of the names that get a prefix (length, first and last
  // letter), which rule out most other names without a look-up.
  static const NameShapes prefixed = [] {
    NameShapes shapes;
    for (std::string_view name : future_functions()) shapes.add(name);
    shapes.add("FILTER");
    shapes.add("SORT");
    return shapes;
  }();
  char upper[48];
  for (std::size_t open = f.find('('); open != std::string_view::npos; open = f.find('(', open + 1)) {
    std::size_t end = open;
    while (end > 0 && is_space(f[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && is_formula_name_char(f[start - 1]) && end - start < sizeof upper) --start;
    // A run that a number begins ("2SORT") holds the name after it.
    for (std::size_t at = start; at < end && !is_formula_name_start(f[start]);) {
      const FormulaToken token = next_formula_token(f, at);
      if (token.kind == FormulaTokenKind::Name && token.end == end) start = at;
      at = token.end;
    }
    if (start == end || end - start >= sizeof upper) continue;
    const std::string_view name = f.substr(start, end - start);
    if (!prefixed.may_hold(name)) continue;
    for (std::size_t m = 0; m < name.size(); ++m) upper[m] = ascii_upper(name[m]);
    if (!prefix_for(std::string_view(upper, name.size())).empty()) return true;
  }
  return false;
}

// Whether the name token could be (a piece of) a reference where it
// stands: one to three ASCII letters and digits after them ("AB1"), or
// letters alone beside a ":" or a "$" ("B" of "B:B" and "$B$1").
bool may_be_reference(std::string_view text, const FormulaToken& t) {
  std::size_t letters = t.start;
  while (letters < t.end && is_ascii_letter(text[letters])) ++letters;
  if (letters == t.start || letters - t.start > 3) return false;
  for (std::size_t k = letters; k < t.end; ++k)
    if (!is_ascii_digit(text[k])) return false;
  if (letters < t.end) return true;
  const auto beside = [&](std::size_t at) { return text[at] == ':' || text[at] == '$'; };
  return (t.start > 0 && beside(t.start - 1)) || (t.end < text.size() && beside(t.end));
}

// The names of one formula text as the formula language reads them: a
// function's, a LET or LAMBDA parameter's, a defined name's. Never one: a
// sheet before "!", also the first of a span ("S1:S2!A1"), a name a sheet,
// a book or an error's "!" qualifies ("Data!Rate", "#REF!A1"), a table's
// name before its "[", and a piece of a reference (the letters of a cell, of
// whole columns "B:B", of an area's corner). Only a name that could be such
// a piece asks for the references, read as every edit reads them
// (scan_formula_refs), also in texts the evaluator refuses; a text that
// reader refuses is never rewritten, and there such a name is one.
class FormulaNames {
 public:
  explicit FormulaNames(std::string_view text) : text_(text) {}

  // Whether the name token t of the text is a name; asked in text order.
  bool holds(const FormulaToken& t) {
    if (t.end < text_.size() && (text_[t.end] == '!' || text_[t.end] == '[')) return false;
    if (t.start > 0 && text_[t.start - 1] == '!') return false;
    if (opens_span(t)) return false;
    if (!may_be_reference(text_, t)) return true;
    if (!read_) read_ = scan_formula_refs(text_, refs_).has_value();
    if (!*read_) return true;
    while (next_ < refs_.size() && refs_[next_].end() <= t.start) ++next_;
    return next_ == refs_.size() || refs_[next_].start() >= t.end;
  }

 private:
  // "S1:S2!", "S1:'S 2'!": the first sheet of a span.
  bool opens_span(const FormulaToken& t) const {
    if (t.end + 1 >= text_.size() || text_[t.end] != ':') return false;
    const FormulaToken last = next_formula_token(text_, t.end + 1);
    const bool sheet = last.kind == FormulaTokenKind::Name || (last.kind == FormulaTokenKind::QuotedName && last.closed);
    return sheet && last.end < text_.size() && text_[last.end] == '!';
  }

  std::string_view text_;
  std::optional<bool> read_;  // whether the references could be read, once they were asked for
  std::vector<FormulaRef> refs_;
  std::size_t next_ = 0;
};

// The length of the prefixes a name carries; 0 for none, and for a name in
// which no name follows them ("_xlfn.", "_xlfn.1"): that is a name of its own.
std::size_t carried_prefix_length(std::string_view name) {
  const std::size_t prefix = file_name_prefix_length(name);
  return prefix < name.size() && is_formula_name_start(name[prefix]) ? prefix : 0;
}

// How a name stands, which no edit of references changes: a parameter
// where a LET or LAMBDA binds it or its binding reaches (ParamScopes), else
// a call, else a name alone (a defined name; a table's, which an edit of
// tables renames or deletes).
enum class NameRole : std::uint8_t { Alone, Call, Parameter };

// A name of formula text without its prefixes, and its role.
struct RoledName {
  std::string_view name;
  NameRole role;
  bool operator==(const RoledName&) const = default;
};

// Calls f(start, prefix length, RoledName) for each name of formula text
// (FormulaNames) that wanted(name without prefixes, prefix length) asks
// for; only those are asked whether they are names.
template <typename Wanted, typename F>
void for_each_formula_name(std::string_view text, Wanted&& wanted, F&& f) {
  FormulaNames names(text);
  ParamScopes scopes;
  for (std::size_t i = 0; i < text.size();) {
    const FormulaToken t = next_formula_token(text, i);
    i = t.end;
    scopes.read(text, t);
    if (t.kind != FormulaTokenKind::Name) continue;
    const std::string_view name = text.substr(t.start, t.end - t.start);
    const std::size_t prefix = carried_prefix_length(name);
    const std::string_view bare = name.substr(prefix);
    if (!wanted(bare, prefix) || !names.holds(t)) continue;
    std::size_t k = t.end;
    while (k < text.size() && is_space(text[k])) ++k;
    NameRole role = NameRole::Alone;
    if (scopes.binds(text, t)) role = NameRole::Parameter;
    else if (k < text.size() && text[k] == '(') role = NameRole::Call;
    f(t.start, prefix, RoledName{bare, role});
  }
}

}  // namespace

std::string strip_future_function_prefixes(std::string_view formula) {
  if (formula.find('_') == std::string_view::npos) return std::string(formula);
  // The names that carry prefixes: texts, quoted sheet names, structured
  // references and a name that holds "_xlfn." further in ("a_xlfn.b") are
  // copied whole, and so is a sheet's name ("X_xlfn.Y!A1"). A name with
  // prefixes is never a piece of a reference: this asks for no references.
  struct Prefixed {
    std::size_t start, prefix;
    std::size_t now = 0;  // where the name stands in the text without prefixes
    bool kept = false;
  };
  std::vector<Prefixed> prefixed;
  FormulaNames names(formula);
  for (std::size_t i = 0; i < formula.size();) {
    const FormulaToken t = next_formula_token(formula, i);
    i = t.end;
    if (t.kind != FormulaTokenKind::Name) continue;
    const std::size_t prefix = carried_prefix_length(formula.substr(t.start, t.end - t.start));
    if (prefix > 0 && names.holds(t)) prefixed.push_back(Prefixed{t.start, prefix});
  }
  if (prefixed.empty()) return std::string(formula);
  const auto without_prefixes = [&] {
    std::string out;
    out.reserve(formula.size());
    std::size_t copied = 0, removed = 0;
    for (Prefixed& p : prefixed) {
      p.now = p.start - removed;
      if (p.kept) continue;
      out.append(formula.substr(copied, p.start - copied));
      copied = p.start + p.prefix;
      removed += p.prefix;
    }
    out.append(formula.substr(copied));
    return out;
  };
  // A name that would read as a reference without its prefixes keeps them:
  // "_xlpm.AB1" is a parameter of LET, "AB1" a cell. (Kept, it gives its
  // neighbours back the reading they had.)
  for (std::string out = without_prefixes();;) {
    FormulaNames now(out);
    bool restored = false;
    for (Prefixed& p : prefixed) {
      if (!p.kept && !now.holds(next_formula_token(out, p.now))) p.kept = restored = true;
    }
    if (!restored) return out;
    out = without_prefixes();
  }
}

void append_file_formula(std::string& out, std::string_view f) {
  ParamScopes scopes;  // allocates only when LET or LAMBDA occurs
  // A parameter's prefix goes on names only, never on a reference spelt
  // alike ("B" of "B:B", "AB1").
  FormulaNames names(f);
  char upper[48];
  std::size_t i = 0;
  while (i < f.size()) {
    const FormulaToken token = next_formula_token(f, i);
    const std::size_t end = token.end;
    scopes.read(f, token);
    if (token.kind == FormulaTokenKind::Name) {
      const std::string_view name = f.substr(i, end - i);
      const bool after_sheet = i > 0 && f[i - 1] == '!';
      const bool names_sheet = end < f.size() && f[end] == '!';
      if (!after_sheet && !names_sheet) {
        const std::size_t prefix = file_name_prefix_length(name);
        const std::string_view bare = name.substr(prefix);
        std::size_t k = end;
        while (k < f.size() && is_space(f[k])) ++k;
        const bool is_call = k < f.size() && f[k] == '(';
        if (prefix == 0 && scopes.binds(f, token) && names.holds(token)) {
          out.append("_xlpm.");
        } else if (is_call && prefix == 0 && bare.size() < sizeof upper) {
          for (std::size_t m = 0; m < bare.size(); ++m) upper[m] = ascii_upper(bare[m]);
          out.append(prefix_for(std::string_view(upper, bare.size())));
        }
      }
    }
    out.append(f.substr(i, end - i));
    i = end;
  }
}

std::string file_formula(std::string_view formula) {
  std::string out;
  out.reserve(formula.size() + 8);
  append_file_formula(out, formula);
  return out;
}

bool writer_spells_as(std::string_view file_text, std::string_view text, std::string& scratch) {
  // Equal sizes: no prefix came off.
  if (text.size() == file_text.size() && !may_add_prefixes(text)) return true;
  scratch.clear();
  append_file_formula(scratch, formula_body(text));
  return scratch == formula_body(file_text);
}

void append_formula_spelt_as(std::string& out, std::string_view formula, std::string_view file_text) {
  // The names file_text wrote with prefixes, in order: where each stands,
  // its prefixes, its name after them and role, and how many names spelt
  // alike in that role come before it. Names pair by role too: an edit that
  // renames or deletes a table changes a name alone ("SUM(Tbl)"), never a
  // call or a parameter spelt alike.
  struct Spelt {
    std::size_t start;
    std::string_view prefix;
    RoledName name;
    std::uint32_t nth = 0;
  };
  std::vector<Spelt> spelt;
  for_each_formula_name(
      file_text, [](std::string_view, std::size_t prefix) { return prefix > 0; },
      [&](std::size_t start, std::size_t prefix, RoledName name) {
        spelt.push_back(Spelt{start, file_text.substr(start, prefix), name});
      });
  if (spelt.empty()) {
    out.append(formula);
    return;
  }
  // Counts of the names like one of those, as a walk meets them.
  std::vector<std::pair<RoledName, std::uint32_t>> seen;
  for (const Spelt& s : spelt)
    if (std::none_of(seen.begin(), seen.end(), [&](const auto& n) { return n.first == s.name; }))
      seen.emplace_back(s.name, 0);
  const auto spelt_alike = [&](std::string_view name, std::size_t) {
    return std::any_of(seen.begin(), seen.end(), [&](const auto& n) { return n.first.name == name; });
  };
  // The count of `name` so far (none for a name no prefix was written on)
  // and one more for it.
  const auto count = [&](const RoledName& name) -> std::optional<std::uint32_t> {
    for (auto& [n, c] : seen)
      if (n == name) return c++;
    return std::nullopt;
  };
  std::size_t next = 0;
  for_each_formula_name(file_text, spelt_alike, [&](std::size_t start, std::size_t, RoledName name) {
    const auto nth = count(name);
    if (nth && next < spelt.size() && spelt[next].start == start) spelt[next++].nth = *nth;
  });

  for (auto& n : seen) n.second = 0;
  std::size_t copied = 0;
  for_each_formula_name(formula, spelt_alike, [&](std::size_t start, std::size_t carried, RoledName name) {
    const auto nth = count(name);
    if (!nth || carried != 0) return;
    for (const Spelt& s : spelt) {
      if (s.nth != *nth || s.name != name) continue;
      out.append(formula.substr(copied, start - copied));
      out.append(s.prefix);
      copied = start;
      break;
    }
  });
  out.append(formula.substr(copied));
}

}  // namespace quarvid
