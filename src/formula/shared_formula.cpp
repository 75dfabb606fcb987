#include "formula/shared_formula.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "formula/parser.h"
#include "types/cell_range.h"

namespace quarvid {

namespace {

// Byte offset of every character position of `text` (plus its end).
std::vector<std::size_t> char_offsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
  offsets.push_back(text.size());
  return offsets;
}

std::optional<std::uint32_t> column_number(std::string_view letters) {
  std::uint64_t col = 0;
  for (char c : letters) {
    const char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (u < 'A' || u > 'Z') return std::nullopt;
    col = col * 26 + static_cast<std::uint64_t>(u - 'A' + 1);
    if (col > kMaxSheetColumns) return std::nullopt;
  }
  return static_cast<std::uint32_t>(col);
}

// One reference corner ("$B3", "C", "$7") moved by the offsets; absolute
// parts stay. None when a moved part leaves the sheet.
std::optional<std::string> move_corner(std::string_view corner, std::int64_t dr, std::int64_t dc) {
  std::size_t i = 0;
  const bool col_abs = i < corner.size() && corner[i] == '$';
  if (col_abs) ++i;
  const std::size_t letters_at = i;
  while (i < corner.size() && std::isalpha(static_cast<unsigned char>(corner[i]))) ++i;
  const std::string_view letters = corner.substr(letters_at, i - letters_at);
  bool row_abs = false;
  if (i < corner.size() && corner[i] == '$') {
    row_abs = true;
    ++i;
  }
  const std::string_view digits = corner.substr(i);
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::string out;
  if (!letters.empty()) {
    const auto col = column_number(letters);
    if (!col) return std::nullopt;
    const std::int64_t moved = col_abs ? *col : *col + dc;
    if (moved < 1 || moved > kMaxSheetColumns) return std::nullopt;
    if (col_abs) out.push_back('$');
    out += a1_column_letters(static_cast<std::uint32_t>(moved));
  } else if (col_abs) {
    // A row-only corner written "$7": the '$' belongs to the row.
    row_abs = true;
  }
  if (!digits.empty()) {
    if (digits.size() > 8) return std::nullopt;
    const std::int64_t row = std::stoll(std::string(digits));
    const std::int64_t moved = row_abs ? row : row + dr;
    if (moved < 1 || moved > kMaxSheetRows) return std::nullopt;
    if (row_abs) out.push_back('$');
    out += std::to_string(moved);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<SharedFormula> SharedFormula::prepare(std::string_view master_text) {
  auto parsed = parse_formula_with_refs(master_text);
  if (!parsed) return std::nullopt;
  const std::string_view body = formula_body(master_text);
  const std::size_t body_at = static_cast<std::size_t>(body.data() - master_text.data());
  const std::vector<std::size_t> at = char_offsets(body);
  SharedFormula out;
  out.text_ = std::string(master_text);
  std::size_t last_end = 0;
  auto add = [&](const TextSpan& span) -> bool {
    if (span.end < span.start || span.end >= at.size()) return false;
    const Corner corner{body_at + at[span.start], body_at + at[span.end]};
    if (corner.start < last_end) return false;
    last_end = corner.end;
    out.corners_.push_back(corner);
    return true;
  };
  for (const RefOccurrence& ref : parsed->refs) {
    const bool ok = ref.kind == RefOccurrence::Kind::CellRef ? add(ref.span) : add(ref.first) && add(ref.second);
    if (!ok) return std::nullopt;
  }
  return out;
}

std::optional<std::string> SharedFormula::moved(std::int64_t row_offset, std::int64_t col_offset) const {
  const std::string_view text = text_;
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  for (const Corner& c : corners_) {
    auto corner = move_corner(text.substr(c.start, c.end - c.start), row_offset, col_offset);
    if (!corner) return std::nullopt;
    out.append(text.substr(pos, c.start - pos)).append(*corner);
    pos = c.end;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> translate_shared_formula(std::string_view master_text, std::int64_t row_offset,
                                                    std::int64_t col_offset) {
  const auto prepared = SharedFormula::prepare(master_text);
  if (!prepared) return std::nullopt;
  return prepared->moved(row_offset, col_offset);
}

}  // namespace quarvid
