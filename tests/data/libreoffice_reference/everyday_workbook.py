"""Builds everyday_libreoffice.xlsx: a workbook of the formulas everyday
workbooks are made of (invoice lines with subtotals and a grand total, row
numbers, rounded money, blank cells read by formulas and lookups, date
schedules, moving ranges, covariances), recalculated and saved by LibreOffice
headless, so that it carries the values an application computed.

tests/python/test_recalc_agreement.py and bench/recalc_agreement.py recalculate
it and compare every formula cell with the stored value. Only formulas on which
LibreOffice agrees with the other applications belong here. Run again after
changing the sheets below:

    .venv/bin/python tests/data/libreoffice_reference/everyday_workbook.py
"""

import datetime
import pathlib
import re
import shutil
import sys
import tempfile

import openpyxl

from reference_workbook import convert

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "everyday_libreoffice.xlsx"

# Sheet name -> {A1 reference: value or formula}.
SHEETS = {
    "Invoice": {
        "A1": "No", "B1": "Item", "C1": "Qty", "D1": "Price", "E1": "Total", "F1": "With tax",
        "G1": "Check",
        # Group 1, its subtotal, group 2, its subtotal, the grand totals.
        "B2": "Tea", "C2": 2, "D2": 2.675,
        "B3": "Cake", "D3": 1.005,
        "B4": "Milk", "C4": 4, "D4": 1.1,
        "B5": "Subtotal",
        "B6": "Bread", "C6": 1, "D6": 3.335,
        "B7": "Jam", "C7": 3, "D7": 0.1,
        "B8": "Butter", "C8": 2, "D8": 2.5,
        "B9": "Subtotal",
        "B10": "Total",
        "E2": "=C2*D2", "E3": "=C3*D3", "E4": "=C4*D4", "E6": "=C6*D6", "E7": "=C7*D7", "E8": "=C8*D8",
        "E5": "=SUBTOTAL(9,E2:E4)", "E9": "=SUBTOTAL(9,E6:E8)", "E10": "=SUBTOTAL(9,E2:E9)",
        "E11": "=SUBTOTAL(109,E2:E9)", "E12": "=SUBTOTAL(1,E2:E9)", "E13": "=SUBTOTAL(2,E2:E9)",
        "E14": "=SUBTOTAL(4,E2:E10)", "E15": "=AGGREGATE(9,0,E2:E9)", "E16": "=AGGREGATE(4,3,E2:E10)",
        "E17": "=SUBTOTAL(9,E5:E9)", "E18": "=SUM(E2:E9)",
        "F2": "=ROUND(E2*1.075,2)", "F3": "=ROUND(E3*1.075,2)", "F4": "=ROUND(E4*1.075,2)",
        "F6": "=ROUND(E6*1.075,2)", "F7": "=ROUND(E7*1.075,2)", "F8": "=ROUND(E8*1.075,2)",
        "F10": "=ROUND(SUBTOTAL(9,F2:F9),2)",
        "A2": "=ROW()-1", "A3": "=ROW()-1", "A4": "=ROW()-1", "A6": "=ROW()-2", "A7": "=ROW()-2",
        "A8": "=ROW()-2",
        "G2": '=IF(C3="","no quantity","ok")', "G3": "=C3", "G4": "=C3=0", "G5": '=C3=""',
        "G6": "=C3=FALSE", "G7": "=ROW()", "G8": "=COLUMN()", "G9": "=ROW()*COLUMN()",
        "G10": "=IF(C3,1,2)", "G11": "=C3+1", "G12": '=C3&"x"', "G13": "=COUNTBLANK(C2:C8)",
        "G14": "=ROUND(D2,2)", "G15": "=ROUND(D3,2)", "G16": "=ROUND(D6,2)", "G17": "=ROUNDUP(D7*3,1)",
        "G18": "=ROUNDDOWN(D4*3,1)", "G19": "=ROUND(0.1+0.2,15)", "G20": "=ROUNDUP(0.1+0.2,1)",
        "G21": "=ROUND(-2.675,2)", "G22": "=ROUND(1234.5678,-2)", "G23": "=ROUNDDOWN(-1.005,2)",
        "G24": "=ROUND(E7,1)", "G25": "=ROUNDUP(E7,1)", "G26": "=ROUNDDOWN(E7,1)",
        "G27": "=AVERAGE(2,2)", "G28": "=2*3.5", "G29": "=AVERAGE(C2:C8)", "G30": "=E10/2",
        "G31": "=MAX(E2:E9)-MIN(E2:E9)",
        # 0, and a blank cell, rounded down to a multiple of 0.
        "G32": "=FLOOR(C3,0)", "G33": "=FLOOR(0,0)",
    },
    "Schedule": {
        "A1": "Start", "B1": "Days", "C1": "End",
        "A2": "=DATE(2024,1,15)", "B2": 30, "C2": "=A2+B2",
        "A3": "=DATE(2024,2,29)", "B3": 365, "C3": "=A3+B3",
        "A4": "=DATE(2023,12,31)", "C4": "=A4+B4",
        "D2": "=EDATE(A2,1)", "D3": "=EOMONTH(A3,0)", "D4": "=EOMONTH(A4,2)",
        "E2": "=YEAR(C2)", "E3": "=MONTH(C3)", "E4": "=DAY(C4)",
        "F2": "=WEEKDAY(A2)", "F3": "=WEEKDAY(A3,2)", "F4": "=WEEKDAY(A4,3)",
        "G2": "=DATE(2024,13,1)", "G3": "=DATE(2024,1,0)", "G4": "=DATE(2024,3,-1)",
        "G5": "=DATE(1900,3,1)", "G6": "=DATE(1999,12,31)", "G7": "=DATE(2024,2,30)",
        "H2": "=C2-A2", "H3": "=DAYS(C3,A3)", "H4": "=NETWORKDAYS(A2,C2)",
        "H5": "=WORKDAY(A2,10)", "H6": "=DATEDIF(A2,C3,\"m\")", "H7": "=EDATE(A3,12)",
        "H8": "=DATEVALUE(\"2024-03-01\")", "H9": "=B4", "H10": "=A4+B4", "H11": "=IF(B4=0,A4)",
        "H12": "=DATE(2024,1,15)+0.5", "H13": "=MONTH(DATE(2024,1,15)+45)",
        # A date text naming a day the calendar lacks is no date.
        "H14": '=IFERROR(DATEVALUE("2024-02-30"),"no such day")', "H15": '=ISERROR(DATEVALUE("2023-02-29"))',
        "H16": '=DATEVALUE("2024-02-29")', "H17": '=ISERROR("2024-13-01"+0)',
    },
    "Lookups": {
        "A1": "Key", "B1": "Amount", "C1": "Note",
        "A2": "a", "B2": 10, "C2": "first",
        "A3": "b", "B3": 20,
        "A4": "c", "B4": 30, "C4": "third",
        "A5": "a", "B5": 40,
        "A6": "d", "C6": "last",
        "E2": '=VLOOKUP("b",A2:C6,3,FALSE)', "E3": '=VLOOKUP("d",A2:C6,2,FALSE)',
        "E4": "=INDEX(C2:C6,2)", "E5": "=INDEX(A2:C6,5,2)", "E6": "=CHOOSE(2,C2,C3)",
        "E7": "=IF(TRUE,C3)", "E8": '=HLOOKUP("Note",A1:C6,3,FALSE)', "E9": '=LOOKUP("b",A2:A4,C2:C4)',
        "E10": '=INDEX(C2:C6,MATCH("c",A2:A6,0))', "E11": '=VLOOKUP("b",A2:C6,3,FALSE)&""',
        "E12": '=IFERROR(VLOOKUP("z",A2:C6,2,FALSE),0)', "E13": "=SUM(INDEX(B2:B6,0))",
        # Exact lookups with wildcards.
        "E14": '=VLOOKUP("c*",A2:C6,2,FALSE)', "E15": '=INDEX(B2:B6,MATCH("*d",C2:C6,0))',
        "E16": '=HLOOKUP("N?te",A1:C6,4,FALSE)', "E17": '=IFERROR(MATCH("?",C2:C6,0),"none")',
        # "~" makes the wildcard after it literal in SEARCH too.
        "E18": '=SEARCH("~?","Late?")', "E19": '=SEARCH("~*","Ho*la")', "E20": '=SEARCH("~~","a~b~~c")',
        "F2": "=SUM(OFFSET(B2,0,0,3,1))", "F3": "=SUM(OFFSET(A1,1,1,5,1))", "F4": "=COUNT(OFFSET(B2,1,0,4,1))",
        "F5": "=AVERAGE(OFFSET(B2,0,0,2,1))", "F6": "=OFFSET(B2,2,0)", "F7": "=SUM(OFFSET(B2:B3,1,0,2,1))",
        "F8": "=MAX(OFFSET(B2,0,0,5,1))", "F9": "=SUM(OFFSET(A1,1,1,2,2))", "F10": "=COUNTA(OFFSET(A1,0,0,4,2))",
        "F11": "=INDEX(B2:B6,-1)", "F12": "=INDEX(A2:C6,2,-1)", "F13": "=SUM(INDEX(A2:C6,0,2))",
        "F14": "=SUM(INDEX(A2:C6,2,0))",
        "G2": '=SUMIF(A2:A6,"a",B2:B3)', "G3": '=AVERAGEIF(A2:A6,"a",B2:B3)', "G4": '=SUMIF(A2:A6,"a",B2)',
        "G5": '=SUMIFS(B2:B6,A2:A5,"a")', "G6": '=COUNTIFS(A2:A6,"a",B2:B5,">0")',
        "G7": '=AVERAGEIFS(B2:B6,A2:A4,"a")', "G8": '=MAXIFS(B2:B6,A2:A5,"a")', "G9": '=MINIFS(B2:B6,A2:A5,"a")',
        "G10": '=SUMIF(A2:A6,"a",B2:B6)', "G11": '=SUMIFS(B2:B6,A2:A6,"a")', "G12": '=COUNTIF(C2:C6,"")',
        "G13": "=FOOBAR(1)", "G14": '=SUMIF(A2:A6,"<>a",C2:C6)', "G15": '=COUNTIFS(A2:A6,"a")',
    },
    "Stats": {
        "A1": "x", "B1": "y",
        "A2": 1, "B2": 2, "A3": 2, "B3": 4.5, "A4": 4, "B4": 7, "A5": 7, "B5": 3, "A6": 11, "B6": 10,
        "D2": "=COVAR(A2:A6,B2:B6)", "D3": "=COVARIANCE.P(A2:A6,B2:B6)", "D4": "=COVARIANCE.S(A2:A6,B2:B6)",
        "D5": "=CORREL(A2:A6,B2:B6)", "D6": "=STDEV(A2:A6)", "D7": "=STDEVP(A2:A6)", "D8": "=MEDIAN(B2:B6)",
        "D9": "=AVERAGE(A2:B6)", "D10": "=SUMPRODUCT(A2:A6,B2:B6)", "D11": "=COVAR(B2:B6,A2:A6)",
        "D12": "=COVARIANCE.S(B2:B6,B2:B6)", "D13": "=VAR(A2:A6)", "D14": "=LARGE(B2:B6,2)",
        "D15": "=RANK(A4,A2:A6)", "D16": "=PERCENTILE(B2:B6,0.25)", "D17": "=PERCENTILE(A2:A6,0.75)",
        "D18": "=COVAR(A2:A6,B2:B6)*2", "D19": "=ROUND(AVERAGE(B2:B6),1)", "D20": "=COUNT(A2:B7)",
        "D21": "=SUM(A2:A6)/COUNT(A2:A6)", "D22": "=A7", "D23": "=A7*2", "D24": '=A7=""',
    },
    "Summary": {
        "A1": "Grand total", "B1": "=Invoice!E10",
        "A2": "Days", "B2": "=SUM(Schedule!B2:B4)",
    },
}

# Functions that need the "_xlfn." prefix in a package.
NEWER = ("AGGREGATE", "COVARIANCE.P", "COVARIANCE.S", "DAYS", "MAXIFS", "MINIFS")


def stored(text):
    if not isinstance(text, str) or not text.startswith("="):
        return text
    for name in NEWER:
        text = re.sub(r"(?<![A-Z._])" + re.escape(name) + r"\(", "_xlfn." + name + "(", text)
    return text


def main():
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for name, cells in SHEETS.items():
        ws = wb.create_sheet(name)
        for ref, value in cells.items():
            ws[ref] = stored(value)
    ws = wb["Schedule"]
    for ref in ("A2", "A3", "A4", "C2", "C3", "C4", "D2", "D3", "D4", "G2", "G3", "G4", "G5", "G6", "G7", "H5", "H16"):
        ws[ref].number_format = "yyyy-mm-dd"
    with tempfile.TemporaryDirectory() as tmp:
        book = pathlib.Path(tmp) / "everyday.xlsx"
        wb.save(book)
        out = pathlib.Path(tmp) / "out"
        convert(book, "xlsx", out)
        shutil.copyfile(out / "everyday.xlsx", OUT)
    print(f"{sum(len(c) for c in SHEETS.values())} cells written to {OUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
