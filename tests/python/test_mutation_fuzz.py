"""Mutated packages of the shared corpus never crash, hang or exhaust memory.

Each mutant is loaded, read, recalculated, saved and reloaded in a child
process under a memory and a time limit (mutation_fuzz.py beside this file);
it must end in success or in the exception its failing step documents. The
count is small enough for CI on a few cores; QUARVID_FUZZ_COUNT runs a larger
campaign, QUARVID_FUZZ_SEED another seed."""
import json
import os

import pytest

import mutation_fuzz
from corpus import corpus_files

COUNT = 2000


def test_mutants_end_cleanly():
    if not corpus_files():
        pytest.skip("shared corpus not available")
    seed = int(os.environ.get("QUARVID_FUZZ_SEED", mutation_fuzz.DEFAULT_SEED))
    count = int(os.environ.get("QUARVID_FUZZ_COUNT", COUNT))
    jobs = max(1, min(4, (os.cpu_count() or 2) // 2))
    results = mutation_fuzz.run_campaign(seed, count, jobs)
    assert len(results) == count, f"{count - len(results)} mutants gave no result"
    findings = [r for r in results if r["kind"] not in ("ok", "clean")]
    report = "\n".join(f"{json.dumps(r)}\n  reproduce: {mutation_fuzz.reproduce_command(seed, r['index'])}"
                       for r in findings[:30])
    assert not findings, f"{len(findings)} of {count} mutants (seed {seed}) failed:\n{report}"
    # The mutants reach past the archive layer: most load, and many save.
    loaded = sum(1 for r in results if r["kind"] == "ok" or r.get("step") not in (None, "load"))
    assert loaded > count // 4
