"""Realistic macros (tests/data/vba_macros/*.bas): the exact cells each one
leaves, and agreement with the cells LibreOffice Basic in VBA mode leaves for
the same macro (tests/data/libreoffice_reference/vba_macros.tsv, written by
vba_macros.py there)."""
import pathlib

import pytest

import quarvid

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
MACROS = DATA / "vba_macros"
REFERENCE = DATA / "libreoffice_reference" / "vba_macros.tsv"


def run(stem):
    return quarvid.run_macro((MACROS / f"{stem}.bas").read_text(), "Main")


def column(cells, col):
    return {r: v for (r, c), v in cells.items() if c == col}


def test_column_totals_follow_each_columns_end():
    cells = run("column_totals")
    assert column(cells, 2) == {1: "Q1", 2: 11, 3: 7, 4: 3, 5: 10, 6: 6, 7: 37, 10: "rows 5"}
    assert column(cells, 3) == {1: "Q2", 2: 4, 3: 11, 4: 7, 5: 3, 6: 10, 7: 35, 10: "rows 5"}
    assert column(cells, 4) == {1: "Q3", 2: 8, 3: 4, 4: 11, 5: 7, 6: 14, 7: 100, 8: 144, 10: "rows 6"}
    assert cells[(11, 1)] == 6


def test_error_handling_with_raise_resume_next_and_resume():
    cells = run("error_handling")
    assert cells == {
        (1, 1): 2.5,
        (2, 2): 513, (2, 3): "not a number: x", (2, 4): "CheckedRatio",
        (3, 2): 11, (3, 3): "Division by zero", (3, 4): "",
        (4, 1): 3, (5, 1): 2.4,
        # the handler repaired the divisor once and retried: 100 / 5 + 1
        (7, 1): 21,
        # Resume Next goes on after the failed division, inside the loop
        (8, 1): "5 good, 2 bad",
    }


def test_dynamic_arrays_grow_with_redim_preserve():
    cells = run("dynamic_arrays")
    assert column(cells, 1) == {1: 14, 2: 19, 3: 15, 4: 20, 5: 11, 6: 16}
    assert column(cells, 2) == {1: 6, 2: "bounds 1 to 6", 3: "14,19,15,20,11,16", 4: 6,
                                5: "14;19;15;20;11;16"}
    assert [cells[(r, c)] for r in (1, 2, 3) for c in (4, 5, 6, 7)] == [
        11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33, 34]


def test_recursion():
    cells = run("recursion")
    assert [cells[(i, 2)] for i in range(1, 13)][-3:] == [3628800, 39916800, 479001600]
    assert [cells[(i, 3)] for i in range(1, 13)] == [8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597]
    assert [cells[(i, 4)] for i in range(1, 13)] == [1, 2, 6, 6, 3, 9, 9, 9, 27, 27, 36, 27]


def test_user_types():
    cells = run("user_types")
    assert cells == {(1, 1): "Ann", (1, 2): 3060, (2, 1): "Bob", (2, 2): 2525, (3, 1): "Cy", (3, 2): 4223,
                     (4, 1): "Di", (4, 2): 3366, (6, 1): "best", (6, 2): "Cy", (7, 1): "total",
                     (7, 2): 13174, (8, 1): "Eve/0/0"}


def test_select_case_and_string_building():
    cells = run("select_case")
    assert [cells[(i, 2)] for i in range(1, 9)] == ["A", "C", "B", "F", "C", "A", "B", "F"]
    assert cells[(1, 4)] == "A2 B2 C2 F2"
    cells = run("string_building")
    assert cells == {(1, 1): "Ada lovelace", (2, 1): "Alan turing", (3, 1): "Grace hopper",
                     (1, 2): "ALATGH", (2, 2): "teehsdaerps", (3, 2): 5, (4, 2): "the slow brown fox",
                     (5, 2): "0042|x|mixed", (6, 2): "1\t4\t9\t16\t25"}


def rows(*table):
    """{(row, col): value} from (row, [values from column 1]) pairs; None is an empty cell."""
    return {(r, c): v for r, values in table for c, v in enumerate(values, 1) if v is not None}


def reference_fields(path):
    """The tab-separated fields of every result line of a reference file."""
    return [line.split("\t") for line in path.read_text().splitlines() if not line.startswith("#")]


def reference_value(kind, text):
    """A cell of a reference file: "Number" as a float, "Text" unescaped."""
    return float(text) if kind == "Number" else text.encode().decode("unicode_escape")


def reference():
    """stem -> {(row, col): value} or the office suite's error text."""
    out = {}
    for fields in reference_fields(REFERENCE):
        if fields[1] == "ERR":
            out[fields[0]] = fields[2]
            continue
        stem, row, col, kind, text = fields
        out.setdefault(stem, {})[(int(row), int(col))] = reference_value(kind, text)
    return out


# Where the office suite differs, and why.
DIFFERENCES = {
    # Err.Raise 11 without a description leaves the office suite's
    # Err.Description empty; here it is the number's standard text.
    ("error_handling", (3, 3)),
}
# Macros the office suite cannot run headless.
NOT_RUN = {
    # Range.End needs a document view there ("No ViewShell available").
    "column_totals",
}


@pytest.mark.parametrize("stem", sorted(p.stem for p in MACROS.glob("*.bas")))
def test_cells_agree_with_libreoffice_basic(stem):
    expected = reference()[stem]
    if stem in NOT_RUN:
        assert isinstance(expected, str)
        return
    ours = {pos: v for pos, v in run(stem).items() if v != ""}  # an empty text is an empty cell there
    for pos in set(ours) | set(expected):
        if (stem, pos) in DIFFERENCES:
            assert (pos not in expected) != (pos not in ours) or expected.get(pos) != ours.get(pos)
            continue
        theirs, mine = expected.get(pos), ours.get(pos)
        if isinstance(theirs, float):
            assert mine == pytest.approx(theirs, rel=1e-12), (pos, mine, theirs)
        else:
            assert mine == theirs, (pos, mine, theirs)
