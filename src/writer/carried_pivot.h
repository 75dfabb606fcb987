// Pivot parts through the structural edits: a pivot cache's worksheet source
// (the range and the sheet that holds it) follows its cells, sheet renames
// and deletes included (a source whose cells are all gone reads "#REF!");
// a pivot table's location follows the edits of the sheet it stands on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "writer/part_carry.h"

namespace quarvid {

// A pivot cache definition part; none when nothing changed.
std::optional<std::string> carry_pivot_cache(std::string_view definition, const PartCarry& carry);

// A pivot table part; an inner none when the cells it stood on were all
// deleted (the table goes); none when nothing changed.
std::optional<std::optional<std::string>> carry_pivot_table(std::string_view table, const PartCarry& carry);

}  // namespace quarvid
