"""Streaming: StreamReader hands one worksheet's rows over from a worker thread
without loading the workbook; StreamWriter collects rows under a byte budget
and writes a one-sheet workbook on close."""
import gc
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import time
import warnings
import zipfile

import openpyxl
import pytest
import xlsxwriter

import quarvid
from corpus import CORPUS
from file_errors import raises_file_error
from test_interop import csv_text, needs_soffice, read_csv, soffice_convert

WORKBOOK = ('<workbook xmlns:r="r"><sheets>{}</sheets></workbook>')
RELS = '<Relationships>{}</Relationships>'


def package(path, sheets=None, strings=None, extra=None, skip=()):
    """An .xlsx whose sheets are (name, worksheet XML or None for a chart sheet)."""
    sheets = sheets or [("S", "<worksheet><sheetData/></worksheet>")]
    parts, sheet_tags, rels = {}, [], []
    for i, (name, xml) in enumerate(sheets, 1):
        sheet_tags.append(f'<sheet name="{name}" sheetId="{i}" r:id="rId{i}"/>')
        kind, target = ("worksheet", f"worksheets/sheet{i}.xml") if xml is not None else ("chartsheet", f"chartsheets/c{i}.xml")
        rels.append(f'<Relationship Id="rId{i}" Type="http://x/{kind}" Target="{target}"/>')
        parts["xl/" + target] = xml if xml is not None else "<chartsheet/>"
    parts["xl/workbook.xml"] = WORKBOOK.format("".join(sheet_tags))
    parts["xl/_rels/workbook.xml.rels"] = RELS.format("".join(rels))
    if strings is not None:
        parts["xl/sharedStrings.xml"] = "<sst>" + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>"
    parts.update(extra or {})
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            if name not in skip:
                z.writestr(name, data)
    return str(path)


def sheet(rows):
    return f"<worksheet><sheetData>{rows}</sheetData></worksheet>"


def numbered(path, **kwargs):
    return list(quarvid.open_stream(path, include_row_numbers=True, **kwargs))


def test_rows_as_the_loader_reads_them(tmp_path):
    """Each row element becomes (its number, its values from column A); the
    rows and their values are those load_workbook reads from the same part."""
    rows = (
        '<row r="3" spans="1:2"><c r="A3"><v>1</v></c><c r="C3" t="s"><v>0</v></c></row>'
        '<row r="4"><c r="A4" s="4"/></row>'                        # no value: an empty row
        '<row r="5"><c r="B5"><v>1.0</v></c><c r="C5"><v>1.5</v></c><c r="D5"><v>1e20</v></c>'
        '<c r="E5"><v>abc</v></c><c r="F5" t="b"><v>1</v></c><c r="G5" t="e"><v>#N/A</v></c></row>'
        '<row r="6"><c r="A6" t="str"><f>A5</f><v>cached</v></c><c r="B6" t="inlineStr"><is><t>a</t><t>b</t></is></c>'
        '<c r="C6"><v>abc</v></c></row>'                            # a number that does not read: no value
        '<row r="7"/>'
        '<row><c r="B8"><v>8</v></c></row>'                        # no r: the row after the previous one
        '<row\tr="9"><c r="A9"><v>9</v></c></row>'                  # white space after the name
        '<row r="10"><c><v>1</v></c><c><v>2</v></c><c r="D10"><v>4</v></c><c><v>5</v></c></row>'
    )
    path = package(tmp_path / "a.xlsx", [("S", sheet(rows))], strings=["x"])
    err = quarvid.ExcelError("#N/A")
    expected = [
        (3, [1, None, "x"]),
        (4, []),
        (5, [None, 1, 1.5, 1e20, None, True, err]),
        (6, ["cached", "ab"]),
        (7, []),
        (8, [None, 8]),
        (9, [9]),
        (10, [1, 2, None, 4, 5]),
    ]
    got = numbered(path)
    assert got == expected
    assert isinstance(got[2][1][1], int) and isinstance(got[2][1][3], float)
    loaded = quarvid.load_workbook(path).get_sheet("s")
    streamed = {(n, c): v for n, values in got for c, v in enumerate(values, 1) if v is not None}
    assert streamed == loaded
    assert list(quarvid.open_stream(path))[0] == [1, None, "x"]


def test_prefixed_parts_and_odd_rows(tmp_path):
    """A worksheet written with a namespace prefix streams like any other; a
    cell's row part is ignored (every cell of a row element lands in it); a
    package without shared strings gives its string cells no value."""
    prefixed = ('<x:worksheet xmlns:x="main"><x:sheetData><x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c></x:row>'
                '<x:row r="2"><x:c r="B2" t="s"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>')
    assert numbered(package(tmp_path / "p.xlsx", [("S", prefixed)], strings=["s"])) == [(1, [1]), (2, [None, "s"])]
    moved = sheet('<row r="4"><c r="B9"><v>2</v></c></row>')
    assert numbered(package(tmp_path / "m.xlsx", [("S", moved)])) == [(4, [None, 2])]
    strings = sheet('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2</v></c></row>')
    assert numbered(package(tmp_path / "n.xlsx", [("S", strings)])) == [(1, [None, 2])]
    # Elements around the rows, comments and CDATA are passed over or read as the loader does.
    around = ('<worksheet><sheetPr/><cols><col min="1" max="1" width="9" customWidth="1"/></cols><sheetData>'
              '<!-- <row r="99"/> --><row r="1"><c r="A1" t="str"><v><![CDATA[a</row>b]]></v></c></row>'
              '</sheetData><mergeCells><mergeCell ref="A1:B1"/></mergeCells></worksheet>')
    assert numbered(package(tmp_path / "c.xlsx", [("S", around)])) == [(1, ["a</row>b"])]


def test_sheet_choice(tmp_path):
    path = package(tmp_path / "s.xlsx", [
        ("Chart", None),
        ("Data", sheet('<row r="1"><c r="A1"><v>1</v></c></row>')),
        ("DATA", sheet('<row r="1"><c r="A1"><v>2</v></c></row>')),
        ("Übersicht", sheet('<row r="1"><c r="A1"><v>3</v></c></row>')),
        ("ЛИСТ1", sheet('<row r="1"><c r="A1"><v>4</v></c></row>')),
    ])
    assert list(quarvid.StreamReader(path)) == [[1]]                 # the first worksheet
    assert list(quarvid.StreamReader(path, sheet="data")) == [[1]]   # the first of two case twins
    # Names match as load_workbook matches them: by the keys sheet_names() gives.
    assert quarvid.load_workbook(path).sheet_names() == ["data", "übersicht", "лист1"]
    for name, values in [("Übersicht", [[3]]), ("übersicht", [[3]]), ("ÜBERSICHT", [[3]]), ("лист1", [[4]])]:
        assert list(quarvid.open_stream(path, name)) == values, name
    with raises_file_error("^unknown sheet: uebersicht$", path):
        quarvid.open_stream(path, sheet="uebersicht")
    with raises_file_error("^sheet 'Chart' is a chart sheet, which has no rows: only worksheets are streamed$", path):
        quarvid.open_stream(path, sheet="chart")
    with raises_file_error("^Workbook has no sheets$"):
        quarvid.open_stream(package(tmp_path / "e.xlsx", [], extra={"xl/workbook.xml": "<workbook/>"}))
    with raises_file_error("^Workbook has no worksheets to stream$"):
        quarvid.open_stream(package(tmp_path / "c.xlsx", [("Chart", None)]))


def test_a_chart_sheet_before_the_first_worksheet(tmp_path):
    """As applications write it: the chart sheet first in the tab order."""
    path = str(tmp_path / "chart_first.xlsx")
    book = xlsxwriter.Workbook(path)
    chartsheet = book.add_chartsheet("Chart1")
    data = book.add_worksheet("Data")
    data.write_column("A1", [1, 2, 3])
    chart = book.add_chart({"type": "line"})
    chart.add_series({"values": "=Data!$A$1:$A$3"})
    chartsheet.set_chart(chart)
    book.close()
    assert list(quarvid.open_stream(path)) == [[1], [2], [3]]
    assert quarvid.load_workbook(path).get_sheet("data") == {(1, 1): 1, (2, 1): 2, (3, 1): 3}
    with raises_file_error("^sheet 'Chart1' is a chart sheet", path):
        quarvid.open_stream(path, sheet="Chart1")
    # Loading tells the chart sheet from a name no sheet bears, as the stream does.
    with pytest.raises(ValueError, match="^sheet 'Chart1' is a chart sheet, which has no cells to load: "
                                         "only worksheets are loaded$"):
        quarvid.load_workbook(path, sheet="chart1")
    with pytest.raises(ValueError, match="^Sheet 'Chart2' not found$"):
        quarvid.load_workbook(path, sheet="Chart2")


@pytest.mark.parametrize("target, part, error", [
    ("/xl/worksheets/sheet2.xml", "xl/worksheets/sheet2.xml", None),
    ("./worksheets//sheet2.xml", "xl/worksheets/sheet2.xml", None),
    ("../x.xml", "x.xml", None),
    ("../../x.xml", None, "worksheet relationship escapes ZIP root: ../../x.xml"),
    ("/", None, "worksheet relationship has an empty target: /"),
])
def test_relationship_targets(tmp_path, target, part, error):
    rels = f'<Relationships><Relationship Id="rId1" Type="http://x/worksheet" Target="{target}"/></Relationships>'
    extra = {"xl/_rels/workbook.xml.rels": rels}
    if part:
        extra[part] = sheet('<row r="1"><c r="A1"><v>7</v></c></row>')
    path = package(tmp_path / "t.xlsx", extra=extra)
    if error:
        with raises_file_error("^" + re.escape(error) + "$", path):
            quarvid.open_stream(path)
    else:
        assert list(quarvid.open_stream(path)) == [[7]]


def test_construction_failures(tmp_path):
    with pytest.raises(ValueError, match="^max_rows must be greater than zero$"):
        quarvid.open_stream(str(tmp_path / "missing.xlsx"), max_rows=0)
    with pytest.raises(OverflowError):
        quarvid.open_stream(str(tmp_path / "missing.xlsx"), max_rows=-1)
    with pytest.raises(TypeError):
        quarvid.open_stream(str(tmp_path / "missing.xlsx"), include_row_numbers=None)
    with pytest.raises(FileNotFoundError) as info:
        quarvid.open_stream(str(tmp_path / "missing.xlsx"))
    assert info.value.filename == str(tmp_path / "missing.xlsx")
    ods = tmp_path / "a.ods"
    with zipfile.ZipFile(ods, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", "<office:document-content/>")
    for name in ("a.ods", "A.ODS", "missing.ods"):
        with raises_file_error(r"^OpenDocument spreadsheets \(\.ods\) are not streamed: load_workbook reads them$",
                               tmp_path / name):
            quarvid.open_stream(str(tmp_path / name))
    (tmp_path / "junk.xlsx").write_bytes(b"not a zip")
    with raises_file_error("^Not a zip archive$", tmp_path / "junk.xlsx"):
        quarvid.StreamReader(str(tmp_path / "junk.xlsx"))
    # A part the relationships name but the archive lacks is found by the worker.
    path = package(tmp_path / "nopart.xlsx", [("S", sheet(""))], skip=["xl/worksheets/sheet1.xml"])
    reader = quarvid.open_stream(path)
    with raises_file_error("^specified file not found in archive$", path):
        next(reader)
    with pytest.raises(StopIteration):
        next(reader)
    assert reader.closed


def test_max_rows_close_and_with_blocks(tmp_path):
    path = package(tmp_path / "f.xlsx", [("S", sheet("".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 6))))])
    reader = quarvid.open_stream(path, max_rows=2)
    assert iter(reader) is reader
    assert next(reader) == [1] and not reader.closed
    assert next(reader) == [2] and reader.closed
    with pytest.raises(StopIteration):
        next(reader)
    reader = quarvid.open_stream(path)
    assert next(reader) == [1]
    assert reader.close() is None and reader.closed
    assert list(reader) == [] and reader.close() is None
    with pytest.raises(KeyError):
        with quarvid.open_stream(path) as r:
            assert r.__enter__() is r
            raise KeyError("x")
    assert r.closed
    reader = quarvid.open_stream(path)
    assert reader.__exit__(None, None, None) is False and reader.closed


def test_the_stream_never_ends_short_silently(tmp_path):
    """A part cut inside a row, a row that is not UTF-8, a row whose end tag
    never comes, and a corrupt compressed part: the rows before are delivered,
    then an OSError names the problem, then the iteration ends."""
    good = '<row r="1"><c r="A1"><v>1</v></c></row>'
    cases = [
        ("<worksheet><sheetData>" + good + '<row r="2"><c r="A2"><v>2</v>', "worksheet part ends inside worksheet row 2"),
        (sheet(good + '<row r="2"><c r="A2" t="str"><v>\xff</v></c></row>'), "worksheet row 2 is not valid UTF-8"),
        (sheet(good + '<row r="2"><c r="A2"><v>2</v></c><row r="3"></row>'), "worksheet row 2 has no end tag"),
        (sheet(good + '<row r="2"><c r="A2"><v>2</v></c>'), "worksheet row 2 has no end tag"),
        (sheet(good + '<row r="x"/>'), "worksheet row number does not read: x"),
        (sheet(good + '<row r="2"><c r="XFE2"><v>2</v></c></row>'), "worksheet row 2 has a cell beyond the last column (16384)"),
    ]
    for i, (xml, message) in enumerate(cases):
        data = xml.encode("latin-1") if "\xff" in xml else xml.encode()
        reader = quarvid.open_stream(package(tmp_path / f"c{i}.xlsx", [("S", data)]))
        assert next(reader) == [1], message
        with raises_file_error("^" + re.escape(message) + "$"):
            next(reader)
        assert list(reader) == [] and reader.closed
    # Deflate data cut short inside the archive (the directory still declares the full size).
    big = sheet("".join(f'<row r="{r}"><c r="A{r}"><v>{r * 7919 % 10007}</v></c></row>' for r in range(1, 20001)))
    path = package(tmp_path / "cut.xlsx", [("S", big)])
    raw = bytearray(pathlib.Path(path).read_bytes())
    with zipfile.ZipFile(path) as z:
        info_ = z.getinfo("xl/worksheets/sheet1.xml")
    start = info_.header_offset + 30 + len(info_.filename) + len(info_.extra)
    middle = start + info_.compress_size // 2
    raw[middle:middle + 64] = bytes(64)
    pathlib.Path(path).write_bytes(bytes(raw))
    reader = quarvid.open_stream(path)
    rows = 0
    with pytest.raises(OSError):
        for _ in reader:
            rows += 1
    assert 0 < rows < 20000
    assert list(reader) == []


def big_package(tmp_path, rows=30000, strings=None):
    body = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="inlineStr"><is><t>row {r}</t></is></c></row>'
                   for r in range(1, rows + 1))
    return package(tmp_path / "big.xlsx", [("S", sheet(body))], strings=strings)


def open_descriptors_to(path):
    found = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == path:
                found += 1
        except OSError:
            pass
    return found


def wait_until(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
def test_closing_or_dropping_a_reader_stops_its_worker(tmp_path):
    """The worker, waiting on a full channel, ends as soon as the reader is
    closed or freed, and lets go of the file."""
    path = big_package(tmp_path)
    for how in ("close", "drop"):
        reader = quarvid.open_stream(path)
        assert next(reader) == [1, "row 1"]
        assert wait_until(lambda: open_descriptors_to(path) == 1)  # the worker holds it, waiting
        if how == "close":
            reader.close()
        else:
            del reader
            gc.collect()
        assert wait_until(lambda: open_descriptors_to(path) == 0), how


def test_interpreter_exit_with_readers_open(tmp_path):
    """Readers left open (one waiting on a full channel, one whose worker is
    still reading its shared strings) do not disturb the interpreter's exit."""
    path = big_package(tmp_path, rows=60000, strings=[f"text {i}" for i in range(300000)])
    script = textwrap.dedent(f"""
        import quarvid
        waiting = quarvid.open_stream({path!r})
        next(waiting)
        busy = [quarvid.open_stream({path!r}) for _ in range(4)]
        held = quarvid.open_stream({path!r})
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for _ in range(5):
        result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60, env=env)
        assert (result.returncode, result.stderr) == (0, "")


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")
def test_rows_read_ahead_stay_small_when_elements_are_short_but_rows_long(tmp_path):
    """One cell in the last column makes a row of 16,384 values from a few
    bytes of XML: the rows waiting for Python are bounded by their values,
    not only by their count or their XML."""
    rows = "".join(f'<row r="{r}"><c r="XFD{r}"><v>{r}</v></c></row>' for r in range(1, 3501))
    path = package(tmp_path / "wide.xlsx", [("S", sheet(rows))])
    script = textwrap.dedent(f"""
        import time, quarvid
        def rss(key):
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) for line in f if line.startswith(key))
        base = rss("VmRSS:")
        reader = quarvid.open_stream({path!r})
        assert len(next(reader)) == 16384
        time.sleep(0.5)  # the worker fills the channel meanwhile
        assert sum(1 for _ in reader) == 3499
        print((rss("VmHWM:") - base) // 1024)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=env)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) < 100  # MiB above the interpreter; unbounded batches took over 700


def test_streaming_a_sheet_with_many_rows(tmp_path):
    path = big_package(tmp_path, rows=30000)
    got = numbered(path)
    assert len(got) == 30000
    assert got[-1] == (30000, [30000, "row 30000"])
    assert all(n == values[0] for n, values in got)



@pytest.mark.skipif(CORPUS is None, reason="corpus not present")
@pytest.mark.filterwarnings("ignore:.*uses the 1904 date system:RuntimeWarning")  # see test_date1904.py
def test_every_corpus_sheet_streams_the_rows_the_loader_reads():
    files = sorted(p for p in CORPUS.iterdir() if p.suffix.lower() in (".xlsx", ".xlsm"))
    assert len(files) > 100
    sheets = 0
    for path in files:
        vm = quarvid.load_workbook(str(path))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            wb = openpyxl.load_workbook(path, read_only=True)
        names = [ws.title for ws in wb.worksheets]
        wb.close()
        for name in names:
            streamed = {}
            for n, values in quarvid.open_stream(str(path), sheet=name, include_row_numbers=True):
                streamed.update({(n, c): v for c, v in enumerate(values, 1) if v is not None})
            assert streamed == vm.get_sheet(name.lower()), f"{path.name}:{name}"
            sheets += 1
    assert sheets > 400


# ---- the writer ------------------------------------------------------------

def test_writer_budget_bounds_memory_not_the_sheet(tmp_path):
    """pending_bytes is the sheet XML held in memory: rows are written out
    before it would pass the budget, so a small budget takes any number of
    rows. Only a row whose XML alone is larger than the budget is refused,
    and the writer stays as it was."""
    for name in ("o.xlsx", "o.ods"):
        path = tmp_path / name
        w = quarvid.create_stream(str(path), max_pending_bytes=300)
        assert (w.max_pending_bytes, w.pending_bytes) == (300, 0)
        w.append([1, 2])
        assert 0 < w.pending_bytes <= 300
        for r in range(2, 3001):
            w.append([r, f"text {r}"])
            assert w.pending_bytes <= 300
        held = w.pending_bytes
        with pytest.raises(MemoryError, match="^stream writer pending rows exceed the limit of 300 bytes$"):
            w.append(["x" * 300])
        assert (w.row_count, w.pending_bytes) == (3000, held)
        assert not path.exists()
        w.close()
        back = quarvid.load_workbook(str(path)).get_sheet("sheet1")
        assert back == {(1, 1): 1, (1, 2): 2, **{(r, c): v for r in range(2, 3001)
                                                  for c, v in ((1, r), (2, f"text {r}"))}}
    assert quarvid.create_stream(str(path)).max_pending_bytes == 67108864


def test_the_default_budget_writes_millions_of_cells_in_flat_memory(tmp_path):
    """Rows no longer wait for close(): with the default budget what is held
    stays at a batch or two of XML however many cells are written."""
    path = tmp_path / "many.xlsx"
    w = quarvid.create_stream(str(path))
    row = [1, 2.5, "text", True, None, 6, 7, 8, 9, 10]
    held = 0
    for r in range(150_000):
        w.append(row)
        if r % 1000 == 0:
            held = max(held, w.pending_bytes)
    assert 0 < held <= 2 << 20
    assert list(tmp_path.iterdir()) == []  # the rows written out are in a file without a name
    w.close()
    n = 0
    for n, values in quarvid.open_stream(str(path), include_row_numbers=True):
        pass
    assert (n, values) == (150_000, row)


def test_rows_beyond_the_sheet_are_refused_and_the_rows_before_kept(tmp_path):
    path = tmp_path / "edge.xlsx"
    w = quarvid.create_stream(str(path))
    w.append([1])
    # Refused as Vm.append_row refuses it, reading one value past the last
    # column at most: an endless iterable is refused too.
    read = []

    def endless():
        while True:
            read.append(None)
            yield 0
    for values in ([0] * 16385, range(10**12), endless()):
        with pytest.raises(ValueError) as info:
            w.append(values)
        assert str(info.value) == "append: values hold more than 16384 items; a sheet has 16384 columns"
        assert info.value.__notes__ == ["while processing 'values'"]
    assert len(read) == 16385 and w.row_count == 1
    w.append(range(16384))
    for _ in range(1048573):
        w.append([None])
    w.append(["last"])
    assert w.row_count == 1048576
    with pytest.raises(ValueError, match="^stream writer is full: a sheet has 1048576 rows$"):
        w.append([1])
    w.close()
    vm = quarvid.load_workbook(str(path))
    assert (vm.max_row(), vm.max_column()) == (1048576, 16384)
    assert vm.get_cell(1, 1) == 1 and vm.get_cell(2, 16384) == 16383 and vm.get_cell(1048576, 1) == "last"


def test_the_target_is_written_whole_or_not_at_all(tmp_path):
    """Rows written out go to a file without a name beside the target; the
    target is replaced only by a close that succeeds. A writer freed before
    its close, or a close that fails, leaves the folder as it was."""
    target = tmp_path / "o.xlsx"
    target.write_bytes(b"old")

    def fill(w):
        for r in range(5000):
            w.append([r, "x" * 20])
        return w

    w = fill(quarvid.create_stream(str(target), max_pending_bytes=4096))
    assert list(tmp_path.iterdir()) == [target] and target.read_bytes() == b"old"
    del w
    gc.collect()
    assert list(tmp_path.iterdir()) == [target] and target.read_bytes() == b"old"
    folder = tmp_path / "d.xlsx"
    folder.mkdir()
    w = fill(quarvid.create_stream(str(folder), max_pending_bytes=4096))
    with pytest.raises(IsADirectoryError) as info:
        w.close()
    assert info.value.filename == str(folder)
    assert sorted(tmp_path.iterdir()) == [folder, target] and list(folder.iterdir()) == []
    assert not w.closed and w.row_count == 5000


def test_rows_that_cannot_be_written_out_stay_with_the_writer(tmp_path):
    """When the rows held fill the budget they must be written out beside the
    target; if that fails (here, no such folder yet) the append raises the
    OSError, the row is not taken, and once the folder exists the writer
    goes on with every row it had."""
    path = tmp_path / "later" / "o.xlsx"
    w = quarvid.create_stream(str(path), max_pending_bytes=100)
    taken = 0
    with pytest.raises(FileNotFoundError) as info:
        for r in range(1, 100):
            w.append([r])
            taken = r
    assert info.value.filename == str(path)
    assert 0 < taken < 10 and w.row_count == taken and not w.closed
    (tmp_path / "later").mkdir()
    for r in range(taken + 1, 101):
        w.append([r])
    w.close()
    assert list(quarvid.open_stream(str(path))) == [[r] for r in range(1, 101)]


@needs_soffice
def test_libreoffice_opens_streamed_files(tmp_path):
    """Both formats, written out in many batches (a small budget), open in
    LibreOffice with every value where it belongs."""
    rows = [[r, r + 0.25, f"t<{r}>&", r % 2 == 0, None, "", quarvid.ExcelError("#N/A"), "  edge  "]
            for r in range(1, 3001)]
    expected = [[csv_text(v if not isinstance(v, quarvid.ExcelError) else str(v)) for v in row] for row in rows]
    files = []
    for name in ("x.xlsx", "o.ods"):
        path = tmp_path / name
        with quarvid.create_stream(str(path), max_pending_bytes=2000) as w:
            for row in rows:
                w.append(row)
        files.append(path)
    out = soffice_convert(files, "csv", tmp_path / "csv", tmp_path / "profile")
    for path in files:
        assert read_csv(out[path.stem]) == expected, path.name


def test_writer_rows_and_refusals(tmp_path):
    path = tmp_path / "o.xlsx"
    w = quarvid.create_stream(str(path))
    assert not path.exists()
    with pytest.raises(ValueError, match="^row must not be empty$"):
        w.append([])
    with pytest.raises(TypeError) as info:
        w.append(5)
    assert info.value.__notes__ == ["while processing 'values'"]
    with pytest.raises(TypeError) as info:
        w.append([1, object()])
    assert (str(info.value), info.value.__notes__) == ("Unsupported cell value type: object",
                                                       ["while processing 'values'"])
    with pytest.raises(ZeroDivisionError):
        w.append(1 / x for x in (1, 0))

    def reentrant():
        yield w.row_count
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        w.append(reentrant())
    assert w.row_count == 0 and w.pending_bytes == 0
    w.append(["a", "b"])
    w.append((x for x in [1, None, quarvid.ExcelError("#DIV/0!"), True, 2.5]))
    w.append([None, "z", "", " padded ", "a\x01<&>_x0041_"])
    assert w.row_count == 3 and not path.exists()
    assert w.close() is None
    assert w.closed and w.row_count == 0 and w.pending_bytes == 0 and w.close() is None
    with pytest.raises(ValueError, match="^stream writer is closed$"):
        w.append([1])
    texts = [None, "z", "", " padded ", "a\x01<&>_x0041_"]  # every text reads back as itself
    expected = [["a", "b"], [1, None, quarvid.ExcelError("#DIV/0!"), True, 2.5], texts]
    assert list(quarvid.open_stream(str(path))) == expected
    assert quarvid.load_workbook(str(path)).get_range("A3:E3") == [texts]
    wb = openpyxl.load_workbook(path)
    assert wb.active.cell(2, 5).value == 2.5 and wb.active.cell(3, 1).value is None


def test_writer_construction_and_formats(tmp_path):
    with pytest.raises(ValueError, match="^max_pending_bytes must be greater than zero$"):
        quarvid.create_stream("out.xlsx", max_pending_bytes=0)
    with pytest.raises(OverflowError):
        quarvid.StreamWriter("out.xlsx", max_pending_bytes=-1)
    ods = tmp_path / "o.ODS"
    with pytest.raises(KeyError):
        with quarvid.create_stream(str(ods)) as w:
            assert w.__enter__() is w
            w.append([1, "x"])
            raise KeyError("x")
    assert w.closed
    with zipfile.ZipFile(ods) as z:
        assert z.read("mimetype") == b"application/vnd.oasis.opendocument.spreadsheet"
    assert quarvid.load_workbook(str(ods)).get_sheet("sheet1") == {(1, 1): 1, (1, 2): "x"}
    dropped = tmp_path / "dropped.xlsx"
    w = quarvid.create_stream(str(dropped))
    w.append([1])
    del w
    gc.collect()
    assert not dropped.exists()


def test_a_writer_without_rows_writes_an_empty_sheet(tmp_path):
    for name in ("e.xlsx", "e.ods", "e.xlsm"):
        with quarvid.create_stream(str(tmp_path / name)):
            pass
        vm = quarvid.load_workbook(str(tmp_path / name))
        assert vm.sheet_names() == ["sheet1"] and vm.get_sheet("sheet1") == {}
    assert list(quarvid.open_stream(str(tmp_path / "e.xlsx"))) == []


def test_a_failed_close_keeps_the_rows(tmp_path):
    """Closing into a folder that does not exist fails with OSError and keeps
    the writer open with its rows, so a later close writes them all."""
    path = tmp_path / "later" / "o.xlsx"
    w = quarvid.create_stream(str(path))
    w.append([1, "a"])
    held = w.pending_bytes
    with pytest.raises(OSError):
        w.close()
    assert not w.closed and w.row_count == 1 and w.pending_bytes == held
    w.append([2])
    with pytest.raises(OSError):
        w.__exit__(None, None, None)
    (tmp_path / "later").mkdir()
    w.close()
    assert w.closed
    assert list(quarvid.open_stream(str(path))) == [[1, "a"], [2]]
