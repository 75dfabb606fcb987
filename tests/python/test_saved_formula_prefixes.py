"""A loaded formula is saved with the prefixes its file gave each name
("_xlfn.", "_xlws.", "_xlpm.", and "_xlop." before an optional parameter of
LAMBDA), whether or not the writer knows the name, and without one where the
file wrote none: after a plain load and save and after every edit that
rewrites its references. The model's text is without them, and a formula
entered here is spelt by the writer's list of newer functions."""
import re
import warnings
import zipfile
from xml.sax.saxutils import escape

import openpyxl
import pytest
import xlsxwriter
from openpyxl.worksheet.formula import ArrayFormula

import quarvid
from kept_fixtures import patch_part, read_part
from test_interop import needs_soffice, read_csv, soffice_convert

LAMBDA = "_xlfn.LAMBDA(_xlpm.a,_xlop.b,IF(_xlfn.ISOMITTED(_xlpm.b),_xlpm.a/2,_xlpm.a*_xlpm.b))"

# Each formula of C1:C12 as its file holds it, and as a save writes it after
# insert_rows(1, 2): the data they read (A20:A24) moves down two rows.
CASES = [
    ("_xlfn.ANCHORARRAY(A20)", "_xlfn.ANCHORARRAY(A22)"),
    ("_xlfn.SINGLE(A20:A22)", "_xlfn.SINGLE(A22:A24)"),
    ('_xlfn.DISPIMG("ID_1",1)', '_xlfn.DISPIMG("ID_1",1)'),
    ("_xlfn.ORG.OPENOFFICE.EASTERSUNDAY(2024)", "_xlfn.ORG.OPENOFFICE.EASTERSUNDAY(2024)"),
    ("_xlfn.ROUNDSIG(A20,2)", "_xlfn.ROUNDSIG(A22,2)"),
    ("_xlfn._xlws.PY(0,0,A20)", "_xlfn._xlws.PY(0,0,A22)"),
    ("_xlfn.COM.MICROSOFT.EXAMPLE(A20)", "_xlfn.COM.MICROSOFT.EXAMPLE(A22)"),
    (LAMBDA + "(A24)", LAMBDA + "(A26)"),
    ("_xlfn.XLOOKUP(3,A20:A24,A20:A24)", "_xlfn.XLOOKUP(3,A22:A26,A22:A26)"),  # on the writer's list
    ("IFS(A20>0,1)", "IFS(A22>0,1)"),  # written without the prefix the list gives
    ("SUM(A20:A22)+_xlfn.SINGLE(A21)", "SUM(A22:A24)+_xlfn.SINGLE(A23)"),
    ("_xlfn.LET(_xlpm.x,A20,_xlpm.x+_xlfn.ROUNDSIG(A21,1))", "_xlfn.LET(_xlpm.x,A22,_xlpm.x+_xlfn.ROUNDSIG(A23,1))"),
]
# D1:D3: one shared formula, its master in D1.
SHARED = [(f"_xlfn.ROUNDSIG(A{20 + i},1)", f"_xlfn.ROUNDSIG(A{22 + i},1)") for i in range(3)]
# Sheet "Other", A1:A2: formulas reading "Data".
OTHER = ["_xlfn.SINGLE(Data!A20:A22)", "IFS(Data!A20>0,1)+_xlfn.ROUNDSIG(Data!A21,1)"]
NAMES = {"Spill": "_xlfn.ANCHORARRAY(Data!$A$20)", "Pick": "_xlfn.SINGLE(Data!$A$20:$A$24)"}
CALCULATED = "_xlfn.SINGLE([@a])+_xlfn.XLOOKUP(1,[a],[b])+IFS(TRUE,1)"
CALCULATED_SAVED = CALCULATED.replace("[@a]", "[[#This Row],a]")  # as the file spells it


def build(path):
    """Data: keys 1..12 in B1:B12 beside the formulas, A20:A24 = 1..5, a table
    T with a calculated column on F1:H4; Other; the names."""
    wb = xlsxwriter.Workbook(str(path), {"use_future_functions": False})
    ws = wb.add_worksheet("Data")
    for i, (text, _) in enumerate(CASES):
        ws.write_number(i, 1, i + 1)
        ws.write_formula(i, 2, "=" + text, None, 0)
    for i, (text, _) in enumerate(SHARED):
        ws.write_formula(i, 3, "=" + text, None, 0)
    for i in range(5):
        ws.write_number(19 + i, 0, i + 1)
    ws.add_table("F1:H4", {"name": "T", "data": [[1, 2], [3, 4], [5, 6]],
                           "columns": [{"header": "a"}, {"header": "b"}, {"header": "c", "formula": "=" + CALCULATED}]})
    other = wb.add_worksheet("Other")
    for i, text in enumerate(OTHER):
        other.write_formula(i, 0, "=" + text, None, 0)
    for name, text in NAMES.items():
        wb.define_name(name, "=" + text)
    wb.close()

    def share(xml):
        xml = xml.replace(f"<f>{SHARED[0][0]}</f>", f'<f t="shared" ref="D1:D3" si="0">{SHARED[0][0]}</f>')
        for text, _ in SHARED[1:]:
            xml = xml.replace(f"<f>{text}</f>", '<f t="shared" si="0"/>')
        return xml
    patch_part(path, "xl/worksheets/sheet1.xml", share)


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "prefixes.xlsx"
    build(path)
    return path


def formulas(path, sheet="Data"):
    """{cell: formula text without its "="}, shared formulas expanded."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ws = openpyxl.load_workbook(path)[sheet]
    out = {}
    for row in ws.iter_rows():
        for cell in row:
            value = cell.value.text if isinstance(cell.value, ArrayFormula) else cell.value
            if isinstance(value, str) and value.startswith("="):
                out[cell.coordinate] = value[1:]
    return out


def saved(vm, tmp_path, name="out.xlsx"):
    vm.save_workbook(str(tmp_path / name))
    return tmp_path / name


def data_formulas(inserted=0):
    """The formulas of Data as the file holds them, or as a save writes them
    after insert_rows(1, inserted)."""
    pick = 1 if inserted else 0
    return {**{f"C{i + inserted}": texts[pick] for i, texts in enumerate(CASES, 1)},
            **{f"D{i + inserted}": texts[pick] for i, texts in enumerate(SHARED, 1)},
            **{f"H{row + inserted}": CALCULATED_SAVED for row in (2, 3, 4)}}  # the calculated column


def test_the_fixture_holds_the_prefixes_as_given(source):
    """Guards the table below: the file holds each text as written, D2:D3
    only through the shared formula."""
    assert formulas(source) == data_formulas()
    assert '<f t="shared" si="0"/>' in read_part(source, "xl/worksheets/sheet1.xml")


@pytest.mark.parametrize("inserted", [0, 2])
def test_a_save_writes_each_loaded_formula_as_its_file_had_it(source, tmp_path, inserted):
    vm = quarvid.load_workbook(str(source))
    if inserted:
        vm.insert_rows(1, inserted)
    assert formulas(saved(vm, tmp_path)) == data_formulas(inserted)


def test_the_model_reads_the_texts_without_prefixes(source):
    vm = quarvid.load_workbook(str(source))
    for row, text in ((1, "=ANCHORARRAY(A20)"), (8, "=" + LAMBDA.replace("_xlfn.", "").replace("_xlpm.", "") + "(A24)"),
                      (10, "=IFS(A20>0,1)")):
        vm.set_cell_formula(30, 1, f"=FORMULATEXT(C{row})")
        assert vm.get_cell(30, 1) == text


def spelling(text):
    """The formula's names as written, its references (and their sheets) left out."""
    return re.sub(r"(?:(?:'[^']*'|\w+)!)?(?:\$?[A-Z]{1,3}\$?\d+(?::\$?[A-Z]{1,3}\$?\d+)?|#REF!)", "R", text)


EDITS = {
    "delete_rows": lambda vm: vm.delete_rows(20, 1),
    "insert_cols": lambda vm: vm.insert_cols(1, 1),
    "delete_cols": lambda vm: vm.delete_cols(1, 1),
    "move_range": lambda vm: vm.move_range("A20:A24", rows=5, cols=4),
    "sort_range": lambda vm: vm.sort_range("B1:D12", 2, descending=True),
}


@pytest.mark.parametrize("edit", EDITS)
def test_every_edit_that_rewrites_a_formula_keeps_its_names_spelt(source, tmp_path, edit):
    """The references change (or, deleted, read #REF!) and the names stay
    spelt as the file had them, wherever the cell went."""
    before = formulas(source)
    vm = quarvid.load_workbook(str(source))
    EDITS[edit](vm)
    after = formulas(saved(vm, tmp_path))
    assert sorted(map(spelling, after.values())) == sorted(map(spelling, before.values()))
    assert sorted(after.values()) != sorted(before.values())  # the edit did rewrite them


def calculated_formulas(path):
    """The calculated-column formulas of every table part."""
    with zipfile.ZipFile(path) as z:
        return [text for name in sorted(z.namelist()) if name.startswith("xl/tables/")
                for text in re.findall(r"<calculatedColumnFormula>([^<]*)</calculatedColumnFormula>",
                                       z.read(name).decode())]


def test_a_renamed_sheet_and_a_copied_one_keep_the_spelling(source, tmp_path):
    """The copy's table is a new part, written from the model."""
    vm = quarvid.load_workbook(str(source))
    vm.rename_sheet("Data", "Data 2")
    vm.copy_sheet("Data 2", "Copy")
    path = saved(vm, tmp_path)
    assert formulas(path, "Other") == {f"A{i}": t.replace("Data!", "'Data 2'!") for i, t in enumerate(OTHER, 1)}
    assert formulas(path, "Copy") == formulas(path, "Data 2") == formulas(source)
    assert calculated_formulas(path) == [CALCULATED_SAVED] * 2


def test_defined_names_and_calculated_columns_keep_their_prefixes(source, tmp_path):
    vm = quarvid.load_workbook(str(source))
    plain = saved(vm, tmp_path, "plain.xlsx")
    vm.insert_rows(1, 2, sheet="Data")
    vm.rename_sheet("Data", "Moved")
    edited = saved(vm, tmp_path, "edited.xlsx")
    for path, names in ((plain, NAMES), (edited, {"Spill": "_xlfn.ANCHORARRAY(Moved!$A$22)",
                                                  "Pick": "_xlfn.SINGLE(Moved!$A$22:$A$26)"})):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            wb = openpyxl.load_workbook(path)
        assert {n: wb.defined_names[n].attr_text for n in NAMES} == names
        assert calculated_formulas(path) == [CALCULATED_SAVED]


ENTRIES = {
    "set_cell_formula": lambda vm, text: vm.set_cell_formula(10, 3, text),
    "batch": lambda vm, text: vm.set_cell_formula_batch({(10, 3): text}),
    "macro": lambda vm, text: vm.run(f'Sub M()\nRange("C10").Formula = "{text}"\nEnd Sub\n', "M"),
}


@pytest.mark.parametrize("entry", ENTRIES)
def test_a_formula_entered_over_a_loaded_one_is_spelt_by_the_list(source, tmp_path, entry):
    """C10 was read as "IFS(A20>0,1)" without a prefix: the same text entered
    is written as the writer spells it."""
    vm = quarvid.load_workbook(str(source))
    ENTRIES[entry](vm, "=IFS(A20>0,1)")
    assert formulas(saved(vm, tmp_path))["C10"] == "_xlfn.IFS(A20>0,1)"


@needs_soffice
def test_libreoffice_opens_the_saved_files_as_it_opens_their_sources(source, tmp_path):
    """LibreOffice's own function under "_xlfn." (in a workbook it wrote)
    and every prefixed name of the fixture: LibreOffice reads our save as
    it reads the source, and computes its function from ours, also after
    an insert."""
    fods = tmp_path / "lo.fods"
    fods.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
        ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
        ' xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.3"'
        ' office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>'
        '<table:table table:name="Sheet1"><table:table-row>'
        '<table:table-cell office:value-type="float" office:value="2024"/>'
        '<table:table-cell table:formula="of:=EASTERSUNDAY([.A1])"/></table:table-row></table:table>'
        '</office:spreadsheet></office:body></office:document>')
    written = soffice_convert([fods], "xlsx", tmp_path / "lo", tmp_path / "profile")["lo"]
    vm = quarvid.load_workbook(str(written))
    plain = saved(vm, tmp_path, "plain.xlsx")
    vm.insert_rows(1, 1)
    moved = saved(vm, tmp_path, "moved.xlsx")
    assert formulas(plain, "Sheet1") == formulas(written, "Sheet1") == {"B1": "_xlfn.ORG.OPENOFFICE.EASTERSUNDAY(A1)"}
    ours = saved(quarvid.load_workbook(str(source)), tmp_path, "ours.xlsx")
    fmt = "csv:Text - txt - csv (StarCalc):44,34,76,1"
    csv = soffice_convert([written, plain, moved, source, ours], fmt, tmp_path / "csv", tmp_path / "profile")
    assert read_csv(csv["plain"]) == read_csv(csv["lo"]) == [["2024", "03/31/24"]]
    assert read_csv(csv["moved"]) == [["", ""], ["2024", "03/31/24"]]
    # Column D aside: LibreOffice computes a shared formula as it loads it
    # (the source's D1:D3) and shows a plain one's stored value (ours).
    def without_d(rows):
        return [row[:3] + row[4:] for row in rows]
    assert without_d(read_csv(csv["ours"])) == without_d(read_csv(csv["prefixes"]))


# Prefixes pair with function and parameter names only. Sheet S1 holds each
# formula in column H (row by row) and a table Tbl on A1:B3 (columns "A" and
# "B"); the sheets SINGLE and S2 follow it. Each file text, and as a save
# writes it after an edit where it differs from the file's: the letters of
# whole columns, a span's sheets, a table's name and a text are no names,
# whatever names the formula binds or calls beside them.
PAIRED_EDITS = {
    "plain": lambda vm: None,
    "insert_cols": lambda vm: vm.insert_cols(1, 1, sheet="S1"),
    "delete_cols": lambda vm: vm.delete_cols(1, 1, sheet="S1"),
    "rename_sheet": lambda vm: vm.rename_sheet("SINGLE", "Zed"),
    "delete_sheet": lambda vm: vm.delete_sheet("SINGLE"),
}
COLUMN_H_AFTER = {"insert_cols": "I", "delete_cols": "G"}  # else H
PAIRED = [
    ("_xlfn.LET(_xlpm.B,1,SUM(B:B)+_xlpm.B)",
     {"insert_cols": "_xlfn.LET(_xlpm.B,1,SUM(C:C)+_xlpm.B)", "delete_cols": "_xlfn.LET(_xlpm.B,1,SUM(A:A)+_xlpm.B)"}),
    ("_xlfn.LAMBDA(_xlpm.b,SUM(A:A)+_xlpm.b)(1)",
     {"insert_cols": "_xlfn.LAMBDA(_xlpm.b,SUM(B:B)+_xlpm.b)(1)",
      "delete_cols": "_xlfn.LAMBDA(_xlpm.b,SUM(#REF!)+_xlpm.b)(1)"}),
    ("_xlfn.LET(_xlpm.B,1,SUM($B:$B,1:1,$3:$3)+_xlpm.B)",
     {"insert_cols": "_xlfn.LET(_xlpm.B,1,SUM($C:$C,1:1,$3:$3)+_xlpm.B)",
      "delete_cols": "_xlfn.LET(_xlpm.B,1,SUM($A:$A,1:1,$3:$3)+_xlpm.B)"}),
    ("SUM(SINGLE:S2!A1)+_xlfn.SINGLE(A5)",
     {"insert_cols": "SUM(SINGLE:S2!A1)+_xlfn.SINGLE(B5)", "delete_cols": "SUM(SINGLE:S2!A1)+_xlfn.SINGLE(#REF!)",
      "rename_sheet": "SUM('Zed:S2'!A1)+_xlfn.SINGLE(A5)", "delete_sheet": "SUM(#REF!)+_xlfn.SINGLE(A5)"}),
    ("SUM('SINGLE:S2'!A1)+_xlfn.SINGLE(A5)",
     {"insert_cols": "SUM('SINGLE:S2'!A1)+_xlfn.SINGLE(B5)",
      "delete_cols": "SUM('SINGLE:S2'!A1)+_xlfn.SINGLE(#REF!)",
      "rename_sheet": "SUM('Zed:S2'!A1)+_xlfn.SINGLE(A5)", "delete_sheet": "SUM(#REF!)+_xlfn.SINGLE(A5)"}),
    ("SINGLE!B1+_xlfn.SINGLE(A5)",
     {"insert_cols": "SINGLE!B1+_xlfn.SINGLE(B5)", "delete_cols": "SINGLE!B1+_xlfn.SINGLE(#REF!)",
      "rename_sheet": "Zed!B1+_xlfn.SINGLE(A5)", "delete_sheet": "#REF!+_xlfn.SINGLE(A5)"}),
    ('_xlfn.LET(_xlpm.B,"B:B",_xlpm.B&B1)',
     {"insert_cols": '_xlfn.LET(_xlpm.B,"B:B",_xlpm.B&C1)', "delete_cols": '_xlfn.LET(_xlpm.B,"B:B",_xlpm.B&A1)'}),
    ("_xlfn.LET(_xlpm.Tbl,1,SUM(Tbl[A])+_xlpm.Tbl)",
     {"delete_cols": "_xlfn.LET(_xlpm.Tbl,1,SUM(#REF!)+_xlpm.Tbl)"}),
    # The language reads "_xlpm.AB1" as a parameter and "AB1" as a cell.
    ("_xlfn.LET(_xlpm.AB1,1,_xlpm.AB1+AB1)",
     {"insert_cols": "_xlfn.LET(_xlpm.AB1,1,_xlpm.AB1+AC1)", "delete_cols": "_xlfn.LET(_xlpm.AB1,1,_xlpm.AB1+AA1)"}),
]
# Shared formulas from H20 and H21 rightwards: the master's text, with "{}"
# for the reference each cell reads, and those references after each edit.
PAIRED_SHARED = [
    ("_xlfn.LET(_xlpm.b,SUM({}),_xlpm.b*2)",
     {"plain": ["A:A", "B:B"], "insert_cols": ["B:B", "C:C"], "delete_cols": ["#REF!", "A:A"]}),
    ("SUM({})+_xlfn.SINGLE(_xlfn.LAMBDA(_xlpm.B,_xlpm.B)(1))",
     {"plain": ["A:A", "B:B", "C:C"], "insert_cols": ["B:B", "C:C", "D:D"], "delete_cols": ["#REF!", "A:A", "B:B"]}),
]


def build_paired(path):
    wb = xlsxwriter.Workbook(str(path), {"use_future_functions": False})
    ws = wb.add_worksheet("S1")
    ws.add_table("A1:B3", {"name": "Tbl", "data": [[1, 2], [3, 4]], "columns": [{"header": "A"}, {"header": "B"}]})
    ws.write_number(4, 0, 5)
    for row, (text, _) in enumerate(PAIRED):
        ws.write_formula(row, 7, "=" + text, None, 0)
    for row, (text, refs) in enumerate(PAIRED_SHARED, 19):
        for k, ref in enumerate(refs["plain"]):
            ws.write_formula(row, 7 + k, "=" + text.format(ref), None, 0)
    wb.add_worksheet("SINGLE").write_number(0, 1, 7)
    wb.add_worksheet("S2").write_number(0, 0, 1)
    wb.close()

    def plain_and_shared(xml):
        # Plain formulas (the writer makes some dynamic arrays), then each
        # row of PAIRED_SHARED one shared formula.
        xml = re.sub(r'<f t="array" ref="[A-Z]+\d+">', "<f>", xml).replace(' cm="1"', "")
        for si, (row, (text, refs)) in enumerate(zip((20, 21), PAIRED_SHARED)):
            last = "HIJ"[len(refs["plain"]) - 1]
            xml = xml.replace(f'<c r="H{row}"><f>{escape(text.format(refs["plain"][0]))}</f>',
                              f'<c r="H{row}"><f t="shared" ref="H{row}:{last}{row}" si="{si}">'
                              f'{escape(text.format(refs["plain"][0]))}</f>')
            for k, ref in enumerate(refs["plain"][1:], 1):
                xml = xml.replace(f'<f>{escape(text.format(ref))}</f>', f'<f t="shared" si="{si}"/>')
        return xml
    patch_part(path, "xl/worksheets/sheet1.xml", plain_and_shared)


def paired_expected(edit):
    """{cell: formula text} of S1 as a save after `edit` writes it."""
    column = COLUMN_H_AFTER.get(edit, "H")
    out = {f"{column}{row}": cases.get(edit, text) for row, (text, cases) in enumerate(PAIRED, 1)}
    for row, (text, refs) in enumerate(PAIRED_SHARED, 20):
        for k, ref in enumerate(refs.get(edit, refs["plain"])):
            out[f"{chr(ord(column) + k)}{row}"] = text.format(ref)
    return out


@pytest.fixture
def paired(tmp_path):
    path = tmp_path / "paired.xlsx"
    build_paired(path)
    return path


def test_the_paired_fixture_holds_its_texts_and_shares(paired):
    assert formulas(paired, "S1") == paired_expected("plain")
    sheet = read_part(paired, "xl/worksheets/sheet1.xml")
    assert sheet.count('<f t="shared" si="0"/>') == 1 and sheet.count('<f t="shared" si="1"/>') == 2
    assert 't="array"' not in sheet


@pytest.mark.parametrize("edit", PAIRED_EDITS)
def test_prefixes_pair_with_names_never_with_columns_sheets_or_tables(paired, tmp_path, edit):
    vm = quarvid.load_workbook(str(paired))
    PAIRED_EDITS[edit](vm)
    assert formulas(saved(vm, tmp_path), "S1") == paired_expected(edit)


def test_a_parameter_spelt_like_a_cell_stays_a_parameter(paired):
    """The model keeps the prefix that makes AB1 a name: the LET reads its
    parameter and the cell beside it."""
    vm = quarvid.load_workbook(str(paired))
    vm.set_cell(1, 28, 40)  # AB1
    vm.set_cell_formula(30, 1, "=FORMULATEXT(H9)")
    vm.set_cell_formula(31, 1, "=_xlfn.LET(_xlpm.AB1,1,_xlpm.AB1+AB1)")
    assert vm.get_cell(30, 1) == "=LET(_xlpm.AB1,1,_xlpm.AB1+AB1)"
    assert vm.get_cell(31, 1) == 41


@needs_soffice
def test_libreoffice_reads_every_save_of_the_paired_formulas_alike(paired, tmp_path):
    """LibreOffice opens each save and reads each formula of it as it reads
    the plain save's (as its value, or as its own error for a text it does
    not parse), and the plain save's as the source's; the shared rows
    aside, which it computes as it loads the source."""
    saves = []
    for edit, apply in PAIRED_EDITS.items():
        vm = quarvid.load_workbook(str(paired))
        apply(vm)
        saves.append(saved(vm, tmp_path, f"{edit}.xlsx"))
    csv = soffice_convert([paired, *saves], "csv:Text - txt - csv (StarCalc):44,34,76,1", tmp_path / "csv",
                          tmp_path / "profile")

    def cells(name):
        """What LibreOffice shows at the formulas of PAIRED, then of PAIRED_SHARED."""
        rows = read_csv(csv[name])
        column = ord(COLUMN_H_AFTER.get(name, "H")) - ord("A")
        at = [(row, 0) for row in range(1, len(PAIRED) + 1)]
        at += [(row, k) for row, (_, refs) in enumerate(PAIRED_SHARED, 20) for k in range(len(refs["plain"]))]
        return [rows[row - 1][column + k] for row, k in at]
    plain = cells("plain")
    assert all(plain) and "Err:509" in plain  # LibreOffice shows its own errors beside the values
    assert {edit: cells(edit) for edit in PAIRED_EDITS} == {edit: plain for edit in PAIRED_EDITS}
    assert cells("paired")[:len(PAIRED)] == plain[:len(PAIRED)]


# A LET or LAMBDA name spelt like a table (names ignore case) is no reference
# to it, and a table spelt like a function is no call: a rename or delete of
# the table changes its references only, and the calls and parameters beside
# them keep the prefixes their file gave them. Sheet T holds the tables Data
# and SINGLE, S1 the formulas (column H), each as its file holds it and as a
# save writes it after the tables' renames and after T's delete.
TABLE_EDITS = {
    "plain": lambda vm: None,
    "rename": lambda vm: (vm.edit_table("Data", sheet="T", display_name="Sales"),
                          vm.edit_table("SINGLE", sheet="T", display_name="Pick")),
    "delete_sheet": lambda vm: vm.delete_sheet("T"),
}
SPELT_LIKE_TABLES = [
    ("_xlfn.LET(_xlpm.data,Data[Qty],SUM(_xlpm.data))",
     {"rename": "_xlfn.LET(_xlpm.data,Sales[Qty],SUM(_xlpm.data))",
      "delete_sheet": "_xlfn.LET(_xlpm.data,#REF!,SUM(_xlpm.data))"}),
    ("_xlfn.LAMBDA(_xlpm.Data,SUM(_xlpm.Data))(Data)",
     {"rename": "_xlfn.LAMBDA(_xlpm.Data,SUM(_xlpm.Data))(Sales)",
      "delete_sheet": "_xlfn.LAMBDA(_xlpm.Data,SUM(_xlpm.Data))(#REF!)"}),
    # The LET's value reads the table, its result the name it binds.
    ("_xlfn.LET(_xlpm.Data,SUM(Data),_xlpm.Data/2)",
     {"rename": "_xlfn.LET(_xlpm.Data,SUM(Sales),_xlpm.Data/2)",
      "delete_sheet": "_xlfn.LET(_xlpm.Data,SUM(#REF!),_xlpm.Data/2)"}),
    ("SUM(SINGLE)+_xlfn.SINGLE(SINGLE[Qty])",
     {"rename": "SUM(Pick)+_xlfn.SINGLE(Pick[Qty])", "delete_sheet": "SUM(#REF!)+_xlfn.SINGLE(#REF!)"}),
]
# Entered here: the list spells it.
ENTERED_BESIDE_TABLES = ("=LET(data,ROWS(Data),data*2)",
                         {"plain": "_xlfn.LET(_xlpm.data,ROWS(Data),_xlpm.data*2)",
                          "rename": "_xlfn.LET(_xlpm.data,ROWS(Sales),_xlpm.data*2)",
                          "delete_sheet": "_xlfn.LET(_xlpm.data,ROWS(#REF!),_xlpm.data*2)"})


@pytest.fixture
def spelt_like_tables(tmp_path):
    path = tmp_path / "tables.xlsx"
    wb = xlsxwriter.Workbook(str(path), {"use_future_functions": False})
    ws = wb.add_worksheet("S1")
    for row, (text, _) in enumerate(SPELT_LIKE_TABLES):
        ws.write_formula(row, 7, "=" + text, None, 0)
    tables = wb.add_worksheet("T")
    for name, ref in (("Data", "A1:A3"), ("SINGLE", "C1:C3")):
        tables.add_table(ref, {"name": name, "data": [[1], [2]], "columns": [{"header": "Qty"}]})
    wb.close()
    patch_part(path, "xl/worksheets/sheet1.xml",
               lambda xml: re.sub(r'<f t="array" ref="[A-Z]+\d+">', "<f>", xml).replace(' cm="1"', ""))
    return path


@pytest.mark.parametrize("edit", TABLE_EDITS)
def test_an_edit_of_a_table_leaves_the_names_spelt_like_it(spelt_like_tables, tmp_path, edit):
    assert formulas(spelt_like_tables, "S1") == {f"H{row}": text for row, (text, _) in enumerate(SPELT_LIKE_TABLES, 1)}
    vm = quarvid.load_workbook(str(spelt_like_tables))
    vm.set_cell_formula(len(SPELT_LIKE_TABLES) + 1, 8, ENTERED_BESIDE_TABLES[0])
    TABLE_EDITS[edit](vm)
    expected = {f"H{row}": cases.get(edit, text) for row, (text, cases) in enumerate(SPELT_LIKE_TABLES, 1)}
    expected[f"H{len(SPELT_LIKE_TABLES) + 1}"] = ENTERED_BESIDE_TABLES[1][edit]
    assert formulas(saved(vm, tmp_path), "S1") == expected
