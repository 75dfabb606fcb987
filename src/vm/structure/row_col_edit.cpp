#include "vm/structure/row_col_edit.h"

#include <set>

#include "formula/rewrite.h"
#include "types/unicode.h"
#include "vm/structure/sheet_shift.h"

namespace quarvid {

namespace {

// A formula on a sheet other than the edited one changes only through a
// reference that names the edited sheet, which needs a "!" in its text.
bool may_name_a_sheet(std::string_view text) { return text.find('!') != std::string_view::npos; }

// The stored text's leading "=" (after blanks) comes back, exactly one.
std::optional<std::string> shift_formula_text(const std::string& text, std::string_view host,
                                              std::string_view edited, const ShiftEdit& edit) {
  auto rewritten = rewrite_refs_for_shift(text, host, edited, !edit.rows(), edit.shift);
  if (!rewritten || !*rewritten) return std::nullopt;
  const std::string_view body = trim_white_space(text);
  if (body.starts_with('=')) return "=" + **rewritten;
  return std::move(**rewritten);
}

}  // namespace

void shift_rows_or_columns(Vm& vm, std::string_view key, const ShiftEdit& edit) {
  if (edit.changes_nothing()) return;
  const std::string edited(key);
  // Everything is built aside first (the other sheets' new formula texts,
  // the edited sheet's new state, the marks), so an allocation failure leaves
  // the workbook as it was; the swaps that follow cannot fail.
  std::vector<std::pair<SheetEntry*, StagedSheetFormulas>> others;
  std::set<std::string> validations_changed;
  std::set<std::string> autofilters_changed;
  std::set<std::string> dropped_table_parts;
  for (auto& [host, entry] : vm.entries()) {
    if (host == edited) continue;
    ShiftOutcome outcome;
    others.emplace_back(&entry, stage_sheet_formulas(
                                    entry,
                                    [&](const std::string& text) -> std::optional<std::string> {
                                      if (!may_name_a_sheet(text)) return std::nullopt;
                                      return shift_formula_text(text, host, edited, edit);
                                    },
                                    outcome));
    if (outcome.validations_changed) validations_changed.insert(host);
  }
  SheetEntry* entry = vm.entry(edited);
  std::optional<SheetEntry> shifted;
  std::optional<SourceSheetShift> source_shift;
  if (entry) {
    if (entry->source && entry->source->part_path && entry->source->loaded_name) {
      source_shift = SourceSheetShift{*entry->source->part_path, Vm::sheet_key(*entry->source->loaded_name),
                                      !edit.rows(), edit.shift};
      vm.changes.source_sheet_shifts.reserve(vm.changes.source_sheet_shifts.size() + 1);
    }
    shifted = *entry;
    const ShiftOutcome outcome = shift_sheet_entry(
        *shifted, edit, [&](const std::string& text) { return shift_formula_text(text, edited, edited, edit); });
    if (outcome.validations_changed) validations_changed.insert(edited);
    if (outcome.autofilter_changed) autofilters_changed.insert(edited);
    dropped_table_parts.insert(outcome.dropped_table_parts.begin(), outcome.dropped_table_parts.end());
  }
  for (auto& [other, staged] : others) commit_sheet_formulas(*other, staged);
  if (entry) std::swap(*entry, *shifted);
  if (source_shift) vm.changes.source_sheet_shifts.push_back(std::move(*source_shift));
  vm.changes.validations_changed.merge(validations_changed);
  vm.changes.autofilters_changed.merge(autofilters_changed);
  vm.changes.dropped_table_parts.merge(dropped_table_parts);
  vm.mark_cells_changed();
}

void insert_rows(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count) {
  shift_rows_or_columns(vm, key, ShiftEdit::make(ShiftAxis::Rows, false, first, count));
}
void delete_rows(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count) {
  shift_rows_or_columns(vm, key, ShiftEdit::make(ShiftAxis::Rows, true, first, count));
}
void insert_cols(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count) {
  shift_rows_or_columns(vm, key, ShiftEdit::make(ShiftAxis::Columns, false, first, count));
}
void delete_cols(Vm& vm, std::string_view key, std::uint32_t first, std::uint32_t count) {
  shift_rows_or_columns(vm, key, ShiftEdit::make(ShiftAxis::Columns, true, first, count));
}

Status shift_checked(Vm& vm, ShiftAxis axis, bool is_delete, std::uint32_t idx, std::uint32_t amount,
                     const std::optional<std::string>& sheet) {
  const bool rows = axis == ShiftAxis::Rows;
  const std::uint32_t bound = rows ? kMaxSheetRows : kMaxSheetColumns;
  if (idx < 1 || idx > bound || amount < 1 || amount > bound)
    return fail(rows ? "idx and amount must be between 1 and 1_048_576" : "idx and amount must be between 1 and 16_384");
  QV_ASSIGN_OR_RETURN(auto key, vm.resolve_sheet_arg(sheet));
  shift_rows_or_columns(vm, key, ShiftEdit::make(axis, is_delete, idx, amount));
  return {};
}

}  // namespace quarvid
