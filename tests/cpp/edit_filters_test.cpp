// Autofilters: criteria set and cleared on sheet and table filters, and the
// rows each re-application hides and shows.
#include <gtest/gtest.h>

#include "types/cell_range.h"
#include "vm/edit_ops.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// A sheet with header "h" in A1 and the given values in A2, A3, ...
// (Empty leaves the cell missing), under a filter over A1:B{n+1}.
class Filter : public ::testing::Test {
 protected:
  // An Empty value writes no cell but still counts towards the range, so its row is filtered like
  // the others. With 8 values the filter covers A1:B9, and column B stays blank unless a test
  // fills it.
  void fill(std::vector<Value> values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      if (!values[i].is_empty()) cells().put_value(static_cast<std::uint32_t>(i + 2), 1, values[i]);
    cells().put_value(1, 1, Value::str("h"));
    vm.add_autofilter("sheet1", CellRange{1, 1, static_cast<std::uint32_t>(values.size() + 1), 2});
  }
  Sheet& cells() { return vm.entry("sheet1")->cells; }
  // Hidden data rows as 0-based positions in the filled list.
  std::vector<int> hidden() {
    // Spans may overlap or stand out of order, so the rows pass through a set, which sorts them
    // and drops duplicates. The header row comes out as -1 and row 10 as 8, which lets tests see
    // rows outside the data.
    std::vector<int> out;
    std::set<std::uint32_t> rows;
    // The counter is 64-bit because a 32-bit one would wrap round and never get past a span ending
    // at 4294967295. A reversed span adds no rows.
    for (const Span& s : vm.entry("sheet1")->hidden.rows)
      for (std::uint64_t r = s.first; r <= s.last; ++r) rows.insert(static_cast<std::uint32_t>(r));
    for (std::uint32_t r : rows) out.push_back(static_cast<int>(r) - 2);
    return out;
  }
  // Replaces the criterion on column A (offset 0) and returns the rows then hidden. Successive
  // calls in one test share the sheet, so a result also shows whether rows hidden by the previous
  // criterion came back.
  std::vector<int> apply(const FilterCriterion& c) {
    EXPECT_TRUE(vm.set_filter_column("sheet1", 0, c));
    return hidden();
  }
  Vm vm;
};

// Builds a criterion with one condition: operator2 and value2 stay unset, so and_ has nothing to
// join until a test fills them in.
FilterCustom custom(std::string op, std::string value) {
  FilterCustom c;
  c.operator_ = std::move(op);
  c.value = std::move(value);
  c.and_ = true;
  return c;
}

TEST_F(Filter, ValuesCompareDisplayTextsExactly) {
  fill({Value::integer(1), Value::str("1"), Value::floating(1.0), Value::boolean(true), Value::str("true"),
        Value::empty(), Value::null(), Value::date(45306)});
  // The float 1.0 displays as "1", so it stays visible along with the integer and the string.
  EXPECT_EQ(apply(FilterValues{{"1"}}), (std::vector<int>{3, 4, 5, 6, 7}));
  // For the same reason "1.0" matches no row here. A boolean displays as "True" and the text
  // "true" differs in case, so position 3 alone stays.
  EXPECT_EQ(apply(FilterValues{{"1.0", "True"}}), (std::vector<int>{0, 1, 2, 4, 5, 6, 7}));
  // Missing and null cells both have the empty display text, and the date serial 45306 displays as
  // 2024-01-15.
  EXPECT_EQ(apply(FilterValues{{"", "2024-01-15"}}), (std::vector<int>{0, 1, 2, 3, 4}));
  // An empty list accepts no text, so it hides the whole data range rather than switching the
  // filter off.
  EXPECT_EQ(apply(FilterValues{{}}), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Filter, CustomComparesNumbersWhenBothSidesAreNumbersElseTextByBytes) {
  fill({Value::str("10"), Value::str("x"), Value::integer(3), Value::empty(), Value::str("ABC"), Value::str("abd"),
        Value::str(" 7")});
  // "x" > "5" as text; " 7" is text too, and a blank sorts before "5".
  EXPECT_EQ(apply(custom("greaterThan", "5")), (std::vector<int>{2, 3, 6}));
  // Of the visible rows, 3 passes as a number. The blank and " 7" pass as text, because the empty
  // string and a leading space sort before "1".
  EXPECT_EQ(apply(custom("lessThan", "10")), (std::vector<int>{0, 1, 4, 5}));
  // Upper-case bytes sort before lower-case ones, so "ABC" falls below "abc" and is hidden,
  // leaving "x" and "abd".
  EXPECT_EQ(apply(custom("greaterThan", "abc")), (std::vector<int>{0, 2, 3, 4, 6}));
  // An unsupported operator matches nothing, not even "10", which does contain "1".
  EXPECT_EQ(apply(custom("contains", "1")), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // Both conditions must hold, which leaves 10 and 3. "x" passes the first as text but fails the
  // second, since it sorts after "10".
  FilterCustom between = custom("greaterThanOrEqual", "3");
  between.operator2 = "lessThanOrEqual";
  between.value2 = "10";
  EXPECT_EQ(apply(between), (std::vector<int>{1, 3, 4, 5, 6}));
  // Now either condition is enough. "x", "ABC" and "abd" sort after "3" and pass the first one;
  // the blank and " 7" fail both.
  between.and_ = false;
  between.operator2 = "equal";
  between.value2 = "x";
  EXPECT_EQ(apply(between), (std::vector<int>{3, 6}));
  between.operator2 = "lessThan";
  between.value2.reset();  // a second operator alone is ignored
  EXPECT_EQ(apply(between), (std::vector<int>{3, 6}));
  // If the incomplete condition counted as false, joining with "and" would hide all seven rows.
  // The result is still that of the first condition alone.
  between.and_ = true;
  EXPECT_EQ(apply(between), (std::vector<int>{3, 6}));
}

TEST_F(Filter, BlankTop10AndDateGroups) {
  fill({Value::str(""), Value::empty(), Value::str(" "), Value::integer(7), Value::integer(7), Value::integer(3),
        Value::str("n/a")});
  // A cell holding the empty string counts as blank just like a missing one, but a single space
  // does not.
  EXPECT_EQ(apply(FilterBlank{}), (std::vector<int>{2, 3, 4, 5, 6}));
  // Empty cells count as 0; ties with the threshold stay.
  EXPECT_EQ(apply(FilterTop10{true, false, 1}), (std::vector<int>{0, 1, 2, 5, 6}));
  // The lowest value is the 0 of the missing cell at position 1. Text cells, even the one with the
  // empty string, take no part in the ranking and are hidden.
  EXPECT_EQ(apply(FilterTop10{false, false, 1}), (std::vector<int>{0, 2, 3, 4, 5, 6}));
  // A count of 0 leaves the same rows visible as a count of 1.
  EXPECT_EQ(apply(FilterTop10{true, false, 0}), (std::vector<int>{0, 1, 2, 5, 6}));
  // Here 25 is a percentage: a quarter of the four ranked numbers (0, 7, 7, 3) is one, so the
  // threshold is 7 and both sevens stay.
  EXPECT_EQ(apply(FilterTop10{true, true, 25}), (std::vector<int>{0, 1, 2, 5, 6}));

  // Serial 0 reads as day 0 of January 1900, and the missing cell counts as 0, so it alone
  // matches.
  FilterDateGroup zero;
  zero.groups.push_back(DateGroupItem{1900, 1, 0, std::nullopt, std::nullopt, std::nullopt, "day"});
  EXPECT_EQ(apply(zero), (std::vector<int>{0, 2, 3, 4, 5, 6}));
  // Like an empty list of values, a criterion without groups hides the whole data range.
  EXPECT_EQ(apply(FilterDateGroup{}), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(FilterDates, CalendarFieldsOfSerials) {
  Vm vm;
  Sheet& s = vm.entry("sheet1")->cells;
  // Serial 45306.75 is 2024-01-15 at 18:00. As 1900 is counted with 366 days, serial 366 is its
  // last day and 367 is 1901-01-01. The value 1e15 lies far beyond the calendar and matches none
  // of the groups below.
  const std::vector<Value> values = {Value::floating(45306.75), Value::integer(60), Value::integer(61),
                                     Value::integer(367), Value::date(45306), Value::floating(1e15)};
  for (std::size_t i = 0; i < values.size(); ++i) s.put_value(static_cast<std::uint32_t>(i + 2), 1, values[i]);
  vm.add_autofilter("sheet1", CellRange{1, 1, 7, 1});
  // Returns the visible positions, not the hidden ones as the fixture does, so the expected lists
  // name the matching values directly.
  auto shown = [&](DateGroupItem item) {
    FilterDateGroup g;
    g.groups.push_back(item);
    EXPECT_TRUE(vm.set_filter_column("sheet1", 0, g));
    std::vector<int> out;
    for (std::uint32_t r = 2; r <= 7; ++r) {
      bool hid = false;
      for (const Span& sp : vm.entry("sheet1")->hidden.rows) hid = hid || (sp.first <= r && r <= sp.last);
      if (!hid) out.push_back(static_cast<int>(r) - 2);
    }
    return out;
  };
  // Unset fields do not restrict the match, so January is found in both 1901 and 2024. Plain
  // set_filter_column takes a group without a year, which set_date_group_filter_checked refuses.
  DateGroupItem jan;
  jan.month = 1;
  EXPECT_EQ(shown(jan), (std::vector<int>{0, 3, 4}));
  DateGroupItem fifteenth;
  fifteenth.year = 2024;
  fifteenth.day = 15;
  EXPECT_EQ(shown(fifteenth), (std::vector<int>{0, 4}));
  // The fraction 0.75 of a day is 0.75 * 24 = 18 hours. The plain date at position 4 has hour 0
  // and drops out.
  DateGroupItem six_pm;
  six_pm.hour = 18;
  EXPECT_EQ(shown(six_pm), (std::vector<int>{0}));
  DateGroupItem march_first;
  march_first.year = 1900;
  march_first.month = 3;
  march_first.day = 1;
  EXPECT_EQ(shown(march_first), (std::vector<int>{2}));
  // Serial 60 is 1900-02-29, as spreadsheets count it.
  DateGroupItem leap_day;
  leap_day.year = 1900;
  leap_day.month = 2;
  leap_day.day = 29;
  EXPECT_EQ(shown(leap_day), (std::vector<int>{1}));
  DateGroupItem y1901;
  y1901.year = 1901;
  EXPECT_EQ(shown(y1901), (std::vector<int>{3}));
}

TEST_F(Filter, ColumnsCombineAndEveryDataRowIsSetOnEachReapplication) {
  fill({Value::str("a"), Value::str("b"), Value::str("a")});
  cells().put_value(2, 2, Value::integer(1));
  cells().put_value(4, 2, Value::integer(2));
  vm.set_row_hidden("sheet1", 3, true);   // hidden by hand before any criterion
  vm.set_row_hidden("sheet1", 1, true);   // the header row is never touched
  vm.set_row_hidden("sheet1", 10, true);  // outside the range
  // Hides rows 2 and 3, since B2 is 1 and B3 is missing.
  ASSERT_TRUE(vm.set_filter_column("sheet1", 1, FilterValues{{"2"}}));
  ASSERT_TRUE(vm.set_filter_column("sheet1", 0, FilterValues{{"a"}}));
  // The wider list brings row 2 back. A row must pass the criteria of both columns; row 3 fails
  // both.
  ASSERT_TRUE(vm.set_filter_column("sheet1", 1, FilterValues{{"1", "2"}}));
  const AutoFilter& f = *vm.entry("sheet1")->autofilter;
  // Setting column B again replaced its criterion in place: there are still two entries, kept in
  // the order they were first set and not by offset.
  ASSERT_EQ(f.columns.size(), 2u);
  EXPECT_EQ(f.columns[0].col_offset, 1u);
  EXPECT_EQ(f.columns[0].criterion, FilterCriterion(FilterValues{{"1", "2"}}));
  EXPECT_EQ(hidden(), (std::vector<int>{-1, 1, 8}));
  // Once no criteria are left, the data rows 2 to 4 are all shown, even row 3, which was hidden by
  // hand. Rows 1 and 10 lie outside the data and keep their state.
  ASSERT_TRUE(vm.clear_filter_column("sheet1", 0));
  ASSERT_TRUE(vm.clear_filter_column("sheet1", 1));
  ASSERT_TRUE(vm.clear_filter_column("sheet1", 7));  // no such column, outside the range: fine
  EXPECT_EQ(hidden(), (std::vector<int>{-1, 8}));
  EXPECT_TRUE(vm.entry("sheet1")->autofilter->columns.empty());
}

TEST_F(Filter, AddKeepsHiddenRowsAndRemoveShowsTheDataRows) {
  fill({Value::str("a"), Value::str("b")});
  ASSERT_TRUE(vm.set_filter_column("sheet1", 0, FilterValues{{"a"}}));
  EXPECT_EQ(hidden(), (std::vector<int>{1}));
  // Emptied so that the entry checked below can come from add_autofilter alone.
  vm.changes.autofilters_changed.clear();
  vm.add_autofilter("sheet1", CellRange{1, 1, 3, 1});
  EXPECT_EQ(hidden(), (std::vector<int>{1}));
  EXPECT_TRUE(vm.changes.autofilters_changed.contains("sheet1"));
  // Row 2 is hidden by hand while row 3 is hidden by the filter. Removal shows both, whatever the
  // cause of the hiding.
  vm.set_row_hidden("sheet1", 2, true);
  vm.remove_autofilter("sheet1");
  EXPECT_EQ(hidden(), (std::vector<int>{}));
  // Emptied again to show that removing a filter that is not there records no change.
  vm.changes.autofilters_changed.clear();
  vm.remove_autofilter("sheet1");
  EXPECT_TRUE(vm.changes.autofilters_changed.empty());
}

TEST(FilterRefusals, MessagesAndOrder) {
  Vm vm;
  // Adds a second sheet with neither filter nor tables. Calls that pass no sheet still resolve to
  // sheet1.
  vm.set_sheet("Data");
  vm.entry("sheet1")->cells.put_value(1, 1, Value::str("h"));
  vm.add_autofilter("sheet1", CellRange{1, 1, 5, 3});
  // E1 is still blank, so the header check refuses the table. Nothing is left behind: the retry
  // below becomes tables[0].
  ASSERT_TRUE(vm.create_table("sheet1", CellRange{1, 5, 4, 5}, "T", "Shown", std::nullopt) ==
              Status(fail("table header row must have no blank cells")));
  vm.entry("sheet1")->cells.put_value(1, 5, Value::str("x"));
  ASSERT_TRUE(vm.create_table("sheet1", CellRange{1, 5, 4, 5}, "T", "Shown", std::nullopt));
  vm.entry("sheet1")->cells.put_value(1, 7, Value::str("y"));
  ASSERT_TRUE(vm.create_table("sheet1", CellRange{1, 7, 4, 7}, "U", std::nullopt, std::nullopt));
  // Leaves U a table without a filter range, as the "table without filter" case needs.
  vm.entry("sheet1")->tables[1].autofilter_ref.reset();
  struct Case {
    const char* what;
    std::function<Status()> call;
    std::string message;
    std::string argument = {};  // the parameter the refusal names, if any
  };
  const std::optional<std::string> none;
  // Sheet names match in any case and are reported in lower case, whereas table "t" does not find
  // "T". A table is also found by its display name, here "Shown". No sheet is called "nope", so a
  // case passing it shows that its own check runs before the sheet lookup.
  const std::vector<Case> cases = {
      {"offset", [&] { return set_filter_column_checked(vm, none, 3, FilterBlank{}, none); },
       "col_offset 3 out of range (autofilter ref spans 3 column(s))"},
      {"no filter", [&] { return set_filter_column_checked(vm, none, 0, FilterBlank{}, std::string("DATA")); },
       "sheet 'data' has no autofilter"},
      {"clear without filter", [&] { return clear_filter_column_checked(vm, none, 0, std::string("Data")); },
       "sheet 'data' has no autofilter"},
      {"no tables", [&] { return set_filter_column_checked(vm, "T", 0, FilterBlank{}, std::string("Data")); },
       "Sheet 'data' has no tables"},
      {"unknown table", [&] { return clear_filter_column_checked(vm, "t", 0, none); },
       "Table 't' not found on sheet 'sheet1'"},
      {"table without filter", [&] { return set_filter_column_checked(vm, "U", 0, FilterBlank{}, none); },
       "Table 'U' has no autoFilter"},
      {"table offset", [&] { return set_filter_column_checked(vm, "Shown", 1, FilterBlank{}, none); },
       "col_offset 1 out of range (table autoFilter spans 1 column(s))"},
      {"date group needs a field before the sheet",
       [&] { return set_date_group_filter_checked(vm, none, 0, DateGroupItem{}, std::string("nope")); },
       "set_date_group_filter requires at least one of year/month/day/hour/minute/second"},
      {"table date group", [&] { return set_date_group_filter_checked(vm, "T", 0, DateGroupItem{}, none); },
       "set_table_date_group_filter requires at least one of year/month/day/hour/minute/second"},
      {"operator", [&] { return set_filter_column_checked(vm, none, 0, custom("contains", "a"), none); },
       "operator \"contains\" is not supported (expected one of: equal, notEqual, greaterThan, "
       "greaterThanOrEqual, lessThan, lessThanOrEqual)",
       "operator"},
      {"grouping",
       [&] {
         // Year and month are valid, so the grouping is what gets refused.
         DateGroupItem item;
         item.year = 2024;
         item.month = 1;
         item.grouping = "week";
         return set_date_group_filter_checked(vm, none, 0, item, none);
       },
       "grouping \"week\" is not supported (expected one of: year, month, day, hour, minute, second)", "grouping"},
      {"add: address first", [&] { return add_autofilter_checked(vm, "A0", std::string("nope")); },
       "invalid range address (row/column must be >= 1): \"A0\"", "ref"},
      {"add: inside the sheet", [&] { return add_autofilter_checked(vm, "A1:XFE2", none); },
       "range exceeds sheet bounds (max row 1048576, max col 16384), got row 2, col 16385", "ref"},
  };
  // This must be a copy: a reference would compare the filter with itself after the loop.
  const AutoFilter before = *vm.entry("sheet1")->autofilter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.call();
    ASSERT_FALSE(r);
    Failure expected{ErrorCode::Value, c.message};
    // The argument is compared even when empty, so a refusal that names a parameter unexpectedly
    // fails too.
    expected.argument = c.argument;
    EXPECT_EQ(r.error(), expected);
  }
  EXPECT_EQ(*vm.entry("sheet1")->autofilter, before);
  EXPECT_TRUE(vm.entry("sheet1")->tables[0].edits.empty());
}

// A date group the file format cannot hold is refused before the sheet is
// looked at, naming its field; the bounds themselves are accepted.
TEST(FilterRefusals, DateGroupFieldsOutsideTheCalendar) {
  Vm vm;
  vm.add_autofilter("sheet1", CellRange{1, 1, 5, 1});
  using Field = std::optional<std::uint32_t> DateGroupItem::*;
  const struct {
    std::optional<std::int32_t> year;
    // Null in the rows that test the year alone; otherwise it selects the one other field to set.
    Field field;
    std::uint32_t value;
    std::string message, argument;
  } cases[] = {
      {std::nullopt, &DateGroupItem::month, 1, "set_date_group_filter requires year: a date group always names its year",
       "year"},
      {1899, nullptr, 0, "year must be between 1900 and 9999, got 1899", "year"},
      {10000, nullptr, 0, "year must be between 1900 and 9999, got 10000", "year"},
      {-5, nullptr, 0, "year must be between 1900 and 9999, got -5", "year"},
      {2024, &DateGroupItem::month, 13, "month must be between 1 and 12, got 13", "month"},
      {2024, &DateGroupItem::month, 0, "month must be between 1 and 12, got 0", "month"},
      {2024, &DateGroupItem::day, 0, "day must be between 1 and 31, got 0", "day"},
      {2024, &DateGroupItem::day, 32, "day must be between 1 and 31, got 32", "day"},
      {2024, &DateGroupItem::hour, 24, "hour must be between 0 and 23, got 24", "hour"},
      {2024, &DateGroupItem::minute, 60, "minute must be between 0 and 59, got 60", "minute"},
      {2024, &DateGroupItem::second, 4294967295u, "second must be between 0 and 59, got 4294967295", "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    DateGroupItem item;
    item.year = c.year;
    // A supported grouping, so that it cannot be the cause of the refusal.
    item.grouping = "day";
    if (c.field) item.*c.field = c.value;
    const Status r = set_date_group_filter_checked(vm, std::nullopt, 0, item, std::string("nope"));
    ASSERT_FALSE(r);
    Failure expected{ErrorCode::Value, c.message};
    expected.argument = c.argument;
    EXPECT_EQ(r.error(), expected);
  }
  EXPECT_TRUE(vm.entry("sheet1")->autofilter->columns.empty());
  // The zero hour, minute and second count as given values, not as missing ones.
  for (const DateGroupItem& item : {DateGroupItem{1900, 1, 1, 0, 0, 0, "second"},
                                    DateGroupItem{9999, 12, 31, 23, 59, 59, "second"}})
    EXPECT_TRUE(set_date_group_filter_checked(vm, std::nullopt, 0, item, std::nullopt));
}

TEST(TableFilter, CriteriaAreRecordedAndHideTheTableRows) {
  Vm vm;
  Sheet& s = vm.entry("sheet1")->cells;
  s.put_value(1, 2, Value::str("k"));
  s.put_value(2, 2, Value::str("x"));
  s.put_value(3, 2, Value::str("y"));
  ASSERT_TRUE(vm.create_table("sheet1", CellRange{1, 2, 3, 2}, "T", "Disp", std::nullopt));
  ASSERT_TRUE(set_filter_column_checked(vm, "T", 0, FilterValues{{"y"}}, std::nullopt));
  // Row 2 holds "x" and is hidden; the table's header row 1 is left alone.
  EXPECT_EQ(vm.entry("sheet1")->hidden.rows, (std::vector<Span>{{2, 2}}));
  // Offset 4 lies outside the one-column table. Clearing it succeeds and is still recorded as an
  // edit, unlike setting a criterion there, which is refused.
  ASSERT_TRUE(clear_filter_column_checked(vm, "Disp", 4, std::nullopt));
  ASSERT_TRUE(clear_filter_column_checked(vm, "Disp", 0, std::nullopt));
  EXPECT_TRUE(vm.entry("sheet1")->hidden.rows.empty());
  const Table& t = vm.entry("sheet1")->tables[0];
  EXPECT_EQ(t.edits, (std::vector<TableEdit>{TableEditSetFilterColumn{FilterValues{{"y"}}, 0},
                                             TableEditRemoveFilterColumn{4}, TableEditRemoveFilterColumn{0}}));
  // Table criteria are logged in the table's own edits, so the sheet's autofilter counts as
  // unchanged.
  EXPECT_TRUE(vm.changes.autofilters_changed.empty());
}

TEST(FilterScale, EqualityFilterOverAMillionRows) {
  Vm vm;
  Sheet& s = vm.entry("sheet1")->cells;
  s.reserve(1'000'001);
  s.put_value(1, 1, Value::str("k"));
  for (std::uint32_t r = 2; r <= 1'000'001; ++r) s.put_value(r, 1, Value::str(r % 3 == 0 ? "keep" : "drop"));
  vm.add_autofilter("sheet1", CellRange{1, 1, 1'000'001, 1});
  ASSERT_TRUE(vm.set_filter_column("sheet1", 0, FilterValues{{"keep"}}));
  // Rows 2 to 1,000,001 contain 333,333 multiples of 3, which leaves 666,667 to hide. The span
  // count equals the row count because neighbours such as rows 4 and 5 are not merged into one
  // span.
  EXPECT_EQ(vm.entry("sheet1")->hidden.rows.size(), 666'667u);
  ASSERT_TRUE(vm.clear_filter_column("sheet1", 0));
  EXPECT_TRUE(vm.entry("sheet1")->hidden.rows.empty());
}

TEST(CustomFilterMatches, OperatorsAreExactAndNaNFailsAllButNotEqual) {
  EXPECT_TRUE(custom_filter_matches("lessThan", "10", Value::empty()));
  // Operator names are case-sensitive, and an unknown one matches nothing.
  EXPECT_FALSE(custom_filter_matches("LessThan", "10", Value::empty()));
  EXPECT_TRUE(custom_filter_matches("notEqual", "1", Value::floating(NAN)));
  // NaN does not match the text "nan" either, so there is no fallback to comparing display texts.
  EXPECT_FALSE(custom_filter_matches("equal", "nan", Value::floating(NAN)));
  EXPECT_TRUE(custom_filter_matches("equal", "12", Value::str("12")));
  // Byte order again: "B" sorts before "a". In the next check a prefix sorts before the longer
  // text.
  EXPECT_TRUE(custom_filter_matches("lessThan", "a", Value::str("B")));
  EXPECT_TRUE(custom_filter_matches("lessThan", "abc", Value::str("ab")));
}

}  // namespace
}  // namespace quarvid
