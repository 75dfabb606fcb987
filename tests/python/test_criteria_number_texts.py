"""Criteria that read as numbers: they select the numbers equal to them and
the texts that read as the same number, in every function that takes
criteria, and a cell's own text as criteria selects that cell; "<>" with a
number leaves out the equal numbers only, those texts are kept. Each formula is computed alone
(set_cell_formula, which reads the ranges cell by cell) and by a
recalculation that reads the same ranges again and again (through the
indexes it builds over them): both must give the same value."""
import pytest

import quarvid

NUM = quarvid.ExcelError("#NUM!")

# A1:A10 texts that read as numbers (and "abc"), B1:B10 the powers of two
# 2 .. 1024, A11 the number 10 with B11 5000.
KEYS = ["10", "$1,000", "40%", "(5)", "1e3", "2024-01-15", "1,234.5", "abc", "-7", " 10 ", 10]
AMOUNTS = [2 ** i for i in range(1, 11)] + [5000]
# The same rows as a database in H1:I12, and criteria blocks beside it, each
# a header and one condition: K "10", L "<>10", M "40%", N " 10 ".
DATABASE_CRITERIA = ["10", "<>10", "40%", " 10 "]

CASES = [
    # the number 10 and the texts "10" and " 10 "
    ('=COUNTIF(A1:A11,"10")', 3),
    ('=COUNTIF(A1:A11,"=10")', 3),
    ('=SUMIF(A1:A11,"10",B1:B11)', 6026),
    ('=AVERAGEIF(A1:A11,"10",B1:B11)', 6026 / 3),
    ('=COUNTIFS(A1:A11,"10",B1:B11,">100")', 2),
    ('=MAXIFS(B1:B11,A1:A11,"10")', 5000),
    ('=MINIFS(B1:B11,A1:A11,"10")', 2),
    # "<>" leaves out the number only: its texts are kept
    ('=COUNTIF(A1:A11,"<>10")', 10),
    ('=SUMIF(A1:A11,"<>10",B1:B11)', 2046),
    ('=AVERAGEIFS(B1:B11,A1:A11,"<>10",B1:B11,"<100")', 21),
    ('=COUNTIF(A1:A11,"<>$1,000")', 11),
    # each way of writing a number selects the texts that read as it
    ('=COUNTIF(A1:A11,"40%")', 1),
    ('=SUMIF(A1:A11,"(5)",B1:B11)', 16),
    ('=SUMIF(A1:A11,"1E3",B1:B11)', 36),  # "$1,000" and "1e3"
    ('=SUMIF(A1:A11,"2024-01-15",B1:B11)', 64),
    ('=SUMIF(A1:A11,"1,234.5",B1:B11)', 128),
    ('=SUMIF(A1:A11,"-7",B1:B11)', 512),
    ('=SUMIF(A1:A11," 10 ",B1:B11)', 6026),
    ('=COUNTIF(A1:A11,"1000")', 2),
    ('=SUMIFS(B1:B11,A1:A11,A2)', 36),
    ('=COUNTIF(A1:A11,10)', 3),
    # an ordering compares numbers only
    ('=COUNTIF(A1:A11,">5")', 1),
    ('=COUNTIF(A1:A11,">=10")', 1),
    ('=COUNTIF(A1:A11,"abc")', 1),
    # the database functions
    ('=DCOUNTA(H1:I12,"Key",K1:K2)', 3),
    ('=DSUM(H1:I12,"Amount",K1:K2)', 6026),
    ('=DAVERAGE(H1:I12,2,K1:K2)', 6026 / 3),
    ('=DMIN(H1:I12,2,K1:K2)', 2),
    ('=DGET(H1:I12,2,K1:K2)', NUM),  # several records
    ('=DCOUNTA(H1:I12,1,L1:L2)', 10),
    ('=DGET(H1:I12,2,M1:M2)', 8),
    ('=DSUM(H1:I12,2,N1:N2)', 6026),
]

# The number each of A1:A10 reads as (None: none): COUNTIF and SUMIF with a
# cell as criteria select the keys that read as the same number, or the
# cell's own text.
READS_AS = [10, 1000, 0.4, -5, 1000, 45306, 1234.5, None, -7, 10]


def filled():
    vm = quarvid.Vm()
    for row, (key, amount) in enumerate(zip(KEYS, AMOUNTS), start=1):
        vm.set_cell(row, 1, key)
        vm.set_cell(row, 2, amount)
        vm.set_cell(row + 1, 8, key)
        vm.set_cell(row + 1, 9, amount)
    vm.set_cell(1, 8, "Key")
    vm.set_cell(1, 9, "Amount")
    for col, criterion in enumerate(DATABASE_CRITERIA, start=11):
        vm.set_cell(1, col, "key")
        vm.set_cell(2, col, criterion)
    return vm


def same(ours, want):
    return type(ours) is type(want) and ours == want


def own_selection(i):
    """The rows that A{i} as criteria selects among A1:A11."""
    x = READS_AS[i - 1]
    if x is None:
        return [i]
    return [r for r, key in enumerate(KEYS, start=1) if (key if isinstance(key, int) else READS_AS[r - 1]) == x]


ALL = CASES + [(f"=COUNTIF(A1:A11,A{i})", len(own_selection(i))) for i in range(1, 11)] \
    + [(f"=SUMIF(A1:A11,A{i},B1:B11)", sum(AMOUNTS[r - 1] for r in own_selection(i))) for i in range(1, 11)]


@pytest.mark.parametrize("formula,want", ALL)
def test_a_formula_alone(formula, want):
    vm = filled()
    vm.set_cell_formula(20, 1, formula)
    assert same(vm.get_cell(20, 1), want), vm.get_cell(20, 1)


def test_a_recalculation_that_indexes_the_ranges_gives_the_same():
    # Every formula five times over: the ranges are read often enough for the
    # recalculation to answer from its indexes.
    vm = filled()
    copies = 5
    for i, (formula, _) in enumerate(ALL):
        for k in range(copies):
            vm.set_cell_formula(20 + i, 20 + k, formula)
    vm.recalculate()
    for i, (formula, want) in enumerate(ALL):
        got = [vm.get_cell(20 + i, 20 + k) for k in range(copies)]
        assert all(same(g, want) for g in got), (formula, got)
