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

// The cells, formula texts (shared formulas expanded) and layout come from the
// worksheet reader's SheetBody; the rest from the workbook and the sheet's
// other parts.
struct ParsedSheet : SheetBody {
  std::string name;  // as written (entities resolved, letter case kept)
  std::vector<Table> tables;
  std::vector<DataValidation> data_validations;
  std::optional<std::string> sheet_id;
  std::optional<std::string> rel_id;
  std::optional<std::string> part_path;
  std::optional<std::string> state;
  std::optional<AutoFilter> auto_filter;
  CellMap<std::string> number_formats;
};

}  // namespace quarvid
