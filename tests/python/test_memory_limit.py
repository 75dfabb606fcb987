"""Edits under a real memory limit, in a fresh process each: the edit that
meets the limit raises MemoryError (the process does not abort, even when
that is the first C++ exception it ever throws) and changes nothing, and the
workbook stays whole: readable, editable, saved and loaded again once memory
is back."""
import subprocess
import sys

import pytest

SCRIPT = """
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
