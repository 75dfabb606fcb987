// The OpenDocument spreadsheet written for a target ending in ".ods": a
// mimetype entry (stored, first), a manifest and one content part holding
// every sheet's values, in tab order under the sheets' display names.
//
// Empty cells and rows are written with the repeat attributes, so the size
// of the content follows the stored cells, never the sheet's extent.
#pragma once

#include <string>

#include "types/result.h"

namespace quarvid {

class Vm;

// The content part's text; fails naming a cell outside the sheet (row or
// column 0, or past the last row or column).
Result<std::string> write_ods_content_xml(const Vm& vm);
// The whole archive.
Result<std::string> build_ods_package(const Vm& vm);
// Builds the archive and replaces the target with it in one step.
Status save_ods(const Vm& vm, const std::string& path);

}  // namespace quarvid
