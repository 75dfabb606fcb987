/*
 * Checks how style changes set on the cells of a Vm end up in the XML of a styles part. A test
 * sets patches on the Vm, passes it with a stylesheet to write_cell_styles or write_styles_part,
 * then reads back the new text and the maps that say which cellXfs entry a cell uses. The
 * stylesheets are short literals or the builtin one, so expected elements are compared as exact
 * strings, attribute order included. The first test stands apart: it checks the ordered walk over
 * a per-cell map.
 */
#include <gtest/gtest.h>

#include <random>

#include "writer/style_index.h"
#include "writer/styles_cell_overrides.h"
#include "writer_styles_helpers.h"
#include "writer_test_support.h"
#include "xml/xml_fragment.h"

namespace quarvid {
namespace {

using namespace testing_styles;

TEST(WriterStylesCells, PerCellMapsAreWalkedInCellOrder) {
  // Dense ranges, cells spread over many rows, rows wider than a handful:
  // every entry once, by row then column.
  std::mt19937 rng(9);
  // Both bounds are inclusive, and the fixed seed lets a failing shape come back on the next run.
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int shape = 0; shape < 4; ++shape) {
    CellMap<int> map;
    for (int i = 0; i < 400; ++i) {
      const std::uint32_t row = shape == 0 ? pick(10, 40)                 // dense
                                : shape == 1 ? pick(1, 4'000'000'000u)   // spread out
                                : shape == 2 ? pick(5, 6)                // two wide rows
                                             : pick(0, 1) * UINT32_MAX;  // the extreme rows
      // A cell drawn twice keeps the later value, so the map can end up with fewer than 400
      // entries: shape 2 draws from only 2 rows of 301 columns, 602 keys. Shape 3 multiplies 0 or
      // 1 by UINT32_MAX, which gives row 0 or row 4294967295.
      map.insert_or_assign(pack_cell_key(row, pick(0, 300)), i);
    }
    std::vector<std::uint64_t> walked;
    for_each_in_key_order(map, [&](std::uint64_t key, const int& value) {
      EXPECT_EQ(map.at(key), value);
      walked.push_back(key);
    });
    // The expected order is the map's own keys sorted as plain numbers. Comparing whole vectors
    // catches a key that is skipped, repeated or out of place, which the value check inside the
    // walk cannot.
    std::vector<std::uint64_t> want;
    for (const auto& [key, value] : map) want.push_back(key);
    merge_sort(want, [](std::uint64_t a, std::uint64_t b) { return a < b; });
    EXPECT_EQ(walked, want) << "shape " << shape;
  }
}

TEST(WriterStylesCells, BoldOnTheBuiltinStylesheet) {
  Vm vm;
  vm.set_style("sheet1", {1, 1, 1, 1}, bold());
  StyleIndexMaps maps;
  auto text = write_cell_styles(vm, kBuiltinStylesheet, maps);
  // The outer result tells failure, the inner optional whether a new text was needed; both must
  // hold before the double dereference.
  ASSERT_TRUE(text && *text);
  const std::string& t = **text;
  // New items go to the end of their list: the bold font becomes font 1 and the format using it
  // entry 1, while entry 0 stays as it was for unpatched cells.
  EXPECT_EQ(element(t, "fonts"), "<fonts count=\"2\"><font/><font><b val=\"1\"/></font></fonts>");
  EXPECT_EQ(element(t, "cellXfs"), "<cellXfs count=\"2\"><xf/><xf fontId=\"1\" applyFont=\"1\"/></cellXfs>");
  EXPECT_EQ(get_attribute(element(t, "fills"), "count"), "2");
  EXPECT_EQ(get_attribute(element(t, "borders"), "count"), "1");
  EXPECT_EQ(index_of(maps, 1, 1), 1u);
  EXPECT_EQ(test::xml_problem(t), "");
  // Without any patch: nothing.
  Vm plain;
  // Nothing to change is a success holding an empty optional, not an error and not a copy of the
  // input.
  auto none = write_cell_styles(plain, kBuiltinStylesheet, maps);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(WriterStylesCells, EqualPatchesOnEqualBasesShareEntries) {
  const std::string source =
      "<styleSheet><fonts count=\"1\"><font/></fonts><fills count=\"1\"><fill/></fills>"
      "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
      "<cellXfs count=\"2\"><xf/><xf fontId=\"0\" borderId=\"0\"/></cellXfs></styleSheet>";
  Vm vm;
  auto& entry = vm.entries().at("sheet1");
  // Cell (3,1) starts from cellXfs entry 1; the other cells have no id and start from entry 0.
  entry.cell_style_ids[pack_cell_key(3, 1)] = 1;
  vm.set_style("sheet1", {1, 1, 2, 1}, filled("FFaa0000"));  // two cells, one request
  vm.set_style("sheet1", {3, 1, 3, 1}, filled("FFaa0000"));  // another base format
  vm.set_style("sheet1", {4, 1, 4, 1}, filled("FFaa0000"));  // a separate request, same base as row 1
  StyleIndexMaps maps;
  auto text = write_cell_styles(vm, source, maps);
  ASSERT_TRUE(text && *text);
  const std::string& t = **text;
  EXPECT_EQ(element(t, "fills"),
            "<fills count=\"2\"><fill/><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFaa0000\"/>"
            "<bgColor indexed=\"64\"/></patternFill></fill></fills>");
  // A format is shared when both its base and its patch are equal, whichever request set it. Rows
  // 1, 2 and 4 are entry 0 plus fill 1 and share index 2; row 3 is entry 1 plus the same fill and
  // gets index 3.
  EXPECT_EQ(index_of(maps, 1, 1), index_of(maps, 2, 1));
  EXPECT_EQ(index_of(maps, 1, 1), index_of(maps, 4, 1));
  EXPECT_NE(index_of(maps, 1, 1), index_of(maps, 3, 1));
  EXPECT_EQ(element(t, "cellXfs"),
            "<cellXfs count=\"4\"><xf/><xf fontId=\"0\" borderId=\"0\"/><xf fillId=\"1\" applyFill=\"1\"/>"
            "<xf fontId=\"0\" borderId=\"0\" fillId=\"1\" applyFill=\"1\"/></cellXfs>");
}

TEST(WriterStylesCells, NamedStyleReplacesTheFormatThenPartsGoOnTop) {
  const std::string source =
      "<styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
      "<fonts count=\"2\"><font/><font><sz val=\"20\"/></font></fonts><fills/><borders/>"
      "<cellStyleXfs count=\"2\"><xf/><xf fontId=\"1\" numFmtId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"1\"><xf/></cellXfs><cellStyles>"
      "<cellStyle name=\"Broken\" xfId=\"x\"/><cellStyle name=\"Title\" xfId=\"1\"/></cellStyles></styleSheet>";
  Vm vm;
  // After the merge one patch carries both the style name and the bold font, so the order in which
  // the writer applies the two shows in the result.
  StylePatch title = named("Title");
  StylePatch::merge(title, bold());
  vm.set_number_format("sheet1", {1, 1, 1, 2}, "0.0");
  vm.set_style("sheet1", {1, 1, 1, 1}, title);
  vm.set_style("sheet1", {1, 2, 1, 2}, bold());
  auto part = write_styles_part(vm, source);
  ASSERT_TRUE(part) << part.error().message;
  const std::string& t = part->text;
  // Font 2 is the named style's font 1 with bold added; font 3 is bold added to font 0, the base
  // of cell (1,2).
  EXPECT_EQ(element(t, "fonts"), "<fonts count=\"4\"><font/><font><sz val=\"20\"/></font><font><sz val=\"20\"/>"
                                 "<b val=\"1\"/></font><font><b val=\"1\"/></font></fonts>");
  const auto xfs = collect_child_elements(t, "cellXfs", "xf");
  // The named style's format drops the number format; a plain patch keeps it.
  EXPECT_EQ(xfs.at(part->maps.cells.at("sheet1").at(pack_cell_key(1, 1))),
            "<xf numFmtId=\"0\" xfId=\"1\" fontId=\"2\" applyFont=\"1\"/>");
  EXPECT_EQ(xfs.at(part->maps.cells.at("sheet1").at(pack_cell_key(1, 2))),
            "<xf numFmtId=\"164\" fontId=\"3\" applyFont=\"1\"/>");
  EXPECT_EQ(test::xml_problem(t), "");

  // A cell style naming a style format the list does not have gives a plain format.
  std::string dangling = source;
  // The 8 characters replaced are xfId="1"; the longer search string ties the match to the last
  // cell style. The source has style formats 0 and 1, so 7 is past the end.
  dangling.replace(dangling.find("xfId=\"1\"/></cellStyles>"), 8, "xfId=\"7\"");
  Vm to_dangling;
  to_dangling.set_style("sheet1", {1, 1, 1, 1}, named("Title"));
  auto plain = write_styles_part(to_dangling, dangling);
  ASSERT_TRUE(plain);
  EXPECT_EQ(collect_child_elements(plain->text, "cellXfs", "xf").at(plain->maps.cells.at("sheet1").at(pack_cell_key(1, 1))),
            "<xf/>");

  // One name is absent, one has an xfId that is not a number, and one differs from Title only in
  // case; all three count as not found.
  for (const char* missing : {"Nope", "Broken", "title"}) {
    Vm bad;
    bad.set_style("sheet1", {1, 1, 1, 1}, named(missing));
    StyleIndexMaps maps;
    auto failed = write_cell_styles(bad, source, maps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, std::string("named style '") + missing + "' not found in this file's <cellStyles>");
    // With the cell patch gone, the row style is the only thing left that can make the second
    // write fail.
    bad.entries().at("sheet1").cell_style_overrides.clear();
    bad.set_row_style("sheet1", 4, named(missing));
    EXPECT_FALSE(write_styles_part(bad, source));
  }
}

TEST(WriterStylesCells, MissingListsAreWrittenWithTheirDefaults) {
  const std::string source =
      "<styleSheet><fonts count=\"1\"><font/></fonts><fills count=\"1\"><fill/></fills>"
      "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs><cellXfs count=\"1\"><xf fontId=\"0\"><protection locked=\"0\"/></xf>"
      "</cellXfs></styleSheet>";
  Vm vm;
  StylePatch p;
  AlignmentPatch a;
  a.horizontal = "center";
  p.alignment = a;
  vm.set_style("sheet1", {1, 1, 1, 1}, p);
  StyleIndexMaps maps;
  auto text = write_cell_styles(vm, source, maps);
  ASSERT_TRUE(text && *text);
  const std::string& t = **text;
  // The patch touches only the alignment, yet the absent borders list is written too. It has to
  // stand between fills and cellStyleXfs, because the format fixes the order of these lists.
  EXPECT_NE(t.find("<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                   "<cellStyleXfs"),
            std::string::npos)
      << t;
  // The protection comes over from the base format, and the new alignment goes before it, again in
  // the order the format requires.
  EXPECT_EQ(collect_child_elements(t, "cellXfs", "xf").at(1),
            "<xf fontId=\"0\" applyAlignment=\"1\"><alignment horizontal=\"center\"/><protection locked=\"0\"/></xf>");
}

TEST(WriterStylesCells, AllPartsOfOnePatchInOneFormat) {
  Vm vm;
  vm.set_style("sheet1", {2, 2, 2, 2}, every_part());
  StyleIndexMaps maps;
  auto text = write_cell_styles(vm, kBuiltinStylesheet, maps);
  ASSERT_TRUE(text && *text);
  const std::string& t = **text;
  // The ids follow from the builtin list sizes: one font, two fills and one border put the new
  // items at 1, 2 and 1.
  EXPECT_EQ(collect_child_elements(t, "cellXfs", "xf").at(index_of(maps, 2, 2)),
            "<xf fontId=\"1\" applyFont=\"1\" fillId=\"2\" applyFill=\"1\" borderId=\"1\" applyBorder=\"1\" "
            "applyAlignment=\"1\" applyProtection=\"1\"><alignment wrapText=\"1\"/><protection hidden=\"1\"/></xf>");
  EXPECT_EQ(collect_child_elements(t, "borders", "border").at(1),
            "<border><bottom style=\"double\"><color rgb=\"FF0000FF\"/></bottom></border>");
  for (auto [list, item] : {std::pair{"fonts", "font"}, {"fills", "fill"}, {"borders", "border"}, {"cellXfs", "xf"}}) {
    EXPECT_TRUE(testing_styles::count_matches(t, list, item)) << list;
  }
}

}  // namespace
}  // namespace quarvid
