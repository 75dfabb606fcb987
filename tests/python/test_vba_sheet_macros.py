"""Realistic macros that work on sheets (tests/data/vba_sheet_macros/*.bas):
the exact cells and hidden rows each leaves on every sheet, agreement with
what LibreOffice Basic in VBA mode leaves for the same macro
(tests/data/libreoffice_reference/vba_sheet_macros.tsv, written by
vba_sheet_macros.py there), and the saved workbook opening in openpyxl and in
LibreOffice."""
import pathlib

import openpyxl
import pytest

import quarvid
from test_interop import needs_soffice, soffice_convert
from test_vba_macros import reference_fields, reference_value, rows

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
MACROS = DATA / "vba_sheet_macros"
REFERENCE = DATA / "libreoffice_reference" / "vba_sheet_macros.tsv"
STEMS = sorted(p.stem for p in MACROS.glob("*.bas"))


def run(stem):
    vm = quarvid.Vm()
    vm.run((MACROS / f"{stem}.bas").read_text(), "Main")
    return vm


def sheets_of(vm):
    """{sheet: ({(row, col): value}, [hidden rows])} for every sheet."""
    return {name: (vm.get_sheet(name), vm.hidden_rows(sheet=name)) for name in vm.sheet_names()}


PRICES = ((1, ["Item", "Qty", "Price"]), (2, ["P2", 6, 2.25]), (3, ["P3", 9, 3.25]), (4, ["P4", 12, 4.25]))


def moved(table, down=0, changes=()):
    """The rows of `table` `down` rows lower, with (row, column, value) changes."""
    cells = {(r + down, c): v for (r, c), v in rows(*table).items()}
    cells.update({(r + down, c): v for r, c, v in changes})
    return cells


EXPECTED = {
    "clipboard_report": {
        "sheet1": (rows((1, ["Quarter", "Sales"]), (2, ["Q1", 125]), (3, ["Q2", 245]), (4, ["Q3", 365]),
                        (5, ["Q4", 0])), []),
        # The snapshot taken before B5 changed, transposed at A1 and as it was at A4:B8.
        "summary": (rows((1, ["Quarter", "Q1", "Q2", "Q3", "Q4"]), (2, ["Sales", 125, 245, 365, 485]),
                         (4, ["Quarter", "Sales"]), (5, ["Q1", 125]), (6, ["Q2", 245]), (7, ["Q3", 365]),
                         (8, ["Q4", 485]), (10, ["Paste error: Clipboard is empty"])), []),
    },
    "copy_to_archive": {
        "sheet1": ({**moved(PRICES, changes=[(2, 2, 99)]), (6, 1): "archived"}, []),
        "sheet2": ({**moved(PRICES), (1, 5): "first copy",
                    **moved(PRICES, 6, changes=[(2, 2, 99)]), (7, 5): "after the change"}, []),
    },
    "recorded_cleanup": {
        "sheet1": (rows(
            (1, ["Sales by total"]),
            (2, ["Region", "Rep", "Code", "Units", "Price", "Total", None, "done"]),
            (3, ["West", "Bob", "W2", 30, 1.25, 37.5]),
            (4, ["East", "Ann", "E1", 12, 2.5, 30]),
            (5, ["North", "Di", "N4", 15, 2, 30]),
            (6, ["East", "Eve", "E5", 20, 1.5, 30]),
            (7, ["West", "Fay", "W6", 3, 10, 30]),
            (8, ["East", "Cy", "E3", 7, 4, 28]),
        ), [3, 5, 7]),
    },
    "region_report": {
        "sheet1": (rows(
            (1, ["Region", "Customer", "Amount"]),
            (2, ["East", "C1", 24.5]), (3, ["North", "C8", 11.5]), (4, ["South", "C2", 48.5]),
            (5, ["East", "C9", 35.5]), (6, ["North", "C3", 22.5]), (7, ["South", "C10", 9.5]),
            (8, ["East", "C4", 46.5]), (9, ["North", "C11", 33.5]),
        ), []),
        "sheet2": (rows(
            (1, ["Region", "Orders", "Total", None, "Largest", "C2", 48.5]),
            (2, ["East", 3, 106.5]), (3, ["North", 3, 67.5]), (4, ["South", 2, 58]), (5, ["All", 8, 232]),
        ), []),
    },
    "sheet_protection": {
        "sheet1": (rows((1, ["start"]), (3, [2]), (4, ["macro may write"]), (5, ["open"])), []),
    },
}

# Where the office suite differs, and why: (stem, sheet, cell).
DIFFERENCES = {
    # The office suite's Basic writes into a protected sheet and inserts rows
    # there; here a protected sheet refuses the macro as the application does.
    ("sheet_protection", "sheet1", (2, 1)),
    ("sheet_protection", "sheet1", (3, 1)),
}


@pytest.mark.parametrize("stem", STEMS)
def test_macro_leaves_exact_cells_on_every_sheet(stem):
    assert sheets_of(run(stem)) == EXPECTED[stem]


def test_recorded_cleanup_keeps_the_filter_on_the_moved_list():
    vm = run("recorded_cleanup")
    assert vm.autofilter() == {"ref": "A2:F8", "columns": [{"col_offset": 0, "type": "values", "values": ["East"]}]}
    assert vm.active_sheet() == "sheet1"


def test_region_report_is_built_on_a_new_protected_sheet_behind_the_data(tmp_path):
    vm = run("region_report")
    assert vm.active_sheet() == "sheet1"
    with pytest.raises(RuntimeError, match="^Cannot edit: sheet 'sheet2' is protected$"):
        vm.run('Sub M()\n  Worksheets("Sheet2").Cells(9, 9).Value = 1\nEnd Sub', "M")
    vm.save_workbook(str(tmp_path / "report.xlsx"))
    assert openpyxl.load_workbook(tmp_path / "report.xlsx").sheetnames == ["sheet1", "sheet2"]


def reference():
    """stem -> {sheet: ({(row, col): value}, [hidden rows])} or the office suite's error text."""
    out = {}
    for fields in reference_fields(REFERENCE):
        stem, sheet = fields[0], fields[1]
        if sheet == "ERR":
            out[stem] = fields[2]
            continue
        cells, hidden = out.setdefault(stem, {}).setdefault(sheet, ({}, []))
        if fields[2] == "HIDDEN":
            hidden.extend(int(r) for r in fields[3].split())
            continue
        row, col, kind, text = fields[2:]
        cells[(int(row), int(col))] = reference_value(kind, text)
    return out


# Macros the office suite cannot run headless: its Basic has no clipboard
# there, so Copy without a destination and Paste do nothing (and With
# Worksheets("Summary") fails on a sheet that does not exist yet).
NOT_COMPARED = {"clipboard_report"}


@pytest.mark.parametrize("stem", STEMS)
def test_cells_agree_with_libreoffice_basic(stem):
    expected = reference()[stem]
    if stem in NOT_COMPARED:
        return
    ours = sheets_of(run(stem))
    # An empty sheet has nothing to compare (the office suite lists every sheet).
    assert {s for s, (c, _) in ours.items() if c} == {s for s, (c, _) in expected.items() if c}
    for sheet, (their_cells, their_hidden) in expected.items():
        my_cells, my_hidden = ours.get(sheet, ({}, []))
        assert my_hidden == their_hidden, sheet
        for pos in set(my_cells) | set(their_cells):
            if (stem, sheet, pos) in DIFFERENCES:
                assert my_cells.get(pos) != their_cells.get(pos)
                continue
            theirs, mine = their_cells.get(pos), my_cells.get(pos)
            if isinstance(theirs, float):
                assert mine == pytest.approx(theirs, rel=1e-12), (sheet, pos, mine, theirs)
            else:
                assert mine == theirs, (sheet, pos, mine, theirs)


def saved_values(path):
    """{sheet: ({(row, col): value}, [hidden rows])} of a saved file as openpyxl reads
    it, formulas by their stored results."""
    wb = openpyxl.load_workbook(path, data_only=True)
    # LibreOffice renames a sheet whose name is another casing of its own
    # default "Sheet1" to "sheet1 -1" when it opens the file.
    return {ws.title.lower().removesuffix(" -1"): ({(c.row, c.column): c.value for row in ws.iter_rows() for c in row
                                if c.value is not None},
                               sorted(r for r, dim in ws.row_dimensions.items() if dim.hidden))
            for ws in wb.worksheets}


@needs_soffice
def test_saved_workbooks_open_in_openpyxl_and_libreoffice(tmp_path):
    saved = []
    for stem in STEMS:
        vm = run(stem)
        path = tmp_path / f"{stem}.xlsx"
        vm.save_workbook(str(path))
        saved.append(path)
        assert saved_values(path) == EXPECTED[stem], stem
    ws = openpyxl.load_workbook(tmp_path / "recorded_cleanup.xlsx").active
    assert ws.auto_filter.ref == "A2:F8"
    assert ws["F3"].value == "=D3*E3"
    # LibreOffice opens each file and writes it again with every value and hidden row.
    converted = soffice_convert(saved, "xlsx", tmp_path / "office", tmp_path / "profile")
    for stem in STEMS:
        assert saved_values(converted[stem]) == EXPECTED[stem], stem
