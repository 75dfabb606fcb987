"""The build's own checks: a missing system library stops the configuration
with the Debian packages to install. And the scripts that set up and build:
the test script's parallelism and heartbeat, and the README's account of
what they install."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not installed")
def test_missing_libraries_name_their_debian_packages(tmp_path):
    # Every finder is switched off, as on a machine without the -dev packages.
    hidden = ["ZLIB", "ICU", "absl", "GTest", "Python3"]
    env = dict(os.environ, PKG_CONFIG_LIBDIR=str(tmp_path / "no-pkgconfig"))
    result = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path / "build"),
         *[f"-DCMAKE_DISABLE_FIND_PACKAGE_{name}=ON" for name in hidden]],
        env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode != 0
    output = " ".join(result.stderr.split())
    assert "Install the Debian packages: libzip-dev libdeflate-dev zlib1g-dev libicu-dev libabsl-dev libgtest-dev" in output
    assert "sudo apt-get install libzip-dev libdeflate-dev zlib1g-dev libicu-dev libabsl-dev libgtest-dev" in output
    assert "Python 3.12 with its C headers was not found" in output and "python3.12-dev" in output


STUBS = ("scripts/setup.sh", ".venv/bin/python", "build/test/quarvid_tests", "build/asan/quarvid_tests", "bin/cmake")


def stubbed_tree(tmp_path, body):
    """A copy of the tree's test script and the steps it sources, whose tools
    (STUBS, cmake found through tmp_path/bin) run body(stub) instead."""
    (tmp_path / "scripts").mkdir()
    for script in ("test.sh", "steps.sh"):
        shutil.copy(ROOT / "scripts" / script, tmp_path / "scripts" / script)
    for stub in STUBS:
        path = tmp_path / stub
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"#!/usr/bin/env bash\n{body(stub)}\n")
        path.chmod(0o755)


@pytest.mark.parametrize("level, jobs", [("2", "2"), (None, "nproc")])
def test_the_test_script_builds_with_the_parallelism_asked_for(tmp_path, level, jobs):
    """scripts/test.sh in a copy of the tree whose tools only log their calls."""
    log = tmp_path / "calls.log"
    stubbed_tree(tmp_path, lambda stub: f'echo "{stub} $*" >> "{log}"')
    # The sanitizer build is a second build the stubs do not make; CI asks for it.
    env = {k: v for k, v in os.environ.items() if k not in ("CMAKE_BUILD_PARALLEL_LEVEL", "QUARVID_SANITIZE")}
    env["PATH"] = f"{tmp_path / 'bin'}{os.pathsep}{env['PATH']}"
    if level is not None:
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = level
    if jobs == "nproc":  # every core the script may use
        jobs = subprocess.run(["nproc"], env=env, capture_output=True, text=True, check=True).stdout.strip()
    result = subprocess.run(["bash", str(tmp_path / "scripts" / "test.sh")], env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert f"bin/cmake --build build/test -j {jobs}" in log.read_text().splitlines()


# How long each stubbed command stays silent, against a heartbeat of a second.
STUB_SILENCE = 4


def silent_stub(stub):
    wait = f"sleep {STUB_SILENCE}"
    return {
        "scripts/setup.sh": "echo '==> set up'",
        "bin/cmake": f'if [ "$1" = --build ]; then echo "[1/2] compiling"; {wait}; echo "[2/2] linking"; else {wait}; fi',
        ".venv/bin/python": f"printf '.'; {wait}; printf '. [100%%]\\n'; echo '2 passed'",
    }.get(stub, f"{wait}; echo passed")


@pytest.mark.parametrize("sanitize", ["0", "1"])
def test_no_phase_of_the_test_script_is_silent_past_the_heartbeat(tmp_path, sanitize):
    """Each phase of scripts/test.sh, its tools stubs silent past the
    heartbeat, says it is still running: the longest stretch without a line
    stays below the stubs' silence."""
    stubbed_tree(tmp_path, silent_stub)
    (tmp_path / "build" / "test" / "build.ninja").touch()
    result = subprocess.run(
        [sys.executable, str(ROOT / "scripts" / "longest_silence.py"), "bash", str(tmp_path / "scripts" / "test.sh")],
        capture_output=True, text=True, timeout=120,
        env={"PATH": f"{tmp_path / 'bin'}:/usr/bin:/bin", "QUARVID_STEP_HEARTBEAT": "1", "QUARVID_SANITIZE": sanitize})
    assert result.returncode == 0, result.stdout + result.stderr
    phases = [line.split(":")[0][3:] for line in result.stdout.splitlines() if line.startswith("== ")]
    beside = ["sanitizer build", "sanitizer tests", "the C++ tests and the Python suite, run beside the sanitizer build"]
    assert phases == ["set-up", "test build", *(beside if sanitize == "1" else []), "C++ tests", "Python suite"]
    silence = float(result.stderr.splitlines()[-2].split("longest silence: ")[1].split(" s,")[0])
    assert silence < STUB_SILENCE - 1, result.stderr


def test_the_readme_names_every_package_setup_installs():
    setup = (ROOT / "scripts" / "setup.sh").read_text()
    apt, pip = (re.search(rf"{name}=\(([^)]*)\)", setup).group(1).split()
                for name in ("apt_packages", "python_packages"))
    packages = apt + pip
    assert {"libreoffice-calc-nogui", "pandas", "mpmath"} <= set(packages)
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("## Set up and run"):readme.index("\n## Install")]
    named = set(re.findall(r"[\w.+-]+", " ".join(re.findall(r"`([^`]*)`", section))))
    assert [p for p in packages if p not in named] == []
