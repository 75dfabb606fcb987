"""Workbooks written by LibreOffice (converted headless from a flat OpenDocument
text written here), crafted OpenDocument content, broken and hostile packages,
and the corpus of files written by a desktop spreadsheet application."""
import datetime
import io
import pathlib
import shutil
import subprocess
import zipfile

import re
import warnings

import openpyxl
import pytest
from openpyxl.utils.datetime import CALENDAR_MAC_1904

import quarvid
from corpus import CORPUS
from file_errors import raises_file_error

FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<style:style style:name="ro2" style:family="table-row"><style:table-row-properties style:row-height="1.2in" fo:break-before="auto" style:use-optimal-row-height="false"/></style:style>
<style:style style:name="co2" style:family="table-column"><style:table-column-properties style:column-width="2in"/></style:style>
<style:style style:name="ta2" style:family="table"><style:table-properties table:display="false"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Data">
<table:table-column table:style-name="co2"/><table:table-column table:number-columns-repeated="5"/>
<table:table-row>
<table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>hello</text:p></table:table-cell>
<table:table-cell office:value-type="float" office:value="2.5"><text:p>2.5</text:p></table:table-cell>
<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
<table:table-cell office:value-type="percentage" office:value="0.25"><text:p>25%</text:p></table:table-cell>
<table:table-cell office:value-type="date" office:date-value="2024-01-15"><text:p>2024-01-15</text:p></table:table-cell>
</table:table-row>
<table:table-row table:style-name="ro2">
<table:table-cell table:formula="of:=[.A1]*2" office:value-type="float" office:value="2"><text:p>2</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>two</text:p><text:p>lines<text:s text:c="2"/>x<text:tab/>y</text:p><office:annotation><dc:creator>me</dc:creator><text:p>note</text:p></office:annotation></table:table-cell>
<table:table-cell office:value-type="time" office:time-value="PT12H00M00S"><text:p>12:00</text:p></table:table-cell>
<table:table-cell office:value-type="currency" office:currency="EUR" office:value="3"><text:p>3 EUR</text:p></table:table-cell>
</table:table-row>
<table:table-row table:number-rows-repeated="2">
<table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>
<table:table-cell/>
<table:table-cell office:value-type="string"><text:p>r</text:p></table:table-cell>
</table:table-row>
<table:table-row>
<table:table-cell table:number-columns-spanned="2" table:number-rows-spanned="2" office:value-type="string"><text:p>merged</text:p></table:table-cell>
<table:covered-table-cell/>
</table:table-row>
<table:table-row><table:covered-table-cell table:number-columns-repeated="2"/></table:table-row>
<table:table-row table:number-rows-repeated="1048569"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
</table:table>
<table:table table:name="Hidden Sheet" table:style-name="ta2">
<table:table-row><table:table-cell office:value-type="string"><text:p>h</text:p></table:table-cell></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
"""


@pytest.fixture(scope="module")
def libreoffice_files(tmp_path_factory):
    soffice = shutil.which("soffice")
    if soffice is None:
        pytest.skip("LibreOffice is not installed")
    folder = tmp_path_factory.mktemp("libreoffice")
    source = folder / "book.fods"
    source.write_text(FODS, encoding="utf-8")
    profile = (folder / "profile").as_uri()
    for fmt in ("ods", "xlsx"):
        subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to", fmt,
                        "--outdir", str(folder), str(source)], check=True, capture_output=True, timeout=180)
    return folder / "book.ods", folder / "book.xlsx"


EXPECTED_DATA = {
    (1, 1): 1, (1, 2): "hello", (1, 3): 2.5, (1, 4): True, (1, 5): 0.25,
    (2, 1): 2, (2, 2): "two\nlines  xy", (2, 3): 0.5, (2, 4): 3,
    (3, 1): 7, (3, 2): 7, (3, 4): "r", (4, 1): 7, (4, 2): 7, (4, 4): "r", (5, 1): "merged",
}


@pytest.mark.parametrize("kind", ["ods", "xlsx"])
def test_libreoffice_values(libreoffice_files, kind):
    path = libreoffice_files[0 if kind == "ods" else 1]
    if kind == "ods":
        # Its one formula cell loads as the value the file stores.
        with pytest.warns(RuntimeWarning, match="holds 1 formula cell:"):
            vm = quarvid.load_workbook(str(path))
    else:
        vm = quarvid.load_workbook(str(path))
    assert vm.sheet_names() == ["data", "hidden sheet"]
    cells = vm.get_sheet("data")
    date = cells.pop((1, 6))
    # The repeated million empty rows are not materialised; the annotation is no cell text.
    assert cells == EXPECTED_DATA
    assert vm.merged_cells("data") == ["A5:B6"]
    assert vm.get_sheet("Hidden Sheet") == {(1, 1): "h"}
    if kind == "ods":
        assert date == datetime.date(2024, 1, 15)
    else:
        assert date == 45306
        assert vm.sheet_state("hidden sheet") == "hidden"
        assert vm.row_height(2) == pytest.approx(86.4)
        assert vm.column_width(1) > 20
        assert vm.get_cell_number_format(1, 5) == "0.00%"


def content_xml(body, namespaces=""):
    return ('<?xml version="1.0"?><office:document-content '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"' + namespaces + '>'
            '<office:body><office:spreadsheet>' + body + '</office:spreadsheet></office:body>'
            '</office:document-content>')


MANIFEST = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
            'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
            '<manifest:file-entry manifest:media-type="application/vnd.oasis.opendocument.spreadsheet" '
            'manifest:full-path="/"/><manifest:file-entry manifest:media-type="text/xml" '
            'manifest:full-path="content.xml"/></manifest:manifest>')


def opendocument(path, rows, namespaces=""):
    """An .ods that LibreOffice opens too, one sheet "s" with one cell per row."""
    body = ('<table:table table:name="s">'
            + "".join(f"<table:table-row>{row}</table:table-row>" for row in rows) + "</table:table>")
    return write_zip(path, {"mimetype": "application/vnd.oasis.opendocument.spreadsheet",
                            "META-INF/manifest.xml": MANIFEST, "content.xml": content_xml(body, namespaces)})


def libreoffice_reading(path, tmp_path):
    """The sheet as LibreOffice reads the file: converted to .xlsx by it, loaded here."""
    from test_interop import soffice_convert
    out = soffice_convert([pathlib.Path(path)], "xlsx", tmp_path / "converted", tmp_path / "profile")
    return quarvid.load_workbook(str(out[pathlib.Path(path).stem])).get_sheet("s")


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return str(path)


def cell(value_type, value=None, text=None, extra=""):
    attrs = f' office:value-type="{value_type}"' if value_type else ""
    if value is not None:
        attrs += f' office:value="{value}"'
    inner = f"<text:p>{text}</text:p>" if text is not None else ""
    return f"<table:table-cell{attrs}{extra}>{inner}</table:table-cell>"


def test_opendocument_content(tmp_path):
    body = (
        '<table:table table:name="Mixed Case">'
        '<table:table-row table:number-rows-repeated="3">' + cell("float", "1", extra=' table:number-columns-repeated="2"')
        + cell("string", text="x") + '</table:table-row>'
        '<table:table-row>' + cell("float", "2.50") + cell("string", text="a<text:s/>b<text:tab/>c<text:line-break/>d")
        + cell("boolean", extra=' office:boolean-value="false"') + cell("date", extra=' office:date-value="2024-01-15T06:00:00"')
        + cell("time", extra=' office:time-value="PT6H"') + cell("void") + cell("string", text="")
        + cell("time", extra=' office:time-value="P1M"') + '</table:table-row>'
        '<table:table-row table:number-rows-repeated="4294967295">'
        '<table:table-cell table:number-columns-repeated="99999999"/></table:table-row>'
        '</table:table><table:table/><table:table/>')
    vm = quarvid.load_workbook(write_zip(tmp_path / "c.ODS", {"content.xml": content_xml(body)}))
    assert vm.sheet_names() == ["mixed case", "sheet1"]
    cells = vm.get_sheet("mixed case")
    assert cells == {
        **{(r, c): 1 for r in (1, 2, 3) for c in (1, 2)}, (1, 3): "x", (2, 3): "x", (3, 3): "x",
        (4, 1): 2.5, (4, 2): "a b\tc\nd", (4, 3): False, (4, 4): 45306.25, (4, 5): 0.25, (4, 7): "",
        (4, 8): "P1M",  # a duration in months has no length in days: its text
    }
    assert vm.defined_names() == {}


def test_opendocument_nested_tables_are_passed_over(tmp_path):
    # A table inside a cell or misplaced in a row is no sheet, must not cost
    # the sheet around it its cells, and nothing lands in row or column 0.
    inner = ('<table:table table:name="Inner"><table:table-row>' + cell("float", "9") + '</table:table-row>'
             '<table:table><table:table-row>' + cell("float", "8") + '</table:table-row></table:table></table:table>')
    body = (
        '<table:table table:name="Outer">'
        + cell("float", "7")  # a cell outside any row
        + '<table:table-row>' + cell("float", "1") + inner + cell("string", text="after")
        + '</table:table-row>'
        '<table:table-row><table:table-cell office:value-type="string"><text:p>in</text:p>' + inner
        + '<text:p>cell</text:p></table:table-cell>' + cell("float", "2") + '</table:table-row>'
        '</table:table>'
        '<table:table table:name="Next"><table:table-row>' + cell("float", "3") + '</table:table-row></table:table>')
    vm = quarvid.load_workbook(write_zip(tmp_path / "nested.ods", {"content.xml": content_xml(body)}))
    assert vm.sheet_names() == ["next", "outer"]
    assert vm.get_sheet("outer") == {(1, 1): 1, (1, 2): "after", (2, 1): "in\ncell", (2, 2): 2}
    assert vm.get_sheet("next") == {(1, 1): 3}


DRAWING_NS = ' xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"'
SHAPES_NS = ' xmlns:shapes="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"'
LINK_NS = ' xmlns:xlink="http://www.w3.org/1999/xlink"'

# A text cell's value: the string-value attribute when it has one, else its
# paragraphs, one line each; never the text of what is drawn in the cell.
TEXT_CELLS = [
    # A shape anchored to the cell, as LibreOffice writes it.
    ('<table:table-cell office:value-type="string"><text:p>real</text:p>'
     '<draw:rect draw:name="r"><text:p>SHAPE TEXT</text:p></draw:rect></table:table-cell>', "real"),
    # A frame anchored to a character of the text, inside the paragraph.
    ('<table:table-cell office:value-type="string"><text:p>a<draw:frame><draw:text-box><text:p>IN</text:p>'
     '</draw:text-box></draw:frame>b</text:p></table:table-cell>', "ab"),
    ('<table:table-cell office:value-type="string"><text:p>g</text:p><draw:g><draw:custom-shape>'
     '<text:p>S</text:p></draw:custom-shape><draw:rect><text:p>R</text:p></draw:rect></draw:g>'
     '</table:table-cell>', "g"),
    # The drawing namespace under another prefix.
    ('<table:table-cell office:value-type="string"><text:p>p</text:p><shapes:ellipse><text:p>E</text:p>'
     '</shapes:ellipse></table:table-cell>', "p"),
    ('<table:table-cell office:value-type="string"><text:p>x<office:annotation><text:p>note</text:p>'
     '</office:annotation>y</text:p></table:table-cell>', "xy"),
    # A footnote in the text, and the text after it.
    ('<table:table-cell office:value-type="string"><text:p>a<text:note><text:note-citation>1</text:note-citation>'
     '<text:note-body><text:p>foot</text:p></text:note-body></text:note>b</text:p></table:table-cell>', "ab"),
    ('<table:table-cell office:value-type="string" office:string-value="attr"><text:p>real</text:p>'
     '</table:table-cell>', "attr"),
    ('<table:table-cell office:string-value="no type"><text:p>real</text:p></table:table-cell>', "no type"),
    ('<table:table-cell office:value-type="string" office:string-value="v"/>', "v"),
    ('<table:table-cell office:value-type="string" office:string-value=""><text:p>shown</text:p>'
     '</table:table-cell>', "shown"),
    ('<table:table-cell office:value-type="string"><text:p/></table:table-cell>', ""),
    ('<table:table-cell office:value-type="string"><text:p>a</text:p><text:p/><text:p>b</text:p>'
     '</table:table-cell>', "a\n\nb"),
    ('<table:table-cell office:value-type="string"><text:p>a<text:a xlink:href="http://x">link</text:a>'
     '<text:span>s</text:span></text:p></table:table-cell>', "alinks"),
    ('<table:table-cell><text:p>no type</text:p></table:table-cell>', "no type"),
    ('<table:table-cell office:value-type="string"></table:table-cell>', None),
    ('<table:table-cell office:value-type="void"><text:p>void</text:p></table:table-cell>', None),
]


def test_opendocument_text_cells(tmp_path):
    path = opendocument(tmp_path / "text.ods", [xml for xml, _ in TEXT_CELLS], DRAWING_NS + SHAPES_NS + LINK_NS)
    expected = {(r, 1): value for r, (_, value) in enumerate(TEXT_CELLS, 1) if value is not None}
    assert quarvid.load_workbook(path).get_sheet("s") == expected


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_opendocument_text_cells_read_as_libreoffice_reads_them(tmp_path):
    path = opendocument(tmp_path / "text.ods", [xml for xml, _ in TEXT_CELLS], DRAWING_NS + SHAPES_NS + LINK_NS)
    assert quarvid.load_workbook(path).get_sheet("s") == libreoffice_reading(path, tmp_path)


def test_an_empty_text_comes_back_from_an_opendocument_save(tmp_path):
    vm = quarvid.Vm()
    vm.set_range("A1:C1", [["", " ", "x"]])
    vm.save_workbook(str(tmp_path / "t.ods"))
    assert quarvid.load_workbook(str(tmp_path / "t.ods")).get_range("A1:C1") == [["", " ", "x"]]


def date_cell(value):
    return f'<table:table-cell office:value-type="date" office:date-value="{value}"/>'


# An .ods date-value in the 1900 date system. LibreOffice counts from
# 1899-12-30 and writes a time of day under a date-and-time format on that
# day; a date before it has no serial and stays the date it names.
DATE_VALUES = [
    ("1899-12-30T08:30:00", 8.5 / 24),
    ("1899-12-30", 0.0),
    ("1900-03-01", datetime.date(1900, 3, 1)),
    ("2024-01-15T12:00:00", 45306.5),
    ("1900-01-01", datetime.date(1900, 1, 1)),
    ("1900-02-28", datetime.date(1900, 2, 28)),
    ("1899-12-31", 0),  # the serial 0 applications show as 1900-01-00, as =DATE(1900,1,0)
    ("1899-12-29", datetime.date(1899, 12, 29)),
    ("1850-06-01", datetime.date(1850, 6, 1)),
    ("0001-01-01", datetime.date(1, 1, 1)),
    ("1850-06-01T06:00:00", "1850-06-01T06:00:00"),  # no serial and no date holds the time: the text
    ("1899-12-30T08:30:00.5Z", (8 * 3600 + 30 * 60 + 0.5) / 86400),
    # Not 0.5, which is 12:00 on 1899-12-30; as a serial, 1.5 is a day later.
    ("1899-12-31T12:00:00", "1899-12-31T12:00:00"),
    # Years LibreOffice writes that no serial holds.
    ("-0001-01-01", "-0001-01-01"),
    ("10000-01-01", "10000-01-01"),
    # Days no calendar has, which LibreOffice reads as invalid: the text, as for a year no serial holds.
    ("2024-02-29", datetime.date(2024, 2, 29)),
    ("2024-02-30", "2024-02-30"),
    ("2023-02-29", "2023-02-29"),
    ("2024-04-31T10:00:00", "2024-04-31T10:00:00"),
    ("0000-01-01", "0000-01-01"),  # the ISO year 0000 names no year of the Gregorian count
    # Times no clock shows are as invalid to LibreOffice; 24:00 ends the day.
    ("2024-01-01T25:00:00", "2024-01-01T25:00:00"),
    ("2024-01-01T10:61:00", "2024-01-01T10:61:00"),
    ("2024-01-01T23:59:60", "2024-01-01T23:59:60"),
    ("2024-01-01T24:00:01", "2024-01-01T24:00:01"),
    ("2024-01-01T24:00:00", 45293.0),
]


def test_opendocument_dates(tmp_path):
    path = opendocument(tmp_path / "dates.ods", [date_cell(value) for value, _ in DATE_VALUES])
    vm = quarvid.load_workbook(path)
    got = [vm.get_cell(r, 1) for r in range(1, len(DATE_VALUES) + 1)]
    assert got == [expected for _, expected in DATE_VALUES]
    assert [type(v) for v in got] == [type(expected) for _, expected in DATE_VALUES]


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_opendocument_times_and_dates_read_as_libreoffice_counts_them(tmp_path):
    """Times of day and dates from 1900-03-01 on have the serials LibreOffice
    gives them in the .xlsx it saves; before, its own count differs from
    the 1900 system's."""
    path = opendocument(tmp_path / "dates.ods", [date_cell(value) for value, _ in DATE_VALUES[:4]])
    ours = quarvid.load_workbook(path).get_sheet("s")
    serial = {k: (v - datetime.date(1899, 12, 30)).days if isinstance(v, datetime.date) else v
              for k, v in ours.items()}
    theirs = libreoffice_reading(path, tmp_path)
    assert serial.keys() == theirs.keys()
    for key, value in theirs.items():
        assert serial[key] == pytest.approx(value, abs=1e-9), key


# Cells LibreOffice reads by its own rules: office:boolean-value is "true", "false" or a
# number (any but 0 is TRUE; the number a text starts with, "TRUE" none), and a typed cell
# without its value attribute is 0 whatever text it shows.
READ_AS_LIBREOFFICE = [
    (cell("boolean", extra=f' office:boolean-value="{b}"'), expected)
    for b, expected in [("true", True), ("false", False), ("1", True), ("0", False), ("-1", True), ("0.5", True),
                        (" 2", True), ("1abc", True), ("0.0", False), ("TRUE", False), ("yes", False), ("", False)]
] + [
    (cell("boolean", text="TRUE"), False),
    (cell("float", text="5"), 0),
    (cell("float"), 0),
    (cell("currency", text="$5.00"), 0),
    (cell("percentage", text="50%"), 0),
    (cell("date", text="2024-01-15"), 0),
    (cell("date", extra=' office:date-value=""'), 0),
    (cell("time", text="10:00"), 0),
    (cell("float", "abc", text="7"), 0),
    (cell("float", " 7"), 7),
]


def test_opendocument_booleans_and_cells_without_values(tmp_path):
    path = opendocument(tmp_path / "cells.ods", [xml for xml, _ in READ_AS_LIBREOFFICE])
    got = [quarvid.load_workbook(path).get_cell(r, 1) for r in range(1, len(READ_AS_LIBREOFFICE) + 1)]
    assert got == [expected for _, expected in READ_AS_LIBREOFFICE]
    assert [type(v) for v in got] == [type(expected) for _, expected in READ_AS_LIBREOFFICE]


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_opendocument_booleans_and_cells_without_values_read_as_libreoffice_reads_them(tmp_path):
    """LibreOffice saves the cells as numbers (no style says boolean): TRUE where it read a number other
    than 0, and 0 for a typed cell without its value."""
    path = opendocument(tmp_path / "cells.ods", [xml for xml, _ in READ_AS_LIBREOFFICE])
    ours = quarvid.load_workbook(path).get_sheet("s")
    theirs = libreoffice_reading(path, tmp_path)
    for (r, c), value in ours.items():
        assert (bool(theirs[(r, c)]) if isinstance(value, bool) else theirs[(r, c)]) == value, READ_AS_LIBREOFFICE[r - 1]


def test_dates_before_1900_saved(tmp_path):
    """A date that has no serial is written as its text in .xlsx (a negative
    serial shows as ####; applications hold such dates as text) and as a date
    in .ods."""
    # A formula's result too: A2 reads the date of A3.
    vm = quarvid.load_workbook(opendocument(tmp_path / "old.ods", [date_cell("1850-06-01"), "", date_cell("1899-12-29")]))
    vm.set_cell_formula(2, 1, "=A3")
    assert vm.get_range("A1:A2") == [[datetime.date(1850, 6, 1)], [datetime.date(1899, 12, 29)]]
    vm.save_workbook(str(tmp_path / "old.xlsx"))
    vm.save_workbook(str(tmp_path / "old_again.ods"))
    ws = openpyxl.load_workbook(tmp_path / "old.xlsx").active
    assert ws["A1"].value == "1850-06-01" and ws["A2"].value == "=A3"
    assert quarvid.load_workbook(str(tmp_path / "old.xlsx")).get_range("A1:A2") == [["1850-06-01"], ["1899-12-29"]]
    assert quarvid.load_workbook(str(tmp_path / "old_again.ods")).get_range("A1:A2") == [
        [datetime.date(1850, 6, 1)], [datetime.date(1899, 12, 29)]]
    if shutil.which("soffice"):
        from test_interop import read_csv, soffice_convert
        files = [tmp_path / "old.xlsx", tmp_path / "old_again.ods"]
        out = soffice_convert(files, "csv", tmp_path / "csv", tmp_path / "profile")
        assert read_csv(out["old"])[0] == ["1850-06-01"]
        assert read_csv(out["old_again"])[0][0].startswith("06/01/1850")  # a date, shown with its time


def test_opendocument_repeats_are_bounded(tmp_path):
    body = ('<table:table table:name="big"><table:table-row table:number-rows-repeated="4294967295">'
            + cell("float", "1", extra=' table:number-columns-repeated="4294967295"') + '</table:table-row></table:table>')
    path = write_zip(tmp_path / "big.ods", {"content.xml": content_xml(body)})
    with raises_file_error("^OpenDocument content repeats cells into more than 10000000 extra cells$", path):
        quarvid.load_workbook(path)


@pytest.mark.parametrize("rows_before, row_cells, span, refused", [
    (0, 0, 'table:number-rows-spanned="1048577"', 'table:number-rows-spanned="1048577"'),
    (0, 0, 'table:number-columns-spanned="16385"', 'table:number-columns-spanned="16385"'),
    (0, 0, 'table:number-rows-spanned="99999999999999"', 'table:number-rows-spanned="99999999999999"'),
    # Starting inside, reaching past the edge.
    (1048575, 0, 'table:number-rows-spanned="2"', 'table:number-rows-spanned="2"'),
    (0, 16383, 'table:number-columns-spanned="2" table:number-rows-spanned="2"', 'table:number-columns-spanned="2"'),
    # Reaching the edge exactly is a merge like any other.
    (1048574, 16382, 'table:number-rows-spanned="2" table:number-columns-spanned="2"', None),
    (0, 0, 'table:number-rows-spanned="1048576" table:number-columns-spanned="16384"', None),
])
def test_opendocument_spans_past_the_sheet_are_refused(tmp_path, rows_before, row_cells, span, refused):
    """A merge reaching past the sheet could never be removed: it is refused
    as any other reference outside the sheet is."""
    skip = f'<table:table-row table:number-rows-repeated="{rows_before}"><table:table-cell/></table:table-row>'
    body = ('<table:table table:name="s">' + (skip if rows_before else "") + "<table:table-row>"
            + (f'<table:table-cell table:number-columns-repeated="{row_cells}"/>' if row_cells else "")
            + cell("float", "1", extra=" " + span) + "</table:table-row></table:table>")
    path = write_zip(tmp_path / "span.ods", {"content.xml": content_xml(body)})
    if refused:
        with pytest.raises(OSError) as info:
            quarvid.load_workbook(path)
        assert info.value.strerror == (f"content.xml: <table:table-cell {refused}> is not inside the sheet "
                                       "(rows 1 to 1048576, columns A to XFD)")
        assert info.value.filename == path
        return
    vm = quarvid.load_workbook(path)
    [merge] = vm.merged_cells()
    assert merge.endswith(":XFD1048576") and vm.get_cell(rows_before + 1, row_cells + 1) == 1
    vm.unmerge_cells(merge)
    assert vm.merged_cells() == []


def minimal_xlsx(path, extra=None, skip=()):
    parts = {
        "xl/workbook.xml": '<workbook><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": '<Relationships><Relationship Id="rId1" '
                                      'Type="http://x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": '<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row>'
                                    '</sheetData></worksheet>',
    }
    parts.update(extra or {})
    for name in skip:
        parts.pop(name)
    return write_zip(path, parts)


# The path is the OSError's filename: the message names it no second time.
UNSUPPORTED = "unsupported file format: the file name must end in .xlsx, .xlsm or .ods"


def test_broken_packages(tmp_path):
    good = minimal_xlsx(tmp_path / "good.xlsx")
    assert quarvid.load_workbook(good).get_cell(1, 1) == 1
    data = pathlib.Path(good).read_bytes()
    truncated = tmp_path / "truncated.xlsx"
    truncated.write_bytes(data[: len(data) // 2])
    cases = [
        (str(truncated), None),
        (minimal_xlsx(tmp_path / "nowb.xlsx", skip=["xl/workbook.xml"]),
         "xl/workbook.xml: specified file not found in archive"),
        (minimal_xlsx(tmp_path / "norels.xlsm", skip=["xl/_rels/workbook.xml.rels"]),
         "xl/_rels/workbook.xml.rels: specified file not found in archive"),
        (write_zip(tmp_path / "nocontent.ods", {"mimetype": "x"}), "content.xml: specified file not found in archive"),
        (minimal_xlsx(tmp_path / "unsafe.xlsx", extra={"../evil": "x"}), "ZIP entry has an unsafe path: ../evil"),
        (str(tmp_path / "book.xls"), UNSUPPORTED),
        ("ods", UNSUPPORTED),
        (str(tmp_path / "note.txt"), UNSUPPORTED),
    ]
    for path, message in cases:
        with pytest.raises(OSError) as info:
            quarvid.load_workbook(path)
        assert info.value.filename == path
        if message:
            assert info.value.strerror == message, path
    no_sheets = minimal_xlsx(tmp_path / "nosheets.xlsx", extra={"xl/workbook.xml": "<workbook/>"})
    with pytest.raises(ValueError, match="^Workbook has no sheets$"):
        quarvid.load_workbook(no_sheets)


def test_zip_bomb_is_refused_before_inflating(tmp_path):
    path = tmp_path / "bomb.xlsx"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("xl/workbook.xml", "<workbook/>")
        z.writestr("xl/worksheets/sheet1.xml", b"\0" * 50_000_000)
    with raises_file_error(r"^ZIP entry has an excessive compression ratio: xl/worksheets/sheet1.xml "
                           r"\(\d+:1; maximum is 1000:1\)$", path):
        quarvid.load_workbook(str(path))


def test_entry_lying_about_its_size_fails(tmp_path):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
        z.writestr("xl/workbook.xml", "<workbook>" + " " * 100 + "</workbook>")
    data = bytearray(buffer.getvalue())
    central = data.find(b"PK\x01\x02")
    data[central + 20:central + 28] = (10).to_bytes(4, "little") * 2  # compressed and uncompressed: 10
    local = data.find(b"PK\x03\x04")
    data[local + 18:local + 26] = (10).to_bytes(4, "little") * 2
    path = tmp_path / "lying.xlsx"
    path.write_bytes(bytes(data))
    with pytest.raises(OSError):
        quarvid.load_workbook(str(path))



def decode_escapes(text):
    """What applications mean by "_xHHHH_" in cell text (openpyxl keeps it as written)."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def plain_values(ws):
    """The literal values of a sheet as openpyxl reads them: formulas, errors and dates left out."""
    out = {}
    for row in ws.iter_rows():
        for c in row:
            v = c.value
            if v is None or c.data_type in ("e", "f") or isinstance(v, (datetime.date, datetime.time, datetime.timedelta)):
                continue
            if isinstance(v, (int, float, str, bool)):
                out[(c.row, c.column)] = decode_escapes(v) if isinstance(v, str) else v
    return out


def short_ranges(texts):
    return sorted(t.split(":")[0] if t.split(":")[0] == t.split(":")[-1] else t for t in texts)


@pytest.mark.skipif(CORPUS is None, reason="corpus not present")
def test_every_corpus_file_loads_as_the_file_says():
    """Every file loads; its literal values, merges, validations, tables and filters agree
    with an independent reader."""
    files = sorted(p for p in CORPUS.iterdir() if p.suffix.lower() in (".xlsx", ".xlsm"))
    assert len(files) > 100
    for path in files:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            vm = quarvid.load_workbook(str(path))
        vm.defined_names()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            wb = openpyxl.load_workbook(path)
        # A workbook in the 1904 date system, and only such a one, says so.
        assert [str(w.message) for w in caught] == (
            [f"{path} uses the 1904 date system: its dates are read as 1900-system serials, 1,462 days earlier "
             "than the application shows them"] if wb.epoch == CALENDAR_MAC_1904 else []), path.name
        for ws in wb.worksheets:
            name = ws.title.lower()
            where = f"{path.name}:{name}"
            expected = plain_values(ws)
            cells = vm.get_sheet(name)
            assert {k: cells.get(k) for k in expected} == expected, where
            assert short_ranges(vm.merged_cells(name)) == sorted(str(r) for r in ws.merged_cells.ranges), where
            assert [(d["validation_type"], short_ranges(d["sqref"])) for d in vm.data_validations(name)] == [
                (d.type or "none", sorted(str(r) for r in d.sqref.ranges)) for d in ws.data_validations.dataValidation], where
            assert sorted((t["display_name"], t["ref"]) for t in vm.tables(name)) == sorted(
                (t.displayName, t.ref) for t in ws.tables.values()), where
            autofilter = vm.autofilter(name)
            assert (short_ranges([autofilter["ref"]])[0] if autofilter else None) == (ws.auto_filter.ref or None), where
            if autofilter:
                assert [c["col_offset"] for c in autofilter["columns"]] == [
                    c.colId for c in ws.auto_filter.filterColumn], where


COPIED_TEXT_ERROR = "shared strings and formulas copied into cells exceed the maximum size (1073741824 bytes)"


def test_copies_of_shared_text_are_bounded(tmp_path):
    """A few bytes of XML may name a long shared string or a long shared formula
    from many cells; the copies are refused past a budget instead of allocated."""
    import random
    rng = random.Random(1)
    block = "".join(rng.choice("abcdefghij") for _ in range(1024))
    long_text = block * 2048  # 2 MiB, compressible well below the ratio limit
    cells = "".join(f'<c r="A{r}" t="s"><v>0</v></c>' for r in range(1, 601))
    strings = minimal_xlsx(tmp_path / "strings.xlsx", extra={
        "xl/sharedStrings.xml": f"<sst><si><t>{long_text}</t></si></sst>",
        "xl/worksheets/sheet1.xml": f"<worksheet><sheetData><row r='1'>{cells}</row></sheetData></worksheet>",
    })
    master = 'LEN("' + block * 1024 + '")+A1'  # 1 MiB
    uses = "".join(f'<row r="{r}"><c r="B{r}"><f t="shared" si="0"/><v>1</v></c></row>' for r in range(2, 1500))
    formulas = minimal_xlsx(tmp_path / "formulas.xlsx", extra={
        "xl/worksheets/sheet1.xml": f'<worksheet><sheetData><row r="1"><c r="B1"><f t="shared" si="0" '
                                    f'ref="B1:B1500">{master}</f><v>1</v></c></row>{uses}</sheetData></worksheet>',
    })
    # An OpenDocument file copies by repeating: spaces within a text, or whole cells.
    spaces = write_zip(tmp_path / "spaces.ods", {"content.xml": content_xml(
        '<table:table><table:table-row>' + cell("string", text='<text:s text:c="4000000000"/>')
        + '</table:table-row></table:table>')})
    repeated = write_zip(tmp_path / "repeated.ods", {"content.xml": content_xml(
        '<table:table><table:table-row table:number-rows-repeated="600">'
        + cell("string", text="x" * 200, extra=' table:number-columns-repeated="16384"')
        + '</table:table-row></table:table>')})
    ods_error = ("OpenDocument cell texts exceed the maximum size (1073741824 bytes) with their {} written out")
    for path, message in [
        (strings, COPIED_TEXT_ERROR),
        (formulas, COPIED_TEXT_ERROR),
        (spaces, ods_error.format("repeated spaces (text:s elements)")),
        (repeated, ods_error.format("repeated cells (number-columns-repeated, number-rows-repeated)")),
    ]:
        with pytest.raises(OSError) as info:
            quarvid.load_workbook(path)
        assert info.value.strerror == message, path


def test_loaded_formulas_recalculate(tmp_path):
    """Formula texts load as written (shared formulas moved to each cell, future-function
    prefixes dropped) with their cached values; recalculation then uses them."""
    sheet = (
        '<worksheet><sheetData>'
        '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*10</f><v>10</v></c>'
        '<c r="C1"><f>_xlfn.SUM($A$1:A3)</f><v>6</v></c></row>'
        '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>20</v></c></row>'
        '<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/><v>30</v></c></row>'
        '</sheetData></worksheet>')
    vm = quarvid.load_workbook(minimal_xlsx(tmp_path / "f.xlsx", extra={"xl/worksheets/sheet1.xml": sheet}))
    assert [vm.get_cell(r, 2) for r in (1, 2, 3)] == [10, 20, 30]  # cached values, nothing recalculated
    vm.set_range("A1:A3", [[5], [6], [7]])
    vm.recalculate()
    assert [vm.get_cell(r, 2) for r in (1, 2, 3)] == [50, 60, 70]
    assert vm.get_cell(1, 3) == 18
