import pytest

from quarvid import ExcelError, Vm


def test_equality_and_hash_follow_the_code():
    a, b = ExcelError("#N/A"), ExcelError("#N/A")
    assert a == b and not (a != b)
    assert hash(a) == hash(b) == 4
    lower = ExcelError("#n/a")
    assert a != lower and hash(lower) == 4
    assert len({a, b, lower}) == 2
    assert {a: 1}[b] == 1


@pytest.mark.parametrize("other", [5, "#N/A", None])
def test_other_objects_are_never_equal(other):
    e = ExcelError("#N/A")
    assert e != other
    assert not (e == other)


def test_ordering_is_unsupported():
    with pytest.raises(TypeError):
        ExcelError("#N/A") < ExcelError("#REF!")
    with pytest.raises(TypeError):
        ExcelError("#N/A") >= ExcelError("#N/A")


@pytest.mark.parametrize("code, text, rep, h", [
    ("x'y", "x'y", "ExcelError('x'y')", 3),
    ("", "", "ExcelError('')", 0),
    ("#DIV/0!", "#DIV/0!", "ExcelError('#DIV/0!')", 7),
    ("é", "é", "ExcelError('é')", 2),
])
def test_text_forms(code, text, rep, h):
    e = ExcelError(code)
    assert str(e) == text and e.code == text and repr(e) == rep and hash(e) == h


def test_code_is_read_only_and_constructor_wants_text():
    e = ExcelError(code="#REF!")
    with pytest.raises(AttributeError):
        e.code = "#N/A"
    with pytest.raises(TypeError) as info:
        ExcelError(5)
    assert str(info.value) == "'int' object is not an instance of 'str'"
    assert info.value.__notes__ == ["while processing 'code'"]


def test_round_trip_through_a_cell_gives_an_equal_new_object():
    vm = Vm()
    stored = ExcelError("#DIV/0!")
    vm.set_cell(1, 1, stored)
    back = vm.get_cell(1, 1)
    assert back == stored and back is not stored
