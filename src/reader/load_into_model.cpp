#include "reader/load_into_model.h"

#include "vm/edit_ops.h"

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
  sheet.reserve(sheet.size() + parsed.size());
  parsed.for_each_cell_unordered(
      [&](std::uint32_t row, std::uint32_t col, const Cell& cell) { sheet.put(row, col, cell); });
  parsed.clear();
}

}  // namespace

void load_rich_texts(Vm& vm, std::vector<RichText>&& texts) {
  vm.rich_texts.reserve(vm.rich_texts.size() + texts.size());
  for (RichText& rich : texts) {
    const void* identity = rich.text.identity();
    if (identity != nullptr) vm.rich_texts.insert_or_assign(identity, std::move(rich));
  }
}

std::vector<std::string> load_parsed_workbook(Vm& vm, std::vector<ParsedSheet>&& sheets) {
  vm.remove_all_sheets();
  std::vector<std::string> keys;
  keys.reserve(sheets.size());
  for (ParsedSheet& parsed : sheets) {
    vm.set_sheet(parsed.name);
    std::string key = Vm::sheet_key(parsed.name);
    SheetEntry& e = *vm.entry(key);
    store_cells(e.cells, std::move(parsed.cells));
    if (!parsed.array_formulas.empty() || !e.array_formulas.empty()) {
      // A later sheet of the same key replaced cells: its arrays are kept
      // where they are still sound.
      std::vector<ArrayFormula> arrays = e.array_formulas.items();
      arrays.insert(arrays.end(), parsed.array_formulas.items().begin(), parsed.array_formulas.items().end());
      e.array_formulas = ArrayFormulas{};
      for (const ArrayFormula& a : arrays) e.array_formulas.append_loaded(a);
      e.array_formulas.settle(e.cells);
    }
    vm.mark_cells_changed();
    if (!parsed.merges.empty()) e.merges = std::move(parsed.merges);
    if (!parsed.cell_style_ids.empty()) e.cell_style_ids = std::move(parsed.cell_style_ids);
    if (!parsed.number_formats.empty()) {
      // The sheet's codes join the workbook's table; its cells' indices follow.
      std::vector<std::uint32_t> index;
      index.reserve(parsed.number_format_codes.size());
      for (const SharedText& code : parsed.number_format_codes) index.push_back(vm.number_format_codes.intern(code.view()));
      parsed.number_formats.update_each([&](std::uint32_t& id) { id = index[id]; });
      e.number_formats = std::move(parsed.number_formats);
    }
    if (!parsed.hidden.empty()) e.hidden = std::move(parsed.hidden);
    if (!parsed.outlines.empty()) e.outlines = std::move(parsed.outlines);
    // A sheet the workbook calls visible leaves the state unset, as a new sheet has it.
    if (parsed.state && *parsed.state != SheetState::Visible) e.state = parsed.state;
    if (!parsed.row_heights.empty()) e.row_heights = std::move(parsed.row_heights);
    if (!parsed.column_widths.empty()) e.column_widths = std::move(parsed.column_widths);
    if (!parsed.row_style_ids.empty()) e.row_style_ids = std::move(parsed.row_style_ids);
    if (!parsed.column_style_ids.empty()) e.column_style_ids = std::move(parsed.column_style_ids);
    if (!parsed.tables.empty()) e.tables = std::move(parsed.tables);
    if (!parsed.data_validations.empty()) e.data_validations = std::move(parsed.data_validations);
    if (parsed.autofilter) e.autofilter = std::move(parsed.autofilter);
    note_rows_of_kept_criteria(e);
    e.source = std::move(parsed.source);
    e.source->name = std::move(parsed.name);
    e.source->loaded_name = e.source->name;
    keys.push_back(std::move(key));
  }
  if (keys.empty() || !vm.select_active_sheet(keys.front())) throw InternalError("just-inserted sheet must exist");
  return keys;
}

}  // namespace quarvid
