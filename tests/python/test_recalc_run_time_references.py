"""recalculate() computes the cells a formula reaches through a reference it
builds at run time (INDIRECT, OFFSET of a computed shift or size, INDEX and
the functions that pick among references over them) before that formula, so
one run gives what a second one would; a loop closed only through such a
reference is a circular reference like any other."""

import json
import random
import select
import signal
import subprocess
import sys
import time
import warnings

import openpyxl
import pytest

import quarvid
from test_memory_limit import LIMIT

REF = quarvid.ExcelError("#REF!")
VALUE = quarvid.ExcelError("#VALUE!")


def recalculated(vm):
    """Runs recalculate() once; returns the warning's text ("" for none)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vm.recalculate()
    assert len(caught) <= 1
    return str(caught[0].message) if caught else ""


def circular_count(message):
    for part in message.split("; "):
        if "circular reference" in part:
            return int(part.split(":")[-1].split()[0])
    return 0


def a1(address):
    letters = "".join(ch for ch in address if ch.isalpha())
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - 64
    return int(address[len(letters):]), col


def vm_with(cells):
    """A Vm holding {address: value or "=formula"}; formulas stored after the
    values, their stored results stale."""
    vm = quarvid.Vm()
    for address, v in cells.items():
        if not (isinstance(v, str) and v.startswith("=")):
            vm.set_cell(*a1(address), v)
    vm.set_cell_formula_batch({a1(k): v for k, v in reversed(cells.items()) if isinstance(v, str) and v.startswith("=")})
    return vm


def values(vm, addresses):
    return {address: vm.get_cell(*a1(address)) for address in addresses}


# A column of formulas read back through references built from E1 (3), and
# readers in column A, each before what it reads in the order of the cells.
TARGETS = {"C1": "=D1*2", "C2": "=C1+D1", "C3": "=C2*3", "D1": 1, "E1": "=1+2", "Z3": "=D1+1005",
           "Y1": 1, "Y2": 2, "Y3": 3}
READERS = [
    ("A1", '=INDIRECT("C3")', 9),
    ("A2", '=SUM(INDIRECT("C1:C"&E1))', 14),
    ("A6", '=INDIRECT("A"&(E1+4))*2', 28),  # A7, itself a reader
    ("A7", "=SUM(OFFSET(C1,0,0,E1,1))", 14),
    ("A8", '=INDIRECT("Z"&E1)', 1006),
    ("A9", '=VLOOKUP(3,INDIRECT("Y1:Z"&E1),2,FALSE)', 1006),
    ("A10", '=SUMIF(OFFSET(C1,0,0,E1,1),">2",OFFSET(C1,0,0,E1,1))', 12),
    ("A11", '=IF(E1>2,INDIRECT("C"&E1),0)+1', 10),
    ("A12", '=SUM(CHOOSE(1,INDIRECT("C1:C3")))', 14),
    ("A13", '=INDIRECT("A2")*10', 140),  # a reader of a reader
    ("A14", '=CELL("contents",INDIRECT("C"&E1))', 9),
    ("A15", '=LET(r,INDIRECT("C"&E1),r+1)', 10),
    ("A16", "=INDEX(OFFSET(C1,0,0,E1,1),2)", 3),
    ("A17", "=INDEX(C1:C3,E1)+INDEX(OFFSET(A1,0,0,E1,1),2)", 9 + 14),  # a range named, a reader picked
    ("A18", '=MAX(OFFSET(INDIRECT("B1"),0,1,E1,1))', 9),
]


def test_one_run_computes_what_formulas_read_through_references_they_build(tmp_path):
    # As a program that stores no values writes the workbook.
    wb = openpyxl.Workbook()
    ws = wb.active
    for address, v in TARGETS.items():
        ws[address] = v
    for address, formula, _ in READERS:
        ws[address] = formula
    path = tmp_path / "readers.xlsx"
    wb.save(path)
    vm = quarvid.load_workbook(str(path))
    assert recalculated(vm) == ""
    want = {address: value for address, _, value in READERS}
    assert values(vm, want) == want
    # A second run has nothing left to change.
    assert recalculated(vm) == ""
    assert values(vm, want) == want


# Each case: the cells, then edits of values (None: the first run) with what
# the cells read after the run that follows them. Every run after the first
# evaluates the formulas the workbook kept.
EDITS = [
    pytest.param({"D1": 1, "A1": '=INDIRECT("C1")+0', "C1": "=D1*2"},
                 [(None, {"A1": 2}), ({"D1": 5}, {"A1": 10}), ({"D1": -1}, {"A1": -2})],
                 id="target-computed-after-its-reader"),
    pytest.param({"B1": "C1", "A1": "=INDIRECT(B1)*1", "C1": "=D1*2", "C2": "=D1*3", "D1": 1},
                 [(None, {"A1": 2}), ({"B1": "C2", "D1": 4}, {"A1": 12}), ({"B1": "D1"}, {"A1": 4})],
                 id="target-moved-by-a-value"),
    pytest.param({"B1": 1, "A1": "=SUM(OFFSET(C1,0,0,B1,1))", "C1": "=D1", "C2": "=C1+D1", "C3": "=C2+D1", "D1": 1},
                 [(None, {"A1": 1}), ({"B1": 3}, {"A1": 6}), ({"D1": 2}, {"A1": 12})],
                 id="offset-grown-by-a-value"),
    pytest.param({"A1": '=INDIRECT("B"&D1)', "B1": '=INDIRECT("C"&D1)', "B2": '=INDIRECT("C"&D1)+1',
                  "C1": "=D1*10", "C2": "=D1*20", "D1": 1},
                 [(None, {"A1": 10}), ({"D1": 2}, {"A1": 41})],
                 id="chain-of-built-references"),
]


@pytest.mark.parametrize("cells, steps", EDITS)
def test_runs_after_edits_of_values_read_the_cells_computed(cells, steps):
    vm = vm_with(cells)
    for edits, want in steps:
        for address, v in (edits or {}).items():
            vm.set_cell(*a1(address), v)
        assert recalculated(vm) == ""
        assert values(vm, want) == want


def test_leaving_manual_calculation_computes_built_references_first():
    vm = vm_with({"A1": '=INDIRECT("C1")+0', "C1": "=D1*2", "D1": 1})
    vm.run("Sub Main()\nApplication.Calculation = xlCalculationManual\nRange(\"D1\").Value = 7\n"
           "Application.Calculation = xlCalculationAutomatic\nEnd Sub\n", "Main")
    assert values(vm, ["A1", "C1"]) == {"A1": 14, "C1": 14}


# Each case: the cells, how many lie on a circular reference, and values that
# do not depend on the order the loop's cells were computed in (a cell named
# as a value reads that cell's value times ten).
LOOPS = [
    pytest.param({"A1": '=INDIRECT("B1")', "B1": "=A1+1"}, 2, {}, id="two-cells"),
    pytest.param({"A1": '=INDIRECT("A1")+1'}, 1, {}, id="own-cell"),
    pytest.param({"E1": 3, "A2": "=SUM(OFFSET(A1,0,0,E1,1))"}, 1, {}, id="own-cell-in-a-rectangle"),
    pytest.param({"A1": "=B1+1", "B1": "=C1+1", "C1": '=INDIRECT("A"&1)'}, 3, {}, id="written-and-built"),
    pytest.param({"F1": "=G1", "G1": "=F1+1", "H1": '=INDIRECT("F1")*10'}, 2, {"H1": "F1"},
                 id="a-known-cycle-counted-once"),
    pytest.param({"A1": '=INDIRECT("B1")', "B1": "=A1+1", "C1": '=INDIRECT("A1")*10', "D1": "=2*3"}, 2,
                 {"C1": "A1", "D1": 6}, id="readers-of-a-loop-are-not-on-it"),
    pytest.param({"E1": 3, "A1": '=ROW(INDIRECT("A1:A3"))+COLUMN(OFFSET(A1,0,0,E1,1))',
                  "A2": '=FORMULATEXT(INDIRECT("A2"))', "A3": "=INDEX(OFFSET(A1,0,0,E1,1),1)"}, 0,
                 {"A1": 2, "A2": '=FORMULATEXT(INDIRECT("A2"))', "A3": 2}, id="bounds-are-no-loop"),
    pytest.param({"A1": '=INDIRECT("B1")', "B1": "=ROW(A1)+COLUMN(A1:B2)+LEN(FORMULATEXT(A1))"}, 0,
                 {"A1": 17, "B1": 17}, id="row-column-and-text-read-no-value"),
    pytest.param({"E1": 2, "B1": "=SUM(OFFSET($B$1,1,0,E1,1))", "B2": "=SUM(OFFSET($B$1,2,0,E1,1))", "B3": 1, "B4": 2},
                 0, {"B1": 4, "B2": 3}, id="offsets-from-one-anchor"),
    pytest.param({"B1": '=ROW(IF(TRUE,INDIRECT("C1")))+COLUMN(CHOOSE(1,INDIRECT("C1")))'
                        '+ROW(LET(x,1,INDIRECT("C1")))+ROW(IFERROR(1/0,INDIRECT("C1")))', "C1": "=B1+1"},
                 0, {"B1": 6, "C1": 7}, id="references-passed-on-read-only-where-they-lie"),
    pytest.param({"A5": "=IFERROR(SUM(OFFSET(B1,0,0,2000000,1)),5)", "B3": "=A5+1"}, 0, {"A5": 5, "B3": 6},
                 id="a-written-offset-past-the-sheet-reads-nothing"),
    pytest.param({"A1": "=B1+1", "B1": '=CELL("contents")'}, 2, {}, id="cell-without-a-reference-reads-a1"),
    pytest.param({"A1": "x", "A3": "x", "B1": 2, "B3": '=SUMIF(INDIRECT("A1:A5"),"x",B1:B5)'}, 1, {},
                 id="a-written-sum-range-over-its-own-cell-counted-by-the-order"),
    pytest.param({"A1": "x", "A3": "x", "B1": 2, "B3": '=SUMIF(INDIRECT("A1:A5"),"x",B1)'}, 1, {},
                 id="a-sum-range-shaped-at-run-time-over-its-own-cell"),
    # What finds a reference, or reads a LET name's cells, still closes a loop.
    pytest.param({"A1": "=ROW(INDEX(B1:B9,B2))", "B2": "=A1+1"}, 2, {}, id="the-position-index-reads"),
    pytest.param({"A1": '=CELL("contents",INDEX(B1:B3,2))', "B2": "=A1+1"}, 2, {}, id="contents-through-index"),
    pytest.param({"A1": "=LET(r,B1:B2,ROW(r)+SUM(r))", "B2": "=A1+1"}, 2, {}, id="a-let-name-summed-too"),
    # IFERROR passes its first argument on only when its value is no error.
    pytest.param({"A1": "=ROW(IFERROR(B1,C1))", "B1": "=A1+1"}, 2, {}, id="iferror-reads-its-first"),
    pytest.param({"A1": '=ROW(IFERROR(INDIRECT("B1"),C1))', "B1": "=A1+1"}, 2, {}, id="iferror-reads-its-first-built"),
]


@pytest.mark.parametrize("cells, circular, want", LOOPS)
def test_loops_through_built_references_are_circular_references(cells, circular, want):
    vm = vm_with(cells)
    message = recalculated(vm)
    assert circular_count(message) == circular, message
    assert all(vm.get_cell(*a1(address)) is not None for address in cells)
    got = values(vm, want)
    expected = {k: vm.get_cell(*a1(v)) * 10 if isinstance(v, str) and v in cells else v for k, v in want.items()}
    assert got == expected


def loaded(tmp_path, cells):
    """The cells written by a program that stores no values, loaded."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for address, v in cells.items():
        ws[address] = v
    wb.save(tmp_path / "cells.xlsx")
    return quarvid.load_workbook(str(tmp_path / "cells.xlsx"))


# A1 reads B5, whose formula asks only where a reference to A1 (or next to
# it) lies, given by a call: no loop, and one run gives A1 its value. C1
# holds 3 from a formula the (row, column) order puts after B5's readers.
@pytest.mark.parametrize("b5, want", [
    ("=ROW(OFFSET(A1,0,0))", 1),
    ('=CELL("row",A1)', 1),
    ('=CELL("address",A1)', "$A$1"),
    ("=ROW(INDEX(A1:A9,3))", 3),
    ("=COLUMN(INDEX(A1:E1,1,3))", 3),
    ("=ROW(IF(TRUE,A1,A2))", 1),
    ("=ROW(INDEX(A1:A9,C1))+COLUMN(OFFSET(A1,0,C1))", 3 + 4),
    ("=ROW(CHOOSE(2,A1,A4))+ROW(IFERROR(1/0,A1))+ROW(LET(x,1,A1))", 4 + 1 + 1),
    # IFERROR reads the value of a first argument naming one cell only: a
    # larger range it passes on unread.
    ("=ROW(IFERROR(A1:A3,0))+COLUMN(OFFSET(IFERROR(A1:B1,C1),0,1))", 1 + 2),
    # A LET name that only such functions read: they see no reference in it.
    ("=LET(x,A1,ROW(x))", 1),
    ("=LET(r,A1:A9,y,C1,ROW(r)+y)", 4),
])
def test_a_reference_a_call_gives_to_row_column_or_cell_is_no_loop(tmp_path, b5, want):
    vm = loaded(tmp_path, {"A1": '=B5&""', "B5": b5, "C1": "=D1+1", "D1": 2})
    assert recalculated(vm) == ""
    assert values(vm, ["A1", "B5"]) == {"A1": str(want), "B5": want}


def test_what_a_reference_reads_through_such_calls_still_orders(tmp_path):
    # Each formula reads a cell its (row, column) order puts after it.
    # CELL without a reference reads A1.
    vm = loaded(tmp_path, {"A1": "=SUM(INDEX(C1:C9,3))", "A2": "=ROW(C1)+C1", "A3": "=ROW(INDEX(C1:C9,C2))",
                           "A4": '=CELL("contents",C3)', "A5": '=CELL("contents")', "A6": "=LET(r,C1:C3,ROW(r)+SUM(r))",
                           "C1": "=D1*2", "C2": "=C1-1", "C3": "=C2*10", "D1": 2})
    assert recalculated(vm) == ""
    assert values(vm, ["A1", "A2", "A3", "A4", "A5", "A6"]) == {"A1": 30, "A2": 5, "A3": 3, "A4": 30, "A5": 30,
                                                                "A6": 1 + 4 + 3 + 30}


# SUMIF and AVERAGEIF sum the cells of the criteria range's shape from the
# sum range's top-left cell. Where the text does not say which cells those
# are (a range found by INDEX, IF, CHOOSE, OFFSET or INDIRECT, or a criteria
# range built at run time), they are computed before the formula all the
# same. B1 comes before the formulas of Z2:Z5 in the order of the cells.
@pytest.mark.parametrize("b1, want", [
    ('=SUMIF(A1:A5,"x",INDEX(Y1:Z1,2))', 15),
    ('=SUMIF(A1:A5,"x",IF(TRUE,Z1))', 15),
    ('=AVERAGEIF(A1:A5,"x",CHOOSE(1,Z1))', 3),
    ('=SUMIF(A1:A5,"x",OFFSET(Z1,0,0))', 15),
    ('=SUMIF(A1:A5,"x",INDIRECT("Z1"))', 15),
    ('=SUMIF(INDIRECT("A1:A5"),"x",Z1)', 15),
    ('=AVERAGEIF(OFFSET(A1,0,0,C1,1),"x",Z1)', 2),
])
def test_a_sum_range_shaped_at_run_time_is_computed_first(tmp_path, b1, want):
    cells = {**{f"A{r}": "x" for r in range(1, 6)}, "Z1": 1, **{f"Z{r}": "=ROW()" for r in range(2, 6)},
             "C1": 3, "B1": b1}
    vm = loaded(tmp_path, cells)
    assert recalculated(vm) == ""
    assert vm.get_cell(1, 2) == want


def test_random_sheets_of_references_read_only_for_where_they_lie_have_no_loop(tmp_path):
    # Formulas read values strictly below their own row, and look at where
    # references anywhere lie (through INDEX, OFFSET, IF, CHOOSE, IFERROR
    # (whose first argument it reads the value of), LET, SWITCH, IFS and
    # INDIRECT, or a LET name): the sheet holds no
    # loop, but many a formula looks at a cell that reads it. One run gives
    # the values a second one would, and no circular reference.
    rng = random.Random(53)
    rows, cols, letters = 40, 5, "ABCDE"

    def cell(lo, hi):
        return f"{rng.choice(letters)}{rng.randint(lo, hi)}"

    def rect(lo, hi):
        top = rng.randint(lo, hi - 2)
        return f"{rng.choice(letters)}{top}:{rng.choice(letters)}{top + 2}"

    def formula(r):
        below, anywhere = (lambda: cell(r + 1, rows)), (lambda: cell(1, rows))
        below_rect = lambda: rect(r + 1, rows) if r + 3 <= rows else below()  # noqa: E731
        small = lambda: f"(MOD(ABS(N({below()})),3)+1)"  # noqa: E731
        place = rng.choice([
            anywhere, lambda: rect(1, rows), lambda: f"INDEX({rect(1, rows)},{small()})",
            lambda: f"OFFSET({anywhere()},{small()}-1,0)", lambda: f"IF({below()}>0,{anywhere()},{anywhere()})",
            lambda: f"CHOOSE({small()},{anywhere()},{anywhere()},{anywhere()})",
            lambda: f"IFERROR({below()},{anywhere()})", lambda: f"LET(q,{below()},{anywhere()})",
            lambda: f"SWITCH({small()},1,{anywhere()},2,{anywhere()},{anywhere()})",
            lambda: f"IFS({below()}>5,{anywhere()},TRUE,{anywhere()})", lambda: f'INDIRECT("{anywhere()}")',
            lambda: f"INDEX(OFFSET({anywhere()},0,0,3,1),{small()})",
        ])
        terms = [rng.choice([
            below, lambda: f"ROW({place()})", lambda: f"COLUMN({place()})", lambda: f'CELL("row",{place()})',
            lambda: f'LEN(CELL("address",{place()}))', lambda: f"LEN(FORMULATEXT({place()}))*0",
            lambda: f"LET(x,{anywhere()},ROW(x))", lambda: f"LET(x,{below_rect()},ROW(x)+SUM(x))",
            lambda: f"LET(x,{rect(1, rows)},y,{below()},COLUMN(x)+y)",
            lambda: f"SUM(INDEX({below_rect()},{small()}))", lambda: f'SUMIF({below_rect()},">0",{below()})',
            lambda: f'SUMIF({below_rect()},">0",INDEX({below_rect()},1))', lambda: f"ROW({place()})*{below()}",
        ])() for _ in range(rng.randint(1, 3))]
        return "=MOD(" + "+".join(terms) + ",97)"

    for trial in range(10):
        cells = {}
        for r in range(1, rows + 1):
            for c in letters:
                cells[f"{c}{r}"] = rng.randint(0, 9) if r > rows - 3 or rng.random() < 0.15 else formula(r)
        vm = loaded(tmp_path, cells)
        assert recalculated(vm) == "", trial
        first = vm.get_range(f"A1:E{rows}")
        assert recalculated(vm) == ""
        assert vm.get_range(f"A1:E{rows}") == first, trial


# A LET name bound to a range holds that range: the functions that read many
# values see them all, and one that needs a reference reads it as the range
# written in the name's place. C1:C6 hold ROW()*E1, stale until E1 is set,
# and the run computes them before the formulas that read them, also through
# INDIRECT.
@pytest.mark.parametrize("formula, want", [
    ("=LET(r,C1:C6,SUM(r))", 21),
    ('=LET(r,INDIRECT("C1:C6"),SUM(r))', 21),
    ('=LET(r,INDIRECT("C1:C"&E2),SUM(r))', 6),
    ("=LET(r,C1:C6,COUNT(r)*100+MAX(r))", 606),
    ("=LET(r,OFFSET(C1,0,0,6,1),AVERAGE(r))", 3.5),
    ("=LET(r,IF(TRUE,C1:C6),MIN(r)+PRODUCT(r))", 721),
    ("=LET(r,C1:D3,COUNTA(r))", 3),
    ("=LET(r,C2,r*10)", 20),
    ("=LET(r,C1:C6,ROW(r))", 1),
    ("=LET(r,C1:C6,INDEX(r,2))", 2),
    ("=LET(r,C1:C6,OFFSET(r,1,0))", [2, 3, 4, 5, 6, 0]),
    ("=LET(r,C1:C6,ROW(r)+SUM(r))", 22),
    ('=LET(r,C1:C6,COUNTIF(r,">3")*10+SUMIF(r,"<3"))', 33),
    ("=LET(r,C1:C6,LET(r,C1:C2,SUM(r))*100+SUM(r))", 321),
])
def test_a_let_name_bound_to_a_range_holds_its_cells(formula, want):
    cells = {f"C{r}": f"=ROW()*$E$1" for r in range(1, 7)}
    vm = vm_with({**cells, "A1": formula, "E1": 0, "E2": 3})
    vm.set_cell(1, 5, 1)
    assert recalculated(vm) == ""
    assert vm.get_cell(1, 1) == want


# A name reads its cells where it is used, never when it is bound: as its
# value more cells than a formula may read are refused before they are read,
# while what reads only where it lies, or only the cells stored, reads no more.
def test_a_let_name_bound_to_more_cells_than_a_formula_may_read_is_refused_where_its_value_is_wanted(tmp_path):
    whole_sheet = 'LET(r,INDIRECT("A1:XFD1048576"),{})'
    for result, want in [("1", 1), ("ROW(r)+COLUMN(r)", 2), ("SUM(r)", 0)]:
        vm = quarvid.Vm()
        vm.set_cell_formula(2, 2, "=" + whole_sheet.format(result))
        assert vm.get_cell(2, 2) == want, result
    formula = "=" + whole_sheet.format("r")
    vm = quarvid.Vm()
    with pytest.raises(MemoryError, match="maximum is 1,000,000"):
        vm.set_cell_formula(1, 1, formula)
    assert vm.get_cell(1, 1) is None
    vm = loaded(tmp_path, {"A1": formula})
    assert "1 formula cell (A1) reads or makes more than 1,000,000 values" in recalculated(vm)
    assert vm.get_cell(1, 1) == VALUE


@pytest.mark.parametrize("cells, named", [
    pytest.param({"E5": "=D5+1", "D5": "=E5", "B1": "=A1+1", "A1": '=INDIRECT("B1")', "C1": "=A1*2"},
                 "4 formula cells (A1, B1, D5, E5) lie", id="found-by-the-order-and-by-the-run"),
    pytest.param({**{f"A{r}": f"=A{r + 1}" for r in range(1, 7)}, "A7": '=INDIRECT("A1")+1'},
                 "7 formula cells (A1, A2, A3, A4, A5, ...) lie", id="the-first-five-of-a-long-loop"),
    pytest.param({"C3": '=INDIRECT("C3")+1'}, "1 formula cell (C3) lies", id="its-own-cell"),
])
def test_the_circular_warning_names_the_first_cells_on_a_loop(cells, named):
    message = recalculated(vm_with(cells))
    assert named + " on a circular reference" in message, message


def test_one_bad_cell_never_stops_the_run(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    cells = {"A1": '=INDIRECT("B"&D1)+1', "B1": "=IF(D1=1,ABS(),0)", "B2": '=INDIRECT("no such place")',
             "A2": '=INDIRECT("B2")', "A3": '=INDIRECT("C1")*2', "C1": "=D1+1", "D1": 1,
             "A4": '=INDIRECT("E1")+1', "E1": "=ABS()"}
    for address, v in cells.items():
        ws[address] = v
    wb.save(tmp_path / "bad.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "bad.xlsx"))
    # B1 entered while its evaluation does not reach the wrong count: a run
    # that reaches it shows #VALUE!; E1, loaded, keeps its (empty) value.
    vm.set_cell(1, 4, 0)
    vm.set_cell_formula(1, 2, cells["B1"])
    vm.set_cell(1, 4, 1)
    message = recalculated(vm)
    assert "1 formula cell (B1) could not be evaluated" in message
    assert "1 formula cell (E1) kept its previous value" in message
    assert values(vm, ["A1", "B1", "A2", "A3", "A4", "E1"]) == {
        "A1": VALUE, "B1": VALUE, "A2": REF, "A3": 4, "A4": 1, "E1": None}


def test_long_chains_and_loops_of_built_references():
    n = 100_000
    # Each formula reads the one below it: the order knows nothing of it.
    cells = {f"A{r}": f'=INDIRECT("A"&(ROW()+1))+1' for r in range(1, n + 1)}
    cells[f"A{n + 1}"] = 0
    vm = vm_with(cells)
    assert recalculated(vm) == ""
    assert (vm.get_cell(1, 1), vm.get_cell(n // 2, 1)) == (n, n - n // 2 + 1)
    vm.set_cell(n + 1, 1, 5)
    assert recalculated(vm) == ""
    assert vm.get_cell(1, 1) == n + 5
    # The last formula reads the first: one loop through every cell.
    vm.set_cell_formula(n + 1, 1, "=INDIRECT(\"A1\")")
    assert circular_count(recalculated(vm)) == n + 1


def test_random_sheets_of_built_references_reach_their_fixpoint_in_one_run():
    # Formulas read cells strictly below their own row, written and built in
    # every way, so the sheet holds no loop and its (row, column) order is
    # the wrong one.
    rng = random.Random(11)
    rows, cols = 120, 6
    letters = "ABCDEF"
    cells = {}
    for r in range(1, rows + 1):
        for c in range(cols):
            address = f"{letters[c]}{r}"
            if r > rows - 3 or rng.random() < 0.2:
                cells[address] = rng.randint(0, 9)
                continue
            terms = []
            for _ in range(rng.randint(1, 3)):
                row = rng.randint(r + 1, rows)
                col = letters[rng.randrange(cols)]
                height = rng.randint(1, rows - row + 1)
                terms.append(rng.choice([
                    f"{col}{row}",
                    f'INDIRECT("{col}"&{row})',
                    f'SUM(INDIRECT("{col}{row}:{col}"&{row + height - 1}))',
                    f"SUM(OFFSET({col}$1,{row}-1,0,{height},1))",
                    f"INDEX(OFFSET({col}$1,0,0,{rows}*1,1),{row})",
                    f'SUMIF(INDIRECT("{col}{row}:{col}{rows}"),">4")',
                ]))
            cells[address] = "=MOD(" + "+".join(terms) + ",1000)"
    vm = vm_with(cells)
    # Stored bottom-up, the formulas hold right values: new numbers make
    # every one of them stale.
    for address, v in cells.items():
        if isinstance(v, int):
            vm.set_cell(*a1(address), v + 1)
    assert recalculated(vm) == ""
    first = vm.get_range(f"A1:F{rows}")
    assert recalculated(vm) == ""
    assert vm.get_range(f"A1:F{rows}") == first


def test_formulas_that_each_miss_the_same_long_run_need_no_memory_for_each_miss():
    # Each formula reads the one below it and a column of formulas the order
    # puts after it, both through INDIRECT, so every try misses that whole
    # column again. The run must hold what the formulas need, not a miss per
    # formula and cell of the column (some 70 MB here).
    script = LIMIT + """
n = 3000
vm = quarvid.Vm()
formulas = {}
for r in range(1, n + 1):
    formulas[(r, 1)] = f'=INDIRECT("A"&(ROW()+1))+COUNT(INDIRECT("B1:B{n}"))'
    formulas[(r, 2)] = "=ROW()"
vm.set_cell_formula_batch(formulas)
limited()
vm.recalculate()
print(vm.get_cell(1, 1), vm.get_cell(n, 1))
"""
    done = subprocess.run([sys.executable, "-c", script, "", str(24 << 20)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(3000 * 3000), "3000"]


def test_ctrl_c_stops_a_recalculation_and_a_later_one_completes_the_sheet(tmp_path):
    # Each of n formulas in B sums the n formulas of C through INDIRECT: a
    # run of several seconds. (The range takes in the empty column D too, so
    # that each sum walks its cells: a one-column range is read through the
    # column's kept numbers, and the run would be over before the Ctrl-C.) Ctrl-C comes from another process, as a
    # terminal sends it, a second into the run, to a child process that
    # handles SIGINT in the default way (a test run in the background may
    # start with it ignored).
    n = 16_000
    wb = openpyxl.Workbook()
    ws = wb.active
    for i in range(1, n + 1):
        ws.cell(i, 1, i)
        ws.cell(i, 2, f'=SUM(INDIRECT("C1:D{n}"))+{i}')
        ws.cell(i, 3, f"=A{i}*2")
    path = tmp_path / "slow.xlsx"
    wb.save(path)
    script = f"""
import json, signal, sys, warnings
import quarvid
signal.signal(signal.SIGINT, signal.default_int_handler)
vm = quarvid.load_workbook(sys.argv[1])
print("ready", flush=True)
try:
    vm.recalculate()
    stopped = False
except KeyboardInterrupt:
    stopped = True
n = {n}
total = n * (n + 1)
def state():
    b = [vm.get_cell(r, 2) for r in range(1, n + 1)]
    c = [vm.get_cell(r, 3) for r in range(1, n + 1)]
    return {{"computed": sum(v is not None for v in b + c),
            "wrong": sum(v not in (None, total + r) for r, v in enumerate(b, 1)) +
                     sum(v not in (None, 2 * r) for r, v in enumerate(c, 1))}}
after_stop = state()
with warnings.catch_warnings():
    warnings.simplefilter("error")
    vm.recalculate()
print(json.dumps({{"stopped": stopped, "after_stop": after_stop, "after_next_run": state()}}))
"""
    child = subprocess.Popen([sys.executable, "-c", script, str(path)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([child.stdout], [], [], 120)
        assert ready and child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(1)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    result = json.loads(out)
    # Stopped part way: some cells have their new values, none a wrong one.
    assert result["stopped"]
    assert 0 < result["after_stop"]["computed"] < 2 * n
    assert result["after_stop"]["wrong"] == 0
    assert result["after_next_run"] == {"computed": 2 * n, "wrong": 0}
