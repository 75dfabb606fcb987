#include "vm/structure/sheet_ops.h"

#include <algorithm>
#include <set>
#include <string>

#include "formula/rewrite.h"
#include "types/unicode.h"
#include "vm/restore_on_throw.h"
#include "vm/structure/sheet_shift.h"
#include "vm/structure/table_names.h"
#include "vm/structure/table_refs.h"

namespace quarvid {

namespace {

constexpr std::size_t kMaxSheetNameUnits = 31;
constexpr std::string_view kFilterDatabaseName = "_xlnm._FilterDatabase";

std::string quoted(std::string_view prefix, std::string_view name, std::string_view suffix) {
  std::string msg(prefix);
  msg.append(name).append(suffix);
  return msg;
}

Status not_found(std::string_view name) { return fail(quoted("Sheet '", name, "' not found")); }

// Files count a sheet name's length in UTF-16 units.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (char32_t c : utf8_decode(text)) units += c > 0xFFFF ? 2 : 1;
  return units;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The new key must not name another sheet; another casing of the sheet's own
// name (own_key) passes.
Status check_key_free(const Vm& vm, std::string_view new_name, const std::string& new_key,
                      std::string_view own_key = {}) {
  if (new_key != own_key && vm.entry(new_key)) return fail(quoted("Sheet '", new_name, "' already exists"));
  return check_not_a_sheet_without_cells(vm, new_name);
}

// Positions among the existing sheets change unless the sheet goes last.
void mark_reordered_unless_last(Vm& vm, std::size_t position) {
  if (position + 1 < vm.sheet_order().size()) vm.changes.sheets_reordered = true;
}

std::size_t position_of(const Vm& vm, std::string_view key) {
  const auto& order = vm.sheet_order();
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), key) - order.begin());
}

// The copied tables become new tables: nothing ties them to the source's
// table part (which must never receive the copy's edits), and their names are
// made unique in the workbook, "Sales" becoming "Sales_2" and so on (passing
// over a name a formula uses: a LET's "sales_2" would take the copy's
// references to it), and legal (table_names.h) even when a loaded file's
// were not. A copy of a table read from the source package (or of such a
// copy) makes its new part from that part, as the table was then: it keeps
// the change records made so far and the copy's own follow them.
// The copy's names and the texts the package keeps (`kept_formulas`) are
// formulas too, which the model's sheets do not hold.
// Returns each table's old and new display name.
std::vector<TableFate> unlink_copied_tables(const Vm& vm, std::vector<Table>& tables,
                                           const std::vector<SheetDefinedName>& names,
                                           const std::vector<std::string>& kept_formulas) {
  std::vector<TableFate> renamed;
  if (tables.empty()) return renamed;  // the names formulas use are not looked for
  std::set<std::string> used = taken_table_names(vm);
  for (const SheetDefinedName& name : names) take_formula_names(name.text, used);
  for (const std::string& text : kept_formulas) take_formula_names(text, used);
  auto claim = [&](const std::string& wanted) { return unique_table_name(wanted, used); };
  for (Table& table : tables) {
    const bool one_name = caseless_equal(table.name, table.display_name);
    std::string old_display = table.display_name;
    table.display_name = claim(table.display_name);
    renamed.push_back(TableFate{std::move(old_display), false, table.display_name, {}});
    table.name = one_name ? table.display_name : claim(table.name);
    if (!table.source_part.empty()) table.copied_part = std::move(table.source_part);
    table.source_part.clear();
    if (table.copied_part.empty()) table.edits.clear();
    for (FilterColumn& column : table.autofilter_columns) column.col_offset_changed = false;
  }
  return renamed;
}

// Whether a text can name the sheet keyed `key` (lower-cased): it holds "!"
// and, when both are ASCII, the key in any case. A quoted name doubles its
// quotes, so a key holding one is looked for by reading the text.
bool may_name_source(std::string_view text, std::string_view key) {
  if (text.find('!') == std::string_view::npos) return false;
  if (key.find('\'') != std::string_view::npos || !is_ascii(key) || !is_ascii(text)) return true;
  const auto same = [](char a, char b) { return ascii_lower(a) == b; };
  return std::search(text.begin(), text.end(), key.begin(), key.end(), same) != text.end();
}

// The copy's own formula texts (its cells, an array formula's and a shared
// formula's cells alike, calculated columns, validation formulas and the
// names it holds) name the copy where they named the source sheet alone, as
// applications copy a sheet, and its references to its tables follow them
// to their new names. References to other sheets, ranges of sheets (the
// source is still their end) and other workbooks stay as written; a text
// that cannot be read stays as it is, as a copy refuses nothing.
void follow_copy(SheetEntry& copy, std::string_view source_key, std::string_view new_name,
                 const std::vector<TableFate>& renamed) {
  ShiftOutcome unused;
  StagedSheetFormulas staged = stage_sheet_formulas(
      copy,
      [&](const FormulaSite&, std::string_view text) -> std::optional<std::string> {
        const bool names_sheet = may_name_source(text, source_key);
        const bool names_tables = may_name_tables(text, renamed);
        if (!names_sheet && !names_tables) return std::nullopt;
        Result<std::optional<std::string>> followed =
            names_sheet ? rewrite_refs_for_copy(text, source_key, new_name) : std::optional<std::string>{};
        if (names_tables) followed = then_follow_tables(std::move(followed), text, {}, renamed);
        if (!followed || !*followed) return std::nullopt;
        return with_stored_equals(text, std::move(**followed));
      },
      unused);
  commit_sheet_formulas(copy, staged);
}

// The names a sheet's copy gets: those the source holds (a copied sheet's)
// and those the package holds for it (follow_copy then makes them refer to
// the copy where they referred to the source alone). The hidden name of the
// sheet's filter is not among them: a save writes one for every sheet with
// a filter, from the filter.
void copy_sheet_names(std::vector<SheetDefinedName>& names, std::vector<SheetDefinedName> loaded) {
  names.reserve(names.size() + loaded.size());
  for (SheetDefinedName& name : loaded) names.push_back(std::move(name));
  std::erase_if(names, [](const SheetDefinedName& name) { return ascii_iequals(name.name, kFilterDatabaseName); });
}

}  // namespace

Status check_sheet_name(std::string_view name) {
  if (trim_white_space(name).empty()) return fail("Sheet name must not be empty");
  if (utf16_units(name) > kMaxSheetNameUnits)
    return fail(quoted("Sheet name '", name, "' is longer than 31 characters"));
  for (char32_t c : utf8_decode(name)) {
    if (is_control(c)) return fail(quoted("Sheet name '", name, "' must not contain control characters"));
    if (c < 0x80 && std::string_view("[]:*?/\\").find(static_cast<char>(c)) != std::string_view::npos)
      return fail(quoted("Sheet name '", name, "' must not contain any of [ ] : * ? / \\"));
  }
  if (name.starts_with('\'') || name.ends_with('\''))
    return fail(quoted("Sheet name '", name, "' must not begin or end with an apostrophe"));
  return {};
}

Status check_not_a_sheet_without_cells(const Vm& vm, std::string_view name) {
  if (vm.sheets_without_cells.contains(Vm::sheet_key(name)))
    return fail(quoted("Sheet '", name, "' already exists as a chart, macro or dialog sheet, which holds no cells"));
  return {};
}

Status set_sheet_checked(Vm& vm, std::string_view name, std::optional<std::uint64_t> index) {
  if (!vm.entry(Vm::sheet_key(name))) {
    QV_TRY(check_sheet_name(name));
    QV_TRY(check_not_a_sheet_without_cells(vm, name));
    std::optional<std::size_t> at;
    if (index) at = static_cast<std::size_t>(std::min<std::uint64_t>(*index, vm.sheet_order().size()));
    vm.set_sheet(name, at);
    mark_reordered_unless_last(vm, position_of(vm, Vm::sheet_key(name)));
  }
  return vm.select_active_sheet(name);
}

Status copy_sheet(Vm& vm, std::string_view source_name, std::string_view new_name,
                  std::vector<SheetDefinedName> loaded_names, const std::vector<std::string>& kept_formulas) {
  const std::string source_key = Vm::sheet_key(source_name);
  const SheetEntry* source = vm.entry(source_key);
  if (!source) return not_found(source_name);
  QV_TRY(check_sheet_name(new_name));
  std::string new_key = Vm::sheet_key(new_name);
  QV_TRY(check_key_free(vm, new_name, new_key));

  SheetEntry copy = *source;
  copy.source = SheetSource{.name = std::string(new_name)};
  copy_sheet_names(copy.defined_names, std::move(loaded_names));
  std::vector<TableFate> renamed_tables = unlink_copied_tables(vm, copy.tables, copy.defined_names, kept_formulas);
  follow_copy(copy, source_key, new_name, renamed_tables);
  // The marks are made aside and spliced in once the sheet is in: a failure
  // on the way leaves no trace.
  std::set<std::string> validations, autofilters;
  if (!copy.data_validations.empty()) validations.insert(new_key);
  if (copy.autofilter) autofilters.insert(new_key);
  // A sheet whose part a save makes from source text passes that text on:
  // the copy's part is made from it too (ChangeMarks::copied_sheets).
  std::vector<SourceSheetCopy>& copies = vm.changes.copied_sheets;
  std::optional<SourceSheetCopy> copy_mark;
  if (std::optional<SourceSheetShift> text = source_shift_of(vm.changes, *source)) {
    copy_mark = SourceSheetCopy{std::move(text->part_path), std::move(text->source_key), text->copy,
                                vm.changes.source_sheet_shifts.size(), vm.changes.table_fates.size(),
                                std::move(renamed_tables)};
    copies.reserve(copies.size() + 1);
    copy.source->copy = static_cast<std::uint32_t>(copies.size() + 1);
  }
  vm.insert_sheet(std::move(new_key), std::move(copy), std::nullopt);
  vm.changes.validations_changed.merge(validations);
  vm.changes.autofilters_changed.merge(autofilters);
  if (copy_mark) copies.push_back(std::move(*copy_mark));
  return {};
}

Status move_sheet(Vm& vm, std::string_view name, std::uint64_t new_index) {
  const std::string key = Vm::sheet_key(name);
  if (!vm.entry(key)) return not_found(name);
  vm.place_sheet(key, static_cast<std::size_t>(std::min<std::uint64_t>(new_index, vm.sheet_order().size())));
  vm.changes.sheets_reordered = true;
  return {};
}

Status delete_sheet(Vm& vm, std::string_view name) {
  const std::string key = Vm::sheet_key(name);
  QV_TRY(vm.require_sheet(name, key));
  if (auto editable = vm.check_sheet_editable(key, name); !editable) {
    vm.last_error_detail = ErrorDetail{.kind = ErrorDetail::Kind::ProtectedSheet, .name = std::string(name)};
    return editable;
  }
  if (vm.sheet_order().size() < 2)
    return fail(quoted("Cannot delete sheet '", name, "': a workbook must keep at least one sheet"));
  const bool reorders = position_of(vm, key) + 1 < vm.sheet_order().size();
  // References to the sheet from the other sheets become #REF!, as
  // applications write them; the new texts and the mark are made aside and
  // spliced in after the erase.
  FormulaTextEdit texts(vm, quoted("cannot delete sheet '", name, "'"));
  const auto fate = [&](std::string_view k) {
    return k == key ? std::optional<SheetFate>{SheetFate{true, {}}} : std::nullopt;
  };
  // The sheet's tables go with it, and so do the structured references to them.
  const SheetEntry& deleted = *vm.entry(key);
  const std::vector<TableFate> tables = table_fates_of_deleted_sheet(deleted);
  StagedWorkbookFormulas staged = stage_workbook_formulas(
      vm, key, [&](const std::string& host, const FormulaSite& site, std::string_view text) {
        const bool names_tables = may_name_tables(text, tables);
        if (texts.failed() || (text.find('!') == std::string::npos && !names_tables))
          return std::optional<std::string>{};
        Result<std::optional<std::string>> rewritten = rewrite_sheet_prefixes(text, fate);
        if (names_tables) rewritten = then_follow_tables(std::move(rewritten), text, {}, tables);
        return texts.stored(host, site, text, std::move(rewritten));
      });
  QV_TRY(texts.status());
  std::set<std::string> deleted_mark;
  if (deleted.source && deleted.source->loaded_name) deleted_mark.insert(Vm::sheet_key(*deleted.source->loaded_name));
  std::vector<TableFate> loaded_fates = loaded_table_fates(deleted.tables, tables);
  vm.changes.table_fates.reserve(vm.changes.table_fates.size() + loaded_fates.size());
  vm.erase_sheet(key);
  staged.commit();
  if (reorders) vm.changes.sheets_reordered = true;
  vm.changes.deleted_sheets.merge(deleted_mark);
  for (TableFate& f : loaded_fates) vm.changes.table_fates.push_back(std::move(f));
  vm.changes.validations_changed.merge(staged.validations_changed);
  return {};
}

Status rename_sheet(Vm& vm, std::string_view old_name, std::string_view new_name) {
  const std::string old_key = Vm::sheet_key(old_name);
  if (!vm.entry(old_key)) return not_found(old_name);
  QV_TRY(check_sheet_name(new_name));
  if (vm.protected_sheets.contains(old_key)) return fail(quoted("Cannot rename: sheet '", old_name, "' is protected"));
  const std::string new_key = Vm::sheet_key(new_name);
  QV_TRY(check_key_free(vm, new_name, new_key, old_key));

  // Everything that allocates first (every sheet's new formula texts, the
  // new source record, the rename mark); the changes after it cannot fail.
  FormulaTextEdit texts(vm, quoted("cannot rename sheet '", old_name, "'"));
  StagedWorkbookFormulas staged = stage_workbook_formulas(
      vm, std::nullopt, [&](const std::string& host, const FormulaSite& site, std::string_view text) {
        if (texts.failed() || text.find('!') == std::string::npos) return std::optional<std::string>{};
        return texts.stored(host, site, text, rewrite_refs_for_rename(text, old_key, new_name));
      });
  QV_TRY(texts.status());
  std::set<std::string> validations_changed;
  for (const std::string& host : staged.validations_changed) validations_changed.insert(host == old_key ? new_key : host);
  SheetEntry& renamed = *vm.entry(old_key);
  std::optional<SheetSource> source = renamed.source ? *renamed.source : SheetSource{};
  source->name = std::string(new_name);
  RestoreOnThrow keep_marks(vm.changes.renamed_sheets);
  if (const auto& loaded = source->loaded_name) {
    // Recorded against the sheet's name at load, whatever it was called in
    // between and whatever sheet took its old key since.
    if (*loaded == new_name) vm.changes.renamed_sheets.erase(Vm::sheet_key(*loaded));
    else vm.changes.renamed_sheets.insert_or_assign(Vm::sheet_key(*loaded), std::string(new_name));
  }

  // Re-keying prepares its copies before it changes anything; map nodes keep
  // their addresses, so the staged entries stay valid.
  vm.rekey_sheet(old_key, new_key);
  staged.commit();
  std::swap(renamed.source, source);
  vm.changes.validations_changed.merge(validations_changed);
  return {};
}

}  // namespace quarvid
