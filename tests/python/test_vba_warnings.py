"""What a macro run passes over reaches Python as RuntimeWarnings: every line
the parser skipped (before the run starts) and every statement the run did
not carry out, one warning per source line, through the warnings module."""
import warnings

import pytest

import quarvid

MODULE = """Const TOP = 5
Sub Main()
    Set ws = Worksheets("Data")
    For Each c In Range("A1:A2")
        c.Offset(0, 13).Value = 1
    Next
    Debug.Print 1: Set ws2 = Worksheets("Other"): Debug.Print 2
    Dim col As Collection
    Set r = Range("A1")
    r.NumberFormat = "0.00"
    x = r.Row + ThisWorkbook.Name
    Application.ScreenUpdating = False
    End
End Sub
"""

# The parser's warnings in source order, then the run's as it meets them.
EXPECTED = [
    (1, "Module-level 'Const' is not evaluated"),
    (3, "'Set ws = ...' targets an unmodeled object expression and was skipped"),
    (5, "'c.offset' read without assignment has no effect"),
    (7, "Debug.Print/Debug.Assert has no effect (no-op); "
        "'Set ws2 = ...' targets an unmodeled object expression and was skipped"),
    (13, "'end' statement is not supported and was skipped"),
    (8, "Dim 'col' As collection: the type is not modelled; no variable was created"),
    (10, "Range property 'numberformat' is not implemented; 'r.numberformat = ...' was skipped"),
    (11, "Range property 'row' is not implemented; 'r.row' reads as Empty"),
]


def recorded(run, action="always"):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter(action)
        run()
    return [str(w.message) for w in caught if w.category is RuntimeWarning]


def test_every_line_passed_over_gives_one_warning_with_its_line_number():
    messages = recorded(lambda: quarvid.run_macro(MODULE, "Main"))
    assert len(messages) == len(EXPECTED)
    for message, (line, text) in zip(messages, EXPECTED):
        assert message.startswith(f"VBA line {line}: {text}")
    # Three statements passed over on line 7 and two reads on line 11: one
    # warning each, the repeated text once.
    assert messages[3].endswith("was skipped")
    assert "thisworkbook.name" not in messages[7]


def test_the_default_filter_shows_each_warning_once():
    vm = quarvid.Vm()
    source = "Sub Main()\n  For i = 1 To 3\n    Set q = nothing_set\n  Next\n  Debug.Print i\nEnd Sub\n"

    def three_runs():
        for _ in range(3):
            vm.run(source, "Main")

    assert recorded(three_runs, "default") == [
        "VBA line 5: Debug.Print/Debug.Assert has no effect (no-op)",
        "VBA line 3: 'Set q = nothing_set': 'nothing_set' holds no object; 'q' was left unchanged",
    ]


def test_an_error_filter_stops_the_macro_before_it_runs_on_a_parse_warning():
    vm = quarvid.Vm()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=r"^VBA line 3: Debug.Print"):
            vm.run("Sub Main()\n  Cells(1, 1).Value = 1\n  Debug.Print 2\nEnd Sub\n", "Main")
    assert vm.cells() == {}
    assert vm.variables() == {}


def test_an_error_filter_stops_the_run_at_the_statement_no_handler_absorbs_it():
    source = """Sub Main()
  On Error Resume Next
  Set r = Range("A1")
  Cells(1, 1).Value = 1
  r.Interior = 5
  Cells(2, 1).Value = 2
End Sub
"""
    vm = quarvid.Vm()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=r"^VBA line 5: Range property 'interior'"):
            vm.run(source, "Main")
    assert vm.cells() == {(1, 1): 1}
    assert recorded(lambda: vm.run(source, "Main")) == [
        "VBA line 5: Range property 'interior' is not implemented; 'r.interior = ...' was skipped"]
    assert vm.cells() == {(1, 1): 1, (2, 1): 2}


def test_a_macro_that_does_everything_it_says_gives_no_warning():
    source = 'Sub Main()\n  Application.ScreenUpdating = False\n  Range("A1:B2").Value = 3\n  x = Range("A1").Value\nEnd Sub'
    assert recorded(lambda: quarvid.run_macro(source, "Main")) == []
