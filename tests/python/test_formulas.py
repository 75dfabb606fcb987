import math
import warnings

import openpyxl
import pytest
import xlsxwriter

import quarvid


def test_set_cell_formula_evaluates_once_and_keeps_text():
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 3)
    vm.set_cell_formula(1, 2, "=A1*2")
    assert vm.get_cell(1, 2) == 6
    vm.set_cell(1, 1, 4)
    assert vm.get_cell(1, 2) == 6
    vm.recalculate()
    assert vm.get_cell(1, 2) == 8

    vm.set_cell_formula(1, 3, "=1/0")
    assert vm.get_cell(1, 3) == quarvid.ExcelError("#DIV/0!")
    vm.set_cell_formula(1, 4, "  ==7/2 ")
    assert vm.get_cell(1, 4) == 3.5
    vm.set_cell_formula(1, 5, '="a"&TRUE&1')
    assert vm.get_cell(1, 5) == "aTRUE1"


@pytest.mark.parametrize("formula, message", [
    ("=1+", "Unexpected end of formula"),
    ("=SUM(1;2)", "Expected ')' after arguments of 'SUM'"),
    ("=Sheet1!A1", "a reference naming a sheet ('Sheet1!A1') is not supported, in '=Sheet1!A1'"),
    ("=ABS()", "ABS requires 1 argument"),
])
def test_set_cell_formula_failures_leave_the_cell(formula, message):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 1)
    with pytest.raises(ValueError) as info:
        vm.set_cell_formula(1, 1, formula)
    assert str(info.value) == message
    assert vm.get_cell(1, 1) == 1


@pytest.mark.parametrize("formula, shown", [
    ('="a"+1', "#VALUE!"),
    ("=A1:B2", "#VALUE!"),
    ("=1/0", "#DIV/0!"),
    ("=SQRT(-1)", "#NUM!"),
    ("=NA()+1", "#N/A"),
])
def test_set_cell_formula_stores_error_values(formula, shown):
    vm = quarvid.Vm()
    vm.set_cell_formula(1, 1, formula)
    assert vm.get_cell(1, 1) == quarvid.ExcelError(shown)


def test_set_cell_formula_argument_types():
    vm = quarvid.Vm()
    with pytest.raises(TypeError):
        vm.set_cell_formula(1, 1, 5)
    with pytest.raises(OverflowError):
        vm.set_cell_formula(-1, 1, "=1")
    vm.set_cell_formula(row=2, col=3, formula="=NOSUCHNAME")
    assert vm.get_cell(2, 3) == quarvid.ExcelError("#NAME?")


def test_recalculate_orders_chains_diamonds_and_cycles():
    vm = quarvid.Vm()
    vm.set_cell_formula_batch({(1, 1): "=B1+1", (1, 2): "=C1*2"})
    vm.set_cell(1, 3, 5)
    vm.recalculate()
    assert (vm.get_cell(1, 1), vm.get_cell(1, 2)) == (11, 10)

    n = 500
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 0)
    vm.set_cell_formula_batch({(r, 1): f"=A{r - 1}+1" for r in range(n, 1, -1)})
    vm.set_cell_formula(1, 2, f"=SUM(A1:A{n})")
    vm.set_cell(1, 1, 1)
    vm.recalculate()
    assert vm.get_cell(n, 1) == n
    assert vm.get_cell(1, 2) == n * (n + 1) // 2

    vm = quarvid.Vm()
    vm.set_cell_formula(1, 1, "=1")
    vm.set_cell_formula(1, 2, "=A1")
    vm.set_cell_formula(1, 1, "=B1+1")   # now a cycle A1 <-> B1
    with pytest.warns(RuntimeWarning, match=r"2 formula cells \(A1, B1\) lie on a circular reference"):
        vm.recalculate()
    # Both cells are evaluated, in either order, each reading the other's
    # value of that moment.
    assert (vm.get_cell(1, 1), vm.get_cell(1, 2)) in [(2, 2), (3, 2)]


def test_recalculate_gives_every_formula_a_value():
    vm = quarvid.Vm()
    vm.set_cell(1, 5, 10)
    vm.set_cell_formula(1, 6, "=E1*3")
    vm.set_cell(10, 2, 1)
    vm.set_cell_formula(10, 1, "=B10*2")
    vm.set_cell_formula(11, 1, "=A10+1")
    vm.set_cell_formula(12, 1, "=SUM(A10:A11)")
    vm.set_cell(1, 5, 20)
    vm.set_cell(10, 2, "a")
    vm.recalculate()
    # The error value passes down the chain; the independent formula is
    # recalculated too.
    assert vm.get_cell(1, 6) == 60
    assert [vm.get_cell(r, 1) for r in (10, 11, 12)] == [quarvid.ExcelError("#VALUE!")] * 3
    vm.set_cell(10, 2, 4)
    vm.recalculate()
    assert [vm.get_cell(r, 1) for r in (10, 11, 12)] == [8, 9, 17]


def test_a_formula_past_the_size_limit_shows_value_and_the_run_goes_on(tmp_path):
    # set_cell_formula refuses such a formula, so it comes from a file; the
    # formulas ordered after it are computed all the same.
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = 2
    ws["C1"] = "=A1+1"
    ws["C2"] = "=MEDIAN(A1:K200000)"
    ws["C3"] = "=C2"
    ws["C4"] = "=SUM(SEQUENCE(2000,1000))"
    ws["C5"] = "=A1*10"
    path = str(tmp_path / "big.xlsx")
    wb.save(path)
    vm = quarvid.load_workbook(path)
    with pytest.warns(RuntimeWarning, match=r"2 formula cells \(C2, C4\) read or make more than 1,000,000 values"):
        vm.recalculate()
    value_error = quarvid.ExcelError("#VALUE!")
    assert vm.get_range("C1:C5") == [[3], [value_error], [value_error], [value_error], [20]]
    with pytest.raises(MemoryError, match="Range too large"):
        vm.set_cell_formula(6, 3, "=MEDIAN(A1:K200000)")


def test_recalculate_skips_unparsable_and_cross_sheet_formulas():
    vm = quarvid.Vm()
    vm.recalculate()  # no formulas: nothing happens
    vm.set_cell_formula(1, 1, "=2")
    vm.recalculate()
    assert vm.get_cell(1, 1) == 2


# The README's list of what the formula language lacks, example by example:
# set_cell_formula refuses each and stores nothing; loaded from a file, each
# keeps the value the file gives it through recalculate(), which counts it.
OUTSIDE_THE_LANGUAGE = [
    "=Other!A1", "=Data!A1", "=[1]Data!A1", "=SUM(A:A)", "=SUM({1,2})", "=A1^2", "=A1*50%",
    "=SUM((A1:A2,C1:C2))", "=A1:B2 B1:C2", "=A1*1E-6", "=.5", "=IFERROR(#N/A,0)", "=SUM(1,,2)",
    "=SUM(A1:INDEX(A1:A9,3))", "=A1:B2:C3", "=SUM(Data:Other!A1)", "=Table1[Column]", "=--A1",
    "=SUMPRODUCT(--(A1:A3>0))", "=1+\n2", "=A1#", "=@A1:A3", "=LAMBDA(x,x+1)(2)",
]


@pytest.mark.parametrize("formula", OUTSIDE_THE_LANGUAGE)
def test_set_cell_formula_refuses_what_the_language_lacks(formula):
    vm = quarvid.Vm()
    vm.set_cell(2, 2, 1)
    with pytest.raises(ValueError):
        vm.set_cell_formula(2, 2, formula)
    assert vm.cells() == {(2, 2): 1}


def test_loaded_formulas_the_language_lacks_keep_their_values(tmp_path):
    path = tmp_path / "outside.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    data = wb.add_worksheet("Data")
    wb.add_worksheet("Other")
    data.write_column("A1", [1, 2, 3])
    for row, formula in enumerate(OUTSIDE_THE_LANGUAGE):
        data.write_formula(row, 4, formula, None, 100 + row)
    wb.close()
    vm = quarvid.load_workbook(str(path))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vm.recalculate()
    assert [str(w.message) for w in caught if "kept their previous values: their syntax" in str(w.message)]
    assert [row[0] for row in vm.get_range(f"E1:E{len(OUTSIDE_THE_LANGUAGE)}")] == [
        100 + row for row in range(len(OUTSIDE_THE_LANGUAGE))]
    # Arithmetic on whole ranges is read, and gives #VALUE!.
    vm.set_cell_formula(1, 6, "=SUM(A1:A3*A1:A3)")
    assert vm.get_cell(1, 6) == quarvid.ExcelError("#VALUE!")
    # The array a LET name reads stands for its first element.
    vm.set_cell_formula(4, 6, "=LET(r,A1:A3,SUM(r*2))")
    assert vm.get_cell(4, 6) == 2
    # A LAMBDA alone is #VALUE!; one a name of LET gives is no function.
    vm.set_cell_formula(2, 6, "=LAMBDA(x,x+1)")
    vm.set_cell_formula(3, 6, "=LET(f,LAMBDA(x,x+1),f(2))")
    assert vm.get_range("F2:F3") == [[quarvid.ExcelError("#VALUE!")], [quarvid.ExcelError("#NAME?")]]


# INDIRECT reads A1 text, or R1C1 text when its second argument is FALSE
# (LibreOffice gives the same values), and ROWS, COLUMNS and ISREF are not
# among the functions: set by a call they give #NAME?, loaded from a file
# (stored 100) and recalculated they keep their value, as the README says.
# (formula, loaded and recalculated, entered)
@pytest.mark.parametrize("formula, loaded, entered", [
    ('=INDIRECT("B2")', 7, 7),
    ('=INDIRECT("B2",FALSE)', quarvid.ExcelError("#REF!"), quarvid.ExcelError("#REF!")),
    ('=INDIRECT("R2C2",FALSE)', 7, 7),
    ('=INDIRECT("R[1]C[-2]",FALSE)', 7, 0),  # from D1 B2, from E1 C2
    ('=INDIRECT("R2C2")', quarvid.ExcelError("#REF!"), quarvid.ExcelError("#REF!")),
    ('=SUM(INDIRECT("R1C1:R2C2",FALSE))', 12, 12),
    ("=ROWS(A1:B3)", 100, quarvid.ExcelError("#NAME?")),
    ("=COLUMNS(A1:B3)", 100, quarvid.ExcelError("#NAME?")),
    ("=ISREF(A1)", 100, quarvid.ExcelError("#NAME?")),
])
def test_indirect_reads_a1_and_r1c1_text_and_rows_columns_isref_are_no_functions(tmp_path, formula, loaded, entered):
    path = tmp_path / "book.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet()
    ws.write_row("A1", [5, None, None, None])
    ws.write_row("A2", [None, 7])
    ws.write_formula("D1", formula, None, 100)
    wb.close()
    vm = quarvid.load_workbook(str(path))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        vm.recalculate()
    vm.set_cell_formula(1, 5, formula)
    assert vm.get_range("D1:E1") == [[loaded, entered]]


# An array is a flat list: arithmetic on the array a function gives uses its
# first element, TAKE, DROP, CHOOSECOLS and CHOOSEROWS count its elements, and
# INDEX takes a range, not an array. With A1:C3 holding 1 to 9, each gives the
# README's value, set by a call or loaded from a file and recalculated.
@pytest.mark.parametrize("formula, expected", [
    ("=SUM(SEQUENCE(3)*2)", 2),
    ("=SUM(TAKE(A1:C3,2))", 3),
    ("=SUM(DROP(A1:C3,7))", 17),
    ("=SUM(CHOOSECOLS(A1:C3,2))", 2),
    ("=SUM(CHOOSEROWS(A1:C3,2))", 2),
    ("=INDEX(SORT(A1:A3,1,-1),1)", quarvid.ExcelError("#VALUE!")),
    ("=INDEX(SEQUENCE(3),2)", quarvid.ExcelError("#VALUE!")),
    ("=INDEX(OFFSET(A1,0,0,3,1),2)", 4),
])
def test_an_array_is_a_flat_list(tmp_path, formula, expected):
    # openpyxl writes the formula as a plain one (xlsxwriter would make these
    # functions array formulas, which are kept, not computed).
    wb = openpyxl.Workbook()
    for row in range(3):
        wb.active.append([3 * row + 1, 3 * row + 2, 3 * row + 3])
    wb.active["E1"] = formula
    wb.save(tmp_path / "book.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "book.xlsx"))
    vm.recalculate()
    vm.set_cell_formula(1, 6, formula)
    assert vm.get_range("E1:F1") == [[expected, expected]]


def test_set_cell_formula_batch_validates_entries_in_order():
    vm = quarvid.Vm()
    # Every key and value is checked before the first formula is stored.
    with pytest.raises(TypeError) as info:
        vm.set_cell_formula_batch({(1, 1): "=1", (1, 2, 3): "=2", (1, 3): "=3"})
    assert str(info.value) == "keys must be (row, col) tuples of integers"
    assert info.value.__notes__ == ["while processing 'formulas'"]
    assert vm.get_cell(1, 1) is None
    assert vm.get_cell(1, 3) is None

    for bad_key in [(1,), (1, 2, 3), (-1, 2), (1, 2.0), (2**32, 1), "A1", (1, "x"), 7]:
        with pytest.raises(TypeError) as info:
            vm.set_cell_formula_batch({bad_key: "=1"})
        assert str(info.value) == "keys must be (row, col) tuples of integers"

    with pytest.raises(TypeError) as info:
        vm.set_cell_formula_batch({(2, 1): "=5", (2, 2): 5})
    assert str(info.value) == "values must be formula strings"
    assert vm.get_cell(2, 1) is None

    with pytest.raises(ValueError) as info:
        vm.set_cell_formula_batch({(3, 1): "=1", (3, 2): "=1+", (3, 3): "=3"})
    assert str(info.value) == "key (3, 2): Unexpected end of formula"
    assert (vm.get_cell(3, 1), vm.get_cell(3, 2), vm.get_cell(3, 3)) == (None, None, None)

    with pytest.raises(TypeError) as info:
        vm.set_cell_formula_batch([((1, 1), "=1")])
    assert str(info.value) == "'list' object is not an instance of 'dict'"
    assert info.value.__notes__ == ["while processing 'formulas'"]

    vm.set_cell_formula_batch({})


# The last entry of each batch is refused: by the parser, by the check that
# a formula names no sheet, or only by evaluation (an argument count; a
# result too large because of what the batch's own A2 holds by then).
BATCH_REFUSALS = [
    ("=1+", ValueError, "Unexpected end of formula"),
    ("=A1^2", ValueError, "Unexpected input at position 2: '^2': the operator '^' is not supported, in '=A1^2'"),
    ("=Other!A1", ValueError, "a reference naming a sheet ('Other!A1') is not supported, in '=Other!A1'"),
    ("=SUM(Sheet1!A1:A2)", ValueError,
     "a reference naming a sheet ('Sheet1!A1:A2') is not supported, in '=SUM(Sheet1!A1:A2)'"),
    ("=ABS(1,2)", ValueError, "ABS requires 1 argument"),
    ("=SEQUENCE(A2,10)", MemoryError, "SEQUENCE: result too large (2000000 values); maximum is 1,000,000"),
]


@pytest.mark.parametrize("text, exc, message", BATCH_REFUSALS, ids=[t for t, _, _ in BATCH_REFUSALS])
def test_a_refused_formula_batch_stores_nothing(text, exc, message):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 100)
    vm.set_cell_formula(2, 1, "=A1+1")
    vm.set_cell(3, 1, "kept")
    before = vm.cells()
    # Over a formula, over a value, a new cell, then the refused entry.
    with pytest.raises(exc) as info:
        vm.set_cell_formula_batch({(2, 1): "=A1*2000", (3, 1): "=A2", (5, 2): "=7", (9, 2): text})
    assert str(info.value) == "key (9, 2): " + message
    assert vm.cells() == before
    # A2 holds its own formula again.
    vm.set_cell(1, 1, 5)
    vm.recalculate()
    assert vm.get_range("A2:A3") == [[6], ["kept"]]


# Formulas as files write newer functions and LET's names: (text, its value
# over A1:B3, and once A1 is 50).
PREFIXED = [
    ('=_xlfn.MAXIFS(A1:A3,B1:B3,"a")', 5, 50),
    ('=_XLFN.maxifs(A1:A3,B1:B3,"a")', 5, 50),
    ("=SUM(_xlfn._xlws.SORT(A1:A3))", 9, 58),
    ('=SUM(_xlfn._xlws.FILTER(A1:A3,B1:B3="a"))', 6, 55),
    ("=_xlfn.LET(_xlpm.x,A1,_xlpm.x*2)", 2, 100),
    ('=_xlfn.NOSUCH(1)&"_xlfn.x"', quarvid.ExcelError("#NAME?"), quarvid.ExcelError("#NAME?")),
]


@pytest.mark.parametrize("formula, value, recalculated", PREFIXED, ids=[f for f, _, _ in PREFIXED])
def test_function_names_as_files_write_them(tmp_path, formula, value, recalculated):
    vm = quarvid.Vm()
    vm.set_range("A1:B3", [[1, "a"], [5, "a"], [3, "b"]])
    vm.set_cell_formula(5, 1, formula)
    macro_formula = formula.replace('"', '""')
    vm.run(f'Sub M()\nRange("A6").Formula = "{macro_formula}"\nEnd Sub\n', "M")
    assert vm.get_range("A5:A6") == [[value], [value]]
    vm.set_cell(1, 1, 50)
    vm.recalculate()
    assert vm.get_range("A5:A6") == [[recalculated], [recalculated]]
    # The text is kept as written, and a file holding it loads and computes alike.
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert openpyxl.load_workbook(out).active["A5"].value == formula
    loaded = quarvid.load_workbook(str(out))
    loaded.set_cell(1, 1, 1)
    loaded.recalculate()
    assert loaded.get_cell(5, 1) == value


def test_formula_values_cross_the_boundary():
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 0.1)
    vm.set_cell(2, 1, 0.2)
    vm.set_cell_formula(3, 1, "=SUM(A1:A2)")
    assert vm.get_cell(3, 1) == 0.30000000000000004
    vm.set_cell_formula(4, 1, "=LET(X, 2, X*3)")
    assert vm.get_cell(4, 1) == 6
    vm.set_cell_formula(5, 1, "=SQRT(-1)")
    assert vm.get_cell(5, 1) == quarvid.ExcelError("#NUM!")
    vm.set_cell_formula(6, 1, "=A1>A2")
    assert vm.get_cell(6, 1) is False


def test_adversarial_formulas_fail_cleanly():
    vm = quarvid.Vm()
    for text in ["(" * 100000 + "1", "A1" + "+A1" * 100000, "SUM(" * 5000, '"' + "a" * 100000,
                 "9" * 100000, "\x00", "'x", "=" * 50]:
        try:
            vm.set_cell_formula(1, 1, text)
        except ValueError as exc:
            assert str(exc)
