"""Formula results as Python reads them, the same whichever way a formula is
computed: stored alone (set_cell_formula), recalculated, loaded from a file
and recalculated, or written by a macro. Each table holds formulas with the
value every one of these ways must give; a loaded call of a function the
library does not have keeps the value its file stored instead (none here)."""
import datetime
import warnings

import openpyxl
import pytest
import xlsxwriter

import quarvid

NA = quarvid.ExcelError("#N/A")
NAME = quarvid.ExcelError("#NAME?")
VALUE = quarvid.ExcelError("#VALUE!")
NUM = quarvid.ExcelError("#NUM!")
REF = quarvid.ExcelError("#REF!")
DIV0 = quarvid.ExcelError("#DIV/0!")

# A small sheet the formulas read: A1:B3 a table with an empty B2, D7 empty,
# G1:G3 numbers written as text, J1:J5 numbers, L1:L6 values of every kind
# (L5 empty) to sort with M1:M6 beside them; P1:T1 cash flows holding an
# error, with their dates 100 days apart in P2:T2, the same flows with a text
# (P3:T3) and a blank (P4:T4) in its place, the dates with a Boolean
# (P5:T5), and P6:S6 flows with two changes of sign.
DATA = {(1, 1): "a", (1, 2): 10, (2, 1): "b", (3, 1): "c", (3, 2): 30.5,
        (1, 7): " 10 ", (2, 7): "$1,000", (3, 7): "40%",
        (1, 10): 3, (2, 10): 7, (3, 10): 1, (4, 10): 5, (5, 10): 2.5,
        (1, 12): "b", (2, 12): "C", (3, 12): "a", (4, 12): True, (6, 12): 5,
        (1, 13): 1, (2, 13): 2, (3, 13): 3, (4, 13): 4, (5, 13): 5, (6, 13): 6,
        (1, 16): -100, (1, 17): 30, (1, 18): DIV0, (1, 19): 50, (1, 20): 60,
        (2, 16): 45000, (2, 17): 45100, (2, 18): 45200, (2, 19): 45300, (2, 20): 45400,
        (3, 16): -100, (3, 17): 30, (3, 18): "x", (3, 19): 50, (3, 20): 60,
        (4, 16): -100, (4, 17): 30, (4, 19): 50, (4, 20): 60,
        (5, 16): 45000, (5, 17): 45100, (5, 18): True, (5, 19): 45300, (5, 20): 45400,
        (6, 16): -20, (6, 17): 5, (6, 18): 5, (6, 19): -1}

# The cases of application-written test sheets, with the values they stored.
# Dated flows: values in V:AA, dates in AC:AH, one case a row (rate 0.1).
FLOWS = [
    ([20, 5, 5, None, 5, 5], [45292, 45323, 45353, 45384, 45415, 45446]),
    ([-70, 12, 15, "hello", 5, 5], [45292, 45323, 45353, 45384, 45415, 45446]),
    ([-20, 8, 5, True, 6, 5], [45292, 45323, 45353, 45384, 45415, 45446]),
    ([-20, 5, 5, None, None, 5], [45292, 45323, 45353, 45386, 45782, 46179]),
    ([-20, 8, 8, 8, 8, 8], [-100, 1, 2, 3, 4, 5]),
    ([-20, 9, 9, 9, 9, 9], [23, 23.67, 123.69, 400.992, 500, 500]),
    # A text that reads as a number among the flows; blank dates beside
    # flows (the second, the first); 2022-12-05 after 2023-02-01 and -03-01.
    ([-20, 5, 5, "1", 5, 5], [45292, 45323, 45353, 45384, 45415, 45446]),
    ([-20, 5, 5, 5, 5, 5], [45292, None, 45353, 45384, 45415, 45446]),
    ([-20, 5, 5, 5, 5, 5], [None, 45323, 45353, 45384, 45415, 45446]),
    ([-20, 5, 5, 5, 5, 5], [44958, 44986, 44900, 45017, 45047, 45078]),
]
for row, (flows, dates) in enumerate(FLOWS, start=1):
    DATA.update({(row, 22 + i): v for i, v in enumerate(flows) if v is not None})
    DATA.update({(row, 29 + i): d for i, d in enumerate(dates) if d is not None})
# LOOKUP tables: AK1:AN2 wide (10, 20, 30, 40 over a, b, c, d), AP1:AQ3 tall
# (1/a, 2/b, 3/c); AS1 FALSE, a Boolean start date.
DATA.update({(1, 37 + i): 10 * (i + 1) for i in range(4)})
DATA.update({(2, 37 + i): "abcd"[i] for i in range(4)})
DATA.update({(1 + i, 42): i + 1 for i in range(3)})
DATA.update({(1 + i, 43): "abc"[i] for i in range(3)})
DATA[(1, 45)] = False

# (formula, the value the application stored)
STORED_CASES = [
    # A text written as an argument of AND, OR, XOR and NOT is TRUE or FALSE
    # in any case, the empty text is passed over, any other text #VALUE!.
    ('=AND("FALSE")', False),
    ('=OR("FALSE")', False),
    ('=XOR("FALSE")', False),
    ('=OR("0")', VALUE),
    ('=AND("1")', VALUE),
    ('=XOR("1")', VALUE),
    ('=AND("1",1)', VALUE),
    ('=OR("")', VALUE),
    ('=AND("","")', VALUE),
    ('=AND("",TRUE)', True),
    ('=OR("",TRUE)', True),
    ('=NOT("FALSE")', True),
    ('=IF("FALSE",1,2)', 2),
    # One third-party workbook stores TRUE here; the test sheets, which
    # agree with each other, give a text that is no truth value #VALUE!.
    ('=AND(TRUE,"0")', VALUE),
    ("=XNPV(0.1,V1:AA1,AC1:AH1)", NUM),
    ("=XNPV(0.1,V2:AA2,AC2:AH2)", NUM),
    ("=XNPV(0.1,V3:AA3,AC3:AH3)", NUM),
    ("=XIRR(V4:AA4,AC4:AH4)", -0.2371315099),
    ("=XNPV(0.1,V5:AA5,AC5:AH5)", NUM),
    ("=XIRR(V5:AA5,AC5:AH5)", NUM),
    ("=XNPV(0.1,V6:AA6,AC6:AH6)", 21.816249158321114),
    ("=XIRR(V6:AA6,AC6:AH6)", 3.131423544883728),
    # XNPV at a rate of 0 or below (a blank rate cell: D7) is #NUM!, and so
    # is XNPV with a blank date beside a flow; XIRR refuses a Boolean guess.
    ("=XNPV(0,V6:AA6,AC6:AH6)", NUM),
    ("=XNPV(-0.1,V6:AA6,AC6:AH6)", NUM),
    ("=XNPV(D7,V6:AA6,AC6:AH6)", NUM),
    ("=XNPV(0.1,V8:AA8,AC8:AH8)", NUM),
    ("=XNPV(0.1,V9:AA9,AC9:AH9)", NUM),
    ("=XIRR(V6:AA6,AC6:AH6,TRUE)", VALUE),
    ("=XIRR(V4:AA4,AC4:AH4,AS1)", VALUE),
    ("=LOOKUP(25,AK1:AN2)", "b"),
    ("=LOOKUP(2,AP1:AQ3)", "b"),
    ("=EOMONTH(AS1,0)", VALUE),
    ("=EDATE(AS1,1)", VALUE),
]

CASES = [
    # An empty cell as the result is 0, whichever way the formula reaches it.
    ("=D7", 0),
    ("=IF(TRUE,D7)", 0),
    ("=CHOOSE(2,B1,B2)", 0),
    ("=INDEX(B1:B3,2)", 0),
    ('=VLOOKUP("b",A1:B3,2,FALSE)', 0),
    ('=XLOOKUP("b",A1:A3,B1:B3)', 0),
    ("=INDEX(B1:B3,0)", [10, 0, 30.5]),
    # SORT and SORTBY order numbers, texts letter case aside, FALSE and
    # TRUE, errors, and blanks last both ways (LibreOffice's sort of a range
    # gives this order; it sorts a logical value as a number).
    ("=SORT(L1:L3)", ["a", "b", "C"]),
    ("=SORTBY(M1:M3,L1:L3)", [3, 1, 2]),
    ("=SORT(L1:L6)", [5, "a", "b", "C", True, 0]),
    ("=SORT(L1:L6,1,-1)", [True, "C", "b", "a", 5, 0]),
    ("=SORTBY(M1:M6,L1:L6,-1)", [4, 2, 1, 3, 6, 5]),
    # A range's rows move whole, given back row by row; by its second column,
    # or by its first descending with a second key among equals.
    ("=SORT(L1:M3,2,-1)", ["a", 3, "C", 2, "b", 1]),
    ("=SORTBY(L1:M3,L1:L3)", ["a", 3, "b", 1, "C", 2]),
    ("=SORT(L1:M3,3)", VALUE),
    ("=SORT(L1:L3,1,0)", VALUE),
    # The exact lookups take "*" and "?" as the criteria do (LibreOffice
    # gives the same); XMATCH and XLOOKUP with match mode 2 only.
    ('=MATCH("c*",A1:A3,0)', 3),
    ('=VLOOKUP("c*",A1:B3,2,FALSE)', 30.5),
    ('=HLOOKUP("?",A1:B3,3,FALSE)', "c"),
    ('=XMATCH("?",A1:A3,2,-1)', 3),
    ('=XLOOKUP("B*",A1:A3,B1:B3,"none",2)', 0),
    ('=XMATCH("c*",A1:A3)', NA),
    ('=XMATCH("c*",A1:A3,2,2)', VALUE),
    # In comparisons an empty cell equals "", 0 and FALSE.
    ('=D7=""', True),
    ("=D7=0", True),
    ("=D7=FALSE", True),
    ('=IF(D7="","empty","full")', "empty"),
    ('=IF(B1="","empty","full")', "full"),
    ("=COUNTBLANK(B1:B3)", 1),
    # ROW() and COLUMN() are the formula's own cell (row 12, column 5).
    ("=ROW()", 12),
    ("=COLUMN()", 5),
    ("=ROW()-1", 11),
    # Whole numbers come back as int whichever function computed them.
    ("=AVERAGE(2,2)", 2),
    ("=2*3.5", 7),
    ("=SQRT(16)", 4),
    ("=B3*2", 61),
    ("=7/2", 3.5),
    ("=AVERAGE(1,2)", 1.5),
    # Dates: a year below 1900 counts from 1900; serials without a calendar
    # date are numbers.
    ("=DATE(10,2,3)", datetime.date(1910, 2, 3)),
    ("=DATE(2024,1,15)", datetime.date(2024, 1, 15)),
    ("=DATE(1900,1,60)", 60),
    ("=DATE(1900,2,29)", 60),
    ("=DATE(1900,3,1)", datetime.date(1900, 3, 1)),
    ("=DATE(1900,1,0)", 0),
    ("=DATE(1900,1,22222)", datetime.date(1960, 11, 2)),
    ("=DATE(-1,1,1)", NUM),
    ("=DATE(10000,1,1)", NUM),
    # A date text naming a day the calendar lacks is no date (LibreOffice
    # refuses them too); 1900-02-29 is serial 60 of the serials' calendar.
    ('=DATEVALUE("2024-02-29")', datetime.date(2024, 2, 29)),
    ('=DATEVALUE("2024-02-30")', VALUE),
    ('=DATEVALUE("2024-13-01")', VALUE),
    ('=DATEVALUE("2/30/2024")', VALUE),
    ('=VALUE("2023-02-29")', VALUE),
    ('="2024-02-30"+0', VALUE),
    ('=DATEVALUE("1900-02-29")', 60),
    ('=VALUE("1900-02-29")', 60),
    ('=COUNTIF(J1:J5,"<2024-02-29")', 5),
    ('=COUNTIF(J1:J5,"<2024-02-30")', 0),
    # Rounding the decimal number shown.
    ("=ROUND(2.675,2)", 2.68),
    ("=ROUND(0.049999999999999975,1)", 0.1),
    ("=ROUNDUP(0.1+0.2,1)", 0.3),
    ("=ROUNDDOWN(-1.005,2)", -1),
    # Multiples and truncation of the decimal number shown (exact values are
    # checked in functions_math_test.cpp).
    ("=FLOOR(7.1,0.1)", 7.1),
    ("=CEILING(7.1,0.1)", 7.1),
    ("=MROUND(7.1,0.1)", 7.1),
    ("=FLOOR.MATH(7.1,0.1)", 7.1),
    ("=CEILING.MATH(7.1,0.1)", 7.1),
    ("=TRUNC(-0.7999999999999998,1)", -0.8),
    ("=TRUNC(0.29*100)", 29),
    # A negative number that shows as zero has no sign; an elapsed time can
    # be negative.
    ('=TEXT(-0.3333,"0")', "0"),
    ('=TEXT(-0.001,"0.00")', "0.00"),
    ('=TEXT(-0.001,"0%")', "0%"),
    ('=TEXT(-0.3,"#,##0")', "0"),
    ('=TEXT(-0.001,"0;(0)")', "(0)"),
    ('=TEXT(-(2/24+3/1440+4/86400),"[h]:m:s")', "-2:3:4"),
    ('=TEXT(-(2/24+3/1440+4/86400),"[m]:ss")', "-123:04"),
    ('=TEXT(-(2/24+3/1440+4/86400),"[s].000")', "-7384.000"),
    # Letters and digits that name no cell of the sheet are a name: #NAME?,
    # never a read of an empty cell.
    ("=A0", NAME),
    ("=A0+1", NAME),
    ("=$A$0", NAME),
    ("=XFE1", NAME),
    ("=Global1", NAME),
    ("=A1048577", NAME),
    ("=SUM(A0:A3)", NAME),
    ("=SUM(A1:A1048577)", NAME),
    ("=XFE1:XFE2", NAME),
    ("=ISERROR(A0)", True),
    ("=XFD1048576", 0),
    # Unknown functions and LAMBDAs without a body are error values (a loaded
    # call of an unknown function keeps its stored value: KEPT_WHEN_LOADED).
    ("=FOO(1)", NAME),
    ("=MY_FUNC(B1)", NAME),
    ("=T.INV.2T(0.05,10)", NAME),
    ("=BYROW(A2:A1,LAMBDA(x))", VALUE),
    ("=LAMBDA(x)", VALUE),
    # Shapes and moving ranges.
    ("=SUM(OFFSET(B1,0,0,3,1))", 40.5),
    ("=OFFSET(A1,0,1,2,1)", [10, 0]),
    ("=INDEX(B1:B3,-1)", VALUE),
    ('=SUMIF(A1:A3,"<>b",B1)', 40.5),
    ('=SUMIFS(B1:B3,A1:A2,"a")', VALUE),
    ("=COVAR(B1:B3,B1:B3)", 105.0625),  # the population covariance of 10 and 30.5
    # A range a function gives back is read as a range wherever one is taken.
    ("=INDEX(OFFSET(A1,0,0,3,2),3,2)", 30.5),
    ('=MATCH("c",OFFSET(A1,0,0,3),0)', 3),
    ('=VLOOKUP("c",OFFSET(A1,0,0,3,2),2,FALSE)', 30.5),
    ('=SUMIF(OFFSET(A1,0,0,3),"<>b",OFFSET(B1,0,0,3))', 40.5),
    ("=SUM(IF(TRUE,B1:B3,A1:A3))", 40.5),
    ('=SUM(INDIRECT("B1:B3"))', 40.5),
    ("=ROW(OFFSET(A1,2,0))", 3),
    ("=COUNTIF(OFFSET(A1,-1,0),1)", REF),
    # The sheet ends at row 1,048,576 and column 16,384: a reference OFFSET
    # makes past either names no cells, whatever reads it.
    ("=OFFSET(B1,1048575,0)", 0),
    ("=OFFSET(B1,1048576,0)", REF),
    ("=OFFSET(B1,0,16383)", REF),
    ("=SUM(OFFSET(B1,0,16382,1,1))", 0),
    ("=SUM(OFFSET(B1,0,16383,1,1))", REF),
    ("=SUM(OFFSET(B1,1048575,0,2,1))", REF),
    ("=SUM(OFFSET(B1,0,0,1048576,1))", 40.5),
    ("=SUM(OFFSET(B1,0,0,1048577,1))", REF),
    ("=SUM(OFFSET(A1,0,0,2,16385))", REF),
    ("=ISERROR(OFFSET(B1,1048576,0))", True),
    ('=IFERROR(OFFSET(B1,0,16383),"off")', "off"),
    ("=INDEX(OFFSET(B1,0,0,1048577),1)", REF),
    ("=COUNTIF(OFFSET(B1,1048575,0,2),10)", REF),
    ("=VLOOKUP(10,OFFSET(B1,0,16382,3,2),1,FALSE)", REF),
    ("=OFFSET(B1,0,0,99999999999999999999,1)", REF),
    # A text where a number is needed reads as a number typed into a cell;
    # the aggregates pass over the texts of a range.
    ("=G1+1", 11),
    ("=G2*2", 2000),
    ("=G3+0", 0.4),
    ('=VALUE("40%")', 0.4),
    ('=VALUE("$1,000")', 1000),
    ('="1e3"*1', 1000),
    ('=-"5"', -5),
    ('="(5)"+0', -5),
    ('="1:30"+0', 0.0625),
    ('="2024-01-15"+0', 45306),
    ('="x"+1', VALUE),
    ("=SUM(G1:G3)", 0),
    ('=SUM(" 10 ",1)', 11),
    # An ordering comparison with an array on either side is #VALUE!, as it
    # is with the range written in its place; = and <> find an array equal
    # to nothing. FILTER reads its condition element by element, and
    # arithmetic takes an array's first element.
    ("=J1:J5>2", VALUE),
    ("=LET(d,J1:J5,d>2)", VALUE),
    ('=LET(d,J1:J5,IF(d>2,"big","small"))', VALUE),
    ("=SEQUENCE(3)>1", VALUE),
    ("=SEQUENCE(2)>=0", VALUE),
    ("=2<SEQUENCE(3)", VALUE),
    ("=SEQUENCE(3)<=SEQUENCE(3)", VALUE),
    ("=LET(d,J1:J5,SUMPRODUCT((d>2)*1))", VALUE),
    ('=IFERROR(SEQUENCE(3)>1,"no order")', "no order"),
    ("=SEQUENCE(3)=1", False),
    ("=SEQUENCE(3)<>1", True),
    ("=J1>2", True),
    ("=LET(d,J1:J5,d+0>2)", True),
    ("=SUM(FILTER(J1:J5,J1:J5>2))", 17.5),
    ("=LET(d,J1:J5,SUM(FILTER(d,d>2)))", 17.5),
    # Cash flows on dates: an error among them is the answer; a text or a
    # Boolean among the dates #VALUE!; among the flows XIRR refuses a text
    # that is no number (#VALUE!) and passes a blank's pair over, XNPV
    # takes numbers only
    # (#NUM!), as application-written workbooks store them.
    ("=XIRR(P1:T1,P2:T2)", DIV0),
    ("=XNPV(0.1,P1:T1,P2:T2)", DIV0),
    ("=XIRR(P3:T3,P2:T2)", VALUE),
    ("=XNPV(0.1,P3:T3,P2:T2)", NUM),
    ("=XIRR(P4:T4,P5:T5)", VALUE),
    ("=XIRR(P4:T4,P2:T2)", 0.522147868851219),
    ("=XNPV(0.1,P4:T4,P2:T2)", NUM),
    # XIRR reads a text among the flows as the number it reads as, as an
    # application-written sheet stores it (the rate of -20, 5, 5, 1, 5, 5);
    # a date before the first date is #NUM! for both, as the application
    # documents it.
    ("=XIRR(V7:AA7,AC7:AH7)", 0.2145051413904782),
    ("=XIRR(V10:AA10,AC10:AH10)", NUM),
    ("=XNPV(0.1,V10:AA10,AC10:AH10)", NUM),
    # A guess of -1 or below is no rate.
    ("=IRR(P6:S6,-1)", VALUE),
    ("=IRR(P6:S6,-10)", VALUE),
    ("=RATE(58,401.29,-6786.96,-15460.58)", 0.048038001137),
    # Smaller answers, each as application-written workbooks store it.
    ('=TEXTAFTER("a-b-c","x",1,0,2,"none")', VALUE),
    ('=TEXTAFTER("a-b-c","x",1,0,-12,"none")', VALUE),
    ('=TEXTBEFORE("a-b-c","x",1,0,2,"none")', VALUE),
    ("=FLOOR(0,0)", 0),
    ("=FLOOR(D7,0)", 0),
    ("=FLOOR(7,0)", DIV0),
    ("=EOMONTH(0,0)", datetime.date(1900, 1, 31)),
    ("=EOMONTH(D7,0)", datetime.date(1900, 1, 31)),
    ("=EOMONTH(10,-1)", NUM),
    ("=WEEKNUM(0)", 0),
    ("=WEEKNUM(D7)", 0),
    ('=XOR("",TRUE)', True),
    ('=OR("",FALSE)', False),
    ('=NOT("")', VALUE),
    # What IF gives back is read as it is: a text as one written, a
    # reference as a range, its texts passed over.
    ('=AND(TRUE,IF(TRUE,"0"))', VALUE),
    ('=OR(IF(TRUE,"TRUE"))', True),
    ("=AND(TRUE,IF(TRUE,A1))", True),
    # IFERROR passes a cell on to a function that reads references only when
    # it holds no error (R1 holds #DIV/0!); a range is passed on whole, so
    # its errors reach the reader (applications give 40, the sum of the
    # others).
    ("=SUM(IFERROR(R1,0),1)", 1),
    ("=COUNT(IFERROR(R1,0))", 1),
    ("=OR(IFERROR(R1,FALSE),TRUE)", True),
    ("=ROW(IFERROR(R1,A3))", 3),
    ("=SUM(IFERROR(J1:J5,0))", 18.5),
    ("=SUM(IFERROR(J1,0),1)", 4),
    ("=SUM(IFERROR(P1:T1,0))", DIV0),
    ('=DATEVALUE("12/31/1899")', VALUE),
    ('=SEARCH("~?","Late?")', 5),
    ('=SEARCH("~*","Ho*la")', 3),
    *STORED_CASES,
]


KEPT_WHEN_LOADED = {"=FOO(1)", "=MY_FUNC(B1)", "=T.INV.2T(0.05,10)"}


def same(ours, want):
    if isinstance(want, bool) or isinstance(want, (str, datetime.date, quarvid.ExcelError)):
        return type(ours) is type(want) and ours == want
    if isinstance(want, list):
        return isinstance(ours, list) and len(ours) == len(want) and all(map(same, ours, want))
    # Numbers: the value and whether it is an int or a float.
    return type(ours) is type(want) and ours == pytest.approx(want)


def fill(vm):
    for (row, col), value in DATA.items():
        vm.set_cell(row, col, value)


@pytest.mark.parametrize("formula,want", CASES)
def test_set_cell_formula_gives_the_applications_result(formula, want):
    vm = quarvid.Vm()
    fill(vm)
    vm.set_cell_formula(12, 5, formula)
    assert same(vm.get_cell(12, 5), want), vm.get_cell(12, 5)


def test_recalculation_loading_and_macros_give_the_same_results(tmp_path):
    # One formula per row, all in column E as the cases expect for ROW() and
    # COLUMN(); the ROW() cases are checked apart below.
    plain = [(f, w) for f, w in CASES if "ROW()" not in f and "COLUMN()" not in f]
    wb = openpyxl.Workbook()
    for (row, col), value in DATA.items():
        wb.active.cell(row=row, column=col, value=value.code if isinstance(value, quarvid.ExcelError) else value)
    for i, (formula, _) in enumerate(plain):
        wb.active.cell(row=20 + i, column=5, value=formula)
    path = tmp_path / "cases.xlsx"
    wb.save(path)
    loaded = quarvid.load_workbook(str(path))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        loaded.recalculate()
    # Everything is computed but the calls of unknown functions, kept.
    kept = [i for i, (f, _) in enumerate(plain) if f in KEPT_WHEN_LOADED]
    assert [str(w.message) for w in caught] == [
        f"recalculate() did not compute every formula of the sheet: {len(kept)} formula cells "
        f"({', '.join(f'E{20 + i}' for i in kept)}) kept their previous values: their syntax is outside the "
        f"evaluated formula language (E{20 + kept[0]}: it calls FOO, which the library does not have; "
        f"E{20 + kept[1]}: it calls MY_FUNC, which the library does not have; E{20 + kept[2]}: it calls T.INV.2T, "
        "which the library does not have)."]
    macro = quarvid.Vm()
    fill(macro)
    body = "".join(f'Range("E{20 + i}").Formula = "{f.replace(chr(34), chr(34) * 2)}"\n'
                   for i, (f, _) in enumerate(plain))
    macro.run("Sub Main()\n" + body + "End Sub\n", "Main")
    for i, (formula, want) in enumerate(plain):
        assert same(macro.get_cell(20 + i, 5), want), (formula, "by a macro", macro.get_cell(20 + i, 5))
        if formula in KEPT_WHEN_LOADED:  # openpyxl stores no value: the cell stays empty
            assert loaded.get_cell(20 + i, 5) is None, formula
        else:
            assert same(loaded.get_cell(20 + i, 5), want), (formula, "recalculated", loaded.get_cell(20 + i, 5))


def stored_cases_book(path):
    """DATA, with STORED_CASES in column E from row 20, each with the value
    the application stored, as xlsxwriter writes them."""
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("S")
    for (row, col), value in DATA.items():
        ws.write(row - 1, col - 1, value.code if isinstance(value, quarvid.ExcelError) else value)
    for i, (formula, stored) in enumerate(STORED_CASES):
        ws.write_formula(19 + i, 4, formula, None, stored.code if isinstance(stored, quarvid.ExcelError) else stored)
    wb.close()
    return path


def test_a_loaded_workbook_recalculates_to_the_values_its_application_stored(tmp_path):
    vm = quarvid.load_workbook(str(stored_cases_book(tmp_path / "stored.xlsx")))
    assert vm.recalculate() is None
    for i, (formula, stored) in enumerate(STORED_CASES):
        assert same(vm.get_cell(20 + i, 5), stored), (formula, vm.get_cell(20 + i, 5))


def test_formulatext_shows_the_equals_sign_of_loaded_formulas(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = 0.2
    ws["B1"] = "=A1*2"
    ws["B2"] = openpyxl.worksheet.formula.ArrayFormula("B2", "=SUM(A1:A2*2)")
    ws["C1"] = "=FORMULATEXT(B1)"
    ws["C2"] = "=FORMULATEXT(B2)"
    path = tmp_path / "formulatext.xlsx"
    wb.save(path)
    vm = quarvid.load_workbook(str(path))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # B2's arithmetic on a range is outside the language
        vm.recalculate()
    # An array formula reads as the formula alone, without braces.
    assert (vm.get_cell(1, 3), vm.get_cell(2, 3)) == ("=A1*2", "=SUM(A1:A2*2)")
    # Stored with or without "=", a formula set by the caller shows one "=".
    vm.set_cell_formula(3, 2, "A1+1")
    vm.set_cell_formula(4, 2, "=A1+1")
    vm.set_cell_formula(3, 3, "=FORMULATEXT(B3)&FORMULATEXT(B4)")
    assert vm.get_cell(3, 3) == "=A1+1=A1+1"


def test_row_and_column_name_the_cell_of_each_way_of_computing():
    vm = quarvid.Vm()
    vm.set_cell_formula(4, 3, "=ROW()*100+COLUMN()")
    assert vm.get_cell(4, 3) == 403
    vm.set_cell_formula_batch({(6, 2): "=ROW()", (7, 9): "=COLUMN()"})
    vm.recalculate()
    assert (vm.get_cell(4, 3), vm.get_cell(6, 2), vm.get_cell(7, 9)) == (403, 6, 9)
    vm.run('Sub Main()\nRange("B2:C3").Formula = "=ROW()*10+COLUMN()"\nEnd Sub\n', "Main")
    assert vm.get_range("B2:C3") == [[22, 23], [32, 33]]


def test_recalculate_warns_once_about_what_it_did_not_compute(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Main"
    wb.create_sheet("Other")["A1"] = 5
    ws["A1"] = "=Other!A1+1"
    ws["A2"] = "=SUM(Other!A1:A3)"
    ws["A3"] = "={1,2}"          # an array constant: outside the language
    ws["A4"] = "=ABS()"          # a wrong argument count: kept, as loaded
    ws["B1"] = "=B2"
    ws["B2"] = "=B1+1"           # B1 and B2 on a circular reference
    ws["C1"] = "=2*3"
    path = tmp_path / "partial.xlsx"
    wb.save(path)
    vm = quarvid.load_workbook(str(path))
    # Entered, a formula that reaches a wrong argument count once C2 is 1.
    vm.set_cell_formula(5, 1, "=IF(C2=1,ABS(),0)")
    vm.set_cell(2, 3, 1)
    with pytest.warns(RuntimeWarning) as caught:
        assert vm.recalculate() is None
    assert len(caught) == 1
    message = str(caught[0].message)
    assert "2 formula cells (A1, A2) kept their previous values: they refer to another sheet" in message
    assert ("2 formula cells (A3, A4) kept their previous values: their syntax is outside the evaluated formula "
            "language (A3: an array constant ('{1,2}') is not supported; A4: ABS requires 1 argument)") in message
    assert "1 formula cell (A5) could not be evaluated and shows #VALUE!" in message
    assert "2 formula cells (B1, B2) lie on a circular reference" in message
    assert caught[0].filename == __file__
    # Values stay as the run gives them: unevaluated cells keep theirs.
    assert [vm.get_cell(row, 1) for row in range(1, 6)] + [vm.get_cell(1, 3)] == [None, None, None, None, VALUE, 6]
    # A filter that turns the warning into an error raises it, after the run.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            vm.recalculate()
    assert vm.get_cell(1, 3) == 6


def test_many_cells_of_a_kind_are_counted_and_the_first_named(tmp_path):
    vm = quarvid.Vm()
    vm.set_sheet("other")
    vm.set_sheet("sheet1")
    for row in range(1, 13):
        vm.set_cell_formula(row, 2, "=1")
    wb_path = tmp_path / "many.xlsx"
    wb = openpyxl.Workbook()
    wb.create_sheet("Other")
    for row in range(1, 13):
        wb.active[f"B{row}"] = f"=Other!A{row}"
    wb.save(wb_path)
    loaded = quarvid.load_workbook(str(wb_path))
    with pytest.warns(RuntimeWarning, match=r"12 formula cells \(B1, B2, B3, B4, B5, \.\.\.\) kept their previous"):
        loaded.recalculate()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vm.recalculate()
