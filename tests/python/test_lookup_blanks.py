"""Approximate lookups pass over blank cells, as applications do.

A bracket table (grades, tax bands, price breaks) is referenced with spare
rows below it and may have blank rows inside; VLOOKUP and HLOOKUP with
approximate matching, MATCH with match type 1 and -1, LOOKUP, and XMATCH and
XLOOKUP with match modes -1 and 1 find the value they would find without
the blanks. A formula cell is never blank: its result, the empty text
included, is what it gives.

Each table is computed three ways: every formula alone (set_cell_formula),
a workbook written with the applications' results as the formulas' stored
values, loaded and recalculated (each formula written several times, so
that the recalculation reads the ranges often enough to index them), and a
recalculation after edits that fill a blank and clear a cell.
"""
import warnings

import pytest
import xlsxwriter
from openpyxl.utils.cell import coordinate_to_tuple

import quarvid

NA = quarvid.ExcelError("#N/A")


class F(str):
    """A cell's formula, with the value applications store for it."""

    def __new__(cls, text, stored):
        obj = super().__new__(cls, text)
        obj.stored = stored
        return obj


def column(first, values):
    """Cells down a column from `first` ("A12"); None leaves a blank."""
    row, col = coordinate_to_tuple(first)
    return {(row + i, col): v for i, v in enumerate(values) if v is not None}


def across(first, values):
    row, col = coordinate_to_tuple(first)
    return {(row, col + i): v for i, v in enumerate(values) if v is not None}


def grid(cells):
    """(row, col) -> value, of cells keyed by (row, col) or by "A1"."""
    return {coordinate_to_tuple(k) if isinstance(k, str) else k: v for k, v in cells.items()}


CELLS = grid({
    # A bracket table with spare rows below it (A5:B10)...
    **column("A1", [0, 50, 70, 90]), **column("B1", ["F", "C", "B", "A"]),
    # ... and laid across, spare columns right of it (H22:M23).
    **across("D22", [0, 50, 70, 90]), **across("D23", ["F", "C", "B", "A"]),
    # Blanks inside the data.
    **column("A12", [10, 20, 30, None, 50, 60, None, 80, 90]),
    **column("B12", ["r10", "r20", "r30", None, "r50", "r60", None, "r80", "r90"]),
    # Blanks across, before, between and after the values.
    **across("D25", [None, 5, None, 15, None]), **across("D26", ["c1", "c5", "cx", "c15", "cy"]),
    # Blanks at the top.
    **column("A31", [None, None, None, 5, 15, 25]), **column("B34", ["t5", "t15", "t25"]),
    # One stored cell (A41:A45); nothing at all in A46:B50 and D46:H47.
    "A43": 7, "B43": "seven",
    # Descending, with blanks.
    **column("A51", [90, None, 70, 50, None, None, 10, None]),
    # Texts, with blanks.
    **column("A61", ["apple", None, "cherry", None, "grape", None]), **column("B61", [1, None, 3, None, 5, None]),
    # Blank keys beside filled cells.
    **column("A71", [10, None, None, 40, None]), **column("B71", ["x10", "xb", "xb2", "x40", "xb3"]),
    # A formula reading a blank cell gives 0, a number like any other.
    "A76": -10, "A77": F("=Z99", 0), "A78": 10, **column("B76", ["n-10", "n0", "n10"]),
    # A formula giving the empty text is a text, not a blank.
    "A81": F('=""', ""), "A82": "a", "A83": "c", **column("B81", ["e", "ra", "rc"]),
    "A87": "a", "A88": "c", **column("B86", ["blank", "ra", "rc"]),
    # Negative numbers: a blank is no 0 between them.
    **column("A91", [-30, -20, None, -10, None]), **column("B91", ["m30", "m20", "m0", "m10", "mb"]),
})
# Spare cells formatted but empty, as applications write them.
FORMATTED_BLANKS = ["A5:B10", "H22:M23", "A46:B50", "D46:H47"]

CASES = [
    # A bracket table with spare rows, across, and with blanks inside.
    ("=VLOOKUP(75,A1:B10,2)", "B"), ("=MATCH(75,A1:A10)", 3), ("=HLOOKUP(75,D22:M23,2)", "B"),
    ("=VLOOKUP(55,A12:B20,2)", "r50"),
    # Blanks at the bottom.
    ("=VLOOKUP(1000,A1:B10,2)", "A"), ("=VLOOKUP(-1,A1:B10,2)", NA), ("=VLOOKUP(0,A1:B10,2,TRUE)", "F"),
    ("=MATCH(1000,A1:A10)", 4), ("=MATCH(-1,A1:A10,1)", NA), ("=LOOKUP(75,A1:A10)", 70),
    ("=LOOKUP(75,A1:A10,B1:B10)", "B"), ("=HLOOKUP(1000,D22:M23,2)", "A"), ("=HLOOKUP(-1,D22:M23,2)", NA),
    ("=MATCH(75,D22:M22)", 3),
    # Blanks inside.
    ("=MATCH(55,A12:A20)", 5), ("=LOOKUP(55,A12:A20,B12:B20)", "r50"), ("=VLOOKUP(35,A12:B20,2)", "r30"),
    ("=VLOOKUP(1000,A12:B20,2)", "r90"), ("=HLOOKUP(10,D25:H26,2)", "c5"), ("=HLOOKUP(100,D25:H26,2)", "c15"),
    ("=HLOOKUP(4,D25:H26,2)", NA), ("=MATCH(100,D25:H25)", 4), ("=LOOKUP(100,D25:H25,D26:H26)", "c15"),
    ("=VLOOKUP(30,A71:B75,2)", "x10"), ("=VLOOKUP(50,A71:B75,2)", "x40"), ("=MATCH(30,A71:A75)", 1),
    ("=VLOOKUP(-5,A91:B95,2)", "m10"), ("=VLOOKUP(-15,A91:B95,2)", "m20"), ("=VLOOKUP(0,A91:B95,2)", "m10"),
    ("=MATCH(-5,A91:A95)", 4), ("=LOOKUP(-5,A91:A95,B91:B95)", "m10"),
    # Blanks at the top.
    ("=VLOOKUP(20,A31:B36,2)", "t15"), ("=VLOOKUP(4,A31:B36,2)", NA), ("=VLOOKUP(100,A31:B36,2)", "t25"),
    ("=MATCH(20,A31:A36)", 5), ("=MATCH(0,A31:A36)", NA), ("=LOOKUP(20,A31:A36,B31:B36)", "t15"),
    # One stored cell, and none.
    ("=VLOOKUP(7,A41:B45,2)", "seven"), ("=VLOOKUP(100,A41:B45,2)", "seven"), ("=VLOOKUP(6,A41:B45,2)", NA),
    ("=MATCH(8,A41:A45)", 3), ("=LOOKUP(8,A41:A45,B41:B45)", "seven"),
    ("=VLOOKUP(0,A46:B50,2)", NA), ("=VLOOKUP(5,A46:B50,2)", NA), ("=MATCH(0,A46:A50)", NA),
    ("=MATCH(0,A46:A50,-1)", NA), ("=LOOKUP(0,A46:A50)", NA), ("=HLOOKUP(0,D46:H47,2)", NA),
    ("=XMATCH(0,A46:A50,1)", NA),
    # Match type -1 on descending data.
    ("=MATCH(60,A51:A58,-1)", 3), ("=MATCH(95,A51:A58,-1)", NA), ("=MATCH(10,A51:A58,-1)", 7),
    ("=MATCH(0,A51:A58,-1)", 7),
    # Texts.
    ('=VLOOKUP("d",A61:B66,2)', 3), ('=VLOOKUP("zz",A61:B66,2)', 5), ('=MATCH("d",A61:A66)', 3),
    ('=LOOKUP("h",A61:A66,B61:B66)', 5),
    # Formula cells: 0 and the empty text are values.
    ("=VLOOKUP(5,A76:B78,2)", "n0"), ("=MATCH(0,A76:A78)", 2), ("=XMATCH(5,A76:A78,-1)", 2),
    ('=VLOOKUP(" ",A81:B83,2)', "e"), ('=MATCH(" ",A81:A83)', 1), ('=LOOKUP(" ",A81:A83,B81:B83)', "e"),
    ('=VLOOKUP(" ",A86:B88,2)', NA), ('=MATCH(" ",A86:A88)', NA),
    # XMATCH and XLOOKUP, next smaller and next larger.
    ("=XMATCH(75,A1:A10,-1)", 3), ("=XMATCH(-5,A1:A10,1)", 1), ("=XMATCH(95,A1:A10,1)", NA),
    ('=XLOOKUP(55,A12:A20,B12:B20,"none",-1)', "r50"), ('=XLOOKUP(35,A12:A20,B12:B20,"none",1)', "r50"),
    ("=XMATCH(5,A91:A95,-1)", 4), ("=XMATCH(-5,A91:A95,1)", NA), ('=XLOOKUP(-5,A91:A95,B91:B95,"none",1)', "none"),
    ('=XLOOKUP(0,A91:A95,B91:B95,"none",-1,-1)', "m10"),
]

# The formulas go below and right of every fixture; each is written COPIES
# times in a recalculation.
FIRST_ROW, FIRST_COL, COPIES = 120, 20, 5


def same(ours, want):
    return type(ours) is type(want) and ours == want


def filled_vm(cells):
    vm = quarvid.Vm()
    for (row, col), v in cells.items():
        if isinstance(v, F):
            vm.set_cell_formula(row, col, v)
        else:
            vm.set_cell(row, col, v)
    return vm


def wrong_cells(vm, cases, want_of, copies):
    return [(formula, want_of(want), vm.get_cell(FIRST_ROW + i, FIRST_COL + k))
            for i, (formula, want) in enumerate(cases) for k in range(copies)
            if not same(vm.get_cell(FIRST_ROW + i, FIRST_COL + k), want_of(want))]


def report(wrong):
    return "\n".join(f"{f}: want {w!r}, got {g!r}" for f, w, g in wrong)


def test_each_formula_alone():
    vm = filled_vm(CELLS)
    for i, (formula, _) in enumerate(CASES):
        vm.set_cell_formula(FIRST_ROW + i, FIRST_COL, formula)
    wrong = wrong_cells(vm, CASES, lambda w: w, 1)
    assert not wrong, report(wrong)


def stored(value):
    return "#N/A" if value == NA else value


def write_book(path, cells, cases):
    book = xlsxwriter.Workbook(str(path), {"use_future_functions": True})
    sheet = book.add_worksheet()
    spare = book.add_format({"bg_color": "#FFF2CC"})
    for area in FORMATTED_BLANKS:
        first, last = (coordinate_to_tuple(a) for a in area.split(":"))
        for row in range(first[0], last[0] + 1):
            for col in range(first[1], last[1] + 1):
                sheet.write_blank(row - 1, col - 1, None, spare)
    for (row, col), v in cells.items():
        if isinstance(v, F):
            sheet.write_formula(row - 1, col - 1, v, None, v.stored)
        elif isinstance(v, str):
            sheet.write_string(row - 1, col - 1, v)
        else:
            sheet.write_number(row - 1, col - 1, v)
    for i, (formula, want) in enumerate(cases):
        for k in range(COPIES):
            sheet.write_formula(FIRST_ROW + i - 1, FIRST_COL + k - 1, formula, None, stored(want))
    book.close()


# XLOOKUP is written as a dynamic array formula, as applications write it,
# which a recalculation keeps: XMATCH searches the same way.
LOADED_CASES = [(formula, want) for formula, want in CASES if "XLOOKUP" not in formula]


def test_a_loaded_workbook_recalculates_to_the_stored_values(tmp_path):
    path = tmp_path / "lookups.xlsx"
    write_book(path, CELLS, LOADED_CASES)
    vm = quarvid.load_workbook(str(path))
    # The file's values are the applications' results.
    assert not wrong_cells(vm, LOADED_CASES, lambda w: w, COPIES)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # every formula computed, none kept
        vm.recalculate()
    wrong = wrong_cells(vm, LOADED_CASES, lambda w: w, COPIES)
    assert not wrong, report(wrong)


# Each formula's results before any edit and after each step of EDITS.
EDIT_CASES = [
    ("=VLOOKUP(75,A1:B10,2)", ["B", "B", "C"]),
    ("=VLOOKUP(97,A1:B10,2)", ["A", "A+", "A+"]),
    ("=MATCH(97,A1:A10)", [4, 7, 7]),
    ("=MATCH(75,A1:A10,1)", [3, 3, 2]),
    ("=LOOKUP(97,A1:A10,B1:B10)", ["A", "A+", "A+"]),
    ("=VLOOKUP(45,A12:B20,2)", ["r30", "r40", "r30"]),
    ("=VLOOKUP(40,A12:B20,2,FALSE)", [NA, "r40", NA]),
    ("=MATCH(40,A12:A20,0)", [NA, 4, NA]),
    ("=XMATCH(45,A12:A20,-1)", [3, 4, 3]),
    ("=HLOOKUP(97,D22:M23,2)", ["A", "A+", "A+"]),
    ("=HLOOKUP(75,D22:M23,2)", ["B", "B", "C"]),
    # Runs of blanks long enough for the recalculation to index the key line.
    ("=VLOOKUP(1.5,H100:I160,2)", ["one", "mid", "one"]),
    ("=VLOOKUP(2.5,H100:I160,2)", ["two", "two", "one"]),
    ("=MATCH(2.5,H100:H160)", [41, 41, 1]),
]
# Keys with long runs of blanks between them.
RUNS = grid({"H100": 1, "I100": "one", "H140": 2, "I140": "two"})
EDITS = [
    # A blank filled: below the table, inside the data, right of the table.
    {"A7": 95, "B7": "A+", "A15": 40, "B15": "r40", "J22": 95, "J23": "A+", "H120": 1.2, "I120": "mid"},
    # Cells cleared: one of the table's, and the one just filled.
    {"A3": None, "B3": None, "A15": None, "B15": None, "F22": None, "F23": None, "H120": None, "I120": None,
     "H140": None},
]


def test_edits_between_recalculations_are_read():
    vm = filled_vm({**CELLS, **RUNS})
    for i, (formula, _) in enumerate(EDIT_CASES):
        for k in range(COPIES):
            vm.set_cell_formula(FIRST_ROW + i, FIRST_COL + k, formula)
    for step, edits in enumerate([{}] + EDITS):
        for addr, v in edits.items():
            vm.set_cell(*coordinate_to_tuple(addr), v)
        vm.recalculate()
        wrong = wrong_cells(vm, EDIT_CASES, lambda w, s=step: w[s], COPIES)
        assert not wrong, f"after step {step}:\n" + report(wrong)


def test_a_formula_loaded_without_a_value_is_no_blank(tmp_path):
    # openpyxl writes no value for a formula; this one names another sheet,
    # so a recalculation keeps it without one. Applications never leave a
    # formula cell empty (an empty result is stored as 0): it reads as 0.
    openpyxl = pytest.importorskip("openpyxl")
    book = openpyxl.Workbook()
    sheet = book.active
    book.create_sheet("Other")
    for row, (key, label) in enumerate([(-5, "m"), ("=Other!A1", "f"), (5, "p")], start=1):
        sheet.cell(row, 1, key)
        sheet.cell(row, 2, label)
    for row, formula in enumerate(["=VLOOKUP(1,A1:B3,2)", "=MATCH(0,A1:A3)", "=LOOKUP(0,A1:A3,B1:B3)"], start=1):
        sheet.cell(row, 4, formula)
    path = tmp_path / "no_value.xlsx"
    book.save(path)
    vm = quarvid.load_workbook(str(path))
    assert vm.get_cell(2, 1) is None
    with pytest.warns(RuntimeWarning, match="A2"):
        vm.recalculate()
    assert [vm.get_cell(row, 4) for row in (1, 2, 3)] == ["f", 2, "f"]


@pytest.mark.parametrize("blank_rows", [False, True])
def test_an_approximate_lookup_crosses_long_blank_runs(blank_rows):
    # 100,000 rows of keys 1, 2, 3, ... on every 1000th row; between them
    # the key cells are blank, and with blank_rows nothing else is stored in
    # those rows either, else a note beside each.
    vm = quarvid.Vm()
    rows = 100_000
    keys = {}
    for row in range(1, rows + 1, 1000):
        keys[row] = row // 1000 + 1
        vm.set_cell(row, 1, keys[row])
        vm.set_cell(row, 2, f"k{keys[row]}")
    if not blank_rows:
        vm.set_range(f"C1:C{rows}", [[f"note {row}"] for row in range(1, rows + 1)])
    for x in [0, 1, 1.5, 50, 99.9, 100, 1000]:
        vm.set_cell_formula(1, 5, f"=VLOOKUP({x},A1:B{rows},2)")
        vm.set_cell_formula(1, 6, f"=MATCH({x},A1:A{rows})")
        want = [row for row, k in keys.items() if k <= x]
        got = (vm.get_cell(1, 5), vm.get_cell(1, 6))
        assert got == ((f"k{keys[want[-1]]}", want[-1]) if want else (NA, NA)), (x, got)
