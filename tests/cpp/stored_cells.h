// Every stored cell of a sheet, position, value and formula text, in
// (row, column) order: what a test compares to tell that an edit left the
// cells as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vm/sheet.h"

namespace quarvid::testing_cells {

using StoredCells = std::vector<std::tuple<std::uint32_t, std::uint32_t, Value, std::optional<std::string>>>;

inline StoredCells stored_cells(const Sheet& sheet) {
  StoredCells out;
  sheet.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    out.emplace_back(r, c, cell.value, cell.formula_opt());
  });
  return out;
}

}  // namespace quarvid::testing_cells
