// Saving a workbook: the choice of format by the target's extension, the
// OOXML package pipeline, and the final atomic write.
//
//   Status save_workbook(const Vm&, path)
//     ".ods" (any case): the OpenDocument writer; anything else: an OOXML
//     package, macro-enabled when the path ends in ".xlsm".
//   Result<std::string> build_xlsx_package(const Vm&, bool macro_enabled)
//     The package bytes. A loaded workbook patches the source package kept
//     at load: parts the model owns are regenerated, the others carried over.
//   Status save_xlsx(const Vm&, const std::string& path)
#pragma once

#include <string>
#include <string_view>

#include "types/result.h"

namespace quarvid {

class Vm;

// The Deflate level every package entry is compressed with.
inline constexpr int kPackageDeflateLevel = 6;

// An OpenDocument spreadsheet for a path ending in ".ods" (any case), an
// OOXML package otherwise. Reads the model only; the target is replaced in
// one step, so a failed save leaves it as it was.
Status save_workbook(const Vm& vm, const std::string& path);

Result<std::string> build_xlsx_package(const Vm& vm, bool macro_enabled);
Status save_xlsx(const Vm& vm, const std::string& path);

}  // namespace quarvid
