#include "formula/shared_formula.h"

#include "formula/formula_lexer.h"
#include "formula/rewrite.h"
#include "types/cell_range.h"

namespace quarvid {

Result<SharedFormula> SharedFormula::read(std::string_view master_text) {
  const std::string_view body = formula_body(master_text);
  const std::size_t body_at = static_cast<std::size_t>(body.data() - master_text.data());
  std::vector<FormulaRef> refs;
  QV_TRY(scan_formula_refs(body, refs));
  SharedFormula out;
  out.text_ = std::string(master_text);
  auto add = [&](RefCorner c) {
    c.start += body_at;
    c.end += body_at;
    out.corners_.push_back(c);
  };
  for (const FormulaRef& ref : refs) {
    if (ref.shape == RefShape::Name) continue;
    const bool range = ref.shape != RefShape::Cell;
    out.refs_.emplace_back(static_cast<std::uint32_t>(out.corners_.size()), range ? 2 : 1);
    add(ref.first);
    if (range) add(ref.second);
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
  const std::int64_t col = c.col == 0 || c.col_abs ? c.col : std::int64_t{c.col} + col_offset;
  const std::int64_t row = c.row == 0 || c.row_abs ? c.row : std::int64_t{c.row} + row_offset;
  if (c.col != 0 && (col < 1 || col > kMaxSheetColumns)) return std::nullopt;
  if (c.row != 0 && (row < 1 || row > kMaxSheetRows)) return std::nullopt;
  return format_cell_ref(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row), c.col_abs, c.row_abs);
}

std::optional<std::string> SharedFormula::moved(std::int64_t row_offset, std::int64_t col_offset) const {
  const std::string_view text = text_;
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  for (const RefCorner& c : corners_) {
    auto corner = moved_corner(c, row_offset, col_offset);
    if (!corner) return std::nullopt;
    out.append(text.substr(pos, c.start - pos));
    out.append(*corner);
    pos = c.end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string SharedFormula::copied(std::int64_t row_offset, std::int64_t col_offset) const {
  const std::string_view text = text_;
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  for (const auto& [first, count] : refs_) {
    const RefCorner& a = corners_[first];
    const RefCorner& b = corners_[first + count - 1];
    std::optional<std::string> moved_a = moved_corner(a, row_offset, col_offset);
    std::optional<std::string> moved_b = count == 1 ? std::optional<std::string>("") : moved_corner(b, row_offset, col_offset);
    out.append(text.substr(pos, a.start - pos));
    if (!moved_a || !moved_b) {
      out.append("#REF!");
    } else {
      out.append(*moved_a);
      if (count == 2) {
        out.append(text.substr(a.end, b.start - a.end));
        out.append(*moved_b);
      }
    }
    pos = b.end;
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
