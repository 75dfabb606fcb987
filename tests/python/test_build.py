"""The build's own checks: a missing system library stops the configuration
with the Debian packages to install."""
import os
import pathlib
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
