/*
 * Renames table columns when a write changes the header cells that name them, and carries the new
 * names into the formula texts that use the old ones. HeaderRenames::stage works everything out
 * aside from the values the header cells will hold, swap exchanges that with the live tables and
 * formulas, and record then adds the change marks. Writes that can tell their values beforehand go
 * through write_following_headers, which swaps first and swaps back if the write fails.
 * follow_written_headers serves cells already written and undoes them if staging fails. A write
 * that meets no table header goes straight through.
 */
#include "vm/structure/table_headers.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "formula/recalc.h"
#include "formula/rewrite.h"
#include "types/conversions.h"
#include "types/shown_number.h"
#include "types/unicode.h"
#include "vm/structure/formula_text_edit.h"
#include "vm/structure/table_refs.h"

namespace quarvid {

namespace {

bool reaches(std::span<const CellRange> areas, std::uint32_t row, std::uint32_t col) {
  return std::any_of(areas.begin(), areas.end(), [&](const CellRange& a) { return a.contains(row, col); });
}

// Whether the areas reach a header cell of the table.
bool header_reached(const Table& table, std::span<const CellRange> areas) {
  // Without a header row the first row of the range holds no column names, and a reversed range
  // has no columns to meet.
  if (table.header_row_count == 0 || table.ref.c2 < table.ref.c1) return false;
  const std::uint32_t row = table.ref.r1;
  return std::any_of(areas.begin(), areas.end(), [&](const CellRange& a) {
    // The two column spans overlap when each starts no later than the other ends: a table over
    // columns 3 to 5 meets an area over 5 to 9, as 5 <= 5 and 3 <= 9.
    return a.r1 <= row && row <= a.r2 && a.c1 <= table.ref.c2 && table.ref.c1 <= a.c2;
  });
}

// The columns of the table that have a header cell: those of its range the
// model names.
std::uint64_t named_width(const Table& table) {
  if (table.ref.c2 < table.ref.c1) return 0;
  // The shorter of the two counts: three named columns over a range two columns wide give 2. The
  // guard above keeps the unsigned subtraction from wrapping.
  return std::min<std::uint64_t>(table.columns.size(), std::uint64_t{table.ref.c2} - table.ref.c1 + 1);
}

// What a header value names its column, or none for a generated name.
std::optional<std::string> header_text(const Value& v) {
  std::string text;
  switch (v.kind()) {
    case ValueKind::Float:
      // NaN and the infinities give no name, so the column gets a generated one.
      if (!std::isfinite(v.as_float())) return std::nullopt;
      text = value_to_text(Value::floating(shown_value(v.as_float())), ValueDialect::Formula);
      break;
    case ValueKind::Integer:
    case ValueKind::Str:
    case ValueKind::Boolean:
    case ValueKind::Date:
    case ValueKind::Error:
      text = value_to_text(v, ValueDialect::Formula);
      break;
    default:
      return std::nullopt;
  }
  // An empty text counts as no header, just like a blank cell.
  if (text.empty()) return std::nullopt;
  return text;
}

// Whether `name` is `stem` followed by a number of at least `first`, written
// without leading zeros.
bool numbered_form(std::string_view name, std::string_view stem, std::uint64_t first) {
  // The stem is compared byte for byte, case included, and at least one digit must follow it. With
  // stem "a" and first 2, "a2" and "a10" pass, while "a", "a1" and "a02" do not.
  if (!name.starts_with(stem) || name.size() == stem.size()) return false;
  const std::string_view digits = name.substr(stem.size());
  // At most 18 digits keep the number below 10^18, so the sum below cannot overflow 64 bits.
  if (digits[0] == '0' || digits.size() > 18) return false;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n >= first;
}

// The new name of each column of `table` whose header the write reaches and
// whose name changes (none for the others).
std::vector<std::optional<std::string>> new_column_names(const Table& table, std::span<const CellRange> areas,
                                                         HeaderValue after) {
  const std::uint32_t row = table.ref.r1;
  const std::uint64_t width = named_width(table);
  // Null stands both for a header the areas do not reach and for one `after` has no value for;
  // either way the column keeps its name.
  std::vector<const Value*> written(width, nullptr);
  for (std::uint64_t k = 0; k < width; ++k) {
    const auto col = static_cast<std::uint32_t>(table.ref.c1 + k);
    if (reaches(areas, row, col)) written[k] = after(row, col);
  }
  // The columns whose header stays keep their names; the others take theirs
  // left to right.
  FlatSet<std::string> taken;
  // Columns past the range's width have no header cell but still hold their names. All kept names
  // go in before any new one is chosen, so a rewritten header on the left cannot take the name of
  // an untouched column on its right.
  for (std::size_t k = 0; k < table.columns.size(); ++k)
    if (k >= width || written[k] == nullptr) taken.insert(caseless_key(table.columns[k].name));
  std::vector<std::optional<std::string>> out(table.columns.size());
  std::uint64_t next_generated = 1;
  for (std::size_t k = 0; k < width; ++k) {
    if (written[k] == nullptr) continue;
    const std::string& current = table.columns[k].name;
    // Lets a column keep the number it already has when the same header is written again. With
    // columns "a" and "a2" and "a" written to both, the first takes "a"; the second finds it
    // taken, but its "a2" is a free numbered form, so nothing is renamed.
    const auto keeps = [&](std::string_view stem, std::uint64_t first) {
      return numbered_form(current, stem, first) && !taken.contains(caseless_key(current));
    };
    std::string name;
    if (std::optional<std::string> text = header_text(*written[k])) {
      if (!taken.contains(caseless_key(*text))) {
        name = std::move(*text);
      } else if (keeps(*text, 2)) {
        name = current;
      } else {
        // Numbering starts at 2 because the bare text stands for the first: a second "a" becomes
        // "a2", or "a3" if "a2" is taken.
        std::uint64_t next = 2;
        name = claim_numbered_name(taken, *text, next);
      }
    } else if (keeps("Column", 1)) {
      name = current;
    } else {
      // The counter is shared by the whole table, so the search for a free number goes on from the
      // last one claimed.
      name = claim_numbered_name(taken, "Column", next_generated);
    }
    // Needed for the names taken as they are or kept; one from claim_numbered_name is already in
    // the set.
    taken.insert(caseless_key(name));
    // An exact comparison, unlike the caseless ones above: writing "VAL" over "Val" is a rename.
    if (name != current) out[k] = std::move(name);
  }
  return out;
}

// Whether a text may name the columns of a table in `fates`: a column is
// always named inside brackets, and by its table's name unless the text
// lies in that table (`host_table`).
bool may_name_columns(std::string_view text, std::string_view host_table, std::span<const TableFate> fates) {
  if (text.find('[') == std::string_view::npos) return false;
  std::string lowered;
  for (const TableFate& fate : fates) {
    // Inside its own table a formula can name a column without the table, so the search for the
    // table's name would miss it.
    if (!host_table.empty() && caseless_equal(host_table, fate.name)) return true;
    // ascii_lower below does not fold other letters, so such a name might not be found; the answer
    // is then yes, and the rewrite decides.
    if (!is_ascii(fate.name)) return true;
    // Folded, as names compare: "ſales[N]" names the table "Sales".
    if (lowered.empty()) lowered = caseless_key(text);
    // A plain substring search: "Sales2[N]" passes for the table "Sales" too. A needless yes costs
    // one rewrite attempt, a wrong no would leave an old name in a formula.
    if (lowered.find(ascii_lower(fate.name)) != std::string::npos) return true;
  }
  return false;
}

// "cannot rename column 'Val' of table 'Tbl' to 'Amount'", and how many more.
std::string rename_text(std::span<const TableFate> fates) {
  std::size_t count = 0;
  std::string first;
  for (const TableFate& fate : fates)
    for (const TableFate::Column& column : fate.columns) {
      if (!column.new_name) continue;
      // Only the first rename is spelled out; three renames end in " (and 2 more)".
      if (count++ == 0)
        first = "cannot rename column '" + column.name + "' of table '" + fate.name + "' to '" + *column.new_name + "'";
    }
  if (count > 1) first += " (and " + std::to_string(count - 1) + " more)";
  return first;
}

}  // namespace

// The name returned is already in `taken`, whose entries must be caseless keys. `next` stays on
// the number used, so a further call with the same counter finds it taken and moves on: with
// "column1" taken and `next` at 1, "Column" gives "Column2" and leaves `next` at 2.
std::string claim_numbered_name(FlatSet<std::string>& taken, std::string_view stem, std::uint64_t& next) {
  for (;; ++next) {
    std::string name(stem);
    name.append(std::to_string(next));
    if (taken.insert(caseless_key(name)).second) return name;
  }
}

// The pointer goes into entry.tables, so it does not outlast a change to that vector.
const Table* meets_table_header(const SheetEntry& entry, std::span<const CellRange> areas) {
  for (const Table& table : entry.tables)
    if (header_reached(table, areas)) return &table;
  return nullptr;
}

// Live names, cells and formulas stay as they are until swap. `after` must give the value a
// reached header cell will hold once the write is done, or null to leave its column alone. The
// result is empty when no name changes.
Result<HeaderRenames> HeaderRenames::stage(Vm& vm, std::string_view key, std::span<const CellRange> areas,
                                           HeaderValue after) {
  HeaderRenames out;
  SheetEntry* entry = vm.entry(key);
  if (entry == nullptr) return out;

  // The new names, table by table, and what they do to the references.
  std::vector<TableFate> fates;
  std::vector<std::size_t> renamed_tables;
  for (std::size_t i = 0; i < entry->tables.size(); ++i) {
    const Table& table = entry->tables[i];
    if (!header_reached(table, areas)) continue;
    std::vector<std::optional<std::string>> names = new_column_names(table, areas, after);
    if (std::none_of(names.begin(), names.end(), [](const auto& n) { return n.has_value(); })) continue;
    TableFate fate{table.display_name, false, std::nullopt, {}};
    fate.columns.reserve(table.columns.size());
    // Columns that keep their name are listed too, so that position k in the fate is position k in
    // the table; the loop that applies the names relies on it.
    for (std::size_t k = 0; k < table.columns.size(); ++k)
      fate.columns.push_back(TableFate::Column{table.columns[k].name, false, std::move(names[k])});
    fates.push_back(std::move(fate));
    // Runs parallel to `fates`: entry f is the position of that fate's table on the sheet.
    renamed_tables.push_back(i);
  }
  if (fates.empty()) return out;

  FormulaTextEdit texts(vm, rename_text(fates));
  StagedWorkbookFormulas staged = stage_workbook_formulas(
      vm, std::nullopt, [&](const std::string& host, const FormulaSite& site, std::string_view text) {
        // Once one text has failed the whole edit is refused, so the rest are passed over.
        if (texts.failed() || text.find('[') == std::string_view::npos) return std::optional<std::string>{};
        const std::string_view host_table = table_of_site(vm, host, site);
        if (!may_name_columns(text, host_table, fates)) return std::optional<std::string>{};
        return texts.stored(host, site, text, rewrite_table_refs(text, host_table, fates));
      });
  QV_TRY(texts.status());

  // The sheet's tables as staged (their calculated columns rewritten) take
  // the new names, each rename recorded for the kept table part.
  for (auto& [sheet, formulas] : staged.sheets) {
    if (sheet != entry) continue;
    // Copied only if the formula pass staged no tables; a staged list already holds rewritten
    // calculated columns, which a fresh copy would lose.
    if (!formulas.tables) formulas.tables = entry->tables;
    for (std::size_t f = 0; f < fates.size(); ++f) {
      Table& table = (*formulas.tables)[renamed_tables[f]];
      for (std::size_t k = 0; k < fates[f].columns.size(); ++k) {
        const std::optional<std::string>& name = fates[f].columns[k].new_name;
        if (!name) continue;
        table.columns[k].name = *name;
        table.edits.push_back(TableEditRenameColumn{static_cast<std::uint32_t>(k), *name});
      }
    }
  }
  out.loaded_fates_ = loaded_table_fates(entry->tables, fates);
  // Room is made here, where running out of memory can still be reported, because record is
  // noexcept and appends these fates.
  vm.changes.table_fates.reserve(vm.changes.table_fates.size() + out.loaded_fates_.size());
  out.formulas_ = std::move(staged);
  return out;
}

// Meant for after the swap and a successful write, since nothing here takes the marks back.
// Clearing the list keeps a second call from adding the fates twice.
void HeaderRenames::record(Vm& vm) noexcept {
  for (TableFate& fate : loaded_fates_) vm.changes.table_fates.push_back(std::move(fate));
  loaded_fates_.clear();
  vm.changes.validations_changed.merge(formulas_.validations_changed);
}

// `after` is asked before `write` runs, so it must answer from the values about to be written and
// not from the sheet.
Status write_following_headers(Vm& vm, std::string_view key, std::span<const CellRange> areas, HeaderValue after,
                               absl::FunctionRef<Status()> write) {
  const SheetEntry* entry = vm.entry(key);
  if (entry == nullptr || !meets_table_header(*entry, areas)) return write();
  QV_ASSIGN_OR_RETURN(HeaderRenames renames, HeaderRenames::stage(vm, key, areas, after));
  if (renames.empty()) return write();
  renames.swap();
  Status done;
  try {
    done = write();
  } catch (...) {
    // An exception leaves the old names in place, as a failed status does below; a second swap
    // reverses the first.
    renames.swap();
    throw;
  }
  if (!done) {
    renames.swap();
    return done;
  }
  renames.record(vm);
  return {};
}

Status follow_written_headers(Vm& vm, std::string_view key, std::span<const CellRange> areas, CellUndo& undo) {
  const SheetEntry* entry = vm.entry(key);
  if (entry == nullptr || !meets_table_header(*entry, areas)) return {};
  const Sheet& cells = entry->cells;
  // The cells are already written, so the sheet itself tells what each header now holds.
  Result<HeaderRenames> renames = HeaderRenames::stage(
      vm, key, areas, [&](std::uint32_t row, std::uint32_t col) { return &cells.value_ref(row, col); });
  if (!renames) {
    undo.undo();
    return fail(std::move(renames.error()));
  }
  renames->swap();
  renames->record(vm);
  return {};
}

Status put_cell_following_headers(Vm& vm, std::string_view key, std::uint32_t row, std::uint32_t col, Cell cell) {
  // The area is this one cell, so `after` can ignore its arguments. The cell is moved from only
  // inside the write, after staging has read its value.
  const CellRange here{row, col, row, col};
  return write_following_headers(
      vm, key, std::span(&here, 1), [&](std::uint32_t, std::uint32_t) { return &cell.value; },
      [&] { return vm.put_cell(key, row, col, std::move(cell)); });
}

Status write_value_block_following_headers(Vm& vm, std::string_view key, std::uint32_t top_row,
                                           std::uint32_t left_col, const std::vector<std::vector<Value>>& rows) {
  std::size_t widest = 0;
  // Rows may differ in length; the area takes the longest, and the lookup below answers for the
  // gaps.
  for (const auto& row : rows) widest = std::max(widest, row.size());
  const auto write = [&] { return vm.write_value_block(key, top_row, left_col, rows); };
  // A block that would leave the sheet is the write's to refuse.
  if (rows.empty() || widest == 0 || rows.size() > kMaxSheetRows || widest > kMaxSheetColumns ||
      top_row + std::uint64_t{rows.size()} - 1 > kMaxSheetRows ||
      left_col + std::uint64_t{widest} - 1 > kMaxSheetColumns)
    return write();
  // Both ends are inclusive: three rows from row 5 end at 5 + 3 - 1 = 7. The limits tested above
  // bound these sums before they are narrowed.
  const CellRange area{top_row, left_col, static_cast<std::uint32_t>(top_row + rows.size() - 1),
                       static_cast<std::uint32_t>(left_col + widest - 1)};
  return write_following_headers(
      vm, key, std::span(&area, 1),
      [&](std::uint32_t row, std::uint32_t col) -> const Value* {
        const std::vector<Value>& values = rows[row - top_row];
        // A column past the end of a short row gets null, so a header there keeps its name.
        return col - left_col < values.size() ? &values[col - left_col] : nullptr;
      },
      write);
}

Status write_value_block_following_headers(Vm& vm, std::string_view key, std::uint32_t top_row,
                                           std::uint32_t left_col, std::span<const Value> values,
                                           std::size_t width) {
  // A width of zero counts as no rows, which avoids the division and leaves the block to the plain
  // write.
  const std::size_t rows = width == 0 ? 0 : values.size() / width;
  const auto write = [&] { return vm.write_value_block(key, top_row, left_col, values, width); };
  if (rows == 0 || rows > kMaxSheetRows || width > kMaxSheetColumns ||
      top_row + std::uint64_t{rows} - 1 > kMaxSheetRows || left_col + std::uint64_t{width} - 1 > kMaxSheetColumns)
    return write();
  const CellRange area{top_row, left_col, static_cast<std::uint32_t>(top_row + rows - 1),
                       static_cast<std::uint32_t>(left_col + width - 1)};
  return write_following_headers(
      vm, key, std::span(&area, 1),
      [&](std::uint32_t row, std::uint32_t col) -> const Value* {
        // The values lie row after row: with the block at row 5, column 3 and width 4, the cell at
        // row 6, column 4 is value 1 * 4 + 1 = 5.
        return &values[std::size_t{row - top_row} * width + (col - left_col)];
      },
      write);
}

Status set_cell_formula_following_headers(Vm& vm, const FunctionTable& functions, std::uint32_t row,
                                          std::uint32_t col, const std::string& text) {
  const CellRange here{row, col, row, col};
  if (!meets_table_header(vm.active_entry(), std::span(&here, 1)))
    return set_cell_formula(vm, functions, row, col, text);
  // The cell is built before anything is written because the column's new name comes from its
  // value.
  QV_ASSIGN_OR_RETURN(Cell cell, formula_cell(vm, functions, row, col, text));
  return put_cell_following_headers(vm, vm.active_sheet_key(), row, col, std::move(cell));
}

}  // namespace quarvid
