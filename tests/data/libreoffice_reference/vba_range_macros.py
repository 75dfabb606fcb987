"""Builds vba_range_macros.tsv: the cells that LibreOffice Basic in
VBA-compatibility mode leaves on the first sheet after running each macro of
tests/data/vba_range_macros/ (macros that read, write, copy and paste cells
through Range objects).

Each macro runs as in vba_macros.py (one Basic module of a fresh spreadsheet
document, Sub Main run through the Python-UNO bridge under a wrapper that
reports an error). The Python test test_vba_range_macros.py runs the same
files with this engine and compares.

Needs the system Python with python3-uno (not the project's virtual
environment) and soffice. Run again after changing a macro:

    /usr/bin/python3 tests/data/libreoffice_reference/vba_range_macros.py

Output lines as in vba_macros.tsv: the macro's file stem, row, column, then the
cell as a kind and a value; "ERR" and the message when the run failed.
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from vba_macros import write_cell_results  # noqa: E402  (needs python3-uno)

HERE = pathlib.Path(__file__).resolve().parent
MACROS = HERE.parent / "vba_range_macros"
OUT = HERE / "vba_range_macros.tsv"


def main():
    write_cell_results(MACROS, OUT, "vba_range_macros.py")


if __name__ == "__main__":
    main()
