#include "writer/ods_writer.h"

#include <cmath>
#include <optional>

#include "types/date_serial.h"
#include "types/interrupt_watch.h"
#include "types/number_text.h"
#include "types/value.h"
#include "vm/cell_key.h"
#include "vm/vm.h"
#include "writer/atomic_file.h"
#include "writer/save_workbook.h"
#include "writer/shared_strings.h"
#include "writer/sheet_bounds.h"
#include "xml/zip_writer.h"

namespace quarvid {

namespace {

constexpr std::string_view kMimeType = "application/vnd.oasis.opendocument.spreadsheet";

constexpr std::string_view kManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">\n"
    " <manifest:file-entry manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\" "
    "manifest:version=\"1.2\" manifest:full-path=\"/\"/>\n"
    " <manifest:file-entry manifest:media-type=\"text/xml\" manifest:full-path=\"content.xml\"/>\n"
    "</manifest:manifest>\n";

// Length of the UTF-8 sequence at text[i] when it is well formed and a legal
// XML character, else 0.
std::size_t legal_sequence(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  std::size_t n = 0;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

// Character data: the five entities; characters XML cannot carry become
// U+FFFD. With `paragraph`, white space is written the way a paragraph keeps
// it (runs of blanks as text:s, tabs as elements), and a line break ends the
// paragraph and starts the next.
void append_text(std::string& out, std::string_view text, bool paragraph) {
  std::size_t blanks = 0;
  auto flush_blanks = [&](bool literal_first) {
    if (blanks == 0) return;
    // A paragraph folds runs of blanks and drops them at its edges: the first
    // blank of an inner run stays literal, every other one is counted.
    std::size_t counted = blanks;
    if (literal_first) out.push_back(' '), --counted;
    if (counted == 1) out.append("<text:s/>");
    else if (counted > 1) out.append("<text:s text:c=\"").append(std::to_string(counted)).append("\"/>");
    blanks = 0;
  };
  bool at_start = true;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (paragraph && c == ' ') {
      ++blanks;
      ++i;
      continue;
    }
    if (paragraph && (c == '\n' || c == '\r')) {
      // Each line is a paragraph of its own, as applications write lines
      // (LibreOffice reads no line-break element in a cell). A line end
      // is a paragraph's edge: the blanks before it are all counted.
      flush_blanks(false);
      if (c == '\n' || i + 1 >= text.size() || text[i + 1] != '\n') {
        out.append("</text:p><text:p>");
        at_start = true;
      }
      ++i;
      continue;
    }
    flush_blanks(!at_start);
    at_start = false;
    const std::size_t n = legal_sequence(text, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    if (paragraph && c == '\t') {
      out.append("<text:tab/>");
      ++i;
      continue;
    }
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&apos;"); break;
      default: out.append(text.substr(i, n));
    }
    i += n;
  }
  flush_blanks(false);
}

void append_string_cell(std::string& out, std::string_view text) {
  out.append("<table:table-cell office:value-type=\"string\"><text:p>");
  append_text(out, text, true);
  out.append("</text:p></table:table-cell>");
}

void append_number_cell(std::string& out, double x) {
  if (!std::isfinite(x)) {
    append_string_cell(out, error_kind_text(ErrorKind::Num));
    return;
  }
  const std::string number = float_text(x);
  out.append("<table:table-cell office:value-type=\"float\" office:value=\"").append(number);
  out.append("\"><text:p>").append(number).append("</text:p></table:table-cell>");
}

void append_integer_cell(std::string& out, std::int64_t n) {
  const std::string text = std::to_string(n);
  out.append("<table:table-cell office:value-type=\"float\" office:value=\"").append(text);
  out.append("\"><text:p>").append(text).append("</text:p></table:table-cell>");
}

// A date before 1900 has no serial a reader would take for it: it goes as
// a date cell (one of a year before 1 as its text). Other dates are written
// as their serials.
void append_date_cell(std::string& out, std::int64_t serial) {
  if (serial >= 0) return append_integer_cell(out, serial);
  const std::string text = serial_to_date_text(serial);
  if (date_of_serial_before_1900(serial).year < 1) return append_string_cell(out, text);
  out.append("<table:table-cell office:value-type=\"date\" office:date-value=\"").append(text);
  out.append("\"><text:p>").append(text).append("</text:p></table:table-cell>");
}

}  // namespace

void append_ods_empty_cells(std::string& out, std::uint64_t count) {
  if (count == 0) return;
  if (count == 1) out.append("<table:table-cell/>");
  else out.append("<table:table-cell table:number-columns-repeated=\"").append(std::to_string(count)).append("\"/>");
}

void append_ods_cell(std::string& out, const Value& stored) {
  const Value* value = written_cell_value(stored);
  if (!value) {
    append_ods_empty_cells(out, 1);
    return;
  }
  switch (value->kind()) {
    case ValueKind::Integer: append_integer_cell(out, value->as_integer()); break;
    case ValueKind::Date: append_date_cell(out, value->as_date()); break;
    case ValueKind::Float: append_number_cell(out, value->as_float()); break;
    case ValueKind::Str: append_string_cell(out, value->as_str()); break;
    case ValueKind::Boolean:
      out.append(value->as_boolean()
                     ? "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"><text:p>TRUE"
                     : "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"><text:p>FALSE");
      out.append("</text:p></table:table-cell>");
      break;
    case ValueKind::Error: append_string_cell(out, error_kind_text(value->as_error())); break;
    default: append_ods_empty_cells(out, 1);
  }
}

std::string_view ods_content_head() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">\n"
         "<office:body><office:spreadsheet>\n";
}

std::string_view ods_content_tail() { return "</office:spreadsheet></office:body>\n</office:document-content>\n"; }

void append_ods_table_start(std::string& out, std::string_view name, std::uint64_t columns) {
  out.append("<table:table table:name=\"");
  append_text(out, name, false);
  out.append("\">\n");
  out.append("<table:table-column");
  if (columns > 1) out.append(" table:number-columns-repeated=\"").append(std::to_string(columns)).append("\"");
  out.append("/>\n");
}

std::string_view ods_table_end() { return "</table:table>\n"; }

namespace {

void append_empty_rows(std::string& out, std::uint64_t count, std::uint64_t columns) {
  if (count == 0) return;
  out.append("<table:table-row");
  if (count > 1) out.append(" table:number-rows-repeated=\"").append(std::to_string(count)).append("\"");
  out.append(">");
  append_ods_empty_cells(out, columns);
  out.append("</table:table-row>\n");
}

// The text goes to `take` a piece at a time, each ending after a row.
Status append_table(std::string& out, const std::string& name, const Sheet& sheet, const PartPieceSink& take) {
  // A cell the sheet has no place for fails the save, naming the first in
  // (row, column) order, found in the same pass as the widest row.
  std::uint64_t columns = 1;
  std::optional<std::uint64_t> outside;
  // The host may stop the save every few thousand cells, and at each piece.
  std::uint64_t turn = 0;
  Status go_on;
  sheet.for_each_cell_unordered([&](std::uint32_t row, std::uint32_t col, const Cell&) {
    if (!go_on || !(go_on = interrupt_every(turn++))) return;
    if (!cell_fits_sheet(row, col)) {
      const std::uint64_t key = pack_cell_key(row, col);
      if (!outside || key < *outside) outside = key;
    }
    columns = std::max<std::uint64_t>(columns, col);
  });
  QV_TRY(go_on);
  if (outside) return fail(outside_sheet_message(name, key_row(*outside), key_col(*outside)));
  append_ods_table_start(out, name, columns);
  std::uint64_t next_row = 1;
  Sheet::RowCursor rows = sheet.row_cursor();
  if (rows.at_end()) append_empty_rows(out, 1, 1);
  for (; !rows.at_end(); rows.next()) {
    if (out.size() >= kPartPieceBytes) {
      QV_TRY(take(out));
      out.clear();
    }
    const std::uint32_t row = rows.row();
    append_empty_rows(out, row - next_row, columns);
    out.append("<table:table-row>");
    std::uint64_t next_col = 1;
    for (const StoredCell& c : rows.cells()) {
      append_ods_empty_cells(out, c.col - next_col);
      append_ods_cell(out, c.cell.value);
      next_col = std::uint64_t{c.col} + 1;
    }
    out.append("</table:table-row>\n");
    next_row = std::uint64_t{row} + 1;
  }
  out.append(ods_table_end());
  return {};
}

}  // namespace

Status write_ods_content_xml(const Vm& vm, const PartPieceSink& take) {
  std::string out(ods_content_head());
  out.reserve(kPartPieceBytes + 4096);
  for (const std::string& key : vm.sheet_order()) {
    const SheetEntry* entry = vm.entry(key);
    if (!entry) continue;
    const std::string& name = entry->source && entry->source->name ? *entry->source->name : key;
    QV_TRY(append_table(out, name, entry->cells, take));
  }
  out.append(ods_content_tail());
  return take(out);
}

Result<std::string> write_ods_content_xml(const Vm& vm) {
  std::string whole;
  QV_TRY(write_ods_content_xml(vm, [&](std::string& piece) {
    whole.append(piece);
    return Status{};
  }));
  return whole;
}

Result<std::string> build_ods_package(const Vm& vm) {
  ZipWriter zip;
  QV_TRY(zip.add("mimetype", std::string(kMimeType), ZipWriter::Method::Stored));
  QV_TRY(zip.add("META-INF/manifest.xml", std::string(kManifest), ZipWriter::Method::Deflate,
                 kPackageDeflateLevel));
  // The content goes into the archive piece by piece, compressed as it is
  // written; between two pieces the host may stop the save.
  const auto add_piece = [&](std::string& piece) -> Status {
    QV_TRY(interrupt_point());
    return zip.write(piece);
  };
  QV_TRY(zip.begin("content.xml", kPackageDeflateLevel));
  QV_TRY(write_ods_content_xml(vm, add_piece));
  zip.end();
  return zip.finish();
}

Status save_ods(const Vm& vm, const std::string& path) {
  QV_ASSIGN_OR_RETURN(auto bytes, build_ods_package(vm));
  return write_file_atomically(path, bytes);
}

}  // namespace quarvid
