#include "formula/written_references.h"

#include <cstdint>

#include "formula/offset_area.h"
#include "types/unicode.h"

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
  const CellRange base = written_rect(args[0]);
  const double height = args.size() > 3 ? n[2] : static_cast<double>(std::uint64_t{base.r2} - base.r1 + 1);
  const double width = args.size() > 4 ? n[3] : static_cast<double>(std::uint64_t{base.c2} - base.c1 + 1);
  return OffsetTarget{true, offset_area(base, n[0], n[1], height, width)};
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

bool cell_asks_position(const FormulaExpr& call) {
  if (call.children.size() != 2 || call.children[0].kind != FormulaExpr::Kind::Text) return false;
  const std::string_view info = call.children[0].text;
  return !ascii_iequals(info, "contents") && !ascii_iequals(info, "type");
}

}  // namespace quarvid
