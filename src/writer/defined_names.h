// The defined names of a workbook as a save would write them now.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

// The defined names a save of `vm` writes: name -> formula text, the source
// package's names brought through every edit since loading by the rules the
// save follows (written_defined_names_xml over the kept definedNames
// element), so a save and a load of the result give the same map. Of two
// names written the same (scoped to different sheets) the later wins. The
// source package is the snapshot taken at load (or the file at `source_path`
// when there is none), read again on every call; empty for a workbook with no
// .xlsx or .xlsm source, whose save keeps no names. A package that can no
// longer be read fails with "cannot read '{path}': {cause}".
Result<std::map<std::string, std::string>> defined_names(const Vm& vm);

// The names of the source package that belong to the loaded sheet keyed
// `sheet_key`, as a save would write them now (their texts through the
// edits since loading, the scope the sheet's place now), for a copy of the
// sheet to take (structure/sheet_ops.h: copy_sheet); names without a text
// are left out. Empty for a sheet not loaded, or without names of its own,
// for which the package is not read. Fails as defined_names does.
Result<std::vector<SheetDefinedName>> sheet_defined_names(const Vm& vm, std::string_view sheet_key);

// The text of every defined name of the source package as loaded, the
// workbook's and the sheets', which the model does not hold: a copied
// sheet's tables take names none of them uses (structure/sheet_ops.h:
// copy_sheet). Empty for a workbook without names, for which the package is
// not read. Fails as defined_names does.
Result<std::vector<std::string>> source_defined_name_texts(const Vm& vm);

}  // namespace quarvid
