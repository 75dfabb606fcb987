// Runs formula text against a small sheet and describes the outcome in one
// line, so worksheet-function tests read as tables of formula and result.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "formula/eval.h"
#include "formula/functions/registry.h"
#include "formula/parser.h"
#include "types/cell_range.h"
#include "vm/sheet.h"

namespace quarvid::formula_table_support {

// "Int 3", "Float 0.5", "Str a", "Bool TRUE", "Error #N/A", "Empty",
// "{Int 1; Str a}" for an Array, "ERR: message" for a failure.
inline std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Integer: return "Int " + std::to_string(v.as_integer());
    case ValueKind::Float: return "Float " + to_text(v);
    case ValueKind::Str: return "Str " + v.as_str();
    case ValueKind::Boolean: return v.as_boolean() ? "Bool TRUE" : "Bool FALSE";
    case ValueKind::Date: return "Date " + std::to_string(v.as_date());
    case ValueKind::Error: return "Error " + to_text(v);
    case ValueKind::Empty: return "Empty";
    case ValueKind::Null: return "Null";
    case ValueKind::Array: {
      std::string out = "{";
      for (std::size_t i = 0; i < v.as_array().size(); ++i) {
        if (i) out += "; ";
        out += describe_value(v.as_array()[i]);
      }
      return out + "}";
    }
    default: return "other";
  }
}

// Puts `v` at the cell `a1` ("B7") of `sheet`; a bad address fails the test.
inline void put_at(Sheet& sheet, std::string_view a1, Value v) {
  const auto pos = parse_cell_address(a1);
  if (!pos) {
    ADD_FAILURE() << "bad cell address " << a1;
    return;
  }
  sheet.put_value(pos->row, pos->col, std::move(v));
}

// The result of formula text against `sheet`; text that does not parse is a
// failure "PARSE: <message>".
inline EvalResult eval_result(const Sheet& sheet, std::string_view text) {
  auto tree = parse_formula(text);
  if (!tree) return fail("PARSE: " + tree.error().message);
  return eval_node(*tree, EvalContext{sheet, nullptr, worksheet_functions()});
}

inline std::string eval_formula(const Sheet& sheet, const std::string& text) {
  auto tree = parse_formula(text);
  if (!tree) return "PARSE: " + tree.error().message;
  EvalContext ctx{sheet, nullptr, worksheet_functions()};
  auto r = eval_node(*tree, ctx);
  if (!r) return "ERR: " + r.error().message;
  return describe_value(*r);
}

class FunctionTest : public ::testing::Test {
 protected:
  Sheet sheet;

  void put(const char* a1, Value v) { put_at(sheet, a1, std::move(v)); }
  // Fills cells down a column from `a1`, one value per entry.
  void put_column(const char* a1, std::initializer_list<Value> values) {
    const auto pos = parse_cell_address(a1);
    ASSERT_TRUE(pos.has_value()) << a1;
    std::uint32_t row = pos->row;
    for (const Value& v : values) sheet.put_value(row++, pos->col, v);
  }
  std::string run(const std::string& text) { return eval_formula(sheet, text); }
  void expect_table(std::initializer_list<std::pair<const char*, const char*>> cases) {
    for (const auto& [text, expected] : cases) EXPECT_EQ(run(text), expected) << text;
  }
};

inline Value I(std::int64_t v) { return Value::integer(v); }
inline Value F(double v) { return Value::floating(v); }
inline Value S(const char* v) { return Value::str(v); }
inline Value B(bool v) { return Value::boolean(v); }
inline Value E(ErrorKind k) { return Value::error(k); }

}  // namespace quarvid::formula_table_support
