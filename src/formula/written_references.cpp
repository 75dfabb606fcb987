#include "formula/written_references.h"

#include <cstdint>
#include <string_view>
#include <unordered_set>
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

using NameSet = std::unordered_set<std::string_view>;

bool is_name(const FormulaExpr& node) { return node.kind == FormulaExpr::Kind::Call && node.children.empty(); }

// A call LET can evaluate: any other fails before it evaluates a value.
bool is_let(const FormulaExpr& node) {
  return node.kind == FormulaExpr::Kind::Call && node.text == "LET" && node.children.size() >= 3 &&
         node.children.size() % 2 == 1;
}

void add_names_read(const FormulaExpr& node, bool place_only, NameSet& read);

// Settles a LET's bindings from the last one back. `read` starts empty; the
// names the result reads are added, then, for each binding, whether its name
// is among those read after it (on_value(argument, read)), and the names its
// value reads (for their values only where its own name is so read:
// LET(r,A1:A9,s,INDEX(r,2),ROW(s)) reads no cell of r). A binding hides the
// bindings of its name before it from everything after it, but not from its
// own value (LET(x,A1,x,x+1,x)). What is left in `read` are the names read
// from the scopes around the LET. Each value is walked once.
template <typename OnValue>
void settle_let(const FormulaExpr& let, bool let_place, NameSet& read, OnValue&& on_value) {
  const auto& args = let.children;
  const std::size_t n = args.size();
  add_names_read(args[n - 1], let_place, read);
  for (std::size_t v = n - 2;; v -= 2) {
    // Not a name: the LET fails whatever it binds.
    const bool value_read = !is_name(args[v - 1]) || read.erase(args[v - 1].text) > 0;
    on_value(v, value_read);
    add_names_read(args[v], !value_read, read);
    if (v == 1) break;
  }
}

// Adds every name the tree reads the value of from the scopes around it,
// rather than only where what it holds lies; `place_only` as
// for_each_written_reference. A name an inner LET or LAMBDA binds is read
// from there where that binding hides the outer one. Parsed trees are at
// most kMaxFormulaDepth deep, so the recursion is bounded.
void add_names_read(const FormulaExpr& node, bool place_only, NameSet& read) {
  if (node.kind != FormulaExpr::Kind::Call) {
    place_only = false;
  } else if (node.children.empty()) {
    if (!place_only) read.insert(node.text);
    return;
  } else if (is_let(node)) {
    NameSet inner;
    settle_let(node, place_only, inner, [](std::size_t, bool) {});
    read.merge(inner);
    return;
  } else if (node.text == "LAMBDA" && node.children.size() >= 2) {
    // Its body is evaluated, if at all, with its parameters bound.
    NameSet inner;
    add_names_read(node.children.back(), false, inner);
    for (std::size_t i = 0; i + 1 < node.children.size(); ++i)
      if (is_name(node.children[i])) inner.erase(node.children[i].text);
    read.merge(inner);
    return;
  }
  const CallReach reach = call_reach(node);
  place_only = place_only && reach.gives_reference;
  const std::size_t n = node.children.size();
  for (std::size_t i = 0; i < n; ++i)
    add_names_read(node.children[i], argument_place_only(reach.args, i, n, place_only, node.children[i]), read);
}

}  // namespace

std::vector<char> let_values_read(const FormulaExpr& let, bool let_place) {
  std::vector<char> out(let.children.size(), 1);
  if (!is_let(let)) return out;
  NameSet read;
  settle_let(let, let_place, read, [&](std::size_t value, bool value_read) { out[value] = value_read; });
  return out;
}

}  // namespace quarvid
