"""Every shape of the benchmarks timed on an earlier build of quarvid and on
the current tree's, side by side in one run: which shapes a change made
slower, and whether both builds compute the same results.

    .venv/bin/python bench/compare_builds.py --base COMMIT [--quick] [--shapes PATTERN ...]
        [--rounds N] [--cpus LIST] [--time-limit SECONDS] [--jobs N] [--json FILE]
    .venv/bin/python bench/compare_builds.py --base-build DIR [--current-build DIR] ...
    .venv/bin/python bench/compare_builds.py --list [--quick]

The earlier commit is checked out in a git worktree of its own under
build/compare/<sha> and built there in its build/rel (Release, the quarvid
target), and the current tree's build/rel is brought up to date: both are
kept and reused, so a second run against the same commit builds nothing
(`git worktree remove build/compare/<sha>` removes one).
--base-build and --current-build name a build folder that holds the module
already (a build/rel of another checkout); it is used as it is.

The shapes, each named FAMILY:NAME (--list prints them with their sizes):

  recalc:NAME   each sheet of bench_recalc.py, its load_workbook() +
                recalculate() of the .xlsx timed on recalculate()
  scale:NAME    each shape of bench_recalc.py --scale at one modest size,
                timed on recalculate() of the loaded .xlsx, or on
                set_cell_formula_batch() for the shapes stored by a batch
  aggregate:NAME[/first]  each sheet of bench_recalc.py --aggregates (plain
                aggregates over long columns): the best of three
                recalculate() calls of the loaded .xlsx, and /first the
                first call alone; the entered shapes time one
                set_cell_formula()
  lookup:SHAPE/MODE  each sheet of bench_lookup.py: VLOOKUPs in one
                recalculate() (vlookup), entered alone (entered), MATCH
                scans (match); and its loops (--loops): edits between
                lookups entered alone or recalculated, beside the same
                edits in another column, and the first MATCHes over dense
                columns
  io:load, io:load_inline   load_workbook() and iter_rows() of bench_load.py's
                1,000,000 cells (shared, inline strings)
  io:save       save_workbook() of bench_save.py's 1,000,000 cells
  io:copy_save  copy_sheet() of the loaded 1,000,000 cells, then save_workbook()
  io:corpus_load, io:corpus_save  every workbook of the shared corpus loaded
                and read (and saved again); with no corpus folder found
                they say so and are not run

Each file is written once (by the current tree's benchmarks), then each
measurement runs in a fresh process, the two builds taking turns (the one
that runs first alternates from round to round), --rounds times (best of 2
with --quick, of 3 otherwise), each run stopped after --time-limit seconds.
A shape whose runs take under 2 s and come out above 1.1x runs up to three
rounds more: on a busy machine short runs are noisy. With --cpus (a taskset
list, "2,3") every run is pinned to those cores. A shape using a method the
base build lacks is skipped and says so.

Each run also gives a few result cells (a formula's values at the first, a
third, two thirds and the last row of each formula column, a lookup's first
results) and a digest of every value of the formula columns (of every
result of a lookup loop, of every value read back from what a save wrote,
by the same build, and read from the corpus), compared between the two
builds to the bit.

--quick runs the recalculation shapes at 20,000 rows (the budget shapes
too, below the step the budget makes at a million rows): 12-16 minutes on
a busy machine. The full run takes the sheets of bench_recalc.py at their
default size, the scale shapes at 40,000 rows and the budget shapes at
1,000,000, each run for up to 600 s.

The table gives per shape the best time of each build, their ratio
(current / base), "!" where it is above 1.1x, the rounds run, and "same" or
"DIFFERS" for the results; "WRONG (base: n)" where n results of a build are
not the benchmark's model's (a recalculation's first sampled cell, every
lookup), "varies" where a build's results changed from run to run. A
benchmark: the tests run it only on tiny shapes, for its exit status.

Exit status: 1 when the current build is slower than the mark on a shape
after its reruns (or over the time limit where the base finished), gives
results that differ from the base's (unless the base's own results are
WRONG: such shapes are listed apart and not counted), gives WRONG or
varying results, or fails a run the base completes; otherwise 2 when it
could not compare everything it was asked to (a build that does not build
or import, a pattern that matches nothing, a shape skipped for a method a
build lacks, a corpus shape with no corpus, a run of the base failing,
both builds over the time limit); otherwise 0. So a script can stop on
anything but 0.
"""
import argparse
import fnmatch
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from peers import BUILD_DIR  # noqa: E402

COMPARE_DIR = "build/compare"  # where the earlier commits are checked out and built
FLAG_RATIO = 1.1
# A shape above FLAG_RATIO whose runs take less than CONFIRM_SECONDS runs
# up to CONFIRM_ROUNDS rounds more.
CONFIRM_SECONDS = 2.0
CONFIRM_ROUNDS = 3


class CannotRun(SystemExit):
    """A comparison that cannot be made: its message, and exit status 2."""


# ---- the shapes --------------------------------------------------------------------

# Sizes by mode: the recalc sheets' n, the rows of their sheets of many
# ranges of one column (lined), of the scale shapes, of the budget shapes,
# of the 16 and 17 running totals per row (wide) and of bench_load's and
# bench_save's workbooks (io).
SIZES = {
    "quick": {"n": 20_000, "lined": 20_000, "scale": 20_000, "budget": 20_000, "wide": 20_000, "io": 100_000},
    "full": {"n": 100_000, "lined": 20_000, "scale": 40_000, "budget": 1_000_000, "wide": 40_000, "io": 100_000},
}
# The data rows of the aggregate shapes by mode.
AGGREGATE_ROWS = {"quick": 20_000, "full": 200_000}

# bench_lookup.py's sheets: (shape, rows, VLOOKUPs recalculated, entered alone, MATCH scans or 0).
LOOKUPS = [("dense", 100_000, 10_000, 200, 100), ("spare_rows", 100_000, 10_000, 200, 100),
           ("blank_runs", 100_000, 10_000, 200, 100), ("blank_inside", 100_000, 10_000, 200, 100),
           ("blank_keys", 100_000, 10_000, 200, 100),
           # A table of 100 keys referenced to row 1,000,000: bare, beside notes, its keys cleared.
           ("spare_rows", 1_000_000, 200, 1, 0), ("spare_notes", 1_000_000, 200, 1, 0),
           ("spare_cleared", 1_000_000, 200, 1, 0)]

# bench_lookup.py's loops (bench_lookup.LOOPS, each with its modes): (loop, keys by mode).
LOOPS = [("edit_keys", {"quick": 200_000, "full": 200_000}), ("edit_beside", {"quick": 200_000, "full": 200_000}),
         ("dense_columns", {"quick": 100_000, "full": 200_000}), ("dense_match", {"quick": 20_000, "full": 20_000})]

# What each kind of run calls: a module function or a Vm method ("Vm.name").
NEEDS = {
    "sheet": ["load_workbook", "Vm.recalculate"],
    "scale": ["load_workbook", "Vm.recalculate"],
    "batch": ["load_workbook", "Vm.set_cell_formula_batch"],
    "aggregate": ["load_workbook", "Vm.recalculate", "Vm.set_cell_formula"],
    "lookup": ["Vm.set_range", "Vm.set_cell", "Vm.set_cell_formula", "Vm.set_cell_formula_batch",
               "Vm.recalculate"],
    "loop": ["Vm.set_range", "Vm.set_cell", "Vm.set_cell_formula", "Vm.set_cell_formula_batch",
             "Vm.recalculate"],
    "load": ["load_workbook", "Vm.iter_rows"],
    "save": ["Vm.set_range", "Vm.set_cell_formula_batch", "Vm.save_workbook", "load_workbook", "Vm.iter_rows",
             "Vm.sheet_names"],
    "copy_save": ["load_workbook", "Vm.copy_sheet", "Vm.save_workbook", "Vm.iter_rows", "Vm.sheet_names"],
    "corpus_load": ["load_workbook", "Vm.iter_rows", "Vm.sheet_names"],
    "corpus_save": ["load_workbook", "Vm.save_workbook", "Vm.iter_rows", "Vm.sheet_names"],
}


def scale_rows(shape, sizes):
    """The rows a scale shape runs at in a mode."""
    import bench_recalc  # noqa: PLC0415
    if shape in bench_recalc.BUDGET_SHAPES:
        return sizes["budget"]
    if shape in ("running_totals_16", "running_totals_17"):
        return sizes["wide"]
    return sizes["scale"]


def shapes(mode):
    """The measurements of a mode, in the order they run: dicts with the
    name, the kind of run and what it needs to prepare and run."""
    import bench_lookup  # noqa: PLC0415
    import bench_recalc  # noqa: PLC0415
    sizes = SIZES[mode]
    out = []
    for name in bench_recalc.SHEETS:
        lined = name in bench_recalc.LINED_SHEETS
        out.append({"name": f"recalc:{name}", "kind": "sheet", "sheet": name,
                    "size": sizes["lined"] if lined else sizes["n"]})
    for shape in bench_recalc.SCALE_SHAPES:
        kind = "batch" if shape in bench_recalc.BATCH_SHAPES else "scale"
        out.append({"name": f"scale:{shape}", "kind": kind, "shape": shape, "size": scale_rows(shape, sizes)})
    for shape in bench_recalc.AGGREGATE_SHAPES:
        entered = shape in bench_recalc.AGGREGATE_ENTERED
        for first in ([False] if entered else [False, True]):
            out.append({"name": f"aggregate:{shape}" + ("/first" if first else ""), "kind": "aggregate",
                        "shape": shape, "size": AGGREGATE_ROWS[mode], "first": first})
    seen = set()
    for shape, rows, lookups, entered, scans in LOOKUPS:
        assert shape in bench_lookup.SHAPES, shape
        suffix = "" if rows == 100_000 else f"@{rows // 1_000_000}M" if rows % 1_000_000 == 0 else f"@{rows}"
        for mode_name, count in (("vlookup", lookups), ("entered", entered), ("match", scans)):
            if count:
                name = f"lookup:{shape}{suffix}/{mode_name}"
                assert name not in seen, name
                seen.add(name)
                out.append({"name": name, "kind": "lookup", "shape": shape, "size": rows, "mode": mode_name,
                            "count": count})
    for loop, keys in LOOPS:
        for mode_name in bench_lookup.LOOPS[loop]:
            out.append({"name": f"lookup:{loop}/{mode_name}", "kind": "loop", "loop": loop, "size": keys[mode],
                        "mode": mode_name})
    io = sizes["io"]
    out += [{"name": "io:load", "kind": "load", "size": io, "inline": False},
            {"name": "io:load_inline", "kind": "load", "size": io, "inline": True},
            {"name": "io:save", "kind": "save", "size": io},
            {"name": "io:copy_save", "kind": "copy_save", "size": io},
            {"name": "io:corpus_load", "kind": "corpus_load", "size": None},
            {"name": "io:corpus_save", "kind": "corpus_save", "size": None}]
    return out


def select(measurements, patterns):
    """The measurements whose name matches one of the patterns (fnmatch,
    "scale:*"; a name without a family matches that name in any family).
    Every pattern must match something."""
    if not patterns:
        return measurements
    chosen = []
    for pattern in patterns:
        full = pattern if ":" in pattern else f"*:{pattern}"
        hits = [m for m in measurements if fnmatch.fnmatchcase(m["name"], full)]
        if not hits:
            raise CannotRun(f"compare_builds.py: no shape matches {pattern!r} (--list prints them)")
        chosen += [m for m in hits if m not in chosen]
    return [m for m in measurements if m in chosen]


def lacking(m, offers):
    """What keeps a measurement from running, "base lacks Vm.copy_sheet",
    or None: offers maps each build's label to the names its quarvid has."""
    missing = {label: sorted(set(NEEDS[m["kind"]]) - names) for label, names in offers.items()}
    return "; ".join(f"{label} lacks {', '.join(names)}" for label, names in missing.items() if names) or None


def size_text(m):
    if m["size"] is None:
        return ""
    rows = m["size"]
    return f"{rows // 1_000_000}M" if rows >= 1_000_000 and rows % 1_000_000 == 0 else \
        f"{rows // 1000}k" if rows % 1000 == 0 else str(rows)


# ---- preparing a shape's file (in this process, by the current tree's benchmarks) ------

def prepare(m, tmp):
    """Writes the file a measurement reads (where it reads one) and gives
    the child's arguments: the measurement with "path", "cells" (the
    result cells to sample) and "want" (the first cell's value in the
    benchmark's model) filled in where they apply."""
    import bench_recalc  # noqa: PLC0415
    job = dict(m)
    kind = m["kind"]
    if kind == "sheet":
        cells, _ = bench_recalc.SHEETS[m["sheet"]](m["size"])
        job["path"] = os.path.join(tmp, f"{m['sheet']}.xlsx")
        bench_recalc.write_xlsx(cells, job["path"])
        probe, want = bench_recalc.expected_probe(m["sheet"], m["size"], cells)
        formulas = sorted(k for k, v in cells.items() if bench_recalc.is_formula(v) and k != probe)
        step = max(1, len(formulas) // 4)
        job["cells"] = [list(probe), *(list(k) for k in formulas[::step]), *([list(formulas[-1])] if formulas else [])]
        job["columns"] = sorted({c for _, c in formulas} | {probe[1]})
        job["want"] = want
    elif kind in ("scale", "batch"):
        shape, rows = m["shape"], m["size"]
        job["path"] = os.path.join(tmp, f"{shape}.xlsx")
        bench_recalc.write_scale_xlsx(job["path"], shape, rows)
        probe, want = bench_recalc.scale_probe(shape, rows)
        job["cells"] = bench_recalc.scale_sample_cells(shape, rows, probe)
        job["columns"] = bench_recalc.scale_formula_columns(shape)
        job["want"] = want
    elif kind == "aggregate":
        job["path"] = os.path.join(tmp, f"aggregate_{m['shape']}.xlsx")
        bench_recalc.write_aggregate_xlsx(job["path"], m["shape"], m["size"])
    elif kind in ("load", "copy_save"):
        import bench_load  # noqa: PLC0415
        inline = m.get("inline", False)
        job["path"] = os.path.join(tmp, f"load_{m['size']}_{'inline' if inline else 'shared'}.xlsx")
        if not os.path.exists(job["path"]):
            bench_load.make_workbook(job["path"], m["size"], inline)
        job["out"] = os.path.join(tmp, "copied.xlsx")
    elif kind == "save":
        job["path"] = os.path.join(tmp, "saved.xlsx")
    elif kind in ("corpus_load", "corpus_save"):
        sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
        from corpus import corpus_files  # noqa: PLC0415
        job["files"] = [str(p) for p in corpus_files()]
        job["out"] = os.path.join(tmp, "corpus_saved.xlsx")
    return job


def unprepare(job):
    """Removes the files a measurement wrote (a million-row sheet takes tens
    of megabytes) but bench_load's workbook, which the next io shape reads."""
    keep = job["kind"] in ("load", "copy_save")
    for path in [job.get("out"), None if keep else job.get("path")]:
        if path and os.path.exists(path):
            os.remove(path)


# ---- the child: one measurement on the build its PYTHONPATH names ------------------

def child(job):
    """Runs one measurement with the quarvid this interpreter imports;
    gives {"seconds", "sample"}."""
    kind = job["kind"]
    if kind in ("sheet", "scale", "batch"):
        import bench_recalc  # noqa: PLC0415
        batch = (job["shape"], job["size"]) if kind == "batch" else None
        got = bench_recalc.measure_scale_file(job["path"], job["cells"], batch, job["columns"])
        return {"seconds": got["recalc"], "sample": got["sample"], "digest": got["digest"],
                "wrong": int(got["sample"][0][2] != job["want"])}
    if kind == "aggregate":
        import bench_recalc  # noqa: PLC0415
        got = bench_recalc.measure_aggregate(job["path"], job["shape"], job["size"])
        return {"seconds": got["first" if job["first"] else "best"], "sample": got["sample"],
                "digest": got["digest"]}
    if kind == "lookup":
        import bench_lookup  # noqa: PLC0415
        shape, rows, count = job["shape"], job["size"], job["count"]
        if job["mode"] == "entered":
            per, got, want = bench_lookup.entered(shape, rows, count, checked=False)
        else:
            formula = bench_lookup.VLOOKUP if job["mode"] == "vlookup" else bench_lookup.MATCH
            per, got, want = bench_lookup.recalculated(shape, rows, count, formula, checked=False)
        import bench_recalc  # noqa: PLC0415
        return {"seconds": per * count, "sample": [bench_recalc.plain(v) for v in got[:5]],
                "wrong": sum(g != w for g, w in zip(got, want))}
    if kind == "loop":
        import bench_lookup  # noqa: PLC0415
        import bench_recalc  # noqa: PLC0415
        seconds, got, want = bench_lookup.loop(job["loop"], job["mode"], job["size"], checked=False)
        values = [bench_recalc.plain(v) for v in got]
        return {"seconds": seconds, "sample": values[:5], "digest": digest_of([values]),
                "wrong": sum(g != w for g, w in zip(got, want))}
    import quarvid  # noqa: PLC0415
    start = time.perf_counter()
    if kind == "load":
        vm = quarvid.load_workbook(job["path"])
        rows = vm.iter_rows()
        seconds = time.perf_counter() - start
        import bench_recalc  # noqa: PLC0415
        return {"seconds": seconds, "sample": [len(rows), *([bench_recalc.plain(v) for v in rows[i]] for i in (0, -1))]}
    # What a save wrote is compared as this build reads it back, after the
    # clock stopped.
    if kind == "save":
        import bench_save  # noqa: PLC0415
        seconds = bench_save.run_quarvid(job["size"], job["path"])
        return {"seconds": seconds, "sample": read_back(job["path"])}
    if kind == "copy_save":
        vm = quarvid.load_workbook(job["path"])
        start = time.perf_counter()
        vm.copy_sheet("data", "copy")
        vm.save_workbook(job["out"])
        seconds = time.perf_counter() - start
        return {"seconds": seconds, "sample": read_back(job["out"])}
    # The corpus: a refused file counts, as the table's sample, beside a
    # digest of every value read (read back from the saved file).
    refused, read, seconds = [], [], 0.0
    for path in job["files"]:
        start = time.perf_counter()
        try:
            vm = quarvid.load_workbook(path)
            if kind == "corpus_load":
                read.append([vm.iter_rows(sheet=name) for name in vm.sheet_names()])
            else:
                vm.save_workbook(job["out"])
        except Exception:  # noqa: BLE001 - a refused file is counted, not fatal
            refused.append(os.path.basename(path))
            continue
        finally:
            seconds += time.perf_counter() - start
        if kind == "corpus_save":
            try:
                read.append(read_back(job["out"]))
            except Exception as e:  # noqa: BLE001 - a saved file that does not load back is a result
                read.append(f"not read back: {type(e).__name__}")
    return {"seconds": seconds, "sample": [len(job["files"]), refused], "digest": digest_of(read)}


def digest_of(values):
    """A digest of nested lists of cell values: two builds whose digests
    agree gave the same values, to the bit."""
    import bench_recalc  # noqa: PLC0415
    digest = hashlib.sha256()
    digest.update(json.dumps(values, default=bench_recalc.plain).encode())
    return digest.hexdigest()[:16]


def read_back(path):
    """What a saved package holds as this build loads it again: its sheets
    and their cells' count and a digest of every value."""
    import quarvid  # noqa: PLC0415
    vm = quarvid.load_workbook(path)
    sheets = {name: vm.iter_rows(sheet=name) for name in sorted(vm.sheet_names())}
    return [sorted(sheets), sum(len(row) for rows in sheets.values() for row in rows), digest_of(list(sheets.values()))]


# ---- builds -----------------------------------------------------------------------

def git(*args, cwd=ROOT):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True).stdout.strip()


def build(tree, jobs):
    """Configures (once) and builds the quarvid target of a tree's build/rel; gives the folder."""
    folder = os.path.join(tree, BUILD_DIR)
    if not os.path.exists(os.path.join(folder, "build.ninja")):
        subprocess.run(["cmake", "-S", tree, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True, stdout=subprocess.DEVNULL)
    print(f"building {folder} ...", flush=True)
    subprocess.run(["cmake", "--build", folder, "--target", "quarvid", "-j", str(jobs)], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


def base_tree(commit):
    """The worktree of `commit` under build/compare/<sha>, made when missing."""
    sha = git("rev-parse", "--verify", f"{commit}^{{commit}}")
    tree = os.path.join(ROOT, COMPARE_DIR, sha[:12])
    if not os.path.exists(os.path.join(tree, ".git")):
        os.makedirs(os.path.dirname(tree), exist_ok=True)
        git("worktree", "add", "--detach", tree, sha)
    elif git("rev-parse", "HEAD", cwd=tree) != sha:
        raise CannotRun(f"compare_builds.py: {tree} is not at {sha}: remove it (git worktree remove)")
    return tree, sha


def describe(folder):
    """What a build folder's quarvid offers: {"names": [...]}; exits when it cannot be imported."""
    code = ("import json, quarvid; print(json.dumps([n for n in dir(quarvid) if not n.startswith('_')]"
            " + ['Vm.' + n for n in dir(quarvid.Vm) if not n.startswith('_')]))")
    env = dict(os.environ, PYTHONPATH=folder)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise CannotRun(f"compare_builds.py: no quarvid module in {folder}:\n{out.stderr.strip()[-800:]}")
    return set(json.loads(out.stdout.strip().splitlines()[-1]))


def commit_of(folder):
    """The commit of the checkout a build folder belongs to, where git knows
    it, "+ changes" after it where the checkout's tracked files differ from it."""
    cache = os.path.join(folder, "CMakeCache.txt")
    source = folder
    if os.path.exists(cache):
        with open(cache) as fh:
            source = next((line.split("=", 1)[1].strip() for line in fh
                           if line.startswith("CMAKE_HOME_DIRECTORY")), folder)
    try:
        changed = git("status", "--porcelain", "--untracked-files=no", cwd=source)
        return git("rev-parse", "--short=12", "HEAD", cwd=source) + (" + changes" if changed else "")
    except (subprocess.CalledProcessError, FileNotFoundError, NotADirectoryError):
        return "?"


# ---- running -----------------------------------------------------------------------

def run_once(job, folder, limit, cpus):
    """One measurement in a fresh process on one build: the child's
    result, None when it passed the time limit (its process group is
    killed then), {"error"} when it failed."""
    import bench_recalc  # noqa: PLC0415
    cmd = [sys.executable, os.path.abspath(__file__), "--child", json.dumps(job)]
    if cpus:
        cmd = ["taskset", "-c", cpus, *cmd]
    try:
        seconds, out = bench_recalc.run_limited(cmd, limit, dict(os.environ, PYTHONPATH=folder))
    except subprocess.CalledProcessError as e:
        last = (e.stderr or "").strip().splitlines()[-1:] or [f"exit status {e.returncode}"]
        return {"error": last[0][-300:]}
    return None if seconds is None else json.loads(out.strip().splitlines()[-1])


def measure(job, builds, rounds, limit, cpus):
    """Best of `rounds` per build, the builds alternating which runs first,
    and up to CONFIRM_ROUNDS more where the current build came out above
    FLAG_RATIO on a short run, so that a busy machine's noise is not taken
    for a slower build. Gives {label: {"seconds" (None: over the limit),
    "sample", "error", "over", "varies", "wrong"}} and the rounds run."""
    results = {label: {"seconds": None, "sample": None, "error": None, "over": False, "varies": False, "wrong": 0}
               for label, _ in builds}
    i = 0
    while i < rounds or i < rounds + CONFIRM_ROUNDS and unconfirmed(results):
        order = builds if i % 2 == 0 else list(reversed(builds))
        i += 1
        for label, folder in order:
            mine = results[label]
            if mine["over"] or mine["error"]:
                continue
            got = run_once(job, folder, limit, cpus)
            if got is None:
                mine["over"] = True
            elif "error" in got:
                mine["error"] = got["error"]
            else:
                results_of = [got["sample"], got.get("digest")]
                mine["wrong"] = max(mine["wrong"], got.get("wrong", 0))
                if mine["seconds"] is None:
                    mine["seconds"], mine["sample"] = got["seconds"], results_of
                else:
                    mine["seconds"] = min(mine["seconds"], got["seconds"])
                    mine["varies"] |= json.dumps(results_of) != json.dumps(mine["sample"])
    return results, i


def unconfirmed(results):
    """Whether the current build is above FLAG_RATIO on runs short enough
    to run again (under CONFIRM_SECONDS each)."""
    base, current = results["base"]["seconds"], results["current"]["seconds"]
    return base is not None and current is not None and current > FLAG_RATIO * base and current < CONFIRM_SECONDS


def seconds_text(r, limit):
    if r is None:
        return "-"
    if r["error"]:
        return "failed"
    if r["over"] and r["seconds"] is None:
        return f"> {limit:g} s"
    s = r["seconds"]
    return f"{s * 1e3:.1f} ms" if s < 1 else f"{s:.2f} s" if s < 100 else f"{s:.0f} s"


def verdict(base, current):
    """"same", "DIFFERS" or "-" (nothing to compare); "WRONG (base: n)" etc.
    where n of a build's results are not the benchmark's model's (a
    recalculation's first sampled cell, every lookup), "varies (base)"
    where a build's results changed from run to run."""
    if base["sample"] is None or current["sample"] is None or base["sample"][0] is None:
        return "-"
    text = "same" if json.dumps(base["sample"]) == json.dumps(current["sample"]) else "DIFFERS"
    notes = []
    wrong = [f"{label}: {r['wrong']}" for label, r in (("base", base), ("current", current)) if r["wrong"]]
    if wrong:
        notes.append(f"WRONG ({', '.join(wrong)})")
    varies = [label for label, r in (("base", base), ("current", current)) if r["varies"]]
    if varies:
        notes.append(f"varies ({' and '.join(varies)})")
    return ", ".join([text, *notes])


def ratio(base, current, limit):
    """current / base as text and the number (None where either has no time)."""
    b, c = base["seconds"], current["seconds"]
    if base["over"] and b is None and c is not None:
        return f"< {c / limit:.2f}x", None
    if current["over"] and c is None and b is not None:
        return f"> {limit / b:.1f}x", limit / b
    if b is None or c is None:
        return "-", None
    return f"{c / b:.2f}x", c / b


def main(argv=None):
    """Runs what the arguments ask; gives the exit status (see the docstring)."""
    args = parse_args(argv)
    if args.child:
        print(json.dumps(child(json.loads(args.child))))
        return 0
    try:
        return compare(args)
    except CannotRun as e:
        print(e, file=sys.stderr)
    except subprocess.CalledProcessError as e:
        print(f"compare_builds.py: {' '.join(map(str, e.cmd))} failed (exit status {e.returncode})"
              f"{': ' + e.stderr.strip()[-800:] if isinstance(e.stderr, str) and e.stderr.strip() else ''}",
              file=sys.stderr)
    return 2


def compare(args):
    mode = "quick" if args.quick else "full"
    current_folder = args.current_build or os.path.join(ROOT, BUILD_DIR)
    if args.list:
        sys.path.insert(0, current_folder)
        for m in select(shapes(mode), args.shapes):
            print(f"{m['name']:44} {size_text(m)}")
        return 0
    jobs = args.jobs or int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", 0)) or os.cpu_count()
    if args.base_build:
        base_folder = os.path.abspath(args.base_build)
        base_label = commit_of(base_folder)
    else:
        tree, sha = base_tree(args.base)
        base_folder = build(tree, jobs)
        base_label = sha[:12]
    if not args.current_build:
        build(ROOT, jobs)
    current_folder = os.path.abspath(current_folder)
    offers = {"base": describe(base_folder), "current": describe(current_folder)}
    sys.path.insert(0, current_folder)  # the files are written by the current tree's benchmarks
    chosen = select(shapes(mode), args.shapes)
    rounds = args.rounds or (2 if args.quick else 3)
    limit = args.time_limit or (120 if args.quick else 600)
    builds = [("base", base_folder), ("current", current_folder)]
    print(f"base {base_label} ({base_folder}) against current {commit_of(current_folder)} ({current_folder});"
          f" {mode} mode, best of {rounds}, time limit {limit:g} s per run"
          f"{f', pinned to cores {args.cpus}' if args.cpus else ''}; load average {os.getloadavg()[0]:.1f}"
          f" ({os.cpu_count()} cores)", flush=True)
    rows = []
    started = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="compare_builds_") as tmp:
        for m in chosen:
            why = lacking(m, offers)
            job = None if why else prepare(m, tmp)
            if job is not None and m["kind"] in ("corpus_load", "corpus_save") and not job["files"]:
                why = "no corpus files found (no shared corpus folder beside the checkout)"
            if why:
                rows.append({"name": m["name"], "size": size_text(m), "skipped": why})
                print(f"{m['name']:44} skipped: {why}", flush=True)
                continue
            wall = time.perf_counter()
            got, ran = measure(job, builds, rounds, limit, args.cpus)
            unprepare(job)
            text, value = ratio(got["base"], got["current"], limit)
            row = {"name": m["name"], "size": size_text(m), "base": got["base"], "current": got["current"],
                   "ratio": value, "ratio_text": text, "results": verdict(got["base"], got["current"]), "rounds": ran,
                   "wall": time.perf_counter() - wall}
            rows.append(row)
            print(line(row, limit), flush=True)
    status = print_table(rows, base_label, limit)
    print(f"took {time.perf_counter() - started:.0f} s; load average {os.getloadavg()[0]:.1f}")
    if args.json:
        with open(args.json, "w") as fh:
            json.dump({"base": base_label, "base_build": base_folder, "current_build": current_folder,
                       "mode": mode, "rounds": rounds, "rows": rows, "status": status}, fh, indent=1)
    return status


def outcome(rows):
    """The exit status of a comparison's rows (see the docstring) and why:
    (status, what stops it, what was not compared, what is not counted)."""
    stops, gaps, apart = [], [], []
    for row in rows:
        name = row["name"]
        if "skipped" in row:
            gaps.append(f"{name} ({row['skipped']})")
            continue
        base, current = row["base"], row["current"]
        if flagged(row):
            stops.append(f"{name} slower, {row['ratio_text']}")
        if current["error"] and not base["error"]:
            stops.append(f"{name} fails on the current build only ({current['error']})")
        elif base["error"]:
            gaps.append(f"{name} (the base build's run failed: {base['error']})")
        elif base["over"] and current["over"] and row["ratio"] is None:
            gaps.append(f"{name} (both builds over the time limit)")
        if current["wrong"]:
            stops.append(f"{name}: {current['wrong']} results of the current build WRONG")
        if current["varies"]:
            stops.append(f"{name}: the current build's results vary from run to run")
        if row["results"].startswith("DIFFERS"):
            if base["wrong"] or base["varies"]:
                apart.append(f"{name} (the base's own results are {'WRONG' if base['wrong'] else 'varying'})")
            else:
                stops.append(f"{name}: results differ from the base's")
    return (1 if stops else 2 if gaps else 0), stops, gaps, apart


def flagged(row):
    return row["ratio"] is not None and row["ratio"] > FLAG_RATIO


def line(row, limit):
    """A shape's line of the table."""
    return (f"{row['name']:44} {row['size']:>5} {seconds_text(row['base'], limit):>10} "
            f"{seconds_text(row['current'], limit):>10} {row['ratio_text']:>8}{' !' if flagged(row) else '  '}"
            f" {row['rounds']:>4}  {row['results']}")


def print_table(rows, base_label, limit):
    print(f"\n== current / base ({base_label}): best time of each, "
          f"! above {FLAG_RATIO:g}x; results compared to the bit")
    print(f"{'shape':44} {'size':>5} {'base':>10} {'current':>10} {'ratio':>8}   runs  results")
    slower, differ, failed = [], [], []
    for row in rows:
        if "skipped" in row:
            print(f"{row['name']:44} {row['size']:>5} skipped: {row['skipped']}")
            continue
        if flagged(row):
            slower.append(f"{row['name']} {row['ratio_text']}")
        if row["results"] not in ("same", "-"):
            differ.append(row["name"])
        if row["base"]["error"] or row["current"]["error"]:
            failed.append(f"{row['name']} ({row['base']['error'] or row['current']['error']})")
        print(line(row, limit))
    print(f"above {FLAG_RATIO:g}x: " + (", ".join(slower) if slower else "none"))
    print("results differing: " + (", ".join(differ) if differ else "none"))
    if failed:
        print("failed: " + "; ".join(failed))
    status, stops, gaps, apart = outcome(rows)
    if apart:
        print("results differing where the base's are not right, not counted: " + "; ".join(apart))
    if gaps:
        print("not compared: " + "; ".join(gaps))
    if stops:
        print("stops: " + "; ".join(stops))
    print(f"exit status {status}: " + {0: "every shape compared, none slower or different",
                                       1: "the current build is slower, fails or differs",
                                       2: "nothing slower or different, but not everything compared"}[status])
    return status


def parse_args(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    base = ap.add_mutually_exclusive_group()
    base.add_argument("--base", metavar="COMMIT", help="the earlier commit, built under build/compare/<sha>")
    base.add_argument("--base-build", metavar="DIR", help="a build folder of the earlier commit, used as it is")
    ap.add_argument("--current-build", metavar="DIR",
                    help="a build folder for the current side, used as it is (default: build/rel, built)")
    ap.add_argument("--quick", action="store_true", help="smaller sizes and best of 2: 10-15 minutes on 2 cores")
    ap.add_argument("--shapes", nargs="+", metavar="PATTERN",
                    help='only these shapes (fnmatch patterns: "scale:*", "lookup:spare_*", "chain")')
    ap.add_argument("--rounds", type=int, metavar="N", help="runs per build and shape (best of N)")
    ap.add_argument("--cpus", metavar="LIST", help="pin every run to these cores (taskset -c LIST)")
    ap.add_argument("--time-limit", type=float, metavar="SECONDS",
                    help="stop a run after this long (120 with --quick, 600 otherwise)")
    ap.add_argument("--jobs", type=int, metavar="N",
                    help="compile jobs for the builds (default: CMAKE_BUILD_PARALLEL_LEVEL, else every core)")
    ap.add_argument("--json", metavar="FILE", help="also write the results as JSON")
    ap.add_argument("--list", action="store_true", help="print the shapes and their sizes, run nothing")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if not (args.child or args.list or args.base or args.base_build):
        ap.error("give --base COMMIT or --base-build DIR (or --list)")
    if args.cpus and not shutil.which("taskset"):
        ap.error("--cpus needs taskset (util-linux)")
    return args


if __name__ == "__main__":
    sys.exit(main())
