// The order of the rows of a sort by one key column.
//
//   SortKeys keys(n) / SortKeys keys(n, value_of)
//     n keys, each Empty until set. value_of(index) gives key index's value
//     again (null for Empty) when order() needs it, which it does only for
//     a column that mixes numbers with other values; without it, the keys
//     keep where each value is (and a set value must stay where it is, as
//     it is, until order()).
//   keys.set(i, value)
//     Key i is `value` (once per key). What a comparison needs of it (a
//     number; a text lowered once, its first 16 bytes as two integers, the
//     rest only when it is longer) is taken at once, while the caller has
//     the value at hand (a walk over the rows), so sorting looks nothing up
//     again and maps no case.
//   keys.order(descending)
//     Once, after every set: the key indexes in the stable order of the
//     values, as merge_sort orders them with value_ordering, reversed for a
//     descending sort: the same comparisons with the same outcomes, so the
//     same order even where the ordering is not transitive (numbers among
//     texts that look like numbers).
//
// A column of numbers keeps 16 bytes a key, one of texts (and other values
// shown as text) 24; a column that mixes numbers with them is keyed again,
// as numbers and texts both, when it is ordered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "types/value.h"

namespace quarvid {

class SortKeys {
 public:
  using ValueOf = std::function<const Value*(std::uint32_t index)>;
  explicit SortKeys(std::size_t n, ValueOf value_of = {});
  void set(std::size_t index, const Value& value);
  std::vector<std::uint32_t> order(bool descending);

  enum class Kind : std::uint8_t { Empty, Integer, Float, Text };
  // A key of a column of numbers (and blanks).
  struct NumberKey {
    std::uint64_t head = 0;  // Integer: the value's bits; Float: the double's bits
    std::uint32_t index = 0;
    Kind kind = Kind::Empty;
  };
  // A key of a column without numbers: its lowered text's first 16 bytes
  // (big-endian, zero-padded), and `rank`: 0 for Empty, else 1 + its
  // length, counted up to 17 (longer texts go on in the arena).
  struct TextKey {
    std::uint64_t head = 0;
    std::uint64_t head2 = 0;
    std::uint32_t index = 0;
    std::uint32_t rank = 0;
  };

 private:
  // Lowers the display text of `value` for key `index`.
  void add_text(std::size_t index, const Value& value);
  // The order of a column mixing numbers with other values.
  std::vector<std::uint32_t> mixed_order(bool descending);

  std::size_t n_ = 0;
  ValueOf value_of_;
  std::vector<const Value*> values_;  // without value_of: where each set value is
  // One of them, sized when the first number / other value comes; neither
  // once both came.
  std::vector<NumberKey> numbers_;
  std::vector<TextKey> texts_;
  // The lowered bytes from the 17th on of the texts longer than 16: spans
  // of one arena, by key index (sized once a long text came).
  std::string arena_;
  std::vector<std::pair<std::size_t, std::size_t>> tails_;
  bool any_number_ = false;
  bool others_ = false;  // values that are neither numbers nor empty
  bool plain_ = true;    // no NaN, no Integer a double cannot hold exactly
  std::string shown_, lowered_;
};

}  // namespace quarvid
