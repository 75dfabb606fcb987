// Real workbooks written by a desktop application: every sheet loaded and
// written again must give a legal part that reads back to the same cells and
// formulas, and the workbook part must stay well-formed. Skipped when the
// corpus is not next to the repository.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "reader/load_into_model.h"
#include "reader/package_reader.h"
#include "reader/workbook_parts.h"
#include "reader/worksheet_reader.h"
#include "writer/shared_strings.h"
#include "writer/workbook_xml.h"
#include "writer/worksheet_xml.h"
#include "writer_test_support.h"
#include "xml/zip_archive.h"

namespace quarvid {
namespace {

namespace fs = std::filesystem;

// What the writer stores for a value: non-finite numbers become #NUM!.
bool same_value(const Value& written, const Value& back) {
  if (written.is_float() && !std::isfinite(written.as_float()))
    return back.is_error() && back.as_error() == ErrorKind::Num;
  if (written.is_date()) return back.is_integer() && back.as_integer() == written.as_date();
  return written == back;
}

TEST(WriterCorpus, LoadedSheetsWriteLegalPartsThatReadBack) {
  // The corpus sits beside the repository (../shared/corpus); a worktree one level deeper looks one further up.
  const fs::path root(QUARVID_SOURCE_DIR);
  fs::path corpus;
  std::error_code ec;
  for (const fs::path& base : {root.parent_path(), root.parent_path().parent_path()})
    if (fs::is_directory(base / "shared" / "corpus" / "excel-authored", ec)) {
      corpus = base / "shared" / "corpus" / "excel-authored";
      break;
    }
  if (corpus.empty()) GTEST_SKIP() << "no corpus beside " << root;
  std::size_t files = 0, sheets_written = 0;
  for (const auto& item : fs::directory_iterator(corpus)) {
    const std::string path = item.path().string();
    if (item.path().extension() != ".xlsx" && item.path().extension() != ".xlsm") continue;
    auto loaded = load_workbook_path(path);
    if (!loaded || !loaded->package_bytes || loaded->sheets.empty()) continue;
    auto archive = ZipArchive::open(*loaded->package_bytes);
    ASSERT_TRUE(archive) << path;
    ++files;
    Vm vm;
    load_parsed_workbook(vm, std::move(loaded->sheets));
    const SharedStringTable strings = gather_shared_strings(vm, vm.sheet_order());
    ASSERT_EQ(test::xml_problem(write_shared_strings_xml(strings)), "") << path;
    const std::vector<std::string> string_list(strings.list.begin(), strings.list.end());

    for (const std::string& key : vm.sheet_order()) {
      const SheetEntry& entry = *vm.entry(key);
      KeptSheetXml kept;
      if (entry.source && entry.source->part_path) {
        if (auto text = read_zip_entry_string(*archive, *entry.source->part_path)) {
          // As if the sheet's relationships part were carried: every linked fragment it resolves stays.
          std::vector<std::string> rel_ids;
          if (auto rels = read_zip_entry_string(*archive, relationships_part_of(*entry.source->part_path)))
            for (const auto& [id, target] : read_relationship_targets(*rels, "")) rel_ids.push_back(id);
          kept = read_kept_sheet_xml(*text, &rel_ids);
        }
      }
      auto xml = write_worksheet_xml(vm, key, strings, kept);
      ASSERT_TRUE(xml) << path << ": " << xml.error().message;
      ASSERT_EQ(test::xml_problem(*xml), "") << path << " sheet " << key;
      ++sheets_written;

      const WorksheetData back = read_worksheet(*xml, string_list, {});
      for (auto rows = entry.cells.row_cursor(); !rows.at_end(); rows.next()) {
        for (const auto& [row, col, cell] : rows.cells()) {
          const Cell* read = back.cells.find(row, col);
          const Value* v = written_cell_value(cell.value);
          if (v && !v->is_empty()) {
            ASSERT_NE(read, nullptr) << path << " " << key << " " << row << "," << col;
            EXPECT_TRUE(same_value(*v, read->value)) << path << " " << key << " " << row << "," << col << " "
                                                     << v->debug_fmt() << " read " << read->value.debug_fmt();
          }
          if (cell.has_formula()) {
            ASSERT_NE(read, nullptr) << path << " " << row << "," << col;
            ASSERT_TRUE(read->has_formula()) << path << " " << row << "," << col;
            EXPECT_EQ(read->formula(), cell.formula()) << path << " " << row << "," << col;
          }
        }
      }
      EXPECT_EQ(back.merges, entry.merges) << path;
    }
    if (auto workbook = read_zip_entry_string(*archive, "xl/workbook.xml")) {
      SheetPartCounters counters = initial_sheet_part_counters(vm, nullptr);
      const auto plans = assign_sheet_parts(vm, vm.sheet_order(), counters);
      const std::string xml = write_workbook_xml(vm, plans, read_kept_workbook_xml(vm, *workbook));
      ASSERT_EQ(test::xml_problem(xml), "") << path << "\n" << xml;
    }
  }
  EXPECT_GT(files, 0u);
  RecordProperty("sheets", static_cast<int>(sheets_written));
}

}  // namespace
}  // namespace quarvid
