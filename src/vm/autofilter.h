// A sheet's or table's autofilter and its column criteria.
//
// Criteria are stored exactly as given (operators, values, counts and date
// fields are never normalised or checked); their meaning is decided only when
// the filter is applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/cell_range.h"
#include "types/index_shift.h"

namespace quarvid {

// One item of a date-group criterion: a present field must match, an absent
// field matches anything. `grouping` is the file format's granularity label
// ("day", "month", ...), kept for writing back and never used for matching.
struct DateGroupItem {
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> month;
  std::optional<std::uint32_t> day;
  std::optional<std::uint32_t> hour;
  std::optional<std::uint32_t> minute;
  std::optional<std::uint32_t> second;
  std::string grouping;
  bool operator==(const DateGroupItem&) const = default;
};

// The row passes when the cell's text equals one of `values`. A criterion
// read from a file may also let blank cells through, and cells whose date
// matches one of `groups`, all in one list of accepted items: the row passes
// when any of them accepts it.
struct FilterValues {
  std::vector<std::string> values;
  bool blank = false;
  std::vector<DateGroupItem> groups;
  bool operator==(const FilterValues&) const = default;
};

// One or two comparisons, joined by "and" when `and_` is set, else by "or".
struct FilterCustom {
  std::string operator_;
  std::string value;
  bool and_ = false;
  std::optional<std::string> operator2;
  std::optional<std::string> value2;
  bool operator==(const FilterCustom&) const = default;
};

// The row passes when the cell is blank.
struct FilterBlank {
  bool operator==(const FilterBlank&) const = default;
};

// The largest (`top`) or smallest `val` numbers, or `val` percent of them.
struct FilterTop10 {
  bool top = true;
  bool percent = false;
  double val = 0;
  bool operator==(const FilterTop10&) const = default;
};

// The row passes when the cell's date and time match one item.
struct FilterDateGroup {
  std::vector<DateGroupItem> groups;
  bool operator==(const FilterDateGroup&) const = default;
};

// A criterion read from a file that the model does not evaluate (a dynamic,
// colour or icon filter, date groups of another calendar, ...): kept as
// written, so a save writes it back and applications apply it again. Which
// rows it hides cannot be told, so the rows hidden when the file was loaded
// (in the filter's data rows) stand for them: a re-application keeps them
// hidden while the criterion stays, and never shows a row the criterion may
// hide. A row an evaluated criterion hid may then stay hidden after that
// criterion goes; telling the two apart would need the criterion.
struct FilterKept {
  std::string element;  // local name of the criterion element ("dynamicFilter"); empty without one
  std::string xml;      // the filterColumn element's content, as written
  std::vector<IndexSpan> hidden_rows;  // ascending, disjoint; follow row inserts and deletes
  bool operator==(const FilterKept&) const = default;
};

// The test of one filtered column; the alternatives are in their fixed kind
// order (values, custom, blank, top10, date_group, other).
using FilterCriterion =
    std::variant<FilterValues, FilterCustom, FilterBlank, FilterTop10, FilterDateGroup, FilterKept>;

// "values", "custom", "blank", "top10", "date_group" or "other": the kind's
// name in the Python dict form of a column.
inline std::string_view filter_criterion_type_name(const FilterCriterion& criterion) {
  static constexpr std::string_view kNames[] = {"values", "custom", "blank", "top10", "date_group", "other"};
  return kNames[criterion.index()];
}

// One filtered column of a filter range.
struct FilterColumn {
  std::uint32_t col_offset = 0;  // 0-based, from the filter range's first column
  FilterCriterion criterion;
  // The column's <filterColumn> element exactly as read; absent for a column
  // set since loading. Replacing the criterion drops it.
  std::optional<std::string> source_xml;
  bool hidden_button = false;  // written as hiddenButton="1"
  bool show_button = true;     // false is written as showButton="0"
  // A structural edit moved the column to another offset since loading; the
  // writer then replaces the colId of `source_xml`.
  bool col_offset_changed = false;
  bool operator==(const FilterColumn&) const = default;
};

// How many of `columns` hold a criterion: a column kept without a criterion
// element carries only its button flags. An edit that lowers the count took
// a criterion from the filter, whose rows are then filtered again by the
// criteria left, as applications do.
inline std::size_t criteria_count(const std::vector<FilterColumn>& columns) {
  std::size_t n = 0;
  for (const FilterColumn& column : columns) {
    const auto* kept = std::get_if<FilterKept>(&column.criterion);
    if (!kept || !kept->element.empty()) ++n;
  }
  return n;
}

// The sheet-level filter. Row r1 of `ref` is the header row; rows r1+1..r2
// are the data rows.
struct AutoFilter {
  CellRange ref;
  // At most one per col_offset when set through the model, in the order in
  // which their offsets were first set.
  std::vector<FilterColumn> columns;
  bool operator==(const AutoFilter&) const = default;
};

}  // namespace quarvid
