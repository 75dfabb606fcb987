// A defined name the model holds whole, with the sheet it belongs to: one
// copied with its sheet since loading (structure/sheet_ops.h: copy_sheet).
//
// The names of the source package stay in the package, which a save reads
// again and brings through the edits since loading; the model knows only
// which they are (SourceDefinedNames). A copied sheet's names exist only in
// the model, so the model keeps their texts, and every edit rewrites them
// as it rewrites the sheet's other formula texts (a rename of the sheet,
// rows inserted into it, a sheet they name deleted). A save writes them
// scoped to the sheet wherever it then stands; a deleted sheet's names go
// with it.
#pragma once

#include <string>

namespace quarvid {

struct SheetDefinedName {
  std::string name;  // as written: "Local", "_xlnm.Print_Area"
  std::string text;  // the formula, as the file writes it (no "="): "Copy!$A$1"
  // The element's tags as the source wrote them, their other attributes
  // (hidden, comment, ...) kept; a save sets the scope in the start tag.
  std::string start_tag;  // <definedName name="Local" localSheetId="0">
  std::string end_tag;    // </definedName>
  bool operator==(const SheetDefinedName&) const = default;
};

}  // namespace quarvid
