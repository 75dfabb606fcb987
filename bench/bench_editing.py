"""An equality filter over a 1,000,000-row table, and styling a 100,000-cell range.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_editing.py [--rows 1000000]

A benchmark, not a test: it prints the seconds of each step.
"""
import argparse
import time

from peers import require

require()

import quarvid  # noqa: E402


def timed(label, fn):
    start = time.perf_counter()
    result = fn()
    print(f"{label:<52} {time.perf_counter() - start:8.3f} s")
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--styled", type=int, default=100_000)
    args = parser.parse_args()
    n = args.rows

    vm = quarvid.Vm()
    data = [["key", "qty"]] + [[f"k{i % 7}", i] for i in range(n)]
    timed(f"write {n:,} rows", lambda: vm.set_range(f"A1:B{n + 1}", data))
    timed("create_table over them", lambda: vm.create_table(f"A1:B{n + 1}", name="T"))
    timed("table equality filter (1 of 7 keys)", lambda: vm.set_table_equality_filter("T", 0, ["k3"]))
    hidden = timed("hidden_rows()", vm.hidden_rows)
    assert len(hidden) == n - sum(1 for i in range(n) if i % 7 == 3)
    timed("second criterion (custom, qty > n/2)",
          lambda: vm.set_table_custom_filter("T", 1, "greaterThan", str(n // 2)))
    timed("clear both criteria", lambda: (vm.clear_table_filter_column("T", 0), vm.clear_table_filter_column("T", 1)))
    assert vm.hidden_rows() == []

    side = int(args.styled ** 0.5)
    addr = f"D1:{quarvid_column(4 + side - 1)}{side}"
    timed(f"set_style font over {side * side:,} cells", lambda: vm.set_style(addr, font={"bold": True}))
    timed("set_style fill over the same cells (merge)", lambda: vm.set_style(addr, fill={"color": "FF0000"}))
    timed("set_style font italic (merge into shared fonts)", lambda: vm.set_style(addr, font={"italic": True}))
    timed("set_number_format over the same cells", lambda: vm.set_number_format(addr, "0.00"))
    timed("copy_style onto the same cells", lambda: vm.copy_style("A1", addr))


def quarvid_column(n):
    letters = ""
    while n:
        n, rem = divmod(n - 1, 26)
        letters = chr(65 + rem) + letters
    return letters


if __name__ == "__main__":
    main()
