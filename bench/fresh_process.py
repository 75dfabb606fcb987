"""Runs a timed piece of Python in a fresh interpreter and reports its time
and peak memory: what the load and save benchmarks share.

Each run is a child process of its own, so a reader's or writer's peak memory
(VmHWM, the high-water mark of the child's own address space: ru_maxrss
would carry the parent's resident size over the exec) is its own, and no
run warms another's caches or allocator.
"""
import json
import os
import subprocess
import sys

CHILD = """
import json, sys, time
ARGS = json.loads(sys.argv[1])
{setup}
start = time.perf_counter()
{body}
elapsed = time.perf_counter() - start
with open("/proc/self/status") as fh:
    peak_kib = next(int(line.split()[1]) for line in fh if line.startswith("VmHWM:"))
print(json.dumps({{"seconds": elapsed, "peak_mib": peak_kib / 1024, "extra": globals().get("EXTRA")}}))
"""


def run_child(body, args=None, setup=""):
    """Runs `setup` untimed, then `body` timed, in a fresh interpreter; the
    code sees its arguments as ARGS and may leave a JSON-able EXTRA.
    Returns {"seconds", "peak_mib", "extra"}."""
    code = CHILD.format(setup=setup, body=body)
    out = subprocess.run([sys.executable, "-c", code, json.dumps(args or {})], check=True, capture_output=True,
                         text=True, env=os.environ)
    return json.loads(out.stdout.strip().splitlines()[-1])


def bare_interpreter_mib():
    """The peak of an interpreter that only imports the json module."""
    return run_child("pass")["peak_mib"]


def load_average():
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (5 min {five:.1f}) on {os.cpu_count()} cores"


def ratio_table(rounds, base, names):
    """One line per round with each run's seconds and its ratio to `base`, then
    the best of each. rounds: a list of {name: seconds}."""
    lines = []
    for i, r in enumerate(rounds, 1):
        cells = "  ".join(f"{n} {r[n]:.3f}s ({r[n] / r[base]:.2f}x)" for n in names)
        lines.append(f"  round {i}: {cells}")
    best = {n: min(r[n] for r in rounds) for n in names}
    lines.append("  best:    " + "  ".join(f"{n} {best[n]:.3f}s ({best[n] / best[base]:.2f}x)" for n in names))
    return "\n".join(lines)
