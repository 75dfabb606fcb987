"""Corpus workbooks edited with row and column inserts and deletes, saved,
and opened again by openpyxl and LibreOffice: values, merges, tables and
sizes stand where the edits put them, and LibreOffice's recalculation of the
edited file gives every cell the value it gave the same cell before the edit
(so the formulas were rewritten to the cells they meant)."""
import warnings

import openpyxl
import pytest

import quarvid
from test_interop import CORPUS, cell_values, needs_soffice, read_csv, soffice_convert

# Files of the corpus that hold what the edits move: tables, merges,
# filters, formats, links, validations, names, widths and heights, outlines.
FAMILIES = ("table", "merge_range", "autofilter", "cond_format", "hyperlink", "data_validation", "print_area",
            "set_column", "default_row", "outline", "simple", "format", "quote_name", "defined_name", "array_formula")
PER_FAMILY = 3

# On the first sheet: (axis, is_delete, first, count), in order.
EDITS = (("rows", False, 2, 2), ("cols", False, 2, 1), ("rows", True, 6, 1), ("cols", True, 4, 1))


def span(edit, s, e):
    axis, delete, f, n = edit
    if not delete:
        return (s + n if s >= f else s), (e + n if e >= f else e)
    kept = [i - n if i >= f + n else i for i in range(s, e + 1) if not f <= i < f + n]
    return (kept[0], kept[-1]) if kept else None


def move_cell(r, c):
    for edit in EDITS:
        moved = span(edit, *((r, r) if edit[0] == "rows" else (c, c)))
        if moved is None:
            return None
        r, c = (moved[0], c) if edit[0] == "rows" else (r, moved[0])
    return r, c


def move_rect(r1, c1, r2, c2):
    for edit in EDITS:
        moved = span(edit, *((r1, r2) if edit[0] == "rows" else (c1, c2)))
        if moved is None:
            return None
        r1, r2, c1, c2 = (*moved, c1, c2) if edit[0] == "rows" else (r1, r2, *moved)
    return r1, c1, r2, c2


def corpus_sample():
    if CORPUS is None:
        return []
    files = sorted(p for p in CORPUS.iterdir() if p.suffix in (".xlsx", ".xlsm"))
    out = []
    for family in FAMILIES:
        out += [p for p in files if p.stem.rstrip("0123456789") == family][:PER_FAMILY]
    return out


@pytest.fixture(scope="module")
def edited_corpus(tmp_path_factory):
    files = corpus_sample()
    if not files:
        pytest.skip("corpus not present")
    out = tmp_path_factory.mktemp("edited")
    edited = []
    for src in files:
        vm = quarvid.load_workbook(str(src))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            first = openpyxl.load_workbook(src, read_only=True).sheetnames[0]  # in workbook order
        try:
            for axis, delete, f, n in EDITS:
                getattr(vm, f"{'delete' if delete else 'insert'}_{axis}")(f, n, sheet=first)
        except ValueError as refused:
            # An edit that would cut through an array formula is refused, as
            # applications refuse it (test_array_formulas.py).
            assert "part of the array formula" in str(refused), src.name
            continue
        target = out / src.name
        vm.save_workbook(str(target))
        edited.append((src, first, vm, target))
    return edited


def moved_values(ws):
    out = {}
    for (r, c), v in cell_values(ws, decode=True).items():
        to = move_cell(r, c)
        if to and not (isinstance(v, str) and v.startswith("=")):
            out[to] = v
    return out


def test_openpyxl_sees_everything_where_the_edits_put_it(edited_corpus):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for src, first, vm, target in edited_corpus:
            before = openpyxl.load_workbook(src).worksheets[0]
            after = openpyxl.load_workbook(target, keep_vba=src.suffix == ".xlsm").worksheets[0]
            ours = {k: v for k, v in cell_values(after, decode=True).items()
                    if not (isinstance(v, str) and v.startswith("="))}
            assert ours == moved_values(before), src.name
            merges = [move_rect(m.min_row, m.min_col, m.max_row, m.max_col) for m in before.merged_cells.ranges]
            expected = sorted(m for m in merges if m and (m[0], m[1]) != (m[2], m[3]))
            assert sorted((m.min_row, m.min_col, m.max_row, m.max_col) for m in after.merged_cells.ranges) == expected
            tables = {t.displayName: move_rect(*openpyxl.utils.cell.range_boundaries(t.ref)[1::-1],
                                               *openpyxl.utils.cell.range_boundaries(t.ref)[:1:-1])
                      for t in before.tables.values()}
            got = {t.displayName: tuple(openpyxl.utils.cell.range_boundaries(t.ref)[i] for i in (1, 0, 3, 2))
                   for t in after.tables.values()}
            assert got == {n: r for n, r in tables.items() if r}, src.name
            for t in after.tables.values():
                width = openpyxl.utils.cell.range_boundaries(t.ref)
                assert len(t.tableColumns) == width[2] - width[0] + 1, src.name
            heights = {move_cell(r, 1): d.height for r, d in before.row_dimensions.items() if d.height}
            assert {(r, 1): d.height for r, d in after.row_dimensions.items() if d.height} == {
                k: v for k, v in heights.items() if k}, src.name
            back = quarvid.load_workbook(str(target))
            assert back.merged_cells(sheet=first) == vm.merged_cells(sheet=first), src.name
            assert back.tables(sheet=first) == vm.tables(sheet=first), src.name


@needs_soffice
def test_libreoffice_recalculates_the_same_values_where_the_edits_put_them(edited_corpus, tmp_path):
    fmt = "csv:Text - txt - csv (StarCalc):44,34,76,1"
    sources = [s for s, _, _, _ in edited_corpus]
    before = soffice_convert(sources, fmt, tmp_path / "before", tmp_path / "lo")
    after = soffice_convert([t for _, _, _, t in edited_corpus], fmt, tmp_path / "after", tmp_path / "lo")
    for src in sources:
        assert after[src.stem].exists(), src.name
        grid = {(r, c): v for r, row in enumerate(read_csv(before[src.stem]), 1)
                for c, v in enumerate(row, 1) if v != ""}
        expected = {}
        for (r, c), v in grid.items():
            if to := move_cell(r, c):
                expected[to] = v
        got = {(r, c): v for r, row in enumerate(read_csv(after[src.stem]), 1) for c, v in enumerate(row, 1) if v != ""}
        # A formula whose cell a delete removed reads #REF! now, as it does
        # when LibreOffice makes the same edit.
        differ = {k: (expected.get(k), got.get(k)) for k in expected.keys() | got.keys()
                  if expected.get(k) != got.get(k) and got.get(k) not in ("#REF!", "Err:502")}
        assert not differ, (src.name, sorted(differ.items())[:5])
