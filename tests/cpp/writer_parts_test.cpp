/*
 * Pins, mostly by exact string comparison, what the writer puts into a saved workbook: escaped
 * text, the shared string table, filter and validation elements, and sheet part names, ids and
 * relationship ids. The string and sheet tests build a Vm, through its own calls or by loading
 * parsed sheets, and pass it with its sheet order to a gather or assign function. The filter tests
 * fill plain structs and hand them straight to the XML functions. Source XML held from loading is
 * expected back verbatim unless a change flag is set, so attribute order and spacing matter in the
 * expected strings.
 */
#include <gtest/gtest.h>

#include <limits>

#include "reader/load_into_model.h"
#include "reader/parsed_sheet.h"
#include "reader/workbook_parts.h"
#include "reader/worksheet_reader.h"
#include "types/merge_sort.h"
#include "writer/filter_validation_xml.h"
#include "writer/shared_strings.h"
#include "writer/sheet_parts.h"
#include "writer_test_support.h"
#include "xml/xml_out.h"

namespace quarvid {
namespace {

// Text and attribute escaping differ in two ways. Tab and newline become character references in
// attributes, because an XML parser turns them into spaces there. A literal _x0041_ gets its
// underscore escaped in text alone, where a reader would otherwise decode it to "A". A carriage
// return is a reference in both, since parsers normalise line ends.
TEST(XmlOut, TextAndAttributeEscaping) {
  struct Case {
    std::string in, text, attr;
  };
  // Near misses of the _xHHHH_ form stay untouched: _x41_ has too few digits and _xZZZZ_ is not
  // hexadecimal. Invalid UTF-8 becomes U+FFFD byte by byte, so the stray C3 yields one and keeps
  // the parenthesis after it, while the encoded surrogate ED A0 80 yields three.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"R&D <new> \"q\" 'a'", "R&amp;D &lt;new&gt; &quot;q&quot; &apos;a&apos;",
       "R&amp;D &lt;new&gt; &quot;q&quot; &apos;a&apos;"},
      {"a\tb\nc\rd", "a\tb\nc&#13;d", "a&#9;b&#10;c&#13;d"},
      {std::string("nul\0x", 5), "nul_x0000_x", "nul_x0000_x"},
      {"\x1F\x0B", "_x001F__x000B_", "_x001F__x000B_"},
      {"_x0041_ _x41_ _xZZZZ_", "_x005F_x0041_ _x41_ _xZZZZ_", "_x0041_ _x41_ _xZZZZ_"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_", "_xFFFE__xFFFF_"},
      {"bad\xC3(\xED\xA0\x80", "bad\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "bad\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"é€𝄞", "é€𝄞", "é€𝄞"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml_text(c.in), c.text) << c.in;
    EXPECT_EQ(xml_attr(c.in), c.attr) << c.in;
    EXPECT_EQ(test::xml_problem("<a b=\"" + xml_attr(c.in) + "\">" + xml_text(c.in) + "</a>"), "") << c.in;
  }
  // The untouched attribute keeps its &#10; as a reference; written out as a raw newline it would
  // be read back as a space.
  EXPECT_EQ(set_xml_attribute("<f a=\"x&#10;y\" colId=\"3\"/>", "colId", "2"), "<f a=\"x&#10;y\" colId=\"2\"/>");
}

// Items are numbered by first use, going through the sheets in order and each sheet row by row, so
// B1 comes before A2 although it was put later. Equal texts share an item across sheets, and
// comparison is case-sensitive, so x and X stay apart.
TEST(SharedStrings, FirstOccurrenceOrderAndPreserve) {
  Vm vm;
  vm.set_sheet("Second");
  Sheet& s1 = *vm.sheet_by_name("sheet1");
  Sheet& s2 = *vm.sheet_by_name("second");
  s1.put_value(2, 1, Value::str("A2"));
  s1.put_value(1, 2, Value::str("Total"));  // row 1 before row 2
  s2.put_value(7, 2, Value::str("Total"));
  s2.put_value(1, 1, Value::str("x"));
  s2.put_value(1, 2, Value::str("X"));
  s2.put_value(1, 3, Value::str(""));
  s2.put_value(1, 4, Value::str(" padded"));
  s2.put_value(1, 5, Value::str("tab\t"));
  s2.put_value(1, 6, Value::str("a b"));
  s2.put_value(1, 7, Value::str("nbsp\xC2\xA0"));
  // A formula cell holding an array contributes the text of its element, while the integer in the
  // next cell adds no item.
  s2.put(1, 8, Cell(Value::array({Value::str("from array")}), "=A1:A2"));
  s2.put_value(1, 9, Value::integer(5));
  // The list holds string views, so the text they point to has to outlive the table.
  const SharedStringTable t = gather_shared_strings(vm, vm.sheet_order());
  EXPECT_EQ(t.list, (std::vector<std::string_view>{"Total", "A2", "x", "X", "", " padded", "tab\t", "a b", "nbsp\xC2\xA0",
                                                   "from array"}));
  // White space at either end, including a tab or a no-break space, brings xml:space="preserve";
  // an inner space or an empty text does not.
  EXPECT_EQ(write_shared_strings_xml(t),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"10\" uniqueCount=\"10\">\n"
            "<si><t>Total</t></si>\n<si><t>A2</t></si>\n<si><t>x</t></si>\n<si><t>X</t></si>\n<si><t></t></si>\n"
            "<si><t xml:space=\"preserve\"> padded</t></si>\n<si><t xml:space=\"preserve\">tab\t</t></si>\n"
            "<si><t>a b</t></si>\n<si><t xml:space=\"preserve\">nbsp\xC2\xA0</t></si>\n<si><t>from array</t></si>\n"
            "</sst>\n");
  EXPECT_EQ(write_shared_strings_xml(SharedStringTable{}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"0\" uniqueCount=\"0\">\n"
            "</sst>\n");
}

TEST(SharedStrings, CellsHoldingATextWithRunsReferToItsItem) {
  Vm vm;
  Sheet& s = *vm.sheet_by_name("sheet1");
  const SharedText loaded(std::string("bold red"));
  const std::string item = "<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space=\"preserve\"> red</t></r></si>";
  // Runs are looked up by the identity of the shared text, not by its characters, so an equal
  // string built separately does not pick up the bold formatting.
  vm.rich_texts.emplace(loaded.identity(), RichText{loaded, item, 3});
  s.put_value(1, 1, Value::str(loaded));
  s.put_value(2, 1, Value::str("bold red"));             // written since: a text of its own
  s.put(3, 1, Cell(Value::str(loaded), "=A1"));           // a formula's result
  s.put_value(4, 1, Value::str(loaded));                  // a copy of A1
  const SharedStringTable t = gather_shared_strings(vm, vm.sheet_order());
  EXPECT_EQ(t.list, (std::vector<std::string_view>{"bold red", "bold red"}));
  // One index per text cell in row order. A1 and A4 share the loaded text and take the item with
  // runs, 0; A2 and the formula in A3 take the plain item, 1.
  EXPECT_EQ(t.cell_indices.at("sheet1"), (std::vector<std::uint32_t>{0, 1, 1, 0}));
  EXPECT_NE(write_shared_strings_xml(t).find(item + "\n<si><t>bold red</t></si>"), std::string::npos);
  // Beside the source's items (a carried part names them by index), the
  // cell names the source's own item.
  const std::string source = "<sst><si><t>a</t></si><si><t>b</t></si><si><t>c</t></si>" + item + "</sst>";
  // The source has items 0 to 3 with the formatted one last, so the plain "bold red" does not
  // match it and is appended as 4.
  const SharedStringTable kept = gather_shared_strings(vm, vm.sheet_order(), source);
  EXPECT_EQ(kept.cell_indices.at("sheet1"), (std::vector<std::uint32_t>{3, 4, 4, 3}));
}

TEST(FilterXml, FilterColumnsByCriterion) {
  FilterColumn c;
  c.col_offset = 2;
  c.criterion = FilterValues{{"a", "b&c"}};
  EXPECT_EQ(write_filter_column_xml(c),
            "<filterColumn colId=\"2\"><filters><filter val=\"a\"/><filter val=\"b&amp;c\"/></filters></filterColumn>");
  c.hidden_button = true;
  c.show_button = false;
  EXPECT_TRUE(write_filter_column_xml(c).starts_with("<filterColumn colId=\"2\" hiddenButton=\"1\" showButton=\"0\">"));
  // Starting afresh clears the offset and both button settings, so the elements below have colId 0
  // and no button attributes.
  c = FilterColumn{};
  c.criterion = FilterValues{};
  EXPECT_EQ(write_filter_column_xml(c), "<filterColumn colId=\"0\"><filters></filters></filterColumn>");
  c.criterion = FilterBlank{};
  EXPECT_EQ(write_filter_column_xml(c), "<filterColumn colId=\"0\"><filters blank=\"1\"/></filterColumn>");
  // Without a second value the second operator is dropped and a single customFilter is written.
  c.criterion = FilterCustom{">", "5", false, "<", std::nullopt};
  EXPECT_EQ(write_filter_column_xml(c),
            "<filterColumn colId=\"0\"><customFilters and=\"0\"><customFilter operator=\"&gt;\" "
            "val=\"5\"/></customFilters></filterColumn>");
  c.criterion = FilterCustom{"greaterThan", "1", true, "lessThan", "9"};
  EXPECT_EQ(write_filter_column_xml(c),
            "<filterColumn colId=\"0\"><customFilters and=\"1\"><customFilter operator=\"greaterThan\" val=\"1\"/>"
            "<customFilter operator=\"lessThan\" val=\"9\"/></customFilters></filterColumn>");
  c.criterion = FilterTop10{true, false, 5};
  EXPECT_EQ(write_filter_column_xml(c), "<filterColumn colId=\"0\"><top10 top=\"1\" percent=\"0\" val=\"5\"/></filterColumn>");
  // Infinity is spelled INF, the form XML Schema gives a double.
  c.criterion = FilterTop10{false, true, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(write_filter_column_xml(c), "<filterColumn colId=\"0\"><top10 top=\"0\" percent=\"1\" val=\"INF\"/></filterColumn>");
  // Date parts left unset, such as the day, produce no attribute.
  DateGroupItem item;
  item.year = 2024;
  item.month = 3;
  item.grouping = "month";
  c.criterion = FilterDateGroup{{item}};
  EXPECT_EQ(write_filter_column_xml(c),
            "<filterColumn colId=\"0\"><filters calendarType=\"gregorian\"><dateGroupItem year=\"2024\" month=\"3\" "
            "dateTimeGrouping=\"month\"/></filters></filterColumn>");
  // A criterion read whole is written whole.
  c.criterion = FilterValues{{"a"}, true, {item}};
  EXPECT_EQ(write_filter_column_xml(c),
            "<filterColumn colId=\"0\"><filters blank=\"1\" calendarType=\"gregorian\"><filter val=\"a\"/>"
            "<dateGroupItem year=\"2024\" month=\"3\" dateTimeGrouping=\"month\"/></filters></filterColumn>");
  // The kept element goes out as it stands; the trailing pair 2, 4 leaves no trace in the XML.
  c.criterion = FilterKept{"dynamicFilter", "<dynamicFilter type=\"today\"/>", {{2, 4}}};
  EXPECT_EQ(write_filter_column_xml(c), "<filterColumn colId=\"0\"><dynamicFilter type=\"today\"/></filterColumn>");
}

TEST(FilterXml, KeptColumnsAndRebuiltTag) {
  FilterColumn kept;
  kept.col_offset = 2;
  kept.source_xml = "<filterColumn colId=\"3\" hiddenButton=\"1\"><filters><filter val=\"q\"/></filters></filterColumn>";
  kept.criterion = FilterBlank{};  // not consulted for a kept element
  FilterColumn moved = kept;
  moved.col_offset_changed = true;
  // The source element wins even though its colId of 3 disagrees with the offset of 2; it takes
  // col_offset_changed to have colId rewritten, which also moves it behind the other attributes.
  EXPECT_EQ(write_kept_filter_columns({kept}), *kept.source_xml);
  EXPECT_EQ(write_kept_filter_columns({moved}),
            "<filterColumn hiddenButton=\"1\" colId=\"2\"><filters><filter val=\"q\"/></filters></filterColumn>");

  // Other attributes survive while ref is replaced and put last. With no inner XML the tag closes
  // itself, even if the source tag was an opening one.
  EXPECT_EQ(rebuild_autofilter_tag("<autoFilter ref=\"A1:D9\" xr:uid=\"{00000000-0009-0000-0000-000000000000}\">",
                                   "A1:D12", ""),
            "<autoFilter xr:uid=\"{00000000-0009-0000-0000-000000000000}\" ref=\"A1:D12\"/>");
  EXPECT_EQ(rebuild_autofilter_tag(std::nullopt, "A1:D12", ""), "<autoFilter ref=\"A1:D12\"/>");
  EXPECT_EQ(rebuild_autofilter_tag("<x:autoFilter ref=\"A1:B2\" a=\"1\"/>", "A1:B3", "<c/>"),
            "<autoFilter a=\"1\" ref=\"A1:B3\"><c/></autoFilter>");
  // The element name must match in full, so this tag is treated as if there were none.
  EXPECT_EQ(rebuild_autofilter_tag("<autoFilterX ref=\"A1:B2\"/>", "A1:B3", ""), "<autoFilter ref=\"A1:B3\"/>");
}

TEST(FilterXml, ValidationsAndReferences) {
  DataValidation rule;
  rule.xml = "<dataValidation type=\"list\" sqref=\"A1\"><formula1>\"a,b\"</formula1></dataValidation>";
  EXPECT_EQ(write_kept_validations({rule}), rule.xml);
  rule.sqref = {{2, 2, 2, 2}, {4, 4, 5, 5}};
  rule.sqref_changed = true;
  // A single cell is shortened to B2 in sqref, whereas format_range_ref below writes both corners
  // even for one cell.
  EXPECT_EQ(write_kept_validations({rule}),
            "<dataValidation type=\"list\" sqref=\"B2 D4:E5\"><formula1>\"a,b\"</formula1></dataValidation>");
  EXPECT_EQ(sqref_string({}), "");
  EXPECT_EQ(format_range_ref({1, 1, 1, 1}), "A1:A1");
}

TEST(SheetParts, PartNumbers) {
  EXPECT_EQ(parse_sheet_part_number("xl/worksheets/sheet12.xml"), 12u);
  EXPECT_EQ(parse_sheet_part_number("xl/worksheets/sheet+007.xml"), 7u);
  // The prefix and extension are case-sensitive, and 4294967296 is one past the largest 32-bit
  // unsigned number.
  for (const char* bad : {"xl/worksheets/sheet-1.xml", "xl/worksheets/sheet.xml", "xl/worksheets/sheetA.xml",
                          "xl/worksheets/sheet4294967296.xml", "xl/worksheets/Sheet2.xml", "xl/worksheets/sheet2.XML"})
    EXPECT_FALSE(parse_sheet_part_number(bad)) << bad;
}

TEST(SheetParts, FreshVmAndLoadedWorkbookWithNewSheet) {
  Vm fresh;
  SheetPartCounters counters = initial_sheet_part_counters(fresh, nullptr);
  auto plans = assign_sheet_parts(fresh, fresh.sheet_order(), counters);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0], (SheetPartPlan{"sheet1", "sheet1", "1", "rId1", "xl/worksheets/sheet1.xml",
                                     "xl/worksheets/_rels/sheet1.xml.rels", false, SheetState::Visible}));

  Vm vm;
  std::vector<ParsedSheet> parsed(3);
  parsed[0].name = "Data";
  parsed[0].source.sheet_id = "1";
  parsed[0].source.part_path = "xl/worksheets/sheet1.xml";
  parsed[1].name = "Notes";
  parsed[1].source.sheet_id = "4";
  parsed[1].source.part_path = "xl/worksheets/Sheet2.xml";  // does not count
  parsed[1].state = SheetState::Hidden;
  parsed[2].name = "Third";
  parsed[2].source.sheet_id = "abc";  // not a number: kept, not counted
  parsed[2].source.part_path = "xl/worksheets/sheet3.xml";
  load_parsed_workbook(vm, std::move(parsed));
  vm.set_sheet("Added", 0);
  const std::vector<std::string> entries = {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet3.xml",
                                            "xl/worksheets/Sheet2.xml"};
  // Counters hold the highest number in use: part 3, because the capitalised Sheet2.xml is not
  // counted, and sheet id 4, because "abc" is no number. The added sheet therefore gets part 4 and
  // id 5.
  counters = initial_sheet_part_counters(vm, &entries);
  EXPECT_EQ(counters.part, 3u);
  EXPECT_EQ(counters.sheet_id, 4u);
  plans = assign_sheet_parts(vm, vm.sheet_order(), counters);
  ASSERT_EQ(plans.size(), 4u);
  EXPECT_EQ(plans[0].name, "Added");
  EXPECT_EQ(plans[0].part_name, "xl/worksheets/sheet4.xml");
  EXPECT_EQ(plans[0].sheet_id, "5");
  EXPECT_FALSE(plans[0].part_kept);
  // Data now stands second, after the sheet inserted at index 0, and its relationship id follows
  // that position, while its sheet id and part stay as loaded.
  EXPECT_EQ(plans[1].rel_id, "rId2");
  EXPECT_EQ(plans[1].sheet_id, "1");
  EXPECT_TRUE(plans[1].part_kept);
  EXPECT_EQ(plans[2].part_name, "xl/worksheets/Sheet2.xml");
  EXPECT_EQ(plans[2].state, SheetState::Hidden);
  EXPECT_EQ(plans[3].sheet_id, "abc");
}

TEST(SharedStrings, LineEndsAndControlCharactersReadBackExactly) {
  Vm vm;
  // The explicit length keeps the text after the NUL, which a plain literal would cut off. The
  // last entry must come back as seven characters, not decoded to "A".
  const std::vector<std::string> texts = {"a\r\nb", "lone\rcr", "tab\there\n", std::string("nul\0end", 7),
                                          " padded ", "_x0041_"};
  for (std::uint32_t i = 0; i < texts.size(); ++i)
    vm.active_sheet_mut().put_value(i + 1, 1, Value::str(texts[i]));
  const auto back = read_shared_strings(write_shared_strings_xml(gather_shared_strings(vm, vm.sheet_order())));
  // Sorting both sides makes the check independent of item order.
  std::vector<std::string> sorted_back = back, sorted_in = texts;
  const auto less = [](const std::string& a, const std::string& b) { return a < b; };
  merge_sort(sorted_back, less);
  merge_sort(sorted_in, less);
  EXPECT_EQ(sorted_back, sorted_in);
}

}  // namespace
}  // namespace quarvid
