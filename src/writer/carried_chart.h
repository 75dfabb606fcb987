// A chart part through the structural edits: every formula it holds (the
// references of series values and categories, titles and labels linked to
// cells, wherever they stand: c:f, the f and sqref of extensions) follows
// the cells it names, sheet renames and deletes included. The cached values
// beside them stay as they are: applications read the cells again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "writer/part_carry.h"

namespace quarvid {

std::optional<std::string> carry_chart(std::string_view chart, const PartCarry& carry);

}  // namespace quarvid
