// Bounds of the VBA trees: nesting of every kind is refused beyond
// kMaxVbaNesting with one clear message (left-deep operator chains
// included), while ordinary nesting parses; trees are released without
// recursion and shared, not copied.
#include <gtest/gtest.h>

#include "vba_parse_harness.h"

namespace quarvid {
namespace {

using vba_test::expr_dump;
using vba_test::module_dump;
using vba_test::repeat;
using vba_test::stmts_dump;

const std::string kTooDeep =
    "error: statement or expression is nested too deeply (more than " + std::to_string(kMaxVbaNesting) + " levels)";

std::string in_sub(const std::string& body) { return "Sub A()\n" + body + "\nEnd Sub\n"; }

TEST(VbaParserLimits, DeepInputFailsWithAClearMessage) {
  const std::string cases[] = {
      "x = 1" + repeat(" + 1", 100'000),
      "x = a" + repeat(" & a", 100'000),
      "x = 1" + repeat(" = 1", 100'000),
      "x = 2" + repeat(" ^ 2", 100'000),
      "x = a" + repeat(" And a", 100'000),
      "x = " + repeat("(", 100'000) + "1" + repeat(")", 100'000),
      "x = " + repeat("-", 100'000) + "1",
      "x = " + repeat("Not ", 100'000) + "1",
      "x = 2 ^ " + repeat("-", 100'000) + "1",
      "x = " + repeat("f(", 100'000) + "1" + repeat(")", 100'000),
      "x = " + repeat("Cells(", 50'000) + "1" + repeat(", 1).Value", 50'000),
      repeat("If a Then\n", 100'000) + repeat("End If\n", 100'000),
      repeat("For i = 1 To 2\n", 100'000) + repeat("Next\n", 100'000),
      repeat("With r\n", 100'000) + repeat("End With\n", 100'000),
      repeat("Do\n", 100'000) + repeat("Loop\n", 100'000),
      "If a Then\n" + repeat("ElseIf b Then\nx = 1\n", 100'000) + "End If",
      "If a Then" + repeat(" If a Then", 100'000) + " x = 1",
      "Set r = " + repeat("Union(", 100'000) + "r" + repeat(")", 100'000),
      "Set r = Range(\"a1\")" + repeat(".Areas(1)", 100'000),
      "Call f(" + repeat("1 + ", 100'000) + "1)",
      "DoWork (1)" + repeat(" + 1", 100'000),
  };
  for (const std::string& body : cases) EXPECT_EQ(module_dump(in_sub(body)), kTooDeep) << body.substr(0, 40);
}

TEST(VbaParserLimits, OrdinaryNestingParses) {
  // A chain just inside the bound, and nesting of a few hundred levels.
  EXPECT_EQ(expr_dump("1" + repeat("+1", kMaxVbaNesting - 2)).substr(0, 12), "Add(Add(Add(");
  EXPECT_EQ(expr_dump("1" + repeat("+1", kMaxVbaNesting - 1)), kTooDeep);
  EXPECT_EQ(expr_dump(repeat("(", 500) + "x" + repeat(")", 500)), "x");
  EXPECT_EQ(expr_dump(repeat("-", 400) + "x").substr(0, 8), "Neg(Neg(");
  EXPECT_EQ(expr_dump(repeat("f(", 300) + "1" + repeat(")", 300)).substr(0, 10), "Call(f, [C");
  const std::string nested_ifs = repeat("If a Then\n", 300) + "x = 1\n" + repeat("End If\n", 300);
  EXPECT_EQ(stmts_dump(nested_ifs).substr(0, 11), "[If(a, [If(");
  const std::string elseifs = "If a Then\n" + repeat("ElseIf b Then\nx = 1\n", 400) + "Else\ny = 2\nEnd If";
  EXPECT_EQ(stmts_dump(elseifs).substr(0, 22), "[If(a, [], [If(b, [Ass");
  // Statements nested 200 deep, each holding an expression 300 deep.
  const std::string mixed = repeat("Do\n", 200) + "x = " + repeat("(", 300) + "1" + repeat(")", 300) + "\n" +
                            repeat("Loop\n", 200);
  EXPECT_EQ(stmts_dump(mixed).substr(0, 20), "[DoLoop(-, -, [DoLoo");
}

// Releasing a tree never recurses, however deep it is: trees built outside
// the parser are not bounded by it.
TEST(VbaParserLimits, DeepTreesAreReleasedWithoutRecursion) {
  VbaExprPtr deep = make_expr(VbaExpr::Var{"x"});
  for (int i = 0; i < 1'000'000; ++i) {
    deep = i % 2 ? make_expr(VbaExpr::Neg{std::move(deep)})
                 : make_expr(VbaExpr::Binary{VbaBinOp::Add, std::move(deep), make_expr(VbaExpr::Int{1})});
  }
  EXPECT_EQ(deep->height(), 1'000'001u);
  // A subtree that another owner still holds is left whole.
  VbaExprPtr kept = deep->get<VbaExpr::Neg>().operand;
  deep.reset();
  ASSERT_EQ(kept->kind(), VbaExprKind::Binary);
  EXPECT_EQ(kept->height(), 1'000'000u);
  EXPECT_EQ(kept->get<VbaExpr::Binary>().rhs->get<VbaExpr::Int>().value, 1);
  kept.reset();
}

// Copying a procedure or a statement shares its body and expressions.
TEST(VbaParserLimits, ProceduresShareTheirBodies) {
  auto module = parse_module("Sub A()\n  If x Then\n    y = 1 + 2\n  End If\nEnd Sub");
  ASSERT_TRUE(module.has_value());
  const VbaProcedure copy = module->subs[0];
  ASSERT_EQ(copy.body.size(), 1u);
  EXPECT_EQ(&copy.body[0], &module->subs[0].body[0]);
  const VbaStmt stmt = copy.body[0].stmt;
  const auto& original_if = module->subs[0].body[0].stmt.get<VbaStmt::If>();
  const auto& copied_if = stmt.get<VbaStmt::If>();
  EXPECT_EQ(copied_if.condition.get(), original_if.condition.get());
  EXPECT_EQ(&copied_if.then_body[0], &original_if.then_body[0]);
  module = Result<VbaModule>{};
  EXPECT_EQ(dump_stmt(stmt), "If(x, [Assign(y, Add(1, 2))], [])");
}

}  // namespace
}  // namespace quarvid
