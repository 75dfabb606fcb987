#include "reader/worksheet_reader.h"

#include "reader/worksheet_events.h"

#include <cmath>

#include "reader/workbook_parts.h"
#include "types/date_serial.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "xml/chunked_xml_reader.h"
#include "xml/xml_escape.h"
#include "xml/zip_archive.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

std::optional<CellRefParts> parse_cell_ref_parts(std::string_view text) {
  // The usual spelling, up to three capital letters then up to seven digits
  // and nothing else, read directly (nothing in it can saturate).
  if (text.size() >= 2 && text.size() <= 10) {
    std::size_t i = 0;
    std::uint64_t col = 0;
    for (; i < text.size() && i < 3 && text[i] >= 'A' && text[i] <= 'Z'; ++i) col = col * 26 + (text[i] - 'A' + 1);
    if (i > 0 && text.size() - i <= 7) {
      std::uint64_t row = 0;
      std::size_t k = i;
      for (; k < text.size() && is_ascii_digit(text[k]); ++k) row = row * 10 + static_cast<std::uint64_t>(text[k] - '0');
      if (k == text.size() && k > i) return CellRefParts{row, col};
    }
  }
  text = trim_white_space(text);
  std::size_t i = 0;
  std::uint64_t col = 0;
  for (; i < text.size() && is_ascii_letter(text[i]); ++i) {
    const auto letter = static_cast<std::uint64_t>((text[i] & ~0x20) - 'A' + 1);
    // Saturates: long runs of letters must not wrap onto a real column.
    col = col > kMaxSheetColumns ? col : col * 26 + letter;
  }
  if (i == 0 || i == text.size()) return std::nullopt;
  std::uint64_t row = 0;
  for (; i < text.size(); ++i) {
    if (!is_ascii_digit(text[i])) return std::nullopt;
    row = row > kMaxSheetRows ? row : row * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return CellRefParts{row, col};
}

std::optional<CellPos> parse_cell_ref(std::string_view text) {
  const auto parts = parse_cell_ref_parts(text);
  return parts ? cell_inside_sheet(*parts) : std::nullopt;
}

std::optional<CellRange> parse_range_ref(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto a = parse_cell_ref(text.substr(0, colon));
  const auto b = parse_cell_ref(text.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return CellRange{a->row, a->col, b->row, b->col};
}

std::optional<CellRange> parse_area_ref(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parse_range_ref(text);
  const auto cell = parse_cell_ref(text);
  if (!cell) return std::nullopt;
  return CellRange{cell->row, cell->col, cell->row, cell->col};
}

std::string outside_sheet_reference_error(std::string_view part, std::string_view element, std::string_view attribute,
                                          std::string_view value) {
  // A hostile value may be long; a prefix (cut between characters) names it well enough.
  constexpr std::size_t kShown = 40;
  std::string shown(value.substr(0, kShown));
  if (value.size() > kShown) {
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    shown += "...";
  }
  return std::string(part) + ": <" + std::string(element) + " " + std::string(attribute) + "=\"" + shown +
         "\"> is not inside the sheet (rows 1 to " + std::to_string(kMaxSheetRows) + ", columns A to " +
         a1_column_letters(kMaxSheetColumns) + ")";
}

namespace {

std::optional<unsigned> fixed_digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// "hh:mm[:ss[.fff]]" with an optional zone designator, as a fraction of a
// day; none for a time no clock shows (25:00, 10:61, 23:59:60), which its
// readers take for no date, as for a day no calendar has. 24:00:00 is the
// end of the day.
std::optional<double> iso_time_fraction(std::string_view text) {
  const auto hour = fixed_digits(text, 0, 2);
  const auto minute = fixed_digits(text, 3, 2);
  if (!hour || !minute || text[2] != ':' || *hour > 24 || *minute > 59) return std::nullopt;
  double seconds = 0;
  std::size_t pos = 5;
  if (pos < text.size() && text[pos] == ':') {
    std::size_t end = pos + 1;
    while (end < text.size() && (is_ascii_digit(text[end]) || text[end] == '.')) ++end;
    const auto s = parse_decimal_float(text.substr(pos + 1, end - pos - 1));
    if (!s || *s >= 60) return std::nullopt;
    seconds = *s;
    pos = end;
  }
  if (*hour == 24 && (*minute != 0 || seconds != 0)) return std::nullopt;
  // A zone designator is accepted and ignored: serials carry no time zone.
  const std::string_view zone = text.substr(pos);
  if (!(zone.empty() || zone == "Z" || ((zone.front() == '+' || zone.front() == '-') && zone.size() <= 6)))
    return std::nullopt;
  return (*hour * 3600.0 + *minute * 60.0 + seconds) / 86400.0;
}

}  // namespace

std::optional<Value> iso8601_to_serial(std::string_view text) {
  text = trim_white_space(text);
  // A time without a date ("10:10:10", "T10:10") is its fraction of a day.
  if (text.starts_with('T')) text.remove_prefix(1);
  if (text.size() > 2 && text[2] == ':') {
    const auto fraction = iso_time_fraction(text);
    if (!fraction) return std::nullopt;
    return Value::floating(*fraction);
  }
  const auto year = fixed_digits(text, 0, 4);
  const auto month = fixed_digits(text, 5, 2);
  const auto day = fixed_digits(text, 8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  // A day no calendar has (2024-02-30, year 0000, which names no year of the
  // Gregorian count) is no date: its readers keep the text.
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
    return std::nullopt;
  const std::int64_t serial = ymd_to_serial(*year, *month, *day);
  double fraction = 0;
  std::string_view rest = text.substr(10);
  if (!rest.empty()) {
    if (rest.front() != 'T' && rest.front() != ' ') return std::nullopt;
    const auto time = iso_time_fraction(rest.substr(1));
    if (!time) return std::nullopt;
    fraction = *time;
  }
  // 1899-12-30 is the day LibreOffice counts its serials from, and writes a
  // time of day under a date-and-time format on: the value is the time.
  static const std::int64_t kLibreOfficeDayZero = ymd_to_serial(1899, 12, 30);
  if (serial == kLibreOfficeDayZero) return Value::floating(fraction);
  // An earlier date has no serial of its own: the date, and with a time of
  // day (which no Date holds) its text. So has the next day, 1899-12-31,
  // with a time of day: its fraction would read as that time on the day
  // before, as a serial it would be 1900's first day.
  if (serial <= 0 && fraction != 0) return Value::str(std::string(text));
  if (fraction == 0) return Value::date(serial);
  return Value::floating(static_cast<double>(serial) + fraction);
}


SharedStrings::SharedStrings(std::vector<std::string>&& strings) {
  texts.reserve(strings.size());
  for (std::string& s : strings) texts.emplace_back(std::move(s));
}

SharedStrings::SharedStrings(const std::vector<std::string>& strings) {
  texts.reserve(strings.size());
  for (const std::string& s : strings) texts.emplace_back(s);
}

WorksheetData read_worksheet(std::string_view xml, const SharedStrings& shared_strings,
                             const std::vector<std::optional<std::uint32_t>>& xf_num_fmt_ids,
                             std::uint64_t copied_text_budget) {
  return worksheet_detail::WorksheetEvents(shared_strings.texts, xf_num_fmt_ids, copied_text_budget).run(xml);
}

Result<WorksheetData> read_worksheet(ByteSource& source, std::uint64_t size_hint,
                                     const SharedStrings& shared_strings,
                                     const std::vector<std::optional<std::uint32_t>>& xf_num_fmt_ids,
                                     std::uint64_t copied_text_budget) {
  // One event may be as long as a whole part may be.
  ChunkedXmlReader reader(source, kZipMaxEntryBytes);
  return worksheet_detail::WorksheetEvents(shared_strings.texts, xf_num_fmt_ids, copied_text_budget)
      .run(reader, size_hint);
}

std::string copied_text_error() {
  return "shared strings and formulas copied into cells exceed the maximum size (" +
         std::to_string(kMaxCopiedCellTextBytes) + " bytes)";
}

}  // namespace quarvid
