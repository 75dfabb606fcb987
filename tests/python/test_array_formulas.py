"""Array formulas and shared formulas as files write them: a load and a save
keep every formula of the kind it was (an array formula with its range, the
users of a shared formula spelt either way, a shared formula whose first
formula cannot be read as the group it was); edits move an array formula's
range whole, refuse to cut through one or to change part of one (or of an
unreadable shared formula), and recalculation leaves the values an array
formula holds."""
import html
import re
import warnings
import zipfile

import openpyxl
import pytest

import quarvid
from corpus import corpus_files
from test_interop import needs_soffice, read_csv, soffice_convert
from test_package_variants import package_parts, write_package

SHEET1 = "xl/worksheets/sheet1.xml"


def formulas_in(xml):
    """{cell: (kind, ref, text, cm)} of every cell holding a formula element
    with a text, or using a shared formula (kind "shared", text "")."""
    out = {}
    for cell in re.finditer(r"<c\b([^>]*?)(?:/>|>(.*?)</c>)", xml, re.S):
        attrs, body = cell.group(1), cell.group(2) or ""
        f = re.search(r"<f\b([^>]*?)(?:/>|>(.*?)</f>)", body, re.S)
        if not f:
            continue
        fattrs = dict(re.findall(r'(\w+)="([^"]*)"', f.group(1)))
        text = html.unescape(f.group(2) or "")
        if not text and fattrs.get("t") != "shared":
            continue
        r = re.search(r'\br="([A-Z]+\d+)"', attrs).group(1)
        cm = re.search(r'\bcm="(\d+)"', attrs)
        out[r] = (fattrs.get("t", "normal"), fattrs.get("ref"), text, cm.group(1) if cm else None)
    return out


def part_formulas(path, part=SHEET1):
    with zipfile.ZipFile(path) as z:
        return formulas_in(z.read(part).decode())


def arrays_in(path, part=SHEET1):
    """{anchor: (ref, text)} of the array formulas of a saved sheet."""
    return {cell: (ref, text) for cell, (kind, ref, text, _) in part_formulas(path, part).items() if kind == "array"}


# ---- shared formulas spelt with an end tag ---------------------------------------------

@pytest.mark.parametrize("use", ['<f t="shared" si="0"/>', '<f t="shared" si="0"></f>'])
def test_shared_formula_users_read_alike_in_either_spelling(tmp_path, use):
    rows = "".join(
        f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}">'
        + ('<f t="shared" ref="B1:B4" si="0">A1*10</f>' if r == 1 else use) + f"<v>{r * 10}</v></c></row>"
        for r in range(1, 5))
    src = write_package(tmp_path / "shared.xlsx", package_parts(rows))
    vm = quarvid.load_workbook(src)
    vm.insert_rows(1, 2)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out)["Data"]
    assert [ws.cell(r, 2).value for r in range(3, 7)] == [f"=A{r}*10" for r in range(3, 7)]


# ---- every formula of the corpus keeps its kind ------------------------------------------

@pytest.mark.skipif(not corpus_files(), reason="corpus not present")
def test_every_corpus_formula_keeps_its_kind_and_range(tmp_path):
    """Each corpus workbook loaded and saved without an edit: every cell that held a
    formula holds the same one, of the same kind; array formulas keep their range and
    the dynamic-array mark of their cell."""
    seen_arrays = 0
    for src in corpus_files():
        out = tmp_path / src.name
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # one corpus file uses the 1904 date system
            quarvid.load_workbook(str(src)).save_workbook(str(out))
        with zipfile.ZipFile(src) as z:
            sheets = [n for n in z.namelist() if re.fullmatch(r"xl/worksheets/sheet\d+\.xml", n)]
            before = {n: formulas_in(z.read(n).decode()) for n in sheets}
        for part, source in before.items():
            if not source:
                continue
            saved = part_formulas(out, part)
            for cell, (kind, ref, text, cm) in source.items():
                where = f"{src.name}:{part}:{cell}"
                assert cell in saved, where
                got = saved[cell]
                if kind == "array":
                    seen_arrays += 1
                    assert got == (kind, ref, text, cm), where
                elif kind == "shared" and not text:
                    assert got[0] == "normal" and got[2], where  # expanded: checked against its master below
                else:
                    assert got[:3] == ("normal", None, text), where
    assert seen_arrays >= 4


# ---- array formulas: load, save, edits ---------------------------------------------------

# Data!A1 holds a single-cell array formula, E1:E3 one over three cells, G1:H2
# one over two columns; every cell of them holds the value the file gives.
ROWS = (
    '<row r="1"><c r="A1"><f t="array" ref="A1">SUM(B1:B3*C1:C3)</f><v>140</v></c><c r="B1"><v>1</v></c>'
    '<c r="C1"><v>10</v></c><c r="E1"><f t="array" ref="E1:E3">B1:B3*2</f><v>2</v></c>'
    '<c r="G1"><f t="array" ref="G1:H2">B1:C2*3</f><v>3</v></c><c r="H1"><v>30</v></c></row>'
    '<row r="2"><c r="B2"><v>2</v></c><c r="C2"><v>20</v></c><c r="E2"><v>4</v></c>'
    '<c r="G2"><v>6</v></c><c r="H2"><v>60</v></c></row>'
    '<row r="3"><c r="B3"><v>3</v></c><c r="C3"><v>30</v></c><c r="E3"><v>6</v></c></row>')
ARRAYS = {"A1": ("A1", "SUM(B1:B3*C1:C3)"), "E1": ("E1:E3", "B1:B3*2"), "G1": ("G1:H2", "B1:C2*3")}


@pytest.fixture
def book(tmp_path):
    return write_package(tmp_path / "arrays.xlsx", package_parts(ROWS))


def saved(vm, tmp_path, name="out.xlsx"):
    out = tmp_path / name
    vm.save_workbook(str(out))
    return out


def test_load_and_save_keep_array_formulas_and_their_values(book, tmp_path):
    vm = quarvid.load_workbook(book)
    out = saved(vm, tmp_path)
    assert arrays_in(out) == ARRAYS
    back = quarvid.load_workbook(str(out))
    assert back.get_range("A1:H3") == [[140, 1, 10, None, 2, None, 3, 30],
                                       [None, 2, 20, None, 4, None, 6, 60],
                                       [None, 3, 30, None, 6, None, None, None]]
    ws = openpyxl.load_workbook(out)["Data"]
    assert ws["E1"].value.ref == "E1:E3" and ws["E1"].value.text == "=B1:B3*2"


UNSOUND = {
    # A range not starting at its cell, one overlapping an earlier one, one
    # holding another formula: plain formulas, as nothing else can hold them.
    "range elsewhere": ('<row r="1"><c r="A1"><f t="array" ref="B1:B2">1+1</f><v>2</v></c></row>',
                        {"A1": ("normal", None, "1+1", None)}),
    "overlapping": ('<row r="1"><c r="B1"><f t="array" ref="B1:C2">1</f><v>1</v></c></row>'
                    '<row r="2"><c r="A2"><f t="array" ref="A2:C2">2</f><v>2</v></c></row>',
                    {"B1": ("array", "B1:C2", "1", None), "A2": ("normal", None, "2", None)}),
    "a formula inside": ('<row r="1"><c r="A1"><f t="array" ref="A1:A2">1</f><v>1</v></c></row>'
                         '<row r="2"><c r="A2"><f>5</f><v>5</v></c></row>',
                         {"A1": ("normal", None, "1", None), "A2": ("normal", None, "5", None)}),
}


@pytest.mark.parametrize("rows, expected", UNSOUND.values(), ids=UNSOUND.keys())
def test_unsound_array_ranges_load_as_plain_formulas(tmp_path, rows, expected):
    vm = quarvid.load_workbook(write_package(tmp_path / "odd.xlsx", package_parts(rows)))
    assert part_formulas(saved(vm, tmp_path)) == expected


def moved(changes):
    out = {k: v for k, v in ARRAYS.items() if k not in changes}
    out.update({k: v for k, v in changes.items() if v is not None})
    return out


GONE = None
# (edit, the arrays after it, or the refusal's message)
EDITS = {
    "insert rows above": (lambda vm: vm.insert_rows(1, 2), {
        "A1": GONE, "E1": GONE, "G1": GONE, "A3": ("A3", "SUM(B3:B5*C3:C5)"), "E3": ("E3:E5", "B3:B5*2"),
        "G3": ("G3:H4", "B3:C4*3")}),
    "insert a row below": (lambda vm: vm.insert_rows(4), ARRAYS),
    "insert a row inside": (lambda vm: vm.insert_rows(2),
                            "cannot insert 1 row at row 2: it would change part of the array formula in E1:E3"),
    "delete a row inside": (lambda vm: vm.delete_rows(3),
                            "cannot delete 1 row at row 3: it would change part of the array formula in E1:E3"),
    "delete every row": (lambda vm: vm.delete_rows(1, 3), {}),
    "insert a column inside": (lambda vm: vm.insert_cols(8),
                               "cannot insert 1 column at column H: it would change part of the array formula in "
                               "G1:H2"),
    "delete a column inside": (lambda vm: vm.delete_cols(7),
                               "cannot delete 1 column at column G: it would change part of the array formula in "
                               "G1:H2"),
    "delete whole columns": (lambda vm: vm.delete_cols(5, 4), {"E1": GONE, "G1": GONE}),
    "insert a column before": (lambda vm: vm.insert_cols(5), {
        "E1": GONE, "G1": GONE, "F1": ("F1:F3", "B1:B3*2"), "H1": ("H1:I2", "B1:C2*3")}),
    "move one whole": (lambda vm: vm.move_range("E1:E3", rows=2), {"E1": GONE, "E3": ("E3:E5", "B1:B3*2")}),
    "move onto itself shifted": (lambda vm: vm.move_range("E1:E3", rows=1), {"E1": GONE, "E2": ("E2:E4", "B1:B3*2")}),
    "move with what it reads": (lambda vm: vm.move_range("A1:E3", rows=5), {
        "A1": GONE, "E1": GONE, "A6": ("A6", "SUM(B6:B8*C6:C8)"), "E6": ("E6:E8", "B6:B8*2"),
        "G1": ("G1:H2", "B6:C7*3")}),
    "move part of one": (lambda vm: vm.move_range("E1:E2", cols=2),
                         "cannot move E1:E2: it would change part of the array formula in E1:E3"),
    "move onto part of one": (lambda vm: vm.move_range("J2", cols=-5),
                              "cannot move J2:J2: it would change part of the array formula in E1:E3"),
    # A1's B1:B3 is cut too; the array is the reason applications give.
    "move part of one with part of a range read": (
        lambda vm: vm.move_range("B1:E2", rows=10),
        "cannot move B1:E2: it would change part of the array formula in E1:E3"),
    "move onto a whole one": (lambda vm: vm.move_range("J1:J3", cols=-5), {"E1": GONE}),
    "sort rows holding a single-cell one": (lambda vm: vm.sort_range("A1:C3", 2, descending=True), {
        "A1": GONE, "A3": ("A3", "SUM(B3:B5*C3:C5)")}),
    "sort rows through one": (lambda vm: vm.sort_range("B1:E3", 2, descending=True),
                              "cannot sort B1:E3: it would change part of the array formula in E1:E3"),
    "remove a table column moving one": (
        lambda vm: (vm.create_table("G1:H2", name="T"), vm.edit_table("T", remove_columns=["3"])),
        "cannot remove columns of table 'T': the cells it would move hold part of the array formula in G1:H2"),
    # The table's last column: nothing moves, its cells would be deleted.
    "remove a table's last column holding one whole": (
        lambda vm: (vm.set_cell(1, 4, "D"), vm.create_table("C1:E3", name="T"),
                    vm.edit_table("T", remove_columns=["2"])),
        "cannot remove columns of table 'T': the cells it would delete hold the array formula in E1:E3, which "
        "removing a table column does not delete: clear its cells first"),
    "remove a table's last column holding part of one": (
        lambda vm: (vm.set_cell(1, 4, "D"), vm.create_table("C1:E2", name="T"),
                    vm.edit_table("T", remove_columns=["2"])),
        "cannot remove columns of table 'T': the cells it would delete hold part of the array formula in E1:E3"),
}


@pytest.mark.parametrize("edit, expected", EDITS.values(), ids=EDITS.keys())
def test_structural_edits_move_array_ranges_whole_or_refuse(book, tmp_path, edit, expected):
    vm = quarvid.load_workbook(book)
    if isinstance(expected, str):
        with pytest.raises(ValueError) as info:
            edit(vm)
        assert str(info.value) == expected
        expected = ARRAYS  # nothing changed
    else:
        edit(vm)
        expected = moved(expected) if expected else {}
    assert arrays_in(saved(vm, tmp_path)) == expected


def test_a_copied_sheet_keeps_its_array_formulas(book, tmp_path):
    vm = quarvid.load_workbook(book)
    vm.copy_sheet("Data", "Copy")
    vm.set_cell(5, 5, "the source sheet changed")
    out = saved(vm, tmp_path)
    with zipfile.ZipFile(out) as z:
        parts = sorted(n for n in z.namelist() if n.startswith("xl/worksheets/sheet"))
    assert [arrays_in(out, p) for p in parts] == [ARRAYS, ARRAYS]


def vba(code):
    return lambda vm: vm.run(f"Sub Main()\n{code}\nEnd Sub\n", "Main")


# (write, the arrays after it, or the refusal's message; the written cells' values)
WRITES = {
    "set_cell inside": (lambda vm: vm.set_cell(2, 5, 9), "cannot change part of the array formula in E1:E3"),
    "set_cell on the anchor": (lambda vm: vm.set_cell(1, 5, 9), "cannot change part of the array formula in E1:E3"),
    "set_cell_formula inside": (lambda vm: vm.set_cell_formula(3, 5, "=1"),
                                "cannot change part of the array formula in E1:E3"),
    "set_range over part": (lambda vm: vm.set_range("D2:E2", [[1, 2]]),
                            "cannot change part of the array formula in E1:E3"),
    "set_range over the whole": (lambda vm: vm.set_range("D1:E3", [[0, 7], [0, 8], [0, 9]]), {"E1": GONE}),
    "set_cell over a single-cell one": (lambda vm: vm.set_cell(1, 1, 5), {"A1": GONE}),
    "set_cell_formula over a single-cell one": (lambda vm: vm.set_cell_formula(1, 1, "=B1+C1"), {"A1": GONE}),
    "set_cell_formula_batch inside": (lambda vm: vm.set_cell_formula_batch({(1, 1): "=B1+C1", (3, 5): "=1"}),
                                      "cannot change part of the array formula in E1:E3"),
    # The single-cell array replaced first comes back when a later entry is refused.
    "set_cell_formula_batch refused after a single-cell one": (
        lambda vm: vm.set_cell_formula_batch({(1, 1): "=B1+C1", (4, 1): "=ABS(1,2)"}), "ABS requires 1 argument"),
    "set_cell_formula_batch over a single-cell one": (
        lambda vm: vm.set_cell_formula_batch({(1, 1): "=B1+C1", (4, 1): "=A1"}), {"A1": GONE}),
    "macro write inside": (vba('Range("H2").Value = 1'), "cannot change part of the array formula in G1:H2"),
    "macro clear of the whole": (vba('Range("G1:H2").Clear'), {"G1": GONE}),
}


@pytest.mark.parametrize("write, expected", WRITES.values(), ids=WRITES.keys())
def test_writes_refuse_to_change_part_of_an_array(book, tmp_path, write, expected):
    vm = quarvid.load_workbook(book)
    before = vm.get_range("A1:H3")
    if isinstance(expected, str):
        with pytest.raises((ValueError, RuntimeError)) as info:
            write(vm)
        assert expected in str(info.value)
        assert vm.get_range("A1:H3") == before
        expected = ARRAYS
    else:
        write(vm)
        expected = moved(expected)
    out = saved(vm, tmp_path)
    assert arrays_in(out) == expected
    formulas = part_formulas(out)
    if "A1" not in expected and "A1" in formulas:
        assert formulas["A1"][:3] == ("normal", None, "B1+C1")


def test_recalculation_keeps_the_values_of_array_formulas(book, tmp_path):
    vm = quarvid.load_workbook(book)
    vm.set_cell(1, 2, 100)
    vm.set_cell_formula(2, 10, "=E2+1")
    with pytest.warns(RuntimeWarning, match=r"3 formula cells \(A1, E1, G1\) kept their previous values: "
                                             r"they are array formulas"):
        vm.recalculate()
    assert vm.get_range("A1:H2") == [[140, 100, 10, None, 2, None, 3, 30], [None, 2, 20, None, 4, None, 6, 60]]
    assert vm.get_cell(2, 10) == 5
    assert arrays_in(saved(vm, tmp_path)) == ARRAYS


@needs_soffice
def test_libreoffice_computes_the_saved_array_formulas(book, tmp_path):
    """The saved file computes in an application as the source does: 140 in A1 and
    2, 4, 6 down E1:E3 (a plain formula in A1 would give #VALUE!, and E2:E3 would be
    empty); the same after an edit that moved them."""
    vm = quarvid.load_workbook(book)
    plain = saved(vm, tmp_path, "plain.xlsx")
    vm.set_range("B1:C3", [[2, 10], [3, 20], [4, 30]])
    vm.insert_rows(1)
    vm.move_range("E2:E4", cols=4)
    edited = saved(vm, tmp_path, "edited.xlsx")
    csv = soffice_convert([plain, edited], "csv", tmp_path / "csv", tmp_path / "profile")
    rows = read_csv(csv["plain"])
    assert [rows[0][0]] + [r[4] for r in rows[:3]] == ["140", "2", "4", "6"]
    rows = read_csv(csv["edited"])
    assert [rows[1][0]] + [r[8] for r in rows[1:4]] == ["200", "4", "6", "8"]


# ---- shared formulas whose followers cannot be moved as copied -------------------------

def shared_rows(master, followers, column="B", rows=4, values=None, use='<f t="shared" si="0"/>'):
    """Rows 1..rows: A holds the row number, `column` the shared formula si 0 with
    its master in row 1; `followers` the rows that use it (other rows hold 0),
    each with the element `use`."""
    out = []
    for r in range(1, rows + 1):
        if r == 1:
            f = f'<f t="shared" ref="{column}1:{column}{rows}" si="0">{master}</f>'
        elif r in followers:
            f = use
        else:
            f = ""
        v = "" if values is not None and r in values else f"<v>{r * 7}</v>"
        out.append(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="{column}{r}">{f}{v}</c></row>')
    return "".join(out)


KEPT_AS_READ = ("shared", None, "")
# (rows, the saved formulas of column B as {cell: (kind, ref, text)})
SHARED_LOADS = {
    # A master the reference reader cannot read gives its followers no text:
    # the group is written back as it was read.
    "unreadable master": (shared_rows("SUM(A1", {2, 3, 4}), {
        "B1": ("shared", "B1:B4", "SUM(A1"), "B2": KEPT_AS_READ, "B3": KEPT_AS_READ, "B4": KEPT_AS_READ}),
    "unreadable master, a cell between that does not use it": (shared_rows("SUM(A1", {2, 4}), {
        "B1": ("shared", "B1:B4", "SUM(A1"), "B2": KEPT_AS_READ, "B4": KEPT_AS_READ}),
    "unreadable master, a follower without a value": (shared_rows('"a', {2}, rows=2, values={2}), {
        "B1": ("shared", "B1:B2", '"a'), "B2": KEPT_AS_READ}),
    "unreadable master, followers spelt with an end tag": (
        shared_rows("SUM(A1", {2, 3}, rows=3, use='<f t="shared" si="0"></f>'), {
            "B1": ("shared", "B1:B3", "SUM(A1"), "B2": KEPT_AS_READ, "B3": KEPT_AS_READ}),
    "unreadable master over two columns": (
        '<row r="1"><c r="B1"><f t="shared" ref="B1:C2" si="0">SUM(A1</f><v>1</v></c>'
        '<c r="C1"><f t="shared" si="0"/><v>2</v></c></row>'
        '<row r="2"><c r="B2"><f t="shared" si="0"/><v>3</v></c><c r="C2"><f t="shared" si="0"/><v>4</v></c></row>', {
            "B1": ("shared", "B1:C2", "SUM(A1"), "C1": KEPT_AS_READ, "B2": KEPT_AS_READ, "C2": KEPT_AS_READ}),
    # A reference that would leave the sheet becomes #REF! in that follower, as
    # applications copy it; the rest moves.
    "a cell moved past the last row": (shared_rows("A1048576+A1", {2, 3, 4}), {
        "B1": ("normal", None, "A1048576+A1"), "B2": ("normal", None, "#REF!+A2"),
        "B3": ("normal", None, "#REF!+A3"), "B4": ("normal", None, "#REF!+A4")}),
    "a cell and a whole column moved past the last column": (
        '<row r="1"><c r="XFB1"><f t="shared" ref="XFB1:XFD1" si="0">XFD1+SUM(XFD:XFD)+A1</f><v>1</v></c>'
        '<c r="XFC1"><f t="shared" si="0"/><v>2</v></c><c r="XFD1"><f t="shared" si="0"/><v>3</v></c></row>', {
            "XFB1": ("normal", None, "XFD1+SUM(XFD:XFD)+A1"), "XFC1": ("normal", None, "#REF!+SUM(#REF!)+B1"),
            "XFD1": ("normal", None, "#REF!+SUM(#REF!)+C1")}),
    "a range and a prefixed cell moved past the last row": (
        shared_rows("SUM(A1048575:A1048576)+Data!A1048576+$A$1048576", {2, 3}, rows=3), {
            "B1": ("normal", None, "SUM(A1048575:A1048576)+Data!A1048576+$A$1048576"),
            "B2": ("normal", None, "SUM(#REF!)+Data!#REF!+$A$1048576"),
            "B3": ("normal", None, "SUM(#REF!)+Data!#REF!+$A$1048576")}),
}


@pytest.mark.parametrize("rows, expected", SHARED_LOADS.values(), ids=SHARED_LOADS.keys())
def test_shared_formula_followers_stay_formulas_through_a_load_and_a_save(tmp_path, rows, expected):
    vm = quarvid.load_workbook(write_package(tmp_path / "shared.xlsx", package_parts(rows)))
    before = vm.cells()
    out = saved(vm, tmp_path)
    got = {cell: f[:3] for cell, f in part_formulas(out).items()}
    assert got == expected
    # The cached values stay, and a second load reads the same group back.
    assert vm.cells() == before
    again = quarvid.load_workbook(str(out))
    assert again.cells() == before
    assert {c: f[:3] for c, f in part_formulas(saved(again, tmp_path, "again.xlsx")).items()} == expected


def test_a_follower_holding_a_date_before_1900_stays_a_follower(tmp_path):
    # Such a date is written as its text, having no serial; the follower's
    # formula goes with it all the same.
    rows = ('<row r="1"><c r="B1"><f t="shared" ref="B1:B2" si="0">SUM(A1</f><v>1</v></c></row>'
            '<row r="2"><c r="B2" t="d"><f t="shared" si="0"/><v>1850-06-01</v></c></row>')
    vm = quarvid.load_workbook(write_package(tmp_path / "shared.xlsx", package_parts(rows)))
    formulas = part_formulas(saved(vm, tmp_path))
    assert {c: f[:3] for c, f in formulas.items()} == {"B1": ("shared", "B1:B2", "SUM(A1"), "B2": KEPT_AS_READ}


UNREADABLE_GROUP = ("cannot change part of the shared formula '=SUM(A1' in B1:B4, which cannot be read "
                    "(a '(' is not closed)")
UNREADABLE_TEXT = "the formula '=SUM(A1' in Data!B1 cannot be read: a '(' is not closed"
# (edit, the refusal's message, or None when the edit goes through)
SHARED_GROUP_EDITS = {
    "set_cell over a follower": (lambda vm: vm.set_cell(3, 2, 5), UNREADABLE_GROUP),
    "set_cell_formula over the master": (lambda vm: vm.set_cell_formula(1, 2, "=A1"), UNREADABLE_GROUP),
    "set_range over part": (lambda vm: vm.set_range("A2:B2", [[1, 2]]), UNREADABLE_GROUP),
    "macro write on a follower": (vba('Range("B2").Value = 1'), UNREADABLE_GROUP),
    "insert rows below": (lambda vm: vm.insert_rows(10), "cannot insert 1 row at row 10: " + UNREADABLE_TEXT),
    "delete a column after": (lambda vm: vm.delete_cols(5), "cannot delete 1 column at column E: " + UNREADABLE_TEXT),
    "move a range beside": (lambda vm: vm.move_range("D1:D2", 1, 1), "cannot move D1:D2: " + UNREADABLE_TEXT),
    "sort the rows": (lambda vm: vm.sort_range("A1:B4", 1, descending=True),
                      "cannot sort A1:B4: it would change " + UNREADABLE_GROUP[len("cannot change "):]),
    "set_range over the whole group": (lambda vm: vm.set_range("B1:B4", [[1], [2], [3], [4]]), None),
}


@pytest.mark.parametrize("edit, refusal", SHARED_GROUP_EDITS.values(), ids=SHARED_GROUP_EDITS.keys())
def test_edits_that_would_change_an_unreadable_shared_formula_are_refused(tmp_path, edit, refusal):
    vm = quarvid.load_workbook(write_package(tmp_path / "shared.xlsx", package_parts(shared_rows("SUM(A1", {2, 3, 4}))))
    before = vm.get_range("A1:E4")
    if refusal is None:
        edit(vm)
        assert {c for c, f in part_formulas(saved(vm, tmp_path)).items() if c.startswith("B")} == set()
        return
    with pytest.raises((ValueError, RuntimeError)) as info:
        edit(vm)
    assert str(info.value) == refusal
    assert vm.get_range("A1:E4") == before
    assert part_formulas(saved(vm, tmp_path))["B2"][:3] == KEPT_AS_READ


def test_an_unreadable_shared_formula_keeps_its_values_and_goes_with_a_copied_sheet(tmp_path):
    vm = quarvid.load_workbook(write_package(tmp_path / "shared.xlsx", package_parts(shared_rows("SUM(A1", {2, 4}))))
    with pytest.warns(RuntimeWarning, match=r"3 formula cells \(B1, B2, B4\) kept their previous values: "
                                             r"their syntax is outside"):
        vm.recalculate()
    assert vm.get_range("B1:B4") == [[7], [14], [21], [28]]
    vm.copy_sheet("Data", "Copy")
    out = saved(vm, tmp_path)
    copy = {c: f[:3] for c, f in part_formulas(out, "xl/worksheets/sheet2.xml").items() if c.startswith("B")}
    assert copy == {"B1": ("shared", "B1:B4", "SUM(A1"), "B2": KEPT_AS_READ, "B4": KEPT_AS_READ}


@needs_soffice
def test_libreoffice_reads_every_cell_of_a_saved_shared_group_as_a_formula(tmp_path):
    vm = quarvid.load_workbook(write_package(tmp_path / "shared.xlsx", package_parts(shared_rows("SUM(A1", {2, 3, 4}))))
    out = saved(vm, tmp_path)
    converted = soffice_convert([out], "xlsx", tmp_path / "lo", tmp_path / "profile")["out"]
    formulas = part_formulas(converted)
    assert {c for c in formulas if c.startswith("B")} == {"B1", "B2", "B3", "B4"}
