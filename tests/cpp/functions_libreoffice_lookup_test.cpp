// Compares the lookup, reference and information functions with the results
// LibreOffice computes for the same formulas over the same cells
// (tests/data/libreoffice_reference/lookup_functions.tsv, built by the script
// beside it). Every difference is either a failure here or listed, with its
// reason, in lookup_functions_differences.tsv.
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "formula_function_harness.h"
#include "libreoffice_reference.h"

namespace quarvid {
namespace {

using namespace formula_table_support;
using namespace libreoffice_reference;

Value cell_value(const std::string& kind, const std::string& text) {
  if (kind == "n") {
    const double d = std::stod(text);
    return d == std::trunc(d) ? Value::integer(static_cast<std::int64_t>(d)) : Value::floating(d);
  }
  if (kind == "b") return Value::boolean(text == "TRUE");
  if (kind == "e") return Value::error(*error_kind_from_text(text));
  return Value::str(text);
}

// One office value ("n:3.0", "s:x", "b:TRUE", "e:#N/A", "empty") against one
// of ours. An empty result reads as 0 or the empty text in the office suite,
// which has no empty formula results.
bool same_value(const std::string& office, const Value& ours) {
  if (office == "empty") return ours.is_empty() || (ours.is_str() && ours.as_str().empty());
  const std::string tag = office.substr(0, 2);
  const std::string rest = office.substr(2);
  if (tag == "n:") {
    const double want = std::stod(rest);
    if (ours.is_empty()) return want == 0;
    if (!ours.is_number()) return false;
    return std::fabs(ours.as_number() - want) <= 1e-9 * std::max(1.0, std::fabs(want));
  }
  if (tag == "s:") return (ours.is_str() && ours.as_str() == rest) || (rest.empty() && ours.is_empty());
  if (tag == "b:") return ours.is_boolean() && ours.as_boolean() == (rest == "TRUE");
  if (tag == "e:") return ours.is_error() && to_text(ours) == rest;
  return false;
}

struct LookupOutcome {
  bool failed = false;
  std::string description;
  bool matches = false;
};

LookupOutcome compare_case(const Sheet& sheet, const std::string& formula, const std::vector<std::string>& office) {
  LookupOutcome out;
  auto tree = parse_formula(formula);
  if (!tree) return {true, "PARSE: " + tree.error().message, false};
  EvalContext ctx{sheet, nullptr, worksheet_functions()};
  auto r = eval_node(*tree, ctx);
  if (!r) {
    // A failure ends the formula where the office suite shows an error
    // value: always a listed difference.
    out.failed = true;
    out.description = "ERR: " + r.error().message;
    return out;
  }
  out.description = describe_value(*r);
  if (r->is_array()) {
    const auto& items = r->as_array();
    out.matches = items.size() == office.size();
    for (std::size_t i = 0; out.matches && i < items.size(); ++i) out.matches = same_value(office[i], items[i]);
  } else {
    out.matches = office.size() == 1 && same_value(office[0], *r);
  }
  return out;
}

TEST(LibreOfficeLookupComparison, FormulaResultsMatchOrDifferForAListedReason) {
  std::ifstream expected(data_path("lookup_functions.tsv"));
  ASSERT_TRUE(expected.good()) << "missing " << data_path("lookup_functions.tsv");
  // formula -> (our recorded result, reason)
  std::map<std::string, std::pair<std::string, std::string>> differences;
  {
    std::ifstream in(data_path("lookup_functions_differences.tsv"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const auto f = split_fields(line);
      ASSERT_EQ(f.size(), 3u) << line;
      ASSERT_FALSE(f[2].empty()) << "a difference needs its reason: " << line;
      differences[f[0]] = {f[1], f[2]};
    }
  }
  Sheet sheet;
  std::size_t cases = 0, failures_as_errors = 0;
  std::string line;
  while (std::getline(expected, line)) {
    if (line.empty()) continue;
    const auto f = split_fields(line);
    if (f[0] == "cell") {
      ASSERT_EQ(f.size(), 4u) << line;
      put_at(sheet, f[1], cell_value(f[2], f[3]));
      continue;
    }
    ASSERT_EQ(f[0], "case") << line;
    ASSERT_EQ(f.size(), 4u) << line;
    ++cases;
    const std::string& formula = f[1];
    const LookupOutcome got = compare_case(sheet, formula, split_fields(f[3], '|'));
    const auto listed = differences.find(formula);
    if (got.failed) ++failures_as_errors;
    if (got.matches) {
      if (listed != differences.end()) {
        ADD_FAILURE() << formula << " now matches; remove it from lookup_functions_differences.tsv";
        differences.erase(listed);
      }
      continue;
    }
    if (listed == differences.end()) {
      ADD_FAILURE() << formula << "\n  libreoffice: " << f[3] << "\n  ours:   " << got.description;
      continue;
    }
    EXPECT_EQ(got.description, listed->second.first) << formula;
    differences.erase(listed);
  }
  for (const auto& [formula, entry] : differences)
    ADD_FAILURE() << "lookup_functions_differences.tsv lists " << formula << ", which is no case";
  EXPECT_GE(cases, 200u);
  // Keep the share of failures standing in for error values visible.
  RecordProperty("cases", static_cast<int>(cases));
  RecordProperty("failures_for_error_values", static_cast<int>(failures_as_errors));
}

}  // namespace
}  // namespace quarvid
