// A whole save over a crafted source package: what is regenerated, carried,
// renamed, dropped and kept in place; and the OpenDocument content.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "writer/defined_names.h"
#include "reader/load_into_model.h"
#include "reader/package_reader.h"
#include "vm/structure/sheet_ops.h"
#include "vm/vm.h"
#include "writer/ods_writer.h"
#include "writer/save_workbook.h"
#include "writer/shared_strings.h"
#include "writer/worksheet_xml.h"
#include "xml/zip_archive.h"
#include "xml/zip_writer.h"
#include "test_folder.h"

namespace quarvid {
namespace {

// Runs whole saves over a source package crafted in memory and checks the bytes that come out,
// then checks the OpenDocument writer on models built cell by cell. The fixture writes the source
// to the test's folder, loads it, and hands the Vm both the parsed sheets and a snapshot of the
// package. A save merges the two: sheets come from the model, other parts from the snapshot, and
// relationship ids are numbered anew. The tests read the result back through the zip reader, as a
// map when content matters and as a list when order does.
constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Puts the common office prefix in front of the type, so the VBA relationship, whose type lies
// elsewhere, has to be written out by hand in the source below.
std::string rel_xml(std::string_view id, std::string_view type, std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRel) + std::string(type) +
         "\" Target=\"" + std::string(target) + "\"/>";
}

// A macro-enabled source: Data, a chart sheet, Notes; a pivot cache, an
// external link, a theme, a calculation chain, an image and a VBA project.
std::string crafted_source() {
  ZipWriter zip;
  // A failed add is recorded as a test failure, but building the archive goes on.
  auto add = [&](std::string_view name, std::string text) { EXPECT_TRUE(zip.add(name, std::move(text))); };
  // The image and the VBA project are typed by their extension alone, with no override. A save has
  // to turn that into an override for each part, because it does not copy these defaults.
  add("[Content_Types].xml",
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/>"
      "<Override PartName=\"/xl/chartsheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml\"/>"
      "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>"
      "<Override PartName=\"/xl/pivotCache/pivotCacheDefinition1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml\"/>"
      "<Override PartName=\"/xl/externalLinks/externalLink1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml\"/>"
      "</Types>");
  add("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                         rel_xml("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>");
  // Both activeTab and localSheetId count tabs from zero with the chart sheet included, so 2 means
  // Notes. Counting worksheets alone would make Notes number 1, and that is the mistake this
  // layout brings out.
  add("xl/workbook.xml",
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<bookViews><workbookView activeTab=\"2\"/></bookViews>"
      "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Chart\" sheetId=\"5\" r:id=\"rId2\"/>"
      "<sheet name=\"Notes\" sheetId=\"2\" r:id=\"rId3\"/></sheets>"
      "<externalReferences><externalReference r:id=\"rId8\"/></externalReferences>"
      "<definedNames><definedName name=\"Local\" localSheetId=\"2\">Notes!$A$1</definedName></definedNames>"
      "<calcPr calcId=\"1\"/>"
      "<pivotCaches><pivotCache cacheId=\"3\" r:id=\"rId9\"/></pivotCaches></workbook>");
  // The ids are spread so that a save must change nearly all it keeps: the second worksheet has 3,
  // the chart sheet 2, the external link 8 and the pivot cache 9.
  add("xl/_rels/workbook.xml.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
          rel_xml("rId1", "worksheet", "worksheets/sheet1.xml") +
          rel_xml("rId2", "chartsheet", "chartsheets/sheet1.xml") +
          rel_xml("rId3", "worksheet", "worksheets/sheet2.xml") + rel_xml("rId4", "styles", "styles.xml") +
          rel_xml("rId5", "theme", "theme/theme1.xml") + rel_xml("rId6", "calcChain", "calcChain.xml") +
          "<Relationship Id=\"rId7\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
          "Target=\"vbaProject.bin\"/>" +
          rel_xml("rId8", "externalLink", "externalLinks/externalLink1.xml") +
          rel_xml("rId9", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml") + "</Relationships>");
  add("xl/worksheets/sheet1.xml",
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1+1</f><v>2</v></c></row></sheetData></worksheet>");
  // The note is stored inline, so the source has no shared strings part, while a save still writes
  // one and gives it a relationship.
  add("xl/worksheets/sheet2.xml",
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>note</t></is></c></row></sheetData></worksheet>");
  add("xl/chartsheets/sheet1.xml", "<chartsheet/>");
  add("xl/styles.xml", "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>");
  add("xl/theme/theme1.xml", "<theme/>");
  add("xl/calcChain.xml", "<calcChain/>");
  add("xl/vbaProject.bin", "VBA");
  add("xl/externalLinks/externalLink1.xml", "<externalLink/>");
  add("xl/pivotCache/pivotCacheDefinition1.xml", "<pivotCacheDefinition/>");
  // No relationship points at the image. It must survive even so, since entries are carried unless
  // there is a reason to drop them.
  add("xl/media/image1.png", "PNG");
  auto bytes = zip.finish();
  EXPECT_TRUE(bytes);
  return *bytes;
}

struct WriterPackageSave : test::TestFolder {
  WriterPackageSave() : TestFolder("quarvid_save_") {}

  // Goes through a real file because the loader takes a path. The same bytes can be loaded under
  // either extension; whether the output has macros is decided later by the flag given to
  // build_xlsx_package.
  Vm load(const std::string& bytes, const std::string& name) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(write_file_bytes(path, bytes));
    auto loaded = load_workbook_path(path);
    EXPECT_TRUE(loaded) << loaded.error().message;
    Vm vm;
    load_parsed_workbook(vm, std::move(loaded->sheets));
    vm.source_path = path;
    // Loading the parsed sheets does not set the source fields, so they are filled in here. These
    // bytes are the snapshot that later saves work from, even when the file has changed or gone.
    vm.source_bytes = std::move(loaded->package_bytes);
    vm.source_defined_names = std::move(loaded->defined_names);
    return vm;
  }

  // Opened in binary mode, since text mode would alter line-end bytes inside the archive on
  // Windows. An existing file is replaced.
  static Status write_file_bytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail("open");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return {};
  }
};

// If the bytes cannot be read, the failure is recorded and an empty map returned, so the error
// result is not dereferenced. A map sorts by name and loses the archive order; use names_in_order
// for that.
std::map<std::string, std::string> entries_of(const std::string& bytes) {
  auto entries = read_package_entries_from_bytes(bytes);
  EXPECT_TRUE(entries) << entries.error().message;
  return entries ? *entries : std::map<std::string, std::string>{};
}

// The loop condition tests the archive first, so bytes that do not open give an empty list.
std::vector<std::string> names_in_order(const std::string& bytes) {
  auto archive = ZipArchive::open(bytes);
  std::vector<std::string> out;
  for (std::uint64_t i = 0; archive && i < archive->entry_count(); ++i) out.push_back(archive->entry_info(i)->name);
  return out;
}

TEST_F(WriterPackageSave, MacroEnabledSaveKeepsWhatTheModelDoesNotHold) {
  Vm vm = load(crafted_source(), "src.xlsm");
  auto bytes = build_xlsx_package(vm, true);
  ASSERT_TRUE(bytes) << bytes.error().message;
  const auto entries = entries_of(*bytes);
  const auto order = names_in_order(*bytes);
  ASSERT_GE(order.size(), 7u);
  // The content types come first, then the package relationships, the workbook and its
  // relationships.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                      "xl/_rels/workbook.xml.rels"}));
  EXPECT_EQ(order[7], "xl/styles.xml");
  // Everything after the styles is carried from the source and must be in name order, which keeps
  // the output the same from save to save.
  EXPECT_TRUE(std::is_sorted(order.begin() + 8, order.end()));
  EXPECT_FALSE(entries.contains("xl/calcChain.xml"));
  for (const char* kept : {"xl/vbaProject.bin", "xl/chartsheets/sheet1.xml", "xl/theme/theme1.xml",
                           "xl/externalLinks/externalLink1.xml", "xl/pivotCache/pivotCacheDefinition1.xml",
                           "xl/media/image1.png"})
    EXPECT_TRUE(entries.contains(kept)) << kept;

  const std::string& rels = entries.at("xl/_rels/workbook.xml.rels");
  // The search text would match the type as well as the target, so a dropped part must leave no
  // relationship behind.
  EXPECT_EQ(rels.find("calcChain"), std::string::npos);
  // worksheets rId1-2, sharedStrings 3, styles 4, VBA 5, then by target:
  // chartsheets 6, externalLinks 7, pivotCache 8, theme 9.
  for (const char* expected : {"Id=\"rId5\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\"",
                               "Id=\"rId6\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet\"",
                               "Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink\"",
                               "Id=\"rId8\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotCacheDefinition\""})
    EXPECT_NE(rels.find(expected), std::string::npos) << expected;

  const std::string& workbook = entries.at("xl/workbook.xml");
  // The chart sheet is not in the model, yet keeps its place between the worksheets and its
  // sheetId 5. Its id goes from rId2 to rId6 and that of Notes from rId3 to rId2. Old ids left in
  // place would point at other parts: rId3 now belongs to the shared strings.
  EXPECT_NE(workbook.find("<sheets>\n<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>\n"
                          "<sheet name=\"Chart\" sheetId=\"5\" r:id=\"rId6\"/>\n"
                          "<sheet name=\"Notes\" sheetId=\"2\" r:id=\"rId2\"/>\n</sheets>"),
            std::string::npos)
      << workbook;
  // The external link moves from rId8 to rId7.
  EXPECT_NE(workbook.find("<externalReferences><externalReference r:id=\"rId7\"/></externalReferences>"),
            std::string::npos);
  // The pivot cache moves from rId9 to rId8, the id the external link had before, so replacing ids
  // one after another over the same text could rename one twice. The cacheId is not a relationship
  // id and stays 3.
  EXPECT_NE(workbook.find("<pivotCache cacheId=\"3\" r:id=\"rId8\"/>"), std::string::npos);
  // Asks the application to recalculate on opening. The source did not have this setting.
  EXPECT_NE(workbook.find("fullCalcOnLoad=\"1\""), std::string::npos);
  // sheet-index references still point at Notes, now third again
  EXPECT_NE(workbook.find("localSheetId=\"2\""), std::string::npos) << workbook;
  EXPECT_NE(workbook.find("activeTab=\"2\""), std::string::npos) << workbook;
  // The schema fixes the order of the workbook's children: sheets, external references, defined
  // names, calculation settings, pivot caches. A kept fragment put back in the wrong place would
  // make the part invalid.
  EXPECT_LT(workbook.find("</sheets>"), workbook.find("<externalReferences>"));
  EXPECT_LT(workbook.find("<externalReferences>"), workbook.find("<definedNames>"));
  EXPECT_LT(workbook.find("<calcPr"), workbook.find("<pivotCaches>"));

  const std::string& types = entries.at("[Content_Types].xml");
  // The type that came from the png default is now an override for this part, and the default
  // itself is gone, as the last check here confirms.
  EXPECT_NE(types.find("<Override PartName=\"/xl/media/image1.png\" ContentType=\"image/png\"/>"), std::string::npos);
  EXPECT_NE(types.find("<Override PartName=\"/xl/vbaProject.bin\""), std::string::npos);
  EXPECT_EQ(types.find("calcChain"), std::string::npos);
  EXPECT_EQ(types.find("Extension=\"png\""), std::string::npos);
}

// Notes' own name goes with its copy, pointing at the copy; each is written
// scoped to its sheet's tab wherever the sheets stand, the chart sheet
// counted, and goes with its sheet.
TEST_F(WriterPackageSave, ACopiedSheetsNamesAreWrittenScopedToItsTab) {
  Vm vm = load(crafted_source(), "src.xlsx");
  // Takes the sheet's key, in lower case, while copy_sheet below takes the names as displayed.
  auto names = sheet_defined_names(vm, "notes");
  ASSERT_TRUE(names) << names.error().message;
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)[0].text, "Notes!$A$1");
  // A sheet without names of its own gives an empty list, not an error.
  EXPECT_TRUE(sheet_defined_names(vm, "data")->empty());
  // The names handed over still say Notes!$A$1; the copy has to point them at itself.
  ASSERT_TRUE(copy_sheet(vm, "Notes", "Copy", std::move(*names)));
  // Saves afresh on each call, so it shows the model as it stands at that moment. The cut ends
  // just before the closing tag, which is why the expected texts lack it, and a workbook without
  // the element gives an empty string.
  const auto names_written = [&] {
    auto bytes = build_xlsx_package(vm, false);
    EXPECT_TRUE(bytes) << bytes.error().message;
    const std::string workbook = entries_of(*bytes).at("xl/workbook.xml");
    const auto from = workbook.find("<definedNames>"), to = workbook.find("</definedNames>");
    return from == std::string::npos ? std::string() : workbook.substr(from, to - from);
  };
  // Tabs: Data, Chart, Notes, Copy.
  EXPECT_EQ(names_written(), "<definedNames><definedName name=\"Local\" localSheetId=\"2\">Notes!$A$1</definedName>"
                             "<definedName name=\"Local\" localSheetId=\"3\">Copy!$A$1</definedName>");
  // Tabs: Copy, Data, Chart, Notes.
  ASSERT_TRUE(move_sheet(vm, "Copy", 0));
  // Copy is now tab 0 and pushes Notes from 2 to 3. The elements keep their order, with Notes
  // first, even though the tabs have changed places.
  EXPECT_EQ(names_written(), "<definedNames><definedName name=\"Local\" localSheetId=\"3\">Notes!$A$1</definedName>"
                             "<definedName name=\"Local\" localSheetId=\"0\">Copy!$A$1</definedName>");
  // The apostrophe forces quoting: inside the quotes it is doubled, giving 'Copy''s'!$A$1, and
  // each apostrophe is then written as &apos; in the XML.
  ASSERT_TRUE(rename_sheet(vm, "Copy", "Copy's"));
  ASSERT_TRUE(delete_sheet(vm, "Notes"));
  EXPECT_EQ(names_written(),
            "<definedNames><definedName name=\"Local\" localSheetId=\"0\">&apos;Copy&apos;&apos;s&apos;!$A$1"
            "</definedName>");
  ASSERT_TRUE(delete_sheet(vm, "Copy's"));
  // With no names left the element is left out altogether, not written empty.
  EXPECT_EQ(names_written(), "");
}

TEST_F(WriterPackageSave, PlainTargetDropsTheVbaProjectAndItsRelationship) {
  Vm vm = load(crafted_source(), "src.xlsm");
  // The source is macro-enabled, but the flag asks for a plain workbook, and the flag decides.
  auto bytes = build_xlsx_package(vm, false);
  ASSERT_TRUE(bytes) << bytes.error().message;
  const auto entries = entries_of(*bytes);
  // Searching for part of a name also catches the project's relationships part or a signature, had
  // either been carried.
  for (const auto& [name, data] : entries) EXPECT_EQ(name.find("vbaProject"), std::string::npos) << name;
  EXPECT_EQ(entries.at("xl/_rels/workbook.xml.rels").find("vbaProject"), std::string::npos);
  // The workbook must be declared with the plain type, since the macro-enabled one would not fit a
  // package without macros.
  EXPECT_NE(entries.at("[Content_Types].xml").find("spreadsheetml.sheet.main+xml"), std::string::npos);
}

TEST_F(WriterPackageSave, SavesPatchTheSnapshotNotTheFile) {
  Vm vm = load(crafted_source(), "src.xlsx");
  auto first = build_xlsx_package(vm, false);
  ASSERT_TRUE(first);
  // The source replaced by our own output, then removed: the same result.
  ASSERT_TRUE(save_workbook(vm, *vm.source_path));
  auto second = build_xlsx_package(vm, false);
  ASSERT_TRUE(second);
  // By now the file on disk is our own output, so a save that read it again would start from
  // different input. Byte equality also means that nothing varying between runs, such as the time
  // of day, may enter the archive.
  EXPECT_EQ(*first, *second);
  std::filesystem::remove(*vm.source_path);
  auto third = build_xlsx_package(vm, false);
  ASSERT_TRUE(third);
  EXPECT_EQ(*first, *third);
  auto names = defined_names(vm);
  ASSERT_TRUE(names);
  // The names come from what was loaded, so they can still be read after the file is gone. A name
  // scoped to a sheet is listed here under its bare name.
  EXPECT_EQ(names->at("Local"), "Notes!$A$1");
}

TEST_F(WriterPackageSave, FailedSaveLeavesTheTarget) {
  Vm vm;
  // The model accepts a row one past the limit, and the writer refuses it. That makes the failure
  // happen during the save itself.
  vm.active_sheet_mut().put_value(kMaxSheetRows + 1, 1, Value::integer(1));
  const std::string target = (dir / "t.xlsx").string();
  ASSERT_TRUE(write_file_bytes(target, "old"));
  EXPECT_FALSE(save_workbook(vm, target));
  auto bytes = read_file_bytes(target);
  ASSERT_TRUE(bytes);
  // The old content must survive, so the target may not be opened for writing until the package
  // has been built successfully.
  EXPECT_EQ(*bytes, "old");
  EXPECT_FALSE(save_workbook(vm, (dir / "no" / "such.ods").string()));
}

// A sheet and a shared-strings table large enough to reach the archive in
// many pieces and chunks: their parts are the texts written whole, and a
// cell outside the sheet in its last row fails the save after most of the
// sheet was compressed.
TEST(WriterPackagePieces, LargeSheetGoesIntoThePackageInPieces) {
  Vm vm;
  Sheet& sheet = vm.active_sheet_mut();
  for (std::uint32_t r = 1; r <= 40'000; ++r) {
    // Each row adds a whole number, a text of its own and a fraction. The distinct texts give the
    // shared strings 40,000 entries, and most values of r / 7 need many digits, which makes the
    // sheet part large.
    sheet.put_value(r, 1, Value::integer(r));
    sheet.put_value(r, 2, Value::str("text " + std::to_string(r)));
    sheet.put_value(r, 3, Value::floating(r / 7.0));
  }
  const std::string key = vm.sheet_order().front();
  const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
  // Written in one go from the same model and strings, as the reference for the part that goes
  // through the archive in pieces.
  const auto whole = write_worksheet_xml(vm, key, strings, {});
  ASSERT_TRUE(whole);
  // Stops the test if the data ever becomes too small to span several chunks, because the
  // comparison below would then prove nothing about pieces.
  ASSERT_GT(whole->size(), 8 * ZipWriter::kChunkBytes);
  const std::string whole_strings = write_shared_strings_xml(strings);
  ASSERT_GT(whole_strings.size(), 3 * ZipWriter::kChunkBytes);
  const auto bytes = build_xlsx_package(vm, false);
  ASSERT_TRUE(bytes) << bytes.error().message;
  const auto entries = read_package_entries_from_bytes(*bytes);
  ASSERT_TRUE(entries) << entries.error().message;
  // Compared inside EXPECT_TRUE, so a mismatch does not print both very long texts.
  EXPECT_TRUE(entries->at("xl/worksheets/sheet1.xml") == *whole);
  EXPECT_TRUE(entries->at("xl/sharedStrings.xml") == whole_strings);

  // This row comes after the 40,000 good ones, so the writer meets it last, and the error has to
  // travel back out of a sheet already partly written.
  sheet.put_value(kMaxSheetRows + 1, 1, Value::integer(1));
  const auto failed = build_xlsx_package(vm, false);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("is outside the sheet"), std::string::npos) << failed.error().message;
}

TEST(WriterOds, ContentText) {
  Vm vm;
  // A new Vm already has a sheet named sheet1, so the document holds three tables.
  vm.set_sheet("Zeta");
  vm.set_sheet("alpha");
  Sheet& sheet = *vm.sheet_by_name("alpha");
  // Cells are set out of order on purpose of position: row 2 before row 1, and row 3 left without
  // any, so the writer has to sort and fill by itself.
  sheet.put_value(2, 3, Value::integer(7));
  // Covers the white space that XML readers would collapse: a leading space, a double space, a
  // tab, a line break and a trailing space, along with characters that need escaping.
  sheet.put_value(1, 1, Value::str(" a  b<c>\td\ne "));
  sheet.put_value(1, 2, Value::boolean(false));
  sheet.put_value(4, 1, Value::floating(0.1));
  sheet.put_value(4, 2, Value::date(45000));
  sheet.put_value(4, 3, Value::error(ErrorKind::DivZero));
  // OpenDocument output has no number for infinity here, so the cell is written as the text #NUM!,
  // in the same string form as a real error value.
  sheet.put_value(4, 4, Value::floating(-std::numeric_limits<double>::infinity()));
  // Neither a control character nor a byte that is not UTF-8 may stand in XML; each is replaced by
  // U+FFFD, the bytes EF BF BD in the expected text.
  sheet.put_value(4, 5, Value::str("bad\x01\xff"));
  const auto content = write_ods_content_xml(vm);
  ASSERT_TRUE(content);
  const std::string& text = *content;
  const std::size_t zeta = text.find("table:name=\"Zeta\"");
  const std::size_t alpha = text.find("table:name=\"alpha\"");
  ASSERT_NE(zeta, std::string::npos);
  ASSERT_NE(alpha, std::string::npos);
  // Tables follow the order in which the sheets were made. Sorting by name would put alpha before
  // Zeta when case is ignored.
  EXPECT_LT(text.find("table:name=\"sheet1\""), zeta);
  EXPECT_LT(zeta, alpha);
  const std::string body = text.substr(alpha);
  // The widest row sets the column count, 5. Row 1 stops after its second cell and row 2 after its
  // third, without padding, while the empty row 3 is one cell repeated 5 times. In the text, the
  // first of two spaces stays a plain space and the second becomes an element, and the line break
  // starts a new paragraph. The date is written as its serial number 45000.
  const char* expected =
      "table:name=\"alpha\">\n<table:table-column table:number-columns-repeated=\"5\"/>\n"
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p><text:s/>a <text:s/>b&lt;c&gt;"
      "<text:tab/>d</text:p><text:p>e<text:s/></text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"><text:p>FALSE</text:p>"
      "</table:table-cell></table:table-row>\n"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"7\"><text:p>7</text:p></table:table-cell>"
      "</table:table-row>\n"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"5\"/></table:table-row>\n"
      "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"0.1\"><text:p>0.1</text:p>"
      "</table:table-cell><table:table-cell office:value-type=\"float\" office:value=\"45000\"><text:p>45000</text:p>"
      "</table:table-cell><table:table-cell office:value-type=\"string\"><text:p>#DIV/0!</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>#NUM!</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>bad\xEF\xBF\xBD\xEF\xBF\xBD</text:p></table:table-cell>"
      "</table:table-row>\n</table:table>\n";
  // Compares as many characters as are expected, so whatever follows the last table is left open.
  EXPECT_EQ(body.substr(0, std::string_view(expected).size()), expected);
}

TEST(WriterOds, PackageEntries) {
  Vm vm;
  auto bytes = build_ods_package(vm);
  ASSERT_TRUE(bytes);
  // The order matters: OpenDocument wants the mimetype entry first, so that a file's kind can be
  // told from its opening bytes.
  EXPECT_EQ(names_in_order(*bytes), (std::vector<std::string>{"mimetype", "META-INF/manifest.xml", "content.xml"}));
  // The mimetype entry is stored, so its text sits right after its local header.
  EXPECT_EQ(bytes->substr(30, 8), "mimetype");
  // A local header is 30 bytes and the name takes 8, so the data starts at 38 when there is no
  // extra field. The media type is 46 characters long, and compression would make it unreadable
  // here.
  EXPECT_EQ(bytes->substr(38, 46), "application/vnd.oasis.opendocument.spreadsheet");
}

}  // namespace
}  // namespace quarvid
