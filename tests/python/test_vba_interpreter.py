"""Macro runs: procedures, variables, control flow, errors and the Err object,
arrays and user Types, the pre-run check, and Cells reads and writes."""
import pytest

import quarvid


def run_vars(source, macro="Main", vm=None):
    vm = vm or quarvid.Vm()
    vm.run(source, macro)
    return vm.variables()


def fails(source, message, macro="Main", vm=None):
    vm = vm or quarvid.Vm()
    with pytest.raises(RuntimeError) as info:
        vm.run(source, macro)
    assert str(info.value) == message
    return vm


def sub(body):
    return "Sub Main()\n" + body + "\nEnd Sub\n"


# --- runs and procedures -------------------------------------------------

def test_variables_and_err_across_runs_on_one_vm():
    vm = quarvid.Vm()
    vm.run(sub("x = 41\nOn Error Resume Next\ny = 1 / 0\ncode = Err.Number"), "Main")
    assert vm.variables()["code"] == 11
    vm.run(sub("x = x + 1\ncode = Err.Number"), "MAIN")
    assert vm.variables()["x"] == 42
    assert vm.variables()["code"] == 0


@pytest.mark.parametrize("source, macro, message", [
    (sub(""), "Other", "Sub 'Other' not found"),
    ("Function F()\nEnd Function\n" + sub(""), "F", "Sub 'F' not found"),
])
def test_macro_lookup_failures(source, macro, message):
    fails(source, message, macro)


def test_later_sub_of_the_same_name_runs():
    assert run_vars(sub("x = 1") + sub("x = 2"))["x"] == 2


def test_parameters_are_values_and_are_put_back_on_every_return():
    source = """
Sub Main()
  a = 1
  Helper 10, 20
  after_ok = a
  On Error Resume Next
  Boom 99
  after_fail = a
End Sub
Sub Helper(a, b)
  a = a + 1
  seen_a = a
  seen_b = b
End Sub
Sub Boom(a)
  x = 1 / 0
End Sub
"""
    got = run_vars(source)
    assert (got["seen_a"], got["seen_b"], got["after_ok"], got["after_fail"]) == (11, 20, 1, 1)
    assert "b" not in got


def test_functions_results_and_recursion():
    source = """
Function Fact(n)
  If n <= 1 Then
    Fact = 1
  Else
    Fact = n * Fact(n - 1)
  End If
End Function
Function Fib(n)
  If n < 2 Then Fib = n Else Fib = Fib(n - 1) + Fib(n - 2)
End Function
Function Nothing1()
End Function
Sub Main()
  nothing1 = "kept"
  f5 = Fact(5)
  fib15 = Fib(15)
  e = IsEmpty(Nothing1())
End Sub
"""
    got = run_vars(source)
    assert (got["f5"], got["fib15"], got["e"], got["nothing1"]) == (120, 610, True, "kept")
    assert "fact" not in got and "fib" not in got and "n" not in got


def test_call_depth_is_bounded():
    source = "Function R(n)\n  R = R(n + 1)\nEnd Function\n" + sub("x = R(1)")
    fails(source, "Out of stack space")
    source = "Sub R(n)\n  R n + 1\nEnd Sub\n" + sub("R 1\nafter = 1")
    vm = fails(source, "Out of stack space")
    assert "n" not in vm.variables()
    # A handler in the caller absorbs it like any other error.
    source = "Sub R(n)\n  R n + 1\nEnd Sub\n" + sub("On Error Resume Next\nR 1\ncode = Err.Description")
    assert run_vars(source)["code"] == "Out of stack space"


# --- statements and control flow -----------------------------------------

@pytest.mark.parametrize("body, expected", [
    ("For i = 1 To 3\nNext\nr = i", 3),
    ("i = \"u\"\nFor i = 3 To 1\nNext\nr = i", "u"),
    ("r = \"\"\nFor i = 1 To 2 Step 0.5\nr = r & TypeName(i) & i & \",\"\nNext", "Long1,Double1.5,Long2,"),
    ("r = \"\"\nFor i = 10 To 1 Step -3\nr = r & i\nNext", "10741"),
    ("n = 0\nFor i = 1 To 3\nn = n + 1\ni = 100\nNext\nr = n", 3),
    ("n = 0\nFor i = 1 To 3\nDo\nExit For\nLoop\nn = n + 1\nNext\nr = n", 0),
    ("r = 0\nDo While False\nn = 1\nLoop\nDo\nr = r + 1\nLoop Until True", 1),
    ("If Empty Then r = 1 Else r = 2", 2),
    ("If \"False\" Then r = 1 Else r = 2", 1),
    ("Select Case 5\nCase 1 To 4\nr = 1\nCase Is >= 5\nr = 2\nEnd Select", 2),
    ("Select Case 5\nCase \"5\"\nr = 1\nCase Else\nr = 2\nEnd Select", 2),
    ("Select Case \"abc\"\nCase 1 To 3\nr = 1\nCase Else\nr = 2\nEnd Select", 2),
    ("n = 0\nagain:\nn = n + 1\nIf n < 5 Then GoTo again\nr = n", 5),
    ("For i = 1 To 5\nIf i = 3 Then GoTo done\nr = i\nNext\ndone:", 2),
    ("r = \"\"\nFor i = 1 To 4\nIf i Mod 2 = 0 Then GoTo skip\nr = r & i\nskip:\nNext", "13"),
    ("Dim a As Long, b As String, c As Boolean, d As Double, v As Variant\n"
     "r = TypeName(a) & TypeName(b) & TypeName(c) & TypeName(d) & TypeName(v)",
     "LongStringBooleanDoubleEmpty"),
    ("x = 5\nDim x As Long\nr = x", 5),
])
def test_statements(body, expected):
    assert run_vars(sub(body))["r"] == expected


@pytest.mark.parametrize("body, message", [
    ("For i = 1 To 3 Step 0\nNext", "For loop: step cannot be zero"),
    ("For i = 2 ^ 70 To 2 ^ 71\nNext", "For loop: step is too small to change the counter"),
    ("x = y", "Undefined variable: 'y'"),
    ("x = -\"5\"", "Unary minus on non-numeric: 5"),
    ("Nope 1", "Sub/Function 'nope' not found"),
])
def test_statement_failures(body, message):
    fails(sub(body), message)


def test_exit_sub_ends_only_the_callee():
    source = """
Sub Main()
  Inner
  after = 1
End Sub
Sub Inner()
  For i = 1 To 3
    If i = 2 Then Exit Sub
    seen = i
  Next
End Sub
"""
    got = run_vars(source)
    assert (got["seen"], got["after"]) == (1, 1)


def test_with_record_variable_and_exit_state_does_not_leak():
    source = """
Type Pt
  x As Long
End Type
Sub Main()
  Dim p As Pt
  p.x = 4
  With p
    r = .x
  End With
  Stray
  after = 1
End Sub
Sub Stray()
  Exit For
End Sub
"""
    got = run_vars(source)
    assert (got["r"], got["after"]) == (4, 1)


@pytest.mark.parametrize("body", [
    "On Error Resume Next\nn = 0\nDo\nn = n + 1\nLoop",
    "n = 0\nFor i = 1 To 2 ^ 60\nn = n + 1\nNext",
    "n = 0\nagain:\nn = n + 1\nGoTo again",
])
def test_an_endless_loop_is_interrupted_by_a_signal(self_interrupts, body):
    # The run holds the interpreter lock, so no Python thread could send the
    # signal meanwhile: the kernel's interval timer does.
    self_interrupts(0.2)
    vm = quarvid.Vm()
    with pytest.raises(KeyboardInterrupt):
        vm.run(sub(body), "Main")
    assert vm.variables()["n"] > 0
    vm.run(sub("x = 1"), "Main")  # the Vm is usable afterwards


# --- errors and the Err object ---------------------------------------------

@pytest.mark.parametrize("body, expected", [
    ("On Error Resume Next\nx = 1 / 0\nr = Err.Number & \"|\" & Err.Description", "11|Division by zero"),
    ("On Error Resume Next\nx = y\nr = Err.Number & \"|\" & Err.Description", "1004|Undefined variable: 'y'"),
    ("On Error Resume Next\nErr.Raise 513, \"src\", \"desc\"\n"
     "r = Err.Number & Err.Source & Err.Description & \"|\" & Err.HelpFile & Err.HelpContext", "513srcdesc|0"),
    ("On Error Resume Next\nErr.Raise 2.5\na = Err.Number\nErr.Raise 3.5\nr = a & Err.Number", "24"),
    ("On Error Resume Next\nErr.Raise 6\nr = Err.Description & Err.Number", "Overflow6"),
    ("On Error Resume Next\nx = 1 / 0\nErr.Clear\nr = Err.Number & Err.Description & Err.Source", "0"),
    ("On Error Resume Next\nIf True Then\nx = 1 / 0\nr = \"rest\"\nEnd If", "rest"),
])
def test_err_object(body, expected):
    assert run_vars(sub(body))["r"] == expected


@pytest.mark.parametrize("body, message", [
    ("Err.Raise 1000", "Application-defined or object-defined error"),
    ("Err.Raise \"abc\"", "Cannot convert 'abc' to number"),
    ("Resume Next", "Resume without error"),
])
def test_err_failures(body, message):
    fails(sub(body), message)


def test_on_error_goto_jumps_and_resets_the_handler():
    source = sub("On Error GoTo h\nx = 1 / 0\nr = 1\nh:\nseen = Err.Number\ny = 1 / 0")
    vm = fails(source, "Division by zero")
    assert vm.variables()["seen"] == 11
    assert "r" not in vm.variables()


def test_callee_failure_goes_to_the_callers_handler():
    source = """
Sub Main()
  On Error GoTo h
  Callee
  r = "not here"
  Exit Sub
h:
  r = Err.Description
End Sub
Sub Callee()
  x = 1 / 0
End Sub
"""
    assert run_vars(source)["r"] == "Division by zero"


def test_resume_next_continues_inside_the_failed_block_and_resume_retries():
    source = """
Sub Main()
  log = ""
  d = -1
  On Error GoTo h
  For i = 1 To 4
    x = 12 / (i Mod 2)
    log = log & i
  Next
  d = 0
  y = 10 / d
  Exit Sub
h:
  log = log & "e"
  If Err.Number = 11 And d = 0 And i = 4 Then
    d = 5
    Resume
  End If
  Resume Next
End Sub
"""
    got = run_vars(source)
    assert got["log"] == "1e23e4e"
    assert got["y"] == 2


def test_err_starts_empty_on_every_run():
    vm = quarvid.Vm()
    vm.run(sub("On Error Resume Next\nx = 1 / 0"), "Main")
    assert run_vars(sub("r = Err.Number"), vm=vm)["r"] == 0


# --- variables, arrays and Types -----------------------------------------

@pytest.mark.parametrize("body, expected", [
    ("Dim a(3)\nr = LBound(a) & UBound(a)", "03"),
    ("Dim a(2 To 4)\nr = LBound(a) & UBound(a)", "24"),
    ("Dim a(2.7)\na(1.9) = \"x\"\nr = UBound(a) & a(1)", "2x"),
    ("Dim a(1 To 5)\nFor i = 1 To 5\na(i) = i\nNext\nReDim Preserve a(1 To 10)\n"
     "r = a(5) & IsEmpty(a(6)) & UBound(a)", "5True10"),
    ("b = 7\nReDim Preserve b(5)\nr = UBound(b)", 5),
    ("Dim a(2)\na(1) = 5\nErase a\nr = UBound(a) & IsEmpty(a(1))", "2True"),
    ("Erase nothing_here\nr = 1", 1),
    ("Dim a(1, 2)\na(1, 2) = 9\nr = a(1, 2) & UBound(a, 2)", "92"),
    ("Dim a(2) As Long\nr = TypeName(a(0)) & a(2)", "Long0"),
    ("q = 5\nq.a.b = 1\nr = q.a.b", 1),
])
def test_arrays_and_records(body, expected):
    assert run_vars(sub(body))["r"] == expected


@pytest.mark.parametrize("body, message", [
    ("Dim a(-1)\na(0) = 1", "Subscript out of range"),
    ("Dim a(1 To 5)\nReDim Preserve a(0 To 10)", "Subscript out of range"),
    ("Dim a(2, 2)\nReDim Preserve a(3, 2)", "Subscript out of range"),
    ("Dim a(5000, 5000)", "Out of memory"),
    ("x = 1\nx(1) = 2", "'x' is not an array"),
    ("Dim a(2)\nr = a(3)", "Subscript out of range"),
])
def test_array_failures(body, message):
    fails(sub(body), message)


def test_huge_array_leaves_the_old_value():
    vm = fails(sub("Dim a(2)\na(0) = 1\nDim a(5000, 5000)"), "Out of memory")
    assert vm.variables()["a"] == [1, None, None]


# A dynamic array not sized yet (Dim a()) has no dimension and no element.
DIMENSIONLESS = """
Sub Main()
  Dim a()
  {body}
End Sub
Function Top(v)
  Top = UBound(v)
End Function
Function Kind(v)
  Kind = IsArray(v) & TypeName(v)
End Function
"""


@pytest.mark.parametrize("body, message", [
    ("a() = 5", "Subscript out of range"),
    ("a(0) = 5", "Subscript out of range"),
    ("x = a()", "Subscript out of range"),
    ("x = a(0, 0)", "Subscript out of range"),
    ("x = UBound(a)", "Subscript out of range"),
    ("x = LBound(a, 1)", "Subscript out of range"),
    ("x = Top(a)", "Subscript out of range"),
    ("For Each v In a\nNext", "ForEach: invalid range ''"),
])
def test_a_dimensionless_array_has_no_element(body, message):
    fails(DIMENSIONLESS.format(body=body), message)


@pytest.mark.parametrize("body, expected", [
    ("On Error Resume Next\nx = a(0)\nr = Err.Number & Err.Description", "9Subscript out of range"),
    ("Erase a\nr = IsArray(a) & VarType(a)", "True8204"),
    ("ReDim Preserve a(2)\na(2) = 5\nr = LBound(a) & UBound(a) & a(2)", "025"),
    ("r = Kind(a) & Join(a, \",\") & \"|\" & CStr(a) & WorksheetFunction.Sum(a)", "TrueVariant()|[]0"),
    ("b = a\nr = (a = b) & Len(a & \"\")", "False2"),
])
def test_a_dimensionless_array_in_expressions(body, expected):
    assert run_vars(DIMENSIONLESS.format(body=body))["r"] == expected


def test_a_dimensionless_array_reaches_python_and_cells_as_an_empty_array(tmp_path):
    # Stored in a cell it is an empty array, as Array() is: an empty list to
    # Python, and an empty cell in a saved file.
    vm = quarvid.Vm()
    vm.run(DIMENSIONLESS.format(body='Cells(1, 1).Value = a\nRange("B1:C1").Value = a\nCells(2, 1).Value = 1'),
           "Main")
    assert vm.variables()["a"] == []
    assert vm.cells() == {(1, 1): [], (1, 2): [], (1, 3): [], (2, 1): 1}
    assert quarvid.run_macro(DIMENSIONLESS.format(body="Cells(1, 1).Value = a"), "Main") == {(1, 1): []}
    vm.save_workbook(str(tmp_path / "a.xlsx"))
    assert quarvid.load_workbook(str(tmp_path / "a.xlsx")).cells() == {(2, 1): 1}


def test_user_types():
    source = """
Type Point
  x As Long
  label As String
End Type
Type Segment
  p1 As Point
  p2 As Point
End Type
Sub Main()
  Dim p As Point
  Dim s As Segment
  s.p1.x = 3
  Dim pts(2) As Point
  pts(1).x = 9
  r = pts(1).x & pts(0).x & s.p1.x & s.p2.x & UBound(pts)
End Sub
"""
    got = run_vars(source)
    assert got["p"] == {"x": 0, "label": ""}
    assert got["r"] == "90302"
    fails(source.replace("r = pts", "pts(3).x = 9\nr = pts"), "Subscript out of range")
    fails(source.replace("r = pts", "pts(1) = 9\nr = pts"), "'pts' is not an array")


def test_a_type_that_contains_itself_fails_the_dim():
    source = "Type Node\n  child As Node\nEnd Type\n" + sub("Dim n As Node")
    fails(source, "Type 'node' contains itself")


# --- the pre-run check ---------------------------------------------------

@pytest.mark.parametrize("source, message", [
    (sub("GoTo nowhere") + "Sub Other()\nnowhere:\nEnd Sub\n", "GoTo: label 'nowhere' not found"),
    (sub("GoTo inside\nIf True Then\ninside:\nEnd If"), "GoTo: label 'inside' not found"),
    (sub("On Error GoTo h\nIf True Then\nh:\nEnd If"), "On Error GoTo: label 'h' not found"),
    (sub("x = 1") + "Function Unused()\n  Unused = Frobnicate(1)\nEnd Function\n",
     "Unknown VBA function: 'frobnicate'"),
    (sub("x = arr(1)") + "Sub Other()\n  Dim arr(3)\nEnd Sub\n", "Unknown VBA function: 'arr'"),
    (sub("Two 1") + "Sub Two(a, b)\nEnd Sub\n", "'two' expects 2 argument(s), got 1"),
    (sub("x = F(1, 2)") + "Function F(a)\nEnd Function\n", "'f' expects 1 argument(s), got 2"),
    (sub("x = WorksheetFunction.Frob(1)"), "WorksheetFunction.frob is not implemented"),
])
def test_pre_run_check_refuses_before_anything_runs(source, message):
    vm = quarvid.Vm()
    with pytest.raises(RuntimeError) as info:
        vm.run(source.replace("Sub Main()\n", "Sub Main()\nCells(1, 1).Value = 1\n", 1), "Main")
    assert str(info.value) == message
    assert vm.cells() == {}


def test_pre_run_check_accepts_parameters_and_local_arrays():
    source = sub("Dim arr(3)\narr(1) = 2\nx = arr(1) + P(5)") + "Function P(q)\n  P = q(0)\nEnd Function\n"
    fails(source, "Unknown VBA function: 'q'")  # q holds a number at run time, not an array
    assert run_vars(sub("Dim arr(3)\narr(1) = 2\nx = arr(1)"))["x"] == 2


# --- cells ------------------------------------------------------------------

def test_cells_reads_writes_and_end():
    vm = quarvid.Vm()
    for r in range(1, 6):
        vm.set_cell(r, 1, r)
    vm.run(sub("""
last = Cells(Rows.Count, 1).End(xlUp).Row
down = Cells(1, 1).End(xlDown).Row
empty_down = Cells(1, 2).End(xlDown).Row
Cells(last + 1, 1).Value = Cells("2", "1").Value * 10
col = Cells(1, 1).End(xlUp).Column
"""), "Main")
    got = vm.variables()
    assert (got["last"], got["down"], got["empty_down"], got["col"]) == (5, 5, 0, 1)
    assert vm.get_cell(6, 1) == 20


@pytest.mark.parametrize("body, message", [
    ("x = Cells(0, 1).Value", "Cell row must be a positive integer, got 0"),
    ("Cells(1, 1.5).Value = 1", "Cell col must be a positive integer, got 1.5"),
])
def test_cells_index_failures(body, message):
    fails(sub(body), message)


def test_a_failed_run_keeps_the_cells_written_before():
    vm = fails(sub("Cells(1, 1).Value = 1\nx = 1 / 0\nCells(2, 1).Value = 2"), "Division by zero")
    assert vm.cells() == {(1, 1): 1}


# --- hostile macros -----------------------------------------------------------

@pytest.mark.parametrize("body, message", [
    ("Dim a(10000000000)", "Out of memory"),
    ("ReDim a(1 To 2 ^ 40)", "Out of memory"),
    ("Dim a(3000, 3000, 3000)", "Out of memory"),
    # texts share their characters, so the test builds only 1 MB before the
    # join that would need 3 GB
    ("s = \"x\"\nFor i = 1 To 20\ns = s & s\nNext\nDim a(3000)\nFor i = 0 To 3000\na(i) = s\nNext\n"
     "t = Join(a, \"\")", "Out of memory"),
])
def test_hostile_sizes_fail_cleanly(body, message):
    fails(sub(body), message)


def test_hostile_sizes_in_types_and_deep_expressions():
    types = "Type T\n  a As Long\nEnd Type\n"
    fails(types + sub("Dim many(2 ^ 50) As T"), "Out of memory")
    # recursion through a deep expression at every level
    deep = "(" * 400 + "R(n + 1)" + ")" * 400
    fails(f"Function R(n)\n  R = {deep}\nEnd Function\n" + sub("x = R(1)"), "Out of stack space")


def test_for_each_and_with_cells_read_and_write_their_cells():
    vm = quarvid.Vm()
    for r, c, v in [(1, 1, 1), (1, 2, 2), (2, 1, 3), (2, 2, 4)]:
        vm.set_cell(r, c, v)
    vm.run(sub("""
seen = ""
For Each cell In Range("A1:B2")
    seen = seen & cell.Value
    cell.Value = cell.Value * 10
Next
last = cell
With Cells(3, 1)
    .Value = "w"
    back = .Value
End With
v = Range("A1:B2").Value
"""), "Main")
    got = vm.variables()
    assert (got["seen"], got["last"], got["back"], got["v"]) == ("1234", 4, "w", [10, 20, 30, 40])
    assert vm.cells() == {(1, 1): 10, (1, 2): 20, (2, 1): 30, (2, 2): 40, (3, 1): "w"}


def test_deep_recursion_on_a_thread_with_a_small_stack():
    import threading
    outcome = []

    def target():
        try:
            quarvid.run_macro("Function R(n)\n  R = R(n + 1)\nEnd Function\n" + sub("x = R(1)"), "Main")
        except RuntimeError as e:
            outcome.append(str(e))

    previous = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=target)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert outcome == ["Out of stack space"]
