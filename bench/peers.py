"""What a benchmark needs before it starts: quarvid built in build/rel, and
the libraries it compares against, which `bash scripts/setup.sh --bench`
installs (the tests do not need them). A benchmark names what is missing
and how to get it, rather than ending in a traceback, often a child
process's, part of the way through a run.
"""
import importlib.util
import os
import sys

# The folder the benchmarks expect quarvid's Release build in.
BUILD_DIR = "build/rel"

# Import name -> the name pip installs it by, where the two differ.
PIP_NAMES = {"python_calamine": "python-calamine", "rustpy_xlsxwriter": "rustpy-xlsxwriter"}


def require(*peers):
    """Ends the program with a message unless quarvid and every peer (import
    names) can be imported by this interpreter."""
    missing = [name for name in ("quarvid", *peers) if importlib.util.find_spec(name) is None]
    if not missing:
        return
    script = os.path.basename(sys.argv[0])
    lines = [f"{script} cannot run: {', '.join(PIP_NAMES.get(n, n) for n in missing)} not found by {sys.executable}"]
    if "quarvid" in missing:
        lines.append(f"  quarvid: build it in {BUILD_DIR} and run the benchmark with PYTHONPATH={BUILD_DIR}:\n"
                     f"    cmake -S . -B {BUILD_DIR} -G Ninja -DCMAKE_BUILD_TYPE=Release"
                     f' -DPython3_EXECUTABLE="$PWD/.venv/bin/python"\n'
                     f"    cmake --build {BUILD_DIR} --target quarvid")
    if any(name != "quarvid" for name in missing):
        lines.append("  install the libraries the benchmarks compare against: bash scripts/setup.sh --bench")
    sys.exit("\n".join(lines))
