// The OpenDocument spreadsheet written for a target ending in ".ods": a
// mimetype entry (stored, first), a manifest and one content part holding
// every sheet's values, in tab order under the sheets' display names.
//
// Empty cells and rows are written with the repeat attributes, so the size
// of the content follows the stored cells, never the sheet's extent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/result.h"
#include "xml/xml_out.h"

namespace quarvid {

class Value;
class Vm;

// The content part in pieces, for a writer that produces a sheet's rows as
// they come: the text before the first table, a table's start (its name and
// the number of columns it declares), one cell (written as the saved value:
// an error as its text, NaN and infinities as "#NUM!"), a run of empty cells,
// a table's end and the text after the last table.
std::string_view ods_content_head();
void append_ods_table_start(std::string& out, std::string_view name, std::uint64_t columns);
void append_ods_cell(std::string& out, const Value& value);
void append_ods_empty_cells(std::string& out, std::uint64_t count);
std::string_view ods_table_end();
std::string_view ods_content_tail();

// The content part's text; fails naming a cell outside the sheet (row or
// column 0, or past the last row or column).
Result<std::string> write_ods_content_xml(const Vm& vm);
// The same text in pieces (xml/xml_out.h), each ending after a row; a sheet
// with a cell outside it fails before any of its rows is given.
Status write_ods_content_xml(const Vm& vm, const PartPieceSink& take);
// The whole archive.
Result<std::string> build_ods_package(const Vm& vm);
// Builds the archive and replaces the target with it in one step.
Status save_ods(const Vm& vm, const std::string& path);

}  // namespace quarvid
