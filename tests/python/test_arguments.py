"""Argument matching, conversion refusals with their notes, and borrow conflicts."""
import pytest

import quarvid


@pytest.fixture
def vm():
    return quarvid.Vm()


@pytest.mark.parametrize("call, message", [
    (lambda v: v.get_cell(1), "Vm.get_cell() missing 1 required positional argument: 'col'"),
    (lambda v: v.set_cell(), "Vm.set_cell() missing 3 required positional arguments: "
                             "'row', 'col', and 'value'"),
    (lambda v: v.set_range(), "Vm.set_range() missing 2 required positional arguments: "
                              "'addr' and 'values'"),
    (lambda v: v.get_cell(1, 2, 3), "Vm.get_cell() takes 2 positional arguments but 3 were given"),
    (lambda v: v.get_range("A1", None, 3),
     "Vm.get_range() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda v: v.sheet_state("a", "b"), "Vm.sheet_state() takes 1 positional arguments but 2 were given"),
    (lambda v: v.get_cell(1, 2, row=3), "Vm.get_cell() got multiple values for argument 'row'"),
    (lambda v: v.get_cell(1, 2, rows=3), "Vm.get_cell() got an unexpected keyword argument 'rows'"),
    (lambda v: v.get_cell(1, Col=3), "Vm.get_cell() got an unexpected keyword argument 'Col'"),
    (lambda v: quarvid.ExcelError(), "ExcelError.__new__() missing 1 required positional argument: 'code'"),
    (lambda v: quarvid.Vm("skip", "x"), "Vm.__new__() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda v: quarvid.Vm(policy="x"), "Vm.__new__() got an unexpected keyword argument 'policy'"),
])
def test_matching_errors(vm, call, message):
    with pytest.raises(TypeError) as info:
        call(vm)
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


def test_keywords_fill_any_parameter(vm):
    vm.set_cell(value=7, col=2, row=3)
    assert vm.get_cell(col=2, row=3) == 7
    assert vm.iter_rows(sheet=None, max_col=2, min_row=3) == [[None, 7]]


class Index:
    def __index__(self):
        return 4


@pytest.mark.parametrize("row, exc, message", [
    (-1, OverflowError, None),
    (2**32, OverflowError, "out of range integral type conversion attempted"),
    (2**64, OverflowError, None),
    (1.0, TypeError, None),
    ("1", TypeError, None),
    (None, TypeError, None),
])
def test_unsigned_refusals_carry_the_parameter_note(vm, row, exc, message):
    with pytest.raises(exc) as info:
        vm.get_cell(row, 1)
    if message:
        assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'row'"]


def test_unsigned_converts_the_whole_range_and_index_objects(vm):
    vm.set_cell(1, Index(), "fourth")
    assert vm.get_cell(1, 4) == "fourth"
    # 2**32 - 1 converts; the sheet's bounds refuse it after the conversion.
    with pytest.raises(ValueError) as info:
        vm.get_cell(2**32 - 1, 4)
    assert str(info.value) == "row must be between 1 and 1_048_576"
    assert info.value.__notes__ == ["while processing 'row'"]


@pytest.mark.parametrize("value, message", [
    (1, "'int' object is not an instance of 'str'"),
    (b"A1", "'bytes' object is not an instance of 'str'"),
    (None, "'None' is not an instance of 'str'"),
])
def test_text_refusals(vm, value, message):
    with pytest.raises(TypeError) as info:
        vm.get_range(value)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'addr'"]


def test_optional_text_accepts_none_and_refuses_other_types(vm):
    assert vm.get_range("A1", None) == [[None]]
    with pytest.raises(TypeError) as info:
        vm.get_range("A1", 5)
    assert info.value.__notes__ == ["while processing 'sheet'"]
    with pytest.raises(UnicodeEncodeError) as info:
        vm.get_range("\ud800")
    assert info.value.__notes__ == ["while processing 'addr'"]


def test_str_subclass_is_text(vm):
    class Name(str):
        pass
    vm.set_sheet(Name("Data"))
    assert vm.active_sheet() == "data"


def test_unsigned_64_refusals(vm):
    with pytest.raises(OverflowError) as info:
        vm.set_sheet("x", -1)
    assert info.value.__notes__ == ["while processing 'index'"]
    with pytest.raises(TypeError):
        vm.set_sheet("x", 1.5)
    assert vm.sheet_names() == ["sheet1"]


def test_defaulted_number_refuses_none(vm):
    with pytest.raises(TypeError) as info:
        vm.iter_rows(min_row=None)
    assert info.value.__notes__ == ["while processing 'min_row'"]


def test_conversion_runs_in_parameter_order(vm):
    with pytest.raises(OverflowError) as info:
        vm.set_cell(-1, -1, object())
    assert info.value.__notes__ == ["while processing 'row'"]


def test_generator_reading_the_same_vm_hits_the_borrow(vm):
    vm.set_cell(1, 1, "before")

    def rows():
        yield [vm.get_cell(1, 1)]

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        vm.set_range("A1", rows())
    assert vm.get_cell(1, 1) == "before"
    # The flag is released after the failure.
    vm.set_cell(1, 1, "after")
    assert vm.get_cell(1, 1) == "after"


def test_writing_from_inside_a_write_is_already_borrowed(vm):
    def values():
        vm.set_cell(2, 2, 1)
        yield 1

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        vm.append_row(values())
    assert vm.cells() == {}


def test_borrow_is_checked_before_arguments(vm):
    def rows():
        vm.get_cell(-1, 1)  # would be an OverflowError without the borrow conflict
        yield [1]

    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        vm.set_range("A1", rows())


def test_other_instances_are_independent(vm):
    other = quarvid.Vm()

    def values():
        other.set_cell(1, 1, "other")
        yield 1

    assert vm.append_row(values()) == 1
    assert other.get_cell(1, 1) == "other"
    assert vm.get_cell(1, 1) == 1
