// A formula moved by an offset as copying it would: its relative references
// move, absolute ones stay. Shared formulas of a file (cells that take a
// master cell's formula, moved by their offset from the master) and sorted
// rows (each formula moved with its row) both use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvid {

// A master formula parsed once, ready to be moved to any offset.
class SharedFormula {
 public:
  // None when the text does not parse.
  static std::optional<SharedFormula> prepare(std::string_view master_text);
  // The text with its relative references moved by (row_offset, col_offset);
  // absolute references stay. None when a reference would leave the sheet.
  std::optional<std::string> moved(std::int64_t row_offset, std::int64_t col_offset) const;

 private:
  struct Corner {
    std::size_t start = 0;  // byte range in text_
    std::size_t end = 0;
  };
  std::string text_;
  std::vector<Corner> corners_;  // in text order
};

// prepare + moved in one step.
std::optional<std::string> translate_shared_formula(std::string_view master_text, std::int64_t row_offset,
                                                    std::int64_t col_offset);

}  // namespace quarvid
