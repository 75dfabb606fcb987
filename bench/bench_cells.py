"""Write and read back 1,000,000 cells, quarvid against openpyxl in memory.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_cells.py [--side 1000]

A benchmark, not a test: it prints the seconds of each step and how many
times faster quarvid is than openpyxl (openpyxl time / quarvid time).
"""
import argparse
import time

from peers import require

require("openpyxl")

import openpyxl  # noqa: E402
from openpyxl.utils import get_column_letter  # noqa: E402

import quarvid  # noqa: E402


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def make_rows(side):
    # Mixed kinds, as real sheets have: numbers, floats and short texts.
    return [[(r * side + c) if c % 3 == 0 else (r + c * 0.5) if c % 3 == 1 else f"t{c}"
             for c in range(side)] for r in range(side)]


def bench_quarvid(rows, side):
    addr = f"A1:{get_column_letter(side)}{side}"
    vm = quarvid.Vm()
    t_set_range, _ = timed(lambda: vm.set_range(addr, rows))
    t_get_range, back = timed(lambda: vm.get_range(addr))
    assert back == rows

    vm = quarvid.Vm()

    def set_cells():
        set_cell = vm.set_cell
        for r, row in enumerate(rows, 1):
            for c, v in enumerate(row, 1):
                set_cell(r, c, v)

    def get_cells():
        get_cell = vm.get_cell
        return [[get_cell(r, c) for c in range(1, side + 1)] for r in range(1, side + 1)]

    t_set_cell, _ = timed(set_cells)
    t_get_cell, back = timed(get_cells)
    assert back == rows
    return t_set_range, t_get_range, t_set_cell, t_get_cell


def bench_openpyxl(rows, side):
    wb = openpyxl.Workbook()
    ws = wb.active

    def append_rows():
        for row in rows:
            ws.append(row)

    t_set_range, _ = timed(append_rows)
    t_get_range, back = timed(lambda: [list(r) for r in ws.iter_rows(
        min_row=1, max_row=side, max_col=side, values_only=True)])
    assert back == rows

    wb = openpyxl.Workbook()
    ws = wb.active

    def set_cells():
        cell = ws.cell
        for r, row in enumerate(rows, 1):
            for c, v in enumerate(row, 1):
                cell(row=r, column=c, value=v)

    def get_cells():
        cell = ws.cell
        return [[cell(row=r, column=c).value for c in range(1, side + 1)]
                for r in range(1, side + 1)]

    t_set_cell, _ = timed(set_cells)
    t_get_cell, back = timed(get_cells)
    assert back == rows
    return t_set_range, t_get_range, t_set_cell, t_get_cell


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=1000, help="square side: side*side cells")
    side = parser.parse_args().side
    rows = make_rows(side)
    q = bench_quarvid(rows, side)
    o = bench_openpyxl(rows, side)
    names = ["write block (set_range / append)", "read block (get_range / iter_rows)",
             "write cell by cell (set_cell / ws.cell)", "read cell by cell (get_cell / ws.cell)"]
    print(f"{side * side:,} cells")
    print(f"{'step':44} {'quarvid s':>10} {'openpyxl s':>11} {'ratio':>7}")
    for name, tq, to in zip(names, q, o):
        print(f"{name:44} {tq:10.3f} {to:11.3f} {to / tq:6.1f}x")


if __name__ == "__main__":
    main()
