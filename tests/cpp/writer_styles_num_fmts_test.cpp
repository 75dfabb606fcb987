/*
 * Checks the stage that gives number format changes an id in the stylesheet and a cell format that
 * uses it. A code takes the id of a built-in format or of an existing definition if there is one,
 * and otherwise a new numFmt is appended. The cell's current format is then copied with that id,
 * an equal entry of cellXfs is reused, and the index goes into the maps. The returned text and the
 * maps belong together, since the indices count entries of that very text.
 */
#include <gtest/gtest.h>

#include "writer/style_index.h"
#include "writer/styles_num_fmts.h"
#include "writer_styles_helpers.h"
#include "writer_test_support.h"
#include "xml/xml_fragment.h"

namespace quarvid {
namespace {

using namespace testing_styles;

// The default namespace that added elements rely on. A root that already declares it needs no
// further declaration.
constexpr std::string_view kNs = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

std::string sheet_text(std::string_view body) {
  return "<styleSheet " + std::string(kNs) + ">" + std::string(body) + "</styleSheet>";
}

TEST(WriterStylesNumFmts, NothingToDoLeavesTextAndMapsAlone) {
  Vm vm;
  StyleIndexMaps maps;
  // An empty result means there was nothing to change, so the caller goes on with the text it has.
  EXPECT_FALSE(write_num_fmts(vm, kBuiltinStylesheet, maps));
  EXPECT_TRUE(maps.cells.empty());
  // No change of any kind: the base text byte for byte.
  const std::string odd = "<?xml version=\"1.0\"?>\r\n<styleSheet>  <weird/>\xff</styleSheet>";
  // A parser that rewrote the text would change the line ending after the declaration or fail on
  // the byte 0xff, which is not valid UTF-8. With no changes to make, neither may happen.
  auto part = write_styles_part(vm, odd);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->text, odd);
  EXPECT_TRUE(part->maps.cells.empty() && part->maps.rows.empty() && part->maps.columns.empty());
}

TEST(WriterStylesNumFmts, NewCodeOnTheBuiltinStylesheet) {
  Vm vm;
  // A range is first row, first column, last row, last column, so this is the single cell C2.
  vm.set_number_format("sheet1", {2, 3, 2, 3}, "0.000\"kg\"");
  StyleIndexMaps maps;
  const auto text = write_num_fmts(vm, kBuiltinStylesheet, maps);
  ASSERT_TRUE(text);
  EXPECT_EQ(element(*text, "numFmts"),
            "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.000&quot;kg&quot;\"/></numFmts>");
  // The schema wants numFmts as the first child of the root, so a new one goes before fonts.
  EXPECT_NE(text->find("</numFmts><fonts>"), std::string::npos) << *text;
  EXPECT_EQ(element(*text, "cellXfs"), "<cellXfs count=\"2\"><xf/><xf numFmtId=\"164\"/></cellXfs>");
  EXPECT_EQ(index_of(maps, 2, 3), 1u);
  EXPECT_EQ(test::xml_problem(*text), "");
}

TEST(WriterStylesNumFmts, BuiltinAndExistingCodesKeepTheirIds) {
  const std::string source = sheet_text(
      "<numFmts count=\"2\"><numFmt numFmtId=\"170\" formatCode=\"0.0\"/><numFmt numFmtId=\"165\" "
      "formatCode=\"0.0\"/></numFmts><fonts count=\"1\"><font/></fonts>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\"/><xf fontId=\"0\" numFmtId=\"0\"/></cellXfs>");
  Vm vm;
  vm.set_number_format("sheet1", {1, 1, 1, 1}, "0.00");     // built-in 2
  vm.set_number_format("sheet1", {1, 2, 1, 2}, "0.0");      // the lowest custom id with that code
  vm.set_number_format("sheet1", {1, 3, 1, 3}, "General");  // ends equal to entry 1: reused
  StyleIndexMaps maps;
  const auto text = write_num_fmts(vm, source, maps);
  ASSERT_TRUE(text);
  // No new code: the numFmts element stays as it was.
  EXPECT_EQ(element(*text, "numFmts"), element(source, "numFmts"));
  EXPECT_EQ(element(*text, "cellXfs"),
            "<cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\"/><xf fontId=\"0\" numFmtId=\"0\"/>"
            "<xf fontId=\"0\" numFmtId=\"2\"/><xf fontId=\"0\" numFmtId=\"165\"/></cellXfs>");
  EXPECT_EQ(index_of(maps, 1, 1), 2u);
  EXPECT_EQ(index_of(maps, 1, 2), 3u);
  // General has id 0. Setting it on entry 0 moves numFmtId behind fontId, and the text is then the
  // same as entry 1, not entry 0. Formats are compared as text, so the cell gets 1 although it
  // started from 0.
  EXPECT_EQ(index_of(maps, 1, 3), 1u);
}

TEST(WriterStylesNumFmts, NewIdsFollowTheLargestCustomIdButNeverBelow164) {
  struct Case {
    std::string num_fmts;
    std::string want_id;
    std::string want_count;
  };
  std::string many;
  for (int id = 164; id <= 170; ++id) many += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"c" + std::to_string(id) + "\"/>";
  // The first case has ids 164 to 170, so the next is 171. In the second the largest is 5, and 6
  // would fall in the range kept for built-in formats, so 164 is used. In the third the element is
  // closed in its own tag and has to be opened to take a child.
  const Case cases[] = {
      {"<numFmts count=\"7\">" + many + "</numFmts>", "171", "8"},
      {"<numFmts count=\"1\"><numFmt numFmtId=\"5\" formatCode=\"x\"/></numFmts>", "164", "2"},
      {"<numFmts/>", "164", "1"},
  };
  for (const Case& c : cases) {
    Vm vm;
    // The code holds characters that have to be escaped in an attribute, and the range covers
    // three cells that must share one definition.
    vm.set_number_format("sheet1", {1, 1, 3, 1}, "new & <code>");
    StyleIndexMaps maps;
    const auto text = write_num_fmts(vm, sheet_text(c.num_fmts + "<fonts/><cellXfs count=\"1\"><xf/></cellXfs>"), maps);
    ASSERT_TRUE(text);
    const std::string num_fmts = element(*text, "numFmts");
    EXPECT_EQ(get_attribute(num_fmts, "count"), c.want_count) << num_fmts;
    // The old definitions stay, the new one follows them, once for all three cells.
    EXPECT_NE(num_fmts.find("<numFmt numFmtId=\"" + c.want_id + "\" formatCode=\"new &amp; &lt;code&gt;\"/></numFmts>"),
              std::string::npos)
        << num_fmts;
    EXPECT_EQ(collect_elements(num_fmts, "numFmt").size(), std::stoul(c.want_count));
    EXPECT_EQ(element(*text, "cellXfs"), "<cellXfs count=\"2\"><xf/><xf numFmtId=\"" + c.want_id + "\"/></cellXfs>");
    for (std::uint32_t r = 1; r <= 3; ++r) EXPECT_EQ(index_of(maps, r, 1), 1u);
    EXPECT_EQ(test::xml_problem(*text), "");
  }
}

TEST(WriterStylesNumFmts, BaseFormatIsTheCellsCurrentOne) {
  const std::string source = sheet_text(
      "<fonts count=\"2\"><font/><font/></fonts><cellXfs count=\"2\"><xf/>"
      "<xf numFmtId=\"0\" fontId=\"1\"><alignment horizontal=\"center\"/></xf></cellXfs>");
  Vm vm;
  auto& entry = vm.entries().at("sheet1");
  entry.cell_style_ids[pack_cell_key(1, 1)] = 1;
  entry.cell_style_ids[pack_cell_key(1, 2)] = 40;  // past the end: starts from <xf/>
  entry.cell_style_ids[pack_cell_key(9, 9)] = 1;   // untouched, still in the new map
  vm.set_number_format("sheet1", {1, 1, 1, 2}, "0.0%");
  StyleIndexMaps maps;
  const auto text = write_num_fmts(vm, source, maps);
  ASSERT_TRUE(text);
  // Only the number format changes: the font and the alignment child of entry 1 are carried into
  // the new format. The cell with index 40 gets neither.
  EXPECT_EQ(element(*text, "cellXfs"),
            "<cellXfs count=\"4\"><xf/><xf numFmtId=\"0\" fontId=\"1\"><alignment horizontal=\"center\"/></xf>"
            "<xf fontId=\"1\" numFmtId=\"164\"><alignment horizontal=\"center\"/></xf><xf numFmtId=\"164\"/></cellXfs>");
  EXPECT_EQ(index_of(maps, 1, 1), 2u);
  EXPECT_EQ(index_of(maps, 1, 2), 3u);
  // The new map stands in for the sheet's loaded indices, so a cell that did not change has to be
  // copied into it or it would lose its style.
  EXPECT_EQ(index_of(maps, 9, 9), 1u);
}

TEST(WriterStylesNumFmts, MissingSectionsGoWhereTheSchemaPutsThem) {
  Vm vm;
  vm.set_number_format("sheet1", {1, 1, 1, 1}, "0.0");
  StyleIndexMaps maps;
  // No cellXfs and no fonts: both blocks still land inside the root, in order.
  auto text = write_num_fmts(vm, sheet_text("<cellStyles count=\"0\"/>"), maps);
  ASSERT_TRUE(text);
  // Without cellXfs there is no format 0 to build on. A bare xf is put in first, so cells without
  // a style still have an entry to point at, and the new format becomes entry 1.
  EXPECT_EQ(*text, sheet_text("<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
                              "<cellXfs count=\"2\"><xf/><xf numFmtId=\"164\"/></cellXfs><cellStyles count=\"0\"/>"));
  text = write_num_fmts(vm, sheet_text(""), maps);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, sheet_text("<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
                              "<cellXfs count=\"2\"><xf/><xf numFmtId=\"164\"/></cellXfs>"));
}

TEST(WriterStylesNumFmts, PrefixedSourceDeclaresTheDefaultNamespace) {
  const std::string source =
      "<x:styleSheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:fonts count=\"1\">"
      "<x:font/></x:fonts><x:cellXfs count=\"1\"><x:xf numFmtId=\"0\"/></x:cellXfs></x:styleSheet>";
  Vm vm;
  vm.set_number_format("sheet1", {1, 1, 1, 1}, "0.0");
  StyleIndexMaps maps;
  const auto text = write_num_fmts(vm, source, maps);
  ASSERT_TRUE(text);
  // The added elements have no prefix, and xmlns:x covers only names that start with x. Without
  // the default namespace on the root they would belong to no namespace at all. The new format is
  // a copy of x:xf and keeps its prefix.
  EXPECT_EQ(*text,
            "<x:styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"1\"><numFmt "
            "numFmtId=\"164\" formatCode=\"0.0\"/></numFmts><x:fonts count=\"1\"><x:font/></x:fonts>"
            "<cellXfs count=\"2\"><x:xf numFmtId=\"0\"/><x:xf numFmtId=\"164\"/></cellXfs></x:styleSheet>");
  EXPECT_EQ(test::xml_problem(*text), "");
}

TEST(WriterStylesNumFmts, OutputDoesNotDependOnHashOrder) {
  // Many codes over many cells: ids and formats are handed out in cell order.
  Vm vm;
  // Codes run downwards while rows run upwards, so ids given out in the order of the codes would
  // not match. Row 1 has code50 and gets id 164, row 50 has code1 and gets 213.
  for (std::uint32_t r = 1; r <= 50; ++r) {
    vm.set_number_format("sheet1", {r, 1, r, 4}, "code" + std::to_string(51 - r));
  }
  StyleIndexMaps maps;
  const auto text = write_num_fmts(vm, kBuiltinStylesheet, maps);
  ASSERT_TRUE(text);
  const auto defs = collect_elements(*text, "numFmt");
  ASSERT_EQ(defs.size(), 50u);
  for (std::uint32_t r = 1; r <= 50; ++r) {
    EXPECT_EQ(get_attribute(defs[r - 1], "formatCode"), "code" + std::to_string(51 - r));
    EXPECT_EQ(get_attribute(defs[r - 1], "numFmtId"), std::to_string(163 + r));
    // Entry 0 is the stylesheet's own format, so the format made for row r is entry r. Column 4
    // shows that the last cell of the row shares it.
    EXPECT_EQ(index_of(maps, r, 4), r);
  }
}

}  // namespace
}  // namespace quarvid
