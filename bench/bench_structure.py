"""Insert 10 rows at the top of a 1,000,000-cell sheet holding 100,000
formulas and delete them again, quarvid against openpyxl in memory.

    PYTHONPATH=build/dev .venv/bin/python bench/bench_structure.py [--rows 10000] [--cols 100] [--every 10]

`--every n` puts formulas in one column of n (10: a tenth of the cells;
`--rows 100000 --cols 20 --every 2` is a sheet of a million formulas).

A benchmark, not a test: it prints the seconds of each step and how many
times faster quarvid is than openpyxl (openpyxl time / quarvid time).
openpyxl's insert_rows and delete_rows move the values only (its formulas
keep their text); quarvid also rewrites every formula that refers to the
sheet and moves the side tables, so the ratio understates the work done.
"""
import argparse
import time

import openpyxl
from openpyxl.utils import get_column_letter

import quarvid


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def make_sheet(rows, cols, every):
    """Values everywhere but every `every`-th column, which holds formulas on
    the cells to their left (one or two)."""
    values = [[None if c % every == every - 1 else r * cols + c for c in range(cols)] for r in range(rows)]
    formulas = {}
    for r in range(1, rows + 1):
        for c in range(every, cols + 1, every):
            left = f"{get_column_letter(c - 1)}{r}"
            formulas[(r, c)] = f"={get_column_letter(c - 2)}{r}+{left}" if c > 2 else f"={left}*2"
    return values, formulas


def bench_quarvid(values, formulas, rows, cols):
    vm = quarvid.Vm()
    vm.set_range(f"A1:{get_column_letter(cols)}{rows}", values)
    vm.set_cell_formula_batch(formulas)
    before = vm.get_cell(rows, 1)
    t_insert, _ = timed(lambda: vm.insert_rows(1, 10))
    assert vm.get_cell(rows + 10, 1) == before and vm.get_cell(1, 1) is None
    t_delete, _ = timed(lambda: vm.delete_rows(1, 10))
    assert vm.get_cell(rows, 1) == before
    return t_insert, t_delete


def bench_openpyxl(values, formulas, rows, cols):
    wb = openpyxl.Workbook()
    ws = wb.active
    for row in values:
        ws.append(row)
    for (r, c), text in formulas.items():
        ws.cell(r, c, text)
    before = ws.cell(rows, 1).value
    t_insert, _ = timed(lambda: ws.insert_rows(1, 10))
    assert ws.cell(rows + 10, 1).value == before
    t_delete, _ = timed(lambda: ws.delete_rows(1, 10))
    assert ws.cell(rows, 1).value == before
    return t_insert, t_delete


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--cols", type=int, default=100)
    parser.add_argument("--every", type=int, default=10)
    args = parser.parse_args()
    values, formulas = make_sheet(args.rows, args.cols, args.every)
    print(f"{args.rows * args.cols:,} cells, {len(formulas):,} formulas")
    q = bench_quarvid(values, formulas, args.rows, args.cols)
    o = bench_openpyxl(values, formulas, args.rows, args.cols)
    for name, tq, to in zip(("insert 10 rows at 1", "delete them again"), q, o):
        print(f"{name:22} quarvid {tq:8.3f}s  openpyxl {to:8.3f}s  ratio {to / tq:6.1f}x")


if __name__ == "__main__":
    main()
