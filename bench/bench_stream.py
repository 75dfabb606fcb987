"""Stream the rows of one big worksheet, and write millions of cells through
the stream writer: quarvid against the peers' streaming modes.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_stream.py [--cells 1000000 6500000]
        [--write-cells 1000000 5000000] [--skip-openpyxl] [--repeat 3]

A benchmark, not a test. Reading: a one-sheet package of the given number of
cells (10 columns of integers, floats and shared strings) is built once in the
temporary directory, then quarvid.open_stream, python-calamine and openpyxl
read-only each read every value, in a child process of their own. Writing:
each given number of cells of the same mix goes through quarvid.create_stream
(under its default byte budget), xlsxwriter's constant_memory mode and
openpyxl's write-only mode, each in a fresh process. Printed: wall-clock
seconds, the peak resident memory above the interpreter with the module
imported and the rows built (MiB), and the ratios to quarvid; then each
writer's peak at every size, which stays flat for a constant-memory writer.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
import zipfile

from peers import require

COLUMNS = 10


def cell_value(r, c):
    kind = c % 5
    if kind in (0, 4):
        return r * COLUMNS + c
    if kind == 1:
        return r + c * 0.25
    if kind == 2:
        return f"label {r % 1000}"
    return f"t{c}-{r % 97}"


def column_letter(c):
    return chr(ord("A") + c)


def make_package(path, cells):
    """An xlsxwriter package whose worksheet and shared strings are replaced
    by ones written here, so a sheet of millions of cells is built without
    holding it, with shared strings as applications write them."""
    import xlsxwriter

    template = path + ".template"
    wb = xlsxwriter.Workbook(template)
    wb.add_worksheet("data").write_string(0, 0, "x")
    wb.close()

    strings = [f"label {i}" for i in range(1000)] + [f"t3-{i}" for i in range(97)] + [f"t8-{i}" for i in range(97)]
    index = {s: i for i, s in enumerate(strings)}
    rows = cells // COLUMNS
    with zipfile.ZipFile(template) as src, zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            if info.filename == "xl/worksheets/sheet1.xml":
                with dst.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as out:
                    out.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                              b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                              b'<dimension ref="A1:' + f"{column_letter(COLUMNS - 1)}{rows}".encode() + b'"/><sheetData>')
                    for r in range(rows):
                        n = r + 1
                        parts = [f'<row r="{n}">']
                        for c in range(COLUMNS):
                            v = cell_value(r, c)
                            ref = f"{column_letter(c)}{n}"
                            if isinstance(v, str):
                                parts.append(f'<c r="{ref}" t="s"><v>{index[v]}</v></c>')
                            else:
                                parts.append(f'<c r="{ref}"><v>{v}</v></c>')
                        parts.append("</row>")
                        out.write("".join(parts).encode())
                    out.write(b"</sheetData></worksheet>")
            elif info.filename == "xl/sharedStrings.xml":
                body = "".join(f"<si><t>{s}</t></si>" for s in strings)
                dst.writestr(info.filename, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                             '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                             f'count="{len(strings)}" uniqueCount="{len(strings)}">{body}</sst>')
            else:
                dst.writestr(info, src.read(info.filename))
    os.remove(template)
    os.replace(path + ".tmp", path)


READERS = {
    "quarvid open_stream": """
import quarvid
BASE()
n = 0
for row in quarvid.open_stream(PATH):
    n += len(row)
""",
    "calamine": """
from python_calamine import CalamineWorkbook
BASE()
n = 0
for row in CalamineWorkbook.from_path(PATH).get_sheet_by_index(0).iter_rows():
    n += len(row)
""",
    "openpyxl (read-only)": """
import openpyxl
BASE()
wb = openpyxl.load_workbook(PATH, read_only=True)
n = 0
for row in wb.active.iter_rows(values_only=True):
    n += len(row)
""",
}

WRITERS = {
    "quarvid create_stream": """
import quarvid
BASE()
w = quarvid.create_stream(PATH)
for row in ROWS:
    w.append(row)
w.close()
""",
    "xlsxwriter constant_memory": """
import xlsxwriter
BASE()
wb = xlsxwriter.Workbook(PATH, {"constant_memory": True})
ws = wb.add_worksheet()
for r, row in enumerate(ROWS):
    ws.write_row(r, 0, row)
wb.close()
""",
    "openpyxl write-only": """
import openpyxl
BASE()
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet()
for row in ROWS:
    ws.append(row)
wb.save(PATH)
""",
}

# The child measures from BASE(): the resident memory of the interpreter with
# the module imported (and, for writers, the rows already built as Python
# lists) is the baseline for memory, and the clock starts there.
CHILD = """
import resource, sys, time
PATH = sys.argv[1]
COLUMNS = {columns}
ROWS = [[{cell_expr} for c in range(COLUMNS)] for r in range({rows})]
def BASE():
    global start, base
    with open("/proc/self/status") as f:
        base = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    start = time.perf_counter()
{body}
elapsed = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(elapsed, peak - base, {check})
"""

CELL_EXPR = ("(r * COLUMNS + c) if c % 5 in (0, 4) else (r + c * 0.25) if c % 5 == 1 "
             "else f'label {r % 1000}' if c % 5 == 2 else f't{c}-{r % 97}'")


def run(body, path, rows, check):
    code = CHILD.format(columns=COLUMNS, rows=rows, cell_expr=CELL_EXPR, body=body, check=check)
    out = subprocess.run([sys.executable, "-c", code, path], check=True, capture_output=True, text=True,
                         env=os.environ).stdout.split()
    return float(out[0]), int(out[1]) / 1024.0, out[2]


def report(results, base_name):
    base_time, base_peak = results[base_name]
    for name, (t, peak) in results.items():
        print(f"  {name:28s} {t:7.2f}s  {peak:8.1f} MiB   time x{t / base_time:5.2f}   "
              f"memory x{peak / max(base_peak, 0.1):6.2f}")


def bench_reading(cells, repeat, skip_openpyxl):
    path = os.path.join(tempfile.gettempdir(), f"quarvid_bench_stream_{cells}.xlsx")
    if not os.path.exists(path):
        start = time.perf_counter()
        make_package(path, cells)
        print(f"wrote {path} in {time.perf_counter() - start:.1f}s")
    with zipfile.ZipFile(path) as z:
        part = z.getinfo("xl/worksheets/sheet1.xml").file_size
    print(f"reading {cells:,} cells: package {os.path.getsize(path) / 2**20:.1f} MiB, "
          f"worksheet part {part / 2**20:.1f} MiB")
    results = {}
    for name, body in READERS.items():
        if skip_openpyxl and "openpyxl" in name:
            continue
        runs = [run(body, path, 0, "n") for _ in range(repeat if "openpyxl" not in name else 1)]
        assert all(int(r[2]) == cells for r in runs), (name, runs)
        results[name] = (min(r[0] for r in runs), max(r[1] for r in runs))
    report(results, "quarvid open_stream")


def bench_writing(cells, repeat, skip_openpyxl):
    rows = cells // COLUMNS
    print(f"writing {cells:,} cells")
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, body in WRITERS.items():
            if skip_openpyxl and "openpyxl" in name:
                continue
            path = os.path.join(tmp, name.split()[0] + ".xlsx")
            runs = [run(body, path, rows, "0") for _ in range(repeat)]
            results[name] = (min(r[0] for r in runs), max(r[1] for r in runs))
    report(results, "quarvid create_stream")
    return results


def report_flatness(by_size):
    """Each writer's peak memory at every size, and the largest size's peak
    over the smallest's."""
    sizes = sorted(by_size)
    print("peak memory by size (MiB): " + ", ".join(f"{s:,}" for s in sizes))
    for name in by_size[sizes[0]]:
        peaks = [by_size[s][name][1] for s in sizes]
        print(f"  {name:28s} " + "  ".join(f"{p:8.1f}" for p in peaks)
              + f"   largest/smallest x{peaks[-1] / max(peaks[0], 0.1):5.2f}")


def main():
    require("python_calamine", "openpyxl", "xlsxwriter")
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=int, nargs="*", default=[1_000_000, 6_500_000])
    parser.add_argument("--write-cells", type=int, nargs="*", default=[1_000_000, 5_000_000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-openpyxl", action="store_true")
    args = parser.parse_args()
    for cells in args.cells:
        bench_reading(cells, args.repeat, args.skip_openpyxl)
    by_size = {cells: bench_writing(cells, args.repeat, args.skip_openpyxl) for cells in args.write_cells}
    if len(by_size) > 1:
        report_flatness(by_size)


if __name__ == "__main__":
    main()
