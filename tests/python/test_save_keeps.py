"""A load and a save keep what the file had and the model does not edit:
row heights and column widths with or without their custom flags, row and
column outlines, rich text of cells nobody wrote, workbook protection and
settings, and the worksheet elements carried as written with the parts they
point at. What holds positions follows structural edits."""
import posixpath
import re
import zipfile

import openpyxl
import pytest
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

import quarvid
from corpus import corpus_files
from kept_fixtures import (CUSTOM_VIEWS, FILE_SHARING, NS, WORKBOOK_PROTECTION, cell_runs, column_attributes,
                           default_font_book, flag, layout_book, ole_object_book, openpyxl_protected_book, part_tree,
                           patch_part, protected_book, read_part, rich_book, row_attributes, tab_view,
                           tabbed_book, unheld_view, without_custom_flags, zero_height_book)
from test_interop import needs_soffice, soffice_convert
from test_save import check_package


def saved(vm, path):
    vm.save_workbook(str(path))
    check_package(path)
    return path


def load_and_save(src, out, edit=None):
    vm = quarvid.load_workbook(str(src))
    if edit:
        edit(vm)
    return vm, saved(vm, out)


# ---- sizes ---------------------------------------------------------------------

@pytest.mark.parametrize("custom", [True, False], ids=["custom flags", "no flags"])
def test_sizes_come_back_with_their_flags_as_read(tmp_path, custom):
    src = tmp_path / "src.xlsx"
    layout_book(src)
    if not custom:
        without_custom_flags(src)
    vm, out = load_and_save(src, tmp_path / "out.xlsx")
    assert (vm.row_height(1), vm.column_width(1)) == (36, 30)
    row, col = row_attributes(out)[1], column_attributes(out)[1]
    assert (row["ht"], col["width"]) == ("36", "30")
    assert (flag(row, "customHeight"), flag(col, "customWidth")) == (custom, custom)
    back = quarvid.load_workbook(str(out))
    assert (back.row_height(1), back.column_width(1)) == (36, 30)
    sheet = openpyxl.load_workbook(out)["Data"]
    assert (sheet.row_dimensions[1].height, sheet.column_dimensions["A"].width) == (36, 30)


@pytest.mark.parametrize("row, expected", [
    ('<row r="1" ht="36">', 36),
    ('<row r="1" ht="36" customHeight="false">', 36),
    ('<row r="1" ht="36" customHeight="true">', 36),
    # The sheet's default height, as some producers write on every row, says nothing.
    ('<row r="1" ht="15" customHeight="false">', None),
    ('<row r="1" ht="15" customHeight="1">', 15),
    ('<row r="1" ht="abc">', None),
])
def test_a_row_height_is_read_whatever_its_flag_says(tmp_path, row, expected):
    src = tmp_path / "src.xlsx"
    layout_book(src)
    patch_part(src, "xl/worksheets/sheet1.xml", lambda t: re.sub(r'<row r="1"[^>]*>', row, t))
    vm, out = load_and_save(src, tmp_path / "out.xlsx")
    assert vm.row_height(1) == expected
    assert quarvid.load_workbook(str(out)).row_height(1) == expected


def test_sizes_and_their_flags_follow_row_and_column_edits(tmp_path):
    src = tmp_path / "src.xlsx"
    layout_book(src)
    without_custom_flags(src)

    def edit(vm):
        vm.insert_rows(1, 2)
        vm.insert_cols(1)

    vm, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    assert (vm.row_height(3), vm.column_width(2)) == (36, 30)
    row, col = row_attributes(out)[3], column_attributes(out)[2]
    assert (row["ht"], flag(row, "customHeight"), col["width"], flag(col, "customWidth")) == ("36", False, "30", False)
    assert 1 not in column_attributes(out)


@pytest.mark.parametrize("edit, fitted", [
    (None, {1: "30", 5: "12"}),
    (lambda vm: vm.insert_cols(1), {2: "30", 6: "12"}),
    (lambda vm: vm.insert_cols(3, 2), {1: "30", 7: "12"}),
    (lambda vm: vm.delete_cols(1), {4: "12"}),
    (lambda vm: vm.delete_cols(2, 3), {1: "30", 2: "12"}),
])
def test_a_best_fit_width_keeps_its_mark_through_column_edits(tmp_path, edit, fitted):
    """bestFit (the width was fitted to the content) is kept as read, per
    column, and goes with its width where a column edit takes it."""
    src = tmp_path / "src.xlsx"
    layout_book(src)
    patch_part(src, "xl/worksheets/sheet1.xml", lambda t: t.replace(
        'width="30"', 'width="30" bestFit="1"').replace("</cols>", '<col min="5" max="5" width="12" bestFit="true"/></cols>'))
    _, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    columns = column_attributes(out)
    assert {c: a["width"] for c, a in columns.items() if flag(a, "bestFit")} == fitted
    assert quarvid.load_workbook(str(out)).column_width(next(iter(fitted))) == float(fitted[next(iter(fitted))])


# ---- outlines ------------------------------------------------------------------

def outline_rows(path):
    """{row: (level, collapsed)} of the rows that carry either."""
    out = {}
    for r, attrs in row_attributes(path).items():
        level, collapsed = int(attrs.get("outlineLevel", "0")), flag(attrs, "collapsed")
        if level or collapsed:
            out[r] = (level, collapsed)
    return out


def outline_depths(path):
    fmt = re.search(r"<sheetFormatPr[^>]*>", read_part(path, "xl/worksheets/sheet1.xml")).group(0)
    depth = lambda name: int((re.search(name + r'="(\d+)"', fmt) or [0, "0"])[1])
    return depth("outlineLevelRow"), depth("outlineLevelCol")


GROUPS = {2: (1, False), 3: (2, False), 4: (1, False), 6: (1, False), 7: (0, True)}


@pytest.mark.parametrize("edit, rows, depths", [
    (None, GROUPS, (2, 1)),
    # Inserted before a group, the group moves; inside one, it widens: at the
    # deeper row, the new row joins the outer group only.
    (lambda vm: vm.insert_rows(2, 2), {4: (1, False), 5: (2, False), 6: (1, False), 8: (1, False),
                                       9: (0, True)}, (2, 1)),
    (lambda vm: vm.insert_rows(3), {2: (1, False), 3: (1, False), 4: (2, False), 5: (1, False), 7: (1, False),
                                    8: (0, True)}, (2, 1)),
    (lambda vm: vm.insert_rows(7), {2: (1, False), 3: (2, False), 4: (1, False), 6: (1, False),
                                    8: (0, True)}, (2, 1)),
    # Deleting the level-2 row leaves one level: the sheet's depth follows.
    (lambda vm: vm.delete_rows(3), {2: (1, False), 3: (1, False), 5: (1, False), 6: (0, True)}, (1, 1)),
    (lambda vm: vm.delete_rows(2, 6), {}, (0, 1)),
    # A sort moves values, not rows: outlines stay, as hidden rows do.
    (lambda vm: vm.sort_range("A1:A8", 1, descending=True), GROUPS, (2, 1)),
    (lambda vm: vm.move_range("A1:A8", 0, 2), GROUPS, (2, 1)),
])
def test_row_outlines_are_kept_and_follow_edits(tmp_path, edit, rows, depths):
    src = tmp_path / "src.xlsx"
    layout_book(src)
    vm, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    assert outline_rows(out) == rows
    assert outline_depths(out) == depths
    hidden = [r for r, attrs in row_attributes(out).items() if flag(attrs, "hidden")]
    assert hidden == vm.hidden_rows()
    sheet = openpyxl.load_workbook(out)["Data"]
    assert {r: sheet.row_dimensions[r].outline_level for r in rows} == {r: lv for r, (lv, _) in rows.items()}


@pytest.mark.parametrize("edit, levels", [
    (None, {2: "1", 3: "1"}),
    (lambda vm: vm.insert_cols(3), {2: "1", 3: "1", 4: "1"}),  # inside the group: it widens
    (lambda vm: vm.insert_cols(2), {3: "1", 4: "1"}),  # at its start: it moves
    (lambda vm: vm.delete_cols(2, 2), {}),
])
def test_column_outlines_follow_column_edits(tmp_path, edit, levels):
    src = tmp_path / "src.xlsx"
    layout_book(src)
    _, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    got = {c: a["outlineLevel"] for c, a in column_attributes(out).items() if "outlineLevel" in a}
    assert got == levels
    assert outline_depths(out)[1] == (1 if levels else 0)


def test_a_copied_sheet_keeps_its_outlines_with_their_depth(tmp_path):
    src = tmp_path / "src.xlsx"
    layout_book(src)
    _, out = load_and_save(src, tmp_path / "out.xlsx", lambda vm: vm.copy_sheet("Data", "Copy"))
    copy = openpyxl.load_workbook(out)["Copy"]
    assert (copy.sheet_format.outlineLevelRow, copy.sheet_format.outlineLevelCol) == (2, 1)
    assert [copy.row_dimensions[r].outline_level for r in range(1, 9)] == [0, 1, 2, 1, 0, 1, 0, 0]
    assert copy.row_dimensions[1].height == 36


# ---- rows hidden unless listed (zeroHeight) -----------------------------------

def format_pr(path, part="xl/worksheets/sheet1.xml"):
    element = part_tree(path, part).find("m:sheetFormatPr", NS)
    return {} if element is None else dict(element.attrib)


def listed_rows(path, part="xl/worksheets/sheet1.xml"):
    """(shown, hidden): the rows a part lists, apart by their hidden mark."""
    rows = row_attributes(path, part)
    return ([r for r, a in rows.items() if not flag(a, "hidden")], [r for r, a in rows.items() if flag(a, "hidden")])


def test_rows_hidden_unless_listed_keep_their_visibility_through_a_save(tmp_path):
    """Under zeroHeight every row the part does not list is hidden: the rows
    listed empty are what shows them, so a save lists them again. Hidden
    rows are told up to the last row listed."""
    src = tmp_path / "src.xlsx"
    zero_height_book(src)
    vm, out = load_and_save(src, tmp_path / "out.xlsx")
    assert vm.hidden_rows() == [4, 6, 7]
    assert flag(format_pr(out), "zeroHeight")
    assert listed_rows(out) == ([1, 2, 3, 5, 8], [7])
    assert quarvid.load_workbook(str(out)).hidden_rows() == [4, 6, 7]


@pytest.mark.parametrize("edit, hidden, shown", [
    # Rows inserted among shown rows show; the hidden ones move down.
    (lambda vm: vm.insert_rows(2), [5, 7, 8], [1, 2, 3, 4, 6, 9]),
    (lambda vm: vm.delete_rows(1, 2), [2, 4, 5], [1, 3, 6]),
    # Showing a row lists it; one past the last listed row is listed too,
    # the rows between it and the last listed one staying hidden.
    (lambda vm: vm.set_row_hidden(4, False), [6, 7], [1, 2, 3, 4, 5, 8]),
    (lambda vm: vm.set_row_hidden(7, False), [4, 6], [1, 2, 3, 5, 7, 8]),
    (lambda vm: vm.set_row_hidden(11, False), [4, 6, 7, 9, 10], [1, 2, 3, 5, 8, 11]),
    # Hiding a listed empty row leaves it out; one past the listed rows is
    # hidden already.
    (lambda vm: vm.set_row_hidden(5), [4, 5, 6, 7], [1, 2, 3, 8]),
    (lambda vm: vm.set_row_hidden(30), [4, 6, 7], [1, 2, 3, 5, 8]),
    # A value written past the listed rows stays hidden, listed as hidden.
    (lambda vm: vm.set_cell(10, 1, "x"), [4, 6, 7, 9, 10], [1, 2, 3, 5, 8]),
    # So does a style given there: the save lists its row, hidden.
    *[(edit, [4, 6, 7, 9, 10], [1, 2, 3, 5, 8]) for edit in (
        lambda vm: vm.set_row_style(10, font={"bold": True}), lambda vm: vm.set_style("B10", font={"bold": True}),
        lambda vm: vm.set_number_format("B10", "0.00"), lambda vm: vm.copy_style("A1", "B10"))],
    # Rows a delete brings in at the sheet's end are hidden like the rest.
    (lambda vm: vm.delete_rows(9, 1_048_560), [4, 6, 7], [1, 2, 3, 5, 8]),
], ids=["insert", "delete", "show hidden", "show hidden with value", "show past the list", "hide",
        "hide past the list", "value past the list", "row style past the list", "cell style past the list",
        "number format past the list", "copied style past the list", "delete to the end"])
def test_rows_hidden_unless_listed_follow_edits(tmp_path, edit, hidden, shown):
    src = tmp_path / "src.xlsx"
    zero_height_book(src)
    vm, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    assert vm.hidden_rows() == hidden
    assert listed_rows(out)[0] == shown
    assert quarvid.load_workbook(str(out)).hidden_rows() == hidden
    sheet = openpyxl.load_workbook(out)["Data"]
    assert sheet.sheet_format.zeroHeight
    assert [r for r in shown if sheet.row_dimensions[r].hidden] == []


def test_a_copy_of_a_sheet_with_rows_hidden_unless_listed_says_so(tmp_path):
    src = tmp_path / "src.xlsx"
    zero_height_book(src)
    vm, out = load_and_save(src, tmp_path / "out.xlsx", lambda vm: vm.copy_sheet("Data", "Copy"))
    assert vm.hidden_rows("Copy") == [4, 6, 7]
    part = "xl/worksheets/sheet2.xml"
    assert flag(format_pr(out, part), "zeroHeight") and float(format_pr(out, part)["defaultRowHeight"]) == 15
    assert listed_rows(out, part) == ([1, 2, 3, 5, 8], [7])


# ---- the default row height --------------------------------------------------------

@pytest.mark.parametrize("font, size, height", [
    ("Arial", 10, "12.75"), ("Calibri", 11, "15"), ("Arial", 12, "15"), ("Liberation Sans", 10, "12.75"),
    ("Calibri", 14, "18.75"),
])
def test_an_added_sheet_format_states_the_default_fonts_row_height(tmp_path, font, size, height):
    """A sheet without sheetFormatPr gets one for its outline depth: its
    defaultRowHeight (which the element must have) is the height a row of
    the workbook's default font has, not always 15."""
    src = tmp_path / "src.xlsx"
    default_font_book(src, font, size)
    assert "sheetFormatPr" not in read_part(src, "xl/worksheets/sheet1.xml")
    _, out = load_and_save(src, tmp_path / "out.xlsx")
    assert format_pr(out) == {"defaultRowHeight": height, "outlineLevelRow": "1"}


@needs_soffice
def test_libreoffice_shows_default_rows_at_the_height_it_shows_in_the_source(tmp_path):
    src = tmp_path / "src" / "arial.xlsx"
    src.parent.mkdir()
    default_font_book(src)
    out = tmp_path / "ours" / "arial.xlsx"
    out.parent.mkdir()
    quarvid.load_workbook(str(src)).save_workbook(str(out))
    theirs = soffice_convert([src], "xlsx", tmp_path / "lo_src", tmp_path / "profile")["arial"]
    ours = soffice_convert([out], "xlsx", tmp_path / "lo_ours", tmp_path / "profile")["arial"]
    heights = lambda path: [float(row_attributes(path)[r]["ht"]) for r in range(1, 7)]
    # LibreOffice keeps twips: its 12.8 is the application's 12.75.
    assert heights(ours) == pytest.approx(heights(theirs), abs=0.06)


# ---- the active tab and the first tab shown ----------------------------------------

def tab_indices(path):
    view = part_tree(path, "xl/workbook.xml").find("m:bookViews/m:workbookView", NS)
    return int(view.get("activeTab", "0")), int(view.get("firstSheet", "0"))


@pytest.mark.parametrize("edit, indices", [
    (None, (1, 3)),
    (lambda vm: vm.delete_sheet("S0"), (0, 2)),
    (lambda vm: vm.delete_sheet("S2"), (1, 2)),
    (lambda vm: vm.move_sheet("S3", 0), (2, 0)),
    (lambda vm: vm.move_sheet("S0", 5), (0, 2)),
    (lambda vm: vm.set_sheet("New", 0), (2, 4)),
], ids=["plain", "delete before both", "delete between", "move the first shown", "move past both",
        "new sheet in front"])
def test_the_active_and_first_tabs_follow_their_sheets(tmp_path, edit, indices):
    """S0 to S5, S1 active and S3 the first tab shown: each index follows its
    sheet through deletes and moves, and the first tab shown is kept as read
    however it lies to the active one."""
    src = tmp_path / "src.xlsx"
    tabbed_book(src, "S1", "S3", chart_sheet=False)
    _, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    assert tab_indices(out) == indices
    assert tab_view(out)["views"] == [("S1", "S3")]


@pytest.mark.parametrize("active, first, edit, names, view", [
    # A chart sheet active: a plain save keeps it active and selected, and
    # the first tab shown past it.
    ("C", "S4", None, ["S0", "S1", "S2", "C", "S3", "S4", "S5"], ("C", "S4")),
    ("C", "S4", lambda vm: vm.delete_sheet("S0"), ["S1", "S2", "C", "S3", "S4", "S5"], ("C", "S4")),
    # The chart sheet stays after the sheet it followed.
    ("S5", "S3", lambda vm: vm.delete_sheet("S1"), ["S0", "S2", "C", "S3", "S4", "S5"], ("S5", "S3")),
    ("S5", "C", lambda vm: vm.move_sheet("S5", 0), ["S5", "S0", "S1", "S2", "C", "S3", "S4"], ("S5", "C")),
    # A first tab whose sheet went: the next tab the source had.
    ("S1", "S3", lambda vm: vm.delete_sheet("S3"), ["S0", "S1", "S2", "C", "S4", "S5"], ("S1", "S4")),
    ("S1", "S2", lambda vm: vm.delete_sheet("S2"), ["S0", "S1", "C", "S3", "S4", "S5"], ("S1", "C")),
], ids=["chart active", "chart active, delete", "chart kept in place", "move in front", "first deleted",
        "first deleted before the chart"])
def test_chart_sheets_count_in_the_tab_bar(tmp_path, active, first, edit, names, view):
    src = tmp_path / "src.xlsx"
    tabbed_book(src, active, first)
    _, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    tabs = tab_view(out)
    assert (tabs["names"], tabs["views"]) == (names, [view])
    assert tabs["selected"] == tab_view(src)["selected"]
    back = openpyxl.load_workbook(out)
    assert back.sheetnames == names and back.active.title == view[0]


MACRO_SHEET = ("application/vnd.ms-excel.macrosheet+xml",
               "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet")


def with_names_scoped_to_chart_and_macro_sheets(path):
    """tabbed_book's package with the macro sheet M last, and names scoped to
    the chart sheet C (tab 3) and to M (tab 7)."""
    with zipfile.ZipFile(path) as z:
        entries = {n: z.read(n).decode() for n in z.namelist()}
    entries["xl/macrosheets/sheet1.xml"] = f'<macrosheet xmlns="{NS["m"]}"><sheetData/></macrosheet>'
    entries["[Content_Types].xml"] = entries["[Content_Types].xml"].replace(
        "</Types>", f'<Override PartName="/xl/macrosheets/sheet1.xml" ContentType="{MACRO_SHEET[0]}"/></Types>')
    entries["xl/_rels/workbook.xml.rels"] = entries["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>", f'<Relationship Id="rIdM" Type="{MACRO_SHEET[1]}" Target="macrosheets/sheet1.xml"/>'
                            "</Relationships>")
    names = ('<definedNames><definedName name="InChart" localSheetId="3">S0!$A$1:$A$3</definedName>'
             '<definedName name="InMacro" localSheetId="7">S0!$A$2</definedName>'
             '<definedName name="InS4" localSheetId="5">S4!$B$2</definedName></definedNames>')
    entries["xl/workbook.xml"] = entries["xl/workbook.xml"].replace(
        "</sheets>", '<sheet name="M" sheetId="99" r:id="rIdM"/></sheets>' + names)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in entries.items():
            z.writestr(name, text)


def scoped_names(path):
    """{name: (the tab it is scoped to, its text)} as a package writes them."""
    root = part_tree(path, "xl/workbook.xml")
    tabs = [sheet.get("name") for sheet in root.iterfind("m:sheets/m:sheet", NS)]
    return {n.get("name"): (tabs[int(n.get("localSheetId"))], n.text)
            for n in root.iterfind("m:definedNames/m:definedName", NS)}


@pytest.mark.parametrize("edit, texts", [
    (None, ("S0!$A$1:$A$3", "S0!$A$2")),
    (lambda vm: vm.delete_sheet("S2"), ("S0!$A$1:$A$3", "S0!$A$2")),
    (lambda vm: vm.move_sheet("S5", 0), ("S0!$A$1:$A$3", "S0!$A$2")),
    (lambda vm: vm.rename_sheet("S0", "Z"), ("Z!$A$1:$A$3", "Z!$A$2")),
    (lambda vm: vm.insert_rows(1, 1, sheet="S0"), ("S0!$A$2:$A$4", "S0!$A$3")),
], ids=["plain", "delete before the chart sheet", "move in front", "rename", "insert rows"])
def test_names_scoped_to_chart_and_macro_sheets_stay_with_them(tmp_path, edit, texts):
    """A name scoped to a sheet the model does not hold is kept with that
    sheet, its scope the sheet's place in the tab bar now and its text
    following the edits; defined_names() tells it as the save writes it."""
    src = tmp_path / "src.xlsm"
    tabbed_book(src, "S1", "S3")
    with_names_scoped_to_chart_and_macro_sheets(src)
    vm, out = load_and_save(src, tmp_path / "out.xlsm", edit)
    expected = {"InChart": ("C", texts[0]), "InMacro": ("M", texts[1])}
    assert {k: v for k, v in scoped_names(out).items() if k != "InS4"} == expected
    assert scoped_names(out)["InS4"][0] == "S4"
    assert vm.defined_names() == quarvid.load_workbook(str(out)).defined_names()
    assert {k: vm.defined_names()[k] for k in expected} == {k: text for k, (_, text) in expected.items()}


def test_a_name_scoped_to_a_sheet_without_a_part_goes_with_it(tmp_path):
    """A sheet listed with a relationship id that names no part is no sheet
    a save keeps, and a name scoped to it goes too: defined_names() says so
    before the save as after it."""
    src = tmp_path / "src.xlsm"
    tabbed_book(src, "S1", "S3")
    with_names_scoped_to_chart_and_macro_sheets(src)
    with zipfile.ZipFile(src) as z:
        entries = {n: z.read(n).decode() for n in z.namelist()}
    entries["xl/workbook.xml"] = entries["xl/workbook.xml"].replace(
        "</sheets>", '<sheet name="Ghost" sheetId="98" r:id="rIdGhost"/></sheets>').replace(
        "</definedNames>", '<definedName name="InGhost" localSheetId="8">S0!$A$3</definedName></definedNames>')
    with zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in entries.items():
            z.writestr(name, text)
    vm, out = load_and_save(src, tmp_path / "out.xlsm", None)
    assert "InGhost" not in scoped_names(out)
    assert vm.defined_names() == quarvid.load_workbook(str(out)).defined_names()
    assert {"InChart", "InMacro"} <= vm.defined_names().keys()


@pytest.mark.parametrize("edit, error", [
    (lambda vm: vm.set_sheet("c"), ValueError),
    (lambda vm: vm.rename_sheet("S0", "M"), ValueError),
    (lambda vm: vm.copy_sheet("S0", "C"), ValueError),
    (lambda vm: vm.run('Sub Go()\nWorksheets("m").Range("A1").Value = 1\nEnd Sub', "Go"), RuntimeError),
    (lambda vm: vm.run('Sub Go()\nWith Worksheets("C")\n.Range("A1").Value = 1\nEnd With\nEnd Sub', "Go"), RuntimeError),
], ids=["set_sheet", "rename_sheet", "copy_sheet", "macro write", "macro With"])
def test_a_new_sheet_cannot_take_the_name_of_a_chart_or_macro_sheet(tmp_path, edit, error):
    """The chart and macro sheets the model does not hold stay in the saved
    tab bar: a worksheet of the same name would make two sheets of one name,
    which applications refuse."""
    src = tmp_path / "src.xlsm"
    tabbed_book(src, "S1", "S3")
    with_names_scoped_to_chart_and_macro_sheets(src)
    vm = quarvid.load_workbook(str(src))
    with pytest.raises(error, match=r"^Sheet '(c|C|M|m)' already exists as a chart, macro or dialog sheet"):
        edit(vm)
    assert vm.sheet_names() == ["s0", "s1", "s2", "s3", "s4", "s5"]
    out = saved(vm, tmp_path / "out.xlsm")
    assert tab_view(out)["names"] == ["S0", "S1", "S2", "C", "S3", "S4", "S5", "M"]


@needs_soffice
def test_a_name_scoped_to_no_sheet_is_saved_as_the_workbooks(tmp_path):
    """A localSheetId past the sheet list (or not a whole number) makes
    LibreOffice refuse the file: the save writes such a name as the
    workbook's, as defined_names() tells it, and leaves out one whose name
    the workbook has already."""
    src = tmp_path / "src.xlsx"
    tabbed_book(src, "S1", "S3", chart_sheet=False)
    names = ('<definedNames><definedName name="Past" localSheetId="6">S0!$A$1</definedName>'
             '<definedName name="Negative" localSheetId="-1">S0!$A$2</definedName>'
             '<definedName name="Text" localSheetId="x">S0!$A$3</definedName>'
             '<definedName name="Kept">S1!$A$1</definedName>'
             '<definedName name="KEPT" localSheetId="99">S2!$A$1</definedName>'
             '<definedName name="Local" localSheetId="5">S5!$A$1</definedName></definedNames>')
    patch_part(src, "xl/workbook.xml", lambda t: t.replace("</sheets>", "</sheets>" + names))
    vm, out = load_and_save(src, tmp_path / "out.xlsx", lambda vm: vm.rename_sheet("S0", "Z"))
    root = part_tree(out, "xl/workbook.xml")
    assert [(n.get("name"), n.get("localSheetId"), n.text) for n in root.iterfind("m:definedNames/m:definedName", NS)] \
        == [("Past", None, "Z!$A$1"), ("Negative", None, "Z!$A$2"), ("Text", None, "Z!$A$3"),
            ("Kept", None, "S1!$A$1"), ("Local", "5", "S5!$A$1")]
    assert vm.defined_names() == quarvid.load_workbook(str(out)).defined_names()
    converted = soffice_convert([out], "csv", tmp_path / "lo", tmp_path / "profile")
    assert converted["out"].exists()


# ---- workbook protection and settings ---------------------------------------------

def workbook_children(path):
    """The local names of the workbook element's children, in order."""
    return [child.tag.rsplit("}", 1)[-1] for child in part_tree(path, "xl/workbook.xml")]


@pytest.mark.parametrize("edit, views_kept", [
    (None, True),
    # A custom view names the sheet it shows by id: gone with a deleted sheet.
    (lambda vm: vm.delete_sheet("Other"), False),
    (lambda vm: vm.rename_sheet("Data", "Renamed"), True),
    (lambda vm: vm.move_sheet("Other", 0), True),
], ids=["plain", "sheet deleted", "sheet renamed", "sheet moved"])
def test_workbook_protection_and_settings_are_kept_as_written(tmp_path, edit, views_kept):
    src = tmp_path / "src.xlsx"
    protected_book(src)
    _, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    workbook = read_part(out, "xl/workbook.xml")
    assert WORKBOOK_PROTECTION in workbook and FILE_SHARING in workbook
    order = workbook_children(out)
    assert order[:order.index("sheets")] == ["fileVersion", "fileSharing", "workbookPr", "workbookProtection",
                                             "bookViews"]
    assert (CUSTOM_VIEWS in workbook) == views_kept
    assert order[order.index("sheets"):] == ["sheets", "calcPr"] + (["customWorkbookViews"] if views_kept else [])
    wb = openpyxl.load_workbook(out)
    assert wb.security.lockStructure


def test_a_legacy_workbook_password_is_kept(tmp_path):
    src = tmp_path / "src.xlsx"
    openpyxl_protected_book(src)
    protection = re.search(r"<workbookProtection[^>]*>", read_part(src, "xl/workbook.xml")).group(0)
    _, out = load_and_save(src, tmp_path / "out.xlsx")
    assert protection in read_part(out, "xl/workbook.xml")
    assert openpyxl.load_workbook(out).security.workbookPassword == openpyxl.load_workbook(src).security.workbookPassword


# ---- carried sheet elements ---------------------------------------------------------

def sheet_element(path, name, part="xl/worksheets/sheet1.xml"):
    found = re.search(rf"<{name}\b[^>]*(?<!/)>.*?</{name}>|<{name}\b[^>]*/>", read_part(path, part), re.S)
    return found.group(0) if found else None


def linked_target(path, element, part="xl/worksheets/sheet1.xml"):
    """The part the r:id of `element` in the sheet part leads to, or None."""
    text = sheet_element(path, element, part)
    if text is None:
        return None
    rid = re.search(r'r:id="([^"]+)"', text).group(1)
    folder, _, base = part.rpartition("/")
    rels = read_part(path, f"{folder}/_rels/{base}.rels")
    target = re.search(rf'<Relationship [^>]*Id="{rid}"[^>]*Target="([^"]+)"', rels) or re.search(
        rf'<Relationship [^>]*Target="([^"]+)"[^>]*Id="{rid}"', rels)
    return posixpath.normpath(posixpath.join(folder, target.group(1)))


def test_carried_sheet_elements_are_kept_as_written_with_the_parts_they_point_at(tmp_path):
    src = tmp_path / "src.xlsx"
    protected_book(src)
    _, out = load_and_save(src, tmp_path / "out.xlsx")
    for name in ("sheetProtection", "protectedRanges", "ignoredErrors", "legacyDrawingHF", "picture"):
        assert sheet_element(out, name) == sheet_element(src, name), name
    with zipfile.ZipFile(src) as zs, zipfile.ZipFile(out) as zo:
        for name in ("legacyDrawingHF", "picture"):
            target = linked_target(out, name)
            assert target == linked_target(src, name)
            assert zo.read(target) == zs.read(target)
    children = [c.tag.rsplit("}", 1)[-1] for c in part_tree(out, "xl/worksheets/sheet1.xml")]
    assert children[children.index("sheetData"):] == [
        "sheetData", "sheetProtection", "protectedRanges", "pageMargins", "headerFooter", "ignoredErrors",
        "legacyDrawingHF", "picture"]
    sheet = openpyxl.load_workbook(out)["Data"]
    assert sheet.protection.sheet


@pytest.mark.parametrize("edit, ranges, errors", [
    (lambda vm: vm.insert_rows(3, 2), ["B2:B6 D7", "F1"], ["A2:A11", "C5"]),
    (lambda vm: vm.insert_cols(1), ["C2:C4 E5", "G1"], ["B2:B9", "D3"]),
    # A range whose cells went goes alone; an ignored error likewise.
    (lambda vm: vm.delete_cols(2, 1), ["C5", "E1"], ["A2:A9", "B3"]),
    (lambda vm: vm.delete_cols(3, 1), ["B2:B4 C5", "E1"], ["A2:A9"]),
    (lambda vm: vm.delete_rows(1, 9), None, None),
    # A sort takes an ignored error with its cells; a protected range stays on its range.
    (lambda vm: vm.sort_range("A2:C9", 1, descending=True), ["B2:B4 D5", "F1"], ["A2:A9", "C8"]),
    (lambda vm: vm.move_range("C3", 2, 0), ["B2:B4 D5", "F1"], ["A2:A9", "C5"]),
])
def test_areas_of_carried_elements_follow_structural_edits(tmp_path, edit, ranges, errors):
    src = tmp_path / "src.xlsx"
    protected_book(src)
    _, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    sqrefs = lambda name: (re.findall(r'sqref="([^"]+)"', sheet_element(out, name))
                           if sheet_element(out, name) else None)
    assert sqrefs("protectedRanges") == ranges
    assert sqrefs("ignoredErrors") == errors
    # The pictures stay, whatever the edit did to the cells.
    assert linked_target(out, "picture") == linked_target(src, "picture")
    assert linked_target(out, "legacyDrawingHF") == linked_target(src, "legacyDrawingHF")


def test_a_deleted_sheet_takes_its_pictures_along(tmp_path):
    src = tmp_path / "src.xlsx"
    protected_book(src)
    _, out = load_and_save(src, tmp_path / "out.xlsx", lambda vm: vm.delete_sheet("Data"))
    with zipfile.ZipFile(out) as z:
        assert not [n for n in z.namelist() if n.startswith(("xl/media/", "xl/drawings/"))]


@pytest.mark.parametrize("edit, kept", [
    (None, True),
    # A sort moves no object: it stays.
    (lambda vm: vm.sort_range("A1:A4", 1, descending=True), True),
    # Objects are not moved with rows: one goes once the rows move, and so
    # does the data only it points at; the picture the header shows stays.
    (lambda vm: vm.insert_rows(1), False),
    (lambda vm: vm.delete_cols(3), False),
])
def test_an_object_that_goes_takes_the_parts_only_it_points_at(tmp_path, edit, kept):
    src = tmp_path / "src.xlsx"
    image = ole_object_book(src)
    _, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    names = zipfile.ZipFile(out).namelist()
    assert ("xl/embeddings/object1.bin" in names) == kept
    assert ("object1.bin" in read_part(out, "xl/worksheets/_rels/sheet1.xml.rels")) == kept
    assert (sheet_element(out, "oleObjects") is not None) == kept
    assert image in names and linked_target(out, "legacyDrawingHF") == linked_target(src, "legacyDrawingHF")


# ---- rich text --------------------------------------------------------------------

RICH = ["bold", " and ", "red"]


@pytest.mark.parametrize("edit, runs", [
    (None, {"A1": RICH, "A2": [], "A3": ["x", "y"], "A4": []}),
    # A written cell gets plain text, whatever it writes.
    (lambda vm: vm.set_cell(1, 1, "bold and red"), {"A1": [], "A2": [], "A3": ["x", "y"]}),
    (lambda vm: vm.set_range("A3:A3", [["xy"]]), {"A1": RICH, "A3": []}),
    # A cell that moves unchanged takes its runs along.
    (lambda vm: vm.move_range("A1:A3", 0, 2), {"C1": RICH, "C2": [], "C3": ["x", "y"], "A1": None}),
    (lambda vm: vm.insert_rows(1, 2), {"A3": RICH, "A5": ["x", "y"]}),
    (lambda vm: vm.sort_range("A1:A4", 1), {"A1": RICH, "A2": [], "A3": [], "A4": ["x", "y"]}),
    (lambda vm: vm.delete_rows(1), {"A1": [], "A2": ["x", "y"]}),
    # A formula's text result is plain, though it is the same text.
    (lambda vm: vm.set_cell_formula(1, 2, "=A1"), {"A1": RICH, "B1": []}),
    # So is a macro's write of the text it read; its paste takes the runs along.
    (lambda vm: vm.run('Sub M()\nRange("B1").Value = Range("A1").Value\nDim v\nv = Range("A3").Value\n'
                       'Cells(3, 2).Value = v\nRange("C1:C2").Value = v\nRange("A1").Copy\nRange("D1").PasteSpecial\n'
                       'End Sub', "M"),
     {"A1": RICH, "B1": [], "B3": [], "C1": [], "C2": [], "D1": RICH}),
])
def test_rich_text_is_kept_for_cells_nobody_wrote(tmp_path, edit, runs):
    src = tmp_path / "src.xlsx"
    rich_book(src)
    vm, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    assert {ref: cell_runs(out, ref) for ref in runs} == runs
    back = quarvid.load_workbook(str(out))
    assert back.get_sheet("data") == vm.get_sheet("data")
    wb = openpyxl.load_workbook(out, rich_text=True)
    for ref, expected in runs.items():
        if expected:
            assert [getattr(block, "text", block) for block in wb["Data"][ref].value] == expected


def test_a_copied_sheet_keeps_the_runs_of_its_cells(tmp_path):
    src = tmp_path / "src.xlsx"
    rich_book(src)
    vm, out = load_and_save(src, tmp_path / "out.xlsx", lambda vm: vm.copy_sheet("Data", "Copy"))
    copy_part = "xl/worksheets/sheet2.xml"
    assert (cell_runs(out, "A1", copy_part), cell_runs(out, "A3", copy_part)) == (RICH, ["x", "y"])
    # One item serves both sheets' cells.
    assert read_part(out, "xl/sharedStrings.xml").count("<r>") == 5


# ---- every file keeps it all -------------------------------------------------------

QUIET_1904 = ".*uses the 1904 date system"


def layout_without_flags(path):
    layout_book(path)
    without_custom_flags(path)


def chart_sheet_active_book(path):
    tabbed_book(path, "C", "S4")


FIXTURES = [layout_book, layout_without_flags, rich_book, protected_book, openpyxl_protected_book, zero_height_book,
            chart_sheet_active_book]


@pytest.fixture(scope="module")
def every_file(tmp_path_factory):
    """The corpus when present, and always the fixtures built here."""
    folder = tmp_path_factory.mktemp("built")
    built = []
    for build in FIXTURES:
        path = folder / f"{build.__name__}.xlsx"
        build(path)
        built.append(path)
    return corpus_files() + built


@pytest.mark.filterwarnings(f"ignore:{QUIET_1904}:RuntimeWarning")
def test_no_file_loses_what_the_model_does_not_hold(every_file, tmp_path):
    lost = []
    for src in every_file:
        out = tmp_path / src.name
        quarvid.load_workbook(str(src)).save_workbook(str(out))
        before, after = unheld_view(src), unheld_view(out)
        for name, sheet in after["sheets"].items():
            # The outline depths the sheet declares are those of its levels.
            deepest = lambda spans: max((shape[2] for shape in spans.values()), default=0)
            assert sheet.pop("depths") == (deepest(sheet["rows"]), deepest(sheet["cols"])), (src.name, name)
        for sheet in before["sheets"].values():
            sheet.pop("depths")
        if after != before:
            lost.append(src.name)
    assert lost == []


def test_saved_fixtures_open_in_openpyxl(every_file, tmp_path):
    for src in every_file[-len(FIXTURES):]:
        out = tmp_path / src.name
        quarvid.load_workbook(str(src)).save_workbook(str(out))
        check_package(out)
        saved, original = openpyxl.load_workbook(out, rich_text=True), openpyxl.load_workbook(src, rich_text=True)
        assert saved.sheetnames == original.sheetnames
        lock = lambda wb: wb.security.lockStructure if wb.security else None
        assert lock(saved) == lock(original), src.name
        for ws in saved.worksheets:
            theirs = original[ws.title]
            assert ws.protection.sheet == theirs.protection.sheet, src.name
            assert {r: (d.height, d.outline_level) for r, d in ws.row_dimensions.items() if d.height or d.outline_level} \
                == {r: (d.height, d.outline_level) for r, d in theirs.row_dimensions.items()
                    if d.height or d.outline_level}, src.name
            for row in ws.iter_rows():
                for cell in row:
                    assert str(cell.value) == str(theirs[cell.coordinate].value), (src.name, cell.coordinate)


# ---- LibreOffice sees the same -----------------------------------------------------------

def libreoffice_view(path):
    """What LibreOffice made of a workbook it opened and wrote again, by
    sheet part: rows and columns (heights, widths, outline levels, collapsed
    and hidden marks), the sheet's protection and protected ranges, the runs
    of its texts. (LibreOffice leaves a workbook's structure lock out of what
    it writes, whoever wrote the file it opened: openpyxl reads that one.)"""
    with zipfile.ZipFile(path) as z:
        names = [n for n in z.namelist() if re.fullmatch(r"xl/worksheets/sheet\d+\.xml", n)]
    view = {}
    for part in sorted(names):
        tree = part_tree(path, part)
        protection = tree.find("m:sheetProtection", NS)
        cells = [c.get("r") for c in tree.iterfind(".//m:c", NS) if c.get("t") == "s"]
        view[part] = {
            "rows": row_attributes(path, part),
            "cols": column_attributes(path, part),
            "protection": None if protection is None else dict(protection.attrib),
            "ranges": [(r.get("name"), r.get("sqref")) for r in tree.iterfind("m:protectedRanges/m:protectedRange", NS)],
            "runs": {ref: cell_runs(path, ref, part) for ref in cells},
        }
    return view


@needs_soffice
def test_libreoffice_opens_the_saved_fixtures_as_it_opens_their_sources(tmp_path):
    sources, saved = [], []
    for build in FIXTURES:
        src = tmp_path / "src" / f"{build.__name__}.xlsx"
        src.parent.mkdir(exist_ok=True)
        build(src)
        sources.append(src)
        out = tmp_path / "ours" / src.name
        out.parent.mkdir(exist_ok=True)
        saved.append(out)
        quarvid.load_workbook(str(src)).save_workbook(str(out))
    theirs = soffice_convert(sources, "xlsx", tmp_path / "lo_src", tmp_path / "profile")
    ours = soffice_convert(saved, "xlsx", tmp_path / "lo_ours", tmp_path / "profile")
    for src in sources:
        expected, got = libreoffice_view(theirs[src.stem]), libreoffice_view(ours[src.stem])
        assert got == expected, src.name
    # What the fixtures hold reached LibreOffice at all.
    first = "xl/worksheets/sheet1.xml"
    layout = libreoffice_view(ours["layout_without_flags"])[first]
    assert float(layout["rows"][1]["ht"]) == 36 and float(layout["cols"][1]["width"]) == pytest.approx(30, abs=1)
    assert [layout["rows"][r].get("outlineLevel") for r in (2, 3, 4)] == ["1", "2", "1"]
    protected = libreoffice_view(ours["protected_book"])[first]
    assert flag(protected["protection"], "sheet") and [n for n, _ in protected["ranges"]] == ["Inputs", "Total"]
    assert libreoffice_view(ours["rich_book"])[first]["runs"]["A1"] == RICH


# ---- line breaks in texts an edit rewrites ------------------------------------

def crlf_refs_book(path):
    """S: A1:A3 numbered; a formula, a name scoped to S, one of the
    workbook's, a rule and a validation each reading A2 and A3 across a line
    break, which the parts write CR LF, as applications write one."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for r in range(1, 4):
        ws.cell(r, 1, r)
    ws["B1"] = "=SUM(A2,\nA3)"
    ws.defined_names["Local"] = DefinedName("Local", attr_text="SUM(S!$A$2,\nS!$A$3)")
    wb.defined_names["Book"] = DefinedName("Book", attr_text="SUM(S!$A$2,\nS!$A$3)")
    ws.conditional_formatting.add("C1:C3", FormulaRule(formula=["SUM($A$2,\n$A$3)>0"],
                                                       fill=PatternFill("solid", fgColor="FFFF0000")))
    validation = DataValidation(type="custom", formula1="SUM($A$2,\n$A$3)>0")
    ws.add_data_validation(validation)
    validation.add("D1")
    wb.save(path)
    crlf = lambda text: re.sub(r"(<(?:definedName|f|formula|formula1)\b[^>]*>)([^<]*)",
                               lambda m: m[1] + m[2].replace("\n", "\r\n"), text)
    patch_part(path, "xl/workbook.xml", crlf)
    patch_part(path, "xl/worksheets/sheet1.xml", crlf)


def crlf_sum(first, prefix="", dollar="$"):
    return f"SUM({prefix}{dollar}A{dollar}{first},\n{prefix}{dollar}A{dollar}{first + 1})"


# (edit, the sheet the texts end on, its formula's cell, the workbook's name, the first row they read).
CRLF_EDITS = [
    ("rows inserted", lambda vm: vm.insert_rows(1, 1, "S"), "S", "B2", crlf_sum(3, "S!"), 3),
    ("renamed", lambda vm: vm.rename_sheet("S", "T"), "T", "B1", crlf_sum(2, "T!"), 2),
    ("copy's rows inserted", lambda vm: vm.copy_sheet("S", "C") or vm.insert_rows(1, 1, "C"), "C", "B2",
     crlf_sum(2, "S!"), 3),
]


@pytest.mark.parametrize("what, edit, sheet, cell, book, row", CRLF_EDITS, ids=[c[0] for c in CRLF_EDITS])
def test_a_rewritten_text_keeps_its_line_break_as_loaded(tmp_path, what, edit, sheet, cell, book, row):
    """Each text reads as its source did, the line break LF and not CR LF,
    wherever the edit rewrote it in the part it came from."""
    src = tmp_path / "src.xlsx"
    crlf_refs_book(src)
    _, out = load_and_save(src, tmp_path / "out.xlsx", edit)
    wb = openpyxl.load_workbook(out)
    ws = wb[sheet]
    got = {"book": wb.defined_names["Book"].attr_text, "local": ws.defined_names["Local"].attr_text,
           "cell": ws[cell].value, "rule": [r.formula[0] for cf in ws.conditional_formatting for r in cf.rules],
           "validation": [v.formula1 for v in ws.data_validations.dataValidation]}
    assert got == {"book": book, "local": crlf_sum(row, f"{sheet}!"), "cell": "=" + crlf_sum(row, dollar=""),
                   "rule": [crlf_sum(row) + ">0"], "validation": [crlf_sum(row) + ">0"]}


def test_small_parts_are_carried_byte_for_byte(tmp_path):
    # Parts of a few dozen bytes, around the size where a string outgrows its
    # inline room: a 19-byte part was once saved with 11 NUL bytes after it.
    base = tmp_path / "base.xlsx"
    book = openpyxl.Workbook()
    book.active["A1"] = 1
    book.save(base)
    texts = {f"customXml/item{n}.xml": ("<a>" + "x" * (n - 7) + "</a>").encode() for n in (15, 16, 19, 23, 29, 30, 31)}
    src = tmp_path / "small_parts.xlsx"
    with zipfile.ZipFile(base) as zin, zipfile.ZipFile(src, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == "[Content_Types].xml":
                overrides = "".join(f'<Override PartName="/{name}" ContentType="application/xml"/>' for name in texts)
                data = data.replace(b"</Types>", overrides.encode() + b"</Types>")
            zout.writestr(info, data)
        for name, text in texts.items():
            zout.writestr(name, text, zipfile.ZIP_STORED if len(text) % 2 else zipfile.ZIP_DEFLATED)
    out = saved(quarvid.load_workbook(str(src)), tmp_path / "out.xlsx")
    with zipfile.ZipFile(out) as z:
        assert {name: z.read(name) for name in texts} == texts
