/*
 * Words the error for a cell that a save cannot place: with the sheet's limits when the cell has
 * an A1 name, with the rule for first indices when it has none.
 */
#include "writer/sheet_bounds.h"

namespace quarvid {

std::string outside_sheet_message(std::string_view sheet_name, std::uint32_t row, std::uint32_t col) {
  std::string out = "cannot save sheet '" + std::string(sheet_name) + "': cell ";
  const std::string numbers = "(row " + std::to_string(row) + ", col " + std::to_string(col) + ")";
  if (row == 0 || col == 0) return out + numbers + " is outside the sheet (rows and columns start at 1)";
  return out + a1_cell_text(row, col) + " " + numbers + " is outside the sheet (max row " +
         std::to_string(kMaxSheetRows) + ", max col " + std::to_string(kMaxSheetColumns) + ")";
}

}  // namespace quarvid
