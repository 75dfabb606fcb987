/*
 * Turns an edit to a sheet into a list of what becomes of its tables, and carries formula texts
 * through that list so that structured references keep up. The lists are worked out from the
 * tables' ranges and columns as they stand before the edit. A text is filtered cheaply, paired
 * with the table it lies in, and rewritten for the fates only after the edit's own rewrite.
 */
#include "vm/structure/table_refs.h"

#include "formula/rewrite.h"
#include "types/unicode.h"

namespace quarvid {

std::vector<TableFate> table_fates_of_shift(const SheetEntry& entry, const ShiftEdit& edit) {
  std::vector<TableFate> out;
  if (edit.changes_nothing()) return out;
  for (const Table& table : entry.tables) {
    if (!edit.range(table.ref)) {
      out.push_back(TableFate{table.display_name, true, std::nullopt, {}});
      continue;
    }
    if (edit.rows()) continue;
    // The k-th column stands at the range's first column plus k.
    TableFate fate{table.display_name, false, std::nullopt, {}};
    bool any = false;
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
      // Summed in 64 bits so that it cannot wrap. With c1 = 3 and three columns, deleting column 4
      // marks only k = 1 as removed.
      const std::uint64_t absolute = std::uint64_t{table.ref.c1} + k;
      const bool removed = absolute <= UINT32_MAX && !edit.index(static_cast<std::uint32_t>(absolute));
      fate.columns.push_back(TableFate::Column{table.columns[k].name, removed, std::nullopt});
      any |= removed;
    }
    // A table that merely moves gets no fate: its references hold names, not positions.
    if (any) out.push_back(std::move(fate));
  }
  return out;
}

std::vector<TableFate> table_fates_of_deleted_sheet(const SheetEntry& entry) {
  std::vector<TableFate> out;
  for (const Table& table : entry.tables) out.push_back(TableFate{table.display_name, true, std::nullopt, {}});
  return out;
}

std::vector<TableFate> loaded_table_fates(const std::vector<Table>& tables, const std::vector<TableFate>& fates) {
  std::vector<TableFate> out;
  for (const TableFate& fate : fates) {
    for (const Table& table : tables) {
      if (table.display_name != fate.name || !table.part_from_source()) continue;
      out.push_back(fate);
      break;
    }
  }
  return out;
}

bool may_name_tables(std::string_view text, std::span<const TableFate> fates) {
  if (fates.empty()) return false;
  // A bracket is enough without any table name, since "[@Col]" means the table around the cell.
  if (text.find('[') != std::string_view::npos) return true;
  // A table named alone ("SUM(Tbl)") matters only when it went or was renamed.
  const std::string lowered = ascii_lower(text);
  for (const TableFate& fate : fates) {
    if (!fate.deleted && !fate.new_name) continue;
    // ASCII lowering cannot match other letters across case, so a non-ASCII name lets every text
    // through: a needless read costs little, a missed reference would go stale.
    if (!is_ascii(fate.name) || lowered.find(ascii_lower(fate.name)) != std::string::npos) return true;
  }
  return false;
}

std::string_view table_holding(const SheetEntry* entry, std::uint32_t row, std::uint32_t col) {
  if (!entry) return {};
  for (const Table& table : entry->tables) {
    const CellRange& r = table.ref;
    if (r.r1 <= row && row <= r.r2 && r.c1 <= col && col <= r.c2) return table.display_name;
  }
  return {};
}

std::string_view table_of_site(const Vm& vm, std::string_view host, const FormulaSite& site) {
  switch (site.kind) {
    case FormulaSite::Kind::CalculatedColumn: return site.table;
    case FormulaSite::Kind::Cell: return table_holding(vm.entry(host), site.row, site.col);
    case FormulaSite::Kind::Validation:
    case FormulaSite::Kind::DefinedName: return {};
  }
  return {};
}

Result<std::optional<std::string>> then_follow_tables(Result<std::optional<std::string>> earlier,
                                                      std::string_view text, std::string_view host_table,
                                                      std::span<const TableFate> fates) {
  if (!earlier || fates.empty()) return earlier;
  // Views the string inside `earlier`, which must stay untouched until the rewrite returns.
  const std::string_view now = *earlier ? std::string_view(**earlier) : text;
  QV_ASSIGN_OR_RETURN(std::optional<std::string> followed, rewrite_table_refs(now, host_table, fates));
  if (followed) return followed;
  // The fates changed nothing, but the earlier rewrite may have, so its body is kept.
  return earlier;
}

}  // namespace quarvid
