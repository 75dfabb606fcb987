// Loading the reader's sheets into a Vm, and the defined names of the source.
#include "reader/package_reader.h"
#include "reader/parsed_sheet.h"
#include "reader/workbook_parts.h"
#include "types/unicode.h"
#include "vm/vm.h"
#include "xml/zip_archive.h"

namespace quarvid {

namespace {

// Moves the parsed cells in: whole when the sheet is still empty (the usual
// case), cell by cell when an earlier sheet of the same key left cells there
// (the later sheet's cells replace those at equal positions).
void store_cells(Sheet& sheet, Sheet&& parsed) {
  if (sheet.empty()) {
    sheet = std::move(parsed);
    return;
  }
  // An upper bound, since cells at equal positions share one slot in the result.
  sheet.reserve(sheet.size() + parsed.size());
  for (const auto& [key, cell] : parsed.cells()) sheet.put(key_row(key), key_col(key), cell);
  parsed.clear();
}

}  // namespace

// Replaces all sheets of the Vm with the parsed ones and returns their keys in file order. The
// list must not be empty. Two sheets with the same key share one entry, and the key is then
// returned twice.
std::vector<std::string> Vm::load_parsed_workbook(std::vector<ParsedSheet>&& parsed_sheets) {
  sheets_.clear();
  sheet_order_.clear();
  std::vector<std::string> keys;
  keys.reserve(parsed_sheets.size());
  for (ParsedSheet& parsed : parsed_sheets) {
    set_sheet(parsed.name);
    // The key is taken while parsed.name is still intact; the name is moved away at the end of the
    // loop body.
    std::string key = sheet_key(parsed.name);
    SheetEntry& e = sheets_.at(key);
    store_cells(e.cells, std::move(parsed.cells));
    mark_cells_changed();
    // Here and below, an empty part is not assigned. When a later sheet shares the entry, what the
    // earlier one left stays unless the later one brings its own: its merges replace the earlier
    // merges, but having none removes nothing.
    if (!parsed.merges.empty()) e.merges = std::move(parsed.merges);
    if (!parsed.style_indices.empty()) e.cell_style_ids = std::move(parsed.style_indices);
    if (!parsed.number_formats.empty()) e.number_formats = std::move(parsed.number_formats);
    // Rows and columns are replaced together, so a sheet with just hidden rows also clears the
    // hidden columns of an earlier sheet with the same key.
    if (!parsed.hidden_rows.empty() || !parsed.hidden_cols.empty())
      e.hidden = HiddenSpans{std::move(parsed.hidden_rows), std::move(parsed.hidden_cols)};
    // Any other state text leaves the entry's state as it is.
    if (parsed.state == "hidden") e.state = SheetState::Hidden;
    else if (parsed.state == "veryHidden") e.state = SheetState::VeryHidden;
    if (!parsed.row_heights.empty()) e.row_heights = std::move(parsed.row_heights);
    if (!parsed.col_widths.empty()) e.column_widths = std::move(parsed.col_widths);
    if (!parsed.row_styles.empty()) e.row_style_ids = std::move(parsed.row_styles);
    if (!parsed.col_styles.empty()) e.column_style_ids = std::move(parsed.col_styles);
    if (!parsed.tables.empty()) e.tables = std::move(parsed.tables);
    if (!parsed.data_validations.empty()) e.data_validations = std::move(parsed.data_validations);
    if (parsed.auto_filter) e.autofilter = std::move(parsed.auto_filter);
    e.source = SheetSource{std::move(parsed.sheet_id), std::move(parsed.rel_id), std::move(parsed.part_path),
                           std::move(parsed.name)};
    keys.push_back(std::move(key));
  }
  // The first sheet becomes the active one.
  if (keys.empty() || !select_active_sheet(keys.front())) throw InternalError("just-inserted sheet must exist");
  return keys;
}

// Reads the names from the source package on each call. No source path, no workbook part or a part
// that is not valid UTF-8 gives an empty map; bytes that cannot be read or opened as an archive
// give a File error that names the path.
Result<std::map<std::string, std::string>> Vm::defined_names() const {
  std::map<std::string, std::string> names;
  if (!source_path) return names;
  auto failed = [&](const Failure& cause) {
    return fail(ErrorCode::File, "cannot read '" + *source_path + "': " + cause.message);
  };
  // The snapshot taken at load; a workbook without one reads its file.
  std::optional<std::string> read;
  // The bytes go into a variable declared outside this block, so the reference taken below stays
  // valid while the archive is read.
  if (!source_bytes) {
    auto bytes = read_file_bytes(*source_path);
    if (!bytes) return failed(bytes.error());
    read = std::move(*bytes);
  }
  const std::string& bytes = source_bytes ? *source_bytes : *read;
  auto archive = ZipArchive::open(bytes);
  if (!archive) return failed(archive.error());
  // The limits are checked before any entry is read out of the archive.
  if (auto ok = check_zip_limits(*archive); !ok) return failed(ok.error());
  const auto index = archive->find("xl/workbook.xml");
  if (!index) return names;
  auto data = archive->read(*index);
  if (!data) return failed(data.error());
  if (!is_valid_utf8(*data)) return names;
  // When a name occurs more than once, the last text wins.
  for (auto& [name, text] : read_defined_names(*data)) names.insert_or_assign(std::move(name), std::move(text));
  return names;
}

}  // namespace quarvid
