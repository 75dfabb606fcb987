// The shared-strings table of a save and the "xl/sharedStrings.xml" part.
//
//   SharedStringTable gather_shared_strings(const Vm&, const std::vector<std::string>& sheet_order)
//     Every distinct text that a worksheet part will refer to, in the order of
//     first occurrence: sheets in the given order, cells by row then column.
//     The table holds views into the Vm's cell values; it is valid while the
//     Vm is not changed (a save only reads it).
//   std::string write_shared_strings_xml(const SharedStringTable&)
//     The part text; count and uniqueCount are both the number of texts.
//   const Value* written_cell_value(const Value&)
//     The scalar that a cell element carries for a value: the value itself,
//     the first element of an Array or VbaArray result, or none (Null,
//     Record, an empty array). The worksheet writer and the gathering share
//     it, so every text written is in the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/flat_map.h"

#include "types/value.h"

namespace quarvid {

class Vm;

struct SharedStringTable {
  std::vector<std::string_view> list;  // distinct texts, first occurrence first
  FlatMap<std::string_view, std::uint32_t> index;

  std::optional<std::uint32_t> find(std::string_view text) const {
    auto it = index.find(text);
    if (it == index.end()) return std::nullopt;
    return it->second;
  }
  // Adds the text when new; returns its index.
  std::uint32_t add(std::string_view text);
};

const Value* written_cell_value(const Value& value);

SharedStringTable gather_shared_strings(const Vm& vm, const std::vector<std::string>& sheet_order);
std::string write_shared_strings_xml(const SharedStringTable& table);

}  // namespace quarvid
