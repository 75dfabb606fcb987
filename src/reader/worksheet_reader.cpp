#include "reader/worksheet_reader.h"

#include "reader/worksheet_events.h"

#include <cmath>

#include "reader/workbook_parts.h"
#include "types/date_serial.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "xml/xml_escape.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

std::optional<CellPos> parse_cell_ref(std::string_view text) {
  text = trim_white_space(text);
  std::size_t digits_at = 0;
  while (digits_at < text.size() && !is_ascii_digit(text[digits_at])) ++digits_at;
  if (digits_at == 0 || digits_at == text.size()) return std::nullopt;
  std::uint32_t col = 0;
  for (std::size_t i = 0; i < digits_at; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    col = col * 26u + (static_cast<std::uint32_t>(c) - 64u);  // wraps, as intended for garbage
  }
  const std::string_view rest = text.substr(digits_at);
  std::uint64_t row = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    if (row > UINT32_MAX) return std::nullopt;
  }
  return CellPos{static_cast<std::uint32_t>(row), col};
}

std::optional<CellRange> parse_range_ref(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto a = parse_cell_ref(text.substr(0, colon));
  const auto b = parse_cell_ref(text.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return CellRange{a->row, a->col, b->row, b->col};
}

std::string strip_future_function_prefixes(std::string_view formula) {
  static constexpr std::string_view kPrefixes[] = {"_xlfn.", "_xlws.", "_xlpm."};
  if (formula.find("_xl") == std::string_view::npos) return std::string(formula);
  std::string out;
  out.reserve(formula.size());
  bool in_string = false;
  for (std::size_t i = 0; i < formula.size();) {
    const char c = formula[i];
    if (c == '"') in_string = !in_string;
    if (!in_string && c == '_') {
      bool stripped = false;
      for (std::string_view prefix : kPrefixes) {
        if (formula.substr(i, prefix.size()) == prefix) {
          i += prefix.size();
          stripped = true;
          break;
        }
      }
      if (stripped) continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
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

// "hh:mm[:ss[.fff]]" with an optional zone designator, as a fraction of a day.
std::optional<double> iso_time_fraction(std::string_view text) {
  const auto hour = fixed_digits(text, 0, 2);
  const auto minute = fixed_digits(text, 3, 2);
  if (!hour || !minute || text[2] != ':') return std::nullopt;
  double seconds = 0;
  std::size_t pos = 5;
  if (pos < text.size() && text[pos] == ':') {
    std::size_t end = pos + 1;
    while (end < text.size() && (is_ascii_digit(text[end]) || text[end] == '.')) ++end;
    const auto s = parse_decimal_float(text.substr(pos + 1, end - pos - 1));
    if (!s) return std::nullopt;
    seconds = *s;
    pos = end;
  }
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
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  // A day beyond its month's end rolls over into the next month.
  const std::int64_t serial = ymd_to_serial(*year, *month, *day);
  double fraction = 0;
  std::string_view rest = text.substr(10);
  if (!rest.empty()) {
    if (rest.front() != 'T' && rest.front() != ' ') return std::nullopt;
    const auto time = iso_time_fraction(rest.substr(1));
    if (!time) return std::nullopt;
    fraction = *time;
  }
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

std::string copied_text_error() {
  return "shared strings and formulas copied into cells exceed the maximum size (" +
         std::to_string(kMaxCopiedCellTextBytes) + " bytes)";
}

}  // namespace quarvid
