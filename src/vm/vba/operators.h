// The VBA binary operators on values.
#pragma once

#include <cstdint>

#include "types/result.h"
#include "types/value.h"

namespace quarvid::vba {

// The seventeen operators, in the order the parser numbers them.
enum class BinaryOp : std::uint8_t {
  Add, Sub, Mul, Div, Mod, IntDiv, Pow, Eq, Ne, Lt, Le, Gt, Ge, Concat, And, Or, Xor
};

// left op right. Null first: arithmetic and comparisons give Null, & treats
// one Null as the empty text (Null & Null is Null), And is False beside a
// Boolean False and Or True beside a Boolean True, otherwise Null.
// + - * / ^ are numeric (a non-numeric text is "Type mismatch", / by 0
// "Division by zero") and follow the number rule; Mod and \ work on whole
// numbers rounded half to even ("Overflow" beyond 64 bits, "Division by
// zero", "Integer division overflow"); = and <> give values_equal, the
// orderings values_compare; & joins the display texts (at most
// kMaxTextBytes); And, Or and Xor are logical on two Booleans and bitwise on
// whole numbers otherwise.
Result<Value> binary_op(BinaryOp op, Value left, Value right);

}  // namespace quarvid::vba
