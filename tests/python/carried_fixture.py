"""A workbook holding every kind of part a save carries over and that
structural edits must reach, built with xlsxwriter and finished by hand where
no library writes the part: charts on the data sheet and on another sheet, a
picture, cell comments, sparklines, a data bar (its extended rule), an
extended list validation, page breaks, frozen panes and a selection, and a
pivot table with its cache over the data.

The charts' cached values are replaced by 999, so a reader that shows the
right values read them through the references."""
import io
import re
import struct
import zipfile
import zlib

import xlsxwriter

HEADER = ["Key", "Double", "Triple"]
ROWS = [[r, 2 * r, 3 * r] for r in range(1, 11)]  # Data!A2:C11


def tiny_png():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"\x00\xff\x00\x00"
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def build_base(path):
    wb = xlsxwriter.Workbook(path)
    data = wb.add_worksheet("Data")
    other = wb.add_worksheet("Other")
    data.write_row(0, 0, HEADER)
    for i, row in enumerate(ROWS, 1):
        data.write_row(i, 0, row)
    line = wb.add_chart({"type": "line"})
    line.add_series({"name": "=Data!$B$1", "categories": "=Data!$A$2:$A$6", "values": "=Data!$B$2:$B$6"})
    line.set_title({"name": "=Data!$C$1"})
    data.insert_chart("E3", line)  # a two-cell anchor that moves and resizes
    column = wb.add_chart({"type": "column"})
    column.add_series({"values": "=Data!$C$4:$C$9"})
    other.insert_chart("D2", column, {"object_position": 2})  # on another sheet, move only
    data.insert_image("H20", "dot.png", {"image_data": io.BytesIO(tiny_png()), "object_position": 1})
    data.write_comment("B3", "on B3")
    data.write_comment("C8", "on C8")
    data.add_sparkline("D2", {"range": "Data!A2:C2"})
    data.add_sparkline("D5", {"range": "Data!A5:C5"})
    data.conditional_format("B2:B11", {"type": "data_bar", "bar_solid": True})
    data.set_h_pagebreaks([4, 8])
    data.set_v_pagebreaks([2])
    data.freeze_panes(2, 1)
    data.set_selection("B5")
    other.write(2, 0, "Sum of Double")
    other.write(3, 0, 110)
    wb.close()


X14_VALIDATION = (
    '<ext xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" '
    'uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}"><x14:dataValidations '
    'xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main" count="1">'
    '<x14:dataValidation type="list" allowBlank="1"><x14:formula1><xm:f>Other!$A$3:$A$4</xm:f></x14:formula1>'
    '<xm:sqref>C3:C6</xm:sqref></x14:dataValidation></x14:dataValidations></ext>')

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PIVOT_CACHE = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<pivotCacheDefinition xmlns="{MAIN}" '
    f'xmlns:r="{RELS}" r:id="rId1" recordCount="10"><cacheSource type="worksheet">'
    '<worksheetSource ref="A1:C11" sheet="Data"/></cacheSource><cacheFields count="3">'
    + "".join(f'<cacheField name="{h}" numFmtId="0"><sharedItems containsSemiMixedTypes="0" containsString="0" '
              f'containsNumber="1" containsInteger="1" minValue="{k}" maxValue="{10 * k}"/></cacheField>'
              for k, h in enumerate(HEADER, 1))
    + "</cacheFields></pivotCacheDefinition>")
PIVOT_RECORDS = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<pivotCacheRecords xmlns="{MAIN}" count="10">'
    + "".join("<r>" + "".join(f'<n v="{v}"/>' for v in row) + "</r>" for row in ROWS) + "</pivotCacheRecords>")
PIVOT_TABLE = (
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<pivotTableDefinition xmlns="{MAIN}" '
    'name="PivotTable1" cacheId="1" dataCaption="Values" applyNumberFormats="0" applyBorderFormats="0" '
    'applyFontFormats="0" applyPatternFormats="0" applyAlignmentFormats="0" applyWidthHeightFormats="1" '
    'updatedVersion="6" minRefreshableVersion="3" createdVersion="6" indent="0" outline="1" outlineData="1">'
    '<location ref="A3:A4" firstHeaderRow="1" firstDataRow="1" firstDataCol="0"/><pivotFields count="3">'
    '<pivotField showAll="0"/><pivotField dataField="1" showAll="0"/><pivotField showAll="0"/></pivotFields>'
    '<rowItems count="1"><i/></rowItems><colItems count="1"><i/></colItems><dataFields count="1">'
    '<dataField name="Sum of Double" fld="1" baseField="0" baseItem="0"/></dataFields></pivotTableDefinition>')


def rel(rid, kind, target, ns="http://schemas.openxmlformats.org/officeDocument/2006/relationships"):
    return f'<Relationship Id="{rid}" Type="{ns}/{kind}" Target="{target}"/>'


def rels_part(*items):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships '
            'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + "".join(items)
            + "</Relationships>")


def finish(base, path):
    """The xlsxwriter package with the parts it does not write added."""
    src = zipfile.ZipFile(base)
    parts = {n: src.read(n) for n in src.namelist()}
    ct = parts["[Content_Types].xml"].decode()
    for name, kind in (("pivotCache/pivotCacheDefinition1.xml", "pivotCacheDefinition"),
                       ("pivotCache/pivotCacheRecords1.xml", "pivotCacheRecords"),
                       ("pivotTables/pivotTable1.xml", "pivotTable")):
        ct = ct.replace("</Types>", f'<Override PartName="/xl/{name}" ContentType="application/'
                                    f'vnd.openxmlformats-officedocument.spreadsheetml.{kind}+xml"/></Types>')
    parts["[Content_Types].xml"] = ct.encode()
    parts["xl/pivotCache/pivotCacheDefinition1.xml"] = PIVOT_CACHE.encode()
    parts["xl/pivotCache/pivotCacheRecords1.xml"] = PIVOT_RECORDS.encode()
    parts["xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels"] = rels_part(
        rel("rId1", "pivotCacheRecords", "pivotCacheRecords1.xml")).encode()
    parts["xl/pivotTables/pivotTable1.xml"] = PIVOT_TABLE.encode()
    parts["xl/pivotTables/_rels/pivotTable1.xml.rels"] = rels_part(
        rel("rId1", "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml")).encode()
    wb_rels = parts["xl/_rels/workbook.xml.rels"].decode()
    parts["xl/_rels/workbook.xml.rels"] = wb_rels.replace(
        "</Relationships>", rel("rId99", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml")
        + "</Relationships>").encode()
    wb = parts["xl/workbook.xml"].decode()
    parts["xl/workbook.xml"] = wb.replace(
        "</workbook>", '<pivotCaches><pivotCache cacheId="1" r:id="rId99"/></pivotCaches></workbook>').encode()
    other_rels = "xl/worksheets/_rels/sheet2.xml.rels"
    parts[other_rels] = parts[other_rels].decode().replace(
        "</Relationships>", rel("rId9", "pivotTable", "../pivotTables/pivotTable1.xml") + "</Relationships>").encode()
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    head, tail = sheet.rsplit("</extLst>", 1)  # the sheet's own list, the last one
    parts["xl/worksheets/sheet1.xml"] = (head + X14_VALIDATION + "</extLst>" + tail).encode()
    for name in parts:
        if name.startswith("xl/charts/chart"):
            parts[name] = re.sub(rb"<c:v>[^<]*</c:v>", b"<c:v>999</c:v>", parts[name])
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in parts.items():
            out.writestr(name, data)


def build(path):
    base = str(path) + ".base.xlsx"
    build_base(base)
    finish(base, path)


def build_openpyxl(path):
    """The same data written by openpyxl: its charts stand in one-cell
    anchors, its comments bring a VML drawing of its own."""
    import openpyxl
    from openpyxl.chart import BarChart, Reference
    from openpyxl.comments import Comment
    from openpyxl.worksheet.pagebreak import Break

    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    wb.create_sheet("Other")
    data.append(HEADER)
    for row in ROWS:
        data.append(row)
    chart = BarChart()
    chart.add_data(Reference(data, min_col=2, min_row=1, max_row=6), titles_from_data=True)
    chart.set_categories(Reference(data, min_col=1, min_row=2, max_row=6))
    data.add_chart(chart, "F4")
    data["C4"].comment = Comment("on C4", "me")
    data["A9"].comment = Comment("on A9", "me")
    data.freeze_panes = "B3"
    data.row_breaks.append(Break(id=6))
    wb.save(path)
