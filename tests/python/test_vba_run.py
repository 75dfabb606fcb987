"""Vm.run and run_macro: the VBA source is parsed first, and a parse failure is
a SyntaxError carrying the parser's exact message and where it stands."""
import inspect
import traceback

import pytest

import quarvid


@pytest.mark.parametrize("source, message, place", [
    # place: (lineno, offset, end_lineno, end_offset) of the token the parser
    # stopped at, lines and columns from 1, columns in characters.
    ("Sub A()\n  x = \nEnd Sub", "unexpected token in expression: Newline", (2, 7, 3, 1)),
    ("Sub A()\n  x = 1 y = 2\nEnd Sub", 'expected newline, got Ident("y")', (2, 9, 2, 10)),
    ("Sub A()\n  For i = 1 To 3\n    x = i\nEnd Sub", "expected 'next', got Eof", (4, 8, 4, 8)),
    ("Sub A\nEnd Sub", "expected LParen, got Newline", (1, 6, 2, 1)),
    ("Sub A(Optional x)\nEnd Sub", "parameter modifier 'Optional' is not supported", (1, 7, 1, 15)),
    ("Sub A()\n  d = #2/30/2024#\nEnd Sub", "invalid date literal: #2/30/2024#", (2, 7, 2, 18)),
    ("Sub A()\r\n  é = Cells(1, 1).Text\r\nEnd Sub", "unexpected property after Cells(...): text", (2, 19, 2, 23)),
    ("Sub A()\r  Exit Foo\rEnd Sub", "unknown exit target: foo", (2, 8, 2, 11)),
    ("Sub A()\n  x = " + "+".join(["1"] * 100_000) + "\nEnd Sub",
     "statement or expression is nested too deeply (more than 1000 levels)", None),
])
def test_parse_failures_raise_syntax_error_with_the_parsers_message_and_place(source, message, place):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 7)
    with pytest.raises(SyntaxError) as info:
        vm.run(source, "A")
    error = info.value
    assert error.msg == message
    assert error.filename == "<vba>"
    assert error.text == source.splitlines()[error.lineno - 1]
    if place is not None:
        assert (error.lineno, error.offset, error.end_lineno, error.end_offset) == place
    assert str(error) == f"{message} (<vba>, line {error.lineno})"
    assert vm.cells() == {(1, 1): 7}
    with pytest.raises(SyntaxError) as info:
        quarvid.run_macro(source, "A")
    assert (info.value.msg, info.value.lineno, info.value.offset) == (message, error.lineno, error.offset)


def test_a_syntax_error_shows_its_line_and_place_in_a_traceback():
    with pytest.raises(SyntaxError) as info:
        quarvid.run_macro("Sub A()\n  x = 1 y = 2\nEnd Sub", "A")
    shown = "".join(traceback.format_exception_only(info.value))
    assert shown == ('  File "<vba>", line 2\n'
                     '    x = 1 y = 2\n'
                     '          ^\n'
                     'SyntaxError: expected newline, got Ident("y")\n')


def test_a_module_that_parses_runs_its_sub():
    source = 'Sub Main()\n  Range("$A$1").Value = 5\n  DoWork 1, 2\nEnd Sub\nSub DoWork(a, b)\nEnd Sub'
    vm = quarvid.Vm()
    assert vm.run(source, "Main") is None
    assert vm.cells() == {(1, 1): 5}
    assert quarvid.run_macro(source, "Main", on_msgbox="error") == {(1, 1): 5}
    assert quarvid.run_macro("Sub A()\nEnd Sub", "A") == {}


def test_arguments_and_signatures():
    assert str(inspect.signature(quarvid.Vm.run)) == "(self, /, vba_code, macro_name)"
    assert str(inspect.signature(quarvid.run_macro)) == "(vba_code, macro_name, on_msgbox='skip')"
    assert quarvid.run_macro.__module__ == "quarvid"
    assert "macro_name" in quarvid.run_macro.__doc__
    with pytest.raises(TypeError):
        quarvid.run_macro("Sub A()\nEnd Sub", "A", on_msgbox=None)
    with pytest.raises(TypeError):
        quarvid.Vm().run(5, "A")
    with pytest.raises(SyntaxError):
        quarvid.run_macro(vba_code="Sub A(\nEnd Sub", macro_name="A")
