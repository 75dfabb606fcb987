"""Argument matching, conversion refusals with their notes, positions that
must lie inside the sheet, and borrow conflicts."""
import inspect
import os
import subprocess
import sys
import zipfile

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


# ---- positions inside the sheet ---------------------------------------------------
# Every parameter of every Vm method and module function, by what it is. A
# position (a row, a column, an address) must lie inside the sheet, rows
# 1..1048576 and columns 1..16384, or the call refuses it with a ValueError
# naming the parameter before anything changes. A method added later fails
# test_every_parameter_is_placed until its parameters are placed here, and
# then test_positions_outside_the_sheet_are_refused tries each position.

ROW, COL, ADDRESS = "row", "col", "address"
POSITIONS = {
    "row": ROW, "min_row": ROW, "max_row": ROW,
    "col": COL, "min_col": COL, "max_col": COL, "key_col": COL,
    "addr": ADDRESS, "ref": ADDRESS, "source": ADDRESS, "dest": ADDRESS, "sqref": ADDRESS,
}
# idx and amount count rows or columns by the method's name.
COUNTS = {"idx", "amount"}
# Positions inside another argument, tried by their own tests below.
INSIDE_ANOTHER = {("set_cell_formula_batch", "formulas"), ("append_row", "values"),
                  ("move_range", "rows"), ("move_range", "cols")}
NOT_POSITIONS = {
    "add_columns", "alignment", "allow_blank", "and_", "border", "col_offset", "day", "descending",
    "display_name", "error", "error_style", "error_title", "fill", "font", "format_code", "formula",
    "formula1", "formula2", "grouping", "header", "hidden", "hour", "include_row_numbers", "index",
    "macro_name", "max_pending_bytes", "max_rows", "minute", "month", "name", "named_style", "new_index",
    "new_name", "old_name", "on_msgbox", "operator", "operator2", "path", "percent", "prompt",
    "prompt_title", "protection", "remove_columns", "second", "sheet", "source_name", "style_name",
    "table_name", "top", "totals_row_shown", "val", "validation_type", "value", "value2", "values",
    "vba_code", "year",
}


def _callables():
    for name in dir(quarvid.Vm):
        if not name.startswith("_"):
            yield name, list(inspect.signature(getattr(quarvid.Vm, name)).parameters)[1:]
    for name in quarvid.__all__:
        obj = getattr(quarvid, name)
        if not isinstance(obj, type):
            yield name, list(inspect.signature(obj).parameters)


def test_every_parameter_is_placed():
    unplaced = [(method, p) for method, params in _callables() for p in params
                if (method, p) not in INSIDE_ANOTHER
                and not (p in NOT_POSITIONS or p in POSITIONS or p in COUNTS)]
    assert unplaced == []


def _grid_book():
    vm = quarvid.Vm()
    vm.set_range("A1:B3", [["h1", "h2"], [1, 2], [3, 4]])
    vm.set_range("D1:E1", [["d", "e"]])
    vm.create_table("A1:B3", name="T")
    vm.merge_cells("G1:H2")
    return vm


# A call that succeeds on _grid_book for each method with a position.
VALID = {
    "set_cell": {"row": 1, "col": 1, "value": 1},
    "get_cell": {"row": 1, "col": 1},
    "get_cell_number_format": {"row": 1, "col": 1},
    "set_cell_formula": {"row": 1, "col": 1, "formula": "=1"},
    "get_range": {"addr": "A1"},
    "set_range": {"addr": "A1", "values": [[1]]},
    "iter_rows": {"max_row": 2, "max_col": 2},
    "iter_cols": {"max_row": 2, "max_col": 2},
    "insert_rows": {"idx": 1, "amount": 1},
    "delete_rows": {"idx": 1, "amount": 1},
    "insert_cols": {"idx": 1, "amount": 1},
    "delete_cols": {"idx": 1, "amount": 1},
    "merge_cells": {"addr": "J1:K2"},
    "unmerge_cells": {"addr": "G1:H2"},
    "move_range": {"addr": "A1"},
    "sort_range": {"addr": "A2:B3", "key_col": 1},
    "set_number_format": {"addr": "A1", "format_code": "0"},
    "set_style": {"addr": "A1", "font": {"bold": True}},
    "set_row_style": {"row": 1, "font": {"bold": True}},
    "set_column_style": {"col": 1, "font": {"bold": True}},
    "copy_style": {"source": "A1", "dest": "B1"},
    "edit_table": {"name": "T", "ref": "A1:B4"},
    "create_table": {"ref": "D1:E3", "name": "U"},
    "add_data_validation": {"sqref": "A1", "validation_type": "list", "formula1": '"a"'},
    "add_autofilter": {"ref": "D5:E7"},  # clear of the table, which filters itself
    "set_row_hidden": {"row": 1},
    "set_column_hidden": {"col": 1},
    "row_height": {"row": 1},
    "column_width": {"col": 1},
}
OUTSIDE = {
    ROW: [0, 1048577, 2**32 - 1],
    COL: [0, 16385, 2**32 - 1],
    ADDRESS: ["A0", "A1048577", "XFE1", "A1:ZZZZ9", "XFD1048576:XFE1048577"],
}


def _position_cases():
    for method, params in _callables():
        for p in params:
            kind = POSITIONS.get(p) or (p in COUNTS and (COL if method.endswith("_cols") else ROW))
            if kind and (method, p) not in INSIDE_ANOTHER:
                for value in OUTSIDE[kind]:
                    yield pytest.param(method, p, value, id=f"{method}-{p}-{value}")


def _observable(vm, path):
    """What a caller can see of the workbook: the saved package, part by part."""
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


def test_every_method_with_a_position_has_a_valid_call():
    assert {method for method, _, _ in (c.values for c in _position_cases())} == set(VALID)
    for method, kwargs in VALID.items():
        getattr(_grid_book(), method)(**kwargs)


@pytest.mark.parametrize("method, param, value", list(_position_cases()))
def test_positions_outside_the_sheet_are_refused(tmp_path, method, param, value):
    vm = _grid_book()
    before = _observable(vm, tmp_path / "before.xlsx")
    with pytest.raises(ValueError) as info:
        getattr(vm, method)(**{**VALID[method], param: value})
    # Named in the note, or in the message itself ("idx and amount must be ...").
    notes = getattr(info.value, "__notes__", [])
    assert notes == [f"while processing '{param}'"] or (not notes and param in str(info.value)), \
        (str(info.value), notes)
    assert _observable(vm, tmp_path / "after.xlsx") == before


@pytest.mark.parametrize("call", [
    lambda vm: vm.set_cell(1048576, 16384, "corner"),
    lambda vm: vm.get_cell(1048576, 16384),
    lambda vm: vm.get_range("XFD1048576"),
    lambda vm: vm.set_range("XFC1048576:XFD1048576", [[1, 2]]),
    lambda vm: vm.iter_rows(min_row=1048576, min_col=16384, max_row=1048576, max_col=16384),
    lambda vm: vm.set_number_format("XFD1048576", "0"),
    lambda vm: vm.set_style("XFD1", font={"bold": True}),
    lambda vm: vm.copy_style("XFD1048576", "A1048576:XFD1048576"),
    lambda vm: vm.add_autofilter("A1:XFD1048576"),
    lambda vm: vm.merge_cells("XFC1048575:XFD1048576"),
    lambda vm: vm.set_row_hidden(1048576),
    lambda vm: vm.set_column_hidden(16384),
    lambda vm: vm.row_height(1048576),
    lambda vm: vm.column_width(16384),
    lambda vm: vm.set_cell_formula(1048576, 16384, "=1"),
])
def test_the_last_row_and_column_are_inside(tmp_path, call):
    vm = quarvid.Vm()
    call(vm)
    vm.save_workbook(str(tmp_path / "edge.xlsx"))
    quarvid.load_workbook(str(tmp_path / "edge.xlsx"))


def test_a_row_of_values_must_fit_the_sheet():
    vm = quarvid.Vm()
    assert vm.append_row([1] * 16384) == 1
    with pytest.raises(ValueError) as info:
        vm.append_row([2] * 16385)
    assert str(info.value) == "append_row: values hold more than 16384 items; a sheet has 16384 columns"
    assert info.value.__notes__ == ["while processing 'values'"]

    def endless():
        while True:
            yield 0
    with pytest.raises(ValueError):
        vm.append_row(endless())  # stops at the first value past the last column
    vm.set_cell(1048576, 1, "last")
    with pytest.raises(ValueError, match="^cannot append a row: row 1048576, the sheet's last row, is already used$"):
        vm.append_row([3])
    assert vm.max_row() == 1048576 and vm.get_range("A2") == [[None]]


@pytest.mark.parametrize("offsets", [(-1, 0), (0, -1), (1048576, 0), (0, 16384), (2**62, 2**62),
                                     (2**63 - 1, 2**63 - 1), (-2**63, 0), (0, -2**63)])
def test_a_move_may_not_leave_the_sheet(offsets):
    vm = _grid_book()
    before = vm.get_sheet("sheet1")
    with pytest.raises(ValueError, match="^move destination "):
        vm.move_range("A1:B3", *offsets)
    assert vm.get_sheet("sheet1") == before


def test_formula_batch_keys_are_checked_before_any_formula_is_stored():
    vm = quarvid.Vm()
    for bad, exc, message in [
        ({(3, 3): "=1+1", (4, 2**70): "=1"}, TypeError, "keys must be (row, col) tuples of integers"),
        ({(3, 3): "=1+1", (0, 2): "=1"}, ValueError, "key (0, 2): row must be between 1 and 1_048_576"),
        ({(3, 3): "=1+1", (2, 16385): "=1"}, ValueError, "key (2, 16385): col must be between 1 and 16_384"),
        ({(3, 3): "=1+1", (2, 2): b"=1"}, TypeError, "values must be formula strings"),
    ]:
        with pytest.raises(exc) as info:
            vm.set_cell_formula_batch(bad)
        assert (str(info.value), info.value.__notes__) == (message, ["while processing 'formulas'"])
        assert vm.cells() == {}
    # So are the formulas: one that does not parse stores nothing either.
    with pytest.raises(ValueError):
        vm.set_cell_formula_batch({(3, 3): "=1+1", (1048576, 16384): "=1+", (5, 5): "=5"})
    assert vm.cells() == {}


# ---- every parameter names itself when its argument has the wrong type ------------
# One call that succeeds for every Vm method, module function, class and
# method taking arguments (on _grid_book, with "other" a second sheet and a
# workbook file at BOOK); each parameter in turn gets an object of no
# accepted type, and the TypeError must carry the note naming it.

BOOK = "{book}"
SAVED = "{saved}"
CALLS = {
    "add_autofilter": {"ref": "D5:E7", "sheet": "sheet1"},
    "add_data_validation": {"sqref": "A1", "validation_type": "whole", "operator": "between", "formula1": "1",
                            "formula2": "5", "allow_blank": False, "prompt_title": "p", "prompt": "q",
                            "error_style": "stop", "error_title": "e", "error": "f", "sheet": "sheet1"},
    "append_row": {"values": [1], "sheet": "sheet1"},
    "autofilter": {"sheet": "sheet1"},
    "calculate_dimension": {"sheet": "sheet1"},
    "clear_filter_column": {"col_offset": 0, "sheet": "sheet1"},
    "clear_table_filter_column": {"table_name": "T", "col_offset": 0, "sheet": "sheet1"},
    "column_width": {"col": 1, "sheet": "sheet1"},
    "copy_sheet": {"source_name": "sheet1", "new_name": "copy"},
    "copy_style": {"source": "A1", "dest": "B1", "sheet": "sheet1"},
    "create_table": {"ref": "D1:E3", "name": "U", "sheet": "sheet1", "display_name": "U", "style_name": "S"},
    "data_validations": {"sheet": "sheet1"},
    "delete_cols": {"idx": 1, "amount": 1, "sheet": "sheet1"},
    "delete_rows": {"idx": 1, "amount": 1, "sheet": "sheet1"},
    "delete_sheet": {"name": "other"},
    "edit_table": {"name": "T", "sheet": "sheet1", "display_name": "Totals", "ref": "A1:B3", "style_name": "S",
                   "totals_row_shown": False, "add_columns": ["h3"], "remove_columns": ["h2"]},
    "get_cell": {"row": 1, "col": 1},
    "get_cell_number_format": {"row": 1, "col": 1},
    "get_range": {"addr": "A1", "sheet": "sheet1"},
    "get_sheet": {"name": "sheet1"},
    "hidden_columns": {"sheet": "sheet1"},
    "hidden_rows": {"sheet": "sheet1"},
    "insert_cols": {"idx": 1, "amount": 1, "sheet": "sheet1"},
    "insert_rows": {"idx": 1, "amount": 1, "sheet": "sheet1"},
    "iter_cols": {"min_row": 1, "max_row": 2, "min_col": 1, "max_col": 2, "sheet": "sheet1"},
    "iter_rows": {"min_row": 1, "max_row": 2, "min_col": 1, "max_col": 2, "sheet": "sheet1"},
    "max_column": {"sheet": "sheet1"},
    "max_row": {"sheet": "sheet1"},
    "merge_cells": {"addr": "J1:K2", "sheet": "sheet1"},
    "merged_cells": {"sheet": "sheet1"},
    "move_range": {"addr": "D1", "rows": 1, "cols": 1, "sheet": "sheet1"},
    "move_sheet": {"name": "other", "new_index": 0},
    "remove_autofilter": {"sheet": "sheet1"},
    "remove_data_validation": {"index": 0, "sheet": "sheet1"},
    "rename_sheet": {"old_name": "other", "new_name": "renamed"},
    "row_height": {"row": 1, "sheet": "sheet1"},
    "run": {"vba_code": "Sub M()\nEnd Sub", "macro_name": "M"},
    "save_workbook": {"path": SAVED},
    "set_blank_filter": {"col_offset": 0, "sheet": "sheet1"},
    "set_cell": {"row": 1, "col": 1, "value": 1},
    "set_cell_formula": {"row": 1, "col": 1, "formula": "=1"},
    "set_cell_formula_batch": {"formulas": {(1, 1): "=1"}},
    "set_column_hidden": {"col": 1, "hidden": True, "sheet": "sheet1"},
    "set_column_style": {"col": 1, "font": {"bold": True}, "fill": {"color": "FF0000"},
                         "border": {"left": {"style": "thin"}}, "alignment": {"indent": 1},
                         "protection": {"locked": True}, "named_style": "Normal", "sheet": "sheet1"},
    "set_custom_filter": {"col_offset": 0, "operator": "equal", "value": "1", "and_": True,
                          "operator2": "equal", "value2": "2", "sheet": "sheet1"},
    "set_date_group_filter": {"col_offset": 0, "year": 2020, "month": 1, "day": 1, "hour": 1, "minute": 1,
                              "second": 1, "grouping": "day", "sheet": "sheet1"},
    "set_equality_filter": {"col_offset": 0, "values": ["1"], "sheet": "sheet1"},
    "set_number_format": {"addr": "A1", "format_code": "0", "sheet": "sheet1"},
    "set_range": {"addr": "A1", "values": [[1]], "sheet": "sheet1"},
    "set_row_hidden": {"row": 1, "hidden": True, "sheet": "sheet1"},
    "set_row_style": {"row": 1, "font": {"bold": True}, "fill": {"color": "FF0000"},
                      "border": {"left": {"style": "thin"}}, "alignment": {"indent": 1},
                      "protection": {"locked": True}, "named_style": "Normal", "sheet": "sheet1"},
    "set_sheet": {"name": "third", "index": 0},
    "set_style": {"addr": "A1", "font": {"bold": True}, "fill": {"color": "FF0000"},
                  "border": {"left": {"style": "thin"}}, "alignment": {"indent": 1},
                  "protection": {"locked": True}, "named_style": "Normal", "sheet": "sheet1"},
    "set_table_blank_filter": {"table_name": "T", "col_offset": 0, "sheet": "sheet1"},
    "set_table_custom_filter": {"table_name": "T", "col_offset": 0, "operator": "equal", "value": "1",
                                "and_": False, "operator2": "equal", "value2": "2", "sheet": "sheet1"},
    "set_table_date_group_filter": {"table_name": "T", "col_offset": 0, "year": 2020, "month": 1, "day": 1,
                                    "hour": 1, "minute": 1, "second": 1, "grouping": "day", "sheet": "sheet1"},
    "set_table_equality_filter": {"table_name": "T", "col_offset": 0, "values": ["1"], "sheet": "sheet1"},
    "set_table_top10_filter": {"table_name": "T", "col_offset": 0, "val": 1.0, "top": True, "percent": False,
                               "sheet": "sheet1"},
    "set_top10_filter": {"col_offset": 0, "val": 1.0, "top": False, "percent": True, "sheet": "sheet1"},
    "sheet_state": {"name": "sheet1"},
    "sort_range": {"addr": "A2:B3", "key_col": 1, "descending": True, "header": False, "sheet": "sheet1"},
    "tables": {"sheet": "sheet1"},
    "unmerge_cells": {"addr": "G1:H2", "sheet": "sheet1"},
    # Module functions and classes.
    "ExcelError": {"code": "#N/A"},
    "Vm": {"on_msgbox": "skip"},
    "StreamReader": {"path": BOOK, "sheet": "sheet1", "include_row_numbers": True, "max_rows": 2},
    "StreamWriter": {"path": SAVED, "max_pending_bytes": 1 << 20},
    "create_stream": {"path": SAVED, "max_pending_bytes": 1 << 20},
    "load_workbook": {"path": BOOK, "sheet": "sheet1", "on_msgbox": "error"},
    "open_stream": {"path": BOOK, "sheet": "sheet1", "include_row_numbers": False, "max_rows": 2},
    "run_macro": {"vba_code": "Sub M()\nEnd Sub", "macro_name": "M", "on_msgbox": "skip"},
    "StreamWriter.append": {"values": [1, "a"]},
}


def _typed_book():
    vm = _grid_book()
    vm.add_autofilter("D5:E7")
    vm.add_data_validation("A1", "list", formula1='"a"')
    vm.set_sheet("other")
    vm.set_sheet("sheet1")  # makes it active again
    return vm


def _callable_of(name, tmp_path):
    if name == "StreamWriter.append":
        return quarvid.create_stream(str(tmp_path / "streamed.xlsx")).append
    if name in quarvid.__all__:
        return getattr(quarvid, name)
    return getattr(_typed_book(), name)


def _every_callable_with_parameters():
    names = {name for name, params in _callables() if params}
    names |= {"ExcelError", "Vm", "StreamReader", "StreamWriter", "StreamWriter.append"}
    return names


@pytest.fixture
def filled_calls(tmp_path):
    book, saved = tmp_path / "book.xlsx", tmp_path / "saved.xlsx"
    _typed_book().save_workbook(str(book))

    def fill(kwargs):
        return {k: (str(book) if v == BOOK else str(saved) if v == SAVED else v) for k, v in kwargs.items()}
    return fill


def test_every_callable_with_parameters_has_a_full_call(filled_calls, tmp_path):
    assert set(CALLS) == _every_callable_with_parameters()
    for name, kwargs in CALLS.items():
        target = _callable_of(name, tmp_path)
        assert set(kwargs) == set(inspect.signature(target).parameters), name
        target(**filled_calls(kwargs))


@pytest.mark.parametrize("name, param", [(n, p) for n, kwargs in CALLS.items() for p in kwargs])
def test_a_wrongly_typed_argument_is_named(filled_calls, tmp_path, name, param):
    with pytest.raises(TypeError) as info:
        _callable_of(name, tmp_path)(**{**filled_calls(CALLS[name]), param: object()})
    assert info.value.__notes__ == [f"while processing '{param}'"], str(info.value)


@pytest.mark.parametrize("call, param", [
    # Inside a container: the note names the container's parameter.
    (lambda vm: vm.set_range("A1:B1", 5), "values"),
    (lambda vm: vm.set_range("A1:B1", [5]), "values"),
    (lambda vm: vm.set_range("A1:B1", [[1, object()]]), "values"),
    (lambda vm: vm.set_range("A1:B1", [[1, "\ud800"]]), "values"),
    (lambda vm: vm.append_row(5), "values"),
    (lambda vm: vm.append_row([1, [2]]), "values"),
    (lambda vm: vm.set_cell_formula_batch({(1, "2"): "=1"}), "formulas"),
    (lambda vm: vm.set_cell_formula_batch({(1, 2): 5}), "formulas"),
    (lambda vm: vm.set_style("A1", font={"bold": "yes"}), "font"),
    (lambda vm: vm.set_style("A1", border={"left": 5}), "border"),
    (lambda vm: vm.set_equality_filter(0, "ab"), "values"),
    (lambda vm: vm.set_equality_filter(0, ["a", 1]), "values"),
    (lambda vm: vm.edit_table("T", add_columns=[1]), "add_columns"),
    (lambda vm: vm.set_cell(1, 1, "\ud800"), "value"),
])
def test_a_wrongly_typed_part_of_an_argument_is_named(call, param):
    vm = _typed_book()
    before = vm.get_sheet("sheet1")
    with pytest.raises((TypeError, ValueError)) as info:
        call(vm)
    assert info.value.__notes__ == [f"while processing '{param}'"], str(info.value)
    assert vm.get_sheet("sheet1") == before


def test_what_an_iterable_raises_passes_unchanged():
    def rows():
        yield [1]
        raise KeyError("mine")

    with pytest.raises(KeyError) as info:
        quarvid.Vm().set_range("A1:A2", rows())
    assert not getattr(info.value, "__notes__", None)


# ---- numpy numbers wherever Python's are taken ----------------------------------

@pytest.mark.parametrize("name, param", [
    (n, p) for n, kwargs in CALLS.items() for p, v in kwargs.items() if type(v) in (int, float)])
def test_numpy_numbers_are_taken_as_python_numbers(filled_calls, tmp_path, name, param):
    np = pytest.importorskip("numpy")
    kwargs = filled_calls(CALLS[name])
    given = np.int64(kwargs[param]) if type(kwargs[param]) is int else np.float32(kwargs[param])
    if name in quarvid.__all__ or name == "StreamWriter.append":
        _callable_of(name, tmp_path)(**{**kwargs, param: given})
        return
    plain, numpy = _typed_book(), _typed_book()
    assert getattr(plain, name)(**kwargs) == getattr(numpy, name)(**{**kwargs, param: given})
    assert [plain.get_sheet(s) for s in plain.sheet_names()] == [numpy.get_sheet(s) for s in numpy.sheet_names()]


def test_numpy_numbers_as_keys_and_cell_values():
    np = pytest.importorskip("numpy")
    vm = quarvid.Vm()
    vm.set_cell_formula_batch({(np.int64(1), np.int32(2)): "=1*2", (np.uint8(2), 2): "=B1+1"})
    vm.set_range("A1:D1", [[np.int64(7), np.float32(0.5), np.bool_(True), np.uint64(2**64 - 1)]])
    vm.append_row([np.int16(-3), np.float64(1.25)])
    assert vm.get_range("A1:D3") == [[7, 0.5, True, 1.8446744073709552e19], [None, 3, None, None],
                                     [-3, 1.25, None, None]]
    assert [type(v) for v in vm.get_range("A1:C1")[0]] == [int, float, bool]
    with pytest.raises(TypeError):
        vm.set_cell_formula_batch({(np.float64(1), 1): "=1"})


# ---- what an argument's own conversion raises -----------------------------------

class _Raising:
    """A number whose __float__ and __index__ raise the exception given."""
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc

    def __index__(self):
        raise self.exc


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), ValueError("mine")], ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("call", [
    lambda vm, v: vm.set_style("A1", font={"size": v}),
    lambda vm, v: vm.set_style("A1", font={"bold": True}, alignment={"indent": v}),
    lambda vm, v: vm.set_row_style(1, border={"left": {"style": "thin"}}, font={"size": v}),
    lambda vm, v: vm.set_cell_formula_batch({(1, 1): "=1", (v, 2): "=2"}),
    lambda vm, v: vm.get_cell(v, 1),
    lambda vm, v: vm.move_range("A1", rows=v),
], ids=["font size", "alignment indent", "row style", "batch key", "row", "move offset"])
def test_what_an_argument_conversion_raises_goes_out_as_it_is(exc, call):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, "kept")
    with pytest.raises(type(exc)) as info:
        call(vm, _Raising(exc))
    assert info.value is exc
    assert vm.cells() == {(1, 1): "kept"}


# ---- an argument that its own conversion takes out of its dict --------------------

# Each call's value empties the dict it came in while it converts, so only
# what the call itself holds keeps the key and the texts beside it alive.
# Run under Python's debug allocator, which overwrites freed memory, in a
# process of its own: a text read after it was freed crashes it.
EMPTIED_WHILE_CONVERTING = """
import quarvid

class Emptying:
    def __init__(self, container, number):
        self.container, self.number = container, number
    def __index__(self):
        self.container.clear()
        return self.number
    __float__ = lambda self: float(self.__index__())

def fresh(text):
    return "".join([text, " " * 40])

vm = quarvid.Vm()
formulas = {}
formulas[(Emptying(formulas, 1), 2)] = fresh("=1+2")
vm.set_cell_formula_batch(formulas)
font = {}
font.update(size=Emptying(font, 12), name=fresh("Arial"))
vm.set_style("B2", font=font)
print(vm.get_range("A1:B1"))
"""


def test_values_that_empty_their_dict_while_converting_are_read_whole():
    done = subprocess.run([sys.executable, "-c", EMPTIED_WHILE_CONVERTING], capture_output=True, text=True,
                          timeout=120, env={**os.environ, "PYTHONMALLOC": "debug"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[[None, 3]]"
