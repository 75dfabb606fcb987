// Test cases for the VBA value layer written as VBA expression text, so the
// tables read like the macros they stand for: `Mid("hello", 0, 2)`,
// `"10" < 9`, `WorksheetFunction.Sum(1, True)`. A small evaluator of that
// text (literals, calls of built-ins, one binary operator per level of
// parentheses; no precedence) runs them through the value layer, and each
// outcome is described in one line for comparison.
//
// The same expressions are given to LibreOffice Basic by
// tests/data/libreoffice_reference/vba_expressions.py; both sides must read
// them alike, so the grammar here is the one that script renders.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/date_serial.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "types/value.h"
#include "vm/vba/builtins.h"
#include "vm/vba/operators.h"

namespace quarvid::vba_cases {

// "Int 3", "Float 3.5", "Float 4.0", "Float 1e300", "Str \"he\"", "Bool True", "Date 45000",
// "Error #N/A", "Empty", "Null", "Array [Int 1, Str \"a\"]",
// "VbaArray(0 to 1) [Int 1, Int 2]", "Record {a: Int 1}".
inline std::string describe(const Value& v) {
  // Recurses through describe(), so an array inside an array gets brackets of its own; an empty
  // list gives "[]".
  const auto list = [](const std::vector<Value>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ", ";
      out += describe(items[i]);
    }
    return out + "]";
  };
  switch (v.kind()) {
    case ValueKind::Integer: return "Int " + std::to_string(v.as_integer());
    case ValueKind::Float: return "Float " + float_debug_text(v.as_float());
    case ValueKind::Str: return "Str " + debug_quote(v.as_str());
    case ValueKind::Boolean: return v.as_boolean() ? "Bool True" : "Bool False";
    case ValueKind::Date: return "Date " + std::to_string(v.as_date());
    case ValueKind::Error: return "Error " + std::string(error_kind_text(v.as_error()));
    case ValueKind::Empty: return "Empty";
    case ValueKind::Null: return "Null";
    case ValueKind::Array: return "Array " + list(v.as_array());
    // Each dimension adds one "lower to upper" pair, but the elements stay one flat list in
    // storage order. With neither dimensions nor elements the text is "VbaArray() []".
    case ValueKind::VbaArray: {
      std::string out = "VbaArray(";
      const VbaArray& a = v.as_vba_array();
      for (std::size_t d = 0; d < a.bounds.size(); ++d) {
        if (d) out += ", ";
        out += std::to_string(a.bounds[d].lower) + " to " + std::to_string(a.bounds[d].upper);
      }
      return out + ") " + list(a.elements);
    }
    case ValueKind::Record: {
      std::string out = "Record {";
      bool first = true;
      for (const auto& [name, field] : v.as_record()) {
        if (!first) out += ", ";
        first = false;
        out += name + ": " + describe(field);
      }
      return out + "}";
    }
  }
  // Reached only by a kind without a case above; each listed case returns by itself.
  return "?";
}

// describe() of a value, "! message" of a failure.
inline std::string outcome(const Result<Value>& r) { return r ? describe(*r) : "! " + r.error().message; }

// A recursive-descent reader that computes values while it reads, without building a tree. The
// methods share the cursor pos_, and each leaves it just past what it consumed. The reader's own
// failures start with "TEST:", so a mistake in a case's text cannot pass for an error of the value
// layer; the LibreOffice comparison looks for that prefix.
class ExpressionReader {
 public:
  explicit ExpressionReader(std::string_view text) : text_(text) {}

  // The whole text must be used up. `1 + 2 + 3` fails here: expression() reads `1 + 2` and stops,
  // leaving `+ 3` as trailing text. It has to be written `(1 + 2) + 3`.
  Result<Value> evaluate() {
    QV_ASSIGN_OR_RETURN(Value v, expression());
    skip_blanks();
    if (pos_ != text_.size()) return fail("TEST: trailing text in " + std::string(text_));
    return v;
  }

 private:
  struct Op {
    std::string_view text;
    vba::BinaryOp op;
  };

  void skip_blanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  // On a mismatch the cursor has still moved past blanks, but past nothing else, so several
  // candidates can be tried in turn.
  bool take(std::string_view s) {
    skip_blanks();
    if (text_.substr(pos_).starts_with(s)) {
      pos_ += s.size();
      return true;
    }
    return false;
  }
  // Matches in any letter case, and only a whole word: `Nullable` does not match `Null`, because a
  // letter, digit or underscore may not follow.
  bool take_word(std::string_view word) {
    skip_blanks();
    const std::string_view rest = text_.substr(pos_);
    if (rest.size() < word.size() || !ascii_iequals(rest.substr(0, word.size()), word)) return false;
    if (rest.size() > word.size() && (std::isalnum(static_cast<unsigned char>(rest[word.size()])) || rest[word.size()] == '_')) {
      return false;
    }
    pos_ += word.size();
    return true;
  }

  Result<Value> expression() {
    QV_ASSIGN_OR_RETURN(Value left, operand());
    // The first match wins, so the two-character operators come before their one-character
    // prefixes. If "<" were tried first, `1 <= 2` would leave "=" where the right operand must
    // start, and the read would fail.
    static constexpr Op kSymbols[] = {
        {"<=", vba::BinaryOp::Le}, {">=", vba::BinaryOp::Ge}, {"<>", vba::BinaryOp::Ne},
        {"+", vba::BinaryOp::Add}, {"-", vba::BinaryOp::Sub}, {"*", vba::BinaryOp::Mul},
        {"/", vba::BinaryOp::Div}, {"\\", vba::BinaryOp::IntDiv}, {"^", vba::BinaryOp::Pow},
        {"&", vba::BinaryOp::Concat}, {"=", vba::BinaryOp::Eq}, {"<", vba::BinaryOp::Lt},
        {">", vba::BinaryOp::Gt}};
    // Word operators go through take_word(), which keeps a longer name that merely begins with
    // `Or` or `Mod` from being split.
    static constexpr Op kWords[] = {{"Mod", vba::BinaryOp::Mod}, {"And", vba::BinaryOp::And},
                                    {"Or", vba::BinaryOp::Or}, {"Xor", vba::BinaryOp::Xor}};
    for (const Op& o : kSymbols) {
      if (take(o.text)) return binary(o.op, std::move(left));
    }
    for (const Op& o : kWords) {
      if (take_word(o.text)) return binary(o.op, std::move(left));
    }
    return left;
  }

  // The right side is a single operand, so a second operator is left for the caller. Both sides
  // are evaluated before the operator is applied, also for And and Or: nothing is short-circuited.
  Result<Value> binary(vba::BinaryOp op, Value left) {
    QV_ASSIGN_OR_RETURN(Value right, operand());
    return vba::binary_op(op, std::move(left), std::move(right));
  }

  // The first character picks the kind of literal. The constant words are tried before call(),
  // which would otherwise look them up as built-ins without arguments.
  Result<Value> operand() {
    skip_blanks();
    if (pos_ >= text_.size()) return fail("TEST: missing operand in " + std::string(text_));
    const char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      QV_ASSIGN_OR_RETURN(Value v, expression());
      if (!take(")")) return fail("TEST: missing ) in " + std::string(text_));
      return v;
    }
    if (c == '"') return string_literal();
    if (c == '#') return date_literal();
    // A minus sign where an operand starts belongs to the number, so `-2 ^ 2` squares -2. In `3
    // -2` the sign follows an operand, so expression() takes it as subtraction.
    if (c == '-' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) return number_literal();
    if (take_word("True")) return Value::boolean(true);
    if (take_word("False")) return Value::boolean(false);
    if (take_word("Empty")) return Value::empty();
    if (take_word("Null")) return Value::null();
    return call();
  }

  Result<Value> string_literal() {
    std::string out;
    ++pos_;
    while (pos_ < text_.size()) {
      if (text_[pos_] == '"') {
        // A doubled quote stands for one quote and must be checked before the closing one:
        // `"a""b"` reads as a"b.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          out.push_back('"');
          pos_ += 2;
          continue;
        }
        ++pos_;
        return Value::str(std::move(out));
      }
      out.push_back(text_[pos_++]);
    }
    return fail("TEST: unterminated text in " + std::string(text_));
  }

  // #yyyy-mm-dd#
  Result<Value> date_literal() {
    // The closing # lies 11 characters after the opening one, which leaves exactly ten for
    // yyyy-mm-dd. Year, month and day are then cut from fixed columns 0, 5 and 8.
    const std::size_t end = text_.find('#', pos_ + 1);
    if (end == std::string_view::npos || end - pos_ != 11) return fail("TEST: bad date in " + std::string(text_));
    const std::string_view d = text_.substr(pos_ + 1, 10);
    pos_ = end + 1;
    return Value::date(ymd_to_serial(std::stoll(std::string(d.substr(0, 4))), std::stoll(std::string(d.substr(5, 2))),
                                     std::stoll(std::string(d.substr(8, 2)))));
  }

  // Whole numbers are Integers, numbers with "." or an exponent Floats.
  Result<Value> number_literal() {
    const std::size_t from = pos_;
    if (text_[pos_] == '-') ++pos_;
    bool is_float = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '.' || c == 'E' || c == 'e') {
        is_float = true;
        ++pos_;
        // A sign directly after the exponent letter is part of the number. Without this step
        // `1e-5` would break off at `1e`.
        if (c != '.' && pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      } else {
        break;
      }
    }
    const std::string_view literal = text_.substr(from, pos_ - from);
    // Whole digits that the 64-bit parse does not accept fall through and are tried as a Float.
    if (!is_float) {
      if (auto n = parse_whole_number<std::int64_t>(literal)) return Value::integer(*n);
    }
    if (auto x = parse_decimal_float(literal)) return Value::floating(*x);
    return fail("TEST: bad number " + std::string(literal));
  }

  // Name(args) or WorksheetFunction.Name(args); a name without parentheses
  // is a call without arguments.
  Result<Value> call() {
    std::string name;
    // Worksheet functions share the lookup with the built-ins under a prefix:
    // `WorksheetFunction.Sum(1, True)` calls "wsf_sum".
    if (take_word("WorksheetFunction")) {
      if (!take(".")) return fail("TEST: expected . in " + std::string(text_));
      name = "wsf_";
    }
    skip_blanks();
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
      name.push_back(ascii_lower(text_[pos_++]));
    }
    if (name.empty() || name == "wsf_") return fail("TEST: expected a name in " + std::string(text_));
    std::vector<Value> args;
    // `F()` and plain `F` both skip the loop and pass no arguments. Inside the loop each comma
    // demands another expression, so `F(1,)` fails instead of passing an omitted argument.
    if (take("(") && !take(")")) {
      do {
        QV_ASSIGN_OR_RETURN(Value arg, expression());
        args.push_back(std::move(arg));
      } while (take(","));
      if (!take(")")) return fail("TEST: missing ) in " + std::string(text_));
    }
    return vba::call_builtin_values(name, args);
  }

  // A view, not a copy: the text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

inline Result<Value> evaluate(std::string_view text) { return ExpressionReader(text).evaluate(); }

// The outcome of evaluating the expression text.
inline std::string run(std::string_view text) { return outcome(evaluate(text)); }

// Expression text and the outcome it must have.
struct Case {
  const char* expression;
  const char* expected;
};

// Uses EXPECT, so one wrong case does not hide the ones after it; the expression is printed to
// identify the failing row.
inline void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(run(c.expression), c.expected) << c.expression;
}

}  // namespace quarvid::vba_cases
