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
// one step, so a failed save leaves it as it was. Under an interrupt watch
// (types/interrupt_watch.h) a stop fails the save with Interrupted wherever
// it comes before the target is replaced (the temporary file beside it
// removed, the compressing threads stopped); the points lie a few
// milliseconds of work apart, inside large parts too. Once the replacing
// has begun the save goes to its end.
Status save_workbook(const Vm& vm, const std::string& path);

Result<std::string> build_xlsx_package(const Vm& vm, bool macro_enabled);
Status save_xlsx(const Vm& vm, const std::string& path);

// A save to `path` leaves the source workbook's macros behind: the source
// package has a VBA project and the target is no macro-enabled package
// (.xlsx, .ods, ...). Reads the source package's directory only; a source
// that cannot be read says false here and fails the save itself.
bool save_drops_vba_project(const Vm& vm, std::string_view path);
// "{path}: the workbook's macros (its VBA project) were not saved: ..."
std::string vba_project_dropped_warning(std::string_view path);

}  // namespace quarvid
