// Evaluating formula texts against a small sheet and describing the outcome
// in one line ("Int 3", "Float 0.5", "Date 45306", "Str abc", "Error #N/A",
// "ERR: message"), so function tests can be written as case tables.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "formula/eval.h"
#include "formula/parser.h"
#include "vm/sheet.h"

namespace quarvid::testing_support {

inline std::string describe_outcome(const EvalResult& r) {
  if (!r) return "ERR: " + r.error();
  const Value& v = *r;
  switch (v.kind()) {
    case ValueKind::Integer: return "Int " + std::to_string(v.as_integer());
    case ValueKind::Float: return "Float " + to_text(v);
    case ValueKind::Str: return "Str " + v.as_str();
    case ValueKind::Boolean: return v.as_boolean() ? "Bool TRUE" : "Bool FALSE";
    case ValueKind::Date: return "Date " + std::to_string(v.as_date());
    case ValueKind::Error: return "Error " + to_text(v);
    case ValueKind::Empty: return "Empty";
    case ValueKind::Array: {
      std::string out = "Array";
      for (const Value& item : v.as_array()) out += " [" + describe_outcome(item) + "]";
      return out;
    }
    default: return "other " + v.debug_fmt();
  }
}

class FormulaCases : public ::testing::Test {
 protected:
  Sheet sheet;

  EvalResult eval(const std::string& text) {
    auto tree = parse_formula(text);
    if (!tree) return fail("PARSE: " + tree.error());
    EvalContext ctx{sheet};
    return eval_node(*tree, ctx);
  }
  std::string run(const std::string& text) { return describe_outcome(eval(text)); }
  void expect_cases(std::initializer_list<std::pair<const char*, const char*>> cases) {
    for (const auto& [text, expected] : cases) EXPECT_EQ(run(text), expected) << text;
  }
  // A1-style helper: put a value at (row, col).
  void put(std::uint32_t row, std::uint32_t col, Value v) { sheet.put_value(row, col, std::move(v)); }
};

}  // namespace quarvid::testing_support
