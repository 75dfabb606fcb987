"""Every formula text a workbook holds follows every structural edit, in the
applications' whole formula syntax (not only the language quarvid
evaluates): cells, names, conditional formats, validations, links, after
row and column inserts and deletes, moves, sorts, renames and deletes of
sheets. A formula that cannot be read refuses the edit, naming it."""

import re

import openpyxl
import pytest
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.hyperlink import Hyperlink
from openpyxl.worksheet.table import Table

import quarvid
from test_interop import needs_soffice, read_csv, soffice_convert


def raises(exc, message):
    return pytest.raises(exc, match="^" + re.escape(message) + "$")


def saved(vm, path):
    """(formulas and values by sheet title and coordinate, names, the workbook) of the saved file."""
    vm.save_workbook(str(path))
    wb = openpyxl.load_workbook(path)
    cells = {ws.title: {c.coordinate: c.value for row in ws for c in row if c.value is not None} for ws in wb}
    names = {n: d.attr_text for n, d in wb.defined_names.items()}
    return cells, names, wb


@pytest.fixture
def sheet_s(tmp_path):
    """The sheet "S" of the report: formulas the evaluator refuses, and two names."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    ws["A1"] = 2
    for cell, text in {"B1": "=A1^2", "C1": "=A1*1E-6", "D1": "=SUM(A:A)", "E1": "=IF(A1>1,A1,)",
                       "F1": "=A1*5%", "G1": "=A1+B1"}.items():
        ws[cell] = text
    wb.defined_names["Plain"] = DefinedName("Plain", attr_text="S!$A$1")
    wb.defined_names["Dyn"] = DefinedName("Dyn", attr_text="OFFSET(S!$A$1,0,0,COUNTA(S!$A:$A),1)")
    path = tmp_path / "s.xlsx"
    wb.save(path)
    return path


def test_the_reported_formulas_and_names_follow_an_insert(sheet_s, tmp_path):
    vm = quarvid.load_workbook(str(sheet_s))
    vm.insert_rows(1, 1)
    cells, names, _ = saved(vm, tmp_path / "out.xlsx")
    assert cells["S"] == {"A2": 2, "B2": "=A2^2", "C2": "=A2*1E-6", "D2": "=SUM(A:A)", "E2": "=IF(A2>1,A2,)",
                          "F2": "=A2*5%", "G2": "=A2+B2"}
    assert names == {"Plain": "S!$A$2", "Dyn": "OFFSET(S!$A$2,0,0,COUNTA(S!$A:$A),1)"}
    # A column inserted before A moves the whole column too.
    vm.insert_cols(1, 1)
    cells, names, _ = saved(vm, tmp_path / "out2.xlsx")
    assert cells["S"]["E2"] == "=SUM(B:B)"
    assert names == {"Plain": "S!$B$2", "Dyn": "OFFSET(S!$B$2,0,0,COUNTA(S!$B:$B),1)"}


@needs_soffice
def test_libreoffice_computes_the_reported_formulas_where_the_insert_put_them(sheet_s, tmp_path):
    # A formula naming the names comes with the file (set_cell_formula
    # refuses one) and moves with the insert as they do.
    wb = openpyxl.load_workbook(sheet_s)
    wb["S"]["H4"] = "=SUM(Dyn)+Plain"
    wb.save(tmp_path / "named.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "named.xlsx"))
    vm.insert_rows(1, 1)
    vm.save_workbook(str(tmp_path / "edited.xlsx"))
    out = soffice_convert([tmp_path / "edited.xlsx"], "csv:Text - txt - csv (StarCalc):44,34,76,1",
                          tmp_path / "csv", tmp_path / "lo")
    rows = read_csv(out["edited"])
    assert not any(rows[0])
    assert rows[1][:7] == ["2", "4", "0.000002", "2", "2", "0.1", "6"]
    assert rows[4][7] == "4"  # Dyn is A2:A2 and Plain A2, both 2


def test_every_edit_refuses_a_formula_it_cannot_read(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["A2"], ws["C3"] = 1, 5, 5
    ws["B2"] = '=SUM((Other!A1)&"x'  # an unclosed text and parenthesis
    other = wb.create_sheet("Other")
    other["A1"] = "=Data!A1"
    other["B5"] = "=(1"  # names no sheet: no edit of another sheet needs to read it
    wb.save(tmp_path / "bad.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "bad.xlsx"))
    before = {name: vm.get_sheet(name) for name in vm.sheet_names()}
    why = "the formula '=SUM((Other!A1)&\"x' in Data!B2 cannot be read: a text in double quotes is not closed"
    edits = [
        (f"cannot insert 2 rows at row 1: {why}", lambda: vm.insert_rows(1, 2, sheet="Data")),
        (f"cannot insert 1 row at row 1: {why}", lambda: vm.insert_rows(1, sheet="Other")),
        (f"cannot delete 1 column at column C: {why}", lambda: vm.delete_cols(3, sheet="Data")),
        (f"cannot move C3:C3: {why}", lambda: vm.move_range("C3", 1, 0, sheet="Data")),
        (f"cannot sort A1:B2: {why}", lambda: vm.sort_range("A1:B2", 1, descending=True, sheet="Data")),
        (f"cannot rename sheet 'Other': {why}", lambda: vm.rename_sheet("Other", "Renamed")),
        (f"cannot delete sheet 'Other': {why}", lambda: vm.delete_sheet("Other")),
    ]
    for message, edit in edits:
        with raises(ValueError, message):
            edit()
    assert {name: vm.get_sheet(name) for name in vm.sheet_names()} == before
    assert vm.sheet_names() == ["data", "other"]
    vm.set_cell(2, 2, 0)  # on Data, the active sheet
    vm.insert_rows(1, 2, sheet="Data")
    assert saved(vm, tmp_path / "fixed.xlsx")[0]["Other"] == {"A1": "=Data!A3", "B5": "=(1"}


def test_deleting_a_sheet_turns_references_to_it_into_ref_errors(tmp_path):
    wb = openpyxl.Workbook()
    main = wb.active
    main.title = "Main"
    gone = wb.create_sheet("Gone Sheet")
    gone["A1"] = 1
    main["A1"] = "='Gone Sheet'!A1+1"
    main["A2"] = "=SUM('Gone Sheet'!A1:B2)^2"
    main["A3"] = "=Main!A1+'Gone Sheet'!A1"
    main.data_validations.append(DataValidation(type="list", formula1="'Gone Sheet'!$A$1:$A$3", sqref="B1"))
    wb.defined_names["Far"] = DefinedName("Far", attr_text="'Gone Sheet'!$A$1")
    wb.defined_names["Near"] = DefinedName("Near", attr_text="Main!$A$1")
    wb.save(tmp_path / "two.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "two.xlsx"))
    vm.delete_sheet("Gone Sheet")
    cells, names, wb2 = saved(vm, tmp_path / "out.xlsx")
    assert cells["Main"] == {"A1": "=#REF!+1", "A2": "=SUM(#REF!)^2", "A3": "=Main!A1+#REF!"}
    assert [dv.formula1 for dv in wb2["Main"].data_validations.dataValidation] == ["#REF!"]
    assert names == {"Far": "#REF!", "Near": "Main!$A$1"}


def test_saved_source_texts_follow_moves_renames_and_deletes(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        ws.cell(r, 2, r)
    ws.conditional_formatting.add("B2:B3", FormulaRule(formula=["Data!$B2>Other!$A$1"],
                                                       fill=PatternFill("solid", bgColor="FFFF00")))
    ws["D1"].hyperlink = Hyperlink(ref="D1", location="Other!A1")
    other = wb.create_sheet("Other")
    other["A1"] = 2
    wb.create_sheet("Gone")
    wb.defined_names["Two"] = DefinedName("Two", attr_text="Data!$B$2:$B$3")
    wb.defined_names["Cut"] = DefinedName("Cut", attr_text="Data!$B$1:$B$2")  # the move cuts through it
    wb.defined_names["Both"] = DefinedName("Both", attr_text="Other!$A$1+SUM(Gone!A:A)")
    wb.save(tmp_path / "src.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "src.xlsx"))
    vm.move_range("B2:B3", 2, 1, sheet="Data")  # to C4:C5
    vm.rename_sheet("Other", "My Other")
    vm.delete_sheet("Gone")
    cells, names, wb2 = saved(vm, tmp_path / "out.xlsx")
    assert names == {"Two": "Data!$C$4:$C$5", "Cut": "Data!$B$1:$B$2", "Both": "'My Other'!$A$1+SUM(#REF!)"}
    cf = wb2["Data"].conditional_formatting
    assert [(str(r.sqref), r.rules[0].formula) for r in cf] == [("C4:C5", ["Data!$C4>'My Other'!$A$1"])]
    assert wb2["Data"]["D1"].hyperlink.location == "'My Other'!A1"


def test_a_sort_moves_each_formula_with_its_row_in_any_syntax(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r, (key, text) in enumerate([(3, "=A1^2"), (1, "=SUM(A$1:A2)*5%"), (2, "=IF(A3>1,A3,)")], 1):
        ws.cell(r, 1, key)
        ws.cell(r, 2, text)
    wb.save(tmp_path / "sort.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "sort.xlsx"))
    vm.sort_range("A1:B3", 1)
    cells, _, _ = saved(vm, tmp_path / "out.xlsx")
    assert cells["Sheet"] == {"A1": 1, "B1": "=SUM(A$1:A1)*5%", "A2": 2, "B2": "=IF(A2>1,A2,)", "A3": 3,
                              "B3": "=A3^2"}


@pytest.fixture
def named_book(tmp_path):
    """A table Tb over Data!A1:C4, a filtered sheet Other, and names on both (Loc scoped to Other)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 8):
        for c in range(1, 6):
            ws.cell(r, c, r * 10 + c)
    for c, name in enumerate("abc", 1):
        ws.cell(1, c, name)
    ws.add_table(Table(displayName="Tb", ref="A1:C4"))
    other = wb.create_sheet("Other")
    for r in range(1, 4):
        for c in range(1, 4):
            other.cell(r, c, f"h{c}" if r == 1 else r)
    other.auto_filter.ref = "A1:C3"
    wb.defined_names["Amt"] = DefinedName("Amt", attr_text="Data!$D$3:$D$6")
    wb.defined_names["Col"] = DefinedName("Col", attr_text="SUM(Tb[c])")
    wb.defined_names["Oth"] = DefinedName("Oth", attr_text="Other!$B$1:$B$3")
    other.defined_names["Loc"] = DefinedName("Loc", attr_text="Other!$A$1")
    path = tmp_path / "names.xlsx"
    wb.save(path)
    return path


NAMES_AT_LOAD = {"Amt": "Data!$D$3:$D$6", "Col": "SUM(Tb[c])", "Oth": "Other!$B$1:$B$3", "Loc": "Other!$A$1",
                 "_xlnm._FilterDatabase": "Other!$A$1:$C$3"}


@pytest.mark.parametrize("edit, changed", [
    (lambda vm: None, {}),
    (lambda vm: vm.rename_sheet("Data", "Dx"), {"Amt": "Dx!$D$3:$D$6"}),
    (lambda vm: vm.rename_sheet("Other", "My Other"),
     {"Oth": "'My Other'!$B$1:$B$3", "Loc": "'My Other'!$A$1", "_xlnm._FilterDatabase": "'My Other'!$A$1:$C$3"}),
    (lambda vm: vm.insert_cols(1, 1, sheet="Data"), {"Amt": "Data!$E$3:$E$6"}),
    (lambda vm: vm.delete_cols(2, 1, sheet="Other"), {"Oth": "Other!#REF!", "_xlnm._FilterDatabase": "Other!$A$1:$B$3"}),
    (lambda vm: vm.insert_rows(2, 1, sheet="Data"), {"Amt": "Data!$D$4:$D$7"}),
    (lambda vm: vm.delete_rows(2, 1, sheet="Data"), {"Amt": "Data!$D$2:$D$5"}),
    (lambda vm: vm.move_range("D3:D6", 0, 1, sheet="Data"), {"Amt": "Data!$E$3:$E$6"}),
    # The names scoped to a deleted sheet go with it.
    (lambda vm: vm.delete_sheet("Other"), {"Oth": "#REF!", "Loc": None, "_xlnm._FilterDatabase": None}),
    (lambda vm: vm.edit_table("Tb", remove_columns=["c"]), {"Col": "SUM(#REF!)"}),
    (lambda vm: vm.edit_table("Tb", display_name="Tz"), {"Col": "SUM(Tz[c])"}),
], ids=["none", "rename", "rename-quoted", "insert_cols", "delete_cols", "insert_rows", "delete_rows",
        "move_range", "delete_sheet", "remove_columns", "table-rename"])
def test_defined_names_answer_what_a_save_writes(named_book, tmp_path, edit, changed):
    vm = quarvid.load_workbook(str(named_book))
    edit(vm)
    expected = {n: t for n, t in {**NAMES_AT_LOAD, **changed}.items() if t is not None}
    assert vm.defined_names() == expected
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert quarvid.load_workbook(str(tmp_path / "out.xlsx")).defined_names() == expected
