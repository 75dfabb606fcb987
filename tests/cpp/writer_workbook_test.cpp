/*
 * Builds small workbooks in a Vm, writes their workbook XML and compares the text, from a fresh
 * model to ones whose sheets were hidden, moved, deleted, renamed or added to. A Vm is filled from
 * name and id pairs, the source XML is read against it for what the writer should keep, and the
 * result is written and checked for well-formedness on the way out. Sheet edits come before the
 * source XML is read, because that reading already fits the defined names to the sheets the Vm has
 * at that moment.
 */
#include <gtest/gtest.h>

#include "reader/load_into_model.h"
#include "reader/parsed_sheet.h"
#include "vm/structure/sheet_ops.h"
#include "writer/workbook_xml.h"
#include "writer_test_support.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"

namespace quarvid {
namespace {

// Plans are made from the Vm's current sheet order, so this must run after a test's sheet edits.
// With no kept XML given, the writer has only the model to go by.
std::string workbook_for(const Vm& vm, const KeptWorkbookXml& kept = {}) {
  SheetPartCounters counters = initial_sheet_part_counters(vm, nullptr);
  const auto plans = assign_sheet_parts(vm, vm.sheet_order(), counters);
  std::string xml = write_workbook_xml(vm, plans, kept);
  // An ASSERT can't be used in a function that returns a value, so a failure here marks the
  // running test and the caller still gets the text.
  EXPECT_EQ(test::xml_problem(xml), "") << xml;
  return xml;
}

// The comparison is exact, line breaks included, so it also shows that nothing optional is written
// for a new model: no views, names or calculation settings. A new Vm already has one sheet, called
// sheet1.
TEST(WorkbookXml, FreshVmGolden) {
  Vm vm;
  EXPECT_EQ(workbook_for(vm),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n"
            "<sheets>\n<sheet name=\"sheet1\" sheetId=\"1\" r:id=\"rId1\"/>\n</sheets>\n</workbook>\n");
}

// A loaded workbook: sheets named as given, with sheetIds 1.. in the given order.
Vm loaded(const std::vector<std::pair<std::string, std::string>>& sheets, const std::vector<std::string>& states = {}) {
  Vm vm;
  std::vector<ParsedSheet> parsed;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    ParsedSheet p;
    p.name = sheets[i].first;
    // One id text gives all three source fields: "2" becomes sheetId 2, rId2 and
    // xl/worksheets/sheet2.xml. It comes from the pair and not from the position, so a test can
    // load sheets in another order than the source XML lists them.
    p.source.sheet_id = sheets[i].second;
    p.source.rel_id = "rId" + sheets[i].second;
    p.source.part_path = "xl/worksheets/sheet" + sheets[i].second + ".xml";
    // The states list may be shorter than the sheets, and an empty entry leaves the parsed sheet's
    // default state alone.
    if (i < states.size() && !states[i].empty()) p.state = sheet_state_from_text(states[i]);
    parsed.push_back(std::move(p));
  }
  load_parsed_workbook(vm, std::move(parsed));
  return vm;
}

TEST(WorkbookXml, SheetNamesEscapedAndVisibilityWritten) {
  Vm vm = loaded({{"R&D", "1"}, {"Secret", "2"}, {"Deep", "3"}}, {"", "hidden", "veryHidden"});
  const std::string xml = workbook_for(vm);
  // The three rows are sought as one string, which also checks their order and that nothing stands
  // between them. A visible sheet gets no state attribute.
  EXPECT_NE(xml.find("<sheet name=\"R&amp;D\" sheetId=\"1\" r:id=\"rId1\"/>\n"
                     "<sheet name=\"Secret\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>\n"
                     "<sheet name=\"Deep\" sheetId=\"3\" state=\"veryHidden\" r:id=\"rId3\"/>\n"),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("bookViews"), std::string::npos);  // the first sheet shows: no view needed
}

TEST(WorkbookXml, ActiveTabAlwaysAVisibleSheet) {
  // The first sheet hidden: the view points at the first visible one.
  Vm vm = loaded({{"A", "1"}, {"B", "2"}}, {"hidden", ""});
  // activeTab is a zero-based position in the sheet list, not a sheetId: B has sheetId 2 but is
  // tab 1.
  EXPECT_NE(workbook_for(vm).find("<bookViews><workbookView activeTab=\"1\"/></bookViews>\n<sheets>"),
            std::string::npos);
  // Every sheet hidden: the active one is shown.
  Vm all_hidden = loaded({{"A", "1"}, {"B", "2"}}, {"hidden", "hidden"});
  const std::string xml = workbook_for(all_hidden);
  // With sheetId directly followed by r:id, this match proves that A has lost its hidden state;
  // the next check proves that B has kept its own.
  EXPECT_NE(xml.find("<sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"), std::string::npos);
  EXPECT_NE(xml.find("state=\"hidden\" r:id=\"rId2\""), std::string::npos);
  // A kept view whose active tab is now hidden is patched; the first tab
  // shown stays where it was.
  Vm vm3 = loaded({{"A", "1"}, {"B", "2"}, {"C", "3"}}, {"", "hidden", ""});
  // The kept view points at B, position 1, which the model now hides. Only activeTab changes, to A
  // at 0, while xWindow and firstSheet="1" come through as they were, even though that first tab
  // is B.
  const std::string source = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><bookViews><workbookView xWindow="0" firstSheet="1" activeTab="1"/></bookViews><sheets><sheet name="A" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" r:id="rId2"/><sheet name="C" sheetId="3" r:id="rId3"/></sheets></workbook>)";
  const KeptWorkbookXml kept = read_kept_workbook_xml(vm3, source);
  EXPECT_NE(workbook_for(vm3, kept).find("<bookViews><workbookView xWindow=\"0\" firstSheet=\"1\" activeTab=\"0\"/></bookViews>"),
            std::string::npos);
}

TEST(WorkbookXml, EveryWindowShowsASheetTheWorkbookStillHas) {
  // Four sheets and three windows; the second window shows D from B on, the
  // third C from C on. The first window shows the active sheet, the others
  // follow the sheets they showed, a window whose sheet went shows the first;
  // each window's first tab shown follows its sheet, whatever the active
  // one, and no index past the sheet list is written.
  const std::string source =
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews>)"
      R"(<workbookView firstSheet="2" activeTab="3"/><workbookView xWindow="5" firstSheet="1" activeTab="3"/>)"
      R"(<workbookView firstSheet="2" activeTab="2"/></bookViews><sheets>)"
      R"(<sheet name="A" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" r:id="rId2"/>)"
      R"(<sheet name="C" sheetId="3" r:id="rId3"/><sheet name="D" sheetId="4" r:id="rId4"/></sheets></workbook>)";
  // The source is read anew for each Vm, after its edits, since the tab positions depend on the
  // sheets that are left. If no bookViews is found the whole XML is returned, so that the failed
  // comparison shows it.
  const auto views = [&](Vm& vm) {
    const std::string xml = workbook_for(vm, read_kept_workbook_xml(vm, source));
    const auto found = find_element_xml(xml, "bookViews");
    return found ? std::string(*found) : xml;
  };
  Vm moved = loaded({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}});
  // The order becomes D, A, B, C, so old positions 0, 1, 2, 3 turn into 1, 2, 3, 0. The first
  // window's firstSheet 2 (C) becomes 3 and its activeTab 3 (D) becomes 0.
  ASSERT_TRUE(move_sheet(moved, "D", 0));
  EXPECT_EQ(views(moved), R"(<bookViews><workbookView firstSheet="3" activeTab="0"/>)"
                          R"(<workbookView xWindow="5" firstSheet="2" activeTab="0"/>)"
                          R"(<workbookView firstSheet="3" activeTab="3"/></bookViews>)");
  Vm deleted = loaded({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}});
  // B and C are left, at 0 and 1. The second window showed D, which is gone, so its activeTab is
  // dropped and the schema's default of 0 applies; its firstSheet follows B from 1 to 0. The third
  // window still shows C, now at 1.
  ASSERT_TRUE(delete_sheet(deleted, "D"));
  ASSERT_TRUE(delete_sheet(deleted, "A"));
  EXPECT_EQ(views(deleted), R"(<bookViews><workbookView firstSheet="1" activeTab="0"/>)"
                            R"(<workbookView xWindow="5" firstSheet="0"/>)"
                            R"(<workbookView firstSheet="1" activeTab="1"/></bookViews>)");
}

// Three tests share this source, and their expected texts depend on its order. localSheetId counts
// positions from zero, so Print_Area with 0 belongs to Sheet1, whose sheetId is 1. The names cover
// a scope on each sheet, references to two sheets at once, and a text constant with an escaped
// ampersand.
constexpr std::string_view kSourceWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<fileVersion appName="xl"/><workbookPr defaultThemeVersion="166925"/><workbookProtection lockStructure="1"/>)"
    R"(<bookViews><workbookView activeTab="2"/></bookViews>)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/><sheet name="Data" sheetId="2" r:id="rId2"/><sheet name="Gone" sheetId="3" r:id="rId3"/></sheets>)"
    R"(<definedNames>)"
    R"(<definedName name="_xlnm.Print_Area" localSheetId="0">Sheet1!$A$1:$B$4</definedName>)"
    R"(<definedName name="_xlnm._FilterDatabase" localSheetId="1" hidden="1">Data!$A$1:$C$9</definedName>)"
    R"(<definedName name="_xlnm.Print_Titles" localSheetId="2">Gone!$1:$1</definedName>)"
    R"(<definedName name="Global">Sheet1!$A$1+Gone!$B$2</definedName>)"
    R"(<definedName name="Cols">Data!$A:$A,Gone!$B:$B</definedName>)"
    R"(<definedName name="Text">"a&amp;b"</definedName>)"
    R"(</definedNames><calcPr calcId="191029"/></workbook>)";

TEST(WorkbookXml, KeptFragmentsAndUnchangedDefinedNames) {
  Vm vm = loaded({{"Sheet1", "1"}, {"Data", "2"}, {"Gone", "3"}});
  const KeptWorkbookXml kept = read_kept_workbook_xml(vm, kSourceWorkbook);
  EXPECT_EQ(kept.workbook_pr, "<workbookPr defaultThemeVersion=\"166925\"/>");
  EXPECT_EQ(kept.calc_pr, "<calcPr calcId=\"191029\"/>");
  const std::string xml = workbook_for(vm, kept);
  // Unchanged sheets: every name kept byte for byte.
  EXPECT_NE(xml.find("<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">Sheet1!$A$1:$B$4</definedName>"
                     "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"1\" hidden=\"1\">Data!$A$1:$C$9</definedName>"
                     "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"2\">Gone!$1:$1</definedName>"),
            std::string::npos)
      << xml;
  // Gone is still visible and still third, so the source's active tab needs no change.
  EXPECT_NE(xml.find("<workbookView activeTab=\"2\"/>"), std::string::npos);
  // What the model does not hold is kept as written, in the schema's order.
  EXPECT_LT(xml.find("<fileVersion appName=\"xl\"/>"), xml.find("<workbookPr"));
  EXPECT_LT(xml.find("<workbookPr"), xml.find("<workbookProtection lockStructure=\"1\"/>"));
  EXPECT_LT(xml.find("<workbookProtection"), xml.find("<bookViews>"));
  EXPECT_LT(xml.find("</sheets>"), xml.find("<definedNames>"));
  EXPECT_LT(xml.find("</definedNames>"), xml.find("<calcPr"));
}

TEST(WorkbookXml, DefinedNamesFollowMovedDeletedAndRenamedSheets) {
  // Loaded as Data, Sheet1 (moved), Gone deleted, Sheet1 renamed to Totals.
  Vm vm = loaded({{"Data", "2"}, {"Sheet1", "1"}, {"Gone", "3"}});
  // After these edits Data is at 0 and Totals at 1, while the source lists Sheet1, Data, Gone.
  // Source scope 0 therefore becomes 1, scope 1 becomes 0, and scope 2 has no sheet left.
  ASSERT_TRUE(delete_sheet(vm, "Gone"));
  ASSERT_TRUE(rename_sheet(vm, "Sheet1", "Totals"));
  // The source's own sheet list is needed to read the old localSheetId values, because the Vm
  // knows only the new positions.
  const std::vector<WorkbookSheetEntry> source = read_workbook_sheets(kSourceWorkbook);
  const auto kept = find_element_xml(kSourceWorkbook, "definedNames");
  ASSERT_TRUE(kept);
  const auto names = rewrite_defined_names_xml(vm, *kept, source);
  ASSERT_TRUE(names);
  // Print_Titles goes with the sheet it was scoped to. Global and Cols have no scope, so they
  // stay, and just the part that pointed at Gone turns into #REF!. A rewritten localSheetId moves
  // behind the other attributes, as _FilterDatabase shows.
  EXPECT_EQ(*names,
            "<definedNames>"
            "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"1\">Totals!$A$1:$B$4</definedName>"
            "<definedName name=\"_xlnm._FilterDatabase\" hidden=\"1\" localSheetId=\"0\">Data!$A$1:$C$9</definedName>"
            "<definedName name=\"Global\">Totals!$A$1+#REF!</definedName>"
            "<definedName name=\"Cols\">Data!$A:$A,#REF!</definedName>"
            "<definedName name=\"Text\">\"a&amp;b\"</definedName>"
            "</definedNames>");
  // The fragment can be checked without a workbook around it, since it is a single element that
  // uses no prefixes.
  EXPECT_EQ(test::xml_problem(*names), "");
  // Only names scoped to deleted sheets: nothing remains.
  const std::string only_gone =
      R"(<definedNames><definedName name="x" localSheetId="2">Gone!$A$1</definedName></definedNames>)";
  // The result is no value rather than an empty definedNames element.
  EXPECT_FALSE(rewrite_defined_names_xml(vm, only_gone, source));
}

TEST(WorkbookXml, ANewSheetInFrontMovesScopesButDropsNothing) {
  Vm vm = loaded({{"Sheet1", "1"}, {"Data", "2"}, {"Gone", "3"}});
  // The new sheet takes position 0 and pushes the others back by one, so scope 0 becomes 1 and
  // scope 2 becomes 3. The formulas name their sheets instead of counting them, so their text
  // stays the same.
  vm.set_sheet("New", 0);
  const KeptWorkbookXml kept = read_kept_workbook_xml(vm, kSourceWorkbook);
  ASSERT_TRUE(kept.defined_names);
  EXPECT_NE(kept.defined_names->find("<definedName name=\"_xlnm.Print_Area\" localSheetId=\"1\">Sheet1!$A$1:$B$4</definedName>"),
            std::string::npos);
  EXPECT_NE(kept.defined_names->find("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"3\">Gone!$1:$1</definedName>"),
            std::string::npos);
  EXPECT_NE(kept.defined_names->find("<definedName name=\"Global\">Sheet1!$A$1+Gone!$B$2</definedName>"), std::string::npos);
  // The source's active sheet (Gone) keeps the view, now at position 3.
  EXPECT_NE(workbook_for(vm, kept).find("<workbookView activeTab=\"3\"/>"), std::string::npos);
}

TEST(WorkbookXml, EveryOtherWorkbookElementIsKeptInSchemaOrder) {
  Vm vm = loaded({{"A", "1"}});
  // Out of order in the source (bookViews before workbookProtection, pivot
  // caches before the defined names); a wrapper the schema does not name
  // stays after the element it followed.
  const std::string source =
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
      R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">)"
      R"(<fileVersion appName="xl"/><fileSharing readOnlyRecommended="1"/><workbookPr/>)"
      R"(<mc:AlternateContent><mc:Choice Requires="x15"/></mc:AlternateContent>)"
      R"(<bookViews><workbookView/></bookViews><workbookProtection lockStructure="1"/>)"
      R"(<sheets><sheet name="A" sheetId="1" r:id="rId1"/></sheets><functionGroups builtInGroupCount="18"/>)"
      R"(<pivotCaches><pivotCache cacheId="1" r:id="rId9"/></pivotCaches>)"
      R"(<definedNames><definedName name="x">A!$A$1</definedName></definedNames><calcPr calcId="1"/>)"
      R"(<oleSize ref="A1:B2"/><customWorkbookViews><customWorkbookView name="v" guid="{0}" windowWidth="1" windowHeight="1" activeSheetId="1"/></customWorkbookViews>)"
      R"(<smartTagPr/><webPublishing/><fileRecoveryPr repairLoad="1"/><extLst/></workbook>)";
  const std::string xml = workbook_for(vm, read_kept_workbook_xml(vm, source));
  std::vector<std::string> order;
  // Names arrive here without their prefix, so mc:AlternateContent is listed as AlternateContent.
  for (const auto& [name, text] : xml_root_children(xml)) order.emplace_back(name);
  // Comparing the full list also catches an element that is lost or written twice. pivotCaches
  // moves from before definedNames to behind customWorkbookViews, and workbookProtection moves
  // ahead of bookViews.
  EXPECT_EQ(order, (std::vector<std::string>{"fileVersion", "fileSharing", "workbookPr", "AlternateContent",
                                             "workbookProtection", "bookViews", "sheets", "functionGroups",
                                             "definedNames", "calcPr", "oleSize", "customWorkbookViews",
                                             "pivotCaches", "smartTagPr", "webPublishing", "fileRecoveryPr",
                                             "extLst"}))
      << xml;
  // The list above holds only names, so these two lines check that attributes survive as well, one
  // on an element that moved and one on an element that stayed in place.
  EXPECT_NE(xml.find("<workbookProtection lockStructure=\"1\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<fileRecoveryPr repairLoad=\"1\"/>"), std::string::npos);
}

TEST(WorkbookXml, KeptRootBindingRElsewhereUsesTheDefaultRoot) {
  Vm vm;
  // The sheet rows are written with r:id, which would mean something else under a root that binds
  // r to urn:else, so no root attributes are kept from it.
  const KeptWorkbookXml kept = read_kept_workbook_xml(vm, R"(<workbook xmlns:r="urn:else"><sheets/></workbook>)");
  EXPECT_FALSE(kept.root_attributes);
  const std::string prefixed =
      R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:workbookPr date1904="0"/><x:sheets/></x:workbook>)";
  const std::string xml = workbook_for(vm, read_kept_workbook_xml(vm, prefixed));
  // This source binds the main namespace to x alone, but the writer's own elements have no prefix,
  // so a default xmlns is added. xmlns:x has to stay too, or the kept x:workbookPr would have an
  // undeclared prefix.
  EXPECT_NE(xml.find("<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:x="),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<x:workbookPr date1904=\"0\"/>"), std::string::npos);
}

}  // namespace
}  // namespace quarvid
