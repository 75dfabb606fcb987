"""The benchmarks in bench/ as a newcomer starts them: all expect quarvid's
Release build in one folder, the one the README names, and one started
without quarvid or without the libraries it compares against says what is
missing and how to get it instead of ending in a traceback. The shapes at
scale of the recalculation benchmark, at tiny sizes: each checks its own
results against a model in Python, so a run that ends well computed them."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest
from openpyxl.utils import get_column_letter

import quarvid

ROOT = pathlib.Path(__file__).resolve().parents[2]
BENCH = ROOT / "bench"

# The packages each benchmark compares against, by their pip names.
PEERS = {
    "bench_app_written_load.py": ["xlsxwriter", "fastexcel", "pyarrow", "python-calamine"],
    "bench_carried_save.py": ["xlsxwriter"],
    "bench_cells.py": ["openpyxl"],
    "bench_corpus.py": ["python-calamine"],
    "bench_corpus_copy_self_refs.py": ["openpyxl"],
    "bench_corpus_prefix_spelling.py": ["openpyxl"],
    "bench_editing.py": [],
    "bench_interrupted_load.py": [],
    "bench_load.py": ["xlsxwriter", "python-calamine", "fastexcel", "pyarrow", "openpyxl"],
    "bench_load_memory.py": ["xlsxwriter", "python-calamine"],
    "bench_lookup.py": [],
    "bench_recalc.py": ["openpyxl", "xlsxwriter"],
    "bench_save.py": ["xlsxwriter", "rustpy-xlsxwriter", "openpyxl"],
    "bench_save_scaling.py": ["rustpy-xlsxwriter"],
    "bench_stored_values.py": ["xlsxwriter", "openpyxl"],
    "bench_stream.py": ["python-calamine", "openpyxl", "xlsxwriter"],
    "bench_structure.py": ["openpyxl", "pandas"],
    "bench_styled_save.py": ["rustpy-xlsxwriter"],
    "bench_vba_run.py": [],
}


def run_without_packages(script, cwd, *, with_quarvid):
    """The benchmark under an interpreter that sees no installed package (-S
    leaves site-packages out), and quarvid's build only when asked."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    if with_quarvid:
        env["PYTHONPATH"] = str(pathlib.Path(quarvid.__file__).parent.parent)
    return subprocess.run([sys.executable, "-S", str(BENCH / script)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


def test_every_benchmark_is_in_the_table():
    assert sorted(PEERS) == sorted(p.name for p in BENCH.glob("bench_*.py"))


@pytest.mark.parametrize("script", sorted(PEERS))
def test_a_benchmark_without_quarvid_says_how_to_build_it(script, tmp_path):
    result = run_without_packages(script, tmp_path, with_quarvid=False)
    assert result.returncode == 1 and "Traceback" not in result.stderr, result.stderr
    first = result.stderr.splitlines()[0]
    assert first.startswith(f"{script} cannot run: quarvid") and all(p in first for p in PEERS[script]), first
    assert "cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release" in result.stderr
    assert "PYTHONPATH=build/rel" in result.stderr
    assert ("bash scripts/setup.sh --bench" in result.stderr) == bool(PEERS[script])


@pytest.mark.parametrize("script", sorted(s for s, peers in PEERS.items() if peers))
def test_a_benchmark_without_its_peers_names_them(script, tmp_path):
    result = run_without_packages(script, tmp_path, with_quarvid=True)
    assert result.returncode == 1 and "Traceback" not in result.stderr, result.stderr
    assert result.stderr.splitlines() == [
        f"{script} cannot run: {', '.join(PEERS[script])} not found by {sys.executable}",
        "  install the libraries the benchmarks compare against: bash scripts/setup.sh --bench"]


def test_the_benchmarks_and_the_readme_name_one_build_folder():
    # Beside it, the comparison of two builds names where it builds the earlier one.
    own = {"compare_builds.py": {"build/compare"}}
    folders = {path.name: set(re.findall(r"\bbuild/\w+", path.read_text())) for path in BENCH.iterdir()
               if path.suffix in (".py", ".cpp")}
    assert all(found <= {"build/rel", *own.get(name, ())} for name, found in folders.items()), folders
    assert "build/rel" in set().union(*folders.values())
    readme = (ROOT / "README.md").read_text()
    benchmarks = readme[readme.index("\n## Benchmarks"):]
    benchmarks = benchmarks[:benchmarks.index("\n## ", 1)]
    assert set(re.findall(r"\bbuild/\w+", benchmarks)) == {"build/rel"}
    assert "PYTHONPATH=build/rel" in benchmarks


def run_recalc_bench(tmp_path, *args, timeout=300):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(quarvid.__file__).parent.parent))
    result = subprocess.run([sys.executable, str(BENCH / "bench_recalc.py"), "--scale", *args], cwd=tmp_path,
                            env=env, capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    return result.stdout


def table_rows(out, title):
    """The lines of the table under the title line that starts with `title`,
    by their first word."""
    lines = out[out.index("\n" + title) + 1:].split("\n\n")[0].splitlines()[1:]
    return {line.split()[0]: line for line in lines if line.strip()}


def test_every_shape_at_scale_computes_its_sheet_and_the_growth_is_tabled(tmp_path):
    out = run_recalc_bench(tmp_path, "--scale-rows", "50", "100", "--shifted-rows", "60", "80",
                           "--pair-rows", "120", "--budget-rows", "70", "90", "--no-libreoffice")
    times = table_rows(out, "== shapes at scale")
    growth = table_rows(out, "== growth")
    for shape in ["own_results", "other_categories", "running_maxifs", "running_countifs", "running_total",
                  "two_windows", "text_order", "text_pattern", "running_total_cents", "formula_amounts",
                  "later_start", "two_criteria", "other_min", "other_categories_16", "other_categories_17",
                  "number_codes", "computed_categories", "blocks_batch", "blocks_sumif_batch", "blocks_floor_batch",
                  "balance_per_date_1", "balance_per_date_2", "balance_per_date_5", "count_per_date_2",
                  "max_per_date_10", "others_from_below", "others_batch_bottom_up", "others_batch_shuffled",
                  "average_others_batch", "running_totals_16", "running_totals_17"]:
        assert re.fullmatch(rf"{shape} +[0-9.]+ s +[0-9.]+ s", times[shape]), times[shape]
        # Marked when it grew more than 2.5x, as a tiny sheet's noise may make it.
        assert re.fullmatch(rf"{shape} +100/50 [0-9.]+x( !)?", growth[shape]), growth[shape]
    for shape, step in [("sum_shifted", "80/60"), ("budget_questions_2", "90/70"), ("budget_questions_6", "90/70")]:
        assert re.fullmatch(rf"{shape} +[0-9.]+ s +[0-9.]+ s", times[shape]), times[shape]
        assert re.fullmatch(rf"{shape} +{step} [0-9.]+x( !)?", growth[shape]), growth[shape]
    # Each run prints a few result cells, the probe's first, and a digest of
    # every result: what two builds' runs are compared on.
    sample = re.search(r"\n== running_totals_17, 100 rows.*\n.*\nsample: (.*)\n", out).group(1)
    cells = re.findall(r"\b([A-Z]+)([0-9]+)=", sample)
    assert cells[0] == ("AI", "100"), sample  # the last of the 17 running totals
    assert {col for col, _ in cells} == {get_column_letter(c) for c in range(19, 36)}, sample
    assert re.search(r" \(every result: [0-9a-f]{16}\)$", sample), sample
    # Each step marked is listed after the table.
    marks = sum(line.count(" !") for line in growth.values())
    listed = growth["growth"].removeprefix("growth above 2.5x per doubling: ")
    assert listed == "none" if marks == 0 else len(listed.split(", ")) == marks, growth
    assert re.search(r"\nat 120 rows sum_pair takes [0-9.]+x the time of count_pair\n", out)
    assert "LibreOffice" not in out


def test_a_shape_over_the_time_limit_is_stopped_and_its_larger_sizes_not_run(tmp_path):
    # No process starts within a millisecond.
    out = run_recalc_bench(tmp_path, "--shapes", "text_order", "count_pair", "--scale-rows", "50", "100",
                           "--pair-rows", "120", "--time-limit", "0.001", "--no-libreoffice")
    times = table_rows(out, "== shapes at scale")
    assert re.fullmatch(r"text_order +> 0.001 s +not run", times["text_order"])
    assert re.fullmatch(r"count_pair +> 0.001 s", times["count_pair"])
    assert "text_order, 100 rows: not run (over 0.001 s at fewer rows)" in out
    assert "sum_pair takes" not in out


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_computes_the_shapes_beside_quarvid_at_the_smallest_size(tmp_path):
    out = run_recalc_bench(tmp_path, "--shapes", "own_results", "text_pattern", "sum_shifted",
                           "--scale-rows", "60", "120", "--shifted-rows", "60")
    beside = table_rows(out, "== LibreOffice at 60 rows")
    assert sorted(beside) == ["own_results", "text_pattern"]
    assert all(re.search(r"quarvid leads [0-9.]+x$", line) for line in beside.values()), beside
    assert out.count("LibreOffice load + calc:") == 2


# The comparison of two builds: its shapes and arguments only. It builds and
# times for many minutes, so no test runs it.

@pytest.fixture(scope="module")
def compare_builds():
    sys.path.insert(0, str(BENCH))
    try:
        import compare_builds
        yield compare_builds
    finally:
        sys.path.remove(str(BENCH))


def test_the_comparison_runs_every_shape_of_the_benchmarks(compare_builds):
    import bench_lookup
    import bench_recalc
    quick, full = (compare_builds.shapes(mode) for mode in ("quick", "full"))
    assert [m["name"] for m in quick] == [m["name"] for m in full]
    names = [m["name"] for m in full]
    assert len(set(names)) == len(names)
    assert {f"recalc:{name}" for name in bench_recalc.SHEETS} | {f"scale:{name}" for name in bench_recalc.SCALE_SHAPES} \
        <= set(names)
    looked_up = {name.split(":")[1].split("/")[0].split("@")[0] for name in names if name.startswith("lookup:")}
    assert looked_up == set(bench_lookup.SHAPES)
    assert {"io:load", "io:save", "io:copy_save"} <= set(names)
    # Every kind of run says what it calls, and the quick sizes are the smaller.
    assert all(m["kind"] in compare_builds.NEEDS for m in full)
    assert all(q["size"] is None or q["size"] <= f["size"] for q, f in zip(quick, full))
    budget = next(m for m in full if m["name"] == "scale:budget_questions_6")
    assert budget["size"] == 1_000_000


@pytest.mark.parametrize("patterns, expected", [
    (["chain"], ["recalc:chain"]),
    (["scale:budget_*"], ["scale:budget_questions_2", "scale:budget_questions_4", "scale:budget_questions_6"]),
    # In the order the shapes run, each once.
    (["io:save", "io:*"], ["io:load", "io:load_inline", "io:save", "io:copy_save", "io:corpus_load",
                           "io:corpus_save"]),
    (["lookup:spare_notes*", "running_total"],
     ["recalc:running_total", "scale:running_total", "lookup:spare_notes@1M/vlookup", "lookup:spare_notes@1M/entered"]),
])
def test_the_comparison_picks_shapes_by_pattern(compare_builds, patterns, expected):
    assert [m["name"] for m in compare_builds.select(compare_builds.shapes("quick"), patterns)] == expected


def test_the_comparison_refuses_a_pattern_that_matches_nothing(compare_builds):
    with pytest.raises(SystemExit, match="no shape matches 'scale:nothing'"):
        compare_builds.select(compare_builds.shapes("quick"), ["chain", "scale:nothing"])


@pytest.mark.parametrize("argv, error", [
    ([], "give --base COMMIT or --base-build DIR"),
    (["--base", "HEAD~1", "--base-build", "x"], "not allowed with argument"),
    (["--base", "HEAD~1", "--rounds", "two"], "invalid int value"),
])
def test_the_comparison_needs_one_base(compare_builds, argv, error, capsys):
    with pytest.raises(SystemExit):
        compare_builds.parse_args(argv)
    assert error in capsys.readouterr().err


def test_the_comparison_reads_its_arguments(compare_builds):
    args = compare_builds.parse_args(["--base", "main", "--quick", "--shapes", "scale:*", "chain", "--cpus", "2,3"])
    assert (args.base, args.quick, args.shapes, args.cpus, args.rounds) == ("main", True, ["scale:*", "chain"], "2,3",
                                                                            None)


def test_the_comparison_skips_a_shape_whose_method_a_build_lacks(compare_builds):
    copy_save = next(m for m in compare_builds.shapes("quick") if m["name"] == "io:copy_save")
    offers = set(compare_builds.NEEDS["copy_save"])
    assert compare_builds.lacking(copy_save, {"base": offers - {"Vm.copy_sheet"}, "current": offers}) == \
        "base lacks Vm.copy_sheet"
    assert compare_builds.lacking(copy_save, {"base": offers, "current": offers}) is None
