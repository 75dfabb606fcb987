"""Ctrl-C stops a macro promptly, whatever one statement costs: the signal
comes from another process, as a terminal's does (the run holds the
interpreter lock, so no Python thread could send it), and the test measures
how long after it the KeyboardInterrupt arrives. Afterwards the Vm runs,
saves and reloads as before."""
import os
import subprocess
import sys
import time

import pytest

import quarvid

# Generous for a loaded two-core machine; on an idle one it is milliseconds.
LATE = 2.0


def interrupt_after(delay):
    """A child process that sends SIGINT to this one after `delay` seconds
    and prints the monotonic time it sent it at."""
    code = (f"import os, signal, time; time.sleep({delay}); t = time.monotonic(); "
            f"os.kill({os.getpid()}, signal.SIGINT); print(t)")
    return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)


def seconds_to_interrupt(run, delay=0.3):
    child = interrupt_after(delay)
    try:
        try:
            run()
        except KeyboardInterrupt:
            caught = time.monotonic()
        else:
            caught = None
        sent = float(child.communicate(timeout=30)[0])
    except KeyboardInterrupt:
        # The signal came after the run: fail this test, not the session.
        child.wait(timeout=30)
        pytest.fail("the run ended before the signal came")
    assert caught is not None, "the run ended before the signal came"
    return caught - sent


def doubled_text(vm, doublings):
    """A text of 2 ** (doublings + 1) bytes in the variable s."""
    vm.run(f'Sub Main()\n  s = "ab"\n  For i = 1 To {doublings}\n    s = s & s\n  Next\nEnd Sub', "Main")


def still_works(vm, tmp_path):
    vm.run('Sub Main()\n  Range("C1").Value = "after"\nEnd Sub', "Main")
    path = str(tmp_path / "after.xlsx")
    vm.save_workbook(path)
    assert quarvid.load_workbook(path).get_cell(1, 3) == "after"


@pytest.mark.parametrize("body", [
    # Cheap statements.
    "n = 0\n  Do\n    n = n + 1\n  Loop",
    # Statements of about 10 ms each: Replace over 2 MB.
    'Do\n    t = Replace(s, "a", "xy")\n  Loop',
    # Statements of a second or more: Replace and InStr over 64 MB.
    'Do\n    t = Replace(u, "b", "xyz") & InStr(u, "q")\n  Loop',
    # Range writes and reads of a hundred thousand cells.
    'Do\n    Range("A1:E20000").Value = 1\n    t = WorksheetFunction.Sum(Range("A1:E20000"))\n  Loop',
])
def test_a_running_macro_stops_promptly(body, tmp_path):
    vm = quarvid.Vm()
    doubled_text(vm, 20)
    vm.run('Sub Main()\n  u = s\n  For i = 1 To 5\n    u = u & u\n  Next\nEnd Sub', "Main")
    assert seconds_to_interrupt(lambda: vm.run(f"Sub Main()\n  {body}\nEnd Sub", "Main")) < LATE
    still_works(vm, tmp_path)


def test_parsing_a_huge_module_stops_promptly(tmp_path):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 1)
    source = "Sub Main()\n" + "    x = x + 1\n" * 3_000_000 + "End Sub\n"
    started = time.monotonic()
    assert seconds_to_interrupt(lambda: vm.run(source, "Main")) < LATE
    # Interrupted while it was read: nothing ran.
    assert time.monotonic() - started < 0.3 + LATE + 1
    assert vm.variables() == {}
    assert vm.cells() == {(1, 1): 1}
    still_works(vm, tmp_path)


def test_an_interrupted_range_write_leaves_the_cells_written_before_it():
    vm = quarvid.Vm()
    # Ten million formulas, tens of seconds of work: the signal comes while
    # they are written.
    source = 'Sub Main()\n  Range("A1:J1000000").Formula = "=20+22"\nEnd Sub'
    assert seconds_to_interrupt(lambda: vm.run(source, "Main")) < LATE
    # As after any failing write: the cells before the stop, in row-major
    # order, and nothing else.
    last = vm.max_row()
    assert 1 < last < 1_000_000
    assert vm.get_range(f"A1:J{last - 1}")[::1000] == [[42] * 10] * len(range(0, last - 1, 1000))
    tail = vm.get_range(f"A{last}:J{last}")[0]
    filled = tail.count(42)
    assert filled >= 1 and tail == [42] * filled + [None] * (10 - filled)
