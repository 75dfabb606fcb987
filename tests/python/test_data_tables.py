"""Data tables (what-if tables) as files write them: an f element of kind
"dataTable" on the first cell of the result range, naming the input cells,
with values only in the range. A load and a save keep each table exactly;
edits move its range whole, refuse to cut through it or to change part of
it, and its input cells follow as references do; recalculation leaves the
values of its range."""
import re
import zipfile

import pytest

import quarvid
from test_array_formulas import saved, vba
from test_interop import needs_soffice, read_csv, soffice_convert
from test_package_variants import package_parts, write_package

SHEET1 = "xl/worksheets/sheet1.xml"


def cell(ref, value):
    return f'<c r="{ref}"><v>{value}</v></c>'


def formula(ref, text, value):
    return f'<c r="{ref}"><f>{text}</f><v>{value}</v></c>'


def table(ref, value, attrs):
    return f'<c r="{ref}"><f t="dataTable" {attrs}/><v>{value}</v></c>'


# Data!A1 and B1 are the input cells. B3 (=A1*10) heads a one-input table
# whose values go down A4:A6 into A1, its results in B4:B6; D8 (=A1*B1) heads
# a two-input table, E8:F8 going into A1 and D9:D10 into B1, its results in
# E9:F10. Every result cell holds the value an application computed.
ROWS = (
    '<row r="1">' + cell("A1", 2) + cell("B1", 3) + '</row>'
    '<row r="3">' + formula("B3", "A1*10", 20) + '</row>'
    '<row r="4">' + cell("A4", 1) + table("B4", 10, 'ref="B4:B6" dt2D="0" dtr="0" r1="A1"') + '</row>'
    '<row r="5">' + cell("A5", 2) + cell("B5", 20) + '</row>'
    '<row r="6">' + cell("A6", 3) + cell("B6", 30) + '</row>'
    '<row r="8">' + formula("D8", "A1*B1", 6) + cell("E8", 1) + cell("F8", 2) + '</row>'
    '<row r="9">' + cell("D9", 3) + table("E9", 3, 'ref="E9:F10" dt2D="1" dtr="1" r1="A1" r2="B1"')
    + cell("F9", 6) + '</row>'
    '<row r="10">' + cell("D10", 4) + cell("E10", 4) + cell("F10", 8) + '</row>')

ONE = {"ref": "B4:B6", "dt2D": "0", "dtr": "0", "r1": "A1"}
TWO = {"ref": "E9:F10", "dt2D": "1", "dtr": "1", "r1": "A1", "r2": "B1"}
TABLES = {"B4": ONE, "E9": TWO}
VALUES = [[2, 3, None, None, None, None], [None] * 6, [None, 20, None, None, None, None],
          [1, 10, None, None, None, None], [2, 20, None, None, None, None], [3, 30, None, None, None, None],
          [None] * 6, [None, None, None, 6, 1, 2], [None, None, None, 3, 3, 6], [None, None, None, 4, 4, 8]]


def tables_in(path, part=SHEET1):
    """{anchor: attributes} of the data tables of a saved sheet; a table's f
    element must hold no text."""
    with zipfile.ZipFile(path) as z:
        xml = z.read(part).decode()
    out = {}
    for c in re.finditer(r'<c r="([A-Z]+\d+)"[^>]*>(.*?)</c>', xml, re.S):
        f = re.search(r"<f\b([^>]*?)(/>|>(.*?)</f>)", c.group(2), re.S)
        if f is None:
            continue
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', f.group(1)))
        if attrs.pop("t", None) == "dataTable":
            assert not f.group(3), c.group(1)
            out[c.group(1)] = attrs
    return out


@pytest.fixture
def book(tmp_path):
    return write_package(tmp_path / "tables.xlsx", package_parts(ROWS))


def test_load_and_save_keep_data_tables_and_their_values(book, tmp_path):
    vm = quarvid.load_workbook(book)
    assert vm.get_range("A1:F10") == VALUES
    out = saved(vm, tmp_path)
    assert tables_in(out) == TABLES
    assert quarvid.load_workbook(str(out)).get_range("A1:F10") == VALUES


ODD = {
    # (the table's cell elements, the tables saved): an anchor without a
    # value is kept; a table whose range starts elsewhere, that lacks an input
    # cell it needs, or that holds a formula leaves its cells as values.
    "anchor without a value": ('<c r="B4"><f t="dataTable" ref="B4:B5" dt2D="0" dtr="1" r1="A1"/></c>',
                               {"B4": {"ref": "B4:B5", "dt2D": "0", "dtr": "1", "r1": "A1"}}),
    "spelt with an end tag, deleted inputs": (
        '<c r="B4"><f t="dataTable" ref="B4:B5" dt2D="1" dtr="0" del1="1" del2="true" r1="A1" r2="B1"></f>'
        '<v>1</v></c>', {"B4": {"ref": "B4:B5", "dt2D": "1", "dtr": "0", "del1": "1", "del2": "1", "r1": "A1",
                                "r2": "B1"}}),
    "range elsewhere": ('<c r="B4"><f t="dataTable" ref="C4:C5" dt2D="0" dtr="0" r1="A1"/><v>1</v></c>', {}),
    "no input cell": ('<c r="B4"><f t="dataTable" ref="B4:B5" dt2D="0" dtr="0"/><v>1</v></c>', {}),
    "two inputs, one given": ('<c r="B4"><f t="dataTable" ref="B4:B5" dt2D="1" dtr="0" r1="A1"/><v>1</v></c>', {}),
    "a formula inside": ('<c r="B4"><f t="dataTable" ref="B4:B5" dt2D="0" dtr="0" r1="A1"/><v>1</v></c>'
                         '</row><row r="5"><c r="B5"><f>1+1</f><v>2</v></c>', {}),
}


@pytest.mark.parametrize("cells, expected", ODD.values(), ids=ODD.keys())
def test_data_tables_as_read(tmp_path, cells, expected):
    rows = '<row r="1">' + cell("A1", 2) + cell("B1", 3) + '</row><row r="4">' + cells + '</row>'
    vm = quarvid.load_workbook(write_package(tmp_path / "odd.xlsx", package_parts(rows)))
    assert tables_in(saved(vm, tmp_path)) == expected


def moved(changes):
    out = {k: v for k, v in TABLES.items() if k not in changes}
    out.update({k: v for k, v in changes.items() if v is not None})
    return out


GONE = None
# (edit, the tables after it, or the refusal's message)
EDITS = {
    "insert rows above": (lambda vm: vm.insert_rows(1, 2), {
        "B4": GONE, "E9": GONE, "B6": {**ONE, "ref": "B6:B8", "r1": "A3"},
        "E11": {**TWO, "ref": "E11:F12", "r1": "A3", "r2": "B3"}}),
    "insert a row between them": (lambda vm: vm.insert_rows(7), {"E9": GONE, "E10": {**TWO, "ref": "E10:F11"}}),
    "insert a row below": (lambda vm: vm.insert_rows(11), TABLES),
    "insert a row inside": (lambda vm: vm.insert_rows(5),
                            "cannot insert 1 row at row 5: it would change part of the data table in B4:B6"),
    "delete a row inside": (lambda vm: vm.delete_rows(10),
                            "cannot delete 1 row at row 10: it would change part of the data table in E9:F10"),
    "delete rows through a whole table": (lambda vm: vm.delete_rows(4, 3), {
        "B4": GONE, "E9": GONE, "E6": {**TWO, "ref": "E6:F7"}}),
    "delete the inputs' row": (lambda vm: vm.delete_rows(1), {
        "B4": GONE, "E9": GONE, "B3": {**ONE, "ref": "B3:B5", "del1": "1"},
        "E8": {**TWO, "ref": "E8:F9", "del1": "1", "del2": "1"}}),
    "delete a table's column and an input's": (lambda vm: vm.delete_cols(2), {
        "B4": GONE, "E9": GONE, "D9": {**TWO, "ref": "D9:E10", "del2": "1"}}),
    "insert a column inside": (lambda vm: vm.insert_cols(6),
                               "cannot insert 1 column at column F: it would change part of the data table in "
                               "E9:F10"),
    "insert a column before the inputs": (lambda vm: vm.insert_cols(1), {
        "B4": GONE, "E9": GONE, "C4": {**ONE, "ref": "C4:C6", "r1": "B1"},
        "F9": {**TWO, "ref": "F9:G10", "r1": "B1", "r2": "C1"}}),
    "move a whole table": (lambda vm: vm.move_range("D8:F10", rows=2), {"E9": GONE, "E11": {**TWO, "ref": "E11:F12"}}),
    "move an input cell": (lambda vm: vm.move_range("A1", cols=7), {
        "B4": {**ONE, "r1": "H1"}, "E9": {**TWO, "r1": "H1"}}),
    "move a table with its inputs": (lambda vm: vm.move_range("A1:B6", rows=20), {
        "B4": GONE, "B24": {**ONE, "ref": "B24:B26", "r1": "A21"}, "E9": {**TWO, "r1": "A21", "r2": "B21"}}),
    "move part of one": (lambda vm: vm.move_range("E9:E10", cols=3),
                         "cannot move E9:E10: it would change part of the data table in E9:F10"),
    "move onto part of one": (lambda vm: vm.move_range("H1", rows=4, cols=-6),
                              "cannot move H1:H1: it would change part of the data table in B4:B6"),
    "move part of one with part of a range read": (
        lambda vm: (vm.set_cell_formula(12, 1, "=SUM(B5:B6)"), vm.move_range("B4:B5", cols=3)),
        "cannot move B4:B5: it would change part of the data table in B4:B6"),
    "sort rows through one": (lambda vm: vm.sort_range("A4:B6", 1, descending=True),
                              "cannot sort A4:B6: it would change part of the data table in B4:B6"),
    "copy the sheet": (lambda vm: vm.copy_sheet("Data", "Copy"), TABLES),
}


@pytest.mark.parametrize("edit, expected", EDITS.values(), ids=EDITS.keys())
def test_structural_edits_move_data_tables_whole_or_refuse(book, tmp_path, edit, expected):
    vm = quarvid.load_workbook(book)
    if isinstance(expected, str):
        with pytest.raises(ValueError) as info:
            edit(vm)
        assert str(info.value) == expected
        assert vm.get_range("A1:F10") == VALUES
        expected = TABLES  # nothing changed
    else:
        edit(vm)
        expected = moved(expected)
    assert tables_in(saved(vm, tmp_path)) == expected


# (write, the tables after it, or the refusal's message)
WRITES = {
    "set_cell inside": (lambda vm: vm.set_cell(5, 2, 9), "cannot change part of the data table in B4:B6"),
    "set_cell on the anchor": (lambda vm: vm.set_cell(9, 5, 9), "cannot change part of the data table in E9:F10"),
    "set_cell_formula inside": (lambda vm: vm.set_cell_formula(10, 6, "=1"),
                                "cannot change part of the data table in E9:F10"),
    "set_range over part": (lambda vm: vm.set_range("A6:B7", [[1, 2], [3, 4]]),
                            "cannot change part of the data table in B4:B6"),
    "macro write inside": (vba('Range("F10").Value = 1'), "cannot change part of the data table in E9:F10"),
    "set_range over the whole": (lambda vm: vm.set_range("B4:B6", [[7], [8], [9]]), {"B4": GONE}),
    "macro clear of the whole": (vba('Range("E9:F10").Clear'), {"E9": GONE}),
}


@pytest.mark.parametrize("write, expected", WRITES.values(), ids=WRITES.keys())
def test_writes_refuse_to_change_part_of_a_data_table(book, tmp_path, write, expected):
    vm = quarvid.load_workbook(book)
    if isinstance(expected, str):
        with pytest.raises((ValueError, RuntimeError)) as info:
            write(vm)
        assert expected in str(info.value)
        assert vm.get_range("A1:F10") == VALUES
        expected = TABLES
    else:
        write(vm)
        expected = moved(expected)
    assert tables_in(saved(vm, tmp_path)) == expected


def test_recalculation_keeps_the_values_of_data_tables(book, tmp_path):
    vm = quarvid.load_workbook(book)
    vm.set_range("A4:A6", [[4], [5], [6]])
    with pytest.warns(RuntimeWarning, match=r"2 formula cells \(B4, E9\) kept their previous values: "
                                             r"they are data tables, which are not evaluated"):
        vm.recalculate()
    assert vm.get_range("B3:B6") == [[20], [10], [20], [30]]
    assert vm.get_range("E9:F10") == [[3, 6], [4, 8]]
    assert tables_in(saved(vm, tmp_path)) == TABLES


@needs_soffice
def test_libreoffice_keeps_and_computes_the_saved_data_tables(book, tmp_path):
    """The saved file opens as data tables in an application: LibreOffice
    reads each as MULTIPLE.OPERATIONS formulas over the right cells and
    computes them from the values along the table's edges (new ones here,
    which quarvid does not compute), also after edits that moved a table and
    its inputs. (Asked to recalculate on load, as the saved workbook asks,
    LibreOffice leaves such formulas uncomputed until its next recalculation;
    its own file of them, converted again, computes them.)"""
    vm = quarvid.load_workbook(book)
    vm.set_range("A4:A6", [[4], [5], [6]])
    vm.set_range("E8:F8", [[5, 6]])
    plain = saved(vm, tmp_path, "plain.xlsx")
    vm.insert_rows(1)
    vm.move_range("A2:B2", cols=7)
    vm.move_range("D9:F11", cols=1)
    edited = saved(vm, tmp_path, "edited.xlsx")
    ods = soffice_convert([plain, edited], "ods", tmp_path / "ods", tmp_path / "profile")
    with zipfile.ZipFile(ods["edited"]) as z:
        content = z.read("content.xml").decode()
    operations = re.findall(r'table:formula="of:=MULTIPLE\.OPERATIONS\(([^"]*)\)"', content)
    assert operations[0] == "[.B$4];[.$H$2];[.$A5]"
    assert operations[-1] == "[.$E$9];[.$I$2];[.$E11];[.$H$2];[.G$9]"
    assert len(operations) == 3 + 4
    csv = soffice_convert(ods.values(), "csv", tmp_path / "csv", tmp_path / "profile")
    rows = read_csv(csv["plain"])
    assert [r[1] for r in rows[3:6]] == ["40", "50", "60"]
    assert [r[4:6] for r in rows[8:10]] == [["15", "18"], ["20", "24"]]
    rows = read_csv(csv["edited"])
    assert [r[1] for r in rows[4:7]] == ["40", "50", "60"]
    assert [r[5:7] for r in rows[9:11]] == [["15", "18"], ["20", "24"]]
