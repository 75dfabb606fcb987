"""Structured references ("Tbl[Col]", "Tbl[[A]:[C]]", "Tbl") follow what
edits do to their table, in the model and in the saved file: cell formulas,
defined names, conditional formats, and the calculated columns and totals of
other tables. A deleted column's references become #REF!, a span keeps its
surviving columns, a deleted table's references become #REF! as a reference
to a deleted sheet does, a renamed table's follow the new name. Deleting a
table's header row leaves the table without one, its column names kept."""
import re
import zipfile

import openpyxl
import pytest
import xlsxwriter

import quarvid
from test_interop import needs_soffice, read_csv, soffice_convert

CSV = "csv:Text - txt - csv (StarCalc):44,34,76,1"
REPORT = ["=SUM(Tbl[B])", "=SUM(Tbl[[A]:[C]])", "=SUM(Tbl[[B]:[C]])", "=ROWS(Tbl)"]


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """Report (first): formulas, a conditional format, a validation and
    table Other whose calculated column and totals name Tbl; Data: table Tbl on A1:C4 with
    columns A, B, C and a validation beside it naming it; defined names ColB and Span naming Tbl."""
    path = tmp_path_factory.mktemp("tables") / "refs.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    report = wb.add_worksheet("Report")
    data = wb.add_worksheet("Data")
    data.add_table("A1:C4", {"name": "Tbl", "columns": [{"header": h} for h in "ABC"],
                             "data": [[1, 2, 3], [4, 5, 6], [7, 8, 9]]})
    data.data_validation("E1", {"validate": "list", "source": "=Tbl[B]"})
    for row, formula in enumerate(REPORT):
        report.write_formula(row, 0, formula)
    report.conditional_format("A1:A4", {"type": "formula", "criteria": "=A1>SUM(Tbl[B])",
                                        "format": wb.add_format({"bold": True})})
    report.data_validation("B1", {"validate": "list", "source": "=Tbl[B]"})
    report.add_table("D1:E3", {"name": "Other", "total_row": True, "columns": [
        {"header": "X", "formula": "=SUM(Tbl[B])"}, {"header": "Y", "total_function": "=SUM(Tbl[C])"}]})
    wb.define_name("ColB", "=Tbl[B]")
    wb.define_name("Span", "=Tbl[[A]:[C]]")
    wb.close()
    return path


def saved_references(path):
    """Every text of the saved file that may name Tbl."""
    wb = openpyxl.load_workbook(path)
    report = wb["Report"]
    other = report.tables["Other"]
    return {
        "cells": [report.cell(r, 1).value for r in range(1, 5)],
        "names": {n: d.attr_text for n, d in wb.defined_names.items()},
        "format": [rule.formula for cf in report.conditional_formatting for rule in cf.rules],
        "validation": {ws.title: [v.formula1 for v in ws.data_validations.dataValidation] for ws in wb.worksheets},
        "calculated": other.tableColumns[0].calculatedColumnFormula.attr_text,
        "totals": other.tableColumns[1].totalsRowFormula.attr_text,
    }


def expected(cells, col_b, span, format_, calculated, totals, sheets=("Report", "Data")):
    return {"cells": cells, "names": {"ColB": col_b, "Span": span}, "format": [[format_]],
            "validation": {sheet: [col_b] for sheet in sheets}, "calculated": calculated, "totals": totals}


GONE = expected(["=SUM(#REF!)", "=SUM(#REF!)", "=SUM(#REF!)", "=ROWS(#REF!)"], "#REF!", "#REF!",
                "A1>SUM(#REF!)", "SUM(#REF!)", "SUM(#REF!)")
WITHOUT_B = expected(["=SUM(#REF!)", "=SUM(Tbl[[A]:[C]])", "=SUM(Tbl[[C]:[C]])", "=ROWS(Tbl)"], "#REF!",
                     "Tbl[[A]:[C]]", "A1>SUM(#REF!)", "SUM(#REF!)", "SUM(Tbl[C])")

EDITS = {
    # LibreOffice points a reference to a deleted column at the column that
    # took its place (Tbl[B] reads Tbl[C] and sums other cells); the other
    # applications write #REF!, and so do we: the column it named is gone.
    "delete column B": (lambda vm: vm.delete_cols(2, 1, sheet="Data"), WITHOUT_B),
    "remove column B": (lambda vm: vm.edit_table("Tbl", sheet="Data", remove_columns=["B"]), WITHOUT_B),
    # LibreOffice writes a span whose end went as Tbl[[A]:['#REF!]], which
    # names a column "#REF!" no table has; the span's surviving columns are
    # what the other applications keep.
    "delete column C": (lambda vm: vm.delete_cols(3, 1, sheet="Data"), expected(
        ["=SUM(Tbl[B])", "=SUM(Tbl[[A]:[B]])", "=SUM(Tbl[[B]:[B]])", "=ROWS(Tbl)"], "Tbl[B]", "Tbl[[A]:[B]]",
        "A1>SUM(Tbl[B])", "SUM(Tbl[B])", "SUM(#REF!)")),
    "delete every column of the table": (lambda vm: vm.delete_cols(1, 3, sheet="Data"), GONE),
    # LibreOffice writes #NAME?['#REF!]; a plain reference to the deleted sheet becomes #REF!.
    "delete the table's sheet": (lambda vm: vm.delete_sheet("Data"), {**GONE, "validation": {"Report": ["#REF!"]}}),
    "rename the table": (lambda vm: vm.edit_table("Tbl", sheet="Data", display_name="Sales"), expected(
        [f.replace("Tbl", "Sales") for f in REPORT], "Sales[B]", "Sales[[A]:[C]]", "A1>SUM(Sales[B])",
        "SUM(Sales[B])", "SUM(Sales[C])")),
}


@pytest.mark.parametrize("edit", EDITS)
def test_every_text_naming_the_table_follows(book, tmp_path, edit):
    apply, want = EDITS[edit]
    vm = quarvid.load_workbook(str(book))
    apply(vm)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert saved_references(out) == want
    # The model agrees with the saved file, and a second save with the first.
    again = quarvid.load_workbook(str(out))
    assert again.tables(sheet="Report") == vm.tables(sheet="Report")
    if "Data" in vm.sheet_names():
        assert again.tables(sheet="Data") == vm.tables(sheet="Data")
    out2 = tmp_path / "again.xlsx"
    vm.save_workbook(str(out2))
    assert saved_references(out2) == want


def test_a_new_display_name_another_table_bears_is_refused(book):
    vm = quarvid.load_workbook(str(book))
    with pytest.raises(ValueError, match="Table 'OTHER' already exists"):
        vm.edit_table("Tbl", sheet="Data", display_name="OTHER")
    assert [t["display_name"] for t in vm.tables(sheet="Data")] == ["Tbl"]


# (the table's name, formulas naming it in other letter cases, an edit, the
# formulas after it): the name a reference finds is the name a new one is
# compared with, under full case folding. "STRASSE" and "straße" name the
# table "Straße"; "ſales" (a long s) names "Sales", for the quick test of
# which formulas a header's rename may concern too.
FOLDED_REFERENCES = {
    "a new display name": ("Straße", ["=SUM(STRASSE[N])", "=SUM(straße[N])"],
                           lambda vm: vm.edit_table("Straße", display_name="Road"),
                           ["=SUM(Road[N])", "=SUM(Road[N])"]),
    "a header's rename": ("Sales", ["=SUM(ſales[N])"], lambda vm: vm.set_cell(1, 2, "M"), ["=SUM(ſales[M])"]),
}


@pytest.mark.parametrize("edit", FOLDED_REFERENCES)
def test_a_reference_naming_the_table_under_full_case_folding_follows_it(tmp_path, edit):
    name, formulas, apply, expected = FOLDED_REFERENCES[edit]
    path = tmp_path / "folded.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.add_table("A1:B3", {"name": name, "columns": [{"header": "City"}, {"header": "N"}],
                           "data": [["x", 2], ["y", 5]]})
    for row, formula in enumerate(formulas):
        ws.write_formula(row, 3, formula)
    wb.close()
    vm = quarvid.load_workbook(str(path))
    apply(vm)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    data = openpyxl.load_workbook(out)["Data"]
    assert [data.cell(row + 1, 4).value for row in range(len(formulas))] == expected


def header_book(path, totals=False):
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Data")
    ws.add_table("A1:B5" if totals else "A1:B4", {"name": "Tbl", "total_row": totals, "columns": [
        {"header": "City"}, {"header": "N", "total_function": "sum"} if totals else {"header": "N"}],
        "data": [["x", 2], ["y", 5], ["z", 8]]})
    ws.write_formula("D10", "=COUNTA(Tbl[City])")
    ws.write_formula("D11", "=SUM(Tbl[N])")
    wb.close()
    return path


def created_header_book(path):
    vm = quarvid.Vm()
    vm.set_sheet("Data", 0)
    vm.set_range("A1:B4", [["City", "N"], ["x", 2], ["y", 5], ["z", 8]], sheet="Data")
    vm.create_table("A1:B4", sheet="Data", name="Tbl")
    return vm


def without_ids(tables):
    """A created table's columns get their ids when saved."""
    return [{**t, "columns": [{**c, "id": None} for c in t["columns"]]} for t in tables]


def recalculating_profile(path):
    """A LibreOffice profile that recalculates every formula of a loaded
    file, not trusting the values it holds."""
    (path / "user").mkdir(parents=True)
    (path / "user" / "registrymodifications.xcu").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
        '<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">'
        "<value>0</value></prop></item></oor:items>\n")
    return path


def table_part(path):
    with zipfile.ZipFile(path) as z:
        (name,) = [n for n in z.namelist() if n.startswith("xl/tables/")]
        return z.read(name).decode()


@pytest.mark.parametrize("source", ["loaded", "created"])
def test_deleting_the_header_row_keeps_the_column_names(tmp_path, source):
    vm = (quarvid.load_workbook(str(header_book(tmp_path / "src.xlsx"))) if source == "loaded"
          else created_header_book(tmp_path))
    vm.delete_rows(1, 1, sheet="Data")
    (table,) = vm.tables(sheet="Data")
    assert (table["ref"], table["header_row_count"], table["auto_filter_ref"]) == ("A1:B3", 0, None)
    assert [c["name"] for c in table["columns"]] == ["City", "N"]  # not "x", the row moved up
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    part = table_part(out)
    assert 'headerRowCount="0"' in part and "<autoFilter" not in part
    assert re.findall(r'<tableColumn [^>]*name="([^"]*)"', part) == ["City", "N"]
    assert without_ids(quarvid.load_workbook(str(out)).tables(sheet="Data")) == without_ids(vm.tables(sheet="Data"))
    if source == "loaded":
        assert openpyxl.load_workbook(out)["Data"]["D9"].value == "=COUNTA(Tbl[City])"


def test_deleting_the_totals_row_keeps_the_last_data_row(tmp_path):
    vm = quarvid.load_workbook(str(header_book(tmp_path / "src.xlsx", totals=True)))
    vm.delete_rows(5, 1, sheet="Data")
    (table,) = vm.tables(sheet="Data")
    assert (table["ref"], table["header_row_count"], table["totals_row_count"]) == ("A1:B4", 1, 0)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert 'totalsRowCount="0"' in table_part(out)
    assert quarvid.load_workbook(str(out)).tables(sheet="Data") == vm.tables(sheet="Data")


def test_a_copied_sheets_references_name_its_own_new_table(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    vm.copy_sheet("Report", "Copy")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    copied = wb["Copy"].tables
    assert list(copied) == ["Other_2"]
    # Report names Tbl (on Data) and its own Other; the copy's own table is Other_2.
    assert copied["Other_2"].tableColumns[0].calculatedColumnFormula.attr_text == "SUM(Tbl[B])"
    assert [wb["Copy"].cell(r, 1).value for r in range(1, 5)] == REPORT


def test_a_copied_sheet_with_its_table_and_formulas(tmp_path):
    vm = quarvid.load_workbook(str(header_book(tmp_path / "src.xlsx")))
    vm.copy_sheet("Data", "Copy")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    assert list(wb["Copy"].tables) == ["Tbl_2"]
    assert [wb["Copy"][c].value for c in ("D10", "D11")] == ["=COUNTA(Tbl_2[City])", "=SUM(Tbl_2[N])"]
    assert [wb["Data"][c].value for c in ("D10", "D11")] == ["=COUNTA(Tbl[City])", "=SUM(Tbl[N])"]


@needs_soffice
def test_libreoffice_computes_the_edited_references(book, tmp_path):
    files = []
    for edit in ("delete column C", "rename the table"):
        vm = quarvid.load_workbook(str(book))
        EDITS[edit][0](vm)
        files.append(tmp_path / f"{edit.replace(' ', '_')}.xlsx")
        vm.save_workbook(str(files[-1]))
    vm = quarvid.load_workbook(str(header_book(tmp_path / "header_src.xlsx")))
    vm.delete_rows(1, 1, sheet="Data")
    files.append(tmp_path / "header.xlsx")
    vm.save_workbook(str(files[-1]))
    # A copy's table named under full case folding, shown first: LibreOffice
    # keeps the name, so the copy's reference in another case still finds it.
    folded = xlsxwriter.Workbook(str(tmp_path / "folded_src.xlsx"))
    folded.add_worksheet("Data").add_table("A1:B3", {"name": "Σσ", "columns": [{"header": "City"}, {"header": "N"}],
                                                     "data": [["x", 2], ["y", 5]]})
    folded.worksheets()[0].write_formula("D1", "=SUM(σς[N])")
    folded.close()
    vm = quarvid.load_workbook(str(tmp_path / "folded_src.xlsx"))
    vm.copy_sheet("Data", "Copy")
    vm.move_sheet("Copy", 0)
    files.append(tmp_path / "folded.xlsx")
    vm.save_workbook(str(files[-1]))
    assert [t["name"] for t in vm.tables(sheet="Copy")] == ["Σσ_2"]
    csv = soffice_convert(files, CSV, tmp_path / "csv", recalculating_profile(tmp_path / "lo"))
    assert read_csv(csv["folded"])[0][3] == "7"
    column = {f.stem: [row[0] for row in read_csv(csv[f.stem])[:3]] for f in files[:2]}
    # Columns A and B of Tbl are left: B sums 15, A and B 27.
    assert column["delete_column_C"] == ["15", "27", "15"]
    assert column["rename_the_table"] == ["15", "45", "33"]
    # The header row went, the names stayed: three cities, N sums 15.
    assert [row[3] for row in read_csv(csv["header"])[8:10]] == ["3", "15"]
