// Macro runs through the interpreter's entry, without the host: the paths
// that stress memory and the native stack (deep recursion, handlers that run
// while blocks are open, arrays growing and shrinking, interrupts) run here
// under the sanitizers too.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vba_parser/vba_module.h"
#include "vm/vba/interpreter.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

Status run_text(Vm& vm, const std::string& source, vba::VbaRunHooks hooks = {}) {
  auto module = parse_module(source);
  if (!module) return std::unexpected(module.error());
  return vba::run_procedure(vm, *module, "Main", hooks);
}

Value variable(const Vm& vm, const std::string& name) {
  const Value* v = vm.vba.variables.find(name);
  return v == nullptr ? Value::str("<absent>") : *v;
}

TEST(VbaInterpreter, RunsMacrosThatExerciseEveryBlockAndHandlerPath) {
  struct Case {
    const char* source;
    const char* var;
    Value expected;
  };
  const Case cases[] = {
      {"Function F(n)\n If n < 2 Then F = n Else F = F(n - 1) + F(n - 2)\nEnd Function\n"
       "Sub Main()\n r = F(18)\nEnd Sub\n",
       "r", Value::integer(2584)},
      {"Sub Main()\n log = \"\"\n On Error GoTo h\n For i = 1 To 3\n  Select Case i\n   Case 2\n"
       "    x = 1 / 0\n  End Select\n  log = log & i\n Next\n Exit Sub\nh:\n log = log & \"e\"\n Resume Next\n"
       "End Sub\n",
       "log", Value::str("1e23")},
      {"Sub Main()\n Dim a()\n For i = 1 To 200\n  ReDim Preserve a(i)\n  a(i) = String2(i)\n Next\n"
       " ReDim Preserve a(3)\n r = a(3) & UBound(a)\nEnd Sub\n"
       "Function String2(n)\n String2 = \"s\" & n\nEnd Function\n",
       "r", Value::str("s33")},
      {"Type P\n x As Long\n tag As String\nEnd Type\nSub Main()\n Dim ps(3) As P\n For i = 0 To 3\n"
       "  ps(i).x = i * i\n Next\n r = ps(3).x + ps(2).x\nEnd Sub\n",
       "r", Value::integer(13)},
  };
  for (const Case& c : cases) {
    Vm vm;
    ASSERT_TRUE(run_text(vm, c.source)) << c.source;
    EXPECT_EQ(variable(vm, c.var), c.expected) << c.source;
  }
}

TEST(VbaInterpreter, DeepRecursionEndsWithOutOfStackSpace) {
  Vm vm;
  const std::string deep = std::string(300, '(') + "R(n + 1)" + std::string(300, ')');
  Status s = run_text(vm, "Function R(n)\n R = " + deep + "\nEnd Function\nSub Main()\n x = R(1)\nEnd Sub\n");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, ErrorCode::Runtime);
  EXPECT_EQ(s.error().message, "Out of stack space");
  EXPECT_EQ(vm.vba.variables.find("n"), nullptr);
}

TEST(VbaInterpreter, TheHostStopsARunAndNoHandlerAbsorbsIt) {
  Vm vm;
  int asked = 0;
  vba::VbaRunHooks hooks{[](void* context) { return ++*static_cast<int*>(context) >= 3; }, &asked};
  Status s = run_text(vm, "Sub Main()\n On Error Resume Next\n n = 0\n Do\n  n = n + 1\n Loop\nEnd Sub\n", hooks);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, ErrorCode::Interrupted);
  EXPECT_EQ(s.error().message, "Interrupted");
  EXPECT_EQ(asked, 3);
}

// Dim a() makes an array without dimensions: no element can be read or
// written (under the sanitizers, an access past its empty element list
// would show here).
TEST(VbaInterpreter, ADimensionlessArrayHasNoElement) {
  for (const char* body : {"a() = 5", "x = a()", "a(0) = 5", "x = a(0, 0)", "x = UBound(a)", "x = LBound(a)"}) {
    Vm vm;
    Status s = run_text(vm, std::string("Sub Main()\n Dim a()\n ") + body + "\nEnd Sub\n");
    ASSERT_FALSE(s) << body;
    EXPECT_EQ(s.error().message, "Subscript out of range") << body;
  }
  Vm vm;
  ASSERT_TRUE(run_text(vm, "Sub Main()\n Dim a()\n Erase a\n ReDim Preserve a(1)\n a(1) = 2\n b = a(1)\nEnd Sub\n"));
  EXPECT_EQ(variable(vm, "b"), Value::integer(2));
}

// The host hears of each statement the run passes over once, at the
// statement's start; a failure of its hook ends the run, whatever On Error
// says.
TEST(VbaInterpreter, PassedOverStatementsReachTheHostOnce) {
  struct Heard {
    std::vector<std::pair<std::uint32_t, std::string>> warnings;
    bool refuse = false;
    static Status warn(void* context, std::uint32_t offset, std::string_view text) {
      auto* heard = static_cast<Heard*>(context);
      heard->warnings.emplace_back(offset, std::string(text));
      if (heard->refuse) return fail(ErrorCode::Raised, {});
      return {};
    }
  };
  const std::string source =
      "Sub Main()\n On Error Resume Next\n Set r = Range(\"A1\")\n For i = 1 To 3\n  r.Font = i\n  x = r.Row\n Next\n"
      " Dim c As Collection\n done = 1\nEnd Sub\n";
  Heard heard;
  vba::VbaRunHooks hooks{nullptr, &heard, &Heard::warn};
  Vm vm;
  ASSERT_TRUE(run_text(vm, source, hooks));
  ASSERT_EQ(heard.warnings.size(), 3u);
  EXPECT_EQ(heard.warnings[0], (std::pair<std::uint32_t, std::string>{
                                   source.find("r.Font"), "Range property 'font' is not implemented; 'r.font = ...' was skipped"}));
  EXPECT_EQ(heard.warnings[1].first, source.find("x = r.Row"));
  EXPECT_EQ(heard.warnings[2].first, source.find("Dim c"));

  Heard refusing;
  refusing.refuse = true;
  Vm other;
  Status s = run_text(other, source, {nullptr, &refusing, &Heard::warn});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, ErrorCode::Raised);
  EXPECT_EQ(refusing.warnings.size(), 1u);
  EXPECT_EQ(variable(other, "done"), Value::str("<absent>"));
}

}  // namespace
}  // namespace quarvid
