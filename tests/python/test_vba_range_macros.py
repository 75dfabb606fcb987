"""Realistic macros that read, write, copy and paste cells through Range
objects (tests/data/vba_range_macros/*.bas): the exact cells each leaves on
every sheet, agreement with LibreOffice Basic in VBA mode where it can run
the macro (tests/data/libreoffice_reference/vba_range_macros.tsv, written by
vba_range_macros.py there), and the saved workbook opening in openpyxl and
in LibreOffice."""
import pathlib

import openpyxl
import pytest

import quarvid
from test_interop import needs_soffice, soffice_convert
from test_vba_macros import reference_fields, reference_value, rows

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
MACROS = DATA / "vba_range_macros"
REFERENCE = DATA / "libreoffice_reference" / "vba_range_macros.tsv"
STEMS = sorted(p.stem for p in MACROS.glob("*.bas"))


def run(stem):
    vm = quarvid.Vm()
    vm.run((MACROS / f"{stem}.bas").read_text(), "Main")
    return vm


EXPECTED = {
    "price_list": {
        "sheet1": rows(
            (1, ["Item", "Price", "Qty", "Total", "checked"]),
            (2, ["Bolt", None, 20, 15]), (3, ["Nut", None, 16, 24]), (4, ["Screw", 4.5, 12, 27]),
            (5, ["Washer", 6, 0, 24]), (6, ["Rivet", 7.5, 0, 15]), (7, ["All", None, None, 105]),
            (9, [4, 4]), (10, [2, "BNSWR"]),
        ),
    },
    "copy_report": {
        # The Copy with a destination and the transposed header land on the
        # sheet the macro runs on; the block pasted on "Report" keeps the
        # value of the formula in A3, not the formula.
        "sheet1": rows(
            (1, ["Order", "Amount", None, "Order", None, "O1", 12.5]), (2, ["O1", None, None, "Amount"]),
            (3, ["O2"]), (4, ["O3"]), (5, ["O4", None, None, None, None, 50]),
            (6, ["O5", None, None, None, None, 62.5]), (7, ["O6", None, None, None, None, 75]),
        ),
        "report": rows(
            (1, [None, None, None, None, "Header"]), (2, [None, "Order", "Amount", None, "Fields"]),
            (3, [None, "O1", 12.5]), (4, [None, "O2", 25]), (5, [None, "O3", 37.5]), (6, [None, "O4", 50]),
            (7, [None, "O5", 62.5]), (8, [None, "O6", 75]),
            (10, [None, "Rows", 6]), (11, [None, "Columns", 2]), (12, [None, None, 262.5]),
        ),
    },
}


@pytest.mark.parametrize("stem", STEMS)
def test_macro_leaves_exact_cells_on_every_sheet(stem):
    vm = run(stem)
    assert {name: vm.get_sheet(name) for name in vm.sheet_names()} == EXPECTED[stem]
    assert vm.active_sheet() == "sheet1"


def reference():
    """stem -> {(row, col): value} of the first sheet."""
    out = {}
    for fields in reference_fields(REFERENCE):
        assert fields[1] != "ERR", fields
        stem, row, col, kind, text = fields
        out.setdefault(stem, {})[(int(row), int(col))] = reference_value(kind, text)
    return out


@pytest.mark.parametrize("stem", sorted(reference()))
def test_cells_agree_with_libreoffice_basic(stem):
    mine = run(stem).get_sheet("sheet1")
    theirs = reference()[stem]
    assert mine.keys() == theirs.keys()
    for pos, value in theirs.items():
        assert mine[pos] == (pytest.approx(value, rel=1e-12) if isinstance(value, float) else value), pos


def saved_values(path):
    """{sheet: {(row, col): value}} of a saved file, formulas by their stored results."""
    wb = openpyxl.load_workbook(path, data_only=True)
    # LibreOffice renames a sheet whose name is another casing of its own
    # default "Sheet1" to "sheet1 -1" when it opens the file.
    return {ws.title.lower().removesuffix(" -1"): {(c.row, c.column): c.value for row in ws.iter_rows() for c in row
                                                   if c.value is not None}
            for ws in wb.worksheets}


@needs_soffice
def test_saved_workbooks_open_in_openpyxl_and_libreoffice(tmp_path):
    saved = []
    for stem in STEMS:
        path = tmp_path / f"{stem}.xlsx"
        run(stem).save_workbook(str(path))
        saved.append(path)
        assert saved_values(path) == EXPECTED[stem], stem
    converted = soffice_convert(saved, "xlsx", tmp_path / "office", tmp_path / "profile")
    for stem in STEMS:
        assert saved_values(converted[stem]) == EXPECTED[stem], stem
