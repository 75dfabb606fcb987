// The pieces of a saved package: relationship parts, content types, the
// readers of the source package, reachability, and carried-over entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/vm.h"
#include "writer/carried_parts.h"
#include "writer/content_types.h"
#include "writer/rels_xml.h"
#include "writer/source_view.h"

namespace quarvid {
namespace {

// Checks the building blocks of a saved package one at a time: small hand-written XML strings and
// entry maps go into the functions that read, number and write relationships, content types and
// carried entries, and the results are compared with exact expected values. The plans built here
// stand for worksheets numbered from 1, and written relationships are read back through the
// project's own reader before they are compared. The orphan search gets a small source package
// plus a model that claims some of its sheets, so what is missing from the model decides the
// answer. Each test builds its own data, so they can run in any order.
std::vector<SheetPartPlan> plans_of(std::size_t n) {
  std::vector<SheetPartPlan> plans;
  for (std::size_t i = 1; i <= n; ++i) {
    SheetPartPlan p;
    p.key = "s" + std::to_string(i);
    p.rel_id = "rId" + std::to_string(i);
    // Part names carry no leading slash. The workbook relationships turn this one into
    // worksheets/sheet1.xml, relative to xl/, while the content types put a slash in front.
    p.part_name = "xl/worksheets/sheet" + std::to_string(i) + ".xml";
    p.rels_part_name = "xl/worksheets/_rels/sheet" + std::to_string(i) + ".xml.rels";
    plans.push_back(p);
  }
  return plans;
}

// Keeps document order, so one comparison covers both the numbering and the sequence. The reader
// unescapes targets: a&amp;b.xml in the text is listed as a&b.xml, so escaping has to be checked
// on the raw text.
std::vector<std::string> ids_and_targets(const std::string& rels) {
  std::vector<std::string> out;
  for (const RelationshipTarget& r : read_relationship_type_targets(rels)) out.push_back(r.id + " " + r.target);
  return out;
}

TEST(WriterPackageRels, WorkbookRelationshipsNumbering) {
  // The fixed parts are numbered after the sheets: with two sheets the shared strings get 3 and
  // the styles 4, with one sheet they move down to 2 and 3.
  const WorkbookRels two = write_rels_xml(plans_of(2), false, {});
  EXPECT_EQ(ids_and_targets(two.text), (std::vector<std::string>{"rId1 worksheets/sheet1.xml",
                                                                  "rId2 worksheets/sheet2.xml",
                                                                  "rId3 sharedStrings.xml", "rId4 styles.xml"}));
  // Reading the relationships back says nothing about the declaration or the final newline, so
  // both ends are checked on the raw text.
  EXPECT_TRUE(two.text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "));
  EXPECT_TRUE(two.text.ends_with("</Relationships>\n"));

  const std::string theme = std::string(kOfficeRelTypes) + "/theme";
  // With the flag set the VBA project takes the number after the styles, here 4. The carried
  // relationships follow in the order given and lose their source ids, so rId7 and rId9 become 5
  // and 6.
  const WorkbookRels vba = write_rels_xml(plans_of(1), true, {{"rId7", theme, "theme/theme1.xml"},
                                                              {"rId9", theme, "a&b.xml"}});
  EXPECT_EQ(ids_and_targets(vba.text),
            (std::vector<std::string>{"rId1 worksheets/sheet1.xml", "rId2 sharedStrings.xml", "rId3 styles.xml",
                                      "rId4 vbaProject.bin", "rId5 theme/theme1.xml", "rId6 a&b.xml"}));
  EXPECT_NE(vba.text.find("Target=\"a&amp;b.xml\""), std::string::npos);
  // The VBA relationship type lives under Microsoft's own address, not under the common prefix the
  // other office relationships share.
  EXPECT_NE(vba.text.find("http://schemas.microsoft.com/office/2006/relationships/vbaProject"), std::string::npos);
  // Maps source id to new id. XML kept from the source still quotes the old ids, and this map is
  // what remap_relationship_ids needs to rewrite them.
  EXPECT_EQ(vba.renamed_ids, (std::map<std::string, std::string>{{"rId7", "rId5"}, {"rId9", "rId6"}}));

  // A sheet part outside xl/ resolves from the package root.
  auto plans = plans_of(1);
  plans[0].part_name = "sheets/one.xml";
  EXPECT_NE(write_rels_xml(plans, false, {}).text.find("Target=\"/sheets/one.xml\""), std::string::npos);
}

TEST(WriterPackageRels, PackageRelationshipsAndTableRelationships) {
  const std::string core = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
  // The workbook takes rId1 in the package's own relationships, so the carried core properties
  // move from rId3 to rId2.
  const std::string text = write_package_rels_xml({{"rId3", core, "docProps/core.xml"}});
  EXPECT_EQ(ids_and_targets(text), (std::vector<std::string>{"rId1 xl/workbook.xml", "rId2 docProps/core.xml"}));

  // The answer is one above the highest number in use, not the first gap: rId1 and rId3 give 4
  // although 2 is free. An id such as rIdX has no number and is passed over.
  EXPECT_EQ(next_relationship_number(R"(<Relationships><Relationship Id="rId1"/><Relationship Id="rId3"/>)"
                                     R"(<Relationship Id="rIdX"/></Relationships>)"),
            4u);
  // With no numbered id at all, counting starts at 1.
  EXPECT_EQ(next_relationship_number("<Relationships><Relationship Id=\"x\"/></Relationships>"), 1u);

  EntryList entries;
  // The first call finds no entry for this relationships part and creates it; the second adds to
  // the same entry, so the list stays at one element. The return value is the number used in the
  // new id.
  EXPECT_EQ(add_table_relationship(entries, "xl/worksheets/_rels/sheet2.xml.rels", "xl/tables/table4.xml"), 1u);
  EXPECT_EQ(add_table_relationship(entries, "xl/worksheets/_rels/sheet2.xml.rels", "xl/tables/table5.xml"), 2u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(ids_and_targets(entries[0].second),
            (std::vector<std::string>{"rId1 ../tables/table4.xml", "rId2 ../tables/table5.xml"}));
  // From a sheet outside "xl/", or in a folder spelled in another case, the
  // target still names the table's part byte for byte.
  for (const auto& [rels, target] : std::vector<std::pair<std::string, std::string>>{
           {"worksheets/_rels/sheet1.xml.rels", "../xl/tables/table4.xml"},
           {"XL/worksheets/_rels/sheet1.xml.rels", "../../xl/tables/table4.xml"},
           {"xl/_rels/sheet1.xml.rels", "tables/table4.xml"},
           {"_rels/sheet1.xml.rels", "xl/tables/table4.xml"}}) {
    EntryList one;
    // Targets are relative to the folder above _rels. From worksheets/ one step up reaches the
    // root, then xl/tables/ follows. From XL/worksheets/ it takes two steps, because XL and xl
    // differ byte for byte and must not be treated as a shared folder.
    add_table_relationship(one, rels, "xl/tables/table4.xml");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(ids_and_targets(one[0].second), (std::vector<std::string>{"rId1 " + target})) << rels;
  }
}

TEST(WriterPackageSource, ReadersAndTargetResolution) {
  // The first relationship has a prefix on its element and attributes and an escaped ampersand,
  // and must still be read. The second has no Target and is dropped, which leaves one.
  const auto rels = read_relationship_type_targets(
      R"(<r:Relationships xmlns:r="x"><r:Relationship r:Id="a" r:Type="t" r:Target="u&amp;v"/>)"
      R"(<Relationship Id="b" Type="t"/></r:Relationships>)");
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0], (RelationshipTarget{"a", "t", "u&v"}));

  // A Default without a ContentType is skipped, so one of the two remains. Override names keep
  // their leading slash, unlike the entry names used elsewhere.
  const ContentTypes types = read_content_types(
      R"(<Types><Default Extension="png" ContentType="image/png"/><Default Extension="x"/>)"
      R"(<Override PartName="/docProps/app.xml" ContentType="app"/></Types>)");
  EXPECT_EQ(types.defaults.size(), 1u);
  EXPECT_EQ(types.overrides, (decltype(types.overrides){{"/docProps/app.xml", "app"}}));

  // The first argument is the base folder with its trailing slash. Here .. removes worksheets/,
  // leaving xl/drawings/drawing1.xml.
  EXPECT_EQ(resolve_rel_target("xl/worksheets/", "../drawings/drawing1.xml"), "xl/drawings/drawing1.xml");
  // A target that starts with a slash counts from the package root, so the base folder is ignored
  // and xl/ is not doubled.
  EXPECT_EQ(resolve_rel_target("xl/", "/xl/theme/theme1.xml"), "xl/theme/theme1.xml");
  // The first .. cancels a; the second has nothing left to remove and is ignored instead of
  // climbing out of the package.
  EXPECT_EQ(resolve_rel_target("", "./a/../../b.xml"), "b.xml");
  // Gives the folder of the part that owns the relationships, in the form resolve_rel_target takes
  // as its base. For the package's own relationships that is the empty string.
  EXPECT_EQ(rels_part_folder("xl/worksheets/_rels/sheet1.xml.rels"), "xl/worksheets/");
  EXPECT_EQ(rels_part_folder("_rels/.rels"), "");

  // These two bytes are not valid UTF-8. An unreadable relationships part counts as having no
  // relationships and does not raise an error.
  PackageEntries entries{{"xl/_rels/workbook.xml.rels", "\xff\xfe"}};
  EXPECT_TRUE(read_part_rels(entries, "xl/_rels/workbook.xml.rels").empty());
}

constexpr std::string_view kWorksheetType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kDrawingType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";

// Values are inserted without escaping, so callers must pass text free of quotes, ampersands and
// angle brackets.
std::string rel(std::string_view id, std::string_view type, std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(type) + "\" Target=\"" +
         std::string(target) + "\"/>";
}

// A source with three worksheets; sheets 1 and 2 share drawing1, sheet 3
// alone uses drawing2 (with an image of its own).
PackageEntries shared_drawing_source() {
  PackageEntries e;
  // Sheet 3 is named from the package root and the other two relative to xl/, so the search has to
  // resolve both spellings to plain entry names.
  e["xl/_rels/workbook.xml.rels"] = "<Relationships>" + rel("rId1", kWorksheetType, "worksheets/sheet1.xml") +
                                    rel("rId2", kWorksheetType, "worksheets/sheet2.xml") +
                                    rel("rId3", kWorksheetType, "/xl/worksheets/sheet3.xml") + "</Relationships>";
  for (int i = 1; i <= 3; ++i) e["xl/worksheets/sheet" + std::to_string(i) + ".xml"] = "<worksheet/>";
  e["xl/worksheets/_rels/sheet1.xml.rels"] = "<Relationships>" + rel("rId1", kDrawingType, "../drawings/drawing1.xml") + "</Relationships>";
  e["xl/worksheets/_rels/sheet2.xml.rels"] = "<Relationships>" + rel("rId1", kDrawingType, "../drawings/drawing1.xml") + "</Relationships>";
  e["xl/worksheets/_rels/sheet3.xml.rels"] = "<Relationships>" + rel("rId1", kDrawingType, "../drawings/drawing2.xml") + "</Relationships>";
  e["xl/drawings/drawing1.xml"] = "<d/>";
  e["xl/drawings/drawing2.xml"] = "<d/>";
  // The type here is a bare word, yet the image is expected among sheet 3's orphans, so following
  // a drawing's relationships must not depend on knowing their type.
  e["xl/drawings/_rels/drawing2.xml.rels"] = "<Relationships>" + rel("rId1", "image", "../media/image2.png") + "</Relationships>";
  e["xl/media/image2.png"] = "png";
  return e;
}

// Names and sheet ids simply count the position in the list. What ties a sheet to the package is
// its part path, so the sheet called S2 may well claim sheet3.xml.
Vm vm_with_sheet_parts(const std::vector<std::string>& parts) {
  Vm vm;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name = "S" + std::to_string(i + 1);
    vm.set_sheet(name);
    // The sheet has to be created before its entry can be looked up, and the lookup goes by key,
    // not by the name as typed.
    vm.entry(Vm::sheet_key(name))->source = SheetSource{std::to_string(i + 1), std::nullopt, parts[i], name};
  }
  return vm;
}

TEST(WriterPackageSource, OrphanedPartsFollowOnlyRemovedSheets) {
  const PackageEntries entries = shared_drawing_source();
  {
    // Every sheet kept: nothing is orphaned.
    Vm vm = vm_with_sheet_parts({"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"});
    // The workbook's own relationships part belongs to no sheet and must not be listed either.
    EXPECT_TRUE(find_orphaned_parts(vm, entries).empty());
  }
  {
    // Sheet 2 removed: its part and relationships go, the shared drawing stays.
    Vm vm = vm_with_sheet_parts({"xl/worksheets/sheet1.xml", "xl/worksheets/sheet3.xml"});
    // Drawing1 is still reached from sheet 1, and drawing2 from sheet3.xml, which the model's S2
    // claims.
    EXPECT_EQ(find_orphaned_parts(vm, entries),
              (std::set<std::string>{"xl/worksheets/sheet2.xml", "xl/worksheets/_rels/sheet2.xml.rels"}));
  }
  {
    // Sheet 3 removed: its drawing, the drawing's relationships and image go too.
    Vm vm = vm_with_sheet_parts({"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"});
    // The search runs on through drawing2's own relationships to the image, and each relationships
    // part goes with its owner: five names in all.
    EXPECT_EQ(find_orphaned_parts(vm, entries),
              (std::set<std::string>{"xl/worksheets/sheet3.xml", "xl/worksheets/_rels/sheet3.xml.rels",
                                     "xl/drawings/drawing2.xml", "xl/drawings/_rels/drawing2.xml.rels",
                                     "xl/media/image2.png"}));
  }
}

TEST(WriterPackageCarried, EntriesAndTheirContentTypes) {
  SourceView source;
  source.present = true;
  // The byte strings are markers; the entry names decide what is carried. The list mixes parts the
  // save writes itself, parts bound to macros, an orphan and unrelated parts.
  source.entries = {
      {"[Content_Types].xml", "x"}, {"xl/workbook.xml", "x"}, {"xl/styles.xml", "x"},
      {"xl/worksheets/sheet7.xml", "x"}, {"xl/worksheets/_rels/sheet1.xml.rels", "r"},
      {"xl/worksheets/sub/a.xml", "s"}, {"xl/media/image1.png", "png"}, {"docProps/app.xml", "app"},
      {"xl/calcChain.xml", "c"}, {"xl/vbaProject.bin", "v"}, {"xl/_rels/vbaProject.bin.rels", "vr"},
      {"xl/vbaProjectSignature.bin", "sig"}, {"custom/data.bin", "b"}, {"sheets/outside.xml", "o"},
      {"xl/drawings/orphan.xml", "d"},
  };
  // The bin extension is declared as a VBA project, which shows up below as the type of
  // custom/data.bin.
  source.content_types.defaults = {{"png", "image/png"}, {"bin", "application/vnd.ms-office.vbaProject"}};
  source.content_types.overrides = {{"/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"}};
  source.orphaned_parts = {"xl/drawings/orphan.xml"};
  Vm vm;
  auto names = [](const CarriedParts& c) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : c.entries) out.push_back(name);
    return out;
  };
  // Names in the third argument are left out, so sheets/outside.xml is missing here and comes back
  // in the second call, where that set is empty.
  const CarriedParts xlsx = carry_source_entries(source, false, {"sheets/outside.xml"}, {});
  // Of the entries under xl/worksheets/, sheet7.xml is dropped, while the one in a subfolder and
  // the relationships part stay. The result is in name order.
  EXPECT_EQ(names(xlsx), (std::vector<std::string>{"custom/data.bin", "docProps/app.xml", "xl/media/image1.png",
                                                   "xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/sub/a.xml"}));
  // A part without an override of its own gets one from the default for its extension, since the
  // written content types have defaults for rels and xml alone. The two carried parts with no
  // declared type in this source get no override.
  EXPECT_EQ(xlsx.overrides,
            (ContentTypeOverrides{{"/custom/data.bin", "application/vnd.ms-office.vbaProject"},
                                  {"/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"},
                                  {"/xl/media/image1.png", "image/png"}}));

  // With macros allowed, the VBA project, its relationships and its signature are carried too.
  const CarriedParts xlsm = carry_source_entries(source, true, {}, {});
  const auto macro_names = names(xlsm);
  for (const char* kept : {"xl/vbaProject.bin", "xl/_rels/vbaProject.bin.rels", "xl/vbaProjectSignature.bin",
                           "sheets/outside.xml"})
    EXPECT_NE(std::find(macro_names.begin(), macro_names.end(), kept), macro_names.end()) << kept;
  // The calculation chain lists the formula cells of the source, so it is left out with or without
  // macros.
  EXPECT_EQ(std::find(macro_names.begin(), macro_names.end(), "xl/calcChain.xml"), macro_names.end());
}

TEST(WriterPackageCarried, RelationshipIdsOfKeptFragmentsAreRenamed) {
  const std::map<std::string, std::string> ids{{"rId4", "rId6"}, {"rId5", "rId7"}};
  // Either quote style is accepted and left as it was; nothing but the id inside the quotes
  // changes.
  EXPECT_EQ(remap_relationship_ids(R"(<pivotCaches><pivotCache cacheId="1" r:id="rId4"/>)"
                                   R"(<pivotCache cacheId="2" r:id='rId5'/></pivotCaches>)",
                                   "r", ids),
            R"(<pivotCaches><pivotCache cacheId="1" r:id="rId6"/><pivotCache cacheId="2" r:id='rId7'/></pivotCaches>)");
  // The value of xr:id is in the map as well, but its prefix is a different one, so it must stay
  // rId4.
  EXPECT_EQ(remap_relationship_ids(R"(<a xr:id="rId4" r:id="rId5"/>)", "r", ids), R"(<a xr:id="rId4" r:id="rId7"/>)");
  // An id with no new number gives no result for the whole fragment, so the caller cannot write a
  // reference to a missing relationship.
  EXPECT_EQ(remap_relationship_ids(R"(<externalReference r:id="rId9"/>)", "r", ids), std::nullopt);
}

TEST(WriterPackageContentTypes, OwnedPartsThenOverrides) {
  // The whole text is compared, so the order and line breaks are fixed too. The flag selects the
  // macro-enabled type for the workbook but adds no entry for the VBA project; that one has to
  // arrive among the overrides. Override names come with their slash and unescaped.
  const std::string text = write_content_types_xml(true, plans_of(2), {{"/a&b.bin", "x"}});
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/>\n"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n"
            "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n"
            "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>\n"
            "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n"
            "<Override PartName=\"/a&amp;b.bin\" ContentType=\"x\"/>\n"
            "</Types>\n");
}

}  // namespace
}  // namespace quarvid
