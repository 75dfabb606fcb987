// Re-applying a filter: every data row of the range is tested against all
// filtered columns together and then hidden or shown.
#include <cmath>

#include "types/flat_map.h"

#include "types/checked_math.h"
#include "types/compare_op.h"
#include "types/conversions.h"
#include "types/date_serial.h"
#include "types/merge_sort.h"
#include "types/number_text.h"
#include "vm/edit_ops.h"
#include "vm/hidden_spans.h"
#include "vm/vm.h"

namespace quarvid {

namespace {

// The operator names of a custom filter; none for an unknown name.
std::optional<CompareOp> filter_operator(std::string_view name) {
  if (name == "equal") return CompareOp::Eq;
  if (name == "notEqual") return CompareOp::Ne;
  if (name == "greaterThan") return CompareOp::Gt;
  if (name == "greaterThanOrEqual") return CompareOp::Ge;
  if (name == "lessThan") return CompareOp::Lt;
  if (name == "lessThanOrEqual") return CompareOp::Le;
  return std::nullopt;
}

// One comparison with its operand read once. A filter reads cells by the
// general conversions: as their number when they have one and the operand is
// a number, else as their text.
struct Comparison {
  std::optional<CompareOp> op;  // none: an unknown operator, which matches nothing
  std::string operand;
  std::optional<double> operand_number;

  Comparison(std::string_view op_name, std::string_view operand_text)
      : op(filter_operator(op_name)), operand(operand_text), operand_number(parse_decimal_float(operand_text)) {}

  bool matches(const Value& cell, std::string& buffer) const {
    if (!op) return false;
    if (operand_number) {
      if (auto n = value_number(cell)) return compare_with(*op, *n, *operand_number);
    }
    // Byte order: std::string_view compares as unsigned chars.
    return compare_with(*op, value_text_view(cell, buffer), std::string_view(operand));
  }
};

// Calendar fields of a day serial with a time fraction.
struct DateFields {
  std::int64_t year;
  std::int64_t month, day, hour, minute, second;
};

DateFields date_fields(double v) {
  const double whole = std::floor(v);
  const YearMonthDay ymd = serial_to_ymd(saturating_i64(whole));
  const std::int64_t t = saturating_i64(std::round((v - whole) * 86400.0));
  return DateFields{ymd.year, ymd.month, ymd.day, t / 3600, (t % 3600) / 60, t % 60};
}

bool item_matches(const DateGroupItem& item, const DateFields& f) {
  auto same = [](const auto& want, std::int64_t have) { return !want || std::int64_t{*want} == have; };
  return same(item.year, f.year) && same(item.month, f.month) && same(item.day, f.day) &&
         same(item.hour, f.hour) && same(item.minute, f.minute) && same(item.second, f.second);
}

// Whether the cell's date and time match one of the items; a cell without a
// number matches none.
bool date_matches(const std::vector<DateGroupItem>& groups, const Value& cell) {
  if (groups.empty()) return false;
  const auto n = value_number(cell);
  if (!n) return false;
  const DateFields fields = date_fields(*n);
  for (const DateGroupItem& item : groups)
    if (item_matches(item, fields)) return true;
  return false;
}

// One filtered column, ready to test cells.
struct ColumnTest {
  std::uint64_t column = 0;  // absolute; beyond the column numbers reads as Empty
  const FilterCriterion* criterion = nullptr;
  FlatSet<std::string> values;  // Values
  std::vector<Comparison> comparisons;      // Custom: one or two
  bool join_and = false;
  std::optional<double> threshold;  // Top10
  // Kept: the rows it keeps hidden, and the first of them not passed yet
  // (rows are tested in ascending order).
  const std::vector<IndexSpan>* kept_rows = nullptr;
  mutable std::size_t next_kept = 0;

  bool passes(std::uint32_t row, const Value& cell, std::string& buffer) const {
    switch (criterion->index()) {
      case 0: {
        const auto& accepted = std::get<FilterValues>(*criterion);
        const std::string_view text = value_text_view(cell, buffer);
        return values.contains(text) || (accepted.blank && text.empty()) || date_matches(accepted.groups, cell);
      }
      case 1: {
        const bool first = comparisons[0].matches(cell, buffer);
        if (comparisons.size() == 1) return first;
        const bool second = comparisons[1].matches(cell, buffer);
        return join_and ? first && second : first || second;
      }
      case 2: return value_text_view(cell, buffer).empty();
      case 3: {
        const auto& top10 = std::get<FilterTop10>(*criterion);
        const auto n = value_number(cell);
        if (!n || !threshold) return false;
        return top10.top ? *n >= *threshold : *n <= *threshold;
      }
      case 4: return date_matches(std::get<FilterDateGroup>(*criterion).groups, cell);
      default: {
        const std::vector<IndexSpan>& rows = *kept_rows;
        while (next_kept < rows.size() && rows[next_kept].last < row) ++next_kept;
        return next_kept == rows.size() || row < rows[next_kept].first;
      }
    }
  }
};

// The k-th largest (top) or smallest number of the column's data rows; none
// when no cell converts. NaN has no place in the order and is left out.
std::optional<double> top10_threshold(FilterCellReader cell, const FilterTop10& top10, std::uint64_t column,
                                      std::uint32_t first_row, std::uint32_t last_row) {
  std::vector<double> numbers;
  for (std::uint64_t r = first_row; r <= last_row; ++r) {
    const auto n = value_number(cell(static_cast<std::uint32_t>(r), column));
    if (n && !std::isnan(*n)) numbers.push_back(*n);
  }
  if (numbers.empty()) return std::nullopt;
  merge_sort(numbers, [](double a, double b) { return a < b; });
  const std::uint64_t n = numbers.size();
  const double wanted = top10.percent ? std::ceil(static_cast<double>(n) * (top10.val / 100.0)) : top10.val;
  std::uint64_t k = saturating_u64(wanted);
  k = std::clamp<std::uint64_t>(k, 1, n);
  return top10.top ? numbers[n - k] : numbers[k - 1];
}

}  // namespace

std::vector<std::uint8_t> rows_filtered_out(const CellRange& range, const std::vector<FilterColumn>& columns,
                                            FilterCellReader cell) {
  // Rows past the last sheet row cannot be hidden meaningfully; never loop over them.
  const std::uint32_t last_row = std::min(range.r2, kMaxSheetRows);
  if (last_row <= range.r1) return {};
  const std::uint32_t first_row = range.r1 + 1;

  std::vector<ColumnTest> tests(columns.size());
  FlatMap<std::uint32_t, std::optional<double>> thresholds;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ColumnTest& t = tests[i];
    t.column = std::uint64_t{range.c1} + columns[i].col_offset;
    t.criterion = &columns[i].criterion;
    if (const auto* v = std::get_if<FilterValues>(t.criterion)) {
      t.values.insert(v->values.begin(), v->values.end());
    } else if (const auto* c = std::get_if<FilterCustom>(t.criterion)) {
      t.comparisons.emplace_back(c->operator_, c->value);
      if (c->operator2 && c->value2) t.comparisons.emplace_back(*c->operator2, *c->value2);
      t.join_and = c->and_;
    } else if (const auto* top10 = std::get_if<FilterTop10>(t.criterion)) {
      thresholds[columns[i].col_offset] = top10_threshold(cell, *top10, t.column, first_row, last_row);
    } else if (const auto* kept = std::get_if<FilterKept>(t.criterion)) {
      t.kept_rows = &kept->hidden_rows;
    }
  }
  // A later top-10 column with the same offset replaces an earlier threshold.
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (std::holds_alternative<FilterTop10>(columns[i].criterion)) tests[i].threshold = thresholds[columns[i].col_offset];

  std::vector<std::uint8_t> hidden(last_row - first_row + 1, 0);
  std::string buffer;
  for (std::uint32_t r = first_row;; ++r) {
    for (const ColumnTest& t : tests) {
      if (!t.passes(r, cell(r, t.column), buffer)) {
        hidden[r - first_row] = 1;
        break;
      }
    }
    if (r == last_row) break;
  }
  return hidden;
}

void reapply_filter(SheetEntry& entry, const CellRange& range, const std::vector<FilterColumn>& columns) {
  static const Value kEmpty;
  const Sheet& sheet = entry.cells;
  const std::vector<std::uint8_t> hidden =
      rows_filtered_out(range, columns, [&](std::uint32_t row, std::uint64_t column) -> const Value& {
        return column > UINT32_MAX ? kEmpty : sheet.value_ref(row, static_cast<std::uint32_t>(column));
      });
  if (!hidden.empty()) set_rows_hidden(entry.hidden.rows, range.r1 + 1, hidden);
}

bool custom_filter_matches(std::string_view op, std::string_view operand, const Value& cell) {
  std::string buffer;
  return Comparison(op, operand).matches(cell, buffer);
}

void Vm::reapply_sheet_autofilter(std::string_view sheet_key) {
  SheetEntry* e = entry(sheet_key);
  if (e && e->autofilter) reapply_filter(*e, e->autofilter->ref, e->autofilter->columns);
}

void Vm::reapply_table_filters(std::string_view sheet_key, std::size_t table_position) {
  SheetEntry* e = entry(sheet_key);
  if (!e || table_position >= e->tables.size()) return;
  const Table& table = e->tables[table_position];
  if (table.autofilter_ref) reapply_filter(*e, *table.autofilter_ref, table.autofilter_columns);
}

}  // namespace quarvid
