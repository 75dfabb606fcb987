// Creating and editing tables. Every change of a table is also recorded in
// its change list, which the package writer replays on the kept table part.
#include <algorithm>
#include <limits>

#include "types/flat_map.h"
#include "types/numbered_names.h"

#include "vm/edit_ops.h"
#include "vm/restore_on_throw.h"
#include "vm/sheet_areas.h"
#include "vm/vm.h"

namespace quarvid {

Result<Table*> find_table(SheetEntry* entry, std::string_view sheet_key, std::string_view name) {
  if (!entry || entry->tables.empty()) return fail("Sheet '" + std::string(sheet_key) + "' has no tables");
  for (Table& t : entry->tables)
    if (t.display_name == name || t.name == name) return &t;
  return fail("Table '" + std::string(name) + "' not found on sheet '" + std::string(sheet_key) + "'");
}

Status Vm::create_table(std::string_view sheet_key, const CellRange& range, const std::optional<std::string>& name,
                        const std::optional<std::string>& display_name,
                        const std::optional<std::string>& style_name) {
  if (!name && !display_name) return fail("create_table requires name or display_name");
  SheetEntry* e = entry(sheet_key);
  if (e) {
    for (const Table& t : e->tables)
      if (range.meets(t.ref)) return fail("table range overlaps an existing table on this sheet");
    QV_TRY(for_argument(check_table_area(*e, range, nullptr), "ref"));
  }
  // Two columns never share a name: a header another column's name already
  // took gets a number ("a", "a" name "a" and "a2"), as a save writes it;
  // an empty text names its column by its place ("Column2"), as a save does.
  std::vector<TableColumn> columns;
  if (range.c1 <= range.c2) {
    const Sheet* sheet = e ? &e->cells : nullptr;
    NumberedNames names;
    for (std::uint64_t c = range.c1; c <= range.c2; ++c) {
      const Value& v = sheet ? sheet->value_ref(range.r1, static_cast<std::uint32_t>(c)) : Value();
      if (v.is_empty()) return fail("table header row must have no blank cells");
      TableColumn column;
      std::string text = v.fmt();
      if (text.empty()) text = "Column" + std::to_string(c - range.c1 + 1);
      column.name = names.claim(std::move(text), "");
      columns.push_back(std::move(column));
    }
  }
  if (!e) return {};  // callers pass an existing sheet; nothing to attach to otherwise
  Table table;
  table.name = name ? *name : *display_name;
  table.display_name = display_name ? *display_name : *name;
  table.columns = std::move(columns);
  table.style_name = style_name;
  table.ref = range;
  table.autofilter_ref = range;
  table.header_row_count = 1;
  table.totals_row_count = 0;
  table.totals_row_shown = false;
  e->tables.push_back(std::move(table));
  return {};
}

}  // namespace quarvid
