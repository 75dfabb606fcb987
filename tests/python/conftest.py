"""Fixtures shared by the Python suite."""
import faulthandler
import os
import signal
import subprocess
import sys

import pytest

# Seconds a test that interrupts itself may run (`@pytest.mark.time_limit(s)`
# sets another); such tests take well under one on an idle machine.
TIME_LIMIT = 30.0

# The watchdog waits on a pipe from the test's process: the test's end, or
# the end of that process however it comes (killed, or by the traceback
# dump), closes it, and the watchdog goes without a signal, which could
# otherwise reach a process that took the pid since.
_WATCHDOG = """
import os, select, signal, sys
limit, pid, name = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
if select.select([sys.stdin], [], [], limit)[0]:
    sys.exit(0)
sys.stderr.write(f"\\n{name}: still running after its time limit of {limit:g} s; failing it "
                 f"(the whole run ends if it goes on for {limit:g} s more)\\n")
os.kill(pid, signal.SIGUSR1)
"""


@pytest.fixture
def self_interrupts(request, capsys):
    """For a test that interrupts itself as Ctrl-C does, with SIGINT from
    another process or SIGALRM from a timer: for the test's duration both
    raise KeyboardInterrupt, whatever the process started with. (A process a
    script starts in the background starts with SIGINT ignored: the test's
    signal would never arrive, and the macro it should stop would run
    forever.)

    The test has a time limit. Past it a watchdog process sends SIGUSR1,
    whose handler fails the test; a macro run notices it as it notices
    Ctrl-C. Should nothing notice it either (a run whose interrupt check is
    broken holds the interpreter lock, so no Python code runs again), the
    process ends at twice the limit, printing every thread's traceback: a
    failed run rather than one that never ends.

    Yields a function that sets the SIGALRM timer in seconds (0 clears it)."""
    marker = request.node.get_closest_marker("time_limit")
    limit = float(marker.args[0]) if marker else TIME_LIMIT

    def past_limit(signum, frame):
        pytest.fail(f"still running after its time limit of {limit:g} s")

    with capsys.disabled():
        stderr = os.dup(2)  # the terminal's, not the capture's: the messages must outlive the process
    previous = {sig: signal.signal(sig, handler) for sig, handler in (
        (signal.SIGINT, signal.default_int_handler),
        (signal.SIGALRM, signal.default_int_handler),
        (signal.SIGUSR1, past_limit))}
    watchdog = subprocess.Popen([sys.executable, "-c", _WATCHDOG, str(limit), str(os.getpid()), request.node.nodeid],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=stderr,
                                start_new_session=True)
    faulthandler.dump_traceback_later(2 * limit, exit=True, file=stderr)
    try:
        yield lambda delay: signal.setitimer(signal.ITIMER_REAL, delay)
    finally:
        # A limit reached while the test ended does not fail it any more.
        signal.signal(signal.SIGUSR1, signal.SIG_IGN)
        faulthandler.cancel_dump_traceback_later()
        signal.setitimer(signal.ITIMER_REAL, 0)
        watchdog.stdin.close()
        watchdog.kill()  # a child the test forked may hold the pipe open too
        watchdog.wait()
        for sig, handler in previous.items():
            signal.signal(sig, handler)
        os.close(stderr)
