"""Load a one-sheet workbook of 1,000,000 cells and read every value back into
Python: quarvid against python-calamine, fastexcel (Arrow output) and openpyxl
(read-only and normal).

    PYTHONPATH=build/rel .venv/bin/python bench/bench_load.py [--rows 100000] [--skip-openpyxl-normal]
        [--inline-strings]

A benchmark, not a test. The workbook (written once by xlsxwriter into the
temporary directory) mixes integers, floats, shared strings and formulas with
cached values; with --inline-strings it is written in xlsxwriter's
constant-memory mode, which stores every text inline in its cell instead. Each reader runs in its own child process so that its peak
memory (maximum resident set) is its own; the figures printed are wall-clock
seconds of load + read-all and the peak resident memory in MiB, with the
ratio to quarvid.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

from peers import require

COLUMNS = 10


def make_workbook(path, rows, inline_strings):
    import xlsxwriter

    wb = xlsxwriter.Workbook(path, {"constant_memory": inline_strings})
    ws = wb.add_worksheet("data")
    for r in range(rows):
        for c in range(COLUMNS):
            kind = c % 5
            if kind == 0:
                ws.write_number(r, c, r * COLUMNS + c)
            elif kind == 1:
                ws.write_number(r, c, r + c * 0.25)
            elif kind == 2:
                ws.write_string(r, c, f"label {r % 1000}")
            elif kind == 3:
                ws.write_string(r, c, f"t{c}-{r % 97}")
            else:
                ws.write_formula(r, c, f"=A{r + 1}*2", None, (r * COLUMNS) * 2)
    wb.close()


READERS = {
    "quarvid": """
import quarvid
vm = quarvid.load_workbook(PATH)
rows = vm.iter_rows()
""",
    "calamine": """
from python_calamine import CalamineWorkbook
wb = CalamineWorkbook.from_path(PATH)
rows = wb.get_sheet_by_index(0).to_python()
""",
    # Arrow record batches, not Python objects: the fastest form it offers.
    "fastexcel (Arrow)": """
import fastexcel
batch = fastexcel.read_excel(PATH).load_sheet(0, header_row=None).to_arrow()
rows = [batch.column(i) for i in range(batch.num_columns)]
cells = batch.num_rows * batch.num_columns
""",
    "openpyxl (read-only)": """
import openpyxl
wb = openpyxl.load_workbook(PATH, read_only=True)
rows = [list(r) for r in wb.active.iter_rows(values_only=True)]
""",
    "openpyxl": """
import openpyxl
wb = openpyxl.load_workbook(PATH)
rows = [list(r) for r in wb.active.iter_rows(values_only=True)]
""",
}

# Peak resident memory as VmHWM: the high-water mark of this process's own
# address space. (ru_maxrss carries the parent's resident size at the fork
# over the exec, so a small child would report the parent's size.)
PEAK = """
def peak_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
"""

CHILD = PEAK + """
import sys, time
PATH = sys.argv[1]
start = time.perf_counter()
{body}
elapsed = time.perf_counter() - start
got = cells if "cells" in globals() else sum(len(r) for r in rows)
assert got >= {cells}, got
print(elapsed, peak_kib())
"""


def run(name, path, cells):
    code = CHILD.format(body=READERS[name], cells=cells)
    out = subprocess.run([sys.executable, "-c", code, path], check=True, capture_output=True, text=True,
                         env=os.environ).stdout.split()
    return float(out[0]), int(out[1]) / 1024.0


def bare_interpreter_mib():
    code = PEAK + "print(peak_kib())"
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    return int(out) / 1024.0


def main():
    require("xlsxwriter", "python_calamine", "fastexcel", "pyarrow", "openpyxl")
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-openpyxl-normal", action="store_true")
    parser.add_argument("--inline-strings", action="store_true")
    args = parser.parse_args()
    suffix = "inline" if args.inline_strings else "shared"
    path = os.path.join(tempfile.gettempdir(), f"quarvid_bench_load_{args.rows}_{suffix}.xlsx")
    if not os.path.exists(path):
        start = time.perf_counter()
        make_workbook(path, args.rows, args.inline_strings)
        print(f"wrote {path} in {time.perf_counter() - start:.1f}s")
    cells = args.rows * COLUMNS
    print(f"{cells:,} cells, {os.path.getsize(path) / 2**20:.1f} MiB package (written by xlsxwriter),"
          f" load average {os.getloadavg()[0]:.1f}")
    results = {}
    for name in READERS:
        if name == "openpyxl" and args.skip_openpyxl_normal:
            continue
        times, peaks = zip(*(run(name, path, cells) for _ in range(args.repeat if "openpyxl" not in name else 1)))
        results[name] = (min(times), max(peaks))
    base_time, base_peak = results["quarvid"]
    baseline = bare_interpreter_mib()
    for name, (t, peak) in results.items():
        print(f"{name:22s} {t:7.2f}s  {peak:8.1f} MiB   time x{t / base_time:5.2f}   memory x{peak / base_peak:5.2f}"
              f"   {(peak - baseline) * 2**20 / cells:6.1f} B/cell")
    print(f"(B/cell: peak above a bare interpreter's {baseline:.1f} MiB, over the cells;"
          f" load average now {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
