"""Runs a command, passes its output on as it comes, and then says how long
the longest stretch without a new line of output was: what a person watching
the command waits through at worst.

    python3 scripts/longest_silence.py [--times FILE] COMMAND [ARGS...]

The command's standard output and error are merged and read unbuffered; a
line ends at a newline or a carriage return (a progress bar that rewrites its
line counts each time). The silences are measured from the start to the
first line, between lines, and from the last line to the command's end. The
report goes to stderr after the output:

    longest silence: 41.3 s, from 312.0 s to 353.3 s, ended by: [212/240] Building CXX ...
    total: 9m41s, 1,204 lines

--times FILE writes each line with the seconds since the start. The exit
status is the command's own (128 + the signal when a signal ended it). Uses
the standard library only, so any python3 runs it before a set-up.
"""
from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time
from dataclasses import dataclass


@dataclass
class Silence:
    seconds: float
    start: float  # seconds since the command started
    end: float
    ended_by: str | None  # the line that ended it; None when the command's end did


def longest_silence(line_times: list[tuple[float, str]], end: float) -> Silence:
    """The longest gap in a run that started at 0, printed each line at its
    time (in order) and ended at `end`."""
    longest, previous = Silence(0.0, 0.0, 0.0, None), 0.0
    for at, line in [*line_times, (end, None)]:
        if at - previous > longest.seconds:
            longest = Silence(at - previous, previous, at, line)
        previous = at
    return longest


def run(command: list[str], out=sys.stdout.buffer) -> tuple[int, list[tuple[float, str]], float, bool]:
    """Runs the command, copying its output to `out` as it comes; returns its
    exit status, each line with the seconds since the start, the end, and
    whether the output ended without a newline."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=dict(os.environ, PYTHONUNBUFFERED="1"))
    lines: list[tuple[float, str]] = []
    pending = b""
    while chunk := os.read(process.stdout.fileno(), 65536):
        now = time.monotonic() - start
        out.write(chunk)
        out.flush()
        pending += chunk
        *complete, pending = pending.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
        lines.extend((now, line.decode(errors="replace")) for line in complete)
    status = process.wait()
    end = time.monotonic() - start
    if pending:
        lines.append((end, pending.decode(errors="replace")))
    return (128 - status if status < 0 else status), lines, end, pending != b""


def _duration(seconds: float) -> str:
    minutes, seconds = divmod(round(seconds), 60)
    return f"{minutes}m{seconds:02d}s" if minutes else f"{seconds}s"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--times", help="write each line with the seconds since the start to this file")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        parser.error("a command to run is needed")
    status, lines, end, unfinished_line = run(args.command)
    if args.times:
        with open(args.times, "w") as f:
            f.writelines(f"{at:9.2f}  {line}\n" for at, line in lines)
    worst = longest_silence(lines, end)
    if unfinished_line:
        print(file=sys.stderr)
    ended_by = "the end of the command" if worst.ended_by is None else worst.ended_by.strip()
    print(f"longest silence: {worst.seconds:.1f} s, from {worst.start:.1f} s to {worst.end:.1f} s, "
          f"ended by: {ended_by}", file=sys.stderr)
    print(f"total: {_duration(end)}, {len(lines):,} lines, exit status {status}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
