"""Creating, copying, moving, renaming and deleting sheets."""

import re
import zipfile

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

import quarvid


def raises(message):
    return pytest.raises(ValueError, match="^" + re.escape(message) + "$")


def dump(vm, path):
    """Everything a caller can observe: the saved package part by part, and
    what the methods report for every sheet."""
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        parts = {name: z.read(name) for name in z.namelist()}
    sheets = {}
    for name in vm.sheet_names():
        sheets[name] = (
            vm.get_sheet(name),
            vm.merged_cells(sheet=name),
            vm.tables(sheet=name),
            vm.data_validations(sheet=name),
            vm.autofilter(sheet=name),
            vm.hidden_rows(sheet=name),
            vm.sheet_state(name),
        )
    return parts, vm.active_sheet(), sheets


@pytest.fixture
def book(tmp_path):
    """Sheet1 (with cross-sheet formulas and a global name), Data (a table, a
    validation, an autofilter, a local name), Locked (protected in the file)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    ws["A1"] = 5
    ws["A2"] = "=Data!A2*2"
    ws["A3"] = "=SUM('Data'!A2:A3)+A1"
    data = wb.create_sheet("Data")
    data.append(["Name", "Qty"])
    data.append(["a", 1])
    data.append(["b", 2])
    data["D1"] = "=Sheet1!A1"
    data.add_table(Table(displayName="Stock", ref="A1:B3"))
    rule = DataValidation(type="whole", operator="between", formula1="0", formula2="9")
    rule.add("C2:C3")
    data.add_data_validation(rule)
    data.auto_filter.ref = "D1:E3"
    locked = wb.create_sheet("Locked")
    locked["A1"] = "x"
    locked.protection.sheet = True
    wb.defined_names["Total"] = DefinedName("Total", attr_text="Sheet1!$A$1")
    data.defined_names["Local"] = DefinedName("Local", attr_text="Data!$A$2:$A$3")
    path = tmp_path / "book.xlsx"
    wb.save(path)
    return path


def saved(vm, tmp_path, name="out.xlsx"):
    path = tmp_path / name
    vm.save_workbook(str(path))
    return openpyxl.load_workbook(path)


def names_of(wb):
    """Every defined name as (scope sheet title or None, name, text)."""
    out = {(None, n, d.attr_text) for n, d in wb.defined_names.items()}
    for ws in wb:
        out |= {(ws.title, n, d.attr_text) for n, d in ws.defined_names.items()}
    return out


@pytest.mark.parametrize(
    "method, args, message",
    [
        ("set_sheet", ("",), "Sheet name must not be empty"),
        ("set_sheet", ("  ",), "Sheet name must not be empty"),
        ("set_sheet", ("x" * 32,), f"Sheet name '{'x' * 32}' is longer than 31 characters"),
        # Files count UTF-16 units: 16 characters outside the BMP are 32 units.
        ("set_sheet", ("\U0001F600" * 16,), f"Sheet name '{chr(0x1F600) * 16}' is longer than 31 characters"),
        ("set_sheet", ("a\tb",), "Sheet name 'a\tb' must not contain control characters"),
        ("set_sheet", ("a\x85",), "Sheet name 'a\x85' must not contain control characters"),
        *[("set_sheet", (f"a{c}b",), f"Sheet name 'a{c}b' must not contain any of [ ] : * ? / \\")
          for c in "[]:*?/\\"],
        ("set_sheet", ("'quoted",), "Sheet name ''quoted' must not begin or end with an apostrophe"),
        ("set_sheet", ("quoted'",), "Sheet name 'quoted'' must not begin or end with an apostrophe"),
        ("copy_sheet", ("nope", "x/y"), "Sheet 'nope' not found"),
        ("copy_sheet", ("data", " "), "Sheet name must not be empty"),
        ("copy_sheet", ("data", "x?"), "Sheet name 'x?' must not contain any of [ ] : * ? / \\"),
        ("copy_sheet", ("Data", "SHEET1"), "Sheet 'SHEET1' already exists"),
        ("copy_sheet", ("Data", "DATA"), "Sheet 'DATA' already exists"),
        ("rename_sheet", ("Nope", ""), "Sheet 'Nope' not found"),
        ("rename_sheet", ("Locked", " "), "Sheet name must not be empty"),
        ("rename_sheet", ("Locked", "a:b"), "Sheet name 'a:b' must not contain any of [ ] : * ? / \\"),
        ("rename_sheet", ("sheet1", "DATA"), "Sheet 'DATA' already exists"),
        ("move_sheet", ("Nope", 0), "Sheet 'Nope' not found"),
        ("delete_sheet", ("Nope",), "Sheet 'Nope' not found"),
        ("sheet_state", ("Nope",), "Sheet 'Nope' not found"),
    ],
)
def test_refusals_leave_the_workbook_unchanged(book, tmp_path, method, args, message):
    vm = quarvid.load_workbook(str(book))
    before = dump(vm, tmp_path / "before.xlsx")
    with raises(message):
        getattr(vm, method)(*args)
    assert dump(vm, tmp_path / "after.xlsx") == before


def test_signatures_and_argument_types():
    vm = quarvid.Vm()
    assert vm.delete_sheet.__text_signature__ == "($self, name)"
    assert vm.rename_sheet.__text_signature__ == "($self, old_name, new_name)"
    assert vm.move_sheet.__text_signature__ == "($self, name, new_index)"
    assert vm.copy_sheet.__text_signature__ == "($self, source_name, new_name)"
    with pytest.raises(OverflowError):
        vm.move_sheet("sheet1", -1)
    with pytest.raises(TypeError):
        vm.rename_sheet("sheet1", None)


def test_set_sheet_places_only_new_sheets_and_activates(tmp_path):
    vm = quarvid.Vm()
    vm.set_sheet("Data")
    vm.set_sheet("First", 0)
    vm.set_sheet("Far", 10**9)
    vm.set_sheet("DATA", 0)  # exists: not moved, made active
    assert vm.active_sheet() == "data"
    assert saved(vm, tmp_path).sheetnames == ["First", "sheet1", "Data", "Far"]


def test_deleting_sheets_keeps_an_active_one(tmp_path):
    vm = quarvid.Vm()
    for name in ("B", "C"):
        vm.set_sheet(name)
    vm.set_sheet("B")
    vm.delete_sheet("b")  # the next tab becomes active
    assert vm.active_sheet() == "c"
    vm.delete_sheet("C")  # the last tab: the previous one becomes active
    assert vm.active_sheet() == "sheet1"
    with raises("Cannot delete sheet 'SHEET1': a workbook must keep at least one sheet"):
        vm.delete_sheet("SHEET1")
    assert vm.sheet_names() == ["sheet1"]
    # A key freed by a deletion is a new sheet when used again.
    vm.set_sheet("C")
    assert vm.get_sheet("c") == {}


def test_move_sheet_clamps(tmp_path):
    vm = quarvid.Vm()
    for name in ("B", "C"):
        vm.set_sheet(name)
    vm.move_sheet("sheet1", 10**9)
    vm.move_sheet("c", 0)
    assert saved(vm, tmp_path).sheetnames == ["C", "B", "sheet1"]


def test_rename_rewrites_qualified_references_everywhere(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    vm.rename_sheet("DATA", "Q1 Sales")
    vm.rename_sheet("sheet1", "SHEET1")  # another casing of itself
    assert vm.sheet_names() == ["locked", "q1 sales", "sheet1"]
    assert vm.active_sheet() == "sheet1"
    wb = saved(vm, tmp_path)
    assert wb.sheetnames == ["SHEET1", "Q1 Sales", "Locked"]
    assert wb["SHEET1"]["A2"].value == "='Q1 Sales'!A2*2"
    assert wb["SHEET1"]["A3"].value == "=SUM('Q1 Sales'!A2:A3)+A1"
    assert wb["Q1 Sales"]["D1"].value == "=SHEET1!A1"
    assert names_of(wb) == {(None, "Total", "SHEET1!$A$1"), ("Q1 Sales", "Local", "'Q1 Sales'!$A$2:$A$3")}
    assert [t.displayName for t in wb["Q1 Sales"].tables.values()] == ["Stock"]


def test_renames_are_recorded_against_the_loaded_sheet(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    vm.rename_sheet("Sheet1", "B")
    vm.set_sheet("Sheet1")  # a new sheet under the loaded one's old key
    vm.rename_sheet("Sheet1", "C")  # renames the new sheet, not the loaded one
    vm.rename_sheet("B", "Final")
    wb = saved(vm, tmp_path)
    assert (None, "Total", "Final!$A$1") in names_of(wb)
    assert wb["Data"]["D1"].value == "=Final!A1"

    # A deleted loaded sheet stays deleted when its key is used again.
    vm = quarvid.load_workbook(str(book))
    vm.delete_sheet("sheet1")
    vm.set_sheet("Sheet1")
    assert (None, "Total", "#REF!") in names_of(saved(vm, tmp_path, "b.xlsx"))


def test_sheet_order_changes_keep_local_names_on_their_sheet(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    vm.set_sheet("New", 0)
    vm.copy_sheet("Data", "Data copy")
    vm.move_sheet("locked", 1)
    # The copy has Data's own name, pointing at it.
    assert names_of(saved(vm, tmp_path)) == {(None, "Total", "Sheet1!$A$1"), ("Data", "Local", "Data!$A$2:$A$3"),
                                            ("Data copy", "Local", "'Data copy'!$A$2:$A$3")}
    vm.delete_sheet("data")
    wb = saved(vm, tmp_path, "b.xlsx")
    assert wb.sheetnames == ["New", "Locked", "Sheet1", "Data copy"]
    assert names_of(wb) == {(None, "Total", "Sheet1!$A$1"), ("Data copy", "Local", "'Data copy'!$A$2:$A$3")}


def test_copy_sheet_makes_new_tables(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    vm.copy_sheet("Data", " Copy")
    vm.copy_sheet("Locked", "Unlocked")
    assert vm.sheet_names() == [" copy", "data", "locked", "sheet1", "unlocked"]
    assert vm.active_sheet() == "sheet1"
    assert [t["name"] for t in vm.tables(sheet=" copy")] == ["Stock_2"]
    assert vm.data_validations(sheet=" copy") == vm.data_validations(sheet="data")
    assert vm.autofilter(sheet=" copy") == vm.autofilter(sheet="data")
    # An edit of the copy's table never reaches the source's table part.
    vm.edit_table("Stock_2", sheet=" copy", style_name="TableStyleLight9")
    vm.insert_rows(1, sheet=" copy")
    vm.rename_sheet("Unlocked", "Free")
    wb = saved(vm, tmp_path)
    assert wb.sheetnames == ["Sheet1", "Data", "Locked", " Copy", "Free"]
    original, copy = wb["Data"].tables["Stock"], wb[" Copy"].tables["Stock_2"]
    assert (original.ref, copy.ref) == ("A1:B3", "A2:B4")
    assert original.tableStyleInfo is None or original.tableStyleInfo.name != "TableStyleLight9"
    assert copy.tableStyleInfo.name == "TableStyleLight9"
    assert wb[" Copy"]["D2"].value == "=Sheet1!A1"
    # The copy's validation and autofilter are written for it, moved by its row insert.
    assert [str(v.sqref) for v in wb[" Copy"].data_validations.dataValidation] == ["C3:C4"]
    assert [str(v.sqref) for v in wb["Data"].data_validations.dataValidation] == ["C2:C3"]
    assert (wb[" Copy"].auto_filter.ref, wb["Data"].auto_filter.ref) == ("D2:E4", "D1:E3")
    with zipfile.ZipFile(tmp_path / "out.xlsx") as z:
        ids = [re.search(rb' id="(\d+)"', z.read(n)).group(1) for n in z.namelist() if n.startswith("xl/tables/")]
    assert len(ids) == 2 and len(set(ids)) == 2
