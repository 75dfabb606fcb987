"""A LAMBDA is applied only where a function that takes one (BYROW, BYCOL,
MAP, SCAN, REDUCE) has it written. Anywhere else, in a cell, an operator or
another function's argument, it is #VALUE!, never a value that could pass
for a result. A loaded formula whose LET-bound LAMBDA is called without
arguments or passed on by its name keeps the value its application stored,
and the warning names it, as it names one calling the LAMBDA with arguments."""

import pytest

import quarvid
from test_defined_name_formulas import recalculated
from test_missing_function_formulas import plain_book

VALUE = quarvid.ExcelError("#VALUE!")


# (formula, its value with A1 = 5)
@pytest.mark.parametrize("formula, want", [
    ("=LAMBDA(x,x+1)", VALUE),
    ("=LAMBDA(42)", VALUE),
    ("=LAMBDA()", VALUE),
    ('=LAMBDA(x,x+1)&"!"', VALUE),
    ('=LAMBDA(x,x)="#LAMBDA"', VALUE),
    ("=SUM(LAMBDA(x,x),A1)", VALUE),
    ("=ISTEXT(LAMBDA(x,x+1))", False),
    ("=ISERROR(LAMBDA(x,x+1))", True),
    ('=IFERROR(LAMBDA(x,x+1),"none")', "none"),
    # Bound by LET, read without arguments or bare.
    ("=LET(f,LAMBDA(x,x+1),f())", VALUE),
    ("=LET(f,LAMBDA(42),f())", VALUE),
    ("=LET(f,LAMBDA(x,x+1),f)", VALUE),
    ("=ISTEXT(LET(f,LAMBDA(x,x+1),f))", False),
    ("=LET(f,LAMBDA(x,x*2),MAP(A1:A1,f))", VALUE),
    # Where it is written, it is applied.
    ("=MAP(A1:A1,LAMBDA(x,x*2))", 10),
])
def test_a_lambda_not_applied_is_value_error(formula, want):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 5)
    vm.set_cell_formula(1, 2, formula)
    assert vm.get_cell(1, 2) == want
    vm.set_cell(1, 1, 6)
    assert recalculated(vm) == []
    assert vm.get_cell(1, 2) == (12 if want == 10 else want)


# As a file gives them, A1 = 5: (cell, formula, stored, after A1 = 6).
LOADED = [
    ("B1", "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(42),_xlpm.f())", 42, 42),
    ("B2", "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2),_xlfn.MAP(A1:A1,_xlpm.f))", 10, 10),
    ("B3", "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2),SUM(_xlfn.MAP(A1:A1,_xlpm.f))+1)", 11, 11),
    ("B4", "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2),_xlpm.f(A1))", 10, 10),
    # Through a second name that holds it.
    ("B5", "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2),_xlpm.g,_xlpm.f,_xlpm.g(A1))", 10, 10),
    # Computed: the LAMBDA unused, or its name bound anew before the use.
    ("B6", "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2),A1*3)", 15, 18),
    ("B7", "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2),_xlpm.f,A1,_xlpm.f+1)", 6, 7),
    ("B8", "=_xlfn.MAP(A1:A1,_xlfn.LAMBDA(_xlpm.f,_xlpm.f*2))", 10, 12),
    ("C1", "=B1+B2", 52, 52),
]


def test_a_loaded_let_lambda_used_keeps_its_stored_value(tmp_path):
    cells = {"A1": 5, **{cell: (formula, stored) for cell, formula, stored, _ in LOADED}}
    vm = quarvid.load_workbook(str(plain_book(tmp_path / "lambdas.xlsx", cells)))
    vm.set_cell(1, 1, 6)
    assert recalculated(vm) == [
        "recalculate() did not compute every formula of the sheet: 5 formula cells (B1, B2, B3, B4, B5) kept their "
        "previous values: their syntax is outside the evaluated formula language (B1, B4: it calls f, which the "
        "library does not have; B2, B3, B5: it passes the LAMBDA f, which the library applies only where it is "
        "written)."]
    assert [vm.get_range(cell)[0][0] for cell, *_ in LOADED] == [after for *_, after in LOADED]
    # Entered again, the one without arguments is #VALUE!.
    vm.set_cell_formula(1, 2, "=LET(f,LAMBDA(42),f())")
    assert vm.get_cell(1, 2) == VALUE
