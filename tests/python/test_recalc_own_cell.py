"""A formula that reads its own cell lies on a circular reference: recalculate()
counts it and names it in its warning like any other loop, whether the text
names the cell or a reference built at run time reaches it. It still reads
its own previous value, so each run adds to what the last one left (a
counter keeps counting). A formula that only looks at where its own cell
lies reads nothing of it."""

import warnings

import pytest

import quarvid
from test_recalc_run_time_references import a1, recalculated

ONE_TO_NINE = {f"A{r}": r for r in range(1, 10)}

# Each case: the cells, the start of the warning's circular part ("" for no
# warning), the cell watched, and its value as stored by quarvid and carried
# through the file, then after each of two runs.
CASES = [
    pytest.param({**ONE_TO_NINE, "A10": "=SUM(A1:A10)"}, "1 formula cell (A10) lies", "A10", [45, 90, 135],
                 id="a-total-over-its-own-cell"),
    pytest.param({"A1": 5, "B1": "=A1+B1"}, "1 formula cell (B1) lies", "B1", [5, 10, 15], id="a-cell-plus-itself"),
    pytest.param({"A1": "=A1+1"}, "1 formula cell (A1) lies", "A1", [1, 2, 3], id="a-counter"),
    pytest.param({"A1": 1, "C2": "=ROW(INDEX(C1:C9,A1+1))+C2"}, "1 formula cell (C2) lies", "C2", [2, 4, 6],
                 id="index-landing-on-itself-read-for-its-row-then-itself"),
    pytest.param({**ONE_TO_NINE, "A10": '=SUM(INDIRECT("A1:A10"))'}, "1 formula cell (A10) lies", "A10", [45, 90, 135],
                 id="indirect-over-its-own-cell"),
    pytest.param({"A10": '=SUM(INDIRECT("A10"))+1'}, "1 formula cell (A10) lies", "A10", [1, 2, 3],
                 id="indirect-to-its-own-cell"),
    pytest.param({**ONE_TO_NINE, "A10": "=SUM(OFFSET(A1,0,0,10,1))"}, "1 formula cell (A10) lies", "A10",
                 [45, 90, 135], id="offset-over-its-own-cell"),
    pytest.param({"A1": "x", "A2": "x", "A3": "x", "B1": 2, "B3": '=SUMIF(A1:A3,"x",B1:B3)'},
                 "1 formula cell (B3) lies", "B3", [2, 4, 6], id="sumif-summing-its-own-cell"),
    pytest.param({"A1": "x", "A2": "x", "A3": "x", "B1": 2, "B3": '=SUMIF(A1:A3,"x",B1)'},
                 "1 formula cell (B3) lies", "B3", [2, 4, 6], id="sumif-sum-range-in-the-criteria-shape"),
    pytest.param({"A1": 1, "A2": 2, "A3": '=SUMIF(A1:A3,">0")'}, "1 formula cell (A3) lies", "A3", [3, 6, 9],
                 id="sumif-criteria-range-over-its-own-cell"),
    # Loops through written references are found from the text, whatever
    # branch the values take.
    pytest.param({"A1": "=IF(FALSE,A1,0)+1"}, "1 formula cell (A1) lies", "A1", [1, 1, 1],
                 id="a-branch-not-taken"),
    pytest.param({f"B{r}": f"=B{r}+1" for r in range(7, 0, -1)}, "7 formula cells (B1, B2, B3, B4, B5, ...) lie",
                 "B7", [1, 2, 3], id="the-first-five-named"),
    pytest.param({"C1": "=C1+A1", "A1": "=B1+1", "B1": "=A1"}, "3 formula cells (A1, B1, C1) lie", None, [],
                 id="beside-a-loop-of-two"),
    # Only where its own cell lies: no loop.
    pytest.param({"A1": "=ROW(A1)+COLUMN(A1)"}, "", "A1", [2, 2, 2], id="row-and-column"),
    pytest.param({"A1": '=CELL("row",A1)&CELL("address",A1:B2)'}, "", "A1", ["1$A$1"] * 3, id="cell-position"),
    pytest.param({"A1": "=ROW(INDEX(A1:A3,1))"}, "", "A1", [1, 1, 1], id="row-of-an-index-on-itself"),
    pytest.param({"A2": 5, "A1": "=OFFSET(A1,1,0)"}, "", "A1", [5, 5, 5], id="offset-base"),
    pytest.param({"A1": '=ROW(INDIRECT("A1"))'}, "", "A1", [1, 1, 1], id="row-of-an-indirect-to-itself"),
]


def saved_and_loaded(tmp_path, cells):
    """The cells stored by quarvid (formulas last; storing reports nothing),
    saved and loaded again."""
    vm = quarvid.Vm()
    formulas = {}
    for address, v in cells.items():
        if isinstance(v, str) and v.startswith("="):
            formulas[a1(address)] = v
        else:
            vm.set_cell(*a1(address), v)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vm.set_cell_formula_batch(formulas)
    path = str(tmp_path / "own_cell.xlsx")
    vm.save_workbook(path)
    return quarvid.load_workbook(path)


@pytest.mark.parametrize("cells, named, watched, values", CASES)
def test_a_cell_reading_itself_is_a_circular_reference(tmp_path, cells, named, watched, values):
    vm = saved_and_loaded(tmp_path, cells)
    if watched is not None:
        assert vm.get_cell(*a1(watched)) == values[0]
    for run in range(2):
        message = recalculated(vm)
        if named:
            assert named + " on a circular reference" in message, message
        else:
            assert message == ""
        if watched is not None:
            assert vm.get_cell(*a1(watched)) == values[run + 1], run


def test_the_warning_tells_a_cell_reading_itself_as_any_loop(tmp_path):
    vm = saved_and_loaded(tmp_path, {**ONE_TO_NINE, "A10": "=SUM(A1:A10)"})
    with pytest.warns(RuntimeWarning) as caught:
        vm.recalculate()
    assert [str(w.message) for w in caught] == [
        "recalculate() did not compute every formula of the sheet: 1 formula cell (A10) lies on a circular "
        "reference and was evaluated once, each reading the values its cycle held then."]
    # Storing or replacing the formula computes it once, without a warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vm.set_cell_formula(10, 1, "=SUM(A1:A10)")
    assert vm.get_cell(10, 1) == 45 + 90
