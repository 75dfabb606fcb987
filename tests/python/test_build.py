"""The build's own checks: a missing system library stops the configuration
with the Debian packages to install. And the scripts that set up and build:
the test script's parallelism, and the README's account of what they
install."""
import os
import pathlib
import re
import shutil
import subprocess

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


@pytest.mark.parametrize("level, jobs", [("2", "2"), (None, "nproc")])
def test_the_test_script_builds_with_the_parallelism_asked_for(tmp_path, level, jobs):
    """scripts/test.sh in a copy of the tree whose tools only log their calls."""
    (tmp_path / "scripts").mkdir()
    shutil.copy(ROOT / "scripts" / "test.sh", tmp_path / "scripts" / "test.sh")
    log = tmp_path / "calls.log"
    for stub in ("scripts/setup.sh", ".venv/bin/python", "build/test/quarvid_tests", "bin/cmake"):
        path = tmp_path / stub
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f'#!/usr/bin/env bash\necho "{stub} $*" >> "{log}"\n')
        path.chmod(0o755)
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
