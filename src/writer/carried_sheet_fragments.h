// The kept fragments of a loaded sheet's source part that hold positions or
// references beyond those the model rewrites itself: its views (panes and
// selections), page breaks, extension list (sparklines, extended
// conditional formats and validations) and the other elements carried as
// written (carried_sheet_elements.h), brought through the edits.
#pragma once

#include "writer/part_carry.h"
#include "writer/worksheet_xml.h"

namespace quarvid {

void carry_sheet_fragments(const PartCarry& carry, KeptSheetXml& kept);

}  // namespace quarvid
