"""Filter criteria read from a file: kept whole through edits of other columns,
and re-applied as the application applied them.

The fixtures are written by openpyxl and patched where the criterion under
test is spelled as applications write it, with the rows the application hid."""

import re
import zipfile

import openpyxl
import pytest
from openpyxl.worksheet.table import Table

import quarvid
from test_interop import needs_soffice, soffice_convert

# Data rows 2..6; the amounts' average is 48, so an above-average filter on B
# hides rows 2 and 5.
ROWS = [["region", "amount"], ["North", 10], ["South", 50], ["North", 70], ["East", 20], ["South", 90]]
BELOW_AVERAGE = [2, 5]


def build(path, filter_columns, hidden=(), table=False, rows=ROWS):
    """A1:B6 with a sheet filter (or a table "T") whose autoFilter holds
    `filter_columns` as written, and the rows `hidden` hidden."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for row in rows:
        ws.append(row)
    if table:
        ws.add_table(Table(displayName="T", ref="A1:B6"))
    else:
        ws.auto_filter.ref = "A1:B6"
    raw = path.with_suffix(".raw.xlsx")
    wb.save(raw)
    part = "xl/tables/table1.xml" if table else "xl/worksheets/sheet1.xml"
    with zipfile.ZipFile(raw) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename).decode()
            if item.filename == "xl/worksheets/sheet1.xml":
                for r in hidden:
                    data = data.replace(f'<row r="{r}"', f'<row r="{r}" hidden="1"', 1)
            if item.filename == part:
                data, n = re.subn(r'<autoFilter ref="A1:B6"\s*/>',
                                  f'<autoFilter ref="A1:B6">{filter_columns}</autoFilter>', data)
                assert n == 1, data
            zout.writestr(item, data)
    return path


def saved_filter_columns(path, table=False):
    """The filterColumn elements of the saved sheet filter (or table filter)."""
    with zipfile.ZipFile(path) as z:
        xml = z.read("xl/tables/table1.xml" if table else "xl/worksheets/sheet1.xml").decode()
    auto_filter = re.search(r"<autoFilter\b[^>]*?(?:/>|>.*?</autoFilter>)", xml, re.S).group(0)
    return re.findall(r"<filterColumn\b[^>]*?(?:/>|>.*?</filterColumn>)", auto_filter, re.S)


def filter_columns(vm, table):
    return vm.tables()[0]["autofilter_columns"] if table else vm.autofilter()["columns"]


def set_values(vm, table, col, values):
    if table:
        vm.set_table_equality_filter(vm.tables()[0]["display_name"], col, values)
    else:
        vm.set_equality_filter(col, values)


def clear(vm, table, col):
    if table:
        vm.clear_table_filter_column(vm.tables()[0]["display_name"], col)
    else:
        vm.clear_filter_column(col)


# ---- criteria the model does not evaluate --------------------------------------

KEPT = [
    ("dynamicFilter", '<dynamicFilter type="aboveAverage"/>'),
    ("colorFilter", '<colorFilter dxfId="0"/>'),
    ("iconFilter", '<iconFilter iconSet="3Arrows" iconId="2"/>'),
    # Date groups of another calendar name other days than the 1900 system's.
    ("filters", '<filters calendarType="japan"><dateGroupItem year="6" month="1" dateTimeGrouping="month"/></filters>'),
    ("filters", "<filters/>"),
]


@pytest.mark.parametrize("table", [False, True], ids=["sheet", "table"])
@pytest.mark.parametrize("element, criterion", KEPT, ids=[k[1][:24] for k in KEPT])
def test_a_criterion_the_model_does_not_evaluate_is_kept_with_its_rows(tmp_path, table, element, criterion):
    path = build(tmp_path / "kept.xlsx", f'<filterColumn colId="1">{criterion}</filterColumn>', BELOW_AVERAGE, table)
    vm = quarvid.load_workbook(str(path))
    assert filter_columns(vm, table) == [{"col_offset": 1, "type": "other", "element": element, "xml": criterion}]
    # Each edit of column A re-applies the filter: rows the kept criterion
    # hid at load stay hidden, the others follow column A alone.
    for edit, hidden in [
        (lambda: set_values(vm, table, 0, ["North"]), [2, 3, 5, 6]),
        (lambda: clear(vm, table, 0), BELOW_AVERAGE),  # rows 3 and 6 come back, 2 and 5 do not
        (lambda: set_values(vm, table, 0, ["North", "South", "East"]), BELOW_AVERAGE),
    ]:
        edit()
        assert vm.hidden_rows() == hidden
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert saved_filter_columns(out, table) == [
        f'<filterColumn colId="1">{criterion}</filterColumn>',
        '<filterColumn colId="0"><filters><filter val="North"/><filter val="South"/><filter val="East"/></filters>'
        "</filterColumn>"]
    openpyxl.load_workbook(out)
    again = quarvid.load_workbook(str(out))
    assert filter_columns(again, table)[0]["xml"] == criterion
    assert again.hidden_rows() == BELOW_AVERAGE
    # Clearing the kept criterion itself shows its rows.
    clear(vm, table, 1)
    assert vm.hidden_rows() == []


@pytest.mark.parametrize("table", [False, True], ids=["sheet", "table"])
def test_kept_rows_follow_row_edits_and_a_kept_column_follows_column_edits(tmp_path, table):
    path = build(tmp_path / "kept.xlsx", '<filterColumn colId="1"><dynamicFilter type="aboveAverage"/></filterColumn>',
                 BELOW_AVERAGE, table)
    vm = quarvid.load_workbook(str(path))
    vm.insert_rows(4)  # inside the filter: row 5 moves to 6
    vm.delete_rows(2)  # row 2 goes with its cells
    assert vm.hidden_rows() == [5]
    set_values(vm, table, 0, ["North", "South", "East", ""])
    assert vm.hidden_rows() == [5]
    vm.insert_cols(2)  # the kept column moves from offset 1 to 2 of the wider filter
    assert [(c["col_offset"], c["type"]) for c in filter_columns(vm, table)] == [(2, "other"), (0, "values")]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert saved_filter_columns(out, table)[0 if not table else -1] == \
        '<filterColumn colId="2"><dynamicFilter type="aboveAverage"/></filterColumn>'
    set_values(vm, table, 0, ["North"])
    assert vm.hidden_rows() == [2, 3, 5, 6]


@pytest.mark.parametrize("table", [False, True], ids=["sheet", "table"])
def test_a_deleted_criterion_column_leaves_the_rows_a_kept_criterion_hid(tmp_path, table):
    path = build(tmp_path / "kept.xlsx", '<filterColumn colId="1"><dynamicFilter type="aboveAverage"/></filterColumn>',
                 BELOW_AVERAGE, table)
    vm = quarvid.load_workbook(str(path))
    vm.set_row_hidden(8)  # outside the filter
    set_values(vm, table, 0, ["North"])
    assert vm.hidden_rows() == [2, 3, 5, 6, 8]
    if table:
        vm.edit_table("T", remove_columns=["region"])
    else:
        vm.delete_cols(1)
    assert vm.hidden_rows() == [2, 5, 8]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert quarvid.load_workbook(str(out)).hidden_rows() == [2, 5, 8]


X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"


@pytest.mark.parametrize("prefix, uri, query_table, kept", [
    # The copy's part is made from the source's, which binds the prefix.
    ("x14", X14, False, True),
    ("y", "urn:example:other", False, True),
    # A table with a part of its own (a query table's), which a copy cannot
    # share: the copy's part is written anew, declaring the prefixes writers
    # know; one no writer knows cannot be declared again, and the column goes.
    ("x14", X14, True, True),
    ("y", "urn:example:other", True, False),
])
def test_a_copied_table_declares_what_its_kept_criterion_uses(tmp_path, prefix, uri, query_table, kept):
    """A kept criterion whose extension uses a prefix the source table bound
    on its root: the copy's table still parses."""
    column = (f'<filterColumn colId="1"><dynamicFilter type="aboveAverage"/><extLst><ext uri="{{0}}">'
              f'<{prefix}:note a="1"/></ext></extLst></filterColumn>')
    path = build(tmp_path / "src.xlsx", column, BELOW_AVERAGE, table=True)
    src = tmp_path / "bound.xlsx"
    with zipfile.ZipFile(path) as zin, zipfile.ZipFile(src, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "xl/tables/table1.xml":
                data = data.replace(b"<table ", f'<table xmlns:{prefix}="{uri}" '.encode(), 1)
            zout.writestr(item, data)
        if query_table:
            zout.writestr("xl/tables/_rels/table1.xml.rels",
                          '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                          '<Relationship Id="rId1" Target="../queryTables/queryTable1.xml" Type="http://schemas.'
                          'openxmlformats.org/officeDocument/2006/relationships/queryTable"/></Relationships>')
            zout.writestr("xl/queryTables/queryTable1.xml",
                          '<queryTable xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                          'name="q" connectionId="1"/>')
    vm = quarvid.load_workbook(str(src))
    vm.copy_sheet(vm.active_sheet(), "Copy")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    copy = openpyxl.load_workbook(out)["Copy"]
    table = next(iter(copy.tables.values()))
    assert [c.colId for c in table.autoFilter.filterColumn] == ([1] if kept else [])
    assert filter_columns(quarvid.load_workbook(str(out), sheet="Copy"), True) == (
        [{"col_offset": 1, "type": "other", "element": "dynamicFilter", "xml": column[column.index(">") + 1:-15]}]
        if kept else [])


def test_a_column_without_criterion_keeps_its_button_flags_and_hides_nothing(tmp_path):
    path = build(tmp_path / "buttons.xlsx", '<filterColumn colId="1" hiddenButton="1"/>', [3])
    vm = quarvid.load_workbook(str(path))
    assert vm.autofilter()["columns"] == [{"col_offset": 1, "type": "other", "element": None, "xml": ""}]
    vm.set_equality_filter(0, ["North"])
    assert vm.hidden_rows() == [3, 5, 6]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert saved_filter_columns(out)[0] == '<filterColumn colId="1" hiddenButton="1"/>'


# ---- criteria read whole -------------------------------------------------------

# 45306 is 15 January 2024, 45400 18 April 2024, 45000 15 March 2023.
DATED = [["region", "when"], ["North", 45306], [None, 45400], ["South", 45306], ["East", 45000], ["South", None]]
JANUARY = {"year": 2024, "month": 1, "day": None, "hour": None, "minute": None, "second": None, "grouping": "month"}
APRIL = dict(JANUARY, month=4)


def item(group):
    return f'<dateGroupItem year="2024" month="{group["month"]}" dateTimeGrouping="month"/>'


WHOLE = [
    # North or blank
    ('<filterColumn colId="0"><filters blank="1"><filter val="North"/></filters></filterColumn>',
     {"col_offset": 0, "type": "values", "values": ["North"], "blank": True}, [4, 5, 6]),
    # the text 45000 or a day of January 2024
    (f'<filterColumn colId="1"><filters><filter val="45000"/>{item(JANUARY)}</filters></filterColumn>',
     {"col_offset": 1, "type": "values", "values": ["45000"], "groups": [JANUARY]}, [3, 6]),
    # blank or a day of April 2024
    (f'<filterColumn colId="1"><filters blank="1">{item(APRIL)}</filters></filterColumn>',
     {"col_offset": 1, "type": "values", "values": [], "blank": True, "groups": [APRIL]}, [2, 4, 5]),
]


@pytest.mark.parametrize("table", [False, True], ids=["sheet", "table"])
@pytest.mark.parametrize("column, shown, hidden", WHOLE, ids=["values+blank", "values+dates", "blank+dates"])
def test_a_criterion_is_read_and_applied_whole(tmp_path, table, column, shown, hidden):
    vm = quarvid.load_workbook(str(build(tmp_path / "whole.xlsx", column, hidden, table, DATED)))
    assert filter_columns(vm, table) == [shown]
    # A criterion on the other column that every row passes changes nothing.
    other = 1 - shown["col_offset"]
    if table:
        vm.set_table_custom_filter("T", other, "greaterThanOrEqual", "0", and_=False, operator2="lessThan",
                                   value2="0")
    else:
        vm.set_custom_filter(other, "greaterThanOrEqual", "0", and_=False, operator2="lessThan", value2="0")
    assert vm.hidden_rows() == hidden
    clear(vm, table, other)
    assert vm.hidden_rows() == hidden
    # A copied sheet's filter is written from the model: the whole criterion again.
    vm.copy_sheet(vm.active_sheet(), "Copy")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    openpyxl.load_workbook(out)
    again = quarvid.load_workbook(str(out), sheet="Copy")
    assert filter_columns(again, table) == [shown]
    clear(again, table, other)
    assert again.hidden_rows() == hidden


@needs_soffice
def test_libreoffice_reads_the_filters_written(tmp_path):
    """Filters a save wrote from the model (a kept criterion moved by a column
    insert, a whole criterion on a copied sheet, a date group naming only its
    year) open in LibreOffice with their ranges."""
    saved = []
    for table in (False, True):
        vm = quarvid.load_workbook(str(build(tmp_path / f"k{table}.xlsx", '<filterColumn colId="1"><dynamicFilter '
                                             'type="aboveAverage"/></filterColumn>', BELOW_AVERAGE, table)))
        vm.insert_cols(2)
        set_values(vm, table, 0, ["North"])
        saved.append((vm, tmp_path / f"kept{int(table)}.xlsx"))
        vm = quarvid.load_workbook(str(build(tmp_path / f"w{table}.xlsx", WHOLE[0][0], WHOLE[0][2], table, DATED)))
        vm.copy_sheet(vm.active_sheet(), "Copy")
        saved.append((vm, tmp_path / f"whole{int(table)}.xlsx"))
    vm = quarvid.Vm()
    vm.rename_sheet("sheet1", "Data")
    vm.set_range("A1:B4", [["when", "n"], [45306, 1], [45400, 2], [45000, 3]])
    vm.add_autofilter("A1:B4")
    vm.set_date_group_filter(0, year=2024)
    saved.append((vm, tmp_path / "year.xlsx"))
    for vm, path in saved:
        vm.save_workbook(str(path))
    converted = soffice_convert([path for _, path in saved], "xlsx", tmp_path / "lo", tmp_path / "profile")

    def filters(path):
        return {ws.title: (ws.auto_filter.ref, sorted(t.ref for t in ws.tables.values()))
                for ws in openpyxl.load_workbook(path)}

    for _, path in saved:
        assert filters(converted[path.stem]) == filters(path), path.name
