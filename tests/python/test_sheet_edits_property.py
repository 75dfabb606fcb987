"""Random sequences of sheet operations, range moves and sorts, checked step
by step against a small model of the workbook written here, then saved,
read back by openpyxl and by quarvid, and checked again."""

import functools
import random
import re

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table as XlTable

import quarvid

ROWS, COLS = 10, 5  # the area cells, formulas and moves live in (A1:E10)
NAMES = ["Alpha", "Beta Sheet", "Gamma", "Delta", "Epsilon 2", "It's", "ALPHA", "gamma", "Zeta"]


def key(name):
    return name.lower()


def quote(name):
    if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        return name
    return "'" + name.replace("'", "''") + "'"


def col_letter(c):
    return "ABCDEFGHIJ"[c - 1]


def a1(r, c, absolute=False):
    d = "$" if absolute else ""
    return f"{d}{col_letter(c)}{d}{r}"


class Sheet:
    def __init__(self, name, ident):
        self.name = name
        self.ident = ident  # identity: survives renames, never reused
        self.cells = {}  # (r, c) -> int, or a formula tuple
        self.merges = []  # [(r1, c1, r2, c2)] in stored order
        self.tables = []  # [(name, ref)]


# A formula: ("cell", prefix or None, r, c, absolute) or ("sum", prefix or None, r1, c1, r2, c2); once
# the sheet its reference named is deleted, ("gone", None, "cell" or "sum"): that reference reads #REF!.
def formula_text(f):
    if f[0] == "gone":
        return "=#REF!" if f[2] == "cell" else "=SUM(#REF!)"
    prefix = quote(f[1]) + "!" if f[1] is not None else ""
    if f[0] == "cell":
        return "=" + prefix + a1(f[2], f[3], f[4])
    return f"=SUM({prefix}{a1(f[2], f[3])}:{a1(f[4], f[5])})"


class Refused(Exception):
    pass


class CutReference(Refused):
    """A move that cuts a range reference: the message names one of `refs`
    (the first the walk meets), with the formula that holds it."""

    def __init__(self, addr, refs):
        super().__init__(addr)
        self.pattern = (f"^cannot move {re.escape(addr)}: the formula .* in .* refers to "
                        f"({'|'.join(map(re.escape, refs))}), which has one corner inside the moved area and "
                        r"one outside it; move all of \1 or none of it, or change the formula first$")


class Model:
    def __init__(self, sheets, names):
        self.order = sheets  # [Sheet] in tab order
        self.active = sheets[0]
        self.names = names  # [(name, scope ident or None, target ident, ref text)]
        self.next_ident = len(sheets)

    def find(self, name):
        for s in self.order:
            if key(s.name) == key(name):
                return s
        return None

    def require(self, name):
        s = self.find(name)
        if s is None:
            raise Refused(f"Sheet '{name}' not found")
        return s

    def all_table_names(self):
        return {key(n) for s in self.order for n, _ in s.tables}

    # ---- sheet operations
    def set_sheet(self, name, index):
        s = self.find(name)
        if s is None:
            s = Sheet(name, self.next_ident)
            self.next_ident += 1
            pos = len(self.order) if index is None else min(index, len(self.order))
            self.order.insert(pos, s)
        self.active = s

    def delete_sheet(self, name):
        s = self.require(name)
        if len(self.order) == 1:
            raise Refused(f"Cannot delete sheet '{name}': a workbook must keep at least one sheet")
        i = self.order.index(s)
        if self.active is s:
            self.active = self.order[i + 1] if i + 1 < len(self.order) else self.order[i - 1]
        del self.order[i]
        for sheet in self.order:
            for pos, v in sheet.cells.items():
                if isinstance(v, tuple) and v[1] is not None and key(v[1]) == key(s.name):
                    sheet.cells[pos] = ("gone", None, v[0])

    def rename_sheet(self, old, new):
        s = self.require(old)
        other = self.find(new)
        if other is not None and other is not s:
            raise Refused(f"Sheet '{new}' already exists")
        for sheet in self.order:
            for pos, v in sheet.cells.items():
                if isinstance(v, tuple) and v[1] is not None and key(v[1]) == key(s.name):
                    sheet.cells[pos] = (v[0], new) + v[2:]
        s.name = new

    def move_sheet(self, name, index):
        s = self.require(name)
        self.order.remove(s)
        self.order.insert(min(index, len(self.order)), s)

    def copy_sheet(self, source, new):
        s = self.require(source)
        if self.find(new) is not None:
            raise Refused(f"Sheet '{new}' already exists")
        c = Sheet(new, self.next_ident)
        self.next_ident += 1
        # The copy's formulas name the copy where they named the sheet.
        c.cells = {pos: (v[0], new) + v[2:] if isinstance(v, tuple) and v[1] is not None and key(v[1]) == key(s.name)
                   else v for pos, v in s.cells.items()}
        c.merges = list(s.merges)
        used = self.all_table_names()
        for tname, ref in s.tables:
            n = 2
            while key(f"{tname}_{n}") in used:
                n += 1
            used.add(key(f"{tname}_{n}"))
            c.tables.append((f"{tname}_{n}", ref))
        # The sheet's own names go with it, pointing at the copy where they
        # pointed at the sheet.
        self.names += [(name, c.ident, c.ident if target == s.ident else target, ref)
                       for name, scope, target, ref in self.names if scope == s.ident]
        self.order.append(c)

    # ---- range operations
    def move_range(self, sheet, rect, dr, dc):
        r1, c1, r2, c2 = rect
        if r1 + dr < 1 or c1 + dc < 1:
            raise Refused("move destination is out of bounds (row/col must stay >= 1)")
        if dr == 0 and dc == 0:
            return
        inside = lambda r, c: r1 <= r <= r2 and c1 <= c <= c2  # noqa: E731
        dest = (r1 + dr, c1 + dc, r2 + dr, c2 + dc)
        in_dest = lambda r, c: dest[0] <= r <= dest[2] and dest[1] <= c <= dest[3]  # noqa: E731
        rewrites = {}
        cut = set()
        for host in self.order:
            for pos, f in host.cells.items():
                if not isinstance(f, tuple) or f[0] == "gone":
                    continue
                concerns = key(f[1]) == key(sheet.name) if f[1] is not None else host is sheet
                if not concerns:
                    continue
                if f[0] == "cell":
                    if inside(f[2], f[3]):
                        rewrites[(host.ident, pos)] = (f[0], f[1], f[2] + dr, f[3] + dc, f[4])
                    continue
                a, b = inside(f[2], f[3]), inside(f[4], f[5])
                if a != b:
                    cut.add(formula_text(f)[len("=SUM("):-1])
                if a:
                    rewrites[(host.ident, pos)] = (f[0], f[1], f[2] + dr, f[3] + dc, f[4] + dr, f[5] + dc)
        if cut:
            raise CutReference(f"{a1(r1, c1)}:{a1(r2, c2)}", sorted(cut))
        unmoved, relocated = [], []
        for m in sheet.merges:
            a, b = inside(m[0], m[1]), inside(m[2], m[3])
            if a != b:
                raise Refused(
                    f"cannot move {a1(r1, c1)}:{a1(r2, c2)}: the merged cells {a1(m[0], m[1])}:{a1(m[2], m[3])} have "
                    "one corner inside the moved area and one outside it; move all of them or none of them, or "
                    "unmerge them first")
            if a:
                relocated.append((m[0] + dr, m[1] + dc, m[2] + dr, m[3] + dc))
            elif not (in_dest(m[0], m[1]) and in_dest(m[2], m[3])):
                unmoved.append(m)
        for m in relocated:
            for k in unmoved:
                if not (m[2] < k[0] or k[2] < m[0] or m[3] < k[1] or k[3] < m[1]):
                    raise Refused(f"cannot move: relocating merge {a1(m[0], m[1])}:{a1(m[2], m[3])} "
                                  "would overlap an existing merge")
        for host in self.order:
            for pos in list(host.cells):
                if (host.ident, pos) in rewrites:
                    host.cells[pos] = rewrites[(host.ident, pos)]
        # The workbook's defined names follow as the formulas do; one that the
        # rectangle cuts through stays (no formula of the model can).
        for i, (name, scope, target, ref) in enumerate(self.names):
            if target != sheet.ident:
                continue
            corners = [(int(m[2]), "ABCDEFGHIJ".index(m[1]) + 1) for m in re.finditer(r"\$([A-J])\$(\d+)", ref)]
            if all(inside(*p) for p in corners):
                moved_ref = ":".join(a1(r + dr, c + dc, True) for r, c in corners)
                self.names[i] = (name, scope, target, moved_ref)
        sheet.merges = unmoved + relocated
        moved = {(r + dr, c + dc): v for (r, c), v in sheet.cells.items() if inside(r, c)}
        sheet.cells = {p: v for p, v in sheet.cells.items() if not inside(*p) and not in_dest(*p)}
        sheet.cells.update(moved)

    def sort_range(self, sheet, rect, descending):
        r1, c1, r2, c2 = rect

        def sort_key(r):
            v = sheet.cells.get((r, c1))
            return None if isinstance(v, tuple) else v

        def cmp(a, b):  # Empty first, then numbers
            ka, kb = sort_key(a), sort_key(b)
            if ka == kb:
                return 0
            if ka is None:
                return -1
            if kb is None:
                return 1
            return -1 if ka < kb else 1

        rows = list(range(r1, r2 + 1))
        order = sorted(rows, key=functools.cmp_to_key(lambda a, b: -cmp(a, b) if descending else cmp(a, b)))
        new_row = {old: r1 + i for i, old in enumerate(order)}
        moved = {}
        for (r, c), v in sheet.cells.items():
            if not (r1 <= r <= r2 and c1 <= c <= c2):
                continue
            off = new_row[r] - r
            if isinstance(v, tuple) and off and v[0] != "gone":
                if v[0] == "cell":
                    if not v[4]:
                        if v[2] + off < 1:
                            raise Refused("off sheet")
                        v = (v[0], v[1], v[2] + off, v[3], v[4])
                else:
                    if min(v[2], v[4]) + off < 1:
                        raise Refused("off sheet")
                    v = (v[0], v[1], v[2] + off, v[3], v[4] + off, v[5])
            moved[(new_row[r], c)] = v
        sheet.cells = {p: v for p, v in sheet.cells.items() if not (r1 <= p[0] <= r2 and c1 <= p[1] <= c2)}
        sheet.cells.update(moved)


def random_formula(rng, names):
    prefix = rng.choice([None, None, rng.choice(names)])
    r, c = rng.randint(1, ROWS), rng.randint(1, COLS)
    if rng.random() < 0.7:
        return ("cell", prefix, r, c, rng.random() < 0.2)
    r2, c2 = min(ROWS, r + rng.randint(0, 2)), min(COLS, c + rng.randint(0, 1))
    return ("sum", prefix, r, c, r2, c2)


def build(rng, path):
    wb = openpyxl.Workbook()
    start = ["Alpha", "Beta Sheet", "Gamma"]
    sheets = []
    for i, name in enumerate(start):
        ws = wb.active if i == 0 else wb.create_sheet()
        ws.title = name
        s = Sheet(name, i)
        for _ in range(14):
            r, c = rng.randint(1, ROWS), rng.randint(1, COLS)
            v = random_formula(rng, start) if rng.random() < 0.4 else rng.randint(0, 5)
            s.cells[(r, c)] = v
            ws.cell(r, c, formula_text(v) if isinstance(v, tuple) else v)
        r = rng.randint(1, ROWS - 1)
        s.merges.append((r, 2, r + 1, 3))
        ws.merge_cells(f"B{r}:C{r + 1}")
        for mr, mc in [(r, 3), (r + 1, 2), (r + 1, 3)]:  # openpyxl drops what a merge covers
            s.cells.pop((mr, mc), None)
        sheets.append(s)
    gamma = wb["Gamma"]
    gamma["G1"], gamma["H1"], gamma["G2"], gamma["H2"] = "K", "V", 1, 2
    gamma.add_table(XlTable(displayName="Stock", ref="G1:H2"))
    sheets[2].tables.append(("Stock", "G1:H2"))
    names = [("Top", None, 0, "$B$2"), ("Mid", 1, 1, "$A$1:$A$3"), ("Low", None, 2, "$C$3")]
    wb.defined_names["Top"] = DefinedName("Top", attr_text="Alpha!$B$2")
    wb["Beta Sheet"].defined_names["Mid"] = DefinedName("Mid", attr_text="'Beta Sheet'!$A$1:$A$3")
    wb.defined_names["Low"] = DefinedName("Low", attr_text="Gamma!$C$3")
    wb.save(path)
    return Model(sheets, names)


def check_state(vm, model):
    assert vm.sheet_names() == sorted(key(s.name) for s in model.order)
    assert vm.active_sheet() == key(model.active.name)
    for s in model.order:
        plain = {p: v for p, v in s.cells.items() if not isinstance(v, tuple)}
        got = {p: v for p, v in vm.get_sheet(s.name).items() if p[1] <= COLS + 1}  # not the table's cells
        assert got == plain, s.name
        assert vm.merged_cells(sheet=s.name) == [f"{a1(m[0], m[1])}:{a1(m[2], m[3])}" for m in s.merges]
        assert [t["name"] for t in vm.tables(sheet=s.name)] == [n for n, _ in s.tables]


def check_saved(vm, model, path):
    vm.save_workbook(str(path))
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == [s.name for s in model.order]
    for s in model.order:
        ws = wb[s.name]
        got = {(c.row, c.column): c.value for row in ws.iter_rows(max_col=COLS + 1) for c in row
               if c.value is not None}
        # openpyxl reads no value under a merge but its first cell's.
        covered = {(r, c) for m in s.merges for r in range(m[0], m[2] + 1) for c in range(m[1], m[3] + 1)
                   if (r, c) != (m[0], m[1])}
        want = {p: formula_text(v) if isinstance(v, tuple) else v for p, v in s.cells.items() if p not in covered}
        assert got == want, s.name
        assert sorted(str(r) for r in ws.merged_cells.ranges) == sorted(
            f"{a1(m[0], m[1])}:{a1(m[2], m[3])}" for m in s.merges)
        assert sorted((t.displayName, t.ref) for t in ws.tables.values()) == sorted(s.tables)
    by_ident = {s.ident: s for s in model.order}
    want_names = set()
    for name, scope, target, ref in model.names:
        if scope is not None and scope not in by_ident:
            continue
        text = quote(by_ident[target].name) + "!" + ref if target in by_ident else "#REF!"
        want_names.add((by_ident[scope].name if scope is not None else None, name, text))
    got_names = {(None, n, d.attr_text) for n, d in wb.defined_names.items()}
    for ws in wb:
        got_names |= {(ws.title, n, d.attr_text) for n, d in ws.defined_names.items()}
    assert got_names == want_names

    again = quarvid.load_workbook(str(path))
    for s in model.order:
        assert again.get_sheet(s.name) == vm.get_sheet(s.name)
        assert again.merged_cells(sheet=s.name) == vm.merged_cells(sheet=s.name)
        assert [t["name"] for t in again.tables(sheet=s.name)] == [n for n, _ in s.tables]


def step(rng, vm, model):
    """One random operation on both; refusals must agree."""
    existing = [s.name for s in model.order]
    pick = lambda: rng.choice(existing + ["Nowhere"]) if rng.random() < 0.1 else rng.choice(existing)  # noqa: E731
    op = rng.choice(["set", "delete", "rename", "move_sheet", "copy", "move", "move", "sort", "sort"])
    if op == "set":
        name, index = rng.choice(NAMES), rng.choice([None, 0, 1, 7])
        args, call = (name, index), lambda: model.set_sheet(name, index)
        method = "set_sheet"
    elif op == "delete":
        name = pick()
        args, call, method = (name,), lambda: model.delete_sheet(name), "delete_sheet"
    elif op == "rename":
        old, new = pick(), rng.choice(NAMES)
        args, call, method = (old, new), lambda: model.rename_sheet(old, new), "rename_sheet"
    elif op == "move_sheet":
        name, index = pick(), rng.randint(0, 4)
        args, call, method = (name, index), lambda: model.move_sheet(name, index), "move_sheet"
    elif op == "copy":
        source, new = pick(), rng.choice(NAMES)
        args, call, method = (source, new), lambda: model.copy_sheet(source, new), "copy_sheet"
    else:
        sheet = model.find(pick()) or model.order[0]
        r1, c1 = rng.randint(1, ROWS - 2), rng.randint(1, COLS - 1)
        r2, c2 = r1 + rng.randint(0, 2), c1 + rng.randint(0, 1)
        addr = f"{a1(r1, c1)}:{a1(r2, c2)}"
        if op == "move":
            dr, dc = rng.randint(-2, 2), rng.randint(-1, 1)
            args = (addr, dr, dc, sheet.name)
            call, method = lambda: model.move_range(sheet, (r1, c1, r2, c2), dr, dc), "move_range"
        else:
            descending = rng.random() < 0.5
            args = (addr, c1, descending, False, sheet.name)
            call, method = lambda: model.sort_range(sheet, (r1, c1, r2, c2), descending), "sort_range"
    refusal = None
    try:
        call()
        expected = None
    except Refused as refused:
        refusal, expected = refused, str(refused)
    if expected is None:
        getattr(vm, method)(*args)
    else:
        with pytest.raises(ValueError) as info:
            getattr(vm, method)(*args)
        if isinstance(refusal, CutReference):
            assert re.match(refusal.pattern, str(info.value)), str(info.value)
        elif expected != "off sheet":
            assert str(info.value) == expected
        else:
            assert "would refer outside the sheet" in str(info.value)


@pytest.mark.parametrize("seed", range(20))
def test_random_edit_sequences_agree_with_the_model(tmp_path, seed):
    rng = random.Random(seed)
    model = build(rng, tmp_path / "start.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "start.xlsx"))
    check_state(vm, model)
    for i in range(60):
        step(rng, vm, model)
        check_state(vm, model)
        if i % 20 == 19:
            check_saved(vm, model, tmp_path / f"saved{i}.xlsx")
