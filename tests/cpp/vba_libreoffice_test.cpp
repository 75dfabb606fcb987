// Compares the VBA value layer with LibreOffice Basic in VBA-compatibility
// mode: the expressions of tests/data/libreoffice_reference/vba_expressions.tsv
// (built by the script beside it) with the results the office suite gave.
// Every difference is either a failure here or listed, with the rule that
// causes it, in vba_expressions_differences.tsv.
//
// What counts as the same: numbers by value (this engine has one 64-bit
// Integer and the number rule, the office suite Integer, Long, Double,
// Single and Currency); texts, Booleans, Empty and Null exactly; a Date by
// its serial; an error value by its number; arrays by bounds and elements;
// a run-time error by its Err number (our message mapped through the
// message table), not by its description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libreoffice_reference.h"
#include "vba_expression_cases.h"
#include "vm/vba/error_numbers.h"

namespace quarvid::vba {
namespace {

using libreoffice_reference::data_path;
using libreoffice_reference::split_fields;

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c);
  }
  return out;
}

bool same_number(double ours, const std::string& theirs) {
  const double x = std::strtod(theirs.c_str(), nullptr);
  return ours == x || (std::isnan(ours) && std::isnan(x));
}

// The number a macro's CVErr gives for each error value.
std::int64_t cverr_number(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::DivZero: return 2007;
    case ErrorKind::NA: return 2042;
    case ErrorKind::Value: return 2015;
    case ErrorKind::Ref: return 2023;
    case ErrorKind::Name: return 2029;
    case ErrorKind::Num: return 2036;
    case ErrorKind::Null: return 2000;
    case ErrorKind::GettingData: return 2043;
    case ErrorKind::Spill: return 2045;
    case ErrorKind::Connect: return 2046;
    case ErrorKind::Blocked: return 2047;
    case ErrorKind::Unknown: return 2048;
    case ErrorKind::Field: return 2049;
    case ErrorKind::Calc: return 2050;
    case ErrorKind::Busy: break;  // no CVErr number
  }
  return 0;
}

// Reads the office suite's description of one value from fields[at...] and
// compares it with `ours`; `at` moves past what was read.
bool same_value(const Value& ours, const std::vector<std::string>& fields, std::size_t& at) {
  static const std::set<std::string> kNumberKinds = {"Integer", "Long",    "Double", "Single",
                                                     "Currency", "Decimal", "Byte"};
  if (at >= fields.size()) return false;
  const std::string kind = fields[at++];
  const std::string value = at < fields.size() ? fields[at] : "";
  if (kind == "Array") {
    const std::vector<Value>* items = ours.is_array()       ? &ours.as_array()
                                      : ours.is_vba_array() ? &ours.as_vba_array().elements
                                                            : nullptr;
    std::int64_t lower = 0;
    if (ours.is_vba_array() && ours.as_vba_array().bounds.size() == 1) lower = ours.as_vba_array().bounds[0].lower;
    const std::int64_t upper = items ? lower + static_cast<std::int64_t>(items->size()) - 1 : 0;
    if (value.find(':') != std::string::npos) {  // a nested array: bounds only
      ++at;
      return items && value == std::to_string(lower) + ":" + std::to_string(upper);
    }
    if (at + 2 > fields.size()) return false;
    const std::int64_t their_lower = std::stoll(fields[at]);
    const std::int64_t their_upper = std::stoll(fields[at + 1]);
    at += 2;
    bool same = items && lower == their_lower && upper == their_upper;
    for (std::int64_t i = 0; i <= their_upper - their_lower; ++i) {
      const Value element = items && static_cast<std::size_t>(i) < items->size() ? (*items)[i] : Value::null();
      same = same_value(element, fields, at) && same;
    }
    return same;
  }
  ++at;
  if (kNumberKinds.contains(kind)) return ours.is_number() && same_number(ours.as_number(), value);
  if (kind == "String") return ours.is_str() && ours.as_str() == unescape(value);
  if (kind == "Boolean") return ours.is_boolean() && (ours.as_boolean() ? "True" : "False") == value;
  if (kind == "Date") return ours.is_date() && same_number(static_cast<double>(ours.as_date()), value);
  if (kind == "Empty") return ours.is_empty();
  if (kind == "Null") return ours.is_null();
  if (kind == "Error") return ours.is_error() && std::to_string(cverr_number(ours.as_error())) == value;
  return false;  // COMPILE, CRASH
}

bool agrees(const Result<Value>& ours, const std::vector<std::string>& fields) {
  if (fields.size() > 2 && fields[2] == "ERR") {
    return !ours && fields.size() > 3 && std::to_string(error_number_for_message(ours.error().message)) == fields[3];
  }
  if (!ours) return false;
  std::size_t at = 2;
  return same_value(*ours, fields, at) && at == fields.size();
}

std::string office_result(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 2; i < fields.size(); ++i) out += (i > 2 ? " | " : "") + fields[i];
  return out;
}

TEST(VbaLibreOfficeComparison, ResultsMatchOrDifferForAListedReason) {
  // expression -> (our recorded outcome, reason)
  std::map<std::string, std::pair<std::string, std::string>> differences;
  {
    std::ifstream in(data_path("vba_expressions_differences.tsv"));
    ASSERT_TRUE(in.good()) << "missing vba_expressions_differences.tsv";
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.starts_with("# ")) continue;  // "#2023-..." is a date literal
      const auto f = split_fields(line);
      ASSERT_EQ(f.size(), 3u) << line;
      ASSERT_FALSE(f[2].empty()) << "a difference needs its reason: " << line;
      ASSERT_TRUE(differences.emplace(f[0], std::make_pair(f[1], f[2])).second) << "listed twice: " << f[0];
    }
  }
  std::ifstream expected(data_path("vba_expressions.tsv"));
  ASSERT_TRUE(expected.good()) << "missing vba_expressions.tsv";
  std::size_t cases = 0;
  for (std::string line; std::getline(expected, line);) {
    if (line.empty() || line.starts_with("# ")) continue;
    const auto fields = split_fields(line);
    ASSERT_GE(fields.size(), 3u) << line;
    ASSERT_EQ(fields[0], "case") << line;
    ++cases;
    const std::string& expression = fields[1];
    const Result<Value> ours = vba_cases::evaluate(expression);
    const std::string described = vba_cases::outcome(ours);
    ASSERT_EQ(described.rfind("! TEST:", 0), std::string::npos) << described;
    const auto listed = differences.find(expression);
    if (agrees(ours, fields)) {
      if (listed != differences.end()) {
        ADD_FAILURE() << expression << " now agrees; remove it from vba_expressions_differences.tsv";
        differences.erase(listed);
      }
      continue;
    }
    if (listed == differences.end()) {
      ADD_FAILURE() << expression << "\n  LibreOffice: " << office_result(fields) << "\n  ours:        " << described;
      continue;
    }
    EXPECT_EQ(described, listed->second.first) << expression;
    differences.erase(listed);
  }
  for (const auto& [expression, entry] : differences) {
    ADD_FAILURE() << "vba_expressions_differences.tsv lists " << expression << ", which is no case";
  }
  EXPECT_GE(cases, 300u);
}

}  // namespace
}  // namespace quarvid::vba
