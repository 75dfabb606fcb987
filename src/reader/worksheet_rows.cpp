/*
 * Turns a worksheet's XML events into one dense row per call. The event loop skips ahead to a row
 * start tag, settles the row's number, then feeds each event to the shared cell-event handler
 * until the end tag, when the collected cells are laid out by column. The number of the last
 * finished row carries over between calls, since a row without its own number depends on it. Once
 * a call yields a failure or the end, later calls yield no row.
 */
#include "reader/worksheet_rows.h"

#include "reader/worksheet_events.h"
#include "types/number_text.h"
#include "xml/chunked_xml_reader.h"
#include "xml/xml_text.h"

namespace quarvid {

namespace {

constexpr std::uint32_t kLastColumn = kMaxSheetColumns;

bool is_start(const XmlEvent& ev) { return ev.is_start_or_empty(); }

}  // namespace

std::string stream_row_limit_error() {
  return "worksheet row exceeds the streaming limit of " + std::to_string(kMaxStreamRowBytes) + " bytes";
}

struct WorksheetRowReader::Impl {
  Impl(ByteSource& source, const SharedStrings& strings)
      : xml(source, kMaxStreamRowBytes), events(strings.texts, no_formats, UINT64_MAX, /*row_mode=*/true) {}

  ChunkedXmlReader xml;
  // Declared before events, since members are built in declaration order and the constructor
  // passes this one to events.
  const std::vector<std::optional<std::uint32_t>> no_formats;
  worksheet_detail::WorksheetEvents events;
  std::uint32_t last_row = 0;  // a row element without a number follows this one
  bool spent = false;

  std::string row_name(std::uint32_t row) const { return "worksheet row " + std::to_string(row); }

  // With a row open, a size problem is reported as the row limit; outside one it concerns the
  // part, so the source's message is kept.
  Failure read_failure(const Failure& failure, std::optional<std::uint32_t> row) const {
    switch (xml.problem()) {
      case ChunkedXmlReader::Problem::InvalidUtf8:
        return Failure{ErrorCode::File,
                       (row ? row_name(*row) : std::string("worksheet part")) + " is not valid UTF-8"};
      case ChunkedXmlReader::Problem::TooLarge:
        if (row) return Failure{ErrorCode::File, stream_row_limit_error()};
        return Failure{ErrorCode::File, "worksheet part: " + failure.message};
      default: return recode(failure, ErrorCode::File);
    }
  }

  // The number of a row element: its r attribute, or the one after the
  // previous row when it has none (as the loader reads it).
  Result<std::uint32_t> row_number(std::string_view attr_text) {
    std::string scratch;
    const auto r = attribute_view(attr_text, "r", scratch);
    if (!r) {
      // Tested before adding one; with no row finished yet, last_row is 0 and the first unnumbered
      // row becomes 1.
      if (last_row >= kMaxSheetRows)
        return fail(ErrorCode::File, "worksheet row after row " + std::to_string(last_row) + " is beyond the last row (" +
                                         std::to_string(kMaxSheetRows) + ")");
      return last_row + 1;
    }
    // The number is not compared with last_row: after row 5, r="3" is accepted and an unnumbered
    // row after it is 4.
    const auto n = parse_whole_number<std::uint32_t>(*r);
    if (!n || *n == 0) return fail(ErrorCode::File, "worksheet row number does not read: " + std::string(*r));
    if (*n > kMaxSheetRows)
      return fail(ErrorCode::File, row_name(*n) + " is beyond the last row (" + std::to_string(kMaxSheetRows) + ")");
    return *n;
  }

  Result<WorksheetRow> finish_row(std::uint32_t number) {
    auto& cells = events.end_row();
    WorksheetRow row;
    row.number = number;
    std::uint32_t width = 0;
    for (const auto& [col, value] : cells) width = std::max(width, col);
    // Checked before the resize, so a stray column cannot size the vector.
    if (width > kLastColumn || events.column_overflow())
      return fail(ErrorCode::File, row_name(number) + " has a cell beyond the last column (" +
                                       std::to_string(kLastColumn) + ")");
    row.cells.resize(width);
    // Columns count from 1: cells in columns 2 and 5 give five values, with indexes 0, 2 and 3
    // left Empty. A repeated column keeps its later value.
    for (auto& [col, value] : cells) row.cells[col - 1] = std::move(value);
    last_row = number;
    return row;
  }

  Result<std::optional<WorksheetRow>> next() {
    if (spent) return std::optional<WorksheetRow>();
    auto r = read_row();
    // The failure is returned once; calls after it look like a normal end, so the caller must heed
    // the first.
    if (!r || !*r) spent = true;
    return r;
  }

  Result<std::optional<WorksheetRow>> read_row() {
    std::optional<std::uint32_t> row;  // the row being read
    std::uint64_t row_begin = 0;
    for (;;) {
      auto next = xml.next();
      if (!next) return fail(read_failure(next.error(), row));
      const XmlEvent& ev = *next;
      if (ev.kind == XmlEventKind::EndOfInput) {
        if (row) return fail(ErrorCode::File, "worksheet part ends inside " + row_name(*row));
        return std::optional<WorksheetRow>();
      }
      const std::string_view name = ev.kind == XmlEventKind::Text ? std::string_view() : local_name(ev.name);
      if (!row) {
        if (!is_start(ev) || name != "row") continue;  // everything outside the rows
        QV_ASSIGN_OR_RETURN(const std::uint32_t number, row_number(ev.attr_text));
        events.begin_row(number);
        if (ev.kind == XmlEventKind::EmptyTag) return finish_row(number);
        row = number;
        row_begin = xml.event_begin();
        continue;
      }
      // Counted from the start tag's first byte through the current event; exactly the limit still
      // passes.
      if (xml.event_end() - row_begin > kMaxStreamRowBytes) return fail(ErrorCode::File, stream_row_limit_error());
      if (ev.kind == XmlEventKind::EndTag && name == "row") return finish_row(*row);
      // Without this, a following row's cells would be gathered into the open one.
      if ((is_start(ev) && name == "row") ||
          (ev.kind == XmlEventKind::EndTag && (name == "sheetData" || name == "worksheet")))
        return fail(ErrorCode::File, row_name(*row) + " has no end tag");
      events.on_event(ev);
    }
  }
};

WorksheetRowReader::WorksheetRowReader(ByteSource& source, const SharedStrings& shared_strings)
    : impl_(std::make_unique<Impl>(source, shared_strings)) {}
WorksheetRowReader::~WorksheetRowReader() = default;

Result<std::optional<WorksheetRow>> WorksheetRowReader::next() { return impl_->next(); }
std::uint64_t WorksheetRowReader::offset() const { return impl_->xml.event_end(); }

}  // namespace quarvid
