"""Random sequences of row and column inserts and deletes, merges and
unmerges on a workbook that holds every kind of positional item, checked
after each step against a small model of where each item must end up, then
saved and read back (by quarvid and by openpyxl).

The model is written from the behaviour users see, not from the engine: a
span [s, e] under an insert of n at f widens when f lies inside it and moves
when f is at or before its start; under a delete of the band f .. f+n-1 it
loses the rows inside the band and vanishes when nothing is left; nothing
goes past the last row or column: an insert that would push a value or
formula there is refused, anything else it pushes there is cut."""

import random
import re
from dataclasses import dataclass, field

import openpyxl
import pytest
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import Font
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.utils import get_column_letter
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

import quarvid

LIMIT = {"rows": 1_048_576, "cols": 16_384}


@dataclass(frozen=True)
class Edit:
    sheet: str
    axis: str  # "rows" or "cols"
    delete: bool
    first: int
    count: int

    def span(self, s, e):
        """Where the inclusive span [s, e] goes, or None."""
        f, n = self.first, self.count
        if not self.delete:
            s2 = s + n if s >= f else s
            e2 = e + n if e >= f else e
            if s2 > LIMIT[self.axis]:
                return None
            return s2, min(e2, LIMIT[self.axis])
        last = f + n - 1  # the band f .. last goes; what follows moves back by n
        first_kept = s if s < f else (s - n if s > last else f)
        last_kept = e if e < f else (e - n if e > last else f - 1)
        return (first_kept, last_kept) if first_kept <= last_kept else None

    def point(self, i):
        s = self.span(i, i)
        return s and s[0]

    def cell(self, r, c):
        if self.axis == "rows":
            r = self.point(r)
        else:
            c = self.point(c)
        return None if r is None or c is None else (r, c)

    def rect(self, rect):
        r1, c1, r2, c2 = rect
        if self.axis == "rows":
            s = self.span(r1, r2)
            return s and (s[0], c1, s[1], c2)
        s = self.span(c1, c2)
        return s and (r1, s[0], r2, s[1])


def a1(r, c, absolute=False):
    d = "$" if absolute else ""
    return f"{d}{get_column_letter(c)}{d}{r}"


def rect_text(rect, keep_pair=False):
    r1, c1, r2, c2 = rect
    if (r1, c1) == (r2, c2) and not keep_pair:
        return a1(r1, c1)
    return f"{a1(r1, c1)}:{a1(r2, c2)}"


def parse_rect(text):
    first, _, last = text.partition(":")
    last = last or first
    m1 = re.fullmatch(r"\$?([A-Z]+)\$?(\d+)", first)
    m2 = re.fullmatch(r"\$?([A-Z]+)\$?(\d+)", last)
    c = openpyxl.utils.column_index_from_string
    return int(m1[2]), c(m1[1]), int(m2[2]), c(m2[1])


@dataclass
class Formula:
    """A formula with exactly one reference: prefix + reference + suffix."""

    prefix: str
    target: str | None  # sheet name when the reference is qualified
    rect: tuple | None  # None once the reference was deleted
    is_range: bool
    absolute: bool
    suffix: str

    def text(self):
        if self.rect is None:
            ref = "#REF!"
        elif self.is_range:
            r1, c1, r2, c2 = self.rect
            ref = f"{a1(r1, c1, self.absolute)}:{a1(r2, c2, self.absolute)}"
        else:
            ref = a1(self.rect[0], self.rect[1], self.absolute)
        qualifier = f"{self.target}!" if self.target else ""
        return f"{self.prefix}{qualifier}{ref}{self.suffix}"

    def follow(self, host, edit):
        if self.rect is None or (self.target or host) != edit.sheet:
            return
        self.rect = edit.rect(self.rect)


@dataclass
class SheetModel:
    values: dict = field(default_factory=dict)
    formulas: dict = field(default_factory=dict)  # (r, c) -> Formula
    merges: list = field(default_factory=list)
    hidden_rows: set = field(default_factory=set)
    hidden_cols: list = field(default_factory=list)  # spans
    heights: dict = field(default_factory=dict)
    widths: list = field(default_factory=list)  # (first, last, width)
    formats: dict = field(default_factory=dict)
    bold: set = field(default_factory=set)
    bold_rows: set = field(default_factory=set)
    tables: list = field(default_factory=list)  # [name, rect, [column names]]
    validations: list = field(default_factory=list)  # [[rects], Formula]
    autofilter: list | None = None  # [rect, {offset: values}]
    cond_formats: list = field(default_factory=list)  # [[rects], Formula]
    links: dict = field(default_factory=dict)  # (r, c) -> target


def move_cells(mapping, edit):
    out = {}
    for (r, c), v in mapping.items():
        to = edit.cell(r, c)
        if to:
            out[to] = v
    return out


def apply_edit(model, names, edit):
    # Formula texts first: every sheet's references to the edited sheet.
    for host, sheet in model.items():
        for f in sheet.formulas.values():
            f.follow(host, edit)
        for _, f in sheet.validations + sheet.cond_formats:
            f.follow(host, edit)
    for f in names.values():
        f.follow(None, edit)
    s = model[edit.sheet]
    s.links = move_cells(s.links, edit)
    formats = []
    for rects, f in s.cond_formats:
        rects = [m for m in (edit.rect(r) for r in rects) if m]
        if rects:
            formats.append([rects, f])
    s.cond_formats = formats
    s.values = move_cells(s.values, edit)
    s.formulas = move_cells(s.formulas, edit)
    s.formats = move_cells(s.formats, edit)
    s.bold = set(move_cells({k: 1 for k in s.bold}, edit))
    merges = [edit.rect(m) for m in s.merges]
    s.merges = [m for m in merges if m and (m[0], m[1]) != (m[2], m[3])]
    if edit.axis == "rows":
        s.hidden_rows = {edit.point(r) for r in s.hidden_rows} - {None}
        s.heights = {edit.point(r): h for r, h in s.heights.items() if edit.point(r)}
        s.bold_rows = {edit.point(r) for r in s.bold_rows} - {None}
    else:
        s.hidden_cols = [sp for sp in (edit.span(*sp) for sp in s.hidden_cols) if sp]
        s.widths = [(*sp, w) for sp, w in ((edit.span(a, b), w) for a, b, w in s.widths) if sp]
    tables = []
    for name, rect, columns in s.tables:
        moved = edit.rect(rect)
        if not moved:
            continue
        if edit.axis == "cols":
            columns = move_table_columns(rect, moved, columns, edit)
        tables.append([name, moved, columns])
    s.tables = tables
    validations = []
    for rects, f in s.validations:
        rects = [m for m in (edit.rect(r) for r in rects) if m]
        if rects:
            validations.append([rects, f])
    s.validations = validations
    if s.autofilter:
        rect, columns = s.autofilter
        moved = edit.rect(rect)
        if not moved:
            if edit.axis == "cols" and columns:
                # Every column went, the filter with them: no criterion is left to hide its rows.
                s.hidden_rows -= set(range(rect[0] + 1, rect[2] + 1))
            s.autofilter = None
        else:
            if edit.axis == "cols":
                kept = {
                    edit.point(rect[1] + off) - moved[1]: v for off, v in columns.items() if edit.point(rect[1] + off)
                }
                if len(kept) < len(columns):
                    # A criterion went with its column: the data rows are filtered again by those left.
                    rows = set(range(moved[0] + 1, moved[2] + 1))
                    text = lambda v: "" if v is None else str(v)
                    s.hidden_rows = (s.hidden_rows - rows) | {
                        r for r in rows
                        if any(text(s.values.get((r, moved[1] + off))) not in v for off, v in kept.items())}
                columns = kept
            s.autofilter = [moved, columns]


def move_table_columns(old, new, names, edit):
    placed = {}
    for k, name in enumerate(names):
        to = edit.point(old[1] + k)
        if to is not None and new[1] <= to <= new[3]:
            placed[to] = name
    taken = {n.lower() for n in placed.values()}
    out = []
    for col in range(new[1], new[3] + 1):
        if col in placed:
            out.append(placed[col])
            continue
        n = 1
        while f"column{n}" in taken:
            n += 1
        taken.add(f"column{n}")
        out.append(f"Column{n}")
    return out


def overlaps(a, b):
    return not (a[2] < b[0] or b[2] < a[0] or a[3] < b[1] or b[3] < a[1])


def build_book(path):
    """The workbook and its model as built."""
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    other = wb.create_sheet("Other")
    model = {"Data": SheetModel(), "Other": SheetModel()}
    d, o = model["Data"], model["Other"]

    for r in range(1, 13):
        for c in (1, 5, 8):
            if (r, c) == (11, 5):  # covered by the merge E10:E11
                continue
            data.cell(r, c, r * 100 + c)
            d.values[(r, c)] = r * 100 + c
    for c, name in zip((2, 3, 4), ("Name", "Qty", "Price")):
        data.cell(2, c, name)
        d.values[(2, c)] = name
        for r in range(3, 9):
            data.cell(r, c, r * 10 + c)
            d.values[(r, c)] = r * 10 + c
    for r in range(1, 7):
        other.cell(r, 1, r)
        other.cell(r, 2, -r)
        o.values[(r, 1)] = r
        o.values[(r, 2)] = -r

    def formula(sheet, where, cell, prefix, target, ref, suffix, is_range=False, absolute=False):
        f = Formula(prefix, target, parse_rect(ref), is_range, absolute, suffix)
        model[sheet].formulas[cell] = f
        where.cell(*cell, f.text())

    formula("Data", data, (1, 6), "=SUM(", None, "C3:C8", ")", is_range=True)
    formula("Data", data, (2, 6), "=", "Other", "B2", "*2")
    formula("Data", data, (3, 6), "=", None, "C5", "+1")
    formula("Data", data, (4, 6), "=", None, "$D$4", "+1", absolute=True)
    formula("Data", data, (5, 6), "=SUM(", "Other", "A1:B3", ")", is_range=True)
    formula("Data", data, (6, 7), "=", None, "H12", "*3")
    formula("Other", other, (1, 3), "=SUM(", "Data", "C3:C8", ")", is_range=True)
    formula("Other", other, (2, 3), "=", "Data", "C5", "*2")
    formula("Other", other, (3, 3), "=", "Data", "$D$4", "", absolute=True)
    formula("Other", other, (4, 3), "=SUM(", "Data", "B2:D2", ")", is_range=True)
    formula("Other", other, (5, 3), "=SUM(", "Data", "E1:E20", ")", is_range=True)
    formula("Other", other, (6, 3), "=", None, "A6", "-1")

    data.add_table(Table(displayName="Items", ref="B2:D8"))
    d.tables.append(["Items", (2, 2, 8, 4), ["Name", "Qty", "Price"]])

    dv = DataValidation(type="whole", operator="greaterThan", formula1="$A$1", sqref="C3:C8 H1")
    data.add_data_validation(dv)
    d.validations.append([[(3, 3, 8, 3), (1, 8, 1, 8)], Formula("", None, (1, 1, 1, 1), False, True, "")])
    dv = DataValidation(type="list", formula1="Data!$A$1:$A$3", sqref="D1:D4")
    other.add_data_validation(dv)
    o.validations.append([[(1, 4, 4, 4)], Formula("", "Data", (1, 1, 3, 1), True, True, "")])

    for rng in ("E10:E11", "A14:C15"):
        data.merge_cells(rng)
        d.merges.append(parse_rect(rng))
    o.merges.append((8, 1, 8, 2))
    other.merge_cells("A8:B8")

    for r in (6, 9):
        data.row_dimensions[r].hidden = True
        d.hidden_rows.add(r)
    data.column_dimensions.group("E", "G", hidden=True)
    data.column_dimensions["E"].width = 13
    data.column_dimensions["A"].width = 20
    d.hidden_cols.append((5, 7))
    d.widths += [(1, 1, 20.0), (5, 7, 13.0)]
    for r, h in ((4, 30.0), (12, 18.0)):
        data.row_dimensions[r].height = h
        d.heights[r] = h

    for cell in ((1, 1), (5, 3)):
        data.cell(*cell).font = Font(bold=True)
        d.bold.add(cell)
    for cell in ((4, 3), (7, 4), (10, 8)):
        data.cell(*cell).number_format = "0.00"
        d.formats[cell] = "0.00"

    cf = Formula("", None, (3, 3, 3, 3), False, False, ">0")
    data.conditional_formatting.add("C3:C8 H2:H4", FormulaRule(formula=[cf.text()]))
    d.cond_formats.append([[(3, 3, 8, 3), (2, 8, 4, 8)], cf])
    for cell, target in (((3, 9), "https://example.com/a"), ((9, 2), "https://example.com/b")):
        data.cell(*cell, "link").hyperlink = target
        d.values[cell] = "link"
        d.links[cell] = target
    names = {
        "Qtys": Formula("", "Data", (3, 3, 8, 3), True, True, ""),
        "Corner": Formula("", "Data", (4, 4, 4, 4), False, True, ""),
        "Side": Formula("", "Other", (1, 1, 6, 2), True, True, ""),
    }
    for name, f in names.items():
        wb.defined_names[name] = DefinedName(name, attr_text=f.text())
    wb.save(path)
    return model, names


def col_span_value(spans, col):
    for span in spans:
        if span[0] <= col <= span[1]:
            return span
    return None


def check(vm, model):
    for name, s in model.items():
        assert vm.get_sheet(name) == s.values, name
        assert vm.merged_cells(sheet=name) == [rect_text(m) for m in s.merges]
        tables = [(t["display_name"], t["ref"], [c["name"] for c in t["columns"]]) for t in vm.tables(sheet=name)]
        assert tables == [(n, rect_text(r, True), cols) for n, r, cols in s.tables]
        for t in vm.tables(sheet=name):
            assert t["auto_filter_ref"] == t["ref"]
        rules = [(v["sqref"], v["formula1"]) for v in vm.data_validations(sheet=name)]
        assert rules == [([rect_text(r, True) for r in rects], f.text()) for rects, f in s.validations]
        af = vm.autofilter(sheet=name)
        if s.autofilter is None:
            assert af is None
        else:
            assert af["ref"] == rect_text(s.autofilter[0], True)
            assert {c["col_offset"]: c["values"] for c in af["columns"]} == s.autofilter[1]
        assert vm.hidden_rows(sheet=name) == sorted(s.hidden_rows)
        assert vm.hidden_columns(sheet=name) == sorted({c for a, b in s.hidden_cols for c in range(a, b + 1)})
        for r in set(s.heights) | set(range(1, 25)):
            assert vm.row_height(r, sheet=name) == s.heights.get(r), (name, r)
        for c in range(1, 25):
            span = col_span_value(s.widths, c)
            assert vm.column_width(c, sheet=name) == (span[2] if span else None), (name, c)
        if name.lower() == vm.active_sheet().lower():
            for cell, fmt in s.formats.items():
                assert vm.get_cell_number_format(*cell) == fmt, cell


def check_saved_file(path, model, names):
    wb = openpyxl.load_workbook(path)
    assert {n: wb.defined_names[n].attr_text for n in names} == {n: f.text() for n, f in names.items()}
    for name, s in model.items():
        ws = wb[name]

        # openpyxl reads nothing but the top-left cell of a merge
        def seen(cells, s=s):
            return {
                k: v
                for k, v in cells.items()
                if not any(overlaps(m, (*k, *k)) and k != (m[0], m[1]) for m in s.merges)
            }

        cells = [c for row in ws.iter_rows() for c in row]
        formulas = {(c.row, c.column): c.value for c in cells if isinstance(c.value, str) and c.value.startswith("=")}
        assert formulas == seen({k: f.text() for k, f in s.formulas.items()}), name
        bold = {(c.row, c.column): True for c in cells if c.font and c.font.b}
        assert bold == seen(dict.fromkeys(s.bold, True)), name
        formats = {(c.row, c.column): c.number_format for c in cells if c.number_format == "0.00"}
        assert formats == seen(s.formats), name
        assert sorted(str(m) for m in ws.merged_cells.ranges) == sorted(rect_text(m) for m in s.merges)
        assert {t.displayName: t.ref for t in ws.tables.values()} == {n: rect_text(r, True) for n, r, _ in s.tables}
        for n, _, columns in s.tables:
            assert [c.name for c in ws.tables[n].tableColumns] == columns
        rules = [(sorted(str(v.sqref).split()), v.formula1) for v in ws.data_validations.dataValidation]
        assert rules == [(sorted(rect_text(r) for r in rects), f.text()) for rects, f in s.validations], name
        bold_rows = {r for r, dim in ws.row_dimensions.items() if dim.s and dim.font and dim.font.b}
        assert bold_rows == s.bold_rows, name
        formats = [(sorted(str(cf.sqref).split()), [r.formula for r in cf.rules]) for cf in ws.conditional_formatting]
        assert formats == [(sorted(rect_text(r) for r in rects), [[f.text()]]) for rects, f in s.cond_formats], name
        links = {(c.row, c.column): c.hyperlink.target for c in cells if c.hyperlink}
        # and gives a link anywhere in a merge to its top-left cell
        def unmerged(cells, s=s):
            return {k: v for k, v in cells.items() if not any(overlaps(m, (*k, *k)) for m in s.merges)}

        assert unmerged(links) == unmerged(s.links), name


def random_rect(rng):
    r1, c1 = rng.randint(1, 20), rng.randint(1, 10)
    return r1, c1, r1 + rng.randint(0, 3), c1 + rng.randint(0, 3)


def random_step(rng, vm, model, names):
    kind = rng.random()
    if kind < 0.7:
        sheet = "Data" if rng.random() < 0.8 else "Other"
        axis = rng.choice(["rows", "cols"])
        delete = rng.random() < 0.5
        first = rng.choice([1, 2, 3]) if rng.random() < 0.3 else rng.randint(1, 20)
        count = rng.randint(1, 4)
        if rng.random() < 0.04:  # push nearly everything off the sheet
            first, count = rng.randint(1, 10), LIMIT[axis] - rng.randint(1, 20)
        edit = Edit(sheet, axis, delete, first, count)
        s = model[sheet]
        pushed_off = sorted(p for p in (*s.values, *s.formulas) if edit.cell(*p) is None)
        if not delete and pushed_off:
            # Refused as applications refuse it: nothing changes.
            with pytest.raises(ValueError, match="it would push non-empty cells off the sheet, first at " +
                               a1(*min(pushed_off)) + "$"):
                getattr(vm, f"insert_{axis}")(first, count, sheet=sheet)
            return ("refused", edit)
        getattr(vm, f"{'delete' if delete else 'insert'}_{axis}")(first, count, sheet=sheet)
        apply_edit(model, names, edit)
        return edit
    s = model["Data"]
    if kind < 0.85 or not s.merges:
        rect = random_rect(rng)
        if (rect[0], rect[1]) == (rect[2], rect[3]):
            with pytest.raises(ValueError, match="^a merge must span at least 2 cells$"):
                vm.merge_cells(rect_text(rect, True), sheet="Data")
            return ("merge", rect)
        clash = next((m for m in s.merges if overlaps(m, rect)), None)
        if clash:
            message = f"merge {rect_text(rect, True)} would overlap an existing merge {rect_text(clash, True)}"
            with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
                vm.merge_cells(rect_text(rect, True), sheet="Data")
        else:
            vm.merge_cells(rect_text(rect, True), sheet="Data")
            s.merges.append(rect)
        return ("merge", rect)
    rect = rng.choice(s.merges)
    vm.unmerge_cells(rect_text(rect, True), sheet="Data")
    s.merges.remove(rect)
    return ("unmerge", rect)


@pytest.mark.parametrize("seed", range(16))
def test_random_structural_edits_follow_the_model(seed, tmp_path):
    rng = random.Random(seed)
    source = tmp_path / "source.xlsx"
    model, names = build_book(source)
    vm = quarvid.load_workbook(str(source))
    vm.add_autofilter("F10:H20", sheet="Data")
    vm.set_equality_filter(1, ["x"], sheet="Data")
    vm.set_equality_filter(2, ["y"], sheet="Data")
    model["Data"].autofilter = [(10, 6, 20, 8), {1: ["x"], 2: ["y"]}]
    model["Data"].hidden_rows = set(vm.hidden_rows(sheet="Data"))  # the filter hid the rows it rejects
    vm.set_row_style(11, font={"bold": True}, sheet="Data")
    model["Data"].bold_rows.add(11)
    check(vm, model)

    steps = []
    for _ in range(12):
        steps.append(random_step(rng, vm, model, names))
        print(steps[-1])  # shown with a failure: the sequence that led to it
        check(vm, model)

    saved = tmp_path / "saved.xlsx"
    vm.save_workbook(str(saved))
    check_saved_file(saved, model, names)
    check(quarvid.load_workbook(str(saved)), model)
