/*
 * Converts between A1-style addresses and row and column numbers, and checks them against the
 * sheet's limits. Parsing is layered: parse_grid_range_arg calls parse_range_arg, which strips
 * dollar signs and has parse_range_address_pair split the text and parse_cell_address read each
 * corner. The inner parsers answer bad text with nullopt, the outer ones with a message, and zero,
 * reversed or oversized corners are refused in the outer layers alone.
 */
#include "types/cell_range.h"

#include <algorithm>

#include "types/number_text.h"
#include "types/unicode.h"
#include "types/value.h"

namespace quarvid {

std::uint64_t CellRange::cell_count() const {
  // Tested first because the unsigned subtractions below would wrap. Both ends are inclusive, so
  // B2:C4 counts 3 * 2 = 6 cells.
  if (r2 < r1 || c2 < c1) return 0;
  // Each span is at most 2^32, so only the full square (2^64) does not fit.
  const std::uint64_t rows = std::uint64_t{r2} - r1 + 1;
  const std::uint64_t columns = std::uint64_t{c2} - c1 + 1;
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(rows, columns, &out)) return UINT64_MAX;
  return out;
}

// Bijective base 26 has no zero digit, hence the n - 1 in both steps: 28 gives B, then A, reversed
// to AB, and 702 gives ZZ. Column 0 gives an empty string.
std::string a1_column_letters(std::uint32_t column) {
  char letters[8];  // 26^7 > 2^32
  std::size_t count = 0;
  for (std::uint32_t n = column; n != 0; n = (n - 1) / 26) {
    letters[count++] = static_cast<char>('A' + (n - 1) % 26);
  }
  std::reverse(letters, letters + count);
  return std::string(letters, count);
}

std::string a1_cell_text(std::uint32_t row, std::uint32_t col) {
  std::string out = a1_column_letters(col);
  out.append(std::to_string(row));
  return out;
}

std::string a1_range_text(const CellRange& range) {
  std::string out = a1_cell_text(range.r1, range.c1);
  out.push_back(':');
  out.append(a1_cell_text(range.r2, range.c2));
  return out;
}

std::optional<CellPos> parse_cell_address(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Full upper-casing maps a few non-ASCII letters onto A to Z ("ß" -> "SS").
  std::string upper_buffer;
  std::string_view upper = trimmed;
  bool ascii = is_ascii(trimmed);
  const bool has_lower =
      std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  // Upper-case ASCII, the usual form, skips the copy. Otherwise `upper` views upper_buffer, and
  // ASCII is tested again since the mapping can change it.
  if (!ascii || has_lower) {
    upper_buffer = to_upper(trimmed);
    upper = upper_buffer;
    ascii = is_ascii(upper);
  }
  const std::size_t digit = upper.find_first_of("0123456789");
  if (digit == std::string_view::npos || digit == 0) return std::nullopt;

  // Letters before the first digit fold into the column, bijective base 26.
  // Anything that is not a letter is refused, and so is a column beyond 32 bits.
  std::uint64_t column = 0;
  const std::string_view letters = upper.substr(0, digit);
  for (std::size_t pos = 0; pos < letters.size();) {
    const char32_t c = ascii ? static_cast<unsigned char>(letters[pos++]) : utf8_next(letters, pos);
    if (!is_alphabetic(c)) return std::nullopt;
    // A counts as 1 and Z as 26, so BC is 2 * 26 + 3 = 55. Checking the limit after each letter
    // keeps the 64-bit sum from overflowing on long input.
    column = column * 26 + (c - 64);
    if (column > UINT32_MAX) return std::nullopt;
  }
  const std::string_view digits = upper.substr(digit);
  const auto row = parse_whole_number<std::uint32_t>(digits);
  if (!row) return std::nullopt;
  return CellPos{*row, static_cast<std::uint32_t>(column)};
}

// A lone cell becomes both corners. The order of the corners is not checked here, and a row of 0
// is left to the caller.
std::optional<std::pair<CellPos, CellPos>> parse_range_address_pair(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    const auto cell = parse_cell_address(text);
    if (!cell) return std::nullopt;
    return std::pair{*cell, *cell};
  }
  const auto first = parse_cell_address(text.substr(0, colon));
  if (!first) return std::nullopt;
  const auto second = parse_cell_address(text.substr(colon + 1));
  if (!second) return std::nullopt;
  return std::pair{*first, *second};
}

std::string without_dollar_signs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '$') out.push_back(c);
  }
  return out;
}

Result<CellRange> parse_range_arg(std::string_view text) {
  if (text.find(',') != std::string_view::npos) {
    return fail("multi-area address not supported: " + debug_quote(text));
  }
  const std::string stripped = without_dollar_signs(text);
  const auto corners = parse_range_address_pair(stripped);
  // Messages quote the text as given, not the stripped copy.
  if (!corners) return fail("invalid range address: " + debug_quote(text));
  const auto [first, second] = *corners;
  if (first.row == 0 || first.col == 0 || second.row == 0 || second.col == 0) {
    return fail("invalid range address (row/column must be >= 1): " + debug_quote(text));
  }
  // One reversed axis is enough to refuse: B1:A2 fails on its columns. Corners are not swapped.
  if (second.row < first.row || second.col < first.col) {
    return fail("reversed range address: " + debug_quote(text));
  }
  return CellRange{first.row, first.col, second.row, second.col};
}

namespace {

// Records the argument's name in the failure as well as in the message, so callers can tell which
// argument was refused.
std::unexpected<Failure> refuse_argument(std::string message, std::string_view name) {
  Failure failure{ErrorCode::Value, std::move(message)};
  failure.argument = name;
  return std::unexpected<Failure>(std::move(failure));
}

}  // namespace

// Taking 64 bits lets oversized numbers be refused rather than cut down to a valid row. The
// message spells the limit out, so it must change along with kMaxSheetRows.
Status check_grid_row(std::uint64_t row, std::string_view name) {
  if (row >= 1 && row <= kMaxSheetRows) return {};
  return refuse_argument(std::string(name) + " must be between 1 and 1_048_576", name);
}

Status check_grid_column(std::uint64_t col, std::string_view name) {
  if (col >= 1 && col <= kMaxSheetColumns) return {};
  return refuse_argument(std::string(name) + " must be between 1 and 16_384", name);
}

// Looks at the far corner alone, which is enough for ordered ranges such as parse_range_arg
// returns.
Status check_range_in_grid(const CellRange& range) {
  if (range.r2 <= kMaxSheetRows && range.c2 <= kMaxSheetColumns) return {};
  return fail("range exceeds sheet bounds (max row " + std::to_string(kMaxSheetRows) + ", max col " +
              std::to_string(kMaxSheetColumns) + "), got row " + std::to_string(range.r2) + ", col " +
              std::to_string(range.c2));
}

Result<CellRange> parse_grid_range_arg(std::string_view text, std::string_view name) {
  // The lambda runs at once; the macros' early returns leave only it, so for_argument receives
  // failures from both steps together with the name.
  return for_argument([&]() -> Result<CellRange> {
    QV_ASSIGN_OR_RETURN(const CellRange range, parse_range_arg(text));
    QV_TRY(check_range_in_grid(range));
    return range;
  }(), name);
}

}  // namespace quarvid
