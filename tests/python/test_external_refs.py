"""References into other workbooks ("[1]Data!A1", "'[Book.xlsx]Data'!A1",
"['file:///C:/x.ods']Data!A1", ...) never follow an edit of this workbook,
even where this workbook has a sheet of the same name; the references to
that local sheet beside them still follow. A formula that truly cannot be
read refuses the edit, and the refusal quotes it and names where it lies."""

import re
import zipfile

import openpyxl
import pytest
import xlsxwriter
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

import quarvid
from test_interop import needs_soffice, soffice_convert

# Each external reference names a sheet this workbook also has ("my data" or
# "Data"); its corner B5 lies in every edited band and in the moved area.
EXTERNAL = [
    "[1]'my data'!B5:C9",
    "'[1]my data'!B5:C9",
    "'[Book.xlsx]my data'!B5:C9",
    "'C:\\path\\[Book.xlsx]my data'!B5:C9",
    "['file:///C:/x.ods']'my data'!B5",
    "[1]Data!B5:C9",
    "['file:///C:/x.ods']Data!B5:C9",
    "[1]Data:Other!B5:C9",
    "[1]!Data",
]
LOCAL = {"my data": "'my data'!", "data": "Data!"}


def local_sheet(external):
    return "my data" if "my data" in external else "data"


# (name, the edit of both local sheets, what the local reference 'my data'!B5 / Data!B5 becomes)
EDITS = [
    ("delete_rows", lambda vm, s: vm.delete_rows(2, 1, sheet=s), lambda p: p + "B4"),
    ("insert_rows", lambda vm, s: vm.insert_rows(1, 2, sheet=s), lambda p: p + "B7"),
    ("delete_cols", lambda vm, s: vm.delete_cols(1, 1, sheet=s), lambda p: p + "A5"),
    ("insert_cols", lambda vm, s: vm.insert_cols(2, 1, sheet=s), lambda p: p + "C5"),
    ("move_range", lambda vm, s: vm.move_range("B5:B6", 3, 0, sheet=s), lambda p: p + "B8"),
    ("rename_sheet", lambda vm, s: vm.rename_sheet(s, "Renamed " + s),
     lambda p: "'Renamed " + p.strip("'!") + "'!B5"),
    ("delete_sheet", lambda vm, s: vm.delete_sheet(s), lambda p: "#REF!"),
    ("copy_sheet", lambda vm, s: vm.copy_sheet(s, s + " copy"), lambda p: p + "B5"),
    ("move_sheet", lambda vm, s: vm.move_sheet(s, 0), lambda p: p + "B5"),
]


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """Main holds one formula per external form, each beside a local reference
    to the sheet of the same name, and so do a defined name, a validation and
    a conditional format each (the texts a save carries)."""
    wb = openpyxl.Workbook()
    main = wb.active
    main.title = "Main"
    for title in ("my data", "Data", "Other"):
        ws = wb.create_sheet(title)
        for r in range(1, 10):
            ws.cell(r, 2, r)
    for i, ext in enumerate(EXTERNAL, 1):
        local = LOCAL[local_sheet(ext)] + "B5"
        main.cell(i, 1, f"=SUM({ext})+{local}")
        wb.defined_names[f"N{i}"] = DefinedName(f"N{i}", attr_text=f"SUM({ext})+{local}")
        main.data_validations.append(DataValidation(type="custom", formula1=f"{ext}+{local}>0", sqref=f"C{i}"))
        main.conditional_formatting.add(f"D{i}", FormulaRule(formula=[f"{ext}>{local}"],
                                                             fill=PatternFill("solid", bgColor="FFFF00")))
    path = tmp_path_factory.mktemp("ext") / "external.xlsx"
    wb.save(path)
    return path


@pytest.mark.parametrize("name, edit, local_after", EDITS, ids=[e[0] for e in EDITS])
def test_external_references_never_follow_an_edit_of_a_same_named_sheet(source, tmp_path, name, edit, local_after):
    vm = quarvid.load_workbook(str(source))
    for sheet in ("my data", "Data"):
        edit(vm, sheet)
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    wb = openpyxl.load_workbook(tmp_path / "out.xlsx")
    main = wb["Main"]
    rules = {str(cf.sqref): cf.rules[0].formula[0] for cf in main.conditional_formatting}
    validations = {str(dv.sqref): dv.formula1 for dv in main.data_validations.dataValidation}
    for i, ext in enumerate(EXTERNAL, 1):
        local = local_after(LOCAL[local_sheet(ext)])
        assert main.cell(i, 1).value == f"=SUM({ext})+{local}", ext
        assert wb.defined_names[f"N{i}"].attr_text == f"SUM({ext})+{local}", ext
        assert validations[f"C{i}"] == f"{ext}+{local}>0", ext
        assert rules[f"D{i}"] == f"{ext}>{local}", ext


def test_recalculation_keeps_the_value_of_a_formula_naming_another_workbook(tmp_path):
    path = tmp_path / "cached.xlsx"
    book = xlsxwriter.Workbook(str(path))
    main = book.add_worksheet("Main")
    book.add_worksheet("Data").write(0, 0, 100)
    texts = ["[1]Data!A1", "'[B.xlsx]Data'!A1", "['file:///C:/x.ods']Data!A1", "SUM([1]'Data'!A1:A2)"]
    for i, text in enumerate(texts):
        main.write_formula(i, 0, "=" + text, None, 7 + i)
    main.write_formula(len(texts), 0, "=A1*2", None, 0)
    book.close()
    vm = quarvid.load_workbook(str(path))
    with pytest.warns(RuntimeWarning, match=re.escape(
            "4 formula cells (A1, A2, A3, A4) kept their previous values: their syntax is outside the "
            "evaluated formula language")):
        vm.recalculate()
    assert [vm.get_cell(r, 1) for r in range(1, 6)] == [7, 8, 9, 10, 14]
    for text in texts:
        with pytest.raises(ValueError, match="^References to other workbooks are not evaluated$"):
            vm.set_cell_formula(6, 1, "=" + text)


# Texts that truly cannot be read, at "my data"!B3, and why.
UNREADABLE = [
    ("=SUM(A1", "a '(' is not closed"),
    ('="abc&A1', "a text in double quotes is not closed"),
    ("='my data!A1+1", "a quoted sheet name is not closed"),
    ("=[1Data!A1", "a '[' is not closed"),
    ("=A1)+1", "a ')' has no '('"),
    ("={1,2", "a '{' is not closed"),
]


@pytest.mark.parametrize("text, why", UNREADABLE)
def test_a_formula_that_cannot_be_read_is_quoted_and_located_in_the_refusal(tmp_path, text, why):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "my data"
    ws["A1"], ws["B3"] = 1, text
    wb.save(tmp_path / "bad.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "bad.xlsx"))
    before = vm.get_sheet("my data")
    where = f"the formula '{text}' in 'my data'!B3 cannot be read: {why}"
    with pytest.raises(ValueError, match="^" + re.escape(f"cannot delete 1 row at row 2: {where}") + "$"):
        vm.delete_rows(2, 1)
    with pytest.raises(ValueError, match="^" + re.escape(f"cannot move A1:A1: {where}") + "$"):
        vm.move_range("A1", 0, 3)
    assert vm.get_sheet("my data") == before and vm.sheet_names() == ["my data"]


def test_a_validation_formula_that_cannot_be_read_is_quoted_and_located(tmp_path):
    vm = quarvid.Vm()
    vm.set_sheet("Data", 0)
    vm.add_data_validation("C1:C4 E2", "custom", formula1="SUM(A1")
    with pytest.raises(ValueError, match="^" + re.escape(
            "cannot insert 1 column at column A: the data validation formula 'SUM(A1' of Data!C1:C4 E2 "
            "cannot be read: a '(' is not closed") + "$"):
        vm.insert_cols(1, 1, sheet="Data")


def external_fixture(path):
    """An xlsxwriter workbook whose Main!A1 holds, patched into the sheet XML,
    the external reference an older application writes for a linked file;
    B1:B2 share one such formula."""
    book = xlsxwriter.Workbook(str(path) + ".tmp")
    main = book.add_worksheet("Main")
    data = book.add_worksheet("Tabelle1")
    book.add_worksheet("Notes").write(0, 0, "unrelated")
    for r in range(5):
        data.write(r, 0, (r + 1) * 10)
    main.write_formula(0, 0, "=PATCHME+1", None, 42)
    main.write_formula(0, 1, "=PATCHB1", None, 1)
    main.write_formula(1, 1, "=PATCHB2", None, 2)
    main.write_formula(1, 0, "=Tabelle1!A3*2", None, 60)
    main.write_formula(2, 0, "=SUM(Tabelle1!A1:A5)", None, 150)
    book.close()
    with zipfile.ZipFile(str(path) + ".tmp") as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                patches = {b"<f>PATCHME+1</f>": b"<f>['file:///C:/x.ods']Tabelle1!A2+1</f>",
                           b"<f>PATCHB1</f>": b"<f t=\"shared\" ref=\"B1:B2\" si=\"0\">['file:///C:/x.ods']Tabelle1!A2*2</f>",
                           b"<f>PATCHB2</f>": b"<f t=\"shared\" si=\"0\"/>"}
                for old, new in patches.items():
                    assert old in data
                    data = data.replace(old, new)
            out.writestr(item, data)


@needs_soffice
def test_a_workbook_with_a_quoted_file_reference_takes_edits_and_opens_in_libreoffice(tmp_path):
    external_fixture(tmp_path / "linked.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "linked.xlsx"))
    vm.rename_sheet("Notes", "Memo")
    vm.delete_rows(1, 1, sheet="Tabelle1")
    vm.save_workbook(str(tmp_path / "edited.xlsx"))
    wb = openpyxl.load_workbook(tmp_path / "edited.xlsx")
    assert [wb["Main"].cell(r, 1).value for r in (1, 2, 3)] == [
        "=['file:///C:/x.ods']Tabelle1!A2+1", "=Tabelle1!A2*2", "=SUM(Tabelle1!A1:A4)"]
    assert [wb["Main"].cell(r, 2).value for r in (1, 2)] == [
        "=['file:///C:/x.ods']Tabelle1!A2*2", "=['file:///C:/x.ods']Tabelle1!A3*2"]
    assert wb.sheetnames == ["Main", "Tabelle1", "Memo"]
    # LibreOffice opens it and reads the first formula as a reference into the
    # linked file, the others on its own sheet where the delete moved them.
    out = soffice_convert([tmp_path / "edited.xlsx"], "ods", tmp_path / "ods", tmp_path / "lo")
    with zipfile.ZipFile(out["edited"]) as ods:
        content = ods.read("content.xml").decode()
    linked = "of:=[&apos;file:///C:/x.ods&apos;#$Tabelle1"
    assert re.findall(r'table:formula="([^"]*)"', content) == [
        f"{linked}.A2]+1", f"{linked}.A2]*2", "of:=[$Tabelle1.A2]*2", f"{linked}.A3]*2",
        "of:=SUM([$Tabelle1.A1:.A4])"]
