"""Peak memory of loading a workbook of many sheets: 50 sheets x 20,000 cells
with styled dates and formulas with cached values, quarvid against
python-calamine.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_load_memory.py [--sheets 50] [--rows 2000] [--rounds 2]

A benchmark, not a test. The workbook (10 columns: numbers, repeated and
unique texts, a date and a date-time each with a number format and a font,
two formulas with their values, a boolean) is written by xlsxwriter and, as
a second file, converted by LibreOffice (which writes a style on every cell);
both are cached in the temporary directory. Each reader runs in a fresh
process and the peak resident memory (VmHWM) is read at its end, in two
states: "loaded", every sheet's cells held by the library (quarvid:
load_workbook; calamine: every sheet taken with get_sheet_by_index), and
"read", every sheet's values also read into Python lists. Figures are MiB
above a bare interpreter and calamine's figure over quarvid's (at least 1:
quarvid needs no more).
"""
import argparse
import datetime as dt
import os
import shutil
import subprocess
import tempfile

from fresh_process import bare_interpreter_mib, load_average, run_child
from peers import require

READERS = {
    ("quarvid", "loaded"): "import quarvid\nvm = quarvid.load_workbook(ARGS['path'])",
    ("quarvid", "read"): """import quarvid
vm = quarvid.load_workbook(ARGS['path'])
rows = [vm.iter_rows(sheet=name) for name in vm.sheet_names()]""",
    ("calamine", "loaded"): """from python_calamine import CalamineWorkbook
wb = CalamineWorkbook.from_path(ARGS['path'])
sheets = [wb.get_sheet_by_index(i) for i in range(len(wb.sheet_names))]""",
    ("calamine", "read"): """from python_calamine import CalamineWorkbook
wb = CalamineWorkbook.from_path(ARGS['path'])
rows = [wb.get_sheet_by_index(i).to_python() for i in range(len(wb.sheet_names))]""",
}


def make_sources(sheets, rows):
    base = os.path.join(tempfile.gettempdir(), f"quarvid_bench_memory_{sheets}x{rows}")
    xw, lo = base + "_xlsxwriter.xlsx", base + "_libreoffice.xlsx"
    if not os.path.exists(xw):
        import xlsxwriter
        wb = xlsxwriter.Workbook(xw)
        day = wb.add_format({"num_format": "yyyy-mm-dd", "font_color": "#1F4E79"})
        when = wb.add_format({"num_format": "yyyy-mm-dd hh:mm", "bold": True})
        for s in range(sheets):
            ws = wb.add_worksheet(f"Sheet {s + 1}")
            for r in range(rows):
                n = s * rows + r
                ws.write_number(r, 0, n)
                ws.write_number(r, 1, n * 0.25)
                ws.write_string(r, 2, f"label {n % 300}")
                ws.write_string(r, 3, f"unique {n}")
                ws.write_datetime(r, 4, dt.date(2024, 1, 1) + dt.timedelta(days=n % 2000), day)
                ws.write_datetime(r, 5, dt.datetime(2024, 1, 1, 8, 15) + dt.timedelta(hours=n), when)
                ws.write_formula(r, 6, f"=A{r + 1}*2", None, n * 2)
                ws.write_formula(r, 7, f"=B{r + 1}+A{r + 1}", None, n * 1.25)
                ws.write_boolean(r, 8, n % 3 == 0)
                ws.write_number(r, 9, n / 7)
        wb.close()
    if not os.path.exists(lo) and shutil.which("soffice"):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["soffice", f"-env:UserInstallation=file://{tmp}/profile", "--headless", "--convert-to",
                            "xlsx", "--outdir", tmp, xw], check=True, capture_output=True, timeout=1200)
            shutil.move(os.path.join(tmp, os.path.basename(xw)), lo)
    return {"xlsxwriter": xw, "LibreOffice": lo} if os.path.exists(lo) else {"xlsxwriter": xw}


def main():
    require("xlsxwriter", "python_calamine")
    parser = argparse.ArgumentParser()
    parser.add_argument("--sheets", type=int, default=50)
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    paths = make_sources(args.sheets, args.rows)
    bare = bare_interpreter_mib()
    print(f"{args.sheets} sheets x {args.rows * 10:,} cells; peak MiB above a bare interpreter ({bare:.1f} MiB);"
          f" {load_average()}")
    for written_by, path in paths.items():
        peaks = {}
        for key, body in READERS.items():
            peaks[key] = min(run_child(body, {"path": path})["peak_mib"] for _ in range(args.rounds)) - bare
        for state in ("loaded", "read"):
            q, c = peaks["quarvid", state], peaks["calamine", state]
            print(f"  {written_by:12} {state:7} quarvid {q:7.1f}  calamine {c:7.1f}  calamine / quarvid {c / q:5.2f}")
    print(load_average())


if __name__ == "__main__":
    main()
