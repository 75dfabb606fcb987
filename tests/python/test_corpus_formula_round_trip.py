"""Every workbook of the corpus that holds formulas, loaded and saved with no
edit: each formula is saved as its file wrote it. Compared per cell through
openpyxl (shared formulas expanded on both sides, array formulas by their
text), and the texts of the tables' calculated columns and totals and of the
defined names as the parts hold them."""
import re
import warnings
import zipfile

import openpyxl
import pytest
from openpyxl.worksheet.formula import ArrayFormula

import quarvid
from corpus import corpus_files

PART_FORMULA = re.compile(r"<(calculatedColumnFormula|totalsRowFormula|definedName)\b[^>]*>([^<]*)</\1>")


def holds_formulas(path):
    try:
        with zipfile.ZipFile(path) as z:
            for name in z.namelist():
                if name.startswith(("xl/worksheets/", "xl/tables/")) or name == "xl/workbook.xml":
                    text = z.read(name).decode("utf-8", "replace")
                    if "<f>" in text or "<f " in text or PART_FORMULA.search(text):
                        return True
    except zipfile.BadZipFile:
        return False
    return False


def cell_formulas(path):
    """{(sheet, cell): formula text} of every sheet."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        wb = openpyxl.load_workbook(path)
    out = {}
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                value = cell.value.text if isinstance(cell.value, ArrayFormula) else cell.value
                if isinstance(value, str) and value.startswith("="):
                    out[(ws.title, cell.coordinate)] = value
    return out


def part_formulas(path):
    """The formula texts of the table parts and the workbook part, sorted."""
    with zipfile.ZipFile(path) as z:
        return sorted(m.groups() for name in z.namelist()
                      if name.startswith("xl/tables/") or name == "xl/workbook.xml"
                      for m in PART_FORMULA.finditer(z.read(name).decode("utf-8", "replace")))


FILES = [p for p in corpus_files() if holds_formulas(p)]


@pytest.mark.skipif(not FILES, reason="corpus not present")
def test_a_plain_load_and_save_changes_no_formula(tmp_path):
    cells = parts = 0
    changed = []
    for src in FILES:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the 1904 date system's warning
            vm = quarvid.load_workbook(str(src))
        out = tmp_path / src.name
        vm.save_workbook(str(out))
        before, after = cell_formulas(src), cell_formulas(out)
        cells += len(before)
        changed += [(src.name, at, text, after.get(at)) for at, text in before.items() if after.get(at) != text]
        before, after = part_formulas(src), part_formulas(out)
        parts += len(before)
        if after != before:
            changed.append((src.name, "parts", before, after))
    assert changed == []
    assert cells >= 50 and parts >= 20  # the corpus holds them
