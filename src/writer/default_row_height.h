// The height of a row that no height is given for, as applications work it
// out from the workbook's default font (the font of the "Normal" cell style).
// A save that adds a sheet's format properties must state it (the element
// requires it), and readers that trust it show every such row at it.
#pragma once

#include <string_view>

namespace quarvid {

// In points, from a styles part's text: whole pixels at 96 dpi (0.75 pt
// each). A family is known by the pixels it takes at one size, scaled to
// the size asked for and rounded to a whole pixel: Calibri (and any family
// not listed) 20 at 11 pt, so Calibri 11 gives 15; Arial and its metric
// twins 17 at 10 pt, so Arial 10 gives 12.75; never above 409, the highest
// row applications allow. Without a readable font (or size): Calibri 11's 15.
double default_row_height(std::string_view styles_xml);

}  // namespace quarvid
