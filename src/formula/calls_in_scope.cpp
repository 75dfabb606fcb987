#include "formula/calls_in_scope.h"

#include <cstddef>
#include <vector>

namespace quarvid {
namespace {

class CallWalk {
 public:
  explicit CallWalk(CallTest test) : test_(test) {}

  const FormulaExpr* first(const FormulaExpr& node) {
    if (node.kind != FormulaExpr::Kind::Call) return first_among(node.children);
    if (test_(node, BoundNames(bound_))) return &node;
    const auto& args = node.children;
    if (node.text == "LET" && args.size() >= 3 && args.size() % 2 == 1) return in_let(node);
    if (node.text == "LAMBDA" && args.size() >= 2) return in_lambda(node);
    return first_among(args);
  }

 private:
  static bool is_name(const FormulaExpr& node) {
    return node.kind == FormulaExpr::Kind::Call && node.children.empty();
  }

  // Whether a LET value, bound where the names bound now are seen, is a
  // LAMBDA: one written there, or a name that holds one.
  bool holds_lambda(const FormulaExpr& value) const {
    if (value.kind != FormulaExpr::Kind::Call) return false;
    if (value.text == "LAMBDA") return true;
    return value.name_only && BoundNames(bound_).holds_lambda(value.text);
  }

  const FormulaExpr* first_among(const std::vector<FormulaExpr>& nodes) {
    for (const FormulaExpr& child : nodes)
      if (const FormulaExpr* found = first(child)) return found;
    return nullptr;
  }

  // An argument in a name's place that is no name makes the LET fail before
  // it evaluates anything; it binds nothing.
  const FormulaExpr* in_let(const FormulaExpr& let) {
    const std::size_t mark = bound_.size();
    const auto& args = let.children;
    const FormulaExpr* found = nullptr;
    for (std::size_t i = 0; i + 1 < args.size() && found == nullptr; i += 2) {
      const FormulaExpr& value = args[i + 1];
      found = first(value);
      if (is_name(args[i])) bound_.push_back(BoundName{args[i].text, holds_lambda(value)});
    }
    if (found == nullptr) found = first(args.back());
    bound_.resize(mark);
    return found;
  }

  const FormulaExpr* in_lambda(const FormulaExpr& lambda) {
    const std::size_t mark = bound_.size();
    const auto& args = lambda.children;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (is_name(args[i])) bound_.push_back(BoundName{args[i].text});
    const FormulaExpr* found = first(args.back());
    bound_.resize(mark);
    return found;
  }

  CallTest test_;
  std::vector<BoundName> bound_;
};

}  // namespace

const FormulaExpr* first_call_where(const FormulaExpr& tree, CallTest test) { return CallWalk(test).first(tree); }

}  // namespace quarvid
