"""Approximate lookups over long blank runs stay right through every edit.

A probe of VLOOKUP's or HLOOKUP's binary search that lands in a long run of
blank key cells finds the next filled one through the places of the key
line's filled cells, which the sheet keeps between formulas while the line
does not change. A kept list that missed an edit would give a wrong
answer, so each test edits the keys by every kind of write between
lookups: cells filled and cleared one by one and as ranges, rows inserted,
deleted, sorted and moved, a macro, a batch entering keys and lookups
together. After each step every lookup is entered alone, entered again in
one batch and recalculated, and compared with a plain scan in Python of the
keys the test wrote (ascending, so a binary search finds what the scan
finds).

The rows between the keys hold notes in another column, and some key cells
are stored empty (written, then cleared), as the layouts that made the
search walk rows did.
"""
import bisect

import pytest
from openpyxl.utils import get_column_letter as col_name

import quarvid

NA = quarvid.ExcelError("#N/A")
ROWS = 6_000  # the key column's range reaches past every key
NOTES = ROWS  # a note in C on every row
# The lookups go down columns E to H, each with what it gives: the label or
# the row of the last key not above x.
LOOKUPS = [("=VLOOKUP({x},A$1:B${n},2)", True), ("=MATCH({x},A$1:A${n})", False),
           ("=LOOKUP({x},A$1:A${n},B$1:B${n})", True), ("=XMATCH({x},A$1:A${n},-1)", False)]
FIRST_LOOKUP_COL = 5


def scan(line, x, label=True):
    """The label (or place) of the last key not above x, of keys ascending
    by place."""
    places = sorted(line)
    keys = [line[p][0] for p in places]
    assert keys == sorted(keys), "the test keeps its keys ascending"
    k = bisect.bisect_right(keys, x)
    if not k:
        return NA
    return line[places[k - 1]][1] if label else places[k - 1]


def values_to_look_up(line):
    keys = sorted(key for key, _ in line.values())
    xs = {keys[0] - 1, keys[-1] + 1, 10**9}
    for a, b in zip(keys, keys[1:]):
        xs |= {a, (a + b) / 2}
    return sorted(xs)


class Column:
    """Keys in A, labels in B, notes in C, and the model of A:B."""

    def __init__(self, keys, notes=NOTES):
        self.vm = quarvid.Vm()
        self.keys = {}
        self.vm.set_range(f"C1:C{notes}", [[f"note {r}"] for r in range(1, notes + 1)])
        for row, key in keys.items():
            self.put(row, key)

    def put(self, row, key, label=None):
        label = label if label is not None else f"r{row}k{key}"
        self.vm.set_cell(row, 1, key)
        self.vm.set_cell(row, 2, label)
        self.keys[row] = (key, label)

    def clear(self, row):
        self.vm.set_cell(row, 1, None)
        self.vm.set_cell(row, 2, None)
        self.keys.pop(row, None)

    def shift(self, moved):
        """The model's rows through moved(row) -> new row or None."""
        self.keys = {moved(r): v for r, v in self.keys.items() if moved(r) is not None}

    def check(self, step, most=None):
        """Every lookup against the scan, of `most` values spread over
        those to look up when given."""
        xs = values_to_look_up(self.keys)
        if most and len(xs) > most:
            xs = xs[::len(xs) // most] + xs[-2:]
        cells = [(r + 1, FIRST_LOOKUP_COL + k) for r in range(len(xs)) for k in range(len(LOOKUPS))]
        formulas = {(r + 1, FIRST_LOOKUP_COL + k): f.format(x=x, n=ROWS)
                    for r, x in enumerate(xs) for k, (f, _) in enumerate(LOOKUPS)}
        want = [scan(self.keys, x, label) for x in xs for _, label in LOOKUPS]
        # Each alone, then all in one batch, then recalculated.
        for (row, col), f in formulas.items():
            self.vm.set_cell_formula(row, col, f)
        got = {"alone": [self.vm.get_cell(*cell) for cell in cells]}
        self.vm.set_cell_formula_batch(formulas)
        got["batch"] = [self.vm.get_cell(*cell) for cell in cells]
        self.vm.recalculate()
        got["recalculated"] = [self.vm.get_cell(*cell) for cell in cells]
        for how, values in got.items():
            wrong = [(formulas[c], g, w) for c, g, w in zip(cells, values, want) if g != w]
            assert not wrong, f"after {step}, {how}: (formula, got, want) {wrong[:5]}"
        # The lookups' cells go again, so that no edit moves them.
        self.vm.set_range(f"E1:H{len(xs)}", [[None] * len(LOOKUPS)] * len(xs))


def clear_block(col, first, last):
    """Keys written over first..last, then cleared to cells stored empty."""
    col.vm.set_range(f"A{first}:A{last}", [[first * 10 + i] for i in range(last - first + 1)])
    col.vm.set_range(f"A{first}:A{last}", [[None]] * (last - first + 1))


def batch_of_keys_and_lookups(col):
    # Keys as formulas and lookups reading them, entered together: each
    # lookup sees the keys entered before it in the batch.
    entries = {(4200, 1): "=4200", (4200, 2): '="batch"', (4700, 1): "=4700", (4700, 2): '="batch2"',
               (1, 6): f"=VLOOKUP(4500,A$1:B${ROWS},2)", (4800, 1): "=4800", (4800, 2): '="batch3"',
               (2, 6): f"=VLOOKUP(4900,A$1:B${ROWS},2)"}
    col.vm.set_cell_formula_batch(entries)
    for row, label in [(4200, "batch"), (4700, "batch2"), (4800, "batch3")]:
        col.keys[row] = (row, label)
    assert [col.vm.get_cell(1, 6), col.vm.get_cell(2, 6)] == ["batch", "batch3"]
    col.vm.set_range("F1:F2", [[None], [None]])


def sort_down(col):
    # sort_range puts the rows without a key first: the keys close up at the
    # bottom of the range.
    col.vm.sort_range(f"A1:B{ROWS}", 1)
    first = ROWS - len(col.keys) + 1
    col.keys = {first + i: v for i, (_, v) in enumerate(sorted(col.keys.items(), key=lambda kv: kv[1][0]))}


def macro(col):
    col.vm.run('Sub M()\nRange("A3500").Value = 3500\nRange("B3500").Value = "vba"\n'
               'Range("A2:B3").ClearContents\nEnd Sub\n', "M")
    col.keys[3500] = (3500, "vba")
    col.keys.pop(2, None)
    col.keys.pop(3, None)


def move_down(col):
    # The last keys move further down, past a long blank run.
    last = max(col.keys)
    col.vm.move_range(f"A{last}:B{last}", rows=ROWS - 100 - last)
    col.shift(lambda r: ROWS - 100 if r == last else r)


# Each step: a name and what it does to the sheet and the model. The keys
# stay ascending down the rows after each.
STEPS = [
    ("a key filled inside a long run", lambda c: c.put(3000, 2990)),
    ("a key cleared", lambda c: c.clear(2001)),
    ("a key's value changed", lambda c: c.put(3000, 2995, "changed")),
    ("keys written then cleared below the table", lambda c: clear_block(c, 5001, 5900)),
    ("a block of keys written by set_range", lambda c: (
        c.vm.set_range("A5100:B5102", [[5100, "s1"], [5101, "s2"], [5102, "s3"]]),
        c.keys.update({5100: (5100, "s1"), 5101: (5101, "s2"), 5102: (5102, "s3")}))),
    ("the block cleared again by set_range", lambda c: (
        c.vm.set_range("A5100:B5102", [[None, None]] * 3), [c.keys.pop(r) for r in (5100, 5101, 5102)])),
    ("rows inserted above keys", lambda c: (
        c.vm.insert_rows(1500, 40), c.shift(lambda r: r + 40 if r >= 1500 else r))),
    ("rows deleted above keys", lambda c: (
        c.vm.delete_rows(100, 60), c.shift(lambda r: None if 100 <= r < 160 else (r - 60 if r >= 160 else r)))),
    ("a macro writing and clearing keys", macro),
    ("keys and lookups entered in one batch", batch_of_keys_and_lookups),
    ("a key formula replaced by nothing", lambda c: c.clear(4700)),
    ("a key moved down", move_down),
    ("the keys sorted", sort_down),
]


def test_vlookup_follows_every_edit_of_its_key_column():
    col = Column({1: 1, 2: 2, 3: 3, 2001: 2000, 4001: 4000})
    col.check("the first lookups")
    for name, step in STEPS:
        step(col)
        col.check(name)


def move_within_run(col, row, by):
    col.vm.move_range(f"A{row}:B{row}", rows=by)
    col.shift(lambda r: r + by if r == row else r)


def clear_stretch(col, first, last):
    col.vm.set_range(f"A{first}:B{last}", [[None, None]] * (last - first + 1))
    for r in range(first, last + 1):
        col.keys.pop(r, None)


# Edits in the middle of a long key column, each followed by the column's
# kept filled rows where it lands. Its 800 keys (the row's own number, one
# every fifth row of the first 4,000, where the notes end) keep ascending;
# the stretch cleared makes a run of blanks longer than a search looks up
# row by row.
MIDDLE_STEPS = [
    ("a key cleared in the middle", lambda c: c.clear(3001)),
    ("a key written inside a run", lambda c: c.put(3003, 3002)),
    ("a stretch cleared by set_range of None", lambda c: clear_stretch(c, 1100, 2300)),
    ("keys written by set_range inside the stretch", lambda c: (
        c.vm.set_range("A1600:B1601", [[1600, "s1"], [1601, "s2"]]),
        c.keys.update({1600: (1600, "s1"), 1601: (1601, "s2")}))),
    ("a key past the sheet's last stored row (past what the kept rows cover)", lambda c: c.put(5000, 5000)),
    ("a column inserted beside the keys", lambda c: c.vm.insert_cols(3, 2)),
    ("a key cleared after the columns moved", lambda c: c.clear(3501)),
    ("the columns deleted again", lambda c: c.vm.delete_cols(3, 2)),
    ("a key moved within its run", lambda c: move_within_run(c, 2601, 2)),
    ("rows inserted in the middle", lambda c: (
        c.vm.insert_rows(3000, 3), c.shift(lambda r: r + 3 if r >= 3000 else r))),
    ("rows deleted in the middle", lambda c: (
        c.vm.delete_rows(2200, 4), c.shift(lambda r: None if 2200 <= r < 2204 else (r - 4 if r >= 2204 else r)))),
    ("a key cleared after the rows moved", lambda c: c.clear(max(r for r in c.keys if r < 3500))),
    ("the keys sorted", sort_down),
    ("a key cleared after the sort", lambda c: c.clear(sorted(c.keys)[len(c.keys) // 2])),
]


def test_edits_in_the_middle_of_a_long_key_column_are_followed():
    col = Column({r: r for r in range(1, 4001, 5)}, notes=4000)
    col.check("the first lookups", most=40)
    for name, step in MIDDLE_STEPS:
        step(col)
        col.check(name, most=40)


@pytest.mark.parametrize("layout", ["notes beside", "keys cleared", "formats"])
def test_a_spare_rows_table_gives_what_a_scan_gives(layout, tmp_path):
    # A bracket table of 100 keys with a range reaching far below it.
    if layout == "formats":
        xlsxwriter = pytest.importorskip("xlsxwriter")
        path = tmp_path / "formats.xlsx"
        book = xlsxwriter.Workbook(str(path))
        sheet = book.add_worksheet()
        spare = book.add_format({"bg_color": "#FFF2CC"})
        for r in range(100):
            sheet.write_number(r, 0, (r + 1) * 10)
            sheet.write_string(r, 1, f"k{r + 1}")
        for r in range(100, 5000):
            sheet.write_blank(r, 0, None, spare)
        book.close()
        vm = quarvid.load_workbook(str(path))
    else:
        vm = quarvid.Vm()
        vm.set_range("A1:B100", [[(r + 1) * 10, f"k{r + 1}"] for r in range(100)])
        if layout == "notes beside":
            vm.set_range(f"C1:C{ROWS}", [["note"]] * ROWS)
        else:
            vm.set_range(f"A101:A{ROWS}", [[1]] * (ROWS - 100))
            vm.set_range(f"A101:A{ROWS}", [[None]] * (ROWS - 100))
    table = {r: (r * 10, f"k{r}") for r in range(1, 101)}
    xs = [-1, 5, 10, 555, 1000, 1001, 10**6]
    for i, x in enumerate(xs):
        vm.set_cell_formula(i + 1, 5, f"=VLOOKUP({x},A1:B1000000,2)")
        vm.set_cell_formula(i + 1, 6, f"=VLOOKUP({x},A$1:B${ROWS},2,TRUE)")
    want = [scan(table, x) for x in xs]
    for how in ("entered", "recalculated"):
        if how == "recalculated":
            vm.recalculate()
        assert [vm.get_cell(i + 1, 5) for i in range(len(xs))] == want, how
        assert [vm.get_cell(i + 1, 6) for i in range(len(xs))] == want, how


def test_hlookup_follows_edits_of_its_key_row():
    # Keys along row 1 with stored empty cells between, edited between lookups.
    vm = quarvid.Vm()
    width = 3000
    vm.set_range(f"A1:{col_name(width)}1", [[None] * width])
    keys = {}

    def put(col, key):
        vm.set_cell(1, col, key)
        vm.set_cell(2, col, f"c{col}")
        keys[col] = (key, f"c{col}")

    for col, key in [(1, 1), (2, 2), (1500, 1500), (2900, 2900)]:
        put(col, key)
    steps = [
        ("a key filled", lambda: put(2000, 2000)),
        ("a key cleared", lambda: (vm.set_cell(1, 1500, None), keys.pop(1500))),
        ("columns inserted", lambda: (vm.insert_cols(1000, 50), shift(lambda c: c + 50 if c >= 1000 else c))),
        ("columns deleted", lambda: (vm.delete_cols(3, 20), shift(lambda c: c - 20 if c >= 23 else c))),
    ]

    def shift(moved):
        moved_keys = {moved(c): v for c, v in keys.items()}
        keys.clear()
        keys.update(moved_keys)

    for name, step in [("the first lookups", lambda: None)] + steps:
        step()
        xs = values_to_look_up(keys)
        last = col_name(width + 100)
        for i, x in enumerate(xs):
            vm.set_cell_formula(10 + i, 1, f"=HLOOKUP({x},$A$1:${last}$2,2)")
        want = [scan(keys, x) for x in xs]
        assert [vm.get_cell(10 + i, 1) for i in range(len(xs))] == want, name
        vm.recalculate()
        assert [vm.get_cell(10 + i, 1) for i in range(len(xs))] == want, name + ", recalculated"

