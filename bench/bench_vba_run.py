"""Macro run speed: a 10,000,000-iteration arithmetic loop and 1,000,000
writes through Cells(r, c).Value, against the same loops in CPython and, when
soffice and python3-uno are installed, in LibreOffice Basic (VBA mode).

    PYTHONPATH=build/rel .venv/bin/python bench/bench_vba_run.py [--scale 1.0] [--office-scale 0.1]

A benchmark, not a test: it prints the seconds of each run and the ratios
(peer time / quarvid time). LibreOffice Basic runs the loops scaled by
--office-scale (it is slow), and its time is scaled back up for the ratio.
"""
import argparse
import pathlib
import subprocess
import time

from peers import require

require()

import quarvid  # noqa: E402

LOOP = """
Sub Main()
    Dim i As Long, total As Double
    total = 0
    For i = 1 To {n}
        total = total + i * 2 - (i Mod 7)
    Next i
    Cells(1, 1).Value = total
End Sub
"""

CELLS = """
Sub Main()
    Dim r As Long, c As Long
    For r = 1 To {rows}
        For c = 1 To 10
            Cells(r, c).Value = r * c
        Next c
    Next r
End Sub
"""


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def python_loop(n):
    total = 0.0
    for i in range(1, n + 1):
        total = total + i * 2 - (i % 7)
    return total


def python_cells(rows):
    vm = quarvid.Vm()
    set_cell = vm.set_cell
    for r in range(1, rows + 1):
        for c in range(1, 11):
            set_cell(r, c, r * c)
    return vm


def python_dict_cells(rows):
    cells = {}
    for r in range(1, rows + 1):
        for c in range(1, 11):
            cells[(r, c)] = r * c
    return cells


OFFICE = r'''
import sys, time, tempfile
sys.path.insert(0, "tests/data/libreoffice_reference")
from vba_expressions import Office
from com.sun.star.beans import PropertyValue
with tempfile.TemporaryDirectory() as d:
    office = Office(d)
    try:
        for source in sys.argv[1:]:
            hidden = PropertyValue()
            hidden.Name, hidden.Value = "Hidden", True
            doc = office.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (hidden,))
            libs = doc.BasicLibraries
            lib = libs.getByName("Standard") if libs.hasByName("Standard") else libs.createLibrary("Standard")
            lib.insertByName("Bench", "Option VBASupport 1\n" + source)
            script = doc.getScriptProvider().getScript(
                "vnd.sun.star.script:Standard.Bench.Main?language=Basic&location=document")
            start = time.perf_counter()
            script.invoke((), (), ())
            print(time.perf_counter() - start, flush=True)
            doc.close(True)
    finally:
        office.close()
'''


def office_times(sources):
    if not pathlib.Path("/usr/bin/soffice").exists():
        return None
    try:
        out = subprocess.run(["/usr/bin/python3", "-c", OFFICE, *sources], capture_output=True,
                             text=True, timeout=3600, check=True).stdout
    except (subprocess.SubprocessError, OSError):
        return None
    return [float(x) for x in out.split()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--office-scale", type=float, default=0.1)
    args = parser.parse_args()
    n = int(10_000_000 * args.scale)
    rows = int(100_000 * args.scale)

    # Vm.run: the macro alone, without building run_macro's result dict.
    vm = quarvid.Vm()
    t_loop, _ = timed(lambda: vm.run(LOOP.format(n=n), "Main"))
    t_py_loop, total = timed(lambda: python_loop(n))
    assert vm.get_cell(1, 1) == total
    vm = quarvid.Vm()
    t_cells, _ = timed(lambda: vm.run(CELLS.format(rows=rows), "Main"))
    assert vm.get_cell(rows, 10) == rows * 10
    t_py_cells, _ = timed(lambda: python_cells(rows))
    t_py_dict, _ = timed(lambda: python_dict_cells(rows))

    print(f"arithmetic loop, {n:,} iterations")
    print(f"  quarvid macro        {t_loop:8.3f} s")
    print(f"  CPython loop         {t_py_loop:8.3f} s   ratio {t_py_loop / t_loop:6.2f}")
    print(f"Cells(r, c).Value writes, {rows * 10:,} cells")
    print(f"  quarvid macro        {t_cells:8.3f} s")
    print(f"  CPython Vm.set_cell  {t_py_cells:8.3f} s   ratio {t_py_cells / t_cells:6.2f}")
    print(f"  CPython dict         {t_py_dict:8.3f} s   ratio {t_py_dict / t_cells:6.2f}")

    o = args.office_scale
    office = office_times([LOOP.format(n=int(n * o)), CELLS.format(rows=int(rows * o))])
    if office is None:
        print("LibreOffice Basic: not available")
        return
    t_office_loop, t_office_cells = (t / o for t in office)
    print(f"LibreOffice Basic (run at {o:g} of the size, scaled up)")
    print(f"  arithmetic loop      {t_office_loop:8.3f} s   ratio {t_office_loop / t_loop:6.2f}")
    print(f"  Cells writes         {t_office_cells:8.3f} s   ratio {t_office_cells / t_cells:6.2f}")


if __name__ == "__main__":
    main()
