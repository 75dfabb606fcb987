"""Builds vba_sheet_macros.tsv: every sheet that LibreOffice Basic in
VBA-compatibility mode leaves after running each macro of
tests/data/vba_sheet_macros/: the non-empty cells and the hidden rows of each
sheet, by lower-cased sheet name.

Each macro runs as in vba_macros.py (one Basic module of a fresh spreadsheet
document, Sub Main run through the Python-UNO bridge under a wrapper that
reports an error). The Python test test_vba_sheet_macros.py runs the same
files with this engine and compares. Running the office suite takes several
seconds a macro, so the results are generated once and kept here.

Needs the system Python with python3-uno (not the project's virtual
environment) and soffice. Run again after changing a macro:

    /usr/bin/python3 tests/data/libreoffice_reference/vba_sheet_macros.py

Output lines: the macro's file stem, the sheet, then either row, column, a
kind and a value ("Number 2.5", "Text abc"), or "HIDDEN" and the hidden row
numbers separated by blanks; "ERR" and the message when the run failed.
"""

import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from vba_expressions import Office, escape  # noqa: E402  (needs python3-uno)
from vba_macros import module_text  # noqa: E402
from com.sun.star.beans import PropertyValue  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
MACROS = HERE.parent / "vba_sheet_macros"
OUT = HERE / "vba_sheet_macros.tsv"


def sheet_lines(sheet):
    """The cells and the hidden rows of one sheet's used area."""
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    last_row = cursor.RangeAddress.EndRow
    last_col = cursor.RangeAddress.EndColumn
    lines, hidden = [], []
    for r in range(last_row + 1):
        if not sheet.Rows.getByIndex(r).IsVisible:
            hidden.append(str(r + 1))
        for c in range(last_col + 1):
            cell = sheet.getCellByPosition(c, r)
            kind = cell.Type.value
            if kind == "EMPTY":
                continue
            if kind == "FORMULA":
                kind = "VALUE" if cell.FormulaResultType2 == 1 else "TEXT"  # FormulaResult.VALUE
            if kind == "VALUE":
                lines.append(f"{r + 1}\t{c + 1}\tNumber\t{cell.Value!r}")
            else:
                lines.append(f"{r + 1}\t{c + 1}\tText\t{escape(cell.String)}")
    if hidden:
        lines.append("HIDDEN\t" + " ".join(hidden))
    return lines


def run_macro(office, source):
    """{sheet name: lines} after Main, or an error text."""
    hidden = PropertyValue()
    hidden.Name, hidden.Value = "Hidden", True
    doc = office.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (hidden,))
    try:
        libs = doc.BasicLibraries
        lib = libs.getByName("Standard") if libs.hasByName("Standard") else libs.createLibrary("Standard")
        lib.insertByName("Macro", module_text(source))
        script = doc.getScriptProvider().getScript(
            "vnd.sun.star.script:Standard.Macro.QvRun?language=Basic&location=document")
        outcome = script.invoke((), (), ())[0]
        if outcome != "OK":
            return outcome
        sheets = doc.Sheets
        return {sheets.getByIndex(i).Name.lower(): sheet_lines(sheets.getByIndex(i))
                for i in range(sheets.Count)}
    finally:
        doc.close(True)


def main():
    files = sorted(MACROS.glob("*.bas"))
    with tempfile.TemporaryDirectory() as workdir:
        office = Office(workdir)
        try:
            results = [(f.stem, run_macro(office, f.read_text())) for f in files]
        finally:
            office.close()
    with OUT.open("w") as out:
        out.write("# macro\tsheet\trow\tcol\tkind\tvalue (or HIDDEN rows); written by vba_sheet_macros.py"
                  " from LibreOffice Basic\n")
        for stem, result in results:
            if isinstance(result, str):
                out.write(f"{stem}\tERR\t{escape(result)}\n")
                continue
            for sheet, lines in result.items():
                for line in lines:
                    out.write(f"{stem}\t{sheet}\t{line}\n")


if __name__ == "__main__":
    main()
