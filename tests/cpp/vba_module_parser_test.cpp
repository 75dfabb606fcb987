// The VBA module level: attributes and options, Subs, Functions and Types,
// the lines that are passed over (with or without a warning), statement and
// warning spans, and the failures that end the whole parse.
#include <gtest/gtest.h>

#include "types/interrupt_watch.h"
#include "vba_parse_harness.h"
#include "vba_parser/source_lines.h"

namespace quarvid {
namespace {

using vba_test::module_dump;

// The dump gives the name and option base even for an empty module, with "-" for a missing name.
// Option Explicit and attributes other than VB_Name leave neither a trace nor a warning.
TEST(VbaModuleParser, EmptyModules) {
  for (const char* text : {"", "' only a comment\n\n", "\r\n\r\n", "Option Explicit\nAttribute VB_Exposed = False"}) {
    EXPECT_EQ(module_dump(text), "name: -\noption base: 0\n") << text;
  }
}

// A repeated attribute or option replaces the earlier one, and Option Base keeps the number as
// written, so 5 is not reduced to 0 or 1.
TEST(VbaModuleParser, AttributesAndOptions) {
  EXPECT_EQ(module_dump("Attribute VB_Name = \"Module1\""), "name: \"Module1\"\noption base: 0\n");
  EXPECT_EQ(module_dump("Attribute VB_Name = \"A\"\nAttribute VB_Name = \"B\"\nOption Base 1\nOption Base 5"),
            "name: \"B\"\noption base: 5\n");
  // The minus sign keeps -1 from being taken as a base, so the default 0 stays, and no warning is
  // given.
  EXPECT_EQ(module_dump("Option Base -1\nOption Compare Text\nOption Private Module"), "name: -\noption base: 0\n");
  // A value that is no string keeps the name; one that is missing takes the
  // line break, so the next line goes with it.
  EXPECT_EQ(module_dump("Attribute VB_Name = \"A\"\nAttribute VB_Name = 5"), "name: \"A\"\noption base: 0\n");
  // The first line with its break is 20 characters and `Sub A()` with its break 8, so the orphaned
  // `End Sub` starts at 28. Since its opening line was swallowed, it is reported as an unknown
  // module-level statement.
  EXPECT_EQ(module_dump("Attribute VB_Name =\nSub A()\nEnd Sub"),
            "name: -\noption base: 0\n"
            "warning @28-35 \"Module-level statement starting with 'end' is not recognized and was skipped\"\n");
}

// The dump lists subs before functions, whatever their order in the source, and keeps both
// procedures called main. A statement's span runs to the start of the next token: `y = 2` starts
// at 116, and after the colon and a blank `End` starts at 123.
TEST(VbaModuleParser, Procedures) {
  EXPECT_EQ(module_dump("Public Sub Main()\n  x = 1\nEnd Sub\n"
                        "Private Function F(ByVal a As Long, b) As Double\n  F = a\nEnd Function\n"
                        "Sub Main(): y = 2: End Sub"),
            "name: -\noption base: 0\n"
            "sub main()\n  @20-26 Assign(x, 1)\n"
            "sub main()\n  @116-123 Assign(y, 2)\n"
            "function f(a, b)\n  @85-91 Assign(f, a)\n");
  // Parameter lists are read leniently: a trailing comma adds nothing, and a missing comma still
  // gives two parameters. ByRef, ByVal and the declared types do not show in the dump.
  EXPECT_EQ(module_dump("Sub S(a, )\nEnd Sub\nSub T(a b)\nEnd Sub\nFriend Sub U(ByRef x As Variant, ByVal y)\nEnd Sub"),
            "name: -\noption base: 0\nsub s(a)\nsub t(a, b)\nsub u(x, y)\n");
  // The one body statement of «Sub A()[LF]  x = 1[LF]End Sub» spans 10 to 16.
  EXPECT_EQ(module_dump("Sub A()\n  x = 1\nEnd Sub"), "name: -\noption base: 0\nsub a()\n  @10-16 Assign(x, 1)\n");
  // A statement on the last line ends at the text length.
  EXPECT_EQ(module_dump("Sub A()\n  x = 1\n  y = 2"), "error: expected 'end', got Eof");
  // Names may hold letters outside ASCII, and they are lowercased like others.
  EXPECT_EQ(module_dump("Sub Größe()\nEnd Sub"), "name: -\noption base: 0\nsub größe()\n");
}

TEST(VbaModuleParser, TypesAndWarnings) {
  // A field without a type is a variant, and so is an array field, whatever its element type. The
  // comment and the line holding only `5` are dropped without a warning.
  EXPECT_EQ(module_dump("Type Pt\n  X As Long\n  Y\n  Tags(1 To 3) As String\n  ' c\n  5\nEnd Type"),
            "name: -\noption base: 0\ntype pt(x As long, y As variant, tags As variant)\n");
  // The span starts at the modifier, so `Public Const MAX = 10` covers 0 to 22 with its line
  // break, while the message names Const. The last line has no break and ends at the text length,
  // 35.
  EXPECT_EQ(module_dump("Public Const MAX = 10\nConst X = 1\nx"),
            "name: -\noption base: 0\n"
            "warning @0-22 \"Module-level 'Const' is not evaluated (module-level constants aren't supported "
            "outside a Sub/Function) and was skipped\"\n"
            "warning @22-34 \"Module-level 'Const' is not evaluated (module-level constants aren't supported "
            "outside a Sub/Function) and was skipped\"\n"
            "warning @34-35 \"Module-level statement starting with 'x' is not recognized and was skipped\"\n");
  // Only the Declare without a modifier is reported. The lines starting with Private, Public or
  // Dim are passed over silently.
  EXPECT_EQ(module_dump("Declare PtrSafe Function F Lib \"k\" ()\nPrivate Declare Sub G Lib \"k\" ()\n"
                        "Public total As Long\nDim cache\nPrivate Enum Colors"),
            "name: -\noption base: 0\n"
            "warning @0-38 \"Module-level statement starting with 'declare' is not recognized and was skipped\"\n");
  // A Property is not skipped as a block: each of its lines is judged as a module-level statement,
  // which gives three warnings.
  EXPECT_EQ(module_dump("Property Get X() As Long\nX = 1\nEnd Property"),
            "name: -\noption base: 0\n"
            "warning @0-25 \"Module-level statement starting with 'property' is not recognized and was skipped\"\n"
            "warning @25-31 \"Module-level statement starting with 'x' is not recognized and was skipped\"\n"
            "warning @31-43 \"Module-level statement starting with 'end' is not recognized and was skipped\"\n");
  // A line that does not start with a word gets the message without a name. The # at offset 8
  // yields no token, so the second span runs on to 9, where `If` starts, and the third message
  // names 'if'.
  EXPECT_EQ(module_dump("5 x\n\"s\"\n#If Win64 Then"),
            "name: -\noption base: 0\n"
            "warning @0-4 \"Module-level statement is not recognized and was skipped\"\n"
            "warning @4-9 \"Module-level statement is not recognized and was skipped\"\n"
            "warning @9-22 \"Module-level statement starting with 'if' is not recognized and was skipped\"\n");
  // Rem starts a comment at the module level too.
  EXPECT_EQ(module_dump("Rem header\nSub A()\n  Rem body\nEnd Sub"), "name: -\noption base: 0\nsub a()\n");
}

// Each of these ends the parse, and the dump then holds the error alone. An unclosed block is
// reported at the end of the text: `End Sub` does not close a For, so the parser still waits for
// 'next'. In the case starting with a stray `End Sub`, that line is merely passed over; the
// failure comes from the unfinished `Sub A()`.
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
  // Lines end in CR LF, and both characters count in the offsets expected below.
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
  // The Dim line shows how spans add up: 37 characters, CR LF and the four blanks before the next
  // statement take it from 190 to 233. A label ends right after its colon, at 646, so a gap
  // remains before MsgBox at 652. Addresses lose their dollar signs, and names are lowercased
  // while quoted texts keep their case. No warning may appear, since every line is either
  // understood or silently accepted.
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

// Where a parse fails: the span of the token the failure names, also when
// the rule consumed that token before refusing it.
TEST(VbaModuleParser, FailuresNameTheSpanOfTheirToken) {
  struct Case {
    const char* text;
    const char* message;
    TokenSpan span;
  };
  // Spans are half-open character offsets. In the first case `Sub A()` with its break takes 8
  // characters and `  x = ` 6 more, so the line break in place of the value is 14 to 15. The end
  // of the text has an empty span, 32 to 32. The Optional and `Exit Foo` cases cover tokens that
  // were already consumed when they were refused.
  const Case cases[] = {
      {"Sub A()\n  x = \nEnd Sub", "unexpected token in expression: Newline", {14, 15}},
      {"Sub A()\n  x = 1 y = 2\nEnd Sub", "expected newline, got Ident(\"y\")", {16, 17}},
      {"Sub A()\n  For i = 1 To 3\nEnd Sub", "expected 'next', got Eof", {32, 32}},
      {"Sub A()\n  x = Cells(1, 1).Text\nEnd Sub", "unexpected property after Cells(...): text", {26, 30}},
      {"Sub A()\n  Exit Foo\nEnd Sub", "unknown exit target: foo", {15, 18}},
      {"Sub A()\n  y = Cells(1, 2).End(xlNext).Row\nEnd Sub", "unknown xl_dir: xlnext", {30, 36}},
      {"Sub A(Optional x)\nEnd Sub", "parameter modifier 'Optional' is not supported", {6, 14}},
  };
  for (const Case& c : cases) {
    // Starts at a span that no case expects, so a failure that forgets to set it cannot pass.
    TokenSpan span{99, 99};
    auto module = parse_module(c.text, &span);
    // Must stop the test here, because error() may be read only from a failed result.
    ASSERT_FALSE(module) << c.text;
    EXPECT_EQ(module.error().code, ErrorCode::Syntax);
    EXPECT_EQ(module.error().message, c.message);
    EXPECT_EQ(span, c.span) << c.text;
  }
}

// The module's warnings and its procedures' Skipped statements, nested ones
// included, in source order.
TEST(VbaModuleParser, AllWarningsInSourceOrder) {
  // The warnings come from different places: one in a function, two at the module level, and two
  // inside nested blocks of a sub. Gathering them procedure by procedure would not give source
  // order, as the Const at 42 lies between the function's warning at 15 and the sub's first at 99.
  const char* text =
      "Function F()\n  Debug.Print 1\nEnd Function\n"
      "Const A = 1\n"
      "Sub S()\n  If x Then\n    For i = 1 To 2\n      Set w = Worksheets(1)\n    Next\n  End If\n"
      "  Select Case y\n    Case 1: Debug.Print 2\n  End Select\nEnd Sub\n"
      "Declare Sub K Lib \"k\" ()\n";
  auto module = parse_module(text);
  ASSERT_TRUE(module);
  std::string got;
  for (const ParseWarning& w : all_parse_warnings(*module)) {
    // The start offset and the first 20 characters identify a warning, so the rest of its wording
    // may change without touching this test.
    got += std::to_string(w.start) + " " + w.text.substr(0, 20) + "\n";
  }
  EXPECT_EQ(got,
            "15 Debug.Print/Debug.As\n"
            "42 Module-level 'Const'\n"
            "99 'Set w = ...' target\n"
            "167 Debug.Print/Debug.As\n"
            "202 Module-level stateme\n");
}

// Columns count characters, not bytes: é takes two bytes but one offset, so `d` is at offset 7,
// column 3.
TEST(VbaSourceLines, LinesAndColumnsOfCharacterOffsets) {
  // "ab", "", "c\u00e9d", "": ended by LF, CR LF and CR LF. A position on
  // a line break is one past the line's last character.
  const std::string text = "ab\n\r\nc\u00e9d\r\n";
  const SourceLines lines(text);
  struct Case {
    std::uint32_t offset;
    std::uint32_t line;
    std::uint32_t column;
    std::string_view line_text;
  };
  // Offsets 3 and 4 are the CR and LF of the empty second line, and both map to column 1. Likewise
  // 8 and 9 both give column 4, one past `d`. Offset 10 is the empty line after the last break,
  // and 50, beyond the text, is held to that same position.
  const Case cases[] = {
      {0, 1, 1, "ab"},        {2, 1, 3, "ab"},        {3, 2, 1, ""},          {4, 2, 1, ""},
      {5, 3, 1, "c\u00e9d"}, {7, 3, 3, "c\u00e9d"}, {8, 3, 4, "c\u00e9d"}, {9, 3, 4, "c\u00e9d"},
      {10, 4, 1, ""},         {50, 4, 1, ""},
  };
  for (const Case& c : cases) {
    const SourcePosition at = lines.at(c.offset);
    EXPECT_EQ(at.line, c.line) << c.offset;
    EXPECT_EQ(at.column, c.column) << c.offset;
    EXPECT_EQ(at.line_text, c.line_text) << c.offset;
  }
  // An empty text still has a first line.
  EXPECT_EQ(SourceLines("").at(0).line, 1u);
}

// A parse the host stops fails Interrupted, in the tokenizer or the parser.
TEST(VbaModuleParser, AStoppedHostStopsTheParse) {
  std::string text = "Sub Main()\n";
  // The text is long so that the host is likely to be asked more than once before the parse is
  // done.
  for (int i = 0; i < 50'000; ++i) text += "  x = x + 1\n";
  text += "End Sub\n";
  // Counts how often it is asked and says stop from the stop_at-th time on, so that the stop can
  // fall at different depths of the work.
  struct Host {
    int asked = 0;
    int stop_at;
    static bool ask(void* context) {
      auto* host = static_cast<Host*>(context);
      return ++host->asked >= host->stop_at;
    }
  };
  for (const int stop_at : {1, 2, 40}) {
    Host host{0, stop_at};
    // Declared after host, so it is destroyed first and never holds a pointer to a dead Host. It
    // lasts for one round of the loop.
    InterruptWatch watch({&Host::ask, &host});
    // Asked again every few milliseconds: a late stop may find the parse done.
    auto module = parse_module(text);
    if (module) continue;
    EXPECT_EQ(module.error().code, ErrorCode::Interrupted) << stop_at;
    EXPECT_EQ(module.error().message, "Interrupted");
  }
  // This host stops at the first question, so unlike in the loop the outcome does not depend on
  // timing.
  InterruptWatch stopped({[](void*) { return true; }, nullptr});
  // A stopped tokenizer leaves what an empty text would give. The parser therefore has to report
  // Interrupted itself, or the cut-off source would pass for a valid empty module.
  EXPECT_EQ(tokenize(text).tokens.size(), 1u);  // the Eof alone
  EXPECT_EQ(parse_module(text).error().code, ErrorCode::Interrupted);
}

}  // namespace
}  // namespace quarvid
