// The order the file format's schema gives the children of a part's root
// element (a worksheet's, a workbook's), which a part written from kept
// fragments and regenerated ones must follow: applications refuse a part
// whose children stand out of order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "types/merge_sort.h"

namespace quarvid {

// The position of `local_name` in a schema's sequence of children; none for
// a name the sequence does not hold.
inline std::optional<std::uint8_t> schema_slot(std::span<const std::string_view> order, std::string_view local_name) {
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == local_name) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// A fragment to write at its slot.
struct PlacedFragment {
  std::uint8_t slot = 0;
  std::string_view text;
};

// In slot order; fragments of one slot keep the order they were given in.
inline void order_by_slot(std::vector<PlacedFragment>& fragments) {
  merge_sort(fragments, [](const PlacedFragment& a, const PlacedFragment& b) { return a.slot < b.slot; });
}

}  // namespace quarvid
