"""How many copied sheets of the corpus name themselves in their cells and
validations where their source sheet named itself: every sheet that holds
formulas or data validations is copied (one copy_sheet per sheet, on a fresh
load of its workbook) and, where the sheet's cell formulas or validation
formulas name the sheet itself ("=SUMIF(..,Overview!$C10,..)" on Overview),
the workbook is saved and the copy's texts read back.

    PYTHONPATH=build/rel .venv/bin/python bench/bench_corpus_copy_self_refs.py [--corpus DIR]

A measurement, not a test. Run it with two builds to compare them. A text
names a sheet when a sheet prefix names that sheet alone ("Data!", "'Data'!",
any case): the sheets of a span ("Data:Other!") and another workbook's
("[1]Data!") are no such prefix. Printed: the sheets copied (and refused),
the copies whose source names itself in cells or validations, how many of
those name the copy in every such text and name the source in none, and the
texts behind them: naming the source on the sources, the copy on the
copies, the source still on the copies.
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
from openpyxl.worksheet.formula import ArrayFormula  # noqa: E402

import quarvid  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from corpus import corpus_files  # noqa: E402

COPY = "Bench copy"
STRING = re.compile(r'"(?:[^"]|"")*"')
# A sheet prefix: quoted or bare, not the second sheet of a bare span
# ("Data:Other!"), not behind a book's index ("[1]Data!"), not an error's "#REF!".
PREFIX = re.compile(r"(?<![\w.:\]'#])(?:'((?:[^']|'')+)'|([^\W\d][\w.]*))!")


def sheets_named(text):
    """The lower-cased names of the sheets the text's prefixes name alone."""
    names = set()
    for m in PREFIX.finditer(STRING.sub('""', text)):
        quoted, bare = m.groups()
        name = quoted.replace("''", "'") if quoted is not None else bare
        if ":" in name or "[" in name:  # a quoted span, another book
            continue
        names.add(name.lower())
    return names


def sheet_texts(ws):
    """{where: text} of the sheet's cell formulas and validation formulas."""
    out = {}
    for row in ws.iter_rows():
        for cell in row:
            value = cell.value.text if isinstance(cell.value, ArrayFormula) else cell.value
            if isinstance(value, str) and value.startswith("="):
                out[cell.coordinate] = value
    for i, rule in enumerate(ws.data_validations.dataValidation):
        for k, formula in enumerate((rule.formula1, rule.formula2), 1):
            if formula:
                out[f"validation {i} formula{k} {rule.sqref}"] = formula
    return out


def load_openpyxl(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return openpyxl.load_workbook(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", type=pathlib.Path)
    args = parser.parse_args()
    files = sorted(args.corpus.glob("*.xls[xm]")) if args.corpus else corpus_files()
    copied = refused = hit = named_copy = 0
    source_texts = copy_texts = left_texts = 0
    misses = []
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "copied.xlsx"
        for src in files:
            try:
                wb = load_openpyxl(src)
            except Exception:
                continue
            for ws in wb.worksheets:
                texts = sheet_texts(ws)
                if not texts:
                    continue
                key = ws.title.lower()
                own = {at for at, text in texts.items() if key in sheets_named(text)}
                try:
                    vm = quarvid.load_workbook(str(src))
                    vm.copy_sheet(ws.title, COPY)
                    if own:
                        out = out.with_suffix(src.suffix)
                        vm.save_workbook(str(out))
                except Exception as e:  # a refused copy or save
                    refused += 1
                    print(f"{src.name} [{ws.title}]: {type(e).__name__}: {e}", file=sys.stderr)
                    continue
                copied += 1
                if not own:
                    continue
                hit += 1
                saved = sheet_texts(load_openpyxl(out)[COPY])
                source_texts += len(own)
                naming_copy = {at for at in own if COPY.lower() in sheets_named(saved.get(at, ""))}
                left = {at for at, text in saved.items() if key in sheets_named(text)}
                copy_texts += len(naming_copy)
                left_texts += len(left)
                if naming_copy == own and not left:
                    named_copy += 1
                elif len(misses) < 5:
                    at = min(own - naming_copy or left)
                    misses.append(f"{src.name} [{ws.title}] {at}: {texts.get(at)!r} -> {saved.get(at)!r}")
    print(f"quarvid {quarvid.__file__}")
    print(f"sheets with formulas or validations copied: {copied} ({refused} refused)")
    print(f"copies whose source names itself in cells or validations: {hit}")
    print(f"  of those, naming the copy in every such text and the source in none: {named_copy}")
    print(f"texts naming the source on the sources: {source_texts}; on the copies naming the copy: "
          f"{copy_texts}, still naming the source: {left_texts}")
    for line in misses:
        print(f"  e.g. {line}")


if __name__ == "__main__":
    main()
