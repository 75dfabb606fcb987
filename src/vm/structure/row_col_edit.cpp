#include "vm/structure/row_col_edit.h"

#include <set>

#include "formula/rewrite.h"
#include "types/unicode.h"
#include "vm/structure/sheet_shift.h"
#include "vm/structure/table_refs.h"

namespace quarvid {

namespace {

// A formula on a sheet other than the edited one changes only through a
// reference that names the edited sheet, which needs a "!" in its text.
bool may_name_a_sheet(std::string_view text) { return text.find('!') != std::string_view::npos; }

// "2 rows at row 5", "1 column at column C".
std::string edit_text(const ShiftEdit& edit) {
  const std::uint32_t n = edit.shift.count, at = edit.shift.first;
  std::string out = std::string(edit.shift.is_delete ? "cannot delete " : "cannot insert ") + std::to_string(n);
  if (edit.rows()) return out + (n == 1 ? " row" : " rows") + " at row " + std::to_string(at);
  return out + (n == 1 ? " column" : " columns") + " at column " + a1_column_letters(at);
}

// An insert may not push a stored value or formula past the sheet's last row
// or column (applications refuse it too, rather than lose the data): the
// first such cell in reading order, if any.
std::optional<CellPos> first_cell_pushed_off(const SheetEntry& entry, const ShiftEdit& edit) {
  if (edit.shift.is_delete) return std::nullopt;
  const std::uint64_t limit = edit.shift.limit, n = edit.shift.count;
  if (n > limit) return std::nullopt;  // nothing can stand that far
  const std::uint32_t first_off = static_cast<std::uint32_t>(std::max<std::uint64_t>(limit - n + 1, edit.shift.first));
  const CellRange band = edit.rows() ? CellRange{first_off, 1, kMaxSheetRows, kMaxSheetColumns}
                                     : CellRange{1, first_off, kMaxSheetRows, kMaxSheetColumns};
  std::optional<CellPos> found;
  entry.cells.for_each_in(band, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (cell.value.is_empty() && !cell.has_formula()) return true;
    found = CellPos{row, col};
    return false;
  });
  return found;
}

}  // namespace

Status shift_rows_or_columns(Vm& vm, std::string_view key, const ShiftEdit& edit) {
  if (edit.changes_nothing()) return {};
  const std::string edited(key);
  SheetEntry* entry = vm.entry(edited);
  if (entry) {
    if (const auto off = first_cell_pushed_off(*entry, edit))
      return fail(edit_text(edit) + ": it would push non-empty cells off the sheet, first at " +
                  a1_cell_text(off->row, off->col));
    if (const auto cut = first_array_cut(entry->array_formulas, edit))
      return fail(edit_text(edit) + ": it would change " + part_of_array_text(*cut));
  }
  FormulaTextEdit texts(vm, edit_text(edit));
  // The tables the edit deletes or takes columns from: the structured
  // references to them follow too, on every sheet.
  const std::vector<TableFate> fates = entry ? table_fates_of_shift(*entry, edit) : std::vector<TableFate>{};
  const auto shift_text = [&](std::string_view host, const FormulaSite& site,
                              std::string_view text) -> std::optional<std::string> {
    if (texts.failed()) return std::nullopt;
    Result<std::optional<std::string>> rewritten =
        rewrite_refs_for_shift(text, host, edited, !edit.rows(), edit.shift);
    if (may_name_tables(text, fates)) {
      const std::string_view host_table = table_of_site(vm, host, site);
      rewritten = then_follow_tables(std::move(rewritten), text, host_table, fates);
    }
    return texts.stored(host, site, text, std::move(rewritten));
  };
  // Everything is built aside first (the other sheets' new formula texts,
  // the edited sheet's new state, the marks), so a refusal or an allocation
  // failure leaves the workbook as it was; the swaps that follow cannot fail.
  StagedWorkbookFormulas others =
      stage_workbook_formulas(vm, edited, [&](const std::string& host, const FormulaSite& site, std::string_view text) {
        if (!may_name_a_sheet(text) && !may_name_tables(text, fates)) return std::optional<std::string>{};
        return shift_text(host, site, text);
      });
  std::set<std::string>& validations_changed = others.validations_changed;
  std::set<std::string> autofilters_changed;
  std::set<std::string> dropped_table_parts;
  std::optional<SheetEntry> shifted;
  std::optional<SourceSheetShift> source_edit;
  std::vector<TableFate> loaded_fates;
  if (entry) {
    loaded_fates = loaded_table_fates(entry->tables, fates);
    vm.changes.table_fates.reserve(vm.changes.table_fates.size() + loaded_fates.size());
    source_edit = source_shift_of(vm.changes, *entry);
    if (source_edit) {
      source_edit->columns = !edit.rows();
      source_edit->shift = edit.shift;
      vm.changes.source_sheet_shifts.reserve(vm.changes.source_sheet_shifts.size() + 1);
    }
    shifted = *entry;
    const ShiftOutcome outcome =
        shift_sheet_entry(*shifted, edit, [&](const FormulaSite& site, std::string_view text) {
          return shift_text(edited, site, text);
        });
    if (outcome.validations_changed) validations_changed.insert(edited);
    if (outcome.autofilter_changed) autofilters_changed.insert(edited);
    dropped_table_parts.insert(outcome.dropped_table_parts.begin(), outcome.dropped_table_parts.end());
  }
  QV_TRY(texts.status());
  others.commit();
  if (entry) std::swap(*entry, *shifted);
  if (source_edit) vm.changes.source_sheet_shifts.push_back(std::move(*source_edit));
  for (TableFate& fate : loaded_fates) vm.changes.table_fates.push_back(std::move(fate));
  vm.changes.validations_changed.merge(validations_changed);
  vm.changes.autofilters_changed.merge(autofilters_changed);
  vm.changes.dropped_table_parts.merge(dropped_table_parts);
  vm.mark_cells_changed();
  return {};
}

Status insert_rows(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count) {
  return shift_rows_or_columns(vm, key, ShiftEdit::make(ShiftAxis::Rows, false, first, count));
}
Status delete_rows(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count) {
  return shift_rows_or_columns(vm, key, ShiftEdit::make(ShiftAxis::Rows, true, first, count));
}
Status insert_cols(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count) {
  return shift_rows_or_columns(vm, key, ShiftEdit::make(ShiftAxis::Columns, false, first, count));
}
Status delete_cols(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count) {
  return shift_rows_or_columns(vm, key, ShiftEdit::make(ShiftAxis::Columns, true, first, count));
}

Status shift_checked(Vm& vm, ShiftAxis axis, bool is_delete, std::uint32_t idx, std::uint32_t amount,
                     const std::optional<std::string>& sheet) {
  const bool rows = axis == ShiftAxis::Rows;
  const std::uint32_t bound = rows ? kMaxSheetRows : kMaxSheetColumns;
  if (idx < 1 || idx > bound || amount < 1 || amount > bound)
    return fail(rows ? "idx and amount must be between 1 and 1_048_576" : "idx and amount must be between 1 and 16_384");
  QV_ASSIGN_OR_RETURN(auto key, vm.resolve_sheet_arg(sheet));
  return shift_rows_or_columns(vm, key, ShiftEdit::make(axis, is_delete, idx, amount));
}

}  // namespace quarvid
