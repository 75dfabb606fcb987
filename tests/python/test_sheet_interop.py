"""Workbooks of the corpus with several sheets, defined names and tables,
edited sheet by sheet, saved, and opened by openpyxl and by LibreOffice."""

import html
import re
import warnings
import zipfile

import openpyxl
import pytest

import quarvid
from test_interop import CORPUS, needs_soffice, soffice_convert


def corpus_file(name):
    path = CORPUS / name if CORPUS else None
    if path is None or not path.exists():
        pytest.skip("corpus not present")
    return path


def workbook_names(path):
    """The user-defined names of a package: {(scope sheet name or None, name, text)}."""
    with zipfile.ZipFile(path) as z:
        xml = z.read("xl/workbook.xml").decode()
    sheets = [html.unescape(n) for n in re.findall(r'<sheet [^>]*?name="([^"]*)"', xml)]
    out = set()
    for attrs, text in re.findall(r"<definedName ([^>]*)>([^<]*)</definedName>", xml):
        name = re.search(r'name="([^"]*)"', attrs).group(1)
        if name.startswith("_xlnm."):
            continue
        scope = re.search(r'localSheetId="(\d+)"', attrs)
        out.add((sheets[int(scope.group(1))] if scope else None, name, html.unescape(text)))
    return out


def values(ws):
    return {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}


def edit_names_book(tmp_path):
    vm = quarvid.load_workbook(str(corpus_file("defined_name01.xlsx")))
    vm.rename_sheet("Sheet 3", "Third's")
    vm.set_sheet("Front", 0)
    vm.set_cell(1, 1, "front")
    vm.copy_sheet("Sheet2", "Sheet2 copy")
    vm.move_sheet("sheet1", 3)
    vm.delete_sheet("Sheet2")
    target = tmp_path / "names.xlsx"
    vm.save_workbook(str(target))
    return vm, target


NAMES_ORDER = ["Front", "Third's", "Sheet1", "Sheet2 copy"]
# Names scoped to the deleted Sheet2 are gone, their copies on its copy
# stay; the others stay on their sheets.
NAMES_AFTER = {
    (None, "_Egg", "Sheet1!$A$1"),
    (None, "_Fog", "Sheet1!$A$1"),
    (None, "Abc", "Sheet1!$A$1"),
    ("Third's", "Bar", "'Third''s'!$A$1"),
    ("Sheet1", "Bar", "Sheet1!$A$1"),
    ("Sheet2 copy", "Bar", "'Sheet2 copy'!$A$1"),
    ("Sheet2 copy", "aaa", "'Sheet2 copy'!$A$1"),
    (None, "Baz", "0.98"),
}


def edit_tables_book(tmp_path):
    vm = quarvid.load_workbook(str(corpus_file("table02.xlsx")))
    vm.copy_sheet("Sheet1", "Copy")
    vm.rename_sheet("Sheet2", "Data 2")
    vm.set_sheet("Mid", 1)
    vm.edit_table("Table1_2", sheet="copy", style_name="TableStyleMedium2")
    target = tmp_path / "tables.xlsx"
    vm.save_workbook(str(target))
    return vm, target


TABLES_ORDER = ["Sheet1", "Mid", "Data 2", "Copy"]
TABLES_AFTER = {
    "Sheet1": {("Table1", "B3:E11"), ("Table2", "G10:J16"), ("Table3", "C18:F25")},
    "Mid": set(),
    "Data 2": {("Table4", "I4:L11"), ("Table5", "C16:H23")},
    "Copy": {("Table1_2", "B3:E11"), ("Table2_2", "G10:J16"), ("Table3_2", "C18:F25")},
}


def tables_of(wb):
    return {ws.title: {(t.displayName, t.ref) for t in ws.tables.values()} for ws in wb}


def test_openpyxl_reads_edited_sheets_names_and_tables(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        vm, path = edit_names_book(tmp_path)
        assert workbook_names(path) == NAMES_AFTER
        wb = openpyxl.load_workbook(path)
        assert wb.sheetnames == NAMES_ORDER
        source = openpyxl.load_workbook(corpus_file("defined_name01.xlsx"))
        assert values(wb["Sheet1"]) == values(source["Sheet1"])
        assert values(wb["Sheet2 copy"]) == values(source["Sheet2"])
        assert values(wb["Front"]) == {(1, 1): "front"}

        vm, path = edit_tables_book(tmp_path)
        wb = openpyxl.load_workbook(path)
        assert wb.sheetnames == TABLES_ORDER
        assert tables_of(wb) == TABLES_AFTER
        source = openpyxl.load_workbook(corpus_file("table02.xlsx"))
        assert values(wb["Copy"]) == values(source["Sheet1"]) == values(wb["Sheet1"])
        # The copy's edit reached the copy only; ids stay unique.
        assert wb["Copy"].tables["Table1_2"].tableStyleInfo.name == "TableStyleMedium2"
        assert wb["Sheet1"].tables["Table1"].tableStyleInfo.name != "TableStyleMedium2"
        with zipfile.ZipFile(path) as z:
            ids = [re.search(r' id="(\d+)"', z.read(n).decode()).group(1)
                   for n in z.namelist() if n.startswith("xl/tables/")]
        assert len(ids) == 8 and len(set(ids)) == 8


@needs_soffice
def test_libreoffice_opens_edited_sheets_names_and_tables(tmp_path):
    _, names_path = edit_names_book(tmp_path)
    _, tables_path = edit_tables_book(tmp_path)
    back = soffice_convert([names_path, tables_path], "xlsx", tmp_path / "back", tmp_path / "lo")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        wb = openpyxl.load_workbook(back["names"])
        assert wb.sheetnames == NAMES_ORDER
        assert workbook_names(back["names"]) == NAMES_AFTER
        wb = openpyxl.load_workbook(back["tables"])
        assert wb.sheetnames == TABLES_ORDER
        assert values(wb["Copy"]) == values(wb["Sheet1"])
        assert {t for ts in tables_of(wb).values() for t in ts} == {
            t for ts in TABLES_AFTER.values() for t in ts}
