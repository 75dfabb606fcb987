"""A formula that names one of the workbook's defined names is not evaluated:
recalculate() keeps the value the application stored (formulas reading it
read that value) and names the cell in its warning, and set_cell_formula
refuses such a formula. A name is one of the workbook's, or of the formula's
own sheet (followed through renames); a LET or LAMBDA binding the same name
hides it; a name spelled like a function is the name without parentheses and
the function with them; a name the workbook does not define stays #NAME?."""

import re
import warnings
import zipfile

import pytest
import xlsxwriter

import quarvid
from test_interop import needs_soffice, soffice_convert

STORED = "stored"  # the cell keeps the value the file stores

# (cell, formula, value stored in the file, value after set_cell(1, 1, 300) and recalculate())
CALC = [
    ("C1", "=A1*TaxRate", 20, STORED),
    ("D1", "=A1*Rate", 20, STORED),
    ("E1", "=SUM(A1:B1)*TaxRate", 20.04, STORED),
    ("F1", "=A1*2", 200, 600),
    ("G1", "=C1+1", 21, 21),  # reads the kept value of C1
    # A LET that binds the name hides it; the name in a LET value before its
    # own binding is the defined name. (A file stores a LAMBDA as an array
    # formula, which is kept anyway: LAMBDAs are tried with set_cell_formula.)
    ("A2", "=LET(TaxRate,2,A1*TaxRate)", 200, 600),
    ("B2", "=LET(taxrate,2,A1*TAXRATE)", 200, 600),
    ("D2", "=LET(TaxRate,TaxRate*2,A1*TaxRate)", 40, STORED),
    ("F2", "=LET(x,2,A1*x)+TaxRate", 200.2, STORED),
    # Without regard to case.
    ("A3", "=a1*taxrate", 20, STORED),
    ("B3", "=A1*RATE", 20, STORED),
    # With parentheses a function is the function; a name no function has,
    # called, is the name.
    ("C3", "=RATE(10,-100,800)", 0, pytest.approx(0.042774978, rel=1e-6)),
    ("D3", "=PI()*2", 0, pytest.approx(6.283185307)),
    ("E3", "=Pi*A1", 20, STORED),
    ("F3", "=Twice(A1)", 200, STORED),
    # A name the workbook does not define.
    ("A4", "=A1*Undefined", 0, quarvid.ExcelError("#NAME?")),
    # A name of this sheet, and a built-in one by the name applications show.
    ("B4", "=A1*Local", 20, STORED),
    ("C4", "=SUM(Print_Area)", 100.2, STORED),
    ("D4", "=SUM(Elsewhere)", 100, quarvid.ExcelError("#NAME?")),
]
# On another sheet a name of Calc's own is not defined; the workbook's are.
OTHER = [
    ("B1", "=A1*Local", 20, quarvid.ExcelError("#NAME?")),
    ("C1", "=A1*TaxRate", 20, STORED),
    ("D1", "=SUM(Print_Area)", 100.2, quarvid.ExcelError("#NAME?")),
    ("E1", "=SUM(Elsewhere)", 100, STORED),
]


def write_cells(ws, cases):
    for cell, formula, stored, _ in cases:
        ws.write_formula(cell, formula, None, stored)


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """TaxRate, Rate and Pi (workbook names) and Local (Calc's own) point at
    Calc!$B$1; Twice is a LAMBDA; Elsewhere belongs to Other; Calc has a print
    area. Each formula stores the value the application would."""
    path = tmp_path_factory.mktemp("names") / "names.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    calc = wb.add_worksheet("Calc")
    other = wb.add_worksheet("Other")
    calc.write("A1", 100)
    calc.write("B1", 0.2)
    other.write("A1", 100)
    write_cells(calc, CALC)
    write_cells(other, OTHER)
    for name in ("TaxRate", "Rate", "Pi"):
        wb.define_name(name, "=Calc!$B$1")
    wb.define_name("Calc!Local", "=Calc!$B$1")
    wb.define_name("Other!Elsewhere", "=Other!$A$1")
    wb.define_name("Twice", "=LAMBDA(x,x*2)")
    calc.print_area("A1:B1")
    wb.close()
    return path


def recalculated(vm):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vm.recalculate()
    return [str(w.message) for w in caught]


def check_after(vm, cases):
    for cell, formula, stored, want in cases:
        got = vm.get_range(cell)[0][0]
        assert got == (stored if want is STORED else want), (cell, formula)


def test_recalculate_keeps_the_stored_value_of_a_formula_naming_a_defined_name(book):
    vm = quarvid.load_workbook(str(book))
    vm.set_cell(1, 1, 300)
    messages = recalculated(vm)
    check_after(vm, CALC)
    kept = [cell for cell, _, _, want in CALC if want is STORED]
    assert messages == [
        f"recalculate() did not compute every formula of the sheet: {len(kept)} formula cells (C1, D1, E1, D2, F2, "
        "...) kept their previous values: their syntax is outside the evaluated formula language (C1, E1, D2, F2: "
        "it uses the defined name TaxRate; D1: it uses the defined name Rate)."]
    vm.set_sheet("Other")
    vm.set_cell(1, 1, 300)
    recalculated(vm)
    check_after(vm, OTHER)


def test_the_warning_names_each_cell_with_its_name(book):
    vm = quarvid.load_workbook(str(book))
    vm.set_sheet("Calc")
    # Only the core cells: the rest computed or gone.
    for cell, _, _, _ in CALC[5:]:
        vm.set_range(cell, [[None]])
    assert recalculated(vm) == [
        "recalculate() did not compute every formula of the sheet: 3 formula cells (C1, D1, E1) kept their previous "
        "values: their syntax is outside the evaluated formula language (C1, E1: it uses the defined name TaxRate; "
        "D1: it uses the defined name Rate)."]


def saved_after_recalculation(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    vm.set_cell(1, 1, 300)
    recalculated(vm)
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    return out


def test_a_save_writes_the_stored_values(book, tmp_path):
    out = saved_after_recalculation(book, tmp_path)
    with zipfile.ZipFile(out) as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
    values = {ref: v for ref, v in re.findall(r'<c r="([A-Z]+\d+)"[^>]*>(?:<f>[^<]*</f>)?<v>([^<]*)</v>', xml)}
    assert (values["C1"], values["D1"], values["E1"], values["F1"], values["G1"]) == ("20", "20", "20.04", "600", "21")
    assert quarvid.load_workbook(str(out)).defined_names()["TaxRate"] == "Calc!$B$1"


@needs_soffice
def test_libreoffice_opens_the_saved_file(book, tmp_path):
    out = saved_after_recalculation(book, tmp_path)
    csv = soffice_convert([out], "csv", tmp_path / "csv", tmp_path / "profile")["saved"]
    assert csv.read_text().splitlines()[0].startswith("300,0.2,")


def test_a_sheet_keeps_its_own_names_through_a_rename_and_a_new_sheet_of_the_old_name_has_none(book):
    vm = quarvid.load_workbook(str(book))
    vm.rename_sheet("Calc", "Figures")
    vm.set_sheet("Figures")
    recalculated(vm)
    assert vm.get_range("B4")[0][0] == 20
    vm.set_sheet("Calc")
    vm.set_cell_formula(1, 1, "=1*Local")
    assert vm.get_cell(1, 1) == quarvid.ExcelError("#NAME?")
    with pytest.raises(ValueError, match="'TaxRate'"):
        vm.set_cell_formula(1, 2, "=1*TaxRate")


@pytest.mark.parametrize("formula, name", [
    ("=A1*TaxRate", "TaxRate"),
    ("=A1*rate", "Rate"),
    ("=SUM(A1:B1)*taxRATE", "TaxRate"),
    ("=A1*Local", "Local"),
    ("=Twice(A1)", "Twice"),
    ("=LET(x,TaxRate,x*2)", "TaxRate"),
    ("=REDUCE(0,A1:B1,LAMBDA(acc,x,acc+x*TaxRate))", "TaxRate"),
])
def test_set_cell_formula_refuses_a_formula_naming_a_defined_name(book, formula, name):
    vm = quarvid.load_workbook(str(book))
    with pytest.raises(ValueError) as info:
        vm.set_cell_formula(1, 8, formula)
    assert str(info.value) == (f"Defined names are not supported in formulas: '{formula}' uses the defined name "
                               f"'{name}'")
    assert vm.get_cell(1, 8) is None


def test_the_batch_and_a_macro_store_nothing_and_the_rest_is_evaluated(book):
    vm = quarvid.load_workbook(str(book))
    with pytest.raises(ValueError, match=r"^key \(2, 8\): Defined names are not supported in formulas: "):
        vm.set_cell_formula_batch({(1, 8): "=A1*3", (2, 8): "=A1*TaxRate"})
    assert (vm.get_cell(1, 8), vm.get_cell(2, 8)) == (None, None)
    with pytest.raises(RuntimeError, match="uses the defined name 'TaxRate'"):
        vm.run('Sub M()\nRange("H1").Formula = "=A1*TaxRate"\nEnd Sub\n', "M")
    assert vm.get_cell(1, 8) is None
    # What names no defined name is stored as before.
    vm.set_cell_formula_batch({(1, 8): "=LET(TaxRate,3,A1*TaxRate)", (2, 8): "=A1*Unknown",
                               (3, 8): "=RATE(10,-100,800)",
                               (4, 8): "=REDUCE(0,A1:B1,LAMBDA(acc,TaxRate,acc+TaxRate))"})
    assert vm.get_cell(1, 8) == 300
    assert vm.get_cell(4, 8) == pytest.approx(100.2)
    assert vm.get_cell(2, 8) == quarvid.ExcelError("#NAME?")
    assert vm.get_cell(3, 8) == pytest.approx(0.042774978, rel=1e-6)


def test_a_workbook_without_names_evaluates_every_name_as_before():
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 100)
    vm.set_cell_formula(1, 2, "=A1*TaxRate")
    assert vm.get_cell(1, 2) == quarvid.ExcelError("#NAME?")


# INDIRECT of a defined name's text: known only while the formula runs, so
# recalculate() keeps the cell's stored value then and names it; an address
# is computed as before. (cell, formula, stored, after set_cell(1, 1, 300))
INDIRECT = [
    ("C1", '=100*INDIRECT("TaxRate")', 25, STORED),
    ("D1", "=C1+1", 26, 26),  # reads the kept value
    ("E1", '=A1*INDIRECT("B1")', 25, 75),
    ("F1", '=A1*INDIRECT(" taxrate ")', 25, STORED),
    ("G1", '=SUM(INDIRECT("Local"))', 0.25, STORED),
    ("H1", '=IFERROR(INDIRECT("Nowhere"),-1)', -1, -1),
    ("A2", '=IF(A1>0,A1,INDIRECT("TaxRate"))', 100, 300),  # the branch not taken reads nothing
    ("B2", "=INDIRECT(A3)*2", 0.5, STORED),  # A3 holds the text "TaxRate"
]


@pytest.fixture(scope="module")
def indirect_book(tmp_path_factory):
    path = tmp_path_factory.mktemp("indirect") / "indirect.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    calc = wb.add_worksheet("Calc")
    calc.write("A1", 100)
    calc.write("B1", 0.25)
    calc.write("A3", "TaxRate")
    write_cells(calc, INDIRECT)
    wb.define_name("TaxRate", "=Calc!$B$1")
    wb.define_name("Calc!Local", "=Calc!$B$1")
    wb.close()
    return path


def test_recalculate_keeps_the_stored_value_of_an_indirect_of_a_defined_name(indirect_book, tmp_path):
    vm = quarvid.load_workbook(str(indirect_book))
    vm.set_cell(1, 1, 300)
    messages = recalculated(vm)
    check_after(vm, INDIRECT)
    assert messages == [
        "recalculate() did not compute every formula of the sheet: 4 formula cells (C1, F1, G1, B2) kept their "
        "previous values: their syntax is outside the evaluated formula language (C1, F1, B2: INDIRECT reads the "
        "defined name TaxRate; G1: INDIRECT reads the defined name Local)."]
    # The formula's text decides nothing: with an address in A3, B2 is computed.
    vm.set_cell(3, 1, "B1")
    vm.set_cell(1, 2, 7)
    recalculated(vm)
    assert vm.get_cell(2, 2) == 14
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    reread = quarvid.load_workbook(str(out))
    assert [reread.get_range(c)[0][0] for c in ("C1", "D1", "E1", "B2")] == [25, 26, 2100, 14]


def test_an_indirect_of_a_name_entered_is_ref_on_every_recalculation(indirect_book):
    """The loaded B2 (=INDIRECT(A3)*2) is kept while A3 names TaxRate; the
    same formula entered is #REF! then, and computed with an address."""
    vm = quarvid.load_workbook(str(indirect_book))
    vm.set_cell_formula(5, 1, '=INDIRECT("TaxRate")')
    vm.set_cell_formula(6, 1, "=INDIRECT(A3)*2")
    assert vm.get_range("A5:A6") == [[quarvid.ExcelError("#REF!")], [quarvid.ExcelError("#REF!")]]
    vm.set_cell(3, 1, "B1")
    assert "B2" not in "".join(recalculated(vm))
    assert vm.get_range("A5:A6") == [[quarvid.ExcelError("#REF!")], [0.5]]
    vm.set_cell(3, 1, "TaxRate")
    [message] = recalculated(vm)
    assert "B2: INDIRECT reads the defined name TaxRate" in message and "A6" not in message
    assert vm.get_range("A5:A6") == [[quarvid.ExcelError("#REF!")], [quarvid.ExcelError("#REF!")]]
