"""Python objects to cell values and back."""
import decimal
import enum
import datetime

import numpy as np
import pytest

from quarvid import ExcelError, Vm, create_stream


def round_trip(value):
    vm = Vm()
    vm.set_cell(1, 1, value)
    return vm.get_cell(1, 1)


class Color(enum.IntEnum):
    RED = 3


class Text(str):
    pass


@pytest.mark.parametrize("given, expected, kind", [
    (None, None, type(None)),
    (True, True, bool),
    (False, False, bool),
    (1, 1, int),
    (-2**63, -2**63, int),
    (2**63 - 1, 2**63 - 1, int),
    (2**63, 9.223372036854776e18, float),
    (-2**63 - 1, -9.223372036854775808e18, float),
    (1.5, 1.5, float),
    (float("inf"), float("inf"), float),
    ("abc", "abc", str),
    ("=1+1", "=1+1", str),
    ("", "", str),
    ("日本", "日本", str),
    (Color.RED, 3, int),
    (Text("t"), "t", str),
    (decimal.Decimal("2.5"), 2.5, float),
    (np.bool_(True), True, bool),
    (np.int64(7), 7, int),
    (np.float64(0.25), 0.25, float),
])
def test_accepted(given, expected, kind):
    back = round_trip(given)
    assert type(back) is kind
    assert back == expected


def test_nan_round_trips():
    back = round_trip(float("nan"))
    assert back != back


ERROR_CODES = ["#N/A", "#REF!", "#NUM!", "#NAME?", "#NULL!", "#DIV/0!", "#VALUE!",
               "#GETTING_DATA", "#SPILL!", "#CONNECT!", "#BLOCKED!", "#UNKNOWN!", "#FIELD!", "#CALC!",
               "#BUSY!"]


@pytest.mark.parametrize("code, kept", [(code, code) for code in ERROR_CODES] + [
    # Any letter case is read as the code.
    ("#n/a", "#N/A"), ("#Spill!", "#SPILL!"), ("#getting_data", "#GETTING_DATA"),
])
def test_error_codes_are_stored_as_given(code, kept):
    assert round_trip(ExcelError(code)) == ExcelError(kept)


def excel_error_writes(vm, error):
    """Every way of writing a value into cells, each given `error`."""
    return [
        ("value", lambda: vm.set_cell(1, 1, error)),
        ("values", lambda: vm.set_range("A1:B1", [[1, error]])),
        ("values", lambda: vm.append_row([1, error])),
    ]


@pytest.mark.parametrize("code", ["#FOO!", "anything", "", " #N/A", "#SPILL"])
def test_codes_no_cell_holds_are_refused_naming_the_parameter(code, tmp_path):
    vm = Vm()
    vm.set_cell(1, 1, "kept")
    for param, write in excel_error_writes(vm, ExcelError(code)):
        with pytest.raises(ValueError) as info:
            write()
        assert f"unknown error code '{code}'" in str(info.value) and "#SPILL!" in str(info.value)
        assert info.value.__notes__ == [f"while processing '{param}'"]
    assert vm.get_sheet(vm.active_sheet()) == {(1, 1): "kept"}
    path = tmp_path / "s.xlsx"
    with create_stream(str(path)) as writer:
        with pytest.raises(ValueError) as info:
            writer.append([1, ExcelError(code)])
        assert info.value.__notes__ == ["while processing 'values'"]
        assert writer.row_count == 0


@pytest.mark.parametrize("given, message", [
    (10**400, "Unsupported cell value type: int; it is too large for a float"),
    ([1], "Unsupported cell value type: list"),
    ((1,), "Unsupported cell value type: tuple"),
    (b"x", "Unsupported cell value type: bytes"),
    ({}, "Unsupported cell value type: dict"),
    (object(), "Unsupported cell value type: object"),
    (Color, "Unsupported cell value type: enum.EnumType"),
])
def test_refused_naming_the_parameter_and_the_type(given, message):
    vm = Vm()
    vm.set_cell(1, 1, "kept")
    with pytest.raises(TypeError) as info:
        vm.set_cell(1, 1, given)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'value'"]
    assert vm.get_cell(1, 1) == "kept"


DATE_ADVICE = ("; write a date as its day serial and give the cell a date format with set_number_format "
               "(see the README), or as a formula (=DATE(2024,1,15))")
TIME_ADVICE = ("; write a time of day as its fraction of a day and give the cell a time format with "
               "set_number_format (see the README), or as a formula (=TIME(8,30,0))")


def refused_dates():
    """(value, the message its refusal gives): dates and times say how to
    write them, pandas' missing values say None."""
    pd = pytest.importorskip("pandas")
    return [
        (datetime.date(2024, 1, 15), "Unsupported cell value type: datetime.date" + DATE_ADVICE),
        (datetime.datetime(2024, 1, 15, 8, 30), "Unsupported cell value type: datetime.datetime" + DATE_ADVICE),
        (datetime.time(8, 30), "Unsupported cell value type: datetime.time" + TIME_ADVICE),
        (np.datetime64("2024-01-15"), "Unsupported cell value type: numpy.datetime64" + DATE_ADVICE),
        (pd.Timestamp("2024-01-15"), "Unsupported cell value type: pandas.Timestamp" + DATE_ADVICE),
        (pd.NaT, f"Unsupported cell value type: {type(pd.NaT).__module__}.NaTType; write None for an empty cell"),
        (pd.NA, f"Unsupported cell value type: {type(pd.NA).__module__}.NAType; write None for an empty cell"),
    ]


def write_by_set_cell(vm, value, tmp_path):
    vm.set_cell(1, 2, value)


def write_by_set_range(vm, value, tmp_path):
    vm.set_range("A1:B1", [[1, value]])


def write_by_append_row(vm, value, tmp_path):
    vm.append_row([1, value])


def write_by_stream(vm, value, tmp_path):
    with create_stream(str(tmp_path / "s.xlsx")) as writer:
        try:
            writer.append([1, value])
        finally:
            assert writer.row_count == 0


@pytest.mark.parametrize("write, param", [
    (write_by_set_cell, "value"), (write_by_set_range, "values"),
    (write_by_append_row, "values"), (write_by_stream, "values"),
], ids=["set_cell", "set_range", "append_row", "StreamWriter.append"])
def test_a_date_is_refused_saying_how_to_write_it(write, param, tmp_path):
    for value, message in refused_dates():
        vm = Vm()
        with pytest.raises(TypeError) as info:
            write(vm, value, tmp_path)
        assert (str(info.value), info.value.__notes__) == (message, [f"while processing '{param}'"]), value
        assert vm.cells() == {}



# ---- what a value's own code raises while it converts ---------------------------

class RaisingFloat:
    """A number whose float() raises."""
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class RaisingIndex:
    """An integer whose operator.index() raises."""
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc


def _cells_from(exc):
    """A row (a generator) that raises after its first cell."""
    yield "new"
    raise exc


def _written_through(where, vm, writer, value=None, row=None):
    """Writes `row` (or the row "new", value) to A1 the way `where` names."""
    row = ["new", value] if row is None else row
    {
        "set_cell": lambda: vm.set_cell(1, 1, value),
        "set_range": lambda: vm.set_range("A1:B1", [row]),
        "set_range rows": lambda: vm.set_range("A1:A2", iter([row[:1], row[1:]])),
        "append_row": lambda: vm.append_row(row),
        "StreamWriter.append": lambda: writer.append(row),
    }[where]()


@pytest.fixture
def targets(tmp_path):
    vm = Vm()
    vm.set_cell(1, 1, "kept")
    writer = create_stream(str(tmp_path / "out.xlsx"))
    yield vm, writer
    assert vm.cells() == {(1, 1): "kept"}, "nothing is written"
    assert writer.row_count == 0, "nothing is written"


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), ValueError("bad number"), MemoryError()],
                         ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("make", [RaisingFloat, RaisingIndex])
@pytest.mark.parametrize("where", ["set_cell", "set_range", "set_range rows", "append_row", "StreamWriter.append"])
def test_what_a_conversion_raises_goes_out_as_it_is(targets, exc, make, where):
    with pytest.raises(type(exc)) as info:
        _written_through(where, *targets, value=make(exc))
    assert info.value is exc


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), ValueError("bad row")], ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("where", ["set_range", "append_row", "StreamWriter.append"])
def test_a_row_raising_part_way_goes_out_as_it_is(targets, exc, where):
    with pytest.raises(type(exc)) as info:
        _written_through(where, *targets, row=_cells_from(exc))
    assert info.value is exc


class BigInt(int):
    pass


class IndexNotInt:
    """operator.index() refuses it (its __index__ gives no int)."""
    def __index__(self):
        return "7"


class IndexNotIntWithFloat(IndexNotInt):
    def __float__(self):
        return 7.5


@pytest.mark.parametrize("given, expected", [
    (np.str_("abc"), "abc"),          # its own float() finds no number in the text
    (IndexNotIntWithFloat(), 7.5),    # the index refuses the type; float() reads it
])
def test_a_conversion_that_refuses_the_kind_leaves_the_next_to_try(given, expected):
    back = round_trip(given)
    assert back == expected and type(back) is type(expected)


@pytest.mark.parametrize("given", [
    BigInt(10**400),               # too large even for a float
    np.datetime64("2020-01-01"),   # its float() refuses the type
    IndexNotInt(),
], ids=["int too large", "datetime64", "index not int"])
def test_a_value_no_conversion_takes_is_unsupported(given):
    vm = Vm()
    with pytest.raises(TypeError) as info:
        vm.set_cell(1, 1, given)
    assert str(info.value).startswith(f"Unsupported cell value type: {type(given).__module__}.{type(given).__qualname__}")
    assert vm.cells() == {}


def test_a_number_that_cannot_be_read_is_no_unsupported_type():
    with pytest.raises(ValueError, match="signaling NaN"):
        round_trip(decimal.Decimal("sNaN"))
