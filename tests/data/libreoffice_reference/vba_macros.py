"""Builds vba_macros.tsv: the cells that LibreOffice Basic in VBA-compatibility
mode leaves on the sheet after running each macro of tests/data/vba_macros/.

Each macro file becomes one Basic module (`Option VBASupport 1` added) of a
fresh spreadsheet document, its Sub Main runs through the Python-UNO bridge,
and every non-empty cell of the first sheet is recorded. The Python test
test_vba_macros.py runs the same files with this engine and compares.

Needs the system Python with python3-uno (not the project's virtual
environment) and soffice. Run again after changing a macro:

    /usr/bin/python3 tests/data/libreoffice_reference/vba_macros.py

Output lines: the macro's file stem, row, column, then the cell as a kind and
a value ("Number 2.5", "Text abc"); "ERR" and the message when the run failed.
"""

import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from vba_expressions import Office, escape  # noqa: E402  (needs python3-uno)
from com.sun.star.beans import PropertyValue  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
MACROS = HERE.parent / "vba_macros"
OUT = HERE / "vba_macros.tsv"


# Basic stops a Sub silently on an unhandled error when run through UNO, so
# Main runs under a wrapper that reports the error.
RUNNER = """
Function QvRun()
    On Error GoTo Failed
    Main
    QvRun = "OK"
    Exit Function
Failed:
    QvRun = "ERR " & Err.Number & " " & Err.Description
End Function
"""


def module_text(source):
    return "Option VBASupport 1\n" + source + RUNNER


def run_main(office, source, read):
    """Runs Main of `source` in a fresh hidden spreadsheet document and returns
    read(document), or ("ERR", error text) when Main failed."""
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
            return ("ERR", outcome)
        return read(doc)
    finally:
        doc.close(True)


def used_cells(sheet):
    """(row, column, kind, value text) of every non-empty cell of the sheet's
    used area, 1-based; a formula cell as its result."""
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    last_row = cursor.RangeAddress.EndRow
    last_col = cursor.RangeAddress.EndColumn
    cells = []
    for r in range(last_row + 1):
        for c in range(last_col + 1):
            cell = sheet.getCellByPosition(c, r)
            kind = cell.Type.value
            if kind == "EMPTY":
                continue
            if kind == "FORMULA":
                kind = "VALUE" if cell.FormulaResultType2 == 1 else "TEXT"  # FormulaResult.VALUE
            if kind == "VALUE":
                cells.append((r + 1, c + 1, "Number", repr(cell.Value)))
            else:
                cells.append((r + 1, c + 1, "Text", escape(cell.String)))
    return cells


def run_macro(office, source):
    """The non-empty cells of the first sheet after Main, or an error text."""
    return run_main(office, source, lambda doc: used_cells(doc.Sheets.getByIndex(0)))


def run_all(folder, run):
    """(file stem, run(office, source)) for every macro file of the folder, in
    name order, with one office process."""
    files = sorted(folder.glob("*.bas"))
    with tempfile.TemporaryDirectory() as workdir:
        office = Office(workdir)
        try:
            return [(f.stem, run(office, f.read_text())) for f in files]
        finally:
            office.close()


def write_cell_results(folder, out_path, script):
    """Runs every macro of `folder` and writes one line per cell (or the error) to `out_path`."""
    with out_path.open("w") as out:
        out.write(f"# macro\trow\tcol\tkind\tvalue; written by {script} from LibreOffice Basic\n")
        for stem, result in run_all(folder, run_macro):
            if isinstance(result, tuple):
                out.write(f"{stem}\tERR\t{escape(result[1])}\n")
                continue
            for r, c, kind, value in result:
                out.write(f"{stem}\t{r}\t{c}\t{kind}\t{value}\n")


def main():
    write_cell_results(MACROS, OUT, "vba_macros.py")


if __name__ == "__main__":
    main()
