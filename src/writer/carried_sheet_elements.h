// The worksheet elements a save carries as written beyond those the writer
// patches itself (KeptSheetXml::others) through the edits of their sheet.
//
// Cell areas follow: a protected range's and a sort state's areas stay on
// their range (a sort leaves them, as it leaves conditional formats); an
// ignored error, a cell watch and a smart tag belong to their cells and go
// with them through a sort too. An element whose areas all vanished goes
// (a protected range, an ignored error, a watch), and a container left
// without children with it; where the element cannot be without the
// reference (a scenario's input cell, a sort state's condition) the whole
// container goes. What holds positions this code does not follow (custom
// views, the anchors of embedded objects and controls, and any element the
// schema does not name, which may wrap them) is left out once its sheet's
// rows or columns moved; consolidation ranges, which may name other sheets,
// once anything that could move a reference happened.
#pragma once

#include <vector>

#include "writer/part_carry.h"
#include "writer/worksheet_xml.h"

namespace quarvid {

void carry_sheet_elements(const PartCarry& carry, std::vector<KeptSheetElement>& elements);

}  // namespace quarvid
