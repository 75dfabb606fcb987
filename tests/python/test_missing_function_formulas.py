"""A loaded formula that calls a function the library does not have keeps the
value its application stored: recalculate() leaves the cell alone (one
without a stored value stays empty), names it in its warning with the
function, and the cells reading it read that value; a save writes it. A
formula entered here (by a call, a batch or a macro) is evaluated by every
recalculate() as on entry: #NAME? where the evaluation reaches the call,
whose arguments are not evaluated, its value otherwise; it stays entered
through the edits until a save and a load make it a loaded one. The argument
descriptions a macro-enabled workbook keeps for its VBA functions are no
defined names."""

import re
import zipfile

import openpyxl
import pytest
import xlsxwriter

import quarvid
from test_defined_name_formulas import STORED, check_after, recalculated
from test_interop import needs_soffice, soffice_convert

# The issue's workbook: B1:B3 = 1, 2, 3; set_cell(1, 2, 10) before recalculating.
# (cell, formula, stored, value after)
EXAMPLE = [
    ("A1", "=_xlfn.IFNA(MATCH(9,B1:B3,0),-1)", -1, STORED),
    ("A2", "=SLOPE(B1:B3,B1:B3)", 1, STORED),
    ("A3", "=ROMAN(B3)", "III", STORED),
    ("A4", "=YEARFRAC(DATE(2020,1,1),DATE(2021,1,1))", 1, STORED),
    ("A5", "=ROWS(B1:B3)", 3, STORED),
    ("A6", "=A1+A2+A4", 1, 1),
    ("A7", "=SUM(B1:B3)", 6, 15),
]
# Where a call stands and what is one, on a sheet of the same values.
MORE = [
    # Under the prefixes files write: a function the library has is
    # computed, one it lacks kept.
    ("A1", "=_xlfn._xlws.SORT(B1:B3)", [1, 2, 3], [2, 3, 10]),
    ("A2", "=_xlfn.FLOOR.PRECISE(B1,3)", 0, STORED),
    ("A3", "=_xlws.PEEK(B1)", 7, STORED),
    # A branch IF does not take still calls it.
    ("A4", "=IF(B1>0,B1,ROMAN(B1))", 1, STORED),
    # A LET-bound LAMBDA called with arguments is a call; the name bare or
    # with empty parentheses reads the name.
    ("A5", "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.x+1),_xlpm.f(B1))", 2, STORED),
    ("A6", "=_xlfn.LET(_xlpm.f,B1,_xlpm.f+1)", 2, 11),
    ("A7", "=_xlfn.LET(_xlpm.f,B1,_xlpm.f()*2)", 2, 20),
    # Without a stored value the cell stays empty, and its reader reads that.
    ("A8", "=ROMAN(B2)", None, STORED),
    ("A9", "=A8&\"!\"", "!", "!"),
    # A name written bare is no call: #NAME? as before.
    ("A10", "=B1*NOSUCHNAME", 0, quarvid.ExcelError("#NAME?")),
]


def rewrite_parts(path, edits):
    """Rewrites the package's parts named in `edits` ({part: text -> text})."""
    with zipfile.ZipFile(path) as z:
        parts = {name: z.read(name) for name in z.namelist()}
    for part, edit in edits.items():
        parts[part] = edit(parts[part].decode()).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def plain_formulas(xml):
    """xlsxwriter writes a formula with a newer function as a one-cell array
    formula; the applications write many as plain formulas, and a file's
    array formulas are kept whatever they call. A <v/> marks no stored value."""
    xml = re.sub(r'<c r="([A-Z]+\d+)"( [^>]*?)? cm="1"><f t="array" ref="\1">', r'<c r="\1"\2><f>', xml)
    return re.sub(r"<v>NONE</v>", "", re.sub(r'<c ([^>]*?) t="str"><f>([^<]*)</f><v>NONE</v>', r"<c \1><f>\2</f>", xml))


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    path = tmp_path_factory.mktemp("missing") / "missing.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    for name, cases in (("Example", EXAMPLE), ("More", MORE)):
        ws = wb.add_worksheet(name)
        for row, value in enumerate((1, 2, 3)):
            ws.write(row, 1, value)
        for cell, formula, stored, _ in cases:
            if isinstance(stored, list):
                stored = stored[0]
            ws.write_formula(cell, formula, None, "NONE" if stored is None else stored)
    wb.close()
    rewrite_parts(path, {f"xl/worksheets/sheet{i}.xml": plain_formulas for i in (1, 2)})
    return path


def loaded_and_recalculated(book, sheet):
    vm = quarvid.load_workbook(str(book), sheet=sheet)
    vm.set_cell(1, 2, 10)
    return vm, recalculated(vm)


def test_the_issues_workbook_keeps_what_it_cannot_compute_and_computes_the_rest(book, tmp_path):
    vm, messages = loaded_and_recalculated(book, "Example")
    check_after(vm, EXAMPLE)
    assert messages == [
        "recalculate() did not compute every formula of the sheet: 5 formula cells (A1, A2, A3, A4, A5) kept their "
        "previous values: their syntax is outside the evaluated formula language (A1: it calls IFNA, which the "
        "library does not have; A2: it calls SLOPE, which the library does not have; A3: it calls ROMAN, which the "
        "library does not have; A4: it calls YEARFRAC, which the library does not have; A5: it calls ROWS, which "
        "the library does not have)."]
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(str(out), data_only=True)["Example"]
    assert [saved[c].value for c in ("A1", "A2", "A3", "A4", "A5", "A6", "A7")] == [-1, 1, "III", 1, 3, 1, 15]


def test_where_a_call_stands_and_what_is_one(book):
    vm, messages = loaded_and_recalculated(book, "More")
    check_after(vm, MORE)
    kept = [cell for cell, _, _, want in MORE if want is STORED]
    assert messages == [
        f"recalculate() did not compute every formula of the sheet: {len(kept)} formula cells (A2, A3, A4, A5, A8) "
        "kept their previous values: their syntax is outside the evaluated formula language (A2: it calls "
        "FLOOR.PRECISE, which the library does not have; A3: it calls PEEK, which the library does not have; A4, A8: "
        "it calls ROMAN, which the library does not have; A5: it calls f, which the library does not have)."]


NAME = quarvid.ExcelError("#NAME?")

# A formula entered here is evaluated by every recalculate() as when it was
# entered: #NAME? where the evaluation reaches a function the library lacks,
# its value otherwise. (formula, value of A1 -> value, the first on entry)
ENTERED = [
    ("=IF(A1>0,A1*2,FOO(1))", [(5, 10), (7, 14), (-1, NAME), (5, 10)]),
    ("=IFERROR(A1*2,IFNA(1,2))", [(5, 10), (7, 14), ("x", NAME), (5, 10)]),
    ("=LET(g,LAMBDA(x,ROMAN(x)),A1*2)", [(5, 10), (7, 14), (-1, -2)]),
    # A call's arguments are not evaluated: no division by zero.
    ("=Double_Sum(A1/0)", [(5, NAME), (7, NAME)]),
]


def enter_by_call(vm, formula):
    vm.set_cell_formula(1, 2, formula)


def enter_by_batch(vm, formula):
    vm.set_cell_formula_batch({(1, 2): formula, (1, 3): "=B1+1"})


def enter_by_macro(vm, formula):
    vm.run(f'Sub M()\nRange("B1").Formula = "{formula}"\nEnd Sub\n', "M")


@pytest.mark.parametrize("enter", [enter_by_call, enter_by_batch, enter_by_macro])
@pytest.mark.parametrize("formula, runs", ENTERED)
def test_a_formula_entered_is_evaluated_by_every_recalculation(enter, formula, runs):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, runs[0][0])
    enter(vm, formula)
    assert vm.get_cell(1, 2) == runs[0][1]
    for a1, want in runs[1:]:
        vm.set_cell(1, 1, a1)
        assert recalculated(vm) == [], (a1, formula)
        assert vm.get_cell(1, 2) == want, (a1, formula)


def insert_row(vm):
    vm.insert_rows(1)
    return 2, 2


def insert_column(vm):
    vm.insert_cols(1)
    return 1, 3


def move(vm):
    vm.move_range("A1:B1", rows=2, cols=1)
    return 3, 3


def sort(vm):
    vm.set_cell(2, 1, 9)
    vm.sort_range("A1:B2", 1, descending=True)
    return 2, 2


def copy(vm):
    vm.copy_sheet("Sheet1", "Copy")
    vm.set_sheet("Copy")
    return 1, 2


def refused_batch(vm):
    # The first entry is stored, the second refused: the first is undone.
    with pytest.raises(ValueError, match="ABS"):
        vm.set_cell_formula_batch({(1, 2): "=A1*3", (1, 3): "=ABS()"})
    return 1, 2


@pytest.mark.parametrize("edit", [insert_row, insert_column, move, sort, copy, refused_batch])
def test_an_entered_formula_stays_entered_through_the_edits(edit):
    """After each edit the formula, where it went, is still computed and the
    cell beside it still read; a cell the edit made loaded would keep 10."""
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 5)
    vm.set_cell_formula(1, 2, "=IF(A1>0,A1*2,FOO(1))")
    row, col = edit(vm)
    assert vm.get_cell(row, col) == 10
    vm.set_cell(row, col - 1, 7)
    assert recalculated(vm) == []
    assert vm.get_cell(row, col) == 14


def plain_book(path, cells):
    """A workbook of one sheet, Data, with the cells {address: value or
    (formula, stored value)}, its formulas plain as applications write them."""
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    for address, cell in cells.items():
        if isinstance(cell, tuple):
            ws.write_formula(address, cell[0], None, cell[1])
        else:
            ws.write(address, cell)
    wb.close()
    rewrite_parts(path, {"xl/worksheets/sheet1.xml": plain_formulas})
    return path


@pytest.fixture(scope="module")
def loaded_book(tmp_path_factory):
    """ENTERED's first three formulas as a file gives them, with the values
    its application stored for A1 = 5; C1 reads B1."""
    return plain_book(tmp_path_factory.mktemp("entered") / "loaded.xlsx", {
        "A1": 5,
        "B1": ("=IF(A1>0,A1*2,FOO(1))", 10),
        "B2": ("=IFERROR(A1*2,_xlfn.IFNA(1,2))", 10),
        "B3": ("=_xlfn.LET(_xlpm.g,_xlfn.LAMBDA(_xlpm.x,ROMAN(_xlpm.x)),A1*2)", 10),
        "C1": ("=B1+1", 11),
    })


def test_a_loaded_formula_keeps_its_value_until_it_is_entered_again(loaded_book, tmp_path):
    vm = quarvid.load_workbook(str(loaded_book))
    vm.set_cell(1, 1, 7)
    assert recalculated(vm) == [
        "recalculate() did not compute every formula of the sheet: 3 formula cells (B1, B2, B3) kept their previous "
        "values: their syntax is outside the evaluated formula language (B1: it calls FOO, which the library does "
        "not have; B2: it calls IFNA, which the library does not have; B3: it calls ROMAN, which the library does "
        "not have)."]
    assert vm.get_range("B1:C1") == [[10, 11]]
    # Entered again, with the same text: computed from then on.
    vm.set_cell_formula(1, 2, "=IF(A1>0,A1*2,FOO(1))")
    assert vm.get_range("B1:C1") == [[14, 11]]
    vm.set_cell(1, 1, -1)
    assert "B1" not in recalculated(vm)[0]
    assert vm.get_range("B1:C1") == [[NAME, NAME]]
    # Saved and loaded again, it is a loaded formula with the value saved.
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    again = quarvid.load_workbook(str(out))
    again.set_cell(1, 1, 5)
    assert "B1: it calls FOO" in recalculated(again)[0]
    assert again.get_range("B1:C1") == [[NAME, NAME]]


def test_many_kept_cells_make_one_short_warning(tmp_path):
    """Every kept cell is counted; the first five in (row, column) order are
    named, each with its reason."""
    cells = {f"A{r}": ("=_xlfn.IFNA(1,2)", 1) for r in range(1, 1001)}
    vm = quarvid.load_workbook(str(plain_book(tmp_path / "many.xlsx", {**cells, "B1": ("=ROMAN(1)", "I")})))
    assert recalculated(vm) == [
        "recalculate() did not compute every formula of the sheet: 1001 formula cells (A1, B1, A2, A3, A4, ...) kept "
        "their previous values: their syntax is outside the evaluated formula language (A1, A2, A3, A4: it calls "
        "IFNA, which the library does not have; B1: it calls ROMAN, which the library does not have)."]


@needs_soffice
def test_libreoffice_computes_the_entered_formulas_alike(tmp_path):
    """LibreOffice, which recalculates a saved file on opening it, gives what
    recalculate() gave for A1 = 7 and -1 (FOO is no function there either)."""
    vm = quarvid.Vm()
    for row, a in enumerate((5, 7, -1), start=1):
        vm.set_cell(row, 1, a)
        vm.set_cell_formula(row, 2, f"=IF(A{row}>0,A{row}*2,FOO(1))")
    vm.set_cell(1, 1, 6)
    recalculated(vm)
    out = tmp_path / "entered.xlsx"
    vm.save_workbook(str(out))
    csv = soffice_convert([out], "csv", tmp_path / "csv", tmp_path / "profile")["entered"]
    assert csv.read_text().splitlines() == ["6,12", "7,14", "-1,#NAME?"]
    assert vm.get_range("B1:B3") == [[12], [14], [NAME]]


# The argument descriptions of a VBA function, as a macro-enabled workbook
# keeps them beside its defined names.
EXTENSION = ('<extLst><ext uri="{FCE6A71B-6B00-49CD-AB44-F6B1AE7CDE65}" '
             'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:definedNames>'
             '<x14:definedName name="double_sum"><x14:argumentDescriptions count="2">'
             '<x14:argumentDescription index="1">first number</x14:argumentDescription>'
             '<x14:argumentDescription index="2">second number</x14:argumentDescription>'
             '</x14:argumentDescriptions></x14:definedName></x14:definedNames></ext></extLst>')


@pytest.fixture(scope="module")
def macro_book(tmp_path_factory):
    """An .xlsm whose VBA function double_sum(a, b) = 2 * (a + b) is called
    from C7 (stored 30) and read by D7; Rate is a real defined name."""
    folder = tmp_path_factory.mktemp("macros")
    project = folder / "vbaProject.bin"
    project.write_bytes(b"\xd0\xcf\x11\xe0 a project's bytes")
    path = folder / "macros.xlsm"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.write("A7", 10)
    ws.write("B7", 5)
    ws.write_formula("C7", "=double_sum(A7,B7)", None, 30)
    ws.write_formula("D7", "=C7+1", None, 31)
    wb.define_name("Rate", "=Data!$A$7")
    wb.add_vba_project(str(project))
    wb.close()
    rewrite_parts(path, {"xl/workbook.xml": lambda xml: xml.replace("</workbook>", EXTENSION + "</workbook>")})
    return path


def test_a_vba_functions_argument_descriptions_are_no_defined_name(macro_book, tmp_path):
    vm = quarvid.load_workbook(str(macro_book))
    assert vm.defined_names() == {"Rate": "Data!$A$7"}
    vm.set_cell(7, 1, 20)
    assert recalculated(vm) == [
        "recalculate() did not compute every formula of the sheet: 1 formula cell (C7) kept its previous value: its "
        "syntax is outside the evaluated formula language (C7: it calls double_sum, which the library does not "
        "have)."]
    assert (vm.get_cell(7, 3), vm.get_cell(7, 4)) == (30, 31)
    # A macro leaving manual calculation recalculates alike.
    vm.run("Sub M()\nApplication.Calculation = xlCalculationManual\nRange(\"B7\").Value = 50\n"
           "Application.Calculation = xlCalculationAutomatic\nEnd Sub\n", "M")
    assert (vm.get_cell(7, 3), vm.get_cell(7, 4)) == (30, 31)
    # Entered, it is a call of a function the library lacks, not a name.
    vm.set_cell_formula(8, 3, "=double_sum(5)")
    assert vm.get_cell(8, 3) == quarvid.ExcelError("#NAME?")
    with pytest.raises(ValueError, match="uses the defined name 'Rate'"):
        vm.set_cell_formula(8, 4, "=Rate*2")
    # A save carries the extension over as it was.
    out = tmp_path / "saved.xlsm"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        assert EXTENSION in z.read("xl/workbook.xml").decode()
        assert "xl/vbaProject.bin" in z.namelist()
    assert quarvid.load_workbook(str(out)).defined_names() == {"Rate": "Data!$A$7"}
