"""The parts a save carries over from a loaded package (charts, drawings,
comments and their notes, pivot caches and tables, sparklines and extended
rules, page breaks, panes and selections) follow the structural edits made
since loading.

Workbooks built with xlsxwriter (finished by hand where no library writes the
part), with openpyxl, and saved again by quarvid are edited (rows and columns
inserted and deleted before, inside and after the blocks the parts refer to,
the sheet renamed or deleted); every reference and anchor of the saved file
is compared with what a small model of the edit rules, written here, expects
of the source's. LibreOffice opens every saved file, and the values it reads
through the saved charts' references are the values that moved."""
import re
import warnings
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest

import carried_fixture
import quarvid
from corpus import corpus_files
from test_interop import needs_soffice, soffice_convert
from test_save import check_package

MAX = {"rows": 1_048_576, "cols": 16_384}


def local(tag):
    return tag.rsplit("}", 1)[-1]


# ---- the edit rules, as the applications apply them ------------------------------
# An edit: (axis, is_delete, first, count), 1-based.

def point(i, edit):
    _, delete, f, n = edit
    if not delete:
        return i + n if i >= f else i
    return i if i < f else None if i < f + n else i - n


def span(s, e, edit):
    kept = [p for p in (point(i, edit) for i in range(s, e + 1)) if p is not None]
    if not edit[1]:
        return point(s, edit), point(e, edit)
    return (kept[0], kept[-1]) if kept else None


def clip(i, edit):
    """A view position: a deleted one lands where its band was."""
    p = point(i, edit)
    return min(edit[2] if p is None else p, MAX[edit[0]])


def marker(idx, off, edit):
    """A drawing edge: 0-based index and offset; inside a deleted band it goes to the band's edge."""
    _, delete, f, n = edit
    i = idx + 1
    if not delete:
        return (idx + n, off) if i >= f else (idx, off)
    if i < f:
        return idx, off
    return (f - 1, 0) if i < f + n else (idx - n, off)


col_number = openpyxl.utils.cell.column_index_from_string
col_letters = openpyxl.utils.cell.get_column_letter


REF = re.compile(r"(\$?)([A-Z]{1,3})(\$?)(\d+)(?::(\$?)([A-Z]{1,3})(\$?)(\d+))?$")


class Model:
    """The edits made to the sheet "Data" (as loaded) and what became of its name."""

    def __init__(self, steps):
        self.edits, self.name = [], "Data"
        for step in steps:
            if step[0] == "rename":
                self.name = step[1]
            elif step[0] == "delete_sheet":
                self.name = None
            else:
                self.edits.append(step)

    def cell(self, r, c):
        for e in self.edits:
            if e[0] == "rows":
                r = point(r, e)
            else:
                c = point(c, e)
            if r is None or c is None:
                return None
        return r, c

    def area(self, r1, c1, r2, c2):
        for e in self.edits:
            moved = span(r1, r2, e) if e[0] == "rows" else span(c1, c2, e)
            if moved is None:
                return None
            r1, r2, c1, c2 = (*moved, c1, c2) if e[0] == "rows" else (r1, r2, *moved)
        return r1, c1, r2, c2

    def area_text(self, text):
        """"B2:C5" or "B2" of Data through the edits; None when it vanished."""
        m = REF.match(text.replace("$", ""))
        r1, c1 = int(m[4]), col_number(m[2])
        r2, c2 = (int(m[8]), col_number(m[6])) if m[6] else (r1, c1)
        moved = self.area(r1, c1, r2, c2)
        if moved is None:
            return None
        r1, c1, r2, c2 = moved
        return f"{col_letters(c1)}{r1}" + ("" if not m[6] else f":{col_letters(c2)}{r2}")

    def prefix(self):
        return self.name if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", self.name) else "'" + self.name.replace("'", "''") + "'"

    def formula(self, text):
        """A sheet-qualified reference to Data (as a chart or sparkline holds it)."""
        m = re.fullmatch(r"('?)(Data)\1!(.*)", text)
        if m is None:
            return text
        if self.name is None:
            return None  # the sheet went: the reference reads #REF!
        ref = REF.match(m[3])
        dollars = [ref[1], ref[3], ref[5] or "", ref[7] or ""]
        moved = self.area_text(m[3])
        prefix = f"{m[1]}{m[2]}{m[1]}" if self.name == "Data" else self.prefix()  # as written until renamed
        if moved is None:
            return prefix + "!#REF!"
        corners = moved.split(":")
        out = []
        for k, corner in enumerate(corners):
            cm = re.fullmatch(r"([A-Z]+)(\d+)", corner)
            out.append(f"{dollars[2 * k]}{cm[1]}{dollars[2 * k + 1]}{cm[2]}")
        return prefix + "!" + ":".join(out)

    def edge(self, m):
        col, col_off, row, row_off = m
        for e in self.edits:
            if e[0] == "rows":
                row, row_off = marker(row, row_off, e)
            else:
                col, col_off = marker(col, col_off, e)
        return col, col_off, row, row_off

    def anchor(self, kind, edit_as, frm, to):
        if kind == "absoluteAnchor" or edit_as == "absolute":
            return frm, to
        new_from = self.edge(frm)
        if to is None:
            return new_from, None
        if edit_as == "oneCell":  # moves, keeps its size
            return new_from, (to[0] + new_from[0] - frm[0], to[1], to[2] + new_from[2] - frm[2], to[3])
        return new_from, self.edge(to)


# ---- what a package holds ------------------------------------------------------

def marker_of(element):
    values = {local(e.tag): int(e.text) for e in element}
    return values["col"], values["colOff"], values["row"], values["rowOff"]


def sheet_part_of(z, name):
    """The worksheet part of the sheet called `name` (case-insensitive)."""
    wb = ET.fromstring(z.read("xl/workbook.xml"))
    rels = {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
    for s in wb.iter():
        if local(s.tag) == "sheet" and s.get("name").lower() == name.lower():
            rid = next(v for k, v in s.attrib.items() if local(k) == "id")
            return "xl/" + rels[rid].lstrip("/").removeprefix("xl/")
    return None


def carried_view(path, data_sheet="Data"):
    """Every reference and position the carried parts hold, by part."""
    view = {}
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        for n in names:
            if re.fullmatch(r"xl/charts/chart\d+\.xml", n):
                view[n] = [e.text for e in ET.fromstring(z.read(n)).iter() if local(e.tag) == "f"]
            elif re.fullmatch(r"xl/drawings/drawing\d+\.xml", n):
                anchors = []
                for a in ET.fromstring(z.read(n)):
                    kind = local(a.tag)
                    parts = {local(e.tag): e for e in a}
                    frm = marker_of(parts["from"]) if "from" in parts else None
                    to = marker_of(parts["to"]) if "to" in parts else None
                    anchors.append((kind, a.get("editAs"), frm, to))
                view[n] = anchors
            elif re.fullmatch(r"xl/comments\d*\.xml|xl/comments/comment\d+\.xml", n):
                view[n] = [e.get("ref") for e in ET.fromstring(z.read(n)).iter() if local(e.tag) == "comment"]
            elif n.endswith(".vml"):
                notes = []
                for data in re.findall(r"<(?:\w+:)?ClientData ObjectType=\"Note\">(.*?)</(?:\w+:)?ClientData>",
                                       z.read(n).decode(), re.S):
                    get = lambda tag: (re.search(rf"<(?:\w+:)?{tag}>([^<]*)<", data) or [None, None])[1]
                    anchor = get("Anchor")
                    notes.append((int(get("Row")), int(get("Column")),
                                  tuple(int(v) for v in anchor.split(",")) if anchor else None))
                view[n] = notes
            elif "pivotCacheDefinition" in n and n.endswith(".xml"):
                src = next(e for e in ET.fromstring(z.read(n)).iter() if local(e.tag) == "worksheetSource")
                view[n] = (src.get("ref"), src.get("sheet"))
            elif "pivotTables/pivotTable" in n and n.endswith(".xml"):
                view[n] = next(e for e in ET.fromstring(z.read(n)).iter() if local(e.tag) == "location").get("ref")
        part = sheet_part_of(z, data_sheet)
        if part is None:
            return view
        sheet = ET.fromstring(z.read(part))
        data = {"sparklines": [], "x14 formats": [], "x14 validations": []}
        for e in sheet.iter():
            tag = local(e.tag)
            kids = {local(k.tag): k for k in e}
            if tag == "sparkline":
                data.setdefault("sparklines", []).append((kids["f"].text, kids["sqref"].text))
            elif tag == "conditionalFormatting" and "sqref" in kids:
                data.setdefault("x14 formats", []).append(kids["sqref"].text)
            elif tag == "dataValidation" and "sqref" in kids:
                f = next(k.text for k in e.iter() if local(k.tag) == "f")
                data.setdefault("x14 validations", []).append((f, kids["sqref"].text))
            elif tag in ("rowBreaks", "colBreaks"):
                data[tag] = [int(b.get("id")) for b in e]
            elif tag == "pane":
                data["pane"] = {k: e.get(k) for k in ("xSplit", "ySplit", "topLeftCell")}
            elif tag == "selection":
                data.setdefault("selections", []).append((e.get("pane"), e.get("activeCell"), e.get("sqref")))
        view[part] = data
    return view


def expected_view(source, model, data_part):
    """The source's view through the model's edits."""
    out = {}
    for n, value in source.items():
        if re.fullmatch(r"xl/charts/chart\d+\.xml", n):
            out[n] = [model.formula(f) for f in value]
        elif re.fullmatch(r"xl/drawings/drawing\d+\.xml", n):
            # Each drawing here belongs to the sheet its part number says (1: Data).
            on_data = n == "xl/drawings/drawing1.xml"
            out[n] = [(k, ea, *(model.anchor(k, ea, f, t) if on_data else (f, t))) for k, ea, f, t in value]
        elif "comment" in n and n.endswith(".xml"):
            out[n] = [a for a in (model.area_text(ref) for ref in value) if a]
        elif n.endswith(".vml"):
            notes = []
            for row, col, anchor in value:
                cell = model.cell(row + 1, col + 1)
                if cell is None:
                    continue
                if anchor:  # the note's box moves as far as its cell
                    dr, dc = cell[0] - 1 - row, cell[1] - 1 - col
                    anchor = tuple(v + (dc if i in (0, 4) else dr if i in (2, 6) else 0) for i, v in enumerate(anchor))
                notes.append((cell[0] - 1, cell[1] - 1, anchor))
            out[n] = notes
        elif "pivotCacheDefinition" in n:
            ref, sheet = value
            moved = model.area_text(ref) if model.name else None
            out[n] = (moved or "#REF!", model.name or sheet)
        elif "pivotTables/" in n:
            out[n] = value  # on the other sheet
        elif n == data_part:
            if model.name is None:
                continue
            d = {}
            d["sparklines"] = [(model.formula(f), model.area_text(q)) for f, q in value["sparklines"]
                               if model.area_text(q)]
            d["x14 formats"] = [model.area_text(q) for q in value["x14 formats"] if model.area_text(q)]
            d["x14 validations"] = [(f, model.area_text(q)) for f, q in value["x14 validations"] if model.area_text(q)]
            for tag, axis in (("rowBreaks", "rows"), ("colBreaks", "cols")):
                ids = []
                for i in value.get(tag, []):
                    first = i + 1
                    for e in model.edits:
                        if e[0] == axis and first is not None:
                            first = point(first, e)
                    if first is not None and first > 1:
                        ids.append(first - 1)
                if ids:
                    d[tag] = ids
            pane = dict(value["pane"])
            for key, axis in (("ySplit", "rows"), ("xSplit", "cols")):
                n_frozen = int(pane[key])
                for e in model.edits:
                    if e[0] == axis:
                        moved = span(1, n_frozen, e)
                        n_frozen = moved[1] if moved else 0
                pane[key] = str(n_frozen)
            d["pane"] = pane

            def clipped(a1):
                if a1 is None:
                    return None
                m = re.fullmatch(r"([A-Z]+)(\d+)", a1)
                r, c = int(m[2]), col_number(m[1])
                for e in model.edits:
                    r, c = (clip(r, e), c) if e[0] == "rows" else (r, clip(c, e))
                return f"{col_letters(c)}{r}"

            top = re.fullmatch(r"([A-Z]+)(\d+)", clipped(pane["topLeftCell"]))
            pane["topLeftCell"] = (f"{col_letters(max(col_number(top[1]), int(pane['xSplit']) + 1))}"
                                   f"{max(int(top[2]), int(pane['ySplit']) + 1)}")
            # A frozen band that lost all its rows (columns) no longer splits the
            # view: its panes fold into the others, the active pane's selection first.
            rows_left, cols_left = pane["ySplit"] != "0", pane["xSplit"] != "0"
            pane = {k: (None if v == "0" else v) for k, v in pane.items()}

            def folded(name):
                bottom = name.startswith("bottom") and rows_left
                right = name.endswith("Right") and cols_left
                return ("bottom" if bottom else "top") + ("Right" if right else "Left")

            selections, taken = {}, set()
            ordered = sorted(enumerate(value["selections"]), key=lambda s: s[1][0] != "bottomRight")
            for i, (p, a, q) in ordered:
                if folded(p) not in taken:
                    taken.add(folded(p))
                    selections[i] = (folded(p), clipped(a), clipped(q))
            d["selections"] = [selections[i] for i in sorted(selections)]
            d["pane"] = pane
            out[n] = d
    return out


# ---- the cases ----------------------------------------------------------------------

CASES = {
    "rows before": [("rows", False, 1, 2)],
    "rows inside": [("rows", False, 4, 3)],
    "rows after": [("rows", False, 40, 2)],
    "rows deleted inside": [("rows", True, 3, 2)],
    "rows deleted over a block": [("rows", True, 2, 6)],
    "columns before": [("cols", False, 1, 1)],
    "columns deleted inside": [("cols", True, 2, 1)],
    "columns after": [("cols", False, 30, 3)],
    "renamed": [("rename", "My Data")],
    "mixed": [("rows", False, 1, 3), ("cols", True, 1, 1), ("rows", True, 8, 1), ("rename", "It's Data")],
    "sheet deleted": [("delete_sheet",)],
}


def apply(vm, steps):
    name = "Data"
    for step in steps:
        if step[0] == "rename":
            vm.rename_sheet(name, step[1])
            name = step[1]
        elif step[0] == "delete_sheet":
            vm.set_sheet("Other")
            vm.delete_sheet(name)
        else:
            axis, delete, first, count = step
            getattr(vm, f"{'delete' if delete else 'insert'}_{axis}")(first, count, sheet=name)


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    folder = tmp_path_factory.mktemp("carried_sources")
    built = folder / "xlsxwriter.xlsx"
    carried_fixture.build(built)
    opx = folder / "openpyxl.xlsx"
    carried_fixture.build_openpyxl(opx)
    ours = folder / "quarvid.xlsx"
    quarvid.load_workbook(str(built)).save_workbook(str(ours))
    return {"xlsxwriter": built, "openpyxl": opx, "quarvid": ours}


@pytest.fixture(scope="module")
def edited(sources, tmp_path_factory):
    folder = tmp_path_factory.mktemp("carried_edited")
    out = []
    for origin, src in sources.items():
        for case, steps in CASES.items():
            vm = quarvid.load_workbook(str(src))
            apply(vm, steps)
            target = folder / f"{origin}-{case.replace(' ', '_').replace(chr(39), '')}.xlsx"
            vm.save_workbook(str(target))
            out.append((origin, case, src, target))
    return out


def test_every_reference_and_anchor_follows_the_edits(edited):
    for origin, case, src, target in edited:
        with zipfile.ZipFile(src) as z:
            data_part = sheet_part_of(z, "Data")
        model = Model(CASES[case])
        source = carried_view(src)
        got = carried_view(target, model.name or "Other")
        expected = expected_view(source, model, data_part)
        for part, want in expected.items():
            if model.name is None and part not in got:
                assert not part.startswith("xl/pivotCache"), (origin, case)
                continue  # a part only the deleted sheet led to
            if model.name is None and part.startswith("xl/charts/"):
                # References to the deleted sheet read #REF!; nothing names it.
                assert len(got[part]) == len(want), (origin, case, part)
                assert all("#REF!" in f and "Data" not in f for f, w in zip(got[part], want) if w is None)
                continue
            assert got.get(part) == want, (origin, case, part)
        if model.name is None and origin != "openpyxl":
            assert any(part.startswith("xl/charts/") for part in got), (origin, case)  # the other sheet's chart
        check_package(target)


def test_saved_files_open_in_openpyxl(edited):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for origin, case, _, target in edited:
            wb = openpyxl.load_workbook(target)
            assert ("Other" in wb.sheetnames), (origin, case)


def chart_series(path):
    """The series of a package's charts: per chart part, per series, (reference, {index: cached value})
    for each of its references (name, categories, values)."""
    out = {}
    with zipfile.ZipFile(path) as z:
        for n in sorted(z.namelist()):
            if not re.fullmatch(r"xl/charts/chart\d+\.xml", n):
                continue
            series = []
            for ser in (e for e in ET.fromstring(z.read(n)).iter() if local(e.tag) == "ser"):
                refs = []
                for ref in ser.iter():
                    if local(ref.tag) not in ("numRef", "strRef"):
                        continue
                    kids = {local(k.tag): k for k in ref}
                    cache = kids.get("numCache", kids.get("strCache"))
                    points = {} if cache is None else {
                        int(p.get("idx")): next(v.text for v in p if local(v.tag) == "v")
                        for p in cache if local(p.tag) == "pt"}
                    refs.append((kids["f"].text, {i: v for i, v in points.items() if v}))
                series.append(refs)
            out[n] = series
    return out


def cell_value(r, c):
    table = [carried_fixture.HEADER] + carried_fixture.ROWS
    return table[r - 1][c - 1] if 1 <= r <= len(table) and 1 <= c <= 3 else None


def moved_values(model, ref):
    """The values the source cells of `ref` hold after the edits, at their new places in the new range."""
    m = REF.match(ref.split("!")[-1].replace("$", ""))
    r1, c1 = int(m[4]), col_number(m[2])
    r2, c2 = (int(m[8]), col_number(m[6])) if m[6] else (r1, c1)
    new = model.area(r1, c1, r2, c2)
    if new is None:
        return None
    landed = {}
    for r in range(r1, r2 + 1):
        for c in range(c1, c2 + 1):
            if (to := model.cell(r, c)) is not None:
                landed[to] = cell_value(r, c)
    nr1, nc1, nr2, nc2 = new
    cells = [(r, c) for r in range(nr1, nr2 + 1) for c in range(nc1, nc2 + 1)]
    return {i: landed.get(rc) for i, rc in enumerate(cells) if landed.get(rc) is not None}


@needs_soffice
def test_libreoffice_reads_the_moved_values_through_the_saved_charts(edited, tmp_path):
    targets = [t for _, _, _, t in edited]
    converted = soffice_convert(targets, "xlsx", tmp_path / "lo", tmp_path / "profile")
    checked = 0
    for origin, case, src, target in edited:
        assert converted[target.stem].exists(), (origin, case)
        model = Model(CASES[case])
        if model.name is None:
            continue
        source = chart_series(src)
        lo = chart_series(converted[target.stem])
        # Each series reads its source cells where they went.
        assert len(source) == len(lo), (origin, case)
        by_ref = {re.sub(r"[$']", "", f).split("!")[-1]: points
                  for chart in lo.values() for series in chart for f, points in series}
        for mine in source.values():
            for series in mine:
                expected = [(model.formula(f), moved_values(model, f)) for f, _ in series]
                if any(values is None for _, values in expected):
                    continue  # a series whose cells were deleted is no series to read
                for new, values in expected:
                    key = re.sub(r"[$']", "", new).split("!")[-1]
                    assert key in by_ref, (origin, case, new, list(by_ref))
                    number = lambda v: float(v) if isinstance(v, int) or re.fullmatch(r"-?[\d.]+", v) else v
                    assert {i: number(v) for i, v in by_ref[key].items()} == {
                        i: number(v) for i, v in values.items()}, (origin, case, new)
                    checked += 1
    assert checked > 50


# ---- bytes kept, parts that cannot be read ---------------------------------------------

def test_an_unedited_save_keeps_every_carried_part_as_it_was(sources, tmp_path):
    src = sources["xlsxwriter"]
    target = tmp_path / "same.xlsx"
    quarvid.load_workbook(str(src)).save_workbook(str(target))
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(target) as b:
        for name in a.namelist():
            if re.match(r"xl/(charts|drawings|comments|pivot)", name):
                assert a.read(name) == b.read(name), name
        # A part no writer reads is copied compressed as it was, not inflated and compressed again.
        vml = "xl/drawings/vmlDrawing1.vml"
        assert (a.getinfo(vml).compress_size, a.getinfo(vml).CRC) == (b.getinfo(vml).compress_size, b.getinfo(vml).CRC)
    # An edit that moves nothing a part refers to leaves that part's bytes too.
    vm = quarvid.load_workbook(str(src))
    vm.insert_rows(5, 1, sheet="Other")
    vm.save_workbook(str(target))
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(target) as b:
        for name in ("xl/charts/chart1.xml", "xl/drawings/drawing1.xml", "xl/comments1.xml",
                     "xl/drawings/vmlDrawing1.vml", "xl/pivotCache/pivotCacheDefinition1.xml"):
            assert a.read(name) == b.read(name), name


def damaged_copy(src, path, name, damage):
    with zipfile.ZipFile(src) as z, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for info in z.infolist():
            data = z.read(info.filename)
            out.writestr(info.filename, damage(data) if info.filename == name else data)


@pytest.mark.parametrize("part, gone", [
    # A chart cut short: it goes with its relationship and the drawing's frame that showed it.
    ("xl/charts/chart1.xml", ["xl/charts/chart1.xml"]),
    # A note's client data broken: the VML drawing goes with the sheet's legacyDrawing element.
    ("xl/drawings/vmlDrawing1.vml", ["xl/drawings/vmlDrawing1.vml"]),
    # A pivot cache that cannot be read takes its pivot table with it.
    ("xl/pivotCache/pivotCacheDefinition1.xml",
     ["xl/pivotCache/pivotCacheDefinition1.xml", "xl/pivotCache/pivotCacheRecords1.xml",
      "xl/pivotTables/pivotTable1.xml"]),
])
def test_a_part_that_cannot_be_read_to_apply_an_edit_is_left_out(sources, tmp_path, part, gone):
    src = tmp_path / "damaged.xlsx"
    cut = (lambda d: d.replace(b"</x:ClientData>", b"</x:Row>", 1)) if part.endswith(".vml") else (
        lambda d: d[: len(d) // 2])
    damaged_copy(sources["xlsxwriter"], src, part, cut)
    # Unedited, the part is carried as it was: nothing needed reading it.
    same = tmp_path / "same.xlsx"
    quarvid.load_workbook(str(src)).save_workbook(str(same))
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(same) as b:
        assert a.read(part) == b.read(part)
    vm = quarvid.load_workbook(str(src))
    vm.insert_rows(1, 2, sheet="Data")
    target = tmp_path / "edited.xlsx"
    vm.save_workbook(str(target))
    names = check_package(target)
    for name in gone:
        assert name not in names
    with zipfile.ZipFile(target) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        drawing = z.read("xl/drawings/drawing1.xml").decode()
        assert ("<legacyDrawing" in sheet) == (part != "xl/drawings/vmlDrawing1.vml")
        # The picture's anchor stays (and moved); the chart's frame only when the chart does.
        assert drawing.count("<xdr:twoCellAnchor") == (1 if part == "xl/charts/chart1.xml" else 2)
        assert "<xdr:row>21</xdr:row>" in drawing
        assert ("pivotCache" in z.read("xl/workbook.xml").decode()) == ("pivotCache" not in part)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        openpyxl.load_workbook(target)


def test_a_damaged_part_no_edit_concerns_is_carried_as_it_was(sources, tmp_path):
    # The line chart names only Data and stands on Data; rows of the other sheet move.
    src = tmp_path / "damaged.xlsx"
    damaged_copy(sources["xlsxwriter"], src, "xl/charts/chart1.xml", lambda d: d[: len(d) // 2])
    vm = quarvid.load_workbook(str(src))
    vm.insert_rows(1, 2, sheet="Other")
    target = tmp_path / "edited.xlsx"
    vm.save_workbook(str(target))
    check_package(target)
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(target) as b:
        assert a.read("xl/charts/chart1.xml") == b.read("xl/charts/chart1.xml")
        assert b.read("xl/drawings/drawing2.xml") != a.read("xl/drawings/drawing2.xml")  # Other's chart moved


# ---- the corpus ------------------------------------------------------------------------

def corpus_with_carried_parts(per_family=1):
    """Corpus files holding charts, pictures or comments, a few per family."""
    seen, out = {}, []
    for path in corpus_files():
        family = path.stem.rstrip("0123456789_")
        if seen.get(family, 0) >= per_family:
            continue
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
        if not any(re.match(r"xl/(charts/chart|drawings/drawing|comments)", n) for n in names):
            continue
        seen[family] = seen.get(family, 0) + 1
        out.append(path)
    return out


def first_sheet(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return openpyxl.load_workbook(path, read_only=True).sheetnames[0]


@pytest.fixture(scope="module")
def edited_corpus(tmp_path_factory):
    files = corpus_with_carried_parts()
    if not files:
        pytest.skip("corpus not present")
    folder = tmp_path_factory.mktemp("carried_corpus")
    out = []
    for src in files:
        first = first_sheet(src)
        vm = quarvid.load_workbook(str(src))
        vm.insert_rows(1, 2, sheet=first)
        vm.rename_sheet(first, "Moved Data")
        target = folder / src.name
        vm.save_workbook(str(target))
        out.append((src, first, target))
    return out


def shifted_reference(text, first):
    """A corpus chart formula after two rows inserted at the top of `first` and its rename."""
    def one(m):
        sheet = m[1].strip("'").replace("''", "'")
        if sheet.lower() != first.lower():
            return m[0]
        rows = [int(r) + 2 for r in (m[5], m[9]) if r]
        out = f"'Moved Data'!{m[2]}{m[3]}{m[4]}{rows[0]}"
        return out + (f":{m[6]}{m[7]}{m[8]}{rows[1]}" if m[9] else "")
    pattern = r"('(?:[^']|'')+'|[A-Za-z_][\w.]*)!(\$?)([A-Z]{1,3})(\$?)(\d+)(?::(\$?)([A-Z]{1,3})(\$?)(\d+))?"
    return re.sub(pattern, one, text)


def linked_parts(z, part):
    """The parts a part's relationships lead to, by the last segment of their type."""
    folder, _, file = part.rpartition("/")
    rels = f"{folder}/_rels/{file}.rels"
    if rels not in z.namelist():
        return {}
    out = {}
    for r in ET.fromstring(z.read(rels)):
        target = r.get("Target")
        path = target.lstrip("/") if target.startswith("/") else "/".join(
            p for p in (folder + "/" + target).split("/") if p)
        while "/../" in "/" + path:
            path = re.sub(r"[^/]+/\.\./", "", path, count=1)
        out.setdefault(r.get("Type").rsplit("/", 1)[-1], []).append(path)
    return out


def test_corpus_carried_references_name_the_moved_data(edited_corpus):
    assert len(edited_corpus) >= 20
    moved_anchors = moved_comments = 0
    for src, first, target in edited_corpus:
        check_package(target)
        with zipfile.ZipFile(src) as a, zipfile.ZipFile(target) as b:
            # The objects and comments of the edited sheet stand two rows lower.
            links = linked_parts(a, sheet_part_of(a, first))
            for drawing in links.get("drawing", []):
                before = [anchor for anchor in ET.fromstring(a.read(drawing))]
                after = [anchor for anchor in ET.fromstring(b.read(drawing))]
                assert len(after) == len(before), (src.name, drawing)
                for was, now in zip(before, after):
                    frm = {local(e.tag): e for e in was}.get("from")
                    if frm is None or was.get("editAs") == "absolute":
                        continue
                    row = next(int(e.text) for e in frm if local(e.tag) == "row")
                    now_from = {local(e.tag): e for e in now}["from"]
                    assert next(int(e.text) for e in now_from if local(e.tag) == "row") == row + 2, src.name
                    moved_anchors += 1
            for comments in links.get("comments", []):
                refs = [e.get("ref") for e in ET.fromstring(a.read(comments)).iter() if local(e.tag) == "comment"]
                now = [e.get("ref") for e in ET.fromstring(b.read(comments)).iter() if local(e.tag) == "comment"]
                assert now == [re.sub(r"\d+", lambda m: str(int(m[0]) + 2), r) for r in refs], src.name
                moved_comments += len(refs)
            for name in a.namelist():
                if not re.fullmatch(r"xl/charts/chart\d+\.xml", name):
                    continue
                before = [e.text for e in ET.fromstring(a.read(name)).iter() if local(e.tag) == "f" and e.text]
                after = [e.text for e in ET.fromstring(b.read(name)).iter() if local(e.tag) == "f" and e.text]
                assert after == [shifted_reference(f, first) for f in before], (src.name, name)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            openpyxl.load_workbook(target)
    assert moved_anchors > 20 and moved_comments > 0


@needs_soffice
def test_libreoffice_reads_the_same_chart_data_from_the_edited_corpus(edited_corpus, tmp_path):
    # One LibreOffice run opens every edited file, and the sources of those with charts.
    pairs = []
    for src, _, target in edited_corpus:
        with zipfile.ZipFile(src) as z:
            if any(re.fullmatch(r"xl/charts/chart\d+\.xml", n) for n in z.namelist()):
                before = tmp_path / f"{src.stem}-before.xlsx"
                before.write_bytes(src.read_bytes())
                pairs.append((src, before, target))
    files = [t for _, _, t in edited_corpus] + [b for _, b, _ in pairs]
    converted = soffice_convert(files, "xlsx", tmp_path / "lo", tmp_path / "profile")
    for src, _, target in edited_corpus:
        assert converted[target.stem].exists(), src.name
    compared = 0
    for src, before, target in pairs:
        was = [[[points for _, points in refs] for refs in series]
               for _, series in sorted(chart_series(converted[before.stem]).items())]
        now = [[[points for _, points in refs] for refs in series]
               for _, series in sorted(chart_series(converted[target.stem]).items())]
        assert now == was, src.name
        compared += sum(len(refs) for series in was for refs in series)
    assert compared > 50
