#include "formula/written_references.h"

#include <cstdint>
#include <vector>

#include "formula/offset_area.h"
#include "types/unicode.h"

namespace quarvid {

OffsetTarget written_offset_target(const FormulaExpr& call) {
  using Kind = FormulaExpr::Kind;
  const auto& args = call.children;
  if (args.size() < 3 || args.size() > 5 || !is_written_reference(args[0])) return {};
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
  const auto& args = call.children;
  if (args.size() != 3 || !is_written_reference(args[0]) || !is_written_reference(args[2])) return std::nullopt;
  const CellRange criteria = written_rect(args[0]), sums = written_rect(args[2]);
  const std::uint64_t bottom = std::uint64_t{sums.r1} + (criteria.r2 - criteria.r1);
  const std::uint64_t right = std::uint64_t{sums.c1} + (criteria.c2 - criteria.c1);
  if (bottom > UINT32_MAX || right > UINT32_MAX) return std::nullopt;
  const CellRange read{sums.r1, sums.c1, static_cast<std::uint32_t>(bottom), static_cast<std::uint32_t>(right)};
  if (read == sums) return std::nullopt;
  return read;
}

bool sum_range_shaped_at_run_time(std::span<const FormulaExpr> args) {
  return args.size() == 3 && !(is_written_reference(args[0]) && is_written_reference(args[2]));
}

CallReach sum_range_reach(const FormulaExpr& call) {
  return CallReach{written_sum_range(call), sum_range_shaped_at_run_time(call.children), CallReach::Args::Values,
                   false};
}

CallReach cell_reach(const FormulaExpr& call) {
  const auto& args = call.children;
  const bool position = !args.empty() && args[0].kind == FormulaExpr::Kind::Text &&
                        !ascii_iequals(args[0].text, "contents") && !ascii_iequals(args[0].text, "type");
  if (args.size() == 2 && position) return CallReach{std::nullopt, false, CallReach::Args::SecondPlace, false};
  if (args.size() == 1 && !position) return CallReach{CellRange{1, 1, 1, 1}, false, CallReach::Args::Values, false};
  return {};
}

namespace {

// Whether the tree reads the value of `name` anywhere, rather than only
// where what it holds lies; `place_only` as for_each_written_reference.
// Parsed trees are at most kMaxFormulaDepth deep, so the recursion is
// bounded.
bool reads_name(const FormulaExpr& node, std::string_view name, bool place_only) {
  if (node.kind != FormulaExpr::Kind::Call) {
    place_only = false;
  } else if (node.children.empty()) {
    return node.text == name && !place_only;
  }
  const CallReach reach = call_reach(node);
  place_only = place_only && reach.gives_reference;
  const std::size_t n = node.children.size();
  for (std::size_t i = 0; i < n; ++i)
    if (reads_name(node.children[i], name, argument_place_only(reach.args, i, n, place_only))) return true;
  return false;
}

}  // namespace

bool let_binding_read(const FormulaExpr& let, std::size_t value, bool let_place) {
  const auto& args = let.children;
  const std::size_t n = args.size();
  // A later value reads the name for its value only where that value's own
  // name is so read (LET(r,A1:A9,s,INDEX(r,2),ROW(s)) reads no cell of r),
  // so the values are settled from the last one back to this one.
  std::vector<char> read(n, 0);
  for (std::size_t v = n - 2 - (n % 2 == 0 ? 1 : 0);; v -= 2) {
    const FormulaExpr& name = args[v - 1];
    // Not a name: the LET fails whatever it binds.
    bool is_read = name.kind != FormulaExpr::Kind::Call || !name.children.empty() ||
                   reads_name(args[n - 1], name.text, let_place);
    // The values bound after it (the names between them are no reads).
    for (std::size_t j = v + 2; !is_read && j + 1 < n; j += 2) is_read = reads_name(args[j], name.text, !read[j]);
    read[v] = is_read ? 1 : 0;
    if (v == value) return is_read;
  }
}

}  // namespace quarvid
