"""What a criterion selects, rule by rule, in COUNTIF(S), SUMIF(S),
AVERAGEIF(S), MAXIFS, MINIFS and the database functions.

Each table is computed twice: every formula alone (set_cell_formula, which
reads its ranges cell by cell) and by a recalculation in which every formula
is written five times, so that the ranges are read often enough for the
recalculation to answer from the indexes it builds over them. Both must give
the values of the table.

The shared fixture is A2:A8 = 23, "23", TRUE, 1, -23, "hey", FALSE and
G2:G15 = the same seven, 123, four empty cells, a formula giving "" and one
more empty cell; each rule adds the cells it needs.
"""
import pytest
from openpyxl.utils import get_column_letter
from openpyxl.utils.cell import coordinate_to_tuple

import quarvid

DIV0 = quarvid.ExcelError("#DIV/0!")
NA = quarvid.ExcelError("#N/A")
VALUE = quarvid.ExcelError("#VALUE!")
NUM = quarvid.ExcelError("#NUM!")

class F(str):
    """A cell's formula, as distinct from a text value."""


SEVEN = [23, "23", True, 1, -23, "hey", False]
SHARED = {f"A{r}": v for r, v in enumerate(SEVEN, start=2)}
SHARED.update({f"G{r}": v for r, v in enumerate(SEVEN + [123, None, None, None, None, F('=""'), None], start=2)})

# The formulas go below and to the right of every fixture.
FIRST_ROW, FIRST_COL, COPIES = 40, 40, 5


def filled(cells):
    vm = quarvid.Vm()
    for addr, v in {**SHARED, **cells}.items():
        if v is None:
            continue
        if isinstance(v, F):
            vm.set_cell_formula(*coordinate_to_tuple(addr), v)
        else:
            vm.set_cell(*coordinate_to_tuple(addr), v)
    return vm


def same(ours, want):
    return type(ours) is type(want) and ours == want


def computed(cells, cases, way):
    """Each formula's value, computed alone or by one recalculation."""
    vm = filled(cells)
    if way == "alone":
        out = []
        for i, (formula, _) in enumerate(cases):
            vm.set_cell_formula(FIRST_ROW + i, FIRST_COL, formula)
            out.append([vm.get_cell(FIRST_ROW + i, FIRST_COL)])
        return out
    for i, (formula, _) in enumerate(cases):
        for k in range(COPIES):
            vm.set_cell_formula(FIRST_ROW + i, FIRST_COL + k, formula)
    vm.recalculate()
    return [[vm.get_cell(FIRST_ROW + i, FIRST_COL + k) for k in range(COPIES)] for i in range(len(cases))]


def check(cells, cases, way):
    wrong = [(formula, want, got) for (formula, want), got in zip(cases, computed(cells, cases, way))
             if not all(same(g, want) for g in got)]
    assert not wrong, "\n".join(f"{f}: want {w!r}, got {g!r}" for f, w, g in wrong)


WAYS = pytest.mark.parametrize("way", ["alone", "recalculated"])


# 1. An error value, or the text of one, selects the cells holding that error.
ERRORS = {"C2": F("=NA()"), "C3": "#N/A", "C4": F("=1/0"), "C5": F("=1/0"), "C6": "#DIV/0!", "C7": F("=SQRT(-1)")}


@WAYS
def test_an_error_criterion_selects_that_error(way):
    check(ERRORS, [
        ("=COUNTIF(C2:C7,NA())", 1),
        ('=COUNTIF(C2:C7,"#N/A")', 1),
        ('=COUNTIF(C2:C7,"#DIV/0!")', 2),
        ('=COUNTIF(C2:C7,"=#div/0!")', 2),  # typed in any case, as a cell takes it
        ("=COUNTIF(C2:C7,C4)", 2),
        ("=COUNTIF(C2:C7,1/0)", 2),
        ('=COUNTIF(C2:C7,"#NUM!")', 1),
        ('=COUNTIF(C2:C7,"<>#N/A")', 5),
        ('=COUNTIF(A2:A8,"#N/A")', 0),
        ('=COUNTIFS(C2:C7,"#DIV/0!",C2:C7,"<>#N/A")', 2),
        ('=SUMIF(C2:C7,"#N/A")', NA),  # the selected error is the sum
    ], way)


# 2. An ordering against a number selects numbers only.
@WAYS
def test_an_ordering_against_a_number_selects_numbers_only(way):
    check({}, [
        ('=COUNTIF(G2:G15,"<23")', 2),
        ('=COUNTIF(G2:G15,">=1")', 3),
        ('=COUNTIF(G2:G15,"<=0")', 1),
        ('=COUNTIF(G2:G15,">-100")', 4),
        ('=SUMIF(G2:G15,"<23")', -22),
        ('=AVERAGEIF(A2:A8,">0")', 12),
        ('=MAXIFS(G2:G15,G2:G15,"<100")', 23),
        ('=MINIFS(A2:A8,A2:A8,">-100")', -23),
        ('=COUNTIFS(A2:A8,">0",A2:A8,"<100")', 2),
        ('=SUMIFS(G2:G15,G2:G15,">=1")', 147),
    ], way)


# 3. A reference to an empty cell as criteria is the number 0.
ZEROS = {"E2": 0, "E4": 0, "E7": "x", "F2": 1, "F3": 2, "F4": 4, "F5": 8, "F6": 16, "F7": 32}


@WAYS
def test_an_empty_cell_as_criteria_is_zero(way):
    check(ZEROS, [
        ("=COUNTIF(E2:E7,E3)", 2),
        ("=SUMIF(E2:E7,E3,F2:F7)", 5),
        ("=COUNTIFS(E2:E7,E3,F2:F7,\">1\")", 1),
        ("=COUNTIF(A2:A8,E3)", 0),
        ('=COUNTIF(E2:E7,"")', 3),  # the empty text still asks for blanks
        ('=COUNTIF(E2:E7,"=")', 3),
    ], way)


# 4. An error in the sum, average, max or min range at a selected position is
# the result: the first in range order.
SUMMED_ERRORS = {"K1": F("=NA()"), "L1": "a", "M1": F("=1/0"), "N1": 5,
                 "K3": "a", "K4": "b", "K5": "a", "K6": "a", "L3": 1, "L4": F("=1/0"), "L5": F("=NA()"), "L6": 2,
                 "K8": 1, "K9": 2, "K10": 3, "K11": 4, "L8": 10, "L9": F("=NA()"), "L10": F("=1/0"), "L11": 40}


@WAYS
def test_an_error_at_a_selected_position_is_the_result(way):
    check(SUMMED_ERRORS, [
        ("=SUMIF(K1:L1,K1,M1:N1)", DIV0),
        ('=SUMIF(K1:L1,"a",M1:N1)', 5),
        ('=SUMIF(K3:K6,"a",L3:L6)', NA),
        ('=SUMIF(K3:K6,"b",L3:L6)', DIV0),
        ('=SUMIF(K3:K6,"<>zz",L3:L6)', DIV0),
        ('=AVERAGEIF(K3:K6,"a",L3:L6)', NA),
        ('=SUMIFS(L3:L6,K3:K6,"a")', NA),
        ('=AVERAGEIFS(L3:L6,K3:K6,"a")', NA),
        ('=MAXIFS(L3:L6,K3:K6,"a")', NA),
        ('=MINIFS(L3:L6,K3:K6,"a",L3:L6,"<>")', NA),
        ('=SUMIF(K8:K11,">1",L8:L11)', NA),
        ('=SUMIF(K8:K11,">2",L8:L11)', DIV0),
        ('=SUMIF(K8:K11,"<2",L8:L11)', 10),
        ('=COUNTIF(L3:L6,">0")', 2),  # a count looks at no values
    ], way)


# 5. "<>" alone counts every cell that is not empty, a formula's "" included.
@WAYS
def test_not_equal_alone_counts_every_cell_that_is_not_empty(way):
    check({}, [
        ('=COUNTIF(G2:G15,"<>")', 9),
        ('=COUNTIF(A2:A8,"<>")', 7),
        ('=SUMIF(G2:G15,"<>")', 124),
        ('=COUNTIFS(G2:G15,"<>",G2:G15,"<>23")', 8),
    ], way)


# 6. A Boolean never equals a number.
@WAYS
def test_not_equal_to_a_number_keeps_the_booleans(way):
    check({}, [
        ('=COUNTIF(A2:A8,"<>1")', 6),
        ('=COUNTIF(A2:A8,"<>0")', 7),
        ('=COUNTIF(G2:G15,"<>0")', 14),
        ('=COUNTIFS(A2:A8,"<>1",A2:A8,"<>23")', 5),
        ("=COUNTIF(A2:A8,1)", 1),
        ("=COUNTIF(A2:A8,0)", 0),
    ], way)


# 7. "TRUE"/"FALSE" in any case, after any operator, are the Booleans and
# select Booleans only.
BOOLEANS = {"C10": True, "C11": True, "C12": True, "C13": "TRUE", "C14": False}


@WAYS
def test_true_and_false_texts_are_booleans(way):
    check(BOOLEANS, [
        ('=COUNTIF(C10:C14,"true")', 3),
        ('=COUNTIF(C10:C14,"=TrUe")', 3),
        ("=COUNTIF(C10:C14,TRUE)", 3),
        ('=COUNTIF(C10:C14,"false")', 1),
        ('=COUNTIF(C10:C14,"<>TRUE")', 2),
        ('=COUNTIF(C10:C14,"<=true")', 4),
        ('=COUNTIF(C10:C14,">FALSE")', 3),
        ('=COUNTIF(C10:C14,"<TRUE")', 1),
        ('=COUNTIF(A2:A8,"TRUE")', 1),
        ('=COUNTIF(A2:A8,">=false")', 2),
        ('=COUNTIFS(C10:C14,"true",C10:C14,"<>")', 3),
    ], way)


# 8. "<>" with a number leaves out the numbers equal to it only, compared
# exactly as the operator = compares them: the texts that read as the number,
# which the number selects, are counted by "<>" too, as the applications that
# wrote the workbooks count them.
@WAYS
def test_not_equal_to_a_number_leaves_out_the_equal_numbers_only(way):
    check({"I1": F("=0.1+0.2"), "I2": 0.3, "I3": "0.3", "I4": 0.30000000000001, "J1": 1, "J2": 2, "J3": 4,
           "J4": 8, "M1": 0.3}, [
        ('=COUNTIF(A2:A8,"<>23")', 6),
        ('=COUNTIF(A2:A8,"23")', 2),
        ("=COUNTIF(A2:A8,23)", 2),
        ('=COUNTIF(A2:A8,"<>"&A2)', 6),
        ('=COUNTIF(A2:A8,"<>"&A3)', 6),
        ('=COUNTIF(G2:G15,"<>23")', 13),
        ('=COUNTIF(A2:A8,"<>-23")', 6),
        ('=SUMIF(A2:A8,"<>23")', -22),
        ('=SUMIFS(A2:A8,A2:A8,"<>23")', -22),
        ('=COUNTIFS(A2:A8,"<>23")', 6),
        ('=COUNTIFS(A2:A8,"<>23",A2:A8,"<>1")', 5),
        ('=COUNTIFS(G2:G15,"<>23",G2:G15,"<>")', 8),
        ("=COUNTIF(I1:I4,0.3)", 2),
        ('=COUNTIF(I1:I4,"<>0.3")', 3),
        ('=COUNTIF(I1:I4,"<>"&M1)', 3),
        ('=SUMIF(I1:I4,"<>0.3",J1:J4)', 13),
        ("=SUMIF(I1:I4,0.1+0.2,J1:J4)", 1),
        ('=COUNTIF(I1:I4,"<>0.30000000000000004")', 3),
    ], way)


def test_not_equal_to_a_number_through_a_recalculation_of_a_loaded_workbook(tmp_path):
    # A long range read by many formulas, so the recalculation answers from
    # the index it builds over it; the file stores 0 for every formula.
    xlsxwriter = pytest.importorskip("xlsxwriter")
    rows, copies = 7 * 300, 20
    keys = SEVEN * (rows // 7)
    path = tmp_path / "not_equal.xlsx"
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet()
    for r, key in enumerate(keys):
        sheet.write(r, 0, key)
        sheet.write(r, 1, r + 1)
    sheet.write_string(0, 2, "23")
    a, b = f"$A$1:$A${rows}", f"$B$1:$B${rows}"
    equal_23 = [r + 1 for r, key in enumerate(keys) if type(key) is int and key == 23]
    kept = [r + 1 for r in range(rows) if r + 1 not in equal_23]
    cases = [
        (f'=COUNTIF({a},"<>23")', len(kept)),
        (f'=COUNTIF({a},"23")', 2 * len(equal_23)),
        (f"=COUNTIF({a},23)", 2 * len(equal_23)),
        (f'=COUNTIF({a},"<>"&$C$1)', len(kept)),
        (f'=SUMIFS({b},{a},"<>23")', sum(kept)),
        (f'=SUMIF({a},"<>23",{b})', sum(kept)),
        (f'=COUNTIFS({a},"<>23",{b},">100")', sum(1 for r in kept if r > 100)),
    ]
    for i, (formula, _) in enumerate(cases):
        for k in range(copies):
            sheet.write_formula(i, 4 + k, formula, None, 0)
    book.close()
    vm = quarvid.load_workbook(str(path))
    vm.recalculate()
    for i, (formula, want) in enumerate(cases):
        got = {vm.get_cell(i + 1, 5 + k) for k in range(copies)}
        assert got == {want}, (formula, got, want)


# Every kind of criterion beside its "<>" form. A reference to an empty cell
# is the number 0, so its "<>" form is "<>0"; "=" alone asks for blanks and
# "<>" alone for the rest. The two split every range between them, but for
# a number, whose "<>" form keeps the texts that read as it: those both count.
SPLIT_RANGE = [23, "23", " 23 ", "2.3e1", 23.000000000000004, F("=0.1+0.2"), 0.3, 0.30000000000001, 0, "0", None,
               True, False, "TRUE", "true", F("=NA()"), "#N/A", F("=1/0"), "abc", "ABC", "abcd", "Brown", "a*",
               "~", F('=""'), None, F("=DATE(2024,1,15)"), "2024-01-15", 45306]
SPLIT = {f"R{r}": v for r, v in enumerate(SPLIT_RANGE, start=1)}
SPLIT.update({f"S{r}": 2 ** r for r in range(1, len(SPLIT_RANGE) + 1)})
SPLIT_R = f"R1:R{len(SPLIT_RANGE)}"
SPLIT_S = f"S1:S{len(SPLIT_RANGE)}"
TEXT_CRITERIA = ["23", "=23", " 23 ", "2.3e1", "0.3", "0.30000000000000004", "23.000000000000004", "0", "$23",
                 "2024-01-15", "TRUE", "true", "=FALSE", "#N/A", "#DIV/0!", "#VALUE!", "abc", "=ABC", "Brown",
                 "a*", "?b?", "*", "~*", "~", "=", "hey"]
SPLIT_PAIRS = [(f'"{t}"', '"<>' + t.removeprefix("=") + '"') for t in TEXT_CRITERIA] + [
    ("23", '"<>23"'), ("0.3", '"<>0.3"'), ("0", '"<>0"'), ("XFD1", '"<>0"'), ("TRUE", '"<>TRUE"'),
    ("NA()", '"<>#N/A"'), ("1/0", '"<>#DIV/0!"'), ("DATE(2024,1,15)", '"<>45306"')]
# The texts of the range a number criterion and its "<>" form both select.
TEXTS_OF_23, TEXTS_OF_0, TEXTS_OF_45306 = ["23", " 23 ", "2.3e1"], ["0"], ["2024-01-15"]
BOTH_COUNT = {'"23"': TEXTS_OF_23, '"=23"': TEXTS_OF_23, '" 23 "': TEXTS_OF_23, '"2.3e1"': TEXTS_OF_23,
              '"$23"': TEXTS_OF_23, "23": TEXTS_OF_23, '"0"': TEXTS_OF_0, "0": TEXTS_OF_0, "XFD1": TEXTS_OF_0,
              '"2024-01-15"': TEXTS_OF_45306, "DATE(2024,1,15)": TEXTS_OF_45306}


@WAYS
def test_a_criterion_and_its_not_equal_form_split_every_range(way):
    cells = len(SPLIT_RANGE)
    total = sum(SPLIT[f"S{r}"] for r in range(1, cells + 1))
    cases = []
    for x, not_x in SPLIT_PAIRS:
        rows = [r for r, v in enumerate(SPLIT_RANGE, start=1)
                if type(v) is str and v in BOTH_COUNT.get(x, [])]
        twice = sum(SPLIT[f"S{r}"] for r in rows)
        cases += [
            (f"=COUNTIF({SPLIT_R},{x})+COUNTIF({SPLIT_R},{not_x})", cells + len(rows)),
            (f"=SUMIF({SPLIT_R},{x},{SPLIT_S})+SUMIF({SPLIT_R},{not_x},{SPLIT_S})", total + twice),
            (f"=COUNTIFS({SPLIT_R},{x},{SPLIT_S},\">0\")+COUNTIFS({SPLIT_R},{not_x},{SPLIT_S},\">0\")",
             cells + len(rows)),
        ]
    # The empty text asks for blanks and empty texts, while "<>" alone keeps
    # a formula's "": that one cell both count.
    cases.append((f'=COUNTIF({SPLIT_R},"")+COUNTIF({SPLIT_R},"<>")', cells + 1))
    check(SPLIT, cases, way)


# The same for a database's criteria cells: each condition and its "<>" form
# select every record once between them, the texts that read as a number
# condition twice. The database is the range above
# under the header K, with a number for each record under id; each
# criteria block is the header K over one condition.
SPLIT_DATABASE = {"AA1": "K", "AB1": "id"}
SPLIT_DATABASE.update({f"AA{r + 1}": v for r, v in enumerate(SPLIT_RANGE, start=1)})
SPLIT_DATABASE.update({f"AB{r + 1}": r for r in range(1, len(SPLIT_RANGE) + 1)})
DATABASE_CONDITIONS = [(23, "<>23"), ("23", "<>23"), ("=23", "<>23"), ("=0.3", "<>0.3"), (0.3, "<>0.3"),
                       ("0", "<>0"), (True, "<>TRUE"), ("=true", "<>true"), (F("=NA()"), "<>#N/A"),
                       ("#DIV/0!", "<>#DIV/0!"), ("=abc", "<>abc"), ("=a*", "<>a*"), ("=?b?", "<>?b?"),
                       ("=", "<>"), ("=2024-01-15", "<>2024-01-15")]


@WAYS
def test_a_database_condition_and_its_not_equal_form_split_the_records(way):
    cells, cases = dict(SPLIT_DATABASE), []
    database = f"AA1:AB{len(SPLIT_RANGE) + 1}"
    for i, (x, not_x) in enumerate(DATABASE_CONDITIONS):
        one, other = get_column_letter(30 + 2 * i), get_column_letter(31 + 2 * i)
        cells.update({f"{one}1": "K", f"{one}2": x, f"{other}1": "k", f"{other}2": not_x})
        number = {23: TEXTS_OF_23, "23": TEXTS_OF_23, "=23": TEXTS_OF_23, "0": TEXTS_OF_0,
                  "=2024-01-15": TEXTS_OF_45306}.get(x, []) if not isinstance(x, bool) else []
        twice = sum(1 for v in SPLIT_RANGE if type(v) is str and v in number)
        cases.append((f'=DCOUNTA({database},"id",{one}1:{one}2)+DCOUNTA({database},"id",{other}1:{other}2)',
                      len(SPLIT_RANGE) + twice))
    check(cells, cases, way)


# 9. A number criterion selects the numbers equal to it and the texts that
# read as it.
@WAYS
def test_a_number_selects_the_texts_that_read_as_it(way):
    check({"C20": " 23 ", "C21": "2.3e1"}, [
        ("=COUNTIF(A2:A8,23)", 2),
        ('=COUNTIF(A2:A8,"23")', 2),
        ('=COUNTIF(A2:A8,"=23")', 2),
        ('=COUNTIF(A2:A8,"23.0")', 2),
        ("=COUNTIF(A2:A8,A2)", 2),
        ("=COUNTIF(A2:A8,A3)", 2),
        ("=COUNTIF(C20:C21,23)", 2),
        ("=COUNTIF(G2:G15,123)", 1),
        ("=SUMIF(A2:A8,23)", 23),  # the text is selected, and a text adds nothing
        ("=COUNTIFS(A2:A8,23,A2:A8,\"<>\")", 2),
    ], way)


# 10. A pattern applies after "<>" too, and selects texts only.
PATTERNS = {f"P{r}": v for r, v in enumerate(
    ["Dark Brown", "Light brown", "brownie", "red", 5, True, None, None, "1213", 1213, "abc", "xyz", "ABD", F('=""')],
    start=2)}
PATTERNS.update({"Q2": "abc", "Q3": "xyz", "Q4": "ABD", "Q5": 5})


@WAYS
def test_a_pattern_selects_texts_only(way):
    check(PATTERNS, [
        ('=COUNTIF(P2:P15,"<>*brown")', 12),
        ('=COUNTIF(P2:P15,"*brown")', 2),
        ('=COUNTIF(P2:P15,"12*")', 1),
        ('=COUNTIF(P2:P15,"*")', 9),
        ('=COUNTIF(P2:P15,"<>*")', 5),
        ('=COUNTIF(P2:P15,"=a*")', 2),
        ('=COUNTIF(P2:P15,"?e?")', 1),
        ('=COUNTIF(P2:P15,"~*")', 0),
        ('=COUNTIF(Q2:Q6,"*")', 3),
        ('=COUNTIFS(P2:P15,"<>*brown",P2:P15,"<>")', 10),
        ('=SUMIF(P2:P15,"<>*",P2:P15)', 1218),
    ], way)


# 11 to 14: the database functions. S1:V7 is a database whose headers are
# the Boolean TRUE, the text "true", the number 1 and "City"; criteria
# blocks stand beside it, each a header and conditions.
DATABASE = {}
for col, values in {
    "S": [True, 10, 20, 30, 40, 50, 60],
    "T": ["true", 1, 2, 3, 4, 5, 6],
    "U": [1, 100, 200, True, 400, 500, 600],
    "V": ["City", "Berlin", "BERLIN", "Berlino", " Berlin", "Berlín", "Bonn"],
    "X": ["true", ">=30"],
    "Y": [1, ">=300"],
    "Z": ["city", "Berlin"],
    "AA": ["City", "b"],
    "AB": ["City", "=Berlin"],
    "AC": [None, ">0"],
    "AD": ["city", "Bonn", None],
    "AE": [None, None, "x"],
    "AF": ["City", ">Bo"],
    "AG": ["City", "<>Berlin"],
}.items():
    DATABASE.update({f"{col}{r}": v for r, v in enumerate(values, start=1)})


# 11. Header and field names match by their text, A to Z folded, and the
# first matching column wins.
@WAYS
def test_database_headers_match_by_text_first_column_first(way):
    check(DATABASE, [
        ("=DSUM(S1:V7,1,X1:X2)", 180),            # "true" names the column headed TRUE
        ('=DCOUNT(S1:V7,"TRUE",X1:X2)', 4),
        ('=DSUM(S1:V7,"true",X1:X2)', 180),
        ('=DSUM(S1:V7,"1",Y1:Y2)', 1500),          # "1" names the column headed 1
        ('=DCOUNTA(S1:V7,"CITY",Y1:Y2)', 3),
    ], way)


# 12. In a database's criteria a plain text selects the texts beginning with it.
@WAYS
def test_database_text_criteria_select_texts_beginning_with_them(way):
    check(DATABASE, [
        ('=DCOUNTA(S1:V7,"City",Z1:Z2)', 3),       # Berlin, BERLIN, Berlino
        ("=DSUM(S1:V7,1,Z1:Z2)", 60),
        ('=DCOUNTA(S1:V7,"City",AA1:AA2)', 5),     # every B..., not " Berlin"
        ('=DCOUNTA(S1:V7,"City",AB1:AB2)', 2),     # "=" asks for the text itself
        ('=DCOUNTA(S1:V7,"City",AG1:AG2)', 4),
    ], way)


# 13. A database of its header row alone, a field number outside the
# database: #VALUE!; TRUE as the field is column 1; a condition under an
# empty criteria header selects no record.
@WAYS
def test_database_fields_and_empty_headers(way):
    check(DATABASE, [
        ("=DCOUNT(S1:V1,1,X1:X2)", VALUE),
        ("=DSUM(S1:V1,1,X1:X1)", VALUE),
        ("=DCOUNT(S1:V7,0,X1:X2)", VALUE),
        ("=DCOUNT(S1:V7,5,X1:X2)", VALUE),
        ("=DSUM(S1:V7,TRUE,X1:X2)", 180),
        ("=DCOUNT(S1:V7,1,AC1:AC2)", 0),
        ('=DCOUNTA(S1:V7,"City",AD1:AE3)', 1),    # the row under the named header still selects
    ], way)


# 14. DGET selects records by the same criteria as DSUM and DMAX.
@WAYS
def test_dget_shares_the_database_criteria(way):
    check(DATABASE, [
        ("=DGET(S1:V7,3,AF1:AF2)", 600),
        ("=DSUM(S1:V7,3,AF1:AF2)", 600),
        ("=DMAX(S1:V7,3,AF1:AF2)", 600),
        ("=DGET(S1:V7,1,Z1:Z2)", NUM),
        ('=DGET(S1:V7,"City",Y1:Y2)', NUM),
        ("=DGET(S1:V7,4,AB1:AB2)", NUM),
        ("=DGET(S1:V7,2,AC1:AC2)", VALUE),
    ], way)


# 15. The database and criteria ranges are read in any corner order, as every
# range is: C1:E5 holds four records whose amounts add up to 1000, of which
# the criteria G1:H2 (name b, quantity above 1) select the one of 500. Read
# as written, a database from its last row up has no records (#VALUE!), and
# criteria from their condition row up ask for nothing (every record). A
# range written as one cell is that one-cell range: criteria J1 are a header
# alone, as J1:J1 (every record), and a database C1 a header row alone.
CORNERS = {"C1": "Name", "D1": "Qty", "E1": "Amount",
           "C2": "a", "D2": 1, "E2": -100, "C3": "b", "D3": 2, "E3": F("=250*2"),
           "C4": "c", "D4": 3, "E4": 550, "C5": "d", "D5": 4, "E5": 50,
           "G1": "name", "H1": "QTY", "G2": "b", "H2": ">1", "J1": "Name", "J2": "c"}
CORNER_DATABASES = ["C1:E5", "E5:C1", "C5:E1", "E1:C5", "OFFSET(C1,0,0,5,3)", 'INDIRECT("E5:C1")',
                    "INDEX(C1:E5,0,0)"]
CORNER_CRITERIA = ["G1:H2", "H2:G1", "G2:H1", "H1:G2", 'INDIRECT("H2:G1")', "OFFSET(G1,0,0,2,2)"]
CORNER_RESULTS = {"DSUM": 500, "DAVERAGE": 500, "DMAX": 500, "DMIN": 500, "DGET": 500, "DCOUNT": 1,
                  "DCOUNTA": 1}


@WAYS
def test_database_ranges_in_any_corner_order(way):
    cases = [(f"={name}({database},3,G1:H2)", want) for name, want in CORNER_RESULTS.items()
             for database in CORNER_DATABASES]
    cases += [(f'=DSUM({database},"amount",{criteria})', 500) for database in CORNER_DATABASES[:4]
              for criteria in CORNER_CRITERIA]
    cases += [(f"=DSUM({database},3,{criteria})", 1000) for database in CORNER_DATABASES[:2]
              for criteria in ["J1", "J1:J1", 'INDIRECT("J1")']]
    cases += [("=DCOUNTA(E5:C1,1,J1)", 4), ("=DGET(C1:E5,3,J1)", NUM),
              ("=DSUM(C1,1,G1:H2)", VALUE), ("=DSUM(C1:C1,1,G1:H2)", VALUE)]
    check(CORNERS, cases, way)
