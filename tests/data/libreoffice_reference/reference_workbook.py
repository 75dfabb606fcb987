"""Plumbing shared by the generators of this directory: a workbook of data
cells and formulas written without cached values, recalculated by LibreOffice
headless (with a private profile, so a running or broken user profile does
not interfere), and the results written as a tab-separated file.

Each generator keeps only its data, its formulas and its file layout.
"""

import csv
import datetime
import pathlib
import re
import subprocess
import tempfile

import openpyxl

CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false"


def prefix_newer(text, names):
    """The formula as stored in a package: "=" and the "_xlfn." prefix before
    every function of `names` (which a reader needs to know them)."""
    for name in sorted(names, key=len, reverse=True):
        text = re.sub(r"(?<![A-Z._])" + re.escape(name) + r"\(", "_xlfn." + name + "(", text)
    return "=" + text


def day_serial(d):
    """The day serial of a date (1900 date system, from 1900-03-01 on)."""
    return (d - datetime.date(1899, 12, 30)).days


def encode(value):
    """A data value as "n:", "s:", "b:", "d:" (day serial) or "e:" text; None is ""."""
    if value is None:
        return ""
    if isinstance(value, tuple):
        return "e:" + value[1]
    if isinstance(value, bool):
        return "b:" + ("TRUE" if value else "FALSE")
    if isinstance(value, str):
        return "s:" + value
    if isinstance(value, datetime.date):
        return f"d:{day_serial(value)}"
    return "n:" + repr(value)


def put_value(ws, ref, value):
    """One data cell; ("err", text) is an error value, a text stays a text,
    a date is its serial with a date format, and the empty text is written
    as a formula (a cell holding it directly would be left out)."""
    cell = ws[ref]
    if isinstance(value, tuple):
        cell.value = value[1]
        cell.data_type = "e"
    elif value == "":
        cell.value = '=""'
    elif isinstance(value, str):
        cell.value = value
        cell.data_type = "s"
    elif isinstance(value, datetime.date):
        cell.value = value
        cell.number_format = "yyyy-mm-dd"
    else:
        cell.value = value


def put_columns(ws, data):
    """Column letter -> values from row 1; None leaves the cell empty."""
    for col, values in data.items():
        for i, v in enumerate(values, start=1):
            if v is not None:
                put_value(ws, f"{col}{i}", v)


def column_cells(data):
    """(A1 reference, value) of every non-empty cell of `data` (as put_columns)."""
    for col, values in data.items():
        for i, v in enumerate(values, start=1):
            if v is not None:
                yield f"{col}{i}", v


def convert(book, target, outdir):
    """Runs LibreOffice headless on `book`, converting it to `target` in `outdir`."""
    profile = pathlib.Path(outdir) / "profile"
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--calc",
                    "--convert-to", target, "--outdir", str(outdir), str(book)],
                   check=True, capture_output=True, timeout=300)


def recalculated_rows(wb, stem):
    """The rows of the active sheet of `wb` as LibreOffice shows them after
    recalculating every formula (CSV text, one list of fields per row)."""
    with tempfile.TemporaryDirectory() as tmp:
        book = pathlib.Path(tmp) / f"{stem}.xlsx"
        wb.save(book)
        convert(book, CSV_FILTER, tmp)
        with open(pathlib.Path(tmp) / f"{stem}.csv", newline="", encoding="utf-8") as fh:
            return list(csv.reader(fh))


def recalculated_sheet(wb, stem):
    """The active sheet of `wb` after LibreOffice recalculated and saved it
    again, read back with the values it computed."""
    with tempfile.TemporaryDirectory() as tmp:
        book = pathlib.Path(tmp) / f"{stem}.xlsx"
        wb.save(book)
        out = pathlib.Path(tmp) / "out"
        convert(book, "xlsx", out)
        return openpyxl.load_workbook(out / f"{stem}.xlsx", data_only=True).active


def write_formula_results(out_path, header, cell_lines, formulas, rows, formula_column):
    """The "cell"/"hidden" lines, then one "case" line per formula with the
    text LibreOffice showed for it in `formula_column` (1-based) of `rows`."""
    with open(out_path, "w", encoding="utf-8", newline="\n") as out:
        out.write(header + "\n")
        for line in cell_lines:
            out.write(line + "\n")
        for i, f in enumerate(formulas):
            row = rows[i] if i < len(rows) else []
            result = row[formula_column - 1] if len(row) >= formula_column else ""
            out.write(f"case\t={f}\t{result}\n")
