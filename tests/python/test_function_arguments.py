"""Every argument a worksheet function accepts changes its answer as it
does in the applications, or makes it #VALUE! where the library cannot
give that answer (a list without rows and columns, formatting formulas do
not see); no argument is passed over, and one past a function's own
count is refused.

The values of the functions LibreOffice 7.4 has (ADDRESS, INDIRECT, CELL,
FIND, SEARCH, PERCENTRANK, SUBTOTAL and the finance functions) are the ones
it computed for these formulas over the same cells (a workbook of them
converted with soffice --headless --convert-to csv); where it differs, the
row says so. It has no TEXTSPLIT, UNIQUE, TOCOL, TOROW, TEXTBEFORE,
TEXTAFTER, VALUETOTEXT, TAKE, DROP, XMATCH or XLOOKUP: their rows follow
the functions' documented definitions.
"""
import pytest

import quarvid

NA = quarvid.ExcelError("#N/A")
VALUE = quarvid.ExcelError("#VALUE!")
NUM = quarvid.ExcelError("#NUM!")
REF = quarvid.ExcelError("#REF!")

# The cells every formula reads: A1:B3 a small table, C1:C3 cash flows and
# D1:D3 their dates (2024-01-01, 2024-04-01, 2024-07-01), E1:E6 repeats,
# F1:F3 and G1:G3 flows whose rate Newton's method from 10% misses.
CELLS = {
    "A1": 1, "B1": "x", "A2": 2, "B2": "y", "A3": 1, "B3": "X",
    "C1": -1000, "C2": 300, "C3": 400,
    "D1": 45292, "D2": 45383, "D3": 45474,
    "E1": "b", "E2": "a", "E3": "b", "E4": "c", "E5": "a", "E6": "d",
    "F1": -1000, "F2": 100, "F3": 100, "G1": -1000, "G2": 200, "G3": 200,
}


def sheet():
    vm = quarvid.Vm()
    for ref, value in CELLS.items():
        vm.set_cell(int(ref[1:]), ord(ref[0]) - 64, value)
    return vm


def result(formula, row=10, col=10):
    vm = sheet()
    vm.set_cell_formula(row, col, formula)
    return vm.get_cell(row, col)


@pytest.mark.parametrize("formula, expected", [
    # ADDRESS: R1C1 text with a1 FALSE, a sheet name before the address.
    ("=ADDRESS(5,28,1,FALSE)", "R5C28"),
    ("=ADDRESS(5,28,2,FALSE)", "R5C[28]"),
    ("=ADDRESS(5,28,3,FALSE)", "R[5]C28"),
    ("=ADDRESS(5,28,4,FALSE)", "R[5]C[28]"),
    ("=ADDRESS(2,3,1,0)", "R2C3"),
    ("=ADDRESS(2,3,2,TRUE,\"My Sheet\")", "'My Sheet'!C$2"),
    ("=ADDRESS(2,3,1,TRUE,\"Sheet1\")", "Sheet1!$C$2"),
    ("=ADDRESS(2,3,1,FALSE,\"Sheet1\")", "Sheet1!R2C3"),
    ("=ADDRESS(2,3,1,TRUE,\"it's\")", "'it''s'!$C$2"),
    ("=ADDRESS(2,3,1,TRUE,\"Sales-2024\")", "'Sales-2024'!$C$2"),
    ("=ADDRESS(2,3,4,0,\"it's\")", "'it''s'!R[2]C[3]"),
    ("=ADDRESS(2,3,1,TRUE,\"\")", "$C$2"),
    # LibreOffice leaves these two bare; a formula would read them back as
    # a reference, so they are quoted as a formula writes them.
    ("=ADDRESS(2,3,1,TRUE,\"A1\")", "'A1'!$C$2"),
    ("=ADDRESS(2,3,1,TRUE,\"1abc\")", "'1abc'!$C$2"),
    ("=ADDRESS(2,3,0)", VALUE),
    ("=ADDRESS(2,3,1,\"x\")", VALUE),
    # LibreOffice shows $C$2 for abs_num 5; no form has that number.
    ("=ADDRESS(2,3,5)", VALUE),
    ("=ADDRESS(1048577,1)", VALUE),
    # INDIRECT reads R1C1 text with a1 FALSE, relative to its own cell (J10).
    ("=INDIRECT(\"R2C2\",FALSE)", "y"),
    ("=SUM(INDIRECT(\"R1C1:R3C1\",FALSE))", 4),
    ("=INDIRECT(\"R[-8]C[-8]\",FALSE)", "y"),
    ("=INDIRECT(\"R[-9]C1\",FALSE)", 1),
    ("=INDIRECT(\"B2\",FALSE)", REF),
    ("=INDIRECT(\"R2C2\",TRUE)", REF),
    # TEXTSPLIT cuts rows at the row delimiter; short rows are padded.
    ("=TEXTSPLIT(\"a,b;c,d\",\",\",\";\")", ["a", "b", "c", "d"]),
    ("=TEXTSPLIT(\"a,b;c\",\",\",\";\")", ["a", "b", "c", NA]),
    ("=TEXTSPLIT(\"a,b;c\",\",\",\";\",FALSE,FALSE,\"\")", ["a", "b", "c", ""]),
    ("=TEXTSPLIT(\"a;;b\",\",\",\";\",TRUE)", ["a", "b"]),
    ("=TEXTSPLIT(\"aXbxc\",\"-\",\"x\",FALSE,TRUE)", ["a", "b", "c"]),
    # UNIQUE: rows, columns, and the values that occur once.
    ("=UNIQUE(E1:E6)", ["b", "a", "c", "d"]),
    ("=UNIQUE(E1:E6,FALSE,TRUE)", ["c", "d"]),
    ("=UNIQUE(A1:B3)", [1, "x", 2, "y"]),
    ("=UNIQUE(A1:B3,FALSE,TRUE)", [2, "y"]),
    ("=UNIQUE(A1:A3,TRUE)", [1, 2, 1]),
    ("=UNIQUE(B1:B3,TRUE,TRUE)", ["x", "y", "X"]),
    ("=UNIQUE(SEQUENCE(3),TRUE)", VALUE),
    # TOCOL and TOROW scan a range by column; an array has no columns.
    ("=TOCOL(A1:B2,0,TRUE)", [1, 2, "x", "y"]),
    ("=TOROW(A1:B2,0,FALSE)", [1, "x", 2, "y"]),
    ("=TOCOL(SEQUENCE(2,2),0,TRUE)", VALUE),
    ("=TOCOL(A1:B2,4)", VALUE),
    # TEXTBEFORE and TEXTAFTER: the end of the text as a delimiter.
    ("=TEXTBEFORE(\"abc\",\"-\",1,FALSE,TRUE)", "abc"),
    ("=TEXTAFTER(\"a-b\",\"-\",-2,FALSE,TRUE)", "a-b"),
    ("=TEXTAFTER(\"a-b\",\"-\",0)", VALUE),
    # XMATCH and XLOOKUP searching from the end find the last of equals.
    ("=XMATCH(\"b\",E1:E6,0,-1)", 3),
    ("=XMATCH(\"bb\",E1:E6,-1,-1)", 3),
    ("=XLOOKUP(\"bb\",E1:E6,A1:A6,\"none\",-1,1)", 1),
    ("=XMATCH(\"b\",E1:E6,0,3)", VALUE),
    # The others that read an option, and refuse a value outside its range.
    ("=VALUETOTEXT(\"a\",1)", "\"a\""),
    ("=VALUETOTEXT(\"a\",2)", VALUE),
    ("=TAKE(A1:B3,2,2)", [1, "x"]),
    ("=TAKE(A1:B3,2,1)", VALUE),
    ("=DROP(A1:B3,2,1)", VALUE),
    ("=CELL(\"row\",B3)", 3),
    ("=CELL(\"format\",A1)", VALUE),
    ("=CELL(\"width\",A1)", VALUE),
    ("=CELL(\"filename\",A1)", VALUE),
    ("=CELL(\"foo\",A1)", VALUE),
    ("=FIND(\"a\",\"abc\",0)", VALUE),
    ("=SEARCH(\"a\",\"abc\",0)", VALUE),
    ("=PERCENTRANK(A1:A3,1,0.5)", NUM),
    ("=SUBTOTAL(201,A1:A3)", VALUE),
    ("=SUBTOTAL(109,A1:A3)", 4),
    ("=AGGREGATE(101,0,A1:A3)", VALUE),
    ("=AGGREGATE(9,8,A1:A3)", VALUE),
    ("=AGGREGATE(9,7,A1:A3)", 4),
])
def test_argument_changes_the_answer_or_is_refused(formula, expected):
    assert result(formula) == expected


@pytest.mark.parametrize("formula, expected", [
    # A loss over half a year: Newton's method from 10% leaves the domain.
    ("=XIRR(C1:C3,D1:D3)", -0.591403160752195),
    ("=XIRR(C1:C3,D1:D3,-0.9)", -0.591403160752195),
    ("=IRR(C1:C3)", -0.2),
    ("=RATE(12,-500,1000)", 0.496021531967578),
    ("=RATE(10,-50,100)", 0.490777657402011),
    ("=RATE(2,-100,1000)", -0.629843788128358),
    ("=RATE(3,-500,100)", 4.97657864110086),
    # LibreOffice reports no rate for the first; for the second it gives
    # -1.3583, the root below -100%: each is the root in (-1, inf).
    ("=IRR(F1:F3)", 2 / (41 ** 0.5 - 1) - 1),
    ("=IRR(G1:G3)", 2 / (21 ** 0.5 - 1) - 1),
    # A payment type other than 0 is 1.
    ("=FV(0.1,10,-100,0,2)", 1753.11670611),
    ("=PMT(0.1,10,1000,0,2)", -147.950358984101),
    ("=RATE(10,-100,500,0,2)", 0.202418324076102),
])
def test_rates_and_payment_types(formula, expected):
    assert result(formula) == pytest.approx(expected, rel=1e-11, abs=1e-11)


@pytest.mark.parametrize("dates", ["serials", "DATE formulas"])
def test_xirr_and_xnpv_take_dates_as_cells_hold_them(dates):
    # A cell holds a date as its serial or as the Date that DATE gives: each
    # is the same day.
    vm = sheet()
    if dates == "DATE formulas":
        for row, month in enumerate((1, 4, 7), start=1):
            vm.set_cell_formula(row, 4, f"=DATE(2024,{month},1)")
    vm.set_cell_formula(10, 10, "=XIRR(C1:C3,D1:D3)")
    vm.set_cell_formula(11, 10, "=XNPV(0.1,C1:C3,D1:D3)")
    assert vm.get_cell(10, 10) == pytest.approx(-0.591403160752195, rel=1e-11)
    assert vm.get_cell(11, 10) == pytest.approx(-1000 + 300 / 1.1 ** (91 / 365) + 400 / 1.1 ** (182 / 365),
                                                rel=1e-12)


@pytest.mark.parametrize("formula, message", [
    ("=LOG(8,2,10)", "LOG requires 1 or 2 arguments"),
    ("=FLOOR(7,2,1)", "FLOOR requires 1 or 2 arguments"),
    ("=ROW(A1,B1)", "ROW takes at most 1 argument"),
    ("=TRANSPOSE(A1:B2,1)", "TRANSPOSE requires 1 argument"),
    ("=TOCOL(A1:B2,0,TRUE,1)", "TOCOL requires 1 to 3 arguments"),
    ("=TEXTSPLIT(\"a\",\",\",\";\",FALSE,FALSE,0,1)", "TEXTSPLIT requires 2 to 6 arguments"),
    ("=ADDRESS(1,1,1,TRUE,\"S\",1)", "ADDRESS requires 2 to 5 arguments"),
    ("=INDIRECT(\"A1\",TRUE,1)", "INDIRECT requires 1 or 2 arguments"),
])
def test_an_argument_past_the_count_is_refused(formula, message):
    vm = sheet()
    with pytest.raises(ValueError, match=message):
        vm.set_cell_formula(10, 10, formula)
    assert vm.get_cell(10, 10) is None
