"""Vm.run and run_macro: the VBA source is parsed first, and a parse failure is
a SyntaxError carrying the parser's exact message."""
import inspect

import pytest

import quarvid


@pytest.mark.parametrize("source, message", [
    ("Sub A()\n  x = \nEnd Sub", "unexpected token in expression: Newline"),
    ("Sub A()\n  x = 1 y = 2\nEnd Sub", 'expected newline, got Ident("y")'),
    ("Sub A()\n  For i = 1 To 3\n    x = i\nEnd Sub", "expected 'next', got Eof"),
    ("Sub A\nEnd Sub", "expected LParen, got Newline"),
    ("Sub A(Optional x)\nEnd Sub", "parameter modifier 'Optional' is not supported"),
    ("Sub A()\n  d = #2/30/2024#\nEnd Sub", "invalid date literal: #2/30/2024#"),
    ("Sub A()\n  x = " + "+".join(["1"] * 100_000) + "\nEnd Sub",
     "statement or expression is nested too deeply (more than 1000 levels)"),
])
def test_parse_failures_raise_syntax_error_with_the_parsers_message(source, message):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 7)
    with pytest.raises(SyntaxError) as info:
        vm.run(source, "A")
    assert str(info.value) == message
    assert vm.cells() == {(1, 1): 7}
    with pytest.raises(SyntaxError) as info:
        quarvid.run_macro(source, "A")
    assert str(info.value) == message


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
