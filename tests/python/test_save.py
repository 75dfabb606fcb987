"""Vm.save_workbook: the format chosen by extension, the package written, the
source package carried over from the snapshot taken at load, and failures."""
import datetime
import errno
import math
import os
import pathlib
import posixpath
import re
import warnings
import zipfile
from xml.etree import ElementTree

import openpyxl
from openpyxl.worksheet.table import Table
import pytest

import quarvid

REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


# ---- package checks shared with the interoperability tests ----------------

def _rels_part(name):
    folder, _, base = name.rpartition("/")
    return f"{folder}/_rels/{base}.rels" if folder else f"_rels/{base}.rels"


def _resolve(folder, target):
    if target.startswith("/"):
        path = target[1:]
    else:
        path = folder + target
    parts = []
    for seg in path.split("/"):
        if seg in ("", "."):
            continue
        if seg == "..":
            if parts:
                parts.pop()
        else:
            parts.append(seg)
    return "/".join(parts)


def _relationships(text):
    out = []
    for m in re.finditer(r"<(?:\w+:)?Relationship\b([^>]*)>", text):
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', m.group(1)))
        out.append(attrs)
    return out


def check_package(path):
    """The package rules every saved OOXML file keeps; returns the archive's names."""
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        assert len(names) == len(set(names)), "duplicate entry"
        for info in infos:
            assert info.date_time == (1980, 1, 1, 0, 0, 0), info.filename
            assert info.compress_type == zipfile.ZIP_DEFLATED, info.filename
        assert z.testzip() is None
        types = z.read("[Content_Types].xml").decode()
        defaults = dict(re.findall(r'<Default Extension="([^"]+)" ContentType="([^"]+)"', types))
        overrides = re.findall(r'<Override PartName="([^"]+)"', types)
        assert len(overrides) == len(set(overrides)), "duplicate override"
        for o in overrides:
            assert o[1:] in names, f"override of a missing part {o}"
        for name in names:
            if name == "[Content_Types].xml":
                continue
            ext = name.rsplit(".", 1)[-1]
            assert "/" + name in overrides or ext in defaults, f"no content type for {name}"
        for name in names:
            if not name.endswith(".rels"):
                continue
            folder = name[: name.rfind("_rels/")] if "_rels/" in name else ""
            rels = _relationships(z.read(name).decode())
            ids = [r.get("Id") for r in rels]
            assert len(ids) == len(set(ids)), f"duplicate id in {name}"
            for r in rels:
                if r.get("TargetMode") == "External" or r["Target"].startswith("#"):
                    continue
                target = _resolve(folder, r["Target"])
                assert target in names, f"{name}: {r['Target']} does not exist"
        # every r:id of an XML part resolves in that part's relationships
        for name in names:
            if not name.endswith(".xml") or name.startswith("[") or "_rels/" in name:
                continue
            text = z.read(name).decode("utf-8", "replace")
            used = set(re.findall(r'\br:(?:id|embed|link|pict)="([^"]+)"', text))
            if not used:
                continue
            rels_name = _rels_part(name)
            assert rels_name in names, f"{name} refers to relationships but has no {rels_name}"
            ids = {r.get("Id") for r in _relationships(z.read(rels_name).decode())}
            assert used <= ids, f"{name}: unresolved {used - ids}"
        return names


def model_of(vm):
    """What a saved and re-loaded workbook must hold again."""
    out = {"order": vm.sheet_names()}
    for s in vm.sheet_names():
        rows, cols = min(vm.max_row(s) or 0, 2000), min(vm.max_column(s) or 0, 200)
        out[s] = {
            "heights": [vm.row_height(r, s) for r in range(1, rows + 2)],
            "widths": [vm.column_width(c, s) for c in range(1, cols + 2)],
            "cells": vm.get_sheet(s),
            "merges": vm.merged_cells(s),
            "state": vm.sheet_state(s),
            "hidden_rows": vm.hidden_rows(s),
            "hidden_cols": vm.hidden_columns(s),
            "validations": vm.data_validations(s),
            "autofilter": vm.autofilter(s),
            # a column made through the model gets its id when its part is written
            "tables": [{**t, "columns": [{k: v for k, v in c.items() if k != "id"} for c in t["columns"]]}
                       for t in vm.tables(s)],
        }
    return out


def write_source(path, with_formula=True):
    """A small workbook written by openpyxl: two sheets, a hidden one, a merge."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["name", "qty", "price"])
    ws.append(["apple", 3, 1.5])
    ws.append(["pear", 5, 2.25])
    if with_formula:
        ws["D2"] = "=B2*C2"
    ws.merge_cells("A5:B5")
    ws["A5"] = "merged"
    other = wb.create_sheet("Notes & More")
    other["A1"] = "hidden text"
    other.sheet_state = "hidden"
    wb.save(path)


# ---- format choice ---------------------------------------------------------

@pytest.mark.parametrize(
    "name, kind",
    [("a.xlsx", "ooxml"), ("b.XLSM", "ooxml-macro"), ("c.ods", "ods"), ("d.ODS", "ods"), ("e", "ooxml"),
     ("f.csv", "ooxml"), ("g.od", "ooxml")],
)
def test_extension_picks_the_format(tmp_path, name, kind):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 1)
    path = tmp_path / name
    assert vm.save_workbook(str(path)) is None
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        if kind == "ods":
            assert names == ["mimetype", "META-INF/manifest.xml", "content.xml"]
            assert z.getinfo("mimetype").compress_type == zipfile.ZIP_STORED
        else:
            types = z.read("[Content_Types].xml").decode()
            macro = "application/vnd.ms-excel.sheet.macroEnabled.main+xml" in types
            assert macro == (kind == "ooxml-macro")


@pytest.fixture
def macro_book(tmp_path):
    """An .xlsm whose package holds a VBA project (any bytes will do)."""
    import xlsxwriter
    project = tmp_path / "vbaProject.bin"
    project.write_bytes(b"\xd0\xcf\x11\xe0 a project's bytes")
    path = tmp_path / "macros.xlsm"
    wb = xlsxwriter.Workbook(str(path))
    wb.add_worksheet("Data").write("A1", 1)
    wb.add_vba_project(str(project))
    wb.close()
    return path


def _saved_with_warnings(vm, target):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vm.save_workbook(str(target))
    return [str(w.message) for w in caught if w.category is RuntimeWarning]


@pytest.mark.parametrize("name, dropped", [
    ("out.xlsx", True), ("out.ods", True), ("out", True), ("out.XLSM", False), ("out.xlsm", False)])
def test_a_save_that_drops_the_macros_says_so(tmp_path, macro_book, name, dropped):
    vm = quarvid.load_workbook(str(macro_book))
    target = tmp_path / name
    said = _saved_with_warnings(vm, target)
    assert said == ([f"{target}: the workbook's macros (its VBA project) were not saved: only a macro-enabled "
                     ".xlsm file holds them"] if dropped else [])
    with zipfile.ZipFile(target) as z:
        assert any(n.startswith("xl/vbaProject") for n in z.namelist()) == (not dropped)
    if target.suffix:  # the save still succeeds
        assert quarvid.load_workbook(str(target)).get_cell(1, 1) == 1


@pytest.mark.parametrize("source", [None, "plain.xlsx", "plain.xlsm"])
def test_a_save_without_macros_to_drop_says_nothing(tmp_path, source):
    vm = quarvid.Vm()
    if source:
        write_source(tmp_path / source)
        vm = quarvid.load_workbook(str(tmp_path / source))
    assert _saved_with_warnings(vm, tmp_path / "out.xlsx") == []


def test_warnings_as_errors_stop_the_save_that_would_drop_the_macros(tmp_path, macro_book):
    vm = quarvid.load_workbook(str(macro_book))
    target = tmp_path / "out.xlsx"
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match="macros"):
            vm.save_workbook(str(target))
    assert not target.exists()


def test_fresh_workbook_package(tmp_path):
    path = tmp_path / "fresh.xlsx"
    quarvid.Vm().save_workbook(str(path))
    names = check_package(path)
    assert names == ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                     "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"]
    with zipfile.ZipFile(path) as z:
        assert z.read("xl/styles.xml").decode().count("<xf/>") == 2
        rels = z.read("xl/_rels/workbook.xml.rels").decode()
        assert [r["Id"] for r in _relationships(rels)] == ["rId1", "rId2", "rId3"]


def test_every_value_kind_reloads(tmp_path):
    vm = quarvid.Vm()
    values = [1, -(2 ** 53), 2.5, 1e-7, 1e21, "text", "", "a<b&c\"'", "  lead and trail  ", "tab\there",
              "line\nbreak", "cr\rlf\r\n", "é ü 漢字 🙂", "_x0041_", "ctrl\x01char", True, False,
              quarvid.ExcelError("#N/A"), quarvid.ExcelError("#DIV/0!")]
    for i, v in enumerate(values, start=1):
        vm.set_cell(i, 1, v)
    vm.set_cell(1, 3, float("inf"))
    vm.set_cell_formula(1, 2, "=A1*2")
    vm.set_cell_formula(2, 2, '=(A1+1)&"x"')
    path = tmp_path / "values.xlsx"
    vm.save_workbook(str(path))
    check_package(path)
    back = quarvid.load_workbook(str(path))
    got = back.cells()
    for i, v in enumerate(values, start=1):
        expected = v.replace("\x01", "\ufffd") if isinstance(v, str) and "\x01" in v else v
        if v == "":
            assert got.get((i, 1)) in ("", None)
        elif isinstance(v, str) and "\x01" in v:
            assert got[(i, 1)] in (v, expected)
        else:
            assert got[(i, 1)] == v, (i, v, got.get((i, 1)))
    assert got[(1, 3)] == quarvid.ExcelError("#NUM!")
    assert got[(1, 2)] == 2
    assert got[(2, 2)] == "2x"
    wb = openpyxl.load_workbook(path)
    assert wb.active["B1"].value == "=A1*2"
    with zipfile.ZipFile(path) as z:
        assert 'fullCalcOnLoad="1"' in z.read("xl/workbook.xml").decode()


def test_no_formula_no_recalculation_request(tmp_path):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 5)
    path = tmp_path / "plain.xlsx"
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        assert "fullCalcOnLoad" not in z.read("xl/workbook.xml").decode()


# ---- loaded workbooks --------------------------------------------------------

def test_loaded_workbook_round_trips_its_model(tmp_path):
    src = tmp_path / "src.xlsx"
    write_source(src)
    vm = quarvid.load_workbook(str(src))
    vm.set_sheet("Data")
    vm.set_cell(6, 1, "added")
    vm.set_row_hidden(3)
    vm.add_data_validation("B2:B10", "whole", operator="between", formula1="0", formula2="100")
    vm.add_autofilter("A1:C3")
    vm.set_equality_filter(0, ["apple", "pear"])
    vm.set_sheet("Extra")
    vm.set_cell(1, 1, 42)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    check_package(out)
    back = quarvid.load_workbook(str(out))
    assert model_of(back) == model_of(vm)
    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == ["Data", "Notes & More", "Extra"]
    assert wb["Notes & More"].sheet_state == "hidden"
    assert [str(r) for r in wb["Data"].merged_cells.ranges] == ["A5:B5"]
    assert wb["Data"]["D2"].value == "=B2*C2"


def _nest_views(name, data):
    # Well-formed, if odd: a view list inside a view list. Cutting the kept
    # element at its first end tag would leave the saved part unbalanced.
    for element in (b"bookViews", b"sheetViews"):
        data = data.replace(b"<%s>" % element, b"<%s><%s>" % (element, element))
        data = data.replace(b"</%s>" % element, b"</%s></%s>" % (element, element))
    return data


def _forbidden_characters(name, data):
    # A damaged source: characters XML forbids in kept attributes, raw and as references.
    data = re.sub(rb'(<workbookView [^>]*?windowWidth=")', lambda m: m.group(1) + b"\x1b", data)
    data = re.sub(rb'(<sheetView [^>]*?workbookViewId=")', lambda m: m.group(1) + b"&#0;", data)
    return data.replace(b"<calcPr ", b'<calcPr x="\xef\xbf\xbe" ', 1)


def _in_part(part, damage):
    return lambda name, data: damage(data) if name == part else data


SHEET1, WORKBOOK = "xl/worksheets/sheet1.xml", "xl/workbook.xml"
# Damaged markup in source text the save keeps or patches; the damaged piece
# is left out (or its part written from the model), the rest is kept.
MALFORMED_MARKUP = {
    "unquoted attribute value": _in_part(
        SHEET1, lambda d: re.sub(rb'(<pageMargins [^>]*? \w+=)"([^"]*)"', rb"\1#\2#", d, 1)),
    "attributes run together on the root": _in_part(
        WORKBOOK, lambda d: re.sub(rb'(<workbook [^>]*?")\s+(\w)', rb"\1\2", d, 1)),
    "forbidden character in the root's attributes": _in_part(
        WORKBOOK, lambda d: d.replace(b"<workbook ", b"<workbook \x00", 1)),
    "namespace declaration with an empty value on the root": _in_part(
        SHEET1, lambda d: d.replace(b"<worksheet ", b'<worksheet xmlns:x14ac="" ', 1)),
    "illegal character in an attribute name": _in_part(
        SHEET1, lambda d: d.replace(b"defaultRowHeight", b"defaultRow@eight", 1)),
    "unbalanced element inside a kept element": _in_part(
        SHEET1, lambda d: re.sub(rb"(<pageMargins [^>]*?)/>", rb"\1><b></pageMargins>", d, 1)),
    "prefix used out of its declaration's scope": _in_part(SHEET1, lambda d: d.replace(
        b"</worksheet>", b'<extLst><ext uri="{q}" xmlns:q="urn:q"><q:a/></ext><q:b/></extLst></worksheet>')),
    "text before the styles part's declaration": _in_part("xl/styles.xml", lambda d: b"junk" + d),
    "text before the root of a relationships part": _in_part(
        "xl/worksheets/_rels/sheet1.xml.rels", lambda d: d.replace(b"<Relationships", b"junk<Relationships", 1)),
    "table part with attributes run together": _in_part(
        "xl/tables/table1.xml", lambda d: re.sub(rb'(<table [^>]*?")\s+(\w)', rb"\1\2", d, 1)),
}


@pytest.mark.parametrize("damage", [_nest_views, _forbidden_characters, *MALFORMED_MARKUP.values()],
                         ids=["nested views", "forbidden characters", *MALFORMED_MARKUP])
def test_kept_source_text_is_written_as_legal_xml(tmp_path, damage):
    src, damaged = tmp_path / "src.xlsx", tmp_path / "damaged.xlsx"
    write_source(src)
    wb = openpyxl.load_workbook(src)
    wb["Data"].add_table(Table(displayName="Fruit", ref="A1:C3"))
    wb.save(src)
    changed = False
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(damaged, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info)
            zout.writestr(info, damage(info.filename, data))
            changed = changed or damage(info.filename, data) != data
    assert changed, "the fixture no longer holds what the damage changes"
    vm = quarvid.load_workbook(str(damaged))
    vm.set_cell(9, 1, "edited")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        for name in z.namelist():
            if name.endswith((".xml", ".rels")):
                ElementTree.fromstring(z.read(name))  # raises on a part that is not well-formed
    back = quarvid.load_workbook(str(out))
    assert back.get_cell(9, 1) == "edited"
    assert [t["name"] for t in back.tables("Data")] == ["Fruit"]


def test_saving_does_not_change_the_model_or_source(tmp_path):
    src = tmp_path / "src.xlsx"
    write_source(src)
    before = src.read_bytes()
    vm = quarvid.load_workbook(str(src))
    model = model_of(vm)
    vm.save_workbook(str(tmp_path / "copy.xlsx"))
    vm.save_workbook(str(tmp_path / "copy.ods"))
    assert model_of(vm) == model
    assert src.read_bytes() == before


def test_saving_twice_onto_the_source_gives_the_same_file(tmp_path):
    src = tmp_path / "src.xlsx"
    write_source(src)
    vm = quarvid.load_workbook(str(src))
    vm.set_cell(9, 9, "x")
    vm.save_workbook(str(src))
    first = src.read_bytes()
    vm.save_workbook(str(src))
    assert src.read_bytes() == first
    check_package(src)
    assert quarvid.load_workbook(str(src)).get_cell(9, 9) == "x"


def test_saving_after_the_source_vanished_uses_the_snapshot(tmp_path):
    src = tmp_path / "src.xlsx"
    write_source(src)
    vm = quarvid.load_workbook(str(src))
    names = sorted(zipfile.ZipFile(src).namelist())
    os.remove(src)
    out = tmp_path / "after.xlsx"
    vm.save_workbook(str(out))
    assert "docProps/core.xml" in zipfile.ZipFile(out).namelist()
    assert "docProps/core.xml" in names
    assert vm.defined_names() == {}


def test_source_replaced_by_another_file_is_not_mixed_in(tmp_path):
    src = tmp_path / "src.xlsx"
    write_source(src)
    vm = quarvid.load_workbook(str(src))
    other = openpyxl.Workbook()
    other.active.title = "Elsewhere"
    other.create_sheet("Second")
    other.save(src)
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    wb = openpyxl.load_workbook(out)
    assert wb.sheetnames == ["Data", "Notes & More"]


def test_defined_names_read_the_snapshot(tmp_path):
    src = tmp_path / "names.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.defined_names["Total"] = openpyxl.workbook.defined_name.DefinedName("Total", attr_text="Sheet!$A$1")
    wb.save(src)
    vm = quarvid.load_workbook(str(src))
    os.remove(src)
    assert vm.defined_names() == {"Total": "Sheet!$A$1"}
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert "Total" in openpyxl.load_workbook(out).defined_names


# ---- failures ----------------------------------------------------------------

def test_failed_save_raises_oserror_and_leaves_target(tmp_path):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 1)
    for ext in ("xlsx", "ods"):
        missing = tmp_path / "missing-dir" / ("x." + ext)
        with pytest.raises(FileNotFoundError) as info:
            vm.save_workbook(str(missing))
        assert info.value.filename == str(missing)
    folder = tmp_path / "folder.xlsx"
    folder.mkdir()
    with pytest.raises(IsADirectoryError):
        vm.save_workbook(str(folder))
    assert [p.name for p in tmp_path.iterdir()] == ["folder.xlsx"]
    assert list(folder.iterdir()) == []


@pytest.mark.parametrize("ext", ["xlsx", "ods"])
def test_a_special_file_is_never_replaced(tmp_path, ext):
    """A FIFO, a socket or a device (or a link to one) is not a file a save may
    put a workbook in its place: the save is refused and nothing is touched."""
    import socket
    import stat
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 1)
    fifo = tmp_path / ("pipe." + ext)
    os.mkfifo(fifo)
    sock_path = tmp_path / ("sock." + ext)
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(sock_path))
    link = tmp_path / ("link." + ext)
    link.symlink_to(fifo)
    try:
        for path, kind, check in [
            (fifo, "a FIFO", stat.S_ISFIFO),
            (sock_path, "a socket", stat.S_ISSOCK),
            (link, "a FIFO", stat.S_ISFIFO),
            (pathlib.Path("/dev/null"), "a character device", stat.S_ISCHR),
        ]:
            with pytest.raises(OSError) as info:
                vm.save_workbook(str(path))
            assert type(info.value) is OSError and info.value.errno is None
            assert info.value.filename == str(path)
            assert info.value.strerror == f"cannot save over {kind}: only a regular file is replaced"
            assert check(os.stat(path).st_mode)
        assert link.is_symlink()
        assert sorted(p.name for p in tmp_path.iterdir()) == sorted([fifo.name, sock_path.name, link.name])
    finally:
        sock.close()


@pytest.mark.parametrize("ext", ["xlsx", "ods"])
def test_a_cell_the_sheet_has_no_place_for_is_refused_before_it_is_stored(tmp_path, ext):
    # A save could place no such cell: the call refuses it, so every save works.
    target = tmp_path / ("keep." + ext)
    for row, col in [(0, 3), (2, 0), (0, 0), (3, 16_385), (1_048_577, 1)]:
        vm = quarvid.Vm()
        vm.set_cell(2, 2, 8)
        with pytest.raises(ValueError):
            vm.set_cell(row, col, 1)
        vm.save_workbook(str(target))
        assert quarvid.load_workbook(str(target)).get_sheet("sheet1") == {(2, 2): 8}


def test_saving_through_a_symbolic_link_replaces_the_file_it_leads_to(tmp_path):
    real = tmp_path / "real"
    real.mkdir()
    target = real / "book.xlsx"
    vm = quarvid.Vm()
    vm.set_cell(1, 1, "old")
    vm.save_workbook(str(target))
    target.chmod(0o640)
    link = tmp_path / "link.xlsx"
    link.symlink_to("real/book.xlsx")  # relative: read from the link's folder
    chain = tmp_path / "chain.xlsx"
    chain.symlink_to(link)  # absolute, and a link to a link
    for text, path in (("via link", link), ("via chain", chain)):
        before = target.stat().st_ino
        vm.set_cell(1, 1, text)
        vm.save_workbook(str(path))
        assert link.is_symlink() and chain.is_symlink()
        assert quarvid.load_workbook(str(target)).get_cell(1, 1) == text
        # Replaced by a rename from beside the target, with its permissions kept.
        assert target.stat().st_ino != before
        assert target.stat().st_mode & 0o777 == 0o640
    assert [p.name for p in real.iterdir()] == ["book.xlsx"]

    dangling = tmp_path / "new.ods"
    dangling.symlink_to(real / "made.ods")
    vm.save_workbook(str(dangling))
    assert dangling.is_symlink() and (real / "made.ods").is_file()
    assert quarvid.load_workbook(str(dangling)).get_cell(1, 1) == "via chain"

    loop = tmp_path / "loop.xlsx"
    loop.symlink_to(loop)
    with pytest.raises(OSError) as info:
        vm.save_workbook(str(loop))
    assert info.value.errno == errno.ELOOP and info.value.filename == str(loop)
    assert loop.is_symlink()


def test_save_workbook_arguments():
    vm = quarvid.Vm()
    with pytest.raises(TypeError):
        vm.save_workbook(3)
    with pytest.raises(TypeError):
        vm.save_workbook()
    assert quarvid.Vm.save_workbook.__text_signature__ == "($self, path)"


def test_dates_without_a_format_of_their_own_are_saved_with_a_date_format(tmp_path):
    # Date values (here from an .ods file and a date function) are day
    # serials in the file: without a date format they would show as numbers.
    rows = "".join(f'<table:table-row><table:table-cell office:value-type="date" office:date-value="2024-01-{d}"/>'
                   '</table:table-row>' for d in (15, 16, 17))
    source = tmp_path / "dates.ods"
    with zipfile.ZipFile(source, "w") as z:
        z.writestr("content.xml", '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:'
                   'office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body>'
                   f'<office:spreadsheet><table:table table:name="S">{rows}</table:table></office:spreadsheet>'
                   '</office:body></office:document-content>')
    vm = quarvid.load_workbook(str(source))
    vm.set_number_format("A2", "0.00")  # a format of its own stays
    vm.set_style("A3", font={"bold": True})  # a style without a number format gains the date
    vm.set_cell_formula(4, 1, "=DATE(2024,1,20)")
    vm.set_cell(5, 1, 45000)  # a number stays General
    vm.recalculate()
    out = tmp_path / "dates.xlsx"
    vm.save_workbook(str(out))
    sheet = openpyxl.load_workbook(out).active
    shown = [(c.value, c.number_format, c.font.b) for c in sheet["A"]]
    assert shown == [
        (datetime.datetime(2024, 1, 15), "mm-dd-yy", False), (45307, "0.00", False),
        (datetime.datetime(2024, 1, 17), "mm-dd-yy", True), ("=DATE(2024,1,20)", "mm-dd-yy", False),
        (45000, "General", False)]


# ---- OpenDocument --------------------------------------------------------------

def _ods_content(path):
    with zipfile.ZipFile(path) as z:
        return z.read("content.xml").decode()


def test_ods_sheets_in_tab_order_under_display_names(tmp_path):
    src = tmp_path / "src.xlsx"
    write_source(src)
    vm = quarvid.load_workbook(str(src))
    vm.set_sheet("Zeta", 0)
    out = tmp_path / "out.ods"
    vm.save_workbook(str(out))
    names = re.findall(r'<table:table table:name="([^"]*)"', _ods_content(out))
    assert names == ["Zeta", "Data", "Notes &amp; More"]
    back = quarvid.load_workbook(str(out))
    assert back.get_sheet("Data") == vm.get_sheet("Data")


def test_ods_repeats_empty_cells_and_rows(tmp_path):
    vm = quarvid.Vm()
    vm.set_cell(1_000_000, 16_000, 7)
    vm.set_cell(2, 3, "x")
    vm.set_cell(3, 1, float("nan"))
    vm.set_cell(3, 2, float("-inf"))
    out = tmp_path / "far.ods"
    vm.save_workbook(str(out))
    assert os.path.getsize(out) < 4000
    content = _ods_content(out)
    assert '<table:table-column table:number-columns-repeated="16000"/>' in content
    assert 'table:number-rows-repeated="999996"' in content
    assert content.count("#NUM!") == 2
    back = quarvid.load_workbook(str(out))
    assert back.get_cell(1_000_000, 16_000) == 7
    assert back.get_cell(2, 3) == "x"


def test_ods_empty_sheet_has_a_column_and_a_row(tmp_path):
    out = tmp_path / "empty.ods"
    quarvid.Vm().save_workbook(str(out))
    content = _ods_content(out)
    assert '<table:table table:name="sheet1">\n<table:table-column/>\n<table:table-row><table:table-cell/>' \
           '</table:table-row>' in content


def test_tables_formats_and_styles_are_saved(tmp_path):
    src = tmp_path / "src.xlsx"
    write_source(src, with_formula=False)
    vm = quarvid.load_workbook(str(src))
    vm.set_sheet("Data")
    vm.create_table("A1:C3", name="Fruit", style_name="TableStyleMedium2")
    vm.set_number_format("C2:C3", "0.000")
    vm.set_style("A1:C1", font={"bold": True})
    vm.set_sheet("Second")
    vm.set_range("A1:B2", [["k", "v"], ["x", 1]])
    vm.create_table("A1:B2", name="Pairs")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    first = out.read_bytes()
    vm.save_workbook(str(out))  # the same package again
    assert out.read_bytes() == first
    names = check_package(out)
    assert {"xl/tables/table1.xml", "xl/tables/table2.xml"} <= set(names)
    back = quarvid.load_workbook(str(out))
    assert model_of(back) == model_of(vm)
    assert back.active_sheet() == "data"
    assert back.get_cell_number_format(2, 3) == "0.000"
    wb = openpyxl.load_workbook(out)
    assert list(wb["Data"].tables) == ["Fruit"] and list(wb["Second"].tables) == ["Pairs"]
    assert wb["Data"]["A1"].font.b and not wb["Data"]["A2"].font.b
    assert wb["Data"]["C2"].number_format == "0.000"


def test_table_edits_apply_once_when_saving_onto_the_source_twice(tmp_path):
    src = tmp_path / "tables.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["a", "b", "c"])
    ws.append([1, 2, 3])
    ws.add_table(openpyxl.worksheet.table.Table(displayName="T1", ref="A1:C2"))
    wb.save(src)
    vm = quarvid.load_workbook(str(src))
    vm.edit_table("T1", display_name="Renamed", remove_columns=["b"])
    vm.save_workbook(str(src))
    first = src.read_bytes()
    vm.save_workbook(str(src))
    assert src.read_bytes() == first
    back = quarvid.load_workbook(str(src))
    assert model_of(back) == model_of(vm)
    (table,) = back.tables("Data")
    assert table["display_name"] == "Renamed"
    assert [c["name"] for c in table["columns"]] == ["a", "c"]
    check_package(src)
