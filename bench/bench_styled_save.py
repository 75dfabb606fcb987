"""Save a styled sheet of 300,000 rows x 5 columns: quarvid against the
Rust-backed rustpy-xlsxwriter writing the same cells with the same formats.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_styled_save.py [--rows 300000] [--rounds 3]

A benchmark, not a test. The sheet: a bold header row; A an integer id in
bold; B a date ("yyyy-mm-dd"); C a repeated label; D an amount ("#,##0.00" on
a yellow fill); E a date and time ("yyyy-mm-dd hh:mm") in the first half of
the rows and a plain number below. So 30% of the cells show dates and 40%
carry some other style. Each writer runs in a fresh process; its data is
built before the clock starts (for quarvid the values, formats and styles
are set on the workbook then, as a program would have them before saving),
and only the save is timed. Rounds alternate the order of the writers; the
figures are seconds and the peer's time over quarvid's (above 1: quarvid is
faster).
"""
import argparse
import os
import tempfile

from fresh_process import load_average, ratio_table, run_child
from peers import require

QUARVID_SETUP = """
import quarvid
rows = ARGS["rows"]
half = rows // 2
vm = quarvid.Vm()
vm.set_range("A1:E1", [["id", "day", "label", "amount", "when"]])
block = 20_000
for first in range(0, rows, block):
    last = min(rows, first + block)
    vm.set_range(f"A{first + 2}:E{last + 1}",
                 [[i, 45292 + i % 3650, f"label {i % 500}", i * 1.25, 45292.4375 + i if i < half else i * 0.5]
                  for i in range(first, last)])
vm.set_style("A1:E1", font={"bold": True})
vm.set_style(f"A2:A{rows + 1}", font={"bold": True})
vm.set_number_format(f"B2:B{rows + 1}", "yyyy-mm-dd")
vm.set_number_format(f"D2:D{rows + 1}", "#,##0.00")
vm.set_style(f"D2:D{rows + 1}", fill={"type": "solid", "color": "FFFFFF00"})
vm.set_number_format(f"E2:E{half + 1}", "yyyy-mm-dd hh:mm")
"""
QUARVID = 'vm.save_workbook(ARGS["path"])'

RUSTPY_SETUP = """
import datetime as dt
import rustpy_xlsxwriter as rx
rows = ARGS["rows"]
half = rows // 2
day0 = dt.date(2024, 1, 1)
when0 = dt.datetime(2024, 1, 1, 10, 30)
records = [{"id": i, "day": day0 + dt.timedelta(days=i % 3650), "label": f"label {i % 500}", "amount": i * 1.25,
            "when": when0 + dt.timedelta(days=i) if i < half else i * 0.5} for i in range(rows)]
formats = {"id": rx.Format().set_bold(),
           "amount": rx.Format().set_num_format("#,##0.00").set_background_color("#FFFF00")}
"""
RUSTPY = """
rx.write_worksheet(records, ARGS["path"], datetime_format="yyyy-mm-dd hh:mm", column_formats=formats,
                   bold_headers=True, dedupe_strings=True)
"""

WRITERS = {"quarvid": (QUARVID_SETUP, QUARVID), "rustpy-xlsxwriter": (RUSTPY_SETUP, RUSTPY)}


def main():
    require("rustpy_xlsxwriter")
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=300_000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    print(f"{args.rows:,} rows x 5 columns, 30% date-formatted cells, {load_average()}")
    rounds = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in range(args.rounds):
            order = list(WRITERS) if n % 2 == 0 else list(reversed(WRITERS))
            times = {}
            for name in order:
                setup, body = WRITERS[name]
                path = os.path.join(tmp, f"{name}.xlsx")
                times[name] = run_child(body, {"rows": args.rows, "path": path}, setup)["seconds"]
            rounds.append(times)
        sizes = {name: os.path.getsize(os.path.join(tmp, f"{name}.xlsx")) / 1e6 for name in WRITERS}
    print("seconds of the save (the peer's time / quarvid's):")
    print(ratio_table(rounds, "quarvid", list(WRITERS)))
    print("file MB: " + "  ".join(f"{n} {s:.1f}" for n, s in sizes.items()) + f"; {load_average()}")


if __name__ == "__main__":
    main()
