// The built-in table and its dispatch, with the built-ins about values as
// such: arrays and their bounds, the kind tests and names, IIf and the clock.
#include "vm/vba/builtins.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "types/checked_math.h"
#include "types/clock.h"
#include "vm/vba/builtin_support.h"
#include "vm/vba/values.h"
#include "vm/vba/worksheet_functions.h"

namespace quarvid::vba {

// A name can be registered once across all families; a second registration throws instead of
// quietly replacing the first function.
void BuiltinTable::add(std::string_view name, BuiltinFn fn) {
  if (!functions_.emplace(name, fn).second) throw InternalError("built-in registered twice");
}

// The lookup compares names exactly, so the caller must pass them in lower case already; "UBound"
// would not be found.
BuiltinFn BuiltinTable::find(std::string_view name) const {
  const auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : it->second;
}

Status require_args(BuiltinArgs args, std::size_t count, std::string_view message) {
  if (args.size() < count) return fail(std::string(message));
  return {};
}

Result<std::uint64_t> count_arg(const Value& v) {
  QV_ASSIGN_OR_RETURN(const double x, value_to_number(v));
  return saturating_u64(x);  // truncates; negative and NaN give 0
}

// For a Str the result points into v and must not be used once v is moved from or destroyed; any
// other kind yields a text the result owns.
Result<TextArg> text_arg(const Value& v) {
  if (v.is_str()) return TextArg::shared(v.as_str());
  QV_ASSIGN_OR_RETURN(std::string text, value_to_text_checked(v));
  return TextArg::owned(std::move(text));
}

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The day serial of 1 January 1970, which turns days counted from that date into day serials.
constexpr std::int64_t kSerialOf1970 = 25569;

// Moves the values out of the arguments instead of copying them, so args hold moved-from values
// afterwards. Without arguments the result is an array with no elements.
Result<Value> vba_array(BuiltinArgs args) {
  std::vector<Value> items(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return Value::vba_array(VbaArray::from_vec(std::move(items)));
}

// UBound and LBound: a flat Array has bounds 0 and count - 1 whatever the
// dimension asked for; a VbaArray is asked for its dimension (1 when
// omitted, truncated, anything below 1 being 0 and so out of range).
Result<Value> array_bound(BuiltinArgs args, bool upper) {
  QV_TRY(require_args(args, 1, upper ? "UBound requires 1 argument" : "LBound requires 1 argument"));
  const Value& target = args[0];
  if (target.is_array()) {
    // The count becomes signed before 1 is taken off, so an empty array gives -1 rather than a
    // huge unsigned number.
    return Value::integer(upper ? static_cast<std::int64_t>(target.as_array().size()) - 1 : 0);
  }
  if (!target.is_vba_array()) {
    return fail(upper ? "UBound: argument is not an array" : "LBound: argument is not an array");
  }
  std::uint32_t dimension = 1;
  if (args.size() > 1) {
    QV_ASSIGN_OR_RETURN(const double d, value_to_number(args[1]));
    dimension = saturating_u32(d);
  }
  const VbaArray& array = target.as_vba_array();
  QV_ASSIGN_OR_RETURN(const std::int64_t bound, upper ? array.ubound(dimension) : array.lbound(dimension));
  return Value::integer(bound);
}

Result<Value> vba_ubound(BuiltinArgs args) { return array_bound(args, true); }
Result<Value> vba_lbound(BuiltinArgs args) { return array_bound(args, false); }

Result<Value> vba_is_array(BuiltinArgs args) {
  return Value::boolean(!args.empty() && (args[0].is_array() || args[0].is_vba_array()));
}
Result<Value> vba_is_empty(BuiltinArgs args) { return Value::boolean(args.empty() || args[0].is_empty()); }
Result<Value> vba_is_null(BuiltinArgs args) { return Value::boolean(!args.empty() && args[0].is_null()); }

Result<Value> vba_type_name(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "TypeName requires 1 argument"));
  // Indexed by the number of the value's kind, so the entries must stay in the order of the kinds.
  // A new or moved kind needs the same change here and in kTypes below, or the lookup gives a
  // wrong entry or reads past the end.
  static constexpr const char* kNames[] = {"Long",  "Double", "String", "Boolean",   "Date",     "Error",
                                           "Empty", "Null",   "Variant()", "Variant()", "Object"};
  return Value::str(kNames[static_cast<std::size_t>(args[0].kind())]);
}

Result<Value> vba_var_type(BuiltinArgs args) {
  QV_TRY(require_args(args, 1, "VarType requires 1 argument"));
  static constexpr std::int64_t kTypes[] = {3, 5, 8, 11, 7, 10, 0, 1, 8204, 8204, 0};
  return Value::integer(kTypes[static_cast<std::size_t>(args[0].kind())]);
}

// Both branches were evaluated before the call: IIf is not lazy.
Result<Value> vba_iif(BuiltinArgs args) {
  QV_TRY(require_args(args, 3, "IIf requires 3 arguments"));
  // Both branches of the conditional are lvalues, so it picks one argument by reference and only
  // that one is moved from; the other stays for the caller to release.
  return std::move(value_truthy(args[0]) ? args[1] : args[2]);
}

// The clock in UTC, whole seconds (a reading before 1970 counts as 1970).
struct ClockDay {
  std::int64_t day;    // the day serial
  double time_of_day;  // fraction of a day
};

// Splits one clock reading into day and time: 90000 seconds is 1 day and 3600 seconds, so day
// 25570 and time 3600/86400, about 0.0417. Clamping to 0 first keeps the remainder from going
// negative.
ClockDay clock_day() {
  const std::int64_t seconds = std::max<std::int64_t>(clock_now().seconds, 0);
  return ClockDay{seconds / kSecondsPerDay + kSerialOf1970,
                  static_cast<double>(seconds % kSecondsPerDay) / static_cast<double>(kSecondsPerDay)};
}

Result<Value> vba_now(BuiltinArgs) {
  // One reading serves both parts; taking day and time from separate readings could pair the old
  // day with the new time at midnight.
  const ClockDay now = clock_day();
  return Value::floating(static_cast<double>(now.day) + now.time_of_day);
}
Result<Value> vba_date(BuiltinArgs) { return Value::date(clock_day().day); }
Result<Value> vba_time(BuiltinArgs) { return Value::floating(clock_day().time_of_day); }

// Built on the first call and constant from then on; the language makes that first construction
// run once even when threads race for it. A name used by two families throws here, at the first
// lookup, not at program start.
const BuiltinTable& builtin_table() {
  static const BuiltinTable table = [] {
    BuiltinTable t;
    add_text_builtins(t);
    add_number_builtins(t);
    add_value_builtins(t);
    return t;
  }();
  return table;
}

}  // namespace

// The names are literals because the table keeps only views of them, and lower case because find
// matches exactly.
void add_value_builtins(BuiltinTable& table) {
  table.add("array", vba_array);
  table.add("ubound", vba_ubound);
  table.add("lbound", vba_lbound);
  table.add("isarray", vba_is_array);
  table.add("isempty", vba_is_empty);
  table.add("isnull", vba_is_null);
  table.add("typename", vba_type_name);
  table.add("vartype", vba_var_type);
  table.add("iif", vba_iif);
  table.add("now", vba_now);
  table.add("date", vba_date);
  table.add("time", vba_time);
}

BuiltinFn find_builtin(std::string_view name) { return builtin_table().find(name); }

// The table is asked first, so a built-in wins over the prefix rule. Otherwise "wsf_sum" is passed
// on as "sum" with the same arguments, and a name that fits neither way fails with its own text.
Result<Value> call_builtin_values(std::string_view name, BuiltinArgs args) {
  if (BuiltinFn fn = find_builtin(name)) return fn(args);
  constexpr std::string_view kWorksheetPrefix = "wsf_";
  if (name.starts_with(kWorksheetPrefix)) {
    return call_worksheet_function(name.substr(kWorksheetPrefix.size()), args);
  }
  return fail("Unknown VBA function: '" + std::string(name) + "'");
}

}  // namespace quarvid::vba
