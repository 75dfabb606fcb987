// The small criteria language of the conditional functions (SUMIF, COUNTIF,
// COUNTIFS, the database functions, ...): '>=10', "<>done", "a*", or a plain
// value. A criteria argument is parsed once per call and then tested against
// every candidate; neither step fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "types/compare_op.h"
#include "types/unicode.h"
#include "types/value.h"

namespace quarvid {

// A wildcard pattern split once into its matching steps.
struct WildcardProgram;

struct Criterion {
  enum class Kind : std::uint8_t { Equals = 0, NumberEquals, TextEquals, TextNotEquals, Wildcard, Compare };

  Kind kind = Kind::Equals;
  Value value;             // Equals, NumberEquals (Integer or Float)
  // TextEquals, TextNotEquals; Wildcard: the pattern, upper-cased;
  // NumberEquals and Compare: the operand as written. A criterion typed as
  // a number also names the cells holding that very text (a cell's own text
  // as criteria must select it), so NumberEquals selects the texts equal to
  // it and "<>" with a number operand passes them over; an operand that is
  // no number orders texts against it.
  std::string text;
  CompareOp op = CompareOp::Gt;  // Compare: Gt, Ge, Lt, Le or Ne
  double operand = 0;      // Compare; NaN when the operand text is no number
  std::shared_ptr<const WildcardProgram> program;  // Wildcard: `text` compiled

  static Criterion equals(Value v);
  static Criterion number_equals(Value v, std::string as_written);
  static Criterion text_equals(std::string t);
  static Criterion text_not_equals(std::string t);
  static Criterion wildcard(std::string upper_pattern);
  static Criterion compare(CompareOp op, double operand, std::string as_written = {});
};

Criterion parse_criterion(const Value& criteria);

bool criterion_matches(const Value& value, const Criterion& criterion);

// A number against a criteria operand: "not equal" means apart by more than
// one machine epsilon, the other operators compare exactly.
bool criteria_compare(double value, CompareOp op, double operand);

// Whole-text match: "*" any run, "?" one character, "~" makes the next "*",
// "?" or "~" literal. The caller upper-cases both sides.
bool wildcard_match(std::string_view text, std::string_view pattern);

// The two case rules of criteria: text equality folds A-Z only (same byte
// length, equal once A-Z are folded); wildcards use the full Unicode
// upper-case mapping on both sides.
inline bool ascii_ieq(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }
inline std::string upper_full(std::string_view text) { return to_upper(text); }

}  // namespace quarvid
