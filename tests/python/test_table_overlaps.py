"""A table shares no cell with a merge or with the sheet's own autofilter:
applications repair a file where they meet. Every call that would make them
meet is refused before anything changes, naming its parameter; a macro's
AutoFilter fails the run the same way."""

import re
import zipfile

import openpyxl
import pytest

import quarvid

SALES = "table 'Sales' (A1:B4)"


@pytest.fixture
def vm():
    """The table Sales over A1:B4, the merge F1:G2, the sheet's autofilter over I1:J5."""
    vm = quarvid.Vm()
    vm.set_range("A1:J6", [[f"h{c}" for c in range(1, 11)]] + [[r * 10 + c for c in range(1, 11)]
                                                                  for r in range(2, 7)])
    vm.create_table("A1:B4", display_name="Sales")
    vm.merge_cells("F1:G2")
    vm.add_autofilter("I1:J5")
    vm.set_equality_filter(0, ["39", "59"])
    return vm


def package(vm, path):
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


@pytest.mark.parametrize("call, message, param", [
    (lambda vm: vm.merge_cells("A2:B3"), "merge A2:B3 would overlap " + SALES, "addr"),  # inside
    (lambda vm: vm.merge_cells("B4:C5"), "merge B4:C5 would overlap " + SALES, "addr"),  # across a corner
    (lambda vm: vm.merge_cells("A1:D8"), "merge A1:D8 would overlap " + SALES, "addr"),  # around it
    (lambda vm: vm.create_table("E2:F3", name="U"), "table range E2:F3 would overlap merge F1:G2", "ref"),
    (lambda vm: vm.create_table("H3:I9", name="U"), "table range H3:I9 would overlap the sheet's autofilter I1:J5",
     "ref"),
    (lambda vm: vm.edit_table("Sales", ref="A1:F3"), "table range A1:F3 would overlap merge F1:G2", "ref"),
    (lambda vm: vm.edit_table("Sales", add_columns=["c", "d", "e", "f"]),
     "table range A1:F4 would overlap merge F1:G2", "add_columns"),
    (lambda vm: vm.add_autofilter("B4:C9"), "autofilter B4:C9 would overlap " + SALES, "ref"),
    (lambda vm: vm.move_range("F1:G2", cols=-5), "cannot move: merge A1:B2 would overlap " + SALES, None),
])
def test_a_table_meets_no_merge_and_no_sheet_filter(vm, tmp_path, call, message, param):
    before = package(vm, tmp_path / "before.xlsx")
    with pytest.raises(ValueError) as info:
        call(vm)
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", []) == ([f"while processing '{param}'"] if param else [])
    assert package(vm, tmp_path / "after.xlsx") == before


@pytest.mark.parametrize("statement", [
    'Range("A2:C6").AutoFilter',
    'Range("B1:C4").AutoFilter Field:=2, Criteria1:="x"',
])
def test_a_macro_autofilter_over_a_table_fails_the_run_and_keeps_the_sheet_filter(vm, tmp_path, statement):
    before = package(vm, tmp_path / "before.xlsx")
    with pytest.raises(RuntimeError, match=re.escape("would overlap " + SALES)):
        vm.run(f"Sub M()\n  {statement}\nEnd Sub", "M")
    assert package(vm, tmp_path / "after.xlsx") == before
    assert vm.hidden_rows() == [2, 4]


def test_side_by_side_is_fine(vm, tmp_path):
    vm.merge_cells("C1:C2")
    vm.edit_table("Sales", ref="A1:B6")
    vm.run('Sub M()\n  Range("D1:E6").AutoFilter Field:=1, Criteria1:="24"\nEnd Sub', "M")
    vm.create_table("H6:J8", name="Low")
    assert vm.autofilter()["ref"] == "D1:E6"
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    ws = openpyxl.load_workbook(tmp_path / "out.xlsx").active
    assert sorted(str(m) for m in ws.merged_cells.ranges) == ["C1:C2", "F1:G2"]
    assert ws.auto_filter.ref == "D1:E6" and sorted(t.ref for t in ws.tables.values()) == ["A1:B6", "H6:J8"]
