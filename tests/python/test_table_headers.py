"""Writing a table's header row renames its columns, as applications do,
and every structured reference to them follows: cell formulas of every
sheet, the table's calculated column, a defined name, a validation, a
conditional format. The model (tables()) and the saved table part agree.
A header asking for another column's name gets it numbered ("City2"), an
empty header a generated name ("Column1"), a number its text; the header
cell keeps what was written."""
import re
import zipfile

import openpyxl
import pytest
import xlsxwriter

import quarvid
from test_interop import needs_soffice, read_csv, soffice_convert
from test_table_references import recalculating_profile

CSV = "csv:Text - txt - csv (StarCalc):44,34,76,1"


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """Report (first): formulas, a validation and a conditional format naming
    Tbl[Val]; Data: table Tbl on A1:C4 (City, Val, and Twice calculated from
    Val), table Plain without a header row on E1:F3; defined name Vals."""
    path = tmp_path_factory.mktemp("headers") / "headers.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    report = wb.add_worksheet("Report")
    data = wb.add_worksheet("Data")
    data.add_table("A1:C4", {"name": "Tbl", "columns": [
        {"header": "City"}, {"header": "Val"}, {"header": "Twice", "formula": "=[@Val]*2"}],
        "data": [["x", 2], ["y", 5], ["z", 8]]})
    data.add_table("E1:F3", {"name": "Plain", "header_row": False, "data": [[1, 2], [3, 4]]})
    report.write_formula("A1", "=SUM(Tbl[Val])")
    report.write_formula("A2", "=SUM(Tbl[[City]:[Val]])")
    report.data_validation("B1", {"validate": "list", "source": "=Tbl[Val]"})
    report.conditional_format("A1:A2", {"type": "formula", "criteria": "=A1>SUM(Tbl[Val])",
                                        "format": wb.add_format({"bold": True})})
    wb.define_name("Vals", "=Tbl[Val]")
    wb.close()
    return path


def table_columns(path, name):
    """The column names of a saved table part."""
    with zipfile.ZipFile(path) as z:
        for part in (n for n in z.namelist() if n.startswith("xl/tables/")):
            text = z.read(part).decode()
            if f'name="{name}"' in text:
                return re.findall(r'<tableColumn [^>]*name="([^"]*)"', text)
    raise AssertionError(f"no table {name}")


def saved_texts(path):
    """Every saved text that names Tbl[Val] in the fixture."""
    wb = openpyxl.load_workbook(path)
    report, data = wb["Report"], wb["Data"]
    return {
        "cells": [report["A1"].value, report["A2"].value, data["C2"].value],
        "calculated": data.tables["Tbl"].tableColumns[2].calculatedColumnFormula.attr_text,
        "name": wb.defined_names["Vals"].attr_text,
        "validation": [v.formula1 for v in report.data_validations.dataValidation],
        "format": [rule.formula for cf in report.conditional_formatting for rule in cf.rules],
    }


def texts_naming(column):
    ref = f"Tbl[{column}]"
    return {
        "cells": [f"=SUM({ref})", f"=SUM(Tbl[[City]:[{column}]])", f"=[[#This Row],{column}]*2"],
        "calculated": f"[[#This Row],{column}]*2",
        "name": ref,
        "validation": [ref],
        "format": [[f"A1>SUM({ref})"]],
    }


def run_macro(vm, statement):
    vm.run(f"Sub Main()\n {statement}\nEnd Sub\n", "Main")


def move_onto_header(vm):
    vm.set_cell(20, 8, "Amount")
    vm.move_range("H20", -19, -6)


# Each write of the header of column Val (Data!B1), with the name it gives.
WRITES = {
    "set_cell": (lambda vm: vm.set_cell(1, 2, "Amount"), "Amount"),
    "set_range over the header row": (
        lambda vm: vm.set_range("A1:C1", [["City", "Amount", "Twice"]], sheet="Data"), "Amount"),
    "set_cell_formula": (lambda vm: vm.set_cell_formula(1, 2, '="Amo"&"unt"'), "Amount"),
    "set_cell_formula_batch": (
        lambda vm: vm.set_cell_formula_batch({(1, 2): '="Amo"&"unt"', (9, 9): '=B1&"!"'}), "Amount"),
    "a macro's write": (lambda vm: run_macro(vm, 'Worksheets("Data").Range("B1").Value = "Amount"'), "Amount"),
    "a macro's Clear": (lambda vm: run_macro(vm, 'Range("B1").Clear'), "Column1"),
    "move_range onto the header": (move_onto_header, "Amount"),
    "clearing the header": (lambda vm: vm.set_cell(1, 2, None), "Column1"),
    "a number": (lambda vm: vm.set_cell(1, 2, 2024), "2024"),
    "another column's name": (lambda vm: vm.set_cell(1, 2, "city"), "city2"),
}


@pytest.mark.parametrize("write", WRITES)
def test_writing_a_header_renames_the_column_everywhere(book, tmp_path, write):
    apply, name = WRITES[write]
    vm = quarvid.load_workbook(str(book), sheet="Data")
    before = vm.get_cell(1, 2)
    apply(vm)
    tbl, plain = vm.tables(sheet="Data")
    assert [c["name"] for c in tbl["columns"]] == ["City", name, "Twice"]
    assert tbl["columns"][2]["calculated_column_formula"] == f"[[#This Row],{name}]*2"
    assert [c["name"] for c in plain["columns"]] == ["Column1", "Column2"]
    if write == "another column's name":
        assert vm.get_cell(1, 2) == "city" != before  # the cell keeps what was written
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert table_columns(out, "Tbl") == ["City", name, "Twice"]
    assert saved_texts(out) == texts_naming(name)
    again = quarvid.load_workbook(str(out))
    assert again.tables(sheet="Data") == vm.tables(sheet="Data")
    # A second save replays the same renames over the same source.
    out2 = tmp_path / "again.xlsx"
    vm.save_workbook(str(out2))
    assert saved_texts(out2) == texts_naming(name)


# (the first header, a second one that is the same name under full case
# folding, the second column's name): references compare column names so,
# as readers of the file do, so the second is numbered as "city" is.
FOLDED_HEADERS = [("Σ", "ς", "ς2"), ("ς", "σ", "σ2"), ("ß", "SS", "SS2"), ("ı", "I", "I2"),
                  ("Straße", "STRASSE", "STRASSE2")]


@pytest.mark.parametrize("first, second, named", FOLDED_HEADERS)
def test_a_header_one_with_another_under_case_folding_is_numbered(tmp_path, first, second, named):
    vm = quarvid.Vm()
    vm.set_range("A1:B3", [["a", "b"], [1, 2], [3, 4]])
    vm.create_table("A1:B3", name="T")
    vm.set_range("A1:B1", [[first, second]])
    assert [c["name"] for c in vm.tables()[0]["columns"]] == [first, named]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert table_columns(out, "T") == [first, named]


# (a header row create_table finds, the columns' names): a name another
# column took first gets a number, as a write of the header row names it;
# the model holds what the saved part holds.
CREATED_HEADERS = [
    (["a", "a"], ["a", "a2"]),
    (["a", "A", "a", "a2"], ["a", "A2", "a3", "a22"]),
    ([1, "1", 1.0], ["1", "12", "13"]),
    (["Σ", "ς", True, "True"], ["Σ", "ς2", "True", "True2"]),
    # An empty text names its column by its place, as the save names it.
    (["a", ""], ["a", "Column2"]),
    (["Column2", ""], ["Column2", "Column22"]),
]


@pytest.mark.parametrize("headers, names", CREATED_HEADERS)
def test_create_table_numbers_a_header_another_column_took(tmp_path, headers, names):
    vm = quarvid.Vm()
    ref = f"A1:{chr(ord('A') + len(headers) - 1)}2"
    vm.set_range(ref, [headers, list(range(len(headers)))])
    vm.create_table(ref, name="T")
    assert [c["name"] for c in vm.tables()[0]["columns"]] == names
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert table_columns(out, "T") == names
    assert [c.name for c in openpyxl.load_workbook(out).active.tables["T"].tableColumns] == names


# (headers, edits, the columns' names after): a column the model numbered
# keeps its number once the name it passed over is free again, in the
# saved file as in the model.
NUMBERED_THEN_FREED = [
    (["a", "a", "a"], [lambda vm: vm.set_cell(1, 1, "x")], ["x", "a2", "a3"]),
    (["a", "b"], [lambda vm: vm.set_cell(1, 2, "a"), lambda vm: vm.set_cell(1, 1, "x")], ["x", "a2"]),
    (["a", "b", "c"], [lambda vm: vm.set_cell(1, 3, "b"), lambda vm: vm.edit_table("T", remove_columns=["b"])],
     ["a", "b2"]),
]


@pytest.mark.parametrize("headers, edits, names", NUMBERED_THEN_FREED)
def test_a_numbered_column_keeps_its_name_once_the_other_goes(tmp_path, headers, edits, names):
    vm = quarvid.Vm()
    ref = f"A1:{chr(ord('A') + len(headers) - 1)}2"
    vm.set_range(ref, [headers, list(range(len(headers)))])
    vm.create_table(ref, name="T")
    for edit in edits:
        edit(vm)
    assert [c["name"] for c in vm.tables()[0]["columns"]] == names
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert table_columns(out, "T") == names


def test_a_refused_formula_batch_renames_no_column(book):
    vm = quarvid.load_workbook(str(book), sheet="Data")
    before = (vm.tables(sheet="Data"), vm.cells())
    with pytest.raises(ValueError, match=r"^key \(9, 9\): ABS requires 1 argument$"):
        vm.set_cell_formula_batch({(1, 2): '="Amount"', (9, 9): "=ABS(1,2)"})
    assert (vm.tables(sheet="Data"), vm.cells()) == before


# Writes of several header cells name their columns together, once all are
# written: two columns may trade names.
TRADES = {
    "set_range": lambda vm: vm.set_range("A1:B1", [["Amount", "City"]]),
    "set_cell_formula_batch": lambda vm: vm.set_cell_formula_batch({(1, 1): '="Amount"', (1, 2): '="City"'}),
}


@pytest.mark.parametrize("trade", TRADES)
def test_renames_in_a_row_and_columns_trading_names(book, tmp_path, trade):
    vm = quarvid.load_workbook(str(book), sheet="Data")
    vm.set_cell(1, 2, "Amount")
    TRADES[trade](vm)
    assert [c["name"] for c in vm.tables(sheet="Data")[0]["columns"]] == ["Amount", "City", "Twice"]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    texts = saved_texts(out)
    assert texts["cells"] == ["=SUM(Tbl[City])", "=SUM(Tbl[[Amount]:[City]])", "=[[#This Row],City]*2"]
    assert (texts["name"], texts["format"]) == ("Tbl[City]", [["A1>SUM(Tbl[City])"]])
    assert table_columns(out, "Tbl") == ["Amount", "City", "Twice"]


def test_a_table_without_a_header_row_keeps_its_names(book, tmp_path):
    vm = quarvid.load_workbook(str(book), sheet="Data")
    vm.set_range("E1:F1", [["Text", None]])
    assert [c["name"] for c in vm.tables(sheet="Data")[1]["columns"]] == ["Column1", "Column2"]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert table_columns(out, "Plain") == ["Column1", "Column2"]


def test_a_write_that_cannot_follow_every_reference_is_refused(tmp_path):
    path = tmp_path / "broken.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.add_table("A1:B3", {"name": "Tbl", "columns": [{"header": "City"}, {"header": "Val"}],
                           "data": [["x", 2], ["y", 5]]})
    ws.write_formula("D1", "=SUM(Tbl[Val]")  # unreadable: it could name the column
    wb.close()
    vm = quarvid.load_workbook(str(path))
    with pytest.raises(ValueError, match=r"cannot rename column 'Val' of table 'Tbl' to 'Amount': the formula "
                                         r"'=SUM\(Tbl\[Val\]' in Data!D1 cannot be read"):
        vm.set_cell(1, 2, "Amount")
    assert vm.get_cell(1, 2) == "Val"
    assert [c["name"] for c in vm.tables()[0]["columns"]] == ["City", "Val"]
    # A sort would move the header row among the data: refused too.
    with pytest.raises(ValueError, match="it would move the header row of table 'Tbl'"):
        vm.sort_range("A1:B3", 2, descending=True)


@needs_soffice
def test_libreoffice_reads_the_renamed_columns(book, tmp_path):
    """LibreOffice left alone keeps a column's old name when its header
    becomes a number or a formula, and names it "" when the header is
    cleared; the other applications name it after the number or the
    formula's value, and "Column1" for an empty header, as we do. Opened
    and recalculated, every renamed reference sums the column: 15."""
    files = []
    for write in ("set_cell", "clearing the header", "a number", "another column's name"):
        vm = quarvid.load_workbook(str(book), sheet="Data")
        WRITES[write][0](vm)
        files.append(tmp_path / f"{write.replace(' ', '_')}.xlsx")
        vm.save_workbook(str(files[-1]))
    csv = soffice_convert(files, CSV, tmp_path / "csv", recalculating_profile(tmp_path / "lo"))
    for f in files:
        report = read_csv(csv[f.stem])  # the first sheet
        assert report[0][0] == "15", f.stem
