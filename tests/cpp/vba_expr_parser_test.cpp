// The VBA expression parser: precedence and associativity, primaries, the
// object-model chains lowered into their own node kinds, date literals, and
// the exact failure messages.
#include <gtest/gtest.h>

#include "vba_parse_harness.h"

namespace quarvid {
namespace {

using vba_test::expr_dump;

// Each case pairs a source text with the exact string it must dump to. A parse failure comes back
// through the same string, as "error: " followed by the message, so trees and failures can share
// one table and any change to a message's wording breaks the test.
void check(std::initializer_list<vba_test::DumpCase> cases) {
  vba_test::check_dumps(cases, [](std::string_view text) { return vba_test::expr_dump(text); });
}

// A leading minus is looser than ^, so -2 ^ 2 gives Neg(Pow(2, 2)), while a minus right after ^
// takes just the next operand: 2 ^ -1 ^ 2 groups as (2 ^ -1) ^ 2, because ^ is left-associative
// here. Is Nothing is accepted after a bare name that starts an operand of Not or Or, or the whole
// expression. After a call, or on the right of "=", the parser stops before Is and reports it as a
// leftover token.
TEST(VbaExprParser, PrecedenceAndAssociativity) {
  check({
      {"1 + 2 * 3 ^ 2", "Add(1, Mul(2, Pow(3, 2)))"},
      {"a - b - c", "Sub(Sub(a, b), c)"},
      {"a Mod b \\ c * d", "Mod(a, IntDiv(b, Mul(c, d)))"},
      {"a \\ b Mod c", "Mod(IntDiv(a, b), c)"},
      {"-2 ^ 2", "Neg(Pow(2, 2))"},
      {"2 ^ -1", "Pow(2, Neg(1))"},
      {"2 ^ 3 ^ 2", "Pow(Pow(2, 3), 2)"},
      {"2 ^ -1 ^ 2", "Pow(Pow(2, Neg(1)), 2)"},
      {"--x", "Neg(Neg(x))"},
      {"-a ^ b * c", "Mul(Neg(Pow(a, b)), c)"},
      {"a & -b ^ 2 * 3", "Concat(a, Mul(Neg(Pow(b, 2)), 3))"},
      {"a & b + c", "Concat(a, Add(b, c))"},
      {"a = b & c", "Eq(a, Concat(b, c))"},
      {"a < b < c", "Lt(Lt(a, b), c)"},
      {"a <> b Or c >= d", "Or(Ne(a, b), Ge(c, d))"},
      {"Not a = b And c", "And(Not(Eq(a, b)), c)"},
      {"a And Not b Or Not Not c", "Or(And(a, Not(b)), Not(Not(c)))"},
      {"a Or b Xor c And d", "Xor(Or(a, b), And(c, d))"},
      {"(a + b) * c", "Mul(Add(a, b), c)"},
      {"x Is Nothing", "IsNothing(x)"},
      {"x Is Nothing = False", "Eq(IsNothing(x), False)"},
      {"Not x Is Nothing", "Not(IsNothing(x))"},
      {"a Or x Is Nothing", "Or(a, IsNothing(x))"},
      // Not is read only where a level-4 expression starts: after "=" it is a name.
      {"a = Not b", "error: unexpected token after expression: Ident(\"b\")"},
      {"f(1) Is Nothing", "error: unexpected token after expression: Ident(\"is\")"},
      {"a = b Is Nothing", "error: unexpected token after expression: Ident(\"is\")"},
  });
}

// Names are folded to lower case, non-ASCII letters included (Größe becomes größe), while string
// contents keep their case. 9223372036854775808 is one past the largest signed 64-bit integer, so
// it turns into a floating-point number instead of failing. One member after a name gives Member
// and two give MemberPath, but a leading dot gives WithMember with a list in both cases. The Err
// properties listed have nodes of their own; Err.Raise remains a plain Member. A worksheet
// function becomes a call with a wsf_ prefix, with or without Application in front.
TEST(VbaExprParser, Primaries) {
  check({
      {"42", "42"},
      {"1.5 * 2.0", "Mul(1.5, 2.0)"},
      {"9223372036854775808", "9.223372036854776e18"},
      {"\"x\" & \"say \"\"hi\"\"\"", "Concat(\"x\", \"say \\\"hi\\\"\")"},
      {"True And FALSE", "And(True, False)"},
      {"f()", "Call(f, [])"},
      {"f(1, g(2))", "Call(f, [1, Call(g, [2])])"},
      {"arr(2).name", "IndexedMember(arr, [2], name)"},
      {"p.Name", "Member(p, name)"},
      {"p.Addr.City", "MemberPath(p, [addr, city])"},
      {".Value", "WithMember([value])"},
      {".Font.Bold", "WithMember([font, bold])"},
      {"Err.Number", "ErrNumber"},
      {"Err.Description & Err.Source", "Concat(ErrDescription, ErrSource)"},
      {"Err.HelpFile", "ErrHelpFile"},
      {"Err.HelpContext", "ErrHelpContext"},
      {"Err.Raise", "Member(err, raise)"},
      {"Rows.Count + Columns.Count", "Add(RowsCount, ColumnsCount)"},
      {"Application.WorksheetFunction.Sum(a, b)", "Call(wsf_sum, [a, b])"},
      {"WorksheetFunction.VLookup(a, b, 2)", "Call(wsf_vlookup, [a, b, 2])"},
      {"ActiveSheet", "activesheet"},
      {"ThisWorkbook.Name", "Member(thisworkbook, name)"},
      {"Größe * 2", "Mul(größe, 2)"},
  });
}

// In CellsEnd the third value is the direction (0 up, 1 down, 2 left, 3 right) and the flag is
// false for Row and true for Column. CellsFind has its flag the other way round: true for Row,
// false for Column. Find's arguments are named: a repeated What keeps the last value, so What:=1,
// What:=2 searches for 2, and a missing What becomes the empty string. Range without a property
// stays an ordinary call, yet its address is still put in upper case, where ß becomes SS.
// Workbooks(...) is kept inside a WorkbookSheetRef, whereas ThisWorkbook and ActiveWorkbook leave
// no trace in the node.
TEST(VbaExprParser, ObjectModelChains) {
  check({
      {"Cells(r + 1, 2).Value", "CellsRead(Add(r, 1), 2)"},
      {"Cells(Rows.Count, 1).End(xlUp).Row", "CellsEnd(RowsCount, 1, 0, false)"},
      {"Cells(1, 2).End(xlDown).Row", "CellsEnd(1, 2, 1, false)"},
      {"Cells(1, 2).End(xlToLeft).Column", "CellsEnd(1, 2, 2, true)"},
      {"Cells(1, 2).End(xlToRight).Address", "CellsEnd(1, 2, 3, true)"},
      {"Cells.Find(What:=\"x\", LookAt:=xlWhole).Row", "CellsFind(\"x\", true)"},
      {"Cells.Find(What:=1, What:=2).Column", "CellsFind(2, false)"},
      {"Cells.Find(LookIn:=xlValues).Row", "CellsFind(\"\", true)"},
      {"Range(\"a1\").Value", "RangeRead(\"A1\")"},
      {"Range(\"a1\").Offset(1, 0).Value", "RangeOffsetRead(\"A1\", 1, 0)"},
      {"Range(\"a1:b2\")", "Call(range, [\"A1:B2\"])"},
      {"Range(\"straße\").Value", "RangeRead(\"STRASSE\")"},
      {"Worksheets(\"Data\").Range(\"b2\").Value", "SheetRangeRead(\"Data\", \"B2\")"},
      {"Sheets(2).Cells(1, 1).Value", "SheetCellsRead(2, 1, 1)"},
      {"ws.Range(\"a1\").Value", "SheetRangeRead(ObjectName(ws), \"A1\")"},
      {"ws.Cells(1, 2).Value", "SheetCellsRead(ObjectName(ws), 1, 2)"},
      {"wb.Worksheets(\"s\").Range(\"a1\").Value", "SheetRangeRead(\"s\", \"A1\")"},
      {"ThisWorkbook.Sheets(\"s\").Cells(1, 1).Value", "SheetCellsRead(\"s\", 1, 1)"},
      {"ActiveWorkbook.Worksheets(1).Cells(1, 1).Value", "SheetCellsRead(1, 1, 1)"},
      {"ActiveSheet.Range(\"b2\").Value", "SheetRangeRead(ActiveSheetName, \"B2\")"},
      {"Workbooks(1).Worksheets(1).Range(\"a1\").Value", "SheetRangeRead(WorkbookSheetRef(1, 1), \"A1\")"},
      {"Workbooks(\"x.xlsx\").Sheets(2).Cells(1, 1).Value",
       "SheetCellsRead(WorkbookSheetRef(\"x.xlsx\", 2), 1, 1)"},
  });
}

// "$" signs are removed from every Range address, as range arguments lose
// them everywhere else, so a recorded «Range("$A$1")» addresses A1.
TEST(VbaExprParser, AddressesLoseTheirDollarSigns) {
  // The removal has to happen on each route an address can take: a plain read, a bare Range that
  // stays a call, an Offset, and a Range behind a sheet. It must touch the address alone, since
  // "$" is an ordinary character in a sheet name: "$heet" keeps its sign while "$B$2" beside it
  // becomes B2.
  check({
      {"Range(\"$a$1:b$2\").Value", "RangeRead(\"A1:B2\")"},
      {"Range(\"$A$1\")", "Call(range, [\"A1\"])"},
      {"Range(\"$C$3\").Offset(1, 1).Value", "RangeOffsetRead(\"C3\", 1, 1)"},
      {"Worksheets(\"$heet\").Range(\"$B$2\").Value", "SheetRangeRead(\"$heet\", \"B2\")"},
  });
}

// The month comes first unless the literal opens with a four-digit year, and both separators must
// match. Two-digit years fall in either century: 29 is read as 2029, 99 as 1999. A time equal to
// midnight (0:00 or 12:00:00 AM) is accepted and dropped, because no part of a day is lost; 12:00
// PM is noon and is refused. A well-formed time gets the "not supported" message, while an
// impossible one, such as 25:00, 13:00 PM or 1:60, makes the whole literal invalid. So does a PM
// without an hour.
TEST(VbaExprParser, DateLiterals) {
  check({
      {"#1/2/2024#", "#2024-01-02#"},
      {"#1-2-2024#", "#2024-01-02#"},
      {"#2024-01-02#", "#2024-01-02#"},
      {"#2024/2/29#", "#2024-02-29#"},
      {"# 12/31/1999 #", "#1999-12-31#"},
      {"#1/2/99#", "#1999-01-02#"},
      {"#1/2/29#", "#2029-01-02#"},
      {"#3/1/1900#", "#1900-03-01#"},
      {"#1/2/2024 12:00:00 AM#", "#2024-01-02#"},
      {"#1/2/2024 0:00#", "#2024-01-02#"},
      {"d + #1/2/2024#", "Add(d, #2024-01-02#)"},
      {"#1/2/2024 10:30#", "error: date literal with a time of day is not supported (a Date holds whole days): "
                           "#1/2/2024 10:30#"},
      {"#1/2/2024 12:00 PM#", "error: date literal with a time of day is not supported (a Date holds whole "
                              "days): #1/2/2024 12:00 PM#"},
      {"#10:30#", "error: time literal is not supported (a Date holds whole days): #10:30#"},
      {"#10 PM#", "error: time literal is not supported (a Date holds whole days): #10 PM#"},
      {"#1/2/2024 10 PM#", "error: date literal with a time of day is not supported (a Date holds whole "
                           "days): #1/2/2024 10 PM#"},
      {"#1/2/2024 PM#", "error: invalid date literal: #1/2/2024 PM#"},
      {"#13/1/2024#", "error: invalid date literal: #13/1/2024#"},
      {"#2/30/2024#", "error: invalid date literal: #2/30/2024#"},
      {"#2/29/2023#", "error: invalid date literal: #2/29/2023#"},
      {"#1/2#", "error: invalid date literal: #1/2#"},
      {"#1/2-2024#", "error: invalid date literal: #1/2-2024#"},
      {"#1/1/10000#", "error: invalid date literal: #1/1/10000#"},
      {"#1/1/99 25:00#", "error: invalid date literal: #1/1/99 25:00#"},
      {"#1/1/99 13:00 PM#", "error: invalid date literal: #1/1/99 13:00 PM#"},
      {"#1/1/99 1:60#", "error: invalid date literal: #1/1/99 1:60#"},
  });
}

// Names such as Rows, Application and Cells commit the parser to their chain, so a wrong
// continuation is an error rather than a fallback to an ordinary call: Cells(1, 1) alone fails,
// although a bare Range("a1") parses. Named arguments belong to Cells.Find, which in turn refuses
// a positional one; in f(x:=1) the parser takes x as the argument and then stops at ":=".
// Err.Number is complete by itself, so the parenthesis after it is reported by the check for
// leftover tokens.
TEST(VbaExprParser, Failures) {
  check({
      {"+5", "error: unexpected token in expression: Plus"},
      {"(1, 2)", "error: expected RParen, got Comma"},
      {"x.", "error: expected identifier, got Eof"},
      {"1 +", "error: unexpected token in expression: Eof"},
      {"f(x:=1)", "error: expected RParen, got ColonEq"},
      {"f(a, , b)", "error: unexpected token in expression: Comma"},
      {"Rows(1)", "error: expected Dot, got LParen"},
      {"Rows.Size", "error: expected 'count', got Ident(\"size\")"},
      {"Application.Sum(1)", "error: expected 'worksheetfunction', got Ident(\"sum\")"},
      {"WorksheetFunction.Sum", "error: expected LParen, got Eof"},
      {"Cells(1, 1)", "error: expected Dot, got Eof"},
      {"Cells(1, 1).Text", "error: unexpected property after Cells(...): text"},
      {"Cells(1, 2).End(xlNext).Row", "error: unknown xl_dir: xlnext"},
      {"Cells.Find(\"x\").Row", "error: expected identifier, got Str(\"x\")"},
      {"Range(\"a1\").Offset(1, 0)", "error: expected Dot, got Eof"},
      {"Range(addr).Value", "error: expected string literal, got Ident(\"addr\")"},
      {"Range(\"a1\", \"b2\").Value", "error: expected RParen, got Comma"},
      {"Range(\"a1\").Text", "error: unexpected property after Range(...): text"},
      {"Worksheets(name).Range(\"a1\").Value", "error: expected a sheet name or index, got Ident(\"name\")"},
      {"Worksheets(1).Name", "error: unexpected property after sheet reference: name"},
      {"ActiveSheet.Name", "error: unexpected property after sheet reference: name"},
      {"Workbooks(1).Name",
       "error: expected Worksheets(...)/Sheets(...) after Workbooks(...), got Ident(\"name\")"},
      {"Err.Number(1)", "error: unexpected token after expression: LParen"},
  });
}

}  // namespace
}  // namespace quarvid
