"""Insert 10 rows at the top of a 1,000,000-cell sheet holding 100,000
formulas and delete them again, quarvid against openpyxl in memory; or, with
--sort, sort a range against pandas.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_structure.py [--rows 10000] [--cols 100] [--every 10]
    PYTHONPATH=build/rel .venv/bin/python bench/bench_structure.py --sort [--sort-rows 100000] [--rounds 5]

`--every n` puts formulas in one column of n (10: a tenth of the cells;
`--rows 100000 --cols 20 --every 2` is a sheet of a million formulas).

A benchmark, not a test: it prints the seconds of each step and how many
times faster quarvid is than openpyxl (openpyxl time / quarvid time).
openpyxl's insert_rows and delete_rows move the values only (its formulas
keep their text); quarvid also rewrites every formula that refers to the
sheet and moves the side tables, so the ratio understates the work done.

--sort: a range of --sort-rows rows by six columns (a text key of mixed case,
a number key, and four columns of numbers and texts) is sorted by its text
key and by its number key: quarvid's sort_range (the sort step alone, the
cells written beforehand) against pandas' DataFrame.sort_values on the same
data (the frame built beforehand; its default sort, and the stable one,
which is what sort_range is). Each measurement runs in a fresh process,
`--rounds` times; the ratio is pandas time / quarvid time, and the machine's
load average is printed with the figures.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from peers import require

require("openpyxl", "pandas")

import openpyxl  # noqa: E402
from openpyxl.utils import get_column_letter  # noqa: E402

import quarvid  # noqa: E402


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


# ---- sorting a range, against pandas -------------------------------------------

WORDS = ("Alpha", "beta", "GAMMA", "delta", "Epsilon", "zeta", "Eta", "THETA")


def sort_rows(n):
    """n rows: a text key, a number key, then numbers and texts."""
    return [[f"{WORDS[r % len(WORDS)]} {(r * 7919) % n}", ((r * 104729) % 1000003) / 7.0, r, f"item {r}",
             r * 0.5, (r * 31) % 1000] for r in range(n)]


SORT_KEYS = {"text": 0, "number": 1}


def sort_child(side, key, n):
    """One measurement in this (fresh) process; prints its seconds as JSON."""
    rows = sort_rows(n)
    col = SORT_KEYS[key]
    if side == "quarvid":
        vm = quarvid.Vm()
        vm.set_range(f"A1:F{n}", rows)
        seconds, _ = timed(lambda: vm.sort_range(f"A1:F{n}", col + 1))
        keys = [row[0] for row in vm.get_range(f"{'AB'[col]}1:{'AB'[col]}{n}")]
        expected = sorted((row[col] for row in rows), key=(str.lower if key == "text" else None))
        assert keys == expected
    else:
        import pandas as pd  # noqa: PLC0415 - only this side needs it
        frame = pd.DataFrame(rows, columns=list("ABCDEF"))
        kind = "stable" if side == "pandas-stable" else "quicksort"
        seconds, _ = timed(lambda: frame.sort_values("AB"[col], kind=kind))
    print(json.dumps({"seconds": seconds}))


def bench_sort(args):
    def run(side, key):
        out = subprocess.run([sys.executable, __file__, "--sort-child", side, key, str(args.sort_rows)],
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out.strip().splitlines()[-1])["seconds"]

    print(f"sort_range of {args.sort_rows:,} rows x 6 columns against pandas sort_values, "
          f"{args.rounds} rounds, each side in a fresh process")
    print(f"load average before: {os.getloadavg()[0]:.1f} ({os.cpu_count()} cores)")
    for key in SORT_KEYS:
        ratios, stable_ratios = [], []
        for i in range(args.rounds):
            tq, tp, ts = run("quarvid", key), run("pandas", key), run("pandas-stable", key)
            ratios.append(tp / tq)
            stable_ratios.append(ts / tq)
            print(f"  {key} key, round {i + 1}: quarvid {tq * 1e3:7.1f} ms, pandas {tp * 1e3:7.1f} ms "
                  f"(stable {ts * 1e3:7.1f} ms) -> quarvid {ratios[-1]:5.2f}x ({stable_ratios[-1]:5.2f}x stable)",
                  flush=True)
        print(f"{key} key: median quarvid {statistics.median(ratios):.2f}x pandas sort_values, "
              f"{statistics.median(stable_ratios):.2f}x its stable sort")
    print(f"load average after: {os.getloadavg()[0]:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--cols", type=int, default=100)
    parser.add_argument("--every", type=int, default=10)
    parser.add_argument("--sort", action="store_true", help="sort a range against pandas instead")
    parser.add_argument("--sort-rows", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sort-child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.sort_child:
        side, key, n = args.sort_child
        sort_child(side, key, int(n))
        return
    if args.sort:
        bench_sort(args)
        return
    values, formulas = make_sheet(args.rows, args.cols, args.every)
    print(f"{args.rows * args.cols:,} cells, {len(formulas):,} formulas")
    q = bench_quarvid(values, formulas, args.rows, args.cols)
    o = bench_openpyxl(values, formulas, args.rows, args.cols)
    for name, tq, to in zip(("insert 10 rows at 1", "delete them again"), q, o):
        print(f"{name:22} quarvid {tq:8.3f}s  openpyxl {to:8.3f}s  ratio {to / tq:6.1f}x")


if __name__ == "__main__":
    main()
