// A sheet's own autofilter and the criteria of sheet and table filters.
// Setting or clearing a criterion re-applies the filter at once; nothing is
// re-applied when cells change later.
#include <algorithm>
#include <array>
#include <cmath>

#include "types/date_serial.h"
#include "types/merge_sort.h"
#include "types/number_text.h"
#include "vm/edit_ops.h"
#include "vm/restore_on_throw.h"
#include "vm/sheet_areas.h"
#include "vm/vm.h"

namespace quarvid {

namespace {

std::string no_autofilter(std::string_view key) { return "sheet '" + std::string(key) + "' has no autofilter"; }

std::uint64_t span_width(const CellRange& r) {
  // An inverted range has width 0, which keeps the unsigned subtraction from wrapping. Otherwise
  // both ends count: columns 3 to 5 give 5 - 3 + 1 = 3. The sum is done in 64 bits so the + 1
  // cannot overflow.
  return r.c2 < r.c1 ? 0 : std::uint64_t{r.c2} - r.c1 + 1;
}

// Offsets count from 0 at the range's first column. For columns 3 to 5 the offsets 0, 1 and 2 pass
// and 3 is refused; a range of width 0 accepts none.
bool offset_in_range(std::uint32_t col_offset, const CellRange& r) { return col_offset < span_width(r); }

// Replaces the criterion of the first column with this offset (dropping the
// text kept from the source file) or appends a new column.
void put_filter_column(std::vector<FilterColumn>& columns, std::uint32_t col_offset,
                       const FilterCriterion& criterion) {
  auto it = std::find_if(columns.begin(), columns.end(),
                         [&](const FilterColumn& c) { return c.col_offset == col_offset; });
  if (it != columns.end()) {
    // Overwriting in place keeps the column's position in the list.
    it->criterion = criterion;
    it->source_xml.reset();
    it->col_offset_changed = false;
    return;
  }
  // New columns go at the end, so the list follows the order in which criteria were set, not the
  // order of the offsets.
  FilterColumn column;
  column.col_offset = col_offset;
  column.criterion = criterion;
  columns.push_back(std::move(column));
}

// Removes every column with this offset, where put_filter_column changes just the first, so no
// duplicate is left behind to go on filtering. An offset that is not in the list changes nothing.
void drop_filter_columns(std::vector<FilterColumn>& columns, std::uint32_t col_offset) {
  std::erase_if(columns, [&](const FilterColumn& c) { return c.col_offset == col_offset; });
}

// The declared size has to match the number of texts: with fewer, the remaining entries would be
// empty views that count as listed values. The same holds for kDateGroupings.
constexpr std::array<std::string_view, 6> kFilterOperators = {
    "equal", "notEqual", "greaterThan", "greaterThanOrEqual", "lessThan", "lessThanOrEqual"};
constexpr std::array<std::string_view, 6> kDateGroupings = {"year", "month", "day", "hour", "minute", "second"};

// A top 10 criterion as applications take it: a whole number of items from
// 1 to 500, or a whole percent from 1 to 100. Anything else (0, a negative
// count, NaN or an infinity, a fraction) would be written into a file
// whose readers refuse or repair it.
Status check_top10(const FilterTop10& top10) {
  const double high = top10.percent ? 100 : 500;
  // NaN fails both comparisons and an infinity fails one of them, so neither needs a test of its
  // own. A val of 150 passes as a count but not as a percent, and 2.5 fails because its floor is
  // 2.
  if (top10.val >= 1 && top10.val <= high && std::floor(top10.val) == top10.val) return {};
  std::string message = "val must be a whole number from 1 to ";
  message += top10.percent ? "100 (a percent, with percent=True)" : "500 (a count of items)";
  const double v = top10.val;
  message += ", got " + (std::isfinite(v) && std::fabs(v) < 1e15 ? float_text(v) : float_debug_text(v));
  return for_argument(Status(fail(std::move(message))), "val");
}

// Operator and grouping texts end up in enumerated attributes of the file.
Status check_criterion(const FilterCriterion& criterion) {
  // At most one of the three branches applies, since the criterion holds one alternative at a
  // time. Alternatives not named here pass unchecked.
  if (const auto* custom = std::get_if<FilterCustom>(&criterion)) {
    QV_TRY(for_argument(check_allowed_value("operator", custom->operator_, kFilterOperators), "operator"));
    // The second comparison is optional, and its operator is checked just when there is one.
    if (custom->operator2)
      QV_TRY(for_argument(check_allowed_value("operator2", *custom->operator2, kFilterOperators), "operator2"));
  }
  if (const auto* top10 = std::get_if<FilterTop10>(&criterion)) QV_TRY(check_top10(*top10));
  if (const auto* dates = std::get_if<FilterDateGroup>(&criterion)) {
    for (const DateGroupItem& item : dates->groups)
      QV_TRY(for_argument(check_allowed_value("grouping", item.grouping, kDateGroupings), "grouping"));
  }
  return {};
}

}  // namespace

// An unknown sheet key is not an error here: nothing changes and the result is success. An area
// that check_autofilter_area refuses leaves the present filter as it was. A new filter replaces
// the old one together with its criteria, as it starts with no columns, and no row is hidden or
// shown.
Status Vm::add_autofilter(std::string_view sheet_key, const CellRange& ref) {
  SheetEntry* e = entry(sheet_key);
  if (!e) return {};
  QV_TRY(check_autofilter_area(*e, ref));
  AutoFilter filter{ref, {}};
  // The steps that allocate come before the assignment, so an exception in one of them leaves the
  // old filter in place.
  changes.autofilters_changed.insert(std::string(sheet_key));
  e->autofilter = std::move(filter);
  return {};
}

// Drops the filter and shows every row below its header, whatever had hidden it. An unknown sheet
// or one without a filter is left alone and not marked as changed.
void Vm::remove_autofilter(std::string_view sheet_key) {
  SheetEntry* e = entry(sheet_key);
  if (!e || !e->autofilter) return;
  // Guards the three pieces of state changed below, so that an exception part way cannot leave the
  // filter gone with its rows still hidden.
  RestoreOnThrow keep(e->autofilter, e->hidden.rows, changes.autofilters_changed);
  // A copy, because the reset on the next line destroys the filter that holds the range.
  const CellRange ref = e->autofilter->ref;
  e->autofilter.reset();
  const std::uint32_t last = std::min(ref.r2, kMaxSheetRows);
  // One zero flag per row from ref.r1 + 1 to last: a filter on rows 1 to 10 gives 9 flags for rows
  // 2 to 10. The test keeps the unsigned difference from wrapping when the range has no rows below
  // its header.
  if (last > ref.r1) set_rows_hidden(sheet_key, ref.r1 + 1, std::vector<std::uint8_t>(last - ref.r1, 0));
  changes.autofilters_changed.insert(std::string(sheet_key));
}

// Does not look at the criterion's texts or numbers; set_filter_column_checked does that before it
// calls here. Both refusals come before the first change, so a failed call leaves the sheet
// untouched.
Status Vm::set_filter_column(std::string_view sheet_key, std::uint32_t col_offset, const FilterCriterion& criterion) {
  SheetEntry* e = entry(sheet_key);
  if (!e || !e->autofilter) return fail(no_autofilter(sheet_key));
  AutoFilter& filter = *e->autofilter;
  if (!offset_in_range(col_offset, filter.ref))
    return fail("col_offset " + std::to_string(col_offset) + " out of range (autofilter ref spans " +
                std::to_string(span_width(filter.ref)) + " column(s))");
  // Criterion, hidden rows and change mark belong together: if re-applying throws, all three go
  // back to what they were.
  RestoreOnThrow keep(e->autofilter, e->hidden.rows, changes.autofilters_changed);
  put_filter_column(filter.columns, col_offset, criterion);
  changes.autofilters_changed.insert(std::string(sheet_key));
  reapply_sheet_autofilter(sheet_key);
  return {};
}

// The offset is not held against the filter's width. One without a criterion removes nothing, yet
// the sheet is still marked as changed, the filter re-applied and success returned.
Status Vm::clear_filter_column(std::string_view sheet_key, std::uint32_t col_offset) {
  SheetEntry* e = entry(sheet_key);
  if (!e || !e->autofilter) return fail(no_autofilter(sheet_key));
  RestoreOnThrow keep(e->autofilter, e->hidden.rows, changes.autofilters_changed);
  drop_filter_columns(e->autofilter->columns, col_offset);
  changes.autofilters_changed.insert(std::string(sheet_key));
  reapply_sheet_autofilter(sheet_key);
  return {};
}

namespace {

// The table and its position, refusing a table without a filter.
Result<std::pair<Table*, std::size_t>> filtered_table(SheetEntry* e, std::string_view sheet_key,
                                                      std::string_view table_name) {
  QV_ASSIGN_OR_RETURN(auto found, find_table(e, sheet_key, table_name));
  Table* table = found;
  if (!table->autofilter_ref) return fail("Table '" + std::string(table_name) + "' has no autoFilter");
  // The index comes from pointer subtraction, which requires the found table to be an element of
  // e->tables. The re-apply step takes this index instead of the pointer.
  return std::pair{table, static_cast<std::size_t>(table - e->tables.data())};
}

}  // namespace

// Works as set_filter_column does, but the change is recorded in the table's own edit list and not
// in changes.autofilters_changed.
Status Vm::set_table_filter_column(std::string_view sheet_key, std::string_view table_name,
                                   std::uint32_t col_offset, const FilterCriterion& criterion) {
  QV_ASSIGN_OR_RETURN(auto found, filtered_table(entry(sheet_key), sheet_key, table_name));
  auto [table, position] = found;
  if (!offset_in_range(col_offset, *table->autofilter_ref))
    return fail("col_offset " + std::to_string(col_offset) + " out of range (table autoFilter spans " +
                std::to_string(span_width(*table->autofilter_ref)) + " column(s))");
  // The entry cannot be null here, since filtered_table has already found a table in it.
  SheetEntry& e = *entry(sheet_key);
  // Covers the whole table list, and with it both the criterion and the edit appended below.
  RestoreOnThrow keep(e.tables, e.hidden.rows);
  put_filter_column(table->autofilter_columns, col_offset, criterion);
  // Edits are appended in call order, so setting and later clearing the same column leaves two
  // entries, the clearing one last.
  table->edits.push_back(TableEditSetFilterColumn{criterion, col_offset});
  reapply_table_filters(sheet_key, position);
  return {};
}

Status Vm::clear_table_filter_column(std::string_view sheet_key, std::string_view table_name,
                                     std::uint32_t col_offset) {
  QV_ASSIGN_OR_RETURN(auto found, filtered_table(entry(sheet_key), sheet_key, table_name));
  auto [table, position] = found;
  SheetEntry& e = *entry(sheet_key);
  RestoreOnThrow keep(e.tables, e.hidden.rows);
  drop_filter_columns(table->autofilter_columns, col_offset);
  table->edits.push_back(TableEditRemoveFilterColumn{col_offset});
  reapply_table_filters(sheet_key, position);
  return {};
}

// ---- criteria kept from a file ----------------------------------------------

namespace {

// The rows of `hidden` (spans in any order, possibly overlapping) among rows
// first..last, as ascending disjoint spans.
std::vector<IndexSpan> hidden_rows_within(const std::vector<Span>& hidden, std::uint32_t first, std::uint32_t last) {
  std::vector<IndexSpan> pieces;
  for (const Span& span : hidden) {
    // Clipping a span that lies outside first..last gives a > b, and the span is dropped.
    const std::uint32_t a = std::max(span.first, first), b = std::min(span.last, last);
    if (a <= b) pieces.push_back({a, b});
  }
  // The loop below compares each piece with the last joined span alone, which works only when the
  // pieces ascend by first row.
  merge_sort(pieces, [](const IndexSpan& x, const IndexSpan& y) { return x.first < y.first; });
  std::vector<IndexSpan> joined;
  for (const IndexSpan& piece : pieces) {
    // Touching spans are joined as well as overlapping ones. For rows 3 to 7 and the spans 5-8,
    // 2-3 and 4-4, the sorted pieces 3-3, 4-4 and 5-7 become 3-7. The 64-bit sum keeps the + 1
    // from wrapping.
    if (!joined.empty() && piece.first <= std::uint64_t{joined.back().last} + 1)
      joined.back().last = std::max(joined.back().last, piece.last);
    else
      joined.push_back(piece);
  }
  return joined;
}

// Every kept criterion of one filter gets the same rows, all those hidden below the header,
// because the span list does not tell which column hid a row.
void note_kept_rows(std::vector<FilterColumn>& columns, const CellRange& ref, const std::vector<Span>& hidden) {
  for (FilterColumn& column : columns) {
    auto* kept = std::get_if<FilterKept>(&column.criterion);
    // A column without a criterion element filters nothing.
    if (!kept || kept->element.empty() || ref.r2 <= ref.r1) continue;
    kept->hidden_rows = hidden_rows_within(hidden, ref.r1 + 1, std::min(ref.r2, kMaxSheetRows));
  }
}

}  // namespace

// Records the hidden rows as they stand at the moment of the call, so it has to run before an edit
// hides or shows rows that the kept criteria should account for.
void note_rows_of_kept_criteria(SheetEntry& entry) {
  if (entry.autofilter) note_kept_rows(entry.autofilter->columns, entry.autofilter->ref, entry.hidden.rows);
  for (Table& table : entry.tables)
    if (table.autofilter_ref) note_kept_rows(table.autofilter_columns, *table.autofilter_ref, entry.hidden.rows);
}

// ---- checked edits -----------------------------------------------------------

Status add_autofilter_checked(Vm& vm, std::string_view ref, const std::optional<std::string>& sheet) {
  // The range is parsed before the sheet is resolved, so when both are wrong the caller hears
  // about ref.
  QV_ASSIGN_OR_RETURN(const CellRange range, parse_grid_range_arg(ref, "ref"));
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  return for_argument(vm.add_autofilter(key, range), "ref");
}

Status remove_autofilter_checked(Vm& vm, const std::optional<std::string>& sheet) {
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  vm.remove_autofilter(key);
  return {};
}

Status set_filter_column_checked(Vm& vm, const std::optional<std::string>& table_name, std::uint32_t col_offset,
                                 FilterCriterion criterion, const std::optional<std::string>& sheet) {
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  // Comes before either setter, so a refused criterion changes nothing on the sheet or the table.
  QV_TRY(check_criterion(criterion));
  return table_name ? vm.set_table_filter_column(key, *table_name, col_offset, criterion)
                    : vm.set_filter_column(key, col_offset, criterion);
}

namespace {

// A date group of the file format names its year, and each field lies in its
// calendar range: a file holding another is refused by its readers. Years
// run as far as the 1900 date system's days do, so a two-digit year ("24")
// is caught too.
Status check_date_group_item(const DateGroupItem& item, std::string_view method) {
  // Also guarantees that the year can be dereferenced in the day check further down.
  if (!item.year)
    return for_argument(Status(fail(std::string(method) + " requires year: a date group always names its year")),
                        "year");
  const struct {
    std::string_view name;
    std::optional<std::int64_t> value;
    std::int64_t low, high;
  } fields[] = {
      {"year", item.year, 1900, 9999}, {"month", item.month, 1, 12}, {"day", item.day, 1, 31},
      {"hour", item.hour, 0, 23},      {"minute", item.minute, 0, 59}, {"second", item.second, 0, 59},
  };
  for (const auto& f : fields) {
    // Fields that were not given are skipped; the year is always present by now.
    if (f.value && (*f.value < f.low || *f.value > f.high))
      return for_argument(Status(fail(std::string(f.name) + " must be between " + std::to_string(f.low) + " and " +
                                      std::to_string(f.high) + ", got " + std::to_string(*f.value))),
                          f.name);
  }
  // The day exists in its month, in the calendar of the sheet's day serials
  // (whose February 1900 has a 29th, as the cells the filter matches do).
  if (item.month && item.day) {
    // Must follow the loop, which has proved the month to be 1 to 12. For 2023-02-29 the last day
    // is 28, so the day is refused with "2023-02" in the message. A day given without a month is
    // held to 1 to 31 alone.
    const unsigned last = serial_days_in_month(*item.year, *item.month);
    if (*item.day > last) {
      std::string month = std::to_string(*item.month);
      if (month.size() < 2) month.insert(0, "0");
      return for_argument(Status(fail("day must be between 1 and " + std::to_string(last) + " in " +
                                      std::to_string(*item.year) + "-" + month + ", got " +
                                      std::to_string(*item.day))),
                          "day");
    }
  }
  return {};
}

}  // namespace

Status set_date_group_filter_checked(Vm& vm, const std::optional<std::string>& table_name,
                                     std::uint32_t col_offset, DateGroupItem item,
                                     const std::optional<std::string>& sheet) {
  const std::string_view method = table_name ? "set_table_date_group_filter" : "set_date_group_filter";
  // Tested first so that a call with no field at all gets the general message; one with just a
  // month goes on to be told that the year is required.
  if (!item.year && !item.month && !item.day && !item.hour && !item.minute && !item.second)
    return fail(std::string(method) + " requires at least one of year/month/day/hour/minute/second");
  QV_TRY(check_date_group_item(item, method));
  FilterDateGroup criterion;
  // The criterion holds this single item, so a second call for the same column replaces the
  // earlier date instead of adding to it.
  criterion.groups.push_back(std::move(item));
  return set_filter_column_checked(vm, table_name, col_offset, std::move(criterion), sheet);
}

Status clear_filter_column_checked(Vm& vm, const std::optional<std::string>& table_name, std::uint32_t col_offset,
                                   const std::optional<std::string>& sheet) {
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  // As in set_filter_column_checked, the presence of a table name decides between the table's
  // filter and the sheet's own.
  return table_name ? vm.clear_table_filter_column(key, *table_name, col_offset)
                    : vm.clear_filter_column(key, col_offset);
}

}  // namespace quarvid
