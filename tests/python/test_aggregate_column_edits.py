"""Plain aggregates over long one-column ranges stay right through every
kind of edit.

SUM, AVERAGE, COUNT, MAX and their kind read a column of 64 rows or more
through numbers the sheet keeps of it between calls, patched as its values
change and dropped when cells move. A kept column that missed an edit
would give a stale answer, so each step here edits the data by one kind of
write (cells, ranges and clears, formulas and batches, rows inserted and
deleted, columns inserted and deleted, cells moved and sorted, merges,
styles, macros writing, copying, pasting, clearing, deleting and inserting
rows, a copy of the sheet, sheets moved, renamed and deleted, a save and
load, a value far below),
changes the cells a third of one column's formulas read, then
recalculates and enters a few formulas alone, and compares every
aggregate over a data column with the same aggregate over that column and
the empty column beside it: a range of two columns is read from the
stored cells, in the same order, so the two agree to the bit.
"""
import math
import os
import random

import pytest

import quarvid

E = quarvid.ExcelError
ERRORS = ["#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA", "#SPILL!",
          "#CONNECT!", "#BLOCKED!", "#UNKNOWN!", "#FIELD!", "#CALC!", "#BUSY!"]
N = 300
DATA = ["A", "C", "E"]  # B, D and F stay empty
NEIGHBOUR = {"A": "B", "C": "D", "E": "F"}
FIRST_FORMULA_COL = 8  # H, and its oracle in I
ENTERED_COL = 11  # K, and its oracle in L


def pairs(x):
    """(formula over column x, the same over x and its empty neighbour)."""
    y = NEIGHBOUR[x]
    out = []

    def pair(text, oracle=None):
        out.append((text.format(x=x, y=x), (oracle or text).format(x=x, y=y)))

    pair("=SUM({x}1:{y}" + str(N) + ")")
    pair("=SUM({x}" + str(N) + ":{y}1)")
    pair("=AVERAGE({x}2:{y}" + str(N) + ")")
    pair("=COUNT({x}1:{y}" + str(N) + ")")
    pair("=COUNTA({x}1:{y}" + str(N) + ")")
    pair("=COUNTBLANK({x}1:{x}" + str(N + 50) + ")",
         "=COUNTBLANK({x}1:{y}" + str(N + 50) + ")-COUNTBLANK({y}1:{y}" + str(N + 50) + ")")
    pair("=MAX({x}1:{y}" + str(N) + ")")
    pair("=MIN({x}5:{y}" + str(N) + ")")
    pair("=MEDIAN({x}1:{y}" + str(N) + ")")
    pair("=STDEV({x}1:{y}" + str(N) + ")")
    pair("=PRODUCT({x}1:{y}80)")
    pair("=LARGE({x}1:{y}" + str(N) + ",3)")
    pair("=SUBTOTAL(9,{x}1:{y}" + str(N) + ")")
    pair("=VAR({x}1:{y}" + str(N) + ")")
    pair("=SMALL({x}1:{y}" + str(N) + ",2)")
    pair("=PERCENTILE({x}1:{y}" + str(N) + ",0.3)")
    pair("=RANK({x}7,{x}1:{y}" + str(N) + ")")
    pair("=PERCENTRANK({x}1:{y}" + str(N) + ",{x}9)")
    pair("=SUMPRODUCT({x}1:{y}" + str(N) + ",{x}1:{y}" + str(N) + ")")
    for fn in (1, 4, 5, 9, 12):
        pair(f"=AGGREGATE({fn},4,{{x}}1:{{y}}" + str(N) + ")")
    pair("=AGGREGATE(6,4,{x}1:{y}80)")
    pair("=AGGREGATE(14,4,{x}1:{y}" + str(N) + ",3)")
    pair("=AGGREGATE(16,4,{x}1:{y}" + str(N) + ",0.7)")
    pair("=AGGREGATE(9,4,{x}1:{y}" + str(N) + ",{x}10:{y}200)")
    pair("=SUM({x}1:{y}1048576)")
    pair("=MAX({x}1:{y}1048576)")
    pair("=SUM(OFFSET({x}1,0,0," + str(N) + ",1))", "=SUM(OFFSET({x}1,0,0," + str(N) + ",2))")
    for r in range(64, N + 1, 59):
        pair("=SUM($" + x + "$1:{y}" + str(r) + ")")
        pair("=MAX($" + x + "$2:{y}" + str(r) + ")")
    return out


def value(rng):
    k = rng.randrange(16)
    if k < 5:
        return rng.choice([rng.randint(-500, 500), rng.uniform(-1e3, 1e3)])
    if k == 5:
        return rng.choice([-0.0, 0.0, 5e-324, 1e308, -1e308, 0.1, 1e15 + 0.25, float("inf")])
    if k == 6:
        return rng.choice(["x", "12", "", " "])
    if k == 7:
        return rng.random() < 0.5
    if k == 8:
        return None
    if k == 9:
        return E(rng.choice(ERRORS)) if rng.random() < 0.3 else rng.randint(0, 9)
    return rng.uniform(-100, 100)


def data_formula(rng, r):
    return rng.choice([f"=G{r}*2+{r}", f"=DATE(2020,1,{r % 28 + 1})", "=1/0", '=""', "=NA()", "=TRUE()",
                       '="t"', "=ROW()*0.5", "=SEQUENCE(3)", f"={rng.choice(DATA)}{max(r - 1, 1)}+1",
                       "=RAND()"])


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return a.hex() == b.hex() or (math.isnan(a) and math.isnan(b))
    return type(a) is type(b) and a == b


class Book:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.vm = quarvid.Vm()
        for x in DATA:
            self.vm.set_range(f"{x}1:{x}{N}", [[value(self.rng)] for _ in range(N)])
        # Every third row of E computed from G, which each step changes: the
        # recalculation stores E's new values before the aggregates read them.
        self.vm.set_range(f"G1:G{N}", [[self.rng.uniform(-50, 50)] for _ in range(N)])
        self.vm.set_cell_formula_batch({(r, 5): f"=G{r}*2" for r in range(1, N + 1, 3)})
        self.formulas = {}  # (row, col) of the kept formula -> (row, col) of its oracle
        row = 1
        for x in DATA:
            for kept, oracle in pairs(x):
                self.vm.set_cell_formula(row, FIRST_FORMULA_COL, kept)
                self.vm.set_cell_formula(row, FIRST_FORMULA_COL + 1, oracle)
                row += 1

    def check(self, step):
        vm = self.vm
        for _ in range(5):
            vm.set_cell(self.rng.randint(1, N), 7, self.rng.choice([self.rng.uniform(-50, 50), "g", None]))
        vm.recalculate()
        cells = vm.cells()
        wrong = []
        for (row, col), kept in cells.items():
            if col == FIRST_FORMULA_COL and not same(kept, cells.get((row, col + 1))):
                wrong.append((row, kept, cells.get((row, col + 1))))
        assert not wrong, f"after {step}: {wrong[:4]}"
        # A few entered alone, each with its oracle, right after the
        # recalculation kept what it read.
        chosen = self.rng.sample([p for x in DATA for p in pairs(x)], 6)
        for i, (kept, oracle) in enumerate(chosen, 1):
            vm.set_cell_formula(i, ENTERED_COL, kept)
            vm.set_cell_formula(i, ENTERED_COL + 1, oracle)
            got, want = vm.get_cell(i, ENTERED_COL), vm.get_cell(i, ENTERED_COL + 1)
            assert same(got, want), f"after {step}, {kept} entered alone: {got!r}, {oracle} gives {want!r}"
        vm.set_range(f"K1:L{len(chosen)}", [[None, None]] * len(chosen))


def step(book, tmp_path):
    vm, rng = book.vm, book.rng
    x = rng.choice(DATA)
    col = ord(x) - 64
    r = rng.randint(1, N)
    k = rng.randrange(23)
    if k < 4:
        vm.set_cell(r, col, value(rng))
        return "a cell written"
    if k == 4:
        vm.set_cell_formula(r, col, data_formula(rng, r))
        return "a formula entered into the column"
    if k == 5:
        h = rng.randint(1, 80)
        vm.set_range(f"{x}{r}:{x}{r + h - 1}", [[value(rng)] for _ in range(h)])
        return "a range written"
    if k == 6:
        h = rng.randint(1, 80)
        vm.set_range(f"{x}{r}:{x}{r + h - 1}", [[None]] * h)
        return "a range cleared"
    if k == 7:
        vm.set_cell_formula_batch({(rng.randint(1, N), ord(rng.choice(DATA)) - 64): data_formula(rng, r)
                                   for _ in range(6)})
        return "a batch entered into the columns"
    if k == 8:
        vm.insert_rows(rng.randint(1, N), rng.randint(1, 5))
        return "rows inserted"
    if k == 9:
        vm.delete_rows(rng.randint(1, N), rng.randint(1, 5))
        return "rows deleted"
    if k == 10:
        # Two columns right or left keeps the data in A, C, E (or G).
        first, to = rng.randint(1, N - 40), rng.choice([0, 2] if x == "A" else [0, 2, -2])
        try:
            vm.move_range(f"{x}{first}:{x}{first + 30}", rows=rng.randint(-20, 40), cols=to)
        except ValueError:
            pass  # a move that would cut a formula's range is refused, changing nothing
        return "cells moved"
    if k == 11:
        try:
            vm.sort_range(f"A1:F{N}", rng.choice([1, 3, 5]), descending=rng.random() < 0.5)
        except ValueError:
            pass
        return "rows sorted"
    if k == 12:
        vm.merge_cells(f"{x}{r}:{x}{r + 3}")
        vm.unmerge_cells(f"{x}{r}:{x}{r + 3}")
        return "cells merged"
    if k == 13:
        vm.set_style(f"{x}{r}:{x}{r + 20}", font={"bold": True})
        return "cells styled"
    if k == 14:
        other = rng.choice(DATA)
        vm.run(f'Sub M()\nRange("{x}{r}:{x}{r + 15}").Value = {rng.randint(-9, 9)}\n'
               f'Cells({r + 3}, {col}).Value = "s"\n'
               f'Range("{x}{r}:{x}{r + 20}").Copy Destination:=Range("{other}{rng.randint(1, N)}")\n'
               f'Range("{other}{r}:{other}{r + 10}").ClearContents\n'
               f'Dim i\nFor i = 1 To 30\nCells({r} + i, {col}).Value = i * 1.1\nNext\nEnd Sub\n', "M")
        return "a macro writing, copying and clearing"
    if k == 15:
        name = f"S{len(vm.sheet_names())}"
        vm.copy_sheet(vm.active_sheet(), name)
        vm.set_sheet(name)
        return "the sheet copied"
    if k == 16:
        path = os.path.join(tmp_path, "book.xlsx")
        name = vm.active_sheet()
        vm.save_workbook(path)
        book.vm = quarvid.load_workbook(path, sheet=name)
        return "saved and loaded"
    if k == 17:
        vm.set_cell(rng.choice([1_000, 70_000, 1_000_000]), col, value(rng))
        return "a value far below"
    if k == 19:
        other = rng.choice(DATA)
        vm.run(f'Sub M()\nRange("A{r}").EntireRow.Delete\nRange("A{rng.randint(1, N)}").Insert\n'
               f'Range("{x}{r}:{x}{r + 12}").Copy\nApplication.CutCopyMode = True\n'
               f'Range("{other}{rng.randint(1, N)}").PasteSpecial\nEnd Sub\n', "M")
        return "a macro deleting and inserting rows, copying and pasting"
    if k == 20:
        # Read between, so that the columns are kept at their shifted places.
        vm.insert_cols(1, 2)
        vm.recalculate()
        vm.delete_cols(1, 2)
        return "columns inserted and deleted"
    if k == 21:
        name = vm.active_sheet()
        vm.copy_sheet(name, name + "c")
        vm.move_sheet(name + "c", 0)
        vm.rename_sheet(name, name[:-1] if name.endswith("r") else name + "r")
        vm.delete_sheet(name + "c")
        return "sheets copied, moved, renamed and deleted"
    vm.set_cell(rng.choice([1_000, 70_000, 1_000_000]), col, None)
    return "a value far below cleared"


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_aggregates_over_kept_columns_follow_every_edit(seed, tmp_path):
    book = Book(seed)
    book.check("the first recalculation")
    for n in range(40):
        what = step(book, tmp_path)
        book.check(f"step {n}: {what}")
