#include "formula/written_references.h"

#include <cmath>
#include <cstdint>

namespace quarvid {

OffsetTarget written_offset_target(const FormulaExpr& call) {
  using Kind = FormulaExpr::Kind;
  const auto& args = call.children;
  if (args.size() < 3 || args.size() > 5 || (args[0].kind != Kind::CellRef && args[0].kind != Kind::RangeRef))
    return {};
  double n[4] = {0, 0, 0, 0};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const FormulaExpr& a = args[i];
    if (a.kind == Kind::Number) n[i - 1] = a.number;
    else if (a.kind == Kind::Neg && a.children[0].kind == Kind::Number) n[i - 1] = -a.children[0].number;
    else return {};
  }
  OffsetTarget out{true, std::nullopt};
  // Shifts and sizes beyond the grid's 32 bits leave the sheet whatever the
  // base; below them the sums are exact in 64 bits. Each is truncated
  // toward zero, as OFFSET reads it.
  constexpr double kLimit = 4294967295.0;
  for (double x : n)
    if (!(std::fabs(x) <= kLimit)) return out;
  const CellRange ref = written_rect(args[0]);
  const std::int64_t r1 = ref.r1, c1 = ref.c1;
  const std::int64_t rows = std::int64_t{ref.r2} - r1 + 1, cols = std::int64_t{ref.c2} - c1 + 1;
  const std::int64_t top = r1 + static_cast<std::int64_t>(n[0]), left = c1 + static_cast<std::int64_t>(n[1]);
  const std::int64_t height = args.size() > 3 ? static_cast<std::int64_t>(n[2]) : rows;
  const std::int64_t width = args.size() > 4 ? static_cast<std::int64_t>(n[3]) : cols;
  const std::int64_t bottom = top + height - 1, right = left + width - 1;
  if (top < 1 || left < 1 || bottom < top || right < left || bottom > kMaxSheetRows || right > kMaxSheetColumns)
    return out;
  out.rect = CellRange{static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(left),
                       static_cast<std::uint32_t>(bottom), static_cast<std::uint32_t>(right)};
  return out;
}

std::optional<CellRange> written_sum_range(const FormulaExpr& call) {
  using Kind = FormulaExpr::Kind;
  const auto& args = call.children;
  const auto written = [](const FormulaExpr& a) { return a.kind == Kind::CellRef || a.kind == Kind::RangeRef; };
  if (args.size() != 3 || !written(args[0]) || !written(args[2])) return std::nullopt;
  const CellRange criteria = written_rect(args[0]), sums = written_rect(args[2]);
  const std::uint64_t bottom = std::uint64_t{sums.r1} + (criteria.r2 - criteria.r1);
  const std::uint64_t right = std::uint64_t{sums.c1} + (criteria.c2 - criteria.c1);
  if (bottom > UINT32_MAX || right > UINT32_MAX) return std::nullopt;
  const CellRange read{sums.r1, sums.c1, static_cast<std::uint32_t>(bottom), static_cast<std::uint32_t>(right)};
  if (read == sums) return std::nullopt;
  return read;
}

}  // namespace quarvid
