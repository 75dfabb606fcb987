#include "vm/structure/table_edit.h"

#include <algorithm>

#include "formula/rewrite.h"
#include "types/unicode.h"
#include "vm/structure/sheet_shift.h"
#include "vm/structure/table_names.h"
#include "vm/structure/table_refs.h"

namespace quarvid {

namespace {

// What the request does to the table's references; none when it renames
// nothing and removes no column, or when a column to remove is unknown (the
// edit then refuses the request itself).
std::optional<TableFate> fate_of_request(const Table& table, const TableEditRequest& request) {
  TableFate fate{table.display_name, false, std::nullopt, {}};
  if (request.display_name && *request.display_name != table.display_name) fate.new_name = *request.display_name;
  if (!request.remove_columns.empty()) {
    for (const TableColumn& column : table.columns) fate.columns.push_back(TableFate::Column{column.name, false, std::nullopt});
    for (const std::string& name : request.remove_columns) {
      // The first column of that name not yet taken, as the edit removes them.
      const auto it = std::find_if(fate.columns.begin(), fate.columns.end(),
                                   [&](const TableFate::Column& c) { return !c.removed && c.name == name; });
      if (it == fate.columns.end()) return std::nullopt;
      it->removed = true;
    }
  }
  if (!fate.new_name && fate.columns.empty()) return std::nullopt;
  return fate;
}

}  // namespace

Status create_table_checked(Vm& vm, std::string_view ref, const std::optional<std::string>& sheet,
                            const std::optional<std::string>& name, const std::optional<std::string>& display_name,
                            const std::optional<std::string>& style_name) {
  QV_ASSIGN_OR_RETURN(const CellRange range, parse_grid_range_arg(ref, "ref"));
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  if (!name && !display_name) return fail("create_table requires name or display_name");
  if (name) QV_TRY(for_argument(check_table_name(vm, *name), "name"));
  if (display_name) QV_TRY(for_argument(check_table_name(vm, *display_name), "display_name"));
  return vm.create_table(key, range, name, display_name, style_name);
}

Status edit_table_checked(Vm& vm, std::string_view name, const std::optional<std::string>& sheet,
                          const std::optional<std::string>& ref_text, TableEditRequest request) {
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  if (ref_text) {
    QV_ASSIGN_OR_RETURN(request.ref, parse_grid_range_arg(*ref_text, "ref"));
  }
  QV_ASSIGN_OR_RETURN(Table* const table, find_table(vm.entry(key), key, name));
  if (request.display_name) QV_TRY(for_argument(check_table_name(vm, *request.display_name, table), "display_name"));
  const std::optional<TableFate> fate = fate_of_request(*table, request);
  if (!fate) return vm.edit_table(key, name, request);

  const std::span<const TableFate> fates(&*fate, 1);
  FormulaTextEdit texts(vm, "cannot edit table '" + std::string(name) + "'");
  StagedWorkbookFormulas staged = stage_workbook_formulas(
      vm, std::nullopt, [&](const std::string& host, const FormulaSite& site, std::string_view text) {
        if (texts.failed() || !may_name_tables(text, fates)) return std::optional<std::string>{};
        const std::string_view host_table =
            site.kind == FormulaSite::Kind::CalculatedColumn ? site.table
            : site.kind == FormulaSite::Kind::Cell          ? table_holding(vm.entry(host), site.row, site.col)
                                                            : std::string_view{};
        return texts.stored(host, site, text, rewrite_table_refs(text, host_table, fates));
      });
  QV_TRY(texts.status());
  std::vector<TableFate> recorded;
  if (!table->source_part.empty()) recorded.push_back(*fate);
  vm.changes.table_fates.reserve(vm.changes.table_fates.size() + recorded.size());

  // The new texts go in first (the table's calculated columns among them),
  // then the edit; committing again swaps the old texts back, so a refused
  // or failed edit leaves every text as it was.
  staged.commit();
  Status done;
  try {
    done = vm.edit_table(key, name, request);
  } catch (...) {
    staged.commit();
    throw;
  }
  if (!done) {
    staged.commit();
    return done;
  }
  vm.changes.validations_changed.merge(staged.validations_changed);
  for (TableFate& f : recorded) vm.changes.table_fates.push_back(std::move(f));
  return {};
}

}  // namespace quarvid
