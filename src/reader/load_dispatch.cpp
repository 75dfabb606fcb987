#include "reader/package_reader.h"

#include <unicode/unistr.h>

#include "reader/encrypted_package.h"
#include "types/background_release.h"
#include "types/interrupt_watch.h"
#include "types/os_failure.h"

namespace quarvid {

namespace {

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

}  // namespace

bool is_opendocument_path(std::string_view path) {
  const std::string lower = lower_case(path);
  return lower.size() >= 4 && lower.ends_with(".ods");
}

std::string date1904_warning(std::string_view path) {
  return std::string(path) +
         " uses the 1904 date system: its dates are read as 1900-system serials, 1,462 days earlier than the "
         "application shows them";
}

std::string ods_formulas_warning(std::string_view path, std::uint64_t formula_cells) {
  return std::string(path) + " holds " + std::to_string(formula_cells) +
         (formula_cells == 1 ? " formula cell" : " formula cells") +
         ": OpenDocument formulas are not read, so each loads as the value the file stores, recalculate() "
         "leaves it, and a save writes the value without the formula";
}

namespace {

Result<LoadedWorkbook> read_workbook_file(const std::string& path) {
  QV_TRY(check_path_text(path));
  const std::string lower = lower_case(path);
  const bool ods = is_opendocument_path(path);
  const bool ooxml = lower.size() >= 5 && (lower.ends_with(".xlsx") || lower.ends_with(".xlsm"));
  // The caller names the path beside the failure (an OSError's filename).
  if (!ods && !ooxml) return fail("unsupported file format: the file name must end in .xlsx, .xlsm or .ods");
  QV_ASSIGN_OR_RETURN(auto bytes, read_file_bytes(path));
  // A load the host stopped returns without waiting for what it read to be
  // freed (the file's bytes, the sheets read): a thread of its own does it.
  ReleasedIfStopped release_bytes{bytes};
  if (auto reason = not_a_package_reason(bytes)) return fail(ErrorCode::File, std::move(*reason));
  LoadedWorkbook out;
  ReleasedIfStopped release_workbook{out};
  {
    QV_ASSIGN_OR_RETURN(auto archive, ZipArchive::open(bytes));
    if (ods) {
      // The limits hold before the manifest is read, as for every other entry.
      QV_TRY(check_zip_limits(archive));
      if (has_encrypted_ods_entries(archive)) return fail(ErrorCode::File, encrypted_workbook_error());
    }
    if (ods) {
      QV_ASSIGN_OR_RETURN(auto contents, read_ods(archive));
      out.sheets = std::move(contents.sheets);
      out.ods_formula_cells = contents.formula_cells;
    } else {
      QV_ASSIGN_OR_RETURN(auto contents, read_xlsx(archive));
      out.sheets = std::move(contents.sheets);
      out.cell_style_names = std::move(contents.cell_style_names);
      out.cell_style_number_formats = std::move(contents.cell_style_number_formats);
      out.date1904 = contents.date1904;
      out.rich_texts = std::move(contents.rich_texts);
      out.defined_names = std::move(contents.defined_names);
      out.chart_sheets = std::move(contents.chart_sheets);
      out.sheets_without_cells = std::move(contents.sheets_without_cells);
    }
  }
  // A step that gave up part way at a stop answered with what it had read:
  // the load as a whole is stopped.
  QV_TRY(interrupt_point());
  if (ooxml) out.package_bytes = std::move(bytes);
  return out;
}

}  // namespace

Result<LoadedWorkbook> load_workbook_path(const std::string& path) { return prefer_stop(read_workbook_file(path)); }

}  // namespace quarvid
