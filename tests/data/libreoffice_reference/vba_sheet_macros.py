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

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from vba_expressions import escape  # noqa: E402  (needs python3-uno)
from vba_macros import run_all, run_main, used_cells  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
MACROS = HERE.parent / "vba_sheet_macros"
OUT = HERE / "vba_sheet_macros.tsv"


def sheet_lines(sheet):
    """The cells and the hidden rows of one sheet's used area."""
    cells = used_cells(sheet)
    lines = [f"{r}\t{c}\t{kind}\t{value}" for r, c, kind, value in cells]
    last_row = max((r for r, _, _, _ in cells), default=0)
    hidden = [str(r) for r in range(1, last_row + 1) if not sheet.Rows.getByIndex(r - 1).IsVisible]
    if hidden:
        lines.append("HIDDEN\t" + " ".join(hidden))
    return lines


def all_sheets(doc):
    sheets = doc.Sheets
    return {sheets.getByIndex(i).Name.lower(): sheet_lines(sheets.getByIndex(i)) for i in range(sheets.Count)}


def run_macro(office, source):
    """{sheet name: lines} after Main, or an error text."""
    return run_main(office, source, all_sheets)


def main():
    results = run_all(MACROS, run_macro)
    with OUT.open("w") as out:
        out.write("# macro\tsheet\trow\tcol\tkind\tvalue (or HIDDEN rows); written by vba_sheet_macros.py"
                  " from LibreOffice Basic\n")
        for stem, result in results:
            if isinstance(result, tuple):
                out.write(f"{stem}\tERR\t{escape(result[1])}\n")
                continue
            for sheet, lines in result.items():
                for line in lines:
                    out.write(f"{stem}\t{sheet}\t{line}\n")


if __name__ == "__main__":
    main()
