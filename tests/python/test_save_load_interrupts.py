"""Ctrl-C during a save or a load of a large workbook (a million cells, about
a second each). A timer's SIGALRM raises KeyboardInterrupt as Ctrl-C does,
at moments early, in the middle and late in the call. A stopped save leaves
the target exactly as it was (absent when it was absent) and no temporary
file beside it; a save that replaced its target has taken effect, and the
interrupt then only follows the call. A stopped load leaves nothing behind,
and the next one succeeds. Every test here takes its signals and its time
limit from the self_interrupts fixture."""
import os
import time

import pytest

import quarvid

pytestmark = pytest.mark.usefixtures("self_interrupts")

ROWS = 125_000  # 8 columns: a million cells


def make_vm():
    vm = quarvid.Vm()
    block = 10_000
    for first in range(1, ROWS + 1, block):
        last = min(ROWS, first + block - 1)
        vm.set_range(f"A{first}:H{last}", [[r, r * 0.5, f"text {r}", f"label {r % 100}", r % 3 == 0, -r,
                                             f"item {r}", r / 7] for r in range(first, last + 1)])
    return vm


def assert_whole(path):
    back = quarvid.load_workbook(str(path))
    assert back.max_row() == ROWS
    assert back.get_range(f"A{ROWS}:H{ROWS}") == [[ROWS, ROWS * 0.5, f"text {ROWS}", f"label {ROWS % 100}",
                                                   ROWS % 3 == 0, -ROWS, f"item {ROWS}", ROWS / 7]]


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """The workbook, a saved copy of it, and how long a save and a load of
    it take on this machine now."""
    vm = make_vm()
    path = tmp_path_factory.mktemp("large") / "large.xlsx"
    start = time.perf_counter()
    vm.save_workbook(str(path))
    save_seconds = time.perf_counter() - start
    start = time.perf_counter()
    quarvid.load_workbook(str(path))
    load_seconds = time.perf_counter() - start
    return vm, path, save_seconds, load_seconds


def interrupted(call, alarm, delay):
    """Runs call() with a SIGALRM due after `delay` seconds: (whether it
    returned, the seconds it took). A signal that comes after the call
    returned is awaited, so that it never reaches the code after this."""
    start = time.perf_counter()
    returned = False
    try:
        alarm(delay)
        call()
        returned = True
        time.sleep(delay + 5)
        pytest.fail("no signal came")
    except KeyboardInterrupt:
        pass
    return returned, time.perf_counter() - start


def threads_settle(tasks, count):
    """Whether the process is back to at most `count` threads within a few
    seconds: a thread that frees a stopped call's work ends once done."""
    deadline = time.monotonic() + 10
    while len(os.listdir(tasks)) > count:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


# (share of a save's time before the signal, whether the target exists before)
MOMENTS = [(0.1, True), (0.4, True), (0.4, False), (0.97, True)]


@pytest.mark.parametrize("share, target_exists", MOMENTS)
def test_an_interrupted_save_leaves_its_target_as_it_was(large, tmp_path, self_interrupts, share, target_exists):
    vm, _, save_seconds, _ = large
    target = tmp_path / "target.xlsx"
    old = None
    if target_exists:
        small = quarvid.Vm()
        small.set_cell(1, 1, "old contents")
        small.save_workbook(str(target))
        old = target.read_bytes()
    delay = share * save_seconds
    returned, seconds = interrupted(lambda: vm.save_workbook(str(target)), self_interrupts, delay)
    # Nothing but the target, whatever happened: no partial output beside it.
    assert sorted(os.listdir(tmp_path)) == (["target.xlsx"] if target_exists or target.exists() else [])
    if returned:
        assert share > 0.5, "the save ended long before it should have"
        assert_whole(target)
        return
    if share < 0.5:
        # Stopped early: well before a whole save's time (a wide margin).
        assert seconds < delay + 0.75 * save_seconds
        if target_exists:
            assert target.read_bytes() == old
        else:
            assert not target.exists()
    elif target.exists() and target.read_bytes() != old:
        # The signal came as the target was replaced: the save took effect.
        assert_whole(target)
    # The workbook is as it was, and saves.
    vm.save_workbook(str(target))
    assert_whole(target)


@pytest.mark.parametrize("share", [0.1, 0.5])
def test_an_interrupted_load_leaves_nothing_and_the_next_load_succeeds(large, self_interrupts, share):
    _, path, _, load_seconds = large
    tasks = "/proc/self/task"
    threads_before = len(os.listdir(tasks)) if os.path.isdir(tasks) else None
    folder_before = sorted(os.listdir(path.parent))
    delay = share * load_seconds
    loaded = []
    returned, seconds = interrupted(lambda: loaded.append(quarvid.load_workbook(str(path))), self_interrupts, delay)
    assert not returned and not loaded
    assert seconds < delay + 0.75 * load_seconds
    # Its threads were stopped and joined before it returned, but for the one
    # freeing what it had read, which ends by itself; no file was made.
    if threads_before is not None:
        assert threads_settle(tasks, threads_before)
    assert sorted(os.listdir(path.parent)) == folder_before
    assert_whole(path)


def test_an_interrupted_save_of_a_loaded_workbook_keeps_its_source(large, tmp_path, self_interrupts):
    # The save reads its source package again and writes over it: stopped,
    # the source is untouched and the workbook still saves from it.
    _, path, _, _ = large
    source = tmp_path / "source.xlsx"
    source.write_bytes(path.read_bytes())
    vm = quarvid.load_workbook(str(source))
    vm.set_cell(1, 1, "edited")
    start = time.perf_counter()
    vm.save_workbook(str(tmp_path / "measure.xlsx"))
    save_seconds = time.perf_counter() - start
    os.remove(tmp_path / "measure.xlsx")
    returned, _ = interrupted(lambda: vm.save_workbook(str(source)), self_interrupts, 0.3 * save_seconds)
    assert not returned
    assert source.read_bytes() == path.read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["source.xlsx"]
    vm.save_workbook(str(source))
    assert quarvid.load_workbook(str(source)).get_cell(1, 1) == "edited"


def test_an_interrupted_opendocument_save_leaves_its_target_as_it_was(large, tmp_path, self_interrupts):
    vm, _, save_seconds, _ = large
    target = tmp_path / "target.ods"
    target.write_bytes(b"old")
    returned, _ = interrupted(lambda: vm.save_workbook(str(target)), self_interrupts, 0.1 * save_seconds)
    assert not returned
    assert target.read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["target.ods"]
