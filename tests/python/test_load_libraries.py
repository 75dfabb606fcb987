"""Workbooks written by openpyxl and xlsxwriter, generated in the test run, load
with their values, formats, structures and side tables."""
import datetime
import re
import zipfile

import openpyxl
import pytest
import xlsxwriter
from openpyxl.styles import NamedStyle  # noqa: F401  (styles registry import)
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table, TableStyleInfo

import quarvid


@pytest.fixture(scope="module")
def openpyxl_book(tmp_path_factory):
    path = tmp_path_factory.mktemp("openpyxl") / "book.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = 1
    ws["B1"] = "hello & <world>"
    ws["C1"] = 2.5
    ws["D1"] = True
    ws["E1"] = "#N/A"
    ws["E1"].data_type = "e"
    ws["F1"] = datetime.date(2024, 1, 15)
    ws["G1"] = 0.25
    ws["G1"].number_format = "0.000%"
    ws["H1"] = 1234.5
    ws["H1"].number_format = "#,##0.00"
    ws["A2"] = "=A1*2"
    ws["B2"] = 10 ** 18
    ws["C2"] = -0.0
    ws.merge_cells("A5:B6")
    ws.merge_cells("D5:D8")
    ws.row_dimensions[3].height = 30
    ws.row_dimensions[4].hidden = True
    ws.row_dimensions[7].hidden = True
    ws.row_dimensions[8].hidden = True
    ws.column_dimensions["B"].width = 20
    ws.column_dimensions["K"].hidden = True
    dv = DataValidation(type="list", formula1='"Yes,No"', allow_blank=True, prompt="Pick", promptTitle="Choice")
    dv.add("J1:J10")
    dv.add("L2")
    ws.add_data_validation(dv)
    dv2 = DataValidation(type="whole", operator="between", formula1="1", formula2="10", error="Bad", errorStyle="warning")
    dv2.add("M1")
    ws.add_data_validation(dv2)
    ws.auto_filter.ref = "A10:C20"
    ws.auto_filter.add_filter_column(0, ["x", "y"])

    ts = wb.create_sheet("Tables")
    for row in [["Name", "Qty", "Price"], ["a", 1, 2.0], ["b", 3, 4.0]]:
        ts.append(row)
    table = Table(displayName="Sales", ref="A1:C3")
    table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
    ts.add_table(table)
    hidden = wb.create_sheet("Secret")
    hidden["A1"] = "s"
    hidden.sheet_state = "hidden"
    very = wb.create_sheet("Deep")
    very.sheet_state = "veryHidden"
    wb.defined_names["MyRange"] = DefinedName("MyRange", attr_text="Data!$A$1:$B$2")
    wb.save(path)
    return path


def test_openpyxl_values_and_sheets(openpyxl_book):
    vm = quarvid.load_workbook(str(openpyxl_book))
    assert vm.sheet_names() == ["data", "deep", "secret", "tables"]
    assert vm.active_sheet() == "data"
    assert vm.get_cell(1, 1) == 1
    assert vm.get_cell(1, 2) == "hello & <world>"
    assert vm.get_cell(1, 3) == 2.5
    assert vm.get_cell(1, 4) is True
    assert vm.get_cell(1, 5) == quarvid.ExcelError("#N/A")
    assert vm.get_cell(1, 6) == 45306  # a date without a t="d" cell is its serial
    assert vm.get_cell(2, 2) == 10 ** 18
    assert vm.get_cell(2, 3) == 0 and isinstance(vm.get_cell(2, 3), int)
    assert vm.get_cell_number_format(1, 6) == "yyyy-mm-dd"
    assert vm.get_cell_number_format(1, 7) == "0.000%"
    assert vm.get_cell_number_format(1, 8) == "#,##0.00"
    assert vm.get_cell_number_format(1, 1) is None
    assert [vm.sheet_state(n) for n in ("Data", "Secret", "Deep")] == ["visible", "hidden", "veryHidden"]
    # openpyxl also names the filter range, as applications do; the names are those a save writes,
    # which names the filter the sheet has (the sheet's name quoted only where it must be).
    assert vm.defined_names() == {"MyRange": "Data!$A$1:$B$2", "_xlnm._FilterDatabase": "Data!$A$10:$C$20"}


def test_the_filter_range_name_follows_the_filter(openpyxl_book, tmp_path):
    """The hidden name applications find a sheet's filter through is written for the filter the
    sheet has now, once, and the other names stay."""
    vm = quarvid.load_workbook(str(openpyxl_book), sheet="Data")
    vm.add_autofilter("A10:D20")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    names = re.findall(r"<definedName [^>]*>[^<]*</definedName>", zipfile.ZipFile(out).read("xl/workbook.xml").decode())
    position = quarvid.load_workbook(str(out)).sheet_names().index("data")  # sorted here, as tabs were
    assert [n for n in names if "_FilterDatabase" in n] == [
        f'<definedName name="_xlnm._FilterDatabase" localSheetId="{position}" hidden="1">Data!$A$10:$D$20</definedName>']
    assert quarvid.load_workbook(str(out)).defined_names()["MyRange"] == "Data!$A$1:$B$2"


def test_openpyxl_structures(openpyxl_book):
    vm = quarvid.load_workbook(str(openpyxl_book), sheet="DATA")
    assert vm.merged_cells() == ["A5:B6", "D5:D8"]
    assert vm.hidden_rows() == [4, 7, 8]
    assert vm.hidden_columns() == [11]
    assert vm.row_height(3) == 30.0
    assert vm.row_height(2) is None
    assert vm.column_width(2) == 20.0
    assert vm.column_width(3) is None
    rules = vm.data_validations()
    assert rules[0] == {
        "validation_type": "list", "operator": None, "formula1": '"Yes,No"', "formula2": None,
        "allow_blank": True, "prompt_title": "Choice", "prompt": "Pick", "error_style": None,
        "error_title": None, "error": None, "sqref": ["J1:J10", "L2:L2"],
    }
    assert rules[1]["operator"] == "between" and rules[1]["formula2"] == "10"
    assert rules[1]["error_style"] == "warning" and rules[1]["error"] == "Bad"
    assert vm.autofilter() == {"ref": "A10:C20", "columns": [
        {"col_offset": 0, "type": "values", "values": ["x", "y"]}]}


def test_openpyxl_tables(openpyxl_book):
    vm = quarvid.load_workbook(str(openpyxl_book), sheet="tables")
    [table] = vm.tables()
    assert list(table) == ["name", "display_name", "ref", "header_row_count", "totals_row_count",
                           "totals_row_shown", "style_name", "auto_filter_ref", "autofilter_columns",
                           "columns"]
    assert table["display_name"] == "Sales"
    assert table["ref"] == "A1:C3"
    assert table["style_name"] == "TableStyleMedium9"
    assert table["header_row_count"] == 1 and table["totals_row_count"] == 0
    assert [c["name"] for c in table["columns"]] == ["Name", "Qty", "Price"]
    assert table["columns"][0]["id"] == "1"
    assert vm.tables("data") == []
    assert vm.autofilter("tables") is None


@pytest.fixture(scope="module")
def xlsxwriter_book(tmp_path_factory):
    path = tmp_path_factory.mktemp("xlsxwriter") / "book.xlsm"
    wb = xlsxwriter.Workbook(str(path), {"use_future_functions": True})
    ws = wb.add_worksheet("Report")
    bold = wb.add_format({"bold": True})
    red = wb.add_format({"color": "red"})
    date = wb.add_format({"num_format": "dd/mm/yyyy"})
    builtin = wb.add_format({"num_format": 10})
    ws.write_string("A1", "plain")
    ws.write_rich_string("B1", "rich ", bold, "bold", " and ", red, "red")
    ws.write_number("C1", 3)
    ws.write_formula("D1", "=C1*2", None, 6)
    ws.write_formula("E1", "=STDEV.S(C1:C3)", None, 0)
    ws.write_boolean("F1", False)
    ws.write_datetime("G1", datetime.datetime(2024, 3, 1), date)
    ws.write_number("H1", 0.5, builtin)
    ws.write_string("I1", "tab\there\nnewline")
    ws.write_string("J1", "repeated")
    ws.write_string("J2", "repeated")
    ws.set_row(2, 40)
    ws.set_row(5, None, None, {"hidden": True})
    ws.set_column("C:D", 15)
    ws.set_column("M:N", None, None, {"hidden": True})
    ws.merge_range("A20:C21", "merged", bold)
    ws.data_validation("K1:K5", {"validate": "integer", "criteria": ">", "value": 5})
    ws.data_validation("L1", {"validate": "list", "source": ["a", "b"]})
    for r in range(10):
        ws.write_row(30 + r, 0, [f"r{r}", r, r * 1.5])
    ws.autofilter("A30:C40")
    ws.filter_column("B", "x > 3 and x < 8")
    t = wb.add_worksheet("T")
    t.add_table("B2:D5", {"name": "Stock", "total_row": True, "columns": [
        {"header": "Item", "total_string": "Total"},
        {"header": "Count", "total_function": "sum"},
        {"header": "Twice", "formula": "=[@Count]*2"},
    ], "autofilter": True})
    h = wb.add_worksheet("Hidden")
    h.hide()
    wb.add_vba_project if False else None  # the extension alone makes it macro-enabled for us
    wb.close()
    return path


def test_xlsxwriter_values(xlsxwriter_book):
    vm = quarvid.load_workbook(str(xlsxwriter_book))
    assert vm.sheet_names() == ["hidden", "report", "t"]
    assert vm.get_cell(1, 1) == "plain"
    assert vm.get_cell(1, 2) == "rich bold and red"
    assert vm.get_cell(1, 4) == 6
    assert vm.get_cell(1, 6) is False
    assert vm.get_cell(1, 7) == 45352
    assert vm.get_cell_number_format(1, 7) == "dd/mm/yyyy"
    assert vm.get_cell_number_format(1, 8) == "0.00%"
    assert vm.get_cell(1, 9) == "tab\there\nnewline"
    assert vm.get_cell(2, 10) == "repeated"
    assert vm.sheet_state("Hidden") == "hidden"


def test_xlsxwriter_structures(xlsxwriter_book):
    vm = quarvid.load_workbook(str(xlsxwriter_book), sheet="Report")
    assert vm.row_height(3) == 39.75  # xlsxwriter rounds heights to whole pixels
    assert vm.hidden_rows() == [6]
    assert vm.hidden_columns() == [13, 14]
    assert vm.column_width(3) == vm.column_width(4) == 15.7109375  # the width as stored
    assert vm.merged_cells() == ["A20:C21"]
    rules = vm.data_validations()
    assert [r["validation_type"] for r in rules] == ["whole", "list"]
    assert rules[0]["operator"] == "greaterThan" and rules[0]["formula1"] == "5"
    assert rules[1]["formula1"] == '"a,b"' and rules[1]["sqref"] == ["L1:L1"]
    assert vm.autofilter() == {"ref": "A30:C40", "columns": [{
        "col_offset": 1, "type": "custom", "operator": "greaterThan", "value": "3", "and_": True,
        "operator2": "lessThan", "value2": "8"}]}
    [table] = vm.tables("t")
    assert table["name"] == "Stock" and table["ref"] == "B2:D5"
    assert table["totals_row_count"] == 1
    assert table["auto_filter_ref"] == "B2:D4"
    item, count, twice = table["columns"]
    assert item["totals_row_label"] == "Total"
    assert count["totals_row_function"] == "sum"
    assert twice["calculated_column_formula"] == "[[#This Row],Count]*2"  # as the part holds it


def test_load_arguments(openpyxl_book):
    vm = quarvid.load_workbook(str(openpyxl_book), on_msgbox="Error")
    assert vm.active_sheet() == "data"
    with pytest.raises(ValueError, match="Sheet 'Nope' not found"):
        quarvid.load_workbook(str(openpyxl_book), sheet="Nope")
    with pytest.raises(TypeError):
        quarvid.load_workbook(str(openpyxl_book), on_msgbox=None)
    for method in ("merged_cells", "hidden_rows", "hidden_columns", "tables", "data_validations", "autofilter"):
        with pytest.raises(ValueError, match="Sheet 'Missing' not found"):
            getattr(vm, method)("Missing")
    assert "(path, sheet=None, on_msgbox=\"skip\")" == quarvid.load_workbook.__text_signature__
    assert quarvid.Vm.row_height.__text_signature__ == "($self, row, sheet=None)"


def test_defined_names_read_the_package_kept_at_load(openpyxl_book, tmp_path):
    assert quarvid.Vm().defined_names() == {}
    copy = tmp_path / "copy.xlsx"
    copy.write_bytes(openpyxl_book.read_bytes())
    vm = quarvid.load_workbook(str(copy))
    assert vm.defined_names()["MyRange"] == "Data!$A$1:$B$2"
    copy.unlink()
    assert vm.defined_names()["MyRange"] == "Data!$A$1:$B$2"
