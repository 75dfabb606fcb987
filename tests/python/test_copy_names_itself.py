"""A copied sheet names itself in its cells and validations as it does in its
other parts: a reference naming the source sheet alone names the copy (plain,
shared and array formulas, calculated columns, totals rows, validation
formulas), so the copy keeps working when the source goes and its references
follow the copy's own row edits; references to other sheets, ranges of
sheets and other workbooks stay as written. A copied table's new name is none
a formula uses as a name."""
import re
import zipfile

import openpyxl
import pytest
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.formula import ArrayFormula
from openpyxl.worksheet.table import Table, TableColumn, TableFormula

import quarvid
from test_interop import needs_soffice, soffice_convert
from test_table_references import recalculating_profile

SHEET1 = "xl/worksheets/sheet1.xml"


def with_shared_formula(path, master, rows):
    """Rewrites the plain formulas of column C, rows 1..rows, of the first
    sheet as one shared formula whose master C1 holds `master`, as the
    applications write a formula filled down."""
    with zipfile.ZipFile(path) as z:
        parts = {name: z.read(name) for name in z.namelist()}
    xml = parts[SHEET1].decode()
    for r in range(1, rows + 1):
        f = f'<f t="shared" ref="C1:C{rows}" si="0">{master}</f>' if r == 1 else '<f t="shared" si="0"/>'
        xml, n = re.subn(rf'(<c r="C{r}"[^>]*>)<f>[^<]*</f>', rf"\g<1>{f}", xml)
        assert n == 1, r
    parts[SHEET1] = xml.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """Data: A1:A3 3, 4, 5; B1 =Data!A1*2; C1:C3 a shared formula Data!A1+1;
    D1 an array formula over Data!A1:A3; E1 naming Other and Data; a table
    Tbl over G1:I5 with a calculated column w (Data!$A$1*2) and a totals row
    (a custom Data formula under v, SUBTOTAL under w); a list validation on
    J1 over Data!$A$1:$A$2 and one on J2 naming Other; a conditional format
    on A1 naming Data. Other: A1 10."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, v in enumerate((3, 4, 5), 1):
        ws.cell(r, 1, v)
    ws["B1"] = "=Data!A1*2"
    for r in range(1, 4):
        ws[f"C{r}"] = f"=Data!A{r}+1"
    ws["D1"] = ArrayFormula("D1", "=SUM(Data!A1:A3*2)")
    ws["E1"] = "=Other!A1+Data!A1"
    for c, v in zip("GHI", ("k", "v", "w")):
        ws[f"{c}1"] = v
    for r, (k, v) in enumerate((("a", 1), ("b", 2), ("c", 3)), 2):
        ws[f"G{r}"], ws[f"H{r}"], ws[f"I{r}"] = k, v, "=Data!$A$1*2"
    ws["G5"], ws["H5"], ws["I5"] = "Total", "=SUM(Data!$A$1:$A$3)", "=SUBTOTAL(109,Tbl[w])"
    table = Table(ref="G1:I5", displayName="Tbl", totalsRowCount=1)
    table.tableColumns = [
        TableColumn(id=1, name="k", totalsRowLabel="Total"),
        TableColumn(id=2, name="v", totalsRowFunction="custom",
                    totalsRowFormula=TableFormula(attr_text="SUM(Data!$A$1:$A$3)")),
        TableColumn(id=3, name="w", totalsRowFunction="sum",
                    calculatedColumnFormula=TableFormula(attr_text="Data!$A$1*2")),
    ]
    ws.add_table(table)
    ws.data_validations.append(DataValidation(type="list", formula1="Data!$A$1:$A$2", sqref="J1"))
    ws.data_validations.append(DataValidation(type="custom", formula1="Other!$A$1>0", sqref="J2"))
    ws.conditional_formatting.add("A1", FormulaRule(formula=["A1>Data!$A$2"],
                                                     fill=PatternFill("solid", bgColor="FFFF00")))
    wb.create_sheet("Other")["A1"] = 10
    path = tmp_path_factory.mktemp("self") / "self.xlsx"
    wb.save(path)
    with_shared_formula(path, "Data!A1+1", 3)
    return path


def copied_alone(book, tmp_path):
    """The issue's steps: copy Data, delete it, edit the copy's rows (two
    inserted above, one of them deleted again: everything one row down), save."""
    vm = quarvid.load_workbook(str(book))
    vm.copy_sheet("Data", "Copy")
    vm.delete_sheet("Data")
    vm.insert_rows(1, 2, sheet="Copy")
    vm.delete_rows(2, 1, sheet="Copy")
    out = tmp_path / "copied.xlsx"
    vm.save_workbook(str(out))
    return vm, out


def test_the_copy_names_itself_after_the_source_goes_and_its_rows_move(book, tmp_path):
    vm, out = copied_alone(book, tmp_path)
    assert [r["formula1"] for r in vm.data_validations(sheet="Copy")] == ["Copy!$A$2:$A$3", "Other!$A$1>0"]
    (table,) = vm.tables(sheet="Copy")
    assert table["name"] == "Tbl_2"
    assert table["columns"][2]["calculated_column_formula"] == "Copy!$A$2*2"

    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == ["Other", "Copy"]
    ws = wb["Copy"]
    assert ws["B2"].value == "=Copy!A2*2"
    assert [ws[f"C{r}"].value for r in (2, 3, 4)] == ["=Copy!A2+1", "=Copy!A3+1", "=Copy!A4+1"]
    assert (ws["D2"].value.ref, ws["D2"].value.text) == ("D2", "=SUM(Copy!A2:A4*2)")
    assert ws["E2"].value == "=Other!A1+Copy!A2"
    assert [ws[f"I{r}"].value for r in (3, 4, 5)] == ["=Copy!$A$2*2"] * 3
    assert (ws["H6"].value, ws["I6"].value) == ("=SUM(Copy!$A$2:$A$4)", "=SUBTOTAL(109,Tbl_2[w])")
    columns = ws.tables["Tbl_2"].tableColumns
    assert columns[1].totalsRowFormula.attr_text == "SUM(Copy!$A$2:$A$4)"
    assert columns[2].calculatedColumnFormula.attr_text == "Copy!$A$2*2"
    rules = {str(dv.sqref): dv.formula1 for dv in ws.data_validations.dataValidation}
    assert rules == {"J2": "Copy!$A$2:$A$3", "J3": "Other!$A$1>0"}
    (cf,) = ws.conditional_formatting
    assert (str(cf.sqref), cf.rules[0].formula) == ("A2", ["A2>Copy!$A$3"])
    # The copy's shared formula is saved as the model holds it: each cell its own text.
    with zipfile.ZipFile(out) as z:
        part = next(n for n in z.namelist() if n.startswith("xl/worksheets/") and "Copy!A3+1" in z.read(n).decode())
        assert 'Data!' not in z.read(part).decode()


@needs_soffice
def test_libreoffice_computes_the_copy_alone(book, tmp_path):
    _, out = copied_alone(book, tmp_path)
    converted = soffice_convert([out], "xlsx", tmp_path / "lo", recalculating_profile(tmp_path / "profile"))
    ws = openpyxl.load_workbook(converted["copied"], data_only=True)["Copy"]
    assert ws["B2"].value == 6
    assert [ws[f"C{r}"].value for r in (2, 3, 4)] == [4, 5, 6]
    assert (ws["D2"].value, ws["E2"].value) == (24, 13)
    assert [ws[f"I{r}"].value for r in (3, 4, 5)] == [6, 6, 6]
    assert (ws["H6"].value, ws["I6"].value) == (12, 18)


# (a formula on the source, the copy's when the copy is named "My Copy")
REFERENCES = [
    ("=Data!A1*2", "='My Copy'!A1*2"),
    ("='Data'!$A$1+data!B1", "='My Copy'!$A$1+'My Copy'!B1"),
    ("=Other!A1+Data!A1", "=Other!A1+'My Copy'!A1"),
    ("=SUM(Data:Other!A1)", "=SUM(Data:Other!A1)"),
    ("=SUM(Other:Data!A1)", "=SUM(Other:Data!A1)"),
    ("=[1]Data!A1+'[Book.xlsx]Data'!A1", "=[1]Data!A1+'[Book.xlsx]Data'!A1"),
    ("=A1+Other!A1", "=A1+Other!A1"),
]


def test_only_what_named_the_source_alone_names_the_copy(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r, (formula, _) in enumerate(REFERENCES, 1):
        ws.cell(r, 2, formula)
        ws.data_validations.append(DataValidation(type="custom", formula1=formula[1:], sqref=f"C{r}"))
    wb.create_sheet("Other")
    path = tmp_path / "refs.xlsx"
    wb.save(path)
    vm = quarvid.load_workbook(str(path))
    vm.copy_sheet("Data", "My Copy")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(out)
    for sheet, column in (("My Copy", 1), ("Data", 0)):
        ws = saved[sheet]
        rules = {str(dv.sqref): dv.formula1 for dv in ws.data_validations.dataValidation}
        for r, case in enumerate(REFERENCES, 1):
            assert ws.cell(r, 2).value == case[column], (sheet, case)
            assert rules[f"C{r}"] == case[column][1:], (sheet, case)


# Where a formula uses "tbl_2" as a name: the copy's table passes over it.
NAME_USES = [
    ("a LET on the copied sheet", "Data", "D1", "=_xlfn.LET(_xlpm.tbl_2,10,_xlpm.tbl_2+ROWS(Tbl))"),
    ("a LAMBDA on another sheet", "Other", "A1", "=_xlfn.LAMBDA(_xlpm.TBL_2,_xlpm.TBL_2+1)(1)"),
    ("a name alone on another sheet", "Other", "A1", "=Tbl_2*2"),
]


def saved_copy_of_table(tmp_path, write, patch=lambda path: None):
    """Data: a table Tbl over A1:B3 and D2 naming it in a LET; Other; then
    `write(wb)` and, once saved, `patch(path)`. Loaded, Data copied to Copy
    (whose table passes over Tbl_2) and saved: the saved workbook."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in (["k", "v"], ["a", 1], ["b", 2]):
        ws.append(row)
    ws.add_table(Table(ref="A1:B3", displayName="Tbl"))
    ws["D2"] = "=_xlfn.LET(_xlpm.x,ROWS(Tbl),_xlpm.x+1)"
    wb.create_sheet("Other")
    write(wb)
    path = tmp_path / "let.xlsx"
    wb.save(path)
    patch(path)
    vm = quarvid.load_workbook(str(path))
    vm.copy_sheet("Data", "Copy")
    assert [t["name"] for t in vm.tables(sheet="Copy")] == ["Tbl_3"]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    saved = openpyxl.load_workbook(out)
    assert list(saved["Copy"].tables) == ["Tbl_3"]
    assert saved["Copy"]["D2"].value == "=_xlfn.LET(_xlpm.x,ROWS(Tbl_3),_xlpm.x+1)"
    return saved


@pytest.mark.parametrize("where, sheet, cell, formula", NAME_USES, ids=[n[0] for n in NAME_USES])
def test_a_copied_tables_name_is_no_name_a_formula_uses(tmp_path, where, sheet, cell, formula):
    saved = saved_copy_of_table(tmp_path, lambda wb: wb[sheet].__setitem__(cell, formula))
    # The formula that uses the name is saved as it was, on the source and on a copy.
    assert saved[sheet][cell].value == formula
    if sheet == "Data":
        assert saved["Copy"][cell].value == formula.replace("ROWS(Tbl)", "ROWS(Tbl_3)")


def name(scope, text):
    scope.defined_names["Uses"] = DefinedName("Uses", attr_text=text)


LET = "_xlfn.LET(_xlpm.tbl_2,1,_xlpm.tbl_2+ROWS(Tbl))"
LET_ON_COPY = LET.replace("ROWS(Tbl)", "ROWS(Tbl_3)")
# Names the package holds use "tbl_2" too: (where, how it is written, what
# is read back of the saved file, the text then).
KEPT_USES = [
    ("a name of the copied sheet", lambda wb: name(wb["Data"], LET),
     lambda saved: saved["Copy"].defined_names["Uses"].attr_text, LET_ON_COPY),
    ("a workbook name", lambda wb: name(wb, "Tbl_2*2"), lambda saved: saved.defined_names["Uses"].attr_text,
     "Tbl_2*2"),
]


@pytest.mark.parametrize("where, write, read, text", KEPT_USES, ids=[k[0] for k in KEPT_USES])
def test_a_copied_tables_name_is_no_name_a_defined_name_uses(tmp_path, where, write, read, text):
    """The copy's own names come from the package, as the workbook's stay
    there: a LET in the copy's would take its references to its table, a
    name alone would start naming it."""
    assert read(saved_copy_of_table(tmp_path, write)) == text


X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
XM = "http://schemas.microsoft.com/office/excel/2006/main"
EXTENDED_RULE = (
    f'<extLst><ext uri="{{78C0D931-6437-407d-B8EE-F0AAC7F1ECBA}}" xmlns:x14="{X14}"><x14:conditionalFormattings>'
    f'<x14:conditionalFormatting xmlns:xm="{XM}"><x14:cfRule type="expression" priority="1" '
    'id="{00000000-0000-0000-0000-000000000001}"><xm:f>Tbl_2=1</xm:f><x14:dxf/></x14:cfRule>'
    "<xm:sqref>A1</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>")


def rule(sheet, formula):
    return lambda wb: wb[sheet].conditional_formatting.add(
        "A1:A3", FormulaRule(formula=[formula], fill=PatternFill("solid", fgColor="FFFF0000")))


def with_extended_rule(path):
    """The second sheet (Other) given a rule its extension holds, as
    applications write a rule that names another sheet."""
    with zipfile.ZipFile(path) as z:
        parts = {name: z.read(name) for name in z.namelist()}
    part = "xl/worksheets/sheet2.xml"
    xml = parts[part].decode()
    assert xml.endswith("</worksheet>")
    parts[part] = (xml[:-len("</worksheet>")] + EXTENDED_RULE + "</worksheet>").encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def formats_of(saved, sheet):
    return [r.formula[0] for cf in saved[sheet].conditional_formatting for r in cf.rules]


# Conditional formats use "tbl_2" too: (where, the rule's sheet, its formula
# as written, or None for the extension's rule on Other).
RULE_USES = [
    ("a LET of a rule on the copied sheet", "Data", "_xlfn.LET(_xlpm.tbl_2,1,_xlpm.tbl_2)=1"),
    ("a name alone in a rule on another sheet", "Other", "ISREF(Tbl_2)"),
    ("a rule an extension of another sheet holds", "Other", None),
]


@pytest.mark.filterwarnings("ignore:Unknown extension")  # openpyxl reading the extension's rule back
@pytest.mark.parametrize("where, sheet, formula", RULE_USES, ids=[r[0] for r in RULE_USES])
def test_a_copied_tables_name_is_no_name_a_conditional_format_uses(tmp_path, where, sheet, formula):
    """The rules are in the package, not the model: a rule that named
    nothing would start naming the copy's table."""
    if formula is None:
        saved = saved_copy_of_table(tmp_path, lambda wb: None, with_extended_rule)
        out = tmp_path / "out.xlsx"
        with zipfile.ZipFile(out) as z:
            texts = [z.read(n).decode() for n in z.namelist() if n.startswith("xl/worksheets/sheet")]
        assert sum(text.count("<xm:f>Tbl_2=1</xm:f>") for text in texts) == 1
        return
    saved = saved_copy_of_table(tmp_path, rule(sheet, formula))
    assert formats_of(saved, sheet) == [formula]
    if sheet == "Data":
        assert formats_of(saved, "Copy") == [formula]


def test_every_copy_passes_over_the_names_conditional_formats_use(tmp_path):
    """The rules are read from the package once and kept: a later copy, of
    the source or of a copy, passes over their names as the first does."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in (["k", "v"], ["a", 1]):
        ws.append(row)
    ws.add_table(Table(ref="A1:B2", displayName="Tbl"))
    rule("Data", "ISREF(Tbl_2)+ISREF(Tbl_4)+ISREF(Tbl_3_2)")(wb)
    wb.save(tmp_path / "rules.xlsx")
    vm = quarvid.load_workbook(str(tmp_path / "rules.xlsx"))
    for copy, source in (("C1", "Data"), ("C2", "Data"), ("C3", "C1")):
        vm.copy_sheet(source, copy)
    assert [vm.tables(sheet=s)[0]["name"] for s in ("C1", "C2", "C3")] == ["Tbl_3", "Tbl_5", "Tbl_3_3"]
