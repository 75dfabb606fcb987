// The OpenDocument reader: cell values and merged ranges of every table of
// content.xml. Formulas, styles and the other sheet settings are not read;
// the formula cells are counted, so that the caller can say their formulas
// were dropped.
//
// content.xml is tokenized as it inflates, never held whole: it holds every
// sheet, so it is the one part whose size follows the workbook's.
#include <algorithm>
#include <cmath>
#include <optional>

#include "reader/package_reader.h"
#include "reader/worksheet_reader.h"
#include "types/background_release.h"
#include "types/interrupt_watch.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "xml/chunked_xml_reader.h"
#include "xml/prefetched_source.h"
#include "xml/utf16_text.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/zip_entry_reader.h"

namespace quarvid {

namespace {

// Repetition may add at most this many cells to a file: a few bytes of
// hostile repeat counts must not make the reader allocate without bound.
constexpr std::uint64_t kMaxRepeatedOdsCells = 10'000'000;

// The failure of a file whose cell texts pass the budget of copied text
// (kMaxCopiedCellTextBytes) once what repeats in them is written out.
std::string repeated_text_error(std::string_view what_repeats) {
  return "OpenDocument cell texts exceed the maximum size (" + std::to_string(kMaxCopiedCellTextBytes) +
         " bytes) with their " + std::string(what_repeats) + " written out";
}

constexpr std::string_view kContentPart = "content.xml";

// "PT10H30M15.5S" (optionally with a day count) as a fraction of a day.
std::optional<double> iso_duration_days(std::string_view text) {
  text = trim_white_space(text);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() != 'P') return std::nullopt;
  text.remove_prefix(1);
  double seconds = 0;
  bool in_time = false;
  bool any = false;
  while (!text.empty()) {
    if (text.front() == 'T') {
      in_time = true;
      text.remove_prefix(1);
      continue;
    }
    std::size_t n = 0;
    while (n < text.size() && (is_ascii_digit(text[n]) || text[n] == '.')) ++n;
    if (n == 0 || n == text.size()) return std::nullopt;
    const auto number = parse_decimal_float(text.substr(0, n));
    if (!number) return std::nullopt;
    const char unit = text[n];
    if (unit == 'D' && !in_time) seconds += *number * 86400;
    else if (unit == 'H' && in_time) seconds += *number * 3600;
    else if (unit == 'M' && in_time) seconds += *number * 60;
    else if (unit == 'S' && in_time) seconds += *number;
    else return std::nullopt;
    any = true;
    text.remove_prefix(n + 1);
  }
  if (!any) return std::nullopt;
  return (negative ? -seconds : seconds) / 86400.0;
}

// A number attribute as LibreOffice reads one (a cell's value, and its
// boolean value when that is neither "true" nor "false"): the longest
// decimal number the text starts with, after white space (" 7", "1abc" and
// "1,5" read 7, 1 and 1); 0 when it starts with none or the number lies out
// of range ("abc", "", "inf", "1e999"), and so for an absent attribute.
double libreoffice_attribute_number(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r'))
    ++start;
  std::size_t end = start;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  std::size_t digits = 0;
  const auto take_digits = [&] {
    std::size_t n = 0;
    while (end < text.size() && is_ascii_digit(text[end])) ++end, ++n;
    return n;
  };
  digits += take_digits();
  if (end < text.size() && text[end] == '.') {
    ++end;
    digits += take_digits();
  }
  if (digits == 0) return 0;
  // An exponent counts only with its digits ("12e" is 12).
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent < text.size() && is_ascii_digit(text[exponent])) {
      end = exponent;
      take_digits();
    }
  }
  const auto x = parse_decimal_float(text.substr(start, end - start));
  return x && std::isfinite(*x) ? *x : 0;
}

struct PendingCell {
  std::uint32_t col = 0;
  std::uint32_t repeat = 1;
  std::string value_type;
  std::string value;
  std::string date_value;
  std::string time_value;
  std::string boolean_value;
  std::string string_value;
  bool formula = false;  // the cell carries table:formula
};

// A saturating, positive repeat or span count (1 when absent, unreadable or
// 0), from the attribute's value as written.
std::uint32_t count_of(std::optional<std::string_view> raw) {
  if (!raw) return 1;
  std::string scratch;
  std::string_view digits = unescape_xml_view(*raw, scratch);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 1;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 1;
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
  }
  return value == 0 ? 1 : static_cast<std::uint32_t>(value);
}

std::uint32_t count_attribute(std::string_view attrs, std::string_view name) {
  return count_of(find_raw_attribute(attrs, name));
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

class OdsReader {
 public:
  Result<OdsContents> run(ChunkedXmlReader& reader) {
    // A read the host stopped leaves the sheets read so far to a thread of
    // their own to free: the stopped load returns at once.
    ReleasedIfStopped release_when_stopped{sheets_};
    for (;;) {
      QV_ASSIGN_OR_RETURN(const XmlEvent ev, reader.next());
      if (ev.kind == XmlEventKind::EndOfInput) break;
      if (ev.is_start_or_empty()) {
        QV_TRY(on_start(ev));
      } else if (ev.kind == XmlEventKind::Text) {
        if (in_table_ && in_paragraph_ && pending_ && annotation_depth_ == 0 && nested_depth_ == 0 &&
            drawing_depth_ == 0)
          text_.append(ev.text);
      } else if (ev.kind == XmlEventKind::EndTag) {
        QV_TRY(on_end(ev.name));
      }
      if (spaces_too_long_) return fail(repeated_text_error("repeated spaces (text:s elements)"));
    }
    return OdsContents{std::move(sheets_), formula_cells_};
  }

 private:
  Status on_start(const XmlEvent& ev) {
    const std::string_view name = local_name(ev.name);
    const bool empty = ev.kind == XmlEventKind::EmptyTag;
    const std::string_view a = ev.attr_text;
    if (!root_seen_) {
      root_seen_ = true;
      note_drawing_prefixes(a);
    }
    // A shape, frame or other drawing in a cell (anchored to it, or to a
    // character of its text) is no part of the cell's text, whatever text it
    // holds.
    if (drawing_depth_ != 0) {
      if (!empty && is_drawing(ev.name)) ++drawing_depth_;
      return {};
    }
    // A table inside a table (in a cell, or misplaced in a row) is no sheet:
    // it is passed over whole, and the sheet around it goes on.
    if (nested_depth_ != 0) {
      if (name == "table" && !empty) ++nested_depth_;
      return {};
    }
    if (name == "table" && in_table_) {
      if (!empty) nested_depth_ = 1;
      return {};
    }
    if (name == "table") {
      ParsedSheet sheet;
      sheet.name = attribute_value(a, "name").value_or("sheet1");
      sheets_.push_back(std::move(sheet));
      in_table_ = !empty;
      row_ = 0;
      row_repeat_ = 1;
      col_ = 0;
      in_row_ = false;
      return {};
    }
    if (!in_table_) return {};
    if (is_aside(name)) {
      if (!empty) ++annotation_depth_;
      return {};
    }
    if (annotation_depth_ != 0) return {};
    if (name == "table-row") {
      pending_.reset();
      row_ = saturating_add(row_, row_repeat_);
      row_repeat_ = count_attribute(a, "number-rows-repeated");
      col_ = 0;
      prev_repeat_ = 1;
      row_cells_.clear();
      in_row_ = !empty;
    } else if (!in_row_) {
      // A cell outside a row has no row to be in (its row would be 0).
      return {};
    } else if (name == "table-cell" || name == "covered-table-cell") {
      // Every attribute a cell may carry, found in one walk: a sheet has many
      // cells, and the walk over a cell's attributes is most of what reading
      // the cell costs.
      static constexpr std::string_view kNames[] = {
          "number-columns-repeated", "value-type",   "value",
          "date-value",              "time-value",   "boolean-value",
          "string-value",            "number-columns-spanned", "number-rows-spanned",
          "formula"};
      std::optional<std::string_view> raw[std::size(kNames)];
      find_raw_attributes(a, kNames, raw);
      const auto text = [&](std::size_t i) { return raw[i] ? unescape_xml(*raw[i]) : std::string(); };
      PendingCell cell;
      cell.col = saturating_add(col_, prev_repeat_);
      cell.repeat = count_of(raw[0]);
      cell.value_type = text(1);
      cell.value = text(2);
      cell.date_value = text(3);
      cell.time_value = text(4);
      cell.boolean_value = text(5);
      cell.string_value = text(6);
      cell.formula = raw[9].has_value();
      if (name == "table-cell") {
        const std::uint32_t columns = count_of(raw[7]);
        const std::uint32_t rows = count_of(raw[8]);
        // A merge that reaches past the sheet's edge could never be removed.
        if (rows > 1 && std::uint64_t{row_} + rows - 1 > kMaxSheetRows)
          return fail(span_error(ev.name, a, "number-rows-spanned"));
        if (columns > 1 && std::uint64_t{cell.col} + columns - 1 > kMaxSheetColumns)
          return fail(span_error(ev.name, a, "number-columns-spanned"));
        if ((columns > 1 || rows > 1) && !sheets_.empty())
          sheets_.back().merges.push_back(
              {row_, cell.col, saturating_add(row_, rows - 1), saturating_add(cell.col, columns - 1)});
      }
      text_.clear();
      paragraphs_ = 0;
      in_paragraph_ = false;
      col_ = cell.col;
      prev_repeat_ = cell.repeat;
      if (empty) {
        finish(std::move(cell));
      } else {
        pending_ = std::move(cell);
      }
    } else if (pending_) {
      // Elements that stand for characters inside a paragraph.
      if (is_drawing(ev.name)) {
        if (!empty) drawing_depth_ = 1;
      } else if (name == "p" || name == "h") {
        if (paragraphs_ > 0) text_.push_back('\n');
        ++paragraphs_;
        in_paragraph_ = !empty;
      } else if (in_paragraph_ && name == "s") {
        // Spaces count against the copied-text budget: a few bytes ask for many.
        const std::uint64_t n = count_attribute(a, "c");
        if (n > kMaxCopiedCellTextBytes - copied_bytes_) {
          spaces_too_long_ = true;
        } else {
          copied_bytes_ += n;
          text_.append(static_cast<std::size_t>(n), ' ');
        }
      } else if (in_paragraph_ && name == "tab") {
        text_.push_back('\t');
      } else if (in_paragraph_ && name == "line-break") {
        text_.push_back('\n');
      }
    }
    return {};
  }

  // Names the span as the content part writes it (the attribute with the
  // element's prefix).
  static Failure span_error(std::string_view element, std::string_view attrs, std::string_view attribute) {
    std::string scratch;
    const std::string_view value = attribute_view(attrs, attribute, scratch).value_or("");
    const std::size_t colon = element.rfind(':');
    const std::string qualified =
        (colon == std::string_view::npos ? std::string() : std::string(element.substr(0, colon + 1))) +
        std::string(attribute);
    return Failure{ErrorCode::File, outside_sheet_reference_error("content.xml", element, qualified, value)};
  }

  Status on_end(std::string_view qualified) {
    const std::string_view name = local_name(qualified);
    if (drawing_depth_ != 0) {
      // No drawing reaches past its cell's row: one left open there ends.
      if (name != "table-row" && name != "table") {
        if (is_drawing(qualified)) --drawing_depth_;
        return {};
      }
      drawing_depth_ = 0;
    }
    if (nested_depth_ != 0) {
      if (name == "table") --nested_depth_;
      return {};
    }
    if (is_aside(name)) {
      if (annotation_depth_ > 0) --annotation_depth_;
    } else if (annotation_depth_ != 0) {
      return {};
    } else if (name == "p" || name == "h") {
      in_paragraph_ = false;
    } else if (name == "table") {
      in_table_ = false;
    } else if (name == "table-row" && in_table_) {
      if (!in_row_) return {};
      in_row_ = false;
      return flush_row();
    } else if ((name == "table-cell" || name == "covered-table-cell") && in_table_) {
      if (pending_) {
        finish(std::move(*pending_));
        pending_.reset();
      }
      in_paragraph_ = false;
    }
    return {};
  }

  void finish(PendingCell cell) {
    if (cell.formula) count_formula_cells(cell);
    std::optional<Value> value;
    const std::string& type = cell.value_type;
    // A typed cell without its value attribute (or with one that holds no
    // number) is 0, as LibreOffice reads it, whatever text it shows.
    if (type == "float" || type == "currency" || type == "percentage") {
      value = normalize_number_value(libreoffice_attribute_number(cell.value));
    } else if (type == "string" || type.empty()) {
      // The attribute holds the text when the paragraphs show something
      // else; an empty one says nothing (LibreOffice reads the paragraphs
      // then too). A cell of no type is text when it has paragraphs, and a
      // string cell without any has no value. One empty paragraph is the
      // empty text.
      if (!cell.string_value.empty()) value = Value::str(cell.string_value);
      else if (paragraphs_ > 0) value = Value::str(text_);
    } else if (type == "boolean") {
      // "true" and "false", else a number: any but 0 is TRUE ("1", "-1", "0.5").
      const std::string& b = cell.boolean_value;
      value = Value::boolean(b == "true" || (b != "false" && libreoffice_attribute_number(b) != 0));
    } else if (type == "date") {
      value = cell.date_value.empty() ? Value::integer(0) : iso8601_to_serial(cell.date_value);
      // A date no serial can hold (a year before 1 or past 9999, as
      // LibreOffice writes them) or no calendar has (2024-02-30) keeps its
      // text rather than vanishing.
      if (!value) value = Value::str(cell.date_value);
    } else if (type == "time") {
      if (cell.time_value.empty()) {
        value = Value::integer(0);
      } else if (auto days = iso_duration_days(cell.time_value)) {
        value = normalize_number_value(*days);
      } else {
        value = Value::str(cell.time_value);
      }
    }
    if (value) row_cells_.push_back({cell.col, cell.repeat, std::move(*value)});
  }

  // A formula cell stands for a formula at every row and column it repeats
  // over within the sheet, as its value does.
  void count_formula_cells(const PendingCell& cell) {
    const auto within = [](std::uint64_t first, std::uint64_t repeat, std::uint64_t last) -> std::uint64_t {
      return first <= last ? std::min(first + repeat - 1, last) - first + 1 : 0;
    };
    const std::uint64_t cells =
        within(cell.col, cell.repeat, kMaxSheetColumns) * within(row_, row_repeat_, kMaxSheetRows);
    formula_cells_ = cells > UINT64_MAX - formula_cells_ ? UINT64_MAX : formula_cells_ + cells;
  }

  // Stores the row's values at every row and column they repeat over, within
  // the sheet's bounds; refuses, before storing, a row whose repetition would
  // pass the budget.
  Status flush_row() {
    if (row_cells_.empty() || sheets_.empty()) return {};
    ParsedSheet& sheet = sheets_.back();
    const std::uint64_t first_row = row_;
    const std::uint64_t last_row = std::min<std::uint64_t>(first_row + row_repeat_ - 1, kMaxSheetRows);
    std::uint64_t per_row = 0;
    for (const RowCell& cell : row_cells_) {
      const std::uint64_t last_col = std::min<std::uint64_t>(std::uint64_t{cell.col} + cell.repeat - 1, kMaxSheetColumns);
      if (cell.col <= last_col) per_row += last_col - cell.col + 1;
    }
    const std::uint64_t total = first_row <= last_row ? per_row * (last_row - first_row + 1) : 0;
    const std::uint64_t extra = total > row_cells_.size() ? total - row_cells_.size() : 0;
    if (extra > kMaxRepeatedOdsCells - repeated_) {
      return fail("OpenDocument content repeats cells into more than " + std::to_string(kMaxRepeatedOdsCells) +
                  " extra cells");
    }
    repeated_ += extra;
    // Repeated texts are copies too.
    std::uint64_t text_per_row = 0;
    for (const RowCell& cell : row_cells_) {
      if (!cell.value.is_str()) continue;
      const std::uint64_t last_col = std::min<std::uint64_t>(std::uint64_t{cell.col} + cell.repeat - 1, kMaxSheetColumns);
      if (cell.col <= last_col) text_per_row += (last_col - cell.col + 1) * cell.value.as_str().size();
    }
    const std::uint64_t rows = first_row <= last_row ? last_row - first_row + 1 : 0;
    if (text_per_row != 0 && rows > (kMaxCopiedCellTextBytes - copied_bytes_) / text_per_row)
      return fail(repeated_text_error("repeated cells (number-columns-repeated, number-rows-repeated)"));
    copied_bytes_ += text_per_row * rows;
    sheet.cells.reserve(sheet.cells.size() + static_cast<std::size_t>(total));
    // Millions of repeated cells take a while: the host may stop the load.
    std::uint64_t turn = 0;
    for (std::uint64_t r = first_row; r <= last_row; ++r) {
      for (const RowCell& cell : row_cells_) {
        const std::uint64_t last_col = std::min<std::uint64_t>(std::uint64_t{cell.col} + cell.repeat - 1, kMaxSheetColumns);
        for (std::uint64_t c = cell.col; c <= last_col; ++c) {
          QV_TRY(interrupt_every(turn++));
          sheet.cells.put_value(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), cell.value);
        }
      }
    }
    row_cells_.clear();
    return {};
  }

  // A comment on the cell, or a footnote in its text: what it says is no
  // part of the text it stands beside (which goes on after it).
  static bool is_aside(std::string_view name) { return name == "annotation" || name == "note"; }

  // Drawing elements by their prefix: the usual ones, and a few others the
  // document's root binds to the drawing namespaces.
  bool is_drawing(std::string_view qualified) const {
    const std::size_t colon = qualified.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view prefix = qualified.substr(0, colon);
    if (prefix == "draw" || prefix == "dr3d") return true;
    return std::ranges::find(drawing_prefixes_, prefix) != drawing_prefixes_.end();
  }

  void note_drawing_prefixes(std::string_view attrs) {
    if (attrs.find("xmlns:") == std::string_view::npos) return;
    AttributeWalker walk(attrs);
    RawAttribute attr;
    while (walk.next(attr)) {
      if (!attr.name.starts_with("xmlns:")) continue;
      if (drawing_prefixes_.size() == kMaxDrawingPrefixes) return;
      if (attr.raw_value == "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" ||
          attr.raw_value == "urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0")
        drawing_prefixes_.emplace_back(attr.name.substr(6));
    }
  }

  struct RowCell {
    std::uint32_t col;
    std::uint32_t repeat;
    Value value;
  };

  std::vector<ParsedSheet> sheets_;
  std::vector<RowCell> row_cells_;
  std::optional<PendingCell> pending_;
  std::string text_;
  std::uint32_t row_ = 0;
  std::uint32_t row_repeat_ = 1;
  std::uint32_t col_ = 0;
  std::uint32_t prev_repeat_ = 1;
  std::uint32_t paragraphs_ = 0;
  std::uint32_t annotation_depth_ = 0;  // inside a comment or footnote (is_aside)
  std::uint32_t nested_depth_ = 0;  // inside a table within the sheet's table
  std::uint32_t drawing_depth_ = 0;  // inside a drawing element within a cell
  // Every element of a cell is looked up among them: a few will do.
  static constexpr std::size_t kMaxDrawingPrefixes = 4;
  std::vector<std::string> drawing_prefixes_;
  bool root_seen_ = false;
  std::uint64_t repeated_ = 0;
  std::uint64_t copied_bytes_ = 0;
  std::uint64_t formula_cells_ = 0;
  bool spaces_too_long_ = false;
  bool in_table_ = false;
  bool in_row_ = false;
  bool in_paragraph_ = false;
};

}  // namespace

Result<OdsContents> read_ods(const ZipArchive& archive) {
  QV_TRY(check_zip_limits(archive));
  const auto index = archive.find(kContentPart);
  if (!index) return fail(std::string(kContentPart) + ": specified file not found in archive");
  auto entry = ZipEntryReader::open(archive, *index);
  if (!entry) return fail(naming_zip_entry(archive, *index, std::move(entry.error())));
  std::optional<PrefetchedSource> ahead;
  if (entry->limit() >= kPrefetchFromBytes) ahead.emplace(*entry);
  Utf8TextSource text(ahead ? static_cast<ByteSource&>(*ahead) : *entry);
  // One construct (a tag, a text) may be as long as a part read whole may be.
  ChunkedXmlReader xml(text, kZipMaxEntryBytes);
  auto sheets = OdsReader().run(xml);
  if (sheets) return sheets;
  switch (xml.problem()) {
    case ChunkedXmlReader::Problem::Source: return fail(naming_zip_entry(archive, *index, std::move(sheets.error())));
    case ChunkedXmlReader::Problem::InvalidUtf8:
    case ChunkedXmlReader::Problem::TooLarge:
      return fail(ErrorCode::File, std::string(kContentPart) + ": " + sheets.error().message);
    case ChunkedXmlReader::Problem::None: break;
  }
  return sheets;
}

}  // namespace quarvid
