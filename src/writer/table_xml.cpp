#include "writer/table_xml.h"

#include <algorithm>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "types/flat_map.h"

#include "formula/file_prefixes.h"
#include "reader/workbook_parts.h"
#include "types/number_text.h"
#include "types/numbered_names.h"
#include "types/unicode.h"
#include "writer/filter_validation_xml.h"
#include "writer/position_edits.h"
#include "writer/replay_shifts.h"
#include "writer/source_view.h"
#include "writer/style_sheet_text.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_well_formed.h"

namespace quarvid {
namespace {

constexpr std::string_view kTablePrefix = "xl/tables/table";
constexpr std::string_view kXmlSuffix = ".xml";

const std::vector<std::string>& table_child_order() {
  static const std::vector<std::string> kOrder{"autoFilter", "sortState", "tableColumns", "tableStyleInfo"};
  return kOrder;
}

std::string decimal(std::uint64_t n) {
  std::string out;
  append_decimal(out, n);
  return out;
}

// Ids for new columns of a table part: above the largest id its columns
// hold or, once that reaches the top, the free ones from 1 up. Built once
// per part, so that adding n columns takes n steps, not n scans.
class ColumnIds {
 public:
  explicit ColumnIds(const std::vector<std::string>& columns) {
    for (const std::string& c : columns) {
      if (const auto id = element_id_u32(c)) {
        largest_ = std::max(largest_, *id);
        used_.insert(*id);
      }
    }
  }
  std::uint32_t next() {
    if (largest_ < std::numeric_limits<std::uint32_t>::max()) return ++largest_;
    while (used_.contains(gap_)) ++gap_;
    used_.insert(gap_);
    return gap_;
  }

 private:
  std::uint32_t largest_ = 0;
  std::uint32_t gap_ = 1;
  FlatSet<std::uint32_t> used_;
};

std::string new_column(std::uint32_t id, std::string_view name) {
  std::string out = "<tableColumn id=\"";
  append_decimal(out, std::uint64_t{id});
  out.append("\"");
  append_xml_attribute(out, "name", name);
  out.append("/>");
  return out;
}

std::string columns_block(const std::vector<std::string>& columns) {
  std::string out = "<tableColumns count=\"";
  append_decimal(out, static_cast<std::uint64_t>(columns.size()));
  out.append("\">");
  for (const std::string& c : columns) out.append(c);
  out.append("</tableColumns>");
  return out;
}

std::vector<std::string> kept_columns(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view c : collect_child_elements(text, "tableColumns", "tableColumn")) out.emplace_back(c);
  return out;
}

std::string with_columns(std::string_view text, const std::vector<std::string>& columns) {
  return upsert_child_with_content(text, "tableColumns", table_child_order(), columns_block(columns));
}

// The autoFilter element with the filterColumn at `offset` dropped and
// `added` appended; the text unchanged without an autoFilter.
std::string refilter(std::string_view text, std::uint32_t offset, const std::optional<FilterColumn>& added) {
  const auto kept = find_element_xml(text, "autoFilter");
  if (!kept) return std::string(text);
  const std::string ref = get_attribute(*kept, "ref").value_or("");
  std::string children;
  for (const std::string_view child : collect_child_elements(text, "autoFilter", "filterColumn")) {
    const auto col_id = get_attribute(child, "colId");
    const auto id = col_id ? parse_whole_number<std::uint32_t>(*col_id) : std::nullopt;
    if (id && *id == offset) continue;
    children.append(child);
  }
  if (added) children.append(write_filter_column_xml(*added));
  return upsert_child_with_content(text, "autoFilter", table_child_order(),
                                   rebuild_autofilter_tag(*kept, ref, children));
}

bool is_column_edit(const TableEdit& edit) {
  return std::holds_alternative<TableEditAddColumn>(edit) || std::holds_alternative<TableEditRemoveColumn>(edit) ||
         std::holds_alternative<TableEditRenameColumn>(edit);
}

// A run of column additions, removals and renames applied to the column list read
// once and written back once: an edit inserting thousands of columns
// records one addition each, and re-reading the part for each would take
// time in the square of the width.
std::string apply_column_edits(std::string_view text, std::span<const TableEdit> run) {
  std::vector<std::string> elements = kept_columns(text);
  ColumnIds ids(elements);
  struct Column {
    std::optional<std::string> name;
    std::string element;
  };
  std::vector<Column> columns;
  columns.reserve(elements.size() + run.size());
  for (std::string& element : elements) {
    auto name = get_attribute(element, "name");
    columns.push_back({std::move(name), std::move(element)});
  }
  for (const TableEdit& edit : run) {
    if (const auto* add = std::get_if<TableEditAddColumn>(&edit)) {
      const std::size_t at = std::min<std::size_t>(add->position.value_or(columns.size()), columns.size());
      columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(at),
                     Column{add->name, new_column(ids.next(), add->name)});
    } else if (const auto* rename = std::get_if<TableEditRenameColumn>(&edit)) {
      // The element keeps its id, formulas and totals: only the name changes.
      if (rename->position < columns.size()) {
        Column& column = columns[rename->position];
        column.element = set_xml_attribute(column.element, "name", rename->name);
        column.name = rename->name;
      }
    } else {
      const std::string& name = std::get<TableEditRemoveColumn>(edit).name;
      std::erase_if(columns, [&](const Column& c) { return c.name == name; });
    }
  }
  elements.clear();
  elements.reserve(columns.size());
  for (Column& c : columns) elements.push_back(std::move(c.element));
  return with_columns(text, elements);
}

std::string apply_edit(std::string_view text, const TableEdit& edit) {
  return std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, TableEditDisplayName>) {
          return set_xml_attribute(text, "displayName", e.display_name);
        } else if constexpr (std::is_same_v<T, TableEditRef>) {
          return set_xml_attribute(text, "ref", format_range_ref(e.ref));
        } else if constexpr (std::is_same_v<T, TableEditTotalsRowShown>) {
          return set_xml_attribute(text, "totalsRowShown", e.shown ? "1" : "0");
        } else if constexpr (std::is_same_v<T, TableEditAutoFilterRef>) {
          const auto filter = find_element_xml(text, "autoFilter");
          if (!filter) return std::string(text);
          return upsert_child_with_content(text, "autoFilter", table_child_order(),
                                           set_xml_attribute(*filter, "ref", format_range_ref(e.ref)));
        } else if constexpr (std::is_same_v<T, TableEditStyle>) {
          const auto info = find_element_xml(text, "tableStyleInfo");
          std::string element;
          if (info) {
            element = set_xml_attribute(*info, "name", e.style_name);
          } else {
            element = "<tableStyleInfo";
            append_xml_attribute(element, "name", e.style_name);
            element.append("/>");
          }
          return upsert_child_with_content(text, "tableStyleInfo", table_child_order(), element);
        } else if constexpr (std::is_same_v<T, TableEditAddColumn> || std::is_same_v<T, TableEditRemoveColumn> ||
                             std::is_same_v<T, TableEditRenameColumn>) {
          return apply_column_edits(text, std::span(&edit, 1));
        } else if constexpr (std::is_same_v<T, TableEditRowCounts>) {
          std::string out = set_xml_attribute(text, "headerRowCount", decimal(e.header_rows));
          out = set_xml_attribute(out, "totalsRowCount", decimal(e.totals_rows));
          // A filter needs the header row its buttons stand in.
          if (e.header_rows == 0) out = upsert_child_element(out, "autoFilter", std::nullopt);
          return out;
        } else if constexpr (std::is_same_v<T, TableEditSetFilterColumn>) {
          FilterColumn column;
          column.col_offset = e.col_offset;
          column.criterion = e.criterion;
          return refilter(text, e.col_offset, column);
        } else {
          static_assert(std::is_same_v<T, TableEditRemoveFilterColumn>);
          return refilter(text, e.col_offset, std::nullopt);
        }
      },
      edit);
}

std::uint64_t table_width(const CellRange& ref) {
  if (ref.c2 < ref.c1) return 0;
  return std::min<std::uint64_t>(std::uint64_t{ref.c2} - ref.c1 + 1, kMaxSheetColumns);
}

// A table's name and display name made unique in the workbook. They stay
// one name when they were one.
std::pair<std::string, std::string> claim_table_names(const std::string& name, const std::string& display,
                                                      NumberedNames& used) {
  std::string final_display = used.claim(display, "_");
  if (caseless_equal(name, display)) {
    return {final_display == display ? name : final_display, final_display};
  }
  return {used.claim(name, "_"), final_display};
}

// A column's name as the application means it: "_xHHHH_" escapes decoded.
std::string decoded_name(std::string_view column) {
  std::string out;
  if (const auto name = get_attribute(column, "name")) append_decoded_cell_text(out, *name);
  return out;
}

// A part's columns brought in line with the model: one column per column of
// the range, named as `names`.
std::string with_conformed_columns(std::string text, const std::vector<std::string>& names) {
  std::vector<std::string> columns = kept_columns(text);
  bool changed = columns.size() != names.size();
  if (columns.size() > names.size()) columns.resize(names.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (decoded_name(columns[k]) != names[k]) {
      columns[k] = set_xml_attribute(columns[k], "name", names[k]);
      changed = true;
    }
  }
  ColumnIds ids(columns);
  for (std::size_t k = columns.size(); k < names.size(); ++k) columns.push_back(new_column(ids.next(), names[k]));
  if (changed) text = with_columns(text, columns);
  return text;
}

// A kept part brought in line with the model: its columns, and the table's
// final names.
std::string conform_kept_part(std::string text, const std::vector<std::string>& names,
                              NumberedNames& used_table_names) {
  const std::string name = get_attribute(text, "name").value_or("");
  const std::string display = get_attribute(text, "displayName").value_or(name);
  const auto [final_name, final_display] = claim_table_names(name, display, used_table_names);
  if (final_display != display) text = set_xml_attribute(text, "displayName", final_display);
  if (final_name != name) text = set_xml_attribute(text, "name", final_name);
  return with_conformed_columns(std::move(text), names);
}

// A column's calculated-column formula as a save writes it: a loaded one
// with the prefixes its file gave its names.
std::optional<std::string> written_calculated_formula(const TableColumn& column) {
  const std::optional<std::string>& formula = column.calculated_column_formula;
  if (!formula || !column.calculated_column_file_spelling) return formula;
  std::string out;
  append_formula_spelt_as(out, *formula, *column.calculated_column_file_spelling);
  return out;
}

// The kept columns' calculated-column formulas as the model holds them: a
// row or column edit rewrites their references there. Columns pair up by
// position when the part lists one per model column.
std::string with_calculated_formulas(std::string text, const Table& table) {
  std::vector<std::string> columns = kept_columns(text);
  if (columns.size() != table.columns.size()) return text;
  bool changed = false;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::optional<std::string> formula = written_calculated_formula(table.columns[k]);
    if (!formula) continue;
    auto next = replace_element_texts(columns[k], "calculatedColumnFormula",
                                      [&](const std::string& old) -> std::optional<std::string> {
                                        if (old == *formula) return std::nullopt;
                                        return *formula;
                                      });
    if (!next) continue;
    columns[k] = std::move(*next);
    changed = true;
  }
  return changed ? with_columns(text, columns) : text;
}

// The totals row formulas of a kept part through the edits since loading
// (the model holds no such text; calculated columns it holds and rewrites),
// on the sheet that holds the table, a copy's after the copy was made.
std::string with_carried_totals(std::string text, const Vm& vm, const SheetEntry& entry, std::string_view loaded) {
  const std::optional<TextHost> host = sheet_text_host(vm, entry);
  if (!references_may_have_moved(vm) && !(host && host->is_copy())) return text;
  const std::string host_table = get_attribute(loaded, "displayName").value_or("");
  auto carried = replace_element_texts(text, "totalsRowFormula", [&](const std::string& formula) {
    return carry_formula_for_save(vm, formula, host ? *host : TextHost{}, host_table);
  });
  return carried ? std::move(*carried) : text;
}

// A copied table's new part, made from the part of the table it was copied
// from with the change records of both applied (the copy's names, id and
// columns set as the model has them); none when that part cannot serve: it
// is missing or damaged, or has parts of its own (a query table's), which a
// second table cannot share.
std::optional<std::string> copied_table_part(const Vm& vm, const SheetEntry& entry, const Table& table,
                                             const Table& named, std::uint32_t id,
                                             const std::map<std::string, std::string>* source_entries) {
  if (table.copied_part.empty() || !source_entries) return std::nullopt;
  const auto bytes = source_entries->find(table.copied_part);
  if (bytes == source_entries->end() || !is_well_formed_xml_document(bytes->second) ||
      source_entries->contains(relationships_entry_of(*source_entries, table.copied_part)))
    return std::nullopt;
  const std::string original = utf8_lossy_copy(bytes->second);
  std::string text = table.edits.empty() ? original : patch_table_part(original, table.edits);
  text = set_xml_attribute(text, "id", decimal(id));
  text = set_xml_attribute(text, "name", named.name);
  text = set_xml_attribute(text, "displayName", named.display_name);
  text = with_conformed_columns(std::move(text), table_column_names(table, &entry.cells));
  text = with_calculated_formulas(std::move(text), table);
  text = with_carried_totals(std::move(text), vm, entry, original);
  declare_default_namespace(text);
  return text;
}

// Whether `name` is `stem` followed by a number, as a column's name is
// numbered when another column bears the name its header gives.
bool numbered_from(std::string_view name, std::string_view stem) {
  if (stem.empty() || name.size() <= stem.size() || !name.starts_with(stem)) return false;
  const std::string_view number = name.substr(stem.size());
  return std::all_of(number.begin(), number.end(), is_ascii_digit);
}

}  // namespace

std::vector<std::string> table_column_names(const Table& table, const Sheet* sheet) {
  const std::uint64_t width = table_width(table.ref);
  std::vector<std::string> names;
  names.reserve(width);
  NumberedNames used;
  for (std::uint64_t k = 0; k < width; ++k) {
    std::string wanted;
    if (sheet && table.header_row_count > 0) {
      // A text header is the name; other values keep the model's name, whose
      // text the application derives from the cell's display. So does a
      // formula, whose value a recalculation may change after the write
      // that named the column.
      const Cell* cell = sheet->find(table.ref.r1, static_cast<std::uint32_t>(table.ref.c1 + k));
      if (cell && !cell->has_formula() && cell->value.is_str()) wanted = cell->value.as_str();
      // A name the model numbered where another column bore the header's
      // ("a2" under "a") stays the column's once that other name is free.
      if (k < table.columns.size() && numbered_from(table.columns[k].name, wanted)) wanted = table.columns[k].name;
    }
    if (wanted.empty() && k < table.columns.size()) wanted = table.columns[k].name;
    if (wanted.empty()) wanted = "Column" + decimal(k + 1);
    names.push_back(used.claim(std::move(wanted), ""));
  }
  return names;
}

std::string write_table_part(const Table& table, std::uint32_t id, const std::vector<std::string>& column_names) {
  const std::string ref = format_range_ref(table.ref);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<table ";
  const std::size_t root_attributes = out.size();
  out.append("xmlns=\"").append(kSpreadsheetNamespace).append("\" id=\"");
  append_decimal(out, std::uint64_t{id});
  out.append("\"");
  append_xml_attribute(out, "name", table.name);
  append_xml_attribute(out, "displayName", table.display_name);
  append_xml_attribute(out, "ref", ref);
  // A table whose header row an edit deleted keeps its column names without
  // one, and with it its filter (whose buttons stand in the header row).
  const bool header = table.header_row_count > 0;
  out.append(header ? " headerRowCount=\"1\"" : " headerRowCount=\"0\"");
  if (table.totals_row_count > 0) {
    out.append(" totalsRowCount=\"");
    append_decimal(out, std::uint64_t{table.totals_row_count});
    out.append("\"");
  }
  out.append(table.totals_row_shown ? " totalsRowShown=\"1\"" : " totalsRowShown=\"0\"");

  // A criterion for a column the range no longer has would name a column
  // that does not exist.
  const std::uint64_t width = table_width(table.ref);
  std::vector<std::string> columns_xml;
  for (const FilterColumn& column : table.autofilter_columns) {
    if (column.col_offset < width) columns_xml.push_back(write_filter_column_xml(column));
  }
  // A criterion kept as written may use a prefix its source part bound on
  // its root: this root binds the usual ones, and a column using another
  // is left out, as a kept fragment of a sheet is.
  std::vector<bool> unusable;
  out.append(missing_namespace_declarations(std::string_view(out).substr(root_attributes),
                                            std::vector<std::string_view>(columns_xml.begin(), columns_xml.end()),
                                            unusable));
  out.push_back('>');
  std::string filters;
  for (std::size_t i = 0; i < columns_xml.size(); ++i)
    if (!unusable[i]) filters.append(columns_xml[i]);
  if (header) {
    // Over the header and data rows (a totals row has no buttons).
    out.append("<autoFilter");
    append_xml_attribute(out, "ref", table.autofilter_ref ? format_range_ref(*table.autofilter_ref) : ref);
    if (filters.empty()) {
      out.append("/>");
    } else {
      out.append(">").append(filters).append("</autoFilter>");
    }
  }

  std::vector<std::string> columns;
  columns.reserve(column_names.size());
  for (std::size_t k = 0; k < column_names.size(); ++k) {
    std::string column = new_column(static_cast<std::uint32_t>(k + 1), column_names[k]);
    // What the model holds of a column's totals (a damaged part written
    // anew): its label or function; a custom function's formula it does not
    // hold, so that one is left out.
    if (k < table.columns.size()) {
      const TableColumn& held = table.columns[k];
      std::string totals;
      if (held.totals_row_label) append_xml_attribute(totals, "totalsRowLabel", *held.totals_row_label);
      if (held.totals_row_function && *held.totals_row_function != "custom")
        append_xml_attribute(totals, "totalsRowFunction", *held.totals_row_function);
      column.insert(column.size() - 2, totals);
    }
    // A calculated column the model holds (a copied sheet's table, a
    // damaged part written anew) keeps its formula.
    if (k < table.columns.size() && table.columns[k].calculated_column_formula) {
      column.resize(column.size() - 2);  // "/>"
      column.append("><calculatedColumnFormula>");
      append_xml_text(column, *written_calculated_formula(table.columns[k]));
      column.append("</calculatedColumnFormula></tableColumn>");
    }
    columns.push_back(std::move(column));
  }
  out.append(columns_block(columns));
  if (table.style_name) {
    out.append("<tableStyleInfo");
    append_xml_attribute(out, "name", *table.style_name);
    out.append(" showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" showColumnStripes=\"0\"/>");
  }
  out.append("</table>\n");
  return out;
}

std::string patch_table_part(std::string_view text, const std::vector<TableEdit>& edits) {
  std::string out(text);
  for (std::size_t i = 0; i < edits.size();) {
    if (!is_column_edit(edits[i])) {
      out = apply_edit(out, edits[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < edits.size() && is_column_edit(edits[end])) ++end;
    out = apply_column_edits(out, std::span(edits).subspan(i, end - i));
    i = end;
  }
  return out;
}

std::optional<std::uint32_t> parse_table_part_number(std::string_view entry_name) {
  if (entry_name.size() < kTablePrefix.size() + kXmlSuffix.size() || !entry_name.starts_with(kTablePrefix) ||
      !entry_name.ends_with(kXmlSuffix)) {
    return std::nullopt;
  }
  const std::string_view digits =
      entry_name.substr(kTablePrefix.size(), entry_name.size() - kTablePrefix.size() - kXmlSuffix.size());
  return parse_whole_number<std::uint32_t>(digits);
}

std::map<std::string, const std::vector<TableEdit>*> collect_table_part_edits(const Vm& vm) {
  std::map<std::string, const std::vector<TableEdit>*> out;
  for (const auto& [key, entry] : vm.entries()) {
    for (const Table& table : entry.tables) {
      if (!table.source_part.empty() && !table.edits.empty()) out.insert_or_assign(table.source_part, &table.edits);
    }
  }
  return out;
}

Result<TableParts> write_table_parts(const Vm& vm, const std::map<std::string, std::string>* source_entries) {
  TableParts out;
  // New numbers lie above every part number and every table id of the
  // source, so that neither a new part name nor a new id is taken (a part
  // name in another letter case is the same name).
  std::uint64_t last = 0;
  if (source_entries) {
    for (const auto& [name, bytes] : *source_entries) {
      if (const auto number = parse_table_part_number(ascii_lower(name))) last = std::max<std::uint64_t>(last, *number);
      if (ascii_istarts_with(name, "xl/tables/") && ascii_iends_with(name, kXmlSuffix)) {
        if (const auto id = element_id_u32(bytes)) last = std::max<std::uint64_t>(last, *id);
      }
    }
  }

  NumberedNames used_names;
  for (const std::string& key : vm.sheet_order()) {
    const SheetEntry* entry = vm.entry(key);
    if (!entry) continue;
    for (const Table& table : entry->tables) {
      if (table.source_part.empty()) continue;
      const std::string* bytes = nullptr;
      if (source_entries) {
        if (const auto it = source_entries->find(table.source_part); it != source_entries->end()) bytes = &it->second;
      }
      if (!bytes) {  // nothing to patch: the names are taken all the same
        claim_table_names(table.name, table.display_name, used_names);
        continue;
      }
      if (!is_well_formed_xml_document(*bytes)) {
        // A damaged part is not patched (its damage would be written again):
        // the table is written from the model under its part name.
        std::uint32_t id = 0;
        if (const auto source_id = element_id_u32(*bytes)) {
          id = *source_id;
        } else if (last < std::numeric_limits<std::uint32_t>::max()) {
          id = static_cast<std::uint32_t>(++last);
        } else {
          return fail("no table id is left for table '" + table.name + "'");
        }
        Table named = table;
        std::tie(named.name, named.display_name) = claim_table_names(table.name, table.display_name, used_names);
        out.patched.insert_or_assign(table.source_part,
                                     write_table_part(named, id, table_column_names(table, &entry->cells)));
        continue;
      }
      const std::string original = utf8_lossy_copy(*bytes);
      std::string text = table.edits.empty() ? original : patch_table_part(original, table.edits);
      text = conform_kept_part(std::move(text), table_column_names(table, &entry->cells), used_names);
      text = with_calculated_formulas(std::move(text), table);
      text = with_carried_totals(std::move(text), vm, *entry, original);
      declare_default_namespace(text);  // what was added is unprefixed
      if (text != *bytes) out.patched.insert_or_assign(table.source_part, std::move(text));
    }
  }

  for (const std::string& key : vm.sheet_order()) {
    const SheetEntry* entry = vm.entry(key);
    if (!entry) continue;
    for (std::size_t i = 0; i < entry->tables.size(); ++i) {
      const Table& table = entry->tables[i];
      if (!table.source_part.empty()) continue;
      if (last >= std::numeric_limits<std::uint32_t>::max()) {
        return fail("no table part number is left for table '" + table.name + "'");
      }
      const auto id = static_cast<std::uint32_t>(++last);
      Table named = table;
      std::tie(named.name, named.display_name) = claim_table_names(table.name, table.display_name, used_names);
      NewTablePart part;
      part.sheet_key = key;
      part.table_index = i;
      part.part_name = std::string(kTablePrefix) + decimal(id) + std::string(kXmlSuffix);
      part.id = id;
      std::optional<std::string> copied = copied_table_part(vm, *entry, table, named, id, source_entries);
      part.text = copied ? std::move(*copied) : write_table_part(named, id, table_column_names(table, &entry->cells));
      out.new_parts.push_back(std::move(part));
    }
  }
  return out;
}

}  // namespace quarvid
