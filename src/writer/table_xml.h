// Table parts of a save. A table created since loading gets a new part
// written from the model; a table read from the source package keeps its
// part, patched with the changes recorded on it since loading.
//
//   std::string write_table_part(const Table&, std::uint32_t id,
//                                const std::vector<std::string>& column_names)
//     The whole text of a new part; `id` is its number and the table's id.
//   std::string patch_table_part(std::string_view text, const std::vector<TableEdit>& edits)
//     The kept part's text with the change list applied in order.
//   std::optional<std::uint32_t> parse_table_part_number(std::string_view entry_name)
//     N of "xl/tables/table{N}.xml" (digits, optional '+', 32-bit).
//   std::map<std::string, const std::vector<TableEdit>*> collect_table_part_edits(const Vm&)
//     kept part name -> the change list of its table (tables with changes only).
//   std::vector<std::string> table_column_names(const Table&, const Sheet*)
//     The names a table part carries: one per column of the table's range,
//     each the text of its header cell when the table has a header row and
//     the cell holds text (not a formula's), else the model's name of that column, else
//     "Column{k}"; made unique ignoring case by appending 2, 3, ... The
//     worksheet writer may use them for header cells that hold no text.
//   Result<TableParts> write_table_parts(const Vm&, const std::map<std::string, std::string>* source_entries)
//     Every table part that differs from the source package (`source_entries`
//     null: no source package): new parts for the tables without a source
//     part (sheets in workbook order, tables in list order) and the
//     replacement texts of kept parts, patched with their change lists and
//     brought in line with the model. Fails only when a source already uses
//     table number 4294967295.
//
// What every written part guarantees: as many tableColumn elements as the
// range is wide, their names equal to the header texts and unique; table
// names and display names unique in the workbook (ignoring case; a new table
// or a later duplicate gets "_2", "_3", ...); new part numbers and ids above
// every part number and every table id of the source package, so they never
// collide with a kept part.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"
#include "vm/table.h"
#include "vm/vm.h"

namespace quarvid {

std::string write_table_part(const Table& table, std::uint32_t id, const std::vector<std::string>& column_names);
std::string patch_table_part(std::string_view text, const std::vector<TableEdit>& edits);
std::optional<std::uint32_t> parse_table_part_number(std::string_view entry_name);
std::map<std::string, const std::vector<TableEdit>*> collect_table_part_edits(const Vm& vm);
std::vector<std::string> table_column_names(const Table& table, const Sheet* sheet);

struct NewTablePart {
  std::string sheet_key;
  std::size_t table_index = 0;  // in the sheet's table list
  std::string part_name;        // "xl/tables/table{N}.xml"
  std::uint32_t id = 0;         // N
  std::string text;
};

struct TableParts {
  std::vector<NewTablePart> new_parts;
  std::map<std::string, std::string> patched;  // kept part name -> replacement text
};

Result<TableParts> write_table_parts(const Vm& vm, const std::map<std::string, std::string>* source_entries);

}  // namespace quarvid
