"""A loaded formula whose evaluation reaches what the library cannot know (a
cell's formatting or protection, the file's name: CELL's "format", "width",
"color", "prefix", "protect", "parentheses" and "filename") or a function
given an argument count it does not take (=FLOOR(B1,1,2), =INDEX(r,1,1,1))
keeps the value its application stored: recalculate() leaves the cell alone,
names it in its warning with the reason, the cells reading it read that value
and a save writes it. The same formula entered here is #VALUE! (CELL) or
refused with ValueError (the count), and every recalculate() evaluates it as
on entry. CELL's other info types are computed."""

import re

import openpyxl
import pytest
import xlsxwriter

import quarvid
from test_defined_name_formulas import STORED, check_after, recalculated, write_cells
from test_missing_function_formulas import plain_book
from test_package_variants import package_parts, write_package

VALUE = quarvid.ExcelError("#VALUE!")
FILENAME = 'MID(CELL("filename",A1),FIND("]",CELL("filename",A1))+1,255)'

# B1 = 5, B2 = "x", C1 = "FORMAT"; set_cell(1, 2, 6) before recalculating.
# (cell, formula, stored, value after)
CELL_CASES = [
    # The sheet's name, the common idiom.
    ("A1", "=" + FILENAME, "Data", STORED),
    ("A2", '=CELL("format",B1)', "G", STORED),
    ("A3", '=CELL("width",B1)', 8, STORED),
    ("A4", '=CELL("color",B1)', 0, STORED),
    ("A5", '=CELL("prefix",B2)', "^", STORED),
    ("A6", '=CELL("protect",B1)', 1, STORED),
    ("A7", '=CELL("parentheses",B1)', 0, STORED),
    # An info type given by a cell, in any case, or built by an expression.
    ("A8", "=CELL(C1,B1)", "G", STORED),
    ("A9", '=CELL("file"&"name")', "[book.xlsx]Data", STORED),
    # The error the library would give is absorbed: still not known.
    ("A10", '=IFERROR(CELL("Width",B1),-1)', 8, STORED),
    # What the library knows is computed (the stored values are stale).
    ("D1", '=CELL("address",B2)', "stale", "$B$2"),
    ("D2", '=CELL("col",C3)', 0, 3),
    ("D3", '=CELL("row",C3)', 0, 3),
    ("D4", '=CELL("contents",B1)', 0, 6),
    ("D5", '=CELL("type",B2)', "v", "l"),
    # No info type at all: #VALUE! in the applications too.
    ("D6", '=CELL("nonsense",B1)', 0, VALUE),
    # Where the evaluation does not reach CELL, the formula is computed.
    ("D7", '=IF(B1>0,B1*2,CELL("filename"))', 10, 12),
    # A reader of a kept cell reads its stored value.
    ("D8", '=A1&"!"', "Data!", "Data!"),
    ("D9", "=A3*2", 16, 16),
]
CELL_WARNING = (
    "recalculate() did not compute every formula of the sheet: 10 formula cells (A1, A2, A3, A4, A5, ...) kept "
    "their previous values: their syntax is outside the evaluated formula language (A1: CELL(\"filename\") is not "
    "known to the library; A2: CELL(\"format\") is not known to the library; A3: CELL(\"width\") is not known to "
    "the library; A4: CELL(\"color\") is not known to the library; A5: CELL(\"prefix\") is not known to the "
    "library).")

# (cell, formula, stored, value after, reason: the refusal on entry)
COUNT_CASES = [
    ("A1", "=FLOOR(B1,1,2)", 5, STORED, "FLOOR requires 1 or 2 arguments"),
    ("A2", "=ROUND(B1)", 5, STORED, "ROUND requires 2 arguments"),
    ("A3", "=INDEX(B1:B3,1,1,1)", 5, STORED, "INDEX requires 2 or 3 arguments"),
    ("A4", "=IFERROR(FLOOR(B1,1,2),0)", 5, STORED, "FLOOR requires 1 or 2 arguments"),
    ("A5", "=FLOOR(B1,)", 5, STORED, "an empty argument of 'FLOOR' is not supported"),
    ("D1", "=IF(B1>0,B1*2,FLOOR(B1,1,2))", 10, 12, None),
    ("D2", "=A1*2", 10, 10, None),
]
COUNT_WARNING = (
    "recalculate() did not compute every formula of the sheet: 5 formula cells (A1, A2, A3, A4, A5) kept their "
    "previous values: their syntax is outside the evaluated formula language (A1, A4: FLOOR requires 1 or 2 "
    "arguments; A2: ROUND requires 2 arguments; A3: INDEX requires 2 or 3 arguments; A5: an empty argument of "
    "'FLOOR' is not supported).")

PLAIN = {"B1": 5, "B2": "x", "B3": 7, "C1": "FORMAT"}


def book_of(path, cases):
    return plain_book(path, {**PLAIN, **{case[0]: (case[1], case[2]) for case in cases}})


@pytest.fixture(scope="module")
def cell_book(tmp_path_factory):
    return book_of(tmp_path_factory.mktemp("cell") / "cell.xlsx", CELL_CASES)


@pytest.fixture(scope="module")
def count_book(tmp_path_factory):
    return book_of(tmp_path_factory.mktemp("count") / "count.xlsx", COUNT_CASES)


def stored_or(cases):
    return {case[0]: case[2] if case[3] is STORED else case[3] for case in cases}


def saved_values(vm, path):
    """The values a save writes, as openpyxl and the stream reader read them."""
    vm.save_workbook(str(path))
    sheet = openpyxl.load_workbook(str(path), data_only=True)["Data"]
    rows = dict(quarvid.open_stream(str(path), include_row_numbers=True))
    streamed = {}
    for address in (c.coordinate for row in sheet.iter_rows() for c in row if c.value is not None):
        cell = sheet[address]
        streamed[address] = rows[cell.row][cell.column - 1]
    return {a: sheet[a].value for a in streamed}, streamed


@pytest.mark.parametrize("book, cases, warning", [
    ("cell_book", CELL_CASES, CELL_WARNING),
    ("count_book", COUNT_CASES, COUNT_WARNING),
], ids=["cell-info-types", "argument-counts"])
def test_a_loaded_formula_keeps_what_the_library_cannot_compute(book, cases, warning, request, tmp_path):
    vm = quarvid.load_workbook(str(request.getfixturevalue(book)))
    vm.set_cell(1, 2, 6)
    assert recalculated(vm) == [warning]
    check_after(vm, [case[:4] for case in cases])
    # A save writes the stored values back, and a load and run keep them again.
    want = stored_or(cases)
    by_openpyxl, streamed = saved_values(vm, tmp_path / "saved.xlsx")
    for address, value in want.items():
        if isinstance(value, quarvid.ExcelError):
            value = str(value)
        assert by_openpyxl[address] == value, address
        assert streamed[address] == want[address], address
    again = quarvid.load_workbook(str(tmp_path / "saved.xlsx"))
    assert recalculated(again) == [warning]
    check_after(again, [case[:4] for case in cases])


def test_an_info_type_is_decided_where_the_evaluation_reaches_it(cell_book):
    """CELL(C1,B1) in A8 is kept while C1 asks for the format and computed
    once it asks for the row; asked for the format again, it shows the value
    its file stored again, not the one computed in between."""
    vm = quarvid.load_workbook(str(cell_book))
    for info, want, kept in (("Format", "G", 10), ("row", 1, 9), ("format", "G", 10)):
        vm.set_cell(1, 3, info)
        message = recalculated(vm)[0]
        assert vm.get_range("A8")[0][0] == want, info
        assert message.startswith(f"recalculate() did not compute every formula of the sheet: {kept} formula "), info


# A formula kept on one run may be computed on another: kept again, it shows
# the value its file stored, never the one computed in between. The file
# k.xlsx, sheet S: A1 = 1, TaxRate = C1 = 0.2.
# (cell, formula, stored, value while A1 is 0)
SWITCHING = [
    ("B1", '=IF(A1>0,CELL("filename"),"no")', "[k.xlsx]S", "no"),
    ("B2", '=IF(A1>0,FLOOR(A1,1,2),"no")', 7, "no"),
    ("B3", '=IF(A1>0,100*INDIRECT("TaxRate"),"no")', 20, "no"),
    ("B4", '=IFERROR(CELL(IF(A1>0,"format","row")),-1)', "G", 1),
    # A function the library lacks is kept on every run.
    ("B5", '=IF(A1>0,ROMAN(A1),"no")', "I", "I"),
    # Readers follow what the cells they read show.
    ("B6", '=B1&"!"', "[k.xlsx]S!", "no!"),
    ("B7", "=B2+B3", 27, VALUE),
]


@pytest.fixture(scope="module")
def switching_book(tmp_path_factory):
    path = tmp_path_factory.mktemp("switching") / "k.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("S")
    ws.write("A1", 1)
    ws.write("C1", 0.2)
    wb.define_name("TaxRate", "=S!$C$1")
    write_cells(ws, SWITCHING)
    wb.close()
    return path


def switching_values(vm, row=1):
    return [vm.get_cell(row + i, 2) for i in range(len(SWITCHING))]


def test_a_kept_value_is_the_files_value_after_runs_that_computed_another(switching_book, tmp_path):
    stored = [case[2] for case in SWITCHING]
    computed = [case[3] for case in SWITCHING]
    vm = quarvid.load_workbook(str(switching_book))
    recalculated(vm)
    assert switching_values(vm) == stored
    vm.set_cell(1, 1, 0)
    recalculated(vm)
    assert switching_values(vm) == computed
    vm.set_cell(1, 1, 1)
    recalculated(vm)
    assert switching_values(vm) == stored
    vm.save_workbook(str(tmp_path / "saved.xlsx"))
    sheet = openpyxl.load_workbook(str(tmp_path / "saved.xlsx"), data_only=True)["S"]
    assert [sheet[case[0]].value for case in SWITCHING] == stored
    # The file's value goes with the formula through a structural edit; a
    # formula entered in place of one has none (B1, now B2: its reader
    # follows it).
    vm.set_cell(1, 1, 0)
    recalculated(vm)
    vm.insert_rows(1, 1)
    vm.set_cell_formula(2, 2, '=IF(A2>0,CELL("filename"),"no")')
    vm.set_cell(2, 1, 1)
    recalculated(vm)
    assert switching_values(vm, row=2) == [VALUE] + stored[1:5] + [VALUE] + stored[6:]


def test_each_cell_of_a_shared_formula_keeps_its_own_files_value(tmp_path):
    """B1:B3 share one formula, each with its own stored value; between the
    runs a sort turns the rows over, and a copy of the sheet takes them."""
    stored = ["first", "second", "third"]
    rows = "".join(
        f'<row r="{r}"><c r="A{r}"><v>{4 - r}</v></c><c r="B{r}" t="str">'
        + ('<f t="shared" ref="B1:B3" si="0">IF(A1&gt;0,CELL("filename"),"no")</f>' if r == 1
           else '<f t="shared" si="0"/>')
        + f"<v>{stored[r - 1]}</v></c></row>" for r in (1, 2, 3))
    vm = quarvid.load_workbook(write_package(tmp_path / "shared.xlsx", package_parts(rows)))
    column = lambda: [row[0] for row in vm.get_range("B1:B3")]  # noqa: E731
    recalculated(vm)
    assert column() == stored
    vm.set_range("A1:A3", [[-3], [-2], [-1]])
    recalculated(vm)
    assert column() == ["no"] * 3
    vm.sort_range("A1:B3", 1, descending=True)
    vm.set_range("A1:A3", [[1], [1], [1]])
    recalculated(vm)
    assert column() == stored[::-1]
    vm.copy_sheet("Data", "Copy")
    vm.set_sheet("Copy")
    recalculated(vm)
    assert column() == stored[::-1]


# Entered, each is what its evaluation gives: #VALUE!, which IFERROR absorbs.
CELL_FORMULAS = [(case[1], -1 if case[1].startswith("=IFERROR") else VALUE)
                 for case in CELL_CASES if case[3] is STORED]
COUNT_FORMULAS = [(case[1], case[4]) for case in COUNT_CASES if case[4] is not None]


def entered_vm():
    vm = quarvid.Vm()
    vm.set_range("B1:C3", [[5, "FORMAT"], ["x", None], [7, None]])
    return vm


# Entered in E5: a CELL without a reference whose info type is not written
# may read A1, which makes A1 itself a loop.
def enter_by_call(vm, formula):
    vm.set_cell_formula(5, 5, formula)


def enter_by_batch(vm, formula):
    vm.set_cell_formula_batch({(5, 5): formula, (5, 6): "=E5"})


def enter_by_macro(vm, formula):
    vm.run('Sub M()\nRange("E5").Formula = "' + formula.replace('"', '""') + '"\nEnd Sub\n', "M")


@pytest.mark.parametrize("enter", [enter_by_call, enter_by_batch, enter_by_macro])
@pytest.mark.parametrize("formula, value", CELL_FORMULAS)
def test_an_entered_cell_info_type_the_library_cannot_know_is_value_error(enter, formula, value):
    vm = entered_vm()
    enter(vm, formula)
    assert vm.get_cell(5, 5) == value
    assert recalculated(vm) == []
    assert vm.get_cell(5, 5) == value


@pytest.mark.parametrize("formula, reason", COUNT_FORMULAS)
def test_an_entered_argument_count_the_function_does_not_take_is_refused(formula, reason):
    vm = entered_vm()
    with pytest.raises(ValueError, match=re.escape(reason)):
        vm.set_cell_formula(5, 5, formula)
    with pytest.raises(ValueError, match=re.escape(reason)):
        vm.set_cell_formula_batch({(5, 6): "=B1", (5, 5): formula})
    assert vm.get_range("E5:F5") == [[None, None]]


def test_a_formula_entered_over_a_kept_one_is_never_kept(cell_book, count_book):
    vm = quarvid.load_workbook(str(cell_book))
    vm.set_cell_formula(1, 1, "=" + FILENAME)
    assert vm.get_cell(1, 1) == VALUE
    messages = recalculated(vm)
    assert "(A2, A3, A4, A5, A6, ...)" in messages[0] and "A1:" not in messages[0]
    assert vm.get_cell(1, 1) == VALUE
    assert vm.get_range("D8")[0][0] == VALUE  # its reader follows
    # An entered formula whose evaluation reaches a wrong count at run time
    # shows #VALUE!, as a formula that cannot be evaluated.
    counts = quarvid.load_workbook(str(count_book))
    counts.set_cell(1, 2, 6)
    counts.set_cell_formula(1, 5, "=IF(B1>5,B1,FLOOR(B1,1,2))")
    assert counts.get_cell(1, 5) == 6
    counts.set_cell(1, 2, 5)
    message = recalculated(counts)[0]
    assert message == COUNT_WARNING[:-1] + (
        "; 1 formula cell (E1) could not be evaluated and shows #VALUE! (such as a wrong argument count).")
    assert counts.get_cell(1, 5) == VALUE
