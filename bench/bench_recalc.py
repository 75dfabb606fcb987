"""Recalculation speed: quarvid against the `formulas` package and LibreOffice.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_recalc.py [--n 100000]
        [--formulas-n 2000] [--no-formulas] [--no-libreoffice] [--no-load]
        [--only SHEET ...] [--repeat ROUNDS]
    PYTHONPATH=build/rel .venv/bin/python bench/bench_recalc.py --aggregates [--aggregate-shapes SHAPE ...]
        [--aggregate-rows ROWS ...] [--time-limit SECONDS] [--no-libreoffice]
    PYTHONPATH=build/rel .venv/bin/python bench/bench_recalc.py --scale [--shapes SHAPE ...]
        [--scale-rows ROWS ...] [--shifted-rows ROWS ...] [--pair-rows ROWS] [--budget-rows ROWS ...]
        [--time-limit SECONDS] [--no-libreoffice]

Each sheet is written once as an .xlsx without cached values (openpyxl):

  chain     A1 = 1 and A2..An = "=A{r-1}+1": every formula waits for the one above.
  grid      row 1 holds 100 numbers; every cell below sums the three cells
            diagonally above it, "=SUM(B1:D1)" style (n formulas).
  big       n rows of 9 numbers and one "=SUM(A{r}:I{r})" each: 10 n cells, n formulas
            (1,000,000 cells with 100,000 formulas at the default size).
  window    n numbers in column A, n sums of a ten-row window "=SUM(A{r}:A{r+9})".
  running   n rows of five numbers (A:E) and a running total in F,
            "=F{r-1}+C{r}": a chain whose every formula also reads its own row.
  text      n date-time serials in column A and n "=TEXT(A{r},code)", the codes
            in turn: dates, grouped decimals, percent, sections, scientific,
            fractions, General.
  offset    n numbers in column A, n sums of a ten-row window placed by a
            computed shift, "=SUM(OFFSET(A$1,ROW()-1,0,10,1))".
  indirect  n numbers in column A and a running total in B read back through
            INDIRECT, "=INDIRECT("B"&(ROW()-1))+A{r}": each reads the cell
            the order put just before it.
  indirect_up  the same total summed from the bottom, "=INDIRECT("B"&(ROW()+1))+A{r}":
            the order knows nothing of what each reads, so every formula
            finds the one below it not computed yet.

The criteria and lookup sheets have n data rows (keys in A, numbers in B) and
n / 10 formulas in column D, each reading the whole columns (10,000 formulas
over 100,000 rows at the default size):

  sumif_eq  "=SUMIF(A$1:A$n,k,B$1:B$n)", each key on ten rows
  sumif_lt  "=SUMIF(A$1:A$n,"<k",B$1:B$n)"
  countifs  "=COUNTIFS(A$1:A$n,k,B$1:B$n,">t")"
  vlookup   "=VLOOKUP(k,A$1:B$n,2,FALSE)" over unique keys
  match     "=MATCH(k,A$1:A$n,0)"
  xlookup   "=XLOOKUP(k,A$1:A$n,B$1:B$n)" (LibreOffice 7.4 has no XLOOKUP: match
            is its comparison)

The criteria sheets of other kinds have n rows of mixed values in A (half of
them numbers 0-999, the rest number texts, texts "t0x".."t499x", Booleans
and blanks), B = row mod 7, and n / 100 formulas in column D, k varying from
formula to formula (1,000 formulas over 100,000 rows at the default size):

  countif_nonblank  "=COUNTIF(A$1:A$n,"<>")"
  sumifs_window     "=SUMIFS(B$1:B$n,A$1:A$n,">=k",A$1:A$n,"<k+50")", the
                    shape of every report of totals between two dates
  countifs_lt       "=COUNTIFS(A$1:A$n,"<k",B$1:B$n,">=2")"
  sumif_ne          "=SUMIF(A$1:A$n,"<>k",B$1:B$n)"
  sumif_ne_wild     "=SUMIF(A$1:A$n,"<>*kx",B$1:B$n)"
  countif_wild      "=COUNTIF(A$1:A$n,"tk*")"

LibreOffice's criteria rules differ from quarvid's on some of these values
(it counts Booleans as 1 and 0, and reads texts written as numbers): its
result is checked only where the rules agree, and printed otherwise.

The sheets of many ranges of one column have --rows rows (20,000 by
default) of mixed values in A (numbers 0-999, number texts, texts
"t0x".."t499x", Booleans), B = row mod 7 + 0.5 and distinct whole numbers in
C, and every formula reads a range of its own:

  running_count     "=COUNTIF($A$1:A{r},A{r})" in every row (a running count,
                    a duplicate flag)
  running_total     "=SUMIF($A$1:A{r},A{r},$B$1:B{r})"
  running_countifs  "=COUNTIFS($A$1:A{r},A{r},$B$1:B{r},">=3")"
  rank_below        "=COUNTIF(C{r}:$C${rows},">"&C{r})": the rank among the rows below
  blocks            four formulas per row, each a summary of the fifty-row
                    block from that row, "=COUNTIF($A${k}:$A${k+49},j)"
  blocks_twice      the same over twice the rows: twice the blocks
  blocks_sumif      the blocks summed, "=SUMIF($A${k}:$A${k+49},j,$B${k}:$B${k+49})"
  blocks_floor      "=A{k}+j" in the same cells: each formula's own cost

They are timed on load_workbook() + recalculate() of the .xlsx only (what
the in-memory sheets' set_cell_formula_batch would compute first is a
recalculation of its own), and a table of the ratios closes the run.

quarvid is timed on recalculate() alone (the formulas stored beforehand) and
on load_workbook() + recalculate() of the .xlsx (when the module offers
load_workbook, unless --no-load). LibreOffice is timed on `soffice --headless
--convert-to csv` of the same file (best of two runs), less the time the same
command takes on a one-cell file (its start-up, best of three). The `formulas`
package (pip install formulas) is timed on calculate() of a model loaded from
a smaller file of the same shape (n = --formulas-n), since it cannot finish
the full size in reasonable time, and that time is extrapolated to the full
size: linearly for the first four sheets, by the square of the size ratio for
the criteria and lookup sheets (formulas x rows). Every quarvid and
LibreOffice figure is also given per formula. A benchmark, not a test.

With --scale, the shapes of many ranges of one column are timed at several
sizes instead, to show how their cost grows with the rows. Their sheets
have A, B and C as above (C distinct at every size), for the text shapes
distinct texts in D, "t07x12307" (a row in a hundred shares the first
three letters), and the formula of row r in E:

  own_results       "=COUNTIF($E$1:E{r-1},">"&MOD(r,7))+1" (E1 = 1): a
                    running count of the column's own results
  other_categories  "=SUMIF($A$1:A{r},"<>"&A{r},$B$1:B{r})"
  running_maxifs    "=MAXIFS($B$1:B{r},$A$1:A{r},A{r})"
  running_countifs  "=COUNTIFS($A$1:A{r},A{r},$B$1:B{r},">=3")"
  running_total     "=SUMIF($A$1:A{r},A{r},$B$1:B{r})"
  two_windows       "=COUNTIFS($C$1:C{r},">"&C{r},$C$2:C{r+1},"<"&(C{r}+rows/2),
                    $B$1:B{r},">=3")": two windows of one column, a third criterion
  text_order        "=COUNTIF($D$1:D{r},"<"&D{r})"
  text_pattern      "=COUNTIF($D$1:D{r},LEFT(D{r},3)&"*")"
  running_total_cents, other_categories_cents
                    running_total and other_categories over a ledger: one of
                    ten categories in A, an amount in cents in B
                    (randrange(100, 100000) / 100), whose sums depend on the
                    order they are added in
  own_results_below "=COUNTIF(E{r+1}:$E${rows},">"&MOD(r,7))+1" (E{rows} = 1): a
                    count of the column's own results below, computed from
                    the bottom
  batch_bottom_up   own_results stored by one set_cell_formula_batch() listed
                    from the last row up (each formula reads rows not stored
                    yet), timed on the batch instead of recalculate()
  blocks_batch, blocks_sumif_batch, blocks_floor_batch
                    the sheets blocks, blocks_sumif and blocks_floor (above)
                    over --scale-rows rows, their formulas stored by one
                    set_cell_formula_batch() row by row, timed on the batch

and ledgers (a category in A, an amount in cents in B, drawn from a seeded
generator, ten categories unless said otherwise):

  formula_amounts   amounts computed by formulas, B{r} = "=C{r}/100" (the
                    cents in C), summed by running_total's formula
  later_start       "=SUMIFS($B$100:B{r},$A$100:A{r},A{r})" from row 100 on: a
                    window starting below the line's first row (in a sheet
                    of under 400 rows, from a quarter of its rows on)
  two_criteria      "=SUMIFS($B$1:B{r},$A$1:A{r},A{r},$D$1:D{r},D{r})", one
                    of four regions in D
  other_min         "=MINIFS($B$1:B{r},$A$1:A{r},"<>"&A{r})"
  other_categories_16, other_categories_17
                    other_categories over 16 and 17 categories
  number_codes      running_total over the number codes 100-109, one in a
                    hundred written as text
  computed_categories
                    running_total over categories computed from the total
                    above, A{r} = "=MOD(INT(E{r-1}),7)" (A1 = 0)
  ordering_max      "=MAXIFS($B$1:B{r},$A$1:A{r},"<"&A{r})" over numbers in A
                    and amounts B{r} = "=C{r}/100"
  balance_per_date_1, balance_per_date_2, balance_per_date_5
                    "=SUMIFS($B$1:B{r},$A$1:A{r},A{r},$C$1:C{r},"<"&C{r})": a
                    balance by category before the row's date, a whole
                    number in C shared by 1, 2 or 5 consecutive rows
  count_per_date_2  the same criteria counted, COUNTIFS, two rows per date
  max_per_date_10   MAXIFS of the same criteria, ten rows per date
  others_from_below other_categories + "0*E{r+1}": each row waits for the
                    row below, so the windows are asked from the last row up
  others_batch_bottom_up, others_batch_shuffled, average_others_batch
                    other_categories (AVERAGEIF for the last) stored by one
                    set_cell_formula_batch() listed from the last row up (or
                    shuffled, seeded), timed on the batch
  running_totals_16, running_totals_17
                    "=SUMIF($A$1:A{r},A{r},X$1:X{r})" for each of 16 (17)
                    amount columns X from B on, the formulas after them
  budget_questions_2, budget_questions_4, budget_questions_6
                    2, 4, 6 formula columns from E on, each one question
                    "=SUMIFS($B$1:B{r},$A$1:A{r},"<>"&A{r},$C$1:C{r},">=k")"
                    (levels 0-99 in C, k from 10 to 90), at --budget-rows
                    (1,000,000)

at --scale-rows rows (20,000, 40,000, 80,000 and 160,000 by default), and

  sum_shifted       "=SUMIF($C$1:C{r},">"&C{r},$B${1+s}:B{r+s})", s = r mod 7,
                    at --shifted-rows (160,000 and 200,000)
  sum_pair          "=SUMIF($C$1:C{r},">"&C{r},$B$1:B{r})" and
  count_pair        "=COUNTIF($C$1:C{r},">"&C{r})" at --pair-rows (1,000,000).

Each file is written by xlsxwriter, row by row, and quarvid's
load_workbook() and one recalculate() of it are timed apart in a child
process, stopped after --time-limit seconds (600 by default) and marked
"> 600 s"; a shape's larger sizes are then not run. LibreOffice converts
the table's shapes at the smallest of --scale-rows, timed as above (best of
two, one run when the first takes over 30 s, under the same limit; not the
shapes stored by a batch, nor those from balance_per_date_1 on, kept to
compare builds). Each run prints a few of the results (the probe's cell
first, then the first, a third, two thirds and the last row of each formula
column) and a digest of every result, so that runs of two builds can be
compared; the run ends with a table of the times, LibreOffice's beside quarvid's, and of how
recalculate() grew from each size to the next, each step marked "!" where
it grew more than 2.5x per doubling of the rows (and listed after the
table), with the time sum_pair takes against count_pair. Pinned to two cores,
`taskset -c 2,3 ...`, every child runs on those two.

With --aggregates, the plain aggregates over long columns (AGGREGATE_SHAPES)
are timed at each of --aggregate-rows (20,000 and 200,000 data rows by
default): a total under each of ten columns, 100 sums each over a range of
its own, 100 mixed SUM/AVERAGE/MAX/COUNT/SUMPRODUCT, a share of a fixed total
in every row, a running total and a running maximum written as growing
ranges, ROUND in every row (each on recalculate() of the loaded .xlsx, the
first call and the best of three), and one long SUM entered by
set_cell_formula(), as the column's first read and after it. LibreOffice's
document.calculateAll() runs beside them (bench/lo_recalc.py, best of
three), and a table of both closes the run.

With --repeat ROUNDS, the sheets of --only (default: running) are timed on
repeated recalculation instead: recalculate() called again on an unchanged
workbook (the second and later calls, best of five, and the first call),
against LibreOffice's full recalculation, document.calculateAll() through
UNO on the loaded .xlsx (best of five; bench/lo_recalc.py, run with the
system Python, which has python3-uno). Each round starts a fresh process for
each side and prints the ratio LibreOffice / quarvid; the machine's load
average is printed with the figures. The quarvid process also reports the
memory the first call leaves allocated (what recalculation keeps for the
later calls), per formula.
"""
import argparse
import csv
import ctypes
import datetime
import functools
import hashlib
import json
import math
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from peers import require

require("openpyxl", "xlsxwriter")

import quarvid  # noqa: E402

# openpyxl and xlsxwriter are imported where the files are written: a child
# process that only loads and recalculates one starts a second sooner.


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


# ---- the three sheets, as {(row, col): value or formula text} -----------------

def chain_cells(n):
    cells = {(1, 1): 1}
    for r in range(2, n + 1):
        cells[(r, 1)] = f"=A{r - 1}+1"
    return cells, n - 1


GRID_WIDTH = 100


def grid_cells(n):
    from openpyxl.utils import get_column_letter  # noqa: PLC0415
    rows = max(1, n // GRID_WIDTH)
    cells = {(1, c): c for c in range(1, GRID_WIDTH + 1)}
    for r in range(2, rows + 2):
        for c in range(1, GRID_WIDTH + 1):
            lo, hi = max(1, c - 1), min(GRID_WIDTH, c + 1)
            cells[(r, c)] = f"=SUM({get_column_letter(lo)}{r - 1}:{get_column_letter(hi)}{r - 1})"
    return cells, rows * GRID_WIDTH


def big_cells(n):
    cells = {}
    for r in range(1, n + 1):
        for c in range(1, 10):
            cells[(r, c)] = (r * 7 + c * 13) % 1000
        cells[(r, 10)] = f"=SUM(A{r}:I{r})"
    return cells, n


def window_cells(n):
    """n numbers in column A and n window sums "=SUM(A{r}:A{r+9})" in column B."""
    cells = {(r, 1): (r * 7) % 100 for r in range(1, n + 1)}
    for r in range(1, n + 1):
        cells[(r, 2)] = f"=SUM(A{r}:A{min(n, r + 9)})"
    return cells, n


def running_cells(n):
    """n rows of five numbers and a running total "=F{r-1}+C{r}" in column F."""
    cells = {}
    for r in range(1, n + 1):
        for c, v in enumerate((r, r * 2, r % 7, r * 3, 1), 1):
            cells[(r, c)] = v
        cells[(r, 6)] = "=C1" if r == 1 else f"=F{r - 1}+C{r}"
    return cells, n


# The criteria and lookup sheets: n data rows, n / 10 formulas that each
# search the whole data column (so their cost grows as formulas x rows).

def _keys(n):
    """Column A: n / 10 distinct keys, each on ten rows spread over the column."""
    distinct = max(1, n // 10)
    return [(r * 7919) % distinct for r in range(1, n + 1)]


def _unique_keys(n):
    """Column A: the numbers 1..n, each once, in a scrambled order."""
    return [(r * 7919) % n + 1 for r in range(1, n + 1)]


def _search_sheet(n, keys, formula):
    """Keys in A, numbers in B, and formula(i, n, count) in D1..D{count}."""
    cells = {}
    for r, k in enumerate(keys(n), 1):
        cells[(r, 1)] = k
        cells[(r, 2)] = r % 100
    count = max(1, n // 10)
    for i in range(1, count + 1):
        cells[(i, 4)] = formula(i, n, count)
    return cells, count


# The formula of row i of each criteria and lookup sheet (n data rows, m formulas).
SEARCHES = {
    "sumif_eq": (_keys, lambda i, n, m: f"=SUMIF(A$1:A${n},{(i * 37) % m},B$1:B${n})"),
    "sumif_lt": (_keys, lambda i, n, m: f'=SUMIF(A$1:A${n},"<{(i * 37) % m}",B$1:B${n})'),
    "countifs": (_keys, lambda i, n, m: f'=COUNTIFS(A$1:A${n},{(i * 37) % m},B$1:B${n},">{i % 100}")'),
    "vlookup": (_unique_keys, lambda i, n, m: f"=VLOOKUP({(i * 7) % n + 1},A$1:B${n},2,FALSE)"),
    "match": (_unique_keys, lambda i, n, m: f"=MATCH({(i * 7) % n + 1},A$1:A${n},0)"),
    "xlookup": (_unique_keys, lambda i, n, m: f"=_xlfn.XLOOKUP({(i * 7) % n + 1},A$1:A${n},B$1:B${n})"),
}

# The criteria sheets of other kinds: mixed values in A, B = row mod 7, and
# n / 100 formulas over the whole columns.

def mixed_value(r):
    """Row r's value in column A: a number 0-999, a number text, a text
    "t0x".."t499x", a Boolean or nothing."""
    m, x = r % 20, (r * 7919) % 1000
    if m < 10:
        return x
    if m < 12:
        return str(x)
    if m < 18:
        return f"t{x % 500}x"
    return (r % 40 == 18) if m == 18 else None


def _mixed_sheet(n, formula):
    cells = {}
    for r in range(1, n + 1):
        v = mixed_value(r)
        if v is not None:
            cells[(r, 1)] = v
        cells[(r, 2)] = r % 7
    count = max(1, n // 100)
    for i in range(1, count + 1):
        cells[(i, 4)] = formula(i, n)
    return cells, count


# k of row i: spread over the numbers (or the texts), the last row's in the middle.
def _number_k(i):
    return (i * 37 + 500) % 1000


def _text_k(i):
    return (i * 37 + 250) % 500


def _window_start(i):
    return (i * 37 + 500) % 950


# The formula of row i (n rows) and, for the probe, what it selects: a test
# of A's value (None: a blank) and of B's, by the README's criteria rules.
def _is_number(v):
    return isinstance(v, int) and not isinstance(v, bool)


MIXED = {
    "countif_nonblank": (lambda i, n: f'=COUNTIF(A$1:A${n},"<>")',
                         lambda i: (lambda a, b: a is not None), False),
    "sumifs_window": (lambda i, n: f'=SUMIFS(B$1:B${n},A$1:A${n},">={_window_start(i)}",A$1:A${n},'
                                   f'"<{_window_start(i) + 50}")',
                      lambda i: (lambda a, b: _is_number(a) and _window_start(i) <= a < _window_start(i) + 50), True),
    "countifs_lt": (lambda i, n: f'=COUNTIFS(A$1:A${n},"<{_number_k(i)}",B$1:B${n},">=2")',
                    lambda i: (lambda a, b: _is_number(a) and a < _number_k(i) and b >= 2), False),
    "sumif_ne": (lambda i, n: f'=SUMIF(A$1:A${n},"<>{_number_k(i)}",B$1:B${n})',
                 lambda i: (lambda a, b: not (_is_number(a) and a == _number_k(i) or a == str(_number_k(i)))), True),
    "sumif_ne_wild": (lambda i, n: f'=SUMIF(A$1:A${n},"<>*{_text_k(i)}x",B$1:B${n})',
                      lambda i: (lambda a, b: not (isinstance(a, str) and a.endswith(f"{_text_k(i)}x"))), True),
    "countif_wild": (lambda i, n: f'=COUNTIF(A$1:A${n},"t{_text_k(i)}*")',
                     lambda i: (lambda a, b: isinstance(a, str) and a.startswith(f"t{_text_k(i)}")), False),
}
# Where LibreOffice's rules give the same result on these values.
LIBREOFFICE_AGREES = {"countif_nonblank", "sumifs_window", "sumif_ne_wild", "countif_wild"}


def mixed_reference(name, n, i):
    """Row i's formula of a mixed criteria sheet, computed in Python."""
    _, selects, sums = MIXED[name]
    chosen = selects(i)
    rows = [r for r in range(1, n + 1) if chosen(mixed_value(r), r % 7)]
    return sum(r % 7 for r in rows) if sums else len(rows)


# The sheets of many ranges of one column: each formula reads a range of its
# own (from the top to its row, from its row to the end, a block from its
# row), so no range is read twice and the work grows with the ranges.

def lined_value(r):
    """Row r's value in column A: mixed_value's numbers and texts, and a
    Boolean in each of its other rows."""
    return mixed_value(r) if r % 20 < 18 else (r // 20) % 2 == 0


def lined_b(r):
    return r % 7 + 0.5


@functools.cache
def _c_modulus(rows):
    """The smallest prime above both `rows` and 100,002 (other than the
    multiplier), so that lined_c gives each row a number of its own: the
    same numbers as ever up to 100,002 rows, spread over about as many
    numbers as rows beyond."""
    m = max(rows, 100_002) + 1
    while m == 7919 or any(m % d == 0 for d in range(2, int(m ** 0.5) + 1)):
        m += 1
    return m


def lined_c(r, rows):
    """Row r's whole number in column C of a sheet of `rows` rows: no two rows alike."""
    return (r * 7919) % _c_modulus(rows)


def lined_d(r, rows):
    """Row r's text in column D: no two rows alike, and one row in a hundred
    sharing its first three letters ("t07x12307")."""
    c = lined_c(r, rows)
    return f"t{c % 100:02d}x{c}"


def _lined_sheet(rows, formulas):
    """A, B and C over `rows` rows, and formulas(r) (column, text) pairs in each row."""
    cells = {}
    count = 0
    for r in range(1, rows + 1):
        cells[(r, 1)] = lined_value(r)
        cells[(r, 2)] = lined_b(r)
        cells[(r, 3)] = lined_c(r, rows)
        for col, text in formulas(r, rows):
            cells[(r, col)] = text
            count += 1
    return cells, count


BLOCK_ROWS = 50


def _block_criteria(k):
    """The four numbers a block's formulas count."""
    return [(k * 4 + j * 251) % 1000 for j in range(4)]


LINED = {
    "running_count": lambda r, rows: [(4, f"=COUNTIF($A$1:A{r},A{r})")],
    "running_total": lambda r, rows: [(4, f"=SUMIF($A$1:A{r},A{r},$B$1:B{r})")],
    "running_countifs": lambda r, rows: [(4, f'=COUNTIFS($A$1:A{r},A{r},$B$1:B{r},">=3")')],
    "rank_below": lambda r, rows: [(4, f'=COUNTIF(C{r}:$C${rows},">"&C{r})')],
    "blocks": lambda r, rows: [(4 + j, f"=COUNTIF($A${r}:$A${r + BLOCK_ROWS - 1},{x})")
                               for j, x in enumerate(_block_criteria(r))],
    "blocks_sumif": lambda r, rows: [(4 + j, f"=SUMIF($A${r}:$A${r + BLOCK_ROWS - 1},{x},"
                                             f"$B${r}:$B${r + BLOCK_ROWS - 1})")
                                     for j, x in enumerate(_block_criteria(r))],
    "blocks_floor": lambda r, rows: [(4 + j, f"=A{r}+{x}") for j, x in enumerate(_block_criteria(r))],
}
# blocks_twice: the blocks of twice the rows.
LINED_ROWS = {"blocks_twice": 2}


def lined_cells(name, rows):
    formula = LINED["blocks" if name == "blocks_twice" else name]
    return _lined_sheet(rows * LINED_ROWS.get(name, 1), formula)


def _equal_to(a, criterion):
    """Whether A's value a meets the criterion `criterion` (a value of A) by
    the README's rules: a number (or a text that reads as one) selects the
    numbers equal to it and the texts that read as it, a text the texts
    equal to it (A to Z folded), a Boolean the Booleans equal to it."""
    def number(v):
        if isinstance(v, bool):
            return None
        if isinstance(v, (int, float)):
            return float(v)
        try:
            return float(v)
        except ValueError:
            return None
    if isinstance(criterion, bool):
        return isinstance(a, bool) and a == criterion
    x = number(criterion)
    if x is not None:
        return number(a) == x
    return isinstance(a, str) and a.lower() == criterion.lower()


def lined_probe(name, rows):
    """A cell of a lined sheet and its value, computed in Python."""
    if name == "rank_below":
        return (1, 4), sum(1 for r in range(1, rows + 1) if lined_c(r, rows) > lined_c(1, rows))
    if name in ("blocks", "blocks_twice", "blocks_sumif"):
        k = 3
        x = _block_criteria(k)[0]
        chosen = [r for r in range(k, k + BLOCK_ROWS) if _equal_to(lined_value(r), x)]
        return (k, 4), sum(lined_b(r) for r in chosen) if name == "blocks_sumif" else len(chosen)
    if name == "blocks_floor":
        return (3, 4), lined_value(3) + _block_criteria(3)[0]
    # The last row holding a text: both applications read texts alike.
    p = max(r for r in range(1, rows + 1) if isinstance(lined_value(r), str) and lined_value(r).startswith("t"))
    chosen = [r for r in range(1, p + 1) if _equal_to(lined_value(r), lined_value(p))]
    if name == "running_total":
        return (p, 4), sum(lined_b(r) for r in chosen)
    if name == "running_countifs":
        return (p, 4), sum(1 for r in chosen if lined_b(r) >= 3)
    return (p, 4), len(chosen)


# The codes of the text sheet, one per row in turn: numbers, dates and times,
# sections, scientific, fractions, General.
TEXT_CODES = ["yyyy-mm-dd", "#,##0.00", "0.0%", "dd mmm yyyy hh:mm", "$#,##0.00;($#,##0.00)", "0.00E+00",
              "# ?/?", "General"]


def text_cells(n):
    """n date-time serials in column A and n "=TEXT(A{r},code)" in column B."""
    cells = {}
    for r in range(1, n + 1):
        cells[(r, 1)] = 40000 + (r * 7919) % 10000 + (r % 96) / 96
        cells[(r, 2)] = f'=TEXT(A{r},"{TEXT_CODES[r % len(TEXT_CODES)]}")'
    return cells, n


def offset_cells(n):
    """n numbers in column A and n window sums placed by OFFSET in column B."""
    cells = {(r, 1): (r * 7) % 100 for r in range(1, n + 1)}
    for r in range(1, n + 1):
        cells[(r, 2)] = "=SUM(OFFSET(A$1,ROW()-1,0,10,1))"
    return cells, n


def indirect_cells(n, up=False):
    """n numbers in column A and a running total in B through INDIRECT, from
    the top or (up) from the bottom."""
    cells = {(r, 1): r % 7 for r in range(1, n + 1)}
    for r in range(1, n + 1):
        edge = r == (n if up else 1)
        cells[(r, 2)] = f"=A{r}" if edge else f'=INDIRECT("B"&(ROW(){"+" if up else "-"}1))+A{r}'
    return cells, n


SHEETS = {"chain": chain_cells, "grid": grid_cells, "big": big_cells, "window": window_cells,
          "running": running_cells, "text": text_cells, "offset": offset_cells, "indirect": indirect_cells,
          "indirect_up": functools.partial(indirect_cells, up=True)}
SHEETS.update({name: functools.partial(_search_sheet, keys=keys, formula=formula)
               for name, (keys, formula) in SEARCHES.items()})
SHEETS.update({name: functools.partial(_mixed_sheet, formula=formula) for name, (formula, _, _) in MIXED.items()})
SHEETS.update({name: functools.partial(lined_cells, name) for name in [*LINED, "blocks_twice"]})
# How a sheet's cost grows with n: the criteria and lookup sheets have n / 10
# formulas over n rows, so a run at a smaller size is extrapolated by the
# square of the size ratio, the others linearly.
COST_POWER = {name: (2 if name in SEARCHES or name in MIXED else 1) for name in SHEETS}
# LibreOffice 7.4 has no XLOOKUP.
NOT_IN_LIBREOFFICE = {"xlookup"}
# The sheets of many ranges of one column, sized by --rows; LibreOffice
# reads texts written as numbers otherwise than the README's rules, which
# the blocks' probe may meet.
LINED_SHEETS = [*LINED, "blocks_twice"]
LIBREOFFICE_MAY_DIFFER = {"blocks", "blocks_twice", "blocks_sumif"}


def is_formula(v):
    return isinstance(v, str) and v.startswith("=")


def in_memory_text(formula):
    """A formula as typed in: the file's "_xlfn." prefix belongs to the package."""
    return formula.replace("_xlfn.", "")


def expected_probe(name, n, cells):
    """A cell whose value checks that a tool really computed the sheet."""
    if name in LINED_SHEETS:
        return lined_probe(name, n)
    if name in MIXED:
        count = max(1, n // 100)
        return (count, 4), mixed_reference(name, n, count)
    if name in SEARCHES:
        count = max(1, n // 10)
        return (count, 4), reference_value(name, cells, n, count)
    if name in ("window", "offset"):
        return (n, 2), sum(cells[(r, 1)] for r in range(n, n + 1))
    if name == "indirect":
        return (n, 2), sum(r % 7 for r in range(1, n + 1))
    if name == "indirect_up":
        return (1, 2), sum(r % 7 for r in range(1, n + 1))
    if name == "chain":
        return (n, 1), n
    if name == "running":
        return (n, 6), sum(r % 7 for r in range(1, n + 1))
    if name == "text":
        row = n - n % len(TEXT_CODES) or len(TEXT_CODES)  # a "yyyy-mm-dd" row
        day = datetime.date(1899, 12, 30) + datetime.timedelta(days=int(cells[(row, 1)]))
        return (row, 2), day.isoformat()
    if name == "big":
        return (n, 10), sum((n * 7 + c * 13) % 1000 for c in range(1, 10))
    # grid: row 2 holds 3c inside the edges, so C50 = 3 * (49 + 50 + 51).
    return (3, 50), 450


def reference_value(name, cells, n, i):
    """Row i's formula of a criteria or lookup sheet, computed in Python."""
    keys = [cells[(r, 1)] for r in range(1, n + 1)]
    vals = [cells[(r, 2)] for r in range(1, n + 1)]
    count = max(1, n // 10)
    if name == "sumif_eq":
        k = (i * 37) % count
        return sum(v for a, v in zip(keys, vals) if a == k)
    if name == "sumif_lt":
        k = (i * 37) % count
        return sum(v for a, v in zip(keys, vals) if a < k)
    if name == "countifs":
        k = (i * 37) % count
        return sum(1 for a, v in zip(keys, vals) if a == k and v > i % 100)
    k = (i * 7) % n + 1
    p = keys.index(k)
    return p + 1 if name == "match" else vals[p]


def write_xlsx(cells, path):
    rows = {}
    for (r, c), v in cells.items():
        rows.setdefault(r, {})[c] = v
    import openpyxl  # noqa: PLC0415
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    for r in range(1, max(rows) + 1):
        row = rows.get(r, {})
        width = max(row) if row else 0
        ws.append([row.get(c) for c in range(1, width + 1)])
    wb.save(path)


# ---- quarvid ------------------------------------------------------------------

def bench_loaded(path):
    """load_workbook() and one recalculate() of the file, timed apart."""
    t_load, loaded = timed(lambda: quarvid.load_workbook(path))
    t_recalc, _ = timed(loaded.recalculate)
    return t_load, t_recalc, loaded


def bench_quarvid(cells, path, with_load=True):
    vm = quarvid.Vm()
    values = {k: v for k, v in cells.items() if not is_formula(v)}
    formulas = {k: in_memory_text(v) for k, v in cells.items() if is_formula(v)}
    for (r, c), v in values.items():
        vm.set_cell(r, c, v)
    # Stored in reverse so the stored values are stale and the order matters.
    vm.set_cell_formula_batch(dict(reversed(formulas.items())))
    t_recalc, _ = timed(vm.recalculate)

    if not with_load or not hasattr(quarvid, "load_workbook"):
        return t_recalc, None, vm, None

    def load_and_recalc():
        loaded = quarvid.load_workbook(path)
        loaded.recalculate()
        return loaded

    t_load_recalc, loaded = timed(load_and_recalc)
    return t_recalc, t_load_recalc, vm, loaded


# ---- repeated recalculation, each side in a fresh process -------------------------

class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def allocated_bytes():
    """Bytes the C allocator has handed out and not taken back (glibc)."""
    libc = ctypes.CDLL("libc.so.6")
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def quarvid_repeated(name, n):
    """The child process of --repeat: one workbook, recalculated six times."""
    cells, count = SHEETS[name](n)
    vm = quarvid.Vm()
    for (r, c), v in cells.items():
        if not is_formula(v):
            vm.set_cell(r, c, v)
    formulas = {k: in_memory_text(v) for k, v in cells.items() if is_formula(v)}
    vm.set_cell_formula_batch(dict(reversed(formulas.items())))
    del cells, formulas
    before = allocated_bytes()
    first, _ = timed(vm.recalculate)
    kept = allocated_bytes() - before
    later = [timed(vm.recalculate)[0] for _ in range(5)]
    probe, want = expected_probe(name, n, SHEETS[name](n)[0])
    assert vm.get_cell(*probe) == want, (vm.get_cell(*probe), want)
    print(json.dumps({"first": first, "later": later, "kept_bytes": kept, "formulas": count}))


def run_json(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def bench_repeated(args, use_lo):
    here = os.path.dirname(os.path.abspath(__file__))
    print(f"load average before: {os.getloadavg()[0]:.1f} ({os.cpu_count()} cores)")
    with tempfile.TemporaryDirectory() as tmp:
        for name in args.only or ["running"]:
            cells, count = SHEETS[name](args.n)
            path = os.path.join(tmp, f"{name}.xlsx")
            if use_lo:
                write_xlsx(cells, path)
            probe, want = expected_probe(name, args.n, cells)
            del cells
            print(f"\n== {name}: {count:,} formulas, repeated recalculation, {args.repeat} rounds")
            ratios, first_ratios = [], []
            for i in range(args.repeat):
                q = run_json([sys.executable, __file__, "--child", name, "--n", str(args.n)])
                q_later = min(q["later"])
                line = (f"round {i + 1}: quarvid first {q['first'] * 1e3:8.1f} ms, later {q_later * 1e3:7.1f} ms "
                        f"({q_later * 1e9 / count:5.0f} ns/formula), kept {q['kept_bytes'] / count:5.1f} B/formula")
                if use_lo:
                    lo = run_json(["/usr/bin/python3", os.path.join(here, "lo_recalc.py"), path,
                                   "--probe", str(probe[0]), str(probe[1])])
                    assert lo["probe"] == want or (name in MIXED and name not in LIBREOFFICE_AGREES), \
                        (lo["probe"], want)
                    lo_best = min(lo["calculate_all"])
                    ratios.append(lo_best / q_later)
                    first_ratios.append(lo_best / q["first"])
                    line += (f"; LibreOffice calculateAll {lo_best * 1e3:7.1f} ms -> quarvid {ratios[-1]:4.1f}x "
                             f"(later calls), {first_ratios[-1]:4.1f}x (first call)")
                print(line, flush=True)
            if ratios:
                print(f"median: quarvid {statistics.median(ratios):.1f}x LibreOffice on later calls, "
                      f"{statistics.median(first_ratios):.1f}x on the first")
    print(f"load average after: {os.getloadavg()[0]:.1f}")


# ---- LibreOffice --------------------------------------------------------------

def run_limited(cmd, limit, env=None):
    """Runs cmd, in a process group of its own, for at most `limit` seconds
    (None: no limit), in `env` (None: this process's). Gives (seconds,
    stdout), or (None, None) when the limit passed first: the group is
    killed then, soffice's own children included, and so it is when this
    process is interrupted. A failure raises CalledProcessError with the
    command's stderr."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True, env=env)
    try:
        out, err = proc.communicate(timeout=limit)
    except BaseException as e:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        if isinstance(e, subprocess.TimeoutExpired):
            return None, None
        raise
    if proc.returncode != 0:
        raise subprocess.CalledProcessError(proc.returncode, cmd, out, err)
    return time.perf_counter() - start, out


def soffice_convert(path, outdir, limit=None):
    """Seconds of soffice's conversion of the file to csv into outdir; None
    when it took more than `limit` seconds."""
    # A private profile, so another soffice running on the machine neither
    # blocks this one nor shares its state.
    profile = "file://" + os.path.join(os.path.dirname(path), "lo_profile")
    seconds, _ = run_limited(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to",
                              "csv", "--outdir", outdir, path], limit)
    return seconds


def csv_cell(csv_path, row, col):
    with open(csv_path, newline="") as f:
        for i, line in enumerate(csv.reader(f), 1):
            if i == row:
                return line[col - 1] if col <= len(line) else None
    return None


# ---- the formulas package -----------------------------------------------------

def bench_formulas_package(path):
    import formulas  # noqa: PLC0415 - only needed for this comparison
    t_load, model = timed(lambda: formulas.ExcelModel().loads(path).finish())
    t_calc, solution = timed(model.calculate)
    return t_load, t_calc, solution


# ---- main ---------------------------------------------------------------------

def per_formula(seconds, count):
    return f"{seconds * 1e6 / count:9.3f} us/formula"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--n", type=int, default=100_000, help="formulas per sheet")
    ap.add_argument("--rows", type=int, default=20_000,
                    help="rows of the sheets of many ranges of one column")
    ap.add_argument("--formulas-n", type=int, default=2_000,
                    help="formulas per sheet for the slower formulas package")
    ap.add_argument("--no-formulas", action="store_true", help="skip the formulas package")
    ap.add_argument("--no-libreoffice", action="store_true", help="skip LibreOffice")
    ap.add_argument("--no-load", action="store_true", help="time quarvid on recalculate() only")
    ap.add_argument("--only", nargs="+", choices=list(SHEETS), help="run these sheets only")
    ap.add_argument("--repeat", type=int, default=0, metavar="ROUNDS",
                    help="time repeated recalculation against LibreOffice's calculateAll() instead")
    ap.add_argument("--scale", action="store_true",
                    help="time the shapes of many ranges of one column at several sizes instead")
    ap.add_argument("--shapes", nargs="+", choices=list(SCALE_SHAPES), help="with --scale: these shapes only")
    ap.add_argument("--scale-rows", nargs="+", type=int, default=[20_000, 40_000, 80_000, 160_000],
                    metavar="ROWS", help="with --scale: the sizes of the shapes (LibreOffice at the smallest)")
    ap.add_argument("--shifted-rows", nargs="+", type=int, default=[160_000, 200_000], metavar="ROWS",
                    help="with --scale: the sizes of sum_shifted")
    ap.add_argument("--pair-rows", type=int, default=1_000_000, metavar="ROWS",
                    help="with --scale: the size of sum_pair and count_pair")
    ap.add_argument("--budget-rows", nargs="+", type=int, default=[1_000_000], metavar="ROWS",
                    help="with --scale: the sizes of the budget_questions shapes")
    ap.add_argument("--time-limit", type=float, default=600, metavar="SECONDS",
                    help="with --scale: stop a run (quarvid's or LibreOffice's) after this long")
    ap.add_argument("--aggregates", action="store_true",
                    help="time the plain aggregates over long columns (AGGREGATE_SHAPES) instead")
    ap.add_argument("--aggregate-shapes", nargs="+", choices=list(AGGREGATE_SHAPES),
                    help="with --aggregates: these shapes only")
    ap.add_argument("--aggregate-rows", nargs="+", type=int, default=[20_000, 200_000], metavar="ROWS",
                    help="with --aggregates: the data rows of each shape")
    ap.add_argument("--aggregate-child", nargs=3, help=argparse.SUPPRESS)
    ap.add_argument("--child", choices=list(SHEETS), help=argparse.SUPPRESS)
    ap.add_argument("--scale-child", nargs=3, help=argparse.SUPPRESS)
    ap.add_argument("--batch", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        quarvid_repeated(args.child, args.n)
        return
    if args.aggregate_child:
        path, shape, rows = args.aggregate_child
        print(json.dumps(measure_aggregate(path, shape, int(rows))))
        return
    if args.scale_child:
        path, cells, shape = args.scale_child
        batch = (args.batch[0], int(args.batch[1])) if args.batch else None
        print(json.dumps(measure_scale_file(path, json.loads(cells), batch, scale_formula_columns(shape))))
        return

    use_lo = not args.no_libreoffice and shutil.which("soffice") is not None
    if args.repeat:
        bench_repeated(args, use_lo)
        return
    if args.scale:
        bench_scale(args, use_lo)
        return
    if args.aggregates:
        bench_aggregates(args, use_lo)
        return
    use_formulas = not args.no_formulas
    if use_formulas:
        try:
            import formulas  # noqa: F401, PLC0415
        except ImportError:
            print("formulas package not installed: skipped (pip install formulas)")
            use_formulas = False

    with tempfile.TemporaryDirectory() as tmp:
        startup = None
        if use_lo:
            tiny = os.path.join(tmp, "tiny.xlsx")
            write_xlsx({(1, 1): 1}, tiny)
            soffice_convert(tiny, os.path.join(tmp, "warm"))  # first run sets up the profile
            startup = min(soffice_convert(tiny, os.path.join(tmp, "lo0")) for _ in range(3))
            print(f"LibreOffice start-up (one-cell file): {startup:.3f} s, subtracted below")

        lined = {}
        for name in args.only or SHEETS:
            if name in LINED_SHEETS:
                lined[name] = bench_lined(name, args.rows, tmp, startup if use_lo else None)
                continue
            make = SHEETS[name]
            cells, count = make(args.n)
            path = os.path.join(tmp, f"{name}.xlsx")
            t_write, _ = timed(lambda: write_xlsx(cells, path))
            print(f"\n== {name}: {len(cells):,} cells, {count:,} formulas "
                  f"(xlsx written in {t_write:.1f} s)", flush=True)

            t_recalc, t_load_recalc, vm, loaded = bench_quarvid(cells, path, not args.no_load)
            probe, want = expected_probe(name, args.n, cells)
            assert vm.get_cell(*probe) == want, (vm.get_cell(*probe), want)
            assert loaded is None or loaded.get_cell(*probe) == want
            print(f"quarvid recalculate:          {t_recalc:8.3f} s  {per_formula(t_recalc, count)}")
            if t_load_recalc is not None:
                print(f"quarvid load + recalculate:   {t_load_recalc:8.3f} s  "
                      f"{per_formula(t_load_recalc, count)}")

            if use_lo and name in NOT_IN_LIBREOFFICE:
                print("LibreOffice: not compared (this version has no such function)")
            elif use_lo:
                outdir = os.path.join(tmp, f"lo_{name}")
                total = min(soffice_convert(path, outdir) for _ in range(2))
                lo = max(total - startup, 1e-9)
                got = csv_cell(os.path.join(outdir, f"{name}.csv"), *probe)
                assert got is not None and got != "", "LibreOffice gave no value"
                if name in MIXED and name not in LIBREOFFICE_AGREES:
                    print(f"LibreOffice's rules differ here: it gives {got}, quarvid's rules {want}")
                else:
                    assert got == want if isinstance(want, str) else float(got) == want, (got, want)
                print(f"LibreOffice load + calc:      {lo:8.3f} s  {per_formula(lo, count)}"
                      f"   ({total:.3f} s with start-up)")
                both = f"{lo / t_load_recalc:6.1f}x (load + recalc), " if t_load_recalc else ""
                print(f"  quarvid faster: {both}{lo / t_recalc:6.1f}x (recalc alone)")

            if use_formulas:
                small_n = min(args.formulas_n, args.n)
                small_cells, small_count = make(small_n)
                small_path = os.path.join(tmp, f"{name}_small.xlsx")
                write_xlsx(small_cells, small_path)
                try:
                    t_load, t_calc, _ = bench_formulas_package(small_path)
                except Exception as e:  # noqa: BLE001 - a peer that cannot read a sheet is reported
                    print(f"formulas pkg: failed on this sheet ({type(e).__name__}: {e})")
                    continue
                scale = (args.n / small_n) ** COST_POWER[name]
                full = t_calc * scale
                print(f"formulas pkg calculate, n = {small_n:,} ({small_count:,} formulas): {t_calc:8.3f} s "
                      f"(model load {t_load:.1f} s); extrapolated to n = {args.n:,} "
                      f"(x{scale:,.0f}): {full:10.1f} s  -> quarvid {full / t_recalc:,.0f}x faster")

        if lined:
            print_lined_table(lined, args.rows)


def bench_lined(name, rows, tmp, startup):
    """One sheet of many ranges of one column: quarvid's load_workbook() +
    recalculate() of the file beside LibreOffice's load and calculation
    (startup None: without LibreOffice). Gives (formulas, quarvid seconds,
    LibreOffice seconds or None)."""
    cells, count = SHEETS[name](rows)
    path = os.path.join(tmp, f"{name}.xlsx")
    t_write, _ = timed(lambda: write_xlsx(cells, path))
    del cells
    print(f"\n== {name}: {count:,} formulas over {rows * LINED_ROWS.get(name, 1):,} rows "
          f"(xlsx written in {t_write:.1f} s)", flush=True)
    probe, want = expected_probe(name, rows, None)
    t_load, t_recalc, loaded = bench_loaded(path)
    assert loaded.get_cell(*probe) == want, (loaded.get_cell(*probe), want)
    del loaded
    ours = t_load + t_recalc
    print(f"quarvid load + recalculate:   {ours:8.3f} s  {per_formula(ours, count)}"
          f"   (load {t_load:.3f} s, recalculate {t_recalc:.3f} s)")
    if startup is None:
        return count, ours, None
    outdir = os.path.join(tmp, f"lo_{name}")
    total = min(soffice_convert(path, outdir) for _ in range(2))
    lo = max(total - startup, 1e-9)
    got = csv_cell(os.path.join(outdir, f"{name}.csv"), *probe)
    assert got is not None and got != "", "LibreOffice gave no value"
    if float(got) != want:
        assert name in LIBREOFFICE_MAY_DIFFER, (got, want)
        print(f"LibreOffice's rules differ here: it gives {got}, quarvid's rules {want}")
    print(f"LibreOffice load + calc:      {lo:8.3f} s  {per_formula(lo, count)}   ({total:.3f} s with start-up)")
    print(f"  quarvid faster: {lo / ours:6.1f}x (load + recalc)")
    return count, ours, lo


def print_lined_table(lined, rows):
    print(f"\n== many ranges of one column, {rows:,} rows: load + one recalculation")
    print(f"{'sheet':18} {'formulas':>9} {'quarvid':>9} {'LibreOffice':>12} {'lead':>7}")
    for name, (count, ours, lo) in lined.items():
        lead = f"{lo / ours:6.1f}x" if lo is not None else "-"
        lo_text = f"{lo:10.2f} s" if lo is not None else "-"
        print(f"{name:18} {count:9,} {ours:7.2f} s {lo_text:>12} {lead:>7}")
    if "blocks" in lined and "blocks_twice" in lined:
        print(f"twice the blocks take {lined['blocks_twice'][1] / lined['blocks'][1]:.2f}x the time of the blocks")



# ---- the shapes at scale ----------------------------------------------------------
#
# Many ranges of one column again, each shape at several sizes, to see how
# its cost grows with the rows. The sheets have A, B and C as the lined
# sheets have them, distinct texts in D (lined_d) where the formulas read
# them, and the formula in E.

def _own_results(r, rows):
    return 1 if r == 1 else f'=COUNTIF($E$1:E{r - 1},">"&MOD({r},7))+1'


def _own_results_below(r, rows):
    return 1 if r == rows else f'=COUNTIF(E{r + 1}:$E${rows},">"&MOD({r},7))+1'


def _batch_top(r, rows):
    # The rest of the column is stored by set_cell_formula_batch (bench_batch).
    return 1 if r == 1 else None


# The formula (or value) in E of row r of a sheet of `rows` rows.
SCALE_SHAPES = {
    "own_results": _own_results,
    "other_categories": lambda r, rows: f'=SUMIF($A$1:A{r},"<>"&A{r},$B$1:B{r})',
    "running_maxifs": lambda r, rows: f"=_xlfn.MAXIFS($B$1:B{r},$A$1:A{r},A{r})",
    "running_countifs": lambda r, rows: f'=COUNTIFS($A$1:A{r},A{r},$B$1:B{r},">=3")',
    "running_total": lambda r, rows: f"=SUMIF($A$1:A{r},A{r},$B$1:B{r})",
    "two_windows": lambda r, rows: (f'=COUNTIFS($C$1:C{r},">"&C{r},$C$2:C{r + 1},"<"&(C{r}+{rows // 2}),'
                                    f'$B$1:B{r},">=3")'),
    "text_order": lambda r, rows: f'=COUNTIF($D$1:D{r},"<"&D{r})',
    "text_pattern": lambda r, rows: f'=COUNTIF($D$1:D{r},LEFT(D{r},3)&"*")',
    # Sums read a stretch of B shifted by r mod 7 from the criteria range,
    # so no two formulas' sum ranges line up (sized by --shifted-rows).
    "sum_shifted": lambda r, rows: f'=SUMIF($C$1:C{r},">"&C{r},$B${1 + r % 7}:B{r + r % 7})',
    # The same count with and without a sum (sized by --pair-rows).
    "sum_pair": lambda r, rows: f'=SUMIF($C$1:C{r},">"&C{r},$B$1:B{r})',
    "count_pair": lambda r, rows: f'=COUNTIF($C$1:C{r},">"&C{r})',
    # Money in cents: ten categories in A, amounts in B (cents_columns).
    "running_total_cents": lambda r, rows: f"=SUMIF($A$1:A{r},A{r},$B$1:B{r})",
    "other_categories_cents": lambda r, rows: f'=SUMIF($A$1:A{r},"<>"&A{r},$B$1:B{r})',
    # Counts of the column's own results below each row: computed bottom-up.
    "own_results_below": _own_results_below,
    # The downward count stored by one batch listed from the last row up.
    "batch_bottom_up": _batch_top,
    # The lined sheets' blocks stored by one set_cell_formula_batch() over
    # A, B and C (four formulas per row in D to G, as the blocks sheets have
    # them), and their floor of plain formulas stored alike.
    "blocks_batch": lambda r, rows: None,
    "blocks_sumif_batch": lambda r, rows: None,
    "blocks_floor_batch": lambda r, rows: None,
}
TEXT_SHAPES = ["text_order", "text_pattern"]
CENTS_SHAPES = ["running_total_cents", "other_categories_cents"]


# Ledgers: row r holds a category in A, an amount in cents in B and a
# window of the rows above, anchored at a fixed first row, in E; C holds the
# cents an amount is computed from, D a second category, where the shape
# reads them. Drawn from a seeded generator (ledger_columns).
LATER_START = 100  # the first row of the windows of later_start (a quarter of a smaller sheet)


def later_start(rows):
    return max(2, min(LATER_START, rows // 4))


def _running(r, rows):
    return f"=SUMIF($A$1:A{r},A{r},$B$1:B{r})"


def _others(r, rows):
    return f'=SUMIF($A$1:A{r},"<>"&A{r},$B$1:B{r})'


def _before_date(function):
    """The formula of the rows of the same category dated before the row's own."""
    sums = "" if function == "COUNTIFS" else "$B$1:B{r},"
    return lambda r, rows: f'={function}({sums.format(r=r)}$A$1:A{r},A{r},$C$1:C{r},"<"&C{r})'


def _running_totals(count):
    """The running totals of `count` amount columns from B on, each by the category in A."""
    return lambda r, rows: [f"=SUMIF($A$1:A{r},A{r},${x}$1:{x}{r})" for x in _letters(2, count)]


def budget_levels(questions):
    """The levels k of the questions of a budget shape."""
    return [10 + 80 * j // max(1, questions - 1) for j in range(questions)]


def _budget_questions(questions):
    return lambda r, rows: [f'=SUMIFS($B$1:B{r},$A$1:A{r},"<>"&A{r},$C$1:C{r},">={k}")'
                            for k in budget_levels(questions)]


def _letters(first, count):
    """The letters of `count` columns from column number `first` on."""
    from openpyxl.utils import get_column_letter  # noqa: PLC0415
    return [get_column_letter(c) for c in range(first, first + count)]


LEDGER_SHAPES = {
    # The amounts are formulas, =C{r}/100, computed by the same recalculation.
    "formula_amounts": {"e": _running, "amounts": "formula"},
    # Windows from row 100 down, below the line's first row.
    "later_start": {"e": lambda r, rows: (f"=SUMIFS($B${later_start(rows)}:B{r},$A${later_start(rows)}:A{r},A{r})"
                                          if r >= later_start(rows) else None)},
    # A balance by category and region (one of four, in D).
    "two_criteria": {"e": lambda r, rows: f"=SUMIFS($B$1:B{r},$A$1:A{r},A{r},$D$1:D{r},D{r})", "regions": True},
    # The smallest amount of the other categories.
    "other_min": {"e": lambda r, rows: f'=_xlfn.MINIFS($B$1:B{r},$A$1:A{r},"<>"&A{r})'},
    # The other categories summed, with 16 categories and with one more.
    "other_categories_16": {"e": _others, "categories": 16},
    "other_categories_17": {"e": _others, "categories": 17},
    # Number codes 100-109 as categories, one in a hundred written as text.
    "number_codes": {"e": _running, "codes": True},
    # The category of row r computed from the running total above it,
    # =MOD(INT(E{r-1}),7): seven categories, each known only once the row
    # above is summed.
    "computed_categories": {"e": _running, "computed": True},
    # The largest amount (=C{r}/100) of the rows whose number in A is below
    # the row's own: a bound that changes from row to row.
    "ordering_max": {"e": lambda r, rows: f'=_xlfn.MAXIFS($B$1:B{r},$A$1:A{r},"<"&A{r})', "amounts": "formula",
                     "keys": True},
    # A balance by category before each date, a whole-number date in C
    # shared by 1, 2 or 5 consecutive rows; its count; the largest amount
    # with ten rows per date.
    "balance_per_date_1": {"e": _before_date("SUMIFS"), "dates": 1},
    "balance_per_date_2": {"e": _before_date("SUMIFS"), "dates": 2},
    "balance_per_date_5": {"e": _before_date("SUMIFS"), "dates": 5},
    "count_per_date_2": {"e": _before_date("COUNTIFS"), "dates": 2, "ask": "count"},
    "max_per_date_10": {"e": _before_date("_xlfn.MAXIFS"), "dates": 10, "ask": "max"},
    # The other categories summed, each row waiting for the row below: the
    # windows are asked from the last row up.
    "others_from_below": {"e": lambda r, rows: f'{_others(r, rows)}+0*E{r + 1}'},
    # The other categories summed (AVERAGEIF: their mean) by one
    # set_cell_formula_batch() listed from the last row up, or shuffled.
    "others_batch_bottom_up": {"e": lambda r, rows: None, "batch": "bottom_up"},
    "others_batch_shuffled": {"e": lambda r, rows: None, "batch": "shuffled"},
    "average_others_batch": {"e": lambda r, rows: None, "batch": "bottom_up", "average": True},
    # Running totals of 16 and 17 amount columns (B on) over the one
    # category in A: as many questions sharing a line.
    "running_totals_16": {"e": _running_totals(16), "amount_columns": 16},
    "running_totals_17": {"e": _running_totals(17), "amount_columns": 17},
    # 2, 4 and 6 questions "the other categories at or above a level" per
    # row (the level a whole number 0-99 in C, one formula column per
    # question from E on), over --budget-rows rows: the running windows'
    # memory budget is reached at a million rows.
    "budget_questions_2": {"e": _budget_questions(2), "levels": True, "questions": 2},
    "budget_questions_4": {"e": _budget_questions(4), "levels": True, "questions": 4},
    "budget_questions_6": {"e": _budget_questions(6), "levels": True, "questions": 6},
}
SCALE_SHAPES.update({shape: layout["e"] for shape, layout in LEDGER_SHAPES.items()})
# LibreOffice reads a number criterion against texts that read as numbers
# otherwise than quarvid's rules: its result there is printed, not checked.
LIBREOFFICE_SCALE_MAY_DIFFER = {"number_codes"}


@functools.cache
def ledger_columns(shape, rows):
    """Columns A to D of a ledger shape and the amounts, as lists indexed by
    row ([0] unused): A a category (or its formula), B an amount (or its
    formula), C the cents of a computed amount, D a region, each None where
    the shape has none; `amounts` the numbers B holds or computes."""
    layout = LEDGER_SHAPES[shape]
    rng = random.Random(85)
    categories = layout.get("categories", 10)
    a, b, c, d, amounts = ([None] for _ in range(5))
    for r in range(1, rows + 1):
        k = rng.randrange(categories)
        cents = rng.randrange(100, 100000)
        region = f"r{rng.randrange(4)}"
        text = rng.random() < 0.01
        if layout.get("computed"):
            a.append(0 if r == 1 else f"=MOD(INT(E{r - 1}),7)")
        elif layout.get("keys"):
            a.append(rng.randrange(100000) / 100)
        elif layout.get("codes"):
            a.append(str(100 + k) if text else 100 + k)
        else:
            a.append(f"acct{k}")
        formula = layout.get("amounts") == "formula"
        b.append(f"=C{r}/100" if formula else cents / 100)
        if layout.get("dates"):
            c.append(45000 + (r - 1) // layout["dates"])
        elif layout.get("levels"):
            c.append(cents % 100)
        else:
            c.append(cents if formula else None)
        d.append(region if layout.get("regions") else None)
        amounts.append(cents / 100)
    return a, b, c, d, amounts


@functools.cache
def amount_columns(shape, rows):
    """The amount columns from B on of a shape of several (lists indexed by
    row, [0] unused), in cents over ten categories whose A ledger_columns
    gives."""
    rng = random.Random(91)
    columns = [[None] for _ in range(LEDGER_SHAPES[shape]["amount_columns"])]
    for _ in range(rows):
        for column in columns:
            column.append(rng.randrange(100, 100000) / 100)
    return columns


def ledger_value_columns(shape, rows):
    """The columns of values (and formulas) of a ledger shape from A on."""
    a, b, c, d, _ = ledger_columns(shape, rows)
    if LEDGER_SHAPES[shape].get("amount_columns"):
        return [a, *amount_columns(shape, rows)]
    return [a, b, c, d]


def first_formula_column(shape):
    """The column of a ledger shape's first formula: E, or the one after its amount columns."""
    return 2 + LEDGER_SHAPES[shape].get("amount_columns", 3)


def ledger_probe(shape, rows):
    """The last row's formula of a ledger shape, computed in Python: the
    amounts chosen added in row order from -0, as a scan adds them."""
    layout = LEDGER_SHAPES[shape]
    a, _, _, d, amounts = ledger_columns(shape, rows)
    if layout.get("computed"):
        # Each category from the total above; a category's running total is
        # its amounts so far, added in row order.
        category, totals, total = 0, {}, None
        for r in range(1, rows + 1):
            if r > 1:
                category = math.floor(total) % 7
            total = totals.get(category, -0.0) + amounts[r]
            totals[category] = total
        return (rows, 5), total
    key = [None, *(float(x) if layout.get("codes") else x for x in a[1:])]
    if layout.get("amount_columns"):
        # The last amount column's running total of the last row.
        column = amount_columns(shape, rows)[-1]
        total = -0.0
        for r in range(1, rows + 1):
            if key[r] == key[rows]:
                total += column[r]
        return (rows, first_formula_column(shape) + layout["amount_columns"] - 1), total
    c = ledger_columns(shape, rows)[2]
    first = later_start(rows) if shape == "later_start" else 1
    if shape == "two_criteria":
        chosen = [r for r in range(first, rows + 1) if key[r] == key[rows] and d[r] == d[rows]]
    elif layout.get("dates"):
        chosen = [r for r in range(first, rows + 1) if key[r] == key[rows] and c[r] < c[rows]]
    elif layout.get("levels"):
        level = budget_levels(layout["questions"])[0]
        chosen = [r for r in range(first, rows + 1) if key[r] != key[rows] and c[r] >= level]
    elif shape in OTHERS_SHAPES:
        chosen = [r for r in range(first, rows + 1) if key[r] != key[rows]]
    else:
        chosen = [r for r in range(first, rows + 1) if key[r] == key[rows]]
    if shape == "other_min":
        return (rows, 5), min(amounts[r] for r in chosen)
    if shape == "ordering_max":
        below = [amounts[r] for r in range(1, rows + 1) if key[r] < key[rows]]
        return (rows, 5), max(below, default=0)
    if layout.get("ask") == "count":
        return (rows, 5), len(chosen)
    if layout.get("ask") == "max":
        return (rows, 5), max((amounts[r] for r in chosen), default=0)
    total = -0.0
    for r in chosen:
        total += amounts[r]
    return (rows, 5), total / len(chosen) if layout.get("average") else total


# The ledger shapes of the other categories.
OTHERS_SHAPES = ["other_min", "other_categories_16", "other_categories_17", "others_from_below",
                 "others_batch_bottom_up", "others_batch_shuffled", "average_others_batch"]
SHIFTED_SHAPES = ["sum_shifted"]
PAIR_SHAPES = ["sum_pair", "count_pair"]
BUDGET_SHAPES = ["budget_questions_2", "budget_questions_4", "budget_questions_6"]
# The shapes kept to compare builds of quarvid (bench/compare_builds.py),
# each a slower build once met: LibreOffice is not run beside them.
BUILD_SHAPES = ["balance_per_date_1", "balance_per_date_2", "balance_per_date_5", "count_per_date_2",
                "max_per_date_10", "others_from_below", "running_totals_16", "running_totals_17", *BUDGET_SHAPES]


@functools.cache
def cents_columns(rows):
    """Columns A and B of the cents shapes: one of ten categories and an
    amount in cents, randrange(100, 100000) / 100, drawn from a seeded
    generator (lists indexed by row, [0] unused)."""
    rng = random.Random(79)
    a, b = [None], [None]
    for _ in range(rows):
        a.append(f"acct{rng.randrange(10)}")
        b.append(rng.randrange(100, 100000) / 100)
    return a, b


def batch_formulas(shape, rows):
    """The formulas a batch shape stores by one set_cell_formula_batch(), in
    the order listed."""
    if shape == "batch_bottom_up":
        # The downward count of its own results, listed from the last row up.
        return {(r, 5): f'=COUNTIF($E$1:E{r - 1},">"&MOD({r},7))+1' for r in range(rows, 1, -1)}
    if shape in LEDGER_SHAPES:
        layout = LEDGER_SHAPES[shape]
        order = list(range(rows, 0, -1))
        if layout["batch"] == "shuffled":
            random.Random(17).shuffle(order)
        function = "AVERAGEIF" if layout.get("average") else "SUMIF"
        return {(r, 5): f'={function}($A$1:A{r},"<>"&A{r},$B$1:B{r})' for r in order}
    lined = LINED[shape.removesuffix("_batch")]
    return {(r, col): text for r in range(1, rows + 1) for col, text in lined(r, rows)}


# The shapes stored by one set_cell_formula_batch() after the load, timed on it.
BATCH_SHAPES = ["batch_bottom_up", "blocks_batch", "blocks_sumif_batch", "blocks_floor_batch",
                *(shape for shape, layout in LEDGER_SHAPES.items() if layout.get("batch"))]
# LibreOffice loads and computes these beside quarvid at the smallest size.
LIBREOFFICE_SCALE_SHAPES = [shape for shape in SCALE_SHAPES
                            if shape not in SHIFTED_SHAPES + PAIR_SHAPES + BATCH_SHAPES + BUILD_SHAPES]


def write_scale_xlsx(path, shape, rows):
    """The sheet of `shape` at `rows` rows, written row by row (xlsxwriter's
    constant memory mode: a million rows in a few hundred megabytes less
    than openpyxl needs, and faster). Formulas go in with an empty cached
    value, which every reader computes. The texts of D only where the
    formulas read them: writing a cell costs more than reading it."""
    import xlsxwriter  # noqa: PLC0415
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Sheet1")
    if shape in LEDGER_SHAPES:
        write_ledger_rows(ws, shape, rows)
        wb.close()
        return
    formula = SCALE_SHAPES[shape]
    texts = shape in TEXT_SHAPES
    cents = cents_columns(rows) if shape in CENTS_SHAPES else None
    for r in range(1, rows + 1):
        i = r - 1
        a = cents[0][r] if cents else lined_value(r)
        if isinstance(a, bool):
            ws.write_boolean(i, 0, a)
        elif isinstance(a, str):
            ws.write_string(i, 0, a)
        else:
            ws.write_number(i, 0, a)
        ws.write_number(i, 1, cents[1][r] if cents else lined_b(r))
        ws.write_number(i, 2, lined_c(r, rows))
        if texts:
            ws.write_string(i, 3, lined_d(r, rows))
        e = formula(r, rows)
        if isinstance(e, str):
            ws.write_formula(i, 4, e, None, "")
        elif e is not None:
            ws.write_number(i, 4, e)
    wb.close()


def write_ledger_rows(ws, shape, rows):
    """The columns of a ledger shape and its formulas, row by row."""
    columns = ledger_value_columns(shape, rows)
    formula = LEDGER_SHAPES[shape]["e"]
    for r in range(1, rows + 1):
        e = formula(r, rows)
        for col, v in enumerate([*(column[r] for column in columns), *(e if isinstance(e, list) else [e])]):
            if isinstance(v, str) and v.startswith("="):
                ws.write_formula(r - 1, col, v, None, "")
            elif isinstance(v, str):
                ws.write_string(r - 1, col, v)
            elif v is not None:
                ws.write_number(r - 1, col, v)


def scale_probe(shape, rows):
    """A cell of a shape's formulas and its value, computed in Python."""
    if shape in LEDGER_SHAPES:
        return ledger_probe(shape, rows)
    if shape.startswith("blocks"):
        return lined_probe(shape.removesuffix("_batch"), rows)
    rng = range(1, rows + 1)
    if shape in CENTS_SHAPES:
        # The last row: its category's amounts (or the others') added in
        # row order from -0, as a scan adds them, to the last bit.
        a, b = cents_columns(rows)
        total = -0.0
        for r in rng:
            if (a[r] == a[rows]) == (shape == "running_total_cents"):
                total += b[r]
        return (rows, 5), total
    if shape == "own_results_below":
        # Counted from the bottom up: a result above 6 exceeds every criterion.
        small = [0] * 7
        e = 1
        for r in range(rows, 0, -1):
            e = 1 if r == rows else (rows - r) - sum(small[: r % 7 + 1]) + 1
            if e < 7:
                small[e] += 1
        return (1, 5), e
    if shape == "batch_bottom_up":
        # Each formula is stored before those above it: it reads E1 alone.
        return (rows, 5), (1 if rows % 7 == 0 else 0) + 1
    a = [None, *(lined_value(r) for r in rng)]
    b = [None, *(lined_b(r) for r in rng)]
    c = [None, *(lined_c(r, rows) for r in rng), None]  # C{rows + 1} is empty
    if shape == "own_results":
        # A result above 6 exceeds every criterion: count only the small ones.
        small = [0] * 7
        e = 1
        for r in rng:
            e = 1 if r == 1 else (r - 1) - sum(small[: r % 7 + 1]) + 1
            if e < 7:
                small[e] += 1
        return (rows, 5), e
    if shape in ("other_categories", "running_maxifs", "running_countifs", "running_total"):
        # The last row holding a text: both applications read texts alike.
        p = max(r for r in rng if isinstance(a[r], str) and a[r].startswith("t"))
        chosen = [r for r in range(1, p + 1) if _equal_to(a[r], a[p])]
        if shape == "other_categories":
            return (p, 5), sum(b[1:p + 1]) - sum(b[r] for r in chosen)
        if shape == "running_maxifs":
            return (p, 5), max(b[r] for r in chosen)
        if shape == "running_countifs":
            return (p, 5), sum(1 for r in chosen if b[r] >= 3)
        return (p, 5), sum(b[r] for r in chosen)
    if shape == "two_windows":
        p = rows - 1 if rows > 1 else 1
        return (p, 5), sum(1 for i in range(1, p + 1) if c[i] > c[p] and c[i + 1] is not None
                           and c[i + 1] < c[p] + rows // 2 and b[i] >= 3)
    if shape in ("text_order", "text_pattern"):
        d = [lined_d(r, rows) for r in rng]
        if shape == "text_order":
            return (rows, 5), sum(1 for x in d if x < d[-1])
        return (rows, 5), sum(1 for x in d if x.startswith(d[-1][:3]))
    if shape == "sum_shifted":
        p = rows - 2 if rows > 2 else rows
        s = p % 7
        return (p, 5), sum(b[i + s] for i in range(1, p + 1) if c[i] > c[p] and i + s <= rows)
    chosen = [i for i in rng if c[i] > c[rows]]
    return (rows, 5), (sum(b[i] for i in chosen) if shape == "sum_pair" else len(chosen))


def scale_formula_columns(shape):
    """The columns of a scale shape's formulas."""
    if shape.startswith("blocks"):
        return [4, 5, 6, 7]
    if shape in LEDGER_SHAPES:
        layout = LEDGER_SHAPES[shape]
        first = first_formula_column(shape)
        return list(range(first, first + (layout.get("amount_columns") or layout.get("questions") or 1)))
    return [5]


def scale_sample_cells(shape, rows, probe):
    """The probe's cell, then the first, a third of the way down, two thirds
    and the last row of each formula column: the cells whose values two
    builds' runs are compared on."""
    picked = sorted({1, rows // 3, 2 * rows // 3, rows} - {0})
    return [list(probe), *([r, c] for c in scale_formula_columns(shape) for r in picked if [r, c] != list(probe))]


def plain(value):
    """A cell's value as JSON keeps it: an error value by its repr."""
    return value if value is None or isinstance(value, (bool, int, float, str)) else repr(value)


def columns_digest(vm, columns):
    """A digest of every value of the columns: two builds whose digests
    agree computed all of them alike, to the bit."""
    digest = hashlib.sha256()
    for c in columns:
        values = vm.iter_cols(min_col=c, max_col=c)
        digest.update(json.dumps([plain(v) for v in (values[0] if values else [])]).encode())
    return digest.hexdigest()[:16]


def measure_scale_file(path, cells, batch=None, columns=()):
    """load_workbook() and one recalculate() of the file, timed apart, the
    values of `cells` ([row, column] pairs) and a digest of every value of
    `columns`; with `batch` (shape, rows), load_workbook() and
    set_cell_formula_batch() of the shape's batch_formulas() instead of
    recalculate()."""
    if batch is None:
        t_load, t_recalc, loaded = bench_loaded(path)
    else:
        t_load, loaded = timed(lambda: quarvid.load_workbook(path))
        formulas = batch_formulas(*batch)
        t_recalc, _ = timed(lambda: loaded.set_cell_formula_batch(formulas))
    return {"load": t_load, "recalc": t_recalc, "sample": [[r, c, plain(loaded.get_cell(r, c))] for r, c in cells],
            "digest": columns_digest(loaded, columns)}


def sample_text(sample, digest):
    """A sample as "E20000=123.45 ... (every result: 0123abcd...)"."""
    from openpyxl.utils import get_column_letter  # noqa: PLC0415
    return " ".join(f"{get_column_letter(c)}{r}={v!r}" for r, c, v in sample) + f" (every result: {digest})"


def _scale_runs(args):
    """(shape, sizes) in the order they run."""
    shapes = args.shapes or list(SCALE_SHAPES)
    runs = []
    for shape in shapes:
        if shape in SHIFTED_SHAPES:
            sizes = args.shifted_rows
        elif shape in PAIR_SHAPES:
            sizes = [args.pair_rows]
        elif shape in BUDGET_SHAPES:
            sizes = args.budget_rows
        else:
            sizes = args.scale_rows
        runs.append((shape, sorted(set(sizes))))
    return runs


def bench_scale(args, use_lo):
    """Each shape at each of its sizes, quarvid in a child process with the
    time limit; LibreOffice beside the table's shapes at the smallest of
    --scale-rows. Once a shape passes the limit, its larger sizes are not
    run. Ends with the tables of times and of growth."""
    runs = _scale_runs(args)
    limit = args.time_limit
    lo_rows = min(args.scale_rows)
    here = os.path.abspath(__file__)
    print(f"load average before: {os.getloadavg()[0]:.1f} ({os.cpu_count()} cores); "
          f"time limit {limit:g} s per run")
    times = {}  # shape -> {rows: (load, recalc) or None when over the limit}
    lo = {}  # shape -> (LibreOffice seconds or None when over the limit, quarvid load + recalc)
    with tempfile.TemporaryDirectory() as tmp:
        startup = None
        if use_lo and any(shape in LIBREOFFICE_SCALE_SHAPES for shape, _ in runs):
            tiny = os.path.join(tmp, "tiny.xlsx")
            write_xlsx({(1, 1): 1}, tiny)
            soffice_convert(tiny, os.path.join(tmp, "warm"))  # first run sets up the profile
            startup = min(soffice_convert(tiny, os.path.join(tmp, "lo0")) for _ in range(3))
            print(f"LibreOffice start-up (one-cell file): {startup:.3f} s, subtracted below")
        for shape, sizes in runs:
            times[shape] = {}
            for rows in sizes:
                if any(t is None for t in times[shape].values()):
                    print(f"\n== {shape}, {rows:,} rows: not run (over {limit:g} s at fewer rows)")
                    continue
                path = os.path.join(tmp, f"{shape}_{rows}.xlsx")
                t_write, _ = timed(lambda: write_scale_xlsx(path, shape, rows))
                probe, want = scale_probe(shape, rows)
                print(f"\n== {shape}, {rows:,} rows (xlsx written in {t_write:.1f} s)", flush=True)
                batch = ["--batch", shape, str(rows)] if shape in BATCH_SHAPES else []
                cells = json.dumps(scale_sample_cells(shape, rows, probe))
                seconds, out = run_limited([sys.executable, here, "--scale-child", path, cells, shape, *batch],
                                           limit)
                if seconds is None:
                    times[shape][rows] = None
                    print(f"quarvid: over {limit:g} s (stopped)", flush=True)
                    os.remove(path)
                    continue
                got = json.loads(out.strip().splitlines()[-1])
                assert got["sample"][0][2] == want, (shape, rows, got["sample"][0][2], want)
                times[shape][rows] = (got["load"], got["recalc"])
                ours = got["load"] + got["recalc"]
                formulas = rows * len(scale_formula_columns(shape))
                print(f"quarvid recalculate:          {got['recalc']:8.3f} s  {per_formula(got['recalc'], formulas)}"
                      f"   (load {got['load']:.3f} s)", flush=True)
                print(f"sample: {sample_text(got['sample'], got['digest'])}", flush=True)
                if startup is not None and rows == lo_rows and shape in LIBREOFFICE_SCALE_SHAPES:
                    lo[shape] = (_scale_libreoffice(path, shape, probe, want, startup, limit, tmp), ours)
                os.remove(path)  # a million rows take tens of megabytes
    print_scale_tables(runs, times, lo, lo_rows, limit)
    print(f"load average after: {os.getloadavg()[0]:.1f}")


def _scale_libreoffice(path, shape, probe, want, startup, limit, tmp):
    """LibreOffice's load and calculation of the file, less its start-up:
    the best of two runs (one when the first took over 30 s), None when
    over the limit."""
    outdir = os.path.join(tmp, f"lo_{shape}")
    best = None
    for _ in range(2):
        total = soffice_convert(path, outdir, limit)
        if total is None:
            print(f"LibreOffice: over {limit:g} s (stopped)", flush=True)
            return None
        best = total if best is None else min(best, total)
        if total > 30:
            break
    seconds = max(best - startup, 1e-9)
    got = csv_cell(os.path.join(outdir, os.path.basename(path)[:-5] + ".csv"), *probe)
    assert got is not None and got != "", "LibreOffice gave no value"
    if shape in LIBREOFFICE_SCALE_MAY_DIFFER and float(got) != want:
        print(f"LibreOffice's rules differ here: it gives {got}, quarvid's rules {want}")
    else:
        # Amounts in cents come out as the csv shows them, rounded.
        cents = shape in CENTS_SHAPES or shape in LEDGER_SHAPES
        assert float(got) == want or (cents and abs(float(got) - want) < 0.01), (shape, got, want)
    print(f"LibreOffice load + calc:      {seconds:8.3f} s   ({best:.3f} s with start-up)", flush=True)
    return seconds


# Linear work doubles with the rows, n log n a little more; a doubling that
# costs more than this is on its way to the square of the rows.
FLAG_GROWTH = 2.5


def _rows_k(rows):
    return f"{rows // 1000}k" if rows % 1000 == 0 else f"{rows:,}"


def print_scale_tables(runs, times, lo, lo_rows, limit):
    def cell(shape, rows):
        if rows not in times[shape]:
            return "not run"
        t = times[shape][rows]
        if t is None:
            return f"> {limit:g} s"
        return f"{t[1]:.3f} s" if t[1] < 10 else f"{t[1]:.1f} s"

    flagged = []

    def growth(shape, a, b):
        """The growth from a rows to b, marked "!" when it is more than
        FLAG_GROWTH per doubling of the rows (a run over the limit: when the
        limit alone is)."""
        before, after = times[shape][a], times[shape][b]
        ratio = (limit if after is None else after[1]) / before[1]
        text = f"> {ratio:.1f}x" if after is None else f"{ratio:.2f}x"
        step = f"{_rows_k(b)}/{_rows_k(a)}"
        if ratio ** (1 / math.log2(b / a)) > FLAG_GROWTH:
            flagged.append(f"{shape} {step} {text}")
            text += " !"
        return f"{step} {text}"

    print("\n== shapes at scale: one recalculate() of the loaded .xlsx (load timed apart), by rows")
    header = None
    for shape, sizes in runs:
        if sizes != header:
            header = sizes
            print(f"{'':22} " + " ".join(f"{rows:>10,}" for rows in sizes))
        print(f"{shape:22} " + " ".join(f"{cell(shape, rows):>10}" for rows in sizes))
    if lo:
        print(f"\n== LibreOffice at {lo_rows:,} rows: its load + calc, quarvid's load + recalculate()")
        for shape, (seconds, ours) in lo.items():
            theirs, lead = ((f"> {limit:g} s", f"> {limit / ours:.1f}x") if seconds is None
                            else (f"{seconds:.3g} s", f"{seconds / ours:.1f}x"))
            print(f"{shape:22} {theirs:>10} {ours:>9.3g} s   quarvid leads {lead}")
    print(f"\n== growth of recalculate() from each size to the next (! more than {FLAG_GROWTH:g}x per doubling)")
    for shape, sizes in runs:
        got = times[shape]
        steps = [growth(shape, a, b) if got.get(a) and b in got else f"{_rows_k(b)}/{_rows_k(a)} -"
                 for a, b in zip(sizes, sizes[1:])]
        if steps:
            print(f"{shape:22} " + "   ".join(steps))
    print(f"growth above {FLAG_GROWTH:g}x per doubling: " + (", ".join(flagged) if flagged else "none"))
    pair = [next(iter(times.get(shape, {}).items()), None) for shape in PAIR_SHAPES]
    if all(pair) and pair[1][1] is not None:
        (rows, with_sum), (_, count) = pair
        ratio = f"> {limit / count[1]:.1f}x" if with_sum is None else f"{with_sum[1] / count[1]:.2f}x"
        print(f"at {rows:,} rows sum_pair takes {ratio} the time of count_pair")


# ---- plain aggregates over long columns ----------------------------------------

# The sheets of --aggregates, each of `rows` data rows: numbers in A..J from
# row 2 (aggregate_number), the formulas where each shape puts them. Each is
# timed on recalculate() of the loaded .xlsx, the first call and the best of
# three (what later calls cost once the columns' numbers are kept), beside
# LibreOffice's calculateAll() (best of three through UNO), or, for the
# entered shapes, on one set_cell_formula().
AGGREGATE_COLUMNS = {"column_totals": 10, "mixed_aggregates": 2}
AGGREGATE_SHAPES = {
    # A total under each of ten columns, "=SUM(H2:H200001)".
    "column_totals": "a total under each of 10 columns",
    # 100 sums, each over a range of its own from row 2.
    "sums_own_ranges": "100 x =SUM($A$2:$A$<rows-r>)",
    # SUM, AVERAGE, MAX, COUNT and SUMPRODUCT of A and B in turn, 100 formulas.
    "mixed_aggregates": "100 mixed SUM/AVERAGE/MAX/COUNT/SUMPRODUCT",
    "share_of_total": "=A2/SUM($A$2:$A$<rows+1>) in every row",
    "running_sum": "=SUM($A$2:A<r>) in every row",
    "running_max": "=MAX($A$2:A<r>) in every row",
    "round_every_row": "=ROUND(A<r>*1.07,2) in every row",
    # One sum over the column entered into the loaded sheet, the column's
    # first read; and the same entered again after that first read.
    "entered_sum": "one =SUM(A2:A<rows+1>) entered",
    "entered_after_read": "=SUM(A2:A<rows+1>) entered after the column's first read",
}
AGGREGATE_ENTERED = ["entered_sum", "entered_after_read"]
AGGREGATE_FORMULA_COLUMN = 12  # L: the formulas of the shapes with one per row or a hundred


def aggregate_number(r, c=1):
    """The number at row r (from 2) of column c: fractions with every bit of
    a double used, so a sum in another order would show in the last bits.
    Sixteen digits, as xlsxwriter writes them, so the file holds this very
    double."""
    return float("%.16g" % (((r * 2654435761 + c * 40503) % 1000003) / 997.0 - 300.0))


def aggregate_formulas(shape, rows):
    """{(row, col): formula} of a shape's sheet of `rows` data rows (2 .. rows + 1)."""
    last = rows + 1
    col = AGGREGATE_FORMULA_COLUMN
    if shape == "column_totals":
        return {(last + 1, c): f"=SUM({_letters(c, 1)[0]}2:{_letters(c, 1)[0]}{last})" for c in range(1, 11)}
    if shape == "sums_own_ranges":
        return {(r, col): f"=SUM($A$2:$A${last - r})" for r in range(1, 101)}
    if shape == "mixed_aggregates":
        kinds = ["SUM({a})", "AVERAGE({a})", "MAX({a})", "COUNT({a})", "SUMPRODUCT({a},{b})"]
        return {(r, col): "=" + kinds[(r - 1) % 5].format(a=f"$A$2:$A${last - r}", b=f"$B$2:$B${last - r}")
                for r in range(1, 101)}
    if shape == "share_of_total":
        return {(r, col): f"=A{r}/SUM($A$2:$A${last})" for r in range(2, last + 1)}
    if shape == "running_sum":
        return {(r, col): f"=SUM($A$2:A{r})" for r in range(2, last + 1)}
    if shape == "running_max":
        return {(r, col): f"=MAX($A$2:A{r})" for r in range(2, last + 1)}
    if shape == "round_every_row":
        return {(r, col): f"=ROUND(A{r}*1.07,2)" for r in range(2, last + 1)}
    return {}


def write_aggregate_xlsx(path, shape, rows):
    """The sheet of an aggregate shape, written row by row (xlsxwriter)."""
    import xlsxwriter  # noqa: PLC0415
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Sheet1")
    formulas = aggregate_formulas(shape, rows)
    width = AGGREGATE_COLUMNS.get(shape, 1)
    by_row = {}
    for (r, c), f in formulas.items():
        by_row.setdefault(r, []).append((c, f))
    for r in range(1, max([rows + 1, *by_row]) + 1):
        if 2 <= r <= rows + 1:
            for c in range(1, width + 1):
                ws.write_number(r - 1, c - 1, aggregate_number(r, c))
        for c, f in sorted(by_row.get(r, [])):
            ws.write_formula(r - 1, c - 1, f, None, "")
    wb.close()


def aggregate_probe(shape, rows):
    """A result cell of the shape and its value, computed in Python as a scan
    in row order computes it."""
    last = rows + 1
    a = [aggregate_number(r) for r in range(2, last + 1)]
    if shape == "column_totals":
        return (last + 1, 8), _in_order_sum(aggregate_number(r, 8) for r in range(2, last + 1))
    if shape in ("sums_own_ranges", "mixed_aggregates"):
        return (1, AGGREGATE_FORMULA_COLUMN), _in_order_sum(a[: last - 1 - 1])
    if shape == "share_of_total":
        return (2, AGGREGATE_FORMULA_COLUMN), a[0] / _in_order_sum(a)
    if shape == "running_sum":
        return (last, AGGREGATE_FORMULA_COLUMN), _in_order_sum(a)
    if shape == "running_max":
        return (last, AGGREGATE_FORMULA_COLUMN), max(a)
    if shape == "round_every_row":
        return (2, AGGREGATE_FORMULA_COLUMN), round(a[0] * 1.07, 2)
    return (1, 3), _in_order_sum(a)


def _in_order_sum(xs):
    total = -0.0
    for x in xs:
        total += x
    return total


def aggregate_sample_cells(shape, rows):
    """The result cells two builds' runs are compared on."""
    formulas = sorted(aggregate_formulas(shape, rows))
    if not formulas:
        return [[1, 3], [1, 4]]
    step = max(1, len(formulas) // 4)
    return [list(k) for k in [*formulas[::step], formulas[-1]]]


def measure_aggregate(path, shape, rows):
    """One shape in this process: load, then recalculate() three times (or,
    for an entered shape, set_cell_formula()); gives {"load", "first",
    "best", "sample", "digest"}."""
    t_load, vm = timed(lambda: quarvid.load_workbook(path))
    if shape in AGGREGATE_ENTERED:
        formula = f"=SUM(A2:A{rows + 1})"
        if shape == "entered_after_read":
            vm.set_cell_formula(1, 4, f"=SUM(A3:A{rows + 1})")  # the column's first read, another range
        first, _ = timed(lambda: vm.set_cell_formula(1, 3, formula))
        times = [first]
    else:
        times = [timed(vm.recalculate)[0] for _ in range(3)]
    cells = aggregate_sample_cells(shape, rows)
    columns = sorted({c for _, c in aggregate_formulas(shape, rows)}) or [3]
    return {"load": t_load, "first": times[0], "best": min(times),
            "sample": [[r, c, plain(vm.get_cell(r, c))] for r, c in cells],
            "digest": columns_digest(vm, columns)}


def bench_aggregates(args, use_lo):
    """Each aggregate shape at each of --aggregate-rows: quarvid in a child
    process with the time limit, LibreOffice's calculateAll() beside it."""
    here = os.path.abspath(__file__)
    limit = args.time_limit
    print(f"load average before: {os.getloadavg()[0]:.1f} ({os.cpu_count()} cores); "
          f"time limit {limit:g} s per run")
    table = []
    with tempfile.TemporaryDirectory() as tmp:
        for shape in args.aggregate_shapes or list(AGGREGATE_SHAPES):
            for rows in args.aggregate_rows:
                path = os.path.join(tmp, f"{shape}_{rows}.xlsx")
                write_aggregate_xlsx(path, shape, rows)
                probe, want = aggregate_probe(shape, rows)
                print(f"\n== {shape} ({AGGREGATE_SHAPES[shape]}), {rows:,} rows", flush=True)
                seconds, out = run_limited([sys.executable, here, "--aggregate-child", path, shape, str(rows)],
                                           limit)
                if seconds is None:
                    print(f"quarvid: over {limit:g} s (stopped)", flush=True)
                    table.append((shape, rows, None, None, None))
                    os.remove(path)
                    continue
                got = json.loads(out.strip().splitlines()[-1])
                if shape not in AGGREGATE_ENTERED:
                    value = next((v for r, c, v in got["sample"] if (r, c) == probe), None)
                    if value is None:
                        vm = quarvid.load_workbook(path)  # the probe is not among the sampled cells
                        vm.recalculate()
                        value = vm.get_cell(*probe)
                    # ROUND rounds the decimal text, Python's round() the double: ties may part.
                    assert value == want or (shape == "round_every_row" and abs(value - want) <= 0.01), \
                        (shape, rows, value, want)
                print(f"quarvid: first {got['first']:.4f} s, best {got['best']:.4f} s (load {got['load']:.2f} s)")
                print(f"sample: {sample_text(got['sample'], got['digest'])}", flush=True)
                lo_best = None
                if use_lo and shape not in AGGREGATE_ENTERED:
                    cmd = ["/usr/bin/python3", os.path.join(here[: -len('bench_recalc.py')], "lo_recalc.py"), path,
                           "--rounds", "3", "--probe", str(probe[0]), str(probe[1])]
                    lo_seconds, lo_out = run_limited(cmd, limit)
                    if lo_seconds is None:
                        print(f"LibreOffice: over {limit:g} s (stopped)")
                    else:
                        lo = json.loads(lo_out.strip().splitlines()[-1])
                        lo_best = min(lo["calculate_all"])
                        close = lo["probe"] == want or abs(lo["probe"] - want) <= 1e-9 * max(1.0, abs(want))
                        print(f"LibreOffice calculateAll: best {lo_best:.4f} s (probe {lo['probe']!r}"
                              f"{'' if close else ', DIFFERS from ' + repr(want)})")
                table.append((shape, rows, got["first"], got["best"], lo_best))
                os.remove(path)
    print("\n== aggregates: quarvid recalculate() (first call, best of three) against LibreOffice calculateAll()")
    print(f"{'shape':22} {'rows':>8} {'first':>10} {'best':>10} {'LibreOffice':>12} {'LO / best':>10}")
    for shape, rows, first, best, lo_best in table:
        cells = [f"{first:.4f}" if first is not None else f"> {limit:g}", f"{best:.4f}" if best is not None else "-",
                 f"{lo_best:.4f}" if lo_best is not None else "-",
                 f"{lo_best / best:.1f}x" if lo_best is not None and best else "-"]
        print(f"{shape:22} {rows:>8,} " + " ".join(f"{c:>10}" for c in cells[:2]) + f" {cells[2]:>12} {cells[3]:>10}")
    print(f"load average after: {os.getloadavg()[0]:.1f}")

if __name__ == "__main__":
    main()
