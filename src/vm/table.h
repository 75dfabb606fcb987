// A table of a sheet, its columns, and the record of its changes since loading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "types/cell_range.h"
#include "vm/autofilter.h"

namespace quarvid {

// A column made or added through the model has only its name; the writer
// gives it an id when it writes the table part.
struct TableColumn {
  std::string name;
  std::optional<std::string> id;  // the id attribute in the source part
  std::optional<std::string> totals_row_function;
  std::optional<std::string> totals_row_label;
  std::optional<std::string> calculated_column_formula;  // raw, never evaluated
  // The file's text of that formula when it differs (its names carried
  // prefixes, which the model's text is without): a save spells the
  // formula's names so (append_formula_spelt_as).
  std::optional<std::string> calculated_column_file_spelling;
  bool operator==(const TableColumn&) const = default;
};

// The kinds of one recorded table change. The package writer replays a
// table's list, in order, on the kept table part.
struct TableEditDisplayName {
  std::string display_name;
  bool operator==(const TableEditDisplayName&) const = default;
};
struct TableEditRef {  // the table's range after the change
  CellRange ref;
  bool operator==(const TableEditRef&) const = default;
};
struct TableEditAutoFilterRef {  // the table filter's range after the change
  CellRange ref;
  bool operator==(const TableEditAutoFilterRef&) const = default;
};
struct TableEditStyle {
  std::string style_name;
  bool operator==(const TableEditStyle&) const = default;
};
struct TableEditTotalsRowShown {
  bool shown = false;
  bool operator==(const TableEditTotalsRowShown&) const = default;
};
struct TableEditAddColumn {
  std::string name;
  // The 0-based place among the columns; none: appended at the end.
  std::optional<std::uint32_t> position;
  bool operator==(const TableEditAddColumn&) const = default;
};
struct TableEditRemoveColumn {
  std::string name;
  bool operator==(const TableEditRemoveColumn&) const = default;
};
struct TableEditSetFilterColumn {
  FilterCriterion criterion;
  std::uint32_t col_offset = 0;
  bool operator==(const TableEditSetFilterColumn&) const = default;
};
struct TableEditRemoveFilterColumn {
  std::uint32_t col_offset = 0;
  bool operator==(const TableEditRemoveFilterColumn&) const = default;
};
// A row edit took the table's header row or its totals row: the new counts.
// A table without a header row has no filter.
struct TableEditRowCounts {
  std::uint32_t header_rows = 1;
  std::uint32_t totals_rows = 0;
  bool operator==(const TableEditRowCounts&) const = default;
};
// A write into the header row renamed a column: the column at the 0-based
// `position` among the columns takes `name` (by place, since several columns
// may trade names in one write).
struct TableEditRenameColumn {
  std::uint32_t position = 0;
  std::string name;
  bool operator==(const TableEditRenameColumn&) const = default;
};

// One change of a table since loading; the alternatives are in their fixed
// kind order.
using TableEdit = std::variant<TableEditDisplayName, TableEditRef, TableEditAutoFilterRef, TableEditStyle,
                               TableEditTotalsRowShown, TableEditAddColumn, TableEditRemoveColumn,
                               TableEditSetFilterColumn, TableEditRemoveFilterColumn, TableEditRowCounts,
                               TableEditRenameColumn>;

// A named rectangle of a sheet whose first row(s) hold the column names.
struct Table {
  std::string name;          // the legacy identifier
  std::string display_name;  // what structured references use; normally equal to name
  std::vector<TableColumn> columns;  // left to right
  std::optional<std::string> style_name;
  std::vector<FilterColumn> autofilter_columns;  // criteria of the table's own filter
  // The table part's entry name in the source package ("xl/tables/table1.xml");
  // empty for a table created since loading.
  std::string source_part;
  // A copied table whose source table's part the copy's part is made from
  // (copied, or copied from a copy): that part's entry name. Such a table
  // has no source part of its own (a save writes it a new one), and `edits`
  // holds what was recorded on the table copied before the copy, then on it.
  std::string copied_part;
  std::vector<TableEdit> edits;  // changes since loading, in order; only grows
  CellRange ref;                 // header and totals rows included
  std::optional<CellRange> autofilter_ref;  // none: the table has no filter
  std::uint32_t header_row_count = 1;
  std::uint32_t totals_row_count = 0;
  bool totals_row_shown = false;
  // A save makes its part from source text: its own kept part, or the part
  // of the table it was copied from.
  bool part_from_source() const { return !source_part.empty() || !copied_part.empty(); }
  bool operator==(const Table&) const = default;
};

// What an edit did to a table, as the structured references that name it
// ("Tbl[Col]", "Tbl[[A]:[C]]", "Tbl") see it: the table went, it took
// another name, some of its columns went, or some took other names.
struct TableFate {
  std::string name;  // the display name the references use before the edit
  bool deleted = false;
  std::optional<std::string> new_name;
  // Columns went or were renamed: every column the table had before the
  // edit, left to right, each with whether it went or the name it took.
  // Empty: no column changed.
  struct Column {
    std::string name;
    bool removed = false;
    std::optional<std::string> new_name;
    bool operator==(const Column&) const = default;
  };
  std::vector<Column> columns;
  bool operator==(const TableFate&) const = default;
};

}  // namespace quarvid
