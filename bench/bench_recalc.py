"""Recalculation speed: quarvid against the `formulas` package and LibreOffice.

    PYTHONPATH=build/dev .venv/bin/python bench/bench_recalc.py [--n 100000]
        [--formulas-n 2000] [--no-formulas] [--no-libreoffice]

Three sheets, each written once as an .xlsx without cached values (openpyxl):

  chain  A1 = 1 and A2..An = "=A{r-1}+1": every formula waits for the one above.
  grid   row 1 holds 100 numbers; every cell below sums the three cells
         diagonally above it, "=SUM(B1:D1)" style (n formulas).
  big    n rows of 9 numbers and one "=SUM(A{r}:I{r})" each: 10 n cells, n formulas
         (1,000,000 cells with 100,000 formulas at the default size).

quarvid is timed on recalculate() alone (the formulas stored beforehand) and
on load_workbook() + recalculate() of the .xlsx (when the module offers
load_workbook). LibreOffice is timed on `soffice --headless --convert-to csv`
of the same file (best of two runs), less the time the same command takes on
a one-cell file (its start-up, best of three). The `formulas` package
(installed into the venv for this benchmark only) is timed on calculate() of
a model loaded from a smaller file of the same shape (--formulas-n formulas),
since it cannot finish the full size in reasonable time. Every figure is also
given per formula. A benchmark, not a test.
"""
import argparse
import csv
import os
import shutil
import subprocess
import tempfile
import time

import openpyxl
from openpyxl.utils import get_column_letter

import quarvid


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


# ---- the three sheets, as {(row, col): value or formula text} -----------------

def chain_cells(n):
    cells = {(1, 1): 1}
    for r in range(2, n + 1):
        cells[(r, 1)] = f"=A{r - 1}+1"
    return cells, n - 1


GRID_WIDTH = 100


def grid_cells(n):
    rows = max(1, n // GRID_WIDTH)
    cells = {(1, c): c for c in range(1, GRID_WIDTH + 1)}
    for r in range(2, rows + 2):
        for c in range(1, GRID_WIDTH + 1):
            lo, hi = max(1, c - 1), min(GRID_WIDTH, c + 1)
            cells[(r, c)] = f"=SUM({get_column_letter(lo)}{r - 1}:{get_column_letter(hi)}{r - 1})"
    return cells, rows * GRID_WIDTH


def big_cells(n):
    cells = {}
    for r in range(1, n + 1):
        for c in range(1, 10):
            cells[(r, c)] = (r * 7 + c * 13) % 1000
        cells[(r, 10)] = f"=SUM(A{r}:I{r})"
    return cells, n


SHEETS = {"chain": chain_cells, "grid": grid_cells, "big": big_cells}


def is_formula(v):
    return isinstance(v, str) and v.startswith("=")


def expected_probe(name, n):
    """A cell whose value checks that a tool really computed the sheet."""
    if name == "chain":
        return (n, 1), n
    if name == "big":
        return (n, 10), sum((n * 7 + c * 13) % 1000 for c in range(1, 10))
    # grid: row 2 holds 3c inside the edges, so C50 = 3 * (49 + 50 + 51).
    return (3, 50), 450


def write_xlsx(cells, path):
    rows = {}
    for (r, c), v in cells.items():
        rows.setdefault(r, {})[c] = v
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    for r in range(1, max(rows) + 1):
        row = rows.get(r, {})
        width = max(row) if row else 0
        ws.append([row.get(c) for c in range(1, width + 1)])
    wb.save(path)


# ---- quarvid ------------------------------------------------------------------

def bench_quarvid(cells, path):
    vm = quarvid.Vm()
    values = {k: v for k, v in cells.items() if not is_formula(v)}
    formulas = {k: v for k, v in cells.items() if is_formula(v)}
    for (r, c), v in values.items():
        vm.set_cell(r, c, v)
    # Stored in reverse so the stored values are stale and the order matters.
    vm.set_cell_formula_batch(dict(reversed(formulas.items())))
    t_recalc, _ = timed(vm.recalculate)

    if not hasattr(quarvid, "load_workbook"):
        return t_recalc, None, vm, None

    def load_and_recalc():
        loaded = quarvid.load_workbook(path)
        loaded.recalculate()
        return loaded

    t_load_recalc, loaded = timed(load_and_recalc)
    return t_recalc, t_load_recalc, vm, loaded


# ---- LibreOffice --------------------------------------------------------------

def soffice_convert(path, outdir):
    # A private profile, so another soffice running on the machine neither
    # blocks this one nor shares its state.
    profile = "file://" + os.path.join(os.path.dirname(path), "lo_profile")
    start = time.perf_counter()
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to",
                    "csv", "--outdir", outdir, path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def csv_cell(csv_path, row, col):
    with open(csv_path, newline="") as f:
        for i, line in enumerate(csv.reader(f), 1):
            if i == row:
                return line[col - 1] if col <= len(line) else None
    return None


# ---- the formulas package -----------------------------------------------------

def bench_formulas_package(path):
    import formulas  # noqa: PLC0415 - only needed for this comparison
    t_load, model = timed(lambda: formulas.ExcelModel().loads(path).finish())
    t_calc, solution = timed(model.calculate)
    return t_load, t_calc, solution


# ---- main ---------------------------------------------------------------------

def per_formula(seconds, count):
    return f"{seconds * 1e6 / count:9.3f} us/formula"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--n", type=int, default=100_000, help="formulas per sheet")
    ap.add_argument("--formulas-n", type=int, default=2_000,
                    help="formulas per sheet for the slower formulas package")
    ap.add_argument("--no-formulas", action="store_true", help="skip the formulas package")
    ap.add_argument("--no-libreoffice", action="store_true", help="skip LibreOffice")
    args = ap.parse_args()

    use_lo = not args.no_libreoffice and shutil.which("soffice") is not None
    use_formulas = not args.no_formulas
    if use_formulas:
        try:
            import formulas  # noqa: F401, PLC0415
        except ImportError:
            print("formulas package not installed: skipped (pip install formulas)")
            use_formulas = False

    with tempfile.TemporaryDirectory() as tmp:
        startup = None
        if use_lo:
            tiny = os.path.join(tmp, "tiny.xlsx")
            write_xlsx({(1, 1): 1}, tiny)
            soffice_convert(tiny, os.path.join(tmp, "warm"))  # first run sets up the profile
            startup = min(soffice_convert(tiny, os.path.join(tmp, "lo0")) for _ in range(3))
            print(f"LibreOffice start-up (one-cell file): {startup:.3f} s, subtracted below")

        for name, make in SHEETS.items():
            cells, count = make(args.n)
            path = os.path.join(tmp, f"{name}.xlsx")
            t_write, _ = timed(lambda: write_xlsx(cells, path))
            print(f"\n== {name}: {len(cells):,} cells, {count:,} formulas "
                  f"(xlsx written in {t_write:.1f} s)")

            t_recalc, t_load_recalc, vm, loaded = bench_quarvid(cells, path)
            probe, want = expected_probe(name, args.n)
            assert vm.get_cell(*probe) == want, (vm.get_cell(*probe), want)
            assert loaded is None or loaded.get_cell(*probe) == want
            print(f"quarvid recalculate:          {t_recalc:8.3f} s  {per_formula(t_recalc, count)}")
            if t_load_recalc is not None:
                print(f"quarvid load + recalculate:   {t_load_recalc:8.3f} s  "
                      f"{per_formula(t_load_recalc, count)}")

            if use_lo:
                outdir = os.path.join(tmp, f"lo_{name}")
                total = min(soffice_convert(path, outdir) for _ in range(2))
                lo = max(total - startup, 1e-9)
                got = csv_cell(os.path.join(outdir, f"{name}.csv"), *probe)
                assert got is not None and float(got) == want, (got, want)
                print(f"LibreOffice load + calc:      {lo:8.3f} s  {per_formula(lo, count)}"
                      f"   ({total:.3f} s with start-up)")
                both = f"{lo / t_load_recalc:6.1f}x (load + recalc), " if t_load_recalc else ""
                print(f"  quarvid faster per formula: {both}{lo / t_recalc:6.1f}x (recalc alone)")

            if use_formulas:
                small_cells, small_count = make(args.formulas_n)
                small_path = os.path.join(tmp, f"{name}_small.xlsx")
                write_xlsx(small_cells, small_path)
                t_load, t_calc, _ = bench_formulas_package(small_path)
                small_vm = quarvid.Vm()
                for (r, c), v in small_cells.items():
                    if not is_formula(v):
                        small_vm.set_cell(r, c, v)
                small_vm.set_cell_formula_batch(
                    {k: v for k, v in reversed(small_cells.items()) if is_formula(v)})
                t_small, _ = timed(small_vm.recalculate)
                print(f"formulas pkg calculate ({small_count:,} formulas): {t_calc:8.3f} s  "
                      f"{per_formula(t_calc, small_count)}   (model load {t_load:.1f} s)")
                print(f"quarvid recalculate, same size: {t_small:8.3f} s  "
                      f"{per_formula(t_small, small_count)}   "
                      f"-> {t_calc / max(t_small, 1e-9):.0f}x faster")


if __name__ == "__main__":
    main()
