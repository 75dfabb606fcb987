// The style fragment patchers: each lays one part of a StylePatch over an
// element of the styles part and returns the new element text. Only the
// fields the patch sets are touched; everything else in the element,
// attributes and children the model does not know included, is carried over.
// None fails. A font size that is not a positive finite number is not
// written (the font keeps its own size).
//
//   patch_font_xml(font element, FontPatch)       -> the patched <font>
//   patch_border_xml(border element, BorderPatch) -> the patched <border>
//   border_side_xml(side name, BorderSide)        -> one side element
//   patch_alignment_xml(xf element, AlignmentPatch)   -> the new <alignment> alone
//   patch_protection_xml(xf element, ProtectionPatch) -> the new <protection> alone
#pragma once

#include <string>
#include <string_view>

#include "vm/style_patch.h"

namespace quarvid {

std::string patch_font_xml(std::string_view font_xml, const FontPatch& patch);
std::string patch_border_xml(std::string_view border_xml, const BorderPatch& patch);
std::string border_side_xml(std::string_view side, const BorderSide& value);
std::string patch_alignment_xml(std::string_view xf_xml, const AlignmentPatch& patch);
std::string patch_protection_xml(std::string_view xf_xml, const ProtectionPatch& patch);

}  // namespace quarvid
