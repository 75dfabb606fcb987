import inspect
import pydoc
import weakref

import pytest

import quarvid


def test_hello_names_the_module():
    assert "quarvid" in quarvid.hello()


def test_all_lists_what_is_registered_in_order():
    built = ["StreamReader", "StreamWriter", "ExcelError", "Vm",
             "create_stream", "hello", "load_workbook", "open_stream", "run_macro"]
    expected = [name for name in built if hasattr(quarvid, name)]
    assert quarvid.__all__ == expected
    assert quarvid.__doc__ == ""
    assert quarvid.hello.__module__ == "quarvid"


@pytest.mark.parametrize("cls", [quarvid.Vm, quarvid.ExcelError])
def test_classes_are_closed(cls):
    assert cls.__module__ == "builtins"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    obj = cls() if cls is quarvid.Vm else cls("#N/A")
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


def test_help_shows_text_signatures():
    text = pydoc.render_doc(quarvid.Vm.get_cell, renderer=pydoc.plaintext)
    assert "get_cell(self, /, row, col)" in text
    assert list(inspect.signature(quarvid.Vm.get_cell).parameters) == ["self", "row", "col"]
    assert list(inspect.signature(quarvid.Vm().get_cell).parameters) == ["row", "col"]
    assert str(inspect.signature(quarvid.Vm)) == "(on_msgbox='skip')"
    assert str(inspect.signature(quarvid.ExcelError)) == "(code)"
    assert str(inspect.signature(quarvid.Vm.iter_rows)) == (
        "(self, /, min_row=1, max_row=None, min_col=1, max_col=None, sheet=None)")


def test_every_method_documents_itself():
    for name, member in vars(quarvid.Vm).items():
        if name.startswith("_"):
            continue
        assert member.__text_signature__.startswith("($self"), name
        assert member.__doc__, name


def test_method_order_is_fixed():
    names = [n for n in vars(quarvid.Vm) if not n.startswith("_")]
    fixed = ["run", "set_cell", "get_cell", "get_cell_number_format", "cells", "variables",
             "set_cell_formula", "recalculate", "set_cell_formula_batch", "set_sheet",
             "delete_sheet", "rename_sheet", "move_sheet", "copy_sheet", "sheet_state",
             "defined_names", "active_sheet", "sheet_names", "get_sheet", "save_workbook",
             "cells_df", "get_range", "set_range", "append_row", "iter_rows", "iter_cols",
             "max_row", "max_column", "calculate_dimension"]
    assert [n for n in fixed if n in names] == [n for n in names if n in fixed]

