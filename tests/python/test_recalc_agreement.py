"""Workbooks written by applications (the shared corpus, and our own fixtures
saved by LibreOffice) are recalculated; every formula cell must keep the value
the application stored, outside the documented exclusions of
recalc_agreement.EXCLUSIONS and the known differences listed here."""

import pytest

import quarvid
from corpus import CORPUS, corpus_files
from recalc_agreement import EXCLUSIONS, fixture_files, measure

# (workbook, formula) -> why recalculation differs from the stored value.
KNOWN = {}


def check(paths):
    scratch = quarvid.Vm()
    covered = 0
    unexpected = []
    stale = {key for key in KNOWN if key[0] in {p.name for p in paths}}
    for path in paths:
        n, _, excluded, disagreements, _ = measure(path, scratch)
        covered += n
        assert set(excluded) <= set(EXCLUSIONS)
        unexpected += [str(d) for d in disagreements if (d.workbook, d.formula) not in KNOWN]
        stale -= {(d.workbook, d.formula) for d in disagreements}
    assert not unexpected, "\n".join(unexpected)
    assert not stale, f"listed as differences but agree now: {sorted(stale)}"
    return covered


def test_our_libreoffice_fixtures_recalculate_to_their_stored_values():
    assert check(fixture_files()) > 300


@pytest.mark.skipif(CORPUS is None, reason="the shared corpus is not beside the repository")
def test_corpus_workbooks_recalculate_to_their_stored_values():
    assert check(corpus_files()) > 20
