"""Builds vba_expressions.tsv: VBA expressions (operators, built-in functions
and WorksheetFunction calls on literal values) together with the result
LibreOffice Basic gives for them in VBA-compatibility mode.

Every expression runs in its own Basic module (`Option VBASupport 1`) of a
fresh spreadsheet document, driven through LibreOffice's Python-UNO bridge.
The literals of an expression are first assigned to Variant variables, so
the office suite computes at run time on variants, as this engine does (it
would fold operators on constants while compiling, and fail the whole
module on 1 / 0). The C++ test vba_libreoffice_test.cpp evaluates the same
text with this engine and compares; the differences that remain are listed
with their reasons in vba_expressions_differences.tsv.

Needs the system Python with python3-uno (not the project's virtual
environment) and soffice. Run again after changing the list below:

    /usr/bin/python3 tests/data/libreoffice_reference/vba_expressions.py

The expression grammar (shared with the C++ reader of the test): a literal
("text" with "" for a quote, 12, -3, 2.5, 1E+20, #2023-03-15#, True, False,
Empty, Null), a call Name(args) or WorksheetFunction.Name(args), or
(expression); one binary operator joins two of them, nested operators need
parentheses.

Output lines: "case", the expression, then the result as tab-separated
fields: a kind and a value ("Integer 5", "Double 2.5", "String text",
"Boolean True", "Date 45000", "Empty", "Null", "Error 2042"), "ERR" with the
error number and description for a run-time error, "COMPILE" when the
module did not compile, "CRASH" when the office process died on it, or "Array", the lower and upper bound and a kind and
value per element (a nested array as "Array" and "lower:upper"). Texts
escape backslash, tab, line feed, carriage return and NUL as \\\\ \\t \\n \\r \\0.
"""

import pathlib
import re
import subprocess
import sys
import tempfile
import time

import uno  # noqa: F401  (python3-uno; sets up the com.sun.star imports)
from com.sun.star.beans import PropertyValue

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "vba_expressions.tsv"

OPERATORS = [
    # Null first
    'Null + 1', '1 \\ Null', 'Null Mod 0', '"x" * Null', 'Null = Null', 'Null < 1',
    '"a" & Null', 'Null & 1', 'Null & Null', 'Null And False', 'False And Null', 'Null And True',
    'Null And 0', 'Null Or True', 'Null Or False', 'Null Or -1', 'Null Xor True',
    # arithmetic
    '1 + 2', '"2" + "3"', '"" + 1', '"a" + 1', '1 - "x"', 'Empty + 1', 'True + True',
    '#2023-03-15# + 1', '1.5 + 2.5', '0.1 + 0.2', '7 / 2', '6 / 2', '0 / 0', '1 / 0.0', '2 ^ 10',
    '2 ^ -1', '(-8) ^ (1 / 3)', '1E+308 * 10', '3 * "1e3"', '"3" * "4"', '3 - True',
    '#2023-03-15# - #2023-03-01#', '2147483647 + 1', '32767 + 1', '40000 * 40000',
    # Mod and \
    '-7 Mod 3', '7 Mod -3', '-7 \\ 2', '5.5 Mod 2', '6.5 \\ 1', '10 Mod 0.4', '10 \\ 0.6',
    '"abc" Mod 2', 'True \\ 1', '1E+20 \\ 1', '7 Mod 1E+20', '2147483648 \\ 1', '9007199254740993 Mod 2',
    '-2147483648 \\ -1',
    # comparisons
    '5 = "5"', '"abc" = "ABC"', '"abc" <> "ABC"', 'Empty = ""', 'Empty = 0', 'Empty = False',
    '1 = 1.0', '"10" < "9"', '"10" < 9', '"abc" < 5', '"zzz" > 5', '"nan" < 1', 'True < 0',
    '#2023-03-15# >= 45000', '"a" <= "A"', 'True = -1', '#2023-03-15# = 45000.0',
    # &
    '1 & 2.5', '1.5 & ""', 'True & ""', 'Empty & Empty', 'Array(1, 2) & ""',
    '#2023-03-15# & ""', '1E+21 & ""', '0.1 & ""', '-0.5 & ""',
    # logical
    'True And False', 'True Or False', 'True Xor True', 'True And 5', '12 Or 3', 'True Xor 0',
    '2.5 And 3', '"x" Or 1', '1E+30 And -1', '"12" And 10',
]

BUILTINS = [
    # numbers and rounding
    'Int(-2.5)', 'Int("3.7")', 'Int(Null)', 'Fix(-2.5)', 'Fix(2.9)', 'Sgn(-3)', 'Sgn("5")', 'Sgn(0)',
    'Abs(-2.5)', 'Abs(-3)', 'Abs("x")', 'Sqr(16)', 'Sqr(2)', 'Sqr(-1)',
    'Round(-2.5)', 'Round(2.5)', 'Round(3.5)', 'Round(1.25, 1)', 'Round(2.675, 2)', 'Round(7.0)',
    'Round(1.5, 2.9)', 'Round(5, -1)', 'Round("x")', 'Round(1.5, 400)', 'Round(0.1, 17)',
    'Round(123.456, 2)', 'Round(0.125, 2)',
    # integer conversions
    'CInt("2.5")', 'CInt(2.5)', 'CLng(3.5)', 'CLng(-2.5)', 'CInt(40000)', 'CLng(True)', 'CInt(Empty)',
    'CInt("abc")', 'CInt(Null)', 'CLng(1E+20)', 'CInt(-1E+20)', 'CLng(3000000000)', 'CDbl("3")',
    'CSng(2)', 'CDbl(True)', 'CDbl("1e3")', 'CLng("  12  ")',
    # text conversions
    'Str(5)', 'Str(0)', 'Str(-0.5)', 'Str(2.5)', 'Str("abc")', 'Str(True)', 'Str(Null)',
    'CStr(1.5)', 'CStr(Empty)', 'CStr(Null)', 'CStr(True)', 'CStr(Array(1, "a"))',
    'CStr(#2023-03-15#)', 'CStr(0.1)', 'CStr(1E+20)', 'CStr(1E-05)',
    'CBool(" TRUE ")', 'CBool("false")', 'CBool("0")', 'CBool("yes")', 'CBool(Empty)', 'CBool(Null)',
    'CBool(2)', 'CBool("1")',
    'Val("12abc")', 'Val("-3.5kg")', 'Val(".5")', 'Val("1e3")', 'Val("1 2")', 'Val("abc")', 'Val("")',
    'Val("  42")', 'Val("12.")', 'Val(True)', 'Val(2.5)', 'Val("&H10")',
    'IsNumeric("12.5")', 'IsNumeric(" 12 ")', 'IsNumeric("1e3")', 'IsNumeric("inf")', 'IsNumeric("")',
    'IsNumeric("1,000")', 'IsNumeric(True)', 'IsNumeric(Empty)', 'IsNumeric(#2023-03-15#)',
    'IsNumeric(Null)', 'IsNumeric("abc")',
    # lengths and pieces
    'Len(Empty)', 'Len("")', 'Len(Null)', 'Len(12.5)', 'Len(True)', 'Len("h\u00e9llo")', 'Len(123)',
    'Mid("hello", 0, 2)', 'Mid("hello", 10)', 'Mid("hello", 2)', 'Mid("abcdef", 2.9, 2)',
    'Mid("h\u00e9llo", 2, 2)', 'Mid(Null, 1)', 'Mid(12345, 2, 3)', 'Mid("abc", "x")', 'Mid("hello", 2, -1)',
    'Left("abc", -1)', 'Left("abc", 2)', 'Left("abc", 10)', 'Right("abc", 10)', 'Right("abc", 2)',
    'Right("\u00e9t\u00e9", 1)', 'Left(Null, 1)',
    'Chr(65)', 'Chr(65.9)', 'Chr(-1)', 'Chr(233)', 'Chr(55296)', 'Chr(1114112)', 'Chr(8364)',
    'Asc("\u00e9")', 'Asc("AB")', 'Asc("")', 'Asc(5)', 'Asc("\u20ac")',
    # case and trimming
    'UCase("stra\u00dfe")', 'LCase("\u00c0B")', 'UCase(12)', 'UCase(Null)', 'UCase("h\u00e9llo")',
    'Trim("  a b  ")', 'LTrim("  a ")', 'RTrim(" a  ")', 'Trim((Chr(9) & "a") & Chr(10))',
    'Trim((Chr(160) & "a") & Chr(160))', 'Trim(12)',
    # InStr
    'InStr("Hello", "L")', 'InStr(4, "Hello", "l")', 'InStr(0, "abc", "a")', 'InStr(9, "abc", "")',
    'InStr(5, "abc", "c")', 'InStr(3, "abc", "c")', 'InStr("abc", "")', 'InStr("abc", "d")',
    'InStr(2.9, "aXbxc", "x")', 'InStr("h\u00e9llo w\u00c9", "\u00c9")', 'InStr(12345, 3)',
    'InStr(Null, "a")', 'InStr("", "")', 'InStr(1, "abc", "C", 0)',
    # Replace, Split, Join
    'Replace("aAa", "a", "b")', 'Replace("abc", "", "x")', 'Replace("aaa", "aa", "b")',
    'Replace("a.b.c", ".", "")', 'Replace(123, 2, 9)',
    'Split("a,,b", ",")', 'Split("", ",")', 'Split("a b")', 'Split("ab", "")', 'Split("a::b::", "::")',
    'UBound(Split("", ","))', 'Join(Split("a b c"))', 'Join(Array(1, 2.5, True), "-")', 'Join(Array())',
    'Join(Array("a", "b"), "")',
    # arrays and bounds
    'Array(1, "a")', 'Array()', 'UBound(Array())', 'LBound(Array(1))', 'UBound(Array(1, 2, 3))',
    'UBound(Array(1, 2), 1.9)', 'UBound(Array(1), 2)', 'UBound(Array(1), 0)', 'UBound(5)', 'LBound("a")',
    'IsArray(Array())', 'IsArray(5)', 'IsEmpty(Empty)', 'IsEmpty("")', 'IsNull(Null)', 'IsNull(Empty)',
    # kinds and choices
    'TypeName(1)', 'TypeName(1.5)', 'TypeName("a")', 'TypeName(True)', 'TypeName(#2023-03-15#)',
    'TypeName(Empty)', 'TypeName(Null)', 'TypeName(Array(1))', 'TypeName(3000000000)',
    'VarType(1)', 'VarType(1.5)', 'VarType("a")', 'VarType(True)', 'VarType(#2023-03-15#)',
    'VarType(Empty)', 'VarType(Null)', 'VarType(Array(1))',
    'IIf(True, 1, 2)', 'IIf(0, "a", "b")', 'IIf("False", 1, 2)', 'IIf(Null, 1, 2)', 'IIf("", 1, 2)',
    # Format
    'Format(0.125, "0.00")', 'Format(1234, "#,##0")', 'Format(-1234, "#,##0")',
    'Format(1234.5, "General Number")', 'Format(1234.5)', 'Format("12", "0.00")',
    'Format(True, "0.00")', 'Format(#2023-03-15#, "yyyy-mm-dd")', 'Format(3.14159, "0.00")',
    'Format(2.5, "0")', 'Format(3.5, "0")', 'Format(1234.5, "0.0")', 'Format(5, "0.00")',
    'Format(1234567, "#,##0.00")', 'Format(1234.9, "#,##0")', 'Format(-0.5, "#,##0")',
    'Format(1234.5, "#,##0.00")', 'Format(-1234.567, "#,##0.0")', 'Format(0.5, "0%")',
    'Format(123.456, "$0.0")', 'Format(1E+20, "#,##0")', 'Format(0.000123, "0.00")',
    'Format(-0.004, "0.00")',
]

WORKSHEET_FUNCTIONS = [
    'WorksheetFunction.Sum(1, True)', 'WorksheetFunction.Sum(1, "2", Array(3, "4", "x"))',
    'WorksheetFunction.Sum(Array(1, "2", "x"))', 'WorksheetFunction.Sum(0.1, 0.2)',
    'WorksheetFunction.Sum(Array(1, Empty, 3))',
    'WorksheetFunction.Max(Array(3, 7, 1))', 'WorksheetFunction.Max(Array(-5, Empty))',
    'WorksheetFunction.Min(Array(3, 1, 2), -4)', 'WorksheetFunction.Max(Array("x"))',
    'WorksheetFunction.Average(1, 2)', 'WorksheetFunction.Average(Array(2, Empty))',
    'WorksheetFunction.Count(Array(1, "2", True, Empty))', 'WorksheetFunction.CountA(Array(1, "2", True, Empty))',
    'WorksheetFunction.CountBlank(Array(1, "2", True, Empty))',
    'WorksheetFunction.Abs(-3)', 'WorksheetFunction.Abs(True)', 'WorksheetFunction.Sqrt(16)',
    'WorksheetFunction.Sqrt(-4)', 'WorksheetFunction.Log(100)', 'WorksheetFunction.Log(100, 10)',
    'WorksheetFunction.Power(2, 10)', 'WorksheetFunction.Power(2, 0.5)',
    'WorksheetFunction.Round(2.5)', 'WorksheetFunction.Round(2.5, 0)', 'WorksheetFunction.Round(-2.5, 0)',
    'WorksheetFunction.Round(1234, -2)', 'WorksheetFunction.Round(1.005, 2)', 'WorksheetFunction.Round(2.345, 2)',
    'WorksheetFunction.Round(1.5, 400)', 'WorksheetFunction.Round(123.456, -400)',
    'WorksheetFunction.Match("B", Array("a", "b"), 0)', 'WorksheetFunction.Match(3, Array("3"), 0)',
    'WorksheetFunction.Match(2, Array(1, 2, 3), 0)',
    'WorksheetFunction.Index(Array(10, 20), 1)', 'WorksheetFunction.Index(Array(10, 20), 2)',
    'WorksheetFunction.Index(Array(10, 20), 3)', 'WorksheetFunction.Index(Array(10, 20), 0)',
    'WorksheetFunction.CountIf(Array(1, 2, "3", Empty), ">1")',
    'WorksheetFunction.CountIf(Array(1, 2, "3", Empty), "<1")',
    'WorksheetFunction.CountIf(Array("abc", "ABC", " abc"), "abc")',
    'WorksheetFunction.CountIf(Array(3, "3"), 3)', 'WorksheetFunction.CountIf(Array(1, 2, 3), "<>2")',
    'WorksheetFunction.CountIf(Array("a*", "ab"), "a*")', 'WorksheetFunction.CountIf(Array(1, 2), "=1")',
    'WorksheetFunction.SumIf(Array(1, 2, 3), ">1")', 'WorksheetFunction.SumIf(Array(1, 2, 3), ">0", Array(10, 20, 30))',
]

EXPRESSIONS = OPERATORS + BUILTINS + WORKSHEET_FUNCTIONS

TOKEN = re.compile(r'\s*(?:(?P<str>"(?:[^"]|"")*")|(?P<date>#\d{4}-\d{2}-\d{2}#)'
                   r'|(?P<num>\d+(?:\.\d*)?(?:E[+-]?\d+)?|\.\d+(?:E[+-]?\d+)?)'
                   r'|(?P<name>[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)?)'
                   r'|(?P<op><=|>=|<>|[-+*/\\^&=<>(),]))', re.IGNORECASE)
WORD_OPERATORS = {"mod", "and", "or", "xor"}
LITERAL_WORDS = {"true", "false", "empty", "null"}


def tokens(text):
    out, pos = [], 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m or m.end() == pos:
            if text[pos:].strip() == "":
                break
            raise ValueError(f"cannot read {text!r} at {pos}")
        kind = m.lastgroup
        out.append((kind, m.group(kind)))
        pos = m.end()
    return out


class Renderer:
    """Renders an expression as Basic with every literal in a variable."""

    def __init__(self, text):
        self.toks = tokens(text)
        self.i = 0
        self.assignments = []

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else (None, None)

    def take(self):
        tok = self.peek()
        self.i += 1
        return tok

    def literal(self, source):
        name = f"a{len(self.assignments) + 1}"
        self.assignments.append(f"{name} = {source}")
        return name

    def expression(self):
        left = self.operand()
        kind, value = self.peek()
        if kind == "op" and value not in "(),":
            self.take()
            return f"{left} {value} {self.operand()}"
        if kind == "name" and value.lower() in WORD_OPERATORS:
            self.take()
            return f"{left} {value} {self.operand()}"
        return left

    def operand(self):
        kind, value = self.take()
        if kind == "op" and value == "(":
            inner = self.expression()
            assert self.take() == ("op", ")")
            return f"({inner})"
        if kind == "op" and value == "-":
            k2, v2 = self.take()
            assert k2 == "num", "only numbers are negated"
            return self.literal("-" + v2)
        if kind in ("str", "num", "date"):
            return self.literal(value)
        if kind == "name" and value.lower() in LITERAL_WORDS:
            return self.literal(value)
        assert kind == "name", (kind, value)
        name = value
        if name.lower().startswith("worksheetfunction."):
            name = "Application." + name
        args = []
        if self.peek() == ("op", "("):
            self.take()
            if self.peek() != ("op", ")"):
                while True:
                    args.append(self.expression())
                    if self.peek() != ("op", ","):
                        break
                    self.take()
            assert self.take() == ("op", ")")
        return f"{name}({', '.join(args)})"

    def render(self):
        body = self.expression()
        assert self.i == len(self.toks), "trailing text"
        return self.assignments, body


COMMON = '''Option VBASupport 1
Function Describe(v As Variant) As Variant
  Dim i As Long, parts() As Variant
  If IsArray(v) Then
    If UBound(v) >= LBound(v) Then
      ReDim parts(LBound(v) To UBound(v))
      For i = LBound(v) To UBound(v)
        If IsArray(v(i)) Then
          parts(i) = Array("Array", LBound(v(i)) & ":" & UBound(v(i)))
        Else
          parts(i) = Describe(v(i))
        End If
      Next
    End If
    Describe = Array("Array", LBound(v), UBound(v), parts)
  ElseIf IsNull(v) Then
    Describe = Array("Null", "")
  ElseIf IsEmpty(v) Then
    Describe = Array("Empty", "")
  ElseIf IsError(v) Then
    Describe = Array("Error", CStr(CLng(v)))
  ElseIf VarType(v) = 7 Then
    Describe = Array("Date", CDbl(v))
  Else
    Describe = Array(TypeName(v), v)
  End If
End Function
'''


def case_module(index, text):
    assignments, body = Renderer(text).render()
    names = ["v"] + [a.split(" = ")[0] for a in assignments]
    lines = ["Option VBASupport 1", f"Function Case{index}() As Variant",
             "  Dim " + ", ".join(f"{n} As Variant" for n in names),
             "  On Error GoTo failed"]
    lines += ["  " + a for a in assignments]
    lines += [f"  v = {body}", f"  Case{index} = Describe(v)", "  Exit Function", "failed:",
              f'  Case{index} = Array("ERR", Err.Number, Err.Description)', "End Function", ""]
    return "\n".join(lines)


def escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r").replace("\0", "\\0"))


def number_text(x):
    if isinstance(x, bool):
        return "True" if x else "False"
    if isinstance(x, int):
        return str(x)
    if x == int(x) and abs(x) < 1e16:
        return str(int(x))
    return repr(x)


def fields_of(result):
    """The TSV fields of one described result (see the module text)."""
    if result is None:
        return ["COMPILE"]
    kind = result[0]
    if kind == "CRASH":
        return ["CRASH"]
    if kind == "ERR":
        return ["ERR", str(int(result[1])), escape(str(result[2]))]
    if kind == "Array":
        if len(result) == 2:  # a nested array: its bounds only
            return ["Array", str(result[1])]
        out = ["Array", str(int(result[1])), str(int(result[2]))]
        for part in result[3] or ():
            out += fields_of(part)
        return out
    if kind in ("Null", "Empty"):
        return [kind, ""]
    if kind == "String":
        return ["String", escape(result[1])]
    if kind == "Boolean":
        return ["Boolean", "True" if result[1] else "False"]
    if kind == "Error":
        return ["Error", str(result[1])]
    return [kind, number_text(result[1])]


class Office:
    """One headless office process reached through a UNO socket."""

    def __init__(self, workdir):
        port = 20000 + (int(time.time()) % 5000)
        profile = pathlib.Path(workdir) / "profile"
        self.proc = subprocess.Popen(
            ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--invisible",
             "--norestore", "--nologo", f"--accept=socket,host=127.0.0.1,port={port};urp;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(120):
            try:
                ctx = resolver.resolve(f"uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext")
                break
            except Exception:
                time.sleep(0.5)
        else:
            raise RuntimeError("soffice did not start")
        self.desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)

    def run_cases(self, texts, results):
        """Appends the described result of each text to `results`; stops
        early (returning False) when the office went away during a case."""
        hidden = PropertyValue()
        hidden.Name, hidden.Value = "Hidden", True
        doc = self.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (hidden,))
        libs = doc.BasicLibraries
        lib = libs.getByName("Standard") if libs.hasByName("Standard") else libs.createLibrary("Standard")
        lib.insertByName("Common", COMMON)
        for i, text in enumerate(texts):
            lib.insertByName(f"Case{i}", case_module(i, text))
        provider = doc.getScriptProvider()
        for i in range(len(texts)):
            uri = f"vnd.sun.star.script:Standard.Case{i}.Case{i}?language=Basic&location=document"
            try:
                script = provider.getScript(uri)
            except Exception:
                results.append(None)  # the module did not compile
                continue
            try:
                results.append(script.invoke((), (), ())[0])
            except Exception:
                if self.proc.poll() is None:
                    raise
                return False
        doc.close(True)
        return True

    def close(self):
        if self.proc.poll() is None:
            try:
                self.desktop.terminate()
            except Exception:
                pass
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run_all(texts, workdir):
    """The results of all texts; a case that brings the office down is
    recorded as "CRASH" and the rest run in a new office process."""
    results = []
    while len(results) < len(texts):
        office = Office(workdir)
        try:
            finished = office.run_cases(texts[len(results):], results)
        finally:
            office.close()
        if not finished:
            results.append(("CRASH",))
    return results


def main():
    with tempfile.TemporaryDirectory() as tmp:
        results = run_all(EXPRESSIONS, tmp)
    with open(OUT, "w", encoding="utf-8", newline="\n") as out:
        out.write("# expression\tLibreOffice Basic (VBA support) result; written by vba_expressions.py\n")
        for text, result in zip(EXPRESSIONS, results):
            out.write("\t".join(["case", text] + fields_of(result)) + "\n")
    print(f"{len(EXPRESSIONS)} cases written to {OUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
