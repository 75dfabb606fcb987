"""How often recalculation agrees with the values applications stored.

Loads each workbook (the shared corpus of application-written files and our
own fixtures saved by LibreOffice), remembers the value stored with every
formula cell, recalculates every sheet and compares. Cells outside what the
engine evaluates are counted apart, by reason (EXCLUSIONS below), and do not
enter the figure.

    PYTHONPATH=build/test .venv/bin/python tests/python/recalc_agreement.py [-v] [files...]

Prints the agreement per workbook with formula cells and in total; -v lists
every cell that disagrees. tests/python/test_recalc_agreement.py runs the same
comparison and fails on any disagreement it does not list.
"""

import argparse
import dataclasses
import datetime
import math
import pathlib
import re
import sys
import warnings
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))

import quarvid  # noqa: E402
from corpus import corpus_files  # noqa: E402
import test_recalc_failing_workbooks as failing  # noqa: E402

FIXTURES = ROOT / "tests" / "data" / "libreoffice_reference"

# Why a formula cell is left out of the figure. Each is a documented limit of
# the engine or a value no recalculation can reproduce.
EXCLUSIONS = {
    "volatile": "a volatile function (the clock, random numbers, indirect references) has a new value on every run",
    "other sheet": "a formula that names a sheet is not evaluated (formulas are evaluated within one sheet)",
    "defined name": "a formula that names a defined name of the workbook is not evaluated: recalculate() keeps "
                    "its stored value",
    "function the library lacks": "a formula that calls a function the library does not have is not evaluated: "
                                  "recalculate() keeps its stored value",
    "outside the language": "the formula does not parse (whole columns, array constants, ^, ...)",
    "spilled array": "a cell of a multi-cell array formula (results do not spill into neighbouring cells)",
    "array formula": "an array formula is not evaluated: recalculate() keeps the values of its range",
    "LibreOffice's own rule": "where LibreOffice deliberately differs from the other applications "
                              "(tests/python/test_recalc_failing_workbooks.py lists each case and why)",
}

VOLATILE = ("NOW", "TODAY", "RAND", "RANDBETWEEN", "RANDARRAY", "INDIRECT", "INFO")

CELL_TAG = re.compile(r"<c\b([^>]*?)(?:/>|>(.*?)</c>)", re.S)
FORMULA_TAG = re.compile(r"<f(?=[\s/>])([^>]*?)(?:/>|>(.*?)</f>)", re.S)
ATTR = re.compile(r'(\w+)="([^"]*)"')
SHEET_TAG = re.compile(r"<sheet\b[^>]*?name=\"([^\"]*)\"[^>]*?r:id=\"([^\"]*)\"", re.S)
REL_TAG = re.compile(r"<Relationship\b[^>]*?Id=\"([^\"]*)\"[^>]*?Target=\"([^\"]*)\"", re.S)
REL_TAG2 = re.compile(r"<Relationship\b[^>]*?Target=\"([^\"]*)\"[^>]*?Id=\"([^\"]*)\"", re.S)


def unescape(text):
    return (text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'")
            .replace("&amp;", "&"))


def col_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def split_ref(ref):
    m = re.fullmatch(r"\$?([A-Z]+)\$?(\d+)", ref)
    return int(m.group(2)), col_number(m.group(1))


def area_cells(area):
    first, _, last = area.partition(":")
    r1, c1 = split_ref(first)
    r2, c2 = split_ref(last or first)
    return (r2 - r1 + 1) * (c2 - c1 + 1)


def sheet_parts(archive):
    """(sheet name, part name) of every worksheet, in workbook order."""
    workbook = archive.read("xl/workbook.xml").decode("utf-8")
    rels = archive.read("xl/_rels/workbook.xml.rels").decode("utf-8")
    targets = {rid: target for rid, target in REL_TAG.findall(rels)}
    targets.update({rid: target for target, rid in REL_TAG2.findall(rels)})
    out = []
    for name, rid in SHEET_TAG.findall(workbook):
        target = targets.get(rid, "")
        part = target.lstrip("/") if target.startswith("/") else "xl/" + target
        if part in archive.namelist() and "worksheets/" in part:
            out.append((unescape(name), part))
    return out


def formula_cells(xml):
    """(row, col) -> (formula text, cells of its array formula, 0 for none) of one worksheet
    part; cells of a shared formula other than its anchor have no text of their
    own (the engine expands them on load) and get the anchor's text."""
    shared = {}
    out = {}
    for attrs, body in CELL_TAG.findall(xml):
        a = dict(ATTR.findall(attrs))
        fm = FORMULA_TAG.search(body or "")
        if not fm:
            continue
        fa = dict(ATTR.findall(fm.group(1)))
        text = unescape(fm.group(2) or "")
        if fa.get("t") == "shared":
            if text:
                shared[fa.get("si")] = text
            else:
                text = shared.get(fa.get("si"), "")
        array = area_cells(fa.get("ref", a["r"])) if fa.get("t") == "array" else 0
        out[split_ref(a["r"])] = (text, array)
    return out


def uses(text, names):
    bare = re.sub(r'"[^"]*"', '""', text.upper())
    return any(re.search(r"(?<![A-Z0-9._])(?:_XLFN\.)?" + re.escape(n) + r"\s*\(", bare) for n in names)


ERROR_LITERAL = re.compile(r"#(?:NULL!|DIV/0!|VALUE!|REF!|NAME\?|NUM!|N/A)")


def exclusion(text, array, scratch, named=None):
    """Why the formula is left out, or None. `named`, for a workbook with
    defined names, is a copy of it with the formula's sheet active: there a
    formula naming one of them is refused, as recalculate() keeps it."""
    text = re.sub(r"_xl(?:fn|ws|pm)\.", "", text, flags=re.I)  # as the loader reads it
    if array > 1:
        return "spilled array"
    if array:
        return "array formula"
    if uses(text, VOLATILE):
        return "volatile"
    if "!" in ERROR_LITERAL.sub("", re.sub(r'"[^"]*"', '""', text)):
        return "other sheet"
    if named is not None:
        try:
            named.set_cell_formula(1048576, 16384, text)
        except (ValueError, MemoryError) as e:
            if str(e).startswith("Defined names are not supported in formulas"):
                return "defined name"
    try:
        scratch.set_cell_formula(1, 1, text)
    except ValueError:
        return "outside the language"
    # The formula alone on a sheet: recalculate() keeps it when it calls a
    # function the library does not have, and says so.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        scratch.recalculate()
    if any("which the library does not have" in str(w.message) for w in caught):
        return "function the library lacks"
    return None


REFERENCE = re.compile(r"\$?([A-Z]{1,3})\$?(\d+)(?::\$?([A-Z]{1,3})\$?(\d+))?(?![A-Z0-9_.(])")


def reads_any(text, cells):
    """Whether the formula's text names one of `cells` (row, col) of its own
    sheet, alone or in a range."""
    bare = re.sub(r'"[^"]*"', '""', text.upper())
    for m in REFERENCE.finditer(bare):
        if m.start() > 0 and (bare[m.start() - 1].isalnum() or bare[m.start() - 1] in "_."):
            continue
        r1, c1 = int(m.group(2)), col_number(m.group(1))
        r2, c2 = (int(m.group(4)), col_number(m.group(3))) if m.group(3) else (r1, c1)
        if any(min(r1, r2) <= r <= max(r1, r2) and min(c1, c2) <= c <= max(c1, c2) for r, c in cells):
            return True
    return False


def as_number(v):
    if isinstance(v, datetime.date):
        return float((v - datetime.date(1899, 12, 30)).days)
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return None
    return float(v)


def agree(stored, ours):
    if isinstance(ours, list):  # an array result: its first element is what the anchor shows
        while isinstance(ours, list) and ours:
            ours = ours[0]
    if isinstance(stored, quarvid.ExcelError) or isinstance(ours, quarvid.ExcelError):
        return (isinstance(stored, quarvid.ExcelError) and isinstance(ours, quarvid.ExcelError)
                and stored.code == ours.code)
    if isinstance(stored, bool) or isinstance(ours, bool):
        return isinstance(stored, bool) and isinstance(ours, bool) and stored == ours
    if stored in (None, "") or ours in (None, ""):
        return stored in (None, "") and ours in (None, "")
    x, y = as_number(stored), as_number(ours)
    if x is not None and y is not None:
        return math.isclose(x, y, rel_tol=1e-9, abs_tol=1e-12)
    return stored == ours


def libreoffice_rules(path):
    """For the fixture of failing formulas: the formulas where LibreOffice
    follows a rule of its own, and the cells where it stored #VALUE! for its
    "invalid argument" error (#NUM! or #VALUE! in the other applications)."""
    if path.name not in failing.FILES:
        return set(), set()
    invalid = {failing.row_col(ref) for ref, (value, _) in failing.reference(path.name).items() if value == "e:Err:502"}
    return set(failing.DIFFERENCES), invalid


@dataclasses.dataclass
class Disagreement:
    workbook: str
    sheet: str
    cell: tuple  # (row, col)
    formula: str
    stored: object
    ours: object

    def __str__(self):
        return (f"{self.workbook}!{self.sheet} R{self.cell[0]}C{self.cell[1]} ={self.formula}: "
                f"stored {self.stored!r}, ours {self.ours!r}")


# The formulas recalculate() keeps with their stored values: the cells
# reading them are counted, and read those values.
KEPT = ("defined name", "function the library lacks")


@dataclasses.dataclass
class Outcome:
    """One formula cell of a workbook after recalculate(): why it is left out
    of the figure (None when it is in), and for a cell in it, whether it
    agrees with its stored value and whether it reads a cell kept with one."""
    sheet: str
    cell: tuple  # (row, col)
    formula: str
    reason: object
    stored: object = None
    ours: object = None
    agrees: bool = False
    reads_kept: bool = False


def outcomes(path, scratch):
    """The Outcome of every formula cell of one workbook, sheet by sheet (a
    sheet whose recalculate() fails gives none, and says so on stderr)."""
    own_rule, invalid_argument = libreoffice_rules(path)
    with zipfile.ZipFile(path) as archive:
        parts = [(name, formula_cells(archive.read(part).decode("utf-8"))) for name, part in sheet_parts(archive)]
    if not any(cells for _, cells in parts):
        return
    vm = quarvid.load_workbook(str(path))
    named = quarvid.load_workbook(str(path)) if vm.defined_names() else None
    for name, cells in parts:
        if not cells:
            continue
        vm.set_sheet(name)
        if named is not None:
            named.set_sheet(name)
        stored = {pos: vm.get_cell(*pos) for pos in cells}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                vm.recalculate()
            except RuntimeError as e:
                print(f"{path.name}!{name}: recalculate failed: {e}", file=sys.stderr)
                continue
        # A cell that copies one where LibreOffice follows its own rule
        # (=B38) inherits the difference.
        own = {pos for pos, (text, _) in cells.items() if text in own_rule}
        own |= {pos for pos, (text, _) in cells.items()
                if re.fullmatch(r"\$?[A-Z]+\$?\d+", text) and split_ref(text) in own}
        reasons = {pos: exclusion(text, array, scratch, named) for pos, (text, array) in cells.items()}
        kept = [pos for pos, reason in reasons.items() if reason in KEPT]
        for pos, (text, array) in cells.items():
            reason = reasons[pos]
            if reason is None and pos in own:
                reason = "LibreOffice's own rule"
            if reason:
                yield Outcome(name, pos, text, reason)
                continue
            ours = vm.get_cell(*pos)
            agrees = agree(stored[pos], ours) or (pos in invalid_argument and isinstance(ours, quarvid.ExcelError)
                                                  and ours.code in ("#NUM!", "#VALUE!"))
            yield Outcome(name, pos, text, None, stored[pos], ours, agrees, bool(kept) and reads_any(text, kept))


def measure(path, scratch):
    """(covered, agreeing, excluded counts by reason, disagreements, covered
    cells that read a cell kept with its stored value) of one workbook."""
    covered = agreeing = reading_kept = 0
    excluded = {}
    disagreements = []
    for o in outcomes(path, scratch):
        if o.reason:
            excluded[o.reason] = excluded.get(o.reason, 0) + 1
            continue
        covered += 1
        reading_kept += o.reads_kept
        if o.agrees:
            agreeing += 1
        else:
            disagreements.append(Disagreement(path.name, o.sheet, o.cell, o.formula, o.stored, o.ours))
    return covered, agreeing, excluded, disagreements, reading_kept


def fixture_files():
    """Our fixtures that LibreOffice recalculated and saved (files written
    without cached values, such as failing_openpyxl.xlsx, have nothing to
    compare with)."""
    return sorted(p for p in FIXTURES.glob("*.xlsx") if "libreoffice" in p.stem)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-v", "--verbose", action="store_true", help="list every cell that disagrees")
    ap.add_argument("files", nargs="*", type=pathlib.Path)
    args = ap.parse_args()
    files = args.files or (corpus_files() + fixture_files())
    scratch = quarvid.Vm()
    total_cov = total_ok = total_reading = 0
    total_ex = {}
    all_bad = []
    for path in files:
        cov, ok, ex, bad, reading = measure(path, scratch)
        total_reading += reading
        if cov or ex:
            print(f"{path.name:40} {ok:6}/{cov:<6} excluded {sum(ex.values())}")
        total_cov += cov
        total_ok += ok
        for k, v in ex.items():
            total_ex[k] = total_ex.get(k, 0) + v
        all_bad += bad
    if args.verbose:
        print("\n".join(str(d) for d in all_bad))
    share = 100.0 * total_ok / total_cov if total_cov else 100.0
    print(f"agreement: {total_ok} of {total_cov} formula cells ({share:.1f}%), {total_reading} of them reading a "
          f"formula cell kept with its stored value ({', '.join(KEPT)})")
    for reason, n in sorted(total_ex.items()):
        print(f"excluded, {reason}: {n} ({EXCLUSIONS[reason]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
