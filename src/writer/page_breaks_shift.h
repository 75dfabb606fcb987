// Page breaks of a kept worksheet part (rowBreaks, colBreaks) through the
// row and column edits of their sheet. A break belongs to the first row
// (column) of the page it starts, so it moves with that row; one whose row
// was deleted goes, as does one that would stand before the first row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "writer/position_edits.h"

namespace quarvid {

// The element with its breaks moved and its counts set again; an inner none
// when no break is left (the element goes). None when nothing changed.
std::optional<std::optional<std::string>> shift_page_breaks(std::string_view breaks, bool columns,
                                                            const PositionEdits& edits);

}  // namespace quarvid
