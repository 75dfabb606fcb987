/*
 * Checks how style changes held in a Vm become indices into the stylesheet's cellXfs list, and how
 * the worksheet writer uses them. The stages add formats to the stylesheet text and record the
 * matching cell, row and column indices in StyleIndexMaps, by sheet, so the text and the maps are
 * valid only together. Some tests run one stage alone, others run write_styles_part and, once, the
 * worksheet writer after it. One test covers the default row height, which is read from the
 * stylesheet's fonts. The last one feeds random models through the pipeline and checks the indices
 * against the lists.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "writer/default_row_height.h"
#include "writer/shared_strings.h"
#include "writer/style_index.h"
#include "writer/styles_cell_overrides.h"
#include "writer/worksheet_xml.h"
#include "writer_styles_helpers.h"
#include "writer_test_support.h"
#include "xml/xml_fragment.h"

namespace quarvid {
namespace {

using namespace testing_styles;

// Keeps the stored order of the spans, so a comparison also checks that the remains of a cut span
// come before the spans of the patched columns.
std::string spans_text(const std::vector<ColumnStyleSpan>& spans) {
  std::string out;
  for (const auto& s : spans) {
    out += "(" + std::to_string(s.first) + "," + std::to_string(s.last) + "," + std::to_string(s.style) + ")";
  }
  return out;
}

TEST(WriterStylesIndex, TheDefaultRowHeightIsTheNormalStylesFonts) {
  // The Normal style's font (through its cellStyleXfs entry), else the first.
  const auto styles = [](std::string_view fonts, std::string_view normal_xf) {
    // Normal stands second in cellStyles, so taking the first style would give the wrong font. Its
    // xfId picks a cellStyleXfs entry and that entry's fontId picks the font: with "1" the path is
    // xf 1, font 1, which is Arial in the first case and gives 12.75.
    return "<styleSheet><fonts>" + std::string(fonts) +
           "</fonts><cellStyleXfs><xf fontId='0'/><xf fontId='1'/></cellStyleXfs><cellStyles>"
           "<cellStyle name='Heading' xfId='0' builtinId='16'/><cellStyle name='Normal' xfId='" +
           std::string(normal_xf) + "' builtinId='0'/></cellStyles></styleSheet>";
  };
  const std::string calibri = "<font><sz val='11'/><name val='Calibri'/></font>";
  const std::string arial = "<font><sz val='10'/><name val='Arial'/></font>";
  const struct {
    std::string text;
    double height;
  } cases[] = {
      {styles(calibri + arial, "1"), 12.75},
      {styles(arial + calibri, "1"), 15},
      {styles(arial + calibri, "0"), 12.75},
      {styles(arial + "<font><sz val='12'/><name val='ARIAL'/></font>", "1"), 15},
      {styles("<font><sz val='8'/><name val='Tahoma'/></font>", "9"), 11.25},  // no such xf: the first font
      {"<styleSheet><fonts><font/></fonts></styleSheet>", 15},
      // A size no font has is Calibri 11's; the largest fonts get the highest row allowed.
      {styles("<font><sz val='0'/><name val='Arial'/></font>", "0"), 14.25},
      {styles("<font><sz val='nan'/></font>", "0"), 15},
      {styles("<font><sz val='1e9'/></font>", "0"), 15},
      {styles("<font><sz val='300'/></font>", "0"), 408.75},
      {styles("<font><sz val='409'/><name val='Calibri'/></font>", "0"), 409},
      {std::string(kBuiltinStylesheet), 15},
      {"", 15},
  };
  // The expected heights are whole quarters of a point, which a double holds exactly, so plain
  // equality is enough.
  for (const auto& c : cases) EXPECT_EQ(default_row_height(c.text), c.height) << c.text;
}

TEST(WriterStylesIndex, CopiesTakeTheSourceIndexFromBeforeAnyCopy) {
  Vm vm;
  StyleIndexMaps maps;
  // With no copies recorded the stage reports no change, and it must not leave an empty entry for
  // the sheet behind.
  EXPECT_FALSE(build_style_index(vm, maps));
  EXPECT_TRUE(maps.cells.empty());

  auto& ids = vm.entries().at("sheet1").cell_style_ids;
  ids[pack_cell_key(1, 1)] = 5;  // A1
  ids[pack_cell_key(1, 2)] = 6;  // B1
  ids[pack_cell_key(1, 3)] = 7;  // C1
  ids[pack_cell_key(1, 4)] = 8;  // D1
  vm.copy_style("sheet1", 1, 1, {1, 2, 1, 2});  // A1 -> B1
  vm.copy_style("sheet1", 1, 2, {1, 3, 1, 3});  // B1 -> C1: B1's own index, not A1's
  vm.copy_style("sheet1", 9, 9, {1, 4, 1, 4});  // an unstyled source clears D1
  // A cell patch of the target loses to the copy.
  maps.cells["sheet1"] = ids;
  // B1 now has a patched index that differs from its loaded 6. The copy from B1 to C1 must read
  // this 42, although the copy from A1 replaces B1 itself with 5.
  maps.cells["sheet1"][pack_cell_key(1, 2)] = 42;
  EXPECT_TRUE(build_style_index(vm, maps));
  const auto& out = maps.cells.at("sheet1");
  EXPECT_EQ(out.at(pack_cell_key(1, 2)), 5u);
  EXPECT_EQ(out.at(pack_cell_key(1, 3)), 42u);
  // The cleared cell is recorded with index 0 rather than left out, so that its loaded 8 is
  // overridden.
  EXPECT_EQ(out.at(pack_cell_key(1, 4)), 0u);
  EXPECT_EQ(out.at(pack_cell_key(1, 1)), 5u);

  // Through the pipeline, the copy wins over the target's own patch.
  Vm both;
  both.set_style("sheet1", {1, 1, 1, 1}, bold());
  both.set_style("sheet1", {2, 2, 2, 2}, bold());
  // The source, E5, has no style, so this copy clears B2 although B2 was made bold just before.
  both.copy_style("sheet1", 5, 5, {2, 2, 2, 2});
  auto part = write_styles_part(both, kBuiltinStylesheet);
  ASSERT_TRUE(part);
  // The built-in stylesheet has a single format, so the bold one is appended as entry 1.
  EXPECT_EQ(part->maps.cells.at("sheet1").at(pack_cell_key(1, 1)), 1u);
  EXPECT_EQ(part->maps.cells.at("sheet1").at(pack_cell_key(2, 2)), 0u);
}

TEST(WriterStylesIndex, ColumnPatchesCutTheirColumnOutOfTheSpans) {
  struct Case {
    std::vector<std::uint32_t> columns;
    std::string want;
  };
  // N and M both stand for the new format's index, 3, and are replaced below. The letter tells
  // what the format was built from: N from format 2, M from format 0. A cut inside the span 3 to 8
  // leaves two remains, as column 5 leaves 3 to 4 and 6 to 8, while a cut at either end leaves
  // one.
  const Case cases[] = {
      {{5}, "(3,4,2)(6,8,2)(5,5,N)"},
      {{3}, "(4,8,2)(3,3,N)"},
      {{8}, "(3,7,2)(8,8,N)"},
      {{5, 6}, "(3,4,2)(7,8,2)(5,5,N)(6,6,N)"},  // both start from index 2
      {{10}, "(3,8,2)(10,10,M)"},                // outside every span: from format 0
  };
  for (const Case& c : cases) {
    Vm vm;
    auto& entry = vm.entries().at("sheet1");
    entry.column_style_ids = {{3, 8, 2}};
    for (auto col : c.columns) vm.set_column_style("sheet1", col, bold());
    // Entry 2 is the only one with a number format, so numFmtId 9 in the result proves that the
    // new format was built from it.
    const std::string source =
        "<styleSheet><fonts count=\"1\"><font/></fonts><cellXfs count=\"3\"><xf/><xf/><xf fontId=\"0\" "
        "numFmtId=\"9\"/></cellXfs></styleSheet>";
    StyleIndexMaps maps;
    auto text = write_row_col_styles(vm, source, maps);
    // The result is wrapped twice, and both layers must hold a value before the text can be read.
    ASSERT_TRUE(text && *text);
    const auto xfs = collect_child_elements(**text, "cellXfs", "xf");
    ASSERT_EQ(xfs.size(), 4u);  // one new entry, shared by every patched column
    std::string want = c.want;
    for (auto& ch : want) {
      if (ch == 'N' || ch == 'M') ch = '3';
    }
    EXPECT_EQ(spans_text(maps.columns.at("sheet1")), want);
    // A changed attribute is taken out and added at the end, which is why fontId now follows
    // numFmtId. Column 10 had no span, so its format starts from a bare xf and has no number
    // format.
    EXPECT_EQ(xfs[3], c.want.find('M') == std::string::npos
                          ? "<xf numFmtId=\"9\" fontId=\"1\" applyFont=\"1\"/>"
                          : "<xf fontId=\"1\" applyFont=\"1\"/>");
    EXPECT_TRUE(maps.rows.empty());  // the model's row styles stay in force
  }
}

TEST(WriterStylesIndex, RowPatchesStartFromTheRowsIndexOrFormatZero) {
  Vm vm;
  // The sheet is created as "Other" but addressed as "other" from here on, since sheets are keyed
  // by their name in lower case.
  vm.set_sheet("Other");
  vm.entries().at("sheet1").row_style_ids = {{2, 1}, {7, 1}};
  // Column 1 has a style of its own, but a row patch does not look at it: row 3 has no index and
  // so starts from format 0.
  vm.entries().at("sheet1").column_style_ids = {{1, 1, 1}};
  vm.set_row_style("sheet1", 2, bold());
  vm.set_row_style("sheet1", 3, bold());
  vm.set_row_style("other", 3, bold());
  const std::string source =
      "<styleSheet><fonts count=\"1\"><font/></fonts><cellXfs count=\"2\"><xf/><xf borderId=\"0\"/></cellXfs>"
      "</styleSheet>";
  StyleIndexMaps maps;
  auto text = write_row_col_styles(vm, source, maps);
  ASSERT_TRUE(text && *text);
  // Three patches give only two new formats. Row 3 of both sheets starts from the same bare xf and
  // ends with the same text, so the two share an entry, and 2 + 2 makes four.
  EXPECT_EQ(collect_child_elements(**text, "cellXfs", "xf").size(), 4u);
  const auto& rows = maps.rows.at("sheet1");
  // Sheets go by key: "other" first.
  EXPECT_EQ(maps.rows.at("other").at(3), 2u);  // from format 0
  EXPECT_EQ(rows.at(3), 2u);                   // equal result, one entry
  EXPECT_EQ(rows.at(2), 3u);                   // from format 1
  EXPECT_EQ(rows.at(7), 1u);                   // untouched rows stay
  EXPECT_TRUE(maps.columns.empty());
  EXPECT_TRUE(maps.cells.empty());
}

TEST(WriterStylesIndex, WorksheetWriterTakesTheStagesIndices) {
  Vm vm;
  vm.active_sheet_mut().put_value(1, 1, Value::integer(1));
  vm.active_sheet_mut().put_value(2, 2, Value::integer(2));
  vm.set_style("sheet1", {1, 1, 1, 1}, bold());
  vm.set_number_format("sheet1", {2, 2, 2, 2}, "0.0");
  // Row 3 and column 4 hold no values, so their styles reach the XML only if the writer makes a
  // row and a col element for the style alone.
  vm.set_row_style("sheet1", 3, filled("FF102030"));
  vm.set_column_style("sheet1", 4, bold());
  // The styles part has to come before the worksheet, because the worksheet's s and style
  // attributes are indices into the list that this call completes.
  auto part = write_styles_part(vm, kBuiltinStylesheet);
  ASSERT_TRUE(part);
  const auto xfs = collect_child_elements(part->text, "cellXfs", "xf");
  const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
  auto xml = write_worksheet_xml(vm, "sheet1", strings, KeptSheetXml{}, sheet_style_indices(*part, "sheet1"));
  ASSERT_TRUE(xml) << xml.error().message;
  ASSERT_EQ(test::xml_problem(*xml), "");
  const auto cell_style = [&](std::string_view ref) {
    for (const auto c : collect_elements(*xml, "c")) {
      if (get_attribute(c, "r") == ref) return get_attribute_u32(c, "s");
    }
    // A missing cell gives 999, which lies outside the list, so the at() calls below throw instead
    // of comparing some other format.
    return std::uint32_t{999};
  };
  EXPECT_EQ(xfs.at(cell_style("A1")), "<xf fontId=\"1\" applyFont=\"1\"/>");
  EXPECT_EQ(xfs.at(cell_style("B2")), "<xf numFmtId=\"164\"/>");
  bool row_seen = false;
  for (const auto row : collect_elements(*xml, "row")) {
    if (get_attribute(row, "r") != "3") continue;
    row_seen = true;
    EXPECT_EQ(xfs.at(get_attribute_u32(row, "s")), "<xf fillId=\"2\" applyFill=\"1\"/>");
  }
  EXPECT_TRUE(row_seen) << *xml;
  const auto col_elements = collect_elements(*xml, "col");
  // One patched column must give one col element, not a list that also spells out its unstyled
  // neighbours.
  ASSERT_EQ(col_elements.size(), 1u) << *xml;
  EXPECT_EQ(get_attribute(col_elements[0], "min"), "4");
  EXPECT_EQ(xfs.at(get_attribute_u32(col_elements[0], "style")), "<xf fontId=\"1\" applyFont=\"1\"/>");
  // A sheet the stages did not touch keeps the model's indices.
  const SheetStyleIndices none = sheet_style_indices(*part, "other");
  EXPECT_TRUE(!none.cells && !none.rows && !none.columns);
  // The count is that of the whole stylesheet, so it is filled in even for a sheet without maps.
  EXPECT_EQ(none.style_count, xfs.size());
}

// Random models over a source text: whatever the stages do, the part stays
// well formed, counts match, and every index points into its list.
TEST(WriterStylesIndex, GeneratedModelsKeepEveryIndexInsideItsList) {
  const std::string source =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "<numFmts count=\"1\"><numFmt numFmtId=\"165\" formatCode=\"0.0&quot;x&quot;\"/></numFmts>"
      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font><font><b/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
      "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/>"
      "<diagonal/></border></borders><cellStyleXfs count=\"2\"><xf/><xf fontId=\"1\"/></cellStyleXfs>"
      "<cellXfs count=\"3\"><xf/><xf fontId=\"1\" applyFont=\"1\"/><xf numFmtId=\"165\"><alignment "
      "vertical=\"top\"/></xf></cellXfs><cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\"/>"
      "<cellStyle name=\"Heading &amp; more\" xfId=\"1\"/></cellStyles><dxfs count=\"0\"/></styleSheet>";
  // The seed is fixed and the standard defines the sequence of mt19937, so a failing round can be
  // repeated with the same build.
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* codes[] = {"0.00", "General", "0.0\"x\"", "yyyy-mm-dd", "[Red]0;<0>", "@"};
  const char* colours[] = {"FF000000", "ffAABBCC", "FF123456"};
  for (int round = 0; round < 40; ++round) {
    Vm vm;
    vm.set_sheet("Two");
    for (const std::string key : {"sheet1", "two"}) {
      auto& e = vm.entries().at(key);
      // The source has three formats, so of the stored indices 0 to 4 the values 3 and 4 point
      // past the list.
      for (int i = 0; i < 6; ++i) e.cell_style_ids[pack_cell_key(1 + pick(8), 1 + pick(8))] = pick(5);  // some past the end
      // The span starts in columns 1 to 3 and ends in 4 to 7, so patched columns fall inside it,
      // at its ends and, for column 8, always outside. Its style may be 3, one past the list.
      e.column_style_ids.push_back({1u + pick(3), 4u + pick(4), static_cast<std::uint32_t>(pick(4))});
      // Each round picks what to change and how to apply it separately. The patch goes unused when
      // the second switch picks a number format or a copy. Later changes may hit the same cells as
      // earlier ones, which exercises patches, codes and copies on top of each other.
      for (int i = 0; i < 5; ++i) {
        const std::uint32_t r = 1 + pick(8), c = 1 + pick(8);
        StylePatch p;
        switch (pick(6)) {
          case 0: p = bold(); break;
          case 1: p.fill = colours[pick(3)]; break;
          case 2: {
            BorderPatch b;
            b.top = BorderSide{"thin", colours[pick(3)]};
            p.border = b;
            break;
          }
          case 3: {
            AlignmentPatch a;
            a.indent = pick(3);
            p.alignment = a;
            break;
          }
          case 4: p.named_style = std::string(pick(2) ? "Heading & more" : "Normal"); break;
          default: {
            ProtectionPatch pr;
            pr.locked = pick(2) == 0;
            p.protection = pr;
          }
        }
        switch (pick(5)) {
          case 0: vm.set_style(key, {r, c, r + pick(3), c}, p); break;
          case 1: vm.set_number_format(key, {r, c, r, c + pick(2)}, codes[pick(6)]); break;
          case 2: vm.copy_style(key, 1 + pick(8), 1 + pick(8), {r, c, r, c}); break;
          case 3: vm.set_row_style(key, r, p); break;
          default: vm.set_column_style(key, c, p);
        }
      }
    }
    auto part = write_styles_part(vm, source);
    ASSERT_TRUE(part) << part.error().message;
    const std::string& t = part->text;
    // Checked first, as the searches below mean little on text that is not well formed.
    ASSERT_EQ(test::xml_problem(t), "") << t;
    for (auto [list, item] : {std::pair{"numFmts", "numFmt"}, {"fonts", "font"}, {"fills", "fill"},
                              {"borders", "border"}, {"cellXfs", "xf"}}) {
      EXPECT_TRUE(testing_styles::count_matches(t, list, item)) << list << "\n" << t;
    }
    const auto fonts = collect_child_elements(t, "fonts", "font").size();
    const auto fills = collect_child_elements(t, "fills", "fill").size();
    const auto borders = collect_child_elements(t, "borders", "border").size();
    const auto xfs = collect_child_elements(t, "cellXfs", "xf");
    // Built-in number formats have no numFmt element, so their ids are put in by hand and the ids
    // defined in the text are added to them.
    std::set<std::uint32_t> defined{0, 1, 2, 3, 4, 9, 10, 14, 49};
    for (auto def : collect_child_elements(t, "numFmts", "numFmt")) defined.insert(get_attribute_u32(def, "numFmtId"));
    for (auto xf : xfs) {
      // A missing attribute, as in the bare first xf, counts as 0, so each list needs at least one
      // entry.
      EXPECT_LT(get_attribute_u32(xf, "fontId"), fonts) << xf;
      EXPECT_LT(get_attribute_u32(xf, "fillId"), fills) << xf;
      EXPECT_LT(get_attribute_u32(xf, "borderId"), borders) << xf;
      EXPECT_LT(get_attribute_u32(xf, "xfId"), collect_child_elements(t, "cellStyleXfs", "xf").size()) << xf;
      EXPECT_TRUE(defined.contains(get_attribute_u32(xf, "numFmtId"))) << xf;
    }
    // Every index the stages hand out points into cellXfs.
    for (const auto& [key, cells] : part->maps.cells) {
      for (const auto& [cell, index] : cells) {
        // A cell that still has its loaded index is let off, because that index may have been 3 or
        // 4 from the start. An index that differs from the loaded one came from a stage and has to
        // fit the list.
        const bool loaded = vm.entries().at(key).cell_style_ids.contains(cell) &&
                            vm.entries().at(key).cell_style_ids.at(cell) == index;
        if (!loaded) {
          EXPECT_LT(index, xfs.size()) << key << " " << cell;
        }
      }
    }
    for (const auto& [key, rows] : part->maps.rows) {
      for (const auto& [row, index] : rows) {
        if (vm.entries().at(key).row_style_overrides.contains(row)) {
          EXPECT_LT(index, xfs.size());
        }
      }
    }
    for (const auto& [key, spans] : part->maps.columns) {
      for (const auto& [col, patch] : vm.entries().at(key).column_style_overrides) {
        std::uint32_t found = 0;
        bool seen = false;
        for (const auto& s : spans) {
          // The first span that covers the column decides. A leftover piece of the old span that
          // still covered it would therefore be found here in place of the new one.
          if (!seen && s.first <= col && col <= s.last) {
            found = s.style;
            seen = true;
          }
        }
        // If no span covers a patched column, its patch was lost.
        EXPECT_TRUE(seen);
        EXPECT_LT(found, xfs.size());
      }
    }
    // The same model gives the same bytes.
    auto again = write_styles_part(vm, source);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, t);
  }
}

}  // namespace
}  // namespace quarvid
