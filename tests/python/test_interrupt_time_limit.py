"""The self_interrupts fixture, seen from outside: test files run by a pytest
of their own in a process that starts with SIGINT ignored, as a script's
background job does. A test's own Ctrl-C reaches it, and a test that runs
past its time limit fails (or, noticing no signal at all, ends the run)
instead of hanging; a run killed outright leaves no watchdog behind."""
import os
import pathlib
import signal
import subprocess
import sys

import pytest

import quarvid

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]

HEADER = """
import os, signal, subprocess, sys, time
import pytest
import quarvid
from conftest import self_interrupts

ENDLESS = "Sub Main()\\n  Do\\n  Loop\\nEnd Sub"
"""

CTRL_C_ARRIVES = HEADER + """
def test_ctrl_c_stops_an_endless_macro(self_interrupts):
    code = f"import os, signal, time; time.sleep(0.2); os.kill({os.getpid()}, signal.SIGINT)"
    subprocess.Popen([sys.executable, "-c", code])
    with pytest.raises(KeyboardInterrupt):
        quarvid.Vm().run(ENDLESS, "Main")

def test_and_sigint_is_ignored_again_after_it():
    assert signal.getsignal(signal.SIGINT) == signal.SIG_IGN
"""

PAST_THE_LIMIT = HEADER + """
@pytest.mark.time_limit(1)
def test_a_macro_nothing_stops(self_interrupts):
    quarvid.Vm().run(ENDLESS, "Main")

def test_the_next_test_runs():
    pass
"""

NOTHING_NOTICES = HEADER + """
@pytest.mark.time_limit(1)
def test_deaf_to_every_signal(self_interrupts):
    signal.signal(signal.SIGUSR1, signal.SIG_IGN)
    time.sleep(600)

def test_never_reached():
    pass
"""

KILLED = HEADER + """
@pytest.mark.time_limit(2)
def test_killed_outright(self_interrupts):
    os.kill(os.getpid(), signal.SIGKILL)
"""


def run_pytest(*targets, cwd):
    """A pytest of its own over the targets, started with SIGINT ignored."""
    package_dir = pathlib.Path(quarvid.__file__).parent.parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), str(package_dir)]))
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-c", str(ROOT / "pyproject.toml"),
         *map(str, targets)],
        cwd=cwd, env=env, capture_output=True, text=True, timeout=300,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))


@pytest.mark.parametrize("source, returncode, expected", [
    (CTRL_C_ARRIVES, 0, ["2 passed"]),
    (PAST_THE_LIMIT, 1, ["Failed: still running after its time limit of 1 s", "1 failed, 1 passed"]),
    (NOTHING_NOTICES, 1, ["still running after its time limit of 1 s", "Timeout", "in test_deaf_to_every_signal"]),
], ids=["ctrl_c_arrives", "past_the_limit", "nothing_notices"])
def test_a_self_interrupting_test_started_with_sigint_ignored(tmp_path, source, returncode, expected):
    (tmp_path / "test_generated.py").write_text(source)
    result = run_pytest("test_generated.py", cwd=tmp_path)
    output = result.stdout + result.stderr
    assert result.returncode == returncode, output
    for text in expected:
        assert text in output, output
    if source is NOTHING_NOTICES:
        assert "test_never_reached" not in output and "passed" not in output, output


def test_the_watchdog_goes_with_a_process_killed_outright(tmp_path):
    """Killed (SIGKILL, a timeout's SIGTERM), the process runs no teardown:
    its watchdog still goes at once, rather than wait out the limit and then
    signal whatever process has the pid by then. (The run's output ends when
    the watchdog, which writes to it, has gone.)"""
    (tmp_path / "test_generated.py").write_text(KILLED)
    result = run_pytest("test_generated.py", cwd=tmp_path)
    output = result.stdout + result.stderr
    assert result.returncode == -signal.SIGKILL, output
    assert "time limit" not in output, output


def test_the_interrupt_tests_pass_with_sigint_ignored(tmp_path):
    result = run_pytest(HERE / "test_vba_interrupts.py::test_parsing_a_huge_module_stops_promptly",
                        HERE / "test_vba_interrupts.py::test_an_interrupted_range_write_is_undone", cwd=tmp_path)
    assert result.returncode == 0 and "2 passed" in result.stdout, result.stdout + result.stderr
