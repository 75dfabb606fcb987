"""Ctrl-C stops a recalculation of criteria over long ranges promptly,
whether the signal comes while a range is scanned or while its index, or
a part of one made on demand (the texts, their order, the sorted numbers,
the texts that read as numbers), is being built, or, for many ranges of one
column, while the column's index, its counter of the numbers by window or
the sums of values beside them, what lies beside its equality sets or its
counter of pairs, the ranks of its texts or what a pattern matches among
them are built, or while a running window reads a ledger's rows, and,
for a column of its own results above or below each row, while the parts
its tail is indexed in are made and merged; and so does a batch of formulas
that evaluates through the same indexes, storing none of them."""
import time

import pytest

import quarvid
from test_vba_interrupts import LATE, seconds_to_interrupt

pytestmark = pytest.mark.usefixtures("self_interrupts")

ROWS = 300_000

# Each formula of a group reads its own rectangle: the first reads of a
# rectangle scan it, the next builds its index, so every group scans and
# then builds. The kinds take different parts of an index.
KINDS = [
    'COUNTIF({r},"<t"&{k})',
    'SUMIF({r},"<>*"&{k}&"x",{r})',
    'SUMIFS({r},{r},">="&{k},{r},"<"&({k}+5000))',
    'COUNTIF({r},"<>"&{k})',
    'COUNTIFS({r},"t"&{k}&"*",{r},"<>")',
]


def stops_promptly_throughout(make_sheet, fractions=(0.05, 0.12, 0.2)):
    """Signals a recalculation of a fresh sheet at these fractions of the
    time a whole one takes: the run's length is measured, not assumed, so a
    faster build or machine still lands every signal inside the run. The
    fractions are small: a machine that was busy while the whole run was
    timed may be several times quicker for the runs signalled after it."""
    vm = make_sheet()
    start = time.monotonic()
    vm.recalculate()
    whole = time.monotonic() - start
    for fraction in fractions:
        assert seconds_to_interrupt(make_sheet().recalculate, delay=fraction * whole) < LATE, (fraction, whole)


def long_criteria_sheet():
    vm = quarvid.Vm()
    formulas = {}
    for group in range(40):
        rect = f"A1:A{ROWS - group}"
        for k in range(5):
            formulas[(group * 5 + k + 1, 3)] = "=" + KINDS[group % len(KINDS)].format(r=rect, k=group + k)
    # Written before the values, the formulas are computed over blanks.
    vm.set_cell_formula_batch(formulas)
    # Distinct texts and numbers, alternating: large buckets to fill and
    # many keys to sort.
    vm.set_range(f"A1:A{ROWS}", [[f"t{r * 7919 % ROWS}x" if r % 2 else r * 7919 % ROWS] for r in range(1, ROWS + 1)])
    return vm


# A whole run and three stopped ones, each on a fresh sheet: on two busy
# cores beside a sanitizer build, a minute or more.
@pytest.mark.time_limit(180)
def test_a_recalculation_over_long_criteria_ranges_stops_promptly():
    # Signals at several moments of the run land in scans and builds alike.
    stops_promptly_throughout(long_criteria_sheet)


def windows_sheet():
    """Formulas that each read a range of their own in one long column:
    running from the top, from a row to the end, summed beside another
    column and by the column itself."""
    vm = quarvid.Vm()
    kinds = [
        'COUNTIF(A1:A{bottom},">"&{k})',
        'SUMIF(A{top}:A{end},">="&{k},A{top}:A{end})',
        'SUMIF(A{top}:A{end},"<"&{k},B{top}:B{end})',
        'COUNTIF(A{top}:A{end},"<>"&{k})',
        'AVERAGEIF(A1:A{bottom},"t"&{k}&"*",B1:B{bottom})',
        'SUMIF(A{top}:A{end},"<t"&{k},B{top}:B{end})',
        'COUNTIF(A1:A{bottom},"<>t?"&{k}&"*")',
        # Equality sets summed and compared beside them, a count of two
        # windows of the column beside a shared third criterion.
        'SUMIF(A1:A{bottom},{k},B1:B{bottom})',
        'MAXIFS(B1:B{bottom},A1:A{bottom},"t"&{k}&"x")',
        'COUNTIFS(A1:A{bottom},">"&{k},A2:A{below},"<"&({k}+50000),B1:B{bottom},">=3")',
    ]
    formulas = {}
    for i in range(1500):
        text = kinds[i % len(kinds)].format(bottom=ROWS - i, below=ROWS - i + 1, top=1 + 7 * i, end=ROWS, k=i * 997)
        formulas[(i + 1, 3)] = "=" + text
    vm.set_cell_formula_batch(formulas)
    vm.set_range(f"A1:B{ROWS}", [[f"t{r * 7919 % ROWS}x" if r % 2 else r * 7919 % ROWS, r % 9]
                                 for r in range(1, ROWS + 1)])
    return vm


@pytest.mark.time_limit(180)
def test_a_recalculation_over_windows_of_one_long_column_stops_promptly():
    stops_promptly_throughout(windows_sheet)


def own_results_sheet():
    """A running count of the column's own results above each row: the
    column's index is kept as they are stored, and its tail is indexed
    apart, merged and folded into it as it grows."""
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 1)
    vm.set_cell_formula_batch({(r, 1): f'=COUNTIF($A$1:A{r - 1},">"&MOD({r},7))+1' for r in range(2, ROWS + 1)})
    return vm


@pytest.mark.time_limit(180)
def test_a_recalculation_over_a_column_of_its_own_results_stops_promptly():
    stops_promptly_throughout(own_results_sheet)


def own_results_below_sheet():
    """A count of the column's own results below each row, computed from
    the bottom: the column's index answers from the last result stored
    down, and the rows above are indexed apart, merged and folded into it
    as they are stored."""
    vm = quarvid.Vm()
    vm.set_cell(ROWS, 1, 1)
    vm.set_cell_formula_batch({(r, 1): f'=COUNTIF(A{r + 1}:$A${ROWS},">"&MOD({r},7))+1' for r in range(1, ROWS)})
    return vm


@pytest.mark.time_limit(180)
def test_a_recalculation_over_a_column_of_its_own_results_below_stops_promptly():
    stops_promptly_throughout(own_results_below_sheet)


def ledger_sheet():
    """Running totals in cents by ten categories, of each row's category and
    of the others: running windows read the rows as the formulas ask, and
    carry each category left out along them."""
    vm = quarvid.Vm()
    vm.set_range(f"A1:B{ROWS}", [[f"acct{r * 7919 % 10}", (r * 7919 % 99900 + 100) / 100] for r in range(1, ROWS + 1)])
    vm.set_cell_formula_batch({(r, 3 + r % 2): (f"=SUMIF($A$1:A{r},A{r},$B$1:B{r})" if r % 2 else
                                                f'=SUMIF($A$1:A{r},"<>"&A{r},$B$1:B{r})')
                               for r in range(1, ROWS + 1)})
    return vm


@pytest.mark.time_limit(180)
def test_a_recalculation_of_running_totals_in_cents_stops_promptly():
    stops_promptly_throughout(ledger_sheet)


@pytest.mark.time_limit(90)
def test_a_formula_batch_over_long_ranges_stops_promptly_and_stores_nothing():
    vm = quarvid.Vm()
    rows = 200_000
    vm.set_range(f"A1:B{rows}", [[r * 7919 % rows, f"t{r * 7919 % rows}x"] for r in range(1, rows + 1)])
    # Formulas the batch writes over, and one it reads, computed.
    vm.set_cell_formula_batch({(1, 3): "=SUM(A1:A10)", (2, 3): '=COUNTIF(B1:B1000,"t1*")', (3, 4): "=C1*2"})
    vm.recalculate()
    before = vm.cells()
    # Each formula reads a range of its own down the long columns: running
    # counts of the numbers above, and sums beside the texts a pattern
    # matches, which no index answers (minutes of work in all).
    batch = {(1, 3): f"=MAX(A1:A{rows})", (2, 3): "=C1+1"}
    for r in range(1, rows + 1):
        batch[(r, 5)] = (f'=COUNTIF($A$1:A{r},">"&A{r})' if r % 2 else
                         f'=SUMIF($B$1:B{r},"*"&MOD(A{r},10)&"?x",$A$1:A{r})')
    # The signal lands while the texts are parsed, and later while the
    # formulas are evaluated and stored.
    for delay in (0.2, 1.0, 2.0):
        assert seconds_to_interrupt(lambda: vm.set_cell_formula_batch(batch), delay=delay) < 5, delay
        assert vm.cells() == before, delay
    # No formula of the batch was left behind to compute.
    vm.recalculate()
    assert vm.cells() == before
