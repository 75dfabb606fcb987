"""The type stub shipped beside the module (quarvid/__init__.pyi) against the
module itself: every public name, every parameter and default as the text
signatures show them; and mypy, reading the stub, on the example and the
README's recipes."""
import ast
import inspect
import os
import pathlib
import subprocess
import sys

import pytest

import quarvid

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "src" / "binding" / "quarvid.pyi"


def _stub_tree():
    return ast.parse(STUB.read_text(), filename=str(STUB))


def _public(name):
    return not name.startswith("_")


def _stub_params(fn, skip_first):
    """(name, default) pairs of a stub function, defaults as Python values."""
    args = fn.args
    assert not args.posonlyargs and not args.kwonlyargs and not args.vararg and not args.kwarg, fn.name
    positional = args.args[1:] if skip_first else args.args
    defaults = [inspect.Parameter.empty] * (len(positional) - len(args.defaults)) + [
        ast.literal_eval(d) for d in args.defaults]
    for a in positional:
        assert a.annotation is not None, f"{fn.name}: parameter {a.arg} has no type"
    assert fn.returns is not None, f"{fn.name} has no return type"
    return [(a.arg, d) for a, d in zip(positional, defaults)]


def _runtime_params(obj):
    """(name, default) pairs of a callable's text signature, without self."""
    sig = inspect.signature(obj)
    out = []
    for p in sig.parameters.values():
        if p.name == "self" and p.kind is inspect.Parameter.POSITIONAL_ONLY:
            continue
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD, (obj, p)
        out.append((p.name, p.default))
    return out


def _defs(body):
    return {node.name: node for node in body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


def test_stub_names_match_the_module():
    tree = _stub_tree()
    stub_all = next(ast.literal_eval(n.value) for n in tree.body
                    if isinstance(n, ast.Assign) and n.targets[0].id == "__all__")
    assert stub_all == quarvid.__all__
    runtime_public = {n for n in dir(quarvid) if _public(n)}
    stub_public = {n for n in _defs(tree.body) if _public(n)}
    assert stub_public == runtime_public == set(quarvid.__all__)


def test_stub_functions_and_methods_match_the_text_signatures():
    defs = _defs(_stub_tree().body)
    checked = 0
    for name in quarvid.__all__:
        runtime, stub = getattr(quarvid, name), defs[name]
        if isinstance(stub, ast.FunctionDef):
            assert _stub_params(stub, skip_first=False) == _runtime_params(runtime), name
            checked += 1
            continue
        members = _defs(stub.body)
        # The constructor: the class's text signature against __new__(cls, ...).
        assert _stub_params(members["__new__"], skip_first=True) == _runtime_params(runtime), name
        runtime_members = {n: v for n, v in vars(runtime).items() if _public(n)}
        stub_members = {n: v for n, v in members.items() if _public(n)}
        assert set(stub_members) == set(runtime_members), name
        for member, node in stub_members.items():
            value = runtime_members[member]
            is_property = any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)
            assert is_property == inspect.isdatadescriptor(value), f"{name}.{member}"
            if not is_property:
                assert _stub_params(node, skip_first=True) == _runtime_params(value), f"{name}.{member}"
                checked += 1
        # Special methods the stub declares exist on the class.
        for member in members:
            assert hasattr(runtime, member), f"{name}.{member}"
    assert checked > 50


def _package_dir():
    """The folder that holds the imported package quarvid/ (build tree or
    site-packages), whose __init__.pyi type checkers read."""
    package = pathlib.Path(quarvid.__file__).parent
    assert package.name == "quarvid" and (package / "__init__.pyi").is_file() and (package / "py.typed").is_file()
    return package.parent


def run_mypy(files, cwd, *options, python=None):
    """mypy over the files, reading quarvid's stub from the imported package's
    folder, or, given another interpreter, from what is installed there."""
    env = dict(os.environ)
    command = [sys.executable, "-m", "mypy", "--no-incremental", "--hide-error-context",
               "--no-error-summary", "--show-error-codes", *options]
    if python:
        command += ["--python-executable", str(python)]
        env.pop("PYTHONPATH", None)  # mypy would search it in the other interpreter too
    else:
        env["MYPYPATH"] = str(_package_dir())
    return subprocess.run(command + [str(f) for f in files], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300)


TYPE_CHECKS = '''
import datetime
import quarvid

vm = quarvid.Vm()
reveal_type(vm.get_cell(1, 1))
reveal_type(vm.iter_rows())
reveal_type(vm.tables()[0]["columns"][0]["name"])
reveal_type(quarvid.load_workbook("book.xlsx", sheet="Data"))
vm.set_cell(1, 1, datetime.date(2024, 1, 2))
vm.get_range(1)
vm.set_cell(1, 1, 2, 3)
'''


def test_mypy_reads_the_stub(tmp_path):
    """Revealed types come from the stub, and the refusals it encodes (a date
    as a cell value, an int address, an extra argument) are errors."""
    (tmp_path / "checks.py").write_text(TYPE_CHECKS)
    result = run_mypy(["checks.py"], tmp_path)
    lines = result.stdout.splitlines()
    revealed = {line.split(":")[1]: line.split("Revealed type is ")[1] for line in lines if "Revealed type" in line}
    assert "datetime.date" in revealed["6"] and "quarvid.ExcelError" in revealed["6"], result.stdout
    assert revealed["7"].startswith('"list[list[') and "datetime.date" in revealed["7"], result.stdout
    assert revealed["8"] in ('"str"', '"builtins.str"'), result.stdout
    assert revealed["9"] == '"quarvid.Vm"', result.stdout
    errors = [line for line in lines if ": error:" in line]
    assert len(errors) == 3, result.stdout
    assert "checks.py:10:" in errors[0] and "[arg-type]" in errors[0]
    assert "checks.py:11:" in errors[1] and "[arg-type]" in errors[1]
    assert "checks.py:12:" in errors[2] and "[call-arg]" in errors[2]


def test_mypy_accepts_the_example_and_the_recipes(tmp_path):
    from test_readme_recipes import readme_recipes
    files = [ROOT / "examples" / "demo.py"]
    for name, code in readme_recipes():
        path = tmp_path / f"{name}.py"
        path.write_text(code)
        files.append(path)
    # pandas and openpyxl carry no types of their own.
    result = run_mypy(files, tmp_path, "--disable-error-code=import-untyped")
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubtest_finds_the_stub_and_the_module_in_agreement():
    """mypy's stubtest compares the stub with the built module itself:
    parameter kinds and names, defaults, what is a property, what exists.
    Nothing is allowed to differ."""
    env = dict(os.environ, MYPYPATH=str(_package_dir()))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(_package_dir()), env.get("PYTHONPATH")]))
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "quarvid"], env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout


def _typed_dict_keys():
    """{class name: [keys]} of the stub's TypedDicts, in declaration order."""
    out = {}
    for node in _stub_tree().body:
        if isinstance(node, ast.ClassDef) and any(
                isinstance(b, ast.Name) and b.id == "TypedDict" for b in node.bases):
            out[node.name] = [s.target.id for s in node.body if isinstance(s, ast.AnnAssign)]
    return out


def test_stub_result_dicts_match_what_the_methods_return():
    keys = _typed_dict_keys()
    vm = quarvid.Vm()
    vm.set_range("A1:C3", [["a", "b", "c"], [1, 2, 3], [4, 5, 6]])
    vm.create_table("A1:C3", name="T")
    vm.set_table_equality_filter("T", 0, ["1"])
    vm.set_table_custom_filter("T", 1, "greaterThan", "1")
    vm.set_table_top10_filter("T", 2, 1)
    vm.add_autofilter("E1:G3")
    vm.set_blank_filter(0)
    vm.set_date_group_filter(1, year=2024)
    vm.add_data_validation("A2:A3", "whole", "between", "1", "9")
    table = vm.tables()[0]
    assert list(table) == keys["_Table"]
    assert list(table["columns"][0]) == keys["_TableColumn"]
    assert list(vm.data_validations()[0]) == keys["_DataValidation"]
    autofilter = vm.autofilter()
    assert autofilter is not None and list(autofilter) == keys["_AutoFilter"]
    columns = table["autofilter_columns"] + autofilter["columns"]
    assert {c["type"] for c in columns} == {"values", "custom", "top10", "blank", "date_group"}
    for column in columns:
        assert list(column)[:2] == ["col_offset", "type"] and set(column) <= set(keys["_FilterColumn"])
    groups = next(c for c in columns if c["type"] == "date_group")["groups"]
    assert list(groups[0]) == keys["_DateGroupItem"]
