"""Cell methods and the sheet registry as Python sees them."""
import pytest

from quarvid import Vm


@pytest.fixture
def vm():
    return Vm()


def test_fresh_vm(vm):
    assert vm.sheet_names() == ["sheet1"]
    assert vm.active_sheet() == "sheet1"
    assert vm.cells() == {}
    assert vm.variables() == {}
    assert vm.sheet_state("SHEET1") == "visible"
    assert vm.get_cell_number_format(1, 1) is None


@pytest.mark.parametrize("policy", ["skip", "error", "Error", "", "whatever"])
def test_on_msgbox_accepts_any_text(policy):
    assert Vm(policy).active_sheet() == "sheet1"
    assert Vm(on_msgbox=policy).sheet_names() == ["sheet1"]


def test_none_keeps_an_entry_that_cells_leaves_out(vm):
    vm.set_cell(1, 1, None)
    assert vm.get_cell(1, 1) is None
    assert vm.cells() == {}
    assert vm.max_row() is None
    assert vm.cells_df().shape == (1, 1)


def test_set_cell_replaces_and_stores_text_literally(vm):
    vm.set_cell(2, 3, 1)
    vm.set_cell(2, 3, "=A1")
    assert vm.get_cell(2, 3) == "=A1"
    assert vm.cells() == {(2, 3): "=A1"}


def test_row_and_column_zero_are_outside_the_sheet(vm):
    with pytest.raises(ValueError, match="^row must be between 1 and 1_048_576"):
        vm.set_cell(0, 5, 1)
    with pytest.raises(ValueError, match="^col must be between 1 and 16_384"):
        vm.get_cell(1, 0)
    assert vm.cells() == {}


def test_set_sheet_creates_selects_and_places(vm):
    vm.set_sheet("Data")
    assert vm.active_sheet() == "data"
    vm.set_sheet("Zeta", 0)
    vm.set_sheet("alpha", 99)
    assert vm.sheet_names() == ["alpha", "data", "sheet1", "zeta"]
    vm.set_cell(1, 1, "in alpha")
    vm.set_sheet("DATA", 0)  # existing: selected, not moved
    assert vm.active_sheet() == "data"
    assert vm.get_cell(1, 1) is None
    assert vm.get_sheet("ALPHA") == {(1, 1): "in alpha"}


def test_get_sheet_and_sheet_state_of_unknown_names(vm):
    assert vm.get_sheet("Nope") == {}
    with pytest.raises(ValueError) as info:
        vm.sheet_state("Nope")
    assert str(info.value) == "Sheet 'Nope' not found"


def test_sheet_names_sort_by_bytes(vm):
    for name in ["Zeta", "alpha", "Beta", "ä", "_x"]:
        vm.set_sheet(name)
    assert vm.sheet_names() == sorted(["zeta", "alpha", "beta", "ä", "_x", "sheet1"],
                                      key=lambda s: s.encode())


def test_sheet_arguments_are_case_insensitive(vm):
    vm.set_sheet("Data")
    vm.set_sheet("sheet1")
    vm.set_range("A1", [[1]], sheet="dAtA")
    assert vm.get_range("A1", sheet="DATA") == [[1]]
    assert vm.get_cell(1, 1) is None


def test_sheet_names_lower_case_beyond_ascii(vm):
    vm.set_sheet("ÄRGER")
    vm.set_sheet("İx")
    assert vm.active_sheet() == "i\u0307x"
    vm.set_range("A1", [["ä"]], sheet="ärger")
    assert vm.get_sheet("Ärger") == {(1, 1): "ä"}
    assert vm.sheet_names() == ["i\u0307x", "sheet1", "ärger"]
    assert vm.sheet_state("ÄrGeR") == "visible"
