// Row and column inserts and deletes: the span rule, every positional field
// of a sheet, tables with their change records, merges, and what an insert
// would push past the sheet.
#include <gtest/gtest.h>

#include "formula/rewrite.h"
#include "vm/structure/merges.h"
#include "vm/structure/row_col_edit.h"
#include "vm/structure/sheet_shift.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// A span goes through a RefShift built from the four edit values; nullopt means that nothing of
// the span is left. With the default limit, the largest 32-bit index, the cases that leave it out
// meet no sheet edge.
std::optional<IndexSpan> span_after(bool del, std::uint32_t first, std::uint32_t count, std::uint32_t s,
                                    std::uint32_t e, std::uint32_t limit = UINT32_MAX) {
  return RefShift{del, first, count, limit}.span(s, e);
}

TEST(ShiftRule, SpansFollowInsertsAndDeletes) {
  struct Case {
    bool del;
    std::uint32_t first, count, s, e;
    std::optional<IndexSpan> want;
  };
  // An insert at or before the start moves the whole span, one inside it moves only the end, and
  // one after it does nothing: 2 rows at 6 turn 5..7 into 5..9, at 5 into 7..9. A delete removes
  // first..first+count-1 and closes the gap: 3 rows from 3 take 3..5, so the surviving rows 6 and
  // 7 become 3..4, while 4 rows from 6 take 6..9 and leave row 5 alone.
  const Case cases[] = {
      // hidden rows 5..7
      {false, 6, 2, 5, 7, IndexSpan{5, 9}},
      {false, 5, 2, 5, 7, IndexSpan{7, 9}},
      {false, 8, 2, 5, 7, IndexSpan{5, 7}},
      {true, 4, 5, 5, 7, std::nullopt},
      {true, 6, 4, 5, 7, IndexSpan{5, 5}},
      {true, 3, 3, 5, 7, IndexSpan{3, 4}},
      {true, 1, 2, 5, 7, IndexSpan{3, 5}},
      {true, 6, 1, 5, 7, IndexSpan{5, 6}},
      // nothing changes for a first or count of 0
      {false, 0, 5, 5, 7, IndexSpan{5, 7}},
      {true, 3, 0, 5, 7, IndexSpan{5, 7}},
      {true, 0, 3, 1, 2, IndexSpan{1, 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(span_after(c.del, c.first, c.count, c.s, c.e), c.want)
        << c.del << " " << c.first << "+" << c.count << " on " << c.s << ".." << c.e;
}

TEST(ShiftRule, AnInsertDropsWhatItWouldPushPastTheLimitAndNeverWraps) {
  // Cut at the limit, gone when it would start past it.
  EXPECT_EQ(span_after(false, 3, 5, 2, 8, 10), (IndexSpan{2, 10}));
  // The start decides: 6 + 5 = 11 lies past the limit of 10, so nothing is left to cut. In the
  // case before, the start 2 stays put and only the end, 8 + 5 = 13, is cut to 10.
  EXPECT_EQ(span_after(false, 3, 5, 6, 8, 10), std::nullopt);
  // 5 + 5 lands exactly on the limit, which still belongs to the sheet.
  EXPECT_EQ(span_after(false, 3, 5, 5, 5, 10), (IndexSpan{10, 10}));
  EXPECT_EQ((RefShift{false, 1, 4, 10}.point(7)), std::nullopt);
  // In 32 bits this sum would wrap round to UINT32_MAX - 1 and pass for a valid index, so the
  // overflow has to be noticed before the result is compared with the limit.
  EXPECT_EQ((RefShift{false, 1, UINT32_MAX}.point(UINT32_MAX)), std::nullopt);
  // Here the start itself overflows: 1 + UINT32_MAX would wrap to 0, which is no row at all.
  EXPECT_EQ((RefShift{false, 1, UINT32_MAX}.span(1, UINT32_MAX)), std::nullopt);
  // The end of the deleted band, first + count - 1, does not fit in 32 bits either. Only the last
  // index lies in the band, so the span loses just that one.
  EXPECT_EQ((RefShift{true, UINT32_MAX, UINT32_MAX}.span(1, UINT32_MAX)), (IndexSpan{1, UINT32_MAX - 1}));
  // Formula references pushed off the sheet read #REF!, cut ranges end at the last row.
  const RefShift grid{false, 5, 10, kMaxSheetRows};
  // The outer result is unwrapped without a check, so these formulas must be readable. The inner
  // optional is nullopt when the text stays the same, and a rewritten text comes back without its
  // leading equals sign.
  auto shifted = [&](std::string_view f) { return *rewrite_refs_for_shift(f, "s", "s", false, grid); };
  // Row 1048570 + 10 is past the last row, 1048576, while row 4 lies above the insert and stays.
  EXPECT_EQ(shifted("=A1048570+A4"), std::optional<std::string>("#REF!+A4"));
  // The start is above row 5 and the end is cut back to the last row, where it already was, so
  // there is no new text to give.
  EXPECT_EQ(shifted("=SUM(A1:A1048576)"), std::nullopt);
  EXPECT_EQ(shifted("=SUM(A5:A1048576)"), std::optional<std::string>("SUM(A15:A1048576)"));
  // The start is pushed off the sheet, so the range is gone as a whole and is not cut down to the
  // last row.
  EXPECT_EQ(shifted("=SUM(A1048570:A1048576)"), std::optional<std::string>("SUM(#REF!)"));
}

// A sheet holding something in every positional field.
SheetEntry full_entry() {
  // Most fields sit at row 3 and column 3, or span 3..4, so that one edit before that position
  // moves them on either axis and the expected places can be worked out alike. A field added to
  // SheetEntry needs an entry here, and a check in the test below, to be covered.
  SheetEntry e;
  e.cells.put(3, 3, Cell(Value::integer(1), "=C4+1"));
  e.cells.put(9, 9, Cell(Value::integer(2)));
  e.merges = {CellRange{3, 3, 4, 4}};
  e.hidden.rows = {{3, 4}};
  e.hidden.columns = {{3, 4}};
  e.outlines.rows = {{3, 4, 1, false}};
  e.outlines.columns = {{3, 4, 1, false}};
  e.cell_style_ids[pack_cell_key(3, 3)] = 7;
  e.number_formats[pack_cell_key(3, 3)] = 1;
  e.number_format_overrides[pack_cell_key(3, 3)] = 2;
  e.cell_style_overrides[pack_cell_key(3, 3)] = StylePatch{};
  // Target C3 and source D4 differ, so a shift that moved only the map's key or only the stored
  // position would show.
  e.style_copies[pack_cell_key(3, 3)] = CellPos{4, 4};
  e.row_style_overrides[3] = StylePatch{};
  e.column_style_overrides[3] = StylePatch{};
  e.row_heights[3] = RowHeight{20};
  e.column_widths = {ColumnWidth{3, 4, 12}};
  e.row_style_ids[3] = 5;
  e.column_style_ids = {ColumnStyleSpan{3, 4, 6}};
  Table t;
  t.name = t.display_name = "T";
  t.columns = {TableColumn{.name = "a"}, TableColumn{.name = "b"}};
  t.ref = CellRange{3, 3, 5, 4};
  t.autofilter_ref = t.ref;
  e.tables = {t};
  DataValidation dv;
  dv.sqref = {CellRange{3, 3, 4, 4}};
  dv.formula1 = "C3";
  e.data_validations = {dv};
  e.autofilter = AutoFilter{CellRange{3, 3, 5, 4}, {}};
  return e;
}

// Gives no new text for any formula, for the tests that look only at positions.
std::optional<std::string> no_formulas(const FormulaSite&, std::string_view) { return std::nullopt; }

// Every positional field moves by 2 rows (or columns); a new field that
// shift_sheet_entry does not visit stops the build there.
TEST(ShiftSheetEntry, EveryPositionalFieldMoves) {
  // Both axes run over a fresh entry, since the shift changes it in place.
  for (const ShiftAxis axis : {ShiftAxis::Rows, ShiftAxis::Columns}) {
    const bool rows = axis == ShiftAxis::Rows;
    SheetEntry e = full_entry();
    std::vector<std::string> seen;
    // The rewriter marks the texts it is given with a trailing "!", so the formula checks below
    // show that a text was both handed over and stored back, without depending on real reference
    // rewriting.
    const ShiftOutcome out = shift_sheet_entry(e, ShiftEdit::make(axis, false, 2, 2), [&](const FormulaSite&, std::string_view f) {
      seen.emplace_back(f);
      return std::optional<std::string>(std::string(f) + "!");
    });
    // The corner C3 moves to C5 for rows and to E3 for columns; the other coordinate stays 3.
    const std::uint32_t r = rows ? 5 : 3, c = rows ? 3 : 5;
    auto key = [](std::uint32_t row, std::uint32_t col) { return pack_cell_key(row, col); };
    ASSERT_NE(e.cells.find(r, c), nullptr);
    EXPECT_EQ(e.cells.find(r, c)->formula(), "=C4+1!");
    EXPECT_EQ(e.cells.find(rows ? 11 : 9, rows ? 9 : 11)->value, Value::integer(2));
    EXPECT_EQ(e.cells.size(), 2u);
    EXPECT_EQ(e.merges, (std::vector<CellRange>{{r, c, r + 1, c + 1}}));
    // Spans belong to one axis: inserted rows move the hidden rows from 3..4 to 5..6 and must
    // leave the hidden columns alone, and the other way round.
    EXPECT_EQ(e.hidden.rows, (std::vector<Span>{rows ? Span{5, 6} : Span{3, 4}}));
    EXPECT_EQ(e.hidden.columns, (std::vector<Span>{rows ? Span{3, 4} : Span{5, 6}}));
    EXPECT_EQ(e.outlines.rows, (std::vector<OutlineSpan>{{rows ? 5u : 3u, rows ? 6u : 4u, 1, false}}));
    EXPECT_EQ(e.outlines.columns, (std::vector<OutlineSpan>{{rows ? 3u : 5u, rows ? 4u : 6u, 1, false}}));
    EXPECT_TRUE(e.cell_style_ids.contains(key(r, c)));
    EXPECT_TRUE(e.number_formats.contains(key(r, c)));
    EXPECT_TRUE(e.number_format_overrides.contains(key(r, c)));
    EXPECT_TRUE(e.cell_style_overrides.contains(key(r, c)));
    // Key and value both move: for rows the target C3 becomes C5 and its source D4 becomes D6.
    EXPECT_EQ(e.style_copies.at(key(r, c)), (rows ? CellPos{6, 4} : CellPos{4, 6}));
    EXPECT_TRUE(e.row_style_overrides.contains(rows ? 5 : 3));
    EXPECT_TRUE(e.column_style_overrides.contains(rows ? 3 : 5));
    EXPECT_TRUE(e.row_heights.contains(rows ? 5 : 3));
    EXPECT_TRUE(e.row_style_ids.contains(rows ? 5 : 3));
    EXPECT_EQ(e.column_widths[0].first, rows ? 3u : 5u);
    EXPECT_EQ(e.column_style_ids[0].first, rows ? 3u : 5u);
    // The table range C3:D5 becomes C5:D7 for rows and E3:F5 for columns. The table's filter and
    // the sheet's own filter started on the same range and must end on it too.
    const CellRange moved{r, c, rows ? 7u : 5u, rows ? 4u : 6u};
    EXPECT_EQ(e.tables[0].ref, moved);
    EXPECT_EQ(e.tables[0].autofilter_ref, moved);
    EXPECT_EQ(e.data_validations[0].sqref, (std::vector<CellRange>{{r, c, r + 1, c + 1}}));
    // The range and the formulas of a validation have separate change flags; this edit touches
    // both.
    EXPECT_TRUE(e.data_validations[0].sqref_changed);
    EXPECT_EQ(e.data_validations[0].formula1, "C3!");
    EXPECT_TRUE(e.data_validations[0].formulas_changed);
    EXPECT_EQ(e.autofilter->ref, moved);
    EXPECT_TRUE(out.validations_changed);
    EXPECT_TRUE(out.autofilter_changed);
  }
}

// Outlines as a file gives them (a level and mark per row) become groups;
// rows inserted inside a group join it, at every depth.
TEST(ShiftSheetEntry, OutlineGroupsWidenWithRowsInsertedInside) {
  // Rows 2, 3, 4 at levels 1, 2, 1; row 6 at level 1; row 7 marked collapsed.
  const std::vector<OutlineSpan> levels = {
      {2, 2, 1, false}, {3, 3, 2, false}, {4, 4, 1, false}, {6, 6, 1, false}, {7, 7, 0, true}};
  SheetEntry e;
  e.outlines.rows = outline_groups(levels);
  // A deeper row counts as part of the shallower group round it, so rows 2..4 make one group at
  // level 1 with row 3 again at level 2. Row 5 has no level and keeps row 6 apart. The comparison
  // is on order too: level 1 first, then level 2, then the collapsed mark at level 0.
  EXPECT_EQ(e.outlines.rows,
            (std::vector<OutlineSpan>{{2, 4, 1, false}, {6, 6, 1, false}, {3, 3, 2, false}, {7, 7, 0, true}}));
  struct Case {
    bool is_delete;
    std::uint32_t first, count;
    std::vector<OutlineSpan> after;
  };
  // An insert at a group's first row moves the group, while one further in widens it, as the span
  // rule has it. Deleting row 3 takes the inner group away and shortens the outer one to 2..3;
  // deleting rows 2..7 leaves no group and no mark.
  const Case cases[] = {
      // At the deeper row: the outer group takes the new row, the inner moves.
      {false, 3, 1, {{2, 5, 1, false}, {7, 7, 1, false}, {4, 4, 2, false}, {8, 8, 0, true}}},
      {false, 2, 2, {{4, 6, 1, false}, {8, 8, 1, false}, {5, 5, 2, false}, {9, 9, 0, true}}},
      {true, 3, 1, {{2, 3, 1, false}, {5, 5, 1, false}, {6, 6, 0, true}}},
      {true, 2, 6, {}},
  };
  for (const Case& c : cases) {
    // Every case starts from a copy, so the edits do not add up.
    SheetEntry shifted = e;
    shift_sheet_entry(shifted, ShiftEdit::make(ShiftAxis::Rows, c.is_delete, c.first, c.count), no_formulas);
    EXPECT_EQ(shifted.outlines.rows, c.after) << c.is_delete << " " << c.first << " " << c.count;
  }
}

TEST(ShiftSheetEntry, DeletesDropWhatLiesInTheBand) {
  SheetEntry e = full_entry();
  shift_sheet_entry(e, ShiftEdit::make(ShiftAxis::Rows, true, 3, 1), no_formulas);
  EXPECT_EQ(e.cells.find(3, 3), nullptr);
  EXPECT_EQ(e.merges, (std::vector<CellRange>{{3, 3, 3, 4}}));  // C3:D4 lost a row: C3:D3 stays a merge
  EXPECT_TRUE(e.cell_style_ids.empty());
  // The copy's target C3 was in the deleted row, so the record goes although its source D4 was
  // not.
  EXPECT_TRUE(e.style_copies.empty());
  EXPECT_FALSE(e.row_heights.contains(3));
  EXPECT_EQ(e.hidden.rows, (std::vector<Span>{{3, 3}}));
  // Losing its first row shortens the table but does not remove it.
  EXPECT_EQ(e.tables[0].ref, (CellRange{3, 3, 4, 4}));
  // This works on the sheet the first delete left, where the cell from I9 is now in row 8, so rows
  // 1..10 cover everything the entry still holds by row.
  shift_sheet_entry(e, ShiftEdit::make(ShiftAxis::Rows, true, 1, 10), no_formulas);
  EXPECT_TRUE(e.tables.empty());
  EXPECT_TRUE(e.data_validations.empty());
  EXPECT_FALSE(e.autofilter);
  EXPECT_TRUE(e.cells.empty());
}

TEST(ShiftSheetEntry, MergesReducedToOneCellAreDropped) {
  SheetEntry e;
  e.merges = {CellRange{1, 1, 2, 1}, CellRange{1, 2, 2, 3}};
  shift_sheet_entry(e, ShiftEdit::make(ShiftAxis::Rows, true, 2, 1), no_formulas);
  // A1:A2 shrinks to A1 alone and goes; B1:C2 shrinks to B1:C1, still two cells, and stays.
  EXPECT_EQ(e.merges, (std::vector<CellRange>{{1, 2, 1, 3}}));
}

TEST(ShiftTables, RecordsFollowTheSpecifiedOrder) {
  Table t;
  t.name = t.display_name = "T";
  t.columns = {{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}};
  // emplace returns the range it stores, so the table and its filter both start as B2:E10, with
  // columns a to d in B to E. Deleting column C takes "b", at offset 1, together with its filter;
  // the filter on "d" goes from offset 3 to 2.
  t.ref = t.autofilter_ref.emplace(CellRange{2, 2, 10, 5});
  t.autofilter_columns = {FilterColumn{.col_offset = 1}, FilterColumn{.col_offset = 3}};
  ASSERT_TRUE(shift_table(t, ShiftEdit::make(ShiftAxis::Columns, true, 3, 1)));
  EXPECT_EQ(t.ref, (CellRange{2, 2, 10, 4}));
  ASSERT_EQ(t.autofilter_columns.size(), 1u);
  EXPECT_EQ(t.autofilter_columns[0].col_offset, 2u);
  EXPECT_TRUE(t.autofilter_columns[0].col_offset_changed);
  // The order matters because the records are a sequence of changes: the filter columns are
  // removed under their old offsets, 1 and 3, before the survivor is set at its new one, 2.
  const std::vector<TableEdit> want = {TableEditRemoveColumn{"b"}, TableEditRef{{2, 2, 10, 4}},
                                       TableEditAutoFilterRef{{2, 2, 10, 4}}, TableEditRemoveFilterColumn{1},
                                       TableEditRemoveFilterColumn{3},
                                       TableEditSetFilterColumn{FilterCriterion{}, 2}};
  EXPECT_EQ(t.edits, want);
  EXPECT_EQ(t.columns.size(), 3u);

  // A row insert after the table still records its (unchanged) range.
  t.edits.clear();
  ASSERT_TRUE(shift_table(t, ShiftEdit::make(ShiftAxis::Rows, false, 20, 2)));
  // No filter column changes its offset this time, so none is removed, but the one at offset 2 is
  // still recorded.
  EXPECT_EQ(t.edits, (std::vector<TableEdit>{TableEditRef{{2, 2, 10, 4}}, TableEditAutoFilterRef{{2, 2, 10, 4}},
                                             TableEditSetFilterColumn{FilterCriterion{}, 2}}));
}

TEST(ShiftTables, ColumnsInsertedInsideATableGetUniqueNames) {
  Table t;
  t.name = t.display_name = "T";
  t.columns = {{.name = "a"}, {.name = "column1"}, {.name = "c"}};
  t.ref = CellRange{1, 1, 5, 3};
  ASSERT_TRUE(shift_table(t, ShiftEdit::make(ShiftAxis::Columns, false, 2, 2)));
  ASSERT_EQ(t.columns.size(), 5u);
  std::vector<std::string> names;
  for (const TableColumn& c : t.columns) names.push_back(c.name);
  // Numbering starts at 1 and compares names without regard to case, so the existing "column1"
  // rules out Column1 and the new columns become Column2 and Column3.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "Column2", "Column3", "column1", "c"}));
  // Added columns carry their zero-based place in the table, and come before the record of the new
  // range.
  EXPECT_EQ(t.edits, (std::vector<TableEdit>{TableEditAddColumn{"Column2", 1}, TableEditAddColumn{"Column3", 2},
                                             TableEditRef{{1, 1, 5, 5}}}));
  // Inserting at the table's first column moves it whole.
  t.edits.clear();
  ASSERT_TRUE(shift_table(t, ShiftEdit::make(ShiftAxis::Columns, false, 1, 1)));
  EXPECT_EQ(t.columns.size(), 5u);
  // Only the range is recorded: the new sheet column lies to the left of the table and adds no
  // table column.
  EXPECT_EQ(t.edits, (std::vector<TableEdit>{TableEditRef{{1, 2, 5, 6}}}));
  // At the sheet's right edge the columns pushed off go as if deleted.
  Table edge;
  edge.columns = {{.name = "x"}, {.name = "y"}, {.name = "z"}};
  edge.ref = CellRange{1, kMaxSheetColumns - 2, 3, kMaxSheetColumns};
  // The insert is at the column of "y", which moves to the last sheet column and pushes "z" off.
  // One column comes in and one goes, so the table keeps three columns and its right edge.
  ASSERT_TRUE(shift_table(edge, ShiftEdit::make(ShiftAxis::Columns, false, kMaxSheetColumns - 1, 1)));
  EXPECT_EQ(edge.ref.c2, kMaxSheetColumns);
  ASSERT_EQ(edge.columns.size(), 3u);
  EXPECT_EQ(edge.columns[1].name, "Column1");
  EXPECT_EQ(edge.columns[2].name, "y");
}

TEST(RowColEdit, FormulasOfEverySheetFollowAndKeepTheirEqualsSign) {
  Vm vm;
  vm.set_sheet("Data");
  SheetEntry& data = *vm.entry("data");
  data.cells.put(1, 1, Cell(Value(), "=A10"));
  data.cells.put(1, 2, Cell(Value(), "A10+1"));
  // A rewritten text gets a single equals sign back, so the doubled one here comes out as "=A12".
  data.cells.put(1, 3, Cell(Value(), "==A10"));
  // The reference is to a sheet of another workbook, which edits in this one do not move.
  data.cells.put(1, 4, Cell(Value(), "=[1]x!A10"));
  SheetEntry& other = *vm.entry("sheet1");
  other.cells.put(1, 1, Cell(Value(), "=Data!A10+A10"));
  other.data_validations.push_back(DataValidation{.formula1 = "data!$A$10"});
  ASSERT_TRUE(insert_rows(vm, "data", 5, 2));
  EXPECT_EQ(data.cells.find(1, 1)->formula(), "=A12");
  EXPECT_EQ(data.cells.find(1, 2)->formula(), "A12+1");
  EXPECT_EQ(data.cells.find(1, 3)->formula(), "=A12");
  EXPECT_EQ(data.cells.find(1, 4)->formula(), "=[1]x!A10");
  // An unqualified reference belongs to the sheet its formula is on, so of the two only Data!A10
  // follows the insert.
  EXPECT_EQ(other.cells.find(1, 1)->formula(), "=Data!A12+A10");
  EXPECT_EQ(other.data_validations[0].formula1, "data!$A$12");
  // The mark goes to the sheet that holds the rule, not to the sheet that was edited.
  EXPECT_TRUE(vm.changes.validations_changed.contains("sheet1"));
  EXPECT_TRUE(vm.vba.occupancy_dirty);
  // After the insert the references read row 12, so this deletes the very row they name. The sheet
  // name stays in front of #REF!.
  ASSERT_TRUE(delete_rows(vm, "data", 12, 1));
  EXPECT_EQ(data.cells.find(1, 1)->formula(), "=#REF!");
  EXPECT_EQ(other.cells.find(1, 1)->formula(), "=Data!#REF!+A10");
}

TEST(RowColEdit, ChecksComeBeforeTheSheet) {
  Vm vm;
  const std::optional<std::string> nowhere = "nowhere";
  // The sheet does not exist in these three calls, so the message tells which check came first:
  // bad numbers are reported before the sheet is looked up.
  EXPECT_EQ(shift_checked(vm, ShiftAxis::Rows, false, 0, 1, nowhere).error().message,
            "idx and amount must be between 1 and 1_048_576");
  EXPECT_EQ(shift_checked(vm, ShiftAxis::Columns, true, 1, 16385, nowhere).error().message,
            "idx and amount must be between 1 and 16_384");
  EXPECT_EQ(shift_checked(vm, ShiftAxis::Rows, false, 1, 1, nowhere).error().message, "Sheet 'nowhere' not found");
  // idx plus amount past the grid: an insert that would push a value off
  // the sheet is refused, changing nothing; one that pushes only empty
  // positions goes through.
  vm.active_entry().cells.put(5, 1, Cell(Value::integer(1)));
  // A formula without a value counts as content that must not be lost; the refused column insert
  // below names this cell.
  vm.active_entry().cells.put(5, 3, Cell(Value(), "=A1"));
  vm.active_entry().cells.put(4, 1, Cell(Value::integer(2)));
  // A stored cell with neither value nor formula counts towards size(), but does not stop an
  // insert from pushing it off.
  vm.active_entry().cells.put(9, 2, Cell(Value()));
  // A4 lies above the insert and does not move, so A5 is the first cell that would be lost.
  EXPECT_EQ(shift_checked(vm, ShiftAxis::Rows, false, 5, kMaxSheetRows, std::nullopt).error().message,
            "cannot insert 1048576 rows at row 5: it would push non-empty cells off the sheet, first at A5");
  // Column B would go to 2 + 16383 = 16385, one past the last, but holds only the empty B9. The
  // first content pushed off is therefore the formula in C5.
  EXPECT_EQ(shift_checked(vm, ShiftAxis::Columns, false, 2, 16383, std::nullopt).error().message,
            "cannot insert 16383 columns at column B: it would push non-empty cells off the sheet, first at C5");
  EXPECT_EQ(vm.active_entry().cells.size(), 4u);
  // Row 6 would go to 6 + 1048571 = 1048577, one past the last row, so everything from row 6 down
  // is pushed off, and only the empty cell is there.
  ASSERT_TRUE(shift_checked(vm, ShiftAxis::Rows, false, 6, kMaxSheetRows - 5, std::nullopt));
  EXPECT_EQ(vm.active_entry().cells.size(), 3u);  // the empty cell at B9 went
  ASSERT_TRUE(shift_checked(vm, ShiftAxis::Columns, false, 4, 1, std::nullopt));
  EXPECT_NE(vm.active_entry().cells.find(5, 3), nullptr);
}

TEST(Merges, MergeAndUnmergeKeepTheListAndRefuseWithMessages) {
  Vm vm;
  // Without a sheet name the calls work on the active sheet, whose key, sheet1, appears in the
  // messages.
  const std::optional<std::string> active;
  EXPECT_EQ(merge_cells_checked(vm, "A1", active).error().message, "a merge must span at least 2 cells");
  EXPECT_EQ(merge_cells_checked(vm, "A1:B1048577", active).error().message,
            "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 2");
  ASSERT_TRUE(merge_cells_checked(vm, "b2:c3", active).has_value());
  // One shared cell, C3, is enough to refuse. The existing merge is named in capitals though it
  // was given as "b2:c3".
  EXPECT_EQ(merge_cells_checked(vm, "C3:D4", active).error().message,
            "merge C3:D4 would overlap an existing merge B2:C3");
  ASSERT_TRUE(merge_cells_checked(vm, "D1:E2", active).has_value());
  ASSERT_TRUE(merge_cells_checked(vm, "A5:A6", active).has_value());
  // Unmerging needs the exact range: B2:C2 lies inside the merge B2:C3 but does not match it, so
  // nothing is split.
  EXPECT_EQ(unmerge_cells_checked(vm, "B2:C2", active).error().message,
            "no merge found at B2:C2 on sheet 'sheet1'");
  EXPECT_EQ(unmerge_cells_checked(vm, "A1", active).error().message, "no merge found at A1:A1 on sheet 'sheet1'");
  ASSERT_TRUE(unmerge_cells_checked(vm, "D1:E2", active).has_value());
  // The middle entry was removed, and the others keep the order in which they were merged.
  EXPECT_EQ(vm.active_entry().merges, (std::vector<CellRange>{{2, 2, 3, 3}, {5, 1, 6, 1}}));
}

}  // namespace
}  // namespace quarvid
