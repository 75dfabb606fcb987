"""The set-up scripts' steps (scripts/steps.sh) and the tool that measures
the longest silence of a command (scripts/longest_silence.py): a step says
what it does, shows its output or the lines its filter keeps while the log
keeps all of it, says it is still running through a silence, and a failed
step names itself and its log and stops the script."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
from longest_silence import longest_silence  # noqa: E402


def run_steps(script, tmp_path, heartbeat=30):
    """Runs a bash script that has sourced steps.sh, logging into tmp_path."""
    prelude = f"set -euo pipefail\nsource {ROOT / 'scripts' / 'steps.sh'}\nstep_log_dir={tmp_path}/logs\n"
    return subprocess.run(["bash", "-c", prelude + script], capture_output=True, text=True, timeout=60,
                          env={"PATH": "/usr/bin:/bin", "QUARVID_STEP_HEARTBEAT": str(heartbeat)})


def test_a_step_shows_what_its_filter_keeps_and_logs_everything(tmp_path):
    result = run_steps(r"""
make() { echo "-- configuring"; echo "[1/2] Building a.o"; echo "a.h:3:1: warning: x"; echo "a.cpp:3:1: error: y"
        printf '[2/2] Linking'; }
run_step build "Building it" --show "$build_progress" -- make
run_step all "Showing all" -- printf 'one\n\ntwo'
say "Nothing to do"
""", tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert [line for line in lines if not line.startswith("    done in ")] == [
        "==> Building it", "[1/2] Building a.o", "a.cpp:3:1: error: y", "[2/2] Linking",
        "==> Showing all", "one", "", "two",
        "==> Nothing to do"]
    # The log keeps every line, also a last one without a newline.
    assert (tmp_path / "logs" / "build.log").read_text().splitlines() == [
        "-- configuring", "[1/2] Building a.o", "a.h:3:1: warning: x", "a.cpp:3:1: error: y", "[2/2] Linking"]
    assert result.stderr == ""


@pytest.mark.parametrize("failing", [
    "false",                                      # a program
    "f() { echo before; false; echo after; }; f",  # a function stops at its failing command
    "exit 3",                                     # a function's shell exits
])
def test_a_failed_step_names_itself_and_its_log_and_stops_the_script(tmp_path, failing):
    result = run_steps(f"""
step_body() {{ echo "[1/9] started"; {failing}; }}
run_step compile "Compiling the module" --show '^\\[' -- step_body
echo "not reached"
""", tmp_path)
    assert result.returncode == (3 if failing == "exit 3" else 1)
    assert "not reached" not in result.stdout and "after" not in result.stdout
    log = tmp_path / "logs" / "compile.log"
    assert f"FAILED (exit status {result.returncode}): Compiling the module" in result.stderr
    assert f"the full output of this step: {log}" in result.stderr
    assert "    | [1/9] started" in result.stderr  # its last lines
    assert "after" not in log.read_text()


def test_a_step_silent_past_the_heartbeat_says_it_is_still_running(tmp_path):
    # Output the filter hides is no sign of life either.
    result = run_steps("run_step wait 'Waiting' --show '^shown' -- "
                       "bash -c 'echo hidden; sleep 3; echo shown'", tmp_path, heartbeat=1)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "==> Waiting" and lines[-2:-1] == ["shown"]
    assert lines[1].startswith("    ... still running, ") and lines[1].endswith(" so far")


@pytest.mark.parametrize("lines, end, expected", [
    ([], 5.0, (5.0, 0.0, None)),                                    # no output at all
    ([(2.0, "a"), (3.0, "b")], 3.5, (2.0, 0.0, "a")),               # before the first line
    ([(1.0, "a"), (4.0, "b"), (4.5, "c")], 5.0, (3.0, 1.0, "b")),   # between two lines
    ([(1.0, "a"), (1.5, "b")], 9.0, (7.5, 1.5, None)),              # after the last line
])
def test_longest_silence_finds_the_widest_gap(lines, end, expected):
    silence = longest_silence(lines, end)
    assert (silence.seconds, silence.start, silence.ended_by) == expected


def test_longest_silence_passes_the_output_on_and_keeps_the_status(tmp_path):
    times = tmp_path / "times.txt"
    result = subprocess.run(
        [sys.executable, str(ROOT / "scripts" / "longest_silence.py"), "--times", str(times),
         "bash", "-c", "echo a; sleep 1.5; printf 'b\\rc\\n'; echo e >&2; printf tail; exit 3"],
        capture_output=True, timeout=60)
    assert result.returncode == 3
    assert result.stdout == b"a\nb\rc\ne\ntail"
    report = result.stderr.decode().splitlines()
    silence = float(report[-2].split("longest silence: ")[1].split(" s,")[0])
    assert silence >= 1.5 and report[-2].endswith("ended by: b"), report
    assert report[-1].endswith("5 lines, exit status 3")
    assert [line.split()[1] for line in times.read_text().splitlines()] == ["a", "b", "c", "e", "tail"]


def test_a_partial_line_is_shown_as_it_comes_and_a_heartbeat_starts_a_line_of_its_own(tmp_path):
    # A test runner's dots: shown before their line ends.
    result = run_steps("heartbeat bash -c 'printf ..; sleep 4; printf \".\\n\"; exit 4' || echo \"status $?\"",
                       tmp_path, heartbeat=1)
    lines = result.stdout.splitlines()
    assert lines[0] == ".." and lines[-2:] == [".", "status 4"], lines
    beats = lines[1:-2]
    assert len(beats) >= 2 and all(line.startswith("    ... still running, ") for line in beats), lines
