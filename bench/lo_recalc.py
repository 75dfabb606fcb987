"""LibreOffice's full recalculation of a workbook, timed through UNO.

    /usr/bin/python3 bench/lo_recalc.py BOOK.xlsx [--rounds 5] [--probe ROW COL]

Run by bench_recalc.py with the system Python, which has python3-uno (the
project's virtual environment has not). Starts one headless soffice with a
private profile, loads the book, then times document.calculateAll() (every
formula recomputed, as a full recalculation) `rounds` times. Prints one JSON
line: {"load": s, "calculate_all": [s, ...], "probe": value}.
"""
import argparse
import json
import os
import subprocess
import tempfile
import time

import uno  # noqa: F401 - python3-uno, sets up the com.sun.star imports
from com.sun.star.beans import PropertyValue


def connect(port, proc):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(600):
        try:
            return resolver.resolve(f"uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext")
        except Exception:  # noqa: BLE001 - not listening yet
            if proc.poll() is not None:
                raise RuntimeError("soffice exited") from None
            time.sleep(0.1)
    raise RuntimeError("soffice did not start")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("book")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--probe", type=int, nargs=2, metavar=("ROW", "COL"))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        port = 21000 + os.getpid() % 20000
        proc = subprocess.Popen(
            ["soffice", f"-env:UserInstallation=file://{tmp}/profile", "--headless", "--invisible", "--norestore",
             "--nologo", f"--accept=socket,host=127.0.0.1,port={port};urp;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desktop = None
        try:
            ctx = connect(port, proc)
            desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
            hidden = PropertyValue()
            hidden.Name, hidden.Value = "Hidden", True
            start = time.perf_counter()
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(args.book)), "_blank", 0,
                                               (hidden,))
            load = time.perf_counter() - start
            times = []
            for _ in range(args.rounds):
                start = time.perf_counter()
                doc.calculateAll()
                times.append(time.perf_counter() - start)
            probe = None
            if args.probe:
                cell = doc.Sheets.getByIndex(0).getCellByPosition(args.probe[1] - 1, args.probe[0] - 1)
                probe = cell.getValue()
            doc.close(True)
            print(json.dumps({"load": load, "calculate_all": times, "probe": probe}))
        finally:
            if desktop is not None:
                try:
                    desktop.terminate()
                except Exception:  # noqa: BLE001 - it may be gone already
                    pass
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    main()
