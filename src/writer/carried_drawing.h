// A drawing part of a worksheet (charts, pictures, shapes) through the row
// and column edits of its sheet. Each object follows its cells as its anchor
// says: a two-cell anchor moves and resizes with the cells under it, or only
// moves (editAs="oneCell": it keeps its size in rows and columns), or stays
// (editAs="absolute"); a one-cell anchor moves with its cell; an absolute
// anchor stays. An edge inside a deleted band goes to the band's edge, so an
// object over deleted rows shrinks with them; nothing is left past the sheet.
// A shape whose text is linked to a cell (textlink) follows that cell.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "writer/part_carry.h"

namespace quarvid {

// The drawing moved through the edits, without the objects that refer to a
// relationship among `dropped_ids` (a part left out of the save); none when
// nothing changed.
std::optional<std::string> carry_drawing(std::string_view drawing, const PartCarry& carry,
                                         const std::set<std::string>& dropped_ids);

// Calls `visit` with the value of each prefixed attribute of the fragment's
// start tags (r:id, r:embed, r:link, ...: the relationship ids it points
// through), namespace declarations aside, until it returns true; whether it
// did.
bool any_relationship_id(std::string_view fragment, const std::function<bool(std::string_view)>& visit);

// Whether the fragment points through one of `ids` (any_relationship_id).
bool refers_to_any(std::string_view fragment, const std::set<std::string>& ids);

}  // namespace quarvid
