// VBA statements: assignments and calls, With-block lines, control flow,
// declarations and error statements, and the object-model statements, each
// with the exact warning of a skipped shape and the exact failure message.
#include <gtest/gtest.h>

#include "vba_parse_harness.h"

namespace quarvid {
namespace {

using vba_test::stmts_dump;

// Feeds tables of VBA source and expected text through the statement parser and compares the dump
// of the resulting tree, or the error text, exactly. In a dump "-" marks an absent part, and names
// appear lower-cased while string literals mostly keep their spelling. Three outcomes have to be
// kept apart: a modelled statement, a Skipped node that carries a warning and lets parsing go on,
// and an error that fails the whole source. The span test at the end calls the dump directly,
// because it needs the extra argument that adds positions.
void check_statements(std::initializer_list<vba_test::DumpCase> cases) {
  // The lambda gives check_dumps a callable with one argument; stmts_dump also accepts a flag for
  // spans, which these tables leave out.
  vba_test::check_dumps(cases, [](std::string_view text) { return vba_test::stmts_dump(text); });
}

// What follows the leading name decides the statement, not the name itself: "if = 1" is an
// assignment to a variable called if, and "again:" is a label. An equals sign after a member makes
// a write, while the same member without one is only a read and becomes a warning. A name with
// parentheses and no member, such as Process(1, 2), is a call.
TEST(VbaStatementParser, StatementsThatStartWithAName) {
  // Member depth picks the node: r.Value has one member and gives ObjectVarAssign, while
  // p.addr.city gives FieldAssign with the path [addr, city]. A Cells write keeps its sheet as a
  // variable, ObjectName(ws), or as the literal name "s"; in the second case the leading wb leaves
  // no trace in the tree. A Copy destination has to start with Range, so ws.Range is an error and
  // not a skip.
  check_statements({
      {"x = 5", "[Assign(x, 5)]"},
      {"if = 1", "[Assign(if, 1)]"},
      {"a(i, 2) = 0", "[IndexAssign(a, [i, 2], 0)]"},
      {"pts(1).x = 3", "[IndexedFieldAssign(pts, [1], x, 3)]"},
      {"pts(1).x", "[Skipped(\"'pts(...).x' read without assignment has no effect\")]"},
      {"Process(1, 2)", "[Call(process, [1, 2])]"},
      {"r.Value = 1", "[ObjectVarAssign(r, value, 1)]"},
      {"Err.Number = 5", "[ObjectVarAssign(err, number, 5)]"},
      {"p.addr.city = \"x\"", "[FieldAssign(p, [addr, city], \"x\")]"},
      {"ws.Activate", "[Skipped(\"'ws.activate' read without assignment has no effect\")]"},
      {"ws.Cells(1, 1).Value = 2", "[SheetCellsWrite(ObjectName(ws), 1, 1, 2)]"},
      {"wb.Sheets(\"s\").Cells(1, 1).Value = 2", "[SheetCellsWrite(\"s\", 1, 1, 2)]"},
      {"again:", "[Label(again)]"},
      {"again: x = 1", "[Label(again); Assign(x, 1)]"},
      {"r.Copy Destination:=Range(\"d1\")", "[ObjectCopy(r, \"d1\")]"},
      {"r.Copy", "[ObjectCopy(r, -)]"},
      {"r.Copy Destination:=ws.Range(\"d1\")", "error: expected 'range', got Ident(\"ws\")"},
      {"x.", "error: expected identifier, got Eof"},
  });
}

// A procedure call without Call and without parentheses is a call, as in
// every VBA dialect; language statements that are no calls are passed over.
TEST(VbaStatementParser, CallsWithoutCallOrParentheses) {
  // An opening parenthesis after a bare name is ambiguous. In "DoWork (a + b) * 2, c" it opens the
  // first argument's expression, giving Mul(Add(a, b), 2) and c, whereas "DoWork (1, 2), 3" reads
  // as a finished argument list and fails at the next comma. A colon straight after the name makes
  // a label, even for Stop, but after an argument it only separates statements. Unsupported
  // language statements yield one warning for the whole statement, so "Let x = 5" assigns nothing.
  check_statements({
      {"Process 1, 2", "[Call(process, [1, 2])]"},
      {"Process", "[Call(process, [])]"},
      {"DoWork a + 1, \"x\" & y", "[Call(dowork, [Add(a, 1), Concat(\"x\", y)])]"},
      {"DoWork: x = 1", "[Label(dowork); Assign(x, 1)]"},
      {"DoWork 1: DoWork 2", "[Call(dowork, [1]); Call(dowork, [2])]"},
      {"DoWork (a + b) * 2, c", "[Call(dowork, [Mul(Add(a, b), 2), c])]"},
      {"DoWork (1), 2", "[Call(dowork, [1, 2])]"},
      {"DoWork (1, 2), 3", "error: expected newline, got Comma"},
      {"DoWork 1, , 3", "error: unexpected token in expression: Comma"},
      {"DoWork x:=1", "error: expected newline, got ColonEq"},
      {"Größe_Setzen 5", "[Call(größe_setzen, [5])]"},
      {"End", "[Skipped(\"'end' statement is not supported and was skipped\")]"},
      {"x = 1: Stop", "[Assign(x, 1); Skipped(\"'stop' statement is not supported and was skipped\")]"},
      {"Stop: x = 1", "[Label(stop); Assign(x, 1)]"},
      {"Open \"f\" For Input As #1", "[Skipped(\"'open' statement is not supported and was skipped\")]"},
      {"Print #1, x; y", "[Skipped(\"'print' statement is not supported and was skipped\")]"},
      {"Line Input #1, s", "[Skipped(\"'line' statement is not supported and was skipped\")]"},
      {"Let x = 5", "[Skipped(\"'let' statement is not supported and was skipped\")]"},
      {"Beep", "[Skipped(\"'beep' statement is not supported and was skipped\")]"},
      {"Rem a: b c\nx = 1", "[Assign(x, 1)]"},
  });
}

// Lines that start with a dot parse without an enclosing With, since the parser only records that
// the target is relative. With([font, bold]) is a path on the block's object, while .Range and
// .Cells carry their own address or indexes plus the remaining path.
TEST(VbaStatementParser, WithBlockLines) {
  // The path may be empty: ".Cells(1, 2) = x" gives Cells([], 1, 2), so whoever consumes the tree
  // must handle a write that names no property. Dollar signs are removed from addresses but letter
  // case stays, so "$a$1" becomes "a1". A dotted line of unknown shape is skipped with a warning
  // and is not an error.
  check_statements({
      {".Value = 5", "[ObjectAssign(With([value]), 5)]"},
      {".Font.Bold = True", "[ObjectAssign(With([font, bold]), True)]"},
      {".Range(\"a1\").Font.Bold = True", "[ObjectAssign(Range(\"a1\", [font, bold]), True)]"},
      {".Range(\"$a$1\").Value = 1", "[ObjectAssign(Range(\"a1\", [value]), 1)]"},
      {".Cells(1, 2).Value = x", "[ObjectAssign(Cells([value], 1, 2), x)]"},
      {".Cells(1, 2) = x", "[ObjectAssign(Cells([], 1, 2), x)]"},
      {".Select", "[Skipped(\"With-block '.select' read without assignment has no effect\")]"},
      {".Range(\"a1\").Select", "[Skipped(\"With-block '.range' read without assignment has no effect\")]"},
      {".(1) = 2", "[Skipped(\"With-block dotted statement is not recognized and was skipped\")]"},
  });
}

// A colon can end a simple statement, also when doubled or trailing, but it cannot start one. The
// closers End If, Next and Loop do not accept a colon and a further statement on their line. After
// Then, a colon or line break opens the block form, which needs End If; anything else there makes
// a single-line If. Exit statements parse outside a loop, and the name after Next is not compared
// with the loop variable, so "Next j" closes a loop over i.
TEST(VbaStatementParser, SeparatorsAndControlFlow) {
  // ElseIf, and Else If on one line, become an If nested in the Else list, all closed by a single
  // End If: the chain a, b, c ends in [Assign(w, 4)] three levels deep. While...Wend turns into a
  // DoLoop with only a leading condition, and Do may carry a condition at both ends. Case Else has
  // its own slot after the case list, so its position is lost: Case 99, written after it, still
  // appears among the ordinary cases. A With on an unmodelled object keeps its body and shows "-"
  // as target.
  check_statements({
      {"x = 1: y = 2", "[Assign(x, 1); Assign(y, 2)]"},
      {"x = 1:: y = 2::", "[Assign(x, 1); Assign(y, 2)]"},
      {"\n\n' c\nx = 1\n", "[Assign(x, 1)]"},
      {"x = 1 y = 2", "error: expected newline, got Ident(\"y\")"},
      {":x = 1", "error: unexpected token starting statement: Colon"},
      {"10 x = 1", "error: unexpected token starting statement: Int(10)"},
      {"If x Then y = 1 Else y = 2", "[If(x, [Assign(y, 1)], [Assign(y, 2)])]"},
      {"If a Then b = 1: c = 2 Else d = 3", "[If(a, [Assign(b, 1); Assign(c, 2)], [Assign(d, 3)])]"},
      {"If a Then b = 1:", "[If(a, [Assign(b, 1)], [])]"},
      {"If a Then 5",
       "[If(a, [Skipped(\"single-line 'If ... Then ...' branch isn't a recognized statement shape\")], [])]"},
      {"If a Then: b = 1\nEnd If", "[If(a, [Assign(b, 1)], [])]"},
      {"If a Then: b = 1", "error: expected 'end', got Eof"},
      {"If a\nEnd If", "error: expected 'then', got Newline"},
      {"If a Then\nx = 1\nElse\ny = 2\nEnd If", "[If(a, [Assign(x, 1)], [Assign(y, 2)])]"},
      {"If a Then\nx = 1\nElseIf b Then\ny = 2\nElse If c Then\nz = 3\nElse\nw = 4\nEnd If",
       "[If(a, [Assign(x, 1)], [If(b, [Assign(y, 2)], [If(c, [Assign(z, 3)], [Assign(w, 4)])])])]"},
      {"If a Then\nElseIf c Then x = 1\nEnd If", "error: expected newline, got Ident(\"x\")"},
      {"If a Then\nEnd If: x = 1", "error: unexpected token starting statement: Colon"},
      {"For i = 10 To 1 Step -1\nx = i\nNext", "[For(i, 10, 1, Neg(1), [Assign(x, i)])]"},
      {"For i = 1 To 3\nNext j", "[For(i, 1, 3, -, [])]"},
      {"For i = 1 To 3\nNext: y = 2", "error: unexpected token starting statement: Colon"},
      {"For i = 1 To 3\nNext i, j", "error: unexpected token starting statement: Comma"},
      {"For i 1 To 3\nNext", "error: expected Eq, got Int(1)"},
      {"For i = 1\nNext", "error: expected 'to', got Newline"},
      {"For i = 1 To 3\nx = 1\nEnd Sub", "error: expected 'next', got Eof"},
      {"For Each c In Range(\"a1:$b$2\")\nNext", "[ForEach(c, \"A1:B2\", [])]"},
      {"For Each s In Worksheets\nNext", "[ForEach(s, \"\", [])]"},
      {"For Each c In Range(addr)\nNext", "error: expected string literal, got Ident(\"addr\")"},
      {"For Each c Of coll\nNext", "error: expected 'in', got Ident(\"of\")"},
      {"Do\nLoop Until x > 3", "[DoLoop(-, Until(Gt(x, 3)), [])]"},
      {"Do While a\nx = 1\nLoop Until b", "[DoLoop(While(a), Until(b), [Assign(x, 1)])]"},
      {"Do\nx = 1\nLoop: z = 3", "error: unexpected token starting statement: Colon"},
      {"Do\nx = 1", "error: expected 'loop', got Eof"},
      {"While c\nx = 1\nWend", "[DoLoop(While(c), -, [Assign(x, 1)])]"},
      {"While c\nx = 1", "error: expected 'wend', got Eof"},
      {"Select Case x\nCase 1 To 3, 7\ny = 1\nCase Is >= 10\nCase Else\ny = 2\nCase 99\nEnd Select",
       "[SelectCase(x, [Case([Range(1, 3), Value(7)], [Assign(y, 1)]); Case([Is(Ge, 10)], []); "
       "Case([Value(99)], [])], [Assign(y, 2)])]"},
      {"Select Case x\nCase 1, 3 To 5, Is > 10\nEnd Select",
       "[SelectCase(x, [Case([Value(1), Range(3, 5), Is(Gt, 10)], [])], [])]"},
      {"Select Case x\nCase Else: y = 1\nEnd Select", "[SelectCase(x, [], [Assign(y, 1)])]"},
      {"Select Case x\ny = 1\nEnd Select", "error: expected 'Case' in Select Case, got Ident(\"y\")"},
      {"Select Case x\nCase Is Like 1\nEnd Select", "error: expected comparison operator, got Ident(\"like\")"},
      {"Select x\nEnd Select", "error: expected 'case', got Ident(\"x\")"},
      {"Select Case x\nCase 1", "error: expected 'end', got Eof"},
      {"With Worksheets(\"Data\")\nEnd With", "[WithSheet(\"data\", [])]"},
      {"With Worksheets(1)\nEnd With", "error: expected string literal, got Int(1)"},
      {"With Cells(1, 2)\n.Value = 3\nEnd With", "[With(Cells(1, 2), [ObjectAssign(With([value]), 3)])]"},
      {"With r\nEnd With", "[With(Name(r), [])]"},
      {"With Range(\"a1:b2\")\nEnd With", "[With(Object(Range(\"A1:B2\")), [])]"},
      {"With Union(Range(\"a1\"), r)\nEnd With", "[With(Object(Union([Range(\"A1\"), r])), [])]"},
      {"With ws.Range(\"a1\")\n.Value = 1\nEnd With", "[With(-, [ObjectAssign(With([value]), 1)])]"},
      {"With Range(\"a1\").Font\nEnd With", "error: expected newline, got Dot"},
      {"With r\nx = 1", "error: expected 'end', got Eof"},
      {"Exit For: Exit Do: Exit Sub: Exit Function", "[ExitFor; ExitDo; ExitSub; ExitFunction]"},
      {"Exit Property", "error: unknown exit target: property"},
      {"Exit", "error: expected identifier, got Eof"},
      {"GoTo done", "[GoTo(done)]"},
      {"GoTo 10", "error: expected identifier, got Int(10)"},
  });
}

// Fixed faults of skipping: a skipped shape never takes the statement after
// a colon, nor the Else part of a single-line If, with it.
TEST(VbaStatementParser, SkippingStopsAtTheStatementsEnd) {
  // Each source puts something after the part that is ignored, so reading too far would show up as
  // a missing Assign. The With row matters most: if the unmodelled header ran past its colon,
  // .Value and End With would vanish and the block would never close. In "DoWork Else Other 1" the
  // word Else also has to end a call that has no arguments. The flag true on RangeInsert means
  // columns and false means rows; on SheetProtect, true means protect, and the password is not
  // kept.
  check_statements({
      {"Range(\"A1\").PasteSpecial Transpose:=True: x = 1", "[Paste(\"A1\", True); Assign(x, 1)]"},
      {"Range(\"B1\").EntireColumn.Insert Shift:=xlToRight: x = 1", "[RangeInsert(\"B1\", true); Assign(x, 1)]"},
      {"Rows(2).Insert Shift:=xlDown: x = 1", "[RowsColumnsInsert(2, false); Assign(x, 1)]"},
      {"ActiveSheet.Protect Password:=\"p\": x = 1", "[SheetProtect(ActiveSheetName, -, true); Assign(x, 1)]"},
      {"Debug.Print x: y = 1", "[Skipped(\"Debug.Print/Debug.Assert has no effect (no-op)\"); Assign(y, 1)]"},
      {"With ws.Range(\"a1\"): .Value = 1: End With", "[With(-, [ObjectAssign(With([value]), 1)])]"},
      {"If a Then DoWork Else Other 1", "[If(a, [Call(dowork, [])], [Call(other, [1])])]"},
      {"If a Then Beep Else y = 1",
       "[If(a, [Skipped(\"'beep' statement is not supported and was skipped\")], [Assign(y, 1)])]"},
      {"If a Then Range(\"A1\").Select Else y = 1",
       "[If(a, [Skipped(\"Range property/method 'select' is not implemented\")], [Assign(y, 1)])]"},
      {"If a Then Debug.Print 1 Else y = 1",
       "[If(a, [Skipped(\"Debug.Print/Debug.Assert has no effect (no-op)\")], [Assign(y, 1)])]"},
      {"If a Then .Select Else y = 1",
       "[If(a, [Skipped(\"With-block '.select' read without assignment has no effect\")], [Assign(y, 1)])]"},
      {"If a Then 5 Else y = 1",
       "[If(a, [Skipped(\"single-line 'If ... Then ...' branch isn't a recognized statement shape\")], "
       "[Assign(y, 1)])]"},
      {"If a Then Dim x As String * 5 Else y = 1", "[If(a, [Dim(x)], [Assign(y, 1)])]"},
  });
}

// A single-line If inside a single-line If nests, its Else belonging to the
// nearest If; other compound statements there are refused, never dropped.
TEST(VbaStatementParser, NestedSingleLineIf) {
  // Statements joined by colons stay with the innermost If: in "If a Then If b Then c = 1: d = 2"
  // both assignments depend on b as well as a. For and With are refused with an error, since a
  // warning would let the macro run on without the loop or block. The refusal depends on the token
  // after the keyword, because "do = 1" is still a plain assignment.
  check_statements({
      {"If a Then If b Then c = 1 Else d = 2", "[If(a, [If(b, [Assign(c, 1)], [Assign(d, 2)])], [])]"},
      {"If a Then x = 1 Else If b Then y = 1", "[If(a, [Assign(x, 1)], [If(b, [Assign(y, 1)], [])])]"},
      {"If a Then If b Then c = 1: d = 2", "[If(a, [If(b, [Assign(c, 1); Assign(d, 2)], [])], [])]"},
      {"If a Then For i = 1 To 2: Next",
       "error: 'for' inside a single-line If is not supported (write the If as a block)"},
      {"If a Then With r: End With",
       "error: 'with' inside a single-line If is not supported (write the If as a block)"},
      {"If a Then do = 1", "[If(a, [Assign(do, 1)], [])]"},
  });
}

// Several declarators in one Dim are wrapped in a StmtList, while a single one stands alone.
// Built-in types such as Long leave no trace, but another type name is kept, lower-cased, as in
// DimAs(d, mytype). Bounds differ by node: DimArray keeps [1 To 3] whole, while DimTypedArray
// keeps only the upper bound, so t(1 To 2) gives [2]. A declarator that is no name becomes Ignored
// and the list goes on, as "Dim 5, x" shows. Const is an ordinary Assign, so nothing in the tree
// marks the name as constant.
TEST(VbaStatementParser, DeclarationsCallsAndErrors) {
  // Err.Raise has five positional slots and any after the first may be empty: "513, , text" leaves
  // the second as "-", and a sixth is an error. Ordinary calls and MsgBox do not accept such gaps,
  // and MsgBox keeps only its first argument. OnError(true) stands for Resume Next, and the
  // numeric targets 0, 100 and -1 all give OnError(false). For Set, an object that is recognized
  // but unmodelled is skipped with a warning, while a shape that breaks off inside a known form,
  // such as r.Offset(1, 0), is an error.
  check_statements({
      {"On Error Resume Next", "[OnError(true)]"},
      {"On Error GoTo 0", "[OnError(false)]"},
      {"On Error GoTo Handler", "[OnErrorGoTo(handler)]"},
      {"On Error GoTo 100", "[OnError(false)]"},
      {"On Error GoTo -1", "[OnError(false)]"},
      {"On Error Resume", "error: expected 'next', got Eof"},
      {"On Error x", "error: unexpected On Error action: Ident(\"x\")"},
      {"Err.Raise vbObjectError + 1, \"Mod1\", \"Failed\"",
       "[ErrRaise(Add(vbobjecterror, 1), \"Mod1\", \"Failed\", -, -)]"},
      {"Err.Raise 5,,,,", "[ErrRaise(5, -, -, -, -)]"},
      {"Err.Raise 513, , \"Bad input\"", "[ErrRaise(513, -, \"Bad input\", -, -)]"},
      {"Err.Raise 1, 2, 3, 4, 5, 6", "error: expected newline, got Comma"},
      {"Err.Raise Number:=5", "error: expected newline, got ColonEq"},
      {"Err.Clear", "[ErrClear]"},
      {"Err.Description = \"x\"", "[ObjectVarAssign(err, description, \"x\")]"},
      {"Dim a", "[Dim(a)]"},
      {"Dim a, b", "[StmtList([Dim(a); Dim(b)])]"},
      {"Dim a, b As Long, c(1 To 3) As Variant, d As MyType",
       "[StmtList([Dim(a); Dim(b); DimArray(c, [1 To 3]); DimAs(d, mytype)])]"},
      {"Dim grid(2, 3) As MyType", "[DimTypedArray(grid, [2, 3], mytype)]"},
      {"Dim t(1 To 2) As Pt", "[DimTypedArray(t, [2], pt)]"},
      {"Dim buf() As Byte", "[DimArray(buf, [])]"},
      {"Dim s As String * 20", "[Dim(s)]"},
      {"Dim a(3) As String * 5", "error: expected newline, got Star"},
      {"Dim c As New Collection", "error: expected newline, got Ident(\"collection\")"},
      {"Dim 5, x", "[StmtList([Ignored; Dim(x)])]"},
      {"Private Const MAXN As Long = 10", "[Assign(maxn, 10)]"},
      {"Static k As Integer", "[Ignored]"},
      {"Public Dim z", "[Dim(z)]"},
      {"ReDim Preserve arr(1 To n)", "[ReDim(arr, [1 To n], true)]"},
      {"ReDim a(5, 2) As Long", "[ReDim(a, [5, 2], false)]"},
      {"ReDim a()", "error: unexpected token in expression: RParen"},
      {"ReDim a(1), b(2)", "error: expected newline, got Comma"},
      {"ReDim a", "error: expected LParen, got Eof"},
      {"Erase a", "[Erase(a)]"},
      {"Erase", "error: expected identifier, got Eof"},
      {"Const X = 1", "[Assign(x, 1)]"},
      {"Const X", "error: expected Eq, got Eof"},
      {"Call Process(a, b)", "[Call(process, [a, b])]"},
      {"Call Process", "[Call(process, [])]"},
      {"Call DoWork 1", "error: expected newline, got Int(1)"},
      {"Resume Next", "[Resume(true)]"},
      {"Resume", "[Resume(false)]"},
      {"Resume Retry", "error: expected newline, got Ident(\"retry\")"},
      {"Set r = Range(\"a1:b2\")", "[Set(r, Range(\"A1:B2\"))]"},
      {"Set r = Nothing", "[Set(r, nothing)]"},
      {"Set r = Range(\"a1:b5\").SpecialCells(xlCellTypeVisible).Areas(1)",
       "[Set(r, Areas(SpecialCellsVisible(Range(\"A1:B5\")), 1))]"},
      {"Set r = Range(\"a1\").SpecialCells(12)", "[Set(r, SpecialCellsVisible(Range(\"A1\")))]"},
      {"Set r = Union(Range(\"a1\"), r2)", "[Set(r, Union([Range(\"A1\"), r2]))]"},
      {"Set ws = Worksheets(\"Data\")",
       "[Skipped(\"'Set ws = ...' targets an unmodeled object expression and was skipped\")]"},
      {"Set r = Range(\"a1\").SpecialCells(xlCellTypeBlanks)",
       "[Skipped(\"'Set r = ...' targets an unmodeled object expression and was skipped\")]"},
      {"Set r = Union(Range(\"a1\"), Cells(1, 1))",
       "[Skipped(\"'Set r = ...' targets an unmodeled object expression and was skipped\")]"},
      {"Set r = r.Offset(1, 0)", "error: expected newline, got Dot"},
      {"Set r = Range(a)", "error: expected string literal, got Ident(\"a\")"},
      {"Set r", "error: expected Eq, got Eof"},
      {"Debug.Print x; y", "[Skipped(\"Debug.Print/Debug.Assert has no effect (no-op)\")]"},
      {"MsgBox \"Total: \" & n, vbInformation, \"Result\"", "[MsgBox(Concat(\"Total: \", n))]"},
      {"MsgBox(\"Done\")", "[MsgBox(\"Done\")]"},
      {"MsgBox \"Done\", , \"Title\"", "error: unexpected token in expression: Comma"},
  });
}

// A known object with an unimplemented member gives a warning and the macro goes on, while a
// broken shape is an error. Direct writes need an explicit property: "Range("A1") = 5" fails
// although the With form ".Cells(1, 2) = x" is accepted. Trailing flags differ in meaning by node:
// for RangeWrite true marks a formula, for RangeClear it marks contents only, and for row and
// column inserts or deletes it means columns.
TEST(VbaStatementParser, ObjectModelStatements) {
  // A sort key is reduced to a column number: for A1:C10, B1 gives 2 and $C$1 gives 3, and a key
  // that is no literal cell address, such as "1B" or the variable k, falls back to 1. Sheets are
  // identified by name, by number, by ActiveSheetName, or by a WorkbookSheetRef pairing workbook
  // and sheet; ThisWorkbook adds nothing to the tree. Worksheets.Add drops its After argument, so
  // the node does not say where the sheet goes. A worksheet function used as a statement becomes
  // an Assign to "_", which keeps the call in the tree.
  check_statements({
      {"Range(\"b2\").Value = 10", "[RangeWrite(\"b2\", 10, false)]"},
      {"Range(\"$B$2\").Value = 10", "[RangeWrite(\"B2\", 10, false)]"},
      {"Range(\"A1:A3\").Formula = \"=SUM(B1:B3)\"", "[RangeWrite(\"A1:A3\", \"=SUM(B1:B3)\", true)]"},
      {"Range(\"$A$1:$B$2\").Copy Destination:=Range(\"$D$1\")", "[RangeCopy(\"A1:B2\", \"D1\")]"},
      {"Range(\"A1\").Copy", "[RangeCopy(\"A1\", -)]"},
      {"Range(\"A1\").Copy Range(\"D1\")", "error: expected newline, got Ident(\"range\")"},
      {"Range(\"A1:C10\").Sort Key1:=Range(\"B1\"), Order1:=xlDescending, Header:=xlYes",
       "[RangeSort(\"A1:C10\", 2, true, true)]"},
      {"Range(\"A1:C10\").Sort", "[RangeSort(\"A1:C10\", 1, false, false)]"},
      {"Range(\"A1:C10\").Sort Key1:=Range(\"$C$1\")", "[RangeSort(\"A1:C10\", 3, false, false)]"},
      {"Range(\"A1:C10\").Sort Key1:=Range(\"1B\"), Order1:=2, Header:=xlNo",
       "[RangeSort(\"A1:C10\", 1, false, false)]"},
      {"Range(\"A1:C10\").Sort Key1:=k, Order1:=xlAscending",
       "[RangeSort(\"A1:C10\", 1, false, false)]"},
      {"Range(\"A1:D20\").AutoFilter Field:=2, Criteria1:=\"=x\"", "[RangeAutoFilter(\"A1:D20\", 2, \"=x\")]"},
      {"Range(\"A1\").AutoFilter 2, \"x\"", "[RangeAutoFilter(\"A1\", -, -)]"},
      {"Range(\"A1\").PasteSpecial Paste:=xlPasteValues, Transpose:=True", "[Paste(\"A1\", True)]"},
      {"Range(\"A1\").PasteSpecial", "[Paste(\"A1\", -)]"},
      {"Range(\"A1\").Paste", "[Paste(\"A1\", -)]"},
      {"Range(\"A1\").Clear: Range(\"A2\").ClearContents", "[RangeClear(\"A1\", false); RangeClear(\"A2\", true)]"},
      {"Range(\"A2\").Delete", "[RangeDelete(\"A2\", false)]"},
      {"Range(\"A2\").EntireRow.Delete", "[RangeDelete(\"A2\", false)]"},
      {"Range(\"B1\").EntireColumn.Insert", "[RangeInsert(\"B1\", true)]"},
      {"Range(\"A1\").EntireColumn.ClearContents", "[RangeClear(\"A1\", true)]"},
      {"Range(\"A1\").EntireRow.Hidden = True", "[Skipped(\"EntireRow/EntireColumn.hidden is not implemented\")]"},
      {"Range(\"a1\").Offset(1, 2).Value = 3", "[RangeOffsetWrite(\"A1\", 1, 2, 3)]"},
      {"Range(\"A1\").Name = \"Total\"", "[RangeName(\"A1\", \"Total\")]"},
      {"Range(\"A1\").Select", "[Skipped(\"Range property/method 'select' is not implemented\")]"},
      {"Range(\"A1\") = 5", "error: expected Dot, got Eq"},
      {"Range(\"a1\").Value", "error: expected Eq, got Eof"},
      {"Range(addr).Value = 1", "error: expected string literal, got Ident(\"addr\")"},
      {"Rows(3).Delete", "[RowsColumnsDelete(3, false)]"},
      {"Columns(\"C\").Insert", "[RowsColumnsInsert(\"C\", true)]"},
      {"Rows(1).Hidden = True", "[Skipped(\"rows({index}).hidden is not implemented\")]"},
      {"Columns(2).AutoFit", "[Skipped(\"columns({index}).autofit is not implemented\")]"},
      {"Rows.Count", "error: expected LParen, got Dot"},
      {"Cells(1, 1).Value = 5", "[CellsWrite(1, 1, 5)]"},
      {"Cells(1, 1) = 5", "error: expected Dot, got Eq"},
      {"Cells(1, 1).Formula = \"=A1\"", "error: expected 'value', got Ident(\"formula\")"},
      {"Worksheets(\"Data\").Range(\"A1\").Value = 1", "[SheetRangeWrite(\"A1\", \"Data\", 1, false)]"},
      {"Worksheets(\"Data\").Range(\"A1\").Formula = \"=1\"", "[SheetRangeWrite(\"A1\", \"Data\", \"=1\", true)]"},
      {"Worksheets(\"Data\").Range(\"A1\").ClearContents", "error: unexpected property after Range(...): clearcontents"},
      {"Sheets(2).Cells(1, 1).Value = 0", "[SheetCellsWrite(2, 1, 1, 0)]"},
      {"ActiveSheet.Protect UserInterfaceOnly:=True", "[SheetProtect(ActiveSheetName, True, true)]"},
      {"ActiveSheet.Unprotect \"pw\"", "[SheetProtect(ActiveSheetName, -, false)]"},
      {"ActiveSheet.Paste Destination:=Range(\"B2\")", "[SheetPaste(\"B2\", ActiveSheetName)]"},
      {"ActiveSheet.Paste", "error: expected 'destination', got Eof"},
      {"Worksheets(\"Old\").Delete", "[WorksheetDelete(\"Old\")]"},
      {"Worksheets(\"x\").Activate", "[Skipped(\"Sheets(...).activate is not implemented\")]"},
      {"Worksheets.Add After:=Sheets(1)", "[WorksheetsAdd]"},
      {"Worksheets.Count", "[Skipped(\"Sheets.count is not implemented\")]"},
      {"Worksheets(name).Delete", "error: expected a sheet name or index, got Ident(\"name\")"},
      {"ThisWorkbook.Worksheets(\"S\").Range(\"A1\").Value = 2", "[SheetRangeWrite(\"A1\", \"S\", 2, false)]"},
      {"Workbooks(\"b\").Worksheets(\"s\").Range(\"a1\").Value = 1",
       "[SheetRangeWrite(\"a1\", WorkbookSheetRef(\"b\", \"s\"), 1, false)]"},
      {"Workbooks(\"b\").Close",
       "[Skipped(\"Workbooks(...) is only supported followed by .Worksheets(...)/.Sheets(...)\")]"},
      {"Application.Calculation = xlCalculationManual", "[SetCalculation(true)]"},
      {"Application.Calculation = xlCalculationSemiAutomatic", "[SetCalculation(false)]"},
      {"Application.Calculation = -4135", "error: expected identifier, got Minus"},
      {"Application.ScreenUpdating = False", "[SetApplicationProperty(screenupdating, False)]"},
      {"Application.Wait Now", "error: expected Eq, got Ident(\"now\")"},
      {"WorksheetFunction.Sum(1, 2)", "[Assign(_, Call(wsf_sum, [1, 2]))]"},
      {"Application.WorksheetFunction.Max(1, 2)", "[Assign(_, Call(wsf_max, [1, 2]))]"},
  });
}

// Spans: from a statement's first token to the first token after its end.
TEST(VbaStatementParser, Spans) {
  using vba_test::stmts_dump;
  // At the top level the separator belongs to the statement before it: "x = 1" ends at 5, but its
  // span runs to 7, where y starts. The last one ends at 13, after the line break, where Eof
  // stands.
  EXPECT_EQ(stmts_dump("x = 1: y = 2\n", true), "[@0-7 Assign(x, 1); @7-13 Assign(y, 2)]");
  // Inside a single-line If the spans are tighter. The first branch statement stops at the colon,
  // 15, and the next begins at 17, so the separator belongs to neither; the second stops at 23,
  // where Else begins.
  EXPECT_EQ(stmts_dump("If a Then b = 1: c = 2 Else d = 3", true),
            "[@0-33 If(a, [@10-15 Assign(b, 1); @17-23 Assign(c, 2)], [@28-33 Assign(d, 3)])]");
  // The If made from ElseIf starts at that keyword, 16, and ends at 36, where End begins, because
  // End If closes only the outer statement. The outer span runs on to 43, the start of z.
  EXPECT_EQ(stmts_dump("If a Then\nx = 1\nElseIf b Then\ny = 2\nEnd If\nz = 3", true),
            "[@0-43 If(a, [@10-16 Assign(x, 1)], [@16-36 If(b, [@30-36 Assign(y, 2)], [])]); @43-48 Assign(z, 3)]");
  // Offsets count characters, not bytes: in UTF-8 each "größe" takes 7 bytes for 5 characters, so
  // byte counting would put the second statement at 15 instead of 13. The blank line and the
  // indent fall into the first span.
  EXPECT_EQ(stmts_dump("größe = 1\n\n  Größe = 2", true), "[@0-13 Assign(größe, 1); @13-22 Assign(größe, 2)]");
}

}  // namespace
}  // namespace quarvid
