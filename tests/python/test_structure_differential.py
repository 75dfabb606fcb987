"""The same structural edits made by quarvid and by LibreOffice on small
workbooks (tables with structured references, array formulas, notes and
hyperlinks, sorts, a table column removed) give the same saved workbook: formula texts, recalculated
values, notes, hyperlinks and tables, cell by cell.

LibreOffice's side was recorded once by
tests/data/libreoffice_reference/structure_edits.py (structure_edits.tsv).
Where LibreOffice departs from the other applications, DIFFERENCES says what
quarvid writes instead and why."""
import math
import pathlib
import sys
import warnings

import pytest

import quarvid

REFERENCE = pathlib.Path(__file__).resolve().parents[1] / "data" / "libreoffice_reference"
sys.path.insert(0, str(REFERENCE))
from structure_edit_cases import CASES, build_fixture, workbook_facts  # noqa: E402

# (case, fact kind, sheet, ref or table name): (what quarvid writes instead, or None for nothing; why).
DIFFERENCES = {
    ("tables-delete-val-column", "cell", "sheet1", "D1"): (
        ("cell", "sheet1", "D1", "SUM(#REF!)", "", "0.0"),
        "LibreOffice moves a reference to a deleted table column onto the column that took its place "
        "(Sales[Val] becomes Sales[Qty] and sums other cells); the other applications give #REF!"),
    ("tables-delete-qty-column", "cell", "sheet1", "D2"): (
        ("cell", "sheet1", "D2", "SUM(Sales[[Val]:[Val]])", "", "0.0"),
        "LibreOffice writes a span that lost its last column as Sales[[Val]:['#REF!]], naming a column "
        "that does not exist; the span keeps the columns left in it"),
    ("tables-insert-column-inside", "table", "sheet1", "Sales"): (
        ("table", "sheet1", "Sales", "A1:D5", "City|Column1|Val|Qty"),
        "LibreOffice names an inserted column after its position (Column2); a new column takes the "
        "first unused ColumnN, as the other applications name it"),
    ("tables-delete-header-row", "cell", "sheet1", "E2"): (
        ("cell", "sheet1", "E2", "COUNTA(Sales[City])", "", "0.0"),
        "LibreOffice promotes the first data row to header row and renames the column after it; the "
        "table keeps its names and loses its header row, so its references stay"),
    ("tables-delete-header-row", "table", "sheet1", "Sales"): (
        ("table", "sheet1", "Sales", "A1:C4", "City|Val|Qty"),
        "as above: the column names are kept, the table has no header row (headerRowCount 0)"),
    ("tables-delete-data-sheet", "cell", "sheet1", "E5"): (
        ("cell", "sheet1", "E5", "SUM(#REF!)", "", "0.0"),
        "LibreOffice writes #NAME?['#REF!] for a table deleted with its sheet; a plain reference to a "
        "deleted sheet becomes #REF!, and so does the table's"),
    ("priced-remove-table-column", "cell", "other", "A2"): (
        ("cell", "other", "A2", "Sheet1!#REF!+Sheet1!C2", "", "0.0"),
        "LibreOffice drops the sheet name of a reference to a deleted cell of another sheet (#REF!); the "
        "other applications keep it (Sheet1!#REF!), as every delete does"),
}

# Cases where LibreOffice refuses an edit that the other applications make (or the reverse): the
# case's refused edits, and why.
# LibreOffice's facts are then those of a workbook it did not edit, so only the refusal is compared
# (test_array_formulas.py checks where quarvid's edit puts everything).
REFUSAL_DIFFERENCES = {
    "arrays-insert-rows-above": (
        set(), "LibreOffice refuses to insert rows at the first row of an array formula over several "
               "cells (E2:E4), which splits nothing; the other applications move it down whole"),
}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"t": "\t", "n": "\n", "r": "\r", "0": "\0", "\\": "\\"}[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def reference():
    cases = {}
    for line in (REFERENCE / "structure_edits.tsv").read_text().splitlines():
        if line.startswith("#"):
            continue
        case, *fields = [unescape(f) for f in line.split("\t")]
        entry = cases.setdefault(case, {"refused": set(), "facts": []})
        if fields[0] == "REFUSED":
            entry["refused"].add(int(fields[1]))
        else:
            entry["facts"].append(tuple(fields))
    return cases


def key(fact):
    return fact[:3]


def evaluated(fact, arrays):
    """Whether quarvid computes the value of a cell fact: a constant, or a
    formula of the evaluated language outside any array range. Structured
    references, other sheets and error literals are outside that language
    (recalculation keeps their stored values), and so are array formulas'
    results; their texts are still compared."""
    kind, sheet, ref, formula, array, _ = fact
    if any(sheet == s and inside(ref, r) for s, r in arrays):
        return False
    return not any(ch in formula for ch in "[!#")


def inside(ref, area):
    first, _, last = area.partition(":")
    (r, c), (r1, c1), (r2, c2) = (cell_position(x) for x in (ref, first, last or first))
    return r1 <= r <= r2 and c1 <= c <= c2


def cell_position(ref):
    letters = "".join(ch for ch in ref if ch.isalpha())
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch.upper()) - 64
    return int(ref[len(letters):]), col


def same(ours, theirs, arrays):
    """Facts agree; values only where quarvid computes them, numbers to 1e-9 relative."""
    if ours == theirs:
        return True
    if ours is None or theirs is None or ours[:-1] != theirs[:-1]:
        return False
    if ours[0] == "cell" and not (evaluated(ours, arrays) and evaluated(theirs, arrays)):
        return True
    try:
        a, b = float(ours[-1]), float(theirs[-1])
    except ValueError:
        return False
    return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)


def apply(vm, edit):
    kind = edit[0]
    if kind in ("insert_rows", "delete_rows", "insert_cols", "delete_cols"):
        _, sheet, first, count = edit
        getattr(vm, kind)(first, count, sheet=sheet)
    elif kind == "sort":
        _, sheet, addr, column, descending = edit
        vm.sort_range(addr, column, descending=descending, sheet=sheet)
    elif kind == "move":
        _, sheet, addr, rows, cols = edit
        vm.move_range(addr, rows, cols, sheet=sheet)
    elif kind == "delete_sheet":
        vm.delete_sheet(edit[1])
    elif kind == "rename_sheet":
        vm.rename_sheet(edit[1], edit[2])
    elif kind == "remove_table_column":
        _, sheet, table, column, _cells = edit
        vm.edit_table(table, sheet=sheet, remove_columns=[column])
    else:
        raise ValueError(kind)


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fixtures")
    out = {}
    for _, name, _ in CASES:
        if name not in out:
            out[name] = folder / f"{name}.xlsx"
            build_fixture(name, out[name])
    return out


@pytest.mark.parametrize("case, fixture, edits", CASES, ids=[c[0] for c in CASES])
def test_edits_agree_with_libreoffice(case, fixture, edits, fixtures, tmp_path):
    expected = reference()[case]
    vm = quarvid.load_workbook(str(fixtures[fixture]))
    refused = set()
    for i, edit in enumerate(edits):
        before = vm.cells(), vm.tables()
        try:
            apply(vm, edit)
        except ValueError:
            refused.add(i)
            assert (vm.cells(), vm.tables()) == before, "a refused edit changed the workbook"
    listed = REFUSAL_DIFFERENCES.get(case)
    assert refused == (listed[0] if listed else expected["refused"])
    if listed:
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # formulas naming other sheets are not evaluated
        for name in vm.sheet_names():
            vm.set_sheet(name)
            vm.recalculate()
    target = tmp_path / "out.xlsx"
    vm.save_workbook(str(target))

    ours = {key(f): f for f in workbook_facts(target)}
    theirs = {key(f): f for f in expected["facts"]}
    arrays = {(f[1], f[4]) for f in (*ours.values(), *theirs.values()) if f[0] == "cell" and f[4]}
    mismatches = []
    for k in sorted(set(ours) | set(theirs)):
        listed = DIFFERENCES.get((case, *k))
        want = theirs.get(k) if listed is None else listed[0]
        if not same(ours.get(k), want, arrays):
            mismatches.append(f"{k}: quarvid {ours.get(k)}, expected {want}")
    assert not mismatches, "\n".join(mismatches)


def test_every_listed_difference_is_still_one():
    """A difference listed above that LibreOffice's reference no longer shows
    is stale and goes."""
    ref = reference()
    for (case, *k), (ours, _why) in DIFFERENCES.items():
        theirs = {key(f): f for f in ref[case]["facts"]}.get(tuple(k))
        assert ours != theirs, (case, k)
