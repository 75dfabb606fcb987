"""Python objects to cell values and back."""
import decimal
import enum
import datetime

import numpy as np
import pytest

from quarvid import ExcelError, Vm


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


@pytest.mark.parametrize("code, kept", [
    ("#N/A", "#N/A"), ("#REF!", "#REF!"), ("#NUM!", "#NUM!"), ("#NAME?", "#NAME?"),
    ("#NULL!", "#NULL!"), ("#DIV/0!", "#DIV/0!"), ("#VALUE!", "#VALUE!"),
    ("#n/a", "#VALUE!"), ("anything", "#VALUE!"),
])
def test_error_codes_map_to_kinds(code, kept):
    assert round_trip(ExcelError(code)) == ExcelError(kept)


@pytest.mark.parametrize("given", [
    10**400, datetime.date(2020, 1, 1), [1], (1,), b"x", {}, object(),
])
def test_refused_naming_the_parameter(given):
    vm = Vm()
    vm.set_cell(1, 1, "kept")
    with pytest.raises(TypeError) as info:
        vm.set_cell(1, 1, given)
    assert str(info.value) == "Unsupported cell value type"
    assert info.value.__notes__ == ["while processing 'value'"]
    assert vm.get_cell(1, 1) == "kept"
