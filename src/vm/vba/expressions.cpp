// Expression evaluation: literals, variables and constants, operators, calls
// of Functions, array elements and built-ins, members of records, the Err
// fields, and the cell reads (the rest of the object model is served by
// object_model.cpp).
#include <array>
#include <cmath>
#include <limits>

#include "types/checked_math.h"
#include "types/number_text.h"
#include "vm/vba/builtins.h"
#include "vm/vba/exec.h"
#include "vm/vba/operators.h"
#include "vm/vba/values.h"

namespace quarvid::vba {

namespace {

// A maker function stands in for the value itself, so the static table holds plain pointers and a
// fresh Value is built at each use.
struct NamedConstant {
  std::string_view name;
  Value (*make)();
};

// The constants a bare name may stand for when no variable has the name.
const NamedConstant* find_constant(std::string_view name) {
  // The search compares names exactly and the entries are lower case, so a name must arrive here
  // already in lower case to be found. The array size is written out and has to grow with the
  // list.
  static const std::array<NamedConstant, 26> kConstants = {{
      {"xlup", [] { return Value::integer(-4162); }},
      {"xldown", [] { return Value::integer(-4121); }},
      {"xltoleft", [] { return Value::integer(-4159); }},
      {"xltoright", [] { return Value::integer(-4161); }},
      {"xlcalculationmanual", [] { return Value::integer(-4135); }},
      {"xlcalculationautomatic", [] { return Value::integer(-4105); }},
      {"xlcalculationsemiautomatic", [] { return Value::integer(2); }},
      {"xldefault", [] { return Value::integer(1); }},
      {"xlwait", [] { return Value::integer(2); }},
      {"xlibeam", [] { return Value::integer(3); }},
      {"xlnorthwestarrow", [] { return Value::integer(4); }},
      {"vbok", [] { return Value::integer(1); }},
      {"vbcancel", [] { return Value::integer(2); }},
      {"vbyes", [] { return Value::integer(6); }},
      {"vbno", [] { return Value::integer(7); }},
      {"vbtrue", [] { return Value::boolean(true); }},
      {"vbfalse", [] { return Value::boolean(false); }},
      {"vbcr", [] { return Value::str(std::string("\r")); }},
      {"vblf", [] { return Value::str(std::string("\n")); }},
      {"vbcrlf", [] { return Value::str(std::string("\r\n")); }},
      {"vbtab", [] { return Value::str(std::string("\t")); }},
      {"vbnullchar", [] { return Value::str(std::string(1, '\0')); }},
      {"vbnullstring", [] { return Value::str(std::string()); }},
      {"null", [] { return Value::null(); }},
      {"empty", [] { return Value(); }},
      {"nothing", [] { return Value(); }},
  }};
  for (const NamedConstant& c : kConstants) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

Result<Value> eval_var(VbaRun& run, const VbaExpr& expr, const VbaExpr::Var& node) {
  // Variables come first, so a macro's own variable named xlup hides the constant. The slot lookup
  // gives null for a name that holds no value, and only then are the constants and the three clock
  // names tried.
  if (const Value* v = run.vars.at(run.slot_of(expr, node.name))) return *v;
  if (const NamedConstant* c = find_constant(node.name)) return c->make();
  // Now, Date and Time work without parentheses.
  if (node.name == "now" || node.name == "date" || node.name == "time") {
    return call_builtin_values(node.name, {});
  }
  return run_fail("Undefined variable: '" + node.name + "'");
}

// Integers well inside the range a double holds exactly: + - * give the
// same result as the general (double) rule, without its conversions.
constexpr std::int64_t kExactInteger = std::int64_t{1} << 52;

// Both bounds are exclusive. The sum or difference of two such numbers stays below 2^53 in size,
// where a double still holds each integer exactly, so integer and double arithmetic agree.
bool small(std::int64_t x) { return x > -kExactInteger && x < kExactInteger; }

// Both operands are evaluated, left before right, before the operator is looked at, so no operator
// skips its right side. Two small integers are handled here; other operands, and operators without
// a case in the switch, go to binary_op.
Result<Value> eval_binary(VbaRun& run, const VbaExpr::Binary& node) {
  QV_ASSIGN_OR_RETURN(Value left, eval(run, *node.lhs));
  QV_ASSIGN_OR_RETURN(Value right, eval(run, *node.rhs));
  if (left.is_integer() && right.is_integer()) {
    const std::int64_t x = left.as_integer();
    const std::int64_t y = right.as_integer();
    if (small(x) && small(y)) {
      switch (node.op) {
        case VbaBinOp::Add: return Value::integer(x + y);
        case VbaBinOp::Sub: return Value::integer(x - y);
        case VbaBinOp::Mul: {
          std::int64_t product = 0;
          // Small factors can still give a large product: 2^30 * 2^30 is 2^60, which fits 64 bits
          // but fails small(), so it is left to binary_op and its double rule. The builtin catches
          // products that do not fit at all.
          if (!__builtin_mul_overflow(x, y, &product) && small(product)) return Value::integer(product);
          break;
        }
        case VbaBinOp::Eq: return Value::boolean(x == y);
        case VbaBinOp::Ne: return Value::boolean(x != y);
        case VbaBinOp::Lt: return Value::boolean(x < y);
        case VbaBinOp::Le: return Value::boolean(x <= y);
        case VbaBinOp::Gt: return Value::boolean(x > y);
        case VbaBinOp::Ge: return Value::boolean(x >= y);
        default: break;
      }
    }
  }
  // The cast maps by numeric value, so VbaBinOp and BinaryOp must list their operators with the
  // same values. Adding or moving one in a single enum would silently select another operation.
  return binary_op(static_cast<BinaryOp>(node.op), std::move(left), std::move(right));
}

// The arithmetic fast path: a tree of + - * / \ Mod ^ and negation over
// number literals and variables holding numbers is computed on plain
// numbers, without building a Value per node. It follows binary_op's rules
// exactly (the number rule after every double operation); whatever it cannot
// compute the same way (a non-number, a division by zero, an overflow) makes
// it give up, and the general evaluation runs instead, which only re-reads
// variables and literals.
struct Num {
  // The flag says which of the two number fields counts; the other is set to 0 and must not be
  // read.
  bool is_int;
  std::int64_t i;
  double d;
  double as_double() const { return is_int ? static_cast<double>(i) : d; }
};

// Applies the number rule to a double result: where normalized_integer yields an integer the
// result continues as one, otherwise it stays a float. This decides whether the next operation up
// the tree takes the integer or the double branch.
Num num_of_double(double x) {
  if (auto i = normalized_integer(x)) return {true, *i, 0};
  return {false, 0, x};
}

// The whole number Mod and \ work on: an integer as it is, a float rounded
// half to even; none where the general rule would fail.
std::optional<std::int64_t> whole_operand(const Num& n) {
  if (n.is_int) return n.i;
  if (std::isnan(n.d)) return std::nullopt;
  // Ties go to the even neighbour in the default rounding mode: 2.5 becomes 2 and 3.5 becomes 4.
  const double r = std::nearbyint(n.d);
  // The lower bound is -2^63, which is a valid 64-bit integer, and the upper is 2^63, one past the
  // largest, hence >= and <. Infinities fail the test too. Casting a double outside this range
  // would be undefined behaviour.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// Comparisons and the remaining operators are left out because a Num can only carry a number, not
// a Boolean or a string. An operator added here also needs its own case in fast_num, whose default
// branch takes what is left for Mod or \.
bool fast_op(VbaBinOp op) {
  switch (op) {
    case VbaBinOp::Add: case VbaBinOp::Sub: case VbaBinOp::Mul: case VbaBinOp::Div:
    case VbaBinOp::Mod: case VbaBinOp::IntDiv: case VbaBinOp::Pow: return true;
    default: return false;
  }
}

enum FastShape : std::uint32_t { kShapeUnknown = 0, kShapeFast = 1, kShapeSlow = 2 };

// Whether the tree has the fast path's shape (remembered on the node).
bool fast_shape(const VbaExpr& expr) {
  // The answer depends only on the tree and not on variable values, so it is kept without a run
  // id, unlike the name resolution in eval_call. A variable passes here whatever it holds;
  // fast_num checks its type at each evaluation.
  switch (expr.kind()) {
    case VbaExprKind::Int: case VbaExprKind::Float: case VbaExprKind::Var: return true;
    case VbaExprKind::Binary:
    case VbaExprKind::Neg: {
      if (expr.resolved.what == kShapeUnknown) {
        bool fast = false;
        if (const auto* b = expr.get_if<VbaExpr::Binary>()) {
          // The first unsuitable part settles the answer, and operands after it stay unjudged
          // until they are evaluated themselves.
          fast = fast_op(b->op) && fast_shape(*b->lhs) && fast_shape(*b->rhs);
        } else {
          fast = fast_shape(*expr.get<VbaExpr::Neg>().operand);
        }
        expr.resolved.what = fast ? kShapeFast : kShapeSlow;
      }
      return expr.resolved.what == kShapeFast;
    }
    default: return false;
  }
}

// Computes a tree that fast_shape has accepted. On false, `out` means nothing and the caller
// starts over with the general evaluation; that is harmless because nothing here calls a Function
// or stores to a variable.
bool fast_num(VbaRun& run, const VbaExpr& expr, Num& out) {
  switch (expr.kind()) {
    case VbaExprKind::Int: out = {true, expr.get<VbaExpr::Int>().value, 0}; return true;
    case VbaExprKind::Float: out = {false, 0, expr.get<VbaExpr::Float>().value}; return true;
    case VbaExprKind::Var: {
      const Value* v = run.vars.at(run.slot_of(expr, expr.get<VbaExpr::Var>().name));
      // The name may still be a constant such as xlup, or Now; eval_var sorts that out on the
      // general path.
      if (v == nullptr) return false;
      if (v->is_integer()) {
        out = {true, v->as_integer(), 0};
        return true;
      }
      if (v->is_float()) {
        out = {false, 0, v->as_float()};
        return true;
      }
      // Strings, Null, arrays and other non-numbers need the conversions or errors of the general
      // rule.
      return false;
    }
    case VbaExprKind::Neg: {
      Num x;
      if (!fast_num(run, *expr.get<VbaExpr::Neg>().operand, x)) return false;
      if (x.is_int) {
        // Negating the smallest 64-bit integer would overflow, so it stays itself, as in eval_neg.
        out = {true, x.i == std::numeric_limits<std::int64_t>::min() ? x.i : -x.i, 0};
      } else {
        // The float is not passed through num_of_double, since eval_neg also keeps a negated float
        // a float.
        out = {false, 0, -x.d};
      }
      return true;
    }
    case VbaExprKind::Binary: {
      const auto& b = expr.get<VbaExpr::Binary>();
      Num x, y;
      // One operand that cannot be computed gives up the whole tree, because the false travels
      // through the calls up to eval.
      if (!fast_num(run, *b.lhs, x) || !fast_num(run, *b.rhs, y)) return false;
      switch (b.op) {
        case VbaBinOp::Add:
        case VbaBinOp::Sub:
        case VbaBinOp::Mul: {
          constexpr std::int64_t kExact = std::int64_t{1} << 52;
          auto small = [](std::int64_t v) { return v > -kExact && v < kExact; };
          // This branch must accept the same operands as the integer shortcut in eval_binary, so
          // that an expression gives the same result on either path.
          if (x.is_int && y.is_int && small(x.i) && small(y.i)) {
            std::int64_t r = 0;
            if (b.op == VbaBinOp::Add) r = x.i + y.i;
            else if (b.op == VbaBinOp::Sub) r = x.i - y.i;
            else if (__builtin_mul_overflow(x.i, y.i, &r) || !small(r)) {
              // The product left the exact range, so it is computed again as doubles: 2^30 * 2^30
              // goes through as 2^60 in floating point and then through the number rule.
              out = num_of_double(x.as_double() * y.as_double());
              return true;
            }
            out = {true, r, 0};
            return true;
          }
          // Reached when one operand is a float or an integer is too large for exact work. Both
          // become doubles first, so 1 + 0.5 is computed as 1.0 + 0.5.
          const double a = x.as_double(), c = y.as_double();
          out = num_of_double(b.op == VbaBinOp::Add ? a + c : b.op == VbaBinOp::Sub ? a - c : a * c);
          return true;
        }
        case VbaBinOp::Div:
          // Giving up hands the division to binary_op, which reports the error. The comparison
          // also catches negative zero.
          if (y.as_double() == 0.0) return false;
          out = num_of_double(x.as_double() / y.as_double());
          return true;
        // Both operands go through pow as doubles, even when they are integers.
        case VbaBinOp::Pow: out = num_of_double(std::pow(x.as_double(), y.as_double())); return true;
        default: {  // Mod, IntDiv
          const std::optional<std::int64_t> a = whole_operand(x), c = whole_operand(y);
          // The divisor is tested after rounding, so 7 Mod 0.4 counts as a division by zero and
          // goes to the general path.
          if (!a || !c || *c == 0) return false;
          // This quotient would be 2^63, which does not fit in 64 bits; in C++ both / and % are
          // undefined for this pair.
          if (*a == std::numeric_limits<std::int64_t>::min() && *c == -1) return false;
          out = {true, b.op == VbaBinOp::Mod ? *a % *c : *a / *c, 0};
          return true;
        }
      }
    }
    default: return false;
  }
}

// Integers and floats keep their kind and Null stays Null. Other values fail, with their display
// text in the message; if making that text fails, that failure is returned instead.
Result<Value> eval_neg(VbaRun& run, const VbaExpr::Neg& node) {
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.operand));
  if (v.is_integer()) {
    const std::int64_t x = v.as_integer();
    // The smallest integer has no negation in 64 bits and stays itself.
    return Value::integer(x == std::numeric_limits<std::int64_t>::min() ? x : -x);
  }
  if (v.is_float()) return Value::floating(-v.as_float());
  if (v.is_null()) return Value::null();
  QV_ASSIGN_OR_RETURN(const std::string shown, value_display_string(v));
  return run_fail("Unary minus on non-numeric: " + shown);
}

// A Boolean is flipped logically, while other values are converted to a whole number and inverted
// bit by bit: Not 5 is -6 and Not 0 is -1. The Boolean test must therefore come before the
// conversion.
Result<Value> eval_not(VbaRun& run, const VbaExpr::Not& node) {
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, *node.operand));
  if (v.is_boolean()) return Value::boolean(!v.as_boolean());
  if (v.is_null()) return Value::null();
  QV_ASSIGN_OR_RETURN(const std::int64_t x, value_to_long(v));
  return Value::integer(~x);
}

// What a Call node's name was resolved to.
enum CallTarget : std::uint32_t { kUnresolved = 0, kFunction = 1, kOther = 2 };

// Resolves the name once per run and then serves it in a fixed order: Function, array element,
// Range, built-in. Parentheses after a name look the same for all four, so only this order tells
// them apart.
Result<Value> eval_call(VbaRun& run, const VbaExpr& expr, const VbaExpr::Call& node) {
  // The stored index or slot belongs to one run's tables. A node evaluated under another run id is
  // resolved again, since the old number could point at something else there.
  if (expr.resolved.run != run.id) {
    auto f = run.functions.find(node.name);
    if (f != run.functions.end()) {
      // The function map yields a pointer, but the node stores a position, so the procedure is
      // searched for once and later calls index the list directly.
      const auto index = static_cast<std::uint32_t>(
          std::find_if(run.procedures.begin(), run.procedures.end(),
                       [&](const auto& p) { return p.get() == f->second; }) -
          run.procedures.begin());
      expr.resolved = {run.id, index, kFunction};
    } else {
      // Only the slot is remembered, not what it holds: the variable may become an array, or stop
      // being one, between two evaluations.
      expr.resolved = {run.id, run.vars.slot(node.name), kOther};
    }
  }
  if (expr.resolved.what == kFunction) {
    QV_ASSIGN_OR_RETURN(std::vector<Value> args, eval_args(run, node.args));
    return call_function(run, *run.procedures[expr.resolved.slot], std::move(args));
  }
  // A variable that is not an array does not end the lookup. With a string variable named left,
  // left(s, 2) still goes on to the built-ins.
  if (const Value* v = run.vars.at(expr.resolved.slot)) {
    if (v->is_array()) {
      if (node.args.empty()) return run_fail("Array '" + node.name + "' requires index");
      // Elements count from 0, and a fraction is cut off, so an index of 1.9 reads element 1.
      QV_ASSIGN_OR_RETURN(const std::int64_t index, eval_truncated(run, *node.args.front()));
      // The index may have run a Function that changed the variable.
      const Value* array = run.vars.at(expr.resolved.slot);
      if (array == nullptr || !array->is_array()) return run_fail("Subscript out of range");
      const auto& elements = array->as_array();
      // The sign is tested before the cast, because a negative index would become a huge unsigned
      // number.
      if (index < 0 || static_cast<std::uint64_t>(index) >= elements.size()) {
        return run_fail("Subscript out of range");
      }
      return elements[static_cast<std::size_t>(index)];
    }
    if (v->is_vba_array()) {
      QV_ASSIGN_OR_RETURN(const std::vector<std::int64_t> indices, eval_index_numbers(run, node.args));
      // Looked up again after the indices were evaluated, for the same reason as above: the
      // earlier pointer may no longer lead to an array.
      const Value* array = run.vars.at(expr.resolved.slot);
      if (array == nullptr || !array->is_vba_array()) return run_fail("Subscript out of range");
      // Turns the list of indices, one per dimension, into a single position in the element store;
      // no position means a subscript error.
      auto flat = array->as_vba_array().flat_index(indices);
      if (!flat) return run_fail("Subscript out of range");
      return array->as_vba_array().elements[*flat];
    }
  }
  // Range needs its unevaluated node, so it leaves before the arguments are turned into plain
  // values for the built-ins.
  if (node.name == "range") return eval_object_expr(run, expr);
  QV_ASSIGN_OR_RETURN(std::vector<Value> args, eval_args(run, node.args));
  return call_builtin_values(node.name, args);
}

// A record's field along a path; anything that is not a record gives Empty.
Value follow_fields(Value v, std::span<const std::string> path) {
  // The value is replaced by its field at each step. A missing field ends the walk with Empty
  // rather than an error, and an empty path returns the value unchanged.
  for (const std::string& field : path) {
    if (!v.is_record()) return Value();
    const Record& record = v.as_record();
    auto it = record.find(field);
    if (it == record.end()) return Value();
    // The field lives inside the record that `v` owns. It is copied out first, since assigning to
    // `v` destroys that record.
    Value next = it->second;
    v = std::move(next);
  }
  return v;
}

// Object variables are kept on the VM, apart from the run's ordinary variables. Null means the
// name has no entry, which differs from an entry that holds Nothing.
const VbaObject* object_variable(VbaRun& run, const std::string& name) {
  auto it = run.vm.vba.object_variables.find(name);
  return it == run.vm.vba.object_variables.end() ? nullptr : &it->second;
}

// An object variable is consulted before an ordinary one of the same name: Nothing fails and a
// Range goes to the object model. Other objects fall through to the record lookup, and without a
// record the read is passed over with a message and gives Empty, unless pass_over itself fails.
Result<Value> eval_member(VbaRun& run, const VbaExpr& expr, const std::string& object,
                          std::span<const std::string> path) {
  if (const VbaObject* o = object_variable(run, object)) {
    if (o->is_nothing()) return run_fail("Object variable or With block variable not set");
    if (std::holds_alternative<VbaRangeRef>(o->object)) return eval_object_expr(run, expr);
  }
  const Value* v = run.vars.find(object);
  if (v == nullptr || !v->is_record()) {
    // Neither a Range nor a record: an object this engine does not model
    // (ThisWorkbook.Name, a worksheet never Set, ...).
    QV_TRY(run.pass_over(run.statement_start,
                         "'" + object + "." + dotted(path) + "' is not modelled ('" + object +
                             "' holds no Range object or record) and reads as Empty"));
    return Value();
  }
  // A single field is read straight from the stored record. follow_fields takes its value by copy,
  // so this spares copying the whole record for the common a.b.
  if (path.size() == 1) {
    const Record& record = v->as_record();
    auto it = record.find(path.front());
    return it == record.end() ? Value() : it->second;
  }
  return follow_fields(*v, path);
}

// Reads name(index).member. The index is evaluated before the variable is looked up, so a Function
// called in it cannot leave the element pointer stale. Without an index the first element is used.
Result<Value> eval_indexed_member(VbaRun& run, const VbaExpr::IndexedMember& node) {
  std::int64_t index = 0;
  if (!node.indices.empty()) {
    QV_ASSIGN_OR_RETURN(index, eval_truncated(run, *node.indices.front()));
  }
  const Value* v = run.vars.find(node.name);
  if (v == nullptr || !v->is_array()) return run_fail("'" + node.name + "' is not an array");
  const auto& elements = v->as_array();
  const auto i = static_cast<std::uint64_t>(std::max<std::int64_t>(index, 0));
  if (i >= elements.size()) return run_fail("Subscript out of range");
  const Value& element = elements[static_cast<std::size_t>(i)];
  // An element that is no record is returned as it is; follow_fields would turn it into Empty.
  if (!element.is_record()) return element;
  return follow_fields(element, std::span(&node.member, 1));
}

// Only the innermost With block is consulted. A target kept by name is looked up at each read, so
// .field sees assignments made to the variable inside the block. A Range goes to the object model,
// and other targets read as Empty after a message.
Result<Value> eval_with_member(VbaRun& run, const VbaExpr& expr, const VbaExpr::WithMember& node) {
  if (run.with_stack.empty()) return run_fail("Object variable or With block variable not set");
  const WithObject& target = run.with_stack.back();
  if (const auto* name = std::get_if<WithObject::Name>(&target.target)) {
    const Value* v = run.vars.find(name->name);
    return v == nullptr ? Value() : follow_fields(*v, node.path);
  }
  if (std::holds_alternative<VbaRangeRef>(target.target)) return eval_object_expr(run, expr);
  const bool sheet = std::holds_alternative<WithObject::Worksheet>(target.target);
  QV_TRY(run.pass_over(run.statement_start, std::string(sheet ? "a worksheet's '." : "the With object's '.") +
                                                dotted(node.path) + "' is not implemented and reads as Empty"));
  return Value();
}

}  // namespace

// The single entry for evaluating an expression; the helpers above call back into it for their
// operands, so nesting in the macro becomes recursion here. Failures return to the caller, and the
// statement's error handler deals with them.
Result<Value> eval(VbaRun& run, const VbaExpr& expr) {
  using K = VbaExprKind;
  switch (expr.kind()) {
    case K::Int: return Value::integer(expr.get<VbaExpr::Int>().value);
    case K::Float: return Value::floating(expr.get<VbaExpr::Float>().value);
    case K::Str: return Value::str(expr.get<VbaExpr::Str>().text);
    case K::Bool: return Value::boolean(expr.get<VbaExpr::Bool>().value);
    case K::Date: return Value::date(expr.get<VbaExpr::Date>().serial);
    case K::Var: return eval_var(run, expr, expr.get<VbaExpr::Var>());
    case K::Binary: {
      Num n;
      // The order matters: fast_num treats unknown operators as Mod or \, so the shape has to be
      // accepted first. If either test fails, `n` is not used.
      if (fast_shape(expr) && fast_num(run, expr, n)) {
        return n.is_int ? Value::integer(n.i) : Value::floating(n.d);
      }
      // Checked before descending, because eval_binary calls eval for both sides and a deeply
      // nested expression would otherwise keep using up the native stack.
      QV_TRY(run.check_stack());
      return eval_binary(run, expr.get<VbaExpr::Binary>());
    }
    // A negation at the top is evaluated generally, but a Binary operand inside it still gets its
    // own try at the fast path.
    case K::Neg: return eval_neg(run, expr.get<VbaExpr::Neg>());
    case K::Not: return eval_not(run, expr.get<VbaExpr::Not>());
    case K::CellsRead: return eval_cells_read(run, expr.get<VbaExpr::CellsRead>());
    case K::CellsEnd: return eval_cells_end(run, expr.get<VbaExpr::CellsEnd>());
    case K::Call: return eval_call(run, expr, expr.get<VbaExpr::Call>());
    // A fixed sheet size; no sheet is consulted.
    case K::RowsCount: return Value::integer(1048576);
    case K::ColumnsCount: return Value::integer(16384);
    case K::IsNothing: {
      const VbaObject* o = object_variable(run, expr.get<VbaExpr::IsNothing>().variable);
      // A variable that was never Set has no entry and counts as Nothing too.
      return Value::boolean(o == nullptr || o->is_nothing());
    }
    case K::WithMember: return eval_with_member(run, expr, expr.get<VbaExpr::WithMember>());
    case K::Member: {
      const auto& node = expr.get<VbaExpr::Member>();
      // The one name is viewed as a path of length one, so a.b and a.b.c share eval_member without
      // building a vector.
      return eval_member(run, expr, node.object, std::span(&node.member, 1));
    }
    case K::MemberPath: {
      const auto& node = expr.get<VbaExpr::MemberPath>();
      return eval_member(run, expr, node.object, node.path);
    }
    case K::IndexedMember: return eval_indexed_member(run, expr.get<VbaExpr::IndexedMember>());
    // The Err fields are read as they stand now: filled when a handler trapped a failure, and
    // reset by Err.Clear.
    case K::ErrNumber: return Value::integer(run.err.number);
    case K::ErrDescription: return Value::str(run.err.description);
    case K::ErrSource: return Value::str(run.err.source);
    case K::ErrHelpFile: return Value::str(run.err.help_file);
    case K::ErrHelpContext: return Value::integer(run.err.help_context);
    default: return eval_object_expr(run, expr);
  }
}

// Integers are returned directly, because a detour through double would change large ones:
// 9007199254740993 would come back as 9007199254740992. Floats lose their fraction, so 2.9 gives 2
// and -2.9 gives -2.
Result<std::int64_t> eval_truncated(VbaRun& run, const VbaExpr& expr) {
  QV_ASSIGN_OR_RETURN(const Value v, eval(run, expr));
  if (v.is_integer()) return v.as_integer();
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(v));
  return saturating_i64(x);
}

Result<std::vector<std::int64_t>> eval_index_numbers(VbaRun& run, const VbaExprList& exprs) {
  std::vector<std::int64_t> out;
  out.reserve(exprs.size());
  for (const VbaExprPtr& e : exprs) {
    QV_ASSIGN_OR_RETURN(const std::int64_t i, eval_truncated(run, *e));
    out.push_back(i);
  }
  return out;
}

// Without a written lower bound the run's Option Base applies: with base 1, Dim a(5) gives 1 to 5,
// while Dim a(2 To 5) gives 2 to 5. The upper bound is dereferenced unchecked, so it must be
// present in each dimension.
Result<std::vector<ArrayBound>> eval_array_bounds(VbaRun& run, const std::vector<VbaDimBound>& bounds) {
  std::vector<ArrayBound> out;
  out.reserve(bounds.size());
  for (const VbaDimBound& b : bounds) {
    ArrayBound bound;
    bound.lower = run.option_base;
    if (b.lower) {
      QV_ASSIGN_OR_RETURN(bound.lower, eval_truncated(run, *b.lower));
    }
    QV_ASSIGN_OR_RETURN(bound.upper, eval_truncated(run, *b.upper));
    out.push_back(bound);
  }
  return out;
}

// Arguments are evaluated from left to right, and the first failure ends the list, so later
// arguments with side effects do not run.
Result<std::vector<Value>> eval_args(VbaRun& run, const VbaExprList& args) {
  std::vector<Value> out;
  out.reserve(args.size());
  for (const VbaExprPtr& a : args) {
    QV_ASSIGN_OR_RETURN(Value v, eval(run, *a));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace quarvid::vba
