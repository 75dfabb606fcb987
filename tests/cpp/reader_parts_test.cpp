// The part readers: workbook, relationships, shared strings, styles, defined
// names, worksheets, validations, filter columns, tables, shared formulas,
// and a whole package built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "reader/load_into_model.h"
#include "reader/package_reader.h"
#include "reader/parsed_sheet.h"
#include "formula/shared_formula.h"
#include "reader/sheet_feature_readers.h"
#include "reader/workbook_parts.h"
#include "reader/worksheet_events.h"
#include "reader/worksheet_reader.h"
#include "types/conversions.h"
#include "types/merge_sort.h"
#include "vm/edit_ops.h"
#include "writer/filter_validation_xml.h"
#include "writer/shared_strings.h"
#include "writer/style_index.h"
#include "writer/worksheet_xml.h"
#include "xml/byte_source.h"
#include "xml/chunked_xml_reader.h"
#include "xml/zip_writer.h"

namespace quarvid {
namespace {

// The value stored at (row, col); none for no cell or an Empty value.
const Value* cell(const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const Cell* c = sheet.find(row, col);
  // A missing cell and a stored cell with an Empty value both give null here, so a test that must
  // tell them apart has to look at the sheet's size or at find itself. The pointer leads into the
  // sheet's own cell, so the sheet has to outlive it.
  return c == nullptr || c->value.is_empty() ? nullptr : &c->value;
}
// The result points into d.cells. Tests that look inside the value keep the WorksheetData in a
// named variable, while one that merely compares with null may pass a temporary.
const Value* cell(const WorksheetData& d, std::uint32_t row, std::uint32_t col) { return cell(d.cells, row, col); }
std::optional<std::string_view> formula(const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const Cell* c = sheet.find(row, col);
  // No cell and a cell without a formula give the same nullopt. Callers that write *formula(...)
  // rely on the formula being there, since an empty optional must not be dereferenced.
  if (c == nullptr || !c->has_formula()) return std::nullopt;
  return c->formula();
}

// Wraps bare row markup in the smallest worksheet, with a three-entry string table and no list of
// number formats. With the default table index 0 is "a", 2 is "c" and 3 or more is out of range.
WorksheetData sheet(std::string_view sheet_data, const std::vector<std::string>& sst = {"a", "b", "c"}) {
  return read_worksheet("<worksheet><sheetData>" + std::string(sheet_data) + "</sheetData></worksheet>", sst, {});
}

TEST(WorkbookParts, SheetsRelationshipsAndNames) {
  // Three sheet elements go in and two come out: the last has no r:id, so there is no relationship
  // to find its part by, and it is dropped.
  const auto sheets = read_workbook_sheets(
      "<workbook><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
      "<sheet name='R&amp;D' sheetId='2' r:id='rId2' state='hidden'></sheet>"
      "<sheet name='NoId' sheetId='3'/></sheets></workbook>");
  ASSERT_EQ(sheets.size(), 2u);  // both element forms are sheets
  EXPECT_EQ(sheets[0], (WorkbookSheetEntry{"A", "rId1", "1", std::nullopt}));
  // The name comes back with its entity decoded, R&amp;amp;D as R&D, and the state stays the text
  // of the attribute. A sheet without the attribute, as in the first entry, has nullopt rather
  // than a default word.
  EXPECT_EQ(sheets[1], (WorkbookSheetEntry{"R&D", "rId2", "2", "hidden"}));
  const std::string rels =
      "<Relationships><Relationship Id='rId1' Type='http://x/worksheet' Target='worksheets/sheet1.xml'/>"
      "<Relationship Id='rId2' Type='http://x/worksheet' Target='/xl/worksheets/sheet2.xml'></Relationship>"
      "<Relationship Id='rId3' Type='http://x/table' Target='t.xml'/><Relationship Id='rId4' Type='x'/></Relationships>";
  // One relationships text serves several kinds of part, and the caller names the kind it wants by
  // the last piece of the Type. Of the four entries rId1 and rId2 answer to "/worksheet"; rId4 has
  // another Type and no Target.
  const auto ws = read_relationship_targets(rels, "/worksheet");
  EXPECT_EQ(ws.size(), 2u);
  // The target is handed over as written, with its leading slash. Working out whether it is
  // absolute or relative to a folder is left to the code that opens the part.
  EXPECT_EQ(ws.at("rId2"), "/xl/worksheets/sheet2.xml");
  EXPECT_EQ(read_relationship_targets(rels, "/table").size(), 1u);
  // Without a workbookPr element the answer is false, the 1900 date system; the word true counts
  // as well as a digit would.
  EXPECT_FALSE(read_date1904("<workbook/>"));
  EXPECT_TRUE(read_date1904("<workbook><workbookPr date1904='true'/></workbook>"));
  const auto names = read_defined_names(
      "<definedNames><definedName name='Rng'>Sheet1!$A$1:$B$2</definedName><definedName>x</definedName>"
      "<definedName name='e'/><definedName name='Own' localSheetId='1'>1</definedName></definedNames>");
  // Two of the four names survive. The one with no name attribute and the one with no text are
  // dropped, while localSheetId='1' is kept as text and not turned into a sheet.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], (DefinedNameEntry{"Rng", "Sheet1!$A$1:$B$2", std::nullopt}));
  EXPECT_EQ(names[1], (DefinedNameEntry{"Own", "1", "1"}));
  // In a workbook part, the list that is a child of the root: the argument
  // descriptions an extension keeps under extLst name nothing.
  const auto in_workbook = read_defined_names(
      "<x:workbook xmlns:x='m'><x:sheets/><x:definedNames><x:definedName name='Rng'>$A$1</x:definedName>"
      "</x:definedNames><x:extLst><x:ext uri='u' xmlns:x14='n'><x14:definedNames>"
      "<x14:definedName name='double_sum'><x14:argumentDescriptions count='1'>"
      "<x14:argumentDescription index='1'>a number</x14:argumentDescription></x14:argumentDescriptions>"
      "</x14:definedName></x14:definedNames></x:ext></x:extLst></x:workbook>");
  // The wanted list and the one in the extension differ in depth as well as in prefix. Were the
  // nested list taken too, double_sum would appear as a second name.
  EXPECT_EQ(in_workbook, (std::vector<DefinedNameEntry>{{"Rng", "$A$1", std::nullopt}}));
  // Even with no list directly under the root, the nested one does not stand in for it.
  EXPECT_TRUE(read_defined_names("<workbook><extLst><ext><definedNames><definedName name='n'>1</definedName>"
                                 "</definedNames></ext></extLst></workbook>")
                  .empty());
  // Elements read alone, also after a list.
  EXPECT_EQ(read_defined_names("<definedNames><definedName name='a'>1</definedName></definedNames>"
                               "<definedName name='b'>2</definedName>"),
            (std::vector<DefinedNameEntry>{{"a", "1", std::nullopt}, {"b", "2", std::nullopt}}));
}

TEST(WorkbookParts, APartAndItsRelationshipsPartNameEachOther) {
  // Both ways; the other way finds "_rels" and ".rels" in any letter case.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"},
      {"xl/worksheets/Sheet1.xml", "xl/worksheets/_rels/Sheet1.xml.rels"},
      {"workbook.xml", "_rels/workbook.xml.rels"}};
  // Each pair is checked in both directions, so a change to one function that the other does not
  // follow shows up here.
  for (const auto& [part, rels] : pairs) {
    EXPECT_EQ(relationships_part_of(part), rels);
    EXPECT_EQ(part_of_relationships(rels), part);
  }
  // The folder and the suffix match in any case, but what is left of the path keeps its own
  // letters: Sheet1.xml stays capitalised.
  EXPECT_EQ(part_of_relationships("xl/worksheets/_RELS/Sheet1.xml.RELS"), "xl/worksheets/Sheet1.xml");
  // Four near misses: the package's own relationships, which belong to no part; an ordinary part;
  // a folder that merely ends in _rels; and a name with the right suffix but no _rels folder.
  for (std::string_view not_one : {"_rels/.rels", "xl/worksheets/sheet1.xml", "xl/x_rels/a.xml.rels", "a.xml.rels"})
    EXPECT_FALSE(part_of_relationships(not_one)) << not_one;
}

TEST(WorkbookParts, SharedStrings) {
  const auto sst = read_shared_strings(
      "<sst><si><t>a</t></si><si/><si><r><rPr><b/></rPr><t>b</t></r><r><t xml:space='preserve'> c</t></r></si>"
      "<si><t>\xE6\xBC\xA2</t><rPh sb='0' eb='1'><t>\xE3\x81\x8B</t></rPh></si>"
      "<si><t>x_x000D_y_x005F_x0041_z_x00</t></si></sst>");
  // The empty si still takes a place, because cells name strings by position. Runs are joined and
  // the rPh reading is left out. In the last item _x000D_ becomes a carriage return and _x005F_ an
  // underscore; the _x0041_ formed by that underscore is not decoded a second time, and the
  // unfinished _x00 stays as it is.
  EXPECT_EQ(sst, (std::vector<std::string>{"a", "", "b c", "\xE6\xBC\xA2", "x\ry_x0041_z_x00"}));
}

TEST(WorkbookParts, SharedStringItemsWithRunsAreKeptAsWritten) {
  const std::string runs = "<si><r><rPr><b/></rPr><t>b</t></r><r><t xml:space='preserve'> c</t></r></si>";
  const std::string reading = "<si><t>\xE6\xBC\xA2</t><rPh sb='0' eb='1'><t>\xE3\x81\x8B</t></rPh></si>";
  // Five items, at positions 0 to 4: a plain one, one with runs, one with a reading, a prefixed
  // one and a malformed one.
  const auto items = read_shared_string_items(
      "<sst><si><t>a</t></si>" + runs + reading +
      // Neither a prefixed item nor one that is not well-formed is written back as it is.
      "<si><x:r><x:t>p</x:t></x:r></si><si><r><t>q</r></si></sst>");
  // Each item gives a text, the malformed one included, so the positions that cells refer to do
  // not shift.
  EXPECT_EQ(items.texts, (std::vector<std::string>{"a", "b c", "\xE6\xBC\xA2", "p", "q"}));
  // The markup is stored beside the position of its item, and just for items 1 and 2. Items 3 and
  // 4 keep their text alone, and the plain item 0 has no markup worth keeping.
  EXPECT_EQ(items.rich, (std::vector<std::pair<std::uint32_t, std::string>>{{1, runs}, {2, reading}}));
}

TEST(WorksheetReader, InlineStringsWithRunsKeepThemAsAnItem) {
  const auto d = read_worksheet(
      "<worksheet><sheetData><row r='1'>"
      "<c r='A1' t='inlineStr'><is><r><rPr><i/></rPr><t>x&amp;</t></r><r><t xml:space='preserve'> y</t></r></is></c>"
      "<c r='A2' t='inlineStr'><is><t>plain</t></is></c>"
      "<c r='A3' t='inlineStr'><is><r><t>same</t></r></is></c><c r='A4' t='inlineStr'><is><r><t>same</t></r></is></c>"
      "</row></sheetData></worksheet>",
      {}, {});
  // The value is the joined text of both runs, with the entity decoded and the blank before y
  // kept.
  EXPECT_EQ(d.cells.value_at(1, 1), Value::str("x& y"));
  // Three entries for four cells: A2 holds a bare t with no runs and so needs no item.
  ASSERT_EQ(d.rich_texts.size(), 3u);
  // The content of the is element is copied unchanged, entity and attributes included, and given
  // an si element around it. That is the form of a shared string item, so one kind of markup
  // serves both origins.
  EXPECT_EQ(d.rich_texts[0].item, "<si><r><rPr><i/></rPr><t>x&amp;</t></r><r><t xml:space='preserve'> y</t></r></si>");
  // The text came from the cell itself and not from the shared table, so there is no position in
  // that table to remember.
  EXPECT_FALSE(d.rich_texts[0].source_index);
  // Each cell's text is its own allocation, the one its runs are found by.
  EXPECT_EQ(d.rich_texts[0].text.identity(), d.cells.find(1, 1)->value.as_shared_str().identity());
  // A3 and A4 have equal text and equal runs. Were their allocations shared, looking up the runs
  // by identity could no longer tell which cell is meant.
  EXPECT_NE(d.rich_texts[1].text.identity(), d.rich_texts[2].text.identity());
}

TEST(WorkbookParts, StylesNumberFormats) {
  const auto styles = read_styles_number_formats(
      "<styleSheet><numFmts><numFmt numFmtId='164' formatCode='0.000'/><numFmt numFmtId='14' formatCode='dd/mm'/>"
      "</numFmts><cellStyleXfs><xf numFmtId='3'/></cellStyleXfs>"
      "<cellXfs><xf numFmtId='0'/><xf/><xf numFmtId='164'></xf></cellXfs>"
      "<dxfs><dxf><numFmt numFmtId='165' formatCode='dxf only'/></dxf></dxfs></styleSheet>");
  // Cells refer to these entries by position, so the xf without a numFmtId still fills its slot
  // with nullopt. The 3 in cellStyleXfs belongs to the named styles and does not appear.
  EXPECT_EQ(styles.xf_num_fmt_ids, (std::vector<std::optional<std::uint32_t>>{0u, std::nullopt, 164u}));
  EXPECT_EQ(styles.custom_formats.size(), 2u);  // differential formats are not cell formats
  // With no custom formats given, the id is looked up among the built-in codes.
  EXPECT_EQ(number_format_code(14, {}), "m/d/yyyy");
  // A workbook may define a code under a built-in id, and its own definition is then preferred: id
  // 14 gives dd/mm here in place of m/d/yyyy.
  EXPECT_EQ(number_format_code(14, styles.custom_formats), "dd/mm");
  EXPECT_EQ(number_format_code(37, {}), "#,##0 ;(#,##0)");
  EXPECT_EQ(number_format_code(49, {}), "@");
  // Ids without a built-in code give nullopt and not an empty text. Id 0 is among them, so a cell
  // with the general format has no code at all.
  for (std::uint32_t id : {0u, 23u, 30u, 36u, 50u}) EXPECT_EQ(number_format_code(id, {}), std::nullopt) << id;
}

TEST(WorkbookParts, CellStyleNames) {
  // The named styles a save can apply: those of cellStyles with a format.
  const auto styles = read_styles_number_formats(
      "<styleSheet><cellStyleXfs><xf/><xf/></cellStyleXfs>"
      "<cellStyles count='4'><cellStyle name='Normal' xfId='0' builtinId='0'/>"
      "<cellStyle name='Good &amp; Bad' xfId='1'/><cellStyle name='No format'/><cellStyle name='Bad id' xfId='x'/>"
      "</cellStyles><extLst><cellStyle name='Elsewhere' xfId='0'/></extLst></styleSheet>");
  // Two of the five styles remain. One has no xfId, one has an xfId that is no number, and
  // Elsewhere lies outside cellStyles.
  EXPECT_EQ(styles.cell_style_names, (std::vector<std::string>{"Normal", "Good & Bad"}));
  // A workbook without a usable styles part saves the built-in stylesheet,
  // whose cell styles a new Vm holds.
  EXPECT_EQ(read_styles_number_formats(kBuiltinStylesheet).cell_style_names, Vm().cell_style_names);
}

TEST(WorkbookParts, CellStyleNumberFormats) {
  // What a named style gives a cell: its cellStyleXfs entry's format; the
  // first style of a name counts, and a format past the list is General.
  const auto styles = read_styles_number_formats(
      "<styleSheet><numFmts><numFmt numFmtId='170' formatCode='0.0 \"kg\"'/></numFmts>"
      "<cellStyleXfs><xf numFmtId='0'/><xf numFmtId='9'/><xf numFmtId='170'/></cellStyleXfs>"
      "<cellXfs><xf numFmtId='170'/></cellXfs><cellStyles><cellStyle name='Normal' xfId='0'/>"
      "<cellStyle name='Percent' xfId='1'/><cellStyle name='Weight' xfId='2'/><cellStyle name='Percent' xfId='2'/>"
      "<cellStyle name='Lost' xfId='7'/></cellStyles></styleSheet>");
  // The path goes from the style's name over its xfId to an entry of cellStyleXfs, and from the
  // numFmtId there to a code. The cellXfs list, which has an entry of its own here, plays no part.
  const auto formats = cell_style_number_formats(styles);
  // Five styles give two formats. Normal leads to id 0, which has no code; Lost points to entry 7
  // of a list of three; and the second Percent yields to the first.
  EXPECT_EQ(formats.size(), 2u);
  // xfId 1 leads to numFmtId 9, a built-in code. Had the second Percent won, the result would be
  // the kilogram format.
  EXPECT_EQ(formats.at("Percent"), "0%");
  EXPECT_EQ(formats.at("Weight"), "0.0 \"kg\"");
}

TEST(WorksheetReader, NumericValues) {
  const std::vector<std::pair<std::string, std::optional<Value>>> cases = {
      {"3", Value::integer(3)},
      {"3.0", Value::integer(3)},
      {"3.5", Value::floating(3.5)},
      {"1e3", Value::integer(1000)},
      {"-0", Value::integer(0)},
      {"1e300", Value::floating(1e300)},
      {"abc", std::nullopt},
      {" 7 ", Value::integer(7)},
      {"\t7\n", Value::integer(7)},
      // A no-break space is no XML white space: the text is no number.
      {"\xC2\xA0" "7", std::nullopt},
      {"9223372036854775808", Value::integer(INT64_MAX)},
      {"-9223372036854775808", Value::integer(INT64_MIN)},
      {"9223372036854777856", Value::floating(9223372036854777856.0)},
      // Whole numbers are read as a double would read them: exactly up to 15
      // digits, rounded beyond.
      {"0", Value::integer(0)},
      {"007", Value::integer(7)},
      {"999999999999999", Value::integer(999999999999999)},
      {"9999999999999999", Value::integer(10000000000000000)},
      {"12345678901234567", Value::integer(12345678901234568)},
  };
  // Each text is put in an A1 without a t attribute, the plain numeric form. 9223372036854775808
  // is 2^63, one past the largest 64-bit integer, and is held to INT64_MAX. 9223372036854777856 is
  // 2^63 + 2048, the next double after it, and is expected as a floating value.
  for (const auto& [text, expected] : cases) {
    const auto d = sheet("<row r='1'><c r='A1'><v>" + text + "</v></c></row>");
    const Value* v = cell(d, 1, 1);
    // A text that is no number leaves no value behind; it is not turned into a string.
    if (!expected) {
      EXPECT_EQ(v, nullptr) << text;
    } else {
      ASSERT_NE(v, nullptr) << text;
      // The long integers show the rounding of a double. Above 2^53 neighbouring doubles are 2
      // apart, so 12345678901234567 lies midway between ...566 and ...568 and goes to the one with
      // the even mantissa, ...568. In the same way 9999999999999999 becomes 10000000000000000.
      EXPECT_EQ(*v, *expected) << text;
    }
  }
  const auto nan = sheet("<row r='1'><c r='A1'><v>NaN</v></c></row>");
  // NaN does not equal itself, so the value is tested with isnan and not compared. The sheet has a
  // name because the pointer leads into it.
  EXPECT_TRUE(std::isnan(cell(nan, 1, 1)->as_float()));
  // With xml:space='preserve' the blanks belong to the text, and " 7 " is then no number. The same
  // text without the attribute reads as 7 in the table above.
  EXPECT_EQ(cell(sheet("<row r='1'><c r='A1'><v xml:space='preserve'> 7 </v></c></row>"), 1, 1), nullptr);
}

TEST(WorksheetReader, TypedValues) {
  const auto d = sheet(
      "<row r='1'><c r='A1' t='s'><v>5</v></c><c r='B1' t='s'><v>+1</v></c><c r='C1' t='b'><v>1</v></c>"
      "<c r='D1' t='b'><v>true</v></c><c r='E1' t='e'><v>#N/A</v></c><c r='F1' t='e'><v>#n/a</v></c>"
      "<c r='G1' t='str'><v></v></c><c r='H1'><v></v></c><c r='I1' t='inlineStr'><is><t> a </t></is></c>"
      "<c r='J1' t='inlineStr'><is><r><t>x</t></r><r><t>y</t></r><rPh><t>p</t></rPh></is></c>"
      "<c r='K1' t='inlineStr'><is><t></t></is></c><c r='L1' t='str'><v>a_x000A_b</v></c>"
      "<c r='M1' t='d'><v>2024-01-15T00:00:00Z</v></c><c r='N1' t='d'><v>1900-03-01T12:00:00</v></c></row>");
  // Index 5 lies past the three strings of the default table: the cell gets no value, and the read
  // goes on.
  EXPECT_EQ(cell(d, 1, 1), nullptr);
  // A plus sign is accepted before the index, so +1 is the second string.
  EXPECT_EQ(*cell(d, 1, 2), Value::str("b"));
  EXPECT_EQ(*cell(d, 1, 3), Value::boolean(true));
  // The word true is not taken as true in a cell's value, where the digit 1 is. Attributes such as
  // date1904 do accept the word, so the two readings must not be merged into one helper.
  EXPECT_EQ(*cell(d, 1, 4), Value::boolean(false));
  EXPECT_EQ(*cell(d, 1, 5), Value::error(ErrorKind::NA));
  // Error codes are matched in their exact case. A text that names no error stays in the cell as a
  // string, so nothing is lost.
  EXPECT_EQ(*cell(d, 1, 6), Value::str("#n/a"));
  // A string result that is empty is still a value, the empty text. H1 below has the same empty v
  // but no type, and gets none.
  EXPECT_EQ(*cell(d, 1, 7), Value::str(""));
  EXPECT_EQ(cell(d, 1, 8), nullptr);
  // Blanks in an inline string are kept even though no xml:space attribute asks for it.
  EXPECT_EQ(*cell(d, 1, 9), Value::str(" a "));
  // The two runs are joined and the text of the rPh element is left out.
  EXPECT_EQ(*cell(d, 1, 10), Value::str("xy"));
  // An empty inline string makes no value, unlike the empty t='str' in G1.
  EXPECT_EQ(cell(d, 1, 11), nullptr);
  EXPECT_EQ(*cell(d, 1, 12), Value::str("a\nb"));
  // A time of midnight gives a date value. 2024-01-01 is day 45292, so the 15th is day 45306.
  EXPECT_EQ(*cell(d, 1, 13), Value::date(45306));
  // A time of day gives a floating number. In the 1900 system, which counts a 29 February 1900,
  // the first of March is day 61, and noon adds a half.
  EXPECT_EQ(*cell(d, 1, 14), Value::floating(61.5));
}

TEST(WorksheetReader, AFormulasTextResultIsKeptToTheCharacter) {
  // Written by the plain-cell path and, with a carriage return or an
  // attribute on v, through the events: both keep every character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<v>  Widget  </v>", "  Widget  "},
      {"<v>\xC2\xA0</v>", "\xC2\xA0"},
      {"<v> </v>", " "},
      {"<v>a\tb\nc </v>", "a\tb\nc "},
      {"<v> x\r\n</v>", " x\n"},
      {"<v xml:space='preserve'> y </v>", " y "},
      {"<v> &amp; </v>", " & "},
  };
  // Each text stands behind a formula with t='str', as a computed string does. A blank or a
  // no-break space alone is a full result and must not be trimmed away, and a carriage return with
  // its line feed becomes one line feed, as XML asks of a parser.
  for (const auto& [v, expected] : cases) {
    const auto d = sheet("<row r='1'><c r='A1' t='str'><f>F()</f>" + v + "</c></row>");
    ASSERT_NE(cell(d, 1, 1), nullptr) << v;
    EXPECT_EQ(*cell(d, 1, 1), Value::str(expected)) << v;
  }
  // The short codes of the other types still read with blanks around them.
  const auto d = sheet("<row r='1'><c r='A1' t='b'><v> 1 </v></c><c r='B1' t='e'><v> #N/A\n</v></c>"
                       "<c r='C1' t='s'><v> 2 </v></c></row>");
  // These types hold a code and not text, so the blanks and line ends around it are no part of it:
  // " 2 " is index 2, the string c.
  EXPECT_EQ(*cell(d, 1, 1), Value::boolean(true));
  EXPECT_EQ(*cell(d, 1, 2), Value::error(ErrorKind::NA));
  EXPECT_EQ(*cell(d, 1, 3), Value::str("c"));
}

TEST(WorksheetReader, PositionsWithoutReferences) {
  // The second cell of row 3 has no reference and takes the column after B3. The second row has no
  // number and takes the one after 3, and its cells start again from column 1.
  const auto d = sheet("<row r='3'><c r='B3'><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c><c><v>4</v></c></row>");
  EXPECT_EQ(*cell(d, 3, 2), Value::integer(1));
  EXPECT_EQ(*cell(d, 3, 3), Value::integer(2));
  EXPECT_EQ(*cell(d, 4, 1), Value::integer(3));
  EXPECT_EQ(*cell(d, 4, 2), Value::integer(4));
  EXPECT_EQ(d.cells.size(), 4u);
  // The number comes from the first row element, which need not be row 1.
  EXPECT_EQ(d.first_row, 3u);
  EXPECT_FALSE(d.outside_reference);
  // A lone row outside any worksheet element is still read, and a row without cells is enough to
  // set first_row.
  const auto only_row = read_worksheet("<row r='7'/>", {}, {});
  EXPECT_EQ(only_row.first_row, 7u);
  EXPECT_TRUE(only_row.cells.empty());
}

TEST(WorksheetReader, AReferenceOutsideTheSheetStopsTheReadNamingIt) {
  // The last cell of the sheet. It is a valid place itself, but a row without a number after it
  // has nowhere to go.
  const std::string far_row = "<row r='1048576'><c r='XFD1048576'><v>1</v></c></row>";
  // Each case pairs the markup with the three things the report must name. Where the offending
  // element has no reference of its own, the value says which place it came after: a cell after
  // XFD1 would be in column 16385.
  const struct {
    std::string xml;
    std::string element, attribute, value;
  } cases[] = {
      {"<row r='1'><c r='MWLQKWY1'><v>1</v></c></row>", "c", "r", "MWLQKWY1"},  // wraps to C1 in 32 bits
      {"<row r='1'><c r='XFE1'><v>1</v></c></row>", "c", "r", "XFE1"},
      {"<row r='1'><c r='A1048577'><v>1</v></c></row>", "c", "r", "A1048577"},
      {"<row r='1'><c r='A0'><v>1</v></c></row>", "c", "r", "A0"},
      {"<row r='1'><c r='bad'><v>1</v></c></row>", "c", "r", "bad"},
      {"<row r='1'><c r='XFD1'/><c><v>1</v></c></row>", "c", "r", "(after XFD1)"},
      {"<row r='0'><c><v>1</v></c></row>", "row", "r", "0"},
      {"<row r='4294967295'/>", "row", "r", "4294967295"},
      {far_row + "<row><c><v>2</v></c></row>", "row", "r", "(after 1048576)"},
      {"<mergeCells><mergeCell ref='A0:B2'/></mergeCells>", "mergeCell", "ref", "A0:B2"},
  };
  for (const auto& c : cases) {
    // The cases go into sheetData as they are, the mergeCells one too, so the reader is shown to
    // check a reference wherever it meets the element.
    const auto d = read_worksheet("<worksheet><sheetData>" + c.xml + "</sheetData></worksheet>", {}, {});
    // The read itself returns normally; the stop is told by this field alone, so a caller that
    // ignores it would take a partly read sheet for a whole one.
    ASSERT_TRUE(d.outside_reference) << c.xml;
    EXPECT_EQ(d.outside_reference->element, c.element) << c.xml;
    EXPECT_EQ(d.outside_reference->attribute, c.attribute) << c.xml;
    EXPECT_EQ(d.outside_reference->value, c.value) << c.xml;
  }
  // The last row and column are inside; a one-cell dimension or merge is a place too.
  const auto edge = read_worksheet("<dimension ref='A1'/>" + far_row + "<mergeCell ref='B2'/>", {}, {});
  // The range forms are lenient here: dimension A1 and mergeCell B2 name a single cell, and that
  // is no reason to stop.
  EXPECT_FALSE(edge.outside_reference);
  EXPECT_EQ(edge.cells.size(), 1u);
  // A merge of one cell joins nothing, so it is accepted and then not kept.
  EXPECT_TRUE(edge.merges.empty());
  // The message names the part, shows the element with its attribute as markup and gives the
  // limits, so the place can be found in the file.
  EXPECT_EQ(outside_sheet_reference_error("xl/worksheets/sheet1.xml", "c", "r", "XFE1"),
            "xl/worksheets/sheet1.xml: <c r=\"XFE1\"> is not inside the sheet (rows 1 to 1048576, columns A to "
            "XFD)");
  // A long hostile value is cut between characters.
  EXPECT_EQ(outside_sheet_reference_error("p", "c", "r", std::string(39, 'A') + "\xC3\x84" + std::string(99, 'A')),
            "p: <c r=\"" + std::string(39, 'A') + "...\"> is not inside the sheet (rows 1 to 1048576, columns A "
            "to XFD)");
}

TEST(WorksheetReader, FormulasStylesAndSharedFormulaMarks) {
  const auto d = read_worksheet(
      "<worksheet><sheetData><row r='1'><c r='A1' s='2'><f>_xlfn.XLOOKUP(1,B:B,C:C)&amp;\"_xlfn.\"</f><v>1</v></c>"
      "<c r='B1' s='1'><f t='shared' ref='B1:B3' si='0'>A1*2</f><v>2</v></c></row>"
      "<row r='2'><c r='B2' s='9'><f t='shared' si='0'/><v>4</v></c><c r='C2'><f></f></c></row></sheetData>"
      "<extLst><ext><x14:dataValidations><x14:dataValidation><x14:formula1><xm:f>Z1</xm:f></x14:formula1>"
      "</x14:dataValidation></x14:dataValidations></ext></extLst></worksheet>",
      {}, {std::nullopt, 14u, 0u});
  // The prefix is taken off the function's name, but the same letters inside the quoted text are
  // the formula's data and stay.
  EXPECT_EQ(*formula(d.cells, 1, 1), "XLOOKUP(1,B:B,C:C)&\"_xlfn.\"");
  EXPECT_EQ(*formula(d.cells, 1, 2), "A1*2");
  // B2 carries just the number of its shared formula, so it has no formula text after this stage.
  // The entry in shared_uses is what lets the text be filled in later.
  EXPECT_EQ(formula(d.cells, 2, 2), std::nullopt);
  EXPECT_EQ(formula(d.cells, 2, 3), std::nullopt);
  EXPECT_EQ(d.cells.size(), 3u);  // C2 (an empty formula, no value) is no cell
  ASSERT_EQ(d.shared_uses.size(), 1u);
  EXPECT_EQ(d.shared_uses[0].key, pack_cell_key(2, 2));
  // The style index is recorded as read, though 9 lies past the three formats given.
  EXPECT_EQ(d.cell_style_ids.at(pack_cell_key(2, 2)), 9u);
  // Of the three styled cells, A1 has style 2 with format id 0, B2 has style 9 with no entry, and
  // B1 has style 1 with id 14; B1 alone is recorded.
  ASSERT_EQ(d.num_fmt_ids.size(), 1u);  // id 0 and indices beyond the list record none
  EXPECT_EQ(d.num_fmt_ids[0], (std::pair<std::uint64_t, std::uint32_t>{pack_cell_key(1, 2), 14u}));
  // The rules under extLst are of another kind, and their position must not be taken for that of
  // the sheet's own validations.
  EXPECT_FALSE(d.data_validations_at.has_value());
}

// Everything the reader keeps of a sheet's cells, as text to compare.
std::string cells_summary(const WorksheetData& d) {
  std::string out;
  // The number of the value's kind is written before its text, since the integer 1 and the string
  // "1" would otherwise look the same.
  d.cells.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& c) {
    out += std::to_string(row) + "," + std::to_string(col) + " " + std::to_string(static_cast<int>(c.value.kind())) +
           ":" + value_to_text(c.value) + (c.has_formula() ? " =" + std::string(c.formula()) : "") + "\n";
  });
  // Copied and sorted by key, so that the container's own order cannot make two equal sheets
  // differ.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> styles(d.cell_style_ids.begin(), d.cell_style_ids.end());
  merge_sort(styles, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, style] : styles) out += "s " + std::to_string(key) + "=" + std::to_string(style) + "\n";
  // These two lists are written in the order they were recorded, so a change in that order counts
  // as a difference, unlike with the styles above.
  for (const auto& [key, id] : d.num_fmt_ids) out += "f " + std::to_string(key) + "=" + std::to_string(id) + "\n";
  for (const auto& use : d.shared_uses) out += "u " + std::to_string(use.key) + "=" + std::to_string(use.si) + "\n";
  return out;
}

TEST(WorksheetReader, CellShapesReadAlikeHoweverSpelledOrCut) {
  // Common cell shapes (read straight from the text) next to uncommon ones
  // (read through the events), with the edge cases of each; every quote is
  // an attribute's, so the text can be respelled with single quotes.
  const std::string cells =
      "<c r=\"A1\" s=\"3\" t=\"s\"><v>1</v></c><c r=\"B1\"><v> 2.50 </v></c>\n  <c r=\"C1\" t=\"b\"><v>1</v></c>"
      "<c r=\"D1\" t=\"e\"><v>#N/A</v></c><c r=\"E1\" t=\"str\"><f>A1&amp;&quot;x&quot;</f><v>bx</v></c>"
      "<c r=\"F1\" t=\"str\"><v></v></c><c r=\"G1\" t=\"b\"><v></v></c><c r=\"H1\" s=\"2\"/>"
      "<c t=\"inlineStr\" r=\"I1\"><is><t>in &lt;line&gt;</t></is></c>"
      "<c r=\"J1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> pad </t></is></c>"
      "<c r=\"K1\"><f>SUM(A1:B1)</f></c><c s=\"1\" r=\"L1\"><f>1/0</f><v>7</v></c><c><v>8</v></c>"
      "<c r=\"N1\" t=\"d\"><v>2024-02-29T12:00:00</v></c><c r=\"O1\" t=\"s\"><v>9</v></c>"
      "<c r=\"P1\" t=\"str\"><v>a\r\nb</v></c><c r=\"Q1\" t=\"s\" s=\"1\" t=\"b\"><v>0</v></c>"
      "<c r=\"R1\" s=\"&#50;\"><v>3</v></c><c x:r=\"S1\"><v>4</v></c><c r=\"T1\"><f t=\"shared\" si=\"0\"/><v>5</v></c>"
      "<c r=\"U1\" t=\"str\"><v><![CDATA[<x>]]></v></c><c r=\"V1\" t=\"inlineStr\"><is><r><t>ri</t></r><t>ch</t></is></c>"
      "<c r=\"W1\"><v>1</v><!-- note --></c><c r=\"X1\" ><v>6</v></c><c r=\"y1\"><v>7</v></c><c r=\"Z1\" t=\"n\"><v>8</v></c>";
  std::string xml = "<worksheet><sheetData>";
  for (int row = 1; row <= 40; ++row) {
    std::string line = cells;
    // Moves the references to the current row. A 1 before a quote is replaced if a letter stands
    // before it: in row 12 r="A1" becomes r="A12", while s="1" has a quote before the digit and is
    // left alone. The search goes on from at + 1, so in row 11 it meets the second digit, sees a 1
    // before it and does not replace again.
    for (std::size_t at = line.find("1\""); at != std::string::npos; at = line.find("1\"", at + 1)) {
      if (std::isalpha(static_cast<unsigned char>(line[at - 1]))) line.replace(at, 1, std::to_string(row));
    }
    xml += "<row r=\"" + std::to_string(row) + "\">" + line + "</row>";
  }
  xml += "</sheetData></worksheet>";
  // Two strings, so index 9 in column O is out of range.
  const SharedStrings sst(std::vector<std::string>{"a", "b"});
  const std::vector<std::optional<std::uint32_t>> formats{std::nullopt, 14u, 0u, 22u};
  // The reading of the text in one piece is the measure for all others. That they agree does not
  // show that it is right, which is why single cells are checked further down.
  const std::string want = cells_summary(read_worksheet(xml, sst, formats));

  std::string single = xml;
  std::replace(single.begin(), single.end(), '"', '\'');
  EXPECT_EQ(cells_summary(read_worksheet(single, sst, formats)), want);

  // Cells stored by the reading thread or by a thread of their own.
  for (const bool threaded : {false, true}) {
    // Pieces of one to eight bytes make tags, references, entities and the CDATA marks break at
    // many different places, while 1000 bytes hold several whole cells.
    for (std::size_t read_bytes : {1, 2, 3, 5, 8, 13, 64, 1000}) {
      // Source, reader and events are made anew for each size, since a run uses up its source and
      // gathers its result in the events.
      TextSource source(xml);
      ChunkedXmlReader reader(source, 1 << 20, read_bytes);
      worksheet_detail::WorksheetEvents events(sst.texts, formats, kMaxCopiedCellTextBytes);
      // This has to be asked for before run, which is where the cells are read and stored.
      if (threaded) events.store_on_thread_from(0);
      auto d = events.run(reader, xml.size());
      ASSERT_TRUE(d) << d.error().message;
      EXPECT_EQ(cells_summary(*d), want) << "read " << read_bytes << " bytes at a time, threaded " << threaded;
    }
  }
  // A few of the readings themselves.
  const WorksheetData d = read_worksheet(xml, sst, formats);
  ASSERT_FALSE(d.outside_reference);
  // Of the 26 columns two give no cell: H has a style and nothing else, and the string index in O
  // is past the table.
  ASSERT_EQ(d.cells.size(), 40u * 24u);
  EXPECT_EQ(d.cells.find(7, 1)->value.as_str(), "b");
  // The blanks around the number are dropped and the trailing zero has no effect.
  EXPECT_EQ(d.cells.find(7, 2)->value.as_float(), 2.5);
  EXPECT_EQ(*formula(d.cells, 7, 5), "A1&\"x\"");
  EXPECT_EQ(d.cells.find(7, 9)->value.as_str(), "in <line>");
  EXPECT_EQ(d.cells.find(7, 10)->value.as_str(), " pad ");
  EXPECT_EQ(d.cells.find(7, 13)->value.as_integer(), 8);  // no reference: the one after L7
  EXPECT_EQ(d.cells.find(7, 15), nullptr);                 // string index beyond the table
  EXPECT_EQ(d.cells.find(7, 16)->value.as_str(), "a\nb");
  EXPECT_EQ(d.cells.find(7, 17)->value.as_str(), "a");     // the first of repeated attributes
  EXPECT_EQ(d.cells.find(7, 25)->value.as_integer(), 7);   // lower-case reference
  // The style is written as the character reference &#50;, which is the digit 2, so attribute
  // values must be decoded before they are read as numbers.
  EXPECT_EQ(d.cell_style_ids.at(pack_cell_key(7, 18)), 2u);

  // A cell outside the sheet stops the read there, however it is spelled.
  for (std::string_view spelled : {"<c r=\"B0\"><v>2</v></c>", "<c r='B0'><v>2</v></c>", "<c r=\"XFE1\"/>"}) {
    const WorksheetData stopped = sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c>" + std::string(spelled) +
                                        "<c r=\"C1\"><v>3</v></c></row>");
    ASSERT_TRUE(stopped.outside_reference) << spelled;
    EXPECT_EQ(stopped.outside_reference->value, spelled.find("XFE") != std::string_view::npos ? "XFE1" : "B0");
    // C1 is a good cell, but it comes after the bad one; its absence shows that the read did not
    // go on.
    EXPECT_EQ(stopped.cells.find(1, 3), nullptr) << spelled;
  }
  // Likewise read in pieces, and with the cells stored by a thread of their
  // own: every cell before the stop is stored.
  for (const bool threaded : {false, true}) {
    for (std::string_view spelled : {"<c r=\"B0\"><v>2</v></c>", "<c r='B0'><v>2</v></c>", "<c r=\"XFE1\"/>"}) {
      const std::string text = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>" +
                               std::string(spelled) + "<c r=\"C1\"><v>3</v></c></row></sheetData></worksheet>";
      TextSource source(text);
      ChunkedXmlReader reader(source, 1 << 20);
      worksheet_detail::WorksheetEvents events(sst.texts, formats, kMaxCopiedCellTextBytes);
      if (threaded) events.store_on_thread_from(0);
      const auto stopped = events.run(reader, text.size());
      // The stop is not an error of the run: a result comes back, and outside_reference inside it
      // tells what happened.
      ASSERT_TRUE(stopped);
      ASSERT_TRUE(stopped->outside_reference) << spelled;
      EXPECT_EQ(stopped->outside_reference->value, spelled.find("XFE") != std::string_view::npos ? "XFE1" : "B0");
      // With a storing thread, A1 may still be waiting when the bad reference is met, so the run
      // has to finish storing before it hands the cells over.
      EXPECT_EQ(stopped->cells.find(1, 1)->value.as_integer(), 1) << spelled;
      EXPECT_EQ(stopped->cells.find(1, 3), nullptr) << spelled;
    }
  }
}

TEST(WorksheetReader, FormulaElementsWithAttributesReadAlikeHoweverCut) {
  // What applications write: flags on every formula, shared formulas'
  // masters and users; beside them shapes that only the events read.
  std::string xml = "<worksheet><sheetData>";
  // Each row holds eight forms: a flagged formula in A, a shared master in B, its users in C, E
  // and H spelled in three ways, an empty formula in D, a flagged one with entities in F and an
  // array formula in G. The shared number is the row's own, so a use recorded under a wrong one
  // changes the summary.
  for (int row = 1; row <= 30; ++row) {
    const std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\"><c r=\"A" + r + "\" s=\"0\" t=\"n\"><f aca=\"false\">B" + r +
           "*2</f><v>4</v></c><c r=\"B" + r + "\" s=\"0\" t=\"n\"><f t=\"shared\" ref=\"B" + r + ":B" + r +
           "\" si=\"" + r + "\">A" + r + "+1</f><v>5</v></c><c r=\"C" + r + "\"><f t=\"shared\" si=\"" + r +
           "\"/><v>6</v></c><c r=\"D" + r + "\" t=\"str\"><f aca=\"false\"></f><v>x</v></c><c r=\"E" + r +
           "\"><f t='shared' si='" + r + "'/><v>7</v></c><c r=\"F" + r + "\"><f ca=\"1\">A" + r +
           "&amp;\"&gt;\"</f><v>8</v></c><c r=\"G" + r + "\"><f t=\"array\" ref=\"G" + r + "\">SUM(A" + r +
           ":B" + r + ")</f></c><c r=\"H" + r + "\"><f t=\"shared\" si=\"" + r + "\" /></c></row>";
  }
  xml += "</sheetData></worksheet>";
  const WorksheetData whole = read_worksheet(xml, {}, {});
  const std::string want = cells_summary(whole);
  // The small sizes split the short tags and attributes in the middle; at 100 bytes a piece can
  // hold a whole cell.
  for (std::size_t read_bytes : {1, 2, 3, 7, 16, 100}) {
    TextSource source(xml);
    ChunkedXmlReader reader(source, 1 << 20, read_bytes);
    auto d = worksheet_detail::WorksheetEvents({}, {}, kMaxCopiedCellTextBytes).run(reader, xml.size());
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(cells_summary(*d), want) << "read " << read_bytes << " bytes at a time";
  }
  EXPECT_EQ(*formula(whole.cells, 5, 1), "B5*2");
  EXPECT_EQ(*formula(whole.cells, 5, 2), "A5+1");
  EXPECT_EQ(formula(whole.cells, 5, 3), std::nullopt);  // a shared formula's user: expanded by the package reader
  EXPECT_EQ(formula(whole.cells, 5, 4), std::nullopt);  // an empty formula is none
  EXPECT_EQ(*formula(whole.cells, 5, 6), "A5&\">\"");
  // The text of an array formula is read like that of any other formula.
  EXPECT_EQ(*formula(whole.cells, 5, 7), "SUM(A5:B5)");
  // Three users in each row: C, E and H. H has neither a value nor a text, and its use is recorded
  // all the same.
  EXPECT_EQ(whole.shared_uses.size(), 30u * 3u);
  EXPECT_EQ(whole.shared_masters.size(), 30u);
  // Style 0 is recorded when it is written out, as in A and B; the other six cells of a row have
  // no s attribute and add nothing.
  EXPECT_EQ(whole.cell_style_ids.size(), 30u * 2u);
}

TEST(WorksheetReader, RowsColumnsMergesDimension) {
  const auto d = read_worksheet(
      "<worksheet><dimension ref='A1:C10'/><cols><col min='2' max='4' width='12' customWidth='1' style='3'/>"
      "<col min='5' max='5' width='9' hidden='true' bestFit='1'/><col min='x' max='6' hidden='1'/></cols><sheetData>"
      "<row r='3' hidden='1' ht='20' customHeight='1'/><row r='4' hidden='1'/><row r='5' ht='20'/>"
      "<row r='6' hidden='1' customFormat='1' s='4'/><row r='8' hidden='1'/></sheetData>"
      "<mergeCells><mergeCell ref='A1:B2'/><mergeCell ref='C3'/></mergeCells></worksheet>",
      {}, {});
  // Neighbouring hidden rows are joined, 3 and 4 into one span. Row 7 is not listed and so stays
  // visible, which keeps 6 and 8 apart.
  EXPECT_EQ(d.hidden.rows, (std::vector<Span>{{3, 4}, {6, 6}, {8, 8}}));
  // The third col element has a min that is no number and is dropped whole, so its hidden flag
  // reaches no column.
  EXPECT_EQ(d.hidden.columns, (std::vector<Span>{{5, 5}}));
  // Sizes without their custom flag are shown by applications all the same:
  // kept, with the flags as read.
  EXPECT_EQ(d.column_widths, (std::vector<ColumnWidth>{{2, 4, 12, true, false}, {5, 5, 9, false, true}}));
  ASSERT_EQ(d.column_style_ids.size(), 1u);
  EXPECT_EQ(d.column_style_ids[0].style, 3u);
  // A height is kept for a row that states one, whether or not the row is hidden. Row 4 is hidden
  // and has no height, so it has no entry.
  EXPECT_EQ(d.row_heights, (std::map<std::uint32_t, RowHeight>{{3, {20, true}}, {5, {20, false}}}));
  EXPECT_EQ(d.row_style_ids, (std::map<std::uint32_t, std::uint32_t>{{6, 4}}));
  // A range is first row, first column, last row, last column. C3 alone is no merge and is left
  // out.
  EXPECT_EQ(d.merges, (std::vector<CellRange>{{1, 1, 2, 2}}));
  EXPECT_EQ(d.dimension, (CellRange{1, 1, 10, 3}));
  // Corners in the wrong order are not swapped; the dimension is ignored.
  EXPECT_FALSE(read_worksheet("<dimension ref='B2:A1'/>", {}, {}).dimension);
  // The dimension is only a hint: one that names no range inside the sheet is
  // ignored, and the cells after it load.
  for (const char* ref : {"1:4", "A:C", "A0", "A1:XFE3", "A1:A1048577", "garbage", ""}) {
    const auto ignored = read_worksheet(std::string("<worksheet><dimension ref='") + ref +
                                            "'/><sheetData><row r='2'><c r='B2'><v>7</v></c></row></sheetData></worksheet>",
                                        {}, {});
    // A mergeCell with A0 in it stops the read, a dimension with A0 does not. The first says where
    // content goes, while the second can be missed without harm.
    EXPECT_FALSE(ignored.outside_reference) << ref;
    EXPECT_FALSE(ignored.dimension) << ref;
    EXPECT_EQ(ignored.cells.value_at(2, 2), Value::integer(7)) << ref;
  }
}

TEST(WorksheetReader, UnderZeroHeightEveryRowButTheListedShownOnesIsHidden) {
  // Rows 2 and 4 listed (4 hidden), 5 listed without a number (after 4), 3
  // and every row after 5 not listed.
  const auto d = read_worksheet(
      "<worksheet><sheetFormatPr defaultRowHeight='15' zeroHeight='true'/><sheetData>"
      "<row r='2'><c r='A2'><v>1</v></c></row><row r='4' hidden='1'/><row/></sheetData></worksheet>",
      {}, {});
  EXPECT_TRUE(d.hidden.rows_hidden_by_default);
  // Row 1 is not listed and so hidden; 3 is unlisted and 4 is marked, which makes the span 3 to 4;
  // and from 6 on nothing is listed, so the last span runs to the end of the sheet. Rows 2 and 5
  // are the shown ones.
  EXPECT_EQ(d.hidden.rows, (std::vector<Span>{{1, 1}, {3, 4}, {6, kMaxSheetRows}}));
  const auto plain = read_worksheet("<worksheet><sheetFormatPr zeroHeight='0'/><sheetData><row r='2'/></sheetData></worksheet>",
                                    {}, {});
  // zeroHeight='0' is the same as no attribute: the unlisted row 1 stays visible.
  EXPECT_FALSE(plain.hidden.rows_hidden_by_default);
  EXPECT_TRUE(plain.hidden.rows.empty());
}

TEST(WorksheetReader, CellReferences) {
  EXPECT_EQ(parse_cell_ref("a1"), (CellPos{1, 1}));
  EXPECT_EQ(parse_cell_ref("XFD1048576"), (CellPos{1048576, 16384}));
  EXPECT_EQ(parse_cell_ref(" B2 "), (CellPos{2, 2}));
  // Only cells inside the sheet; no run of letters wraps onto a real column
  // (MWLQKWY is column 2^32 + 3, which 32-bit arithmetic reads as C).
  for (std::string_view bad : {"A", "12", "A1B", "", "A99999999999", "A0", "XFE1", "A1048577", "LRJDPJG1", "MWLQKWY1",
                               "A4294967297", "$A$1", "\xC3\x84" "1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1"})
    EXPECT_EQ(parse_cell_ref(bad), std::nullopt) << bad;
  // The column is counted in more than 32 bits, so it is still far too large when compared with
  // the limit and does not come round to a small number.
  EXPECT_GT(parse_cell_ref_parts("MWLQKWY1")->col, kMaxSheetColumns);
  // The parts, on both sides of the spellings read directly (three capitals,
  // seven digits, nothing around them).
  const auto parts = [](std::string_view text) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    const auto p = parse_cell_ref_parts(text);
    if (!p) return std::nullopt;
    return std::pair{p->row, p->col};
  };
  using Parts = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // Z is worth 26, so ZZZ is 26*676 + 26*26 + 26 = 18278. The parts are not held to the sheet's
  // limits, where the last column is 16384.
  EXPECT_EQ(parts("ZZZ9999999"), (Parts{{9999999, 18278}}));
  // One letter more than the direct reading takes, and the very next column after ZZZ: both ways
  // must agree where they meet.
  EXPECT_EQ(parts("AAAA1"), (Parts{{1, 18279}}));
  // Seven digits make 1234567, which is already past row 1048576, so the eighth is not added. The
  // number is then not the one written, but it is out of range either way, and it cannot overflow
  // however many digits follow.
  EXPECT_EQ(parts("A12345678"), (Parts{{1234567, 1}}));  // stops growing past the last row
  EXPECT_EQ(parts("zz10"), (Parts{{10, 702}}));
  EXPECT_EQ(parts("B7 "), (Parts{{7, 2}}));
  // Row 0 passes here because the parts are just read, not judged; parse_cell_ref is the one that
  // refuses it.
  EXPECT_EQ(parts("A0"), (Parts{{0, 1}}));
  for (std::string_view none : {"A", "7", "A1B", "A-1", "$A$1", "A 1"}) EXPECT_EQ(parts(none), std::nullopt) << none;
  EXPECT_EQ(parse_range_ref("A1:B2"), (CellRange{1, 1, 2, 2}));
  // The corners come back in the order written. A caller that needs the first not to lie after the
  // last has to check that itself.
  EXPECT_EQ(parse_range_ref("B2:A1"), (CellRange{2, 2, 1, 1}));
  // A single cell is no range to this function, so places that allow one, such as sqref, have to
  // handle it apart.
  EXPECT_EQ(parse_range_ref("A1"), std::nullopt);
  EXPECT_EQ(parse_range_ref("A1:B2:C3"), std::nullopt);
}

TEST(FeatureReaders, DataValidation) {
  const std::string xml =
      "<dataValidation type='whole' allowBlank='true' showErrorMessage='1' showInputMessage='yes' "
      "sqref='A1:B2  D4 bad'><formula1>1&lt;2</formula1><formula2>9</formula2></dataValidation>";
  const auto rule = read_data_validation(xml);
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->validation_type, "whole");
  // Both true and 1 count as set.
  EXPECT_TRUE(rule->allow_blank && rule->show_error_message);
  // Any other word, such as yes, leaves the flag off and does not make the rule fail.
  EXPECT_FALSE(rule->show_input_message);
  // The list is split at runs of blanks. D4 becomes a range of one cell, and the entry that cannot
  // be read is left out while the others stay.
  EXPECT_EQ(rule->sqref, (std::vector<CellRange>{{1, 1, 2, 2}, {4, 4, 4, 4}}));
  EXPECT_EQ(rule->formula1, "1<2");
  EXPECT_EQ(rule->formula2, "9");
  // The source text is kept beside the fields read from it, byte for byte.
  EXPECT_EQ(rule->xml, xml);
  // A missing type means "none", but a type that is present and empty stays empty, as the next
  // check shows; the default is applied to the missing attribute alone.
  EXPECT_EQ(read_data_validation("<dataValidation><formula1/></dataValidation>")->validation_type, "none");
  EXPECT_EQ(read_data_validation("<dataValidation type=''/>")->validation_type, "");
  // An empty formula element is treated as no formula, not as an empty one.
  EXPECT_EQ(read_data_validation("<dataValidation><formula1/></dataValidation>")->formula1, std::nullopt);
  EXPECT_FALSE(read_data_validation("<other/>"));
}

// Rules built by the model write line breaks and tabs in their messages as
// character references (raw ones would come back as blanks from any XML
// parser) and read back as they were given.
TEST(FeatureReaders, ValidationMessagesWithLineBreaksReadBack) {
  // The fields together hold the three characters a parser would turn into blanks in an attribute,
  // namely line feed, carriage return and tab, and also quotes, ampersands and angle brackets.
  DataValidationRequest r;
  r.validation_type = "list";
  r.formula1 = "\"a,b\"&\"<&>\"";
  r.prompt_title = "Pick \"one\"";
  r.prompt = "Line 1\nLine 2\r\n\tindented & done";
  r.error_title = "x\ty";
  r.error = "no\rgood";
  Vm vm;
  vm.add_data_validation("sheet1", {{1, 1, 2, 1}}, r);
  const std::string xml = write_kept_validations(vm.entry("sheet1")->data_validations);
  // The line feed is written as &#10;, the pair as &#13;&#10; and the tab as &#9;. The text is
  // looked at directly because a fault shared by writer and reader would not show in the round
  // trip.
  EXPECT_NE(xml.find("prompt=\"Line 1&#10;Line 2&#13;&#10;&#9;indented &amp; done\""), std::string::npos) << xml;
  const auto rule = read_data_validation(xml);
  ASSERT_TRUE(rule) << xml;
  EXPECT_EQ(rule->prompt_title, r.prompt_title);
  EXPECT_EQ(rule->prompt, r.prompt);
  EXPECT_EQ(rule->error_title, r.error_title);
  EXPECT_EQ(rule->error, r.error);
  EXPECT_EQ(rule->formula1, r.formula1);
  EXPECT_EQ(rule->sqref, (std::vector<CellRange>{{1, 1, 2, 1}}));
}

TEST(FeatureReaders, FilterColumns) {
  auto col = [](std::string_view xml) { return read_filter_column(xml); };
  // A filter column without a colId cannot be placed in the range, and a negative one lies outside
  // it, so neither gives a result.
  EXPECT_FALSE(col("<filterColumn><filters><filter val='a'/></filters></filterColumn>"));
  EXPECT_FALSE(col("<filterColumn colId='-1'><filters><filter val='a'/></filters></filterColumn>"));
  const auto values = col("<filterColumn colId='+3' hiddenButton='true' showButton='false'>"
                          "<filters><filter val='a'/><filter val='b'/></filters></filterColumn>");
  ASSERT_TRUE(values);
  // The sign in +3 is accepted. The number counts from the start of the filtered range and is no
  // column of the sheet.
  EXPECT_EQ(values->col_offset, 3u);
  EXPECT_TRUE(values->hidden_button);
  EXPECT_FALSE(values->show_button);
  EXPECT_EQ(values->criterion, FilterCriterion(FilterValues{{"a", "b"}}));
  // One filters element is one criterion: its values, blank and dates together.
  EXPECT_EQ(col("<filterColumn colId='0'><filters blank='1'/></filterColumn>")->criterion,
            FilterCriterion(FilterBlank{}));
  // With a value beside it, blank becomes a flag of the value list; standing alone in the check
  // above, it is a criterion of its own.
  EXPECT_EQ(col("<filterColumn colId='0'><filters blank='1'><filter val='a'/></filters></filterColumn>")->criterion,
            FilterCriterion(FilterValues{{"a"}, true, {}}));
  const DateGroupItem may{2024, 5, {}, {}, {}, {}, "month"};
  EXPECT_EQ(col("<filterColumn colId='0'><filters><filter val='a'/><dateGroupItem year='2024' month='5' "
                "dateTimeGrouping='month'/></filters></filterColumn>")->criterion,
            FilterCriterion(FilterValues{{"a"}, false, {may}}));
  // A date group with blank makes a value list with no plain values, since the criterion made of
  // date groups alone has no place for the blank flag.
  EXPECT_EQ(col("<filterColumn colId='0'><filters blank='1'><dateGroupItem year='2024' month='5' "
                "dateTimeGrouping='month'/></filters></filterColumn>")->criterion,
            FilterCriterion(FilterValues{{}, true, {may}}));
  const auto custom = col("<filterColumn colId='1'><customFilters and='true'><customFilter val='5'/>"
                          "<customFilter operator='lessThan' val='9'/><customFilter val='x'/></customFilters></filterColumn>");
  // At most two conditions are taken, and the third is ignored. The first has no operator and gets
  // "equal".
  EXPECT_EQ(custom->criterion, FilterCriterion(FilterCustom{"equal", "5", true, "lessThan", "9"}));
  const auto top = col("<filterColumn colId='2'><top10 val='abc' top='false' percent='true'/></filterColumn>");
  // A val that is no number reads as 0, and the column still has its top10 criterion, with both
  // flags as written.
  EXPECT_EQ(top->criterion, FilterCriterion(FilterTop10{false, true, 0.0}));
  const auto dates = col("<filterColumn colId='0'><filters><dateGroupItem year='2024' month='13' "
                         "dateTimeGrouping='month'/><dateGroupItem year='-5' month='-1'/></filters></filterColumn>");
  // Date groups with neither values nor blank are held in their own alternative. std::get throws
  // for any other, so a wrong kind fails the test at this point.
  const auto& groups = std::get<FilterDateGroup>(dates->criterion).groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].year, 2024);
  // The month is not checked against the calendar: 13 is kept as read, and code that uses it must
  // allow for that.
  EXPECT_EQ(groups[0].month, 13u);
  EXPECT_EQ(groups[0].grouping, "month");
  EXPECT_EQ(groups[1].year, -5);
  // The year may be negative, but the month has no sign, so -1 counts as not given.
  EXPECT_EQ(groups[1].month, std::nullopt);
}

// What the model cannot evaluate is kept as written: the column's content,
// and the name of its criterion element (empty without one).
TEST(FeatureReaders, FilterColumnsKeptAsWritten) {
  const struct {
    std::string_view content, element;
  } cases[] = {
      {"<dynamicFilter type='aboveAverage'/>", "dynamicFilter"},
      {"<x:colorFilter dxfId='1'/>", "colorFilter"},
      {"<iconFilter iconSet='3Arrows' iconId='0'/><extLst><ext uri='u'/></extLst>", "iconFilter"},
      {"<filters/>", "filters"},
      {"<customFilters and='1'/>", "customFilters"},
      {"<filters calendarType='hijri'><dateGroupItem year='1445' dateTimeGrouping='year'/></filters>", "filters"},
      // Two criteria where the format allows one: which one applies is not ours to guess.
      {"<filters><filter val='q'/></filters><top10 val='3'/>", "filters"},
      {"", ""},
      {"<extLst/>", ""},
  };
  // One wrapper for all cases, so the differences lie in the content alone. Two notes on the
  // cases: the prefix of x:colorFilter is left out of the element's name but stays in the content,
  // and extLst does not count as a criterion.
  for (const auto& c : cases) {
    const std::string xml = "<filterColumn colId='4' hiddenButton='1'>" + std::string(c.content) + "</filterColumn>";
    const auto column = read_filter_column(xml);
    ASSERT_TRUE(column) << xml;
    EXPECT_EQ(column->criterion, FilterCriterion(FilterKept{std::string(c.element), std::string(c.content), {}})) << xml;
    // The whole element is kept besides its content, and its attributes are read even when the
    // criterion is not understood.
    EXPECT_EQ(column->source_xml, xml);
    EXPECT_TRUE(column->hidden_button);
  }
  // Date groups in a Gregorian calendar of any locale are the model's own.
  EXPECT_TRUE(std::holds_alternative<FilterDateGroup>(
      read_filter_column("<filterColumn colId='0'><filters calendarType='gregorianUs'><dateGroupItem year='2024' "
                         "dateTimeGrouping='year'/></filters></filterColumn>")
          ->criterion));
  // No content at all gives the same kept form with every field empty, so a column that just hides
  // its button needs no criterion of its own kind.
  EXPECT_EQ(read_filter_column("<filterColumn colId='0' showButton='0'/>")->criterion,
            FilterCriterion(FilterKept{}));
}

TEST(FeatureReaders, TablePart) {
  const auto read = read_table_part(
      "<table name='T1' ref='A1:C5' headerRowCount='abc' totalsRowShown='True'><autoFilter ref='A1:C4'>"
      "<filterColumn colId='1'><filters><filter val='x'/></filters></filterColumn></autoFilter><tableColumns>"
      "<tableColumn id='1' name='A'/><tableColumn id='2'><calculatedColumnFormula>A2&gt;1"
      "</calculatedColumnFormula></tableColumn><tableColumn id='3' name='C' totalsRowFunction='sum'>"
      "</tableColumn></tableColumns><tableStyleInfo name='TableStyleLight1'/></table>",
      "xl/tables/table1.xml");
  // Two layers are checked one after the other: the outer result says whether the part could be
  // read, the inner one whether it describes a table.
  ASSERT_TRUE(read);
  const auto& table = *read;
  ASSERT_TRUE(table);
  EXPECT_EQ(table->display_name, "T1");
  // A count that is no number falls back to the default of one header row; the missing totals
  // count falls back to 0.
  EXPECT_EQ(table->header_row_count, 1u);
  EXPECT_EQ(table->totals_row_count, 0u);
  // True with a capital is not one of the accepted spellings and reads as false. Without the
  // attribute the flag is true, as the last table in this test shows.
  EXPECT_FALSE(table->totals_row_shown);
  EXPECT_EQ(table->autofilter_ref, (CellRange{1, 1, 4, 3}));
  ASSERT_EQ(table->autofilter_columns.size(), 1u);
  ASSERT_EQ(table->columns.size(), 3u);
  // The column has no name and keeps its place with an empty one, so the columns after it do not
  // move.
  EXPECT_EQ(table->columns[1].name, "");
  EXPECT_EQ(table->columns[1].calculated_column_formula, "A2>1");
  EXPECT_EQ(table->columns[2].totals_row_function, "sum");
  EXPECT_EQ(table->style_name, "TableStyleLight1");
  EXPECT_EQ(table->source_part, "xl/tables/table1.xml");
  // A ref of one cell is no range, so there is no table. The part was still read without error,
  // hence the star before the call: the check is on the inner layer.
  EXPECT_FALSE(*read_table_part("<table name='T' ref='A1'/>", "x"));
  const auto plus = *read_table_part("<table name='T' ref='A1:B2' headerRowCount='+2'><autoFilter/>"
                                     "<filterColumn colId='0'><filters><filter val='1'/></filters></filterColumn></table>",
                                     "x");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->header_row_count, 2u);
  EXPECT_TRUE(plus->totals_row_shown);
  // The autoFilter is closed before the filterColumn begins, so the column belongs to nothing and
  // is not attached to the filter.
  EXPECT_TRUE(plus->autofilter_columns.empty());
}

TEST(SharedFormulas, TranslateByOffset) {
  const std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::optional<std::string>>> cases = {
      {"A1*2", 1, 0, "A2*2"},
      {"SUM($A$1:B2)+$C3+D$4", 2, 1, "SUM($A$1:C4)+$C5+E$4"},
      {"\"A1\"&A1", 0, 2, "\"A1\"&C1"},
      {"Sheet2!B2", 1, 1, "Sheet2!C3"},
      {"A1", -1, 0, std::nullopt},
      {"SUM(A:A)*B1^2", 5, 1, "SUM(B:B)*C6^2"},  // the applications' whole syntax moves
      {"(((", 1, 1, std::nullopt},
  };
  // In the second case, two rows down and one column right, $A$1 stays, B2 becomes C4, $C3 becomes
  // $C5 as its row alone may move, and D$4 becomes E$4. Quoted text is left alone. A move above
  // row 1, and a text that cannot be parsed, give nullopt.
  for (const auto& [text, dr, dc, expected] : cases) EXPECT_EQ(translate_shared_formula(text, dr, dc), expected) << text;
}

// Formula text carries "_xHHHH_" escapes like cell text: the writer escapes
// control characters and literal "_xHHHH_" sequences, the reader decodes them.
TEST(WorksheetReader, FormulaTextEscapesReadBack) {
  // The second formula is the delicate one: its literal _x0041_ would come back as the letter A if
  // the writer did not escape the underscore. The last is a start of an escape that never becomes
  // one.
  const std::vector<std::string> formulas = {
      "\"bell\x07\"&A1",
      "\"_x0041_\"&\"_x005F_\"&LEN(\"_xZZZZ_ _x41_\")",
      "CONCAT(\"\x01\x1F\",\"\xEF\xBF\xBE\",\"_x000D_\")",
      "\"line\nbreak\ttab\"",
      "_x",
  };
  Vm vm;
  Sheet& s = vm.entry("sheet1")->cells;
  // One formula in each row of column A, so the loop below can match them by position.
  for (std::size_t i = 0; i < formulas.size(); ++i)
    s.put(static_cast<std::uint32_t>(i + 1), 1, Cell(Value::integer(1), formulas[i]));
  auto xml = write_worksheet_xml(vm, "sheet1", gather_shared_strings(vm, vm.sheet_order()), {});
  ASSERT_TRUE(xml) << xml.error().message;
  // The bell character may not stand in XML 1.0 at all, not even as a character reference, which
  // is why it goes out in the _x0007_ form.
  EXPECT_NE(xml->find("<f>&quot;bell_x0007_&quot;&amp;A1</f>"), std::string::npos) << *xml;
  // The cells hold numbers, so the sheet can be read back without a string table.
  const WorksheetData d = read_worksheet(*xml, {}, {});
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    const auto back = formula(d.cells, static_cast<std::uint32_t>(i + 1), 1);
    ASSERT_NE(back, std::nullopt) << i;
    EXPECT_EQ(*back, formulas[i]) << i;
  }
}

// A package built in memory from part texts.
std::string package(const std::vector<std::pair<std::string, std::string>>& parts) {
  ZipWriter writer;
  // A part that cannot be added is reported as a failure but does not end the helper, since an
  // ASSERT needs a function that returns void.
  for (const auto& [name, text] : parts) EXPECT_TRUE(writer.add(name, text));
  return *writer.finish();
}

// A shared formula's master text is decoded before it is moved to the cells
// that use it.
TEST(XlsxReader, SharedFormulaMasterEscapesAreDecoded) {
  const std::string bytes = package({
      {"xl/workbook.xml", "<workbook><sheets><sheet name='S' sheetId='1' r:id='rId1'/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id='rId1' Type='a/worksheet' Target='worksheets/sheet1.xml'/></Relationships>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r='1'><c r='B1'><f t='shared' ref='B1:B2' si='0'>"
       "A1&amp;\"_x0007__x005F_x0041_\"</f></c></row><row r='2'><c r='B2'><f t='shared' si='0'/></c></row>"
       "</sheetData></worksheet>"},
  });
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  auto contents = read_xlsx(*archive);
  ASSERT_TRUE(contents) << contents.error().message;
  ASSERT_EQ(contents->sheets.size(), 1u);
  const Sheet& cells = contents->sheets[0].cells;
  ASSERT_NE(formula(cells, 1, 2), std::nullopt);
  // The escape _x0007_ is now the bell itself, and _x005F_x0041_ the literal text _x0041_. A
  // second decoding would make an A of it.
  EXPECT_EQ(*formula(cells, 1, 2), "A1&\"\x07_x0041_\"");
  ASSERT_NE(formula(cells, 2, 2), std::nullopt);
  // The user in B2 gets the decoded text moved one row down: A1 becomes A2 and the quoted part
  // stays the same.
  EXPECT_EQ(*formula(cells, 2, 2), "A2&\"\x07_x0041_\"");
}

TEST(XlsxReader, NumberFormatsOfEverySheetJoinTheWorkbooksTable) {
  // Two sheets naming custom and built-in codes through their styles, read
  // into a workbook whose table already holds other codes: each cell keeps
  // its own code and each distinct code is held once.
  const std::string bytes = package({
      {"xl/workbook.xml",
       "<workbook><sheets><sheet name='One' sheetId='1' r:id='rId1'/><sheet name='Two' sheetId='2' r:id='rId2'/>"
       "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id='rId1' Type='a/worksheet' Target='worksheets/sheet1.xml'/>"
       "<Relationship Id='rId2' Type='a/worksheet' Target='worksheets/sheet2.xml'/></Relationships>"},
      {"xl/styles.xml",
       "<styleSheet><numFmts><numFmt numFmtId='164' formatCode='0.0'/><numFmt numFmtId='165' formatCode='@'/>"
       "</numFmts><cellXfs><xf numFmtId='0'/><xf numFmtId='164'/><xf numFmtId='165'/><xf numFmtId='14'/>"
       "</cellXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r='1'><c r='A1' s='1'/><c r='B1' s='3'/><c r='C1' s='0'/></row>"
       "<row r='2'><c r='A2' s='1'><v>2</v></c></row></sheetData></worksheet>"},
      {"xl/worksheets/sheet2.xml",
       "<worksheet><sheetData><row r='5'><c r='E5' s='2'/><c r='F5' s='1'/><c r='G5' s='3'/></row></sheetData>"
       "</worksheet>"},
  });
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  auto contents = read_xlsx(*archive);
  ASSERT_TRUE(contents) << contents.error().message;
  Vm vm;
  // Put in before the load, so the sheets' own format numbers cannot simply be copied: they have
  // to be mapped onto a table that is already partly filled.
  vm.number_format_codes.intern("#,##0");
  vm.number_format_codes.intern("@");
  const std::vector<std::string> keys = load_parsed_workbook(vm, std::move(contents->sheets));
  // The keys are the names in lower case and in workbook order, and they are what the Vm is asked
  // with from here on.
  ASSERT_EQ(keys, (std::vector<std::string>{"one", "two"}));
  using Expect = std::tuple<std::string, std::uint32_t, std::uint32_t, std::optional<std::string>>;
  for (const auto& [sheet, row, col, code] : std::vector<Expect>{
           {"one", 1, 1, "0.0"}, {"one", 1, 2, "m/d/yyyy"}, {"one", 1, 3, std::nullopt}, {"one", 2, 1, "0.0"},
           {"two", 5, 5, "@"}, {"two", 5, 6, "0.0"}, {"two", 5, 7, "m/d/yyyy"}, {"two", 1, 1, std::nullopt}}) {
    // The format is asked of the active sheet, so the sheet has to be chosen before each question.
    ASSERT_TRUE(vm.select_active_sheet(sheet));
    // Style 1 leads to 0.0, 2 to @ and 3 to the built-in id 14. C1 has style 0, and A1 of the
    // second sheet has no style; both give nullopt.
    EXPECT_EQ(vm.get_cell_number_format(row, col), code) << sheet << " " << row << "," << col;
  }
  // Two codes were there before and the sheets name three, of which @ is already known: 2 + 2 = 4.
  EXPECT_EQ(vm.number_format_codes.size(), 4u);  // #,##0  @  0.0  m/d/yyyy
  // A2 is the one cell with a value. The three styled cells of row 1 have a format and are not
  // stored.
  EXPECT_EQ(vm.entry("one")->cells.size(), 1u);  // formats make no cells
}

TEST(XlsxReader, WholePackage) {
  const std::string bytes = package({
      {"xl/workbook.xml",
       "<workbook><sheets><sheet name='One' sheetId='1' r:id='rId1'/><sheet name='Chart' sheetId='2' r:id='rId2'/>"
       "<sheet name='Two' sheetId='3' r:id='rId3' state='veryHidden'/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id='rId1' Type='a/worksheet' Target='worksheets/sheet1.xml'/>"
       "<Relationship Id='rId2' Type='a/chartsheet' Target='chartsheets/sheet1.xml'/>"
       "<Relationship Id='rId3' Type='a/worksheet' Target='/xl/worksheets/sheet2.xml'/></Relationships>"},
      {"xl/styles.xml", "<styleSheet><numFmts><numFmt numFmtId='164' formatCode='0.0'/></numFmts>"
                        "<cellXfs><xf numFmtId='0'/><xf numFmtId='164'/></cellXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r='1'><c r='A1' s='1'><v>1</v></c><c r='B1'><f t='shared' ref='B1:B2' si='0'>"
       "A1+1</f><v>2</v></c></row><row r='2'><c r='B2'><f t='shared' si='0'/><v>3</v></c></row></sheetData>"
       "<autoFilter ref='A1:B2'><filterColumn colId='0'><filters><filter val='1'/></filters></filterColumn></autoFilter>"
       "<dataValidations count='1'><dataValidation type='list' sqref='C1'><formula1>\"a,b\"</formula1>"
       "</dataValidation></dataValidations><tableParts count='1'><tablePart r:id='rId1'></tablePart></tableParts>"
       "<extLst><ext><x14:dataValidations><x14:dataValidation type='custom' sqref='Z9'/></x14:dataValidations>"
       "</ext></extLst></worksheet>"},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "<Relationships><Relationship Id='rId1' Type='a/table' Target='../tables/table1.xml'/></Relationships>"},
      {"xl/tables/table1.xml", "<table name='Tbl' ref='D1:E3'><tableColumns><tableColumn id='1' name='x'/>"
                               "</tableColumns></table>"},
      {"xl/worksheets/sheet2.xml",
       "<worksheet><sheetData><row r='1'><c r='A1' t='s'><v>0</v></c></row></sheetData>"
       "<extLst><ext><x14:dataValidations><x14:dataValidation type='custom' sqref='Z9'/></x14:dataValidations>"
       "</ext></extLst></worksheet>"},
  });
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  auto contents = read_xlsx(*archive);
  ASSERT_TRUE(contents) << contents.error().message;
  // The middle sheet is a chart sheet; its relationship is of another type, so it is left out and
  // the third sheet takes position 1.
  ASSERT_EQ(contents->sheets.size(), 2u);
  const ParsedSheet& one = contents->sheets[0];
  EXPECT_EQ(one.source.part_path, "xl/worksheets/sheet1.xml");
  // Two steps: the cell's key gives a number, and the number is looked up in the codes of the same
  // sheet. Each parsed sheet has its own table until it is loaded into a workbook.
  EXPECT_EQ(one.number_format_codes.at(one.number_formats.at(pack_cell_key(1, 1))).str(), "0.0");
  // B2 held just a reference to shared formula 0 and now has the master's text moved one row down.
  EXPECT_EQ(*formula(one.cells, 2, 2), "A2+1");
  EXPECT_EQ(*formula(one.cells, 1, 2), "A1+1");
  ASSERT_TRUE(one.autofilter);
  EXPECT_EQ(one.autofilter->columns.size(), 1u);
  // The rule for Z9 under extLst is not added to the sheet's own.
  ASSERT_EQ(one.data_validations.size(), 1u);
  EXPECT_EQ(one.data_validations[0].validation_type, "list");
  ASSERT_EQ(one.tables.size(), 1u);
  // The target ../tables/table1.xml is taken from the folder of the sheet, xl/worksheets, which
  // gives xl/tables.
  EXPECT_EQ(one.tables[0].source_part, "xl/tables/table1.xml");
  const ParsedSheet& two = contents->sheets[1];
  // This sheet was found through a target with a leading slash, which is read from the root of the
  // package and not from xl.
  EXPECT_EQ(two.state, SheetState::VeryHidden);
  EXPECT_TRUE(two.cells.empty());  // no shared strings part
  EXPECT_TRUE(two.data_validations.empty());  // only the extension list has rules
}

TEST(XlsxReader, EachPartIsReadOnce) {
  std::string sheets = "<workbook><sheets>";
  // Every entry has its own name and points to the same relationship, so 20000 sheets share one
  // part. With 20000 table references in that part as well, following each one would mean 400
  // million table reads.
  for (int i = 0; i < 20000; ++i) sheets += "<sheet name='s" + std::to_string(i) + "' r:id='rId1'/>";
  sheets += "</sheets></workbook>";
  std::string table_parts = "<tableParts>";
  for (int i = 0; i < 20000; ++i) table_parts += "<tablePart r:id='rId1'/>";
  table_parts += "</tableParts>";
  const std::string bytes = package({
      {"xl/workbook.xml", sheets},
      {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id='rId1' Type='a/worksheet' "
                                     "Target='worksheets/sheet1.xml'/></Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData/>" + table_parts + "</worksheet>"},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "<Relationships><Relationship Id='rId1' Type='a/table' Target='../tables/table1.xml'/></Relationships>"},
      {"xl/tables/table1.xml", "<table name='T' ref='A1:B2'/>"},
  });
  auto archive = ZipArchive::open(bytes);
  auto contents = read_xlsx(*archive);
  ASSERT_TRUE(contents);
  // The repeated entries fall together, and the name of the first one stays.
  ASSERT_EQ(contents->sheets.size(), 1u);
  EXPECT_EQ(contents->sheets[0].name, "s0");
  // Likewise one table, for all the references to its part.
  EXPECT_EQ(contents->sheets[0].tables.size(), 1u);
}

TEST(XlsxReader, RequiredParts) {
  // Returns the result by value, while the bytes and the archive end with the call; the checks
  // below then look at the result alone.
  auto load = [](const std::vector<std::pair<std::string, std::string>>& parts) {
    const std::string bytes = package(parts);
    auto archive = ZipArchive::open(bytes);
    return read_xlsx(*archive);
  };
  // The workbook part is looked for first, then its relationships. Each message names the part
  // that is missing.
  EXPECT_EQ(load({{"a.xml", "<a/>"}}).error().message, "xl/workbook.xml: specified file not found in archive");
  EXPECT_EQ(load({{"xl/workbook.xml", "<workbook/>"}}).error().message,
            "xl/_rels/workbook.xml.rels: specified file not found in archive");
  // The relationships part has to exist, but it may be empty: that is a workbook with no sheets
  // and not an error.
  const auto empty = load({{"xl/workbook.xml", "<workbook/>"}, {"xl/_rels/workbook.xml.rels", ""}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->sheets.empty());
}

}  // namespace
}  // namespace quarvid

namespace quarvid {
namespace {

// Random mutations of every part of a package (and of an OpenDocument
// content part) never crash, hang or read out of bounds; run under the
// sanitizer build for the full effect.
TEST(PackageFuzz, MutatedPartsLoadOrFailCleanly) {
  // Together the parts reach most readers of this test file: shared formulas, strings with runs,
  // styles, merges, validations, filters and a table. The seed texts are well formed, so a few
  // edits leave enough structure to get past the first checks.
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"xl/workbook.xml", "<workbook><workbookPr date1904='0'/><sheets><sheet name='S' sheetId='1' r:id='rId1'/>"
                          "</sheets><definedNames><definedName name='n'>S!$A$1</definedName></definedNames></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id='rId1' Type='x/worksheet' "
                                     "Target='worksheets/sheet1.xml'/></Relationships>"},
      {"xl/sharedStrings.xml", "<sst><si><t>a_x0041_</t></si><si><r><t>b</t></r><rPh><t>c</t></rPh></si></sst>"},
      {"xl/styles.xml", "<styleSheet><numFmts><numFmt numFmtId='164' formatCode='0.0'/></numFmts>"
                        "<cellXfs><xf numFmtId='164'/></cellXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><dimension ref='A1:C3'/><cols><col min='1' max='2' width='9' customWidth='1' hidden='1'/></cols>"
       "<sheetData><row r='1' ht='20' customHeight='1' hidden='1'><c r='A1' s='0' t='s'><v>1</v></c>"
       "<c r='B1'><f t='shared' ref='B1:B3' si='0'>A1&amp;\"x\"</f><v>2</v></c></row><row r='2'>"
       "<c r='B2'><f t='shared' si='0'/></c><c t='inlineStr'><is><t>i</t></is></c><c t='d'><v>2024-02-29</v></c>"
       "</row></sheetData><autoFilter ref='A1:C3'><filterColumn colId='0'><top10 val='5'/></filterColumn>"
       "</autoFilter><mergeCells><mergeCell ref='A3:B3'/></mergeCells><dataValidations><dataValidation "
       "type='list' sqref='C1:C3'><formula1>\"a,b\"</formula1></dataValidation></dataValidations>"
       "<tableParts><tablePart r:id='rId1'/></tableParts></worksheet>"},
      {"xl/worksheets/_rels/sheet1.xml.rels", "<Relationships><Relationship Id='rId1' Type='x/table' "
                                              "Target='../tables/table1.xml'/></Relationships>"},
      {"xl/tables/table1.xml", "<table name='T' ref='A1:C3'><autoFilter ref='A1:C3'/><tableColumns>"
                               "<tableColumn id='1' name='a'><calculatedColumnFormula>1</calculatedColumnFormula>"
                               "</tableColumn></tableColumns></table>"},
      {"content.xml", "<office:spreadsheet><table:table table:name='x'><table:table-row table:number-rows-repeated='3'>"
                      "<table:table-cell office:value-type='float' office:value='1' table:number-columns-repeated='2' "
                      "table:number-columns-spanned='2'><text:p>1<text:s text:c='3'/></text:p></table:table-cell>"
                      "</table:table-row></table:table></office:spreadsheet>"},
  };
  // Mostly the characters that carry structure in XML, references and escapes, since a changed
  // letter in a text would seldom lead anywhere new.
  const std::string alphabet = "<>/!?-[]'\"=&;#x: 019AZ_\n";
  // The state is fixed, so every run makes the same mutations and a failing round can be repeated.
  std::uint32_t state = 99;
  auto next = [&] {
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition, so nothing
    // overflows.
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, and the callers take small
    // remainders, so the lowest eight are thrown away.
    return state >> 8;
  };
  for (int round = 0; round < 600; ++round) {
    ZipWriter writer;
    for (const auto& [name, text] : parts) {
      std::string mutated = text;
      // From 0 to 5 edits, so some parts stay whole and the damage in another part is reached
      // through good ones.
      const int edits = static_cast<int>(next() % 6);
      // Erasing can use up a short text. The check for empty keeps the remainder below from
      // dividing by zero.
      for (int i = 0; i < edits && !mutated.empty(); ++i) {
        const std::size_t pos = next() % mutated.size();
        switch (next() % 3) {
          case 0: mutated[pos] = alphabet[next() % alphabet.size()]; break;
          // Takes away one to five characters. erase stops at the end of the string by itself and
          // throws just for a start past the end, which pos cannot be.
          case 1: mutated.erase(pos, 1 + next() % 5); break;
          default: mutated.insert(pos, 1, alphabet[next() % alphabet.size()]); break;
        }
      }
      // The texts are changed before they are packed, so the archive itself is sound and the
      // readers of the parts meet the damage.
      ASSERT_TRUE(writer.add(name, mutated));
    }
    const std::string bytes = *writer.finish();
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive);
    // An error is as good an outcome as a result here. What was read goes on into a fresh Vm,
    // since odd values that pass the readers may still cause trouble in the load.
    if (auto contents = read_xlsx(*archive); contents && !contents->sheets.empty()) {
      Vm vm;
      load_parsed_workbook(vm, std::move(contents->sheets));
    }
    (void)read_ods(*archive);
  }
}

}  // namespace
}  // namespace quarvid
