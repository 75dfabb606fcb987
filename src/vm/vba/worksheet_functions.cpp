/*
 * Computes the worksheet functions a macro calls from arguments that are already evaluated. A
 * lower-case name is looked up in one fixed table, and the function found there runs on the
 * argument list. The numeric aggregates work on flatten_numbers, which drops values that do not
 * convert. Counting, lookup and conditional functions walk opened_list instead, which keeps each
 * element at its position. A call that cannot be carried out returns a failure, while a lookup
 * that finds nothing returns an error Value as its ordinary result.
 */
#include "vm/vba/worksheet_functions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "types/flat_map.h"
#include "types/interrupt_watch.h"

#include "types/checked_math.h"
#include "types/compare_op.h"
#include "types/decimal_round.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "vm/vba/values.h"

namespace quarvid::vba {
namespace {

// The opened list: arrays contribute their elements (one level), anything
// else itself. Pointers into the arguments, which outlive the call.
std::vector<const Value*> opened_list(std::span<const Value> args) {
  std::vector<const Value*> out;
  const auto add_all = [&out](const std::vector<Value>& items) {
    for (const Value& item : items) out.push_back(&item);
  };
  for (const Value& v : args) {
    // With the arguments 1 and {2, {3, 4}} the list has three entries: 1, 2 and the inner array as
    // one value. Empty elements stay in, so positions in the list match those in the array.
    if (v.is_array()) add_all(v.as_array());
    else if (v.is_vba_array()) add_all(v.as_vba_array().elements);
    else out.push_back(&v);
  }
  return out;
}

// A scalar argument: its counted_number (a Boolean 1 or 0), or the
// conversion's failure.
Result<double> single_number(const Value& v) {
  // True counts as 1 here. For other values counted_number is none exactly where value_to_number
  // fails, so the second conversion runs only to obtain its failure.
  if (const auto x = counted_number(v)) return *x;
  return value_to_number(v);  // the failure message
}

double sum_of(const std::vector<double>& numbers) {
  // An empty list sums to 0, so Sum over nothing but non-numeric text gives 0 and does not fail.
  double total = 0;
  for (const double x : numbers) total += x;
  return total;
}

Result<Value> wsf_sum(BuiltinArgs args) {
  QV_ASSIGN_OR_RETURN(const std::vector<double> numbers, flatten_numbers(args));
  return number_to_value(sum_of(numbers));
}

// The largest (smallest) number, NaN ignored; fails on an empty list.
Result<Value> extreme(BuiltinArgs args, bool largest, const char* empty_message) {
  QV_ASSIGN_OR_RETURN(const std::vector<double> numbers, flatten_numbers(args));
  if (numbers.empty()) return fail(empty_message);
  // NaN stands for "no number yet": comparisons with it are false, so the isnan(best) test is what
  // lets the first number in. For the largest of {3, NaN, 7}, best becomes 3, NaN is skipped, then
  // 7 wins. If all the numbers are NaN, the result is NaN.
  double best = std::nan("");
  for (const double x : numbers) {
    if (std::isnan(x)) continue;
    if (std::isnan(best) || (largest ? x > best : x < best)) best = x;
  }
  return number_to_value(best);
}

Result<Value> wsf_max(BuiltinArgs args) { return extreme(args, true, "WorksheetFunction.Max: no values"); }
Result<Value> wsf_min(BuiltinArgs args) { return extreme(args, false, "WorksheetFunction.Min: no values"); }

Result<Value> wsf_average(BuiltinArgs args) {
  QV_ASSIGN_OR_RETURN(const std::vector<double> numbers, flatten_numbers(args));
  // Tested after flattening, so arguments that are all skipped fail here too instead of dividing 0
  // by 0. The divisor counts only converted values: {2, "x", 4} gives 6 / 2 = 3, while {2, Empty}
  // gives 2 / 2 = 1.
  if (numbers.empty()) return fail("WorksheetFunction.Average: no values");
  return number_to_value(sum_of(numbers) / static_cast<double>(numbers.size()));
}

// Counts over the opened list without converting anything: the predicate sees each value as it
// stands, and the interrupt point lets the host stop a long range.
template <typename Pred>
Result<Value> count_where(BuiltinArgs args, Pred pred) {
  std::int64_t n = 0;
  const std::vector<const Value*> list = opened_list(args);
  for (std::size_t i = 0; i < list.size(); ++i) {
    QV_TRY(interrupt_every(i));
    n += pred(*list[i]) ? 1 : 0;
  }
  return Value::integer(n);
}

Result<Value> wsf_count(BuiltinArgs args) {
  return count_where(args, [](const Value& v) { return v.is_number(); });
}
Result<Value> wsf_counta(BuiltinArgs args) {
  return count_where(args, [](const Value& v) { return !v.is_empty(); });
}
// The exact opposite of CountA's test, so over the same arguments the two counts add up to the
// length of the opened list.
Result<Value> wsf_countblank(BuiltinArgs args) {
  return count_where(args, [](const Value& v) { return v.is_empty(); });
}

Result<Value> wsf_abs(BuiltinArgs args) {
  if (args.empty()) return fail("Abs: no arg");
  QV_ASSIGN_OR_RETURN(const double x, single_number(args[0]));
  return number_to_value(std::fabs(x));
}

Result<Value> wsf_sqrt(BuiltinArgs args) {
  if (args.empty()) return fail("Sqrt: no arg");
  QV_ASSIGN_OR_RETURN(const double x, single_number(args[0]));
  // Stays a Float even when the root is whole: 9 gives the Float 3, where number_to_value would
  // make an Integer. A negative number gives NaN, not a failure.
  return Value::floating(std::sqrt(x));
}

// The natural logarithm divided by that of the base: one argument gives the
// natural logarithm itself.
Result<Value> wsf_log(BuiltinArgs args) {
  if (args.empty()) return fail("Log: no arg");
  QV_ASSIGN_OR_RETURN(const double x, single_number(args[0]));
  // Dividing by 1 leaves the natural logarithm as it is. With a base of 10, 100 gives about 4.605
  // / 2.303, which is 2 as a Float.
  double divisor = 1.0;
  if (args.size() > 1) {
    QV_ASSIGN_OR_RETURN(const double base, single_number(args[1]));
    divisor = std::log(base);
  }
  return Value::floating(std::log(x) / divisor);
}

Result<Value> wsf_power(BuiltinArgs args) {
  if (args.size() < 2) return fail("Power requires 2 arguments");
  QV_ASSIGN_OR_RETURN(const double x, single_number(args[0]));
  QV_ASSIGN_OR_RETURN(const double y, single_number(args[1]));
  // The number rule decides the type: 2 to the power 10 is the Integer 1024, 2 to the power -1 the
  // Float 0.5.
  return number_to_value(std::pow(x, y));
}

// Half away from zero, and negative digits round to tens, hundreds, ...
Result<Value> wsf_round(BuiltinArgs args) {
  if (args.empty()) return fail("WorksheetFunction.Round requires arguments");
  QV_ASSIGN_OR_RETURN(const double x, single_number(args[0]));
  // Without a second argument the number is rounded to a whole one: 2.5 gives 3 and -2.5 gives -3.
  // With -2 digits, 1250 gives 1300.
  std::int32_t digits = 0;
  if (args.size() > 1) {
    QV_ASSIGN_OR_RETURN(const double d, single_number(args[1]));
    digits = saturating_i32(d);
  }
  return number_to_value(round_to_digits(x, digits, RoundTies::AwayFromZero));
}

// Always an exact match, whatever the match type says; #N/A when none.
Result<Value> wsf_match(BuiltinArgs args) {
  if (args.size() < 2) return fail("Match: requires at least 2 arguments");
  const std::vector<const Value*> list = opened_list(args.subspan(1, 1));
  for (std::size_t i = 0; i < list.size(); ++i) {
    QV_TRY(interrupt_every(i));
    // The first equal element wins and its position is 1-based. Because values_equal ignores case,
    // looking for "b" in {"A", "B"} gives 2.
    if (values_equal(*list[i], args[0])) return Value::integer(static_cast<std::int64_t>(i) + 1);
  }
  return Value::error(ErrorKind::NA);
}

// Position p of the flat list (0 counts as 1); #REF! beyond it. The column
// argument is not read.
Result<Value> wsf_index(BuiltinArgs args) {
  if (args.size() < 2) return fail("Index: requires at least 2 arguments");
  const std::vector<const Value*> list = opened_list(args.subspan(0, 1));
  QV_ASSIGN_OR_RETURN(const double p, single_number(args[1]));
  // The lower bound of 1 keeps position - 1 from wrapping around below. An empty list is caught by
  // the next test, since 1 > 0.
  const std::uint64_t position = std::max<std::uint64_t>(saturating_u64(p), 1);
  if (position > list.size()) return Value::error(ErrorKind::Ref);
  return *list[position - 1];
}

Result<Value> wsf_countif(BuiltinArgs args) {
  if (args.size() < 2) return fail("WorksheetFunction.CountIf requires 2 arguments");
  std::int64_t n = 0;
  const std::vector<const Value*> list = opened_list(args.subspan(0, 1));
  for (std::size_t i = 0; i < list.size(); ++i) {
    QV_TRY(interrupt_every(i));
    n += criterion_matches_vba(*list[i], args[1]) ? 1 : 0;
  }
  return Value::integer(n);
}

Result<Value> wsf_sumif(BuiltinArgs args) {
  if (args.size() < 2) return fail("WorksheetFunction.SumIf requires at least 2 arguments");
  const std::vector<const Value*> tested = opened_list(args.subspan(0, 1));
  // Tested and summed values are paired by flat position, not by shape; without a third argument
  // each tested value is its own summand.
  const std::vector<const Value*> summed = args.size() > 2 ? opened_list(args.subspan(2, 1)) : tested;
  double total = 0;
  // The shorter list sets the end, so neither is read past its last element. With tested {1, 5,
  // 9}, criterion ">4" and summed {10, 20, 30} the total is 20 + 30 = 50.
  const std::size_t n = std::min(tested.size(), summed.size());
  for (std::size_t i = 0; i < n; ++i) {
    QV_TRY(interrupt_every(i));
    if (!criterion_matches_vba(*tested[i], args[1])) continue;
    // A matching position whose summed value has no number adds nothing and does not fail the
    // call.
    if (const auto x = counted_number(*summed[i])) total += *x;
  }
  return number_to_value(total);
}

// The element's text in lower case, or nothing when it is too large to
// build (a nested array): such a text equals no criterion.
std::optional<std::string> lowered_text(const Value& element) {
  if (value_to_text_length(element) > kMaxTextBytes) return std::nullopt;
  return to_lower(value_to_text(element));
}

}  // namespace

bool criterion_matches_vba(const Value& element, const Value& criterion) {
  // The criterion's type matters: the number 5 does not match the text "5", while the text
  // criterion "5" is compared as text below and matches both.
  if (!criterion.is_str()) return values_equal(element, criterion);
  const std::string_view text = trim_white_space(criterion.as_str());
  struct Prefix {
    std::string_view text;
    CompareOp op;
  };
  // The two-character operators must come first. If "<" were tried before "<=", "<=5" would leave
  // "=5" as the rest and lose its numeric comparison.
  static constexpr Prefix kPrefixes[] = {{">=", CompareOp::Ge}, {"<=", CompareOp::Le}, {"<>", CompareOp::Ne},
                                         {"<", CompareOp::Lt},  {">", CompareOp::Gt}};
  for (const Prefix& prefix : kPrefixes) {
    if (!text.starts_with(prefix.text)) continue;
    const std::string_view rest = text.substr(prefix.text.size());
    if (const auto number = parse_decimal_float(rest)) {
      const auto x = value_number(element);
      // An element without a number meets no numeric criterion, not even "<>5".
      return x && compare_with(prefix.op, *x, *number);
    }
    // A rest that is no number: "<>" compares texts for inequality, the
    // others fall back to the whole criterion as text.
    if (prefix.op == CompareOp::Ne) return lowered_text(element) != to_lower(rest);
    break;
  }
  return lowered_text(element) == to_lower(text);
}

BuiltinFn find_worksheet_function(std::string_view name) {
  // Built on the first call and kept. The keys view string literals, so they stay valid as long as
  // the table.
  static const FlatMap<std::string_view, BuiltinFn> kFunctions = {
      {"sum", wsf_sum},       {"max", wsf_max},         {"min", wsf_min},         {"average", wsf_average},
      {"count", wsf_count},   {"counta", wsf_counta},   {"countblank", wsf_countblank},
      {"abs", wsf_abs},       {"sqrt", wsf_sqrt},       {"log", wsf_log},         {"power", wsf_power},
      {"round", wsf_round},   {"match", wsf_match},     {"index", wsf_index},     {"sumif", wsf_sumif},
      {"countif", wsf_countif},
  };
  const auto it = kFunctions.find(name);
  return it == kFunctions.end() ? nullptr : it->second;
}

Result<Value> call_worksheet_function(std::string_view name, BuiltinArgs args) {
  // The name is not lower-cased here, so the caller must pass it that way.
  if (BuiltinFn fn = find_worksheet_function(name)) return fn(args);
  return fail("WorksheetFunction." + std::string(name) + " is not implemented");
}

}  // namespace quarvid::vba
