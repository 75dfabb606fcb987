// Readers of the per-sheet features kept beside the cells: data validation
// rules, filter columns, and table parts. Each keeps the source text it was
// read from so that an unchanged record is written back exactly as read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/cell_range.h"

#include "vm/autofilter.h"
#include "vm/data_validation.h"
#include "vm/table.h"

namespace quarvid {

// The areas of a sqref attribute ("A1:B5 D3"); pieces that are no address are skipped.
std::vector<CellRange> read_sqref(std::string_view text);
// One <dataValidation> fragment; none when it holds no such element.
std::optional<DataValidation> read_data_validation(std::string_view fragment);
// One <filterColumn> fragment; none without a valid colId or a criterion.
std::optional<FilterColumn> read_filter_column(std::string_view fragment);
// The filter columns of the first autoFilter element of `xml`.
std::vector<FilterColumn> read_filter_columns(std::string_view xml);
// One table part; none without a table element that has a range. A range
// (of the table or its filter) outside the sheet fails, naming the part.
// `source_part` is the part's entry name in the package.
Result<std::optional<Table>> read_table_part(std::string_view xml, std::string source_part);

}  // namespace quarvid
