// The order of the rows of a sort by one key column.
//
//   SortKeys keys(n)
//     n keys, each Empty until set.
//   keys.set(i, value)
//     Key i is `value` (once per key; a number must stay where it is, as it
//     is, until order()). What a comparison needs of it (a number; a text
//     lowered once, its first bytes as two integers) is taken at once, while
//     the caller has the value at hand (a walk over the rows), so sorting
//     looks nothing up again and maps no case.
//   keys.order(descending)
//     Once, after every set: the key indexes in the stable order of the
//     values, as merge_sort orders them with value_ordering, reversed for a
//     descending sort: the same comparisons with the same outcomes, so the
//     same order even where the ordering is not transitive (numbers among
//     texts that look like numbers).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "types/value.h"

namespace quarvid {

class SortKeys {
 public:
  explicit SortKeys(std::size_t n);
  void set(std::size_t index, const Value& value);
  std::vector<std::uint32_t> order(bool descending);

  enum class Kind : std::uint8_t { Empty, Integer, Float, Text };
  struct Key {
    std::uint64_t head = 0;   // Integer: the value's bits; Float: the double's bits; Text: its first 8 bytes
    std::uint64_t head2 = 0;  // Text: its next 8 bytes; a number: where its Value is, until order()
    std::uint32_t index = 0;  // the key's position in the column
    Kind kind = Kind::Empty;
  };

 private:
  // Lowers the display text of `value` into the arena as key `index`'s text.
  void add_text(std::size_t index, const Value& value);
  // Frees the keys once a column of numbers has been copied out of them.
  void release_keys();

  std::vector<Key> keys_;
  // The lowered texts of the keys that have one: spans of one arena.
  std::string arena_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // (offset, length) by key index, once a text came
  bool others_ = false;  // values that are neither numbers nor empty
  bool plain_ = true;    // no NaN, no Integer a double cannot hold exactly
  std::string shown_;
};

}  // namespace quarvid
