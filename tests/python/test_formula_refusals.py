"""Refusals of formula text: what the applications' formula language has
and the evaluated language lacks is named in the message, after the
parser's own words and before the formula quoted; a plain syntax error
keeps the parser's message alone. recalculate() tells the same words for
such a formula loaded from a file."""
import warnings

import openpyxl
import pytest

import quarvid

# (formula, the parser's message, what is not supported).
OUTSIDE_THE_LANGUAGE = [
    ("=A1^2", "Unexpected input at position 2: '^2'", "the operator '^' is not supported"),
    ("=A1*50%", "Unexpected input at position 5: '%'", "the operator '%' is not supported"),
    ("=A1*1E-6", "Unexpected input at position 4: 'E-6'", "a number with an exponent ('1E-6') is not supported"),
    ("=SUM(A:A)", "Expected ')' after arguments of 'SUM'", "a whole column or row ('A:A') is not supported"),
    ("=SUM(1:1)", "Expected ')' after arguments of 'SUM'", "a whole column or row ('1:1') is not supported"),
    ("=SUM(Data!$B:$C)", "Expected row number after 'B' in range",
     "a whole column or row ('Data!$B:$C') is not supported"),
    ("=--A1", "Unexpected character: '-'", "more than one sign before an operand ('--') is not supported"),
    ("=SUMPRODUCT(- -(A1:A3>0))", "Unexpected character: '-'",
     "more than one sign before an operand ('- -') is not supported"),
    ("=IFERROR(#N/A,0)", "Unexpected character: '#'", "an error value written in a formula ('#N/A') is not supported"),
    ("=#N/A/A1", "Unexpected character: '#'", "an error value written in a formula ('#N/A') is not supported"),
    ("=SUM(1,,2)", "Unexpected character: ','", "an empty argument of 'SUM' is not supported"),
    ("=IF(A1,1,)", "Unexpected character: ')'", "an empty argument of 'IF' is not supported"),
    ("={1,2}", "Unexpected character: '{'", "an array constant ('{1,2}') is not supported"),
    ('=SUM({1,"}";3,4})', "Unexpected character: '{'", "an array constant ('{1,\"}\";3,4}') is not supported"),
    ("=.5", "Unexpected character: '.'", "a number beginning with '.' ('.5') is not supported"),
    ("=Table1[Col]", "Unexpected input at position 6: '[Col]'", "a table reference ('Table1[Col]') is not supported"),
    ("=SUM([@Qty])", "Unexpected character: '['", "a table reference ('[@Qty]') is not supported"),
    ("=A1#", "Unexpected input at position 2: '#'", "the spill operator '#' is not supported"),
    ("=A1#/2", "Unexpected input at position 2: '#/2'", "the spill operator '#' is not supported"),
    ("=@A1:A3", "Unexpected character: '@'", "the operator '@' is not supported"),
    ("=SUM((A1:A2,C1:C2))", "Expected ')'", "a union of references (a ',' inside parentheses) is not supported"),
    ("=SUM(A1:B2 B1:C2)", "Expected ')' after arguments of 'SUM'",
     "the intersection operator (a blank between two references) is not supported"),
    ("=SUM(Sheet1:Sheet3!A1)", "Expected ')' after arguments of 'SUM'",
     "a reference through a range of sheets ('Sheet1:Sheet3!A1') is not supported"),
    ("=A1:B2:C3", "Unexpected input at position 5: ':C3'", "a range of more than two corners is not supported"),
    ("=SUM(A1:INDEX(A1:A9,3))", "Expected row number after 'INDEX' in range",
     "a range whose corner is a function ('INDEX') is not supported"),
    ("=LAMBDA(x,x+1)(2)", "Unexpected input at position 13: '(2)'",
     "a LAMBDA called where it is written is not supported"),
    ("=SUM(1,\n2)", "Unexpected character: '\n'", "a line break between the parts of a formula is not supported"),
    ("=Data!Total*2", "Expected row number after 'TOTAL' in range",
     "a name after a sheet ('Data!Total') is not supported"),
    ("=Größe*2", "Unexpected input at position 2: 'öße*2'",
     "a name with characters other than A to Z, digits, '_' and '.' ('Größe') is not supported"),
    ("=SUM(Data!#REF!)", "Expected column letters in range",
     "an error value written in a formula ('Data!#REF!') is not supported"),
    # The first construct the evaluated language lacks is the one named; one
    # sign before each operand is read ("-(-A1)").
    ("=A1%^2", "Unexpected input at position 2: '%^2'", "the operator '%' is not supported"),
    ("=-(-A1)^2", "Unexpected input at position 6: '^2'", "the operator '^' is not supported"),
    ("=SUM(-(+1),1E3)", "Expected ')' after arguments of 'SUM'", "a number with an exponent ('1E3') is not supported"),
]


@pytest.mark.parametrize("formula, parsed, what", OUTSIDE_THE_LANGUAGE, ids=[f for f, _, _ in OUTSIDE_THE_LANGUAGE])
def test_a_refusal_names_what_is_not_supported(formula, parsed, what):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, "kept")
    with pytest.raises(ValueError) as info:
        vm.set_cell_formula(1, 1, formula)
    assert str(info.value) == f"{parsed}: {what}, in '{formula}'"
    assert vm.cells() == {(1, 1): "kept"}


# A formula the parser takes that names a sheet, another or its own, is
# refused in the same words, quoting the first such reference: formulas are
# evaluated within the active sheet only. A branch never taken counts too.
@pytest.mark.parametrize("formula, reference", [
    ("=Other!A1", "Other!A1"),
    ("=Data!A1", "Data!A1"),
    ("=SUM(A1,'My Sheet'!$B$2:C3)*2", "'My Sheet'!$B$2:C3"),
    ("=IF(TRUE,1,Other!A1+Data!B2)", "Other!A1"),
])
def test_a_formula_naming_a_sheet_is_refused_in_the_same_words(formula, reference):
    vm = quarvid.Vm()
    vm.rename_sheet("sheet1", "Data")
    vm.set_cell(1, 1, "kept")
    message = f"a reference naming a sheet ('{reference}') is not supported, in '{formula}'"
    with pytest.raises(ValueError) as info:
        vm.set_cell_formula(1, 1, formula)
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        vm.set_cell_formula_batch({(2, 1): "=1", (3, 1): formula})
    assert str(info.value) == "key (3, 1): " + message
    with pytest.raises(RuntimeError) as info:
        vm.run(f'Sub M()\nRange("B1").Formula = "{formula.replace(chr(34), chr(34) * 2)}"\nEnd Sub\n', "M")
    assert message in str(info.value)
    assert vm.cells() == {(1, 1): "kept"}


DEEP = "=" + "(" * 1001 + "A1^2" + ")" * 1001
DEEP_CALLS = "=" + "SUM(" * 129 + "A1^2" + ")" * 129
TOO_DEEP = "Formula is nested too deeply (more than 1000 levels)"


# Text no application takes either stays the parser's plain refusal, also
# when it holds something the evaluated language lacks; so do the refusals
# that already say what is not evaluated, and those of a formula nested
# more deeply than the parser reads (it stopped before the rest).
@pytest.mark.parametrize("formula, message", [
    ("=SUM(1", "Expected ')' after arguments of 'SUM'"),
    ("=1+", "Unexpected end of formula"),
    ("=SUM(1))", "Unexpected input at position 6: ')'"),
    ('="abc', "Unterminated string literal"),
    ("=SUM(1;2)", "Expected ')' after arguments of 'SUM'"),
    ("=1 2", "Unexpected input at position 2: '2'"),
    ("=(1+)^2", "Unexpected character: ')'"),
    ("=A1^", "Unexpected input at position 2: '^'"),
    ("=SUM(A:A", "Expected ')' after arguments of 'SUM'"),
    ("={1,2", "Unexpected character: '{'"),
    ("=(,A1^2)", "Unexpected character: ','"),
    ("=[1]Data!A1^2", "References to other workbooks are not evaluated"),
    ("=Rate*2", "RATE requires 3 to 6 arguments"),
    ("=#FOO!", "Unexpected character: '#'"),
    ("=#DIV/0", "Unexpected character: '#'"),
    ("=Data!#N/A", "Expected column letters in range"),
    ("=A1:1", "Expected column letters in range"),
    ('="a":A1', "Unexpected input at position 3: ':A1'"),
    ("=A1:-A2", "Expected column letters in range"),
    ("=A1 #", "Unexpected input at position 3: '#'"),
    ("=A1##", "Unexpected input at position 2: '##'"),
    (DEEP, TOO_DEEP),
    (DEEP_CALLS, "Formula nests function calls too deeply (more than 128 levels)"),
], ids=lambda text: text if len(text) < 30 else text[:20] + "...")
def test_a_plain_syntax_error_keeps_its_message(formula, message):
    vm = quarvid.Vm()
    with pytest.raises(ValueError) as info:
        vm.set_cell_formula(1, 1, formula)
    assert str(info.value) == message


def test_a_batch_and_a_macro_tell_the_same_words():
    vm = quarvid.Vm()
    with pytest.raises(ValueError) as info:
        vm.set_cell_formula_batch({(1, 1): "=1", (3, 2): "=SUM(A:A)"})
    assert str(info.value) == ("key (3, 2): Expected ')' after arguments of 'SUM': a whole column or row ('A:A') "
                               "is not supported, in '=SUM(A:A)'")
    assert vm.cells() == {}
    with pytest.raises(RuntimeError, match=r"the operator '\^' is not supported, in '=A1\^2'"):
        vm.run('Sub M()\nRange("B1").Formula = "=A1^2"\nEnd Sub\n', "M")


def test_recalculate_tells_what_each_kept_formula_uses(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append([2, "=A1^2", "=SUM(A:A)", "=A1^3", "=SUM(1", "=Other!A1", "=[1]Data!A1", "=A1*2"])
    wb.create_sheet("Other")
    wb.save(tmp_path / "book.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "book.xlsx"))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vm.recalculate()
    assert [str(w.message) for w in caught] == [
        "recalculate() did not compute every formula of the sheet: 1 formula cell (F1) kept its previous value: "
        "it refers to another sheet, and formulas are evaluated within one sheet; 5 formula cells (B1, C1, D1, E1, "
        "G1) kept their previous values: their syntax is outside the evaluated formula language (B1, D1: the "
        "operator '^' is not supported; C1: a whole column or row ('A:A') is not supported; E1: Expected ')' after "
        "arguments of 'SUM'; G1: References to other workbooks are not evaluated)."]


def test_recalculate_tells_a_formula_nested_too_deeply_as_such(tmp_path):
    wb = openpyxl.Workbook()
    wb.active.append([2, DEEP])
    wb.save(tmp_path / "book.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "book.xlsx"))
    with pytest.warns(RuntimeWarning) as caught:
        vm.recalculate()
    assert str(caught[0].message).endswith(f"outside the evaluated formula language (B1: {TOO_DEEP}).")
