// Creating and editing tables, and adding and removing data validation rules.
#include <gtest/gtest.h>

#include "vm/edit_ops.h"
#include "vm/structure/table_edit.h"
#include "vm/vm.h"
#include "writer/filter_validation_xml.h"

namespace quarvid {
namespace {

// Fills the row from column 1 by writing a block of a single row. A failed ASSERT_TRUE returns
// from this helper alone, so the calling test would carry on with the row unwritten.
void put_row(Vm& vm, std::uint32_t row, std::vector<Value> values) {
  ASSERT_TRUE(vm.write_value_block("sheet1", row, 1, {std::move(values)}));
}

std::vector<std::string> column_names(const Table& t) {
  std::vector<std::string> out;
  for (const auto& c : t.columns) out.push_back(c.name);
  return out;
}

// Header cells need not be text: 5, true and 2.5 give the names "5", "True" and "2.5". An empty
// text counts as a filled cell and takes its name from its position, whereas a cell that was never
// written makes the call fail.
TEST(CreateTable, ColumnsAreNamedByHeaderDisplayTexts) {
  Vm vm;
  put_row(vm, 1, {Value::str("Qty"), Value::integer(5), Value::boolean(true), Value::floating(2.5), Value::str("")});
  ASSERT_TRUE(vm.create_table("sheet1", CellRange{1, 1, 3, 5}, "T", std::nullopt, std::nullopt));
  const Table& t = vm.entry("sheet1")->tables.at(0);
  // An empty text is named by its place, as the saved part names it.
  EXPECT_EQ(column_names(t), (std::vector<std::string>{"Qty", "5", "True", "2.5", "Column5"}));
  // With just a name given, the display name is taken from it. The table made at the end of this
  // test shows the reverse, with the name taken from the display name.
  EXPECT_EQ(t.display_name, "T");
  EXPECT_EQ(t.autofilter_ref, (CellRange{1, 1, 3, 5}));
  EXPECT_EQ(t.header_row_count, 1u);
  EXPECT_EQ(t.totals_row_count, 0u);
  EXPECT_FALSE(t.totals_row_shown);
  // The edit list records changes made after creation, so a new table starts with none.
  EXPECT_TRUE(t.edits.empty());
  EXPECT_TRUE(t.source_part.empty());

  // The first row was filled up to column 5, so the header cell in column 7 is blank. The refused
  // call adds no table, which is why the later success lands at index 1.
  ASSERT_TRUE(vm.create_table("sheet1", CellRange{1, 7, 1, 7}, std::nullopt, "Sales", std::nullopt) ==
              Status(fail("table header row must have no blank cells")));
  put_row(vm, 1, {Value::str("a"), Value::str("b"), Value::str("c"), Value::str("d"), Value::str("e"),
                  Value::str("f"), Value::str("g")});
  // One cell is enough: a header without any data row below it is accepted.
  ASSERT_TRUE(vm.create_table("sheet1", CellRange{1, 7, 1, 7}, std::nullopt, "Sales", std::nullopt));
  EXPECT_EQ(vm.entry("sheet1")->tables.at(1).name, "Sales");
}

TEST(CreateTable, RefusalsChangeNothing) {
  Vm vm;
  vm.set_sheet("other");
  put_row(vm, 1, {Value::str("a"), Value::str("b"), Value::str("c"), Value::str("d")});
  ASSERT_TRUE(vm.create_table("sheet1", CellRange{1, 1, 3, 3}, "T", std::nullopt, std::nullopt));
  struct Case {
    const char* what;
    CellRange range;
    std::optional<std::string> name;
    std::string message;
  };
  // The existing table covers A1:C3. C3:E5 touches it in the single cell C3, and since its header
  // row is blank too, the message shows that overlap is checked before blank headers. D1:E2 has a
  // header in D1 but none in E1.
  const std::vector<Case> cases = {
      {"no name", {1, 4, 2, 4}, std::nullopt, "create_table requires name or display_name"},
      {"corner shared", {3, 3, 5, 5}, "U", "table range overlaps an existing table on this sheet"},
      {"blank header", {1, 4, 2, 5}, "U", "table header row must have no blank cells"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vm.create_table("sheet1", c.range, c.name, std::nullopt, std::nullopt), Status(fail(c.message)));
  }
  EXPECT_EQ(vm.entry("sheet1")->tables.size(), 1u);
  // Beside it, and a same-named table, are accepted.
  EXPECT_TRUE(vm.create_table("sheet1", CellRange{1, 4, 2, 4}, "T", std::nullopt, std::nullopt));
  EXPECT_EQ(create_table_checked(vm, "A1:B2", std::string("nope"), "X", std::nullopt, std::nullopt),
            Status(fail("Sheet 'nope' not found")));
}

TEST(CreateTable, RangesBeyondTheSheetAreRefusedBeforeAnythingChanges) {
  Vm vm;
  // The first two ranges start on the last valid cell or row and end one step outside, so checking
  // the first corner alone would let them through. The third has a row number of zero.
  for (const char* ref : {"XFD1048576:XFE1048576", "A1048576:A1048577", "A0:B2"}) {
    SCOPED_TRACE(ref);
    const Status r = create_table_checked(vm, ref, std::nullopt, "X", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().argument, "ref");
  }
  EXPECT_TRUE(vm.entry("sheet1")->tables.empty());
}

// Data cells hold row * 10 + column, so a value tells where it came from: 34 was written at row 3,
// column 4. The table covers A1:D5, leaving column E and row 6 filled but outside it, to reveal an
// edit that shifts too many cells.
class EditTable : public ::testing::Test {
 protected:
  void SetUp() override {
    put_row(vm, 1, {Value::str("W"), Value::str("X"), Value::str("Y"), Value::str("Z"), Value::str("out")});
    for (std::uint32_t r = 2; r <= 6; ++r)
      put_row(vm, r, {Value::integer(r * 10 + 1), Value::integer(r * 10 + 2), Value::integer(r * 10 + 3),
                      Value::integer(r * 10 + 4), Value::integer(r * 10 + 5)});
    ASSERT_TRUE(vm.create_table("sheet1", CellRange{1, 1, 5, 4}, "T", std::nullopt, std::nullopt));
  }
  // Looks the table up afresh on each call, so checks made after an edit read its current state.
  Table& table() { return vm.entry("sheet1")->tables.at(0); }
  Value at(std::uint32_t r, std::uint32_t c) { return vm.entry("sheet1")->cells.value_at(r, c); }
  Vm vm;
};

// Removing X moves the cells of Y and Z one place left, within the table's rows and columns. The
// range shrinks from four columns to three, then grows back to four when New is added.
TEST_F(EditTable, RemovingAColumnShiftsTheTableCellsLeftAndRecordsEachStep) {
  TableEditRequest req;
  req.display_name = "U";
  req.remove_columns = {"X"};
  req.add_columns = {"New"};
  ASSERT_TRUE(edit_table_checked(vm, "T", std::string("sheet1"), std::nullopt, req));
  EXPECT_EQ(column_names(table()), (std::vector<std::string>{"W", "Y", "Z", "New"}));
  EXPECT_EQ(table().ref, (CellRange{1, 1, 5, 4}));
  // The order of this list matters: the display name comes first, then the removal, then the
  // addition. Each column change is followed by the new table range and filter range at that step,
  // including the three-column state in between.
  EXPECT_EQ(table().edits,
            (std::vector<TableEdit>{TableEditDisplayName{"U"}, TableEditRemoveColumn{"X"}, TableEditRef{{1, 1, 5, 3}},
                                    TableEditAutoFilterRef{{1, 1, 5, 3}}, TableEditAddColumn{"New"},
                                    TableEditRef{{1, 1, 5, 4}}, TableEditAutoFilterRef{{1, 1, 5, 4}}}));
  EXPECT_EQ(at(1, 2), Value::str("Y"));
  EXPECT_EQ(at(3, 3), Value::integer(34));
  EXPECT_TRUE(at(3, 4).is_empty());         // the old last column ends empty
  EXPECT_EQ(at(3, 5), Value::integer(35));  // outside the table
  EXPECT_EQ(at(6, 2), Value::integer(62));  // below the table
  // Found again by display name and by name.
  TableEditRequest style;
  style.style_name = "TableStyleLight1";
  EXPECT_TRUE(edit_table_checked(vm, "U", std::string("sheet1"), std::nullopt, style));
  EXPECT_TRUE(edit_table_checked(vm, "T", std::string("sheet1"), std::nullopt, style));
}

TEST_F(EditTable, EveryRefusalComesBeforeAnyChange) {
  struct Case {
    const char* what;
    std::string sheet, name;
    TableEditRequest req;
    std::string message;
  };
  TableEditRequest unknown;
  unknown.display_name = "Changed";
  // X exists and Nope does not. Applying the request as it is read would rename the table or drop
  // X before reaching the bad name, so the names have to be checked first.
  unknown.remove_columns = {"X", "Nope"};
  TableEditRequest twice;
  twice.remove_columns = {"X", "X"};
  TableEditRequest all;
  all.remove_columns = {"W", "X", "Y", "Z"};
  TableEditRequest wide;
  // The new range counts as the starting width, not the table's four columns: 16384 - 1 + 2 =
  // 16385, one past the limit.
  wide.ref = CellRange{1, 1, 5, 16'384};
  wide.remove_columns = {"W"};
  wide.add_columns = {"a", "b"};
  vm.set_sheet("empty");
  const std::vector<Case> cases = {
      {"no tables", "empty", "T", {}, "Sheet 'empty' has no tables"},
      {"no such table", "sheet1", "t", {}, "Table 't' not found on sheet 'sheet1'"},
      {"unknown column", "sheet1", "T", unknown, "Column 'Nope' not found on table 'T'"},
      {"named twice", "sheet1", "T", twice, "Column 'X' is listed twice in remove_columns"},
      {"no columns left", "sheet1", "T", all, "edit_table would leave table 'T' without columns"},
      {"past the sheet's last column", "sheet1", "T", wide, "edit_table would widen table 'T' past column 16384"},
  };
  // A copy rather than a reference, so it keeps the state from before the refused calls and can be
  // compared with the live table.
  const Table before = table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status r = edit_table_checked(vm, c.name, c.sheet, std::nullopt, c.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(table(), before);
  }
  TableEditRequest replace_all = all;
  // Removing all four columns is allowed when the same request adds one, because the rule looks at
  // the final count: 4 - 4 + 1 = 1.
  replace_all.add_columns = {"Only"};
  EXPECT_TRUE(edit_table_checked(vm, "T", std::string("sheet1"), std::nullopt, replace_all));
  EXPECT_EQ(column_names(table()), (std::vector<std::string>{"Only"}));
}

TEST_F(EditTable, WideningUpToTheSheetsLastColumn) {
  // Up to the last column, after the removals shrink the range.
  TableEditRequest wide;
  // 16382 + 2 = 16384 reaches the limit exactly, which must still be allowed.
  wide.ref = CellRange{1, 1, 5, 16'382};
  wide.add_columns = {"a", "b"};
  ASSERT_TRUE(edit_table_checked(vm, "T", std::string("sheet1"), std::nullopt, wide));
  EXPECT_EQ(table().ref, (CellRange{1, 1, 5, 16'384}));
  TableEditRequest to_the_end;
  to_the_end.ref = CellRange{1, 1, 5, 16'384};
  // Starting at the full 16384 columns, the removal makes room for the addition. Adding first
  // would pass through 16385.
  to_the_end.remove_columns = {"W"};
  to_the_end.add_columns = {"c"};
  ASSERT_TRUE(edit_table_checked(vm, "T", std::string("sheet1"), std::nullopt, to_the_end));
  EXPECT_EQ(table().ref.c2, 16'384u);
}

TEST(DataValidations, ElementTextAndIndices) {
  Vm vm;
  DataValidationRequest whole;
  whole.validation_type = "whole";
  whole.operator_ = "between";
  whole.formula1 = "1";
  whole.formula2 = "10";
  // The value returned on success is the position of the new rule in the sheet's list, counted
  // from zero.
  EXPECT_EQ(add_data_validation_checked(vm, "A1:A10", whole, std::nullopt), Result<std::size_t>(0));
  EXPECT_EQ(data_validation_xml(vm.entry("sheet1")->data_validations[0]),
            "<dataValidation type=\"whole\" operator=\"between\" allowBlank=\"1\" showErrorMessage=\"1\" "
            "sqref=\"A1:A10\"><formula1>1</formula1><formula2>10</formula2></dataValidation>");
  DataValidationRequest custom;
  custom.validation_type = "custom";
  // A flag that is off is left out of the element instead of being written as 0, so allowBlank
  // disappears here. Setting a prompt brings in showInputMessage.
  custom.allow_blank = false;
  custom.prompt = "Enter";
  EXPECT_EQ(add_data_validation_checked(vm, "B2", custom, std::nullopt), Result<std::size_t>(1));
  EXPECT_EQ(data_validation_xml(vm.entry("sheet1")->data_validations[1]),
            "<dataValidation type=\"custom\" showInputMessage=\"1\" showErrorMessage=\"1\" prompt=\"Enter\" "
            "sqref=\"B2\"/>");
  DataValidationRequest list;
  list.validation_type = "list";
  list.formula1 = "\"Yes,No\"";
  // Areas are split at runs of spaces and tabs, and dollar signs are dropped, which gives "A1:A10
  // C1". The area A1:A10 already has a rule from the first call; overlapping rules are accepted.
  EXPECT_TRUE(add_data_validation_checked(vm, " A1:A10 \t $C$1 ", list, std::nullopt));
  EXPECT_EQ(data_validation_xml(vm.entry("sheet1")->data_validations[2]),
            "<dataValidation type=\"list\" allowBlank=\"1\" showErrorMessage=\"1\" sqref=\"A1:A10 C1\">"
            "<formula1>&quot;Yes,No&quot;</formula1></dataValidation>");
  EXPECT_TRUE(vm.changes.validations_changed.contains("sheet1"));

  ASSERT_TRUE(vm.remove_data_validation("sheet1", 0));
  // Removing rule 0 moves the later rules down by one, so an index returned earlier may point to
  // another rule after a removal.
  EXPECT_EQ(vm.entry("sheet1")->data_validations[0].validation_type, "custom");
}

TEST(DataValidations, Refusals) {
  Vm vm;
  vm.set_sheet("never");
  DataValidationRequest list;
  list.validation_type = "list";
  struct Case {
    const char* what;
    std::string sqref;
    DataValidationRequest req;
    std::optional<std::string> sheet;
    std::string message;
  };
  DataValidationRequest bad_type = list;
  bad_type.validation_type = "lists";
  DataValidationRequest control = list;
  // This control character is not allowed in XML 1.0 text, so the rule is refused when it is
  // added, before any file is written.
  control.prompt = "a\x01";
  // In "A1 XFE1" the first area is valid and the second is not, so each area needs its own bounds
  // check. A comma does not separate areas here; it is refused as a multi-area address.
  const std::vector<Case> cases = {
      {"comma", "A1,B2", list, std::nullopt, "multi-area address not supported: \"A1,B2\""},
      {"blank", "   ", list, std::nullopt, "sqref must not be empty: \"   \""},
      {"rows", "A1:A1048577", list, std::nullopt,
       "sqref area exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 1"},
      {"columns", "A1 XFE1", list, std::nullopt,
       "sqref area exceeds sheet bounds (max row 1048576, max col 16384), got row 1, col 16385"},
      {"sheet", "A1", list, "Gone", "Sheet 'Gone' not found"},
      {"type", "A1", bad_type, std::nullopt,
       "validation_type \"lists\" is not supported (expected one of: none, whole, decimal, list, date, time, "
       "textLength, custom)"},
      {"xml", "A1", control, std::nullopt,
       "prompt holds a character that cannot be written to the file: \"a\\u{1}\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = add_data_validation_checked(vm, c.sqref, c.req, c.sheet);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Refused rules must not mark a sheet as changed.
  EXPECT_TRUE(vm.changes.validations_changed.empty());
  // The sheet has not held any rule yet, which gives a different message from a list that was
  // filled and then emptied, as the last check shows.
  EXPECT_EQ(vm.remove_data_validation("never", 0), Status(fail("sheet 'never' has no data validation rules")));
  ASSERT_TRUE(add_data_validation_checked(vm, "A1", list, std::string("never")));
  ASSERT_TRUE(add_data_validation_checked(vm, "A2", list, std::string("never")));
  EXPECT_EQ(vm.remove_data_validation("never", 5),
            Status(fail("data validation index 5 out of range (sheet 'never' has 2 rule(s))")));
  // Taking the last rule first leaves the other one at index 0 for the next call.
  ASSERT_TRUE(vm.remove_data_validation("never", 1));
  ASSERT_TRUE(vm.remove_data_validation("never", 0));
  EXPECT_EQ(vm.remove_data_validation("never", 0),
            Status(fail("data validation index 0 out of range (sheet 'never' has 0 rule(s))")));
}

}  // namespace
}  // namespace quarvid
