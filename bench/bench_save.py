"""Save a workbook of 1,000,000 cells: quarvid against xlsxwriter (normal and
constant_memory), the Rust-backed rustpy-xlsxwriter and openpyxl
(write-only), writing the same data.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_save.py [--rows 100000]

A benchmark, not a test. Each writer runs in a child process of its own, so
its peak memory (maximum resident set) is its own. The data (10 columns:
integers, floats, repeated and unique texts, booleans and one formula per
row) is built inside each child before the clock starts; only the writing
of the file is timed. Then the share of quarvid's save spent in Deflate is
estimated by compressing the same entries with zlib at several levels.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

from peers import require

COLUMNS = 10
BEFORE_SAVE_KIB = None  # quarvid: resident memory just before the save (the model)


def make_row(r):
    return [r, r * 0.25, f"item{r % 1000}", f"unique text {r}", r % 2 == 0, -r, r / 7.0, "fixed", r * 3, None]


def formula(r):
    return f"=A{r}*2+B{r}"


def run_quarvid(rows, path):
    import quarvid
    vm = quarvid.Vm()
    # Filled in blocks, so that the peak before the save is the model's.
    block = 10_000
    for first in range(1, rows + 1, block):
        last = min(rows, first + block - 1)
        vm.set_range(f"A{first}:I{last}", [make_row(r)[:9] for r in range(first, last + 1)])
        vm.set_cell_formula_batch({(r, 10): formula(r) for r in range(first, last + 1)})
    global BEFORE_SAVE_KIB
    with open("/proc/self/statm") as fh:  # resident pages now
        BEFORE_SAVE_KIB = int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1024
    start = time.perf_counter()
    vm.save_workbook(path)
    return time.perf_counter() - start


def run_xlsxwriter(rows, path, constant_memory):
    import xlsxwriter
    data = [make_row(r) for r in range(1, rows + 1)]
    start = time.perf_counter()
    wb = xlsxwriter.Workbook(path, {"constant_memory": constant_memory})
    ws = wb.add_worksheet()
    for i, row in enumerate(data):
        ws.write_row(i, 0, row[:9])
        ws.write_formula(i, 9, formula(i + 1))
    wb.close()
    return time.perf_counter() - start


def run_rustpy_xlsxwriter(rows, path):
    import rustpy_xlsxwriter
    # It takes one dict per row (the keys become a header row) and a formula
    # template per extra column; shared strings as the others write them.
    keys = "abcdefghi"
    data = [dict(zip(keys, make_row(r)[:9])) for r in range(1, rows + 1)]
    start = time.perf_counter()
    rustpy_xlsxwriter.write_worksheet(data, path, formula_columns={"j": "=A{row}*2+B{row}"}, dedupe_strings=True)
    return time.perf_counter() - start


def run_openpyxl(rows, path):
    import openpyxl
    data = [make_row(r) for r in range(1, rows + 1)]
    start = time.perf_counter()
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet()
    for r, row in enumerate(data, 1):
        ws.append(row[:9] + [formula(r)])
    wb.save(path)
    return time.perf_counter() - start


WRITERS = {
    "quarvid": lambda rows, path: run_quarvid(rows, path),
    "xlsxwriter": lambda rows, path: run_xlsxwriter(rows, path, False),
    "xlsxwriter constant_memory": lambda rows, path: run_xlsxwriter(rows, path, True),
    "rustpy-xlsxwriter": lambda rows, path: run_rustpy_xlsxwriter(rows, path),
    "openpyxl write-only": lambda rows, path: run_openpyxl(rows, path),
}


def child(name, rows, path):
    seconds = WRITERS[name](rows, path)
    # VmHWM, the high-water mark of this process's own address space:
    # ru_maxrss would carry the parent's resident size over the exec.
    with open("/proc/self/status") as fh:
        peak_kib = next(int(line.split()[1]) for line in fh if line.startswith("VmHWM:"))
    before = BEFORE_SAVE_KIB / 1024 if BEFORE_SAVE_KIB else None
    print(json.dumps({"seconds": seconds, "peak_mib": peak_kib / 1024, "before_mib": before,
                      "bytes": os.path.getsize(path)}))


def measure(name, rows, path):
    out = subprocess.run([sys.executable, __file__, "--child", name, "--rows", str(rows), "--path", path],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def deflate_share(path, quarvid_seconds):
    with zipfile.ZipFile(path) as z:
        parts = [z.read(n) for n in z.namelist()]
    print("\nDeflate cost over the same entries (zlib, raw deflate as in the package):")
    for level in (1, 3, 6, 9):
        start = time.perf_counter()
        size = 0
        for data in parts:
            c = zlib.compressobj(level, zlib.DEFLATED, -15)
            size += len(c.compress(data)) + len(c.flush())
        seconds = time.perf_counter() - start
        print(f"  level {level}: {seconds:6.3f} s  {size / 1e6:7.2f} MB"
              f"  ({100 * seconds / quarvid_seconds:4.0f}% of quarvid's save at its level)")


def main():
    require("xlsxwriter", "rustpy_xlsxwriter", "openpyxl")
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--child")
    parser.add_argument("--path")
    args = parser.parse_args()
    if args.child:
        child(args.child, args.rows, args.path)
        return
    print(f"{args.rows * COLUMNS:,} cells ({args.rows:,} rows x {COLUMNS} columns, one formula per row),"
          f" load average {os.getloadavg()[0]:.1f}\n")
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name in WRITERS:
            path = os.path.join(tmp, name.replace(" ", "_") + ".xlsx")
            results[name] = measure(name, args.rows, path)
        base = results["quarvid"]["seconds"]
        print(f"{'writer':28} {'seconds':>8} {'x quarvid':>10} {'peak MiB':>9} {'file MB':>8}")
        for name, r in results.items():
            print(f"{name:28} {r['seconds']:8.3f} {r['seconds'] / base:10.1f} {r['peak_mib']:9.0f}"
                  f" {r['bytes'] / 1e6:8.2f}")
        q = results["quarvid"]
        print(f"\nquarvid resident just before the save (interpreter and model): {q['before_mib']:.0f} MiB;"
              f" the save's peak is {q['peak_mib'] - q['before_mib']:.0f} MiB above it")
        deflate_share(os.path.join(tmp, "quarvid.xlsx"), base)


if __name__ == "__main__":
    main()
