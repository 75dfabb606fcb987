// A legacy VML drawing of a worksheet (the notes of cell comments, form
// controls) through the edits of its sheet. A note stays with its cell
// (x:Row, x:Column; a sort takes it with its row) and its box beside it
// (x:Anchor moves as far as the cell did); a note whose cell was deleted
// goes with the element that draws it, whichever element of the VML
// namespace that is (v:shape, v:roundrect, v:rect, v:oval, ...).
// Any other object's x:Anchor follows its cells as its client data says:
// MoveWithCells and SizeWithCells, when present, keep it from moving
// (resizing) with them, as the applications read them. The cells a control
// is linked to (x:FmlaLink, x:FmlaRange, ...) follow them.
//
// VML is read as text, not as a document: the HTML of a note's text box may
// leave tags open. What the edits change lies in the x:ClientData elements,
// which must be well-formed for the part to be carried.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "writer/part_carry.h"

namespace quarvid {

std::optional<std::string> carry_vml(std::string_view vml, const PartCarry& carry);

// The VML without the shapes `leave_out` picks, each given the element that
// draws it (whatever its kind) and its x:ClientData; none when it picks none.
std::optional<std::string> vml_without_shapes(
    std::string_view vml, const std::function<bool(std::string_view shape, std::string_view client_data)>& leave_out);

// Every x:ClientData element is well-formed.
bool vml_readable(std::string_view vml);

}  // namespace quarvid
