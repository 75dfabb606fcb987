#include "reader/package_reader.h"

#include <unicode/unistr.h>

#include "reader/encrypted_package.h"
#include "types/os_failure.h"

namespace quarvid {

namespace {

std::string lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

}  // namespace

std::string date1904_warning(std::string_view path) {
  return std::string(path) +
         " uses the 1904 date system: its dates are read as 1900-system serials, 1,462 days earlier than the "
         "application shows them";
}

Result<LoadedWorkbook> load_workbook_path(const std::string& path) {
  QV_TRY(check_path_text(path));
  const std::string lower = lower_case(path);
  const bool ods = lower.size() >= 4 && lower.ends_with(".ods");
  const bool ooxml = lower.size() >= 5 && (lower.ends_with(".xlsx") || lower.ends_with(".xlsm"));
  if (!ods && !ooxml) return fail("unsupported file format: " + path);
  QV_ASSIGN_OR_RETURN(auto bytes, read_file_bytes(path));
  if (is_encrypted_ooxml_container(bytes)) return fail(ErrorCode::File, encrypted_workbook_error());
  LoadedWorkbook out;
  {
    QV_ASSIGN_OR_RETURN(auto archive, ZipArchive::open(bytes));
    if (ods) {
      // The limits hold before the manifest is read, as for every other entry.
      QV_TRY(check_zip_limits(archive));
      if (has_encrypted_ods_entries(archive)) return fail(ErrorCode::File, encrypted_workbook_error());
    }
    if (ods) {
      QV_ASSIGN_OR_RETURN(auto sheets, read_ods(archive));
      out.sheets = std::move(sheets);
    } else {
      QV_ASSIGN_OR_RETURN(auto contents, read_xlsx(archive));
      out.sheets = std::move(contents.sheets);
      out.cell_style_names = std::move(contents.cell_style_names);
      out.date1904 = contents.date1904;
      out.defined_names = std::move(contents.defined_names);
    }
  }
  if (ooxml) out.package_bytes = std::move(bytes);
  return out;
}

}  // namespace quarvid
