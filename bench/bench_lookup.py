"""Approximate lookups over a long column with blanks: a binary search's cost.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_lookup.py [--rows 100000] [--lookups 10000]
        [--entered 200] [--scans 100] [--shapes SHAPE ...] [--loops [LOOP ...]] [--loop-keys N] [--loop-rows R]

Each sheet has --rows rows of keys ascending in column A, a label beside
each in B, and formulas below the table, each looking up a value of its
own:

  dense         a key in every row
  spare_rows    a bracket table of 100 keys, referenced down to the last row
                (the rows below it empty)
  blank_runs    a key every 1,000th row, the rows between empty
  blank_inside  half of the rows blank, at random: their cells stored empty
  blank_keys    a key every 1,000th row, every row holding a note in C: the
                key cells between are blank, their rows stored
  spare_notes   spare_rows with a note in C in every row down to the last
  spare_cleared spare_rows whose keys went on to row 200,000 (or the last)
                and were cleared again, set_range of None over A101:A200000

(The last three at --rows 1000000 --lookups 200 --entered 1: a table of
100 keys referenced as A1:B1000000.)

Printed in microseconds per formula:

  VLOOKUP  --lookups of "=VLOOKUP(x,A$1:B$n,2)", one recalculate(): a binary
           search over the key column, the blanks passed over (a long run
           of them through the key column's filled rows, which the sheet
           gathers in one pass and keeps while the column stays as it is)
  entered  --entered of the same, each entered alone by set_cell_formula
           into a row of its own below the table: the first gathers the
           key column's filled rows where a long run of blanks needs them,
           the others read them as the sheet kept them
  MATCH    --scans of "=MATCH(x,A$1:A$n)", one recalculate(): a scan of the
           column's stored cells (the last key not above x), what a search
           reading every value costs, or of its kept filled rows alone
           where they are few among the sheet's stored rows

and VLOOKUP's time against the dense column's. Every result is checked
against a model in Python, so a run that ends well computed them.

With --loops (alone, or beside --shapes) the loops of edits between
lookups and the first scans of dense columns, each printed in seconds for
the whole loop:

  edit_keys      200,000 keys (10, 20, ...) in A1:B200000; 200 times a key
                 near the top (row 1 + (i % 50) * 7) cleared or written
                 back, then "=VLOOKUP(200000+i,A1:B500000,2)" entered alone
                 (entered); or 100 such lookups entered once and 100 times
                 an edit followed by recalculate() (recalculated): the
                 lookups' first probe crosses the blank rows below the keys
                 after every edit
  edit_beside    the same with the edits in column C: what the loops cost
                 when the key column does not change
  dense_columns  20 columns of 200,000 keys, one "=MATCH(x,A1:A200000)"
                 entered alone over each: the first scan of a dense column
  dense_match    200 "=MATCH(x,$A$1:$A$20000,1)" over a dense sorted
                 column, one recalculate()

--loop-keys N runs every loop at N keys (rows) in place of its own; the
edit loops' range then runs to 2.5 times N, at most to the last row
(A1:B1048576 for 1,000,000 keys). --loop-rows R stores every row of the
edit loops' sheet down to row R (a note in F): with 200,000 keys and
1,000,000 rows the lookups' first probe lands on a blank key of a stored
row, so it needs the key column's filled rows, kept through the edits.
"""
import argparse
import bisect
import random
import time

from peers import require

require()

import quarvid  # noqa: E402

TABLE = 100  # keys of the spare_rows table
SHAPES = ["dense", "spare_rows", "blank_runs", "blank_inside", "blank_keys", "spare_notes", "spare_cleared"]
CLEARED_TO = 200_000  # the last row of spare_cleared's keys before they were cleared
VLOOKUP = "=VLOOKUP({x},A$1:B${n},2)"
MATCH = "=MATCH({x},A$1:A${n})"


def key_rows(shape, rows, rng):
    """Row -> key (ascending with the row) of the shape's key column."""
    if shape == "dense":
        return {r: r * 10 for r in range(1, rows + 1)}
    if shape in ("spare_rows", "spare_notes", "spare_cleared"):
        return {r: r * 10 for r in range(1, min(TABLE, rows) + 1)}
    if shape in ("blank_runs", "blank_keys"):
        return {r: r * 10 for r in range(1, rows + 1, 1000)}
    if shape == "blank_inside":
        return {r: r * 10 for r in range(1, rows + 1) if rng.random() < 0.5}
    raise ValueError(shape)


def sheet(shape, rows):
    """The shape's sheet and its keys."""
    keys = key_rows(shape, rows, random.Random(7))
    vm = quarvid.Vm()
    if shape in ("blank_keys", "spare_notes"):
        vm.set_range(f"C1:C{rows}", [[f"note {r}"] for r in range(1, rows + 1)])
    last = min(rows, CLEARED_TO)
    if shape == "spare_cleared" and last > TABLE:
        vm.set_range(f"A{TABLE + 1}:A{last}", [[r * 10] for r in range(TABLE + 1, last + 1)])
        vm.set_range(f"A{TABLE + 1}:A{last}", [[None]] * (last - TABLE))
    if shape in ("dense", "blank_inside"):
        # Whole columns at once: a blank is a cell stored empty (None).
        vm.set_range(f"A1:B{rows}", [[keys[r], f"k{r}"] if r in keys else [None, None] for r in range(1, rows + 1)])
    else:
        for r, key in keys.items():
            vm.set_cell(r, 1, key)
            vm.set_cell(r, 2, f"k{r}")
    return vm, keys


def lookup_values(keys, count):
    """Values below, between and on the keys, and past the last."""
    rng = random.Random(11)
    top = max(keys.values())
    return [rng.randrange(-10, top + 20) + rng.choice([0, 0.5]) for _ in range(count)]


def expected(keys, xs, vlookup):
    rows = sorted(keys)
    values = [keys[r] for r in rows]
    out = []
    for x in xs:
        k = bisect.bisect_right(values, x)
        if k == 0:
            out.append(quarvid.ExcelError("#N/A"))
        else:
            out.append(f"k{rows[k - 1]}" if vlookup else rows[k - 1])
    return out


def check(shape, name, got, want, xs):
    wrong = [(x, g, w) for x, g, w in zip(xs, got, want) if g != w]
    assert not wrong, f"{shape} {name}: {len(wrong)} wrong, the first {wrong[:3]}"


def recalculated(shape, rows, count, formula, checked=True):
    """Seconds per formula of one recalculate() of `count` of them, their
    results and those the model gives (checked against them unless not
    `checked`)."""
    vm, keys = sheet(shape, rows)
    xs = lookup_values(keys, count)
    first = rows + 1
    vm.set_cell_formula_batch({(first + i, 4): formula.format(x=x, n=rows) for i, x in enumerate(xs)})
    start = time.perf_counter()
    vm.recalculate()
    seconds = time.perf_counter() - start
    got = [vm.get_cell(first + i, 4) for i in range(count)]
    want = expected(keys, xs, formula == VLOOKUP)
    if checked:
        check(shape, formula, got, want, xs)
    return seconds / count, got, want


def entered(shape, rows, count, checked=True):
    """Seconds per VLOOKUP entered alone, each in a new row, their results
    and the model's (checked against them unless not `checked`)."""
    vm, keys = sheet(shape, rows)
    xs = lookup_values(keys, count)
    first = rows + 1
    start = time.perf_counter()
    for i, x in enumerate(xs):
        vm.set_cell_formula(first + i, 4, VLOOKUP.format(x=x, n=rows))
    seconds = time.perf_counter() - start
    got = [vm.get_cell(first + i, 4) for i in range(count)]
    want = expected(keys, xs, True)
    if checked:
        check(shape, "entered", got, want, xs)
    return seconds / count, got, want


# The loops of --loops: name -> its modes.
LOOPS = {"edit_keys": ["entered", "recalculated"], "edit_beside": ["entered", "recalculated"],
         "dense_columns": ["entered"], "dense_match": ["recalculated"]}
EDIT_KEYS = 200_000  # keys 10, 20, ... in A, a label in B
EDIT_RANGE = 500_000  # the lookups' range runs past the keys
LAST_ROW = 1_048_576
EDIT_ROWS = 50  # the rows edited: 1, 8, 15, ...
DENSE_COLUMNS = 20
DENSE_ROWS = 200_000
MATCH_ROWS = 20_000
MATCHES = 200


def edited_sheet(keys, rows):
    vm = quarvid.Vm()
    vm.set_range(f"A1:C{keys}", [[r * 10, f"k{r}", r] for r in range(1, keys + 1)])
    if rows > keys:
        # A note in F down to the last row: the blank keys' rows are stored.
        vm.set_range(f"F1:F{rows}", [[r] for r in range(1, rows + 1)])
    return vm


def edit(vm, i, column, model):
    """The i-th edit: a cell near the top cleared (the first 50 edits, the
    third 50, ...) or written back; in column A a key of `model` (row ->
    key) goes and comes back."""
    row = 1 + (i % EDIT_ROWS) * 7
    value = None if (i // EDIT_ROWS) % 2 == 0 else row * 10
    vm.set_cell(row, column, value)
    if column == 1:
        if value is None:
            model.pop(row, None)
        else:
            model[row] = value


def vlookup_model(model, x):
    rows = sorted(model)
    k = bisect.bisect_right([model[r] for r in rows], x)
    return f"k{rows[k - 1]}" if k else quarvid.ExcelError("#N/A")


def loop(name, mode, keys=EDIT_KEYS, checked=True, rows=0):
    """Seconds for the whole loop, its results and the model's (checked
    against them unless not `checked`); the edit loops' sheet stores every
    row down to `rows`."""
    if name in ("edit_keys", "edit_beside"):
        column = 1 if name == "edit_keys" else 3
        vm = edited_sheet(keys, rows)
        model = {r: r * 10 for r in range(1, keys + 1)}
        formula = "=VLOOKUP({x},A1:B{n},2)"
        n = min(max(EDIT_RANGE, keys * 5 // 2), LAST_ROW)
        got, want = [], []
        if mode == "entered":
            count = 200
            start = time.perf_counter()
            for i in range(count):
                edit(vm, i, column, model)
                vm.set_cell_formula(1 + i, 4, formula.format(x=keys + i, n=n))
            seconds = time.perf_counter() - start
            got = [vm.get_cell(1 + i, 4) for i in range(count)]
            want = [vlookup_model(model, keys + i) for i in range(count)]
        else:
            count = 100
            vm.set_cell_formula_batch({(1 + j, 4): formula.format(x=keys + j, n=n) for j in range(count)})
            start = time.perf_counter()
            for i in range(count):
                edit(vm, i, column, model)
                vm.recalculate()
            seconds = time.perf_counter() - start
            got = [vm.get_cell(1 + j, 4) for j in range(count)]
            want = [vlookup_model(model, keys + j) for j in range(count)]
    elif name == "dense_columns":
        from openpyxl.utils import get_column_letter  # noqa: PLC0415
        rows = keys
        vm = quarvid.Vm()
        last = get_column_letter(DENSE_COLUMNS)
        vm.set_range(f"A1:{last}{rows}", [[r * DENSE_COLUMNS + c for c in range(DENSE_COLUMNS)]
                                          for r in range(1, rows + 1)])
        xs = [(rows // 2 + 1000 * c) * DENSE_COLUMNS + c for c in range(DENSE_COLUMNS)]
        start = time.perf_counter()
        for c, x in enumerate(xs):
            letter = get_column_letter(c + 1)
            vm.set_cell_formula(c + 1, DENSE_COLUMNS + 2, f"=MATCH({x},{letter}1:{letter}{rows})")
        seconds = time.perf_counter() - start
        got = [vm.get_cell(c + 1, DENSE_COLUMNS + 2) for c in range(DENSE_COLUMNS)]
        want = [x // DENSE_COLUMNS for x in xs]
    elif name == "dense_match":
        rows = keys
        vm = quarvid.Vm()
        vm.set_range(f"A1:A{rows}", [[r] for r in range(1, rows + 1)])
        xs = [(j * 7919) % (rows + 100) + 0.5 for j in range(MATCHES)]
        vm.set_cell_formula_batch({(1 + j, 3): f"=MATCH({x},$A$1:$A${rows},1)" for j, x in enumerate(xs)})
        start = time.perf_counter()
        vm.recalculate()
        seconds = time.perf_counter() - start
        got = [vm.get_cell(1 + j, 3) for j in range(MATCHES)]
        want = [min(int(x), rows) if x >= 1 else quarvid.ExcelError("#N/A") for x in xs]
    else:
        raise ValueError(name)
    if checked:
        check(name, mode, got, want, range(len(got)))
    return seconds, got, want


def loop_keys(name):
    """The rows (keys) a loop runs at by default."""
    return {"dense_columns": DENSE_ROWS, "dense_match": MATCH_ROWS}.get(name, EDIT_KEYS)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--lookups", type=int, default=10_000)
    parser.add_argument("--entered", type=int, default=200)
    parser.add_argument("--scans", type=int, default=100)
    parser.add_argument("--shapes", nargs="+", choices=SHAPES)
    parser.add_argument("--loops", nargs="*", choices=sorted(LOOPS),
                        help="the loops of edits and dense scans (all when none is named)")
    parser.add_argument("--loop-keys", type=int,
                        help="the keys (rows) of every loop, in place of each loop's own")
    parser.add_argument("--loop-rows", type=int, default=0,
                        help="the edit loops' sheet stores every row down to this one (a note in F)")
    args = parser.parse_args()
    if args.loops is not None:
        print("== loops: seconds for the whole loop")
        for name in args.loops or LOOPS:
            for mode in LOOPS[name]:
                seconds, _, _ = loop(name, mode, args.loop_keys or loop_keys(name), rows=args.loop_rows)
                print(f"{name:<14} {mode:<13} {seconds:>8.3f} s")
        if args.shapes is None:
            return
    args.shapes = args.shapes or SHAPES

    times = {}
    for shape in args.shapes:
        times[shape] = (recalculated(shape, args.rows, args.lookups, VLOOKUP)[0],
                        entered(shape, args.rows, args.entered)[0], recalculated(shape, args.rows, args.scans, MATCH)[0])

    print(f"== lookups over {args.rows:,} rows: microseconds per formula ({args.lookups:,} VLOOKUP recalculated, "
          f"{args.entered:,} entered alone, {args.scans:,} MATCH)")
    print(f"{'sheet':<14} {'keys':>8} {'VLOOKUP':>9} {'entered':>9} {'MATCH':>9} {'VLOOKUP / dense':>16}")
    dense = times.get("dense", (None,))[0]
    for shape in args.shapes:
        keys = len(key_rows(shape, args.rows, random.Random(7)))
        v, e, m = (t * 1e6 for t in times[shape])
        ratio = f"{times[shape][0] / dense:.2f}x" if dense else "-"
        print(f"{shape:<14} {keys:>8,} {v:>9.2f} {e:>9.2f} {m:>9.2f} {ratio:>16}")


if __name__ == "__main__":
    main()
