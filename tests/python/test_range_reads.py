"""Reading rectangles of a loaded sheet: every read path places values alike,
and a text stored once (a shared string) comes back as one str object."""
import pytest

import quarvid

xlsxwriter = pytest.importorskip("xlsxwriter")

ROWS, COLS = 60, 7


def expected_value(r, c):
    kind = (r + c) % 4
    if kind == 0:
        return f"label {r % 5}"
    if kind == 1:
        return r * 100 + c
    if kind == 2:
        return r + c / 4
    return None


@pytest.fixture(scope="module")
def path(tmp_path_factory):
    path = tmp_path_factory.mktemp("ranges") / "shared.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("data")
    for r in range(1, ROWS + 1):
        for c in range(1, COLS + 1):
            v = expected_value(r, c)
            if v is not None:
                ws.write(r - 1, c - 1, v)
    wb.close()
    return str(path)


@pytest.fixture(scope="module")
def loaded(path):
    return quarvid.load_workbook(path)


@pytest.mark.parametrize("r1, c1, r2, c2", [
    (1, 1, ROWS, COLS),          # the whole used area
    (3, 2, 5, 4),                # small: probed position by position
    (10, 3, 50, 6),              # large part: one pass over the stored cells
    (ROWS - 2, COLS - 1, ROWS + 40, COLS + 3),  # past the used area
    (7, 5, 7, 5),                # one cell
    (1, 9, 200, 12),             # beside the data: all None
])
def test_every_rectangle_matches_cell_by_cell_reads(loaded, r1, c1, r2, c2):
    expected = [[expected_value(r, c) if r <= ROWS and c <= COLS else None
                 for c in range(c1, c2 + 1)] for r in range(r1, r2 + 1)]
    assert [[loaded.get_cell(r, c) for c in range(c1, c2 + 1)] for r in range(r1, r2 + 1)] == expected
    kwargs = dict(min_row=r1, max_row=r2, min_col=c1, max_col=c2)
    assert loaded.iter_rows(**kwargs) == expected
    assert loaded.iter_cols(**kwargs) == [list(col) for col in zip(*expected)]


def test_a_shared_string_comes_back_as_one_str(loaded):
    rows = loaded.iter_rows()
    texts = {}
    for row in rows:
        for v in row:
            if isinstance(v, str):
                assert texts.setdefault(v, v) is v
    assert sorted(texts) == [f"label {i}" for i in range(5)]
    # Results are independent: a second read builds its own objects alike.
    assert loaded.iter_rows() == rows


def test_editing_one_cell_of_a_shared_string_leaves_the_others_alone(path):
    vm = quarvid.load_workbook(path)
    sharing = [(r, c) for r in range(1, ROWS + 1) for c in range(1, COLS + 1)
               if expected_value(r, c) == "label 1"]
    assert len(sharing) > 3
    vm.set_cell(*sharing[0], "changed")
    assert vm.get_cell(*sharing[0]) == "changed"
    assert all(vm.get_cell(*pos) == "label 1" for pos in sharing[1:])
