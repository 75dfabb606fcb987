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
// other parts. Fields have the types and names of the model's SheetEntry.
struct ParsedSheet : SheetBody {
  std::string name;  // as written (entities resolved, letter case kept)
  std::vector<Table> tables;
  std::vector<DataValidation> data_validations;
  std::optional<AutoFilter> autofilter;
  // Number-format codes by cell, as indices into number_format_codes (the
  // sheet's own table until loading moves them to the workbook's).
  CellIds number_formats;
  std::vector<SharedText> number_format_codes;
  std::optional<SheetState> state;  // none when the workbook gives none or an unknown one
  SheetSource source;               // ids and part of the sheet; its name is `name`
};

}  // namespace quarvid
