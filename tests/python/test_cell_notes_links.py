"""The notes (comments, threaded comments and the VML shapes that draw them)
and hyperlinks of a loaded file stay with their cells through every edit of
their sheet: a sort takes them with their rows, as a row or column insert,
delete or range move does; what lies on a range (conditional formats,
validations) stays where a sort leaves the range.

The fixture, written by openpyxl and finished by hand, holds 3/"three",
1/"one", 2/"two" in A1:C3, each B cell with a note, a threaded comment and a
link to its own word; its notes are drawn by the VML element under test. Every
case checks the saved package: each note, thread, shape and link sits on the
cell that holds its word (its shape's box moved as far as the cell did), and
nothing is left on a cell that went."""
import re
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import PatternFill
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.hyperlink import Hyperlink
import pytest

import quarvid
from test_interop import needs_soffice, soffice_convert
from test_save import check_package

WORDS = {"three": 3, "one": 1, "two": 2}  # row by row, from A1
SHEET_PART = "xl/worksheets/sheet1.xml"
VML_PART = "xl/drawings/commentsDrawing1.vml"
THREADS_PART = "xl/threadedComments/threadedComment1.xml"
VML = "urn:schemas-microsoft-com:vml"
EXCEL = "urn:schemas-microsoft-com:office:excel"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
THREADS = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"


def anchor_of(row0, col0):
    """A note's box beside its cell (0-based), as applications place it."""
    return (col0 + 1, 15, row0, 2, col0 + 3, 15, row0 + 4, 16)


def vml_text(element):
    """Hand-written notes for B1:B3, each drawn by `element` (a prefixed VML element name)."""
    shapes = "".join(
        f'<{element} id="_x0000_s{1025 + r}" type="#_x0000_t202" style="position:absolute;visibility:hidden" '
        f'fillcolor="#ffffe1"><v:fill color2="#ffffe1"/><v:textbox><div style="text-align:left">'
        f'<font>note<br></font></div></v:textbox><x:ClientData ObjectType="Note"><x:MoveWithCells/>'
        f'<x:SizeWithCells/><x:Anchor>{", ".join(map(str, anchor_of(r, 1)))}</x:Anchor>'
        f'<x:AutoFill>False</x:AutoFill><x:Row>{r}</x:Row><x:Column>1</x:Column></x:ClientData></{element}>'
        for r in range(3))
    return (f'<xml xmlns:v="{VML}" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:x="{EXCEL}">'
            '<o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="1"/></o:shapelayout>'
            '<v:shapetype id="_x0000_t202" coordsize="21600,21600" o:spt="202" path="m,l,21600r21600,l21600,xe">'
            '<v:stroke joinstyle="miter"/><v:path gradientshapeok="t" o:connecttype="rect"/></v:shapetype>'
            f'{shapes}</xml>')


THREADED = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<ThreadedComments xmlns="{THREADS}">'
    + "".join(f'<threadedComment ref="B{r}" dT="2024-01-01T00:00:00.00" personId="{{00000000-0000-0000-0000-000000000001}}" '
              f'id="{{00000000-0000-0000-0000-00000000000{r}}}"><text>thread {w}</text></threadedComment>'
              for r, w in enumerate(WORDS, 1))
    + "</ThreadedComments>")


def build(path, shape):
    """The fixture; `shape` is the VML element that draws the notes, or None for openpyxl's own
    drawing (its prefixes are ns0, ns1, ns2 and its notes have no anchor)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for r, (word, n) in enumerate(WORDS.items(), 1):
        ws.cell(r, 1, n)
        ws.cell(r, 2, word)
        ws.cell(r, 3, 10 * n)
        ws.cell(r, 2).comment = Comment(f"note for {word}", "me")
        ws.cell(r, 2).hyperlink = f"https://example.com/{word}"
    ws["A5"] = "x"
    ws.conditional_formatting.add("C1", CellIsRule(operator="greaterThan", formula=["15"],
                                                   fill=PatternFill("solid", fgColor="FF0000")))
    dv = DataValidation(type="whole", operator="between", formula1="0", formula2="100")
    ws.add_data_validation(dv)
    dv.add("C1")
    raw = path.with_suffix(".raw.xlsx")
    wb.save(raw)
    with zipfile.ZipFile(raw) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == VML_PART and shape is not None:
                data = vml_text(shape).encode()
            elif info.filename == "xl/worksheets/_rels/sheet1.xml.rels":
                data = data.replace(b"</Relationships>", (
                    '<Relationship Id="rIdThreads" Type="http://schemas.microsoft.com/office/2017/10/relationships/'
                    'threadedComment" Target="/' + THREADS_PART + '"/></Relationships>').encode())
            elif info.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", (
                    f'<Override PartName="/{THREADS_PART}" '
                    'ContentType="application/vnd.ms-excel.threadedcomments+xml"/></Types>').encode())
            zout.writestr(info, data)
        zout.writestr(THREADS_PART, THREADED)


# ---- reading a saved package ------------------------------------------------

def local(tag):
    return tag.rsplit("}", 1)[-1]


def cell_name(row, col):
    return f"{openpyxl.utils.get_column_letter(col)}{row}"


def linked_parts(z):
    rels = ET.fromstring(z.read("xl/worksheets/_rels/sheet1.xml.rels"))
    out = {}
    for rel in rels:
        target = rel.get("Target")
        if rel.get("TargetMode") != "External":
            target = target.lstrip("/") if target.startswith("/") else "xl/" + target.replace("../", "")
        out[rel.get("Id")] = (rel.get("Type").rsplit("/", 1)[-1], target)
    return out


def saved_view(path):
    """What the saved package attaches to cells: {"words": {word: cell}, "comments": {cell: text},
    "threads": {cell: text}, "notes": {cell: (element, anchor)}, "links": {cell: target}}."""
    with zipfile.ZipFile(path) as z:
        parts = linked_parts(z)
        by_type = {kind: target for kind, target in parts.values()}
        sheet = ET.fromstring(z.read(SHEET_PART))
        strings = ([si.findtext(f"{{{MAIN}}}t") for si in ET.fromstring(z.read("xl/sharedStrings.xml"))]
                   if "xl/sharedStrings.xml" in z.namelist() else [])
        words = {}
        for c in sheet.iter(f"{{{MAIN}}}c"):
            if c.get("t") == "s":
                words[strings[int(c.findtext(f"{{{MAIN}}}v"))]] = c.get("r")
            elif c.get("t") == "inlineStr":
                words[c.findtext(f"{{{MAIN}}}is/{{{MAIN}}}t")] = c.get("r")
        comments = {}
        if "comments" in by_type:
            for c in ET.fromstring(z.read(by_type["comments"])).iter(f"{{{MAIN}}}comment"):
                comments[c.get("ref")] = "".join(t.text or "" for t in c.iter(f"{{{MAIN}}}t"))
        threads = {}
        if "threadedComment" in by_type:
            for c in ET.fromstring(z.read(by_type["threadedComment"])).iter(f"{{{THREADS}}}threadedComment"):
                threads[c.get("ref")] = c.findtext(f"{{{THREADS}}}text")
        notes = {}
        if "vmlDrawing" in by_type:
            # Read as text: a note's HTML leaves tags open. Its shape's end tag follows its client data.
            vml = z.read(by_type["vmlDrawing"]).decode()
            for m in re.finditer(r'<(\w+:)?ClientData ObjectType="Note">(.*?)</\1?ClientData>\s*</(?:\w+:)?(\w+)>',
                                 vml, re.S):
                field = {k: v for k, v in re.findall(r"<(?:\w+:)?(Row|Column|Anchor)>([^<]*)<", m[2])}
                cell = cell_name(int(field["Row"]) + 1, int(field["Column"]) + 1)
                assert cell not in notes, cell
                anchor = tuple(int(v) for v in field["Anchor"].split(",")) if "Anchor" in field else None
                notes[cell] = (m[3], anchor)
            assert len(notes) == vml.count('ObjectType="Note"')
        links = {}
        for link in sheet.iter(f"{{{MAIN}}}hyperlink"):
            rid = link.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id")
            links[link.get("ref")] = parts[rid][1] if rid else "#" + link.get("location")
    return {"words": words, "comments": comments, "threads": threads, "notes": notes, "links": links}


def coords(cell):
    return openpyxl.utils.cell.coordinate_to_tuple(cell)


# ---- the rule: each note and link stays with its word ---------------------

SHAPES = {"v:shape": "v:shape", "v:roundrect": "v:roundrect", "v:rect": "v:rect", "openpyxl": None}

EDITS = {
    "sort": [("sort_range", "A1:C3", 1)],
    "sort descending": [("sort_range", "A1:C3", 1, True)],
    "sort of column B alone": [("sort_range", "B1:B3", 2)],
    "sort of column A alone": [("sort_range", "A1:A3", 1)],  # B's words and what they carry stay
    "sort under a header": [("sort_range", "A1:C3", 1, False, True)],
    "sort of a range reaching past the data": [("sort_range", "A1:D6", 3, True)],
    "delete a row": [("delete_rows", 2, 1)],
    "delete the column": [("delete_cols", 2, 1)],
    "insert rows and a column": [("insert_rows", 1, 2), ("insert_cols", 1, 1)],
    "move": [("move_range", "A1:C3", 4, 2)],
    "sort then delete": [("sort_range", "A1:C3", 1), ("delete_rows", 1, 1)],
    "insert then sort": [("insert_rows", 2, 1), ("sort_range", "A1:C4", 1, True)],
    "move then sort": [("move_range", "A1:C3", 2, 0), ("sort_range", "A3:C5", 1)],
    "two sorts": [("sort_range", "A1:C3", 1), ("sort_range", "A1:C3", 3, True)],
}


def apply(vm, steps):
    for name, *args in steps:
        if name == "move_range":
            vm.move_range(args[0], rows=args[1], cols=args[2])
        else:
            getattr(vm, name)(*args)


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("notes_links")
    out = {}
    for label, shape in SHAPES.items():
        out[label] = folder / f"{label.replace(':', '_')}.xlsx"
        build(out[label], shape)
    return out


@pytest.mark.parametrize("edit", EDITS)
@pytest.mark.parametrize("shape", SHAPES)
def test_notes_threads_and_links_stay_with_their_cells(fixtures, tmp_path, shape, edit):
    source = saved_view(fixtures[shape])
    vm = quarvid.load_workbook(str(fixtures[shape]))
    apply(vm, EDITS[edit])
    target = tmp_path / "edited.xlsx"
    vm.save_workbook(str(target))
    check_package(target)
    got = saved_view(target)

    expected = {"comments": {}, "threads": {}, "notes": {}, "links": {}}
    for word in WORDS:
        was, now = source["words"][word], got["words"].get(word)
        if now is None:
            continue  # its cell went, and what it carried with it
        expected["comments"][now] = f"note for {word}"
        expected["threads"][now] = f"thread {word}"
        expected["links"][now] = f"https://example.com/{word}"
        element, anchor = source["notes"][was]
        if anchor is not None:  # the box moved as far as its cell
            (r0, c0), (r1, c1) = coords(was), coords(now)
            dr, dc = r1 - r0, c1 - c0
            anchor = tuple(max(v + (dc if i in (0, 4) else dr if i in (2, 6) else 0), 0) if i % 2 == 0 else v
                           for i, v in enumerate(anchor))
        expected["notes"][now] = (element, anchor)
    for kind, want in expected.items():
        assert got[kind] == want, (shape, edit, kind)


def test_the_sort_in_the_report_keeps_each_note_and_link_with_its_row(fixtures, tmp_path):
    vm = quarvid.load_workbook(str(fixtures["openpyxl"]))
    vm.sort_range("A1:C3", 1)
    target = tmp_path / "sorted.xlsx"
    vm.save_workbook(str(target))
    ws = openpyxl.load_workbook(target)["S"]
    assert [ws.cell(r, 2).value for r in (1, 2, 3)] == ["one", "two", "three"]
    for r in (1, 2, 3):
        word = ws.cell(r, 2).value
        assert ws.cell(r, 2).comment.text == f"note for {word}"
        assert ws.cell(r, 2).hyperlink.target == f"https://example.com/{word}"


# ---- a sort: links over several cells, and what stays on the range --------------

# Internal links (display names them) beside the fixture's; the sort of A1:C3 by A
# takes row 1 to row 3, row 2 to row 1 and row 3 to row 2.
LINKS = [
    ("C2:C3", ["C1:C2"]),            # both rows landed together
    ("C1:C3", ["C1:C3"]),            # the whole column of the range: whole again
    ("A1:C1", ["A3:C3"]),            # one row of the range moves whole
    ("C1:D1", ["C3", "D1"]),         # the part right of the range stays
    ("C3:C4", ["C2", "C4"]),         # the part below the range stays
    ("A1:A5", ["A1:A5"]),            # a column through the range: whole again
    ("A2:A5", ["A1:A2", "A4:A5"]),   # A3 now holds row 1's cell, which the link did not cover
    ("E2", ["E2"]),
]


def test_a_sort_takes_each_cell_of_a_link_with_its_row_and_leaves_ranges(fixtures, tmp_path):
    source = tmp_path / "links.xlsx"
    with zipfile.ZipFile(fixtures["v:shape"]) as zin, zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == SHEET_PART:
                extra = "".join(f'<hyperlink ref="{ref}" location="S!A{9 + i}" display="link {i}"/>'
                                for i, (ref, _) in enumerate(LINKS))
                data = re.sub(rb"</(\w+:)?hyperlinks>", lambda m: extra.encode() + m.group(0), data, count=1)
            zout.writestr(info, data)
    vm = quarvid.load_workbook(str(source))
    vm.sort_range("A1:C3", 1)
    target = tmp_path / "sorted.xlsx"
    vm.save_workbook(str(target))
    with zipfile.ZipFile(target) as z:
        sheet = ET.fromstring(z.read(SHEET_PART))
    pieces = {}
    for link in sheet.iter(f"{{{MAIN}}}hyperlink"):
        if link.get("display", "").startswith("link "):
            i = int(link.get("display")[5:])
            assert link.get("location") == f"S!A{9 + i}"  # a sort changes no reference
            pieces.setdefault(LINKS[i][0], []).append(link.get("ref"))
    assert pieces == {ref: landed for ref, landed in LINKS}
    # A conditional format and a validation lie on the range: they stay on C1.
    formats = [cf.get("sqref") for cf in sheet.iter(f"{{{MAIN}}}conditionalFormatting")]
    validations = [dv.get("sqref") for dv in sheet.iter(f"{{{MAIN}}}dataValidation")]
    assert (formats, validations) == (["C1"], ["C1"])


@needs_soffice
def test_libreoffice_finds_each_note_and_link_on_its_row_after_a_sort(fixtures, tmp_path):
    saved = []
    for shape in ("v:roundrect", "openpyxl"):
        vm = quarvid.load_workbook(str(fixtures[shape]))
        vm.sort_range("A1:C3", 1, True)
        vm.delete_rows(2, 1)  # "two" goes, with its note and link
        target = tmp_path / f"{shape.replace(':', '_')}.xlsx"
        vm.save_workbook(str(target))
        saved.append(target)
    converted = soffice_convert(saved, "xlsx", tmp_path / "lo", tmp_path / "profile")
    for target in saved:
        ws = openpyxl.load_workbook(converted[target.stem])["S"]
        assert [ws.cell(r, 2).value for r in (1, 2)] == ["three", "one"], target.stem
        notes = {c.coordinate: c.comment.text.strip() for row in ws.iter_rows() for c in row if c.comment}
        links = {c.coordinate: c.hyperlink.target for row in ws.iter_rows() for c in row if c.hyperlink}
        assert notes == {"B1": "note for three", "B2": "note for one"}, target.stem
        assert links == {"B1": "https://example.com/three", "B2": "https://example.com/one"}, target.stem
