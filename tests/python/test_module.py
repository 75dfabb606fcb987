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


def _public_callables():
    """(qualified name, object) of every public function, class, method and
    property of the module, its classes' special methods of their own
    (__enter__, __exit__, ...) included."""
    for name in quarvid.__all__:
        obj = getattr(quarvid, name)
        yield name, obj
        if not isinstance(obj, type):
            continue
        for member, value in vars(obj).items():
            if member.startswith("__") and member not in ("__enter__", "__exit__"):
                continue
            yield f"{name}.{member}", value


def test_everything_public_has_a_description():
    """help() has something to say about every public name: a description
    besides the text signature."""
    missing = []
    for name, obj in _public_callables():
        doc = inspect.getdoc(obj)
        if not doc or not doc.strip():
            missing.append(name)
    assert missing == []
    assert sum(1 for _ in _public_callables()) > 80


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



# Every method of Vm in the order Python lists them, with the parameters its
# text signature shows after $self.
VM_METHODS = [
    ("run", "vba_code, macro_name"),
    ("set_cell", "row, col, value"),
    ("get_cell", "row, col"),
    ("get_cell_number_format", "row, col"),
    ("cells", ""),
    ("variables", ""),
    ("set_cell_formula", "row, col, formula"),
    ("recalculate", ""),
    ("set_cell_formula_batch", "formulas"),
    ("set_sheet", "name, index=None"),
    ("delete_sheet", "name"),
    ("rename_sheet", "old_name, new_name"),
    ("move_sheet", "name, new_index"),
    ("copy_sheet", "source_name, new_name"),
    ("sheet_state", "name"),
    ("defined_names", ""),
    ("active_sheet", ""),
    ("sheet_names", ""),
    ("get_sheet", "name"),
    ("save_workbook", "path"),
    ("cells_df", ""),
    ("get_range", "addr, sheet=None"),
    ("set_range", "addr, values, sheet=None"),
    ("append_row", "values, sheet=None"),
    ("iter_rows", "min_row=1, max_row=None, min_col=1, max_col=None, sheet=None"),
    ("iter_cols", "min_row=1, max_row=None, min_col=1, max_col=None, sheet=None"),
    ("max_row", "sheet=None"),
    ("max_column", "sheet=None"),
    ("calculate_dimension", "sheet=None"),
    ("insert_rows", "idx, amount=1, sheet=None"),
    ("delete_rows", "idx, amount=1, sheet=None"),
    ("insert_cols", "idx, amount=1, sheet=None"),
    ("delete_cols", "idx, amount=1, sheet=None"),
    ("merged_cells", "sheet=None"),
    ("tables", "sheet=None"),
    ("merge_cells", "addr, sheet=None"),
    ("unmerge_cells", "addr, sheet=None"),
    ("move_range", "addr, rows=0, cols=0, sheet=None"),
    ("set_number_format", "addr, format_code, sheet=None"),
    ("set_style", "addr, font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None"),
    ("set_row_style", "row, font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None"),
    ("set_column_style", "col, font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None"),
    ("copy_style", "source, dest, sheet=None"),
    ("edit_table", "name, sheet=None, display_name=None, ref=None, style_name=None, totals_row_shown=None, add_columns=None, remove_columns=None"),
    ("create_table", "ref, sheet=None, name=None, display_name=None, style_name=None"),
    ("add_data_validation", "sqref, validation_type, operator=None, formula1=None, formula2=None, allow_blank=True, prompt_title=None, prompt=None, error_style=None, error_title=None, error=None, sheet=None"),
    ("remove_data_validation", "index, sheet=None"),
    ("data_validations", "sheet=None"),
    ("add_autofilter", "ref, sheet=None"),
    ("remove_autofilter", "sheet=None"),
    ("set_equality_filter", "col_offset, values, sheet=None"),
    ("set_custom_filter", "col_offset, operator, value, and_=True, operator2=None, value2=None, sheet=None"),
    ("set_blank_filter", "col_offset, sheet=None"),
    ("set_top10_filter", "col_offset, val, top=True, percent=False, sheet=None"),
    ("set_date_group_filter", "col_offset, year=None, month=None, day=None, hour=None, minute=None, second=None, grouping=\"day\", sheet=None"),
    ("clear_filter_column", "col_offset, sheet=None"),
    ("set_table_equality_filter", "table_name, col_offset, values, sheet=None"),
    ("set_table_custom_filter", "table_name, col_offset, operator, value, and_=True, operator2=None, value2=None, sheet=None"),
    ("set_table_blank_filter", "table_name, col_offset, sheet=None"),
    ("set_table_top10_filter", "table_name, col_offset, val, top=True, percent=False, sheet=None"),
    ("set_table_date_group_filter", "table_name, col_offset, year=None, month=None, day=None, hour=None, minute=None, second=None, grouping=\"day\", sheet=None"),
    ("clear_table_filter_column", "table_name, col_offset, sheet=None"),
    ("autofilter", "sheet=None"),
    ("hidden_rows", "sheet=None"),
    ("hidden_columns", "sheet=None"),
    ("set_row_hidden", "row, hidden=True, sheet=None"),
    ("set_column_hidden", "col, hidden=True, sheet=None"),
    ("row_height", "row, sheet=None"),
    ("column_width", "col, sheet=None"),
    ("sort_range", "addr, key_col, descending=False, header=False, sheet=None"),
]


def test_vm_lists_every_method_with_its_text_signature():
    names = [n for n in vars(quarvid.Vm) if not n.startswith("_")]
    assert names == [name for name, _ in VM_METHODS]
    for name, params in VM_METHODS:
        expected = "($self, " + params + ")" if params else "($self)"
        assert getattr(quarvid.Vm, name).__text_signature__ == expected, name
    text = pydoc.render_doc(quarvid.Vm, renderer=pydoc.plaintext)
    assert "set_date_group_filter(self, /, col_offset, year=None, month=None, day=None, hour=None, " \
           "minute=None, second=None, grouping='day', sheet=None)" in text
