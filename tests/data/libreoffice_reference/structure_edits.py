"""Builds structure_edits.tsv: what LibreOffice makes of each case of
structure_edit_cases.py: the fixture opened in the office suite, the edits
made through its API, every sheet recalculated, the document saved as .xlsx,
and the saved file's facts (cells with formula and value, notes, hyperlinks,
tables) recorded. An edit the office suite refuses is recorded as REFUSED
and the document is left as the refusal left it.

test_structure_differential.py makes the same edits with quarvid and
compares. Running the office suite takes seconds a case, so the results are
generated once and kept here.

Needs the system Python with python3-uno and soffice, and the project's
environment (.venv, with xlsxwriter) to build the fixtures. Run again after
changing a case:

    /usr/bin/python3 tests/data/libreoffice_reference/structure_edits.py

Output lines: the case, then "REFUSED" and the edit's index, or a fact's
fields (see workbook_facts).
"""

import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE))
from structure_edit_cases import CASES, FIXTURES, workbook_facts  # noqa: E402
from vba_expressions import Office, escape  # noqa: E402  (needs python3-uno)
from com.sun.star.beans import PropertyValue  # noqa: E402
from com.sun.star.sheet.CellDeleteMode import LEFT as DELETE_CELLS_LEFT  # noqa: E402
from com.sun.star.table import CellAddress, CellRangeAddress  # noqa: E402
import uno  # noqa: E402

OUT = HERE / "structure_edits.tsv"



def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def sheet_by_name(doc, name):
    for i in range(doc.Sheets.Count):
        sheet = doc.Sheets.getByIndex(i)
        if sheet.Name.lower() == name.lower():
            return sheet
    raise KeyError(name)


def column_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n - 1


def range_address(sheet, text):
    first, last = text.split(":")
    a = sheet.getCellRangeByName(f"{first}:{last}").RangeAddress
    return a


def apply(doc, edit):
    kind = edit[0]
    if kind in ("insert_rows", "delete_rows", "insert_cols", "delete_cols"):
        _, sheet, first, count = edit
        s = sheet_by_name(doc, sheet)
        lines = s.Rows if kind.endswith("rows") else s.Columns
        (lines.insertByIndex if kind.startswith("insert") else lines.removeByIndex)(first - 1, count)
    elif kind == "sort":
        _, sheet, addr, key, descending = edit
        cells = sheet_by_name(doc, sheet).getCellRangeByName(addr)
        field = uno.createUnoStruct("com.sun.star.table.TableSortField")
        field.Field = key - cells.RangeAddress.StartColumn - 1
        field.IsAscending = not descending
        desc = cells.createSortDescriptor()
        for p in desc:
            if p.Name == "SortFields":
                p.Value = uno.Any("[]com.sun.star.table.TableSortField", (field,))
            elif p.Name == "ContainsHeader":
                p.Value = False
        cells.sort(desc)
    elif kind == "move":
        _, sheet, addr, rows, cols = edit
        s = sheet_by_name(doc, sheet)
        source = s.getCellRangeByName(addr).RangeAddress
        target = CellAddress(source.Sheet, source.StartColumn + cols, source.StartRow + rows)
        s.moveRange(target, source)
    elif kind == "delete_sheet":
        doc.Sheets.removeByName(sheet_by_name(doc, edit[1]).Name)
    elif kind == "rename_sheet":
        sheet_by_name(doc, edit[1]).Name = edit[2]
    elif kind == "remove_table_column":
        _, sheet, _table, _column, cells = edit
        s = sheet_by_name(doc, sheet)
        s.removeRange(s.getCellRangeByName(cells).RangeAddress, DELETE_CELLS_LEFT)
    else:
        raise ValueError(kind)


def run_case(office, fixture, edits, workdir):
    url = uno.systemPathToFileUrl(str(fixture))
    doc = office.desktop.loadComponentFromURL(url, "_blank", 0, (prop("Hidden", True),))
    refused = []
    try:
        for i, edit in enumerate(edits):
            try:
                apply(doc, edit)
            except Exception:
                refused.append(i)
        doc.calculateAll()
        out = pathlib.Path(workdir) / "out.xlsx"
        doc.storeToURL(uno.systemPathToFileUrl(str(out)), (prop("FilterName", "Calc MS Excel 2007 XML"),))
    finally:
        doc.close(True)
    return refused, workbook_facts(out)


def main():
    python = ROOT / ".venv" / "bin" / "python"
    with tempfile.TemporaryDirectory() as workdir:
        fixtures = {}
        for name in FIXTURES:
            fixtures[name] = pathlib.Path(workdir) / f"{name}.xlsx"
            subprocess.run([str(python), "-c",
                            "import sys; sys.path.insert(0, sys.argv[1]);"
                            "from structure_edit_cases import build_fixture; build_fixture(sys.argv[2], sys.argv[3])",
                            str(HERE), name, str(fixtures[name])], check=True)
        office = Office(workdir)
        try:
            with OUT.open("w") as out:
                out.write("# case\tfact...; written by structure_edits.py from LibreOffice\n")
                for case, fixture, edits in CASES:
                    refused, facts = run_case(office, fixtures[fixture], edits, workdir)
                    for i in refused:
                        out.write(f"{case}\tREFUSED\t{i}\n")
                    for fact in facts:
                        out.write(case + "\t" + "\t".join(escape(str(x)) for x in fact) + "\n")
        finally:
            office.close()


if __name__ == "__main__":
    main()
