"""Load every workbook of the shared corpus of application-written files, one
after another, and read every sheet's values: quarvid against
python-calamine.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_corpus.py [--rounds 4] [--passes 2] [--corpus DIR]

A benchmark, not a test. The corpus is hundreds of small files (a few KB
each), so what counts is the fixed cost of a load: opening the package,
reading the workbook, relationships, styles and shared strings, setting up
the sheets. Each round runs each reader in a fresh process that goes
through every file `--passes` times, the readers taking turns (so both see
the machine's load alike); a file's time is its best pass over all rounds.
Printed: the median over
the files of calamine's time over quarvid's (above 1: quarvid is faster),
quartiles, and the total of the best times. A file either reader refuses is
counted apart and left out of the ratios.
"""
import argparse
import json
import os
import statistics
import sys

from fresh_process import load_average, run_child
from peers import require

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from corpus import corpus_files  # noqa: E402

READ = {
    "quarvid": """
import quarvid
def read(path):
    vm = quarvid.load_workbook(path)
    return [vm.iter_rows(sheet=name) for name in vm.sheet_names()]
""",
    "calamine": """
from python_calamine import CalamineWorkbook
def read(path):
    wb = CalamineWorkbook.from_path(path)
    return [wb.get_sheet_by_index(i).to_python() for i in range(len(wb.sheet_names))]
""",
}

BODY = """
best = {}
for _ in range(ARGS["passes"]):
    for path in ARGS["files"]:
        t = time.perf_counter()
        try:
            read(path)
        except Exception:
            best[path] = None
            continue
        t = time.perf_counter() - t
        if best.get(path, 0) is not None:
            best[path] = min(best.get(path, t), t)
EXTRA = best
"""


def main():
    require("python_calamine")
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--passes", type=int, default=2)
    parser.add_argument("--corpus", help="a folder of workbooks (default: the shared corpus)")
    args = parser.parse_args()
    files = ([os.path.join(args.corpus, f) for f in sorted(os.listdir(args.corpus))
              if f.lower().endswith((".xlsx", ".xlsm"))] if args.corpus else [str(p) for p in corpus_files()])
    if not files:
        raise SystemExit("no corpus found")
    print(f"{len(files)} files, {args.rounds} rounds of {args.passes} passes each; {load_average()}")
    times = {name: {} for name in READ}
    for n in range(args.rounds):
        for name in (list(READ) if n % 2 == 0 else list(reversed(READ))):
            got = run_child(BODY, {"files": files, "passes": args.passes}, READ[name])["extra"]
            for f, t in got.items():
                before = times[name].get(f, t)
                times[name][f] = None if t is None or before is None else min(before, t)
    both = [f for f in files if times["quarvid"][f] is not None and times["calamine"][f] is not None]
    ratios = sorted(times["calamine"][f] / times["quarvid"][f] for f in both)
    q1, median, q3 = statistics.quantiles(ratios, n=4)
    for name in READ:
        refused = sum(times[name][f] is None for f in files)
        total = sum(times[name][f] for f in both)
        print(f"  {name:9} total {total * 1e3:8.1f} ms over {len(both)} files, median"
              f" {statistics.median(times[name][f] for f in both) * 1e6:7.0f} us; refused {refused}")
    print(f"calamine / quarvid per file: median {median:.2f} (quartiles {q1:.2f}, {q3:.2f});"
          f" totals {sum(times['calamine'][f] for f in both) / sum(times['quarvid'][f] for f in both):.2f}")
    slow = sorted(both, key=lambda f: times["calamine"][f] / times["quarvid"][f])[:5]
    print("  quarvid's worst files: " + ", ".join(
        f"{os.path.basename(f)} {times['calamine'][f] / times['quarvid'][f]:.2f}" for f in slow))
    print(load_average())
    if os.environ.get("BENCH_CORPUS_JSON"):
        with open(os.environ["BENCH_CORPUS_JSON"], "w") as fh:
            json.dump(times, fh)


if __name__ == "__main__":
    main()
