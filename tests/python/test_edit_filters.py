"""Autofilters from Python: criteria hide and show the data rows, refusals carry their texts."""

import pytest

import quarvid
from corpus import CORPUS


@pytest.fixture
def vm():
    """Header in row 1; data rows 2..8 in columns A (text) and B (numbers)."""
    vm = quarvid.Vm()
    vm.set_range("A1:B8", [
        ["name", "qty"],
        ["apple", 5], ["pear", 3], ["apple", 9], ["plum", 1], ["", None], ["kiwi", 7], ["apple", 7],
    ])
    vm.add_autofilter("A1:B8")
    return vm


def test_equality_filter_hides_and_clear_shows(vm):
    vm.set_equality_filter(0, ["apple", "kiwi"])
    assert vm.hidden_rows() == [3, 5, 6]
    vm.set_equality_filter(1, ["7"])
    assert vm.hidden_rows() == [2, 3, 4, 5, 6]
    assert vm.autofilter() == {"ref": "A1:B8", "columns": [
        {"col_offset": 0, "type": "values", "values": ["apple", "kiwi"]},
        {"col_offset": 1, "type": "values", "values": ["7"]},
    ]}
    vm.clear_filter_column(0)
    assert vm.hidden_rows() == [2, 3, 4, 5, 6]
    vm.clear_filter_column(1)
    vm.clear_filter_column(7)
    assert vm.hidden_rows() == []
    assert vm.autofilter()["columns"] == []


def test_custom_top10_blank_and_date_group(vm):
    vm.set_custom_filter(1, "greaterThan", "4", and_=True, operator2="lessThan", value2="9")
    assert vm.hidden_rows() == [3, 4, 5, 6]
    assert vm.autofilter()["columns"][0] == {
        "col_offset": 1, "type": "custom", "operator": "greaterThan", "value": "4", "and_": True,
        "operator2": "lessThan", "value2": "9"}
    vm.set_top10_filter(1, 2)
    assert vm.hidden_rows() == [2, 3, 5, 6]  # 9 and the two 7s (ties stay)
    assert vm.autofilter()["columns"][0]["val"] == 2.0
    vm.set_top10_filter(1, 1, top=False)
    assert vm.hidden_rows() == [2, 3, 4, 5, 7, 8]  # the empty cell counts as 0 and is the smallest
    vm.set_blank_filter(0)
    vm.clear_filter_column(1)
    assert vm.hidden_rows() == [2, 3, 4, 5, 7, 8]
    vm.set_range("A2:A3", [[45306.75], ["x"]])
    vm.set_date_group_filter(0, year=2024, month=1, hour=18, grouping="month")
    assert vm.hidden_rows() == [3, 4, 5, 6, 7, 8]
    assert vm.autofilter()["columns"][0]["groups"] == [
        {"year": 2024, "month": 1, "day": None, "hour": 18, "minute": None, "second": None, "grouping": "month"}]


def test_remove_and_replace(vm):
    vm.set_row_hidden(20)
    vm.set_equality_filter(0, ["pear"])
    vm.add_autofilter("A1:B8")  # replaced: its hidden rows stay
    assert vm.autofilter() == {"ref": "A1:B8", "columns": []}
    assert vm.hidden_rows() == [2, 4, 5, 6, 7, 8, 20]
    vm.remove_autofilter()
    assert vm.autofilter() is None
    assert vm.hidden_rows() == [20]
    vm.remove_autofilter()
    vm.add_autofilter("b2")
    assert vm.autofilter()["ref"] == "B2:B2"
    vm.set_blank_filter(0)  # no data rows
    assert vm.hidden_rows() == [20]


def test_autofilter_reaches_the_last_row_and_column_but_not_past_them(vm):
    vm.add_autofilter("A1:XFD1048576")
    assert vm.autofilter() == {"ref": "A1:XFD1048576", "columns": []}
    vm.set_equality_filter(0, ["apple"])
    hidden = vm.hidden_rows()
    assert hidden[:5] == [3, 5, 6, 7, 9] and hidden[-1] == 1048576 and len(hidden) == 4 + 1048576 - 8
    vm.remove_autofilter()
    assert vm.hidden_rows() == []
    with pytest.raises(ValueError) as info:
        vm.add_autofilter("A1:XFE4294967295")
    assert str(info.value) == ("range exceeds sheet bounds (max row 1048576, max col 16384), "
                               "got row 4294967295, col 16385")
    assert info.value.__notes__ == ["while processing 'ref'"]
    assert vm.autofilter() is None


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda vm: vm.set_equality_filter(2, ["x"]), ValueError,
         "col_offset 2 out of range (autofilter ref spans 2 column(s))"),
        (lambda vm: vm.set_equality_filter(0, "abc"), TypeError, None),
        (lambda vm: vm.set_equality_filter(-1, ["x"]), OverflowError, None),
        (lambda vm: vm.set_blank_filter(0, sheet="Data"), ValueError, "sheet 'data' has no autofilter"),
        (lambda vm: vm.clear_filter_column(0, sheet="Data"), ValueError, "sheet 'data' has no autofilter"),
        (lambda vm: vm.set_blank_filter(0, sheet="nope"), ValueError, "Sheet 'nope' not found"),
        (lambda vm: vm.set_date_group_filter(0, grouping="month", sheet="nope"), ValueError,
         "set_date_group_filter requires at least one of year/month/day/hour/minute/second"),
        (lambda vm: vm.set_date_group_filter(0, year=2024, month=1, sheet="Data"), ValueError,
         "sheet 'data' has no autofilter"),
        (lambda vm: vm.set_date_group_filter(0, year=2024, month=1, grouping="week"), ValueError,
         'grouping "week" is not supported (expected one of: year, month, day, hour, minute, second)'),
        # A date group the file format cannot hold, refused before the sheet is looked at.
        (lambda vm: vm.set_date_group_filter(0, month=1, sheet="nope"), ValueError,
         "set_date_group_filter requires year: a date group always names its year"),
        (lambda vm: vm.set_date_group_filter(0, year=2024, month=13, sheet="nope"), ValueError,
         "month must be between 1 and 12, got 13"),
        (lambda vm: vm.set_date_group_filter(0, year=2024, day=0), ValueError, "day must be between 1 and 31, got 0"),
        (lambda vm: vm.set_date_group_filter(0, year=2024, hour=25), ValueError,
         "hour must be between 0 and 23, got 25"),
        (lambda vm: vm.set_date_group_filter(0, year=-5), ValueError, "year must be between 1900 and 9999, got -5"),
        (lambda vm: vm.set_date_group_filter(0, year=24, month=1), ValueError,
         "year must be between 1900 and 9999, got 24"),
        (lambda vm: vm.set_date_group_filter(0, month=-1), OverflowError, None),
        (lambda vm: vm.set_custom_filter(0, "contains", "a"), ValueError,
         'operator "contains" is not supported (expected one of: equal, notEqual, greaterThan, '
         'greaterThanOrEqual, lessThan, lessThanOrEqual)'),
        (lambda vm: vm.set_custom_filter(0, "equal", "a", operator2="like"), ValueError, None),
        (lambda vm: vm.add_autofilter(5), TypeError, "'int' object is not an instance of 'str'"),
        (lambda vm: vm.add_autofilter("A0", sheet="nope"), ValueError,
         'invalid range address (row/column must be >= 1): "A0"'),
        (lambda vm: vm.remove_autofilter(sheet="nope"), ValueError, "Sheet 'nope' not found"),
    ],
)
def test_sheet_filter_refusals(vm, call, exc, message):
    vm.set_sheet("Data")
    vm.set_sheet("sheet1")
    before = vm.autofilter()
    with pytest.raises(exc) as info:
        call(vm)
    if message:
        assert str(info.value) == message
    assert vm.autofilter() == before
    assert vm.hidden_rows() == []


# Criteria a file cannot hold: (method's own arguments, the parameter named, message).
UNWRITABLE_CRITERIA = [
    ("top10", dict(val=0), "val", "val must be a whole number from 1 to 500 (a count of items), got 0"),
    ("top10", dict(val=-1), "val", "val must be a whole number from 1 to 500 (a count of items), got -1"),
    ("top10", dict(val=float("nan")), "val", "val must be a whole number from 1 to 500 (a count of items), got NaN"),
    ("top10", dict(val=float("inf")), "val", "val must be a whole number from 1 to 500 (a count of items), got inf"),
    ("top10", dict(val=501), "val", "val must be a whole number from 1 to 500 (a count of items), got 501"),
    ("top10", dict(val=2.5), "val", "val must be a whole number from 1 to 500 (a count of items), got 2.5"),
    ("top10", dict(val=0.5, percent=True), "val",
     "val must be a whole number from 1 to 100 (a percent, with percent=True), got 0.5"),
    ("top10", dict(val=101, percent=True), "val",
     "val must be a whole number from 1 to 100 (a percent, with percent=True), got 101"),
    ("date_group", dict(year=2024, month=2, day=30), "day", "day must be between 1 and 29 in 2024-02, got 30"),
    ("date_group", dict(year=2023, month=2, day=29), "day", "day must be between 1 and 28 in 2023-02, got 29"),
    ("date_group", dict(year=2100, month=2, day=29), "day", "day must be between 1 and 28 in 2100-02, got 29"),
    ("date_group", dict(year=2024, month=4, day=31), "day", "day must be between 1 and 30 in 2024-04, got 31"),
    ("date_group", dict(year=2024, day=32), "day", "day must be between 1 and 31, got 32"),
    ("date_group", dict(year=2024, month=1, day=1, hour=24), "hour", "hour must be between 0 and 23, got 24"),
    ("date_group", dict(year=2024, minute=60), "minute", "minute must be between 0 and 59, got 60"),
    ("date_group", dict(year=2024, second=60), "second", "second must be between 0 and 59, got 60"),
]


@pytest.mark.parametrize("table", [False, True], ids=["sheet", "table"])
@pytest.mark.parametrize("kind, kwargs, parameter, message", UNWRITABLE_CRITERIA,
                         ids=[f"{k}-{m}" for k, _, _, m in UNWRITABLE_CRITERIA])
def test_criteria_a_file_cannot_hold_are_refused_before_anything_changes(vm, table, kind, kwargs, parameter,
                                                                         message):
    if table:
        vm.remove_autofilter()
        vm.create_table("A1:B8", name="T")
        call = getattr(vm, f"set_table_{kind}_filter")
        vm.set_table_equality_filter("T", 1, ["5"])
        state = lambda: (vm.tables()[0]["autofilter_columns"], vm.hidden_rows())
        target = ("T",)
    else:
        call = getattr(vm, f"set_{kind}_filter")
        vm.set_equality_filter(1, ["5"])
        state = lambda: (vm.autofilter(), vm.hidden_rows())
        target = ()
    before = state()
    with pytest.raises(ValueError) as info:
        call(*target, 1, **kwargs)
    assert (str(info.value), info.value.__notes__) == (message, [f"while processing '{parameter}'"])
    assert state() == before


@pytest.mark.parametrize("kind, kwargs", [
    ("top10", dict(val=1)), ("top10", dict(val=500.0)), ("top10", dict(val=1, percent=True)),
    ("top10", dict(val=100, percent=True)),
    ("date_group", dict(year=2024, month=2, day=29)), ("date_group", dict(year=2000, month=2, day=29)),
    # The serials' calendar has a 29 February 1900 (serial 60), and cells hold it.
    ("date_group", dict(year=1900, month=2, day=29)),
    ("date_group", dict(year=2023, month=12, day=31, hour=23, minute=59, second=59)),
    ("date_group", dict(year=2023, day=31)),  # a day without its month: some months have it
])
def test_criteria_at_the_edges_of_what_a_file_holds_are_kept(vm, kind, kwargs):
    getattr(vm, f"set_{kind}_filter")(1, **kwargs)
    column = vm.autofilter()["columns"][0]
    if kind == "top10":
        assert (column["val"], column["percent"]) == (kwargs["val"], kwargs.get("percent", False))
    else:
        assert {k: column["groups"][0][k] for k in kwargs} == kwargs


def test_table_filters(vm):
    vm.remove_autofilter()
    with pytest.raises(ValueError, match="^Sheet 'sheet1' has no tables$"):
        vm.set_table_blank_filter("T", 0)
    vm.create_table("A1:B8", name="T", display_name="Fruit")
    vm.set_table_equality_filter("Fruit", 0, ["apple"])
    assert vm.hidden_rows() == [3, 5, 6, 7]
    vm.set_table_custom_filter("T", 1, "greaterThanOrEqual", "7")
    assert vm.hidden_rows() == [2, 3, 5, 6, 7]
    vm.set_table_top10_filter("T", 1, 50, percent=True)
    vm.set_table_date_group_filter("T", 1, day=1, year=1900, month=1)
    assert vm.hidden_rows() == [2, 3, 4, 5, 6, 7, 8]  # row 5 has qty 1 (1 January 1900) but is no apple
    vm.clear_table_filter_column("T", 0)
    assert vm.hidden_rows() == [2, 3, 4, 6, 7, 8]
    vm.set_table_blank_filter("T", 1)
    vm.set_table_equality_filter("T", 0, ["apple"])
    assert vm.hidden_rows() == [2, 3, 4, 5, 6, 7, 8]
    assert [c["col_offset"] for c in vm.tables()[0]["autofilter_columns"]] == [1, 0]
    vm.clear_table_filter_column("T", 0)
    vm.clear_table_filter_column("Fruit", 1)
    assert vm.hidden_rows() == []
    assert vm.autofilter() is None
    for call, message in [
        (lambda: vm.set_table_equality_filter("t", 0, []), "Table 't' not found on sheet 'sheet1'"),
        (lambda: vm.set_table_blank_filter("T", 2), "col_offset 2 out of range (table autoFilter spans 2 column(s))"),
        (lambda: vm.set_table_date_group_filter("T", 0), "set_table_date_group_filter requires at least one of "
                                                         "year/month/day/hour/minute/second"),
        (lambda: vm.clear_table_filter_column("T", 0, sheet="nope"), "Sheet 'nope' not found"),
    ]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


def test_hidden_rows_and_columns():
    vm = quarvid.Vm()
    for r in (9, 5, 6, 5):
        vm.set_row_hidden(r)
    assert vm.hidden_rows() == [5, 6, 9]
    vm.set_row_hidden(6, False)
    vm.set_row_hidden(7, hidden=False)
    assert vm.hidden_rows() == [5, 9]
    vm.set_column_hidden(16384)
    vm.set_column_hidden(3, True, "SHEET1")
    assert vm.hidden_columns() == [3, 16384]
    assert vm.hidden_rows() == [5, 9]
    for call, exc, message in [
        (lambda: vm.set_row_hidden(0, sheet="nope"), ValueError, "row must be between 1 and 1_048_576"),
        (lambda: vm.set_row_hidden(1048577), ValueError, "row must be between 1 and 1_048_576"),
        (lambda: vm.set_column_hidden(16385, sheet="nope"), ValueError, "col must be between 1 and 16_384"),
        (lambda: vm.set_column_hidden(1, sheet="nope"), ValueError, "Sheet 'nope' not found"),
        (lambda: vm.set_row_hidden(-1), OverflowError, None),
        (lambda: vm.set_row_hidden(1, None), TypeError, None),
    ]:
        with pytest.raises(exc) as info:
            call()
        if message:
            assert str(info.value) == message
    assert vm.hidden_rows() == [5, 9]


@pytest.mark.parametrize("name", ["autofilter02.xlsx", "autofilter04.xlsx"])
def test_reapplying_a_loaded_filter_hides_what_the_application_hid(name):
    corpus = CORPUS
    if corpus is None or not (corpus / name).exists():
        pytest.skip("shared corpus not available")
    vm = quarvid.load_workbook(str(corpus / name))
    hidden_by_application = vm.hidden_rows()
    assert hidden_by_application
    vm.clear_filter_column(99)  # no such column: only re-applies the file's criteria
    assert vm.hidden_rows() == hidden_by_application
    vm.remove_autofilter()
    assert vm.hidden_rows() == []


# ---- a filtered column that goes ------------------------------------------------

def filtered_sheet(table, criteria):
    """A1:D5 under a table "Tb" (or the sheet's filter) with `criteria` {offset: values}; row 7, outside
    the filter, hidden by hand."""
    vm = quarvid.Vm()
    vm.set_range("A1:D5", [["a", "b", "c", "d"], [1, 5, 1, 1], [2, 6, 2, 2], [3, 7, 3, 3], [4, 6, 4, 4]])
    if table:
        vm.create_table("A1:D5", name="Tb")
    else:
        vm.add_autofilter("A1:D5")
    for offset, values in criteria.items():
        if table:
            vm.set_table_equality_filter("Tb", offset, values)
        else:
            vm.set_equality_filter(offset, values)
    vm.set_row_hidden(7)
    return vm


def remove_table_columns(*names):
    return lambda vm: vm.edit_table("Tb", remove_columns=list(names))


def macro(statement):
    return lambda vm: vm.run(f"Sub M()\n{statement}\nEnd Sub", "M")


# b = 6 hides rows 2 and 4; d in 1, 2 hides rows 4 and 5.
@pytest.mark.parametrize("table", [True, False], ids=["table", "sheet"])
@pytest.mark.parametrize("criteria, edit, hidden", [
    ({1: ["6"]}, lambda vm: vm.delete_cols(2), [7]),
    ({1: ["6"]}, macro("Columns(2).Delete"), [7]),
    ({1: ["5", "7"], 3: ["1", "2"]}, lambda vm: vm.delete_cols(2), [4, 5, 7]),
    ({1: ["5", "7"], 3: ["1", "2"]}, lambda vm: vm.delete_cols(2, 2), [4, 5, 7]),
    # The criterion left is read where its cells went, past the deleted ones.
    ({0: ["1", "2", "3"], 1: ["5", "6"], 3: ["2", "3", "4"]}, lambda vm: vm.delete_cols(1, 2), [2, 7]),
    # A column without a criterion goes: the rows stay as the filter left them.
    ({1: ["6"]}, lambda vm: vm.delete_cols(3), [2, 4, 7]),
    # Every column goes, and the filter with them: no criterion is left.
    ({1: ["6"]}, lambda vm: vm.delete_cols(1, 4), [7]),
    ({1: ["5", "7"], 3: ["1", "2"]}, lambda vm: vm.delete_cols(1, 30), [7]),
], ids=["delete_cols", "macro", "one left", "two deleted", "one left past two", "no criterion", "every column",
        "past every column"])
def test_a_deleted_filter_column_filters_the_rows_again(tmp_path, table, criteria, edit, hidden):
    vm = filtered_sheet(table, criteria)
    edit(vm)
    assert vm.hidden_rows() == hidden
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert quarvid.load_workbook(str(tmp_path / "out.xlsx")).hidden_rows() == hidden


@pytest.mark.parametrize("criteria, edit, hidden", [
    ({1: ["6"]}, remove_table_columns("b"), [7]),
    ({1: ["5", "7"], 3: ["1", "2"]}, remove_table_columns("b"), [4, 5, 7]),
    ({0: ["1", "2", "3"], 1: ["5", "6"], 3: ["2", "3", "4"]}, remove_table_columns("a", "b"), [2, 7]),
    ({0: ["1", "2", "3"], 1: ["5", "6"], 3: ["2", "3", "4"]}, remove_table_columns("c", "a"), [2, 4, 7]),
    # A range that leaves the criterion's column out takes it too.
    ({1: ["5", "6"], 3: ["2", "3", "4"]}, lambda vm: vm.edit_table("Tb", ref="A1:C5"), [4, 7]),
    ({1: ["6"]}, remove_table_columns("c"), [2, 4, 7]),
], ids=["the only one", "one left", "one left past two", "two left", "narrower range", "no criterion"])
def test_a_column_removed_from_a_filtered_table_filters_the_rows_again(tmp_path, criteria, edit, hidden):
    vm = filtered_sheet(True, criteria)
    edit(vm)
    assert vm.hidden_rows() == hidden
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert quarvid.load_workbook(str(tmp_path / "out.xlsx")).hidden_rows() == hidden
