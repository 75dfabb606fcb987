"""Moving and sorting ranges."""

import re
import zipfile

import openpyxl
import pytest
from openpyxl.worksheet.datavalidation import DataValidation

import quarvid


def raises(message):
    # The message alone: a refused argument's note names its parameter beside it.
    return pytest.raises(ValueError, match="^" + re.escape(message) + "(\nwhile processing '[a-z_]+')?$")


def package(vm, path):
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


def formulas(vm, tmp_path, name="out.xlsx"):
    """{sheet title: {coordinate: value or formula text}} of the saved workbook."""
    path = tmp_path / name
    vm.save_workbook(str(path))
    wb = openpyxl.load_workbook(path)
    return {ws.title: {c.coordinate: c.value for row in ws for c in row if c.value is not None} for ws in wb}


@pytest.fixture
def book(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Main"
    ws["B2"] = 7
    ws["C1"] = "=B2*2"
    ws["C2"] = "=SUM(B2:B3)"
    ws["F3"] = "=$B$2+Other!B2"
    ws["D1"] = "=SUM(A1:A10)"
    ws["E1"] = "=1^^2+B2"  # outside the evaluated language: follows all the same
    ws.merge_cells("G5:H6")
    other = wb.create_sheet("Other")
    other["A1"] = "=Main!B2+B2"
    other["A2"] = "='Main'!$B$5:B6"
    path = tmp_path / "book.xlsx"
    wb.save(path)
    return path


BIG = 2**63 - 1


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("A1:B2", -1), {}, "move destination is out of bounds (row/col must stay >= 1)"),
        (("A1:B2", 0, -1), {}, "move destination is out of bounds (row/col must stay >= 1)"),
        (("A1", -BIG - 1), {}, "move destination is out of bounds (row/col must stay >= 1)"),
        (("A1048575:A1048576", 1), {}, "move destination exceeds sheet bounds (max row 1048576, max col 16384)"),
        (("A1", BIG, BIG), {}, "move destination exceeds sheet bounds (max row 1048576, max col 16384)"),
        (("A1:A1048577",), {}, "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 1"),
        (("B1:C",), {}, 'invalid range address: "B1:C"'),
        (("A1", 1), {"sheet": "nope"}, "Sheet 'nope' not found"),
        # A reference the move cuts: the message names the formula, its cell and the
        # reference, and what the caller can do.
        (("A1:A5", 1), {},
         "cannot move A1:A5: the formula '=SUM(A1:A10)' in Main!D1 refers to A1:A10, which has one corner "
         "inside the moved area and one outside it; move all of A1:A10 or none of it, or change the formula "
         "first"),
        # The one-corner reference stands on another sheet, through this sheet's name.
        (("B6", 0, 1), {},
         "cannot move B6:B6: the formula '='Main'!$B$5:B6' in Other!A2 refers to 'Main'!$B$5:B6, which has "
         "one corner inside the moved area and one outside it; move all of 'Main'!$B$5:B6 or none of it, or "
         "change the formula first"),
        (("G5", 10), {},
         "cannot move G5:G5: the merged cells G5:H6 have one corner inside the moved area and one outside it; "
         "move all of them or none of them, or unmerge them first"),
    ],
)
def test_move_refusals_change_nothing(book, tmp_path, args, kwargs, message):
    vm = quarvid.load_workbook(str(book))
    before = package(vm, tmp_path / "before.xlsx")
    with raises(message):
        vm.move_range(*args, **kwargs)
    assert package(vm, tmp_path / "after.xlsx") == before


def test_a_relocated_merge_may_not_meet_a_merge_left_in_place(tmp_path):
    vm = quarvid.Vm()
    vm.merge_cells("A1:B2")
    vm.merge_cells("D1:E2")
    with raises("cannot move: relocating merge C1:D2 would overlap an existing merge"):
        vm.move_range("A1:B2", 0, 2)
    vm.move_range("A1:B3", 2)  # no corner of D1:E2 inside: it stays
    assert vm.merged_cells() == ["D1:E2", "A3:B4"]


def test_moved_cells_take_their_references_along(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    vm.move_range("B2:B3", 1, 1, sheet="MAIN")
    out = formulas(vm, tmp_path)
    assert out["Main"] == {
        "C3": 7,
        "C1": "=C3*2",
        "C2": "=SUM(C3:C4)",
        "F3": "=$C$3+Other!B2",
        "D1": "=SUM(A1:A10)",
        "E1": "=1^^2+C3",
    }
    # Other sheets follow through this sheet's name; their own B2 is not ours.
    assert out["Other"] == {"A1": "=Main!C3+B2", "A2": "='Main'!$B$5:B6"}


def test_the_destination_ends_up_exactly_like_the_source(tmp_path):
    vm = quarvid.Vm()
    vm.set_cell(2, 1, "a2")
    vm.set_cell(1, 2, "old B1")
    vm.set_cell(2, 2, "old B2")
    vm.set_cell(3, 2, "old B3")
    vm.set_number_format("B1:B3", "0.00")
    vm.set_number_format("A2", "0%")
    vm.move_range("A1:A2", 0, 1)
    # A1 was empty: B1 is emptied, as cut and paste does; B3 lies outside.
    assert vm.cells() == {(2, 2): "a2", (3, 2): "old B3"}
    assert [vm.get_cell_number_format(r, 2) for r in (1, 2, 3)] == [None, "0%", "0.00"]
    assert vm.get_cell_number_format(2, 1) is None
    # Overlapping source and destination: B2 takes A1's content, C3 B2's.
    vm = quarvid.Vm()
    vm.set_range("A1:B2", [[1, 2], [3, 4]])
    vm.move_range("A1:B2", 1, 1)
    assert vm.get_range("A1:C3") == [[None, None, None], [None, 1, 2], [None, 3, 4]]


def test_validations_go_with_their_cells_as_conditional_formats_do(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for sqref, kind, formula in [
        ("A1:A2", "whole", "5"),  # inside the moved A1:A3: moves
        ("B1:B5", "list", '"x,y"'),  # partly inside: stays
        ("D5", "custom", "D5>0"),  # inside the destination D5:D7: the moved cells replace it
        ("A3 H1", "list", '"a"'),  # one area of two moves
        ("H2", "custom", "$A$1>0"),  # elsewhere, its formula follows the moved cell
    ]:
        rule = DataValidation(type=kind, formula1=formula)
        for area in sqref.split():
            rule.add(area)
        ws.add_data_validation(rule)
    source = tmp_path / "rules.xlsx"
    wb.save(source)
    vm = quarvid.load_workbook(str(source))
    vm.add_data_validation("A2", "decimal", "greaterThan", "0")  # added since loading: moves too
    vm.move_range("A1:A3", 4, 3)
    expected = [("D5:D6", "5"), ("B1:B5", '"x,y"'), ("D7 H1", '"a"'), ("H2", "$D$5>0"), ("D6", "0")]
    assert [(r["sqref"], r["formula1"]) for r in vm.data_validations()] == [
        ([a if ":" in a else f"{a}:{a}" for a in sqref.split()], formula) for sqref, formula in expected]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(out).active.data_validations.dataValidation
    assert [(str(r.sqref), r.formula1) for r in saved] == expected
    assert quarvid.load_workbook(str(out)).data_validations() == vm.data_validations()


def test_zero_offsets_change_nothing_after_the_checks(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    before = package(vm, tmp_path / "before.xlsx")
    vm.move_range("A1:A5")  # would be ambiguous if it moved
    assert package(vm, tmp_path / "after.xlsx") == before
    with raises("Sheet 'x' not found"):
        vm.move_range("A1", sheet="x")


# ---- sorting ---------------------------------------------------------------


@pytest.mark.parametrize(
    "addr, key_col, kwargs, message",
    [
        ("A1:B4", 3, {}, "key_col 3 is outside the range's column span 1..=2"),
        ("B1:C4", 1, {}, "key_col 1 is outside the range's column span 2..=3"),
        ("A1:A1048577", 1, {}, "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 1"),
        ("XFE1:XFE2", 16385, {}, "range exceeds sheet bounds (max row 1048576, max col 16384), got row 2, col 16385"),
        ("A1:B4", 2, {"sheet": "nope"}, "Sheet 'nope' not found"),
        # Row 3 would move to row 2, and its =A1 would name row 0.
        ("A2:B3", 1, {}, "cannot sort A2:B3: the formula in B3 would refer outside the sheet in its new row"),
    ],
)
def test_sort_refusals_change_nothing(tmp_path, addr, key_col, kwargs, message):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A2"], ws["A3"], ws["B3"] = 2, 1, "=A1"
    wb.save(tmp_path / "s.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "s.xlsx"))
    before = package(vm, tmp_path / "before.xlsx")
    with raises(message):
        vm.sort_range(addr, key_col, **kwargs)
    assert package(vm, tmp_path / "after.xlsx") == before


@pytest.mark.parametrize(
    "descending, expected",
    [
        (False, [None, 1, 3, 10, "9", "A", "a", "b", False, True]),
        (True, [True, False, "b", "A", "a", "9", 10, 3, 1, None]),
    ],
)
def test_sort_order_is_stable_in_both_directions(descending, expected):
    vm = quarvid.Vm()
    keys = [3, None, 1, "b", "A", "9", 10, "a", True, False]
    for row, key in enumerate(keys, 1):
        if key is not None:
            vm.set_cell(row, 1, key)
        vm.set_cell(row, 2, row)
    vm.sort_range(f"A1:B{len(keys)}", 1, descending=descending)
    got = vm.get_range(f"A1:B{len(keys)}")
    assert [r[0] for r in got] == expected
    # "A" and "a" compare equal: they keep their order, both ways.
    tags = [r[1] for r in got]
    assert tags.index(5) < tags.index(8)


def test_sorted_rows_carry_their_formulas_and_formats(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Key", "Val", "Calc", "Outside"])
    ws.append([3, 30, "=B2*10", "x2"])
    ws.append([1, 10, "=B3*10+$B$9", "x3"])
    ws.append([2, 20, "=1^^2", "x4"])  # outside the evaluated language, no reference to move
    ws["C2"].number_format = "0.0"
    wb.save(tmp_path / "s.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "s.xlsx"))
    vm.sort_range("A1:C4", 1, header=True)
    assert vm.get_range("A1:B4") == [["Key", "Val"], [1, 10], [2, 20], [3, 30]]
    assert vm.get_cell_number_format(4, 3) == "0.0"
    out = formulas(vm, tmp_path)["Sheet"]
    assert (out["C2"], out["C3"], out["C4"]) == ("=B2*10+$B$9", "=1^^2", "=B4*10")
    assert [out[f"D{r}"] for r in (2, 3, 4)] == ["x2", "x3", "x4"]  # outside the range's columns
    assert out["A1"] == "Key"


def test_sort_edge_rows():
    vm = quarvid.Vm()
    vm.set_range("A1:B2", [[2, "first"], [1, "second"]])
    vm.sort_range("A1:B1", 1, header=True)  # nothing below the header
    vm.sort_range("A1:B2", 2)  # already in order by column B
    assert vm.get_range("A1:B2") == [[2, "first"], [1, "second"]]
    vm.sort_range("A1:B2", 1)
    assert vm.get_range("A1:B2") == [[1, "second"], [2, "first"]]
