import datetime

import pytest

import quarvid


def test_dates_come_back_as_dates_and_recalculate():
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 2024)
    vm.set_cell_formula(1, 2, "=DATE(A1,14,1)")
    vm.set_cell_formula(1, 3, "=EOMONTH(B1,-1)")
    vm.set_cell_formula(1, 4, '=TEXT(C1,"yyyy-mm-dd")')
    vm.set_cell_formula(1, 5, "=NETWORKDAYS(DATE(2024,1,15),DATE(2024,1,19),F1:F2)")
    vm.set_cell(1, 6, 45307)
    vm.recalculate()
    assert vm.get_cell(1, 2) == datetime.date(2025, 2, 1)
    assert vm.get_cell(1, 3) == datetime.date(2025, 1, 31)
    assert vm.get_cell(1, 4) == "2025-01-31"
    assert vm.get_cell(1, 5) == 4


def test_text_finance_and_database_functions_end_to_end():
    vm = quarvid.Vm()
    for row, (name, age) in enumerate([("Name", "Age"), ("ann", 30), ("bob", 40), ("cy", 25)], start=1):
        vm.set_cell(row, 1, name)
        vm.set_cell(row, 2, age)
    vm.set_cell(1, 4, "age")
    vm.set_cell(2, 4, ">=30")
    vm.set_cell_formula(1, 5, "=DSUM(A1:B4,\"Age\",D1:D2)")
    vm.set_cell_formula(2, 5, '=SUBSTITUTE("aaaa","aa","X",2)')
    vm.set_cell_formula(3, 5, "=PMT(0,10,1000)")
    vm.set_cell_formula(4, 5, '=TEXTJOIN("-",TRUE,A2:A4)')
    assert vm.get_cell(1, 5) == 70
    assert vm.get_cell(2, 5) == "aaX"
    assert vm.get_cell(3, 5) == -100.0
    assert vm.get_cell(4, 5) == "ann-bob-cy"


@pytest.mark.parametrize("formula, shown", [
    ('=DATEDIF(2,1,"D")', "#NUM!"),
    ('=REPT("ab",20000)', "#VALUE!"),
    ('=SEARCH("x","abc")', "#VALUE!"),
    ("=DCOUNT(A1,2,A1:A2)", "#VALUE!"),
    ("=WEEKDAY(1,4)", "#NUM!"),
])
def test_faults_are_error_values_in_the_cell(formula, shown):
    vm = quarvid.Vm()
    vm.set_cell_formula(1, 1, formula)
    assert vm.get_cell(1, 1) == quarvid.ExcelError(shown)


def test_wrong_argument_counts_still_raise():
    vm = quarvid.Vm()
    with pytest.raises(ValueError) as info:
        vm.set_cell_formula(1, 1, "=DATEDIF(2,1)")
    assert str(info.value) == "DATEDIF requires 3 arguments"


DOUBLING_CHAIN = """
import sys, quarvid
vm = quarvid.load_workbook(sys.argv[1])
vm.recalculate()
print(len(vm.get_cell(14, 1)), vm.get_cell(15, 1), vm.get_cell(60, 1), vm.get_cell(1, 2))
"""


def test_a_doubling_chain_of_ampersands_stops_at_the_text_limit(tmp_path):
    # Each cell doubles the one above: row 60 would hold 2**60 characters.
    # Run with little address space, so a regression fails instead of
    # taking the machine's memory.
    import resource
    import subprocess
    import sys

    import openpyxl

    book = openpyxl.Workbook()
    sheet = book.active
    sheet["A1"] = "ab"
    for row in range(2, 61):
        sheet[f"A{row}"] = f"=A{row - 1}&A{row - 1}"
    sheet["B1"] = "=1+1"
    path = tmp_path / "doubling.xlsx"
    book.save(path)

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

    done = subprocess.run([sys.executable, "-c", DOUBLING_CHAIN, str(path)], capture_output=True,
                          text=True, timeout=60, preexec_fn=limit)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["16384", "#VALUE!", "#VALUE!", "2"]
