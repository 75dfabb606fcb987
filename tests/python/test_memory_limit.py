"""Edits and loads under a real memory limit, in a fresh process each: the
edit that meets the limit raises MemoryError (the process does not abort,
even when that is the first C++ exception it ever throws) and changes
nothing, and the workbook stays whole: readable, editable, saved and loaded
again once memory is back. A load that meets it raises MemoryError too."""
import subprocess
import sys

import pytest

# limited() allows the process `headroom` (argv[2]) more bytes of address space.
LIMIT = """
import resource, sys
import quarvid

headroom = int(sys.argv[2])
unlimited = resource.getrlimit(resource.RLIMIT_AS)


def vm_size():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) << 10


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + headroom, unlimited[1]))
"""

SCRIPT = LIMIT + """
vm = quarvid.Vm()
row = [f"a text long enough to allocate {i}" for i in range(50)]
appended = 0
limited()
try:
    while appended < 1_000_000:
        vm.append_row(row)
        appended += 1
except MemoryError:
    resource.setrlimit(resource.RLIMIT_AS, unlimited)
else:
    sys.exit("the memory limit was never met")
assert vm.max_row() == appended, (vm.max_row(), appended)
assert appended == 0 or vm.get_cell(appended, 50) == row[49]
assert vm.get_cell(appended + 1, 1) is None

# Each edit over every cell happens whole or not at all.
last = f"AX{max(appended, 1)}"
everything = [row] * max(appended, 1)
limited()
for edit in (lambda: vm.set_number_format(f"A1:{last}", "0.00"),
             lambda: vm.set_style(f"A1:{last}", font={"bold": True}),
             lambda: vm.set_range(f"A1:{last}", everything)):
    try:
        edit()
    except MemoryError:
        pass
resource.setrlimit(resource.RLIMIT_AS, unlimited)
formats = {vm.get_cell_number_format(r, c) for r in (1, max(appended // 2, 1), max(appended, 1)) for c in (1, 50)}
assert len(formats) == 1, formats

vm.set_cell(appended + 1, 1, "after")
vm.save_workbook(sys.argv[1])
back = quarvid.load_workbook(sys.argv[1])
assert back.max_row() == appended + 1
assert back.get_cell(appended + 1, 1) == "after"
assert appended == 0 or back.get_cell(appended, 50) == row[49]
print("ok")
"""


# From no room at all for the first failure's exception state to room for
# thousands of rows.
@pytest.mark.parametrize("headroom", [64 << 10, 256 << 10, 832 << 10, 3 << 20, 16 << 20])
def test_an_edit_that_meets_the_memory_limit_leaves_a_whole_workbook(tmp_path, headroom):
    done = subprocess.run([sys.executable, "-c", SCRIPT, str(tmp_path / "after.xlsx"), str(headroom)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


LOAD_SCRIPT = LIMIT + """
path = sys.argv[1]
limited()
try:
    vm = quarvid.load_workbook(path)
    outcome = "loaded"
except MemoryError:
    outcome = "memory"
resource.setrlimit(resource.RLIMIT_AS, unlimited)
want = quarvid.load_workbook(path).iter_rows()
assert len(want) == 30000 and want[-1][:3] == [30000, "text 0", 15000.0], want[-1]
if outcome == "loaded":
    assert vm.iter_rows() == want
print(outcome)
"""


@pytest.fixture(scope="module")
def large_sheet(tmp_path_factory):
    # A sheet part of a few MB: read by the threads that inflate it and store
    # its cells beside the one that reads them.
    import quarvid

    vm = quarvid.Vm()
    vm.set_range("A1:C30000", [[r, f"text {r % 50}", r * 0.5] for r in range(1, 30001)])
    for r in range(1, 30001, 3):
        vm.set_cell_formula(r, 4, f"=A{r}*2")
    path = tmp_path_factory.mktemp("limit") / "large.xlsx"
    vm.save_workbook(str(path))
    return path


# From no room for a thread (cells stored by the reading thread) through
# room for the threads but not for the cells they store (here 24-112 MiB:
# each thread's allocator reserves address space of its own) to room for the
# whole workbook: a load that meets the limit raises MemoryError (no abort,
# no hang) and a later load with memory back reads everything.
@pytest.mark.parametrize("headroom", [64 << 10, 4 << 20, 32 << 20, 80 << 20, 1 << 30])
def test_a_load_that_meets_the_memory_limit_raises_memory_error(large_sheet, headroom):
    done = subprocess.run([sys.executable, "-c", LOAD_SCRIPT, str(large_sheet), str(headroom)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    expected = {64 << 10: {"memory"}, 1 << 30: {"loaded"}}.get(headroom, {"memory", "loaded"})
    assert done.stdout.strip() in expected
