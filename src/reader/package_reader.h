// Reading a workbook file into one ParsedSheet per sheet: the OOXML package
// reader, the OpenDocument reader, and the choice between them by extension.
//
// Reading is forgiving about what is missing or malformed, never about what
// cannot be read: a ZIP safety limit, an ambiguous archive (two entries of one
// name), an encrypted workbook, a missing workbook part or workbook
// relationships part (OOXML) or content.xml (OpenDocument), and any part the
// load needs that is present but unreadable (a checksum failure, bytes that
// are not UTF-8) fail a load, naming the entry; a missing or malformed part,
// sheet, table, rule or filter column is left out. The workbook part is the
// one the package relationships name ("xl/workbook.xml" when they do not);
// part names resolve without regard to ASCII letter case.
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
  // The cell styles of a well-formed styles part (the one a save keeps);
  // none without one.
  std::optional<std::vector<std::string>> cell_style_names;
  // With them, the number-format code each gives a cell (none for General).
  FlatMap<std::string, std::string> cell_style_number_formats;
  // The texts with runs that cells hold (shared strings some cell names,
  // inline strings), for Vm::rich_texts.
  std::vector<RichText> rich_texts;
  // The workbook's defined names, each with the sheet it belongs to.
  std::vector<SourceDefinedName> defined_names;
  // The names of its chart sheets, which have no cells and are not among
  // `sheets`.
  std::vector<std::string> chart_sheets;
  // The names of every sheet of its list whose relationship is not a
  // worksheet's (chart, macro and dialog sheets): a save keeps them.
  std::vector<std::string> sheets_without_cells;
};

// The workbook part's entry name: the package's office-document relationship
// names it (some producers put it at the package root); "xl/workbook.xml"
// when the package relationships do not say. Fails only for package
// relationships that are present but unreadable.
Result<std::string> find_workbook_part(const ZipArchive& archive);

Result<XlsxContents> read_xlsx(const ZipArchive& archive);
// What the OpenDocument reader reads: the values of every table, and the
// number of cells that held a formula (read as the value the file stores,
// their formulas not read).
struct OdsContents {
  std::vector<ParsedSheet> sheets;
  std::uint64_t formula_cells = 0;
};
Result<OdsContents> read_ods(const ZipArchive& archive);

// The sheets of the file and, for an OOXML package, the package bytes (kept
// by the model so that saving patches the snapshot read at load).
struct LoadedWorkbook {
  std::vector<ParsedSheet> sheets;
  std::optional<std::string> package_bytes;
  // See XlsxContents; none for an OpenDocument file.
  std::optional<std::vector<std::string>> cell_style_names;
  FlatMap<std::string, std::string> cell_style_number_formats;
  // The workbook counts its date serials from 1904 (an OOXML package's
  // workbookPr date1904). The serials are read as they are, in the 1900
  // system, so its dates read 1,462 days early: the caller warns
  // (date1904_warning). An OpenDocument file's dates are calendar dates,
  // whatever its null date, so it never sets this.
  bool date1904 = false;
  // An OpenDocument file's formula cells, which load as their values
  // without their formulas: the caller warns (ods_formulas_warning) when
  // there is one.
  std::uint64_t ods_formula_cells = 0;
  // See XlsxContents.
  std::vector<RichText> rich_texts;
  std::vector<SourceDefinedName> defined_names;
  std::vector<std::string> chart_sheets;
  std::vector<std::string> sheets_without_cells;
};

// The warning a load or a stream of a workbook in the 1904 date system
// gives, naming the file.
std::string date1904_warning(std::string_view path);

// The warning a load of an OpenDocument spreadsheet with formula cells
// gives, naming the file and how many there are.
std::string ods_formulas_warning(std::string_view path, std::uint64_t formula_cells);

// A path the loader reads as an OpenDocument spreadsheet: one whose
// lower-cased form ends with ".ods".
bool is_opendocument_path(std::string_view path);

// Picks the reader by the lower-cased extension (".xlsx", ".xlsm", ".ods");
// any other fails with "unsupported file format: the file name must end in
// .xlsx, .xlsm or .ods", which names no path: the caller gives it beside.
// Under an interrupt watch (types/interrupt_watch.h) a stop fails the load
// with Interrupted, wherever it comes, and what was read so far is freed;
// the points lie a few milliseconds of work apart, inside large parts too.
Result<LoadedWorkbook> load_workbook_path(const std::string& path);

}  // namespace quarvid
