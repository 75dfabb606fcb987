// TEMPORARY: stand-ins for value and address helpers whose real definitions
// are being written in src/types/. Delete this file when they land.
#include <cstdio>
#include <string>

#include "types/cell_range.h"
#include "types/value.h"

namespace quarvid {

std::string_view error_kind_text(ErrorKind kind) {
  // The order must follow the numbers of ErrorKind, since kind is the index; error_kind_from_text
  // counts over the same seven.
  static constexpr std::string_view kTexts[] = {"#DIV/0!", "#N/A", "#VALUE!", "#REF!",
                                                "#NAME?", "#NUM!", "#NULL!"};
  return kTexts[static_cast<int>(kind)];
}

std::optional<ErrorKind> error_kind_from_text(std::string_view text) {
  // The match is exact, letter case included: "#REF!" is found at 3, "#ref!" not at all.
  for (int k = 0; k < 7; ++k)
    if (error_kind_text(static_cast<ErrorKind>(k)) == text) return static_cast<ErrorKind>(k);
  return std::nullopt;
}

std::int64_t ArrayBound::len() const {
  // Both bounds count: 1 to 5 gives 5, 0 to -1 gives 0. The subtraction is unsigned so that it
  // wraps where signed arithmetic would overflow; reversed bounds such as 5 to 1 come out as -3
  // and count as 0.
  const std::uint64_t n = static_cast<std::uint64_t>(upper) - static_cast<std::uint64_t>(lower) + 1;
  const auto s = static_cast<std::int64_t>(n);
  return s > 0 ? s : 0;
}

std::string serial_to_date_text(std::int64_t serial) {
  char buf[64];
  if (serial <= 0) {
    std::snprintf(buf, sizeof buf, "1900-01-%02lld", static_cast<long long>(serial));
    return buf;
  }
  // Serials above 60 step back one day, since the 1900 system counts a 29 February 1900 that never
  // was. The result counts days from 1 March of year 0, which puts the leap day at the end of a
  // year: 45292 gives 739191, and from it 2024-01-01.
  std::int64_t z = (serial > 60 ? serial - 1 : serial) - 25568 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return buf;
}

std::string a1_column_letters(std::uint32_t column) {
  std::string s;
  std::uint64_t c = column;
  while (c > 0) {
    // The letters have no zero, hence the step down: 28 becomes 27, giving B, then 1 becomes 0,
    // giving A, so AB. Column 0 gives an empty text.
    --c;
    s.insert(s.begin(), static_cast<char>('A' + c % 26));
    c /= 26;
  }
  return s;
}

std::string a1_range_text(const CellRange& r) {
  return a1_column_letters(r.c1) + std::to_string(r.r1) + ":" + a1_column_letters(r.c2) +
         std::to_string(r.r2);
}

std::optional<CellPos> parse_cell_address(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  std::uint64_t col = 0, row = 0;
  std::size_t i = 0;
  for (; i < t.size() && std::isalpha(static_cast<unsigned char>(t[i])); ++i) {
    col = col * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(t[i])) - 'A' + 1);
    // Checked at every letter, while the 64-bit value cannot have wrapped yet. AB is 1 * 26 + 2 =
    // 28.
    if (col > UINT32_MAX) return std::nullopt;
  }
  // Letters and digits are both needed. Row 0 passes here; parse_range_arg refuses it.
  if (i == 0 || i == t.size()) return std::nullopt;
  for (; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(t[i] - '0');
    if (row > UINT32_MAX) return std::nullopt;
  }
  return CellPos{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)};
}

std::optional<std::pair<CellPos, CellPos>> parse_range_address_pair(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    auto p = parse_cell_address(text);
    if (!p) return std::nullopt;
    return std::pair{*p, *p};
  }
  auto a = parse_cell_address(text.substr(0, colon));
  auto b = parse_cell_address(text.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

Result<CellRange> parse_range_arg(std::string_view text) {
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  quoted += '"';
  if (text.find(',') != std::string_view::npos) return fail("multi-area address not supported: " + quoted);
  // Dollar signs are dropped wherever they stand, so $A$1 reads as A1.
  std::string plain;
  for (char ch : text)
    if (ch != '$') plain += ch;
  auto pair = parse_range_address_pair(plain);
  if (!pair) return fail("invalid range address: " + quoted);
  auto [a, b] = *pair;
  if (a.row == 0 || a.col == 0 || b.row == 0 || b.col == 0)
    return fail("invalid range address (row/column must be >= 1): " + quoted);
  // Reversed corners are refused, not swapped: B2:A1 fails.
  if (b.row < a.row || b.col < a.col) return fail("reversed range address: " + quoted);
  return CellRange{a.row, a.col, b.row, b.col};
}

}  // namespace quarvid
