"""Random criteria against random ranges, three ways: every formula computed
alone (set_cell_formula, which reads its ranges cell by cell), the same
formulas by one recalculation that reads each range often enough to answer
from the index it builds over it, and a small model of the criteria rules
written here from the README's table. All three must agree.

Each trial fills a block of columns: a criteria range, a values range and a
second criteria range of the same length, the same three columns again as a
database under the headers K, v, m, and a criteria block for it (header k
over two condition rows, header M beside it). The ranges mix numbers, Dates,
texts that read as numbers, Booleans, errors, texts with wildcards and
tildes, blanks and formulas giving "". The criteria are every operator with
every kind of operand, and values of every kind (an empty cell among them);
a window (a lower and an upper bound on one range) is asked alone and
with other criteria. The summed values hold numbers whose sum depends on
the order of adding: the recalculation's answers must be the bits of the
formula computed alone, not only close to them.

QUARVID_CRITERIA_TRIALS and QUARVID_CRITERIA_SEED run a longer campaign (the
seed also picks the long ranges below, and the sheets of many ranges of one
column, one per 600 trials, and the ledgers of computed values, one of each
kind per 1,200).
"""
import math
import os
import random
import re
import struct

import openpyxl
import pytest
from openpyxl.utils import get_column_letter

import quarvid

SEED = int(os.environ.get("QUARVID_CRITERIA_SEED", "53"))
TRIALS = int(os.environ.get("QUARVID_CRITERIA_TRIALS", "1200"))
BLOCK = 150           # trials per workbook: eight columns each
LONGEST = 12          # rows of a trial's ranges
DB_ROW = LONGEST + 5  # the database's header row
FORMULA_ROW = 2 * DB_ROW + 10
COPIES = 6            # more than the asks after which a range gets its index

# ---- The model ---------------------------------------------------------------
# A value is ("n", x) a number, ("d", serial) a Date, ("s", text), ("b", bool),
# ("e", "#N/A") an error or ("z",) an empty cell.

ERRORS = ["#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"]
# The texts whose reading as a number the decimal grammar below misses.
TYPED_NUMBERS = {"$1,000": 1000, "40%": 0.4, "(5)": -5, "2024-01-15": 45306, "1,234.5": 1234.5}
DECIMAL = re.compile(r"\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*")


def reads_as(text):
    if text in TYPED_NUMBERS:
        return TYPED_NUMBERS[text]
    if DECIMAL.fullmatch(text):
        x = float(text)
        return x if math.isfinite(x) else None
    return None


def fold(text):
    """A to Z folded, nothing else."""
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def pattern(p):
    out, i = [], 0
    while i < len(p):
        if p[i] == "~" and i + 1 < len(p) and p[i + 1] in "*?~":
            out.append(re.escape(p[i + 1]))
            i += 2
            continue
        out.append({"*": ".*", "?": "."}.get(p[i], re.escape(p[i])))
        i += 1
    return re.compile("".join(out), re.S)


def parse(crit, database=False):
    """(kind, operator, operand) of a criteria value."""
    if crit[0] == "z":
        return ("number", "=", 0.0)
    if crit[0] in "nd":
        return ("number", "=", float(crit[1]))
    if crit[0] == "b":
        return ("boolean", "=", crit[1])
    if crit[0] == "e":
        return ("error", "=", crit[1])
    s, op, plain = crit[1], "=", True
    for o in ("<>", "<=", ">=", "<", ">", "="):
        if s.startswith(o):
            s, op, plain = s[len(o):], o, False
            break
    equality = op in ("=", "<>")
    if s == "":
        return ("blank", op, None) if not plain and equality else ("text", op, "")
    if s.upper() in ERRORS:
        return ("error", op, s.upper())
    if s.upper() in ("TRUE", "FALSE"):
        return ("boolean", op, s.upper() == "TRUE")
    if equality and ("*" in s or "?" in s):
        p = s.upper()
        if plain and database:  # begins with: a star after it, a lone end "~" kept literal
            if (len(p) - len(p.rstrip("~"))) % 2:
                p += "~"
            p += "*"
        return ("pattern", op, pattern(p))
    x = reads_as(s)
    if x is not None:
        return ("number", op, float(x))
    return ("prefix" if plain and database else "text", op, s)


def compare(op, a, b):
    return {"=": a == b, "<>": a != b, "<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b}[op]


def matches(v, criterion):
    kind, op, x = criterion
    if op == "<>":
        # A number's "<>" leaves out the equal numbers only; any other "<>"
        # every value "=" with the same operand selects.
        if kind == "number":
            return not (v[0] in "nd" and float(v[1]) == x)
        return not matches(v, (kind, "=", x))
    if kind == "blank":
        return v[0] == "z"
    if kind == "number":
        if v[0] in "nd":
            return compare(op, float(v[1]), x)
        return op == "=" and v[0] == "s" and reads_as(v[1]) == x
    if kind == "boolean":
        return v[0] == "b" and compare(op, v[1], x)
    if kind == "error":
        return op == "=" and v[0] == "e" and v[1] == x
    if kind == "pattern":
        return v[0] == "s" and x.fullmatch(v[1].upper()) is not None
    if kind == "prefix":
        return v[0] == "s" and fold(v[1]).startswith(fold(x))
    if op == "=":
        return fold(v[1]) == fold(x) if v[0] == "s" else v[0] == "z" and x == ""
    return x != "" and v[0] == "s" and compare(op, fold(v[1]).encode(), fold(x).encode())


def selected(pairs, n):
    return [i for i in range(n) if all(matches(r[i], c) for r, c in pairs)]


def numbers_at(values, positions):
    """The numbers at the positions, or the first error among them."""
    xs = []
    for p in positions:
        v = values[p]
        if v[0] in "nd":
            xs.append(float(v[1]))
        elif v[0] == "e":
            return v
    return xs


def in_order(xs):
    """The numbers added one after another from the first, as a scan adds
    them (Python's sum compensates its rounding, which a near-zero total
    shows)."""
    total = -0.0
    for x in xs:
        total += x
    return total


def reduced(how, values, positions):
    xs = numbers_at(values, positions)
    if isinstance(xs, tuple):
        return xs
    if how == "sum":
        return ("e", "#NUM!") if math.isinf(in_order(xs)) else in_order(xs)
    if how == "average":
        return in_order(xs) / len(xs) if xs else ("e", "#DIV/0!")
    return (max if how == "max" else min)(xs) if xs else 0


# ---- The trials --------------------------------------------------------------

RANGE_VALUES = (
    [("n", x) for x in (0, -0.0, 23, 23.0, 1, -23, 1000, 0.4, 1213, 1e308, -5, 45306, 5, 2.5, 0.1 + 0.2, 0.3,
                        0.30000000000001, 23.000000000000004)]
    + [("d", 45306), ("d", 5)]
    + [("s", t) for t in ("23", " 23 ", "2.3e1", "1e3", "-0", "0", "1213", "1e308", "5", "0.3",
                          "0.30000000000000004")]
    + [("s", t) for t in TYPED_NUMBERS]
    + [("b", True), ("b", False), ("e", "#N/A"), ("e", "#DIV/0!"), ("e", "#VALUE!")]
    + [("s", t) for t in ("abc", "ABC", "aBc", "a*c", "a~b", "~", "*", "?", "hey", "Hey brown", "Dark Brown",
                          "brownie", "é", "É", "true", "TRUE", "FALSE", "#N/A", "#div/0!", "Berlin", "berlino",
                          " Berlin", "abc ", "b", "zz", "a", "1213x")]
    + [("s", ""), ("z",), ("z",), ("z",)]
)
SUM_VALUES = ([("n", k) for k in range(-3, 9)] + [("n", 1.5), ("n", -0.25), ("e", "#N/A"), ("e", "#DIV/0!"),
                                                 ("s", "7"), ("b", True), ("z",)]
              + [("n", x) for x in (0.1, 0.2, 3.3, 1e16, -0.0)])
OPERATORS = ["", "=", "<>", "<", "<=", ">", ">="]
OPERANDS = ["", "23", " 23 ", "2.3e1", "1e3", "$1,000", "40%", "-0", "0", "(5)", "2024-01-15", "1213", "1", "2.5",
            "5", "1e308", "1e309", "0.3", "0.30000000000000004", "23.000000000000004", "TRUE", "true", "FaLsE", "#N/A", "#div/0!", "#VALUE!", "a*", "A*", "*brown",
            "?b?", "a?c", "*", "?", "~*", "~", "a~", "*~", "*~~", "Hey*", "abc", "ABC", "é", "É", "É*", "hey",
            "Berlin", "b"]
VALUE_CRITERIA = [("n", 23), ("n", 0), ("n", -0.0), ("n", 1), ("n", 45306), ("n", 5), ("n", 0.3),
                  ("n", 0.1 + 0.2), ("d", 45306),
                  ("b", True), ("b", False), ("e", "#N/A"), ("e", "#DIV/0!"), ("z",)]


# The bounds of a window: numbers mostly, texts now and then.
BOUNDS = ["0", "1", "2.5", "5", "23", "-5", "1e3", "1213", "45306", "0.3", "a", "b", "Hey", "zz", "TRUE"]


def window(rng):
    return (("s", rng.choice([">", ">="]) + rng.choice(BOUNDS)), ("s", rng.choice(["<", "<="]) + rng.choice(BOUNDS)))


def criterion(rng, plain=0.0):
    """A criteria value; `plain`: the share of texts without an operator."""
    if rng.random() < 0.2:
        return rng.choice(VALUE_CRITERIA)
    return ("s", ("" if rng.random() < plain else rng.choice(OPERATORS)) + rng.choice(OPERANDS))


def trial(rng):
    # A database's plain texts select by their beginning: more of them there.
    def maybe(p):
        return criterion(rng, 0.4) if rng.random() < p else ("z",)

    n = rng.randint(1, LONGEST)
    return {"n": n, "a": [rng.choice(RANGE_VALUES) for _ in range(n)], "b": [rng.choice(SUM_VALUES) for _ in range(n)],
            "c": [rng.choice(RANGE_VALUES) for _ in range(n)], "k1": criterion(rng), "k2": criterion(rng),
            "w": window(rng),
            "db": (criterion(rng, 0.4), maybe(0.5), maybe(0.25))}


def put(vm, row, col, v):
    kind = v[0]
    if kind == "z":
        return
    if kind == "e" and (row + col) % 2 and v[1] in ("#N/A", "#DIV/0!"):
        vm.set_cell_formula(row, col, "=NA()" if v[1] == "#N/A" else "=1/0")
    elif kind == "e":
        vm.set_cell(row, col, quarvid.ExcelError(v[1]))
    elif kind == "d":
        vm.set_cell_formula(row, col, "=DATE(2024,1,15)" if v[1] == 45306 else "=DATE(1900,1,5)")
    elif kind == "s" and v[1] == "":
        vm.set_cell_formula(row, col, '=""')
    else:
        vm.set_cell(row, col, v[1])


def literal(v):
    """The criteria value written into the formula itself."""
    kind = v[0]
    if kind == "s":
        return '"' + v[1].replace('"', '""') + '"'
    if kind == "b":
        return "TRUE" if v[1] else "FALSE"
    if kind == "e":
        return {"#N/A": "NA()", "#DIV/0!": "1/0"}[v[1]]
    if kind == "z":
        return "XFD1"
    if kind == "d":
        return "DATE(2024,1,15)"
    return repr(float(v[1]))


def fill(vm, t, base):
    for i in range(t["n"]):
        for j, key in enumerate("abc"):
            put(vm, i + 1, base + j, t[key][i])
            put(vm, DB_ROW + 1 + i, base + j, t[key][i])
    put(vm, 1, base + 3, t["k1"])
    put(vm, 2, base + 3, t["k2"])
    put(vm, 3, base + 3, t["w"][0])
    put(vm, 4, base + 3, t["w"][1])
    for j, header in enumerate(("K", "v", "m")):
        vm.set_cell(DB_ROW, base + j, header)
    vm.set_cell(DB_ROW, base + 3, "k")
    vm.set_cell(DB_ROW, base + 4, "M")
    put(vm, DB_ROW + 1, base + 3, t["db"][0])
    put(vm, DB_ROW + 2, base + 3, t["db"][1])
    put(vm, DB_ROW + 1, base + 4, t["db"][2])


def formulas(t, base):
    """(name, formula) of every function the trial asks, over its block."""
    A, B, C, E, G = (get_column_letter(base + j) for j in (0, 1, 2, 3, 4))
    n = t["n"]
    a, b, c, k1, k2 = f"{A}1:{A}{n}", f"{B}1:{B}{n}", f"{C}1:{C}{n}", f"{E}1", f"{E}2"
    lo, hi = f"{E}3", f"{E}4"
    db, dbc = f"{A}{DB_ROW}:{C}{DB_ROW + n}", f"{E}{DB_ROW}:{G}{DB_ROW + 2}"
    return [
        ("COUNTIF", f"=COUNTIF({a},{k1})"),
        ("COUNTIF k2", f"=COUNTIF({a},{k2})"),
        ("COUNTIF literal", f"=COUNTIF({a},{literal(t['k1'])})"),
        ("COUNTIF 2-D", f"=COUNTIF({A}1:{C}{n},{k1})"),
        ("SUMIF", f"=SUMIF({a},{k1},{b})"),
        ("SUMIF k2", f"=SUMIF({a},{k2},{b})"),
        ("SUMIF own", f"=SUMIF({a},{k1})"),
        ("SUMIF 2-D", f"=SUMIF({A}1:{B}{n},{k1},{B}1)"),
        ("AVERAGEIF", f"=AVERAGEIF({a},{k1},{b})"),
        ("COUNTIFS", f"=COUNTIFS({a},{k1},{c},{k2})"),
        ("SUMIFS", f"=SUMIFS({b},{a},{k1},{c},{k2})"),
        ("SUMIFS 2-D", f"=SUMIFS({B}1:{C}{n},{A}1:{B}{n},{k1})"),
        ("AVERAGEIFS", f"=AVERAGEIFS({b},{a},{k1})"),
        ("MAXIFS", f"=MAXIFS({b},{a},{k1},{c},{k2})"),
        ("MINIFS", f"=MINIFS({b},{a},{k1})"),
        ("COUNTIFS window", f"=COUNTIFS({a},{lo},{a},{hi})"),
        ("SUMIFS window", f"=SUMIFS({b},{a},{lo},{a},{hi})"),
        ("AVERAGEIFS window", f"=AVERAGEIFS({b},{a},{hi},{a},{lo})"),
        ("MAXIFS window", f"=MAXIFS({b},{a},{lo},{a},{hi})"),
        ("SUMIFS window and more", f"=SUMIFS({b},{a},{lo},{c},{k2},{a},{hi})"),
        ("COUNTIFS three", f"=COUNTIFS({a},{k1},{c},{k2},{a},{hi})"),
        ("MINIFS three", f"=MINIFS({b},{c},{k2},{a},{lo},{a},{k1})"),
        ("DCOUNTA", f"=DCOUNTA({db},1,{dbc})"),
        ("DCOUNT", f'=DCOUNT({db},"v",{dbc})'),
        ("DSUM", f"=DSUM({db},2,{dbc})"),
        ("DAVERAGE", f"=DAVERAGE({db},2,{dbc})"),
        ("DMAX", f"=DMAX({db},2,{dbc})"),
        ("DMIN", f"=DMIN({db},2,{dbc})"),
        ("DGET", f"=DGET({db},2,{dbc})"),
    ]


def model(t):
    n, a, b, c = t["n"], t["a"], t["b"], t["c"]
    k1, k2 = parse(t["k1"]), parse(t["k2"])
    one, two, both = selected([(a, k1)], n), selected([(a, k2)], n), selected([(a, k1), (c, k2)], n)
    def rows_of(columns):
        """The columns' values read row by row, as a rectangle lists them."""
        return [t[key][i] for i in range(n) for key in columns]

    in_2d = selected([(rows_of("ab"), k1)], 2 * n)
    lo, hi = parse(t["w"][0]), parse(t["w"][1])
    inside = selected([(a, lo), (a, hi)], n)
    with_more = selected([(a, lo), (c, k2), (a, hi)], n)
    three = selected([(a, k1), (c, k2), (a, hi)], n)
    three_min = selected([(c, k2), (a, lo), (a, k1)], n)
    out = {
        "COUNTIF": len(one), "COUNTIF k2": len(two), "COUNTIF literal": len(one),
        "COUNTIF 2-D": len(selected([(rows_of("abc"), k1)], 3 * n)),
        "SUMIF": reduced("sum", b, one), "SUMIF k2": reduced("sum", b, two), "SUMIF own": reduced("sum", a, one),
        "SUMIF 2-D": reduced("sum", rows_of("bc"), in_2d), "AVERAGEIF": reduced("average", b, one),
        "COUNTIFS": len(both), "SUMIFS": reduced("sum", b, both), "SUMIFS 2-D": reduced("sum", rows_of("bc"), in_2d),
        "AVERAGEIFS": reduced("average", b, one), "MAXIFS": reduced("max", b, both), "MINIFS": reduced("min", b, one),
        "COUNTIFS window": len(inside), "SUMIFS window": reduced("sum", b, inside),
        "AVERAGEIFS window": reduced("average", b, inside), "MAXIFS window": reduced("max", b, inside),
        "SUMIFS window and more": reduced("sum", b, with_more), "COUNTIFS three": len(three),
        "MINIFS three": reduced("min", b, three_min),
    }
    # Criteria rows: (k = first, M = third) or (k = second); a row without
    # conditions selects every record.
    first, second, third = t["db"]
    rows = [[(col, parse(v, True)) for col, v in ((0, first), (2, third)) if v[0] != "z"],
            [(0, parse(second, True))] if second[0] != "z" else []]
    columns = [a, b, c]
    records = [i for i in range(n) if any(all(matches(columns[col][i], cr) for col, cr in row) for row in rows)]
    out["DCOUNTA"] = sum(1 for i in records if a[i][0] != "z")
    out["DCOUNT"] = sum(1 for i in records if b[i][0] in "nd")
    out["DSUM"] = reduced("sum", b, records)
    out["DAVERAGE"] = reduced("average", b, records)
    out["DMAX"] = reduced("max", b, records)
    out["DMIN"] = reduced("min", b, records)
    if len(records) != 1:
        out["DGET"] = ("e", "#VALUE!" if not records else "#NUM!")
    else:
        v = b[records[0]]
        out["DGET"] = v if v[0] == "e" else 0 if v[0] == "z" else v[1]
    return out


def same(ours, want):
    if isinstance(ours, quarvid.ExcelError):
        ours = ("e", str(ours))
    if isinstance(ours, tuple) or isinstance(want, tuple):
        return ours == want
    if isinstance(ours, (bool, str)) or isinstance(want, (bool, str)):
        return type(ours) is type(want) and ours == want
    return math.isclose(ours, want, rel_tol=1e-12) or ours == want


def identical(x, y):
    """The same value to the last bit, a zero's sign included."""
    if isinstance(x, float) and isinstance(y, float):
        return struct.pack("<d", x) == struct.pack("<d", y) or (math.isnan(x) and math.isnan(y))
    if isinstance(x, quarvid.ExcelError) or isinstance(y, quarvid.ExcelError):
        return type(x) is type(y) and str(x) == str(y)
    return type(x) is type(y) and x == y


def run_block(trials):
    """Divergences of one workbook's trials: (trial, name, formula, what)."""
    alone_vm, recalculated_vm = quarvid.Vm(), quarvid.Vm()
    for i, t in enumerate(trials):
        fill(alone_vm, t, 8 * i + 1)
        fill(recalculated_vm, t, 8 * i + 1)
    alone = []
    for i, t in enumerate(trials):
        base = 8 * i + 1
        got = {}
        for j, (name, formula) in enumerate(formulas(t, base)):
            alone_vm.set_cell_formula(FORMULA_ROW + j, base, formula)
            got[name] = alone_vm.get_cell(FORMULA_ROW + j, base)
            for k in range(COPIES):
                recalculated_vm.set_cell_formula(FORMULA_ROW + j, base + k, formula)
        alone.append(got)
    recalculated_vm.recalculate()
    wrong = []
    for i, t in enumerate(trials):
        base = 8 * i + 1
        want = model(t)
        for j, (name, formula) in enumerate(formulas(t, base)):
            copies = [recalculated_vm.get_cell(FORMULA_ROW + j, base + k) for k in range(COPIES)]
            if not same(alone[i][name], want[name]):
                wrong.append((t, formula, f"alone {alone[i][name]!r}, the rules {want[name]!r}"))
            if not all(same(x, want[name]) for x in copies):
                wrong.append((t, formula, f"recalculated {copies!r}, the rules {want[name]!r}"))
            elif not all(identical(x, alone[i][name]) for x in copies):
                wrong.append((t, formula, f"recalculated {copies!r}, alone {alone[i][name]!r}"))
    return wrong


def test_random_criteria_agree_alone_recalculated_and_with_the_rules():
    rng = random.Random(SEED)
    trials = [trial(rng) for _ in range(TRIALS)]
    wrong = []
    for start in range(0, TRIALS, BLOCK):
        wrong += run_block(trials[start:start + BLOCK])
    assert not wrong, f"{len(wrong)} divergences, the first:\n" + "\n".join(
        f"{formula}: {what}\n  range {t['a']}\n  values {t['b']}\n  second range {t['c']}\n"
        f"  criteria {t['k1']} {t['k2']}, window {t['w']}, database criteria {t['db']}"
        for t, formula, what in wrong[:5])


# ---- Long ranges -------------------------------------------------------------
# How the index answers depends on how many positions a criterion selects
# against the range's length: a few read one by one, many read by marks of
# their positions, another range's criterion tested by its cells, by the
# ranks of its numbers or by marks kept for a run. Short trials reach only
# some of those ways: these ranges are long, with values that are common,
# rare (three cells) or absent, and the formulas are computed alone and by
# one recalculation, to the last bit.

LONG_ROWS = 3000
LONG_RANGE_VALUES = (
    [("n", k) for k in range(0, 40)] + [("n", x) for x in (0.1, 0.2, 2.5, -3, 1e16, -1e16, -0.0)]
    + [("d", 45306)] + [("s", t) for t in ("a", "A", "abc", "b", "é", "É", "5", " 5 ", "1e3", "$5", "50%", "", "t1x",
                                           "T1X", "a*c", "~", "_x", "[")]
    + [("b", True), ("b", False), ("e", "#N/A")] + [("z",)] * 12)
LONG_SUM_VALUES = [("n", x) for x in (1, 2, 3, 0.1, 0.2, 0.7, 1e16, -1e16, 1.5, -2)] + [("s", "7"), ("b", True), ("z",)]
LONG_CRITERIA = ["<>", "=", "", "<>5", "5", "<>a", ">=5", "<3", ">40", "<=", "a*", "<>a*", "<>t?x", "rare",
                 "<>rare", "777", "<>777", "<>#N/A", "TRUE", "<>0.1", "1e16", "<=0", ">=_", "<b", "<>1e3", "50%",
                 "*", "<>*", ">=zz", "<>é"]
LONG_BOUNDS = [(">=5", "<3"), (">=5", "<=5"), (">0", "<=40"), (">=777", "<=777"), (">-1e17", "<1e17"),
               (">=a", "<b")]


def long_trial(seed):
    rng = random.Random(seed)
    def column(pool):
        values = [rng.choice(pool) for _ in range(LONG_ROWS)]
        for p in rng.sample(range(LONG_ROWS), 3):
            values[p] = rng.choice([("n", 777), ("s", "Rare")])
        return values
    a, b, c = column(LONG_RANGE_VALUES), column(LONG_SUM_VALUES), column(LONG_RANGE_VALUES)
    if seed % 2:
        b[rng.randrange(LONG_ROWS)] = ("e", "#VALUE!")
    A, B, C = (f"{col}1:{col}{LONG_ROWS}" for col in "ABC")
    def q(s):
        return '"' + s + '"'
    formulas = []
    for k in LONG_CRITERIA:
        k, k2, k3 = q(k), q(rng.choice(LONG_CRITERIA)), q(rng.choice(LONG_CRITERIA))
        formulas += [f"=COUNTIF({A},{k})", f"=SUMIF({A},{k},{B})", f"=AVERAGEIF({A},{k},{B})", f"=SUMIF({A},{k})",
                     f"=MAXIFS({B},{A},{k})", f"=MINIFS({B},{C},{k2},{A},{k})", f"=COUNTIFS({A},{k},{C},{k2})",
                     f"=SUMIFS({B},{A},{k},{C},{k2})", f"=AVERAGEIFS({B},{C},{k2},{A},{k},{A},{k3})"]
    for lo, hi in LONG_BOUNDS:
        lo, hi, k2, k3 = q(lo), q(hi), q(rng.choice(LONG_CRITERIA)), q(rng.choice(LONG_CRITERIA))
        formulas += [f"=COUNTIFS({A},{lo},{A},{hi})", f"=SUMIFS({B},{A},{lo},{C},{k2},{A},{hi})",
                     f"=MAXIFS({B},{C},{k2},{A},{hi},{A},{k3},{A},{lo})",
                     f"=COUNTIFS({A},{lo},{C},{k2},{A},{hi},{A},{k3})"]
    # Three bounds on one range beside a criterion selecting fewer positions.
    formulas += [f'=COUNTIFS({A},">=0",{A},"<=30",{A},">20",{C},"<3")',
                 f'=SUMIFS({B},{C},"<3",{A},">20",{A},">=0",{A},"<=30")']
    return (a, b, c), formulas


def two_books(columns):
    """Two workbooks holding the columns from A on: one to compute formulas
    alone, one to recalculate."""
    books = quarvid.Vm(), quarvid.Vm()
    for vm in books:
        for j, values in enumerate(columns):
            for i, v in enumerate(values):
                put(vm, i + 1, j + 1, v)
    return books


def test_long_ranges_agree_alone_and_recalculated():
    wrong = []
    for seed in (SEED, SEED + 1):
        columns, formulas = long_trial(seed)
        alone_vm, recalculated_vm = two_books(columns)
        alone = []
        for i, formula in enumerate(formulas):
            alone_vm.set_cell_formula(i + 1, 5, formula)
            alone.append(alone_vm.get_cell(i + 1, 5))
            for k in range(COPIES):
                recalculated_vm.set_cell_formula(i + 1, 5 + k, formula)
        recalculated_vm.recalculate()
        for i, formula in enumerate(formulas):
            copies = [recalculated_vm.get_cell(i + 1, 5 + k) for k in range(COPIES)]
            if not all(identical(x, alone[i]) for x in copies):
                wrong.append(f"seed {seed}: {formula}: alone {alone[i]!r}, recalculated {copies!r}")
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


# ---- Many ranges of one column -------------------------------------------------
# Formulas that each read a range of their own in one column: running from
# the top to their row, from their row to the end and past it, overlapping
# windows of a few dozen rows, one cell, values shifted against their
# criteria range, windows of one column at other offsets in one formula. A
# recalculation reads such ranges through one index over the column once
# they have cost a few walks of it, cut to each range; the
# formulas computed alone scan each range. Columns of formulas computed by
# the same recalculation are read too: one computed before every formula
# reading it, and a running count over its own results above.

WINDOW_ROWS = 500
# One sheet per 600 short trials: two by default, more in a longer campaign.
WINDOW_SHEETS = max(2, TRIALS // 600)
WINDOW_CRITERIA = ["<>", "=", "", "5", "<>5", ">=5", "<3", ">40", "a*", "<>a*", "t?x", "TRUE", "<>#N/A", ">=_",
                   "<b", "1e3", "<>é", "<=0"]


def window_sheet(seed):
    """(columns A, B, C, formulas {(row, col): text}) of one sheet."""
    rng = random.Random(seed)
    n = WINDOW_ROWS
    a = [rng.choice(LONG_RANGE_VALUES) for _ in range(n)]
    c = [rng.choice(LONG_RANGE_VALUES) for _ in range(n)]
    # Sums of whole numbers and halves come out the same in any order; with
    # tenths and 1e16 they do not, and an error stops some.
    pool = LONG_SUM_VALUES if seed % 2 else [("n", x) for x in (1, 2, 3, 0.5, -2, 7)] + [("s", "7"), ("z",)]
    b = [rng.choice(pool) for _ in range(n)]
    if seed % 3 == 0:
        b[rng.randrange(n)] = ("e", "#VALUE!")

    def q(s):
        return '"' + s.replace('"', '""') + '"'

    formulas = {}
    for r in range(1, n + 1):
        k, k2 = q(rng.choice(WINDOW_CRITERIA)), q(rng.choice(WINDOW_CRITERIA))
        top, w = rng.randint(1, n), rng.randint(0, 40)
        end = min(n + 5, top + w)
        win = lambda col, shift=0: f"${col}${top + shift}:${col}${end + shift}"  # noqa: E731
        kinds = [
            f"=COUNTIF($A$1:A{r},A{r})",
            f"=SUMIF($A$1:A{r},A{r},$B$1:B{r})",
            f"=COUNTIFS($A$1:A{r},A{r},$C$1:C{r},{k})",
            f'=COUNTIF(A{r}:$A${n + 3},">"&A{r})',
            f'=SUMIF(A{r}:$A${n},"<"&A{r},B{r}:$B${n})',
            f"=COUNTIF({win('A')},{k})",
            f"=SUMIF({win('A')},{k},{win('B', 1)})",
            f"=AVERAGEIF({win('A')},{k},{win('B')})",
            f"=SUMIFS({win('B')},{win('A')},{q(rng.choice(['>=0', '>2', '>=a']))},{win('A')},"
            f"{q(rng.choice(['<30', '<=5', '<b']))})",
            f"=MAXIFS({win('B')},{win('A')},{k},{win('C')},{k2})",
            f"=MINIFS({win('B')},{win('C')},{k2})",
            f"=COUNTIFS({win('A')},{k},{win('A')},{k2})",
            # Windows of one line at other offsets, beside a criterion that
            # may select fewer positions.
            f'=COUNTIFS($A$1:A{r},"<3",$A$2:A{r + 1},">=5",$C$1:C{r},{k})',
            f'=SUMIFS($B$3:B{r + 2},$A$3:A{r + 2},">40",$C$1:C{r},{k2},$A$1:A{r},"<=5",$A$2:A{r + 1},">0")',
            # A column of formulas computed before every formula reading it.
            f'=COUNTIF(D{r}:$D${n},">"&D{r})+COUNTIF($D$1:D{r},{k})',
            # Equality sets running from the top summed, averaged, compared
            # and counted beside them, the rest of a window summed, and
            # orderings of a line (two windows of it) beside an ordering
            # every formula shares.
            f"={rng.choice(['MAXIFS', 'MINIFS'])}($B$1:B{r},$A$1:A{r},A{r})",
            f'=SUMIF($A$1:A{r},"<>"&A{r},$B$1:B{r})',
            f"=AVERAGEIF($A$1:A{r},A{r},$B$1:B{r})",
            f'=COUNTIFS($A$1:A{r},A{r},$B$1:B{r},">=3")',
            f'=COUNTIFS($A$1:A{r},"<>"&A{r},$B$1:B{r},">=3")',
            f'=COUNTIFS($C$1:C{r},">"&C{r},$C$2:C{r + 1},"<"&(C{r}+9),$B$1:B{r},">=3")',
            f'=COUNTIFS($C$1:C{r},"<="&C{r},$B$1:B{r},">=3")',
        ]
        formulas[(r, 6 + rng.randrange(3))] = rng.choice(kinds)
        formulas[(r, 4)] = f"=IF(ISNUMBER(A{r}),A{r}*2,B{r})"
        # A running count of its own results above.
        formulas[(r, 5)] = "=1" if r == 1 else f'=COUNTIF($E$1:E{r - 1},"<"&MOD({r},7))+MOD({r},5)'
    return (a, b, c), formulas


def computed_alone(vm, formulas):
    """Each formula scans its ranges, those it reads computed first (D and
    E top down, then the rest)."""
    for row, col in sorted(formulas, key=lambda cell: (cell[1] > 5, cell[0], cell[1])):
        vm.set_cell_formula(row, col, formulas[(row, col)])


def divergences(seed, formulas, alone_vm, recalculated_vm, how="recalculated"):
    wrong = []
    for (row, col), formula in formulas.items():
        alone, recalculated = alone_vm.get_cell(row, col), recalculated_vm.get_cell(row, col)
        if not identical(alone, recalculated):
            wrong.append(f"seed {seed}: {get_column_letter(col)}{row}: {formula}: alone {alone!r}, "
                         f"{how} {recalculated!r}")
    return wrong


def test_windows_of_one_column_agree_alone_and_recalculated():
    wrong = []
    for seed in range(SEED, SEED + WINDOW_SHEETS):
        columns, formulas = window_sheet(seed)
        alone_vm, recalculated_vm = two_books(columns)
        computed_alone(alone_vm, formulas)
        recalculated_vm.set_cell_formula_batch(dict(reversed(list(formulas.items()))))
        recalculated_vm.recalculate()
        wrong += divergences(seed, formulas, alone_vm, recalculated_vm)
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


def test_windows_of_one_column_agree_after_edits_between_recalculations():
    """Values edited between two recalculations (numbers turned texts,
    errors and -0 among the summed values, a value past the last row) reach
    what the second one reads beside the columns, as the formulas computed
    alone again see them."""
    wrong = []
    for seed in range(SEED, SEED + 2):
        columns, formulas = window_sheet(seed)
        alone_vm, recalculated_vm = two_books(columns)
        recalculated_vm.set_cell_formula_batch(dict(reversed(list(formulas.items()))))
        recalculated_vm.recalculate()
        rng = random.Random(seed)
        edits = [(rng.randint(1, WINDOW_ROWS), rng.choice([1, 2, 3]),
                  rng.choice([("n", 5), ("n", -0.0), ("s", "5"), ("e", "#N/A"), ("z",), ("n", 0.5), ("b", True)]))
                 for _ in range(12)] + [(WINDOW_ROWS + 2, 2, ("n", 4))]
        for row, col, v in edits:
            for vm in (alone_vm, recalculated_vm):
                if v[0] == "z":
                    vm.set_cell(row, col, None)
                else:
                    put(vm, row, col, v)
        computed_alone(alone_vm, formulas)
        recalculated_vm.recalculate()
        wrong += divergences(seed, formulas, alone_vm, recalculated_vm)
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


# ---- Columns of their own results ---------------------------------------------
# Each column's formulas read the column on one side of their row (above,
# from the top, or below, to the bottom; the last few dozen rows; beside
# column A or B), so one recalculation computes each column from that end
# and stores each result beside the ranges read so far: the column's index
# is kept as they are stored, and the rows stored since are read cell by
# cell, then indexed apart as they grow. The columns hold numbers, texts,
# fractions and errors of their own. Computed alone (each formula scans), by
# one recalculation, and again after values in A and B changed, when each
# formula finds on the other side of its row the results of the run
# before: to the last bit.

OWN_ROWS = 700


def own_columns(seed, up=False):
    """(columns A and B, formulas {(row, col): text}) of one sheet: `up`, each
    formula reads the rows below its own."""
    rng = random.Random(seed)
    a = [rng.choice(LONG_RANGE_VALUES) for _ in range(OWN_ROWS)]
    b = [rng.choice([("n", x) for x in (1, 2, 3, 0.5, -2, 7, 0.1)] + [("s", "7"), ("z",)]) for _ in range(OWN_ROWS)]

    def q(s):
        return '"' + s.replace('"', '""') + '"'

    def done(L, r):
        """Column L's rows computed before row r."""
        return f"{L}{r + 1}:${L}${OWN_ROWS}" if up else f"${L}$1:{L}{r - 1}"

    def last_few(L, r):
        return f"{L}{r + 1}:{L}{min(OWN_ROWS, r + 40)}" if up else f"{L}{max(1, r - 40)}:{L}{r - 1}"

    kinds = [
        lambda L, r, k: f'=COUNTIF({done(L, r)},">"&MOD({r},7))+1',
        lambda L, r, k: (f'=IF(MOD({r},5)=0,"t"&MOD({r},3),COUNTIF({done(L, r)},"t*")'
                         f'+COUNTIF({done(L, r)},MOD({r},4)))'),
        lambda L, r, k: f'=COUNTIF({last_few(L, r)},"<>"&MOD({r},3))+COUNTIF({done(L, r)},{k})',
        lambda L, r, k: f'=COUNTIFS({done(L, r)},">="&MOD({r},9),{done("A", r)},{k})',
        lambda L, r, k: f'=SUMIF({done(L, r)},"<"&MOD({r},6))/4+COUNTIF({done(L, r)},{k})',
        lambda L, r, k: f'=AVERAGEIF({done(L, r)},">"&MOD({r},4),{done("B", r)})',
        lambda L, r, k: (f'=MAXIFS({done(L, r)},{done("A", r)},{k})'
                         f'+COUNTIF({done(L, r)},{L}{r + 1 if up else r - 1})'),
    ]
    formulas = {}
    first = OWN_ROWS if up else 1
    for j, kind in enumerate(kinds):
        col = 5 + j
        L = get_column_letter(col)
        formulas[(first, col)] = "=1"
        for r in range(1, OWN_ROWS + 1):
            if r != first:
                formulas[(r, col)] = kind(L, r, q(rng.choice(WINDOW_CRITERIA)))
    return (a, b), formulas


def written_value(v):
    """A value as openpyxl writes it into a cell (a formula where the model
    puts one)."""
    kind = v[0]
    if kind == "z":
        return None
    if kind == "e":
        return {"#N/A": "=NA()", "#DIV/0!": "=1/0"}[v[1]]
    if kind == "d":
        return "=DATE(2024,1,15)" if v[1] == 45306 else "=DATE(1900,1,5)"
    if kind == "s" and v[1] == "":
        return '=""'
    return v[1]


@pytest.mark.parametrize("up", [False, True], ids=["counted above", "counted below"])
def test_columns_of_their_own_results_agree_alone_and_recalculated(tmp_path, up):
    wrong = []
    for seed in (SEED, SEED + 1):
        columns, formulas = own_columns(seed, up)
        alone_vm, _ = two_books(columns)
        # The recalculated book is loaded from a file whose formulas have no
        # values yet: the first run finds each column empty below its row.
        wb = openpyxl.Workbook()
        ws = wb.active
        for j, values in enumerate(columns):
            for i, v in enumerate(values):
                ws.cell(i + 1, j + 1, written_value(v))
        for (row, col), formula in formulas.items():
            ws.cell(row, col, formula)
        path = tmp_path / f"own{seed}.xlsx"
        wb.save(path)
        recalculated_vm = quarvid.load_workbook(str(path))
        # Column by column from the end its formulas start at: each reads
        # only its own column on that side and A or B.
        order = sorted(formulas, key=lambda cell: (cell[1], -cell[0] if up else cell[0]))
        rng = random.Random(seed)
        for run in range(2):
            if run:
                # Other values beside: the columns now hold the first run's results.
                for _ in range(40):
                    row, col = rng.randint(1, OWN_ROWS), rng.randint(1, 2)
                    v = rng.choice([("n", rng.randint(0, 9)), ("s", "t1"), ("n", 0.25)])
                    for vm in (alone_vm, recalculated_vm):
                        put(vm, row, col, v)
            for row, col in order:
                alone_vm.set_cell_formula(row, col, formulas[(row, col)])
            recalculated_vm.recalculate()
            for (row, col), formula in formulas.items():
                alone, recalculated = alone_vm.get_cell(row, col), recalculated_vm.get_cell(row, col)
                if not identical(alone, recalculated):
                    wrong.append(f"seed {seed}, run {run}: {get_column_letter(col)}{row}: {formula}: alone {alone!r}, "
                                 f"recalculated {recalculated!r}")
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


def test_a_batch_listed_from_the_last_row_up_agrees_with_the_formulas_stored_one_by_one():
    """A batch stores each formula after those listed before it: listed from
    the last row up, a count of the rows above its own reads rows the batch
    has not stored yet, below the results it stored, as formulas stored one
    by one in that order read them."""
    wrong = []
    for seed in (SEED, SEED + 1):
        columns, formulas = own_columns(seed)
        alone_vm, batch_vm = two_books(columns)
        order = sorted(formulas, key=lambda cell: (cell[1], -cell[0]))
        for row, col in order:
            alone_vm.set_cell_formula(row, col, formulas[(row, col)])
        batch_vm.set_cell_formula_batch({cell: formulas[cell] for cell in order})
        wrong += divergences(seed, formulas, alone_vm, batch_vm, "batched")
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


# ---- Ledgers ---------------------------------------------------------------------
# Running totals by category, as a ledger keeps them: amounts in cents,
# tenths, large and small magnitudes mixed and -0, with errors, texts and
# Booleans among them, whose sums depend on the order they are added in.
# Each row sums and averages its category from the top, the other
# categories, from a row further down, a row further along, and under a
# second criterion. Some categories are numbers and texts that read as them,
# and some are formulas reading the running total above, so that one
# recalculation stores them between the sums that read their column. A
# recalculation reads the running sums it keeps along each category (and,
# for a column of few categories, along the rest of the column less each),
# which must give a scan's bits: computed alone, by one recalculation, and
# again after amounts and categories were edited between runs.

LEDGER_ROWS = 600
LEDGER_AMOUNTS = ([("n", x) for x in (0.7, 12.34, 99.99, 1e16, -1e16, 1e-3, 2.5e-7, -7.25, -0.0, -0.0, 0.0)]
                  + [("e", "#N/A"), ("e", "#DIV/0!"), ("s", "7"), ("s", "x"), ("b", True), ("z",)])


def ledger(seed, categories, zeros=False):
    """(columns A and B, formulas {(row, col): text}) of one ledger; `zeros`,
    one whose only numbers are -0, so that what a category adds up to keeps
    the sign of a sum of -0 (or of nothing)."""
    rng = random.Random(seed)

    def category():
        k = rng.randrange(categories)
        if k % 7 == 3:
            return ("n", k) if rng.random() < 0.7 else ("s", str(k))
        return ("s", ("ACCT" if rng.random() < 0.25 else "acct") + str(k))

    def amount():
        roll = rng.random()
        if zeros:
            return rng.choice([("n", -0.0)] * 6 + [("s", "x"), ("b", True), ("z",)])
        if roll < 0.5:
            return ("n", rng.randrange(100, 100000) / 100)
        if roll < 0.7:
            return ("n", rng.randrange(50) * 0.1)
        return rng.choice(LEDGER_AMOUNTS)

    a = [category() if rng.random() < 0.92 else ("z",) for _ in range(LEDGER_ROWS)]
    b = [amount() for _ in range(LEDGER_ROWS + 1)]
    formulas = {}
    for r in range(1, LEDGER_ROWS + 1):
        if r > 1 and r % 9 == 0:
            formulas[(r, 1)] = f'=IF(D{r - 1}>500,"acct1","ACCT2")'
        top = rng.randint(1, r)
        kinds = [
            f"=SUMIF($A$1:A{r},A{r},$B$1:B{r})",
            f'=SUMIF($A$1:A{r},"<>"&A{r},$B$1:B{r})',
            f"=AVERAGEIF($A$1:A{r},A{r},$B$1:B{r})",
            f"=SUMIFS($B$1:B{r},$A$1:A{r},A{r})",
            f'=AVERAGEIFS($B$1:B{r},$A$1:A{r},"<>"&A{r})',
            rng.choice([f"=SUMIF(A{top}:A{r},A{r},B{top}:B{r})", f'=AVERAGEIF(A{top}:A{r},"<>"&A{r},B{top}:B{r})',
                        f'=SUMIF($A$1:A{r},"<>"&A{r},$B$2:B{r + 1})', f"=AVERAGEIF($A$1:A{r},A{r},$B$2:B{r + 1})",
                        f'=SUMIFS($B$1:B{r},$A$1:A{r},A{r},$B$1:B{r},">0")']),
        ]
        for j, formula in enumerate(kinds):
            # A stored result of -0 is the Integer 0: its text shows the sign.
            formulas[(r, 4 + j)] = formula + '&""' if zeros else formula
    return (a, b), formulas


def put_value(vm, row, col, v):
    """A value stored as a value, never a formula: a column of amounts
    holding formulas is read cell by cell."""
    if v[0] == "z":
        vm.set_cell(row, col, None)
    elif v[0] == "e":
        vm.set_cell(row, col, quarvid.ExcelError(v[1]))
    else:
        vm.set_cell(row, col, v[1])


@pytest.mark.parametrize("categories, zeros", [(4, False), (12, False), (40, False), (3, True)])
def test_ledgers_of_inexact_amounts_agree_alone_and_recalculated(categories, zeros):
    wrong = []
    for seed in (SEED, SEED + 1):
        (a, b), formulas = ledger(seed + categories, categories, zeros)
        alone_vm, recalculated_vm = quarvid.Vm(), quarvid.Vm()
        for vm in (alone_vm, recalculated_vm):
            for i, v in enumerate(a):
                put_value(vm, i + 1, 1, v)
            for i, v in enumerate(b):
                put_value(vm, i + 1, 2, v)
        recalculated_vm.set_cell_formula_batch(formulas)
        rng = random.Random(seed)
        for run in range(2):
            if run:
                for _ in range(30):
                    row, col = rng.randint(1, LEDGER_ROWS + 1), rng.randint(1, 2)
                    if (row, col) in formulas:
                        continue
                    v = rng.choice(LEDGER_AMOUNTS) if col == 2 else ("s", f"acct{rng.randrange(categories)}")
                    for vm in (alone_vm, recalculated_vm):
                        put_value(vm, row, col, v)
            for (row, col), formula in formulas.items():
                alone_vm.set_cell_formula(row, col, formula)
            recalculated_vm.recalculate()
            wrong += divergences(f"{seed}, run {run}", formulas, alone_vm, recalculated_vm)
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


# ---- Texts of one column -------------------------------------------------------
# Orderings and patterns over the texts of one column, each formula reading
# a range of its own there: texts sharing their beginnings ("t" and a number
# padded with zeros), differing in case, holding wildcard characters and
# tildes, some whose upper-case forms begin with other letters than their
# own (long s, sharp s), in some sheets among numbers, Booleans, errors and
# blanks. A recalculation ranks the column's distinct texts once and counts
# the texts of a run of ranks by window (and sums the values beside them
# when those add up exactly); the formulas computed alone scan each range.
# Values are then stored into the column and beside it, and both computed
# again.

TEXT_ROWS = 400
TEXT_PATTERNS = ["t1*", "T0?5*", "*5", "<>t~**", "t?1*", "<t05", ">=T1", "*~?*", "<>*1", "t0*", "S*", "<>SS*",
                 "t1~*", "?0*", "<>t0??"]


def text_sheet(seed):
    """(columns A, B, formulas {(row, col): text}) of one sheet."""
    rng = random.Random(seed)
    n = TEXT_ROWS
    mixed = seed % 2 == 0
    numbers = rng.sample(range(2000), n)

    def text(k):
        t = "t" + str(k).zfill(4)
        roll = rng.random()
        if roll < 0.1:
            return t.upper()
        if roll < 0.15:
            return t[:2] + rng.choice("*?~") + t[2:]
        if roll < 0.18:
            return rng.choice(["ſt", "ßt", "st", "SS"]) + t[1:]
        return t

    def value(k):
        if mixed and rng.random() < 0.2:
            return rng.choice([("n", k % 50), ("b", True), ("b", False), ("z",), ("e", "#N/A"), ("s", "")])
        return ("s", text(k))

    a = [value(k) for k in numbers]
    pool = [("n", x) for x in (1.5, 2.5, 3.5, 4.5, 0.5, -1.5)] if seed % 3 else [("n", x) for x in (0.1, 0.2, 3, 4.7)]
    b = [rng.choice(pool) for _ in range(n)]
    if seed % 5 == 1:
        b[rng.randrange(n)] = ("e", "#VALUE!")

    def q(s):
        return '"' + s.replace('"', '""') + '"'

    formulas = {}
    for r in range(1, n + 1):
        top = rng.randint(1, n)
        win = f"${{0}}${top}:${{0}}${min(n + 3, top + rng.randint(0, 80))}"
        k = q(rng.choice(TEXT_PATTERNS))
        kinds = [
            f'=COUNTIF($A$1:A{r},"<"&A{r})',
            f'=COUNTIF($A$1:A{r},LEFT(A{r},3)&"*")',
            f'=SUMIF($A$1:A{r},"<"&A{r},$B$1:B{r})',
            f'=SUMIF($A$1:A{r},">="&A{r},$B$1:B{r})',
            f'=COUNTIFS($A$1:A{r},"<"&A{r},$B$1:B{r},">=3")',
            f'=COUNTIF($A$1:A{r},"<>"&LEFT(A{r},3)&"*")',
            f'=SUMIF($A$1:A{r},"<>"&LEFT(A{r},2)&"?*",$B$1:B{r})',
            f'=COUNTIF($A$1:A{r},LEFT(A{r},2)&"?"&MID(A{r},4,1)&"*")',
            f'=AVERAGEIF(A{r}:$A${n},"<="&A{r},B{r}:$B${n})',
            f"=COUNTIF({win.format('A')},{k})",
            f"=SUMIF({win.format('A')},{k},{win.format('B')})",
            f'=SUMIFS($B$1:B{r},$A$1:A{r},">="&A{r},$A$1:A{r},"<t1")',
            f'=MAXIFS($B$1:B{r},$A$1:A{r},LEFT(A{r},2)&"*")',
        ]
        formulas[(r, 5)] = kinds[r % len(kinds)]
        formulas[(r, 6)] = rng.choice(kinds)
    return (a, b), formulas


def test_texts_of_one_column_agree_alone_and_recalculated():
    wrong = []
    for seed in range(SEED, SEED + 4):
        columns, formulas = text_sheet(seed)
        alone_vm, recalculated_vm = two_books(columns)
        recalculated_vm.set_cell_formula_batch(formulas)
        rng = random.Random(seed)
        for run in range(3):
            if run:
                # Values stored into the column and beside it between runs.
                for _ in range(12):
                    row = rng.randint(1, TEXT_ROWS)
                    v = rng.choice([("s", f"t{rng.randrange(2000):04d}"), ("s", "T05x"), ("n", 7), ("z",)])
                    w = ("n", rng.choice([0.5, 2.5, 0.1]))
                    for vm in (alone_vm, recalculated_vm):
                        vm.set_cell(row, 1, None)
                        put(vm, row, 1, v)
                        put(vm, row, 2, w)
            for (row, col), formula in formulas.items():
                alone_vm.set_cell_formula(row, col, formula)
            recalculated_vm.recalculate()
            for (row, col), formula in formulas.items():
                alone, recalculated = alone_vm.get_cell(row, col), recalculated_vm.get_cell(row, col)
                if not identical(alone, recalculated):
                    wrong.append(f"seed {seed}, run {run}: row {row}: {formula}: alone {alone!r}, "
                                 f"recalculated {recalculated!r}")
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


# ---- Ledgers of computed values ----------------------------------------------
# Windows anchored at a fixed first row (the top, or a row further down)
# over ledgers whose amounts are formulas (a cents column divided by 100,
# a value passed on, a sign chosen by the running total above) and whose
# categories are, in some rows or all, computed from the running total
# above: the values the windows read are stored by the same recalculation,
# between the formulas reading them. One, two and three criteria (a
# region in D, a third key in E), "<>" sums and extremes, 17 and 40
# categories. Computed alone, by one recalculation, and again after values
# and formula amounts were edited, and again after a row was inserted and
# another deleted, to the last bit.

COMPUTED_ROWS = 600
# One ledger per variant by default, one more per 1,200 trials of a campaign.
COMPUTED_SEEDS = max(1, TRIALS // 1200)
LATER = (40, 7)  # the first rows of the windows that start further down
REGIONS = [("s", "north"), ("s", "South"), ("s", "EAST"), ("s", "west"), ("n", 4), ("z",)]
THIRD_KEYS = [("n", 0), ("n", 1), ("n", 2), ("s", "2"), ("s", "x")]
# Amounts a formula passes on as they are (=C9): what the cents do not hold.
PASSED_ON = [("n", x) for x in (1e16, -1e16, -0.0, 0.1, 2.5e-7)] + [("s", "7"), ("b", True), ("z",)]
PASSED_ON_QUARTERS = [("n", x) for x in (1e6, -3.75, 0.0, 0.5)] + [("s", "7"), ("b", True), ("z",)]


def computed_ledger(seed, categories, formula_amounts, computed, quarters=False):
    """(columns A to E, formulas {(row, col): text}) of one ledger:
    `formula_amounts`, most amounts are formulas; `computed`, the share of
    the categories that are formulas reading the running total above (F);
    `quarters`, amounts in quarters (and no -0), whose sums add up exactly in
    any order, so that the rest of a "<>" may be taken as a whole less a
    part until an edit brings cents back."""
    rng = random.Random(seed)
    n = COMPUTED_ROWS

    def category(r):
        # Computed among the categories written, but where every category
        # is computed: numbers too, beside the texts (a line of at most 16
        # categories then, as one of 10 is).
        if r > 1 and rng.random() < computed:
            if computed == 1 and rng.random() < 0.6:
                return f"=MOD(INT(F{r - 1}),{categories})"
            return f'="acct"&MOD(INT(ABS(F{r - 1})*100),{categories})'
        k = rng.randrange(categories)
        if k % 7 == 3:
            return ("n", k) if rng.random() < 0.8 else ("s", str(k))
        return ("s", ("ACCT" if rng.random() < 0.2 else "acct") + str(k))

    def amount(r):
        """(B, C): the amount, a value or a formula, and what C holds."""
        cents = rng.randrange(100, 100000)
        if quarters:
            cents -= cents % 25
        passed_on = PASSED_ON_QUARTERS if quarters else PASSED_ON
        roll = rng.random()
        # An error is the answer from its row on for every window holding
        # it, and for the categories computed from those: a few, late.
        if rng.random() < 0.004 * (r > 0.85 * n) * 6:
            return rng.choice([("e", "#N/A"), ("e", "#DIV/0!")]), ("z",)
        if not formula_amounts or roll < 0.2:
            return (("n", cents / 100) if rng.random() < 0.8 else rng.choice(passed_on)), ("z",)
        if roll < 0.75:
            return f"=C{r}/100", ("n", cents)
        if roll < 0.85 or r == 1:
            return f"=C{r}", rng.choice(passed_on)
        return f"=IF(F{r - 1}>{rng.randrange(20000)},C{r}/100,-C{r}/100)", ("n", cents)

    columns = [[] for _ in range(5)]
    formulas = {}
    for r in range(1, n + 1):
        a = category(r)
        b, c = amount(r)
        for col, v in ((1, a), (2, b)):
            if isinstance(v, str):
                formulas[(r, col)] = v
                v = ("z",)
            columns[col - 1].append(v)
        columns[2].append(c)
        columns[3].append(rng.choice(REGIONS))
        columns[4].append(rng.choice(THIRD_KEYS))
        s, s2 = (start if r >= start else 1 for start in LATER)
        kinds = [
            f"=AVERAGEIF($A$1:A{r},A{r},$B$1:B{r})",
            f'=AVERAGEIFS($B$1:B{r},$A$1:A{r},"<>"&A{r})',
            f'=COUNTIF($A$1:A{r},"<>"&A{r})',
            f"=SUMIFS($B${s}:B{r},$A${s}:A{r},A{r})",
            f'=SUMIF($A${s}:A{r},"<>"&A{r},$B${s}:B{r})',
            f"=AVERAGEIF($A${s2}:A{r},A{r},$B${s2}:B{r})",
            f"=MAXIFS($B${s}:B{r},$A${s}:A{r},A{r})",
            f'=SUMIFS($B${s}:B{r},$A${s}:A{r},"<>"&A{r},$D${s}:D{r},D{r})',
            f"=SUMIFS($B$1:B{r},$A$1:A{r},A{r},$D$1:D{r},D{r})",
            f'=COUNTIFS($A$1:A{r},A{r},$D$1:D{r},"<>"&D{r})',
            f'=AVERAGEIFS($B$1:B{r},$D$1:D{r},D{r},$A$1:A{r},"<>"&A{r})',
            f"=SUMIFS($B$1:B{r},$A$1:A{r},A{r},$D$1:D{r},D{r},$E$1:E{r},E{r})",
            f'=MINIFS($B$1:B{r},$A$1:A{r},A{r},$D$1:D{r},D{r},$E$1:E{r},"<>"&E{r})',
            f'=MINIFS($B$1:B{r},$A$1:A{r},"<>"&A{r})',
            f'=MAXIFS($B$1:B{r},$A$1:A{r},"<>"&A{r})',
            f'=MAXIFS($B$1:B{r},$A$1:A{r},"<>"&A{r},$D$1:D{r},D{r})',
            f"=MINIFS($B$1:B{r},$A$1:A{r},A{r})",
        ]
        # The running total and the rest, which the computed values read,
        # in every row; three of the others.
        formulas[(r, 6)] = f"=SUMIF($A$1:A{r},A{r},$B$1:B{r})"
        formulas[(r, 7)] = f'=SUMIF($A$1:A{r},"<>"&A{r},$B$1:B{r})'
        for j, formula in enumerate(rng.sample(kinds, 3)):
            formulas[(r, 8 + j)] = formula
    return columns, formulas


def compute_alone(vm, formulas):
    """Each formula computed alone, after the cells it reads (those of the
    rows above, and of its own row to its left). One that read a deleted
    cell (=MOD(INT(#REF!),7)) keeps its last value, as the delete left it."""
    for cell in sorted(formulas):
        if "#REF!" not in formulas[cell]:
            vm.set_cell_formula(*cell, formulas[cell])


def formulas_of(vm, path):
    """The formulas of the workbook as it writes them, after an insert or a
    delete moved them."""
    vm.save_workbook(str(path))
    ws = openpyxl.load_workbook(path).active
    return {(cell.row, cell.column): cell.value.replace("_xlfn.", "")
            for row in ws.iter_rows() for cell in row if cell.data_type == "f"}


@pytest.mark.parametrize("categories, formula_amounts, computed, quarters", [
    (10, True, 0.1, False), (17, False, 0.1, False), (17, True, 0.1, False), (40, True, 0.0, False),
    (7, True, 1.0, False), (17, True, 0.1, True)],
    ids=["10 categories", "17 categories of values", "17 categories", "40 categories", "computed categories",
         "17 categories in quarters"])
def test_ledgers_of_computed_values_agree_alone_and_recalculated(tmp_path, categories, formula_amounts, computed,
                                                                 quarters):
    wrong = []
    for seed in range(SEED, SEED + COMPUTED_SEEDS):
        wrong += computed_ledger_divergences(tmp_path, seed + categories + int(computed * 10) + 100 * quarters,
                                             categories, formula_amounts, computed, quarters)
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


def rewrite_amounts(rng, formulas, both, count, texts):
    """`count` formula amounts (column B) rewritten to one of texts(row),
    and three of them turned into values, in both workbooks."""
    amounts = sorted(cell for cell in formulas if cell[1] == 2)
    for row, _ in rng.sample(amounts, min(count, len(amounts))):
        formulas[(row, 2)] = rng.choice(texts(row))
        for vm in both:
            vm.set_cell_formula(row, 2, formulas[(row, 2)])
    for row, _ in rng.sample(amounts, min(3, len(amounts))):
        del formulas[(row, 2)]
        for vm in both:
            vm.set_cell(row, 2, 12.34)


def ledger_runs(seed, columns, formulas, runs, edit, compute):
    """The divergences of `runs` recalculations of a ledger's formulas from
    the same formulas computed alone (`compute`), edit(run, rng, both
    workbooks) applied to both before each run."""
    alone_vm, recalculated_vm = ledger_books(columns, formulas)
    rng = random.Random(seed)
    wrong = []
    for run in range(runs):
        edit(run, rng, (alone_vm, recalculated_vm))
        compute(alone_vm, formulas)
        recalculated_vm.recalculate()
        wrong += divergences(f"{seed}, run {run}", formulas, alone_vm, recalculated_vm)
    return wrong


def ledger_books(columns, formulas):
    """Two workbooks holding the columns from A on: one to compute each
    formula alone, the other holding the formulas, for a recalculation."""
    alone_vm, recalculated_vm = quarvid.Vm(), quarvid.Vm()
    for vm in (alone_vm, recalculated_vm):
        for j, values in enumerate(columns):
            for i, v in enumerate(values):
                put_value(vm, i + 1, j + 1, v)
    recalculated_vm.set_cell_formula_batch(formulas)
    return alone_vm, recalculated_vm


def computed_ledger_divergences(tmp_path, seed, categories, formula_amounts, computed, quarters=False):
    wrong = []
    columns, formulas = computed_ledger(seed, categories, formula_amounts, computed, quarters)
    alone_vm, recalculated_vm = ledger_books(columns, formulas)
    rng = random.Random(seed)
    n = COMPUTED_ROWS
    for run, edit in enumerate(["none", "values", "rows"]):
        both = (alone_vm, recalculated_vm)
        if edit == "values":
            # Categories, amounts and the cents of formula amounts changed;
            # formula amounts rewritten, turned into values and back.
            for _ in range(30):
                row, col = rng.randint(1, n), rng.randint(1, 3)
                if (row, col) in formulas:
                    continue
                v = [("s", f"acct{rng.randrange(categories)}"),
                     rng.choice([("n", rng.randrange(100, 100000) / 100), ("n", -0.0), ("z",)]),
                     ("n", rng.randrange(100, 100000))][col - 1]
                for vm in both:
                    put_value(vm, row, col, v)
            rewrite_amounts(rng, formulas, both, 6, lambda row: [f"=C{row}/1000", f"=-C{row}/100",
                                                                 f"=C{row}/100+0.1"])
            for row in rng.sample([r for r in range(2, n) if (r, 2) not in formulas], 3):
                formulas[(row, 2)] = f"=IF(F{row - 1}>5000,C{row}/100,0.7)"
                for vm in both:
                    vm.set_cell_formula(row, 2, formulas[(row, 2)])
        elif edit == "rows":
            # A row of values inserted inside the windows and another row
            # deleted, whose total the row below may read; the formulas
            # below each moved.
            inserted, deleted = rng.randint(LATER[0] + 1, n - 1), rng.randint(LATER[0] + 1, n - 1)
            for vm in both:
                vm.insert_rows(inserted)
                vm.set_cell(inserted, 1, "acct1")
                vm.set_cell(inserted, 2, 45.67)
                vm.delete_rows(deleted)
            formulas = formulas_of(recalculated_vm, tmp_path / f"moved{seed}.xlsx")
        compute_alone(alone_vm, formulas)
        if any("#REF!" in formula for formula in formulas.values()):
            # What read the deleted row keeps its value, and the run says so.
            with pytest.warns(RuntimeWarning, match="kept (its|their) previous value"):
                recalculated_vm.recalculate()
        else:
            recalculated_vm.recalculate()
        wrong += divergences(f"{seed}, run {run} after {edit}", formulas, alone_vm, recalculated_vm)
    return wrong


# ---- Extremes below and above each row's own bound ---------------------------
# MAXIFS and MINIFS over windows from a fixed first row whose one criterion
# changing from row to row is an ordering on a number ("<"&A9, ">="&A9),
# alone or beside criteria every formula shares: the keys in A are stored
# numbers with many ties, -0 among them, texts that read as numbers,
# Booleans, errors and blanks, or formulas computed by the same
# recalculation (a cents column divided by 100, the extreme above); the
# values in B numbers with ties of 0 and -0, texts, Booleans, blanks and a
# few errors, stored or passed on by formulas. A recalculation answers them
# from parts of the rows sorted by key; computed alone each scans its
# window. Again after keys and values were edited between runs.

ORDERING_ROWS = 500
ORDERING_KEYS = ([("n", x) for x in (0.0, -0.0, 1, 2, 2, 3, -1, 0.5, 7)]
                 + [("s", "2"), ("s", "x"), ("b", True), ("z",), ("e", "#N/A")])
ORDERING_VALUES = ([("n", x) for x in (0.0, -0.0, -0.0, 0.0, 1.5, -2.25, 3, 3, 1e16, -1e-300)]
                   + [("s", "5"), ("b", True), ("z",)])


def ordering_ledger(seed, computed):
    """(columns A to D, formulas {(row, col): text}); `computed`, keys and
    values mostly formulas."""
    rng = random.Random(seed)
    n = ORDERING_ROWS
    columns = [[] for _ in range(4)]
    formulas = {}
    for r in range(1, n + 1):
        key = rng.choice(ORDERING_KEYS) if rng.random() < 0.9 else ("n", rng.randrange(-40, 40) / 4)
        value = rng.choice(ORDERING_VALUES)
        if rng.random() < 0.004:
            value = ("e", rng.choice(["#DIV/0!", "#VALUE!"]))
        cents = ("n", rng.randrange(-800, 800, 25))
        if computed and rng.random() < 0.7:
            formulas[(r, 1)] = (f"=C{r}/100" if r == 1 or rng.random() < 0.8
                                else f"=IFERROR(MOD(E{r - 1}*4,9),C{r})")
            key = ("z",)
        if computed and rng.random() < 0.6:
            formulas[(r, 2)] = f"=D{r}"
        columns[0].append(key)
        columns[1].append(("z",) if (r, 2) in formulas else value)
        columns[2].append(cents)
        columns[3].append(value if (r, 2) in formulas else rng.choice([("s", "keep"), ("s", "drop"), ("n", 4)]))
        start = 40 if r >= 40 else 1
        op = rng.choice(["<", "<=", ">", ">="])
        kinds = [
            f'=MAXIFS($B$1:B{r},$A$1:A{r},"{op}"&A{r})',
            f'=MINIFS($B$1:B{r},$A$1:A{r},"{op}"&A{r})',
            f'=MAXIFS($B${start}:B{r},$A${start}:A{r},"{op}"&A{r})&""',
            f'=MINIFS($B$1:B{r},$A$1:A{r},"{op}"&A{r})&""',
            f'=MAXIFS($B$1:B{r},$A$1:A{r},"{op}"&A{r},$C$1:C{r},">=0")',
            f'=MINIFS($B$1:B{r},$D$1:D{r},"<>k*",$A$1:A{r},"{op}"&A{r})',
            f'=MAXIFS($B$1:B{r},$A$1:A{r},"{op}"&(A{r}+0.25))',
        ]
        # The running largest below each row's key, which computed keys read.
        formulas[(r, 5)] = f'=MAXIFS($B$1:B{r},$A$1:A{r},"<"&A{r})'
        for j, formula in enumerate(rng.sample(kinds, 3)):
            formulas[(r, 6 + j)] = formula
    return columns, formulas


@pytest.mark.parametrize("computed", [False, True], ids=["stored", "computed"])
def test_extremes_below_and_above_each_rows_bound_agree_alone_and_recalculated(computed):
    seed = SEED + 7 + computed
    columns, formulas = ordering_ledger(seed, computed)

    def edit(run, rng, both):
        for _ in range(25 if run else 0):
            row, col = rng.randint(1, ORDERING_ROWS), rng.randint(1, 4)
            if (row, col) in formulas:
                continue
            v = rng.choice(ORDERING_KEYS if col == 1 else ORDERING_VALUES)
            for vm in both:
                put_value(vm, row, col, v)

    wrong = ledger_runs(seed, columns, formulas, 3, edit, compute_alone)
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


# ---- A bound several rows share, and blocks from each row's own first row -----
# A balance by account before each row's date, "<"&C9, where rows share a
# date (one to six rows, a few dates coming back further down), beside
# counts, extremes and averages under the same kind of bound; and summaries
# of the block of rows below each row, each block asked by a few formulas of
# its row. The amounts are in cents (their sums depend on the order they
# are added in), stored, or formulas computed by the same recalculation, a
# few reading the balance above. Computed alone, by one recalculation, and
# again after amounts, accounts and dates were edited (more rows sharing a
# date, a long run of one date) and formula amounts rewritten.

BOUND_ROWS = 500
BLOCK_ROWS = 12


def bound_ledger(seed, computed):
    """(columns A to E, formulas {(row, col): text}): an account in A, an
    amount in B, a date in C, cents in D, a region in E; `computed`, most
    amounts formulas."""
    rng = random.Random(seed)
    n = BOUND_ROWS
    columns = [[] for _ in range(5)]
    formulas = {}
    dates, date, left = [], 45000, 0
    for r in range(1, n + 1):
        if left == 0:
            left = rng.randint(1, 6)
            date += rng.randint(1, 3)
            # Now and then a date that came before: its bound asked again.
            dates.append(rng.choice(dates) if dates and rng.random() < 0.1 else date)
        left -= 1
        k = rng.randrange(10)
        account = ("n", k) if k == 7 else ("s", ("ACCT" if rng.random() < 0.2 else "acct") + str(k))
        if rng.random() < 0.03:
            account = rng.choice([("z",), ("s", "7"), ("b", True)])
        cents = rng.randrange(100, 100000)
        amount = ("n", cents / 100)
        if rng.random() < 0.05:
            amount = rng.choice([("n", -0.0), ("s", "12.5"), ("z",), ("b", True), ("n", 0.1)])
        if rng.random() < 0.004:
            amount = ("e", rng.choice(["#N/A", "#DIV/0!"]))
        if computed and rng.random() < 0.7:
            formulas[(r, 2)] = (f"=D{r}/100" if r == 1 or rng.random() < 0.8
                                else f"=IF(F{r - 1}>{rng.randrange(5000)},D{r}/100,-D{r}/100)")
            amount = ("z",)
        on = dates[-1] if rng.random() < 0.98 else rng.choice([("z",), ("s", "x")])
        for col, v in enumerate([account, amount, on if isinstance(on, tuple) else ("n", on), ("n", cents),
                                 ("s", f"r{rng.randrange(4)}")]):
            columns[col].append(v)
        w = f"{r}:$A${r + BLOCK_ROWS}"
        kinds = [
            f'=COUNTIFS($A$1:A{r},A{r},$C$1:C{r},"<"&C{r})',
            f'=MAXIFS($B$1:B{r},$A$1:A{r},A{r},$C$1:C{r},"<="&C{r})',
            f'=MINIFS($B$1:B{r},$A$1:A{r},"<>"&A{r},$C$1:C{r},"<"&C{r})',
            f'=AVERAGEIFS($B$1:B{r},$A$1:A{r},A{r},$C$1:C{r},">="&(C{r}-3))',
            f'=SUMIFS($B$1:B{r},$C$1:C{r},"<"&C{r},$E$1:E{r},E{r})',
            f'=SUMIFS($B$40:B{r},$A$40:A{r},A{r},$C$40:C{r},"<"&C{r})' if r >= 40 else f"=C{r}",
        ]
        # The balance before the row's date, which amounts further down read.
        formulas[(r, 6)] = f'=SUMIFS($B$1:B{r},$A$1:A{r},A{r},$C$1:C{r},"<"&C{r})'
        for j, formula in enumerate(rng.sample(kinds, 2)):
            formulas[(r, 7 + j)] = formula
        # The block below the row, two questions each asked twice.
        sums = f"$B${r}:$B${r + BLOCK_ROWS}"
        for j, formula in enumerate([f"=COUNTIF($A${w},A{r})", f'=COUNTIF($A${w},"<>"&A{r})',
                                     f"=SUMIF($A${w},A{r},{sums})", f'=SUMIF($A${w},"acct1",{sums})']):
            formulas[(r, 9 + j)] = formula
    return columns, formulas


def compute_bound_ledger_alone(vm, formulas):
    """Amounts and balances row by row (an amount may read the balance
    above), then the rest, blocks reading the amounts below."""
    for cell in sorted(formulas, key=lambda c: (c[1] > 6, c)):
        vm.set_cell_formula(*cell, formulas[cell])


@pytest.mark.parametrize("computed", [False, True], ids=["stored amounts", "computed amounts"])
def test_a_bound_rows_share_and_blocks_of_their_own_agree_alone_and_recalculated(computed):
    seed = SEED + 11 + computed
    columns, formulas = bound_ledger(seed, computed)
    n = BOUND_ROWS

    def edit(run, rng, both):
        if run == 1:
            # Accounts, amounts, dates and cents, and formula amounts
            # rewritten or turned into values.
            for _ in range(30):
                row, col = rng.randint(1, n + BLOCK_ROWS), rng.randint(1, 4)
                if (row, col) in formulas:
                    continue
                v = [("s", f"acct{rng.randrange(10)}"), ("n", rng.randrange(100, 100000) / 100),
                     ("n", 45000 + rng.randrange(n)), ("n", rng.randrange(100, 100000))][col - 1]
                for vm in both:
                    put_value(vm, row, col, v)
            rewrite_amounts(rng, formulas, both, 5, lambda row: [f"=D{row}/1000", f"=-D{row}/100"])
        elif run == 2:
            # A long run of one date, and rows made to share the date above.
            first = rng.randint(1, n - 40)
            for row in range(first, first + 30):
                for vm in both:
                    vm.set_cell(row, 3, 45100)
            for _ in range(20):
                row = rng.randint(2, n)
                date = both[0].get_cell(row - 1, 3)
                for vm in both:
                    vm.set_cell(row, 3, date)

    wrong = ledger_runs(seed, columns, formulas, 3, edit, compute_bound_ledger_alone)
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])


# ---- Windows asked out of row order, many questions per line -------------------
# A ledger's windows from the top asked from the last row up (each formula
# waits for the one below it, as a column of balances computed upwards
# does), in a shuffled order (a batch listing its formulas so), and by
# eighteen questions per row over one category line (a running total and
# the other categories' sum of each of eighteen amount columns). The "<>"
# kinds keep the rest of each category left out at every row they carried
# it to, so a window ending above where they were carried answers as one
# ending below it. Again after categories and amounts were edited between
# runs, to the last bit.

ASKED_ROWS = 300
ASKED_AMOUNT_COLUMNS = 18


def out_of_order_ledger(seed):
    """(columns A to S: categories, a second category in B, amounts in C to
    T) and two sets of formulas: those chained from the bottom up and the
    rest, to be batched in a shuffled order."""
    rng = random.Random(seed)

    def category(k):
        if k % 7 == 3:
            return ("n", k) if rng.random() < 0.7 else ("s", str(k))
        return ("s", ("ACCT" if rng.random() < 0.25 else "acct") + str(k))

    def amount():
        roll = rng.random()
        if roll < 0.6:
            return ("n", rng.randrange(100, 100000) / 100)
        if roll < 0.75:
            return ("n", rng.randrange(50) * 0.1)
        return rng.choice(LEDGER_AMOUNTS)

    n = ASKED_ROWS
    columns = [[category(rng.randrange(10)) if rng.random() < 0.93 else ("z",) for _ in range(n)],
               [("s", rng.choice(["n", "s", "e"])) for _ in range(n)]]
    columns += [[amount() for _ in range(n)] for _ in range(ASKED_AMOUNT_COLUMNS)]
    last = get_column_letter(2 + ASKED_AMOUNT_COLUMNS)
    chained, shuffled = {}, {}
    for r in range(1, n + 1):
        a, b, c, d = f"$A$1:A{r}", f"$B$1:B{r}", f"$C$1:C{r}", f"$D$1:D{r}"
        upward = [
            f'SUMIF({a},"<>"&A{r},{c})',
            f'AVERAGEIF({a},"<>"&A{r},{c})',
            f'MINIFS({c},{a},"<>"&A{r})',
            f'COUNTIFS({a},"<>"&A{r},{b},"<>"&B{r})',
            f'SUMIFS({c},{a},"<>"&A{r},{b},"<>"&B{r})',
            f'MAXIFS({d},{a},"<>"&A{r},{b},"<>"&B{r})',
            f'SUMIFS({c},{a},"<>"&A{r},{d},">5")',
        ]
        for j, formula in enumerate(upward):
            below = f"{get_column_letter(22 + j)}{r + 1}"
            # One formula either way: the condition only orders the rows.
            chained[(r, 22 + j)] = f"=IF(ISERROR({below}),{formula},{formula})"
        for j in range(ASKED_AMOUNT_COLUMNS):
            x = get_column_letter(3 + j)
            shuffled[(r, 30 + j)] = f"=SUMIF({a},A{r},${x}$1:{x}{r})"
            if j % 3 == 0:
                shuffled[(r, 30 + ASKED_AMOUNT_COLUMNS + j // 3)] = f'=SUMIF({a},"<>"&A{r},${x}$1:{x}{r})'
        shuffled[(r, 60)] = f'=AVERAGEIF({a},"<>"&A{r},${last}$1:{last}{r})'
    return columns, chained, shuffled


def test_windows_asked_out_of_row_order_and_by_many_questions_agree():
    wrong = []
    for seed in (SEED, SEED + 1):
        columns, chained, shuffled = out_of_order_ledger(seed)
        formulas = {**chained, **shuffled}
        alone_vm, recalculated_vm = ledger_books(columns, {})
        order = list(shuffled)
        random.Random(seed).shuffle(order)
        recalculated_vm.set_cell_formula_batch({**chained, **{cell: shuffled[cell] for cell in order}})
        rng = random.Random(seed)
        for run in range(3):
            if run:
                for _ in range(25):
                    row, col = rng.randint(1, ASKED_ROWS), rng.randint(1, 2 + ASKED_AMOUNT_COLUMNS)
                    v = (("s", f"acct{rng.randrange(10)}") if col == 1 else ("s", "s") if col == 2
                         else rng.choice(LEDGER_AMOUNTS))
                    for vm in (alone_vm, recalculated_vm):
                        put_value(vm, row, col, v)
            compute_alone(alone_vm, formulas)
            if run:
                recalculated_vm.recalculate()
            wrong += divergences(f"{seed}, run {run}", formulas, alone_vm, recalculated_vm)
    assert not wrong, f"{len(wrong)} divergences:\n" + "\n".join(wrong[:5])
