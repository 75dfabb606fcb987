// Moving everything a sheet keeps by position for one row or column edit.
//
//   ShiftOutcome shift_sheet_entry(SheetEntry&, const ShiftEdit&, FormulaShift)
//     The one place that visits every positional field of a SheetEntry:
//     cells (moved, their formula texts through `formulas`), array formula
//     and data table ranges (with a data table's input cells), merges, hidden
//     spans, outline spans, the per-cell style and number-format maps, style copies, row and
//     column style overrides, row heights and style ids, column widths and
//     style spans, tables (with their change records), data validations,
//     the autofilter and the texts of the names the sheet holds. It names
//     every field of SheetEntry in a structured
//     binding, so a field added to SheetEntry without being visited here
//     stops the build. A filter (the sheet's or a table's) whose criterion
//     went with a deleted column filters its data rows again by the
//     criteria left (reapply_filter: none left shows them all), once the
//     cells are in their new places.
//
//   StagedSheetFormulas stage_sheet_formulas(const SheetEntry&, FormulaShift, ShiftOutcome&)
//   void commit_sheet_formulas(SheetEntry&, StagedSheetFormulas&) noexcept
//     Only the formula texts a sheet holds (cells, calculated columns,
//     validation formulas, the texts of its defined names), each with where
//     it lies: staging
//     builds the new texts aside and changes nothing, so an edit can stage
//     every sheet before it changes any; committing cannot fail.
//
//   StagedWorkbookFormulas stage_workbook_formulas(Vm&, optional except, HostFormulaShift)
//     The same for every sheet of the workbook but `except`, each text with
//     the key of the sheet that holds it; commit() swaps them all in.
//
//   std::optional<FilterColumn> rebase_filter_column(const FilterColumn&, old first column,
//                                                    new first column, const ShiftEdit&)
//     A filter column of a filter whose range moved on a column edit: none
//     when its column is deleted; a column at another offset is marked
//     col_offset_changed.
//
//   bool shift_table(Table&, const ShiftEdit&)
//     Moves one table (its calculated-column formulas are rewritten with the
//     sheet's other formula texts); false, the table unchanged, when its
//     range vanished (the caller drops it).
//     Columns inserted or deleted inside the table add or remove TableColumn
//     entries (new ones named "Column{n}", unique in the table). Appends, in
//     order: AddColumn / RemoveColumn for each, Ref (always), RowCounts when
//     a row delete took its header row (the table keeps its column names
//     without one, and loses its filter) or its totals row, AutoFilterRef
//     (when it keeps a filter range), RemoveFilterColumn for each offset no
//     longer filtered, SetFilterColumn for each column at a changed offset.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "vm/structure/formula_text_edit.h"
#include "vm/structure/shift_edit.h"
#include "vm/vm.h"

namespace quarvid {

// One formula text for the edit, with where it lies: the new text (its
// leading "=" kept as the stored text had it), or none to leave it alone.
using FormulaShift = absl::FunctionRef<std::optional<std::string>(const FormulaSite&, std::string_view)>;

struct ShiftOutcome {
  bool validations_changed = false;
  bool autofilter_changed = false;
  // The source parts of the loaded tables the edit removed.
  std::vector<std::string> dropped_table_parts;
};

ShiftOutcome shift_sheet_entry(SheetEntry& entry, const ShiftEdit& edit, FormulaShift formulas);
struct StagedSheetFormulas {
  Sheet::StagedFormulas cells;
  std::optional<std::vector<Table>> tables;  // none: no side table to change
  std::optional<std::vector<DataValidation>> data_validations;
  std::optional<std::vector<SheetDefinedName>> defined_names;
};
StagedSheetFormulas stage_sheet_formulas(const SheetEntry& entry, FormulaShift formulas, ShiftOutcome& outcome);
void commit_sheet_formulas(SheetEntry& entry, StagedSheetFormulas& staged) noexcept;

// The formula texts of every sheet of the workbook but `except`, staged
// aside through `formulas(host key, site, text)`; the keys of the sheets
// whose validation formulas change. commit() swaps them all in.
using HostFormulaShift =
    absl::FunctionRef<std::optional<std::string>(const std::string& host, const FormulaSite&, std::string_view)>;
struct StagedWorkbookFormulas {
  std::vector<std::pair<SheetEntry*, StagedSheetFormulas>> sheets;
  std::set<std::string> validations_changed;
  void commit() noexcept {
    for (auto& [entry, staged] : sheets) commit_sheet_formulas(*entry, staged);
  }
};
StagedWorkbookFormulas stage_workbook_formulas(Vm& vm, std::optional<std::string_view> except,
                                               HostFormulaShift formulas);
std::optional<FilterColumn> rebase_filter_column(const FilterColumn& column, std::uint32_t old_first,
                                                 std::uint32_t new_first, const ShiftEdit& edit);
bool shift_table(Table& table, const ShiftEdit& edit);

}  // namespace quarvid
