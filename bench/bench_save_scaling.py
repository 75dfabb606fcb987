"""The cost of a save per cell as the sheet grows: 100,000, 1,000,000 and
5,000,000 cells of bench_save.py's shape (10 columns: numbers, texts,
booleans, one formula per row), quarvid against rustpy-xlsxwriter.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_save_scaling.py [--cells 100000 1000000 5000000] [--rounds 2]

A benchmark, not a test. Each save runs in a fresh process (bench_save.py's
child), only the save timed. The figures: nanoseconds per cell for each
writer, each size's cost per cell over the smallest size's (1.00: flat), and
rustpy-xlsxwriter's time over quarvid's.
"""
import argparse
import os
import tempfile

from bench_save import COLUMNS, measure
from fresh_process import load_average
from peers import require

WRITERS = ("quarvid", "rustpy-xlsxwriter")


def main():
    require("rustpy_xlsxwriter")
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=int, nargs="+", default=[100_000, 1_000_000, 5_000_000])
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    print(f"save cost per cell, {COLUMNS} columns; {load_average()}")
    best = {}
    with tempfile.TemporaryDirectory() as tmp:
        for cells in args.cells:
            rows = cells // COLUMNS
            for name in WRITERS:
                path = os.path.join(tmp, name + ".xlsx")
                best[name, cells] = min(measure(name, rows, path)["seconds"] for _ in range(args.rounds))
    first = args.cells[0]
    print(f"{'cells':>10} " + " ".join(f"{n + ' ns/cell':>24} {'vs ' + format(first, ','):>12}" for n in WRITERS)
          + f" {'rustpy / quarvid':>17}")
    for cells in args.cells:
        line = f"{cells:>10,} "
        for name in WRITERS:
            per_cell = best[name, cells] / cells * 1e9
            line += f"{per_cell:24.1f} {per_cell / (best[name, first] / first * 1e9):12.2f} "
        line += f"{best['rustpy-xlsxwriter', cells] / best['quarvid', cells]:17.2f}"
        print(line)
    print(load_average())


if __name__ == "__main__":
    main()
