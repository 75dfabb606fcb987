// The defined names of a workbook as a save would write them now.
#pragma once

#include <map>
#include <string>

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

}  // namespace quarvid
