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

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "writer/part_carry.h"
#include "writer/source_view.h"
#include "writer/worksheet_xml.h"

namespace quarvid {

void carry_sheet_elements(const PartCarry& carry, std::vector<KeptSheetElement>& elements);

// Whether a kept element (as written) goes whole once a reference may have
// moved, its sheet's rows and columns having moved through `positions`: the
// elements above that hold positions this code does not follow, and
// consolidation ranges. The parts only such an element points at go with it.
bool sheet_element_goes(std::string_view element, const PositionEdits& positions);

// The parts of the source package that the elements of loaded sheets going
// through the edits (sheet_element_goes) point at and no other relationship
// of the package leads to: left out of the save (find_orphaned_parts) with
// their relationships, so nothing stays that nothing points at. Asked when a
// reference may have moved.
std::set<std::string> parts_only_going_elements_point_at(const Vm& vm, const PackageEntries& entries);

}  // namespace quarvid
