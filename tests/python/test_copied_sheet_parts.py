"""A copied sheet is saved with everything its source sheet is saved with:
its tables whole (totals row, labels and functions, filter, style), its
conditional formats, hyperlinks (external and internal), frozen panes,
notes and charts, each moved to the copy where it named the source. The
copy's part is the source's as the copy's own edits leave it: the copy
equals the source put through the same edits, whatever happens to the
source after the copy (edited, renamed, deleted), through copies of copies
and a second save of the saved file. What a copy leaves out goes whole, and
nothing else: a thread with the note mirroring it (plain notes stay), an
embedded object with the shape and picture drawing it (form controls stay,
each with its entry, properties and shapes)."""
import posixpath
import re
import zipfile

import openpyxl
import pytest
import xlsxwriter
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule, FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.worksheet.filters import AutoFilter
from openpyxl.worksheet.hyperlink import Hyperlink
from openpyxl.worksheet.table import Table, TableStyleInfo

import quarvid
from carried_fixture import tiny_png
from corpus import CORPUS
from kept_fixtures import openpyxl_protected_book, patch_part
from test_interop import needs_soffice, soffice_convert
from test_save import check_package

RED = PatternFill("solid", fgColor="FFFF0000")


def openpyxl_book(path):
    """S: a table over A1:B4 whose last row is its totals row, two
    conditional formats (one naming S), links out and to S and Other,
    frozen panes, a note and a chart of S's cells; then Other."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for row in (["k", "v"], ["a", 1], ["b", 2], ["Total", 3]):
        ws.append(row)
    table = Table(ref="A1:B4", displayName="T", totalsRowCount=1)
    table._initialise_columns()
    for column, name in zip(table.tableColumns, ("k", "v")):
        column.name = name
    table.tableColumns[0].totalsRowLabel = "Total"
    table.tableColumns[1].totalsRowFunction = "sum"
    table.autoFilter = AutoFilter(ref="A1:B3")
    table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True, showFirstColumn=True)
    ws.add_table(table)
    ws.conditional_formatting.add("B2:B3", CellIsRule(operator="greaterThan", formula=["S!$B$2"], fill=RED))
    ws.conditional_formatting.add("A2:A3", FormulaRule(formula=["$B2>Other!$A$1"], fill=RED))
    ws["D1"] = "out"
    ws["D1"].hyperlink = "https://example.com/x"
    ws["D2"] = "here"
    ws["D2"].hyperlink = Hyperlink(ref="D2", location="S!A3")
    ws["D3"] = "there"
    ws["D3"].hyperlink = Hyperlink(ref="D3", location="Other!A1")
    ws.freeze_panes = "B2"
    ws["A2"].comment = Comment("a note", "me")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3), titles_from_data=True)
    ws.add_chart(chart, "F2")
    wb.create_sheet("Other")["A1"] = 1
    wb.save(path)


def xlsxwriter_book(path):
    """The same sheet as xlsxwriter writes it (its totals row a formula)."""
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("S")
    red = wb.add_format({"bg_color": "#FF0000"})
    ws.add_table("A1:B4", {"name": "T", "total_row": True, "style": "Table Style Medium 9", "first_column": True,
                           "data": [["a", 1], ["b", 2]],
                           "columns": [{"header": "k", "total_string": "Total"},
                                       {"header": "v", "total_function": "sum"}]})
    ws.conditional_format("B2:B3", {"type": "cell", "criteria": ">", "value": "S!$B$2", "format": red})
    ws.conditional_format("A2:A3", {"type": "formula", "criteria": "=$B2>Other!$A$1", "format": red})
    ws.write_url("D1", "https://example.com/x", string="out")
    ws.write_url("D2", "internal:S!A3", string="here")
    ws.write_url("D3", "internal:Other!A1", string="there")
    ws.freeze_panes(1, 1)
    ws.write_comment("A2", "a note")
    chart = wb.add_chart({"type": "bar"})
    chart.add_series({"values": "=S!$B$2:$B$3", "name": "=S!$B$1"})
    ws.insert_chart("F2", chart)
    wb.add_worksheet("Other").write("A1", 1)
    wb.close()


BOOKS = {"openpyxl": openpyxl_book, "xlsxwriter": xlsxwriter_book}


@pytest.fixture(scope="module", params=sorted(BOOKS))
def book(request, tmp_path_factory):
    path = tmp_path_factory.mktemp(request.param) / "book.xlsx"
    BOOKS[request.param](path)
    return path


def own(text, name):
    """A reference text with the sheet's own name, quoted or not, as "<own>"."""
    if text is None:
        return None
    quoted = "'" + name.replace("'", "''") + "'"
    return re.sub(r"(?<![\w'])" + re.escape(name) + r"!", "<own>!", text.replace(quoted + "!", "<own>!"))


def summary(path, name):
    """What a saved sheet holds beside its cells, its own name written <own>."""
    ws = openpyxl.load_workbook(path)[name]
    cells = [c for row in ws.iter_rows() for c in row]
    tables = sorted((t.ref, t.totalsRowCount, t.autoFilter.ref if t.autoFilter else None,
                     (t.tableStyleInfo.name, t.tableStyleInfo.showFirstColumn) if t.tableStyleInfo else None,
                     tuple((c.name, c.totalsRowLabel, c.totalsRowFunction) for c in t.tableColumns))
                    for t in ws.tables.values())
    formats = sorted((str(cf.sqref), tuple((r.type, r.operator, tuple(own(f, name) for f in r.formula), r.dxfId)
                                           for r in cf.rules))
                     for cf in ws.conditional_formatting)
    links = sorted((c.coordinate, c.hyperlink.target, own(c.hyperlink.location, name)) for c in cells if c.hyperlink)
    notes = sorted((c.coordinate, c.comment.text) for c in cells if c.comment)
    charts = [(chart.anchor._from.row, chart.anchor._from.col,
               tuple(own(s.val.numRef.f, name) for s in chart.series)) for chart in ws._charts]
    return {"tables": tables, "formats": formats, "links": links, "pane": ws.freeze_panes, "notes": notes,
            "charts": charts, "totals": ws["B4"].value if tables and tables[0][0] == "A1:B4" else None}


def vml_shape_numbers(z):
    """The blocks of shape numbers the package's VML drawings claim, and
    their shapes' numbers (a shape's o:spid, else its id)."""
    blocks, shapes = [], []
    for name in z.namelist():
        if name.endswith(".vml"):
            text = z.read(name).decode("utf-8", "replace")
            for data in re.findall(r'<\w+:idmap [^>]*data="([^"]*)"', text):
                blocks += data.split(",")
            for tag in re.findall(r"<\w+:\w+ [^>]*>", text):
                number = re.search(r':spid="_x0000_s(\d+)"', tag) or re.search(r' id="_x0000_s(\d+)"', tag)
                if number:
                    shapes.append(number.group(1))
    return blocks, shapes


def assert_shapes_numbered_once(path):
    """Each VML drawing claims blocks of shape numbers of its own, as the
    applications number them: a copied drawing's shapes are renumbered."""
    with zipfile.ZipFile(path) as z:
        blocks, shapes = vml_shape_numbers(z)
    assert blocks and shapes
    assert len(set(blocks)) == len(blocks) and len(set(shapes)) == len(shapes), (blocks, shapes)


def insert(sheet, first=1, count=2):
    return lambda vm: vm.insert_rows(first, count, sheet)


# (what, the edits, {sheet of the result: the edit of S whose save that sheet equals, as its own}).
CASES = [
    ("copied", [lambda vm: vm.copy_sheet("S", "C")], {"C": None, "S": None}),
    ("copy of a copy", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.copy_sheet("C", "D"),
                        insert("C"), lambda vm: vm.delete_sheet("C")], {"D": None}),
    ("rows inserted on the copy", [lambda vm: vm.copy_sheet("S", "C"), insert("C")], {"C": insert("S"), "S": None}),
    ("columns deleted on the copy", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.delete_cols(3, 1, "C")],
     {"C": lambda vm: vm.delete_cols(3, 1, "S")}),
    ("rows inserted on the source before the copy", [insert("S"), lambda vm: vm.copy_sheet("S", "C")],
     {"C": insert("S")}),
    ("rows inserted on the source after the copy", [lambda vm: vm.copy_sheet("S", "C"), insert("S")],
     {"C": None, "S": insert("S")}),
    ("source renamed", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.rename_sheet("S", "Renamed")],
     {"C": None, "Renamed": None}),
    ("source deleted", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.delete_sheet("S")], {"C": None}),
    ("copy renamed and moved", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.rename_sheet("C", "It's C"),
                                lambda vm: vm.move_sheet("It's C", 0)], {"It's C": None}),
]


def saved(book, edits, path):
    vm = quarvid.load_workbook(str(book))
    for edit in edits:
        edit(vm)
    vm.save_workbook(str(path))
    return path


def saved_twice(book, edits, tmp_path):
    """The book saved after the edits, and that file loaded and saved again."""
    out = saved(book, edits, tmp_path / "out.xlsx")
    check_package(out)
    again = tmp_path / "again.xlsx"
    quarvid.load_workbook(str(out)).save_workbook(str(again))
    return out, again


def expected(book, edit, tmp_path, name):
    return summary(saved(book, [edit] if edit else [], tmp_path / f"reference {name}.xlsx"), "S")


@pytest.mark.parametrize("what, edits, results", CASES, ids=[c[0] for c in CASES])
def test_a_copy_is_saved_with_all_its_source_holds(book, tmp_path, what, edits, results):
    out, again = saved_twice(book, edits, tmp_path)
    for name, edit in results.items():
        want = expected(book, edit, tmp_path, name)
        assert want["tables"] and want["formats"] and want["links"] and want["notes"] and want["charts"]
        assert summary(out, name) == want, name
        # Saved again, the copy keeps all of it.
        assert summary(again, name) == want, name
    # Every table of the workbook under a name and an id of its own.
    with zipfile.ZipFile(out) as z:
        parts = [z.read(n).decode() for n in z.namelist() if n.startswith("xl/tables/")]
    names = [re.search(r' displayName="([^"]*)"', p).group(1).lower() for p in parts]
    ids = [re.search(r' id="(\d+)"', p).group(1) for p in parts]
    assert len(set(names)) == len(names) == len(set(ids)) == len(ids) == len(openpyxl.load_workbook(out).sheetnames) - 1
    assert_shapes_numbered_once(out)
    assert_shapes_numbered_once(again)


def test_the_copy_takes_no_protection_code_name_or_tab_selection(tmp_path):
    src = tmp_path / "src.xlsx"
    openpyxl_protected_book(src)
    wb = openpyxl.load_workbook(src)
    wb["Data"].sheet_properties.codeName = "Sheet1"
    wb["Data"].sheet_view.tabSelected = True
    wb.save(src)
    vm = quarvid.load_workbook(str(src))
    vm.copy_sheet("Data", "C")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    out = openpyxl.load_workbook(tmp_path / "out.xlsx")
    states = {name: (out[name].protection.sheet, out[name].sheet_properties.codeName, out[name].sheet_view.tabSelected)
              for name in ("Data", "C")}
    assert states == {"Data": (True, "Sheet1", True), "C": (False, None, None)}


def test_a_copy_of_a_sheet_the_save_writes_from_the_model(tmp_path):
    """A sheet made since loading has no source part: its copy is written
    from the model as it is, its table with the totals the model holds."""
    vm = quarvid.Vm()
    vm.set_sheet("N", 0)
    vm.set_range("A1:B3", [["k", "v"], ["a", 1], ["b", 2]], sheet="N")
    vm.create_table("A1:B3", sheet="N", name="New", style_name="TableStyleLight9")
    vm.edit_table("New", sheet="N", totals_row_shown=True)
    vm.add_data_validation("B2:B3", "whole", sheet="N", operator="greaterThan", formula1="0")
    vm.copy_sheet("N", "NC")
    vm.insert_rows(1, 1, "NC")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    check_package(out)
    wb = openpyxl.load_workbook(out)
    original, copy = wb["N"].tables["New"], wb["NC"].tables["New_2"]
    assert (original.ref, copy.ref) == ("A1:B3", "A2:B4")
    assert original.totalsRowShown and copy.totalsRowShown
    assert copy.tableStyleInfo.name == "TableStyleLight9"
    assert [str(v.sqref) for v in wb["NC"].data_validations.dataValidation] == ["B3:B4"]


def named_book(path):
    """S: rules naming S alone and a range of sheets ending at S; a link to
    S's cells and one to a cell of another file, which names that file's S."""
    wb = openpyxl.Workbook()
    wb.active.title = "Other"
    ws = wb.create_sheet("S")
    ws.conditional_formatting.add("A1:A3", FormulaRule(formula=["SUM(Other:S!$A$1)>S!$A$1"], fill=RED))
    ws["D1"] = "here"
    ws["D1"].hyperlink = Hyperlink(ref="D1", location="S!B2")
    ws["D2"] = "in the other file"
    ws["D2"].hyperlink = Hyperlink(ref="D2", target="other.xlsx", location="S!B2")
    wb.save(path)


# (what, the edits, {sheet: (its rule's formula, its links' locations)}).
NAMED_CASES = [
    ("copied", [lambda vm: vm.copy_sheet("S", "C")],
     {"S": ("SUM(Other:S!$A$1)>S!$A$1", ["S!B2", "S!B2"]), "C": ("SUM(Other:S!$A$1)>C!$A$1", ["C!B2", "S!B2"])}),
    ("source renamed", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.rename_sheet("S", "R")],
     {"R": ("SUM(Other:R!$A$1)>R!$A$1", ["R!B2", "S!B2"]), "C": ("SUM(Other:R!$A$1)>C!$A$1", ["C!B2", "S!B2"])}),
    ("source deleted", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.delete_sheet("S")],
     {"C": ("SUM(#REF!)>C!$A$1", ["C!B2", "S!B2"])}),
]


@pytest.mark.parametrize("what, edits, results", NAMED_CASES, ids=[c[0] for c in NAMED_CASES])
def test_a_copy_names_itself_where_its_source_named_it_alone(tmp_path, what, edits, results):
    """A range of sheets ending at the source stays as written, as a copied
    defined name's does, and follows the source's fate; a link's location in
    another file names that file's sheet and is no reference at all."""
    src = tmp_path / "src.xlsx"
    named_book(src)
    out, again = saved_twice(src, edits, tmp_path)
    for path in (out, again):
        wb = openpyxl.load_workbook(path)
        got = {name: ([r.formula[0] for cf in wb[name].conditional_formatting for r in cf.rules][0],
                      [wb[name][c].hyperlink.location for c in ("D1", "D2")]) for name in results}
        assert got == results, path.name


def test_a_copys_extended_rules_take_ids_of_their_own(tmp_path):
    """A data bar's rule and its extension share an id (x14:id), one per rule
    in the workbook as applications write them: the copy's rules take new
    ones, each still shared by the rule and its extension."""
    src = tmp_path / "src.xlsx"
    wb = xlsxwriter.Workbook(str(src))
    ws = wb.add_worksheet("S")
    for r in range(4):
        ws.write_row(r, 0, [r, 2 * r])
    ws.conditional_format("A1:A4", {"type": "data_bar", "data_bar_2010": True})
    ws.conditional_format("B1:B4", {"type": "data_bar", "data_bar_2010": True, "bar_color": "#63C384"})
    wb.close()
    vm = quarvid.load_workbook(str(src))
    vm.copy_sheet("S", "C")
    vm.copy_sheet("C", "D")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    again = tmp_path / "again.xlsx"
    quarvid.load_workbook(str(out)).save_workbook(str(again))
    for path in (out, again):
        check_package(path)
        with zipfile.ZipFile(path) as z:
            sheets = {name: z.read(sheet_part(z, name)).decode() for name in ("S", "C", "D")}
        ids = []
        for name, text in sheets.items():
            rules = re.findall(r"<x14:id>([^<]+)</x14:id>", text)
            assert len(rules) == 2 and sorted(rules) == sorted(re.findall(r'<x14:cfRule [^>]*id="([^"]+)"', text)), name
            assert re.findall(r"<xm:sqref>([^<]+)</xm:sqref>", text) == ["A1:A4", "B1:B4"], name
            ids += rules
        assert len(set(ids)) == len(ids) == 6, ids


# Application-written sheets with parts behind their relationships: the
# copy's relationships lead to copies of the same kinds of part.
CORPUS_FILES = ["button01.xlsx", "button12.xlsx", "chart_bar01.xlsx", "comment02.xlsx", "fit_to_pages01.xlsx",
                "header_image01.xlsx", "hyperlink02.xlsx", "hyperlink38.xlsx", "table02.xlsx"]


def relationship_types(z, part, rels=None):
    rels = rels or part.replace("worksheets/", "worksheets/_rels/") + ".rels"
    if rels not in z.namelist():
        return []
    return sorted(t.rsplit("/", 1)[1] for t in re.findall(r'Type="([^"]+)"', z.read(rels).decode()))


def drawing_objects(z, part):
    """Per drawing of a sheet part: its anchored objects and the types of the
    relationships they lead through."""
    out = []
    rels = part.replace("worksheets/", "worksheets/_rels/") + ".rels"
    for target in re.findall(r'/drawing" Target="([^"]+)"', z.read(rels).decode() if rels in z.namelist() else ""):
        drawing = posixpath.normpath(posixpath.join(posixpath.dirname(part), target))
        drawing_rels = posixpath.join(posixpath.dirname(drawing), "_rels", posixpath.basename(drawing) + ".rels")
        out.append((len(re.findall(r"<xdr:(?:twoCellAnchor|oneCellAnchor|absoluteAnchor)[ >]", z.read(drawing).decode())),
                    relationship_types(z, drawing, drawing_rels)))
    return out


def sheet_part(z, name):
    workbook = z.read("xl/workbook.xml").decode()
    rel_id = re.search(r'<sheet name="' + re.escape(name) + r'"[^>]* r:id="(rId\d+)"', workbook).group(1)
    rels = z.read("xl/_rels/workbook.xml.rels").decode()
    return "xl/" + re.search(r'Id="' + rel_id + r'" Type="[^"]+" Target="([^"]+)"', rels).group(1)


@pytest.mark.skipif(CORPUS is None, reason="the corpus is not present")
@pytest.mark.parametrize("name", CORPUS_FILES)
def test_a_copy_of_an_application_written_sheet_keeps_the_parts_it_shows(tmp_path, name):
    first = openpyxl.load_workbook(CORPUS / name, read_only=True).sheetnames[0]
    vm = quarvid.load_workbook(str(CORPUS / name))
    vm.copy_sheet(first, "Copy")
    out = tmp_path / name
    vm.save_workbook(str(out))
    check_package(out)
    with zipfile.ZipFile(out) as z:
        source, copy = sheet_part(z, first), sheet_part(z, "Copy")
        assert relationship_types(z, copy) == relationship_types(z, source)
        elements = [re.findall(r"<(\w+)[ />]", z.read(p).decode().split("</sheetData>")[1]) for p in (source, copy)]
        assert elements[0] == elements[1]
        assert drawing_objects(z, copy) == drawing_objects(z, source)
    if name.startswith(("button", "comment", "header_image")):
        assert_shapes_numbered_once(out)


@needs_soffice
def test_libreoffice_opens_the_copies(tmp_path):
    path = tmp_path / "book.xlsx"
    openpyxl_book(path)
    files = {}
    for i, (what, edits, results) in enumerate(CASES):
        files[f"case{i}"] = (saved(path, edits, tmp_path / f"case{i}.xlsx"), results)
        for name, edit in results.items():
            saved(path, [edit] if edit else [], tmp_path / f"reference{i}{name.strip(chr(39))}.xlsx")
    converted = soffice_convert(sorted(tmp_path.glob("*.xlsx")), "xlsx", tmp_path / "lo", tmp_path / "profile")
    for stem, (out, results) in files.items():
        assert openpyxl.load_workbook(converted[stem]).sheetnames == openpyxl.load_workbook(out).sheetnames
        i = stem[len("case"):]
        for name in results:
            reference = converted[f"reference{i}{name.strip(chr(39))}"]
            assert summary(converted[stem], name) == summary(reference, "S"), (stem, name)


# ---- what a copy leaves out, and only that ----------------------------------

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
XDR = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"
THREAD_ID = "{00000000-0000-0000-0000-000000000001}"


def threads_book(path):
    """S: a thread on B2 with the note that mirrors it (its author the
    thread's, as applications write it) and a plain note on B3."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    ws["A1"] = 1
    ws["B2"].comment = Comment("[Threaded comment]\nthread text", f"tc={THREAD_ID}")
    ws["B3"].comment = Comment("plain note", "me")
    wb.save(path)
    part = "xl/threadedComments/threadedComment1.xml"
    patch_part(path, "xl/worksheets/_rels/sheet1.xml.rels", lambda t: t.replace("</Relationships>", (
        '<Relationship Id="rIdT" Type="http://schemas.microsoft.com/office/2017/10/relationships/threadedComment" '
        f'Target="/{part}"/></Relationships>')))
    patch_part(path, "[Content_Types].xml", lambda t: t.replace("</Types>", (
        f'<Override PartName="/{part}" ContentType="application/vnd.ms-excel.threadedcomments+xml"/></Types>')))
    with zipfile.ZipFile(path, "a") as z:
        z.writestr(part, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<ThreadedComments xmlns='
                         '"http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments">'
                         '<threadedComment ref="B2" dT="2024-01-01T00:00:00.00" personId="{00000000-0000-0000-0000-'
                         f'0000000000AA}}" id="{THREAD_ID}"><text>thread text</text></threadedComment>'
                         '</ThreadedComments>')


def notes(path):
    wb = openpyxl.load_workbook(path)
    return {name: {c.coordinate: c.comment.text for row in wb[name].iter_rows() for c in row if c.comment}
            for name in wb.sheetnames}


THREAD_CASES = [
    ("copied", [lambda vm: vm.copy_sheet("S", "C")], {"S": {"B2", "B3"}, "C": {"B3"}}),
    ("copy of a copy", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.copy_sheet("C", "D"),
                        lambda vm: vm.delete_sheet("C")], {"S": {"B2", "B3"}, "D": {"B3"}}),
    ("rows inserted on the copy", [lambda vm: vm.copy_sheet("S", "C"), insert("C")], {"S": {"B2", "B3"}, "C": {"B5"}}),
]


@pytest.mark.parametrize("what, edits, cells", THREAD_CASES, ids=[c[0] for c in THREAD_CASES])
def test_a_copy_keeps_the_plain_notes_of_a_sheet_with_threads(tmp_path, what, edits, cells):
    """Only the note mirroring a thread stays with the thread on the source;
    the plain note is the copy's too, drawn by a shape of its own."""
    src = tmp_path / "src.xlsx"
    threads_book(src)
    out, again = saved_twice(src, edits, tmp_path)
    text = {"B2": "[Threaded comment]\nthread text", "B3": "plain note", "B5": "plain note"}
    for path in (out, again):
        assert notes(path) == {name: {cell: text[cell] for cell in held} for name, held in cells.items()}, path.name
        assert_shapes_numbered_once(path)
        with zipfile.ZipFile(path) as z:
            copy = [name for name in cells if name != "S"][0]
            assert "threadedComment" not in relationship_types(z, sheet_part(z, copy))
            assert "threadedComment" in relationship_types(z, sheet_part(z, "S"))


def controls_book(path):
    """S: a button running the macro Go and a check box linked to E2, as
    applications write form controls (VML shapes, controls entries with
    properties parts, DrawingML shapes standing for them), a plain note on
    D6, and an embedded object drawn by a picture."""
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("S")
    for r in range(3):
        ws.write(r, 0, r + 1)
    ws.write("E2", True)
    ws.insert_button("B2", {"macro": "Go", "caption": "Press", "width": 128, "height": 40})
    ws.write_comment("D6", "plain note")
    wb.add_worksheet("Other").write("A1", 1)
    wb.close()

    def anchor(c1, r1, c2, r2):
        at = lambda c, r: (f"<xdr:col>{c}</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{r}</xdr:row>"
                           "<xdr:rowOff>0</xdr:rowOff>")
        return (f"<from>{at(c1, r1)}</from><to>{at(c2, r2)}</to>",
                f"<xdr:from>{at(c1, r1)}</xdr:from><xdr:to>{at(c2, r2)}</xdr:to>")

    def newer(inner, fallback=""):
        return (f'<mc:AlternateContent xmlns:mc="{MC}"><mc:Choice Requires="x14">{inner}</mc:Choice>{fallback}'
                "</mc:AlternateContent>")

    def standing_for(number, name, where):
        return (f'<mc:AlternateContent xmlns:mc="{MC}"><mc:Choice xmlns:a14="http://schemas.microsoft.com/office/'
                f'drawing/2010/main" Requires="a14"><xdr:twoCellAnchor editAs="oneCell">{anchor(*where)[1]}'
                f'<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="{number}" name="{name}" hidden="1">'
                '<a:extLst><a:ext uri="{63B3BB69-23CF-44E3-9099-C40C66FF867C}">'
                f'<a14:compatExt spid="_x0000_s{number}"/></a:ext></a:extLst></xdr:cNvPr><xdr:cNvSpPr/></xdr:nvSpPr>'
                '<xdr:spPr/></xdr:sp><xdr:clientData/></xdr:twoCellAnchor></mc:Choice><mc:Fallback/>'
                '</mc:AlternateContent>')

    button, box, obj = (1, 1, 3, 3), (1, 4, 3, 5), (6, 1, 7, 3)
    controls = newer("<controls>" + newer(
        f'<control shapeId="1025" r:id="rId4" name="Button 1"><controlPr defaultSize="0" print="0" autoFill="0" '
        f'autoPict="0" macro="[0]!Go"><anchor moveWithCells="1" sizeWithCells="1">{anchor(*button)[0]}</anchor>'
        "</controlPr></control>") + newer(
        f'<control shapeId="1027" r:id="rId5" name="Check Box 2"><controlPr defaultSize="0" autoFill="0" '
        f'autoLine="0" autoPict="0"><anchor moveWithCells="1">{anchor(*box)[0]}</anchor></controlPr></control>')
        + "</controls>")
    objects = "<oleObjects>" + newer(
        f'<oleObject progId="Package" shapeId="1028" r:id="rId6"><objectPr defaultSize="0" autoPict="0" r:id="rId7">'
        f'<anchor moveWithCells="1">{anchor(*obj)[0]}</anchor></objectPr></oleObject>',
        '<mc:Fallback><oleObject progId="Package" shapeId="1028" r:id="rId6"/></mc:Fallback>') + "</oleObjects>"
    vml_shapes = (
        '<v:shape id="_x0000_s1027" type="#_x0000_t201" style="position:absolute;margin-left:48pt;margin-top:60pt;'
        'width:96pt;height:15pt;z-index:3" filled="f" stroked="f" o:insetmode="auto"><v:textbox><div><font>Tick'
        '</font></div></v:textbox><x:ClientData ObjectType="Checkbox"><x:Anchor>1, 0, 4, 0, 3, 0, 5, 0</x:Anchor>'
        "<x:AutoFill>False</x:AutoFill><x:FmlaLink>$E$2</x:FmlaLink><x:NoThreeD/></x:ClientData></v:shape>"
        '<v:shapetype id="_x0000_t75" coordsize="21600,21600" o:spt="75" o:preferrelative="t" filled="f" '
        'stroked="f"/><v:shape id="_x0000_s1028" type="#_x0000_t75" style="position:absolute;margin-left:300pt;'
        'margin-top:15pt;width:48pt;height:30pt;z-index:4"><v:imagedata o:relid="rId1" o:title=""/>'
        '<x:ClientData ObjectType="Pict"><x:SizeWithCells/><x:Anchor>6, 0, 1, 0, 7, 0, 3, 0</x:Anchor>'
        "<x:CF>Pict</x:CF><x:AutoPict/></x:ClientData></v:shape>")
    drawing = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
               f'<xdr:wsDr xmlns:xdr="{XDR}" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
               + standing_for(1025, "Button 1", button) + standing_for(1027, "Check Box 2", box)
               + standing_for(1028, "Object 3", obj) + "</xdr:wsDr>")
    properties = lambda attributes: ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                                     f'<formControlPr xmlns="{X14}" {attributes}/>')
    relationship = lambda rid, kind, target: f'<Relationship Id="{rid}" Type="{REL}/{kind}" Target="{target}"/>'
    patch_part(path, "xl/worksheets/sheet1.xml", lambda t: t.replace(
        "<worksheet ", f'<worksheet xmlns:xdr="{XDR}" xmlns:x14="{X14}" xmlns:mc="{MC}" ', 1).replace(
        '<legacyDrawing r:id="rId1"/>', '<drawing r:id="rId3"/><legacyDrawing r:id="rId1"/>' + objects + controls))
    patch_part(path, "xl/worksheets/_rels/sheet1.xml.rels", lambda t: t.replace("</Relationships>", (
        relationship("rId3", "drawing", "../drawings/drawing1.xml")
        + relationship("rId4", "ctrlProp", "../ctrlProps/ctrlProp1.xml")
        + relationship("rId5", "ctrlProp", "../ctrlProps/ctrlProp2.xml")
        + relationship("rId6", "oleObject", "../embeddings/oleObject1.bin")
        + relationship("rId7", "image", "../media/image1.png") + "</Relationships>")))
    patch_part(path, "xl/drawings/vmlDrawing1.vml", lambda t: t.replace("</xml>", vml_shapes + "</xml>"))
    patch_part(path, "[Content_Types].xml", lambda t: t.replace("</Types>", (
        '<Default Extension="png" ContentType="image/png"/>'
        '<Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.oleObject"/>'
        '<Override PartName="/xl/drawings/drawing1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>'
        + "".join(f'<Override PartName="/xl/ctrlProps/ctrlProp{n}.xml" '
                  'ContentType="application/vnd.ms-excel.controlproperties+xml"/>' for n in (1, 2))
        + "</Types>")))
    with zipfile.ZipFile(path, "a") as z:
        z.writestr("xl/drawings/drawing1.xml", drawing)
        z.writestr("xl/ctrlProps/ctrlProp1.xml", properties('objectType="Button" lockText="1"'))
        z.writestr("xl/ctrlProps/ctrlProp2.xml", properties('objectType="CheckBox" checked="Checked" '
                                                            'fmlaLink="$E$2" lockText="1" noThreeD="1"'))
        z.writestr("xl/media/image1.png", tiny_png())
        z.writestr("xl/embeddings/oleObject1.bin", b"\0" * 64)
        z.writestr("xl/drawings/_rels/vmlDrawing1.vml.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.'
                   'openxmlformats.org/package/2006/relationships">'
                   + relationship("rId1", "image", "../media/image1.png") + "</Relationships>")


def linked(z, part):
    """{Id: (type, part)} of a part's relationships."""
    rels = posixpath.join(posixpath.dirname(part), "_rels", posixpath.basename(part) + ".rels")
    out = {}
    if rels in z.namelist():
        for attrs in re.findall(r"<Relationship ([^>]*)/>", z.read(rels).decode()):
            a = dict(re.findall(r'(\w+)="([^"]*)"', attrs))
            out[a["Id"]] = (a["Type"].rsplit("/", 1)[1],
                            posixpath.normpath(posixpath.join(posixpath.dirname(part), a["Target"])))
    return out


def controls_view(z, name):
    """What a saved sheet shows of its controls and objects: each controls
    entry (by its name) with the VML shape it names (kind, macro, linked
    cell) and its properties, the kinds of the VML shapes no entry names,
    the objects' entries and the pictures and data linked from the sheet and
    its VML drawing; and the properties parts."""
    part = sheet_part(z, name)
    text, links = z.read(part).decode(), linked(z, part)
    parts = {kind: target for kind, target in links.values()}
    vml = z.read(parts["vmlDrawing"]).decode()
    shapes = {int(n): (re.search(r'ObjectType="(\w+)"', body)[1], re.findall(r"<x:(FmlaMacro|FmlaLink)>([^<]*)<", body))
              for n, body in re.findall(r'<v:shape id="_x0000_s(\d+)"(.*?)</v:shape>', vml, re.S)}
    # The DrawingML shapes standing for controls and objects name VML shapes.
    standing = {int(n) for n in re.findall(r'compatExt spid="_x0000_s(\d+)"', z.read(parts["drawing"]).decode())}
    assert standing and standing <= set(shapes), (standing, set(shapes))
    entries = {}
    for shape, rid, label in re.findall(r'<control shapeId="(\d+)" r:id="(\w+)" name="([^"]*)"', text):
        kind, props = links[rid]
        entries[label] = (*shapes.pop(int(shape)), re.search(r"<formControlPr [^>]*?(objectType[^/]*)/>",
                                                             z.read(props).decode())[1], props)
    pictures = [kind for kind, _ in [*links.values(), *linked(z, parts["vmlDrawing"]).values()]
                if kind in ("image", "oleObject")]
    objects = set(re.findall(r'<oleObject [^>]*shapeId="(\d+)"', text))  # written twice, for older readers too
    return ({"controls": {label: entry[:-1] for label, entry in entries.items()},
             "others": sorted(kind for kind, _ in shapes.values()), "objects": len(objects),
             "pictures": sorted(pictures)},
            {entry[-1] for entry in entries.values()})


FORM_CONTROLS = {"Button 1": ("Button", [("FmlaMacro", "[0]!Go")], 'objectType="Button" lockText="1"'),
                 "Check Box 2": ("Checkbox", [("FmlaLink", "$E$2")],
                                 'objectType="CheckBox" checked="Checked" fmlaLink="$E$2" lockText="1" noThreeD="1"')}
SOURCE_CONTROLS = {"controls": FORM_CONTROLS, "others": ["Note", "Pict"], "objects": 1,
                   "pictures": ["image", "image", "oleObject"]}
# The controls whole, the object with the shape and the picture drawing it left out.
COPIED_CONTROLS = {"controls": FORM_CONTROLS, "others": ["Note"], "objects": 0, "pictures": []}

CONTROL_CASES = [
    ("copied", [lambda vm: vm.copy_sheet("S", "C")], "C"),
    ("copy of a copy", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.copy_sheet("C", "D")], "D"),
    ("source deleted", [lambda vm: vm.copy_sheet("S", "C"), lambda vm: vm.delete_sheet("S")], "C"),
]


@pytest.fixture(scope="module")
def controls(tmp_path_factory):
    path = tmp_path_factory.mktemp("controls") / "controls.xlsx"
    controls_book(path)
    return path


@pytest.mark.parametrize("what, edits, copy", CONTROL_CASES, ids=[c[0] for c in CONTROL_CASES])
def test_a_copy_carries_its_form_controls_whole_and_leaves_its_objects_out_whole(controls, tmp_path, what, edits,
                                                                                 copy):
    with zipfile.ZipFile(controls) as z:
        assert controls_view(z, "S")[0] == SOURCE_CONTROLS
    out, again = saved_twice(controls, edits, tmp_path)
    for path in (out, again):
        with zipfile.ZipFile(path) as z:
            view, properties = controls_view(z, copy)
            assert view == COPIED_CONTROLS, path.name
            if "S" in openpyxl.load_workbook(path, read_only=True).sheetnames:
                source, source_properties = controls_view(z, "S")
                assert source == SOURCE_CONTROLS and not properties & source_properties
        assert_shapes_numbered_once(path)
        assert notes(path)[copy] == {"D6": "plain note"}


def test_a_copy_whose_rows_moved_keeps_its_controls_drawn_and_linked(controls, tmp_path):
    """Once a sheet's rows move its controls entries go, a copy's as a
    loaded sheet's, with their properties parts: the VML shapes draw the
    controls, linked to the cells their cells moved to."""
    out = saved(controls, [lambda vm: vm.copy_sheet("S", "C"), insert("C")], tmp_path / "out.xlsx")
    check_package(out)
    with zipfile.ZipFile(out) as z:
        view = controls_view(z, "C")[0]
        used = {target for name in ("S", "C") for kind, target in linked(z, sheet_part(z, name)).values()}
        assert {n for n in z.namelist() if "ctrlProp" in n} <= used
        vml = z.read({kind: target for kind, target in linked(z, sheet_part(z, "C")).values()}["vmlDrawing"])
    assert view == {"controls": {}, "others": ["Button", "Checkbox", "Note"], "objects": 0, "pictures": []}
    assert re.findall(r"<x:(FmlaMacro|FmlaLink)>([^<]*)<", vml.decode()) == [("FmlaMacro", "[0]!Go"),
                                                                           ("FmlaLink", "$E$4")]


@needs_soffice
def test_libreoffice_shows_what_a_copy_carries_and_not_what_it_leaves_out(controls, tmp_path):
    threads = tmp_path / "threads.xlsx"
    threads_book(threads)
    copy = lambda vm: vm.copy_sheet("S", "C")
    files = [saved(controls, [copy], tmp_path / "controls_copied.xlsx"),
             saved(controls, [copy, insert("C")], tmp_path / "controls_moved.xlsx"),
             saved(threads, [copy], tmp_path / "threads_copied.xlsx")]
    converted = soffice_convert(files, "xlsx", tmp_path / "lo", tmp_path / "profile")
    for stem in ("controls_copied", "controls_moved"):
        with zipfile.ZipFile(converted[stem]) as z:
            shown = {}
            for name in ("S", "C"):
                part = sheet_part(z, name)
                drawing = {kind: target for kind, target in linked(z, part).values()}["drawing"]
                shown[name] = (re.findall(r'<control [^>]*name="([^"]*)"', z.read(part).decode()),
                               z.read(drawing).decode().count("<xdr:pic>"))
        # The controls on both sheets, the object's picture on the source only.
        assert shown == {"S": (["Button 1", "Tick"], 1), "C": (["Button 1", "Tick"], 0)}, stem
    assert notes(converted["threads_copied"]) == {"S": {"B2": "[Threaded comment]\nthread text", "B3": "plain note"},
                                                  "C": {"B3": "plain note"}}
