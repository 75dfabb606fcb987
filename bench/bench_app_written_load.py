"""Load a sheet of 200,000 formulas as a spreadsheet application saved it and
read every value back: quarvid against fastexcel (Arrow output) and
python-calamine, and quarvid on the same cells as xlsxwriter wrote them.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_app_written_load.py [--rows 100000] [--rounds 3]

A benchmark, not a test. The sheet (100,000 rows: two numbers and two
formulas with their values) is written by xlsxwriter and converted by
LibreOffice (`soffice --headless --convert-to xlsx`), whose parts carry what
applications write: a style and a type on every cell (s="0" t="n"), formula
elements with attributes, rows with every attribute spelled out, and a
default cell format whose number format is a custom "General". Both files
are cached in the temporary directory. Each reader runs in a fresh process;
rounds alternate the order; figures are seconds of load + read-all and each
reader's time over quarvid's on the converted file.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

from fresh_process import load_average, ratio_table, run_child
from peers import require

READERS = {
    "quarvid": ("lo", "import quarvid\nvm = quarvid.load_workbook(ARGS['path'])\nrows = vm.iter_rows()"),
    "quarvid (xlsxwriter file)": (
        "xw", "import quarvid\nvm = quarvid.load_workbook(ARGS['path'])\nrows = vm.iter_rows()"),
    "fastexcel": ("lo", """import fastexcel
batch = fastexcel.read_excel(ARGS['path']).load_sheet(0, header_row=None).to_arrow()
rows = [batch.column(i) for i in range(batch.num_columns)]"""),
    "calamine": ("lo", """from python_calamine import CalamineWorkbook
rows = CalamineWorkbook.from_path(ARGS['path']).get_sheet_by_index(0).to_python()"""),
}


def make_sources(rows):
    base = os.path.join(tempfile.gettempdir(), f"quarvid_bench_app_written_{rows}")
    xw = base + "_xlsxwriter.xlsx"
    lo = base + "_libreoffice.xlsx"
    if not os.path.exists(xw):
        import xlsxwriter
        wb = xlsxwriter.Workbook(xw)
        ws = wb.add_worksheet("data")
        for r in range(rows):
            ws.write_number(r, 0, r)
            ws.write_number(r, 1, r * 0.5)
            ws.write_formula(r, 2, f"=A{r + 1}*2", None, r * 2)
            ws.write_formula(r, 3, f"=A{r + 1}+B{r + 1}", None, r * 1.5)
        wb.close()
    if not os.path.exists(lo):
        if not shutil.which("soffice"):
            raise SystemExit("LibreOffice (soffice) is needed to write the application's file")
        start = time.perf_counter()
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["soffice", f"-env:UserInstallation=file://{tmp}/profile", "--headless", "--convert-to",
                            "xlsx", "--outdir", tmp, xw], check=True, capture_output=True, timeout=1200)
            shutil.move(os.path.join(tmp, os.path.basename(xw)), lo)
        print(f"wrote {lo} with LibreOffice in {time.perf_counter() - start:.0f}s")
    return {"xw": xw, "lo": lo}


def main():
    require("xlsxwriter", "fastexcel", "pyarrow", "python_calamine")
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    paths = make_sources(args.rows)
    print(f"{args.rows * 2:,} formulas, {args.rows * 4:,} cells; {load_average()}")
    rounds = []
    for n in range(args.rounds):
        names = list(READERS) if n % 2 == 0 else list(reversed(READERS))
        rounds.append({name: run_child(READERS[name][1], {"path": paths[READERS[name][0]]})["seconds"]
                       for name in names})
    print("seconds of load + read-all (each reader's time / quarvid's on the application's file):")
    print(ratio_table(rounds, "quarvid", list(READERS)))
    print(load_average())


if __name__ == "__main__":
    main()
