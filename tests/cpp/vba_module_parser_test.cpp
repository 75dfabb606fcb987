// The VBA module level: attributes and options, Subs, Functions and Types,
// the lines that are passed over (with or without a warning), statement and
// warning spans, and the failures that end the whole parse.
#include <gtest/gtest.h>

#include "vba_parse_harness.h"

namespace quarvid {
namespace {

using vba_test::module_dump;

TEST(VbaModuleParser, EmptyModules) {
  for (const char* text : {"", "' only a comment\n\n", "\r\n\r\n", "Option Explicit\nAttribute VB_Exposed = False"}) {
    EXPECT_EQ(module_dump(text), "name: -\noption base: 0\n") << text;
  }
}

TEST(VbaModuleParser, AttributesAndOptions) {
  EXPECT_EQ(module_dump("Attribute VB_Name = \"Module1\""), "name: \"Module1\"\noption base: 0\n");
  EXPECT_EQ(module_dump("Attribute VB_Name = \"A\"\nAttribute VB_Name = \"B\"\nOption Base 1\nOption Base 5"),
            "name: \"B\"\noption base: 5\n");
  EXPECT_EQ(module_dump("Option Base -1\nOption Compare Text\nOption Private Module"), "name: -\noption base: 0\n");
  // A value that is no string keeps the name; one that is missing takes the
  // line break, so the next line goes with it.
  EXPECT_EQ(module_dump("Attribute VB_Name = \"A\"\nAttribute VB_Name = 5"), "name: \"A\"\noption base: 0\n");
  EXPECT_EQ(module_dump("Attribute VB_Name =\nSub A()\nEnd Sub"),
            "name: -\noption base: 0\n"
            "warning @28-35 \"Module-level statement starting with 'end' is not recognized and was skipped\"\n");
}

TEST(VbaModuleParser, Procedures) {
  EXPECT_EQ(module_dump("Public Sub Main()\n  x = 1\nEnd Sub\n"
                        "Private Function F(ByVal a As Long, b) As Double\n  F = a\nEnd Function\n"
                        "Sub Main(): y = 2: End Sub"),
            "name: -\noption base: 0\n"
            "sub main()\n  @20-26 Assign(x, 1)\n"
            "sub main()\n  @116-123 Assign(y, 2)\n"
            "function f(a, b)\n  @85-91 Assign(f, a)\n");
  EXPECT_EQ(module_dump("Sub S(a, )\nEnd Sub\nSub T(a b)\nEnd Sub\nFriend Sub U(ByRef x As Variant, ByVal y)\nEnd Sub"),
            "name: -\noption base: 0\nsub s(a)\nsub t(a, b)\nsub u(x, y)\n");
  // The one body statement of «Sub A()[LF]  x = 1[LF]End Sub» spans 10 to 16.
  EXPECT_EQ(module_dump("Sub A()\n  x = 1\nEnd Sub"), "name: -\noption base: 0\nsub a()\n  @10-16 Assign(x, 1)\n");
  // A statement on the last line ends at the text length.
  EXPECT_EQ(module_dump("Sub A()\n  x = 1\n  y = 2"), "error: expected 'end', got Eof");
  EXPECT_EQ(module_dump("Sub Größe()\nEnd Sub"), "name: -\noption base: 0\nsub größe()\n");
}

TEST(VbaModuleParser, TypesAndWarnings) {
  EXPECT_EQ(module_dump("Type Pt\n  X As Long\n  Y\n  Tags(1 To 3) As String\n  ' c\n  5\nEnd Type"),
            "name: -\noption base: 0\ntype pt(x As long, y As variant, tags As variant)\n");
  EXPECT_EQ(module_dump("Public Const MAX = 10\nConst X = 1\nx"),
            "name: -\noption base: 0\n"
            "warning @0-22 \"Module-level 'Const' is not evaluated (module-level constants aren't supported "
            "outside a Sub/Function) and was skipped\"\n"
            "warning @22-34 \"Module-level 'Const' is not evaluated (module-level constants aren't supported "
            "outside a Sub/Function) and was skipped\"\n"
            "warning @34-35 \"Module-level statement starting with 'x' is not recognized and was skipped\"\n");
  EXPECT_EQ(module_dump("Declare PtrSafe Function F Lib \"k\" ()\nPrivate Declare Sub G Lib \"k\" ()\n"
                        "Public total As Long\nDim cache\nPrivate Enum Colors"),
            "name: -\noption base: 0\n"
            "warning @0-38 \"Module-level statement starting with 'declare' is not recognized and was skipped\"\n");
  EXPECT_EQ(module_dump("Property Get X() As Long\nX = 1\nEnd Property"),
            "name: -\noption base: 0\n"
            "warning @0-25 \"Module-level statement starting with 'property' is not recognized and was skipped\"\n"
            "warning @25-31 \"Module-level statement starting with 'x' is not recognized and was skipped\"\n"
            "warning @31-43 \"Module-level statement starting with 'end' is not recognized and was skipped\"\n");
  EXPECT_EQ(module_dump("5 x\n\"s\"\n#If Win64 Then"),
            "name: -\noption base: 0\n"
            "warning @0-4 \"Module-level statement is not recognized and was skipped\"\n"
            "warning @4-9 \"Module-level statement is not recognized and was skipped\"\n"
            "warning @9-22 \"Module-level statement starting with 'if' is not recognized and was skipped\"\n");
  // Rem starts a comment at the module level too.
  EXPECT_EQ(module_dump("Rem header\nSub A()\n  Rem body\nEnd Sub"), "name: -\noption base: 0\nsub a()\n");
}

TEST(VbaModuleParser, Failures) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"Sub A\nEnd Sub", "expected LParen, got Newline"},
      {"Sub A()\n  x = 1", "expected 'end', got Eof"},
      {"Function F()\n", "expected 'end', got Eof"},
      {"Type T\n  a As Long", "expected 'end', got Eof"},
      {"Type T\n  a As\nEnd Type", "expected identifier, got Newline"},
      {"End Sub\nSub A()", "expected 'end', got Eof"},
      {"Sub A(Optional x = 1)\nEnd Sub", "parameter modifier 'Optional' is not supported"},
      {"Sub A(ByVal ParamArray x())\nEnd Sub", "parameter modifier 'ParamArray' is not supported"},
      {"Sub A(x())\nEnd Sub", "expected identifier, got LParen"},
      {"Sub A(ByVal)\nEnd Sub", "expected identifier, got RParen"},
      {"Function F() As String()\nEnd Function", "expected newline, got LParen"},
      {"Function F() As\nEnd Function", "expected identifier, got Newline"},
      {"Sub A()\n  For i = 1 To 3\nEnd Sub", "expected 'next', got Eof"},
      {"Sub A()\n  x = #1/2/2024 9:00#\nEnd Sub",
       "date literal with a time of day is not supported (a Date holds whole days): #1/2/2024 9:00#"},
  };
  for (const auto& c : cases) EXPECT_EQ(module_dump(c.text), std::string("error: ") + c.message) << c.text;
}

// A recorded-style macro: every statement kind that the lines use, parsed
// with the names, addresses and warnings the interpreter will see.
TEST(VbaModuleParser, RealisticModule) {
  const char* text =
      "Attribute VB_Name = \"Report\"\r\n"
      "Option Explicit\r\n"
      "Private Type Row\r\n    Name As String\r\n    Total As Double\r\nEnd Type\r\n"
      "\r\n"
      "' Totals column B into the summary sheet\r\n"
      "Public Sub BuildReport()\r\n"
      "    Dim i As Long, last As Long, r As Row\r\n"
      "    On Error GoTo Failed\r\n"
      "    Application.ScreenUpdating = False\r\n"
      "    last = Cells(Rows.Count, 2).End(xlUp).Row\r\n"
      "    For i = 2 To last\r\n"
      "        If Cells(i, 2).Value <> \"\" Then r.Total = r.Total + Cells(i, 2).Value\r\n"
      "    Next i\r\n"
      "    Worksheets(\"Summary\").Range(\"$B$2\").Value = r.Total\r\n"
      "    Range(\"$A$1:$B$10\").Sort Key1:=Range(\"$B$1\"), Order1:=xlDescending, Header:=xlYes\r\n"
      "    LogLine \"done\", Now\r\n"
      "    Exit Sub\r\n"
      "Failed:\r\n"
      "    MsgBox \"Failed: \" & Err.Description\r\n"
      "End Sub\r\n";
  EXPECT_EQ(module_dump(text),
            "name: \"Report\"\noption base: 0\n"
            "type row(name As string, total As double)\n"
            "sub buildreport()\n"
            "  @190-233 StmtList([Dim(i); Dim(last); DimAs(r, row)])\n"
            "  @233-259 OnErrorGoTo(failed)\n"
            "  @259-299 SetApplicationProperty(screenupdating, False)\n"
            "  @299-346 Assign(last, CellsEnd(RowsCount, 2, 0, false))\n"
            "  @346-460 For(i, 2, last, -, [@373-448 If(Ne(CellsRead(i, 2), \"\"), "
            "[@405-442 ObjectVarAssign(r, total, Add(Member(r, total), CellsRead(i, 2)))], [])])\n"
            "  @460-517 SheetRangeWrite(\"B2\", \"Summary\", Member(r, total), false)\n"
            "  @517-604 RangeSort(\"A1:B10\", 2, true, true)\n"
            "  @604-629 Call(logline, [\"done\", now])\n"
            "  @629-639 ExitSub\n"
            "  @639-646 Label(failed)\n"
            "  @652-689 MsgBox(Concat(\"Failed: \", ErrDescription))\n");
}

}  // namespace
}  // namespace quarvid
