"""Creating and editing tables; adding and removing data validation rules."""


import html
import re
import zipfile

import openpyxl
import pytest
import xlsxwriter

import quarvid
from test_package_variants import package_parts, write_package


@pytest.fixture
def vm():
    vm = quarvid.Vm()
    vm.set_range("A1:D1", [["W", "X", "Y", "Z"]])
    vm.set_range("A2:E5", [[r * 10 + c for c in range(1, 6)] for r in range(2, 6)])
    return vm


def test_create_table_reads_header_texts(vm):
    vm.set_range("A1:C1", [["Qty", 2024, True]])
    vm.create_table("A1:C4", name="Table1")
    (t,) = vm.tables()
    assert t == {
        "name": "Table1", "display_name": "Table1", "ref": "A1:C4", "header_row_count": 1, "totals_row_count": 0,
        "totals_row_shown": False, "style_name": None, "auto_filter_ref": "A1:C4", "autofilter_columns": [],
        "columns": [
            {"id": None, "name": n, "totals_row_function": None, "totals_row_label": None,
             "calculated_column_formula": None}
            for n in ("Qty", "2024", "True")
        ],
    }
    vm.set_sheet("Other")
    vm.set_range("A1:A1", [["h"]])
    vm.create_table("A1", display_name="Sales")
    assert vm.tables()[0]["name"] == "Sales"
    assert len(vm.tables("sheet1")) == 1


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"ref": "A1:C4"}, "create_table requires name or display_name"),
        ({"ref": "E1:F4", "name": "U"}, "table header row must have no blank cells"),
        ({"ref": "D4:E9", "name": "U"}, "table range overlaps an existing table on this sheet"),
        ({"ref": "A1,B2", "name": "U"}, 'multi-area address not supported: "A1,B2"'),
        ({"ref": "A0:B2", "name": "U", "sheet": "nope"}, 'invalid range address (row/column must be >= 1): "A0:B2"'),
        ({"ref": "H1:H2", "name": "U", "sheet": "nope"}, "Sheet 'nope' not found"),
    ],
)
def test_create_table_refusals(vm, kwargs, message):
    vm.create_table("A1:D4", name="T")
    with pytest.raises(ValueError) as info:
        vm.create_table(**kwargs)
    assert str(info.value) == message
    assert len(vm.tables()) == 1


def test_tables_stay_inside_the_sheet(vm):
    vm.set_range("XFC1:XFD1", [["a", "b"]])
    vm.create_table("XFC1:XFD1048576", name="Wide")
    (t,) = vm.tables()
    assert (t["ref"], t["auto_filter_ref"]) == ("XFC1:XFD1048576", "XFC1:XFD1048576")
    assert [c["name"] for c in t["columns"]] == ["a", "b"]
    refused = [
        (lambda: vm.create_table("XFD2:XFE3", name="Past"), "ref",
         "range exceeds sheet bounds (max row 1048576, max col 16384), got row 3, col 16385"),
        (lambda: vm.edit_table("Wide", ref="XFC1:XFD1048577"), "ref",
         "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 16384"),
        (lambda: vm.edit_table("Wide", add_columns=["c"]), "add_columns",
         "edit_table would widen table 'Wide' past column 16384"),
    ]
    for call, param, message in refused:
        with pytest.raises(ValueError) as info:
            call()
        assert (str(info.value), info.value.__notes__) == (message, [f"while processing '{param}'"])
    assert vm.tables() == [t]
    vm.edit_table("Wide", remove_columns=["a"], add_columns=["c"])
    assert vm.tables()[0]["ref"] == "XFC1:XFD1048576"
    assert vm.get_range("XFC1:XFD1") == [["b", None]]


def test_edit_table_removes_and_shifts_cells_within_the_table(vm):
    vm.create_table("A1:D5", name="T")
    vm.edit_table("T", display_name="U", remove_columns=["X"], add_columns=["New"], style_name="S",
                  totals_row_shown=True)
    t = vm.tables()[0]
    assert [c["name"] for c in t["columns"]] == ["W", "Y", "Z", "New"]
    assert (t["ref"], t["display_name"], t["style_name"], t["totals_row_shown"]) == ("A1:D5", "U", "S", True)
    assert vm.get_range("A1:E2") == [["W", "Y", "Z", None, None], [21, 23, 24, None, 25]]
    vm.edit_table("T", ref="A1:D6")
    vm.edit_table("U", remove_columns=["New"])
    assert vm.tables()[0]["ref"] == "A1:C6"


# (columns removed, columns added, the table's names after): a name another
# column holds gets a number, as the saved table part writes it, and a
# removed column's name is free again.
ADDED_COLUMNS = [
    ([], ["x"], ["W", "X", "Y", "Z", "x2"]),
    ([], ["New", "new", "NEW"], ["W", "X", "Y", "Z", "New", "new2", "NEW3"]),
    ([], ["Z2", "Z"], ["W", "X", "Y", "Z", "Z2", "Z3"]),
    (["X"], ["X", "W"], ["W", "Y", "Z", "X", "W2"]),
]


@pytest.mark.parametrize("removed, added, names", ADDED_COLUMNS)
def test_an_added_column_named_as_another_is_numbered_as_saved(vm, tmp_path, removed, added, names):
    vm.create_table("A1:D5", name="T")
    vm.edit_table("T", remove_columns=removed, add_columns=added)
    assert [c["name"] for c in vm.tables()[0]["columns"]] == names
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert [c.name for c in openpyxl.load_workbook(out).active.tables["T"].tableColumns] == names


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        (("T",), {"add_columns": ["New", ""]}, ValueError, "a column name cannot be empty"),
        (("T",), {"sheet": "nope"}, ValueError, "Sheet 'nope' not found"),
        (("Nope",), {}, ValueError, "Table 'Nope' not found on sheet 'sheet1'"),
        (("T",), {"ref": "A0"}, ValueError, 'invalid range address (row/column must be >= 1): "A0"'),
        (("T",), {"remove_columns": ["X", "Nope"], "display_name": "Q"}, ValueError,
         "Column 'Nope' not found on table 'T'"),
        (("T",), {"remove_columns": ["X", "X"]}, ValueError, "Column 'X' is listed twice in remove_columns"),
        (("T",), {"remove_columns": ["W", "X", "Y", "Z"]}, ValueError,
         "edit_table would leave table 'T' without columns"),
        (("T",), {"remove_columns": "X"}, TypeError, None),
        (("T",), {"totals_row_shown": 1}, TypeError, None),
    ],
)
def test_edit_table_refusals_change_nothing(vm, args, kwargs, exc, message):
    vm.create_table("A1:D5", name="T")
    before = vm.tables()
    with pytest.raises(exc) as info:
        vm.edit_table(*args, **kwargs)
    if message:
        assert str(info.value) == message
    assert vm.tables() == before
    assert vm.get_cell(1, 2) == "X"


# Names formulas could not read back as the table's, or that would name two things.
REFUSED_NAMES = [
    ("my table", "a name holds only letters, digits, '_', '.' and '\\'"),
    ("a-b", "a name holds only letters, digits, '_', '.' and '\\'"),
    ("1abc", "a name begins with a letter, '_' or '\\'"),
    (".x", "a name begins with a letter, '_' or '\\'"),
    ("", "a name cannot be empty"),
    ("x" * 256, "a name has at most 255 characters"),
    ("A1", "a name cannot be a cell reference"),
    ("xfd1048576", "a name cannot be a cell reference"),
    ("R1C1", "a name cannot be a cell reference"),
    ("rc", "a name cannot be a cell reference"),
    ("R7", "a name cannot be a cell reference"),
    ("c", "a name cannot be a cell reference"),
    ("r", "a name cannot be a cell reference"),
    # Formulas read these as values (LibreOffice: Err:508 for TRUE[Qty]).
    ("TRUE", "a name cannot be TRUE or FALSE"),
    ("false", "a name cannot be TRUE or FALSE"),
    ("_XLNM.Print_Area", "a name cannot begin with '_xlnm.', which built-in names begin with"),
    # A mark cannot begin a name.
    ("\u0301e", "a name begins with a letter, '_' or '\\'"),
]
# Words of scripts written with combining marks: a virama, a tone mark, an
# accent apart from its letter.
ACCEPTED_NAMES = ["XFE1", "A1048577", "Cr", "Ümsatz", "売上2024", "_x.y\\z", "\\a", "x" * 255,
                  "हिन्दी", "ข้อมูล", "Cafe\u0301", "TRUE1", "_xlnm"]


@pytest.mark.parametrize("name, why", REFUSED_NAMES, ids=[n[:12] or "empty" for n, _ in REFUSED_NAMES])
def test_table_names_breaking_the_rules_are_refused_before_anything_changes(vm, name, why):
    vm.create_table("A1:D5", name="T")
    before = vm.tables(), vm.cells()
    message = f"invalid table name '{name if len(name) <= 64 else name[:64] + '...'}': {why}"
    calls = [
        (lambda: vm.create_table("A7:B8", name=name), "name"),
        (lambda: vm.create_table("A7:B8", name="Fine", display_name=name), "display_name"),
        (lambda: vm.edit_table("T", display_name=name, remove_columns=["X"]), "display_name"),
    ]
    vm.set_range("A7:B7", [["a", "b"]])
    before = vm.tables(), vm.cells()
    for call, parameter in calls:
        with pytest.raises(ValueError) as info:
            call()
        assert (str(info.value), info.value.__notes__) == (message, [f"while processing '{parameter}'"])
        assert (vm.tables(), vm.cells()) == before


@pytest.mark.parametrize("name", ACCEPTED_NAMES, ids=[n[:12] for n in ACCEPTED_NAMES])
def test_table_names_within_the_rules_are_taken(vm, name):
    vm.create_table("A1:B3", name=name)
    vm.set_sheet("Other")
    vm.set_range("A1:B1", [["p", "q"]])
    vm.create_table("A1:B3", name="Second")
    vm.delete_sheet("sheet1")
    vm.edit_table("Second", display_name=name)
    assert [t["display_name"] for t in vm.tables()] == [name]


def test_a_table_name_is_unique_in_the_workbook_without_regard_to_case(tmp_path):
    path = tmp_path / "names.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.add_table("A1:B3", {"name": "Sales", "columns": [{"header": "City"}, {"header": "N"}]})
    ws.write_row("D1", ["k", "v"])
    wb.add_worksheet("Other").write_row("A1", ["k", "v"])
    wb.define_name("Rates", "=Data!$A$1")
    wb.define_name("Data!Local", "=Data!$B$1")
    wb.close()
    vm = quarvid.load_workbook(str(path))
    refused = [
        (lambda: vm.create_table("A1:B2", sheet="Other", name="sales"), "name", "Table 'sales' already exists"),
        (lambda: vm.create_table("A1:B2", sheet="Other", display_name="SALES"), "display_name",
         "Table 'SALES' already exists"),
        (lambda: vm.create_table("A1:B2", sheet="Other", name="rates"), "name",
         "table name 'rates' is a defined name of the workbook: 'Rates'"),
        (lambda: vm.create_table("D1:E2", sheet="Data", name="LOCAL"), "name",
         "table name 'LOCAL' is a defined name of the workbook: 'Local'"),
        (lambda: vm.edit_table("Sales", sheet="Data", display_name="Rates"), "display_name",
         "table name 'Rates' is a defined name of the workbook: 'Rates'"),
    ]
    for call, parameter, message in refused:
        with pytest.raises(ValueError) as info:
            call()
        assert (str(info.value), info.value.__notes__) == (message, [f"while processing '{parameter}'"])
    assert vm.tables(sheet="Other") == []
    # A table keeps its own name in another case.
    vm.edit_table("Sales", sheet="Data", display_name="SALES")
    assert vm.tables(sheet="Data")[0]["display_name"] == "SALES"


# (a table's name, a name that is the same under full case folding: readers of
# the file take the two for one, and would rename one on opening)
FOLDED_TWINS = [("Σ", "σ"), ("Σ", "ς"), ("σ", "ς"), ("ﬀ", "FF"), ("ﬀ", "ff"), ("ı", "I"), ("ı", "i"),
                ("Straße", "STRASSE"), ("ẞ", "ss"), ("\u212a", "k")]


@pytest.mark.parametrize("taken, asked", FOLDED_TWINS)
def test_table_names_one_under_full_case_folding_are_refused(vm, taken, asked):
    vm.create_table("A1:B3", name=taken)
    vm.set_sheet("Other")
    vm.set_range("A1:B1", [["p", "q"]])
    vm.create_table("A1:B3", name="Second")
    message = f"Table '{asked}' already exists: '{taken}' is the same name in another letter case"
    for call, parameter in [
        (lambda: vm.create_table("D1:D2", name=asked), "name"),
        (lambda: vm.create_table("D1:D2", display_name=asked), "display_name"),
        (lambda: vm.edit_table("Second", display_name=asked), "display_name"),
    ]:
        with pytest.raises(ValueError) as info:
            call()
        assert (str(info.value), info.value.__notes__) == (message, [f"while processing '{parameter}'"])
    assert [t["name"] for t in vm.tables()] == ["Second"]
    # A table keeps its own name in another case, folded too.
    vm.edit_table(taken, sheet="sheet1", display_name=asked)
    assert vm.tables(sheet="sheet1")[0]["display_name"] == asked


def test_folded_twins_of_defined_names_and_of_copied_tables_are_taken(tmp_path):
    path = tmp_path / "folded.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["k", "v"])
    ws.append([1, 2])
    wb.defined_names["ﬀ"] = openpyxl.workbook.defined_name.DefinedName("ﬀ", attr_text="Data!$A$1")
    wb.save(path)
    vm = quarvid.load_workbook(str(path))
    with pytest.raises(ValueError) as info:
        vm.create_table("A1:B2", name="FF")
    assert str(info.value) == "table name 'FF' is a defined name of the workbook: 'ﬀ'"
    # A copy's table takes the first number no name has under folding: the
    # long s "ſ" is an "s".
    vm.create_table("A1:B2", name="Sales")
    vm.set_sheet("Other")
    vm.set_range("A1:B1", [["p", "q"]])
    vm.create_table("A1:B2", name="ſales_2")
    vm.copy_sheet("Data", "Copy")
    assert [t["name"] for t in vm.tables(sheet="Copy")] == ["Sales_3"]


def test_loaded_table_names_are_kept_and_copies_get_names_within_the_rules(tmp_path):
    """A file may hold names the rules refuse (some producers write them):
    they load and save as they are, and a copied sheet's tables get names
    that keep the rules, unique among tables and defined names."""
    source = tmp_path / "source.xlsx"
    wb = xlsxwriter.Workbook(str(source))
    ws = wb.add_worksheet("Data")
    long_name = "L" * 255
    for col, name in enumerate(["Odd", "Sales", long_name, "Builtin"]):
        ws.add_table(0, 3 * col, 2, 3 * col + 1, {"name": name, "columns": [{"header": "k"}, {"header": "v"}]})
    wb.define_name("Sales_2", "=Data!$A$1")
    wb.close()
    path = tmp_path / "patched.xlsx"
    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(path, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item)
            if item.filename.startswith("xl/tables/"):
                data = data.replace(b'"Odd"', b'"my table"').replace(b'"Builtin"', b'"_xlnm.Print_Area"')
            zout.writestr(item, data)
    vm = quarvid.load_workbook(str(path))
    assert [t["name"] for t in vm.tables()] == ["my table", "Sales", long_name, "_xlnm.Print_Area"]
    vm.copy_sheet("Data", "Copy")
    assert [t["name"] for t in vm.tables(sheet="Copy")] == ["my_table_2", "Sales_3", "L" * 253 + "_2",
                                                            "_xlnm_Print_Area_2"]
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    with zipfile.ZipFile(tmp_path / "out.xlsx") as z:
        saved = {re.search(r'displayName="([^"]*)"', z.read(n).decode()).group(1)
                 for n in z.namelist() if n.startswith("xl/tables/")}
    assert saved == {"my table", "Sales", long_name, "_xlnm.Print_Area", "my_table_2", "Sales_3", "L" * 253 + "_2",
                     "_xlnm_Print_Area_2"}
    assert quarvid.load_workbook(str(tmp_path / "out.xlsx")).tables(sheet="Copy") == vm.tables(sheet="Copy")


# ---- removing a column: a delete of its cells with a shift left ---------------------------

def formulas_of(path, part="xl/worksheets/sheet1.xml"):
    """{cell: formula text} of a saved sheet."""
    with zipfile.ZipFile(path) as z:
        xml = z.read(part).decode()
    return {m.group(1): html.unescape(m.group(2))
            for m in re.finditer(r'<c r="([A-Z]+\d+)"[^>]*>\s*<f>([^<]*)</f>', xml)}


def priced_table(path, formulas=(), extra=None):
    """Table T on A1:D4 (Item, Price, Qty, Total with Total = Qty * 2) and
    `formulas` [(cell, text)] on Sheet1; `extra(workbook, sheet)` adds more."""
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Sheet1")
    ws.add_table("A1:D4", {"name": "T", "columns": [{"header": h} for h in ("Item", "Price", "Qty", "Total")],
                           "data": [["a", 10, 1, None], ["b", 20, 2, None], ["c", 30, 3, None]]})
    for r in (2, 3, 4):
        ws.write_formula(f"D{r}", f"=C{r}*2", None, (r - 1) * 2)
    for cell, text in formulas:
        ws.write_formula(cell, text)
    if extra:
        extra(wb, ws)
    wb.close()
    return path


def test_removing_a_table_column_moves_the_references_with_the_cells(tmp_path):
    def extra(wb, ws):
        other = wb.add_worksheet("Other")
        other.write_formula("A1", "=SUM(Sheet1!C2:C4)")
        other.write_formula("A2", "=Sheet1!B3")
        ws.data_validation("C2:C4", {"validate": "integer", "criteria": "<", "value": "=$D$2"})
        ws.conditional_format("C2:C4", {"type": "cell", "criteria": ">", "value": "$B$2",
                                        "format": wb.add_format({"bold": True})})
        ws.write_comment("C3", "on Qty")
        ws.write_comment("B3", "on Price")
        wb.define_name("QtyCol", "=Sheet1!$C$2:$C$4")

    path = priced_table(tmp_path / "t.xlsx", [("G2", "=SUM(D2:D4)"), ("G3", "=SUM(C2:C4)"), ("G4", "=SUM(B2:B4)")],
                        extra)
    vm = quarvid.load_workbook(str(path))
    vm.edit_table("T", remove_columns=["Price"])
    (t,) = vm.tables()
    assert (t["ref"], t["auto_filter_ref"], [c["name"] for c in t["columns"]]) == (
        "A1:C4", "A1:C4", ["Item", "Qty", "Total"])
    assert vm.get_range("A1:D2") == [["Item", "Qty", "Total", None], ["a", 1, 2, None]]
    vm.set_range("B2:B4", [[5], [6], [7]])
    with pytest.warns(RuntimeWarning):  # G4's #REF! is outside the evaluated language
        vm.recalculate()
    assert vm.get_range("C2:C4") == [[10], [12], [14]]
    assert vm.get_range("G2:G3") == [[36], [18]]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert formulas_of(out) == {"C2": "B2*2", "C3": "B3*2", "C4": "B4*2",
                                "G2": "SUM(C2:C4)", "G3": "SUM(B2:B4)", "G4": "SUM(#REF!)"}
    assert formulas_of(out, "xl/worksheets/sheet2.xml") == {"A1": "SUM(Sheet1!B2:B4)", "A2": "Sheet1!#REF!"}
    saved = openpyxl.load_workbook(out)
    sheet = saved["Sheet1"]
    (rule,) = sheet.data_validations.dataValidation
    assert (str(rule.sqref), rule.formula1) == ("B2:B4", "$C$2")
    (cf,) = sheet.conditional_formatting
    assert (str(cf.sqref), cf.rules[0].formula) == ("B2:B4", ["#REF!"])
    assert saved.defined_names["QtyCol"].attr_text == "Sheet1!$B$2:$B$4"
    assert [(c.coordinate, c.comment.text) for row in sheet["A1:D4"] for c in row if c.comment] == [("B3", "on Qty")]
    assert (sheet.tables["T"].ref, sheet.tables["T"].autoFilter.ref) == ("A1:C4", "A1:C4")


# Each formula (in H10, outside the table's rows) after T on A1:D4 loses Price (column B).
REFERENCES_AFTER_REMOVAL = {
    "the removed cell": ("=B2", "#REF!"),
    "a moved cell": ("=C3", "B3"),
    "a moved cell, absolute": ("=$D$4", "$C$4"),
    "a cell left of the removed column": ("=A2", "A2"),
    "a cell right of the table, in its rows": ("=E2", "E2"),
    "a cell below the table": ("=B5", "B5"),
    "the whole table": ("=SUM(A1:D4)", "SUM(A1:C4)"),
    "from the removed column on": ("=SUM(B2:D2)", "SUM(B2:C2)"),
    "the removed column alone": ("=SUM(B2:B4)", "SUM(#REF!)"),
    "up to the removed column": ("=SUM(A2:B2)", "SUM(A2:A2)"),
    "from a moved cell past the table": ("=SUM(C2:F2)", "SUM(B2:F2)"),
    "corners written right to left": ("=SUM(D4:C2)", "SUM(C4:B2)"),
    "reaching below the table's rows": ("=SUM(B1:B10)", "SUM(B1:B10)"),
    "a whole column": ("=SUM(B:D)", "SUM(B:D)"),
}


def test_references_follow_a_removed_column_as_a_delete_with_a_shift_left(tmp_path):
    cases = list(REFERENCES_AFTER_REMOVAL.values())
    path = priced_table(tmp_path / "t.xlsx", [(f"H{10 + i}", text) for i, (text, _) in enumerate(cases)])
    vm = quarvid.load_workbook(str(path))
    vm.edit_table("T", remove_columns=["Price"])
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    got = formulas_of(tmp_path / "out.xlsx")
    assert {name: got[f"H{10 + i}"] for i, name in enumerate(REFERENCES_AFTER_REMOVAL)} == {
        name: after for name, (_, after) in REFERENCES_AFTER_REMOVAL.items()}


def test_several_removed_columns_move_references_in_turn_with_formats():
    vm = quarvid.Vm()
    vm.set_range("A1:D2", [["Item", "Price", "Qty", "Total"], ["a", 10, 1, 2]])
    vm.create_table("A1:D2", name="T")
    for col, code in zip("ABCD", ["@", "0%", "0.00", "0.0"]):
        vm.set_number_format(f"{col}2", code)
    vm.set_cell_formula(5, 1, "=D2+B2")
    vm.set_cell_formula(6, 1, "=SUM(A2:D2)")
    vm.edit_table("T", remove_columns=["Qty", "Item"])
    assert vm.get_range("A1:D2") == [["Price", "Total", None, None], [10, 2, None, None]]
    assert [vm.get_cell_number_format(2, c) for c in range(1, 5)] == ["0%", "0.0", None, None]
    vm.recalculate()
    assert vm.get_range("A5:A6") == [[12], [12]]
    vm.set_cell(2, 2, 4)
    vm.recalculate()
    assert vm.get_range("A5:A6") == [[14], [14]]


@pytest.mark.parametrize("column, message", [
    ("Price", "cannot remove columns of table 'T': the cells it would move hold the merged cells C3:D3"),
    # The last column: nothing moves, and the merge would lose a cell.
    ("Total", "cannot remove columns of table 'T': the cells it would delete hold the merged cells C3:D3: "
              "unmerge them first"),
])
def test_a_removal_that_would_move_merged_cells_changes_nothing(tmp_path, column, message):
    # No call merges cells inside a table, but a file may hold such a merge.
    made = quarvid.Vm()
    made.set_range("A1:D3", [["Item", "Price", "Qty", "Total"], ["a", 10, 1, 2], ["b", 20, 2, 4]])
    made.create_table("A1:D3", name="T")
    made.save_workbook(str(tmp_path / "made.xlsx"))
    with zipfile.ZipFile(tmp_path / "made.xlsx") as z:
        parts = {name: z.read(name) for name in z.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    parts["xl/worksheets/sheet1.xml"] = sheet.replace(
        "</sheetData>", '</sheetData><mergeCells count="1"><mergeCell ref="C3:D3"/></mergeCells>', 1).encode()
    vm = quarvid.load_workbook(write_package(tmp_path / "merged.xlsx", parts))
    assert vm.merged_cells() == ["C3:D3"]
    before = vm.tables(), vm.cells()
    with pytest.raises(ValueError) as info:
        vm.edit_table("T", remove_columns=[column], display_name="Prices")
    assert str(info.value) == message
    assert (vm.tables(), vm.cells()) == before


def test_a_removal_refuses_a_formula_it_cannot_read(tmp_path):
    rows = "".join(f'<row r="{r}">' + "".join(f'<c r="{c}{r}" t="inlineStr"><is><t>{c}{r}</t></is></c>' for c in "AB")
                   + "</row>" for r in (1, 2))
    rows += '<row r="5"><c r="A5"><f>SUM(B2</f><v>0</v></c></row>'
    vm = quarvid.load_workbook(write_package(tmp_path / "u.xlsx", package_parts(rows)))
    vm.create_table("A1:B2", name="T")
    before = vm.tables(), vm.cells()
    with pytest.raises(ValueError) as info:
        vm.edit_table("T", remove_columns=["A1"])
    assert str(info.value) == ("cannot edit table 'T': the formula '=SUM(B2' in Data!A5 cannot be read: "
                               "a '(' is not closed")
    assert (vm.tables(), vm.cells()) == before


def test_the_filter_covers_the_header_and_data_rows_after_a_new_range(tmp_path):
    path = tmp_path / "totals.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.add_table("A1:C5", {"name": "T", "total_row": True, "columns": [
        {"header": "k", "total_string": "Total"}, {"header": "v", "total_function": "sum"}, {"header": "w"}],
        "data": [["a", 1, 2], ["b", 3, 4], ["c", 5, 6]]})
    wb.close()
    vm = quarvid.load_workbook(str(path))
    vm.set_table_equality_filter("T", 2, ["4"])
    vm.edit_table("T", ref="A1:B7")
    (t,) = vm.tables()
    assert (t["ref"], t["auto_filter_ref"], t["autofilter_columns"]) == ("A1:B7", "A1:B6", [])
    vm.edit_table("T", ref="A1:C7")
    vm.set_table_equality_filter("T", 2, ["4"])
    vm.edit_table("T", remove_columns=["v"])
    (t,) = vm.tables()
    assert (t["ref"], t["auto_filter_ref"], [c["col_offset"] for c in t["autofilter_columns"]]) == (
        "A1:B7", "A1:B6", [1])
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    with zipfile.ZipFile(tmp_path / "out.xlsx") as z:
        part = z.read("xl/tables/table1.xml").decode()
    assert re.search(r'<autoFilter ref="A1:B6"', part) and re.search(r'<filterColumn colId="1"', part)


def test_edit_table_without_tables(vm):
    with pytest.raises(ValueError, match="^Sheet 'sheet1' has no tables$"):
        vm.edit_table("T")


def test_data_validations_added_listed_and_removed(vm):
    assert vm.data_validations() == []
    assert vm.add_data_validation("A1:A10  $C$1:C10", "list", formula1='"Yes,No"') == 0
    assert vm.add_data_validation("B2", "whole", operator="between", formula1="1", formula2="10",
                                  allow_blank=False, prompt="Enter", error_style="warning", sheet="SHEET1") == 1
    rules = vm.data_validations()
    assert rules[0] == {
        "validation_type": "list", "operator": None, "formula1": '"Yes,No"', "formula2": None,
        "allow_blank": True, "prompt_title": None, "prompt": None, "error_style": None, "error_title": None,
        "error": None, "sqref": ["A1:A10", "C1:C10"],
    }
    assert (rules[1]["allow_blank"], rules[1]["prompt"], rules[1]["sqref"]) == (False, "Enter", ["B2:B2"])
    vm.remove_data_validation(0)
    assert vm.data_validations()[0]["validation_type"] == "whole"
    with pytest.raises(ValueError, match=r"^data validation index 5 out of range \(sheet 'sheet1' has 1 rule\(s\)\)$"):
        vm.remove_data_validation(5)
    vm.set_sheet("fresh")
    with pytest.raises(ValueError, match="^sheet 'fresh' has no data validation rules$"):
        vm.remove_data_validation(0)


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        (("", "list"), {}, ValueError, 'sqref must not be empty: ""'),
        (("   ", "list"), {}, ValueError, 'sqref must not be empty: "   "'),
        (("A1,B2", "list"), {}, ValueError, 'multi-area address not supported: "A1,B2"'),
        (("A1:A1048577", "list"), {"sheet": "nope"}, ValueError,
         "sqref area exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 1"),
        (("A1", "list"), {"sheet": "nope"}, ValueError, "Sheet 'nope' not found"),
        (("A1", "lists"), {}, ValueError, None),
        (("A1", "whole"), {"operator": "between2"}, ValueError, None),
        (("A1", "whole"), {"error_style": "fatal"}, ValueError, None),
        (("A1", "whole"), {"error": "bad\x00"}, ValueError,
         'error holds a character that cannot be written to the file: "bad\\0"'),
        (("A1", "list"), {"allow_blank": None}, TypeError, None),
        ((5, "list"), {}, TypeError, None),
    ],
)
def test_add_data_validation_refusals(vm, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        vm.add_data_validation(*args, **kwargs)
    if message:
        assert str(info.value) == message
    assert vm.data_validations() == []
