"""Ranges, appends, iteration and the used area."""
import collections
import datetime
import types

import pytest

from quarvid import ExcelError, Vm, create_stream, open_stream


@pytest.fixture
def vm():
    return Vm()


@pytest.mark.parametrize("addr, message", [
    ("A1:B2,D1", 'multi-area address not supported: "A1:B2,D1"'),
    ("A0", 'invalid range address (row/column must be >= 1): "A0"'),
    ("B2:A1", 'reversed range address: "B2:A1"'),
    ("hello", 'invalid range address: "hello"'),
    ("", 'invalid range address: ""'),
])
def test_bad_addresses(vm, addr, message):
    for call in (lambda: vm.get_range(addr), lambda: vm.set_range(addr, [[1]])):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


@pytest.mark.parametrize("addr", ["$A$1:$B$2", "a1:b2", "A1 : B2"])
def test_address_spellings(vm, addr):
    vm.set_range(addr, [[1, 2], [3, 4]])
    assert vm.get_range("A1:B2") == [[1, 2], [3, 4]]


def test_address_is_checked_before_the_sheet(vm):
    with pytest.raises(ValueError, match="invalid range address"):
        vm.get_range("nope", sheet="missing")
    with pytest.raises(ValueError, match="^Sheet 'Missing' not found$"):
        vm.get_range("A1", sheet="Missing")


def test_get_range_of_an_empty_sheet(vm):
    assert vm.get_range("B2:C3") == [[None, None], [None, None]]
    assert vm.get_range("C3") == [[None]]


@pytest.mark.parametrize("values, message", [
    ([[1, 2], [3]], "ragged input: row lengths must all be equal, got [2, 1]"),
    ([[1, 2, 3]], "shape mismatch: range expects 2x2, got 1x3"),
    ([], "shape mismatch: range expects 2x2, got 0x0"),
    ([[1, 2], [3, 4], [5, 6]], "shape mismatch: range expects 2x2, got 3x2"),
])
def test_set_range_shape_errors_write_nothing(vm, values, message):
    vm.set_cell(1, 1, "kept")
    with pytest.raises(ValueError) as info:
        vm.set_range("A1:B2", values)
    assert str(info.value) == message
    assert vm.cells() == {(1, 1): "kept"}


def test_set_range_converts_everything_before_writing(vm):
    with pytest.raises(TypeError, match="Unsupported cell value type"):
        vm.set_range("A1:B2", [[1, 2], [3, object()]])
    assert vm.cells() == {}


def test_set_range_iteration_errors_pass_through(vm):
    def rows():
        yield [1]
        raise KeyError("boom")

    with pytest.raises(KeyError):
        vm.set_range("A1:A2", rows())
    with pytest.raises(TypeError):
        vm.set_range("A1", 5)
    assert vm.cells() == {}


def test_set_range_iterates_any_nesting(vm):
    vm.set_range("A1:C1", ["abc"])
    assert vm.get_range("A1:C1") == [["a", "b", "c"]]
    vm.set_range("A2:B3", ((x, x * 10) for x in (1, 2)))
    assert vm.get_range("A2:B3") == [[1, 10], [2, 20]]


def test_set_range_replaces_cells_whole(vm):
    vm.set_range("A1:B1", [[None, "x"]])
    assert vm.cells() == {(1, 2): "x"}
    assert vm.cells_df().shape == (1, 2)


def test_append_row(vm):
    assert vm.append_row([1, 2]) == 1
    assert vm.append_row((3,)) == 2
    assert vm.get_range("A1:B2") == [[1, 2], [3, None]]
    vm.set_cell(10, 1, "x")
    assert vm.append_row(["y"]) == 11


def test_append_row_ignores_empty_entries(vm):
    vm.set_cell(5, 1, None)
    assert vm.append_row([1]) == 1


def test_append_row_errors(vm):
    with pytest.raises(ValueError, match="^append_row: values must not be empty$"):
        vm.append_row([], sheet="missing")
    with pytest.raises(ValueError, match="^Sheet 'missing' not found$"):
        vm.append_row([1], sheet="missing")
    with pytest.raises(TypeError, match="Unsupported cell value type"):
        vm.append_row([1, []])
    assert vm.cells() == {}


@pytest.mark.parametrize("row", [
    "total", "", b"ab", bytearray(b"ab"), memoryview(b"ab"), {"a": 1},
    collections.OrderedDict(a=1), types.MappingProxyType({"a": 1}), collections.ChainMap({"a": 1}),
])
def test_a_text_bytes_or_mapping_is_no_row(vm, row, tmp_path):
    """They iterate, but into characters, byte codes or keys: a row would
    come out as t, o, t, a, l. Both ways of appending a row refuse them."""
    kind = type(row).__name__
    with pytest.raises(TypeError, match=f"^values is a '.*{kind}', not a row of cell values") as info:
        vm.append_row(row)
    assert info.value.__notes__ == ["while processing 'values'"]
    assert vm.cells() == {}
    with create_stream(str(tmp_path / "s.xlsx")) as writer:
        with pytest.raises(TypeError, match=f"^values is a '.*{kind}'") as info:
            writer.append(row)
        assert info.value.__notes__ == ["while processing 'values'"]
        assert writer.row_count == 0
        # What iterates over a mapping's values or a text's words is a row.
        writer.append({"a": 1}.values())
        writer.append("a b".split())
    assert list(open_stream(str(tmp_path / "s.xlsx"))) == [[1], ["a", "b"]]


def test_writes_stop_at_the_last_row(vm):
    vm.set_cell(1048576, 1, "last")
    with pytest.raises(ValueError, match="^cannot append a row: row 1048576, the sheet's last row, is already used$"):
        vm.append_row([1])
    vm.set_range("A1048576", [[2]])
    assert vm.get_cell(1048576, 1) == 2
    with pytest.raises(ValueError, match="got row 1048577, col 1"):
        vm.set_range("A1048576:A1048577", [[3], [4]])
    assert vm.cells() == {(1048576, 1): 2}


def test_iter_on_an_empty_sheet(vm):
    assert vm.iter_rows() == []
    assert vm.iter_rows(max_row=2) == [[None], [None]]
    assert vm.iter_cols() == []
    assert vm.iter_cols(max_row=3) == []
    assert vm.iter_cols(max_col=2) == [[None], [None]]


@pytest.mark.parametrize("kwargs", [
    {"min_row": 0}, {"min_col": 0}, {"max_row": 0}, {"max_col": 0},
])
def test_iter_zero_bounds(vm, kwargs):
    for method in (vm.iter_rows, vm.iter_cols):
        with pytest.raises(ValueError) as info:
            method(**kwargs, sheet="missing")
        assert str(info.value) == "row/column numbers must be >= 1"
        assert info.value.__notes__ == [f"while processing '{next(iter(kwargs))}'"]


def test_iter_shapes(vm):
    vm.set_cell(1, 1, "a1")
    vm.set_cell(2, 3, "c2")
    assert vm.iter_rows() == [["a1", None, None], [None, None, "c2"]]
    assert vm.iter_cols() == [["a1", None], [None, None], [None, "c2"]]
    assert vm.iter_rows(min_row=5) == []
    assert vm.iter_rows(min_col=4) == []
    assert vm.iter_rows(min_row=2, min_col=2, max_col=3) == [[None, "c2"]]
    assert vm.iter_cols(min_col=3, max_row=3) == [[None, "c2", None]]


def test_used_area(vm):
    assert (vm.max_row(), vm.max_column(), vm.calculate_dimension()) == (None, None, None)
    vm.set_cell(2, 2, 1)
    vm.set_cell(10, 4, 2)
    assert (vm.max_row(), vm.max_column(), vm.calculate_dimension()) == (10, 4, "B2:D10")
    assert len(vm.iter_rows()) == 10 and len(vm.iter_rows()[0]) == 4
    vm.set_cell(10, 4, None)
    assert (vm.max_row(), vm.max_column(), vm.calculate_dimension()) == (2, 2, "B2:B2")
    with pytest.raises(ValueError, match="^Sheet 'x' not found$"):
        vm.max_row("x")


def test_measures_of_another_sheet(vm):
    vm.set_sheet("other")
    vm.set_cell(3, 3, 1)
    vm.set_sheet("sheet1")
    assert vm.max_row("Other") == 3
    assert vm.calculate_dimension(sheet="OTHER") == "C3:C3"
    assert vm.max_row() is None


@pytest.mark.parametrize("call", [
    lambda v: v.get_range("A1:XFD1048576"),
    lambda v: v.iter_rows(max_row=1048576, max_col=16384),
    lambda v: v.iter_cols(max_col=16384, max_row=1048576),
])
def test_impossible_reads_are_memory_errors(vm, call):
    with pytest.raises(MemoryError):
        call(vm)


def test_impossible_frame_is_a_memory_error(vm):
    vm.set_cell(1048576, 16000, 1)
    with pytest.raises(MemoryError):
        vm.cells_df()


def test_cells_df(vm):
    import pandas as pd
    empty = vm.cells_df()
    assert isinstance(empty, pd.DataFrame) and empty.empty
    vm.set_cell(2, 3, None)
    frame = vm.cells_df()
    assert frame.shape == (2, 3)
    assert list(frame.index) == [1, 2] and list(frame.columns) == [1, 2, 3]
    vm.set_cell(1, 2, "x")
    assert vm.cells_df().loc[1, 2] == "x"


# A column's dtype is what pandas infers from its values, and so is what an
# empty cell (row 2 here) reads as: NaN in a column of numbers (or of texts,
# whose string dtype gives NaN from pandas 3 on), None in an object column.
@pytest.mark.parametrize("column, dtype, first, empty", [
    ([1, 2, 3], "int64", 1, "not empty"),
    ([1, None, 3], "float64", 1.0, "NaN"),
    ([1.5, None, 2], "float64", 1.5, "NaN"),
    (["a", None, "c"], "string", "a", "NaN or None"),
    ([True, False, True], "bool", True, "not empty"),
    ([True, None, False], "object", True, None),
    ([1, None, "a"], "object", 1, None),
    (["=DATE(2024,1,15)", None, "=DATE(2024,1,16)"], "object", datetime.date(2024, 1, 15), None),
    ([ExcelError("#N/A"), None, 1], "object", ExcelError("#N/A"), None),
    ([None, None, None], "object", None, None),
], ids=["ints", "ints_with_empty", "floats", "texts", "booleans", "booleans_with_empty", "mixed", "dates", "errors",
        "all_empty"])
def test_cells_df_dtypes_and_empty_cells(vm, column, dtype, first, empty):
    import pandas as pd
    vm.set_cell(3, 2, "a value right of the column, so that it is in the frame")
    for row, value in enumerate(column, 1):
        if isinstance(value, str) and value.startswith("="):
            vm.set_cell_formula(row, 1, value)
        else:
            vm.set_cell(row, 1, value)
    series = vm.cells_df()[1]
    assert pd.api.types.is_string_dtype(series.dtype) if dtype == "string" else series.dtype == dtype
    assert series[1] is first if first is None else series[1] == first
    if empty == "NaN":
        assert pd.isna(series[2]) and series[2] is not None
    elif empty == "NaN or None":
        assert pd.isna(series[2])
    elif empty is None:
        assert series[2] is None


# What importing pandas raises: only its absence is reported as such.
@pytest.mark.parametrize("raised, reported", [
    (ModuleNotFoundError("no pandas here"), "pandas is required for cells_df(); install it with: pip install pandas"),
    (AttributeError("a broken install"), None),
    (KeyboardInterrupt(), None),
], ids=["missing", "broken", "interrupted"])
def test_cells_df_without_pandas(vm, monkeypatch, raised, reported):
    import builtins
    real_import = builtins.__import__

    def no_pandas(name, *args, **kwargs):
        if name == "pandas":
            raise raised
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", no_pandas)
    monkeypatch.delitem(__import__("sys").modules, "pandas", raising=False)
    with pytest.raises(ImportError if reported else type(raised)) as info:
        vm.cells_df()
    assert str(info.value) == reported if reported else info.value is raised


@pytest.mark.parametrize("filled", [False, True])
def test_sparse_and_dense_reads_agree(vm, filled):
    # A few cells in a large rectangle are read by visiting stored cells only;
    # a filled one position by position. Both must place values alike.
    if filled:
        vm.set_range("A1:H30", [[None] * 8 for _ in range(30)])
    vm.set_cell(2, 2, "b2")
    vm.set_cell(30, 8, 30.5)
    vm.set_cell(7, 1, False)
    rows = vm.get_range("A1:H30")
    assert rows[1][1] == "b2" and rows[29][7] == 30.5 and rows[6][0] is False
    assert sum(v is not None for row in rows for v in row) == 3
    assert vm.iter_rows() == rows
    cols = vm.iter_cols()
    assert cols == [list(c) for c in zip(*rows)]
    assert vm.get_range("B2:C3") == [["b2", None], [None, None]]


def test_oversized_input_is_counted_and_checked_in_full(vm):
    with pytest.raises(ValueError) as info:
        vm.set_range("A1", ([i, i] for i in range(300_000)))
    assert str(info.value) == "shape mismatch: range expects 1x1, got 300000x2"
    # A bad value past the range's shape is still found before the shape.
    with pytest.raises(TypeError, match="Unsupported cell value type"):
        vm.set_range("A1", [[1], [object()]])
    with pytest.raises(ValueError, match=r"got \[1, 3, 1\]$"):
        vm.set_range("A1", [[1], [2, 3, 4], [5]])
    assert vm.cells() == {}
