"""scripts/wheel.sh makes a manylinux wheel that works with nothing else
prepared: installed into a new virtual environment it imports from there,
loads its libraries from the wheel, runs the demo, and mypy finds its stub.
It packs the module of the build tree under test when there is one (else it
builds one in Release); deselect with -m 'not wheel'."""
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest

import quarvid
from test_stub import TYPE_CHECKS, run_mypy

ROOT = pathlib.Path(__file__).resolve().parents[2]

pytestmark = pytest.mark.wheel


def _clean_env():
    """The environment without what points at the build tree or the outer venv."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")}
    return env


def _run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=1800, **kwargs)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result.stdout


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(wheel path, python of a new venv with the wheel installed)."""
    folder = tmp_path_factory.mktemp("wheel")
    env = _clean_env()
    # Pack the module of the build these tests import when it is a CMake build
    # tree (scripts/test.sh's): nothing is compiled again.
    build = pathlib.Path(quarvid.__file__).parent.parent
    if (build / "CMakeCache.txt").is_file():
        env["QUARVID_WHEEL_BUILD_DIR"] = str(build)
    wheel = pathlib.Path(_run(["bash", str(ROOT / "scripts" / "wheel.sh"), str(folder / "dist")],
                              env=env).strip().splitlines()[-1])
    venv = folder / "venv"
    # From the interpreter the project's venv was made from, as a user would.
    _run([sys._base_executable, "-m", "venv", "--without-pip", str(venv)], env=_clean_env())
    python = venv / "bin" / "python"
    # The outer pip installs into the new environment (no pip bootstrap there);
    # openpyxl is the demo's own dependency, not quarvid's.
    _run([sys.executable, "-m", "pip", "--python", str(python), "install", "-q", str(wheel), "openpyxl"],
         env=_clean_env())
    return wheel, python


def test_wheel_is_manylinux_and_self_contained(installed):
    wheel, python = installed
    assert "-cp312-cp312-manylinux_" in wheel.name
    names = zipfile.ZipFile(wheel).namelist()
    package = {n for n in names if n.startswith("quarvid/") and not n.endswith("/")}
    assert package == {"quarvid/__init__.pyi", "quarvid/py.typed",
                       next(n for n in names if n.startswith("quarvid/__init__.cpython-312-"))}
    module = next(n for n in package if n.endswith(".so"))
    assert zipfile.ZipFile(wheel).getinfo(module).file_size < 20_000_000  # stripped
    libs = {n.split("/")[1].split("-")[0] for n in names if n.startswith("quarvid.libs/")}
    assert {"libzip", "libicuuc", "libicudata"} <= libs
    # Every library the module needs is found, and the bundled ones come from the wheel.
    site = _run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                env=_clean_env()).strip()
    module = next(pathlib.Path(site, "quarvid").glob("__init__.cpython-312-*.so"))
    ldd = _run(["ldd", str(module)])
    assert "not found" not in ldd, ldd
    for line in ldd.splitlines():
        if "libzip" in line or "libicu" in line or "libabsl" in line:
            assert "quarvid.libs" in line, ldd


def test_demo_runs_from_the_installed_wheel(installed, tmp_path):
    wheel, python = installed
    where = _run([python, "-c", "import quarvid; print(quarvid.__file__)"], cwd=tmp_path, env=_clean_env())
    assert str(python.parent.parent) in where
    out = _run([python, str(ROOT / "examples" / "demo.py")], cwd=tmp_path, env=_clean_env())
    assert "reloaded .xlsx D2 = 17.5 | .ods D2 = 17.5" in out


def test_mypy_finds_the_installed_stub(installed, tmp_path):
    """mypy reads the stub of the installed package (PEP 561), as editors do."""
    wheel, python = installed
    (tmp_path / "checks.py").write_text(TYPE_CHECKS)
    result = run_mypy(["checks.py"], tmp_path, python=python)
    assert 'checks.py:9: note: Revealed type is "quarvid.Vm"' in result.stdout, result.stdout
    assert "checks.py:10: error: Argument 3 to \"set_cell\"" in result.stdout, result.stdout
