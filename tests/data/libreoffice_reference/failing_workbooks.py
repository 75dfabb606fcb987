"""Builds the workbooks full of failing formulas that
tests/python/test_recalc_failing_workbooks.py loads and recalculates, and
the values LibreOffice computes for every cell of them.

- failing_openpyxl.xlsx: written by openpyxl, formulas without cached values.
- failing_libreoffice.xlsx: the same workbook opened, recalculated and
  saved again by LibreOffice headless (with its own formula texts, styles
  and cached values).
- failing_workbooks.tsv: per file, every cell of the sheet as LibreOffice
  shows it after its own recalculation of that file, with the formula it
  comes from. The values are stored so that the test does not depend on
  LibreOffice or its version.

Run by hand when the formulas change (needs soffice and openpyxl):

    .venv/bin/python tests/data/libreoffice_reference/failing_workbooks.py

failing_workbooks.tsv lines (tab-separated):
    <file>  <A1>  <value>  <formula>
value: "n:<number>" (a date is its day serial), "s:<text>", "b:TRUE" or
"e:#N/A"; "e:Err:502" is LibreOffice's own "invalid argument" error, which
it writes to a package as #VALUE! and which applications show as #NUM! or
#VALUE!. formula: the formula of column B the cell's value comes from (the
cell's own, or the one a cell of column C reads), empty for an input.
"""

import csv
import datetime
import pathlib
import shutil
import sys
import tempfile

import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import openpyxl.utils

from reference_workbook import CSV_FILTER, convert, prefix_newer

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "failing_workbooks.tsv"
OPENPYXL_BOOK = HERE / "failing_openpyxl.xlsx"
LIBREOFFICE_BOOK = HERE / "failing_libreoffice.xlsx"

# Column A: the inputs every formula reads. None leaves a cell empty,
# ("e", text) is an error value.
INPUTS = [
    10, ("e", "#DIV/0!"), "x", None, True, datetime.date(2024, 1, 15), "5", -4, ("e", "#N/A"), 2.5,
    False, "", datetime.date(2024, 3, 1), 0, ("e", "#VALUE!"),
]

# Column B: formulas that fail in one way or another, or read such formulas;
# column C reads the formula beside it, so errors travel down chains.
FORMULAS = [
    # conversions and operators
    '"x"+1', "A3*2", "-A3", "-A2", "A7*2", "A5+1", "A6+1", "A4+1", "A1/A4", "1/0", "A14/A14",
    '"a"&A9', "A2&\"z\"", "A2=1", "A3<A7", "A2>0", "A11-A5",
    # math domain and range faults
    "SQRT(A2)", "SQRT(A8)", "ASIN(2)", "LN(0)", "LN(A8)", "LOG10(-1)", "POWER(0,-1)", "EXP(1000)",
    "1E+308*10", "MOD(5,0)", "MOD(A1,A14)", "FACT(-1)", "ROUND(A9,1)", "ABS(A3)", "INT(A15)",
    # text functions
    'FIND("z","abc")', 'SEARCH("q",A3)', 'FIND("x",A3)', "LEN(A9)", "UPPER(A2)", 'MID("abc",0,1)',
    'CONCATENATE("a",NA())', 'CONCATENATE("a",A3,A1)', 'VALUE("abc")', 'VALUE(A7)', 'LEFT(A2,1)',
    'REPT("ab",-1)', 'SUBSTITUTE(A15,"a","b")', 'TRIM(A9)', 'EXACT(A2,A2)',
    # lookups and references
    "VLOOKUP(99,A1:A15,1,FALSE)", 'MATCH("nope",A1:A15,0)', "MATCH(A9,A1:A15,0)", "INDEX(A1:A15,20)",
    "CHOOSE(5,1,2)", "HLOOKUP(1,A1:A3,2,FALSE)", 'INDIRECT("nowhere")', "OFFSET(A1,-1,0)",
    # aggregates over ranges with errors, dates, texts, Booleans and blanks
    "SUM(A1:A15)", "SUM(A15:A1)", "MAX(A1:A15)", "MIN(A3:A8)", "SUM(A3:A8)", "AVERAGE(A3:A8)",
    "PRODUCT(A3:A8)", "MEDIAN(A3:A8)", "COUNT(A1:A15)", "COUNTA(A1:A15)", "COUNTBLANK(A1:A15)",
    "AVERAGE(A4)", "STDEV(A1)", "LARGE(A1:A1,2)", "SMALL(A3:A8,1)", "SUMPRODUCT(A1:A15)",
    "MEDIAN(A1:A15)", "VAR(A3:A8)", "SUMIF(A1:A15,\">0\")", "COUNTIF(A1:A15,\">0\")",
    "AVERAGEIF(A1:A15,\">100\")", "SUMIF(A1:A3,\">0\",A6:A8)", "MAX(A3:A5)", "SUM(A3,A5)",
    # conditions and the functions that look at errors
    "IF(NA(),1,2)", "IF(A2>0,1,2)", 'IF(A3,1,2)', "IF(A1>5,A2,0)", "AND(A2,TRUE)", "OR(A9,TRUE)",
    "NOT(A9)", "IFERROR(1/0,\"caught\")", "ISERROR(A2)", "ISNA(A9)", "ERROR.TYPE(A2)",
    "ERROR.TYPE(A1)", "IFERROR(A9,A2)", "ISNUMBER(A6)",
    # dates
    "DATE(10000,1,1)", "YEAR(A3)", "EDATE(A6,1)", "DAY(A2)", "DATEVALUE(\"not a date\")",
    "WORKDAY(A6,2)", "NETWORKDAYS(A6,A13)", "DAYS(A13,A6)", "A13-A6",
    # references to formula cells further down (evaluated after them)
    "B200+1", "SUM(C1:C10)", "IFERROR(B1,0)+IFERROR(B2,0)",
]

# One formula far below the others, read by an earlier one.
LATE = {"B200": "A2*3"}


def put(ws, ref, value):
    cell = ws[ref]
    if isinstance(value, tuple):
        cell.value = value[1]
        cell.data_type = "e"
    elif isinstance(value, datetime.date):
        cell.value = value
        cell.number_format = "yyyy-mm-dd"
    elif value == "":
        cell.value = '=""'  # an empty text written as such would be left out
    else:
        cell.value = value
        if isinstance(value, str):
            cell.data_type = "s"


def build_openpyxl_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Failing"
    for row, value in enumerate(INPUTS, start=1):
        if value is not None:
            put(ws, f"A{row}", value)
    for row, formula in enumerate(FORMULAS, start=1):
        ws[f"B{row}"] = prefix_newer(formula, ["DAYS"])
        ws[f"C{row}"] = f"=B{row}"
    for ref, formula in LATE.items():
        ws[ref] = "=" + formula
    wb.save(path)


NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}


def shown_values(path, shown):
    """Every cell of the first sheet as LibreOffice computed it: the values it
    cached when it wrote `path` (it recalculates every formula of a file
    without cached values when it opens it). Read from the XML, so that a
    date is its day serial, whatever its number format; `shown` (A1 -> the
    text LibreOffice shows) tells its own error codes apart."""
    with zipfile.ZipFile(path) as z:
        strings = []
        if "xl/sharedStrings.xml" in z.namelist():
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", NS):
                strings.append("".join(t.text or "" for t in si.iter(f"{{{NS['m']}}}t")))
        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    out = []
    for c in sheet.iter(f"{{{NS['m']}}}c"):
        kind = c.get("t", "n")
        v = c.find("m:v", NS)
        inline = c.find("m:is", NS)
        if kind == "inlineStr" and inline is not None:
            out.append((c.get("r"), "s:" + "".join(t.text or "" for t in inline.iter(f"{{{NS['m']}}}t"))))
            continue
        if v is None:
            continue
        text = v.text or ""
        if kind == "s":
            out.append((c.get("r"), "s:" + strings[int(text)]))
        elif kind == "str":
            out.append((c.get("r"), "s:" + text))
        elif kind == "b":
            out.append((c.get("r"), "b:" + ("TRUE" if text == "1" else "FALSE")))
        elif kind == "e":
            own = shown.get(c.get("r"), "")
            out.append((c.get("r"), "e:" + (own if own.startswith("Err:") else text)))
        else:
            out.append((c.get("r"), "n:" + repr(float(text))))
    return out


def shown_texts(path, outdir):
    """A1 -> the text LibreOffice shows for the cell after recalculating `path`."""
    convert(path, CSV_FILTER, outdir)
    with open(pathlib.Path(outdir) / (path.stem + ".csv"), newline="", encoding="utf-8") as fh:
        rows = list(csv.reader(fh))
    return {f"{openpyxl.utils.get_column_letter(c)}{r}": text
            for r, row in enumerate(rows, start=1) for c, text in enumerate(row, start=1)}


def source_formulas():
    """A1 -> the formula of column B that the cell's value comes from."""
    out = {}
    for row, formula in enumerate(FORMULAS, start=1):
        out[f"B{row}"] = out[f"C{row}"] = formula
    out.update(LATE)
    return out


def main():
    build_openpyxl_book(OPENPYXL_BOOK)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        # LibreOffice recalculates the openpyxl file and writes its own.
        convert(OPENPYXL_BOOK, "xlsx", tmp / "lo")
        shutil.copyfile(tmp / "lo" / OPENPYXL_BOOK.name, LIBREOFFICE_BOOK)
        # Its recalculation of its own file: opened and written once more.
        convert(LIBREOFFICE_BOOK, "xlsx", tmp / "again")
        values = {
            OPENPYXL_BOOK.name: shown_values(tmp / "lo" / OPENPYXL_BOOK.name,
                                             shown_texts(OPENPYXL_BOOK, tmp / "csv1")),
            LIBREOFFICE_BOOK.name: shown_values(tmp / "again" / LIBREOFFICE_BOOK.name,
                                                shown_texts(LIBREOFFICE_BOOK, tmp / "csv2")),
        }
    formulas = source_formulas()
    lines = [f"{name}\t{ref}\t{v}\t{formulas.get(ref, '')}" for name, cells in values.items() for ref, v in cells]
    with open(OUT, "w", encoding="utf-8", newline="\n") as fh:
        fh.write("# Generated by failing_workbooks.py: file, cell, LibreOffice's recalculated value, source formula.\n")
        fh.write("\n".join(lines) + "\n")
    print(f"{len(FORMULAS)} formulas, {len(lines)} cells written to {OUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
