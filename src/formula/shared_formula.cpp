/*
 * Scans a master formula once for its references, then builds each moved text by copying the
 * stretches between them unchanged and writing new corners in their place. Both public ways of
 * moving share at_offset and differ only in what a reference pushed off the sheet does: moved
 * gives up on the whole formula, copied writes an error in its place.
 */
#include "formula/shared_formula.h"

#include "formula/formula_lexer.h"
#include "formula/rewrite.h"
#include "types/cell_range.h"

namespace quarvid {

Result<SharedFormula> SharedFormula::read(std::string_view master_text) {
  const std::string_view body = formula_body(master_text);
  // The scan counts from the start of the body, while text_ holds the whole master text, so each
  // corner is shifted by this distance before it is stored.
  const std::size_t body_at = static_cast<std::size_t>(body.data() - master_text.data());
  std::vector<FormulaRef> refs;
  QV_TRY(scan_formula_refs(body, refs));
  SharedFormula out;
  out.text_ = std::string(master_text);
  auto in_text = [&](RefCorner c) {
    c.start += body_at;
    c.end += body_at;
    return c;
  };
  for (const FormulaRef& ref : refs) {
    // A name has no corner to move; left out here, it is copied as plain text.
    if (ref.shape == RefShape::Name) continue;
    const bool range = ref.shape != RefShape::Cell;
    out.refs_.push_back(Ref{in_text(ref.first), in_text(range ? ref.second : ref.first), range});
  }
  return out;
}

std::optional<SharedFormula> SharedFormula::prepare(std::string_view master_text) {
  auto formula = read(master_text);
  if (!formula) return std::nullopt;
  return std::move(*formula);
}

std::optional<std::string> SharedFormula::moved_corner(const RefCorner& c, std::int64_t row_offset,
                                                       std::int64_t col_offset) {
  // A column or row of 0 means the corner has none, as in whole rows or columns, and stays 0. The
  // sum is signed and 64 bits wide, so column 2 moved by -3 gives -1 and is caught below rather
  // than wrapping round.
  const std::int64_t col = c.col == 0 || c.col_abs ? c.col : std::int64_t{c.col} + col_offset;
  const std::int64_t row = c.row == 0 || c.row_abs ? c.row : std::int64_t{c.row} + row_offset;
  if (c.col != 0 && (col < 1 || col > kMaxSheetColumns)) return std::nullopt;
  if (c.row != 0 && (row < 1 || row > kMaxSheetRows)) return std::nullopt;
  return format_cell_ref(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row), c.col_abs, c.row_abs);
}

std::optional<std::string> SharedFormula::at_offset(std::int64_t row_offset, std::int64_t col_offset,
                                                    bool off_sheet_is_ref_error) const {
  const std::string_view text = text_;
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  // "=A1+$B2" moved by one row and one column becomes "=B2+$B3": the "=" and "+" are copied, and
  // the absolute column stays.
  for (const Ref& ref : refs_) {
    out.append(text.substr(pos, ref.first.start - pos));
    // Set before the corners are checked, so the old reference is skipped even where "#REF!"
    // replaces it. A single cell works too, as its last corner equals its first.
    pos = ref.last.end;
    const std::optional<std::string> first = moved_corner(ref.first, row_offset, col_offset);
    const std::optional<std::string> last = ref.range ? moved_corner(ref.last, row_offset, col_offset) : std::nullopt;
    if (!first || (ref.range && !last)) {
      if (!off_sheet_is_ref_error) return std::nullopt;
      out.append("#REF!");
      continue;
    }
    out.append(*first);
    if (ref.range) out.append(text.substr(ref.first.end, ref.last.start - ref.first.end)).append(*last);
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> SharedFormula::moved(std::int64_t row_offset, std::int64_t col_offset) const {
  return at_offset(row_offset, col_offset, false);
}

std::string SharedFormula::copied(std::int64_t row_offset, std::int64_t col_offset) const {
  // With true, at_offset has no path that returns none, so there is a value to take.
  return *at_offset(row_offset, col_offset, true);
}

std::optional<std::string> translate_shared_formula(std::string_view master_text, std::int64_t row_offset,
                                                    std::int64_t col_offset) {
  // Reads the master again on every call; none stands for unreadable text as well as for a
  // reference leaving the sheet.
  const auto prepared = SharedFormula::prepare(master_text);
  if (!prepared) return std::nullopt;
  return prepared->moved(row_offset, col_offset);
}

}  // namespace quarvid
