// Vm methods that add and remove a sheet's autofilter and set or clear the
// criteria of sheet and table filters.
#include "binding/edit_args.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/vm.h"

namespace quarvid::py {

namespace {

// The table twins take table_name first; everything else shifts by one.
struct Target {
  // Unset means the sheet's own autofilter; a name picks that table's nested one. The setters pass
  // it on unchanged.
  std::optional<std::string> table;
  std::size_t first = 0;  // index of col_offset
};

// The flag comes from the calling Callable's body and has to agree with its signature: true
// without a leading table_name parameter would read col_offset as the table's name, and false with
// one would read the name as col_offset.
Result<Target> read_target(const Call& c, bool table) {
  Target t;
  if (table) {
    QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
    t.table = std::move(name);
    // Every later argument is read relative to this index, so one setter serves both signatures:
    // val of set_top10 sits at 1 for a sheet and at 2 for a table.
    t.first = 1;
  }
  return t;
}

// Reads the arguments in signature order, so the first bad one decides the failure, and hands a
// single criterion to the checked setter. Nothing on the Vm changes until that last call. The
// other setters below follow the same pattern.
Result<PyRef> set_equality(Call& c, bool table) {
  QV_ASSIGN_OR_RETURN(auto t, read_target(c, table));
  QV_ASSIGN_OR_RETURN(auto col, c.args.u32(t.first));
  QV_ASSIGN_OR_RETURN(auto values, c.args.text_list(t.first + 1));
  // An omitted sheet stays an unset optional and is resolved by the call that receives it, not
  // here.
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(t.first + 2));
  QV_TRY(set_filter_column_checked(c.vm(), t.table, col, FilterValues{std::move(values)}, sheet));
  return none();
}

// Offsets from t.first mirror kCustomParams one to one: operator 1, value 2, and_ 3, operator2 4,
// value2 5, sheet 6. Adding or moving a parameter there means renumbering here.
Result<PyRef> set_custom(Call& c, bool table) {
  QV_ASSIGN_OR_RETURN(auto t, read_target(c, table));
  QV_ASSIGN_OR_RETURN(auto col, c.args.u32(t.first));
  FilterCustom criterion;
  QV_ASSIGN_OR_RETURN(auto op, c.args.text(t.first + 1));
  QV_ASSIGN_OR_RETURN(auto value, c.args.text(t.first + 2));
  // The default is given here as a bool and in kCustomParams as the text "True"; the two have to
  // stay equal, or the shown signature would promise another joining than the one applied.
  QV_ASSIGN_OR_RETURN(auto and_, bool_or(c, t.first + 3, true));
  // operator2 and value2 are read independently, so one may arrive without the other; both are
  // passed on as they are, and this function does not pair them.
  QV_ASSIGN_OR_RETURN(auto op2, c.args.opt_text(t.first + 4));
  QV_ASSIGN_OR_RETURN(auto value2, c.args.opt_text(t.first + 5));
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(t.first + 6));
  // The trailing underscores are needed because operator and and are reserved words in C++.
  criterion.operator_ = std::move(op);
  criterion.value = std::move(value);
  criterion.and_ = and_;
  criterion.operator2 = std::move(op2);
  criterion.value2 = std::move(value2);
  QV_TRY(set_filter_column_checked(c.vm(), t.table, col, std::move(criterion), sheet));
  return none();
}

// The criterion carries no data, so sheet follows col_offset directly, at offset 1.
Result<PyRef> set_blank(Call& c, bool table) {
  QV_ASSIGN_OR_RETURN(auto t, read_target(c, table));
  QV_ASSIGN_OR_RETURN(auto col, c.args.u32(t.first));
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(t.first + 1));
  QV_TRY(set_filter_column_checked(c.vm(), t.table, col, FilterBlank{}, sheet));
  return none();
}

// Takes val, top and percent in that order from Python, with top defaulting to True and percent to
// False, so a call with val alone asks for the top val items.
Result<PyRef> set_top10(Call& c, bool table) {
  QV_ASSIGN_OR_RETURN(auto t, read_target(c, table));
  QV_ASSIGN_OR_RETURN(auto col, c.args.u32(t.first));
  // Read as a double, so a value such as 2.5 gets past this line; the limits on val are not
  // applied in this function.
  QV_ASSIGN_OR_RETURN(auto val, c.args.f64(t.first + 1));
  QV_ASSIGN_OR_RETURN(auto top, bool_or(c, t.first + 2, true));
  QV_ASSIGN_OR_RETURN(auto percent, bool_or(c, t.first + 3, false));
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(t.first + 4));
  // The braces follow the struct's field order, not the argument order. top and percent are both
  // bools, so swapping them would still compile and silently turn "top 10 items" into "bottom 10
  // percent".
  QV_TRY(set_filter_column_checked(c.vm(), t.table, col, FilterTop10{top, percent, val}, sheet));
  return none();
}

// Collects up to six optional calendar fields into one DateGroupItem. An omitted field stays unset
// rather than becoming 0, which matters because 0 is a real hour, minute and second.
Result<PyRef> set_date_group(Call& c, bool table) {
  QV_ASSIGN_OR_RETURN(auto t, read_target(c, table));
  QV_ASSIGN_OR_RETURN(auto col, c.args.u32(t.first));
  DateGroupItem item;
  // The year is read as a signed number and the five smaller fields as unsigned ones, which is why
  // it stands outside the loop.
  QV_ASSIGN_OR_RETURN(auto year, c.args.opt_i32(t.first + 1));
  item.year = year;
  // The order of these pointers is the order of the parameters in kDateGroupParams. Swapping two
  // entries would compile, as all have the same type, and would store a month as a day, for
  // instance.
  std::optional<std::uint32_t>* fields[] = {&item.month, &item.day, &item.hour, &item.minute, &item.second};
  for (std::size_t i = 0; i < 5; ++i) {
    // For a sheet, month to second are arguments 2 to 6; for a table, 3 to 7. The loop bound has
    // to equal the length of the array above.
    QV_ASSIGN_OR_RETURN(auto field, c.args.opt_u32(t.first + 2 + i));
    *fields[i] = field;
  }
  // Offset 7 is the year's 1 plus the five looped fields plus one. The fallback "day" repeats the
  // default shown in kDateGroupParams.
  QV_ASSIGN_OR_RETURN(auto grouping, text_or(c, t.first + 7, "day"));
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(t.first + 8));
  item.grouping = std::move(grouping);
  // Date groups have a checked setter of their own, taking the item itself, where the other
  // criteria share set_filter_column_checked.
  QV_TRY(set_date_group_filter_checked(c.vm(), t.table, col, std::move(item), sheet));
  return none();
}

// Takes the same leading arguments as the setters but no criterion; the column's offset alone says
// what to remove.
Result<PyRef> clear_column(Call& c, bool table) {
  QV_ASSIGN_OR_RETURN(auto t, read_target(c, table));
  QV_ASSIGN_OR_RETURN(auto col, c.args.u32(t.first));
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(t.first + 1));
  QV_TRY(clear_filter_column_checked(c.vm(), t.table, col, sheet));
  return none();
}

// Builds the signature that matches read_target with the same flag. The list is taken by value, so
// the shared constants below keep their sheet form: kTop10Params stays at five parameters while
// its table twin gets six, table_name first.
std::vector<Param> with_table(std::vector<Param> params, bool table) {
  if (table) params.insert(params.begin(), Param{"table_name"});
  return params;
}

// Shared by the sheet method and its table twin. These lists have to stand above the Callables
// that copy them, since objects of one source file that need initializing at run time are built in
// the order of their definitions.
const std::vector<Param> kCustomParams = {{"col_offset"}, {"operator"},         {"value"},        {"and_", "True"},
                                          {"operator2", "None"}, {"value2", "None"}, {"sheet", "None"}};
// set_top10 reads by position, so this order is binding: val 1, top 2, percent 3 and sheet 4 after
// col_offset.
const std::vector<Param> kTop10Params = {
    {"col_offset"}, {"val"}, {"top", "True"}, {"percent", "False"}, {"sheet", "None"}};
// Nine parameters, read by set_date_group at offsets 0 to 8. The quotes inside the default of
// grouping are part of the text, so the signature shows it as a Python string.
const std::vector<Param> kDateGroupParams = {{"col_offset"},     {"year", "None"},   {"month", "None"},
                                             {"day", "None"},    {"hour", "None"},   {"minute", "None"},
                                             {"second", "None"}, {"grouping", "\"day\""}, {"sheet", "None"}};

}  // namespace

// Takes a range address instead of a column and always concerns a sheet, so it reads its arguments
// directly, without read_target.
const Callable kVmAddAutofilter{
    .sig = {"Vm", "add_autofilter", {{"ref"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Turn on a standalone autofilter over ref (header row included) with no column filtered yet; "
           "replaces any existing autofilter of the sheet, since a sheet has at most one, and leaves rows "
           "hidden by the old one hidden; independent of any table's nested autofilter, and refused over a "
           "table (a table filters itself: use the set_table_* methods). Raises ValueError for a bad address "
           "or one reaching past the sheet, a range that meets a table, or an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto ref, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // Both arguments have been converted by now, so one of the wrong type is refused before the
      // old autofilter is replaced.
      QV_TRY(add_autofilter_checked(c.vm(), ref, sheet));
      return none();
    }};

// sheet is the sole parameter, hence index 0.
const Callable kVmRemoveAutofilter{
    .sig = {"Vm", "remove_autofilter", {{"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Turn the sheet's autofilter off, a no-op when there is none; shows every data row of the former "
           "range again, including rows hidden for another reason, since hidden rows do not record why they "
           "were hidden. Raises ValueError for an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(0));
      QV_TRY(remove_autofilter_checked(c.vm(), sheet));
      return none();
    }};

// The signature has no table_name, so the body passes false and col_offset is argument 0. The
// other sheet methods below pair the two in the same way.
const Callable kVmSetEqualityFilter{
    .sig = {"Vm", "set_equality_filter", {{"col_offset"}, {"values"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Keep only the rows whose cell display text equals one of values exactly; replaces any criterion "
           "already set on the column; re-evaluates all data rows from all active columns together, once, at "
           "the call. col_offset is 0-based from the range's left edge (unlike the 1-based field number of "
           "the VBA AutoFilter method). Raises ValueError when the sheet has no autofilter, col_offset is "
           "outside its range, or the sheet is unknown.",
    .body = [](Call& c) { return set_equality(c, false); }};

// Copies kCustomParams as it stands; a change to that list also reaches set_table_custom_filter.
const Callable kVmSetCustomFilter{
    .sig = {"Vm", "set_custom_filter", kCustomParams},
    .borrow = Borrow::Exclusive,
    .doc = "Filter by one or two comparisons. operator is one of \"equal\", \"notEqual\", \"greaterThan\", "
           "\"greaterThanOrEqual\", \"lessThan\", \"lessThanOrEqual\"; a range such as between 10 and 20 is "
           "two conditions joined by and_. Comparisons are numeric when both sides are numbers and textual "
           "otherwise; value is text, read as a number when it parses as one. and_ joins the two conditions "
           "by AND (default) or OR; operator2 and value2 form the optional second condition, used when both "
           "are given. Re-evaluation as set_equality_filter. Raises ValueError as set_equality_filter does, "
           "and for an operator outside the list.",
    .body = [](Call& c) { return set_custom(c, false); }};

const Callable kVmSetBlankFilter{
    .sig = {"Vm", "set_blank_filter", {{"col_offset"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Keep only the rows whose cell is blank (no value, or an empty text); re-evaluation and "
           "ValueError as set_equality_filter.",
    .body = [](Call& c) { return set_blank(c, false); }};

const Callable kVmSetTop10Filter{
    .sig = {"Vm", "set_top10_filter", kTop10Params},
    .borrow = Borrow::Exclusive,
    .doc = "Keep the top (or, with top False, the bottom) val items of the column, or val percent of its "
           "rows with percent True, computed once from the column's current numeric values over the data "
           "rows; rows tied with the last kept value stay. val is a whole number from 1 to 500 items, "
           "or from 1 to 100 with percent True, as applications take it. Re-evaluation as "
           "set_equality_filter. Raises ValueError (before anything changes) for any other val, and as "
           "set_equality_filter does.",
    .body = [](Call& c) { return set_top10(c, false); }};

const Callable kVmSetDateGroupFilter{
    .sig = {"Vm", "set_date_group_filter", kDateGroupParams},
    .borrow = Borrow::Exclusive,
    .doc = "Keep the rows whose date matches one calendar bucket: every given field must match and an "
           "omitted field matches anything (year=2024, month=1 matches every day of January 2024). year is "
           "required, as the file format's date groups always name one; the fields lie in their calendar "
           "ranges: year 1900 to 9999, month 1 to 12, day 1 to 31 (with a month, a day it has: "
           "2024-02-29 but not 2023-02-29), hour 0 to 23, minute and second 0 to 59. "
           "One bucket per call, replacing the column's criterion. grouping is the granularity label stored "
           "for the file format (\"year\", \"month\", \"day\", \"hour\", \"minute\" or \"second\") "
           "and does not decide which fields are compared. Raises ValueError (before anything changes) when "
           "no field is given, year is missing, a field is outside its range or grouping outside that list, "
           "the sheet has no autofilter, col_offset is outside its range, or the sheet is unknown.",
    .body = [](Call& c) { return set_date_group(c, false); }};

// Removes one column's criterion, unlike remove_autofilter, which takes the whole filter away.
const Callable kVmClearFilterColumn{
    .sig = {"Vm", "clear_filter_column", {{"col_offset"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Remove the column's criterion and keep the autofilter and the other columns' criteria; a no-op "
           "when the column has none; re-evaluates the rows from the remaining columns. Raises ValueError "
           "when the sheet has no autofilter or is unknown.",
    .body = [](Call& c) { return clear_column(c, false); }};

// with_table(..., true) in the signature and true in the body belong together: table_name becomes
// argument 0, col_offset 1, values 2 and sheet 3. Each table twin below keeps this pairing.
const Callable kVmSetTableEqualityFilter{
    .sig = {"Vm", "set_table_equality_filter", with_table({{"col_offset"}, {"values"}, {"sheet", "None"}}, true)},
    .borrow = Borrow::Exclusive,
    .doc = "set_equality_filter applied to the nested autofilter of the table table_name (matched by display "
           "name or name) instead of the sheet's own. Raises ValueError when the table does not exist or has "
           "no autofilter, col_offset is outside its range, or the sheet is unknown.",
    .body = [](Call& c) { return set_equality(c, true); }};

const Callable kVmSetTableCustomFilter{
    .sig = {"Vm", "set_table_custom_filter", with_table(kCustomParams, true)},
    .borrow = Borrow::Exclusive,
    .doc = "set_custom_filter applied to the nested autofilter of the table table_name instead of the "
           "sheet's own. Raises ValueError when the table does not exist or has no autofilter, col_offset is "
           "outside its range, an operator is outside the list, or the sheet is unknown.",
    .body = [](Call& c) { return set_custom(c, true); }};

const Callable kVmSetTableBlankFilter{
    .sig = {"Vm", "set_table_blank_filter", with_table({{"col_offset"}, {"sheet", "None"}}, true)},
    .borrow = Borrow::Exclusive,
    .doc = "set_blank_filter applied to the nested autofilter of the table table_name instead of the "
           "sheet's own. Raises ValueError when the table does not exist or has no autofilter, col_offset is "
           "outside its range, or the sheet is unknown.",
    .body = [](Call& c) { return set_blank(c, true); }};

// Same list and same setter as the sheet method, so defaults and argument checks cannot drift
// apart between the two.
const Callable kVmSetTableTop10Filter{
    .sig = {"Vm", "set_table_top10_filter", with_table(kTop10Params, true)},
    .borrow = Borrow::Exclusive,
    .doc = "set_top10_filter applied to the nested autofilter of the table table_name instead of the "
           "sheet's own. Raises ValueError for a val set_top10_filter refuses, when the table does not "
           "exist or has no autofilter, col_offset is outside its range, or the sheet is unknown.",
    .body = [](Call& c) { return set_top10(c, true); }};

const Callable kVmSetTableDateGroupFilter{
    .sig = {"Vm", "set_table_date_group_filter", with_table(kDateGroupParams, true)},
    .borrow = Borrow::Exclusive,
    .doc = "set_date_group_filter applied to the nested autofilter of the table table_name instead of the "
           "sheet's own. Raises ValueError when no date field is given, year is missing, a field is outside "
           "its range, grouping is outside the list, the table does not exist or has no autofilter, "
           "col_offset is outside its range, or the sheet is unknown.",
    .body = [](Call& c) { return set_date_group(c, true); }};

// The leading table_name moves col_offset to 1 and sheet to 2, which clear_column allows for
// through t.first.
const Callable kVmClearTableFilterColumn{
    .sig = {"Vm", "clear_table_filter_column", with_table({{"col_offset"}, {"sheet", "None"}}, true)},
    .borrow = Borrow::Exclusive,
    .doc = "clear_filter_column applied to the nested autofilter of the table table_name instead of the "
           "sheet's own. Raises ValueError when the table does not exist or has no autofilter, or the sheet "
           "is unknown.",
    .body = [](Call& c) { return clear_column(c, true); }};

}  // namespace quarvid::py
