"""Save a loaded workbook whose package carries large pictures: what copying
the parts of the source package costs, the checking of each copied part
included (its data inflated and its CRC-32 and size compared with what it
declares, on the compressing threads).

    PYTHONPATH=build/rel .venv/bin/python bench/bench_carried_save.py [--mb 40] [--pictures 4]
        [--rounds 5] [--build DIR ...]

A benchmark, not a test. The workbook (written once by xlsxwriter into the
temporary directory) has a sheet of 100,000 cells and --pictures pictures
of --mb MB together, of two kinds: PNG noise (no Deflate gains anything: its
entries are mostly stored blocks) and BMP gradients (raw pixels Deflate
packs about threefold, the costliest to inflate per byte stored). Each build
(--build, default build/rel; give several to compare, such as an earlier
commit's build/rel) loads it in a fresh process and saves it, timed: the
best wall-clock seconds of the save and the best processor seconds of the
whole process over the save (the helper threads' included), per kind, with
the ratio to the first build.
"""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from peers import BUILD_DIR, require

SAVE = """
import json, resource, sys, time, quarvid
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
vm = quarvid.load_workbook(sys.argv[1])
start, start_cpu = time.perf_counter(), cpu()
vm.save_workbook(sys.argv[2])
print(json.dumps({"seconds": time.perf_counter() - start, "cpu": cpu() - start_cpu}))
"""


def png_noise(size, seed):
    """A PNG of about `size` bytes of random pixels, stored without compression."""
    side = max(16, int((size / 3) ** 0.5))
    rows = b"".join(b"\x00" + os.urandom(side * 3) for _ in range(side))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b"") + seed.to_bytes(4, "little"))


def bmp_gradient(size, seed):
    """A 24-bit BMP of about `size` bytes of smooth colour runs with some
    grain (Deflate packs it about 2.5-fold)."""
    width = 2000
    height = max(1, size // (width * 3))
    base = bytes((x // 24 * 5 + seed) % 256 for x in range(width * 3))
    rows = []
    for y in range(height):
        row = bytearray(base[y % 48:] + base[:y % 48])
        row[::6] = os.urandom(len(row[::6]))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def write_workbook(path, kind, mb, pictures):
    import io

    import xlsxwriter
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for r in range(10_000):
        ws.write_row(r, 0, [r, r * 0.5, f"text {r}", r % 7, f"label {r % 100}", -r, r / 3, "x", r * 2, r % 2 == 0])
    each = mb * 1_000_000 // pictures
    make = png_noise if kind == "png" else bmp_gradient
    for i in range(pictures):
        data = make(each, i)
        ws.insert_image(1 + 30 * i, 12, f"picture{i}.{kind}", {"image_data": io.BytesIO(data)})
    wb.close()


def parse_args(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mb", type=int, default=40, help="megabytes of pictures in each package")
    ap.add_argument("--pictures", type=int, default=4, help="pictures in each package")
    ap.add_argument("--rounds", type=int, default=5, help="saves per build and kind (best of them)")
    ap.add_argument("--build", nargs="+", default=[BUILD_DIR], metavar="DIR",
                    help="the build folders whose quarvid is timed (ratios to the first)")
    return ap.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    sys.path.insert(0, args.build[0])
    require("xlsxwriter")
    with tempfile.TemporaryDirectory() as tmp:
        print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        for kind in ("png", "bmp"):
            source = os.path.join(tmp, f"{kind}.xlsx")
            write_workbook(source, kind, args.mb, args.pictures)
            print(f"\n{kind}: {args.pictures} pictures of {args.mb} MB together; package "
                  f"{os.path.getsize(source) / 1e6:.1f} MB")
            best = {}
            for _ in range(args.rounds):
                for build in args.build:  # the builds take turns
                    env = dict(os.environ, PYTHONPATH=build)
                    out = subprocess.run([sys.executable, "-c", SAVE, source, os.path.join(tmp, "out.xlsx")],
                                         check=True, capture_output=True, text=True, env=env)
                    run = json.loads(out.stdout.strip().splitlines()[-1])
                    held = best.setdefault(build, {"seconds": float("inf"), "cpu": float("inf")})
                    for key in held:
                        held[key] = min(held[key], run[key])
            first = best[args.build[0]]
            for build in args.build:
                b = best[build]
                print(f"  {build:40} save {b['seconds']:.3f} s ({b['seconds'] / first['seconds']:.2f}x)  "
                      f"cpu {b['cpu']:.3f} s ({b['cpu'] / first['cpu']:.2f}x)")


if __name__ == "__main__":
    main()
