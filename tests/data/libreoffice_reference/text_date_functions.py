"""Builds text_date_functions.tsv: formulas of the date, working-day, text,
TEXT, width, finance, database and small dispatcher functions together with
the results LibreOffice computes for them.

The formulas and a small data block go into a generated workbook without
cached values; LibreOffice headless recalculates it on conversion to CSV.
The C++ test functions_libreoffice_text_date_test.cpp evaluates the same
formulas over the same data and compares. Run again after changing the lists:

    .venv/bin/python tests/data/libreoffice_reference/text_date_functions.py
"""

import datetime
import pathlib
import sys

import openpyxl

from reference_workbook import column_cells, encode, prefix_newer, put_columns, recalculated_rows, write_formula_results

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "text_date_functions.tsv"

# Column letter -> values from row 1; None is an empty cell.
DATA = {
    # A database: header row, then records.
    "A": ["Name", "ann", "bob", "cy", "dee", "eve"],
    "B": ["Age", 30, 40, 25, 40, 35],
    "C": ["Score", 10, None, "n/a", 7.5, 12],
    # Criteria blocks.
    "E": ["age", ">=30", None],
    "F": ["name", "b*", None],
    "G": ["age", ">=40", "<26"],
    "H": ["score", ">8", None],
    # Holidays (serials): Tuesday 2024-01-16, a Saturday, text, empty.
    "J": [45307, 45311, "none", None, 45307],
    # Cash flows and their dates.
    "K": [-1000, 300, 400, 500, 250],
    "L": [45292, 45473, 45657, 45838, 46022],
    # Texts.
    "M": ["  a  b ", "Hello World", "a-b-c", "aaaa", "o'neil 2nd-rate", "stra\u00dfe", "h\u00e9llo", "\u65e5\u672c\u8a9e"],
    # Edge-rich inputs: an error, a date, a Boolean, a blank, a number, a text.
    "O": [("err", "#N/A"), datetime.date(2024, 1, 15), True, None, 12.5, "abc", ("err", "#DIV/0!"), ""],
    # A database whose fields hold errors, dates and Booleans, and criteria.
    "Q": ["Name", "a", "b", "c", "d", "e"],
    "R": ["Qty", 1, ("err", "#DIV/0!"), 3, True, datetime.date(2024, 1, 15)],
    "S": ["Price", 10, 20, ("err", "#N/A"), 5, "x"],
    "T": ["Qty", ">0"],
    "U": ["Name", "b"],
    "V": ["Name", "<>b"],
    "W": ["Name", "c"],
    # Numbers, dates and times written as text.
    "X": [" 10 ", "$1,000", "40%", "2024-01-15", "1:30", "x", "(5)"],
}
FORMULA_COLUMN = 26  # Z

FORMULAS = []


def add(*fs):
    FORMULAS.extend(fs)


# Dates built and taken apart.
add("DATE(2024,1,15)", "DATE(1970,1,1)", "DATE(1900,1,1)", "DATE(1900,2,28)", "DATE(1900,3,1)",
    "DATE(2024,2,30)", "DATE(2024,1,0)", "DATE(2024,13,1)", "DATE(2024,14,1)", "DATE(2024,0,1)",
    "DATE(2024,-1,1)", "DATE(2024,1,-1)", "DATE(2024,1.9,15.9)", "DATE(2000,2,29)", "DATE(2023,2,29)",
    "DATE(9999,12,31)", "DATE(2024,25,1)", "DATE(2024,1,400)", "DATE(1899,12,31)", "DATE(1800,1,1)")
for s in ["1", "59", "61", "366", "25569", "36526", "45306", "45306.75", "45351", "2958465", "100000"]:
    add(f"DAY({s})", f"MONTH({s})", f"YEAR({s})")
for x in ["0", "0.25", "0.5", "0.75", "0.999", "45306.5", "1.0001", "0.520833333333333",
          "TIME(12,30,45)", "TIME(0,0,11)", "TIME(0,1,1)", "TIME(23,59,59)"]:
    add(f"HOUR({x})", f"MINUTE({x})", f"SECOND({x})")
add("TIME(12,30,45)", "TIME(0,0,0)", "TIME(1,2,3)", "TIME(0,90,0)", "TIME(12,0,30.5)")
add("DAYS(45306,45000)", "DAYS(45000,45306)", "DAYS(10.9,3.2)")
for start in ["DATE(2024,1,31)", "DATE(2024,2,29)", "DATE(2023,1,31)", "DATE(2024,3,31)", "45306"]:
    for months in ["1", "-1", "12", "0", "1.9", "-13", "25"]:
        add(f"EDATE({start},{months})", f"EOMONTH({start},{months})")
for a, b in [("DATE(2024,1,31)", "DATE(2024,3,1)"), ("DATE(2020,5,20)", "DATE(2024,2,10)"),
             ("DATE(2023,6,15)", "DATE(2024,6,14)"), ("DATE(2024,2,29)", "DATE(2025,2,28)"),
             ("DATE(2024,1,1)", "DATE(2024,1,1)"), ("DATE(2019,12,31)", "DATE(2024,1,1)")]:
    for unit in ["D", "M", "Y", "MD", "YM", "YD"]:
        add(f'DATEDIF({a},{b},"{unit}")')
add('DATEDIF(2,1,"D")', 'DATEDIF(1,2,"x")', 'DATEDIF(1,40,"d")')
for s in ["1", "7", "45306", "45310", "45311", "45312", "45658", "44927"]:
    add(f"WEEKDAY({s})", f"WEEKDAY({s},2)", f"WEEKDAY({s},3)")
for s in ["45306", "44928", "45658", "45291", "44197", "44200", "45657", "44193", "45301"]:
    for t in ["1", "2", "11", "12", "13", "14", "15", "16", "17", "21"]:
        add(f"WEEKNUM({s},{t})")
    add(f"ISOWEEKNUM({s})")
add("WEEKDAY(45306,4)", "WEEKNUM(45306,3)")
add('DATEVALUE("2024-01-15")', 'DATEVALUE("2024/01/15")', 'DATEVALUE("2024-02-30")',
    'DATEVALUE("2024-13-01")', 'DATEVALUE("2024-01")', 'DATEVALUE("15.01.2024")', 'DATEVALUE("x")')
# A date text naming a day no calendar has is no date, wherever a date text is read.
add('DATEVALUE("2024-02-29")', 'DATEVALUE("2023-02-29")', 'DATEVALUE("2000-02-29")', 'DATEVALUE("2100-02-29")',
    'DATEVALUE("2024-04-31")', 'DATEVALUE("2024-00-15")', 'DATEVALUE("2024-01-00")', 'DATEVALUE("1900-02-29")',
    'DATEVALUE("1900-02-30")', 'DATEVALUE("2/29/2024")', 'DATEVALUE("2/30/2024")', 'DATEVALUE("4/31/2024")',
    'DATEVALUE("13/1/2024")', 'VALUE("2024-02-29")', 'VALUE("2024-02-30")', 'VALUE("2023-02-29")',
    'VALUE("1900-02-29")', '"2024-02-30"+0', '"2024-04-31 12:00"+0', '"2024-02-29 12:00"+0',
    'COUNTIF(O2,"2024-01-15")', 'COUNTIF(O2,"2024-01-32")', 'COUNTIF(O2,"<2024-02-30")')
add('TIMEVALUE("6:00")', 'TIMEVALUE("12:30")', 'TIMEVALUE("6:00:30")', 'TIMEVALUE("25:00")',
    'TIMEVALUE("6")', 'TIMEVALUE("10:30 PM")')

# Working days.
for start in ["45306", "45310", "45311", "45312"]:
    for days in ["0", "1", "-1", "5", "-5", "12", "2.9"]:
        add(f"WORKDAY({start},{days})", f"WORKDAY({start},{days},J1:J2)")
for a, b in [("45306", "45310"), ("45310", "45306"), ("45310", "45313"), ("45311", "45311"),
             ("45311", "45312"), ("45306", "45306"), ("45000", "46000")]:
    add(f"NETWORKDAYS({a},{b})", f"NETWORKDAYS({a},{b},J1:J2)")
for w in ["1", "2", "7", "11", "17", '"0000011"', '"1111100"', '"0100010"']:
    add(f"WORKDAY.INTL(45306,3,{w})", f"WORKDAY.INTL(45306,-4,{w},J1:J2)",
        f"NETWORKDAYS.INTL(45306,45340,{w})", f"NETWORKDAYS.INTL(45340,45306,{w},J1:J2)")
add("WORKDAY(45306,3,J1:J5)", "NETWORKDAYS(45306,45340,J1:J5)")
add("NETWORKDAYS.INTL(45306,45319,8)", "WORKDAY.INTL(45306,1,18)")

# Text.
for t in ['"abc"', '"h\u00e9llo"', '""', "12.5", "TRUE", "M1", "M8"]:
    add(f"LEN({t})", f"UPPER({t})", f"LOWER({t})", f"PROPER({t})", f"LEFT({t},2)", f"RIGHT({t},2)",
        f"MID({t},2,2)", f"TRIM({t})", f"REPT({t},2)", f"EXACT({t},\"abc\")")
add("PROPER(M2)", "PROPER(M5)", "UPPER(M6)", "PROPER(\"x1y\")", "LEFT(\"abc\")", "RIGHT(\"abc\")",
    "MID(\"abc\",0,2)", "MID(\"abc\",5,1)", "LEFT(123.5,2)", "RIGHT(\"abc\",10)")
add('FIND("b","abcb",3)', 'FIND("B","abc")', 'FIND("c","abc")', 'FIND("","abc",3)',
    'SEARCH("b","ABC")', 'SEARCH("a?c","xabc")', 'SEARCH("a*c","xabbbc")', 'SEARCH("x","abc")',
    'SEARCH("B","abcb",3)', 'SEARCH("",  "abc", 2)')
add('REPLACE("abcdef",2,3,"X")', 'REPLACE("abc",4,0,"X")', 'REPLACE("abc",2,100,"")',
    'REPLACE("abc",2,0,"X")', 'SUBSTITUTE("aaaa","aa","X")', 'SUBSTITUTE("aaaa","aa","X",2)',
    'SUBSTITUTE("a-b-c","-","+",2)', 'SUBSTITUTE("abc","B","x")', 'SUBSTITUTE(M3,"-","")',
    'SUBSTITUTE("abc","b","x",0)')
add('CONCAT(1,TRUE,"x")', 'CONCATENATE("a","b","c")', 'TEXTJOIN(", ",TRUE,M1:M3,J4)',
    'TEXTJOIN("-",FALSE,1,2.5,J3:J4)', 'TEXTJOIN("",TRUE,"a","","b")')
add('VALUE("12")', 'VALUE("1.5")', 'VALUE("1,000")', 'VALUE("1e3")', 'VALUE("x")',
    'NUMBERVALUE("1.234,5",",",".")', 'NUMBERVALUE("2,500")', 'NUMBERVALUE("")', 'NUMBERVALUE("1e3")',
    'NUMBERVALUE("5%")')
# A text where a number is needed reads as a number typed into a cell; texts
# in a range are passed over by the aggregates.
add('VALUE(" 5")', 'VALUE("40%")', 'VALUE("$1,000")', 'VALUE("(5)")', 'VALUE("2024-01-15")', 'VALUE("1:30")',
    'VALUE(",5,")', 'VALUE("1,2,3")', 'VALUE("inf")', '" 10 "+1', '"40%"*1', '"$1,000"+0', '"-$1,234.5"+0',
    '"(5)"+0', '"1e3"*1', '-"5"', '"1:30"+0', '"1:30:15"+0', '"25:00"+0', '"2024-01-15"+0',
    '"2024-01-15 13:30"+0', '"1:30 PM"+0', '"x"+1', '""+0', '"1,00"+0', '"inf"+0', '"2024-13-01"+0',
    'X1+1', 'X2*2', 'X3+0', 'X4+0', 'X5*24', 'X6+1', 'X7+0', 'SUM(X1:X7)', 'SUM(X1)', 'SUM(X1,1)',
    'SUM(" 10 ",1)', 'COUNT(X1:X7)', 'COUNT(" 10 ","x")', 'AVERAGE(X1:X7,4)', 'MAX(X1:X7)',
    'SUMPRODUCT(X1:X3)', 'TEXT(X4,"yyyy")', 'TEXT(X2,"0.00")', 'TEXT(X7,"0")', 'DAY(X4)', 'HOUR(X5)',
    'ROUND(X3,1)', 'COUNTIF(A2:A6," 10 ")', 'SUMIF(B2:B6,">=$35")', 'COUNTIF(B2:B6,"40")')
add('CHAR(65)', 'CHAR(97)', 'UNICHAR(8364)', 'UNICHAR(128512)', 'CODE("A")', 'CODE("abc")',
    'UNICODE("\u20ac")', 'CODE("")', 'REPT("ab",3)', 'REPT("ab",0)', 'REPT("ab",-1)', 'REPT("ab",2.9)',
    'TRIM("  a  b  ")', 'LENB("abc")', 'LEFTB("abc",2)', 'RIGHTB("abc",2)', 'MIDB("abcdef",2,3)')
add('ASC("\uff21\uff11")', 'JIS("A1")', 'ASC("\u30ab")', 'ASC("\u3000")', 'JIS(" ")', 'ASC("abc")')
add('TEXT(0.256,"0%")', 'TEXT(0.256,"0.0%")', 'TEXT(1234.567,"#,##0.00")', 'TEXT(3,"0.000")',
    'TEXT(2.7,"0")', 'TEXT(-2.7,"0")', 'TEXT(-0.4,"0")', 'TEXT(1234.56,"#,##0")',
    'TEXT(DATE(2024,1,15),"YYYY-MM-DD")', 'TEXT(DATE(2024,1,15),"dd/mm/yy")', 'TEXT(0.125,"0.00")',
    'TEXT(2.5,"0")', 'TEXT(1.5,"0")', 'TEXT(45306,"yyyy")', 'TEXT(0.5,"0.0")', 'TEXT(100,"0.00")')

# Small dispatcher bodies.
add("N(TRUE)", "N(\"12\")", "N(2.5)", "N(DATE(2024,1,15))", "N(M1)", "IF(NA(),1,2)", "IF(0,1)",
    "IF(1,2,3)", "IF(\"\",1,2)", "ISNA(NA())", "ROUNDDOWN(2.7,0)", "ROUNDDOWN(-2.7,0)",
    "ROUNDDOWN(1234.5678,-2)", "ROUNDDOWN(3.14159,2)", "ROUNDDOWN(5.55,1)", "ROUNDDOWN(-0.5,0)")

# Finance.
for args in ["0.05,10,-100", "0.05,10,-100,500", "0.05,10,-100,0,1", "0,10,-100", "0.01,360,0,-1000"]:
    add(f"FV({args})", f"PV({args})")
for args in ["0.1,10,1000", "0.005,360,200000", "0.1,10,1000,0,1", "0,10,1000", "0.05,10,1000,-500"]:
    add(f"PMT({args})")
add("NPER(0.1,-162.745394882512,1000)", "NPER(0.01,-100,1000)", "NPER(0,-100,1000)", "NPER(0,0,100)",
    "NPER(0.1,0,100)", "NPER(0.05,-100,1000,0,1)")
for per in ["1", "2", "5", "10"]:
    add(f"IPMT(0.1,{per},10,1000)", f"PPMT(0.1,{per},10,1000)", f"IPMT(0.1,{per},10,1000,0,1)",
        f"PPMT(0.1,{per},10,1000,0,1)")
add("IPMT(0.1,0,10,1000)", "IPMT(0.1,11,10,1000)", "RATE(10,-100,700)", "RATE(360,-1000,150000)",
    "RATE(10,-100,700,0,1)", "RATE(5,-200,1000,0,0,0.05)")
add("NPV(0.1,K1:K5)", "NPV(0.1,100,200,300)", "NPV(0.05,K2:K5)", "IRR(K1:K5)", "IRR(K1:K3)",
    "IRR(K1:K5,0.2)", "MIRR(K1:K5,0.1,0.12)", "MIRR(K2:K5,0.1,0.12)", "XNPV(0.1,K1:K5,L1:L5)",
    "XIRR(K1:K5,L1:L5)", "XIRR(K1:K4,L1:L4,0.2)", "XNPV(0.1,K1:K4,L1:L5)")

# Database.
for fn in ["DCOUNT", "DCOUNTA", "DAVERAGE", "DSUM", "DMAX", "DMIN"]:
    for field in ['"Score"', "2", '"age"', "1"]:
        for crit in ["E1:E2", "F1:F2", "G1:G3", "E1:F2", "H1:H2", "E1:E3"]:
            add(f"{fn}(A1:C6,{field},{crit})")
add('DGET(A1:C6,"Age",F1:F2)', 'DGET(A1:C6,2,E1:E2)', 'DGET(A1:C6,3,F1:F2)', 'DGET(A1:C6,1,H1:H2)',
    'DSUM(A1:C6,9,E1:E2)', 'DCOUNT(A1:C6,0,E1:E2)', 'DGET(A1:C6,1,G1:G3)')

# Errors, dates, Booleans and blanks as arguments: an error passes on, a date
# is its serial.
for x in ["O1", "O2", "O3", "O4", "O5", "O6", "O7", "O8"]:
    add(f"LEN({x})", f"UPPER({x})", f"LEFT({x},2)", f"MID({x},1,3)", f"TRIM({x})", f"REPT({x},2)",
        f"EXACT({x},\"abc\")", f"FIND(\"a\",{x})", f"SUBSTITUTE({x},\"a\",\"b\")",
        f"CONCATENATE(\"<\",{x},\">\")", f"VALUE({x})", f"DAY({x})", f"YEAR({x})",
        f"EDATE({x},1)", f"WEEKDAY({x})", f"TEXT({x},\"0.0\")", f"N({x})")
add("CONCAT(O1:O8)", "CONCAT(O2:O6)", "TEXTJOIN(\",\",TRUE,O2:O6)", "TEXTJOIN(\",\",TRUE,O1:O8)",
    "TEXTJOIN(\",\",FALSE,O3:O5)", "CONCATENATE(O2,O3)", "O2&O3", "DATEDIF(O2,O7,\"D\")",
    "DATEDIF(O2,O5,\"D\")", "WORKDAY(O2,1,O1)", "WORKDAY(O2,3,O6)", "WORKDAY(O2,3,O4:O5)",
    "NETWORKDAYS(O2,O2+10,O1:O2)", "NETWORKDAYS(O2,O2+10,O7)", "DAYS(O2,O1)", "EOMONTH(O2,O7)",
    "DATE(2024,O3,1)", "DATE(O1,1,1)", "TIME(O3,0,0)", "HOUR(O7)", "NPV(0.1,O2:O5)", "PMT(O1,10,100)",
    "FV(0.1,O3,-1)", "IRR(O1:O2)")
for fn in ["DCOUNT", "DCOUNTA", "DSUM", "DAVERAGE", "DMAX", "DMIN"]:
    for field in ['"Qty"', '"Price"', "1"]:
        for crit in ["T1:T2", "U1:U2", "V1:V2", "W1:W2", "Q1:Q1"]:
            add(f"{fn}(Q1:S6,{field},{crit})")
add('DGET(Q1:S6,"Qty",U1:U2)', 'DGET(Q1:S6,"Price",W1:W2)', 'DGET(Q1:S6,"Qty",W1:W2)')

# Functions that need the "_xlfn." prefix in a package.
NEWER = ["DAYS", "ISOWEEKNUM", "CONCAT", "TEXTJOIN", "NUMBERVALUE", "UNICHAR", "UNICODE"]


def main():
    wb = openpyxl.Workbook()
    ws = wb.active
    put_columns(ws, DATA)
    for i, f in enumerate(FORMULAS, start=1):
        ws.cell(row=i, column=FORMULA_COLUMN, value=prefix_newer(f, NEWER))
    rows = recalculated_rows(wb, "textdate")
    lines = [f"cell\t{addr}\t{encode(v)}" for addr, v in column_cells(DATA)]
    write_formula_results(OUT, "# Generated by text_date_functions.py: data cells, then formula and LibreOffice result.",
                          lines, FORMULAS, rows, FORMULA_COLUMN)
    print(f"{len(FORMULAS)} formulas written to {OUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
