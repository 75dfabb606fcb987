// The views of a kept worksheet part (sheetViews) through the row and column
// edits of their sheet: the top-left cells of views and panes, the active
// cells and selected areas, and the number of frozen rows and columns all
// follow their cells. A view position whose cells were deleted is clipped to
// where they stood; a selection keeps what is left of it, or its active cell.
// A frozen band that loses all its rows (columns) stops splitting the view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "writer/position_edits.h"

namespace quarvid {

// The sheetViews element moved through the edits; none when nothing changed.
std::optional<std::string> shift_sheet_views(std::string_view sheet_views, const PositionEdits& edits);

}  // namespace quarvid
