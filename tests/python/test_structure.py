"""Inserting and deleting rows and columns, merging and unmerging cells."""

import re
import zipfile

import openpyxl
import pytest
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

import quarvid


def raises(exc, message):
    # The message alone: a refused argument's note names its parameter beside it.
    return pytest.raises(exc, match="^" + re.escape(message) + "(\nwhile processing '[a-z_]+')?$")


@pytest.mark.parametrize(
    "method, args, kwargs, exc, message",
    [
        ("insert_rows", (0,), {"sheet": "nope"}, ValueError, "idx and amount must be between 1 and 1_048_576"),
        ("delete_rows", (1, 1048577), {}, ValueError, "idx and amount must be between 1 and 1_048_576"),
        ("insert_cols", (16385,), {"sheet": "nope"}, ValueError, "idx and amount must be between 1 and 16_384"),
        ("delete_cols", (1, 0), {}, ValueError, "idx and amount must be between 1 and 16_384"),
        ("insert_rows", (1,), {"sheet": "nope"}, ValueError, "Sheet 'nope' not found"),
        ("merge_cells", ("A1",), {}, ValueError, "a merge must span at least 2 cells"),
        ("merge_cells", ("A1:B1048577",), {"sheet": "nope"}, ValueError,
         "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1048577, col 2"),
        ("merge_cells", ("A1:B2",), {"sheet": "nope"}, ValueError, "Sheet 'nope' not found"),
        ("unmerge_cells", ("A1",), {}, ValueError, "no merge found at A1:A1 on sheet 'sheet1'"),
        ("unmerge_cells", ("A1:XFE1",), {}, ValueError,
         "range exceeds sheet bounds (max row 1048576, max col 16384), got row 1, col 16385"),
    ],
)
def test_refusals_in_check_order(method, args, kwargs, exc, message):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, "kept")
    with raises(exc, message):
        getattr(vm, method)(*args, **kwargs)
    assert vm.cells() == {(1, 1): "kept"}


def test_argument_types_and_signatures():
    vm = quarvid.Vm()
    with pytest.raises(OverflowError):
        vm.insert_rows(-1)
    with pytest.raises(TypeError):
        vm.insert_rows(1, None)
    for name in ("insert_rows", "delete_rows", "insert_cols", "delete_cols"):
        assert getattr(vm, name).__text_signature__ == "($self, idx, amount=1, sheet=None)"
    for name in ("merge_cells", "unmerge_cells"):
        assert getattr(vm, name).__text_signature__ == "($self, addr, sheet=None)"


def test_cells_move_and_deleted_bands_vanish():
    vm = quarvid.Vm()
    vm.set_cell(4, 1, "above")
    vm.set_cell(5, 1, "moves")
    vm.insert_rows(5, 2)
    assert vm.cells() == {(4, 1): "above", (7, 1): "moves"}
    vm.delete_rows(4, 3)
    assert vm.cells() == {(4, 1): "moves"}
    vm.insert_cols(1)
    vm.set_cell(4, 1, "new")
    assert vm.cells() == {(4, 1): "new", (4, 2): "moves"}
    vm.delete_cols(1)
    assert vm.cells() == {(4, 1): "moves"}
    assert vm.active_sheet() == "sheet1"


def test_an_insert_that_would_push_data_off_the_sheet_is_refused():
    vm = quarvid.Vm()
    vm.set_cell(1048576, 1, "last")
    with raises(ValueError, "cannot insert 1 row at row 1: it would push non-empty cells off the sheet, "
                            "first at A1048576"):
        vm.insert_rows(1, 1)
    assert vm.cells() == {(1048576, 1): "last"}

    vm = quarvid.Vm()
    vm.set_cell(1048570, 2, "pushed")
    vm.set_cell_formula(1048575, 3, "=1+1")
    vm.set_cell(5, 1, "moves")
    vm.set_cell(5, 16380, "right edge")
    vm.set_row_hidden(1048575)
    with raises(ValueError, "cannot insert 10 rows at row 1: it would push non-empty cells off the sheet, "
                            "first at B1048570"):
        vm.insert_rows(1, 10)
    with raises(ValueError, "cannot insert 5 columns at column XEZ: it would push non-empty cells off the sheet, "
                            "first at XEZ5"):
        vm.insert_cols(16380, 5)
    assert vm.cells() == {(1048570, 2): "pushed", (1048575, 3): 2, (5, 1): "moves", (5, 16380): "right edge"}
    assert vm.hidden_rows() == [1048575]
    # Only empty positions and formats go off: the insert goes through, and
    # what is pushed past the last row (a hidden row) is cut there.
    vm.delete_rows(1048570, 7)
    vm.insert_rows(1, 10)
    assert vm.cells() == {(15, 1): "moves", (15, 16380): "right edge"}
    assert vm.hidden_rows() == []
    vm.insert_cols(2, 3)
    assert vm.cells() == {(15, 1): "moves", (15, 16383): "right edge"}


def test_a_macro_insert_is_refused_the_same_way():
    vm = quarvid.Vm()
    vm.set_cell(1048576, 3, "last")
    for body in ("Rows(1).Insert", 'Range("A5").EntireRow.Insert'):
        with pytest.raises(RuntimeError) as info:
            vm.run(f"Sub Main()\n    {body}\nEnd Sub\n", "Main")
        at = 1 if body.startswith("Rows") else 5
        assert str(info.value) == (f"cannot insert 1 row at row {at}: it would push non-empty cells off the sheet, "
                                   "first at C1048576")
    assert vm.cells() == {(1048576, 3): "last"}


def test_merges_list_in_stored_order_and_follow_edits():
    vm = quarvid.Vm()
    vm.set_cell(2, 2, 5)
    vm.merge_cells("b2:c3")
    assert vm.merged_cells() == ["B2:C3"]
    with raises(ValueError, "merge C3:D4 would overlap an existing merge B2:C3"):
        vm.merge_cells("C3:D4")
    vm.merge_cells("A5:A6")
    vm.merge_cells("E1:F1")
    assert vm.get_cell(2, 2) == 5
    with raises(ValueError, "no merge found at B2:C2 on sheet 'sheet1'"):
        vm.unmerge_cells("B2:C2")
    vm.set_sheet("Data")
    with raises(ValueError, "no merge found at A1:B2 on sheet 'data'"):
        vm.unmerge_cells("A1:B2", sheet="Data")
    vm.set_sheet("sheet1")
    vm.delete_rows(6)  # A5:A6 becomes one cell: dropped
    assert vm.merged_cells() == ["B2:C3", "E1:F1"]
    vm.insert_cols(2)
    assert vm.merged_cells() == ["C2:D3", "F1:G1"]
    vm.unmerge_cells("F1:G1")
    assert vm.merged_cells() == ["C2:D3"]


def test_hidden_spans_heights_and_styles_follow():
    vm = quarvid.Vm()
    for row in (5, 6, 7):
        vm.set_row_hidden(row)
    vm.set_column_hidden(3)
    vm.insert_rows(6, 2)  # three one-row spans: none is widened
    assert vm.hidden_rows() == [5, 8, 9]
    vm.delete_rows(3, 3)
    assert vm.hidden_rows() == [5, 6]
    vm.delete_cols(2)
    assert vm.hidden_columns() == [2]
    vm.set_number_format("B4", "0.00")
    vm.insert_rows(1)
    assert vm.get_cell_number_format(5, 2) == "0.00"


@pytest.fixture
def book(tmp_path):
    """A workbook with formulas in both directions across sheets, a table, a
    validation, an autofilter, merges, hidden rows, sizes and styles."""
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    other = wb.create_sheet("Other")
    data.append(["Name", "Qty", "Price"])
    for i in range(2, 11):
        data.append([f"n{i}", i, i * 1.5])
    data["E1"] = "=SUM(B2:B10)"
    data["E2"] = "=Other!A1*2"
    data["E3"] = "=B5"
    other["A1"] = 7
    other["A2"] = "=Data!B5+Data!B10"
    other["A3"] = "=SUM(Data!B2:B10)"
    data.add_table(Table(displayName="Items", ref="A1:C10"))
    dv = DataValidation(type="whole", operator="greaterThan", formula1="$B$2", sqref="B2:B10")
    data.add_data_validation(dv)
    data.merge_cells("G1:H2")
    data.row_dimensions[5].height = 30
    data.row_dimensions[7].hidden = True
    data.column_dimensions["F"].width = 20
    other.auto_filter.ref = "A1:A3"
    path = tmp_path / "book.xlsx"
    wb.save(path)
    return path


def test_a_loaded_workbook_follows_a_row_insert_and_saves(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    vm.insert_rows(3, 2)
    assert vm.get_cell(7, 2) == 5
    assert vm.merged_cells() == ["G1:H2"]
    assert vm.row_height(7) == 30
    assert vm.hidden_rows() == [9]
    (table,) = vm.tables()
    assert table["ref"] == "A1:C12"
    assert vm.data_validations()[0]["sqref"] == ["B2:B12"]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))

    wb = openpyxl.load_workbook(out)
    data, other = wb["Data"], wb["Other"]
    assert data["E1"].value == "=SUM(B2:B12)"
    assert data["E5"].value == "=B7"
    assert data["E2"].value == "=Other!A1*2"
    assert other["A2"].value == "=Data!B7+Data!B12"
    assert other["A3"].value == "=SUM(Data!B2:B12)"
    assert data.tables["Items"].ref == "A1:C12"
    assert [str(r) for r in data.merged_cells.ranges] == ["G1:H2"]
    assert data.row_dimensions[7].height == 30
    assert data.row_dimensions[9].hidden
    assert str(data.data_validations.dataValidation[0].sqref) == "B2:B12"
    assert data.data_validations.dataValidation[0].formula1 == "$B$2"


def test_a_deleted_column_inside_a_table_removes_its_column(book, tmp_path):
    vm = quarvid.load_workbook(str(book))
    vm.delete_cols(2)
    (table,) = vm.tables()
    assert table["ref"] == "A1:B10"
    assert [c["name"] for c in table["columns"]] == ["Name", "Price"]
    vm.insert_cols(2)
    (table,) = vm.tables()
    assert [c["name"] for c in table["columns"]] == ["Name", "Column1", "Price"]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    t = wb["Data"].tables["Items"]
    assert t.ref == "A1:C10"
    assert [c.name for c in t.tableColumns] == ["Name", "Column1", "Price"]
    assert wb["Other"]["A2"].value == "=Data!#REF!+Data!#REF!"
    assert wb["Data"]["E1"].value == "=SUM(#REF!)"


def test_a_table_a_delete_removes_is_left_out_of_the_package(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 5):
        ws.append([f"a{r}", f"b{r}", None, f"d{r}", f"e{r}"])
    ws.add_table(Table(displayName="Gone", ref="A1:B4"))
    ws.add_table(Table(displayName="Kept", ref="D1:E4"))
    src = tmp_path / "two.xlsx"
    wb.save(src)

    vm = quarvid.load_workbook(str(src))
    vm.delete_cols(1, 2)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))

    with zipfile.ZipFile(out) as z:
        names = z.namelist()
        tables = [n for n in names if n.startswith("xl/tables/")]
        assert len(tables) == 1
        (table_part,) = tables
        rels = z.read("xl/worksheets/_rels/sheet1.xml.rels").decode()
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        types = z.read("[Content_Types].xml").decode()
    assert rels.count("<Relationship ") == 1 and table_part.removeprefix("xl") in rels
    assert sheet.count("<tablePart ") == 1 and '<tableParts count="1">' in sheet
    assert types.count("table+xml") == 1
    reread = openpyxl.load_workbook(out).active
    assert {t.displayName: t.ref for t in reread.tables.values()} == {"Kept": "B1:C4"}
    assert [t["display_name"] for t in quarvid.load_workbook(str(out)).tables()] == ["Kept"]


@pytest.fixture
def kept_parts_book(tmp_path):
    """Conditional formats, hyperlinks, defined names and a calculated
    column: what the writer carries over as source text."""
    from openpyxl.formatting.rule import FormulaRule
    from openpyxl.workbook.defined_name import DefinedName
    from openpyxl.worksheet.hyperlink import Hyperlink
    from openpyxl.worksheet.table import TableColumn, TableFormula

    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    other = wb.create_sheet("Other")
    data.append(["Name", "Qty", "Twice"])
    for i in range(2, 7):
        data.append([f"n{i}", i, f"=Items[[#This Row],[Qty]]*2"])
    table = Table(displayName="Items", ref="A1:C6")
    table._initialise_columns()
    table.tableColumns[2].calculatedColumnFormula = TableFormula(attr_text="Data!$B$2*2")
    data.add_table(table)
    data.conditional_formatting.add("B2:B6", FormulaRule(formula=["$B2>$E$1"]))
    data.conditional_formatting.add("D4:D5", FormulaRule(formula=["TRUE"]))
    data["E1"] = 3
    data["F2"] = "web"
    data["F2"].hyperlink = "https://example.com/"
    data["F5"] = "gone"
    data["F5"].hyperlink = "https://example.com/gone"
    other["A1"] = "jump"
    other["A1"].hyperlink = Hyperlink(ref="A1", location="Data!B5")
    wb.defined_names["Qtys"] = DefinedName("Qtys", attr_text="Data!$B$2:$B$6")
    wb.defined_names["Corner"] = DefinedName("Corner", attr_text="Data!$B$4")
    wb.defined_names["Areas"] = DefinedName("Areas", attr_text="Data!$B$2:$B$3,Data!$E$1")
    wb.defined_names["Titles"] = DefinedName("Titles", attr_text="Data!$1:$2")
    wb.defined_names["Cols"] = DefinedName("Cols", attr_text="Data!$B:$C")
    path = tmp_path / "kept.xlsx"
    wb.save(path)
    return path


def test_kept_fragments_follow_row_and_column_edits(kept_parts_book, tmp_path):
    vm = quarvid.load_workbook(str(kept_parts_book))
    vm.insert_rows(1)  # everything one row down
    vm.delete_rows(5)  # the old row 4: "Corner" loses its cell, F5's link moves up
    vm.insert_cols(1)  # everything one column right
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))

    wb = openpyxl.load_workbook(out)
    data, other = wb["Data"], wb["Other"]
    formats = {str(cf.sqref): [r.formula for r in cf.rules] for cf in data.conditional_formatting}
    assert formats == {"C3:C6": [["$C3>$F$2"]], "E5": [["TRUE"]]}
    links = {c: data[c].hyperlink.target for c in ("G3", "G5")}
    assert links == {"G3": "https://example.com/", "G5": "https://example.com/gone"}
    assert other["A1"].hyperlink.location == "Data!C5"
    names = {n: d.attr_text for n, d in wb.defined_names.items()}
    assert names == {
        "Qtys": "Data!$C$3:$C$6",
        "Corner": "Data!#REF!",
        "Areas": "Data!$C$3:$C$4,Data!$F$2",
        "Titles": "Data!$2:$3",  # whole rows and columns, which formulas cannot hold, follow too
        "Cols": "Data!$C:$D",
    }
    (formula,) = [c.calculatedColumnFormula for c in data.tables["Items"].tableColumns if c.calculatedColumnFormula]
    assert formula.attr_text == "Data!$C$3*2"


def test_a_deleted_band_takes_its_kept_fragments_with_it(kept_parts_book, tmp_path):
    vm = quarvid.load_workbook(str(kept_parts_book))
    vm.delete_cols(4, 3)  # D:F, with the second format and both links on Data
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    data = wb["Data"]
    assert [str(cf.sqref) for cf in data.conditional_formatting] == ["B2:B6"]
    assert [r.formula for cf in data.conditional_formatting for r in cf.rules] == [["$B2>#REF!"]]
    assert not data._hyperlinks and all(c.hyperlink is None for row in data.iter_rows() for c in row)
    assert wb.defined_names["Areas"].attr_text == "Data!$B$2:$B$3,Data!#REF!"
    vm.delete_cols(2, 2)
    vm.save_workbook(str(out))
    assert openpyxl.load_workbook(out).defined_names["Cols"].attr_text == "Data!#REF!"
