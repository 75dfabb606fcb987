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


def test_formulas_are_stored_with_their_value_and_a_value_write_removes_them():
    vm = run('Range("A1").Formula = "=1+1"\nRange("A2:A3").Formula = "=A1*3"\nRange("B1").Formula = "=A1"')
    assert vm.cells() == {(1, 1): 2, (2, 1): 6, (3, 1): 6, (1, 2): 2}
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
