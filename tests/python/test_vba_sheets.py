"""Macros acting on whole sheets, rows and columns and the application:
With Worksheets(...), Worksheets.Add / Delete / Protect / Unprotect, the sheet
operands (Worksheets(n) in tab order, ActiveSheet, worksheet variables,
Workbooks(...)), Rows / Columns Insert and Delete, Application.Calculation
and the other Application settings, and MsgBox under its policy."""
import openpyxl
import pytest

import quarvid


def sub(body):
    return "Sub Main()\n" + body + "\nEnd Sub\n"


def run(vm, body):
    vm.run(sub(body), "Main")


def fails(vm, body, message):
    with pytest.raises(RuntimeError) as info:
        run(vm, body)
    assert str(info.value) == message


def workbook(*names):
    """A Vm whose sheets are `names` in this tab order, the first one active."""
    vm = quarvid.Vm()
    for name in names:
        vm.set_sheet(name)
    vm.set_sheet(names[0])
    if "sheet1" not in [n.lower() for n in names]:
        vm.delete_sheet("sheet1")
    return vm


def tab_order(vm, tmp_path):
    path = tmp_path / "tabs.xlsx"
    vm.save_workbook(str(path))
    return openpyxl.load_workbook(path).sheetnames


# ---- Worksheets.Add and With Worksheets(...) ---------------------------------

def test_worksheets_add_takes_the_next_free_number_and_leaves_the_active_sheet(tmp_path):
    vm = workbook("sheet1", "sheet2")
    run(vm, "Worksheets.Add")
    assert vm.sheet_names() == ["sheet1", "sheet2", "sheet3"]
    vm = workbook("sheet1", "sheet3")
    run(vm, "Sheets.Add\nWorksheets.Add")
    assert vm.sheet_names() == ["sheet1", "sheet3", "sheet4", "sheet5"]
    assert vm.active_sheet() == "sheet1"
    assert tab_order(vm, tmp_path) == ["sheet1", "sheet3", "sheet4", "sheet5"]


def test_with_worksheets_creates_the_sheet_and_works_on_it_for_the_block_only():
    vm = quarvid.Vm()
    run(vm, 'With Worksheets("Data")\n  Cells(1, 1).Value = 5\n  Range("A2").Formula = "=A1*2"\nEnd With\n'
            'Cells(1, 1).Value = "back"')
    assert vm.sheet_names() == ["data", "sheet1"]
    assert vm.active_sheet() == "sheet1"
    assert vm.get_sheet("data") == {(1, 1): 5, (2, 1): 10}
    assert vm.cells() == {(1, 1): "back"}


def test_with_worksheets_restores_the_active_sheet_when_its_body_fails():
    vm = quarvid.Vm()
    fails(vm, 'With Worksheets("Data")\n  Cells(1, 1).Value = 1\n  Err.Raise 5\n  Cells(2, 1).Value = 2\nEnd With',
          "Invalid procedure call or argument")
    assert vm.active_sheet() == "sheet1"
    assert vm.get_sheet("data") == {(1, 1): 1}


def test_with_worksheets_refuses_a_name_no_file_can_hold():
    vm = quarvid.Vm()
    with pytest.raises(RuntimeError):
        run(vm, 'With Worksheets("a/b")\n  Cells(1, 1).Value = 1\nEnd With')
    assert vm.sheet_names() == ["sheet1"]
    assert vm.cells() == {}


# ---- sheet operands --------------------------------------------------------

def test_sheet_numbers_count_tabs_not_names():
    vm = workbook("Zeta", "alpha", "Mid")
    run(vm, "Worksheets(1).Protect\nSheets(3).Protect")
    fails(vm, 'Range("A1").Value = 1', "Cannot edit: sheet 'zeta' is protected")
    run(vm, "Worksheets(2).Delete")
    assert vm.sheet_names() == ["mid", "zeta"]


@pytest.mark.parametrize("body, message", [
    ("Worksheets(0).Protect", "Sheet index 0 not found"),
    ("Sheets(3).Delete", "Sheet index 3 not found"),
    ('Workbooks("Book1").Worksheets("Sheet1").Protect', "Workbook 'Book1' not found"),
    ('x = Workbooks(1).Sheets(1).Cells(1, 1).Value', "Workbook '1' not found"),
    ('Set r = Range("A1")\nr.Cells(1, 1).Value = 1', "'r' is a Range object, not a Worksheet"),
    ('Set w = ThisWorkbook\nw.Range("A1").Value = 1',
     "'w' is a Workbook object — use 'w.Worksheets(name)', not '.Range(...)'/'.Cells(...)' directly"),
    ("Set s = Nothing\nx = s.Cells(1, 1).Value", "Object variable or With block variable not set"),
    ("q.Cells(1, 1).Value = 1", "'q' is Nothing — Set was never called"),
])
def test_sheet_operand_failures(body, message):
    vm = workbook("sheet1", "sheet2")
    fails(vm, body, message)
    assert vm.sheet_names() == ["sheet1", "sheet2"]


def test_activesheet_and_worksheet_variables_name_the_sheet_active_when_set():
    vm = workbook("sheet1", "sheet2")
    run(vm, "ActiveSheet.Protect")
    fails(vm, "Cells(1, 1).Value = 1", "Cannot edit: sheet 'sheet1' is protected")
    run(vm, "ActiveSheet.Unprotect\nCells(1, 1).Value = 1")
    assert vm.cells() == {(1, 1): 1}
    vm.set_sheet("sheet2")
    run(vm, "Set ws = ActiveSheet")
    vm.set_sheet("sheet1")
    # The variable keeps the sheet it was set to, in a later run too.
    run(vm, 'ws.Cells(1, 2).Value = ws.Range("A1").Value & "!"\nWorksheets(2).Range("A1").Value = "two"')
    assert vm.get_sheet("sheet2") == {(1, 1): "two", (1, 2): "!"}


# ---- Protect, Unprotect, Delete ------------------------------------------------

def test_protection_follows_protect_userinterfaceonly_and_unprotect():
    vm = quarvid.Vm()
    run(vm, 'Worksheets("Sheet1").Protect UserInterfaceOnly:=True\nCells(1, 1).Value = 1')
    run(vm, 'Worksheets("Sheet1").Protect Password:="x", UserInterfaceOnly:=False')
    fails(vm, "Cells(1, 1).Value = 2", "Cannot edit: sheet 'sheet1' is protected")
    # UserInterfaceOnly leaves a protected sheet protected; a later run still sees it.
    run(vm, 'Worksheets("Sheet1").Protect UserInterfaceOnly:=True')
    fails(vm, "Rows(1).Delete", "Cannot edit: sheet 'sheet1' is protected")
    run(vm, 'Worksheets("Sheet1").Unprotect\nWorksheets("Sheet1").Unprotect\nCells(1, 1).Value = 3')
    assert vm.cells() == {(1, 1): 3}
    fails(vm, 'Worksheets("Missing").Protect', "Sheet 'missing' not found")
    fails(vm, 'Worksheets("Missing").Unprotect', "Sheet 'missing' not found")


def test_delete_removes_the_sheet_the_active_one_included():
    vm = workbook("a", "b", "c")
    vm.set_cell(1, 1, "on a")
    run(vm, 'Worksheets("A").Delete')
    assert vm.sheet_names() == ["b", "c"]
    assert vm.active_sheet() == "b"
    run(vm, 'Range("A1").Value = "on b"\nSheets(2).Delete')
    assert vm.sheet_names() == ["b"]
    assert vm.cells() == {(1, 1): "on b"}


@pytest.mark.parametrize("setup, body, message", [
    ("", 'Worksheets("Missing").Delete', "Sheet 'missing' not found"),
    ('Worksheets("b").Protect', 'Worksheets("b").Delete', "Cannot edit: sheet 'b' is protected"),
    ('Worksheets("b").Delete', 'Worksheets("a").Delete',
     "Cannot delete sheet 'a': a workbook must keep at least one sheet"),
])
def test_delete_refusals_change_nothing(setup, body, message):
    vm = workbook("a", "b")
    run(vm, setup)
    before = vm.sheet_names()
    fails(vm, body, message)
    assert vm.sheet_names() == before


def test_on_error_resume_next_passes_over_a_failed_delete():
    vm = quarvid.Vm()
    run(vm, 'On Error Resume Next\nWorksheets("Missing").Delete\nCells(1, 1).Value = Err.Number')
    assert vm.cells() == {(1, 1): 1004}


# ---- Rows / Columns Insert and Delete ---------------------------------------------

def grid(vm):
    return {k: v for k, v in vm.cells().items()}


def filled():
    vm = quarvid.Vm()
    for r in range(1, 5):
        for c in range(1, 4):
            vm.set_cell(r, c, 10 * r + c)
    vm.set_cell_formula(5, 1, "=SUM(A1:A4)")
    return vm


def test_rows_and_columns_insert_and_delete_move_cells_and_formulas():
    vm = filled()
    run(vm, "Rows(2.9).Delete")  # 2.9 names row 2
    assert [vm.get_cell(r, 1) for r in range(1, 5)] == [11, 31, 41, 104]
    vm.recalculate()
    assert vm.get_cell(4, 1) == 11 + 31 + 41
    run(vm, "Columns(2).Insert\nRows(1).Insert")
    assert [vm.get_cell(2, c) for c in range(1, 5)] == [11, None, 12, 13]
    run(vm, 'Columns("1").Delete')
    assert [vm.get_cell(2, c) for c in range(1, 4)] == [None, 12, 13]


OUTSIDE_THE_SHEET = [
    ("Rows(0).Delete", "idx and amount must be between 1 and 1_048_576"),
    ("Rows(-3).Insert", "idx and amount must be between 1 and 1_048_576"),
    ("Rows(1048577).Insert", "idx and amount must be between 1 and 1_048_576"),
    ("Rows(Cells(1, 9).End(xlDown).Row - 1048576).Delete", "idx and amount must be between 1 and 1_048_576"),
    ("Columns(0).Delete", "idx and amount must be between 1 and 16_384"),
    ("Columns(16385).Insert", "idx and amount must be between 1 and 16_384"),
    ("Columns(2 ^ 40).Delete", "idx and amount must be between 1 and 16_384"),
    ('Rows("x").Delete', "Cannot convert 'x' to number"),
]


@pytest.mark.parametrize("body, message", OUTSIDE_THE_SHEET)
def test_rows_and_columns_outside_the_sheet_fail_and_move_nothing(body, message):
    refused_without_change(body, message)


def refused_without_change(body, message):
    vm = filled()
    before = grid(vm)
    fails(vm, body, message)
    assert grid(vm) == before
    assert vm.hidden_rows() == [] and vm.autofilter() is None


def test_rows_and_columns_edits_respect_protection():
    vm = filled()
    run(vm, "ActiveSheet.Protect")
    before = grid(vm)
    for body in ("Rows(1).Delete", "Columns(1).Insert", "Rows(0).Delete"):
        fails(vm, body, "Cannot edit: sheet 'sheet1' is protected")
    assert grid(vm) == before


# ---- Application ---------------------------------------------------------------

def test_leaving_manual_calculation_recalculates_once():
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 2)
    vm.set_cell_formula(1, 2, "=A1*10")
    run(vm, "Application.Calculation = xlCalculationManual\nCells(1, 1).Value = 5\n"
            "Cells(3, 1).Value = Cells(1, 2).Value\nApplication.Calculation = xlCalculationAutomatic\n"
            "Cells(4, 1).Value = Cells(1, 2).Value")
    assert vm.get_cell(3, 1) == 20
    assert vm.get_cell(4, 1) == 50
    # Automatic again, or a mode that carries over from an earlier run, recalculates nothing.
    run(vm, "Cells(1, 1).Value = 7\nApplication.Calculation = xlCalculationAutomatic")
    assert vm.get_cell(1, 2) == 50
    run(vm, "Application.Calculation = xlCalculationManual")
    vm.set_cell(1, 1, 8)
    run(vm, "Application.Calculation = xlCalculationAutomatic")
    assert vm.get_cell(1, 2) == 80


def test_other_application_settings_never_fail():
    vm = quarvid.Vm()
    run(vm, "Application.ScreenUpdating = UndefinedName\nApplication.DisplayAlerts = 1 / 0\n"
            "Application.EnableEvents = False\nCells(1, 1).Value = Err.Number")
    assert vm.cells() == {(1, 1): 0}


# ---- MsgBox --------------------------------------------------------------------

def test_msgbox_follows_the_policy():
    assert quarvid.run_macro(sub('MsgBox "Total: " & 2, vbInformation, "Result"\nCells(1, 1).Value = 1'),
                             "Main") == {(1, 1): 1}
    for make in (lambda: quarvid.Vm(on_msgbox="error"),):
        vm = make()
        fails(vm, "MsgBox 1 + 1\nCells(1, 1).Value = 1", "MsgBox: 2")
        assert vm.cells() == {}
        run(vm, "On Error Resume Next\nMsgBox Array(1, \"a\")\nCells(1, 1).Value = Err.Description")
        assert vm.cells() == {(1, 1): "MsgBox: [1, a]"}
    with pytest.raises(RuntimeError, match="^MsgBox: x$"):
        quarvid.run_macro(sub('MsgBox "x"'), "Main", on_msgbox="error")
    assert quarvid.run_macro(sub('MsgBox "x"'), "Main", on_msgbox="Error") == {}


# ---- EntireRow / EntireColumn, Sort, AutoFilter, Range.Name ----------------------------

def test_entire_rows_and_columns_of_a_range_are_inserted_and_deleted():
    vm = filled()
    run(vm, 'Range("B2:B3").EntireRow.Delete')
    assert [vm.get_cell(r, 1) for r in range(1, 4)] == [11, 41, 104]
    run(vm, 'Range("$B$2:C2").EntireColumn.Insert')
    assert [vm.get_cell(1, c) for c in range(1, 6)] == [11, None, None, 12, 13]
    run(vm, 'Range("B1:C1").Name = "Gap"\nRange("gap").EntireColumn.Delete\nRange("A2").EntireRow.Insert')
    assert [vm.get_cell(1, c) for c in range(1, 4)] == [11, 12, 13]
    assert [vm.get_cell(r, 1) for r in range(1, 5)] == [11, None, 41, 104]


@pytest.mark.parametrize("body, message", [
    ('Range("B3:B2").EntireRow.Delete', "idx and amount must be between 1 and 1_048_576"),
    ('Range("C1:B1").EntireColumn.Insert', "idx and amount must be between 1 and 16_384"),
    ('Range("A0").EntireRow.Delete', "RangeDelete: invalid address 'A0'"),
    ('Range("A1048577").EntireRow.Insert', "RangeInsert: invalid address 'A1048577'"),
    ('Range("XFE1").EntireColumn.Insert', "RangeInsert: invalid address 'XFE1'"),
    ('Range("A1,A3").EntireRow.Delete', "RangeDelete: invalid address 'A1,A3'"),
    ('Range("A1,A3").Name = "Two"\nRange("two").EntireRow.Delete', "RangeDelete: invalid address 'two'"),
    ('Range("Nowhere").Sort Key1:=Range("A1")', "RangeSort: invalid address 'Nowhere'"),
    ('Range("A1:B").AutoFilter Field:=1, Criteria1:="x"', "RangeAutoFilter: invalid address 'A1:B'"),
    ('Range("A1:C4").AutoFilter Field:=4, Criteria1:="x"', "RangeAutoFilter: field 4 is outside the range's 3 columns"),
    ('Range("B2:A1").AutoFilter', "RangeAutoFilter: invalid address 'B2:A1'"),
])
def test_range_edit_refusals_change_nothing(body, message):
    refused_without_change(body, message)


def test_range_edits_respect_protection():
    vm = filled()
    run(vm, 'Worksheets("Sheet1").Protect')
    for body in ('Range("A1").EntireRow.Delete', 'Range("A1").EntireColumn.Insert',
                 'Range("A1:C4").Sort Key1:=Range("B1")', 'Range("A1:C4").AutoFilter Field:=1, Criteria1:="x"',
                 'Range("Bad!").EntireRow.Delete'):
        fails(vm, body, "Cannot edit: sheet 'sheet1' is protected")
    run(vm, 'Range("A1:A2").Name = "Still"')  # naming edits no cell


def sort_fixture():
    vm = quarvid.Vm()
    rows = [("Name", "Score"), ("cy", 7), ("ann", 9), ("bo", 7), ("di", 2)]
    for r, row in enumerate(rows, 1):
        for c, v in enumerate(row, 1):
            vm.set_cell(r, c, v)
    vm.set_cell_formula(3, 3, "=B3*10")
    return vm


def column_values(vm, col, rows):
    return [vm.get_cell(r, col) for r in rows]


def test_sort_orders_rows_stably_and_moves_formulas_with_them():
    vm = sort_fixture()
    run(vm, 'Range("A1:C5").Sort Key1:=Range("$B$2"), Order1:=xlDescending, Header:=xlYes')
    assert column_values(vm, 1, range(1, 6)) == ["Name", "ann", "cy", "bo", "di"]
    vm.recalculate()
    assert column_values(vm, 3, range(1, 6)) == [None, 90, None, None, None]
    # Without a header the first row takes part; a key left of the range is its first column.
    vm = sort_fixture()
    run(vm, 'Range("B2:B5").Name = "Scores"\nRange("scores").Sort Key1:=Range("A2")')
    assert column_values(vm, 2, range(2, 6)) == [2, 7, 7, 9]
    assert column_values(vm, 1, range(2, 6)) == ["cy", "ann", "bo", "di"]


def test_autofilter_hides_rows_whose_text_differs_and_keeps_the_filter():
    vm = quarvid.Vm()
    for r, (name, region) in enumerate([("Name", "Region"), ("x", "N"), ("y", "S"), ("X", "N"), ("x", "S")], 1):
        vm.set_cell(r, 1, name)
        vm.set_cell(r, 2, region)
    run(vm, 'Range("A1:B5").AutoFilter Field:=1, Criteria1:="x"')
    assert vm.hidden_rows() == [3, 4]
    # A second field of the same range narrows; field 0 counts as the first.
    run(vm, 'Range("A1:B5").AutoFilter Field:=2, Criteria1:="N"')
    assert vm.hidden_rows() == [3, 4, 5]
    run(vm, 'Range("A1:B5").AutoFilter Field:=0, Criteria1:="X"')
    assert vm.hidden_rows() == [2, 3, 5]
    assert vm.autofilter()["ref"] == "A1:B5"
    # Without a criterion the filter is switched off and every row shows again.
    run(vm, 'Range("A1:B5").AutoFilter')
    assert vm.hidden_rows() == [] and vm.autofilter() is None
    run(vm, 'Range("A1:B5").AutoFilter')
    assert vm.autofilter() == {"ref": "A1:B5", "columns": []}
    # A filter over another range replaces the old one and its hidden rows.
    run(vm, 'Range("A1:B5").AutoFilter Field:=1, Criteria1:="y"\nRange("B1:B5").AutoFilter Field:=1, Criteria1:="S"')
    assert vm.hidden_rows() == [2, 4]
    assert vm.autofilter()["ref"] == "B1:B5"


def test_range_names_resolve_case_insensitively_and_are_replaced():
    vm = quarvid.Vm()
    run(vm, 'Range("A1:B2").Name = "Data"\nRange("data").Value = 1\nRange("C3").Name = "DATA"\nRange("Data").Value = 2')
    assert vm.cells() == {(1, 1): 1, (1, 2): 1, (2, 1): 1, (2, 2): 1, (3, 3): 2}
    run(vm, 'Range("DATA").Value = 3')  # names outlive the run
    assert vm.get_cell(3, 3) == 3
    assert vm.defined_names() == {}
