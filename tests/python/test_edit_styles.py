"""Number formats and style methods: argument handling, check order and exception types."""

import openpyxl
import openpyxl.styles
import pytest

import quarvid

AT_LEAST_ONE = "requires at least one of font/fill/border/alignment/protection/named_style"


@pytest.fixture
def vm():
    return quarvid.Vm()


def test_set_number_format_applies_at_once_on_the_named_sheet(vm):
    vm.set_sheet("Other")
    vm.set_sheet("sheet1")
    vm.set_number_format("B2:B4", "0.00")
    assert [vm.get_cell_number_format(r, 2) for r in (1, 2, 3, 4, 5)] == [None, "0.00", "0.00", "0.00", None]
    vm.set_number_format("A1", "", sheet="OTHER")
    assert vm.active_sheet() == "sheet1"
    assert vm.get_cell_number_format(1, 1) is None
    vm.set_sheet("other")
    assert vm.get_cell_number_format(1, 1) == ""


def test_a_number_format_code_may_have_255_characters_not_bytes(vm):
    code = "\u65e5" * 254 + "0"
    vm.set_number_format("A1:B2", code)
    assert vm.get_cell_number_format(2, 2) == code
    with pytest.raises(ValueError):
        vm.set_number_format("C1", code + "0")
    assert vm.get_cell_number_format(1, 3) is None


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda vm: vm.set_number_format("A0", "0"), ValueError,
         'invalid range address (row/column must be >= 1): "A0"'),
        (lambda vm: vm.set_number_format("A1", "0", sheet="nope"), ValueError, "Sheet 'nope' not found"),
        (lambda vm: vm.set_number_format("A1:XFD1048576", "0"), MemoryError, None),
        # the code's length is checked before anything else
        (lambda vm: vm.set_number_format("A0", "0" * 256, sheet="nope"), ValueError,
         "number format code is longer than 255 characters"),
        (lambda vm: vm.set_number_format("A1:XFD1048576", "#" * 100_000), ValueError,
         "number format code is longer than 255 characters"),
        (lambda vm: vm.set_style("not an address"), ValueError, "set_style " + AT_LEAST_ONE),
        (lambda vm: vm.set_style("A1", named_style=None, font=None), ValueError, "set_style " + AT_LEAST_ONE),
        (lambda vm: vm.set_style("A1,B2", font={}), ValueError, 'multi-area address not supported: "A1,B2"'),
        (lambda vm: vm.set_style("A1:XFD1048576", font={}), MemoryError, None),
        (lambda vm: vm.set_style("A1", font={"bold": 1}, sheet="nope"), ValueError, "Sheet 'nope' not found"),
        (lambda vm: vm.set_style("A1", font={"bold": 1}), TypeError, '"bold" must be a bool'),
        (lambda vm: vm.set_style("A1", font={"color": None}), TypeError, '"color" must be a string'),
        (lambda vm: vm.set_style("A1", font={"size": "12"}), TypeError, '"size" must be a number'),
        (lambda vm: vm.set_style("A1", font={"size": -3}), ValueError,
         "font size must be a finite positive number, got -3"),
        (lambda vm: vm.set_style("A1", font={"color": " #4472C"}), ValueError,
         'color must be a 6-digit RGB or 8-digit ARGB hex string, got " #4472C"'),
        (lambda vm: vm.set_style("A1", fill={}), ValueError, "fill requires a 'color'"),
        (lambda vm: vm.set_style("A1", fill={"type": "Solid", "color": "FF0000"}), ValueError,
         "fill['type'] \"Solid\" not supported yet -- only \"solid\" is implemented"),
        (lambda vm: vm.set_style("A1", border={"left": "thin"}), TypeError, 'border["left"] must be a dict'),
        (lambda vm: vm.set_style("A1", border={"left": {"style": "wavy"}}), ValueError,
         'border style "wavy" is not supported'),
        (lambda vm: vm.set_style("A1", alignment={"indent": -1}), TypeError,
         '"indent" must be a non-negative integer'),
        (lambda vm: vm.set_style("A1", alignment={"indent": 2.0}), TypeError,
         '"indent" must be a non-negative integer'),
        # The file format holds 250 levels: openpyxl cannot read the styles of a file with more.
        (lambda vm: vm.set_style("A1", alignment={"indent": 251}), ValueError,
         "alignment indent must be between 0 and 250, got 251"),
        (lambda vm: vm.set_row_style(1, alignment={"indent": 2**32 - 1}), ValueError,
         "alignment indent must be between 0 and 250, got 4294967295"),
        (lambda vm: vm.set_style("A1", alignment={"vertical": "middle"}), ValueError,
         'vertical alignment "middle" is not supported'),
        (lambda vm: vm.set_style("A1", protection={"locked": "no"}), TypeError, '"locked" must be a bool'),
        # font is checked before fill
        (lambda vm: vm.set_style("A1", fill={}, font={"italic": 0}), TypeError, '"italic" must be a bool'),
        (lambda vm: vm.set_row_style(0), ValueError, "set_row_style " + AT_LEAST_ONE),
        (lambda vm: vm.set_row_style(0, font={"bold": True}), ValueError, "row must be between 1 and 1_048_576"),
        (lambda vm: vm.set_row_style(1048577, named_style="x"), ValueError,
         "row must be between 1 and 1_048_576"),
        (lambda vm: vm.set_column_style(5), ValueError, "set_column_style " + AT_LEAST_ONE),
        (lambda vm: vm.set_column_style(16385, fill={"color": "FF0000"}), ValueError,
         "col must be between 1 and 16_384"),
        (lambda vm: vm.set_column_style(1, named_style="x", sheet="nope"), ValueError, "Sheet 'nope' not found"),
        (lambda vm: vm.copy_style("A1:A2", "not an address"), ValueError,
         "copy_style's source must be exactly one cell"),
        (lambda vm: vm.copy_style("A1", "B0"), ValueError, 'invalid range address (row/column must be >= 1): "B0"'),
        (lambda vm: vm.copy_style("A1", "B1", sheet="nope"), ValueError, "Sheet 'nope' not found"),
        (lambda vm: vm.copy_style("A1", "A1:XFD1048576"), MemoryError, None),
    ],
)
def test_refusals(vm, call, exc, message):
    with pytest.raises(exc) as info:
        call(vm)
    if message is not None:
        assert str(info.value).startswith(message)


def test_ranges_reach_the_last_cell_and_no_further(vm):
    vm.set_style("XFD1048576", font={"bold": True})
    vm.copy_style("XFD1048576", "A1:XFD1")
    vm.set_number_format("A1048576:XFD1048576", "0.0")
    assert vm.get_cell_number_format(1048576, 16384) == "0.0"
    refused = [
        (lambda: vm.set_style("XFE1048577", font={"bold": True}), "addr"),
        (lambda: vm.set_style("A1048577:B1048578", fill={"color": "FF0000"}), "addr"),
        (lambda: vm.copy_style("XFE1", "A1"), "source"),
        (lambda: vm.copy_style("A1", "A1:XFE1"), "dest"),
        (lambda: vm.set_number_format("A4294967295", "@"), "addr"),
    ]
    for call, param in refused:
        with pytest.raises(ValueError, match="^range exceeds sheet bounds") as info:
            call()
        assert info.value.__notes__ == [f"while processing '{param}'"]
    assert vm.get_cell_number_format(1, 1) == "0.0"  # still XFD1048576's, whose style it copies


def test_dict_arguments_are_type_checked_first_with_a_note(vm):
    with pytest.raises(TypeError) as info:
        vm.set_style("A1", font=[])
    assert "while processing 'font'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        vm.set_row_style(1, border="thin")


def test_accepted_requests(vm):
    class Sub(dict):
        pass

    vm.set_style("A1", font={})
    vm.set_style("A1", font={"bold": True, "size": 11.5, "color": "#4472c4", "name": "Arial", "colour": 5})
    vm.set_style("A1:B3", fill={"color": " ##FF4472C4 "}, border=Sub(left=Sub(style="thin", color="00ff00")))
    vm.set_style("C3", alignment={"horizontal": "centerContinuous", "wrap_text": True, "indent": 250},
                 protection={"locked": False, "hidden": True})
    vm.set_style("D4", named_style="Normal")
    vm.set_style("XFD1048576", font={"size": True})
    vm.set_row_style(1048576, font={"italic": True})
    vm.set_column_style(16384, fill={"type": "solid", "color": "80ffffff"}, sheet="SHEET1")
    vm.copy_style("A1", "A1:C3")
    vm.copy_style("$B$2", "d4")


STYLE = "font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None"
CUSTOM = "col_offset, operator, value, and_=True, operator2=None, value2=None, sheet=None"
TOP10 = "col_offset, val, top=True, percent=False, sheet=None"
DATES = ("col_offset, year=None, month=None, day=None, hour=None, minute=None, second=None, grouping=\"day\", "
         "sheet=None")


@pytest.mark.parametrize("method, params", [
    ("set_number_format", "addr, format_code, sheet=None"),
    ("set_style", "addr, " + STYLE),
    ("set_row_style", "row, " + STYLE),
    ("set_column_style", "col, " + STYLE),
    ("copy_style", "source, dest, sheet=None"),
    ("create_table", "ref, sheet=None, name=None, display_name=None, style_name=None"),
    ("edit_table", "name, sheet=None, display_name=None, ref=None, style_name=None, totals_row_shown=None, "
                   "add_columns=None, remove_columns=None"),
    ("add_data_validation", "sqref, validation_type, operator=None, formula1=None, formula2=None, "
                            "allow_blank=True, prompt_title=None, prompt=None, error_style=None, error_title=None, "
                            "error=None, sheet=None"),
    ("remove_data_validation", "index, sheet=None"),
    ("add_autofilter", "ref, sheet=None"),
    ("remove_autofilter", "sheet=None"),
    ("set_equality_filter", "col_offset, values, sheet=None"),
    ("set_custom_filter", CUSTOM),
    ("set_blank_filter", "col_offset, sheet=None"),
    ("set_top10_filter", TOP10),
    ("set_date_group_filter", DATES),
    ("clear_filter_column", "col_offset, sheet=None"),
    ("set_table_equality_filter", "table_name, col_offset, values, sheet=None"),
    ("set_table_custom_filter", "table_name, " + CUSTOM),
    ("set_table_blank_filter", "table_name, col_offset, sheet=None"),
    ("set_table_top10_filter", "table_name, " + TOP10),
    ("set_table_date_group_filter", "table_name, " + DATES),
    ("clear_table_filter_column", "table_name, col_offset, sheet=None"),
    ("set_row_hidden", "row, hidden=True, sheet=None"),
    ("set_column_hidden", "col, hidden=True, sheet=None"),
])
def test_text_signatures_and_docs(method, params):
    fn = getattr(quarvid.Vm, method)
    assert fn.__text_signature__ == "($self, " + params + ")"
    assert fn.__doc__ and "\n" not in fn.__doc__.strip()


def test_keyword_arguments_bind_by_name(vm):
    vm.set_style(named_style="Normal", addr="A1")
    vm.copy_style(dest="B1", source="A1", sheet="sheet1")
    vm.set_number_format(format_code="0%", addr="C1")
    assert vm.get_cell_number_format(1, 3) == "0%"
    with pytest.raises(TypeError):
        vm.set_style("A1", fonts={})


def test_a_named_style_must_be_one_the_workbook_defines(tmp_path):
    wb = openpyxl.Workbook()
    wb.add_named_style(openpyxl.styles.NamedStyle(name="Highlight", font=openpyxl.styles.Font(bold=True)))
    wb.active["A1"] = 1
    wb.save(tmp_path / "styled.xlsx")
    for vm, known in [(quarvid.Vm(), '"Normal"'),
                      (quarvid.load_workbook(str(tmp_path / "styled.xlsx")), '"Normal", "Highlight"')]:
        for call in (lambda: vm.set_style("A1", named_style="highlight"),
                     lambda: vm.set_row_style(2, named_style="bogus", font={"bold": True}),
                     lambda: vm.set_column_style(2, named_style="")):
            with pytest.raises(ValueError) as info:
                call()
            assert str(info.value).endswith(f"is not defined in this workbook (its cell styles: {known})")
            assert info.value.__notes__ == ["while processing 'named_style'"]
        vm.save_workbook(str(tmp_path / "out.xlsx"))  # nothing was recorded that a save cannot apply
    vm.set_style("A1", named_style="Highlight")
    vm.set_row_style(3, named_style="Normal")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert openpyxl.load_workbook(tmp_path / "out.xlsx").active["A1"].style == "Highlight"


def test_the_number_format_read_is_the_one_a_save_writes(tmp_path):
    """Paths that give a cell a whole style without a number format of its own:
    after each, get_cell_number_format agrees with the saved file."""
    wb = openpyxl.Workbook()
    wb.add_named_style(openpyxl.styles.NamedStyle(name="Money", number_format="#,##0.00 [$EUR]"))
    ws = wb.active
    for row in ws["A1:F4"]:
        for cell in row:
            cell.value = 1
    ws["A1"].number_format = "0.0%"
    ws["B1"].number_format = "0.000"
    wb.save(tmp_path / "source.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "source.xlsx"))
    vm.set_number_format("A2", "yyyy-mm-dd")
    vm.copy_style("A1", "C1:C2")  # a loaded format
    vm.copy_style("A2", "D1")  # one set since loading
    vm.copy_style("E1", "B1")  # an unformatted source takes the target's format away
    vm.copy_style("C1", "E2")  # copies do not chain: C1's own format, which it has none of
    vm.set_style("A3", named_style="Money")  # the style's format replaces the cell's
    vm.set_number_format("B3", "0.0")
    vm.set_style("B3", named_style="Normal")  # ... also one set on the cell, whatever came first
    vm.copy_style("A3", "F1")  # the source's named style
    cells = [(r, c) for r in range(1, 5) for c in range(1, 7)]
    read = {at: vm.get_cell_number_format(*at) for at in cells}
    assert {at: code for at, code in read.items() if code} == {
        (1, 1): "0.0%", (1, 3): "0.0%", (2, 3): "0.0%", (2, 1): "yyyy-mm-dd", (1, 4): "yyyy-mm-dd",
        (3, 1): "#,##0.00 [$EUR]", (1, 6): "#,##0.00 [$EUR]"}
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    saved = openpyxl.load_workbook(tmp_path / "out.xlsx").active
    assert {at: saved.cell(*at).number_format for at in cells} == {
        at: code or "General" for at, code in read.items()}
