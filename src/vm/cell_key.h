// The packed (row, col) key of the per-cell side tables (styles, number
// formats, style copies): row in the high 32 bits, column in the low ones, so
// keys sort in (row, column) order.
#pragma once

#include <cstdint>

namespace quarvid {

inline std::uint64_t pack_cell_key(std::uint32_t row, std::uint32_t col) {
  return (static_cast<std::uint64_t>(row) << 32) | col;
}
inline std::uint32_t key_row(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }
inline std::uint32_t key_col(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

}  // namespace quarvid
