// The extension list of a kept worksheet part (extLst) through the
// structural edits: sparkline groups (the data each sparkline draws and the
// cell it stands in), and the conditional formats and data validations kept
// there (their formulas and the areas they cover). A sparkline whose cell was
// deleted goes, as does a format or validation left with no area; an
// extension left with nothing in it goes too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "writer/part_carry.h"

namespace quarvid {

// The extLst element moved through the edits, an inner none when nothing is
// left in it; none when nothing changed.
std::optional<std::optional<std::string>> carry_ext_lst(std::string_view ext_lst, const PartCarry& carry);

}  // namespace quarvid
