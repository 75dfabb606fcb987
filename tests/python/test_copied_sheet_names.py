"""copy_sheet copies the sheet's own defined names to the copy, each pointing
at the copy where it pointed at the sheet (references to other sheets stay);
the workbook's names are not copied. The copy's formulas naming them keep
their stored values as any defined-name formula does, the names follow the
copy through renames, moves and deletes, and a save writes them scoped to
the copy."""

import openpyxl
import pytest
import xlsxwriter
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table

import quarvid
from kept_fixtures import patch_part, read_part
from test_defined_name_formulas import STORED, recalculated, write_cells
from test_interop import needs_soffice, soffice_convert
from test_table_references import recalculating_profile

# On Sheet1, copied with it: (cell, formula, stored, after A1 = 0.9 and
# recalculate() on the copy). Local, Rate, PI and Far are Sheet1's own
# names; TaxRate is the workbook's.
CELLS = [
    ("E1", "=100*Local", 50, STORED),   # unknown to the evaluator: #NAME?
    ("F1", "=100*Rate", 30, STORED),    # the function RATE without arguments: #VALUE!
    ("G1", "=PI*2", 6, STORED),         # the constant: 6.28...
    ("H1", "=Far+1", 8, STORED),        # a name pointing at another sheet
    ("I1", "=E1+1", 51, 51),            # reads the kept value
    ("J1", "=A1*2", 1, 1.8),
    ("K1", "=100*TaxRate", 70, STORED),  # the workbook's name, in scope on every sheet
]


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    path = tmp_path_factory.mktemp("copied") / "copied.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    sheet = wb.add_worksheet("Sheet1")
    other = wb.add_worksheet("Other")
    for col, value in enumerate([0.5, 0.3, 3, 0.7]):
        sheet.write(0, col, value)
    other.write("A1", 7)
    write_cells(sheet, CELLS)
    wb.define_name("Sheet1!Local", "=Sheet1!$A$1")
    wb.define_name("Sheet1!Rate", "=Sheet1!$B$1")
    wb.define_name("Sheet1!PI", "=Sheet1!$C$1")
    wb.define_name("Sheet1!Far", "=Other!$A$1")
    wb.define_name("TaxRate", "=Sheet1!$D$1")
    sheet.print_area("A1:K1")
    wb.close()
    return path


def copied(book):
    vm = quarvid.load_workbook(str(book))
    vm.copy_sheet("Sheet1", "Copy")
    return vm


def test_the_copys_formulas_naming_the_sheets_names_keep_their_stored_values(book):
    vm = copied(book)
    vm.set_sheet("Copy")
    vm.set_cell(1, 1, 0.9)
    messages = recalculated(vm)
    for cell, formula, stored, want in CELLS:
        got = vm.get_range(cell)[0][0]
        assert got == (stored if want is STORED else pytest.approx(want)), (cell, formula)
    assert messages == [
        "recalculate() did not compute every formula of the sheet: 5 formula cells (E1, F1, G1, H1, K1) kept their "
        "previous values: their syntax is outside the evaluated formula language (E1: it uses the defined name Local; "
        "F1: it uses the defined name Rate; G1: it uses the defined name PI; H1: it uses the defined name Far; "
        "K1: it uses the defined name TaxRate)."]
    with pytest.raises(ValueError, match="uses the defined name 'Local'"):
        vm.set_cell_formula(2, 1, "=Local*2")


def test_a_new_sheet_has_none_of_them(book):
    vm = quarvid.load_workbook(str(book))
    vm.set_sheet("Fresh")
    vm.set_cell_formula(1, 1, "=100*Local")
    assert vm.get_cell(1, 1) == quarvid.ExcelError("#NAME?")


def scoped(ws):
    return {name: d.attr_text for name, d in ws.defined_names.items()}


# What a save of the copy writes, after what edits: the copy's names and
# print area as openpyxl reads them, by its sheet's name then.
SAVES = [
    ("copied", lambda vm: None, "Copy", ["Sheet1", "Other", "Copy"]),
    ("moved first", lambda vm: vm.move_sheet("Copy", 0), "Copy", ["Copy", "Sheet1", "Other"]),
    ("renamed", lambda vm: vm.rename_sheet("Copy", "My Copy"), "My Copy", ["Sheet1", "Other", "My Copy"]),
    ("rows inserted", lambda vm: vm.insert_rows(1, 2, "Copy"), "Copy", ["Sheet1", "Other", "Copy"]),
]


@pytest.mark.parametrize("what, edit, name, order", SAVES, ids=[s[0] for s in SAVES])
def test_a_save_writes_the_copys_names_scoped_to_it(book, tmp_path, what, edit, name, order):
    vm = copied(book)
    edit(vm)
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(str(out))
    assert wb.sheetnames == order
    row = 3 if what == "rows inserted" else 1
    ref = f"'{name}'" if " " in name else name
    assert scoped(wb[name]) == {"Local": f"{ref}!$A${row}", "Rate": f"{ref}!$B${row}", "PI": f"{ref}!$C${row}",
                                "Far": "Other!$A$1"}
    assert wb[name].print_area == f"'{name}'!$A${row}:$K${row}"
    # The sheet's own stay, and the workbook's are not copied.
    assert scoped(wb["Sheet1"]) == {"Local": "Sheet1!$A$1", "Rate": "Sheet1!$B$1", "PI": "Sheet1!$C$1",
                                    "Far": "Other!$A$1"}
    assert set(wb.defined_names) == {"TaxRate"}
    # Loaded again, the copy's formulas name its names.
    again = quarvid.load_workbook(str(out), sheet=name)
    assert "it uses the defined name Local" in recalculated(again)[0]
    assert again.get_range(f"E{row}")[0][0] == 50


def test_deleting_the_copy_takes_its_names(book, tmp_path):
    vm = copied(book)
    vm.delete_sheet("Copy")
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(str(out))
    assert set(scoped(wb["Sheet1"])) == {"Local", "Rate", "PI", "Far"}
    assert wb["Other"].defined_names == {} or not wb["Other"].defined_names
    assert set(vm.defined_names()) == {"Local", "Rate", "PI", "Far", "TaxRate", "_xlnm.Print_Area"}


def test_a_copy_of_the_copy_takes_the_names_it_holds(book, tmp_path):
    vm = copied(book)
    vm.copy_sheet("Copy", "Third")
    vm.delete_sheet("Copy")
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    assert scoped(openpyxl.load_workbook(str(out))["Third"])["Local"] == "Third!$A$1"


@needs_soffice
def test_libreoffice_reads_the_copys_names(book, tmp_path):
    vm = copied(book)
    vm.move_sheet("Copy", 0)
    vm.set_sheet("Copy")
    vm.set_cell(1, 1, 0.9)
    out = tmp_path / "copied.xlsx"
    vm.save_workbook(str(out))
    converted = soffice_convert([out], "xlsx", tmp_path / "lo", recalculating_profile(tmp_path / "profile"))["copied"]
    wb = openpyxl.load_workbook(str(converted))
    assert wb.sheetnames == ["Copy", "Sheet1", "Other"]
    assert scoped(wb["Copy"])["Local"] == "Copy!$A$1"
    assert scoped(wb["Sheet1"])["Local"] == "Sheet1!$A$1"
    # LibreOffice computed the copy's formulas through the copy's names.
    values = openpyxl.load_workbook(str(converted), data_only=True)["Copy"]
    assert [values[c].value for c in ("E1", "F1", "G1", "H1", "K1")] == [pytest.approx(90), pytest.approx(30), 6, 8,
                                                                        pytest.approx(70)]


def quoted(name):
    return f"'{name}'" if " " in name else name


# (source sheet, copy): a name of the source adding a range of sheets that
# starts at the source, the source named plainly and in quotes, and another
# sheet.
SPANS = [("S1", "C"), ("S1", "My Copy"), ("Sheet 1", "C")]


@pytest.mark.parametrize("source, copy", SPANS)
def test_a_copied_name_keeps_its_range_of_sheets(tmp_path, source, copy):
    path = tmp_path / "spans.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    for name in (source, "S2", "S3"):
        ws = wb.add_worksheet(name)
        ws.write("A1", 1)
    first = wb.get_worksheet_by_name(source)
    span = f"SUM('{source}:S2'!$A$1)"
    first.write_formula("B1", f"={span}", None, 2)
    text = f"{span}+{quoted(source)}!$B$1+'{source}'!$A$1+S3!$A$1"
    wb.define_name(f"{quoted(source)}!Span", f"={text}")
    wb.close()

    vm = quarvid.load_workbook(str(path))
    vm.copy_sheet(source, copy)
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    # The span still starts at the source; what named the source alone names the copy.
    want = f"{span}+{quoted(copy)}!$B$1+{quoted(copy)}!$A$1+S3!$A$1"
    wb = openpyxl.load_workbook(str(out))
    assert scoped(wb[copy]) == {"Span": want}
    assert scoped(wb[source]) == {"Span": text}
    # The copy's cell formula with the same span was never rewritten.
    assert wb[copy]["B1"].value == f"={span}"


def crlf_book(path):
    """S: a table Tbl whose second column's header holds a line break, and a
    name scoped to S naming that column, its line break written CR LF, as
    applications write a line break (which XML readers read as LF)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for row in (["k", "Ending\nbalance"], ["a", 1], ["b", 2]):
        ws.append(row)
    ws.add_table(Table(ref="A1:B3", displayName="Tbl"))
    ws.defined_names["Bal"] = DefinedName("Bal", attr_text="Tbl[Ending\nbalance]")
    wb.save(path)
    patch_part(path, "xl/workbook.xml", lambda t: t.replace("Ending\nbalance", "Ending\r\nbalance"))
    assert "Ending\r\nbalance" in read_part(path, "xl/workbook.xml")


def test_a_copied_name_keeps_its_line_break_as_loaded(tmp_path):
    """The copy's name reads as the source's does, LF for the line break
    (not CR LF, which names no column of the copy's table)."""
    src = tmp_path / "src.xlsx"
    crlf_book(src)
    vm = quarvid.load_workbook(str(src))
    vm.copy_sheet("S", "Copy")
    vm.copy_sheet("Copy", "Third")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    tables = {name: next(iter(wb[name].tables)) for name in wb.sheetnames}
    assert {name: scoped(wb[name]) for name in wb.sheetnames} == {
        name: {"Bal": f"{table}[Ending\nbalance]"} for name, table in tables.items()}
    assert len(set(tables.values())) == 3


@needs_soffice
def test_libreoffice_reads_the_copied_names_line_break(tmp_path):
    src = tmp_path / "src.xlsx"
    crlf_book(src)
    vm = quarvid.load_workbook(str(src))
    vm.copy_sheet("S", "Copy")
    out = tmp_path / "copied.xlsx"
    vm.save_workbook(str(out))
    converted = soffice_convert([out], "xlsx", tmp_path / "lo", tmp_path / "profile")["copied"]
    wb = openpyxl.load_workbook(converted)
    # LibreOffice writes the column's name in its own letter case.
    assert {name: scoped(wb[name])["Bal"].lower() for name in ("S", "Copy")} == {
        "S": "tbl[ending\nbalance]", "Copy": "tbl_2[ending\nbalance]"}
