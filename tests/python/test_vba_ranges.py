"""Macros that read and write cells through Range objects: values and
formulas, Offset, sheet-qualified Cells and Range, object variables and With
members, Clear, For Each, and the limits every address and request keeps."""
import pytest

import quarvid


def run(body, vm=None):
    vm = vm or quarvid.Vm()
    vm.run("Sub Main()\n" + body + "\nEnd Sub\n", "Main")
    return vm


def failure(body, vm=None, kind=RuntimeError):
    vm = vm or quarvid.Vm()
    with pytest.raises(kind) as info:
        vm.run("Sub Main()\n" + body + "\nEnd Sub\n", "Main")
    return str(info.value)


def test_range_values_fill_every_cell_and_read_back_row_major():
    vm = run('Range("A1:B2").Value = 7\nCells(2, 2).Value = 8\nx = Range("A1:B2").Value\n'
             'Range("C1:E1").Value = Array(1, 2, 3)\ny = Range("$B$2").Value')
    variables = vm.variables()
    assert variables["x"] == [7, 7, 7, 8]
    assert variables["y"] == 8
    # An array goes whole into each cell, never spread over the cells.
    assert vm.get_cell(1, 3) == vm.get_cell(1, 5)
    assert {k: v for k, v in vm.cells().items() if k[1] <= 2} == {(1, 1): 7, (1, 2): 7, (2, 1): 7, (2, 2): 8}


def test_a_formula_over_an_area_is_filled_as_the_application_fills_it():
    # Relative references move with each cell, absolute ones stay.
    vm = run('Range("A1").Value = 1\nRange("B1").Value = 2\n'
             'Range("A2").Value = 3\nRange("B2").Value = 4\nRange("C1:D2").Formula = "=$A$1*100+A1"')
    assert {(r, c): vm.get_cell(r, c) for r in (1, 2) for c in (3, 4)} == {
        (1, 3): 101, (1, 4): 102, (2, 3): 103, (2, 4): 104}
    # Filling a reference past the last row stops at that cell; the cells before it stay written.
    message = failure('Range("E1:E2").Formula = "=A1048576+5"', vm)
    assert "leave the sheet" in message and "E2" in message
    assert vm.get_cell(1, 5) == 5 and vm.get_cell(2, 5) is None


@pytest.mark.parametrize("body, kind", [
    ("Cells(1048577, 1).Value = 1", "CellsWrite"),
    ("Cells(1, 16385).Value = 1", "CellsWrite"),
    ('Worksheets("sheet1").Cells(2000000, 2).Value = 1', "SheetCellsWrite"),
    ("With Cells(1, 20000)\n.Value = 1\nEnd With", "Range"),
])
def test_a_cell_written_by_position_must_lie_on_the_sheet(body, kind):
    vm = quarvid.Vm()
    assert failure(body, vm).startswith(f"{kind}: the cell (")
    assert vm.cells() == {}


def test_formulas_are_stored_with_their_value_and_a_value_write_removes_them():
    vm = run('Range("A1").Formula = "=1+1"\nRange("A2:A3").Formula = "=A1*3"\nRange("B1").Formula = "=A1"')
    # The formula is written for the top-left cell and filled down: A3 holds =A2*3.
    assert vm.cells() == {(1, 1): 2, (2, 1): 6, (3, 1): 18, (1, 2): 2}
    run('Range("B1").Value = 5\nRange("A2").Clear\nRange("A3").ClearContents\nRange("A1").Value = 4', vm)
    vm.recalculate()  # B1 holds no formula any more
    assert vm.cells() == {(1, 1): 4, (1, 2): 5}


@pytest.mark.parametrize("body, cells", [
    ('Range("B2").Offset(1, -1).Value = 5', {(3, 1): 5}),
    ('Range("B2").Offset(1.9, -1.9).Value = 5', {(3, 1): 5}),  # offsets truncate
    ('Range("$C$3").Offset(-2, 0).Value = "x"', {(1, 3): "x"}),
])
def test_offset_writes_land_on_the_moved_cell(body, cells):
    assert run(body).cells() == cells


def test_offset_reads_outside_the_sheet_are_empty_and_writes_fail():
    vm = quarvid.Vm()
    vm.set_cell(3, 1, "a3")
    run('a = Range("B2").Offset(1.9, -1.9).Value\nb = Range("A1").Offset(-1, 0).Value\n'
        'c = Range("XFD1").Offset(0, 1).Value', vm)
    variables = vm.variables()
    assert (variables["a"], variables["b"], variables["c"]) == ("a3", None, None)
    assert failure('Range("A1").Offset(-1, 0).Value = 1', vm) == (
        "RangeOffsetWrite: the cell -1 rows and 0 columns from A1 lies outside the sheet")
    assert failure('Range("A1:B2").Offset(1, 1).Value = 1', vm) == "RangeOffsetWrite: invalid address 'A1:B2'"


def test_sheet_qualified_cells_and_ranges():
    vm = quarvid.Vm()
    vm.set_sheet("Data")
    first = vm.active_sheet()
    run('Worksheets("data").Cells(2, 1).Value = 4\n'
        'Worksheets("Data").Range("B1:B2").Value = 9\n'
        'Worksheets("Other").Cells(1, 1).Value = 1\n'
        'Worksheets("DATA").Range("C1").Formula = "=A2+B2"\n'
        'x = Worksheets("data").Range("A2:C2").Value\n'
        'y = Worksheets("missing").Cells(1, 1).Value\n'
        'z = ActiveSheet.Cells(1, 1).Value', vm)
    assert vm.active_sheet() == first
    assert "other" in vm.sheet_names()  # created on write, not made active
    assert vm.get_sheet("data") == {(2, 1): 4, (1, 2): 9, (2, 2): 9, (1, 3): 13}
    variables = vm.variables()
    assert variables["x"] == [4, 9, None]
    assert variables["y"] is None and variables["z"] is None
    assert failure('Worksheets("data").Range("A1,B1").Value = 1', vm) == (
        "SheetRangeWrite: invalid address 'A1,B1'")
    assert failure('x = Worksheets(9).Cells(1, 1).Value', vm) == "Sheet index 9 not found"


def test_range_variables_and_with_blocks_read_and_write_their_own_sheet():
    vm = quarvid.Vm()
    vm.set_sheet("Two")
    run('Set r = Range("A1:A2")\nr.Value = 3\nSet c = Range("B1")\nc.Formula = "=A1+A2"\n'
        'v = c.Value\nSet u = Range("A1,C1")\nn = u.Areas.Count\n'
        'With Range("D1")\n .Value = "d"\n w = .Value\nEnd With', vm)
    variables = vm.variables()
    assert (variables["v"], variables["w"], variables["n"]) == (6, "d", 2)
    assert vm.cells() == {(1, 1): 3, (2, 1): 3, (1, 2): 6, (1, 4): "d"}


@pytest.mark.parametrize("body, message", [
    ('x = Range("A1,B2").Value', "RangeRead: invalid address 'A1,B2'"),
    ('Range("A1,B2").Value = 1', "RangeWrite: invalid address 'A1,B2'"),
    ('Range("A1048577").Value = 1', "RangeWrite: invalid address 'A1048577'"),
    ('Range("XFE1").Clear', "RangeClear: invalid address 'XFE1'"),
    ('Set r = Range("A1,B2")\nx = r.Value',
     "Range.Value: multi-area range has no single .Value — read through .Areas(n) instead"),
    ('Set r = Range("A1,B2")\nr.Value = 1',
     "Range.Value: multi-area range has no single .Value — write through .Areas(n) instead"),
    ('Set r = Nothing\nr.Value = 1', "Object variable or With block variable not set"),
    ('.Value = 1', "Object variable or With block variable not set"),
    ('With Range("A1")\n .Range("A0").Value = 1\nEnd With', "Invalid range address 'A0'"),
    ('For Each c In Range("A1,B1")\nNext', "ForEach: invalid range 'A1,B1'"),
])
def test_address_and_object_failures(body, message):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 1)
    assert failure(body, vm) == message
    assert vm.cells() == {(1, 1): 1}


@pytest.mark.parametrize("body", [
    'Range("A1:XFD1048576").Value = 1',
    'x = Range("A1:XFD1048576").Value',
    'Worksheets(1).Range("A1:XFD1048576").Value = 1',
    'Set r = Range("A1:XFD1048576")\nr.Formula = "=1"',
    'For Each c In Range("A1:XFD1048576")\nNext',
])
def test_requests_past_the_cell_cap_fail_before_touching_anything(body):
    vm = quarvid.Vm()
    assert failure(body, vm) == "Out of memory"
    assert vm.cells() == {}


def test_clear_of_the_whole_sheet_costs_what_it_holds():
    vm = quarvid.Vm()
    vm.set_cell(5, 5, 1)
    vm.set_cell(1048576, 16384, 2)
    run('Range("A1:XFD1048576").Clear\nRange("B2:A1").Value = 3', vm)
    assert vm.cells() == {}  # a reversed area covers no cell


def test_for_each_walks_row_major_and_leaves_the_last_cell():
    vm = quarvid.Vm()
    vm.set_range("A1:B2", [[1, 2], [3, 4]])
    run('s = ""\nFor Each c In Range("A1:B2")\n s = s & c\n c.Value = c * 10\nNext\n'
        'For Each d In Range("A1:B2")\n If d = 30 Then Exit For\nNext', vm)
    variables = vm.variables()
    assert variables["s"] == "1234"
    assert variables["c"] == 4 and variables["d"] == 30
    assert vm.get_range("A1:B2") == [[10, 20], [30, 40]]


def test_copy_with_destination_pastes_values_only():
    vm = quarvid.Vm()
    vm.set_range("A1:B2", [[1, 2], [3, 4]])
    vm.set_cell_formula(1, 1, "=10+1")
    run('Range("A1:B2").Copy Destination:=Range("D1")\nRange("A1").Value = 99\n'
        'Range("F1:G2").Paste\nRange("A1:A2").Copy\nRange("$A$5").PasteSpecial Transpose:=True', vm)
    vm.recalculate()  # D1 holds the value the formula had, not the formula
    assert vm.get_range("D1:G2") == [[11, 2, 11, 2], [3, 4, 3, 4]]
    assert vm.get_range("A5:B5") == [[99, 3]]


def test_one_cell_copy_fills_the_destination_and_the_clipboard_is_a_snapshot():
    vm = quarvid.Vm()
    vm.set_cell(1, 1, "x")
    run('Range("A1").Copy\nRange("A1").Value = "changed"\nRange("C1:D3").Paste', vm)
    assert vm.get_range("C1:D3") == [["x", "x"]] * 3


def test_cut_copy_mode_false_empties_the_clipboard_and_true_keeps_it():
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 5)
    run('Range("A1").Copy\nApplication.CutCopyMode = True\nRange("B1").Paste', vm)
    assert failure('Application.CutCopyMode = False\nRange("C1").Paste', vm) == "Paste error: Clipboard is empty"
    assert vm.cells() == {(1, 1): 5, (1, 2): 5}


def test_multi_area_copies_paste_area_by_area():
    vm = quarvid.Vm()
    vm.set_range("A1:C1", [[1, 2, 3]])
    run('Range("A1,C1").Copy\nRange("E1,G1").Paste', vm)
    assert vm.get_range("E1:G1") == [[1, None, 3]]


def test_sheet_paste_writes_to_the_named_sheet_and_keeps_the_active_one():
    vm = quarvid.Vm()
    vm.set_range("A1:B1", [[1, 2]])
    first = vm.active_sheet()
    run('Set r = Range("A1:B1")\nr.Copy\nWorksheets("Out").Paste Destination:=Range("B2")', vm)
    assert vm.active_sheet() == first
    assert vm.get_sheet("out") == {(2, 2): 1, (2, 3): 2}


@pytest.mark.parametrize("setup, body, message", [
    ('Range("A1:B2").Copy', 'Range("D1:F2").Paste', "Paste error: shape mismatch (source 2x2, destination 2x3)"),
    ('Range("A1:C1").Copy', 'Range("D1:F1").PasteSpecial Transpose:=True',
     "Paste error: shape mismatch (source 3x1, destination 1x3)"),
    ('Range("A1,C1").Copy', 'Range("E1").Paste',
     "Paste error: source has 2 disjoint areas but the destination is a single area"),
    ('Range("A1,C1").Copy', 'Range("E1,F1,G1").Paste', "Paste error: source has 2 areas but destination has 3 areas"),
    ('Range("A1,C1:C2").Copy', 'Range("E1,G1").Paste',
     "Paste error: area 2 shape mismatch (source 2x1, destination 1x1)"),
    ('Range("A1").Copy', 'Range("E1,G1").Paste',
     "Paste error: multi-area paste is not yet supported by quarvid (diagnosed, not executed)"),
    ('Range("A1:B2").Copy', 'Range("XFD1").Paste', "Paste error: a 2x2 block at XFD1 reaches past the edge of the sheet"),
    ('Range("A1").Copy', 'Range("nowhere:A1").Paste', "Paste error: invalid destination range 'nowhere:A1'"),
    ('', 'Range("A1,B2").Copy Destination:=Range("zz0")', "Paste error: invalid destination range 'zz0'"),
    ('', 'Range("A0").Copy', "RangeCopy: invalid source range 'A0'"),
    ('', 'Set s = ActiveSheet\ns.Copy', "Copy: expected a Range object, got a Worksheet reference"),
    ('', 'never.Copy', "'never' is Nothing — Set was never called"),
])
def test_paste_failures_write_nothing(setup, body, message):
    vm = quarvid.Vm()
    vm.set_range("A1:C2", [[1, 2, 3], [4, 5, 6]])
    before = vm.cells()
    run(setup, vm)
    assert failure(body, vm) == message
    assert vm.cells() == before


def test_paste_checks_the_merged_ranges_around_the_destination():
    vm = quarvid.Vm()
    vm.set_range("A1:C3", [[1, 2, 3]] * 3)
    vm.set_cell(10, 1, 7)
    vm.merge_cells("B2:C2")
    before = vm.cells()
    assert failure('Range("A10").Copy\nRange("C2").Paste', vm) == (
        "Paste error: destination cell is inside a merged range but isn't its top-left cell")
    assert failure('Range("A10:B11").Copy\nRange("A1").Paste', vm) == (
        "Paste error: destination partially overlaps a merged range")
    assert failure('Range("A10:C12").Copy\nRange("A1").Paste', vm) == (
        "Paste error: source and destination merge layouts differ")
    assert vm.cells() == before
    # The same layout at both ends passes; a copy through a variable skips that check.
    vm.merge_cells("B11:C11")
    run('Range("A10:C12").Copy\nRange("A1").Paste\nSet r = Range("A20:C22")\nr.Copy\nRange("A1").Paste', vm)
    assert vm.get_cell(1, 1) is None


@pytest.mark.parametrize("what, row_col", [
    ('"abc"', (2, 1)),
    ('5', (1, 2)),
    ('"nothing here"', (0, 0)),
])
def test_find_takes_the_first_stored_cell_row_by_row(what, row_col):
    vm = quarvid.Vm()
    vm.set_cell(2, 1, "ABC")
    vm.set_cell(1, 2, 5.0)
    vm.set_cell(3, 3, "abc")
    run(f'r = Cells.Find(What:={what}).Row\nc = Cells.Find(What:={what}).Column', vm)
    variables = vm.variables()
    assert (variables["r"], variables["c"]) == row_col
