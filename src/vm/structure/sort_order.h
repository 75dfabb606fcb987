// The order of the rows of a sort by one key column.
//
//   sorted_order(keys, descending)
//     The indexes of `keys` (null: Empty) in the stable order of the
//     values, as merge_sort orders them with value_ordering, reversed for a
//     descending sort: the same comparisons with the same outcomes, so the
//     same order even where the ordering is not transitive (numbers among
//     texts that look like numbers). What a comparison needs of a key (a
//     number; a text lowered once, its first bytes as one integer) is
//     prepared once, so comparing costs no lookup and no case mapping.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "types/value.h"

namespace quarvid {

std::vector<std::uint32_t> sorted_order(std::span<const Value* const> keys, bool descending);

}  // namespace quarvid
