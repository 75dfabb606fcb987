"""The benchmarks in bench/ as a newcomer starts them: all expect quarvid's
Release build in one folder, the one the README names, and one started
without quarvid or without the libraries it compares against says what is
missing and how to get it instead of ending in a traceback."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import quarvid

ROOT = pathlib.Path(__file__).resolve().parents[2]
BENCH = ROOT / "bench"

# The packages each benchmark compares against, by their pip names.
PEERS = {
    "bench_app_written_load.py": ["xlsxwriter", "fastexcel", "pyarrow", "python-calamine"],
    "bench_cells.py": ["openpyxl"],
    "bench_corpus.py": ["python-calamine"],
    "bench_editing.py": [],
    "bench_load.py": ["xlsxwriter", "python-calamine", "fastexcel", "pyarrow", "openpyxl"],
    "bench_load_memory.py": ["xlsxwriter", "python-calamine"],
    "bench_recalc.py": ["openpyxl"],
    "bench_save.py": ["xlsxwriter", "rustpy-xlsxwriter", "openpyxl"],
    "bench_save_scaling.py": ["rustpy-xlsxwriter"],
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
    folders = {m for path in BENCH.iterdir() if path.suffix in (".py", ".cpp")
               for m in re.findall(r"\bbuild/\w+", path.read_text())}
    assert folders == {"build/rel"}
    readme = (ROOT / "README.md").read_text()
    benchmarks = readme[readme.index("\n## Benchmarks"):]
    benchmarks = benchmarks[:benchmarks.index("\n## ", 1)]
    assert set(re.findall(r"\bbuild/\w+", benchmarks)) == {"build/rel"}
    assert "PYTHONPATH=build/rel" in benchmarks
