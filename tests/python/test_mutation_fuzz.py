"""Mutated packages of the shared corpus never crash, hang or exhaust memory.

Each mutant is loaded, read, recalculated, saved and reloaded in a child
process under a memory and a time limit (mutation_fuzz.py beside this file);
it must end in success or in the exception its failing step documents. The
count is small enough for CI on a few cores; QUARVID_FUZZ_COUNT runs a larger
campaign, QUARVID_FUZZ_SEED another seed."""
import json
import os
import subprocess
import sys

import pytest

import mutation_fuzz
from corpus import corpus_files

COUNT = 3000


def test_mutants_end_cleanly():
    if not corpus_files():
        pytest.skip("shared corpus not available")
    seed = int(os.environ.get("QUARVID_FUZZ_SEED", mutation_fuzz.DEFAULT_SEED))
    count = int(os.environ.get("QUARVID_FUZZ_COUNT", COUNT))
    jobs = max(1, min(4, (os.cpu_count() or 2) // 2))
    results = mutation_fuzz.run_campaign(seed, count, jobs)
    assert len(results) == count, f"{count - len(results)} mutants gave no result"
    # "known": a fault another change is mending (mutation_fuzz.KNOWN); it is not this test's finding.
    findings = [r for r in results if r["kind"] not in ("ok", "clean", "known")]
    report = "\n".join(f"{json.dumps(r)}\n  reproduce: {mutation_fuzz.reproduce_command(seed, r['index'])}"
                       for r in findings[:30])
    assert not findings, f"{len(findings)} of {count} mutants (seed {seed}) failed:\n{report}"
    # The mutants reach past the archive layer: most load, and many save.
    loaded = sum(1 for r in results if r["kind"] == "ok" or r.get("step") not in (None, "load"))
    assert loaded > count // 4


def _abort():
    os.abort()


def _hang():
    while True:
        pass


_HELD = []


def _hog():
    # Held to the child's end: the kernel may record the peak of a block
    # freed at once only when the process exits, after the block is gone.
    _HELD.append(b"x" * (256 << 20))
    return None, None


def _refuse():
    return "recalc", ValueError("not a recalculation failure")


def _refuse_to_load():
    return "load", OSError("Not a zip archive")


def _run_out_while_saving():
    return "save", MemoryError()


@pytest.mark.parametrize("work, kind", [
    (_abort, "signal"),
    (_hang, "timeout"),
    (_hog, "memory"),
    (_refuse, "unexpected exception"),
    (_refuse_to_load, "clean"),
    (_run_out_while_saving, "allocation failure"),
])
def test_the_harness_reports_each_kind_of_finding(tmp_path, work, kind):
    # A harness that lets a death or a hang pass as success would make the campaign above say nothing.
    # The child is forked from a fresh interpreter, as the campaign's workers fork theirs: forked from
    # this test process, grown large and busy by the tests before, the hog was seen to pass unmeasured.
    here = os.path.dirname(os.path.abspath(__file__))
    code = (f"import json, sys; sys.path.insert(0, {here!r}); import mutation_fuzz, test_mutation_fuzz as t; "
            f"print(json.dumps(mutation_fuzz.run_in_child(t.{work.__name__}, {str(tmp_path)!r}, "
            f"timeout=2, peak_limit=64 << 20)))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, check=True)
    result = json.loads(done.stdout.strip().splitlines()[-1])
    assert result["kind"] == kind, result
