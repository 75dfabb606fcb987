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


def content_xml(body):
    return ('<?xml version="1.0"?><office:document-content '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">'
            '<office:body><office:spreadsheet>' + body + '</office:spreadsheet></office:body>'
            '</office:document-content>')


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
        + '</table:table-row>'
        '<table:table-row table:number-rows-repeated="4294967295">'
        '<table:table-cell table:number-columns-repeated="99999999"/></table:table-row>'
        '</table:table><table:table/><table:table/>')
    vm = quarvid.load_workbook(write_zip(tmp_path / "c.ODS", {"content.xml": content_xml(body)}))
    assert vm.sheet_names() == ["mixed case", "sheet1"]
    cells = vm.get_sheet("mixed case")
    assert cells == {
        **{(r, c): 1 for r in (1, 2, 3) for c in (1, 2)}, (1, 3): "x", (2, 3): "x", (3, 3): "x",
        (4, 1): 2.5, (4, 2): "a b\tc\nd", (4, 3): False, (4, 4): 45306.25, (4, 5): 0.25,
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
        (str(tmp_path / "book.xls"), "unsupported file format: " + str(tmp_path / "book.xls")),
        ("ods", "unsupported file format: ods"),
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
    spaces = write_zip(tmp_path / "spaces.ods", {"content.xml": content_xml(
        '<table:table><table:table-row>' + cell("string", text='<text:s text:c="4000000000"/>')
        + '</table:table-row></table:table>')})
    for path in (strings, formulas, spaces):
        with pytest.raises(OSError) as info:
            quarvid.load_workbook(path)
        assert info.value.strerror == COPIED_TEXT_ERROR, path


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
