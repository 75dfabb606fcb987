"""Random row and column inserts and deletes, range moves, sorts and sheet
renames on workbooks whose formulas use the applications' whole syntax
(operators and literals the evaluator refuses, whole rows and columns,
structured references, array constants, line breaks, quoted and ranges of
sheets, names), checked against a model of where every reference must go,
written here from the rules users see, not from the engine:

- a cell follows the inserts and deletes of its own sheet, and becomes
  #REF! (its sheet prefix kept) when its row or column is deleted; an area
  follows the span rule (an insert inside widens it, a delete narrows it or
  removes it whole); whole columns follow column edits only, whole rows row
  edits only; a reference to a range of sheets never follows one sheet;
- a move carries the cells of the rectangle and every reference inside it
  (an area only when both corners are inside; one with a single corner
  inside refuses the move; a name cut through stays);
- a sort moves each formula with its row as a copy: its relative parts
  shift by the row's offset;
- a rename rewrites every prefix naming the sheet, quoted as needed.

The workbooks are built with openpyxl, and with quarvid's own writer (the
same workbook saved by quarvid first). Each saved result is compared with
the model text for text; a few cases also go through LibreOffice, whose
recalculation of the saved file must give every value and every formula
whose inputs the edits kept the value it gave the original.

QUARVID_SYNTAX_CASES=<n> runs n cases of each kind instead of the few CI runs."""

import os
import random
import re
from dataclasses import dataclass, field

import openpyxl
import pytest
from openpyxl.utils import get_column_letter
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table

import quarvid
from test_interop import needs_soffice, read_csv, soffice_convert

CASES = int(os.environ.get("QUARVID_SYNTAX_CASES", "0"))
LIMIT = {"rows": 1_048_576, "cols": 16_384}
DATA_ROWS, DATA_COLS = 12, 5  # Data!A1:E12 holds numbers, column A distinct sort keys
FORMULA_ROW, FORMULA_COL = 20, 8  # Data's formulas start at H20, out of every reference's way
RENAMES = ["Data", "Other Sheet", "Q1 Sales", "It's", "Totals", "R2D2", "Data_2"]


def quote(name):
    """How a prefix writes a sheet name: bare only when it reads back as a name."""
    bare = re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name)
    cell = re.fullmatch(r"([A-Za-z]{1,3})([0-9]+)", name)
    if cell:
        col = 0
        for ch in cell[1].upper():
            col = col * 26 + ord(ch) - 64
        cell = col <= 16384 and 1 <= int(cell[2]) <= 1_048_576
    other_notation = re.fullmatch(r"[Rr][0-9]*[Cc][0-9]*", name)
    if bare and not cell and not other_notation:
        return name
    return "'" + name.replace("'", "''") + "'"


def a1(r, c, absolute):
    d = "$" if absolute else ""
    return f"{d}{get_column_letter(c)}{d}{r}"


def span_after(edit, s, e):
    """Where the inclusive span [s, e] goes under a shift, or None."""
    _, axis, delete, f, n = edit
    if not delete:
        s2, e2 = (s + n if s >= f else s), (e + n if e >= f else e)
        return None if s2 > LIMIT[axis] else (s2, min(e2, LIMIT[axis]))
    kept = [i - n if i >= f + n else i for i in range(s, e + 1) if not f <= i < f + n]
    return (kept[0], kept[-1]) if kept else None


@dataclass
class Ref:
    """One reference of a formula: on `target` (a sheet ident; None: the
    host), of a kind, with its coordinates."""

    target: int | None
    kind: str  # "cell" (r, c), "area" (r1, c1, r2, c2), "cols" (c1, c2), "rows" (r1, r2), "3d" (r, c)
    at: tuple
    absolute: bool = False
    last: int | None = None  # "3d": the last sheet of the range
    gone: bool = False
    unstable: bool = False  # its value may have changed

    def text(self, book, host):
        prefix = ""
        if self.kind == "3d":
            first, last = book.sheets[self.target].name, book.sheets[self.last].name
            both = f"{first}:{last}"
            bare = quote(first) == first and quote(last) == last
            prefix = (both if bare else "'" + both.replace("'", "''") + "'") + "!"
        elif self.target is not None:
            prefix = quote(book.sheets[self.target].name) + "!"
        if self.gone:
            return prefix + "#REF!"
        d = "$" if self.absolute else ""
        if self.kind in ("cell", "3d"):
            return prefix + a1(*self.at, self.absolute)
        if self.kind == "area":
            r1, c1, r2, c2 = self.at
            return prefix + f"{a1(r1, c1, self.absolute)}:{a1(r2, c2, self.absolute)}"
        if self.kind == "cols":
            return prefix + f"{d}{get_column_letter(self.at[0])}:{d}{get_column_letter(self.at[1])}"
        return prefix + f"{d}{self.at[0]}:{d}{self.at[1]}"

    def on(self, host):
        return self.target if self.target is not None else host

    # ---- the edits
    def shift(self, host, edit):
        sheet, axis, delete, f, n = edit
        if self.gone or self.kind == "3d" or self.on(host) != sheet:
            return
        rows = axis == "rows"
        if self.kind == "cell":
            r, c = self.at
            moved = span_after(edit, *((r, r) if rows else (c, c)))
            if moved is None:
                self.gone = self.unstable = True
            else:
                self.at = (moved[0], c) if rows else (r, moved[0])
            return
        if self.kind == "cols" and rows or self.kind == "rows" and not rows:
            if delete:
                self.unstable = True  # the band's cells left the row or column
            return
        if self.kind == "area":
            r1, c1, r2, c2 = self.at
            lo, hi = (r1, r2) if rows else (c1, c2)
        else:
            lo, hi = self.at
        if delete and not (hi < f or f + n - 1 < lo):
            self.unstable = True
        moved = span_after(edit, lo, hi)
        if moved is None:
            self.gone = True
        elif self.kind == "area":
            self.at = (moved[0], c1, moved[1], c2) if rows else (r1, moved[0], r2, moved[1])
        else:
            self.at = moved

    def corners(self):
        if self.kind == "area":
            return [self.at[:2], self.at[2:]]
        return [self.at] if self.kind == "cell" else []

    def inside(self, rect):
        r1, c1, r2, c2 = rect
        return [r1 <= r <= r2 and c1 <= c <= c2 for r, c in self.corners()]

    def cut_by(self, host, sheet, rect):
        """An area of the moved sheet with one corner inside the moved rectangle."""
        if self.gone or self.kind != "area" or self.on(host) != sheet:
            return False
        inside = self.inside(rect)
        return any(inside) and not all(inside)

    def move(self, host, sheet, rect, dr, dc):
        """Follows a move of `rect`: what lies inside it whole moves; what is
        cut through stays (a name; a formula's refuses the move first)."""
        if self.gone or self.kind == "3d" or self.on(host) != sheet:
            return
        r1, c1, r2, c2 = rect
        if self.kind in ("cols", "rows"):
            lo, hi = self.at
            a, b = (c1, c2) if self.kind == "cols" else (r1, r2)
            da, db = (a + dc, b + dc) if self.kind == "cols" else (a + dr, b + dr)
            if not (hi < min(a, da) or max(b, db) < lo):
                self.unstable = True  # cells came or went
            return
        inside = self.inside(rect)
        if all(inside):
            self.at = tuple(v + (dr if i % 2 == 0 else dc) for i, v in enumerate(self.at))
            return
        # Not moved: what it covers may have gone, or been replaced.
        cells = self.corners()
        top, left = min(r for r, _ in cells), min(c for _, c in cells)
        bottom, right = max(r for r, _ in cells), max(c for _, c in cells)
        for t, l, b, rt in ((r1, c1, r2, c2), (r1 + dr, c1 + dc, r2 + dr, c2 + dc)):
            if not (bottom < t or b < top or right < l or rt < left):
                self.unstable = True

    def copy_shift(self, off):
        """The reference in a formula copied `off` rows down; None when it leaves the sheet."""
        if self.gone or self.absolute or self.kind == "cols":
            return self
        out = Ref(self.target, self.kind, self.at, self.absolute, self.last, self.gone, True)
        if self.kind in ("cell", "3d"):
            out.at = (self.at[0] + off, self.at[1])
        elif self.kind == "area":
            out.at = (self.at[0] + off, self.at[1], self.at[2] + off, self.at[3])
        else:
            out.at = (self.at[0] + off, self.at[1] + off)
        rows = [out.at[0]] if self.kind in ("cell", "3d") else ([out.at[0], out.at[2]] if self.kind == "area"
                                                                  else list(out.at))
        return out if min(rows) >= 1 else None


@dataclass
class Formula:
    template: str  # {0}, {1}... stand for the references
    refs: list
    origin: tuple  # (sheet ident, r, c) where it stood in the original

    def text(self, book, host):
        return self.template.format(*(r.text(book, host) for r in self.refs))

    def stable(self, book):
        """Its value cannot have changed: nothing it reads moved, went or was replaced."""
        refs = list(self.refs)
        for name in ("Plain", "A1B"):
            if name in self.template:
                refs += book.names[name].refs
        if "Dyn" in self.template or "Tbl" in self.template and book.other_edited:
            return False
        return not any(r.unstable or r.gone or r.kind == "3d" for r in refs)


@dataclass
class SheetModel:
    name: str
    values: dict = field(default_factory=dict)  # (r, c) -> (value, origin)
    formulas: dict = field(default_factory=dict)  # (r, c) -> Formula


class Refused(Exception):
    pass


class Book:
    def __init__(self):
        self.sheets = {}
        self.names = {}  # name -> Formula (host None)
        self.other_edited = False  # the table on Other Sheet may have moved or shrunk

    def find(self, name):
        return next((i for i, s in self.sheets.items() if s.name.lower() == name.lower()), None)

    def all_formulas(self):
        for ident, s in self.sheets.items():
            for f in s.formulas.values():
                yield ident, f
        for f in self.names.values():
            yield None, f

    def shift(self, edit):
        sheet, axis, delete, f, n = edit
        self.other_edited |= sheet != 0
        for host, formula in self.all_formulas():
            for r in formula.refs:
                r.shift(host, edit)
        s = self.sheets[sheet]
        rows = axis == "rows"

        def moved(cells):
            out = {}
            for (r, c), v in cells.items():
                to = span_after(edit, *((r, r) if rows else (c, c)))
                if to:
                    out[(to[0], c) if rows else (r, to[0])] = v
            return out

        s.values, s.formulas = moved(s.values), moved(s.formulas)

    def move(self, sheet, rect, dr, dc):
        if dr == 0 and dc == 0:
            return  # nothing moves, nothing is checked
        # Every check first: a refused move changes nothing. A name cut
        # through refuses nothing: it stays as it is.
        for host, formula in self.all_formulas():
            if host is not None and any(r.cut_by(host, sheet, rect) for r in formula.refs):
                raise Refused("a range reference has one corner inside the moved area and one outside it")
        for host, formula in self.all_formulas():
            for r in formula.refs:
                r.move(host, sheet, rect, dr, dc)
        r1, c1, r2, c2 = rect
        s = self.sheets[sheet]
        inside = lambda p: r1 <= p[0] <= r2 and c1 <= p[1] <= c2  # noqa: E731
        in_dest = lambda p: r1 + dr <= p[0] <= r2 + dr and c1 + dc <= p[1] <= c2 + dc  # noqa: E731
        for cells in (s.values, s.formulas):
            carried = {(r + dr, c + dc): v for (r, c), v in cells.items() if inside((r, c))}
            kept = {p: v for p, v in cells.items() if not inside(p) and not in_dest(p)}
            cells.clear()
            cells.update(kept)
            cells.update(carried)

    def sort(self, sheet, r1, r2):
        s = self.sheets[sheet]
        key = lambda r: (0, 0) if (r, 1) not in s.values else (1, s.values[(r, 1)][0])  # noqa: E731
        order = sorted(range(r1, r2 + 1), key=key)
        new_row = {old: r1 + i for i, old in enumerate(order)}
        block = lambda p: r1 <= p[0] <= r2 and 1 <= p[1] <= DATA_COLS  # noqa: E731
        moved_formulas = {}
        for (r, c), f in s.formulas.items():
            if not block((r, c)):
                continue
            off = new_row[r] - r
            refs = [ref.copy_shift(off) if off else ref for ref in f.refs]
            if None in refs:
                raise Refused("would refer outside the sheet")
            moved_formulas[(new_row[r], c)] = Formula(f.template, refs, f.origin)
        s.formulas = {p: f for p, f in s.formulas.items() if not block(p)} | moved_formulas
        s.values = {p: v for p, v in s.values.items() if not block(p)} | {
            (new_row[r], c): v for (r, c), v in s.values.items() if block((r, c))}

    def rename(self, sheet, new):
        other = self.find(new)
        if other is not None and other != sheet:
            raise Refused("already exists")
        self.sheets[sheet].name = new


# The formulas: a template and the kinds of references it takes.
TEMPLATES = [
    ("={0}^2", ["cell"]),
    ("={0}*1E-6+2.5E+3", ["cell"]),
    ("=SUM({0})", ["area"]),
    ("=SUM({0})", ["cols"]),
    ("=SUM({0})", ["rows"]),
    ("=IF({0}>1,{0},)", ["cell"]),
    ("={0}*5%", ["cell"]),
    ("={0}+{1}", ["cell", "cell"]),
    ("=IFERROR({0}/0,#DIV/0!)", ["cell"]),
    ("=SUM({0},{{1,2;3,4}})", ["area"]),
    ("=SUM(\n{0})", ["area"]),
    ("=_xlfn.STDEV.S({0})", ["area"]),
    ("=ROUND({0},0)+LOG10(ABS({0})+1)", ["cell"]),
    ("=SUM(({0},{1}))", ["cell", "area"]),
    ("=SUM(Tbl[Val])+{0}", ["cell"]),
    ("=Plain*2+A1B+{0}", ["cell"]),
    ("=SUM(Dyn)+{0}", ["cell"]),
    ("=SUM({0})", ["3d"]),
]


def random_ref(rng, kind, book, host, data, other):
    """A reference into Data's numbers (A1:E12) or Other Sheet's (A1:B6)."""
    on_other = kind in ("cell", "area") and rng.random() < 0.25
    target = other if on_other else data
    rows, cols = (6, 2) if on_other else (DATA_ROWS, DATA_COLS)
    absolute = rng.random() < 0.3
    written_target = None if target == host and rng.random() < 0.7 else target
    if kind in ("cell", "3d"):
        r, c = rng.randint(1, rows), rng.randint(1, cols)
        if kind == "3d":
            return Ref(data, "3d", (r, c), absolute, last=other)
        return Ref(written_target, "cell", (r, c), absolute)
    if kind == "area":
        r, c = rng.randint(1, rows - 1), rng.randint(1, cols - 1)
        return Ref(written_target, "area", (r, c, rng.randint(r, rows), rng.randint(c, cols)), absolute)
    if kind == "cols":
        c = rng.randint(1, cols)
        return Ref(written_target, "cols", (c, rng.randint(c, cols)), absolute)
    r = rng.randint(1, rows)
    return Ref(written_target, "rows", (r, rng.randint(r, rows)), absolute)


def build(rng, path, through_quarvid, in_the_numbers):
    book = Book()
    data, other = 0, 1
    book.sheets[data] = SheetModel("Data")
    book.sheets[other] = SheetModel("Other Sheet")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    wo = wb.create_sheet("Other Sheet")
    keys = rng.sample(range(1, 100), DATA_ROWS)
    for r in range(1, DATA_ROWS + 1):
        for c in range(1, DATA_COLS + 1):
            v = keys[r - 1] if c == 1 else r * 10 + c
            ws.cell(r, c, v)
            book.sheets[data].values[(r, c)] = (v, (data, r, c))
    for r in range(1, 7):
        for c in (1, 2):
            wo.cell(r, c, r * 100 + c)
            book.sheets[other].values[(r, c)] = (r * 100 + c, (other, r, c))
    wo["F1"], wo["F2"], wo["F3"] = "Val", 5, 7
    for r, v in ((1, "Val"), (2, 5), (3, 7)):
        book.sheets[other].values[(r, 6)] = (v, (other, r, 6))
    wo.add_table(Table(displayName="Tbl", ref="F1:F3"))
    # Data's formulas below and right of its numbers; a few inside them
    # (column E), moved by sorts; Other Sheet's beside its numbers.
    places = [(data, FORMULA_ROW + i, FORMULA_COL + j) for i in range(8) for j in range(2)]
    if in_the_numbers:  # a sort moves these with their rows
        places += [(data, r, DATA_COLS) for r in rng.sample(range(1, DATA_ROWS + 1), 3)]
    places += [(other, r, 4) for r in range(1, 9)]
    for host, r, c in places:
        template, kinds = rng.choice(TEMPLATES)
        refs = [random_ref(rng, k, book, host, data, other) for k in kinds]
        f = Formula(template, refs, (host, r, c))
        book.sheets[host].values.pop((r, c), None)
        book.sheets[host].formulas[(r, c)] = f
        (ws if host == data else wo).cell(r, c, f.text(book, host))
    book.names["Plain"] = Formula("{0}", [Ref(data, "cell", (1, 2), True)], None)
    book.names["A1B"] = Formula("{0}", [Ref(data, "cell", (2, 3), True)], None)
    book.names["Dyn"] = Formula("OFFSET({0},0,0,COUNTA({1}),1)",
                                [Ref(data, "cell", (1, 1), True), Ref(data, "cols", (1, 1), True)], None)
    for name, f in book.names.items():
        wb.defined_names[name] = DefinedName(name, attr_text=f.text(book, None))
    wb.save(path)
    if through_quarvid:
        quarvid.load_workbook(str(path)).save_workbook(str(path))
    return book


def step(rng, vm, book, sorts):
    data = 0
    kind = rng.random()
    if kind < 0.55:
        sheet = data if rng.random() < 0.85 else 1
        axis = rng.choice(["rows", "cols"])
        delete = rng.random() < 0.4
        first, count = rng.randint(1, 14 if axis == "rows" else 6), rng.randint(1, 3)
        edit = (sheet, axis, delete, first, count)
        getattr(vm, f"{'delete' if delete else 'insert'}_{axis}")(first, count, sheet=book.sheets[sheet].name)
        book.shift(edit)
        return edit
    if kind < 0.75:
        r1, c1 = rng.randint(1, DATA_ROWS - 2), rng.randint(1, DATA_COLS - 1)
        rect = (r1, c1, r1 + rng.randint(0, 2), c1 + rng.randint(0, 1))
        dr, dc = rng.randint(-1, 2), rng.randint(-1, 1)
        dr, dc = max(dr, 1 - rect[0]), max(dc, 1 - rect[1])
        addr = f"{a1(*rect[:2], False)}:{a1(*rect[2:], False)}"
        try:
            book.move(data, rect, dr, dc)
        except Refused:
            with pytest.raises(ValueError, match="which has one corner inside the moved area and one outside it"):
                vm.move_range(addr, dr, dc, sheet=book.sheets[data].name)
            return ("move refused", addr, dr, dc)
        vm.move_range(addr, dr, dc, sheet=book.sheets[data].name)
        return ("move", addr, dr, dc)
    if kind < 0.85 and sorts:
        r1 = rng.randint(1, DATA_ROWS - 2)
        r2 = r1 + rng.randint(1, 4)
        addr = f"A{r1}:{get_column_letter(DATA_COLS)}{r2}"
        try:
            book.sort(data, r1, r2)
        except Refused:
            with pytest.raises(ValueError, match="would refer outside the sheet"):
                vm.sort_range(addr, 1, sheet=book.sheets[data].name)
            return ("sort refused", addr)
        vm.sort_range(addr, 1, sheet=book.sheets[data].name)
        return ("sort", addr)
    sheet, new = rng.choice([0, 1]), rng.choice(RENAMES)
    old = book.sheets[sheet].name
    try:
        book.rename(sheet, new)
    except Refused:
        with pytest.raises(ValueError, match="already exists"):
            vm.rename_sheet(old, new)
        return ("rename refused", old, new)
    vm.rename_sheet(old, new)
    return ("rename", old, new)


def check_saved(path, book):
    wb = openpyxl.load_workbook(path)
    for ident, s in book.sheets.items():
        ws = wb[s.name]
        got = {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}
        want = {p: v for p, (v, _) in s.values.items()} | {p: f.text(book, ident) for p, f in s.formulas.items()}
        # openpyxl reads a formula's line break as written
        assert got == want, s.name
    names = {n: d.attr_text for n, d in wb.defined_names.items()}
    assert names == {n: f.text(book, None) for n, f in book.names.items()}


def run_case(seed, tmp_path, through_quarvid, sorts, steps=14):
    rng = random.Random(seed)
    source = tmp_path / f"source{seed}.xlsx"
    book = build(rng, source, through_quarvid, sorts)
    vm = quarvid.load_workbook(str(source))
    done = []
    for _ in range(steps):
        done.append(step(rng, vm, book, sorts))
    saved = tmp_path / f"saved{seed}.xlsx"
    vm.save_workbook(str(saved))
    print(done)  # shown with a failure: the sequence that led to it
    check_saved(saved, book)
    return source, saved, book


@pytest.mark.parametrize("through_quarvid", [False, True], ids=["openpyxl", "quarvid"])
@pytest.mark.parametrize("seed", range(CASES or 4))
def test_every_formula_text_follows_the_model(seed, through_quarvid, tmp_path):
    run_case(seed, tmp_path, through_quarvid, sorts=True)


@needs_soffice
def test_libreoffice_computes_the_same_values_after_the_edits(tmp_path):
    cases = [run_case(1000 + seed, tmp_path, seed % 2 == 1, sorts=False, steps=10) for seed in range(CASES or 2)]
    fmt = "csv:Text - txt - csv (StarCalc):44,34,76,1"
    before = soffice_convert([c[0] for c in cases], fmt, tmp_path / "before", tmp_path / "lo")
    after = soffice_convert([c[1] for c in cases], fmt, tmp_path / "after", tmp_path / "lo")
    checked = 0
    for source, saved, book in cases:
        grid = {(r, c): v for r, row in enumerate(read_csv(before[source.stem]), 1) for c, v in enumerate(row, 1)}
        now = {(r, c): v for r, row in enumerate(read_csv(after[saved.stem]), 1) for c, v in enumerate(row, 1)}
        data = book.sheets[0]  # the first sheet: the one the text export shows
        for pos, (value, origin) in data.values.items():
            if origin[0] == 0:
                assert now.get(pos) == grid.get(origin[1:]), (saved.name, pos, origin)
        for pos, f in data.formulas.items():
            if f.stable(book) and f.origin[0] == 0:
                assert now.get(pos) == grid.get(f.origin[1:]), (saved.name, pos, f.text(book, 0))
                checked += 1
    assert checked >= len(cases)  # the edits left formulas to compare
