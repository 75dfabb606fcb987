/*
 * Checks the XML that the writer makes from a sheet model, as exact text for small hand-built
 * sheets and as a round trip for 300 generated ones. A typical test fills a Vm, gathers the shared
 * strings of its sheets and passes both to write_worksheet_xml; the gathering comes after the
 * texts are put, because text cells are written as indexes into that table. Fragments kept from a
 * source file travel beside the model and are copied, rebuilt where vm.changes marks the sheet, or
 * dropped where a link or prefix cannot resolve. The closing tests build random models from a
 * fixed seed and compare what the reader returns with the model, so writer and reader check each
 * other.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <cmath>
#include <limits>
#include <random>

#include "reader/workbook_parts.h"
#include "reader/worksheet_reader.h"
#include "types/number_text.h"
#include "writer/shared_strings.h"
#include "writer/worksheet_xml.h"
#include "writer_test_support.h"
#include "xml/xml_fragment.h"

namespace quarvid {
namespace {

// With kRoot this is the exact opening of a part for which no source root was kept. The comparison
// is byte for byte, line breaks included.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kRoot =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n";

// Writes one sheet and checks on the way that the result is well-formed, so a test that calls this
// gets that check too. The string table is gathered afresh on each call, over all sheets, and so
// follows changes made to the model between two calls. A failed write is recorded without stopping
// the test and gives an empty string; the error is read only in that case, since gtest evaluates
// the streamed message only on failure.
std::string write(const Vm& vm, const KeptSheetXml& kept = {}, std::string_view sheet = "sheet1") {
  const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
  auto xml = write_worksheet_xml(vm, sheet, strings, kept);
  EXPECT_TRUE(xml.has_value()) << xml.error().message;
  if (!xml) return {};
  EXPECT_EQ(test::xml_problem(*xml), "") << *xml;
  return *xml;
}

// The text between <sheetData> and </sheetData>.
std::string sheet_data(const std::string& xml) {
  // The 12 skipped characters are the 11 of the opening tag and its line break. An empty result
  // can mean a sheet without rows or a missing tag, so it says nothing about which.
  const auto a = xml.find("<sheetData>\n"), b = xml.find("</sheetData>");
  return a == std::string::npos || b == std::string::npos ? std::string() : xml.substr(a + 12, b - a - 12);
}

// Relies on a new Vm already holding a sheet named sheet1; the lookup result is dereferenced
// without a test.
SheetEntry& entry(Vm& vm) { return *vm.entry("sheet1"); }
Sheet& cells(Vm& vm) { return entry(vm).cells; }

TEST(WorksheetXml, EveryTextCellNamesItsOwnSharedString) {
  // Texts behind arrays, shared allocations, texts on two sheets, and cells
  // that write no text in between: each text cell reads back its own text.
  Vm vm;
  // Adds a second sheet, so that one string table has to serve two parts.
  vm.set_sheet("other");
  const Value shared = Value::str("same allocation");
  Sheet& s = cells(vm);
  s.put_value(1, 1, Value::str("a"));
  // An array writes its first element alone, so this cell needs one shared string and the second
  // text must not shift the indexes of the cells after it.
  s.put_value(1, 2, Value::array({Value::str("first of an array"), Value::str("not written")}));
  s.put_value(1, 3, Value::null());
  s.put_value(1, 4, Value::array({}));
  s.put_value(2, 1, shared);
  s.put_value(2, 2, shared);
  s.put(2, 3, Cell(Value::str("formula text"), "=\"formula \"&\"text\""));
  // NaN is written as an error and not as text, so it takes no place in the string table although
  // it sits between text cells.
  s.put_value(3, 1, Value::floating(std::numeric_limits<double>::quiet_NaN()));
  s.put_value(3, 2, Value::str("a"));
  s.put_value(3, 3, Value::str(""));
  vm.entry("other")->cells.put_value(1, 1, Value::str("on the other sheet"));
  // One table for both sheets: if indexes started again at 0 for the second sheet, its A1 would
  // read back as a text of sheet1.
  const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
  std::vector<std::string> texts;
  // The reader gets the gathered texts directly, without a trip through the shared strings part,
  // so a mismatch below points at the index written in a cell.
  for (std::string_view t : strings.list) texts.emplace_back(t);
  for (const char* name : {"sheet1", "other"}) {
    auto xml = write_worksheet_xml(vm, name, strings, {});
    ASSERT_TRUE(xml) << xml.error().message;
    const WorksheetData back = read_worksheet(*xml, SharedStrings(texts), {});
    const Sheet& source = vm.entry(name)->cells;
    source.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      // A null result means that the cell writes no value, as for Null or an empty array. Going
      // through this function rather than cell.value makes an array count as its first element.
      const Value* v = written_cell_value(cell.value);
      if (!v || !v->is_str()) return;
      const Cell* read = back.cells.find(row, col);
      // Inside the lambda a fatal assertion leaves only the current call, so the remaining cells
      // are still compared.
      ASSERT_NE(read, nullptr) << name << " " << row << "," << col;
      EXPECT_EQ(read->value.as_str(), v->as_str()) << name << " " << row << "," << col;
    });
  }
}

TEST(WorksheetXml, EmptySheetWithoutSourceIsTheMinimalPart) {
  Vm vm;
  // Compares the whole part, so an optional element such as cols or mergeCells appearing for an
  // empty model would fail here.
  EXPECT_EQ(write(vm), std::string(kDecl) + std::string(kRoot) + "<sheetData>\n</sheetData>\n</worksheet>\n");
}

TEST(WorksheetXml, CellValuesByKind) {
  Vm vm;
  Sheet& s = cells(vm);
  s.put_value(1, 1, Value::integer(-42));
  // A whole float loses its fraction, 3.0 giving 3, while 1e21 below is spelled out in digits
  // without an exponent.
  s.put_value(1, 2, Value::floating(3.0));
  s.put_value(1, 3, Value::floating(0.1));
  s.put_value(1, 4, Value::floating(1e21));
  // The cell holds index 0, the place of the only text in the table; the characters that need
  // escaping are not in this part at all.
  s.put_value(1, 5, Value::str("R&D <new>"));
  s.put_value(1, 6, Value::boolean(true));
  s.put_value(1, 7, Value::error(ErrorKind::NA));
  s.put_value(1, 8, Value::date(45000));
  // Column 27 is the first with two letters (26 + 1 gives AA), and negative zero keeps its sign in
  // the written number.
  s.put_value(1, 27, Value::floating(-0.0));
  EXPECT_EQ(sheet_data(write(vm)),
            "<row r=\"1\">\n"
            "<c r=\"A1\"><v>-42</v></c>\n"
            "<c r=\"B1\"><v>3</v></c>\n"
            "<c r=\"C1\"><v>0.1</v></c>\n"
            "<c r=\"D1\"><v>1000000000000000000000</v></c>\n"
            "<c r=\"E1\" t=\"s\"><v>0</v></c>\n"
            "<c r=\"F1\" t=\"b\"><v>1</v></c>\n"
            "<c r=\"G1\" t=\"e\"><v>#N/A</v></c>\n"
            "<c r=\"H1\"><v>45000</v></c>\n"
            "<c r=\"AA1\"><v>-0</v></c>\n"
            "</row>\n");
}

// A date before the first day of the file's date system would be a negative
// serial (#### in applications): it goes as its text, an inline string, or
// a formula's string result.
TEST(WorksheetXml, DatesWithoutASerialInTheFileAreTheirText) {
  Vm vm;
  Sheet& s = cells(vm);
  s.put_value(1, 1, Value::date(-18110));
  // A formula's result cannot be an inline string, so this date goes as t="str" beside the
  // formula, while the plain date above uses inlineStr. Serial 0 stands for the day 1899-12-31,
  // which puts -2 at 1899-12-29.
  s.put(1, 2, Cell(Value::date(-2), "=DATEVALUE(\"1899-12-29\")"));
  s.put_value(1, 3, Value::date(0));  // 1900-01-00, the system's serial 0
  s.put_value(1, 4, Value::date(1000));
  const std::string expected_1900 =
      "<row r=\"1\">\n"
      "<c r=\"A1\" t=\"inlineStr\"><is><t>1850-06-01</t></is></c>\n"
      "<c r=\"B1\" t=\"str\"><f>DATEVALUE(&quot;1899-12-29&quot;)</f><v>1899-12-29</v></c>\n"
      "<c r=\"C1\"><v>0</v></c>\n"
      "<c r=\"D1\"><v>1000</v></c>\n"
      "</row>\n";
  EXPECT_EQ(sheet_data(write(vm)), expected_1900);
  // In the 1904 system the first day is 1904-01-01 (serial 1462).
  const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
  // Calls the writer directly because the helper does not pass on the last argument, which selects
  // the 1904 system. The same serial 1000 that was a number above now lies before 1462 and turns
  // into text.
  const auto xml = write_worksheet_xml(vm, "sheet1", strings, {}, {}, true);
  ASSERT_TRUE(xml);
  EXPECT_NE(sheet_data(*xml).find("<c r=\"D1\" t=\"inlineStr\"><is><t>1902-09-26</t></is></c>"), std::string::npos)
      << *xml;
  // The first day itself still has a serial, so the boundary is exclusive: 1462 gives no text.
  EXPECT_EQ(date_text_in_file(1462, 1462), std::nullopt);
  // Subtracting 1462 from the smallest 64-bit integer would overflow; the answer for it still has
  // to be the plain date text.
  EXPECT_EQ(date_text_in_file(std::numeric_limits<std::int64_t>::min(), 1462), serial_to_date_text(
      std::numeric_limits<std::int64_t>::min()));
}

TEST(WorksheetXml, NonFiniteNumbersBecomeNumErrors) {
  Vm vm;
  Sheet& s = cells(vm);
  s.put_value(1, 1, Value::floating(std::numeric_limits<double>::quiet_NaN()));
  s.put_value(1, 2, Value::floating(std::numeric_limits<double>::infinity()));
  // The formula stays in the cell; only its cached result is replaced by the error.
  s.put(1, 3, Cell(Value::floating(-std::numeric_limits<double>::infinity()), "=1/0*-1"));
  const std::string data = sheet_data(write(vm));
  EXPECT_EQ(data,
            "<row r=\"1\">\n"
            "<c r=\"A1\" t=\"e\"><v>#NUM!</v></c>\n"
            "<c r=\"B1\" t=\"e\"><v>#NUM!</v></c>\n"
            "<c r=\"C1\" t=\"e\"><f>1/0*-1</f><v>#NUM!</v></c>\n"
            "</row>\n");
  EXPECT_EQ(data.find("NaN"), std::string::npos);
  EXPECT_EQ(data.find("inf"), std::string::npos);
}

TEST(WorksheetXml, FormulasAreTrimmedEscapedAndAlwaysWritten) {
  Vm vm;
  Sheet& s = cells(vm);
  // Blanks at both ends and the whole run of leading equal signs go, so this becomes SUM(A1:A2);
  // the file stores formulas without the sign.
  s.put(1, 1, Cell(Value::integer(3), "  ==SUM(A1:A2) "));
  s.put(1, 2, Cell(Value::boolean(false), "=A1<B1"));
  // A formula whose result is Empty or Null is still written, just without a v element, and so
  // without a type attribute.
  s.put(1, 3, Cell(Value::empty(), "=C9"));
  s.put(1, 4, Cell(Value::null(), "=NULLISH()"));
  // The result is the array's first element and, being a text, goes through the shared table as
  // t="s" even beside a formula. The function name gets the prefix that the file format asks for
  // with newer functions; FILTER below takes a longer one.
  s.put(1, 5, Cell(Value::array({Value::str("first"), Value::integer(2)}), "=SEQUENCE(2)"));
  // An empty array has no first element to serve as the result, so only the formula is left. The
  // record below ends the same way.
  s.put(1, 6, Cell(Value::array({}), "=FILTER(A1:A2,A1:A2>5)"));
  s.put(1, 7, Cell(Value::record({}), "=A1"));
  EXPECT_EQ(sheet_data(write(vm)),
            "<row r=\"1\">\n"
            "<c r=\"A1\"><f>SUM(A1:A2)</f><v>3</v></c>\n"
            "<c r=\"B1\" t=\"b\"><f>A1&lt;B1</f><v>0</v></c>\n"
            "<c r=\"C1\"><f>C9</f></c>\n"
            "<c r=\"D1\"><f>NULLISH()</f></c>\n"
            "<c r=\"E1\" t=\"s\"><f>_xlfn.SEQUENCE(2)</f><v>0</v></c>\n"
            "<c r=\"F1\"><f>_xlfn._xlws.FILTER(A1:A2,A1:A2&gt;5)</f></c>\n"
            "<c r=\"G1\"><f>A1</f></c>\n"
            "</row>\n");
}

TEST(WorksheetXml, StylesOnCellsWithoutValues) {
  Vm vm;
  Sheet& s = cells(vm);
  // Styles live in a map apart from the cells, keyed by packed row and column. The row must come
  // out as the union of both sources in column order: B2 exists only in the map, F2 in both, and
  // D2 has neither a value nor a style and so disappears.
  entry(vm).cell_style_ids[pack_cell_key(2, 2)] = 7;   // no stored cell
  s.put_value(2, 3, Value::empty());                    // Empty with a style
  entry(vm).cell_style_ids[pack_cell_key(2, 3)] = 4;
  s.put_value(2, 4, Value::empty());                    // Empty, no style: nothing
  s.put_value(2, 5, Value::null());                     // Null with a style keeps it
  entry(vm).cell_style_ids[pack_cell_key(2, 5)] = 2;
  s.put_value(2, 6, Value::integer(1));
  entry(vm).cell_style_ids[pack_cell_key(2, 6)] = 5;
  EXPECT_EQ(sheet_data(write(vm)),
            "<row r=\"2\">\n"
            "<c r=\"B2\" s=\"7\"/>\n"
            "<c r=\"C2\" s=\"4\"/>\n"
            "<c r=\"E2\" s=\"2\"/>\n"
            "<c r=\"F2\" s=\"5\"><v>1</v></c>\n"
            "</row>\n");
}

TEST(WorksheetXml, StyleReplacementsWinOverTheModel) {
  Vm vm;
  cells(vm).put_value(1, 1, Value::integer(1));
  entry(vm).cell_style_ids[pack_cell_key(1, 1)] = 3;
  // Row 1 is styled in the model but absent from row_map. A given map replaces the model's ids as
  // a whole, so row 1 must end up without a style rather than fall back to 9.
  entry(vm).row_style_ids[1] = 9;
  entry(vm).column_style_ids.push_back({1, 1, 9});
  // The maps are handed over by pointer below, so they have to outlive the call.
  CellIds cell_map{{pack_cell_key(1, 1), 11}};
  std::map<std::uint32_t, std::uint32_t> row_map{{2, 12}};
  std::vector<ColumnStyleSpan> col_map{{2, 2, 13}};
  // An empty table is enough, since the sheet holds no text.
  const SharedStringTable strings;
  // The name differs in case from the sheet1 used elsewhere and still finds the same sheet.
  auto xml = write_worksheet_xml(vm, "Sheet1", strings, {}, {&cell_map, &row_map, &col_map});
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("<c r=\"A1\" s=\"11\"><v>1</v></c>"), std::string::npos);
  EXPECT_NE(xml->find("<row r=\"2\" s=\"12\" customFormat=\"1\">\n</row>"), std::string::npos);
  EXPECT_NE(xml->find("<col min=\"2\" max=\"2\" style=\"13\"/>"), std::string::npos);
  // All three model styles are 9, so one quoted 9 anywhere would show that the model's id leaked
  // through.
  EXPECT_EQ(xml->find("\"9\""), std::string::npos);
}

TEST(WorksheetXml, NoStyleIndexPastTheStyleList) {
  Vm vm;
  cells(vm).put_value(1, 1, Value::integer(1));
  cells(vm).put_value(1, 2, Value::integer(2));
  entry(vm).cell_style_ids[pack_cell_key(1, 1)] = 4;
  entry(vm).cell_style_ids[pack_cell_key(1, 2)] = 5;
  entry(vm).cell_style_ids[pack_cell_key(1, 3)] = 9;  // style only, past the list: nothing
  entry(vm).row_style_ids[2] = 7;
  entry(vm).column_style_ids = {{1, 1, 2}, {2, 2, 5}};
  SheetStyleIndices indices;
  // With 5 styles the valid indexes are 0 to 4. A1 keeps 4, the last valid one; B1 loses 5 but
  // keeps its value; row 2 and column 2 had nothing but an index past the list and vanish. No
  // replacement maps are set, so the ids come from the model.
  indices.style_count = 5;
  auto xml = write_worksheet_xml(vm, "sheet1", gather_shared_strings(vm, vm.sheet_order()), {}, indices);
  ASSERT_TRUE(xml);
  EXPECT_EQ(sheet_data(*xml), "<row r=\"1\">\n<c r=\"A1\" s=\"4\"><v>1</v></c>\n<c r=\"B1\"><v>2</v></c>\n</row>\n");
  EXPECT_NE(xml->find("<cols>\n<col min=\"1\" max=\"1\" style=\"2\"/>\n</cols>"), std::string::npos);
}

TEST(WorksheetXml, ProtectedSheetWithoutKeptProtection) {
  Vm vm;
  // Protection is a set of sheet names in the Vm, not a field of the sheet's entry. Without a kept
  // element the writer makes a default one, directly after sheetData as the schema order demands.
  vm.protected_sheets.insert("sheet1");
  EXPECT_NE(write(vm).find("</sheetData>\n<sheetProtection sheet=\"1\" objects=\"1\" scenarios=\"1\"/>\n"),
            std::string::npos);
  KeptSheetXml kept;
  // A kept element wins over the default and is copied whole, password attribute included.
  kept.sheet_protection = "<sheetProtection password=\"CC1A\" sheet=\"1\"/>";
  EXPECT_NE(write(vm, kept).find(*kept.sheet_protection), std::string::npos);
}

TEST(WorksheetXml, RowAttributesAndRowsWithoutCells) {
  Vm vm;
  SheetEntry& e = entry(vm);
  // Hidden rows are spans, but the file marks rows one at a time, so 5..8 becomes four row
  // elements although only row 7 has a cell. The two touching spans must not repeat or skip a row.
  e.hidden.rows = {{5, 8}, {9, 9}};
  e.row_heights[4] = RowHeight{15};
  e.row_style_ids[4] = 3;
  // The row element itself remains, without a height: having an entry in the map is enough for the
  // row to be written.
  e.row_heights[2] = RowHeight{std::numeric_limits<double>::quiet_NaN()};  // no height written
  e.cells.put_value(7, 1, Value::integer(1));
  const std::string data = sheet_data(write(vm));
  EXPECT_EQ(data,
            "<row r=\"2\">\n</row>\n"
            "<row r=\"4\" customHeight=\"1\" ht=\"15\" s=\"3\" customFormat=\"1\">\n</row>\n"
            "<row r=\"5\" hidden=\"1\">\n</row>\n"
            "<row r=\"6\" hidden=\"1\">\n</row>\n"
            "<row r=\"7\" hidden=\"1\">\n<c r=\"A7\"><v>1</v></c>\n</row>\n"
            "<row r=\"8\" hidden=\"1\">\n</row>\n"
            "<row r=\"9\" hidden=\"1\">\n</row>\n");
}

TEST(WorksheetXml, HiddenSpansAreClippedToTheSheet) {
  Vm vm;
  // The first span ends near four billion and must stop at the last row, 1048576; otherwise the
  // writer would produce a row element for each number in it. The span of row 0 names no row and
  // adds nothing.
  entry(vm).hidden.rows = {{1'048'575, 4'000'000'000u}, {0, 0}};
  const std::string data = sheet_data(write(vm));
  EXPECT_EQ(data, "<row r=\"1048575\" hidden=\"1\">\n</row>\n<row r=\"1048576\" hidden=\"1\">\n</row>\n");
}

TEST(WorksheetXml, CellsOutsideTheSheetFailNamingTheFirst) {
  Vm vm;
  // Two cells lie outside, one by column and one by row. The message must name the first in row
  // order, so row 3 comes before row 1048577. XFE is the column right after the last one, XFD
  // (16384).
  cells(vm).put_value(3, 16'385, Value::integer(1));
  cells(vm).put_value(1'048'577, 1, Value::integer(1));
  const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
  auto xml = write_worksheet_xml(vm, "Sheet1", strings, {});
  ASSERT_FALSE(xml);
  EXPECT_EQ(xml.error().message,
            "cannot save sheet 'Sheet1': cell XFE3 (row 3, col 16385) is outside the sheet (max row 1048576, max col "
            "16384)");
  // With the first offender gone the second one surfaces, which shows that both limits are
  // checked.
  cells(vm).erase(3, 16'385);
  xml = write_worksheet_xml(vm, "Sheet1", strings, {});
  ASSERT_FALSE(xml);
  EXPECT_NE(xml.error().message.find("cell A1048577 (row 1048577, col 1)"), std::string::npos);
  cells(vm).erase(1'048'577, 1);
  EXPECT_EQ(sheet_data(write(vm)), "");
  // Row and column 0 have no place either: refused, never left out.
  for (const auto& [row, col] : {std::pair{0u, 5u}, std::pair{7u, 0u}}) {
    // Such a position has no letter-and-number reference, so the message gives plain numbers and a
    // different reason from the one for cells past the limits.
    cells(vm).put_value(row, col, Value::str("unplaced"));
    xml = write_worksheet_xml(vm, "Sheet1", strings, {});
    ASSERT_FALSE(xml);
    EXPECT_EQ(xml.error().message, "cannot save sheet 'Sheet1': cell (row " + std::to_string(row) + ", col " +
                                       std::to_string(col) + ") is outside the sheet (rows and columns start at 1)");
    cells(vm).erase(row, col);
  }
}

TEST(WorksheetXml, StylesOutsideTheSheetFailInsteadOfVanishing) {
  Vm vm;
  cells(vm).put_value(1, 1, Value::integer(1));
  const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
  for (const auto& [row, col, ref] : std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>{
           {2, 16'385, "cell XFE2 (row 2, col 16385)"}, {1'048'577, 3, "cell C1048577 (row 1048577, col 3)"}}) {
    // The entry for A1 is valid, so the failure can come only from the second one, which has no
    // stored cell behind it. A bad position is an error, unlike an index past the style list,
    // which is dropped while the write succeeds.
    CellIds styled{{pack_cell_key(1, 1), 1}, {pack_cell_key(row, col), 1}};
    SheetStyleIndices indices;
    indices.cells = &styled;
    auto xml = write_worksheet_xml(vm, "Sheet1", strings, {}, indices);
    ASSERT_FALSE(xml) << ref;
    EXPECT_NE(xml.error().message.find(ref), std::string::npos) << xml.error().message;
  }
}

// The arguments are hidden spans, widths and styles; a segment lists first and last column, width,
// style and hidden. Columns covered by no span give no segment.
TEST(WorksheetXml, ColumnSegmentsAreDisjointAndCarryEveryAttribute) {
  // Same extent: one element with all three.
  EXPECT_EQ(column_segments({{2, 4}}, {{2, 4, 12.5}}, {}),
            (std::vector<ColumnSegment>{{2, 4, 12.5, std::nullopt, true}}));
  // A width over 1..5 and a style on 3: three pieces, never overlapping.
  EXPECT_EQ(column_segments({}, {{1, 5, 9}}, {{3, 3, 7}}),
            (std::vector<ColumnSegment>{{1, 2, 9, std::nullopt, false}, {3, 3, 9, 7u, false}, {4, 5, 9, std::nullopt, false}}));
  // A later width replaces an earlier one where they overlap; equal neighbours merge.
  EXPECT_EQ(column_segments({}, {{1, 10, 8}, {4, 6, 20}, {11, 12, 8}}, {}),
            (std::vector<ColumnSegment>{{1, 3, 8, std::nullopt, false}, {4, 6, 20, std::nullopt, false},
                                        {7, 12, 8, std::nullopt, false}}));
  // Out-of-sheet spans are clipped; NaN widths are left out.
  EXPECT_EQ(column_segments({{16'000, 99'999}}, {{0, 0, 5}, {1, 1, std::nan("")}}, {}),
            (std::vector<ColumnSegment>{{16'000, 16'384, std::nullopt, std::nullopt, true}}));
}

TEST(WorksheetXml, ColumnsBlockGolden) {
  Vm vm;
  SheetEntry& e = entry(vm);
  // Hidden and width cover 2..4 and the style covers 4..6, so column 4 alone carries all three.
  // That cuts the output into 2..3, 4 and 5..6.
  e.hidden.columns = {{2, 4}};
  e.column_widths = {{2, 4, 12.5}};
  e.column_style_ids = {{4, 6, 3}};
  const std::string xml = write(vm);
  EXPECT_NE(xml.find("<cols>\n"
                     "<col min=\"2\" max=\"3\" customWidth=\"1\" width=\"12.5\" hidden=\"1\"/>\n"
                     "<col min=\"4\" max=\"4\" customWidth=\"1\" width=\"12.5\" style=\"3\" hidden=\"1\"/>\n"
                     "<col min=\"5\" max=\"6\" style=\"3\"/>\n"
                     "</cols>\n<sheetData>"),
            std::string::npos)
      << xml;
}

TEST(WorksheetXml, MergesWithColonForSingleCells) {
  Vm vm;
  // The numbers are first row, first column, last row and last column. The count attribute has to
  // match the children actually written, 2 and not 3, and the model's order is kept, C3 before A1.
  entry(vm).merges = {{3, 3, 3, 3}, {1, 1, 2, 2}, {0, 1, 1, 1}};  // the last has no place and is left out
  const std::string xml = write(vm);
  EXPECT_NE(xml.find("<mergeCells count=\"2\">\n<mergeCell ref=\"C3:C3\"/>\n<mergeCell ref=\"A1:B2\"/>\n</mergeCells>\n"),
            std::string::npos);
}

TEST(WorksheetXml, TextsAreLegalXml) {
  Vm vm;
  // Three cases in one text: a control character that XML forbids becomes _x0007_; a literal
  // _x0041_ gets its first underscore escaped as _x005F_, or a reader would turn it into the
  // letter A; and the byte FF, which is not valid UTF-8, becomes the replacement character U+FFFD.
  cells(vm).put_value(1, 1, Value::str("bell\x07 and _x0041_ and \xFF end"));
  const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
  const std::string sst = write_shared_strings_xml(strings);
  EXPECT_EQ(test::xml_problem(sst), "");
  EXPECT_NE(sst.find("<si><t>bell_x0007_ and _x005F_x0041_ and \xEF\xBF\xBD end</t></si>"), std::string::npos) << sst;
  // The reader decodes the escapes back to the text (the ill-formed byte excepted).
  const auto back = read_shared_strings(sst);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], "bell\x07 and _x0041_ and \xEF\xBF\xBD end");
}

TEST(WorksheetXml, ChangedAutofilterIsRebuiltRemovedOneDropped) {
  Vm vm;
  KeptSheetXml kept;
  kept.autofilter = "<autoFilter ref=\"A1:D9\" xr:uid=\"{0}\"><filterColumn colId=\"0\"/></autoFilter>";
  // The kept root has to declare xr, because the filter's xr:uid attribute uses that prefix.
  kept.root_attributes = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:xr=\"x\"";
  // Unchanged sheet: copied as the source had it, the model not consulted.
  entry(vm).autofilter = AutoFilter{{1, 1, 12, 4}, {}};
  EXPECT_NE(write(vm, kept).find(*kept.autofilter + "\n"), std::string::npos);
  // Changed: rebuilt from the model with the kept attributes.
  vm.changes.autofilters_changed.insert("sheet1");
  FilterColumn col;
  // The offset counts from the filter's first column and starts at 0, so 1 is column B. The kept
  // child for column 0 must not survive the rebuild; only the attributes other than ref do.
  col.col_offset = 1;
  col.criterion = FilterValues{{"a"}};
  entry(vm).autofilter->columns.push_back(col);
  EXPECT_NE(write(vm, kept).find("<autoFilter xr:uid=\"{0}\" ref=\"A1:D12\"><filterColumn colId=\"1\"><filters><filter "
                                 "val=\"a\"/></filters></filterColumn></autoFilter>\n<"),
            std::string::npos);
  // Removed since loading: absent although the source had one.
  entry(vm).autofilter.reset();
  EXPECT_EQ(write(vm, kept).find("autoFilter"), std::string::npos);
}

TEST(WorksheetXml, ChangedValidationsKeepAttributesAndRecount) {
  Vm vm;
  KeptSheetXml kept;
  // The count of 5 fits neither the single child here nor the three rules below. The rebuilt
  // element has to drop it and count anew while keeping disablePrompts.
  kept.data_validations = "<dataValidations count=\"5\" disablePrompts=\"1\"><dataValidation/></dataValidations>";
  vm.changes.validations_changed.insert("sheet1");
  for (int i = 0; i < 3; ++i) {
    DataValidation rule;
    rule.xml = "<dataValidation type=\"whole\" sqref=\"A" + std::to_string(i + 1) + "\"/>";
    entry(vm).data_validations.push_back(rule);
  }
  // Rows 4 to 5 and columns 2 to 3 give B4:C5. The flag tells the writer to replace the sqref
  // inside the rule's own XML; the two rules without it keep theirs as written.
  entry(vm).data_validations[2].sqref = {{4, 2, 5, 3}};
  entry(vm).data_validations[2].sqref_changed = true;
  EXPECT_NE(write(vm, kept).find("<dataValidations disablePrompts=\"1\" count=\"3\"><dataValidation type=\"whole\" "
                                 "sqref=\"A1\"/><dataValidation type=\"whole\" sqref=\"A2\"/><dataValidation "
                                 "type=\"whole\" sqref=\"B4:C5\"/></dataValidations>\n"),
            std::string::npos);
  entry(vm).data_validations.clear();  // every rule removed: no element
  EXPECT_EQ(write(vm, kept).find("dataValidations"), std::string::npos);
}

// A source part with its children in schema order. Its links rId1 to rId6 let the test below
// choose which relationships exist, and it holds two extLst elements, one nested in a conditional
// format rule and one under the root. The ids and the ext uris are repeated in the test's
// expectations, so both have to change together.
constexpr std::string_view kSourcePart =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac" xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac">)"
    R"(<sheetPr><tabColor rgb="FFFF0000"/></sheetPr><dimension ref="A1:B2"/>)"
    R"(<sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/>)"
    R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)"
    R"(<sheetProtection sheet="1"/><protectedRanges><protectedRange sqref="A1" name="p"/></protectedRanges>)"
    R"(<conditionalFormatting sqref="A1"><cfRule type="expression" priority="1"><formula>A1&gt;0</formula><extLst><ext uri="{inner}"/></extLst></cfRule></conditionalFormatting>)"
    R"(<hyperlinks><hyperlink ref="A1" r:id="rId1"/><hyperlink ref="B1" location="Sheet2!A1" display="go"></hyperlink></hyperlinks>)"
    R"(<printOptions gridLines="1"/><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
    R"(<pageSetup orientation="landscape" r:id="rId2"/><headerFooter><oddHeader>&amp;P</oddHeader></headerFooter>)"
    R"(<rowBreaks count="1" manualBreakCount="1"><brk id="5" max="16383" man="1"/></rowBreaks>)"
    R"(<ignoredErrors><ignoredError sqref="A1" numberStoredAsText="1"/></ignoredErrors>)"
    R"(<drawing r:id="rId3"/><legacyDrawingHF r:id="rId5"/><picture r:id="rId6"/>)"
    R"(<mc:AlternateContent><mc:Choice Requires="x14"><controls/></mc:Choice></mc:AlternateContent>)"
    R"(<tableParts count="1"><tablePart r:id="rId4"/></tableParts>)"
    R"(<extLst><ext uri="{outer}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:dataValidations count="0"/></ext></extLst>)"
    R"(</worksheet>)";

TEST(WorksheetXml, KeptFragmentsInSchemaOrderAndOnlyResolvableLinks) {
  // A null list means that no relationship is carried over, so an element that depends on an r:id
  // is dropped. Written without its target, the link would point nowhere.
  const KeptSheetXml without_rels = read_kept_sheet_xml(kSourcePart, nullptr);
  EXPECT_EQ(without_rels.sheet_protection, "<sheetProtection sheet=\"1\"/>");
  EXPECT_FALSE(without_rels.page_setup);  // its r:id would not resolve
  EXPECT_FALSE(without_rels.drawing);
  EXPECT_FALSE(without_rels.table_parts);
  ASSERT_EQ(without_rels.hyperlinks.size(), 1u);  // only the internal link
  EXPECT_EQ(without_rels.hyperlinks[0], "<hyperlink ref=\"B1\" location=\"Sheet2!A1\" display=\"go\"></hyperlink>");
  ASSERT_TRUE(without_rels.ext_lst);
  EXPECT_TRUE(without_rels.ext_lst->starts_with("<extLst><ext uri=\"{outer}\""));  // the root's, not the rule's
  // The others kept as written, but those pointing at parts not carried.
  std::vector<std::string> others;
  // Cuts each kept text at the first blank or closing bracket, leaving the opening bracket and the
  // tag name, prefix included.
  for (const KeptSheetElement& e : without_rels.others) others.push_back(e.text.substr(0, e.text.find_first_of(" >")));
  EXPECT_EQ(others, (std::vector<std::string>{"<protectedRanges", "<ignoredErrors", "<mc:AlternateContent"}));

  // Leaving out rId4 shows that links are resolved one by one: the table parts go while the
  // drawing stays. The legacy header drawing and the picture return with rId5 and rId6, which
  // lifts the others from 3 to 5.
  const std::vector<std::string> carried = {"rId1", "rId2", "rId3", "rId5", "rId6"};
  const KeptSheetXml kept = read_kept_sheet_xml(kSourcePart, &carried);
  EXPECT_TRUE(kept.page_setup);
  EXPECT_TRUE(kept.drawing);
  EXPECT_FALSE(kept.table_parts);  // rId4 is not among the carried relationships
  EXPECT_EQ(kept.hyperlinks.size(), 2u);
  EXPECT_EQ(kept.others.size(), 5u);

  Vm vm;
  cells(vm).put_value(1, 1, Value::integer(1));
  const std::string xml = write(vm, kept);
  // Kept fragments, elements made from the model and the loose others have to interleave in the
  // order that the schema fixes for a worksheet's children.
  const char* order[] = {"<sheetPr>", "<sheetViews>", "<sheetFormatPr", "<sheetData>", "<sheetProtection",
                         "<protectedRanges>", "<conditionalFormatting", "<hyperlinks>", "<printOptions",
                         "<pageMargins", "<pageSetup", "<headerFooter>", "<rowBreaks", "<ignoredErrors>", "<drawing",
                         "<legacyDrawingHF", "<picture", "<mc:AlternateContent>", "<extLst><ext uri=\"{outer}\"",
                         "</worksheet>"};
  // Each tag must be found strictly after the one before it. Starting at 0 works because the XML
  // declaration stands before the first tag.
  std::size_t at = 0;
  for (const char* tag : order) {
    const std::size_t found = xml.find(tag);
    ASSERT_NE(found, std::string::npos) << tag;
    EXPECT_GT(found, at) << tag;
    at = found;
  }
  // The source's dimension A1:B2 is not carried over; the written sheet holds A1 alone.
  EXPECT_EQ(xml.find("<dimension"), std::string::npos);
}

TEST(WorksheetXml, PrefixedSourcesAndUndeclaredPrefixes) {
  // A source whose SpreadsheetML elements carry a prefix: the regenerated
  // root binds the default namespace as well.
  const std::string prefixed =
      R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetViews><x:sheetView workbookViewId="0"/></x:sheetViews><x:sheetData/><x:autoFilter ref="A1:B3" xr:uid="{1}"/></x:worksheet>)";
  // The kept fragments retain their x: prefix, so the kept root attributes must go on binding it,
  // while the elements the writer makes itself are unprefixed and need the default namespace.
  KeptSheetXml kept = read_kept_sheet_xml(prefixed, nullptr);
  ASSERT_TRUE(kept.root_attributes);
  Vm vm;
  cells(vm).put_value(1, 1, Value::integer(1));
  std::string xml = write(vm, kept);
  EXPECT_NE(xml.find("<x:sheetView workbookViewId=\"0\"/>"), std::string::npos);
  // The kept autoFilter used xr without declaring it; the root declares it.
  EXPECT_NE(xml.find("xmlns:xr=\"http://schemas.microsoft.com/office/spreadsheetml/2014/revision\""),
            std::string::npos);
  // Naming the prefix as ignorable lets a consumer that does not know the namespace skip the
  // attribute instead of rejecting the part.
  EXPECT_NE(xml.find("mc:Ignorable=\"xr\""), std::string::npos);

  // The default root with kept fragments that use common prefixes, and one
  // whose prefix has no known namespace (left out).
  KeptSheetXml loose;
  loose.sheet_format_pr = "<sheetFormatPr defaultRowHeight=\"15\" x14ac:dyDescent=\"0.25\"/>";
  // An undeclared prefix would make the whole part invalid. Without a known namespace to declare,
  // the fragment is left out as a whole.
  loose.page_setup = "<pageSetup foo:bar=\"1\"/>";
  xml = write(vm, loose);
  EXPECT_NE(xml.find("x14ac:dyDescent"), std::string::npos);
  EXPECT_EQ(xml.find("foo:bar"), std::string::npos);
}

TEST(WorksheetXml, RootBindingRElsewhereFallsBackToTheDefaultRoot) {
  // Here r stands for some other namespace. Reusing this root would give a different meaning to
  // the r:id attributes that the writer emits, so no root attributes are kept.
  const KeptSheetXml kept = read_kept_sheet_xml(R"(<worksheet xmlns:r="urn:other"><sheetData/></worksheet>)", nullptr);
  EXPECT_FALSE(kept.root_attributes);
}

// ---- generated models --------------------------------------------------------

struct Model {
  Vm vm;
  std::vector<std::pair<std::uint64_t, Value>> expected;  // what the reader must see
};

// Builds a model out of overlapping and repeated random pieces. Cells stay within rows 1..40 and
// columns 1..30, row attributes start within 1..60, and a position drawn twice keeps its later
// value, though perhaps the style given with an earlier one. The ranges are tied to the loops of
// the test below: widening them here means widening its column and row checks too.
Model random_model(std::mt19937& rng) {
  Model m;
  SheetEntry& e = *m.vm.entry("sheet1");
  // Both ends are included, so pick(0, 8) reaches all nine texts.
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  // Texts that are easy to lose on the way: two that differ only in case, blanks at an end, a
  // control character, something that looks like an escape, markup characters, the empty text and
  // characters of two to four UTF-8 bytes.
  const std::string texts[] = {"x", "X", " padded", "tab\t", "a\x01z", "_x0041_", "R&D <'\">", "", "é€𝄞"};
  const std::uint32_t n = pick(0, 60);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t r = pick(1, 40), c = pick(1, 30);
    Value v;
    switch (pick(0, 6)) {
      case 0: v = Value::integer(static_cast<std::int64_t>(pick(0, 1'000'000)) - 500'000); break;
      // A whole number times a power of two from -40 to 40 is exact as a double, yet can need many
      // decimal digits, which tests that the written text reads back to the same value.
      case 1: v = Value::floating(std::ldexp(static_cast<double>(pick(1, 1'000'000)), static_cast<int>(pick(0, 80)) - 40)); break;
      case 2: v = Value::str(texts[pick(0, 8)]); break;
      case 3: v = Value::boolean(pick(0, 1) == 1); break;
      case 4: v = Value::error(static_cast<ErrorKind>(pick(0, 6))); break;
      case 5: v = Value::floating(std::numeric_limits<double>::infinity()); break;
      default: v = Value::empty(); break;
    }
    // The formula mixes characters that need escaping with IFS and LET, newer functions that carry
    // prefixes in the file. The reader must give back the text exactly as it stands here.
    if (pick(0, 4) == 0) e.cells.put(r, c, Cell(v, "=IFS(A1<2,\"a&b\",TRUE,LET(x,1,x+1))"));
    else e.cells.put_value(r, c, v);
    if (pick(0, 3) == 0) e.cell_style_ids[pack_cell_key(r, c)] = pick(0, 20);
  }
  // These positions are drawn apart from the cells, so some have a style and no stored cell.
  for (std::uint32_t i = pick(0, 5); i > 0; --i) e.cell_style_ids[pack_cell_key(pick(1, 40), pick(1, 30))] = pick(1, 9);
  for (std::uint32_t i = pick(0, 3); i > 0; --i) {
    const std::uint32_t a = pick(1, 50);
    e.hidden.rows.push_back({a, a + pick(0, 4)});
  }
  for (std::uint32_t i = pick(0, 4); i > 0; --i) {
    const std::uint32_t a = pick(1, 40);
    e.hidden.columns.push_back({a, a + pick(0, 6)});
  }
  for (std::uint32_t i = pick(0, 4); i > 0; --i) {
    const std::uint32_t a = pick(1, 40);
    e.column_widths.push_back(
        {a, a + pick(0, 6), static_cast<double>(pick(1, 400)) / 8, pick(0, 1) == 1, pick(0, 2) == 0});
  }
  for (std::uint32_t i = pick(0, 3); i > 0; --i) {
    const std::uint32_t a = pick(1, 40);
    e.outlines.columns.push_back(
        {a, a + pick(0, 6), static_cast<std::uint8_t>(pick(0, kMaxOutlineLevel)), pick(0, 3) == 0});
  }
  // Row outlines as a file gives them: runs of one level and mark.
  if (pick(0, 1) == 1) {
    for (std::uint32_t row = 1; row <= 60; ++row) {
      const OutlineSpan here{row, row, static_cast<std::uint8_t>(pick(0, 2)), pick(0, 9) == 0};
      if (here.level == 0 && !here.collapsed) continue;
      std::vector<OutlineSpan>& runs = e.outlines.rows;
      // Extends the last run only if it ends in the row just above and agrees in level and mark. A
      // row skipped above leaves a gap, so equal runs on either side of it stay apart.
      if (!runs.empty() && runs.back().last + 1 == row && runs.back().level == here.level &&
          runs.back().collapsed == here.collapsed)
        runs.back().last = row;
      else
        runs.push_back(here);
    }
  }
  for (std::uint32_t i = pick(0, 4); i > 0; --i) {
    const std::uint32_t a = pick(1, 40);
    e.column_style_ids.push_back({a, a + pick(0, 6), pick(1, 9)});
  }
  for (std::uint32_t i = pick(0, 3); i > 0; --i) {
    // A height without its flag that is the sheet's default (15 where the
    // writer adds the element) says nothing and is not read back.
    const bool custom = pick(0, 1) == 1;
    // A row drawn twice keeps the later height, as this is a map; the styles below work the same
    // way.
    e.row_heights[pick(1, 60)] = RowHeight{static_cast<double>(custom ? pick(5, 60) : pick(16, 60)), custom};
  }
  for (std::uint32_t i = pick(0, 3); i > 0; --i) e.row_style_ids[pick(1, 60)] = pick(1, 9);
  for (std::uint32_t i = pick(0, 3); i > 0; --i) {
    const std::uint32_t r = pick(1, 40), c = pick(1, 20);
    e.merges.push_back({r, c, r + pick(0, 2), c + pick(0, 2)});
  }
  return m;
}

TEST(WorksheetXml, GeneratedModelsGiveWellFormedOrderedPartsThatReadBack) {
  // The fixed seed makes a failing round repeatable with the same standard library. Another
  // library may draw other models, because the standard does not fix the algorithm of
  // uniform_int_distribution.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    Model m = random_model(rng);
    const SheetEntry& e = *m.vm.entry("sheet1");
    const SharedStringTable strings = gather_shared_strings(m.vm, m.vm.sheet_order());
    const std::string sst = write_shared_strings_xml(strings);
    ASSERT_EQ(test::xml_problem(sst), "") << sst;
    const std::string count = "count=\"" + std::to_string(strings.list.size()) + "\" uniqueCount=\"" +
                              std::to_string(strings.list.size()) + "\"";
    EXPECT_NE(sst.find(count), std::string::npos);
    std::size_t items = 0;
    // Counting the opening tags is reliable because a bracket inside a text is escaped.
    for (std::size_t at = sst.find("<si>"); at != std::string::npos; at = sst.find("<si>", at + 1)) ++items;
    EXPECT_EQ(items, strings.list.size());
    auto xml = write_worksheet_xml(m.vm, "sheet1", strings, {});
    ASSERT_TRUE(xml) << xml.error().message;
    ASSERT_EQ(test::xml_problem(*xml), "") << *xml;

    // Rows ascend, cells ascend within their row and sit in it.
    std::uint64_t last_row = 0, last_cell = 0;
    XmlReader reader(*xml);
    std::uint32_t columns_seen = 0, last_col_max = 0, merge_children = 0;
    std::optional<std::uint32_t> merge_count;
    for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next()) {
      if (!ev.is_start_or_empty()) continue;
      if (ev.name == "row") {
        const auto r = parse_whole_number<std::uint32_t>(*attribute_value(ev.attr_text, "r"));
        ASSERT_TRUE(r && *r > last_row);
        last_row = *r;
      } else if (ev.name == "c") {
        const auto pos = parse_cell_ref(*attribute_value(ev.attr_text, "r"));
        ASSERT_TRUE(pos);
        ASSERT_EQ(pos->row, last_row);
        // The packed key grows with the row first and then the column, so one comparison covers
        // the order across the whole sheet and catches a cell written twice.
        const std::uint64_t key = pack_cell_key(pos->row, pos->col);
        ASSERT_GT(key, last_cell);
        last_cell = key;
      } else if (ev.name == "col") {
        const std::uint32_t lo = *parse_whole_number<std::uint32_t>(*attribute_value(ev.attr_text, "min"));
        const std::uint32_t hi = *parse_whole_number<std::uint32_t>(*attribute_value(ev.attr_text, "max"));
        ASSERT_LE(lo, hi);
        ASSERT_GT(lo, last_col_max);  // disjoint and ascending
        last_col_max = hi;
        ++columns_seen;
      } else if (ev.name == "mergeCells") {
        merge_count = parse_whole_number<std::uint32_t>(*attribute_value(ev.attr_text, "count"));
      } else if (ev.name == "mergeCell") {
        ++merge_children;
      }
    }
    // Without merges there is no mergeCells element, and so no count to compare.
    if (merge_count) {
      EXPECT_EQ(*merge_count, merge_children);
    }

    // Every column keeps its attributes: hidden by any span, the last width
    // (with its flag) and style, the deepest outline level and any mark.
    for (std::uint32_t col = 1; col <= 50; ++col) {
      bool hidden = false;
      std::optional<ColumnWidth> width;
      std::optional<std::uint32_t> style;
      OutlineSpan outline;
      for (const Span& s : e.hidden.columns) hidden = hidden || (s.first <= col && col <= s.last);
      for (const ColumnWidth& w : e.column_widths)
        if (w.first <= col && col <= w.last) width = w;
      for (const ColumnStyleSpan& s : e.column_style_ids)
        if (s.first <= col && col <= s.last) style = s.style;
      for (const OutlineSpan& o : e.outlines.columns) {
        if (o.first > col || col > o.last) continue;
        outline.level = std::max(outline.level, o.level);
        outline.collapsed = outline.collapsed || o.collapsed;
      }
      std::optional<ColumnSegment> seg;
      for (const ColumnSegment& s :
           column_segments(e.hidden.columns, e.column_widths, e.column_style_ids, e.outlines.columns))
        if (s.first <= col && col <= s.last) seg = s;
      // A column without attributes must have no segment at all, not one with default values.
      if (!hidden && !width && !style && outline.level == 0 && !outline.collapsed) {
        EXPECT_FALSE(seg);
        continue;
      }
      ASSERT_TRUE(seg);
      EXPECT_EQ(seg->hidden, hidden);
      EXPECT_EQ(seg->width, width ? std::optional<double>(width->width) : std::nullopt);
      // The two flags belong to a width, so they are compared only where a span gave one.
      if (width) {
        EXPECT_EQ(seg->custom_width, width->custom);
        EXPECT_EQ(seg->best_fit, width->best_fit);
      }
      EXPECT_EQ(seg->style, style);
      EXPECT_EQ(seg->outline_level, outline.level);
      EXPECT_EQ(seg->collapsed, outline.collapsed);
    }

    // The reader sees the model again.
    const WorksheetData back = read_worksheet(*xml, read_shared_strings(sst), {});
    for (auto rows = e.cells.row_cursor(); !rows.at_end(); rows.next()) {
      for (const StoredCell& stored : rows.cells()) {
        const Cell& cell = stored.cell;
        const std::uint64_t key = pack_cell_key(stored.row, stored.col);
        const Value& v = cell.value;
        const Cell* read = back.cells.find(stored.row, stored.col);
        if (cell.has_formula()) {
          ASSERT_NE(read, nullptr) << key;
          ASSERT_TRUE(read->has_formula()) << key;
          EXPECT_EQ(read->formula(), "IFS(A1<2,\"a&b\",TRUE,LET(x,1,x+1))");
        }
        // An Empty value may leave no cell at all, or one kept for its formula or style; in both
        // cases there is no value to compare. The formula was already checked above.
        if (v.is_empty()) {
          EXPECT_TRUE(read == nullptr || read->value.is_empty()) << key;
          continue;
        }
        ASSERT_NE(read, nullptr) << key;
        const Value& got = read->value;
        if (v.is_float() && std::isfinite(v.as_float())) {
          // Compares as numbers because a float such as 3.0 is written as 3, and the text no
          // longer tells which kind it was.
          EXPECT_EQ(got.as_number(), v.as_float());
        } else if (v.is_float()) {
          // Infinity has no number in the file; it was written as an error and stays one.
          EXPECT_EQ(got, Value::error(ErrorKind::Num));
        } else if (v.is_integer() || v.is_str() || v.is_boolean() || v.is_error()) {
          EXPECT_EQ(got, v) << got.debug_fmt() << " vs " << v.debug_fmt();
        }
      }
    }
    // Includes the positions that have a style but no cell.
    for (const auto& [key, style] : e.cell_style_ids) {
      EXPECT_EQ(back.cell_style_ids.get(key), style) << key_row(key) << "," << key_col(key);
    }
    // Comparing the maps as a whole also rejects heights that the reader finds but the model never
    // had.
    EXPECT_EQ(back.row_heights, e.row_heights);
    EXPECT_EQ(back.row_style_ids, e.row_style_ids);
    // Every row keeps its level and mark, read back as groups.
    const auto outline_of = [](const std::vector<OutlineSpan>& spans, std::uint32_t row) {
      std::pair<std::uint8_t, bool> out{0, false};
      for (const OutlineSpan& s : spans) {
        if (s.first > row || row > s.last) continue;
        out.first = std::max(out.first, s.level);
        out.second = out.second || s.collapsed;
      }
      return out;
    };
    // Row 61 lies just past the last outlined row and must stay at level 0 without a mark.
    for (std::uint32_t row = 1; row <= 61; ++row)
      EXPECT_EQ(outline_of(back.outlines.rows, row), outline_of(e.outlines.rows, row)) << row;
    // Stricter than the loop: the reader's spans must also be split exactly as outline_groups
    // splits those of the model.
    EXPECT_EQ(back.outlines.rows, outline_groups(e.outlines.rows));
  }
}

}  // namespace
}  // namespace quarvid
