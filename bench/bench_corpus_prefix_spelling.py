"""How many formula texts of the corpus a save spells otherwise than their
files did: after a plain load and save, and after an edit that rewrites
references (insert_cols, delete_cols, rename_sheet of the first sheet,
delete_sheet of the last one, or of one added for it where the workbook has
one sheet).

    PYTHONPATH=build/rel .venv/bin/python bench/bench_corpus_prefix_spelling.py [--corpus DIR]

A measurement, not a test. Each formula of the source is compared with the
formula the save holds at the cell the edit moved it to, both with their
references, sheet prefixes, structured references and texts masked: what is
left is the names as written, with their prefixes ("_xlfn.", "_xlpm.", ...),
the operators and the numbers, which no edit may change. A formula the save
lost counts as changed. Printed per edit: the formulas compared and how many
changed, and the first few of those.
"""
import argparse
import os
import pathlib
import re
import sys
import tempfile
import warnings

from peers import require

require("openpyxl")

import openpyxl  # noqa: E402
from openpyxl.utils.cell import coordinate_to_tuple  # noqa: E402

import quarvid  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from corpus import corpus_files  # noqa: E402
from test_corpus_formula_round_trip import cell_formulas as corpus_cell_formulas  # noqa: E402

STRING = re.compile(r'"(?:[^"]|"")*"')
# A sheet prefix: quoted, bare, a span of bare names, or a book's index first.
SHEETS = r"(?:'(?:[^']|'')*'|[^\W\d][\w.]*(?::[^\W\d][\w.]*)?)"
PREFIX = re.compile(rf"(?<![#\w.])(?:\[\d+\]{SHEETS}?|{SHEETS})!")
STRUCTURED = re.compile(r"(?<![\w.])(?:[^\W\d][\w.]*)?\[(?:[^\[\]]|\[[^\[\]]*\])*\]")
REFERENCE = re.compile(
    r"(?<![\w.$])(?:#REF!|\$?[A-Za-z]{1,3}\$?\d+(?:\s*:\s*\$?[A-Za-z]{1,3}\$?\d+)?"
    r"|\$?[A-Za-z]{1,3}:\$?[A-Za-z]{1,3}|\$?\d+:\$?\d+)(?![\w.(\[])")


def spelling(text):
    text = STRING.sub("S", text)
    text = STRUCTURED.sub("R", text)
    text = PREFIX.sub("", text)
    return REFERENCE.sub("R", text)


def cell_formulas(path):
    """{(sheet title, row, col): formula text}; shared formulas expanded."""
    return {(sheet, *coordinate_to_tuple(at)): text for (sheet, at), text in corpus_cell_formulas(path).items()}


RENAMED = "Renamed Sheet"


def edits(titles):
    """name -> (edit of a Vm, where a source cell went: (sheet, row, col) or None)."""
    first, last = titles[0], titles[-1]
    out = {
        "plain save": (lambda vm: None, lambda at: at),
        "insert_cols": (lambda vm: vm.insert_cols(1, 1, sheet=first),
                        lambda at: (at[0], at[1], at[2] + 1) if at[0] == first else at),
        "delete_cols": (lambda vm: vm.delete_cols(1, 1, sheet=first),
                        lambda at: at if at[0] != first else None if at[2] == 1 else (at[0], at[1], at[2] - 1)),
        "rename_sheet": (lambda vm: vm.rename_sheet(first, RENAMED),
                         lambda at: (RENAMED, at[1], at[2]) if at[0] == first else at),
    }
    if len(titles) > 1:
        out["delete_sheet"] = (lambda vm: vm.delete_sheet(last), lambda at: None if at[0] == last else at)
    else:  # a sheet of its own to delete: every formula still goes through the delete's rewrite
        def add_and_delete(vm):
            vm.set_sheet("Other sheet")
            vm.delete_sheet("Other sheet")
        out["delete_sheet"] = (add_and_delete, lambda at: at)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", type=pathlib.Path)
    args = parser.parse_args()
    files = sorted(args.corpus.glob("*.xls[xm]")) if args.corpus else corpus_files()
    compared, changed, examples = {}, {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        for src in files:
            try:
                before = cell_formulas(src)
            except Exception:
                continue
            if not before:
                continue
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                titles = openpyxl.load_workbook(src, read_only=True).sheetnames
            for name, (edit, moved) in edits(titles).items():
                out = pathlib.Path(tmp) / f"{name}{src.suffix}"
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        vm = quarvid.load_workbook(str(src))
                        edit(vm)
                        vm.save_workbook(str(out))
                except Exception as e:  # a refused edit (a protected sheet, ...)
                    print(f"{src.name}: {name}: {type(e).__name__}: {e}", file=sys.stderr)
                    continue
                after = cell_formulas(out)
                for at, text in before.items():
                    to = moved(at)
                    if to is None:
                        continue
                    compared[name] = compared.get(name, 0) + 1
                    saved = after.get(to)
                    if saved is None or spelling(saved) != spelling(text):
                        changed[name] = changed.get(name, 0) + 1
                        examples.setdefault(name, []).append((src.name, at, text, saved))
    for name in compared:
        print(f"{name:13} {compared[name]:7} formulas, {changed.get(name, 0):5} spelt otherwise")
        for example in examples.get(name, [])[:5]:
            print("   ", *example)


if __name__ == "__main__":
    main()
