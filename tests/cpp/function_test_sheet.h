// A small sheet for worksheet-function tests: cells set by A1 address,
// formulas parsed and evaluated against it, results checked from case tables.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "formula/eval.h"
#include "formula/functions/registry.h"
#include "formula_function_harness.h"
#include "formula/parser.h"
#include "vm/vm.h"

namespace quarvid::testing_support {

// Cells and hidden rows gathered for one test. The setters return the sheet itself so that calls
// chain, and eval is const, so one filled sheet can serve a whole case table.
struct TestSheet {
  SheetEntry entry;

  // The typed overloads below all end here. They keep plain literals working: without the int one,
  // set("A1", 5) would be ambiguous between the integer, double and bool forms, and without the
  // const char* one a string literal would convert to bool.
  TestSheet& set(std::string_view addr, Value v) {
    formula_table_support::put_at(entry.cells, addr, std::move(v));
    return *this;
  }
  TestSheet& set(std::string_view addr, std::int64_t v) { return set(addr, Value::integer(v)); }
  TestSheet& set(std::string_view addr, int v) { return set(addr, Value::integer(v)); }
  TestSheet& set(std::string_view addr, double v) { return set(addr, Value::floating(v)); }
  TestSheet& set(std::string_view addr, const char* v) { return set(addr, Value::str(v)); }
  TestSheet& set(std::string_view addr, bool v) { return set(addr, Value::boolean(v)); }
  // A formula cell holding `value`, as a recalculation leaves it.
  TestSheet& set_formula(std::string_view addr, std::string text, Value value) {
    const auto pos = parse_cell_address(addr);
    // A bad address marks the test as failed but does not stop it; the sheet stays as it was.
    if (!pos) {
      ADD_FAILURE() << "bad cell address " << addr;
      return *this;
    }
    // The text is stored without being parsed or evaluated, so the value is whatever the test
    // passes in.
    entry.cells.put(pos->row, pos->col, Cell(std::move(value), std::move(text)));
    return *this;
  }
  // Spans add up over calls. Formulas can see them only when eval passes the entry along.
  TestSheet& hide_rows(std::uint32_t first, std::uint32_t last) {
    entry.hidden.rows.push_back(Span{first, last});
    return *this;
  }

  EvalResult eval(std::string_view formula, bool with_entry = true) const {
    auto expr = parse_formula(formula);
    // The "parse: " prefix tells a formula that could not be read from one that failed during
    // evaluation.
    if (!expr) return fail("parse: " + expr.error().message);
    const EvalContext ctx{entry.cells, with_entry ? &entry : nullptr, worksheet_functions()};
    return eval_node(*expr, ctx);
  }
};

// What a case expects.
struct Want {
  // Err expects an error value as the result, such as #N/A; Fail expects no value at all, only a
  // failure message.
  enum class Kind { Int, Float, Near, Bool, Err, Str, Fail, Empty };
  Kind kind = Kind::Empty;
  std::int64_t i = 0;
  double f = 0;
  double tol = 0;
  bool b = false;
  ErrorKind e = ErrorKind::NA;
  // Holds the expected text for Str and the expected message for Fail.
  std::string s;
};

inline Want I(std::int64_t v) { Want w; w.kind = Want::Kind::Int; w.i = v; return w; }
// An exact Float (NaN matches NaN).
inline Want F(double v) { Want w; w.kind = Want::Kind::Float; w.f = v; return w; }
// A Float within a tolerance.
inline Want Near(double v, double tol = 1e-9) { Want w; w.kind = Want::Kind::Near; w.f = v; w.tol = tol; return w; }
inline Want B(bool v) { Want w; w.kind = Want::Kind::Bool; w.b = v; return w; }
inline Want E(ErrorKind v) { Want w; w.kind = Want::Kind::Err; w.e = v; return w; }
inline Want S(std::string v) { Want w; w.kind = Want::Kind::Str; w.s = std::move(v); return w; }
inline Want Fails(std::string msg) { Want w; w.kind = Want::Kind::Fail; w.s = std::move(msg); return w; }
inline Want Nothing() { return Want{}; }

inline std::string describe(const EvalResult& r) {
  if (!r) return "failure \"" + r.error().message + "\"";
  const Value& v = *r;
  std::ostringstream out;
  // 17 significant digits tell any two different doubles apart, so a near miss against an exact
  // Float shows in the message.
  out.precision(17);
  switch (v.kind()) {
    case ValueKind::Integer: out << "Integer " << v.as_integer(); break;
    case ValueKind::Float: out << "Float " << v.as_float(); break;
    case ValueKind::Str: out << "Str \"" << v.as_str() << "\""; break;
    case ValueKind::Boolean: out << "Boolean " << (v.as_boolean() ? "TRUE" : "FALSE"); break;
    case ValueKind::Error: out << "Error " << static_cast<int>(v.as_error()); break;
    case ValueKind::Empty: out << "Empty"; break;
    default: out << "kind " << static_cast<int>(v.kind()); break;
  }
  return out.str();
}

inline bool matches(const EvalResult& r, const Want& w) {
  using K = Want::Kind;
  // Fail has to be settled first, because everything after the next line reads the value.
  if (w.kind == K::Fail) return !r && r.error().message == w.s;
  if (!r) return false;
  const Value& v = *r;
  switch (w.kind) {
    case K::Int: return v.is_integer() && v.as_integer() == w.i;
    case K::Float:
      // NaN never equals itself, hence the second test.
      return v.is_float() && (v.as_float() == w.f || (std::isnan(v.as_float()) && std::isnan(w.f)));
    case K::Near: return v.is_float() && std::fabs(v.as_float() - w.f) <= w.tol;
    case K::Bool: return v.is_boolean() && v.as_boolean() == w.b;
    case K::Err: return v.is_error() && v.as_error() == w.e;
    case K::Str: return v.is_str() && v.as_str() == w.s;
    case K::Empty: return v.is_empty();
    // Already answered above; listed so that the switch names each kind.
    case K::Fail: break;
  }
  return false;
}

struct Case {
  const char* formula;
  Want want;
};

// Uses EXPECT, so one wrong case does not hide those after it.
inline void check_cases(const TestSheet& sheet, std::span<const Case> cases) {
  for (const Case& c : cases) {
    const EvalResult r = sheet.eval(c.formula);
    EXPECT_TRUE(matches(r, c.want)) << c.formula << " gave " << describe(r);
  }
}

}  // namespace quarvid::testing_support
