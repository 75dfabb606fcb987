// Names made unique by numbering, compared as table and column names compare
// (caseless_key, types/unicode.h: "Σ", "σ" and "ς" are one name).
//
//   NumberedNames names;
//   names.claim(wanted, separator)
//     `wanted` when no name claimed so far is it, else `wanted` followed by
//     the separator and 2, 3, ..., the first free; the result is claimed.
//     A table's columns are named so ("a", "a" give "a", "a2"), and so are
//     the tables a save writes ("Sales", "Sales" give "Sales", "Sales_2").
//     The next number to try is kept for each wanted name, so that many
//     equal names cost one step each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/flat_map.h"

namespace quarvid {

class NumberedNames {
 public:
  std::string claim(std::string wanted, std::string_view separator);

 private:
  FlatSet<std::string> used_;
  FlatMap<std::string, std::uint64_t> next_number_;
};

}  // namespace quarvid
