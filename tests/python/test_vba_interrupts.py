"""Ctrl-C stops a macro promptly, whatever one statement costs: the signal
comes from another process, as a terminal's does (the run holds the
interpreter lock, so no Python thread could send it), and the test measures
how long after it the KeyboardInterrupt arrives. Afterwards the Vm runs,
saves and reloads as before. A statement that writes a range is stopped at
many moments by a timer's SIGALRM, raising KeyboardInterrupt as Ctrl-C does:
it is done whole or not at all. Every test here takes its signals and its
time limit from the self_interrupts fixture."""
import os
import subprocess
import sys
import time

import pytest

import quarvid

pytestmark = pytest.mark.usefixtures("self_interrupts")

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


def test_an_interrupted_range_write_is_undone():
    vm = quarvid.Vm()
    vm.set_cell(1, 1, "kept")
    # Ten million formulas, tens of seconds of work: the signal comes while
    # they are written, and the stop still comes at once.
    source = 'Sub Main()\n  Range("A1:J1000000").Formula = "=20+22"\nEnd Sub'
    assert seconds_to_interrupt(lambda: vm.run(source, "Main")) < LATE
    assert vm.cells() == {(1, 1): "kept"}
    # A sheet the stopped statement made goes with its cells.
    source = 'Sub Main()\n  Worksheets("new").Range("A1:J1000000").Value = 7\nEnd Sub'
    assert seconds_to_interrupt(lambda: vm.run(source, "Main"), delay=0.1) < LATE
    assert vm.sheet_names() == ["sheet1"]


def test_an_interrupted_write_over_array_formulas_keeps_them(tmp_path):
    import re
    import zipfile

    import xlsxwriter

    src = tmp_path / "arrays.xlsx"
    wb = xlsxwriter.Workbook(str(src))
    ws = wb.add_worksheet()
    ws.write_column("A1", [1, 2, 3])
    ws.write_array_formula("B1:B3", "{=A1:A3*2}", None, 2)
    ws.write_column("B2", [4, 6])
    wb.close()
    vm = quarvid.load_workbook(str(src))
    # The statement covers the array formula whole, which it may replace;
    # stopped, it leaves the formula as it was, an array formula.
    source = 'Sub Main()\n  Range("A1:J1000000").Value = 7\nEnd Sub'
    assert seconds_to_interrupt(lambda: vm.run(source, "Main"), delay=0.1) < LATE
    assert vm.get_range("A1:B3") == [[1, 2], [2, 4], [3, 6]]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    sheet = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    assert re.search(r'<f t="array" ref="B1:B3">A1:A3\*2</f>', sheet), sheet


def test_ctrl_c_during_the_recalculation_leaving_manual_mode_ends_the_macro(tmp_path):
    import openpyxl

    # Formulas a file holds without values: leaving manual calculation
    # computes them all, some seconds of work. The stop ends the macro
    # whatever its error handling says, before the statement after it.
    wb = openpyxl.Workbook()
    for r in range(1, 1001):
        wb.active.cell(r, 1, "=SUM(MAP(SEQUENCE(100000),LAMBDA(x,x)))")
    wb.save(tmp_path / "slow.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "slow.xlsx"))
    source = ("Sub Main()\n  Application.Calculation = xlCalculationManual\n  On Error Resume Next\n"
              '  Application.Calculation = xlCalculationAutomatic\n  Range("C1").Value = "after"\nEnd Sub')
    assert seconds_to_interrupt(lambda: vm.run(source, "Main")) < LATE
    assert vm.get_cell(1, 3) is None
    assert {vm.get_cell(r, 1) for r in range(1, 1001)} <= {None, 5000050000}


BLOCK = "A1:T2000"


# Each statement runs again and again with a new k until the interrupt comes,
# at a different moment in each trial; whatever statement it stopped, the
# block it writes holds what one whole statement left (a k, or nothing
# after a Clear), never a part of one.
@pytest.mark.parametrize("statement, written", [
    (f'Range("{BLOCK}").Value = k', BLOCK),
    (f'Range("{BLOCK}").Formula = "=" & k', BLOCK),
    (f'Set r = Range("{BLOCK}")\n    r.Value = k', BLOCK),
    (f'Worksheets("sheet1").Range("{BLOCK}").Value = k', BLOCK),
    (f'Range("{BLOCK}").Value = k\n    Range("{BLOCK}").ClearContents', BLOCK),
    (f'Range("{BLOCK}").Value = k\n    Range("{BLOCK}").Clear', BLOCK),
    (f'Range("{BLOCK}").Value = k\n    Range("{BLOCK}").Copy Destination:=Range("V1")', "V1:AO2000"),
    (f'Range("{BLOCK}").Value = k\n    Range("{BLOCK}").Copy\n    Range("V1").PasteSpecial Transpose:=True',
     "V1:BYS20"),
])
def test_an_interrupted_range_statement_is_whole_or_not_started(self_interrupts, statement, written):
    for trial in range(8):
        vm = quarvid.Vm()
        source = f"Sub Main()\n  k = 0\n  Do\n    k = k + 1\n    {statement}\n  Loop\nEnd Sub"
        self_interrupts(0.01 + 0.013 * trial)
        with pytest.raises(KeyboardInterrupt):
            vm.run(source, "Main")
        k = vm.variables()["k"]
        values = {v for row in vm.get_range(written) for v in row}
        assert len(values) == 1 and values <= {k, k - 1, None}, (trial, k, sorted(values, key=str)[:4])
