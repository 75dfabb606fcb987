"""Workbooks full of failing formulas, written by openpyxl and by LibreOffice,
are loaded and recalculated; every cell must show what LibreOffice showed
after its own recalculation of the same file (the reference values in
tests/data/libreoffice_reference/failing_workbooks.tsv), unless the formula
is listed below with the rule that makes it differ."""

import datetime
import math
import pathlib

import pytest

import quarvid

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "libreoffice_reference"

BOOLEANS = ("a Boolean in a range is no number (counted, summed, compared and ordered as its own kind) as in the "
            "mainstream spreadsheet application; LibreOffice stores TRUE as the number 1")
FIRST_ERROR = ("an aggregate over several errors gives the first in reading order, as the mainstream spreadsheet "
               "application does; LibreOffice's SUM picks by its own error codes")

# Source formula -> why our value intentionally differs from LibreOffice's.
DIFFERENCES = {
    "INDEX(A1:A15,20)": "an index beyond the range is #REF!, as in the mainstream spreadsheet application",
    "OFFSET(A1,-1,0)": "a target before the first row is #REF!, as in the mainstream spreadsheet application",
    "LARGE(A1:A1,2)": "k beyond the list is #NUM!, as in the mainstream spreadsheet application",
    "DATE(10000,1,1)": "a date after 9999-12-31 is #NUM!, as in the mainstream spreadsheet application; "
                       "LibreOffice's calendar goes on",
    "SUM(A1:A15)": FIRST_ERROR,
    "SUM(A15:A1)": FIRST_ERROR,
    "SUM(A3:A8)": BOOLEANS,
    "AVERAGE(A3:A8)": BOOLEANS,
    "MEDIAN(A3:A8)": BOOLEANS,
    "VAR(A3:A8)": BOOLEANS,
    "COUNT(A1:A15)": BOOLEANS,
    'SUMIF(A1:A15,">0")': BOOLEANS,
    'COUNTIF(A1:A15,">0")': BOOLEANS,
    "MAX(A3:A5)": BOOLEANS,
    "SUM(A3,A5)": BOOLEANS,
}

# A number literal has no exponent part: this formula does not parse, so
# recalculation keeps the value the cell had: none in the file without cached
# values, LibreOffice's own in the file it wrote. The cell beside it copies it
# (=B26): an empty cell read as a formula's result is 0.
UNPARSED = "1E+308*10"

FILES = ["failing_openpyxl.xlsx", "failing_libreoffice.xlsx"]


def reference(name):
    """A1 -> (LibreOffice's value, source formula) for the cells of `name`."""
    out = {}
    with open(DATA / "failing_workbooks.tsv", encoding="utf-8") as fh:
        for line in fh:
            if line.startswith("#"):
                continue
            file_name, ref, value, formula = line.rstrip("\n").split("\t")
            if file_name == name:
                out[ref] = (value, formula)
    return out


def row_col(ref):
    letters = ref.rstrip("0123456789")
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - 64
    return int(ref[len(letters):]), col


def agrees(ours, theirs):
    kind, _, text = theirs.partition(":")
    if kind == "e":
        if not isinstance(ours, quarvid.ExcelError):
            return False
        # LibreOffice's "invalid argument" stands for #NUM! or #VALUE!.
        return ours.code in ("#NUM!", "#VALUE!") if text == "Err:502" else ours.code == text
    if kind == "b":
        return isinstance(ours, bool) and ours == (text == "TRUE")
    if kind == "s":
        return (isinstance(ours, str) and ours == text) or (ours is None and text == "")
    if kind == "n":
        want = float(text)
        if isinstance(ours, datetime.date):  # a date cell is its day serial
            ours = (ours - datetime.date(1899, 12, 30)).days
        if isinstance(ours, bool) or not isinstance(ours, (int, float)):
            return False
        return math.isclose(ours, want, rel_tol=1e-9, abs_tol=1e-9)
    return False


@pytest.mark.parametrize("name", FILES)
def test_recalculated_cells_match_libreoffice(name):
    vm = quarvid.load_workbook(str(DATA / name))
    with pytest.warns(RuntimeWarning, match=r"\(.*B26\) kept .* syntax is outside"):
        vm.recalculate()
    cells = reference(name)
    assert len(cells) > 200
    unexpected, stale = [], set(DIFFERENCES)
    for ref, (theirs, formula) in cells.items():
        ours = vm.get_cell(*row_col(ref))
        same = agrees(ours, theirs)
        if formula == UNPARSED:
            if name == "failing_libreoffice.xlsx":
                assert same, ref
            else:
                assert ours == (None if ref.startswith("B") else 0), ref
            continue
        if formula in DIFFERENCES:
            if not same:
                stale.discard(formula)
            continue
        if not same:
            unexpected.append(f"{ref} ={formula}: ours {ours!r}, LibreOffice {theirs}")
    assert not unexpected, "\n".join(unexpected)
    assert not stale, f"listed as differences but agree now: {sorted(stale)}"
