// Reading a workbook file into one ParsedSheet per sheet: the OOXML package
// reader, the OpenDocument reader, and the choice between them by extension.
//
// Reading is forgiving: only a ZIP safety limit, a missing or unreadable
// workbook part or workbook relationships part (OOXML), or a missing
// content.xml (OpenDocument) fails a load; any other missing or malformed
// part, sheet, table, rule or filter column is left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/flat_map.h"

#include "reader/parsed_sheet.h"
#include "types/result.h"
#include "xml/zip_archive.h"

namespace quarvid {

struct XlsxContents {
  std::vector<ParsedSheet> sheets;  // workbook order
  FlatMap<std::uint32_t, std::string> custom_formats;
  bool date1904 = false;
};

Result<XlsxContents> read_xlsx(const ZipArchive& archive);
Result<std::vector<ParsedSheet>> read_ods(const ZipArchive& archive);

// The sheets of the file and, for an OOXML package, the package bytes (kept
// by the model so that saving patches the snapshot read at load).
struct LoadedWorkbook {
  std::vector<ParsedSheet> sheets;
  std::optional<std::string> package_bytes;
};

// Picks the reader by the lower-cased extension (".xlsx", ".xlsm", ".ods");
// any other fails with "unsupported file format: {path}".
Result<LoadedWorkbook> load_workbook_path(const std::string& path);

}  // namespace quarvid
