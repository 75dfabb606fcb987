// The defined names of a workbook's source package.
#pragma once

#include <map>
#include <string>

#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

// The defined names of the package `vm` was loaded from: name -> raw formula
// text, read from the snapshot taken at load (or the file at `source_path`
// when there is none) on every call; empty without a source path. A package
// that can no longer be read fails with "cannot read '{path}': {cause}".
Result<std::map<std::string, std::string>> defined_names(const Vm& vm);

}  // namespace quarvid
