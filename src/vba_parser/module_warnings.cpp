// Every warning of a parsed module: the module-level lines passed over and
// the statements of the procedures that became Skipped, in source order.
#include "types/merge_sort.h"
#include "vba_parser/vba_module.h"

namespace quarvid {

namespace {

// Joins several lambdas into one visitor by inheriting their call operators. std::visit then picks
// the overload for the node's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Walks a block depth first, appending to out. Bodies are entered in the order they are written,
// then before else and case arms before the else body, and the recursion goes as deep as the
// blocks nest.
void collect_skipped(const VbaBlock& block, std::vector<ParseWarning>& out) {
  for (const VbaSpannedStmt& s : block) {
    using S = VbaStmt;
    // The generic lambda at the end takes the kinds not named above it, so a new statement kind
    // with a body compiles without its own case, but warnings inside that body would be lost.
    std::visit(Overloaded{
                   [&](const S::Skipped& n) { out.push_back(ParseWarning{n.warning, s.start, s.end}); },
                   [&](const S::WithSheet& n) { collect_skipped(n.body, out); },
                   [&](const S::For& n) { collect_skipped(n.body, out); },
                   [&](const S::ForEach& n) { collect_skipped(n.body, out); },
                   [&](const S::DoLoop& n) { collect_skipped(n.body, out); },
                   [&](const S::With& n) { collect_skipped(n.body, out); },
                   [&](const S::If& n) {
                     collect_skipped(n.then_body, out);
                     collect_skipped(n.else_body, out);
                   },
                   [&](const S::SelectCase& n) {
                     for (const VbaCaseArm& arm : n.arms) collect_skipped(arm.body, out);
                     collect_skipped(n.else_body, out);
                   },
                   [&](const auto&) {},
               },
               s.stmt.node());
  }
}

}  // namespace

std::vector<ParseWarning> all_parse_warnings(const VbaModule& module) {
  std::vector<ParseWarning> out = module.warnings;
  for (const VbaProcedure& proc : module.subs) collect_skipped(proc.body, out);
  for (const VbaProcedure& proc : module.functions) collect_skipped(proc.body, out);
  // The list so far holds module warnings, then those of subs, then those of functions. Sorting by
  // start interleaves them: starts 40, 90, 10 become 10, 40, 90.
  merge_sort(out, [](const ParseWarning& a, const ParseWarning& b) { return a.start < b.start; });
  return out;
}

}  // namespace quarvid
