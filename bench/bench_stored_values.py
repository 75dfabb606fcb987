"""How many formula cells recalculate() gives back as their workbooks stored
them, by function family, for builds side by side.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_stored_values.py [--build DIR ...] [files...]

Each build (a folder holding the quarvid module; by default the one the
interpreter imports) runs in a fresh process, which loads every workbook,
recalculates each sheet and compares every formula cell with the value
stored in the file, under tests/python/recalc_agreement.py's rule of
agreement and its exclusions. The workbooks, unless files are given: the
shared corpus of application-written files, our fixtures that LibreOffice
saved with their values, and the sheet of cases that
tests/python/test_formula_results.py writes with xlsxwriter, with the
values application-written test sheets stored for them. Printed, per group
of workbooks and build: for AND/OR/XOR/NOT, XNPV/XIRR, IFERROR, LOOKUP and every
formula cell, how many cells equal their stored values of those computed;
then each cell whose agreement differs between the first build and another.
A count, not a timing.
"""
import argparse
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import tempfile

from peers import require

ROOT = pathlib.Path(__file__).resolve().parents[1]
TESTS = ROOT / "tests" / "python"

FAMILIES = {
    "AND/OR/XOR/NOT": ("AND", "OR", "XOR", "NOT"),
    "XNPV/XIRR": ("XNPV", "XIRR"),
    "IFERROR": ("IFERROR",),
    "LOOKUP": ("LOOKUP",),
}

# One build over some workbooks: [workbook, sheet, [row, col], formula,
# agrees, stored, ours] of every formula cell it computes.
CHILD = """
import json, pathlib, sys
sys.path.insert(0, sys.argv[2])
import quarvid
from recalc_agreement import outcomes
scratch = quarvid.Vm()
out = []
for path in map(pathlib.Path, json.loads(sys.argv[1])):
    out += [[path.name, o.sheet, list(o.cell), o.formula, o.agrees, repr(o.stored), repr(o.ours)]
            for o in outcomes(path, scratch) if o.reason is None]
print(json.dumps(out))
"""


def cell_results(build, files):
    env = dict(os.environ, PYTHONPATH=str(build))
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps([str(f) for f in files]), str(TESTS)],
                          check=True, capture_output=True, text=True, env=env)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    require("xlsxwriter", "openpyxl")
    sys.path.insert(0, str(TESTS))
    from corpus import corpus_files
    from recalc_agreement import fixture_files, uses
    from test_formula_results import stored_cases_book

    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", action="append", help="a folder holding the module (repeat for more builds)")
    ap.add_argument("files", nargs="*", type=pathlib.Path)
    args = ap.parse_args()
    own = pathlib.Path(importlib.util.find_spec("quarvid").origin).parent
    builds = [pathlib.Path(b).resolve() for b in (args.build or [own])]
    with tempfile.TemporaryDirectory() as tmp:
        if args.files:
            groups = {"given": args.files}
        else:
            groups = {"corpus": corpus_files(), "fixtures": fixture_files(),
                      "stored cases": [stored_cases_book(pathlib.Path(tmp) / "stored_cases.xlsx")]}
        results = {b: {g: cell_results(b, files) for g, files in groups.items()} for b in builds}
    for group, files in groups.items():
        print(f"{group} ({len(files)} workbooks): cells equal to their stored values / cells computed")
        print(f"  {'build':44}" + "".join(f"{name:>16}" for name in [*FAMILIES, "every formula"]))
        for b in builds:
            line = f"  {str(b)[-44:]:44}"
            for names in [*FAMILIES.values(), None]:
                chosen = [c for c in results[b][group] if names is None or uses(c[3], names)]
                line += f"{f'{sum(c[4] for c in chosen)} / {len(chosen)}':>16}"
            print(line)
    first = builds[0]
    for b in builds[1:]:
        for group in groups:
            before = {(c[0], c[1], tuple(c[2])): c for c in results[first][group]}
            for c in results[b][group]:
                old = before.get((c[0], c[1], tuple(c[2])))
                if old is not None and old[4] != c[4]:
                    print(f"{c[0]}!{c[1]} R{c[2][0]}C{c[2][1]} ={c[3]}: "
                          f"{'now equals' if c[4] else 'moved away from'} its stored value {c[5]} "
                          f"(first build {old[6]}, {b} {c[6]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
