"""LET binds its names left to right, and a name bound to a reference is that
reference. Each formula gives its value stored alone and on the first
recalculate() of a loaded workbook whose cells it reads are formulas
computed one after another down a chain, none with a stored value: the
formula (in row 1) gets its value only where the order puts it after what
its names read."""

import pytest

import quarvid
from test_recalc_run_time_references import circular_count, loaded, recalculated

REF = quarvid.ExcelError("#REF!")
NAME = quarvid.ExcelError("#NAME?")

# A1:A6 = 1..6, each from the one above, and B1:B6 = 10..60; C1:C3 two cells
# and their SUBTOTAL; a database in D1:E4 with its criteria in H1:H2; G1 a
# number as text.
DATA = {
    "A1": "=ROW()", **{f"A{r}": f"=A{r - 1}+1" for r in range(2, 7)},
    **{f"B{r}": f"=A{r}*10" for r in range(1, 7)},
    "C1": "=A1", "C2": "=A2", "C3": "=SUBTOTAL(9,C1:C2)",
    "D1": "k", "E1": "v", "D2": "a", "E2": "=A1", "D3": "b", "E3": "=A2", "D4": "a", "E4": "=A4",
    "H1": "k", "H2": "a", "G1": "5",
}


def computed_both_ways(tmp_path, formula):
    """The formula's value on the first recalculate() of the loaded workbook
    (in J1, before the cells it reads), and stored alone afterwards."""
    vm = loaded(tmp_path, {**DATA, "J1": formula})
    assert recalculated(vm) == ""
    first = vm.get_cell(1, 10)
    vm.set_cell_formula(30, 10, formula)
    return first, vm.get_cell(30, 10)


@pytest.mark.parametrize("formula, want", [
    ("=LET(x,1,y,x+1,y)", 2),
    ("=LET(a,2,b,a*3,c,b+a,c)", 8),
    ("=LET(r,A1:A6,s,SUM(r),s/COUNT(r))", 3.5),
    ("=LET(x,5,LET(x,1,y,x+1,y))", 2),
    ("=LET(x,5,y,LET(z,x+1,z*2),y)", 12),
    ("=LET(n,2,m,n*10,m)", 20),
    ("=LET(x,A2,x,x*10+A3,x)", 23),
    ("=LET(r,B1:B3,s,SUM(r),t,s+MAX(r),t)", 90),
    ("=LET(x,y,y,1,x)", NAME),
])
def test_let_binds_its_names_in_order(tmp_path, formula, want):
    assert computed_both_ways(tmp_path, formula) == (want, want)


@pytest.mark.parametrize("formula, want", [
    ("=LET(r,A5,ROW(r))", 5),
    ("=LET(r,B3,COLUMN(r))", 2),
    ("=LET(r,OFFSET(A1,2,0),ROW(r))", 3),
    ('=LET(r,A4,CELL("row",r))', 4),
    ("=LET(r,A1:A6,INDEX(r,2))", 2),
    ("=LET(t,A1:B6,VLOOKUP(3,t,2,FALSE))", 30),
    ("=LET(r,A1:A6,SUM(OFFSET(r,1,0,2,1)))", 5),
    ("=LET(r,B1:B3,SUM(r))", 60),
    ('=LET(r,A1:A6,COUNTIF(r,">3")*100+SUMIF(r,"<3",B1:B6))', 330),
    ("=LET(r,B1:B6,MATCH(40,r,0))", 4),
    ('=LET(db,D1:E4,c,H1:H2,DSUM(db,"v",c))', 5),
    ("=LET(r,C1:C3,SUBTOTAL(9,r))", 3),
    ('=LET(r,INDIRECT("B2:B3"),s,r,SUM(s)+ROW(s))', 52),
    ("=LET(r,OFFSET(A1,A2,0,2,1),SUM(r))", 7),
    ("=LET(r,CHOOSE(2,A1,B2),COLUMN(r)*100+r)", 220),
    ("=LET(r,IF(A1>0,B3:B4),SUM(r))", 70),
    ("=LET(r,OFFSET(A1,-1,0),ROW(r))", REF),
    ("=LET(r,A1:A6,LET(q,r,INDEX(q,3)))", 3),
    ("=LET(r,B1:B6,SUM(MAP(A1:A2,LAMBDA(i,INDEX(r,i+1)))))", 50),
    ("=LET(t,A1:B2,SUM(BYROW(t,LAMBDA(x,SUM(x)))))", 33),
    ("=LET(x,A1:A3,x)", [1, 2, 3]),
    # A cell's text is no number to COUNT through a reference; a value is.
    ("=LET(r,G1,COUNT(r))", 0),
    ('=LET(r,G1&"",COUNT(r))', 1),
])
def test_a_let_name_bound_to_a_reference_is_that_reference(tmp_path, formula, want):
    assert computed_both_ways(tmp_path, formula) == (want, want)


# A name read only for where its reference lies orders nothing, also through
# a later name holding what it finds, so B1 and the cell that reads it make
# no loop; reading the cells' values does.
@pytest.mark.parametrize("a1, want, loop", [
    ("=LET(r,B1:B9,ROW(r))", 1, False),
    ("=LET(r,B1:B9,s,INDEX(r,2),ROW(s))", 2, False),
    ('=LET(r,INDIRECT("B1:B9"),s,r,COLUMN(s))', 2, False),
    ("=LET(r,B1:B9,s,INDEX(r,2),s)", None, True),
    ('=LET(r,INDIRECT("B1:B9"),SUM(r))', None, True),
])
def test_what_a_let_name_reads_orders_the_formula(tmp_path, a1, want, loop):
    vm = loaded(tmp_path, {"A1": a1, "B2": "=A1+1"})
    message = recalculated(vm)
    assert (circular_count(message) == 2) == loop, message
    if not loop:
        assert message == ""
        assert (vm.get_cell(1, 1), vm.get_cell(2, 2)) == (want, want + 1)
