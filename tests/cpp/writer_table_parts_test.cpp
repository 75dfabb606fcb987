/*
 * Checks how a sheet's tables become table parts of the package. A table with a source_part keeps
 * its XML, and patch_table_part applies its recorded edits to that text; a table without one is
 * written anew with a number of its own. write_table_parts drives both, and also makes table names
 * unique and brings the columns in line with the range and the header cells through
 * table_column_names. The tests first take the single functions, then whole sheets, and end with
 * random tables checked for consistency.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "types/unicode.h"
#include "writer/table_xml.h"
#include "writer_styles_helpers.h"
#include "writer_test_support.h"
#include "xml/xml_fragment.h"

namespace quarvid {
namespace {

// New parts start with this declaration. Patched ones come out without it, so only the expected
// texts of new parts include it.
constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string kMainNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// Builds a table that exists only in the model. It has no source_part and so counts as new until a
// test sets one.
Table table(std::string name, CellRange ref, std::vector<std::string> columns) {
  Table t;
  // The name is copied here and moved on the next line. In the other order this field would be set
  // from a moved-from string.
  t.name = name;
  t.display_name = std::move(name);
  t.ref = ref;
  t.autofilter_ref = ref;
  for (auto& c : columns) t.columns.push_back(TableColumn{std::move(c), {}, {}, {}, {}});
  return t;
}

TEST(WriterTableParts, NewPartGolden) {
  const Table t = table("Sales", {1, 1, 5, 2}, {"Region", "Total"});
  // The range {1, 1, 5, 2} is row 1, column 1 to row 5, column 2, hence A1:B5. The id and the
  // final column names come from the caller, not from the table.
  EXPECT_EQ(write_table_part(t, 3, {"Region", "Total"}),
            std::string(kXmlDecl) + "<table " + kMainNs +
                " id=\"3\" name=\"Sales\" displayName=\"Sales\" ref=\"A1:B5\" headerRowCount=\"1\" "
                "totalsRowShown=\"0\"><autoFilter ref=\"A1:B5\"/><tableColumns count=\"2\"><tableColumn id=\"1\" "
                "name=\"Region\"/><tableColumn id=\"2\" name=\"Total\"/></tableColumns></table>\n");

  Table styled = table("A&\"B\"", {2, 2, 3, 2}, {"x<y"});
  styled.style_name = "TableStyleMedium2";
  FilterColumn filter;
  // The offset counts from the first column of the range, starting at 0. B2:B3 is one column wide,
  // so 0 is the only offset that fits.
  filter.col_offset = 0;
  filter.criterion = FilterValues{{"a"}};
  styled.autofilter_columns.push_back(filter);
  filter.col_offset = 7;  // past the range: left out
  styled.autofilter_columns.push_back(filter);
  const std::string text = write_table_part(styled, 1, {"x<y"});
  EXPECT_NE(text.find("name=\"A&amp;&quot;B&quot;\" displayName=\"A&amp;&quot;B&quot;\" ref=\"B2:B3\""),
            std::string::npos);
  EXPECT_NE(text.find("<autoFilter ref=\"B2:B3\"><filterColumn colId=\"0\"><filters><filter val=\"a\"/></filters>"
                      "</filterColumn></autoFilter><tableColumns count=\"1\"><tableColumn id=\"1\" name=\"x&lt;y\"/>"
                      "</tableColumns><tableStyleInfo name=\"TableStyleMedium2\" showFirstColumn=\"0\" "
                      "showLastColumn=\"0\" showRowStripes=\"1\" showColumnStripes=\"0\"/></table>\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(test::xml_problem(text), "");
}

TEST(WriterTableParts, PartNumbers) {
  // Leading zeros and a plus sign are accepted, so table004 and table+4 both count as 4, and a
  // later number cannot collide with them. The number must fit 32 bits: 4294967295 is taken,
  // 4294967296 is not. Case matters in the name and in the extension, and nothing may follow .xml.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"xl/tables/table1.xml", 1},         {"xl/tables/table+4.xml", 4},       {"xl/tables/table004.xml", 4},
      {"xl/tables/table4294967295.xml", 4294967295u},
      {"xl/tables/table4294967296.xml", {}}, {"xl/tables/table.xml", {}},      {"xl/tables/tablex.xml", {}},
      {"xl/tables/table-1.xml", {}},       {"xl/tables/table+.xml", {}},       {"xl/tables/Table1.xml", {}},
      {"xl/tables/table1.XML", {}},        {"xl/tables/table1 .xml", {}},      {"xl/tables/table1.xml.rels", {}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(parse_table_part_number(name), want) << name;
}

TEST(WriterTableParts, PatchingRootAttributesDropsTheDeclaration) {
  const std::string kept = std::string(kXmlDecl) + "<table " + kMainNs +
                           " id=\"1\" ref=\"A1:B3\" displayName=\"T\" name=\"T\" totalsRowShown=\"0\"><tableColumns "
                           "count=\"2\"><tableColumn id=\"1\" name=\"a\"/><tableColumn id=\"2\" name=\"b\"/>"
                           "</tableColumns></table>";
  const std::string out = patch_table_part(
      kept, {TableEditRef{{1, 1, 9, 2}}, TableEditDisplayName{"New & <T>"}, TableEditTotalsRowShown{true},
             TableEditRef{{1, 1, 4, 2}}});
  // Each edit takes its attribute out and adds it at the end, so the attributes end up in the
  // order of their last edit. That puts ref last, with the value of the second of its two records,
  // A1:B4.
  EXPECT_EQ(out, "<table " + kMainNs +
                     " id=\"1\" name=\"T\" displayName=\"New &amp; &lt;T&gt;\" totalsRowShown=\"1\" ref=\"A1:B4\">"
                     "<tableColumns count=\"2\"><tableColumn id=\"1\" name=\"a\"/><tableColumn id=\"2\" "
                     "name=\"b\"/></tableColumns></table>");
  // An empty list of edits returns the text untouched, declaration included.
  EXPECT_EQ(patch_table_part(kept, {}), kept);
}

TEST(WriterTableParts, ColumnEdits) {
  const std::string kept =
      "<table id=\"1\" ref=\"A1:C3\"><tableColumns count=\"3\"><tableColumn id=\"1\" name=\"a\"/><tableColumn "
      "id=\"2\" name=\"b\"><calculatedColumnFormula>a*2</calculatedColumnFormula></tableColumn><tableColumn "
      "id=\"5\"/></tableColumns><tableStyleInfo name=\"S\"/></table>";
  // The new id is one above the largest in use, 5 + 1 = 6. Counting the columns instead would give
  // 4 here, and could give an id that is already taken after a removal.
  EXPECT_EQ(patch_table_part(kept, {TableEditAddColumn{"Q&A \"x\""}}),
            "<table id=\"1\" ref=\"A1:C3\"><tableColumns count=\"4\"><tableColumn id=\"1\" name=\"a\"/><tableColumn "
            "id=\"2\" name=\"b\"><calculatedColumnFormula>a*2</calculatedColumnFormula></tableColumn><tableColumn "
            "id=\"5\"/><tableColumn id=\"6\" name=\"Q&amp;A &quot;x&quot;\"/></tableColumns><tableStyleInfo "
            "name=\"S\"/></table>");
  // Removing by name keeps the nameless column; the kept ones keep their texts.
  EXPECT_EQ(patch_table_part(kept, {TableEditRemoveColumn{"b"}, TableEditRemoveColumn{"zz"}}),
            "<table id=\"1\" ref=\"A1:C3\"><tableColumns count=\"2\"><tableColumn id=\"1\" name=\"a\"/>"
            "<tableColumn id=\"5\"/></tableColumns><tableStyleInfo name=\"S\"/></table>");
  // Renames go by place, so columns may trade names and a later removal by
  // the new name takes the column that bears it, with its formula.
  EXPECT_EQ(patch_table_part(kept, {TableEditRenameColumn{0, "b"}, TableEditRenameColumn{1, "a&b"},
                                    TableEditRemoveColumn{"a&b"}, TableEditRenameColumn{7, "none"}}),
            "<table id=\"1\" ref=\"A1:C3\"><tableColumns count=\"2\"><tableColumn id=\"1\" name=\"b\"/>"
            "<tableColumn id=\"5\"/></tableColumns><tableStyleInfo name=\"S\"/></table>");
  // Styles: renamed in place, or a new element before the root's end.
  EXPECT_NE(patch_table_part(kept, {TableEditStyle{"T2"}}).find("<tableStyleInfo name=\"T2\"/></table>"),
            std::string::npos);
  // There is no style element to change here, so one is made, with nothing but its name.
  EXPECT_EQ(patch_table_part("<table id=\"1\"><tableColumns count=\"0\"></tableColumns></table>",
                             {TableEditStyle{"Light1"}}),
            "<table id=\"1\"><tableColumns count=\"0\"></tableColumns><tableStyleInfo name=\"Light1\"/></table>");
}

TEST(WriterTableParts, FilterEdits) {
  const std::string kept =
      "<table id=\"1\" ref=\"A1:D9\"><autoFilter ref=\"A1:D9\" xr:uid=\"{X}\"><filterColumn colId=\"0\"><filters>"
      "<filter val=\"1\"/></filters></filterColumn><filterColumn colId=\"2\"><filters blank=\"1\"/></filterColumn>"
      "</autoFilter><tableColumns count=\"0\"/></table>";
  FilterCustom custom;
  // The field ends in an underscore because operator is a keyword in C++.
  custom.operator_ = "greaterThan";
  custom.value = "5";
  const std::string set = patch_table_part(kept, {TableEditSetFilterColumn{custom, 2}});
  // Only the filter of column 2 is replaced; column 0 keeps its text. The xr:uid attribute, which
  // the model does not know, survives while ref moves behind it.
  EXPECT_EQ(set,
            "<table id=\"1\" ref=\"A1:D9\"><autoFilter xr:uid=\"{X}\" ref=\"A1:D9\"><filterColumn colId=\"0\">"
            "<filters><filter val=\"1\"/></filters></filterColumn><filterColumn colId=\"2\"><customFilters "
            "and=\"0\"><customFilter operator=\"greaterThan\" val=\"5\"/></customFilters></filterColumn>"
            "</autoFilter><tableColumns count=\"0\"/></table>");
  const std::string removed =
      patch_table_part(kept, {TableEditRemoveFilterColumn{0}, TableEditRemoveFilterColumn{2}, TableEditAutoFilterRef{{1, 1, 5, 2}}});
  // With its last filter gone the autoFilter stays as an empty element, so the table keeps its
  // filter range without any criteria.
  EXPECT_EQ(removed, "<table id=\"1\" ref=\"A1:D9\"><autoFilter xr:uid=\"{X}\" ref=\"A1:B5\"/><tableColumns count=\"0\"/></table>");

  // Without an autoFilter, the filter records change nothing.
  const std::string plain = "<table id=\"1\" ref=\"A1:D9\"><tableColumns count=\"0\"/></table>";
  // The records do not create an autoFilter where the part has none, not even the one that carries
  // a range.
  EXPECT_EQ(patch_table_part(plain, {TableEditAutoFilterRef{{1, 1, 2, 2}}, TableEditSetFilterColumn{FilterBlank{}, 1},
                                     TableEditRemoveFilterColumn{1}}),
            plain);
}

// A small source package, part name to text. The largest part number is 7 and the largest id is
// 12, found in different parts, so the next free number is 13 only if both are looked at. The
// worksheet entry must not take part in this.
std::map<std::string, std::string> kept_entries() {
  return {
      {"xl/tables/table2.xml", "<table " + kMainNs + " id=\"2\" name=\"Kept\" displayName=\"Kept\" ref=\"A1:B3\" "
                               "headerRowCount=\"1\"><tableColumns count=\"2\"><tableColumn id=\"1\" name=\"h1\"/>"
                               "<tableColumn id=\"2\" name=\"h2\"/></tableColumns></table>"},
      {"xl/tables/table7.xml", "<table id=\"3\"/>"},
      {"xl/tables/odd.xml", "<table id=\"12\"/>"},  // an id above every part number
      {"xl/worksheets/sheet1.xml", "<worksheet/>"},
  };
}

// Writes the names as text cells from left to right, starting at the given cell of the active
// sheet. An empty name gives a cell with empty text.
void set_header(Vm& vm, std::uint32_t row, std::uint32_t col, const std::vector<std::string>& names) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    vm.active_sheet_mut().put_value(row, col + static_cast<std::uint32_t>(k), Value::str(names[k]));
  }
}

TEST(WriterTableParts, NewPartsNumberAboveEveryKeptNumberAndId) {
  Vm vm;
  set_header(vm, 1, 1, {"h1", "h2"});
  // The names x and X differ only in case, and the third header is empty.
  set_header(vm, 10, 1, {"x", "X", ""});
  Table kept = table("Kept", {1, 1, 3, 2}, {"h1", "h2"});
  kept.source_part = "xl/tables/table2.xml";
  auto& tables = vm.entries().at("sheet1").tables;
  tables.push_back(kept);
  tables.push_back(table("kept", {10, 1, 12, 3}, {"a", "b", "c"}));  // clashes with the kept table's name
  tables.push_back(table("Other", {20, 1, 21, 1}, {"only"}));
  const auto entries = kept_entries();
  auto parts = write_table_parts(vm, &entries);
  ASSERT_TRUE(parts);
  EXPECT_TRUE(parts->patched.empty());  // the kept part already agrees with the model
  ASSERT_EQ(parts->new_parts.size(), 2u);
  EXPECT_EQ(parts->new_parts[0].part_name, "xl/tables/table13.xml");
  // The index is the table's place in the sheet's list, where the kept table is 0, and so leads
  // from a new part back to its table.
  EXPECT_EQ(parts->new_parts[0].table_index, 1u);
  EXPECT_EQ(parts->new_parts[1].part_name, "xl/tables/table14.xml");
  const std::string& first = parts->new_parts[0].text;
  // Table names are compared ignoring case, so "kept" collides with "Kept". The new table gives
  // way and gets a suffix, while the kept one stays as it is.
  EXPECT_NE(first.find("id=\"13\" name=\"kept_2\" displayName=\"kept_2\""), std::string::npos) << first;
  // Header texts, made unique ignoring case; an empty header cell takes the model's name.
  EXPECT_NE(first.find("<tableColumn id=\"1\" name=\"x\"/><tableColumn id=\"2\" name=\"X2\"/><tableColumn id=\"3\" "
                       "name=\"c\"/>"),
            std::string::npos)
      << first;

  // Without a source package numbering starts at 1.
  auto fresh = write_table_parts(vm, nullptr);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->new_parts[0].part_name, "xl/tables/table1.xml");
  EXPECT_EQ(fresh->new_parts[1].part_name, "xl/tables/table2.xml");

  auto exhausted = entries;
  // This part uses the largest 32-bit number, so there is no next one. The call has to fail, as
  // wrapping round to 0 would give a number that is not above the kept ones.
  exhausted["xl/tables/table4294967295.xml"] = "<table/>";
  EXPECT_FALSE(write_table_parts(vm, &exhausted));
}

TEST(WriterTableParts, KeptPartsFollowTheRangeAndTheHeaderCells) {
  Vm vm;
  set_header(vm, 1, 1, {"h1", "renamed", "added"});
  Table kept = table("Kept", {1, 1, 3, 3}, {"h1", "h2"});  // widened by a structural edit: no AddColumn
  kept.source_part = "xl/tables/table2.xml";
  kept.edits.push_back(TableEditRef{{1, 1, 3, 3}});
  vm.entries().at("sheet1").tables.push_back(kept);
  const auto entries = kept_entries();
  auto parts = write_table_parts(vm, &entries);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->patched.count("xl/tables/table2.xml"), 1u);
  const std::string& text = parts->patched.at("xl/tables/table2.xml");
  EXPECT_NE(text.find("ref=\"A1:C3\""), std::string::npos);
  // The range is three columns wide but the part has two, so a third is added with the next id, 3,
  // and the name found in C1. The second column takes the name of its header cell, though no
  // rename was recorded.
  EXPECT_NE(text.find("<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"h1\"/><tableColumn id=\"2\" "
                      "name=\"renamed\"/><tableColumn id=\"3\" name=\"added\"/></tableColumns>"),
            std::string::npos)
      << text;

  // A prefixed source part gets the default namespace for what is added to it.
  auto prefixed = entries;
  prefixed["xl/tables/table2.xml"] =
      "<x:table xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"2\" name=\"Kept\" "
      "displayName=\"Kept\" ref=\"A1:B3\"><x:tableColumns count=\"2\"><x:tableColumn id=\"1\" name=\"h1\"/>"
      "<x:tableColumn id=\"2\" name=\"h2\"/></x:tableColumns></x:table>";
  parts = write_table_parts(vm, &prefixed);
  ASSERT_TRUE(parts);
  // The rebuilt tableColumns and the new column have no prefix and depend on the added xmlns. The
  // columns that were there keep theirs.
  EXPECT_EQ(parts->patched.at("xl/tables/table2.xml"),
            "<x:table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"2\" name=\"Kept\" "
            "displayName=\"Kept\" ref=\"A1:C3\"><tableColumns count=\"3\"><x:tableColumn id=\"1\" name=\"h1\"/>"
            "<x:tableColumn id=\"2\" name=\"renamed\"/><tableColumn id=\"3\" name=\"added\"/></tableColumns>"
            "</x:table>");

  // Narrowed: the trailing columns go.
  auto& t = vm.entries().at("sheet1").tables[0];
  // The model's range and the edit record are set together. The earlier record for A1:C3 is still
  // in the list, and the later one has the last word.
  t.ref = {1, 1, 3, 1};
  t.edits.push_back(TableEditRef{t.ref});
  parts = write_table_parts(vm, &entries);
  ASSERT_TRUE(parts);
  EXPECT_NE(parts->patched.at("xl/tables/table2.xml").find("<tableColumns count=\"1\"><tableColumn id=\"1\" "
                                                           "name=\"h1\"/></tableColumns>"),
            std::string::npos);
}

TEST(WriterTableParts, OnlyTextHeadersRenameColumns) {
  Vm vm;
  // The part stores this name as Line_x000a_Break. The two are equal once the escape is decoded,
  // so comparing the raw texts would report a rename that never happened.
  vm.active_sheet_mut().put_value(1, 1, Value::str("Line\nBreak"));
  // The cell holds a number and the part says "Year 2024". A header that is not text does not
  // rename its column, so the stored name stands.
  vm.active_sheet_mut().put_value(1, 2, Value::integer(2024));  // shown by the application as it formats it
  Table kept = table("Kept", {1, 1, 3, 2}, {"Line\nBreak", "Year 2024"});
  kept.source_part = "xl/tables/table2.xml";
  vm.entries().at("sheet1").tables.push_back(kept);
  std::map<std::string, std::string> entries{
      {"xl/tables/table2.xml",
       "<table id=\"2\" name=\"Kept\" displayName=\"Kept\" ref=\"A1:B3\"><tableColumns count=\"2\"><tableColumn "
       "id=\"1\" name=\"Line_x000a_Break\"/><tableColumn id=\"2\" name=\"Year 2024\"/></tableColumns></table>"}};
  auto parts = write_table_parts(vm, &entries);
  ASSERT_TRUE(parts);
  // Both columns agree with their headers, so the part is not listed at all and its source text
  // stays in use.
  EXPECT_TRUE(parts->patched.empty());
  EXPECT_EQ(table_column_names(kept, &vm.active_sheet()), (std::vector<std::string>{"Line\nBreak", "Year 2024"}));
}

TEST(WriterTableParts, ManyEqualHeadersAreNumberedInOnePass) {
  Vm vm;
  // The greatest number of columns a worksheet has. Half of the headers read "dup", and trying
  // suffixes from 2 for each of those 8192 cells would take some 33 million lookups.
  const std::uint32_t width = 16384;
  for (std::uint32_t c = 1; c <= width; ++c) {
    vm.active_sheet_mut().put_value(1, c, Value::str(c % 2 ? "dup" : "DUP2"));
  }
  const Table wide = table("Wide", {1, 1, 2, width}, {});
  const std::vector<std::string> names = table_column_names(wide, &vm.active_sheet());
  ASSERT_EQ(names.size(), width);
  EXPECT_EQ(names[0], "dup");
  EXPECT_EQ(names[1], "DUP2");
  EXPECT_EQ(names[2], "dup3");  // "dup2" is taken, ignoring case
  // The second "DUP2" is a repeat itself, so the number is put behind the whole text: DUP2 and 2
  // make DUP22.
  EXPECT_EQ(names[3], "DUP22");
  std::set<std::string> lowered;
  for (const auto& n : names) lowered.insert(to_lower(n));
  // A set of lower-case names has one entry per column only if no two names are equal ignoring
  // case.
  EXPECT_EQ(lowered.size(), width);
}

// Generated workbooks: every table part is well formed, as wide as its range,
// named after its header cells, and every name is unique.
TEST(WriterTableParts, GeneratedTablesAreConsistent) {
  std::mt19937 rng(99);
  auto pick = [&](unsigned n) { return rng() % n; };
  for (int round = 0; round < 30; ++round) {
    Vm vm;
    std::map<std::string, std::string> entries;
    auto& tables = vm.entries().at("sheet1").tables;
    std::uint32_t top = 1;
    const unsigned count = 1 + pick(4);
    for (unsigned i = 0; i < count; ++i) {
      const std::uint32_t width = 1 + pick(4);
      std::vector<std::string> names;
      for (std::uint32_t k = 0; k < width; ++k) {
        // Names come from a pool of six, so repeats within a table are common.
        const std::string name = pick(3) == 0 ? "Dup" : "c" + std::to_string(pick(5));
        names.push_back(name);
        // About a quarter of the header cells stay empty, so the column falls back on the model's
        // name. The others hold that name or "DUP", which collides with "Dup" only when case is
        // ignored.
        if (pick(4) != 0) vm.active_sheet_mut().put_value(top, 1 + k, Value::str(pick(2) ? name : "DUP"));
      }
      // The names T and t all collide with each other. The range is sometimes one column wider
      // than the list of names, so the last column has to get a name from elsewhere.
      Table t = table(pick(2) ? "T" : "t", {top, 1, top + 2, width + static_cast<std::uint32_t>(pick(2))}, names);
      if (pick(2)) {
        // Part number and id agree and follow the table's place in the list, so kept parts do not
        // share either.
        t.source_part = "xl/tables/table" + std::to_string(i + 1) + ".xml";
        std::string columns;
        for (std::uint32_t k = 0; k < width; ++k) {
          columns += "<tableColumn id=\"" + std::to_string(k + 1) + "\" name=\"" + names[k] + "\"/>";
        }
        entries[t.source_part] = "<table " + kMainNs + " id=\"" + std::to_string(i + 1) + "\" name=\"" + t.name +
                                 "\" displayName=\"" + t.name + "\" ref=\"" + a1_range_text(t.ref) +
                                 "\"><tableColumns count=\"" + std::to_string(width) + "\">" + columns +
                                 "</tableColumns></table>";
        // The record adds a column without widening the range. The result must still be as wide as
        // the range, so the writer cannot just replay the edits.
        if (pick(2)) t.edits.push_back(TableEditAddColumn{"c1"});
      }
      tables.push_back(t);
      // Each table takes three rows, so a step of five leaves two free rows before the next and no
      // table covers another's header.
      top += 5;
    }
    auto parts = write_table_parts(vm, &entries);
    ASSERT_TRUE(parts);
    // Both sets are shared by all tables of a round, because table names and ids have to be unique
    // across kept and new parts, not just within each group.
    std::set<std::string> table_names;
    std::set<std::uint32_t> ids;
    auto check = [&](const std::string& text, const Table& t) {
      // A failed ASSERT leaves only this lambda, so the loops below go on with the next table.
      ASSERT_EQ(test::xml_problem(text), "") << text;
      EXPECT_TRUE(testing_styles::count_matches(text, "tableColumns", "tableColumn")) << text;
      const auto columns = collect_child_elements(text, "tableColumns", "tableColumn");
      // The subtraction is done in 64 bits, so adding 1 cannot wrap.
      EXPECT_EQ(columns.size(), std::uint64_t{t.ref.c2} - t.ref.c1 + 1) << text;
      std::set<std::string> seen;
      std::set<std::uint32_t> column_ids;
      for (std::size_t k = 0; k < columns.size(); ++k) {
        // A column without a name counts as an empty one, so a second nameless column in the same
        // table fails the check below.
        const std::string name = get_attribute(columns[k], "name").value_or("");
        EXPECT_TRUE(seen.insert(to_lower(name)).second) << text;
        EXPECT_TRUE(column_ids.insert(element_id_u32(columns[k]).value_or(0)).second) << text;
        const Value& header = vm.active_sheet().value_ref(t.ref.r1, t.ref.c1 + static_cast<std::uint32_t>(k));
        // A header text is the name, followed by a number when it repeats an earlier one.
        if (header.is_str()) {
          // Equality would be too strict: a "DUP" behind a "Dup" may come out as "DUP2". The
          // spelling of the cell must still lead the name.
          EXPECT_TRUE(name.starts_with(header.fmt())) << name << " vs " << header.fmt();
        }
      }
      EXPECT_TRUE(table_names.insert(to_lower(get_attribute(text, "displayName").value_or(""))).second) << text;
      EXPECT_TRUE(ids.insert(element_id_u32(text).value_or(0)).second) << text;
    };
    for (const Table& t : tables) {
      if (t.source_part.empty()) continue;
      const auto it = parts->patched.find(t.source_part);
      // A kept part that needed no change is not in patched. Its source text is what the package
      // will contain, so that text is checked instead.
      check(it != parts->patched.end() ? it->second : entries.at(t.source_part), t);
    }
    // New parts are matched to their tables by index, since the written name may differ from the
    // model's. With the loop above, kept and new tables are both covered.
    for (const NewTablePart& p : parts->new_parts) check(p.text, tables[p.table_index]);
  }
}

}  // namespace
}  // namespace quarvid
