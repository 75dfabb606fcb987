// The functions that inspect a value or choose between expressions: the IS
// functions, IFERROR, SWITCH, TYPE and ERROR.TYPE. They look at error values
// like any other value; a failure of their argument (a refused formula) is
// passed on.
#include <cstdint>
#include <string>

#include "formula/functions/families.h"
#include "formula/functions/registry.h"
#include "formula/functions/arg_helpers.h"

namespace quarvid {
namespace {

// The IS functions that pass a failure of their argument on.
template <bool (*Test)(const Value&)>
EvalResult is_test(FunctionArgs args, const EvalContext& ctx, const char* count_message) {
  if (args.size() != 1) return fail_arity(count_message);
  auto v = eval_node(args[0], ctx);
  if (!v) return v;
  return Value::boolean(Test(*v));
}

bool test_text(const Value& v) { return v.is_str(); }
bool test_number(const Value& v) { return v.is_number(); }
bool test_logical(const Value& v) { return v.is_boolean(); }
bool test_blank(const Value& v) { return v.is_empty(); }

EvalResult ws_istext(FunctionArgs args, const EvalContext& ctx) {
  return is_test<test_text>(args, ctx, "ISTEXT requires 1 argument");
}
EvalResult ws_isnumber(FunctionArgs args, const EvalContext& ctx) {
  return is_test<test_number>(args, ctx, "ISNUMBER requires 1 argument");
}
EvalResult ws_islogical(FunctionArgs args, const EvalContext& ctx) {
  return is_test<test_logical>(args, ctx, "ISLOGICAL requires 1 argument");
}
EvalResult ws_isblank(FunctionArgs args, const EvalContext& ctx) {
  return is_test<test_blank>(args, ctx, "ISBLANK requires 1 argument");
}

EvalResult ws_isnontext(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("ISNONTEXT requires 1 argument");
  auto v = eval_node(args[0], ctx);
  if (!v) return v;
  return Value::boolean(!v->is_str());
}

// ISERROR: any error value. ISERR: the same except #N/A,
// which marks a value not found rather than a fault.
EvalResult is_error_test(FunctionArgs args, const EvalContext& ctx, bool count_not_found) {
  if (args.size() != 1) return fail_arity("ISERROR requires 1 argument");
  auto v = eval_node(args[0], ctx);
  if (!v) return v;
  return Value::boolean(v->is_error() && (count_not_found || v->as_error() != ErrorKind::NA));
}
EvalResult ws_iserror(FunctionArgs args, const EvalContext& ctx) { return is_error_test(args, ctx, true); }
EvalResult ws_iserr(FunctionArgs args, const EvalContext& ctx) { return is_error_test(args, ctx, false); }

EvalResult ws_iferror(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("IFERROR requires 2 arguments");
  auto v = eval_node(args[0], ctx);
  if (!v || !v->is_error()) return v;
  return eval_node(args[1], ctx);
}

// IFERROR refers to what its value refers to, or, when that is an error, to
// what the fallback refers to (where it lies: the caller reads its cells
// when it wants them). Its value decides, as where a value is wanted: a
// reference to one cell holding an error is that error, so SUM(IFERROR(A1,0))
// sums the 0; a larger range is passed on whole, its errors for its reader.
Result<ArgReference> iferror_reference(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("IFERROR requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference_bounds(args[0], ctx));
  const bool is_error = ref.rect ? ref.rect->is_single_cell() && cell_value_ref(ctx, ref.rect->r1, ref.rect->c1).is_error()
                                 : ref.value.is_error();
  if (!is_error) return ref;
  return eval_reference_bounds(args[1], ctx);
}

// SWITCH(x, value1, result1, ... [, default]): the result SWITCH picks: the one after the first value that `=` finds
// equal to x, else the default; x's error value is the outcome. Only what is
// needed is evaluated.
Result<const FormulaExpr*> switch_choice(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3) return fail_arity("SWITCH requires at least 3 arguments");
  QV_ASSIGN_OR_RETURN(auto x, eval_scalar(args[0], ctx));
  std::size_t i = 1;
  for (; i + 1 < args.size(); i += 2) {
    QV_ASSIGN_OR_RETURN(auto candidate, eval_node(args[i], ctx));
    if (lookup_equal(x, candidate)) return &args[i + 1];
  }
  if (i < args.size()) return &args[i];
  return fail_cell(ErrorKind::NA, "SWITCH: no match found");
}


EvalResult ws_type(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("TYPE requires 1 argument");
  auto v = eval_node(args[0], ctx);
  if (!v) return v;
  switch (v->kind()) {
    case ValueKind::Str: return Value::integer(2);
    case ValueKind::Boolean: return Value::integer(4);
    case ValueKind::Error: return Value::integer(16);
    case ValueKind::Array:
    case ValueKind::VbaArray:
    case ValueKind::Record: return Value::integer(64);
    default: return Value::integer(1);
  }
}

// The numbers applications give the errors; a value that is no error gives
// #N/A, and so does #BUSY!, which applications give no number (it stands in
// a cell only while a calculation is under way).
EvalResult ws_error_type(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 1) return fail_arity("ERROR.TYPE requires 1 argument");
  auto v = eval_node(args[0], ctx);
  if (!v) return v;
  if (!v->is_error()) return Value::error(ErrorKind::NA);
  switch (v->as_error()) {
    case ErrorKind::Null: return Value::integer(1);
    case ErrorKind::DivZero: return Value::integer(2);
    case ErrorKind::Value: return Value::integer(3);
    case ErrorKind::Ref: return Value::integer(4);
    case ErrorKind::Name: return Value::integer(5);
    case ErrorKind::Num: return Value::integer(6);
    case ErrorKind::NA: return Value::integer(7);
    case ErrorKind::GettingData: return Value::integer(8);
    case ErrorKind::Spill: return Value::integer(9);
    case ErrorKind::Connect: return Value::integer(10);
    case ErrorKind::Blocked: return Value::integer(11);
    case ErrorKind::Unknown: return Value::integer(12);
    case ErrorKind::Field: return Value::integer(13);
    case ErrorKind::Calc: return Value::integer(14);
    case ErrorKind::Busy: break;
  }
  return Value::error(ErrorKind::NA);
}

}  // namespace

void register_information_functions(FunctionTable& table) {
  table.add("ISTEXT", ws_istext);
  table.add("ISNUMBER", ws_isnumber);
  table.add("ISLOGICAL", ws_islogical);
  table.add("ISNONTEXT", ws_isnontext);
  table.add("ISBLANK", ws_isblank);
  table.add("ISERROR", ws_iserror);
  table.add("ISERR", ws_iserr);
  table.add("IFERROR", ws_iferror);
  table.add("SWITCH", chosen_value<switch_choice>);
  table.add_reference("IFERROR", iferror_reference);
  table.add_reference("SWITCH", chosen_reference<switch_choice>);
  table.add("TYPE", ws_type);
  table.add("ERROR.TYPE", ws_error_type);
}

}  // namespace quarvid
