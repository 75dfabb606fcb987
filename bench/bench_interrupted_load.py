"""How soon a load stopped by Ctrl-C returns: load_workbook() of a package of
about 90 MB (1,000,000 rows of 16 columns: numbers, Booleans, repeated and
unique texts), stopped by a timer's SIGALRM (which raises KeyboardInterrupt,
as Ctrl-C does) at moments from early in the load to after its end, and the
time from the signal to the KeyboardInterrupt reaching Python.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_interrupted_load.py [--rows 1000000]
        [--rounds 3] [--build DIR ...] [--path FILE]

A benchmark, not a test. The package is written once by the first build's
quarvid into the temporary directory (or read from --path). Each build
(--build, default build/rel; give several to compare, such as an earlier
commit's build/rel) first loads it whole once, in a process of its own, for
the time a load takes; then every stop runs in a fresh process: the timer
is set to a share of that time (2% ... 100%: the last lands about when the
load returns, and a stop after it drops the workbook just built), and the
child reports the seconds from the timer's expiry to the exception. A load
that ended before the signal came is reported as such ("done"). The table
gives per share the median and the largest of the rounds.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

from peers import BUILD_DIR, require

COLUMNS = 16
SHARES = [0.02, 0.1, 0.25, 0.5, 0.75, 0.9, 0.97, 1.0]

WRITE = """
import sys, quarvid
rows, path = int(sys.argv[1]), sys.argv[2]
def row(r):
    return [r, r * 0.25, f"item{r % 1000}", f"unique text {r}", r % 2 == 0, -r, r / 7.0,
            f"label {r * 7919 % 100003}", r * 3, f"note {r}-{r % 13}", r * 1.5, f"w{r % 50000}", -r * 0.5,
            f"code-{r:08d}", r % 7, f"tail {r}"]
vm = quarvid.Vm()
block = 20_000
for first in range(1, rows + 1, block):
    last = min(rows, first + block - 1)
    vm.set_range(f"A{first}:P{last}", [row(r) for r in range(first, last + 1)])
vm.save_workbook(path)
"""

# Prints the load's seconds.
WHOLE = """
import sys, time, quarvid
start = time.perf_counter()
vm = quarvid.load_workbook(sys.argv[1])
print(time.perf_counter() - start)
"""

# Prints {"after": seconds from the signal to the exception, or null when the
# load returned first; "load": seconds the call ran}.
STOPPED = """
import json, signal, sys, time, quarvid
path, delay = sys.argv[1], float(sys.argv[2])
signal.signal(signal.SIGALRM, signal.default_int_handler)
loaded = None
start = time.perf_counter()
try:
    signal.setitimer(signal.ITIMER_REAL, delay)
    loaded = quarvid.load_workbook(path)
    ran = time.perf_counter() - start
    time.sleep(delay + 60)  # the signal comes during the sleep
except KeyboardInterrupt:
    caught = time.perf_counter() - start
    if loaded is not None:
        print(json.dumps({"after": None, "load": ran}))
    else:
        print(json.dumps({"after": caught - delay, "load": caught}))
"""


def child(build, code, *args):
    env = dict(os.environ, PYTHONPATH=build)
    out = subprocess.run([sys.executable, "-c", code, *map(str, args)], check=True, capture_output=True, text=True,
                         env=env)
    lines = out.stdout.strip().splitlines()
    return lines[-1] if lines else ""


def parse_args(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rows", type=int, default=1_000_000, help="rows of the package written (16 columns)")
    ap.add_argument("--rounds", type=int, default=3, help="stops per share and build")
    ap.add_argument("--build", nargs="+", default=[BUILD_DIR], metavar="DIR",
                    help="the build folders whose quarvid is timed (the first writes the package)")
    ap.add_argument("--path", help="a package to load instead of writing one")
    return ap.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    sys.path.insert(0, args.build[0])
    require()
    with tempfile.TemporaryDirectory() as tmp:
        path = args.path
        if not path:
            path = os.path.join(tmp, "large.xlsx")
            child(args.build[0], WRITE, args.rows, path)
        print(f"{path}: {os.path.getsize(path) / 1e6:.1f} MB; load average {os.getloadavg()[0]:.1f} on "
              f"{os.cpu_count()} cores")
        for build in args.build:
            load_seconds = float(child(build, WHOLE, path))
            print(f"\n{build}: a whole load takes {load_seconds:.2f} s")
            print(f"  {'stop at':>8} {'median':>9} {'largest':>9}   rounds (seconds from the signal to the exception)")
            for share in SHARES:
                afters = []
                for _ in range(args.rounds):
                    result = json.loads(child(build, STOPPED, path, share * load_seconds))
                    afters.append(result["after"])
                stopped = [a for a in afters if a is not None]
                cells = " ".join("done" if a is None else f"{a:.3f}" for a in afters)
                if stopped:
                    print(f"  {share:>7.0%} {statistics.median(stopped):>8.3f}s {max(stopped):>8.3f}s   {cells}")
                else:
                    print(f"  {share:>7.0%} {'':>9} {'':>9}   {cells}")


if __name__ == "__main__":
    main()
