import zipfile

import pytest

from quarvid import ExcelError, Vm, create_stream, load_workbook, open_stream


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


NEWER_CODES = ["#GETTING_DATA", "#SPILL!", "#CONNECT!", "#BLOCKED!", "#UNKNOWN!", "#FIELD!", "#CALC!", "#BUSY!"]


def test_errors_newer_applications_write_stay_errors_through_files(tmp_path):
    """Error cells keep whatever code an application wrote, on formula cells
    too (the cached result); formulas see them as errors, saves and streams
    write them back as errors."""
    from test_stream import package, sheet
    first = "".join(f'<c r="{chr(65 + i)}1" t="e"><v>{code}</v></c>' for i, code in enumerate(NEWER_CODES))
    second = '<c r="A2" t="e"><f>_xlfn.SEQUENCE(3)</f><v>#SPILL!</v></c><c r="B2" t="e"><v>#NOPE!</v></c>'
    path = package(tmp_path / "e.xlsx", [("S", sheet(f'<row r="1">{first}</row><row r="2">{second}</row>'))])
    expected = {(1, i + 1): ExcelError(code) for i, code in enumerate(NEWER_CODES)}
    expected[(2, 1)] = ExcelError("#SPILL!")
    expected[(2, 2)] = "#NOPE!"  # no error any application writes: its text
    vm = load_workbook(path)
    assert vm.get_sheet("s") == expected
    vm.set_cell_formula(3, 1, "=ERROR.TYPE(B1)+ISERR(H1)+IFERROR(G1,100)")
    assert vm.get_cell(3, 1) == 9 + 1 + 100
    vm.set_cell(3, 1, None)
    saved = tmp_path / "saved.xlsx"
    vm.save_workbook(str(saved))
    part = zipfile.ZipFile(saved).read("xl/worksheets/sheet1.xml").decode()
    assert '<c r="A2" t="e"><f>_xlfn.SEQUENCE(3)</f><v>#SPILL!</v></c>' in part
    assert load_workbook(str(saved)).get_sheet("s") == expected
    streamed = list(open_stream(str(saved)))
    assert streamed[0] == [ExcelError(code) for code in NEWER_CODES]
    written = tmp_path / "written.xlsx"
    with create_stream(str(written)) as writer:
        writer.append([ExcelError(code.lower()) for code in NEWER_CODES])
    assert list(open_stream(str(written))) == [streamed[0]]
