// The six comparison operators, and what each makes of an ordering.
//
// Every comparison in the system (formula operators, criteria, database
// conditions, filter conditions) names its operator with CompareOp; what the
// two sides are compared as (numbers, texts, the formula language's equality)
// stays with the caller.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvid {

enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

// Whether `a op b` holds, given `a <=> b`. Unordered sides (a NaN) satisfy
// only Ne, as the built-in operators on doubles have it.
constexpr bool satisfies(CompareOp op, std::partial_ordering order) {
  switch (op) {
    case CompareOp::Eq: return order == 0;
    case CompareOp::Ne: return !(order == 0);
    case CompareOp::Lt: return order < 0;
    case CompareOp::Le: return order <= 0;
    case CompareOp::Gt: return order > 0;
    case CompareOp::Ge: return order >= 0;
  }
  return false;
}

// `a op b` for two values with `<=>`.
template <typename T>
constexpr bool compare_with(CompareOp op, const T& a, const T& b) {
  return satisfies(op, a <=> b);
}

// The operator a text starts with, as formulas and criteria write them: "<=",
// "<>" and ">=" before "<" and ">", then "="; with its length in bytes.
struct LeadingCompareOp {
  CompareOp op;
  std::size_t length;
};
constexpr std::optional<LeadingCompareOp> leading_compare_op(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char second = text.size() > 1 ? text[1] : '\0';
  switch (text[0]) {
    case '<':
      if (second == '=') return LeadingCompareOp{CompareOp::Le, 2};
      if (second == '>') return LeadingCompareOp{CompareOp::Ne, 2};
      return LeadingCompareOp{CompareOp::Lt, 1};
    case '>':
      if (second == '=') return LeadingCompareOp{CompareOp::Ge, 2};
      return LeadingCompareOp{CompareOp::Gt, 1};
    case '=': return LeadingCompareOp{CompareOp::Eq, 1};
    default: return std::nullopt;
  }
}

}  // namespace quarvid
