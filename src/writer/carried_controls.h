// A form control's properties part (ctrlProp) through the structural edits:
// the cells it is linked to (fmlaLink, fmlaRange, fmlaTxbx, fmlaGroup)
// follow them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "writer/part_carry.h"

namespace quarvid {

std::optional<std::string> carry_control_props(std::string_view part, const PartCarry& carry);

}  // namespace quarvid
