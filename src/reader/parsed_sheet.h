// The reader's record of one sheet, handed to the workbook model.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reader/worksheet_reader.h"
#include "vm/vm.h"

namespace quarvid {

struct ParsedSheet {
  std::string name;  // as written (entities resolved, letter case kept)
  std::vector<CellRange> merges;
  std::vector<Span> hidden_rows;
  std::vector<Span> hidden_cols;
  std::vector<ColumnWidth> col_widths;
  std::vector<ColumnStyleSpan> col_styles;
  std::vector<Table> tables;
  std::vector<DataValidation> data_validations;
  std::optional<std::string> sheet_id;
  std::optional<std::string> rel_id;
  std::optional<std::string> part_path;
  std::optional<std::string> state;
  std::optional<AutoFilter> auto_filter;
  Sheet cells;  // values and formula texts as written (shared formulas expanded)
  CellMap<std::uint32_t> style_indices;
  CellMap<std::string> number_formats;
  std::map<std::uint32_t, double> row_heights;
  std::map<std::uint32_t, std::uint32_t> row_styles;
};

}  // namespace quarvid
