"""Saved workbooks opened by other programs: LibreOffice (headless, converting
to CSV and back to .xlsx), openpyxl, and our own reader; and every file of the
corpus written by a desktop spreadsheet application loaded, saved and opened
again with the parts the model does not hold carried over."""
import csv
import re
import math
import shutil
import subprocess
import warnings
import zipfile

import openpyxl
import pytest

import quarvid
from corpus import CORPUS, corpus_files
from test_save import check_package, model_of



SOFFICE = shutil.which("soffice")
needs_soffice = pytest.mark.skipif(SOFFICE is None, reason="LibreOffice (soffice) is not installed")

# LibreOffice converts a limited number of files per start; stay well below it.
BATCH = 120


def soffice_convert(files, fmt, outdir, profile):
    """Converts files with one LibreOffice start per batch; returns {stem: output path}."""
    outdir.mkdir(parents=True, exist_ok=True)
    files = list(files)
    for i in range(0, len(files), BATCH):
        subprocess.run(
            [SOFFICE, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", fmt,
             "--outdir", str(outdir), *map(str, files[i:i + BATCH])],
            check=True, capture_output=True, timeout=600,
        )
    ext = fmt.split(":")[0]
    return {f.stem: outdir / f"{f.stem}.{ext}" for f in files}


def read_csv(path):
    with open(path, newline="", encoding="utf-8", errors="replace") as fh:
        return [row for row in csv.reader(fh)]


def csv_text(value):
    """How LibreOffice writes a model value into CSV in the General format."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def fresh_workbooks():
    """Workbooks built here, one per concern, with the first sheet's expected grid."""
    books = {}

    def new_vm():
        # LibreOffice renames a sheet called "sheet1" on import; the data lives on "Data".
        vm = quarvid.Vm()
        vm.set_sheet("Data", 0)
        return vm

    vm = new_vm()
    vm.set_range("A1:D1", [["text", "int", "float", "bool"]])
    vm.set_range("A2:D4", [["apple", 3, 1.5, True], ["pear & plum", -7, 0.25, False], ["<tag>", 10**9, 1e-3, True]])
    vm.set_cell(5, 1, quarvid.ExcelError("#N/A"))
    vm.set_cell(5, 2, "é ü 漢字")
    vm.set_cell(5, 3, "two\nlines,  spaced \n three\n")
    vm.set_cell_formula(6, 2, "=B2+B3")
    vm.set_cell_formula(6, 3, "=SUM(C2:C4)")
    books["values"] = vm

    vm = new_vm()
    vm.set_range("A1:C3", [["h1", "h2", "h3"], [1, 2, 3], [4, 5, 6]])
    vm.set_sheet("Second")
    vm.set_cell(1, 1, "second sheet")
    vm.set_sheet("Data")
    vm.add_data_validation("A2:A3", "whole", operator="between", formula1="0", formula2="10")
    vm.add_autofilter("A1:C3")
    vm.set_row_hidden(5)
    vm.set_column_hidden(5)
    books["structures"] = vm

    vm = new_vm()
    vm.set_range("A1:B6", [["k", "v"], ["a", 1], ["b", 2], ["a", 3], ["c", 4], ["b", 5]])
    vm.add_autofilter("A1:B6")
    vm.set_equality_filter(0, ["a"])
    books["filtered"] = vm

    vm = new_vm()
    vm.set_range("A1:C4", [["item", "qty", "price"], ["tea", 2, 3.5], ["cake", 1, 2.25], ["jam", 4, 1.75]])
    vm.create_table("A1:C4", name="Orders", style_name="TableStyleMedium2")
    vm.set_number_format("C2:C4", "0.00")
    vm.set_style("A1:C1", font={"bold": True}, fill={"color": "FFFFFF00"})
    books["styled"] = vm
    return books


@pytest.fixture(scope="module")
def saved_fresh(tmp_path_factory):
    out = tmp_path_factory.mktemp("fresh")
    saved = {}
    for name, vm in fresh_workbooks().items():
        for ext in ("xlsx", "ods"):
            path = out / f"{name}_{ext}.{ext}"
            vm.save_workbook(str(path))
            saved[path.stem] = (vm, path)
    return out, saved


def test_openpyxl_reads_fresh_workbooks(saved_fresh):
    _, saved = saved_fresh
    for stem, (vm, path) in saved.items():
        if path.suffix != ".xlsx":
            continue
        check_package(path)
        wb = openpyxl.load_workbook(path)
        assert sorted(n.lower() for n in wb.sheetnames) == vm.sheet_names()
        for ws in wb.worksheets:
            cells = vm.get_sheet(ws.title)
            for (r, c), v in cells.items():
                got = ws.cell(r, c).value
                if isinstance(v, quarvid.ExcelError):
                    assert got == str(v)
                elif isinstance(got, str) and got.startswith("="):
                    continue
                else:
                    assert got == v, (stem, ws.title, r, c)
        our_merges = sorted(vm.merged_cells(wb.sheetnames[0]))
        assert sorted(str(m) for m in wb.worksheets[0].merged_cells.ranges) == our_merges
        if stem == "values_xlsx":
            assert wb.worksheets[0]["B6"].value == "=B2+B3"


def test_own_reader_gives_the_same_model(saved_fresh):
    _, saved = saved_fresh
    for stem, (vm, path) in saved.items():
        back = quarvid.load_workbook(str(path))
        if path.suffix == ".xlsx":
            assert model_of(back) == model_of(vm), stem
        else:
            # OpenDocument carries errors as their text
            for s in vm.sheet_names():
                expected = {k: str(v) if isinstance(v, quarvid.ExcelError) else v for k, v in vm.get_sheet(s).items()}
                assert back.get_sheet(s) == expected, stem


@needs_soffice
def test_libreoffice_converts_fresh_workbooks(saved_fresh, tmp_path):
    out, saved = saved_fresh
    paths = [p for _, p in saved.values()]
    csvs = soffice_convert(paths, "csv:Text - txt - csv (StarCalc):44,34,76,1", tmp_path / "csv", tmp_path / "lo")
    for stem, (vm, path) in saved.items():
        rows = read_csv(csvs[stem])
        # CSV holds the first tab, which is the active sheet of every workbook here
        for (r, c), v in vm.get_sheet(vm.active_sheet()).items():
            got = rows[r - 1][c - 1]
            if isinstance(v, float):
                assert math.isclose(float(got), v, rel_tol=1e-9), (stem, r, c)
            else:
                assert got == csv_text(v), (stem, r, c, got, v)
    # and back to .xlsx, which our reader loads with the same values
    xlsx = soffice_convert(paths, "xlsx", tmp_path / "back", tmp_path / "lo")
    for stem, path in xlsx.items():
        vm = saved[stem][0]
        back = quarvid.load_workbook(str(path))
        for (r, c), v in vm.get_sheet(vm.active_sheet()).items():
            got = back.get_sheet(vm.active_sheet()).get((r, c))
            if isinstance(v, quarvid.ExcelError) and saved[stem][1].suffix == ".ods":
                v = str(v)
            assert got == v or (isinstance(v, float) and math.isclose(got, v)), (stem, r, c, got, v)
        if saved[stem][1].suffix == ".xlsx":
            # The application keeps the filter and its criteria, not only the rows it hid.
            assert back.autofilter() == vm.autofilter(), stem


# ---- the corpus ---------------------------------------------------------------------

# The corpus holds a workbook in the 1904 date system, whose loads warn
# (test_date1904.py tests the warning).
QUIET_1904 = ".*uses the 1904 date system"


@pytest.fixture(scope="module")
def saved_corpus(tmp_path_factory):
    files = corpus_files()
    if not files:
        pytest.skip("corpus not present")
    out = tmp_path_factory.mktemp("corpus")
    saved = []
    for src in files:
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", QUIET_1904, RuntimeWarning)
            vm = quarvid.load_workbook(str(src))
        target = out / src.name
        vm.save_workbook(str(target))
        saved.append((src, vm, target))
    return out, saved


@pytest.mark.filterwarnings(f"ignore:{QUIET_1904}:RuntimeWarning")
def test_corpus_reloads_with_the_same_model(saved_corpus):
    _, saved = saved_corpus
    for src, vm, target in saved:
        back = quarvid.load_workbook(str(target))
        assert model_of(back) == model_of(vm), src.name
        assert back.defined_names() == vm.defined_names(), src.name


def test_corpus_packages_carry_unmodelled_parts(saved_corpus):
    _, saved = saved_corpus
    for src, vm, target in saved:
        names = set(check_package(target))
        source_names = {n for n in zipfile.ZipFile(src).namelist() if not n.endswith("/")}
        expected = source_names - {"xl/calcChain.xml"}
        assert expected <= names, (src.name, expected - names)
        # Images and other binary parts are copied as compressed, never
        # inflated and compressed again (the checksum is checked by check_package).
        with zipfile.ZipFile(src) as zs, zipfile.ZipFile(target) as zt:
            for info in zs.infolist():
                if info.compress_type != zipfile.ZIP_DEFLATED or info.filename.lower().endswith((".xml", ".rels")):
                    continue
                if info.filename.endswith("/") or info.filename not in names:
                    continue
                out = zt.getinfo(info.filename)
                assert (out.CRC, out.compress_size, out.file_size) == (info.CRC, info.compress_size, info.file_size)
        with zipfile.ZipFile(target) as z:
            workbook = z.read("xl/workbook.xml").decode()
            for chartsheet in (n for n in names if n.startswith("xl/chartsheets/") and n.endswith(".xml")
                               and "/_rels/" not in n):
                assert workbook.count("<sheet ") == len(vm.sheet_names()) + sum(
                    1 for n in names if n.startswith("xl/chartsheets/sheet")), src.name
                break
            if src.suffix == ".xlsm" and any(n.startswith("xl/vbaProject") for n in source_names):
                assert "vbaProject" in z.read("xl/_rels/workbook.xml.rels").decode()


def test_corpus_macro_workbook_saved_as_xlsx_drops_the_project(saved_corpus, tmp_path):
    _, saved = saved_corpus
    for src, vm, _ in saved:
        if src.suffix != ".xlsm":
            continue
        target = tmp_path / (src.stem + ".xlsx")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            vm.save_workbook(str(target))
        has_project = any(n.startswith("xl/vbaProject") for n in zipfile.ZipFile(src).namelist())
        assert sum("macros (its VBA project) were not saved" in str(w.message) for w in caught) == has_project
        names = check_package(target)
        assert not [n for n in names if "vbaProject" in n], src.name
        with zipfile.ZipFile(target) as z:
            assert "vbaProject" not in z.read("xl/_rels/workbook.xml.rels").decode()
            assert "macroEnabled" not in z.read("[Content_Types].xml").decode()


def test_corpus_openpyxl_reads_saved_files(saved_corpus):
    _, saved = saved_corpus
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for src, vm, target in saved:
            wb = openpyxl.load_workbook(target, keep_vba=src.suffix == ".xlsm")
            original = openpyxl.load_workbook(src)
            assert wb.sheetnames == original.sheetnames, src.name
            for ws in wb.worksheets:
                assert ws.sheet_state == original[ws.title].sheet_state, src.name
                assert sorted(map(str, ws.merged_cells.ranges)) == sorted(
                    map(str, original[ws.title].merged_cells.ranges)), src.name
                theirs = cell_values(original[ws.title], decode=True)
                ours = cell_values(ws, decode=True)
                assert ours == theirs, (src.name, ws.title)


def decode_x_escapes(text):
    """openpyxl leaves "_xHHHH_" escapes of a file as they are; we write such characters otherwise."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def cell_values(ws, decode=False):
    """Stored values; an array formula compares by its text (the model keeps formulas as text)."""
    out = {}
    for row in ws.iter_rows():
        for c in row:
            v = c.value
            if v is None:
                continue
            if hasattr(v, "text") and hasattr(v, "ref"):
                v = v.text
            if decode and isinstance(v, str):
                v = decode_x_escapes(v)
            out[(c.row, c.column)] = v
    return out


@needs_soffice
def test_corpus_libreoffice_sees_the_same_values(saved_corpus, tmp_path):
    out, saved = saved_corpus
    fmt = "csv:Text - txt - csv (StarCalc):44,34,76,1"
    before = soffice_convert([s for s, _, _ in saved], fmt, tmp_path / "before", tmp_path / "lo")
    after = soffice_convert([t for _, _, t in saved], fmt, tmp_path / "after", tmp_path / "lo")
    differ = []
    for src, _, _ in saved:
        assert after[src.stem].exists(), src.name
        if read_csv(after[src.stem]) != read_csv(before[src.stem]):
            differ.append(src.name)
    # The model keeps a formula's text but not that it was entered as an array
    # formula, so an application computes such a formula as an ordinary one.
    array_formulas = {n for n in differ if 't="array"' in zipfile.ZipFile(CORPUS / n).read(
        "xl/worksheets/sheet1.xml").decode("utf-8", "replace")}
    assert sorted(set(differ) - array_formulas) == []
