// Shared formulas: cells that take a master cell's formula, moved by their
// offset from the master.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvid {

// The master's formula text with its relative references moved by
// (row_offset, col_offset); absolute references stay. None when the text does
// not parse or a reference would leave the sheet.
std::optional<std::string> translate_shared_formula(std::string_view master_text, std::int64_t row_offset,
                                                    std::int64_t col_offset);

}  // namespace quarvid
