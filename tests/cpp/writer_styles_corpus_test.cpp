// The styles and table writers over the parts of real workbooks written by a
// desktop application: whatever is patched in, the part stays well formed,
// its counts match, and every index points into its list. Skipped when the
// corpus is not next to the repository.
#include <gtest/gtest.h>

#include <filesystem>

#include "writer/style_index.h"
#include "writer/styles_cell_overrides.h"
#include "writer/table_xml.h"
#include "writer_styles_helpers.h"
#include "writer_test_support.h"
#include "xml/xml_fragment.h"
#include "xml/zip_archive.h"

namespace quarvid {
namespace {

namespace fs = std::filesystem;
using namespace testing_styles;

// Looks one and then two levels above the source root. The error_code overload turns a folder that
// cannot be examined into false instead of an exception, and an empty path tells the caller to
// skip.
fs::path corpus_dir() {
  const fs::path root(QUARVID_SOURCE_DIR);
  std::error_code ec;
  for (const fs::path& base : {root.parent_path(), root.parent_path().parent_path()}) {
    if (fs::is_directory(base / "shared" / "corpus" / "excel-authored", ec)) {
      return base / "shared" / "corpus" / "excel-authored";
    }
  }
  return {};
}

// Every change the styles stages know, on a fresh workbook.
Vm styled_workbook() {
  Vm vm;
  // The sheet added as Second is addressed by the key second in the calls below.
  vm.set_sheet("Second");
  vm.set_style("sheet1", {1, 1, 3, 3}, every_part());
  // This named style makes the whole write fail on a stylesheet without Normal, which the corpus
  // test relies on for its failing case.
  vm.set_style("second", {2, 2, 2, 2}, named("Normal"));
  vm.set_number_format("sheet1", {2, 1, 5, 1}, "0.00");
  // The quotes in this format code must be escaped once it stands in an attribute.
  vm.set_number_format("second", {1, 1, 1, 4}, "#,##0.000\" units\"");
  vm.copy_style("sheet1", 1, 1, {9, 9, 9, 9});
  vm.set_row_style("sheet1", 4, filled("FF00FF00"));
  vm.set_column_style("second", 2, bold());
  auto& ids = vm.entries().at("sheet1").cell_style_ids;
  // All three cells lie inside the range styled above, so the writer must build a format for each
  // even where its base id is not in the source list.
  for (std::uint32_t c = 1; c <= 3; ++c) ids[pack_cell_key(2, c)] = c;  // possibly past a small list
  return vm;
}

TEST(WriterStylesCorpus, RealStylesPartsTakeEveryKindOfChange) {
  const fs::path corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  const Vm vm = styled_workbook();
  std::size_t styles = 0, tables = 0;
  for (const auto& item : fs::directory_iterator(corpus)) {
    if (item.path().extension() != ".xlsx" && item.path().extension() != ".xlsm") continue;
    auto entries = read_package_entries(item.path().string());
    // A package that cannot be read is passed over; the totals at the end make sure that some were
    // checked.
    if (!entries) continue;
    const std::string path = item.path().filename().string();

    if (const auto it = entries->find("xl/styles.xml"); it != entries->end()) {
      ++styles;
      const bool has_normal = read_cell_styles(it->second, "Normal").has_value();
      auto part = write_styles_part(vm, it->second);
      if (!has_normal) {
        EXPECT_FALSE(part) << path;
        continue;
      }
      ASSERT_TRUE(part) << path << ": " << part.error().message;
      const std::string& t = part->text;
      ASSERT_EQ(test::xml_problem(t), "") << path;
      for (auto [list, item_name] : {std::pair{"numFmts", "numFmt"}, {"fonts", "font"}, {"fills", "fill"},
                                     {"borders", "border"}, {"cellXfs", "xf"}}) {
        EXPECT_TRUE(count_matches(t, list, item_name)) << path << " " << list;
      }
      const auto xfs = collect_child_elements(t, "cellXfs", "xf");
      const auto fonts = collect_child_elements(t, "fonts", "font").size();
      const auto fills = collect_child_elements(t, "fills", "fill").size();
      const auto borders = collect_child_elements(t, "borders", "border").size();
      for (const auto xf : xfs) {
        // Ids count from zero, so with 3 fonts the highest valid fontId is 2. Source entries are
        // checked along with the added ones.
        EXPECT_LT(get_attribute_u32(xf, "fontId"), fonts) << path;
        EXPECT_LT(get_attribute_u32(xf, "fillId"), fills) << path;
        EXPECT_LT(get_attribute_u32(xf, "borderId"), borders) << path;
      }
      for (const auto& [key, cells] : part->maps.cells) {
        for (const auto& [cell, index] : cells) {
          // Only cells with a style or number format override are held to the bound, since those
          // are the ones whose index the writer has to produce.
          if (vm.entries().at(key).cell_style_overrides.contains(cell) ||
              vm.entries().at(key).number_format_overrides.contains(cell)) {
            EXPECT_LT(index, xfs.size()) << path;
          }
        }
      }
      EXPECT_LT(part->maps.rows.at("sheet1").at(4), xfs.size()) << path;
      // The source's own entries stay first, unchanged.
      const auto source_xfs = collect_child_elements(it->second, "cellXfs", "xf");
      // Cells already in a workbook refer to formats by position, so an entry that moved or
      // changed would restyle them. The loop stops at the shorter list.
      for (std::size_t i = 0; i < source_xfs.size() && i < xfs.size(); ++i) EXPECT_EQ(xfs[i], source_xfs[i]) << path;
    }

    for (const auto& [name, bytes] : *entries) {
      if (!parse_table_part_number(name)) continue;
      ++tables;
      FilterCustom custom;
      custom.operator_ = "lessThan";
      // The value, the new table name and the new column name hold characters that XML reserves,
      // so a missed escape shows up in the well-formedness check.
      custom.value = "<&>";
      // One call takes edits that build on each other: the blank filter set on column 0 is removed
      // again by the last edit, while the custom filter on column 1 stays. Adding and removing
      // columns puts the tableColumns count to the test.
      const std::string patched = patch_table_part(
          bytes, {TableEditRef{{2, 2, 40, 6}}, TableEditDisplayName{"Renamed \"table\""}, TableEditAddColumn{"New & col"},
                  TableEditRemoveColumn{"Column1"}, TableEditStyle{"TableStyleLight9"}, TableEditTotalsRowShown{true},
                  TableEditAutoFilterRef{{2, 2, 40, 6}}, TableEditSetFilterColumn{custom, 1},
                  TableEditSetFilterColumn{FilterBlank{}, 0}, TableEditRemoveFilterColumn{0}});
      ASSERT_EQ(test::xml_problem(patched), "") << path << " " << name << "\n" << patched;
      EXPECT_TRUE(count_matches(patched, "tableColumns", "tableColumn")) << path << " " << name;
    }
  }
  // Without these totals a corpus folder with no readable part would pass with nothing checked.
  EXPECT_GT(styles, 0u);
  EXPECT_GT(tables, 0u);
}

}  // namespace
}  // namespace quarvid
