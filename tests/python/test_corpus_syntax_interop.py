"""The corpus workbooks whose formulas or names use syntax the evaluator does
not read (structured references, "_xlfn." functions, whole rows and columns,
"^", "%", array constants...) are edited (rows inserted above the data, a
column before it), saved and opened by LibreOffice: every value stands
where the edit put it, so every formula still reads the cells it read; the
names follow the edit text for text."""
import re
import warnings
import zipfile

import openpyxl
import pytest

import quarvid
from corpus import corpus_files
from test_interop import needs_soffice, read_csv, soffice_convert

ROWS, COLS = 2, 1  # inserted before row 1 and column 1 of the first sheet

# Something outside the evaluated language: an operator or literal it lacks,
# a structured reference or array constant, a whole row or column, a prefixed
# future function, an error literal, an empty argument, a line break.
OUTSIDE = re.compile(r"\^|%|\d[eE][-+]?\d|\[|\{|_xl|#[A-Z]|,\)|\n|(?<![A-Z0-9$])\$?[A-Z]{1,3}:\$?[A-Z]{1,3}(?![0-9$])"
                     r"|(?<![A-Z0-9$])\$?\d+:\$?\d+")


def formula_texts(path):
    """The formula texts of the sheets and the defined names, as stored."""
    with zipfile.ZipFile(path) as z:
        texts = []
        for name in z.namelist():
            if name.startswith("xl/worksheets/") and name.endswith(".xml") and name.count("/") == 2:
                texts += re.findall(r"<f(?: [^>]*)?>([^<]*)</f>", z.read(name).decode("utf-8", "replace"))
        if "xl/workbook.xml" in z.namelist():
            texts += re.findall(r"<definedName[^>]*>([^<]*)</definedName>", z.read("xl/workbook.xml").decode())
    return texts


def outside_files():
    out = []
    for path in corpus_files():
        try:
            if any(OUTSIDE.search(t) for t in formula_texts(path)):
                out.append(path)
        except (zipfile.BadZipFile, KeyError, UnicodeDecodeError):
            continue
    return out


@pytest.fixture(scope="module")
def edited(tmp_path_factory):
    files = outside_files()
    if not files:
        pytest.skip("corpus not present")
    out = tmp_path_factory.mktemp("syntax")
    done = []
    for src in files:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            first = openpyxl.load_workbook(src, read_only=True).sheetnames[0]
        vm = quarvid.load_workbook(str(src))
        vm.insert_rows(1, ROWS, sheet=first)
        vm.insert_cols(1, COLS, sheet=first)
        target = out / src.name
        vm.save_workbook(str(target))
        done.append((src, first, target))
    return done


def test_the_sample_holds_the_syntax(edited):
    texts = [t for src, _, _ in edited for t in formula_texts(src)]
    assert any("[" in t for t in texts) and any("_xlfn." in t for t in texts)


def test_print_titles_follow_the_edit(edited):
    """Whole rows and columns in the names of the first sheet ("$1:$2", "$A:$A")."""
    from openpyxl.utils import column_index_from_string, get_column_letter
    seen = 0
    for src, _, target in edited:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            before, after = openpyxl.load_workbook(src).worksheets[0], openpyxl.load_workbook(target).worksheets[0]
        if before.print_title_rows:
            rows = [int(x.strip("$")) + ROWS for x in before.print_title_rows.split(":")]
            assert after.print_title_rows == f"${rows[0]}:${rows[1]}", src.name
            seen += 1
        if before.print_title_cols:
            cols = [get_column_letter(column_index_from_string(x.strip("$")) + COLS)
                    for x in before.print_title_cols.split(":")]
            assert after.print_title_cols == f"${cols[0]}:${cols[1]}", src.name
            seen += 1
    assert seen >= 2


@needs_soffice
def test_libreoffice_finds_every_value_where_the_edit_put_it(edited, tmp_path):
    fmt = "csv:Text - txt - csv (StarCalc):44,34,76,1"
    before = soffice_convert([s for s, _, _ in edited], fmt, tmp_path / "before", tmp_path / "lo")
    after = soffice_convert([t for _, _, t in edited], fmt, tmp_path / "after", tmp_path / "lo")
    for src, _, _ in edited:
        grid = {(r + ROWS, c + COLS): v for r, row in enumerate(read_csv(before[src.stem]), 1)
                for c, v in enumerate(row, 1) if v != ""}
        got = {(r, c): v for r, row in enumerate(read_csv(after[src.stem]), 1) for c, v in enumerate(row, 1) if v != ""}
        assert got == grid, src.name
