/*
 * Turns rows of values into the XML of one sheet, in either of two formats. append_streamed_row
 * takes a row at a time and records in the caller's StreamedExtent how far the data reaches. The
 * head and tail are made from that record after the last row, then placed around the rows. Its
 * empty_text flag tells the caller that the package also needs the part streamed_shared_strings
 * makes.
 */
#include "stream/streamed_sheet.h"

#include <algorithm>
#include <cmath>

#include "types/cell_range.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "writer/ods_writer.h"
#include "writer/shared_strings.h"
#include "writer/worksheet_xml.h"
#include "xml/xml_out.h"

namespace quarvid {

namespace {

// The sheet's name in both formats: a fresh workbook's one sheet.
constexpr std::string_view kSheetName = "sheet1";

void append_cell_ref(std::string& out, std::uint32_t row, std::uint32_t col) {
  out.append(a1_column_letters(col));
  append_decimal(out, row);
}

// Leaves the cell's start tag open so that each case can add a type attribute. Cases that break
// share the closing at the end; those with another closing write it themselves and return.
void append_xlsx_cell(std::string& out, std::uint32_t row, std::uint32_t col, const Value& v, StreamedExtent& extent) {
  out.append("<c r=\"");
  append_cell_ref(out, row, col);
  out.push_back('"');
  switch (v.kind()) {
    case ValueKind::Integer:
      out.append("><v>");
      append_decimal(out, v.as_integer());
      break;
    case ValueKind::Date:
      if (const auto text = date_text_in_file(v.as_date(), 0)) {
        out.append(" t=\"inlineStr\"><is><t>").append(*text).append("</t></is></c>");
        return;
      }
      out.append("><v>");
      append_decimal(out, v.as_date());
      break;
    case ValueKind::Float:
      if (std::isfinite(v.as_float())) {
        out.append("><v>");
        append_float_text(out, v.as_float());
      } else {
        // NaN and infinities have no spelling a reader accepts as a number.
        out.append(" t=\"e\"><v>#NUM!");
      }
      break;
    case ValueKind::Boolean: out.append(" t=\"b\"><v>").push_back(v.as_boolean() ? '1' : '0'); break;
    case ValueKind::Error: out.append(" t=\"e\"><v>").append(error_kind_text(v.as_error())); break;
    case ValueKind::Str: {
      const std::string_view text = v.as_str();
      if (text.empty()) {
        extent.empty_text = true;
        // Index 0 is right because streamed_shared_strings puts the empty text alone in its table;
        // the flag set above makes close add that table.
        out.append(" t=\"s\"><v>0</v></c>");
        return;
      }
      // Leading or trailing white space survives a re-read only when marked.
      const bool preserve = trim_white_space(text).size() != text.size();
      out.append(preserve ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>");
      append_xml_text(out, text);
      out.append("</t></is></c>");
      return;
    }
    default: break;
  }
  out.append("</v></c>");
}

}  // namespace

StreamFormat stream_format_of(std::string_view path) {
  return to_lower(path).ends_with(".ods") ? StreamFormat::Ods : StreamFormat::Xlsx;
}

void append_streamed_row(std::string& out, StreamFormat format, const std::vector<Value>& values,
                         StreamedExtent& extent) {
  // Rows count from 1, and one without any value counts too. The extent changes at once, so a
  // caller that may still refuse the row passes a copy, as StreamWriterState::append does.
  const std::uint32_t row = ++extent.rows;
  extent.width = std::max(extent.width, static_cast<std::uint32_t>(values.size()));
  if (format == StreamFormat::Xlsx) {
    out.append("<row r=\"");
    append_decimal(out, row);
    out.append("\">");
  } else {
    out.append("<table:table-row>");
  }
  std::uint32_t empty_run = 0;
  for (std::uint32_t col = 1; col <= values.size(); ++col) {
    const Value* v = written_cell_value(values[col - 1]);
    if (!v || v->is_empty()) {
      ++empty_run;
      continue;
    }
    // Rows only rise, so assignment keeps the last; columns need the maximum. Values in D1, then
    // B2, give row 2 and column 4.
    extent.last_value_row = row;
    extent.last_value_col = std::max(extent.last_value_col, col);
    if (format == StreamFormat::Xlsx) {
      append_xlsx_cell(out, row, col, *v, extent);
    } else {
      // These cells carry no address, so a gap must be filled before the next value. For 7, Empty,
      // Empty, 9 the run is 0 before the 7 and 2 before the 9.
      append_ods_empty_cells(out, empty_run);
      append_ods_cell(out, *v);
    }
    empty_run = 0;
  }
  if (format == StreamFormat::Xlsx) {
    out.append("</row>\n");
  } else {
    // A row holds at least one cell, an empty one when it has no value.
    append_ods_empty_cells(out, empty_run);
    out.append("</table:table-row>\n");
  }
}

std::string streamed_sheet_head(StreamFormat format, const StreamedExtent& extent) {
  std::string out;
  if (format == StreamFormat::Ods) {
    out.append(ods_content_head());
    // With no rows the width is 0; one column is still declared, matching the one-cell row the
    // tail then adds.
    append_ods_table_start(out, kSheetName, std::max<std::uint32_t>(extent.width, 1));
    return out;
  }
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"");
  out.append(kSpreadsheetNamespace).append("\">\n");
  // The range starts at A1 wherever the first value is: a lone value in C2 gives A1:C2, one in A1
  // just A1. A sheet without values gets no dimension.
  if (extent.last_value_row != 0) {
    out.append("<dimension ref=\"A1");
    if (extent.last_value_row != 1 || extent.last_value_col != 1) {
      out.push_back(':');
      append_cell_ref(out, extent.last_value_row, extent.last_value_col);
    }
    out.append("\"/>\n");
  }
  out.append("<sheetData>\n");
  return out;
}

std::string streamed_shared_strings() {
  SharedStringTable table;
  table.add("");
  return write_shared_strings_xml(table);
}

std::string streamed_sheet_tail(StreamFormat format, const StreamedExtent& extent) {
  if (format == StreamFormat::Xlsx) return "</sheetData>\n</worksheet>\n";
  // A table holds at least one row.
  std::string out = extent.rows == 0 ? "<table:table-row><table:table-cell/></table:table-row>\n" : "";
  out.append(ods_table_end()).append(ods_content_tail());
  return out;
}

}  // namespace quarvid
