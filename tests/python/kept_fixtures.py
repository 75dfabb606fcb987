"""Workbooks holding what a load and save must keep without the model
editing it: row heights and column widths with and without their custom
flags, row and column outlines, rich text, workbook protection and the
worksheet elements the writer carries as written (protected ranges, ignored
errors, a background picture, header and footer images). Built with
xlsxwriter and openpyxl; where another producer's spelling is under test the
XML is patched here. Also the small readers the tests compare parts with."""
import io
import posixpath
import re
import zipfile
from xml.etree import ElementTree

import openpyxl
import xlsxwriter

from carried_fixture import tiny_png

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS = {"m": MAIN}


# ---- patching and reading parts -------------------------------------------

def patch_part(path, part, edit):
    """Rewrites one part of a package in place through edit(text) -> text."""
    with zipfile.ZipFile(path) as z:
        entries = [(i, z.read(i.filename)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in entries:
            if info.filename == part:
                data = edit(data.decode()).encode()
            z.writestr(info, data)


def read_part(path, part):
    with zipfile.ZipFile(path) as z:
        return z.read(part).decode()


def part_tree(path, part):
    return ElementTree.fromstring(read_part(path, part))


def row_attributes(path, part="xl/worksheets/sheet1.xml"):
    """{row number: its attributes} of every row element, without spans."""
    out = {}
    for row in part_tree(path, part).iterfind("m:sheetData/m:row", NS):
        attrs = {k: v for k, v in row.attrib.items() if k != "spans"}
        out[int(attrs.pop("r"))] = attrs
    return out


def column_attributes(path, part="xl/worksheets/sheet1.xml"):
    """{column number: its attributes but min and max} over every col element."""
    out = {}
    for col in part_tree(path, part).iterfind("m:cols/m:col", NS):
        attrs = dict(col.attrib)
        lo, hi = int(attrs.pop("min")), int(attrs.pop("max"))
        for c in range(lo, hi + 1):
            out[c] = attrs
    return out


def flag(attrs, name):
    """An XML boolean attribute as applications read it (absent: false)."""
    return attrs.get(name, "0") in ("1", "true")


# ---- layout: sizes and outlines --------------------------------------------

def layout_book(path):
    """Data!A1:A8 numbered; row 1 at 36 pt and column A at width 30 (custom);
    rows 2, 3, 4 grouped at levels 1, 2, 1; row 6 grouped and hidden under
    row 7, which is marked collapsed; columns B:C grouped at level 1."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for r in range(8):
        ws.write(r, 0, r + 1)
    ws.set_row(0, 36)
    ws.set_row(1, None, None, {"level": 1})
    ws.set_row(2, None, None, {"level": 2})
    ws.set_row(3, None, None, {"level": 1})
    ws.set_row(5, None, None, {"level": 1, "hidden": True})
    ws.set_row(6, None, None, {"collapsed": True})
    ws.set_column(0, 0, 30)
    ws.set_column(1, 2, 12, None, {"level": 1})
    wb.close()
    # The width xlsxwriter writes has its padding added; the test reads 30.
    patch_part(path, "xl/worksheets/sheet1.xml", lambda t: t.replace('width="30.7109375"', 'width="30"'))


def without_custom_flags(path):
    """The sizes spelt as producers that compute them write them: no flags."""
    patch_part(path, "xl/worksheets/sheet1.xml",
               lambda t: t.replace(' customHeight="1"', "").replace(' customWidth="1"', ""))


# ---- rich text -----------------------------------------------------------------

def rich_book(path):
    """Data!A1 "bold and red" with two formatted runs (a shared string), A2 the
    same text plain, A3 a rich inline string "xy" (patched in), A4 "other"."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    bold = wb.add_format({"bold": True})
    red = wb.add_format({"font_color": "red"})
    ws.write_rich_string(0, 0, bold, "bold", " and ", red, "red")
    ws.write_string(1, 0, "bold and red")
    ws.write_string(2, 0, "placeholder")
    ws.write_string(3, 0, "other")
    wb.close()
    inline = ('<c r="A3" t="inlineStr"><is><r><rPr><i/></rPr><t>x</t></r><r><t>y</t></r></is></c>')
    patch_part(path, "xl/worksheets/sheet1.xml",
               lambda t: re.sub(r'<c r="A3"[^>]*>.*?</c>', inline, t))


# ---- protection and carried sheet elements --------------------------------------

PROTECTED_RANGES = ('<protectedRanges><protectedRange sqref="B2:B4 D5" name="Inputs"/>'
                    '<protectedRange sqref="F1" name="Total" algorithmName="SHA-512"'
                    ' hashValue="aGFzaA==" saltValue="c2FsdA==" spinCount="100000"/></protectedRanges>')
IGNORED_ERRORS = ('<ignoredErrors><ignoredError sqref="A2:A9" numberStoredAsText="1"/>'
                  '<ignoredError sqref="C3" formula="1"/></ignoredErrors>')
WORKBOOK_PROTECTION = ('<workbookProtection workbookAlgorithmName="SHA-512" workbookHashValue="aGFzaA=="'
                       ' workbookSaltValue="c2FsdA==" workbookSpinCount="100000" lockStructure="1"/>')
FILE_SHARING = '<fileSharing readOnlyRecommended="1" userName="Ann"/>'
CUSTOM_VIEWS = ('<customWorkbookViews><customWorkbookView name="Review" guid="{00000000-0000-0000-0000-000000000001}"'
                ' windowWidth="800" windowHeight="600" activeSheetId="1"/></customWorkbookViews>')


def protected_book(path):
    """Two sheets; Data!A2:A9 numbers stored as text, C3 a formula; Data's
    sheet protected with protected ranges and ignored errors (patched in),
    a background picture, a header image and a footer image; the workbook's
    structure locked with a password hash, read-only recommended, and a
    custom view."""
    wb = xlsxwriter.Workbook(path)
    data = wb.add_worksheet("Data")
    wb.add_worksheet("Other").write(0, 0, "other")
    data.write(0, 0, "code")
    for r in range(1, 9):
        data.write_string(r, 0, str(100 + r))
    data.write_formula(2, 2, "=1+1", None, 2)
    data.write(0, 5, "total")
    data.protect("secret")
    data.set_background(io.BytesIO(tiny_png()))
    data.set_header("&L&G", {"image_left": "head.png", "image_data_left": io.BytesIO(tiny_png())})
    data.set_footer("&R&G", {"image_right": "foot.png", "image_data_right": io.BytesIO(tiny_png())})
    wb.close()

    def sheet(text):
        text = re.sub(r"(<sheetProtection[^>]*/>)", r"\1" + PROTECTED_RANGES, text, count=1)
        # ignoredErrors sits after the page setup and breaks, before the drawings.
        return re.sub(r"(<drawing |<legacyDrawing |<legacyDrawingHF |<picture )", IGNORED_ERRORS + r"\1", text,
                      count=1)

    patch_part(path, "xl/worksheets/sheet1.xml", sheet)
    patch_part(path, "xl/workbook.xml",
               lambda t: t.replace("<workbookPr", FILE_SHARING + "<workbookPr", 1)
               .replace("<bookViews>", WORKBOOK_PROTECTION + "<bookViews>", 1)
               .replace("</workbook>", CUSTOM_VIEWS + "</workbook>", 1))


OLE_OBJECTS = ('<oleObjects><oleObject progId="Package" shapeId="1025" r:id="rId8">'
               '<objectPr defaultSize="0" r:id="rId9"><anchor moveWithCells="1">'
               '<from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></from>'
               '<to><xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>3</xdr:row><xdr:rowOff>0</xdr:rowOff></to>'
               '</anchor></objectPr></oleObject></oleObjects>')
XDR = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"


def ole_object_book(path):
    """Data!A1:A4 numbered, a header image (a VML drawing and its picture)
    and an embedded object (patched in) whose icon is that same picture; the
    object's data is xl/embeddings/object1.bin."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for r in range(4):
        ws.write(r, 0, r + 1)
    ws.set_header("&L&G", {"image_left": "head.png", "image_data_left": io.BytesIO(tiny_png())})
    wb.close()
    with zipfile.ZipFile(path) as z:
        image = next(n for n in z.namelist() if n.startswith("xl/media/"))
    patch_part(path, "xl/worksheets/sheet1.xml", lambda t: t.replace(
        "</worksheet>", OLE_OBJECTS.replace("<oleObjects>", f'<oleObjects xmlns:xdr="{XDR}">') + "</worksheet>"))
    patch_part(path, "xl/worksheets/_rels/sheet1.xml.rels", lambda t: t.replace("</Relationships>", (
        '<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject"'
        ' Target="../embeddings/object1.bin"/>'
        '<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"'
        f' Target="../{image[3:]}"/></Relationships>')))
    patch_part(path, "[Content_Types].xml", lambda t: t.replace(
        "</Types>", '<Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.oleObject"/>'
        "</Types>"))
    with zipfile.ZipFile(path, "a") as z:
        z.writestr("xl/embeddings/object1.bin", b"\x00" * 64)
    return image


def openpyxl_protected_book(path):
    """The same protections written by openpyxl: a workbook lock with a
    legacy password and a protected sheet."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = 1
    ws.protection.sheet = True
    ws.protection.password = "pw"
    wb.security.lockStructure = True
    wb.security.workbookPassword = "pw"
    wb.save(path)


def cell_runs(path, ref, part="xl/worksheets/sheet1.xml"):
    """The texts of the runs of the text a cell shows ([] for a plain text),
    through the shared-strings item it names or its inline string."""
    cell = part_tree(path, part).find(f".//m:c[@r='{ref}']", NS)
    if cell is None:
        return None
    if cell.get("t") == "inlineStr":
        item = cell.find("m:is", NS)
    elif cell.get("t") == "s":
        item = part_tree(path, "xl/sharedStrings.xml").findall("m:si", NS)[int(cell.find("m:v", NS).text)]
    else:
        return None
    return [r.find("m:t", NS).text for r in item.findall("m:r", NS)]


# ---- what a package holds that the model does not -----------------------------------

REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"

# Children of a worksheet the model holds (and writes itself) or that are
# derived (the dimension); everything else is carried as written.
MODEL_SHEET_ELEMENTS = {"dimension", "cols", "sheetData", "mergeCells", "autoFilter", "dataValidations", "hyperlinks",
                        "tableParts", "sheetFormatPr"}
# Children of the workbook the writer builds or patches (the active tab, the
# request to recalculate on load), compared apart or by the model.
MODEL_WORKBOOK_ELEMENTS = {"sheets", "definedNames", "calcPr", "bookViews"}
# Relationships the writer makes anew.
REGENERATED_RELS = ("/worksheet", "/sharedStrings", "/styles", "/calcChain", "/vbaProject")


def local(tag):
    return tag.rsplit("}", 1)[-1]


def _folder(part):
    return part.rpartition("/")[0]


def relationships(z, part):
    """{id: (type, target part)} of a part's relationships part."""
    folder, _, base = part.rpartition("/")
    name = f"{folder}/_rels/{base}.rels" if folder else f"_rels/{base}.rels"
    if name not in z.namelist():
        return {}
    out = {}
    for rel in ElementTree.fromstring(z.read(name)):
        target = rel.get("Target")
        if rel.get("TargetMode") != "External":
            target = posixpath.normpath(posixpath.join(folder, target)) if not target.startswith("/") else target[1:]
        out[rel.get("Id")] = (rel.get("Type"), target)
    return out


def normalized(element, rels):
    """An element as a comparable value: names, attributes (a relationship id
    as the part it leads to), trimmed text and children."""
    attrs = []
    for name, value in element.attrib.items():
        if name.startswith("{%s}" % REL_NS) and value in rels:
            value = rels[value]
        attrs.append((name, value))
    return (element.tag, tuple(sorted(attrs)), (element.text or "").strip(),
            tuple(normalized(child, rels) for child in element))


def _number(text):
    return None if text is None else float(text)


def _sheet_view(z, part, strings):
    root = ElementTree.fromstring(z.read(part))
    rels = relationships(z, part)
    fmt = root.find("m:sheetFormatPr", NS)
    default_height = _number(fmt.get("defaultRowHeight")) if fmt is not None else None
    rows, cols, rich = {}, {}, {}
    # Where rows are hidden unless listed, the listed rows not hidden are
    # the shown ones.
    shown = [] if fmt is not None and flag(fmt.attrib, "zeroHeight") else None
    for row in root.iterfind("m:sheetData/m:row", NS):
        if shown is not None and not flag(row.attrib, "hidden"):
            shown.append(int(row.get("r")))
        height, custom = _number(row.get("ht")), flag(row.attrib, "customHeight")
        if height is not None and not custom and height == default_height:
            height = None  # the default height says nothing
        shape = (height, custom and height is not None, int(row.get("outlineLevel", "0")), flag(row.attrib, "collapsed"))
        if shape != (None, False, 0, False):
            rows[int(row.get("r"))] = shape
        for cell in row.iterfind("m:c", NS):
            item = None
            if cell.get("t") == "s" and cell.find("m:v", NS) is not None:
                index = int(cell.find("m:v", NS).text)
                item = strings[index] if index < len(strings) else None
            elif cell.get("t") == "inlineStr":
                item = cell.find("m:is", NS)
            if item is not None and any(local(e.tag) in ("r", "rPh", "phoneticPr") for e in item):
                rich[cell.get("r")] = tuple(normalized(e, {}) for e in item)
    for col in root.iterfind("m:cols/m:col", NS):
        width = _number(col.get("width"))
        shape = (width, flag(col.attrib, "customWidth") and width is not None, int(col.get("outlineLevel", "0")),
                 flag(col.attrib, "collapsed"), flag(col.attrib, "bestFit") and width is not None)
        if shape != (None, False, 0, False, False):
            for c in range(int(col.get("min")), min(int(col.get("max")), 16384) + 1):
                cols[c] = shape
    elements = [normalized(child, rels) for child in root if local(child.tag) not in MODEL_SHEET_ELEMENTS]
    format_attrs = {} if fmt is None else {k: v for k, v in fmt.attrib.items()
                                           if k not in ("outlineLevelRow", "outlineLevelCol")}
    depths = (int(fmt.get("outlineLevelRow", "0")), int(fmt.get("outlineLevelCol", "0"))) if fmt is not None else (0, 0)
    kept_rels = sorted(v for v in rels.values() if not v[0].endswith(REGENERATED_RELS))
    return {"rows": rows, "cols": cols, "rich": rich, "elements": elements, "format": format_attrs,
            "rels": kept_rels, "depths": depths, "shown": shown}


def unheld_view(path):
    """What a package holds that the model does not, by sheet name: sizes
    with their flags (bestFit too), outlines, the shown rows of a sheet whose
    rows are hidden unless listed, rich text items, the worksheet and workbook
    elements carried as written (relationship ids as the parts they lead
    to), the relationships to parts no writer builds, and the tab bar (the
    active and first tabs, the selected sheets: `tab_view`). Also each sheet's
    outline depths as written, apart ("depths"), for a consistency check."""
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        workbook_part = "xl/workbook.xml"
        wb_rels = relationships(z, workbook_part)
        root = ElementTree.fromstring(z.read(workbook_part))
        strings = []
        sst_part = next((p for t, p in wb_rels.values() if t.endswith("/sharedStrings")), None)
        if sst_part and sst_part in names:
            strings = list(ElementTree.fromstring(z.read(sst_part)))
        sheets = {}
        for sheet in root.iterfind("m:sheets/m:sheet", NS):
            kind, part = wb_rels.get(sheet.get("{%s}id" % REL_NS), (None, None))
            if kind and kind.endswith("/worksheet") and part in names:
                sheets[sheet.get("name")] = _sheet_view(z, part, strings)
        workbook = [normalized(child, wb_rels) for child in root if local(child.tag) not in MODEL_WORKBOOK_ELEMENTS]
        kept_rels = sorted(v for v in wb_rels.values() if not v[0].endswith(REGENERATED_RELS))
    return {"sheets": sheets, "workbook": workbook, "workbook_rels": kept_rels, "tabs": tab_view(path)}


# ---- rows hidden unless listed, the default row height -------------------------

ZERO_HEIGHT_ROWS = ('<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>'
                    '<row r="3"><c r="A3"><v>3</v></c></row><row r="5"/>'
                    '<row r="7" hidden="1"><c r="A7"><v>7</v></c></row><row r="8"/>')


def zero_height_book(path):
    """Data, whose rows are hidden unless listed (zeroHeight): rows 1-3 with
    values, 5 and 8 listed empty, so shown; 7 listed hidden with a value; 4,
    6 and every row after 8 not listed, so hidden. Column A is fitted to its
    content (bestFit)."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    ws.write(0, 0, 1)
    ws.set_column(0, 0, 12)
    wb.close()
    patch_part(path, "xl/worksheets/sheet1.xml", lambda t: re.sub(
        r"<sheetData>.*</sheetData>", "<sheetData>" + ZERO_HEIGHT_ROWS + "</sheetData>",
        re.sub(r"<sheetFormatPr ", '<sheetFormatPr zeroHeight="1" ', t.replace('customWidth="1"', 'bestFit="1"'))))


def default_font_book(path, font="Arial", size=10):
    """Data!A1:A6 with rows 2-3 grouped, in a workbook whose default font is
    `font` at `size`, and no sheetFormatPr: every row takes the default
    height the font gives."""
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for r in range(6):
        ws.write(r, 0, r + 1)
    ws.set_row(1, None, None, {"level": 1})
    ws.set_row(2, None, None, {"level": 1})
    wb.close()
    patch_part(path, "xl/worksheets/sheet1.xml", lambda t: re.sub(r"<sheetFormatPr[^>]*/>", "", t))
    patch_part(path, "xl/styles.xml", lambda t: t.replace(
        '<font><sz val="11"/><color theme="1"/><name val="Calibri"/>',
        f'<font><sz val="{size}"/><color theme="1"/><name val="{font}"/>', 1))


# ---- tabs --------------------------------------------------------------------------

def tabbed_book(path, active, first, chart_sheet=True):
    """Sheets S0, S1, S2, then (with `chart_sheet`) the chart sheet C, then
    S3, S4, S5; the tab named `active` active (and selected), the one named
    `first` the first shown in the tab bar."""
    wb = xlsxwriter.Workbook(path)
    sheets = {}
    for name in ("S0", "S1", "S2"):
        sheets[name] = wb.add_worksheet(name)
    sheets["S0"].write_column(0, 0, [1, 2, 3])
    if chart_sheet:
        sheets["C"] = wb.add_chartsheet("C")
        chart = wb.add_chart({"type": "column"})
        chart.add_series({"values": "=S0!$A$1:$A$3"})
        sheets["C"].set_chart(chart)
    for name in ("S3", "S4", "S5"):
        sheets[name] = wb.add_worksheet(name)
    sheets[active].activate()
    sheets[first].set_first_sheet()
    wb.close()


def tab_view(path):
    """The tab bar as a package shows it: the sheet names in order, each
    workbook view's active and first tab by name, and the sheets whose view
    is selected."""
    with zipfile.ZipFile(path) as z:
        root = ElementTree.fromstring(z.read("xl/workbook.xml"))
        rels = relationships(z, "xl/workbook.xml")
        names, selected = [], []
        for sheet in root.iterfind("m:sheets/m:sheet", NS):
            names.append(sheet.get("name"))
            _, part = rels.get(sheet.get("{%s}id" % REL_NS), (None, None))
            view = ElementTree.fromstring(z.read(part)).find("m:sheetViews/m:sheetView", NS) if part else None
            if view is not None and flag(view.attrib, "tabSelected"):
                selected.append(sheet.get("name"))
        views = [(names[int(v.get("activeTab", "0"))], names[int(v.get("firstSheet", "0"))])
                 for v in root.iterfind("m:bookViews/m:workbookView", NS)]
    return {"names": names, "views": views, "selected": selected}
