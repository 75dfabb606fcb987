"""Threads sharing one object: a call finding the object in use by another
thread waits its turn (without the interpreter lock, so that thread goes
on), while Python code a call runs re-entering the same object from the
same thread is still refused."""
import sys
import threading
import warnings

import pytest

import quarvid

JOIN = 60  # seconds; a thread still alive after this is hung


@pytest.fixture
def fast_switching():
    """Threads take turns every few microseconds, so a call that runs
    Python code (pandas, the warnings module) is left mid-way again and
    again."""
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(previous)


def run_threads(*targets):
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as e:  # noqa: B902 - reported below
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(JOIN)
    assert not any(t.is_alive() for t in threads), "a thread hung"
    assert errors == []


def test_two_threads_hammering_one_vm_take_turns(fast_switching):
    vm = quarvid.Vm()
    vm.set_range("C1:L300", [[1] * 10] * 300)
    macro = 'Sub Main()\n  Debug.Print "x"\n  Range("B1:B50").Value = n\nEnd Sub'
    started, done = threading.Event(), threading.Event()
    rounds = []

    def reader():
        # Calls that run Python code while they hold the Vm. At least one
        # round, however late the scheduler lets this thread start.
        n = 0
        while n == 0 or not done.is_set():
            n += 1
            started.set()
            assert vm.cells_df().shape == (300, 12)
            with warnings.catch_warnings(record=True):
                warnings.simplefilter("always")
                vm.run(macro.replace("= n", f"= {n}"), "Main")
            assert vm.get_range("B1:B50") == [[n]] * 50
        rounds.append(n)

    def writer():
        try:
            # Begin once the reader is under way, so the two overlap.
            assert started.wait(JOIN)
            for i in range(400):
                vm.set_cell(1, 1, i)
                assert vm.get_cell(1, 1) == i
                vm.set_range("A2:A3", [[i], [-i]])
                assert vm.get_range("A2:A3") == [[i], [-i]]
        finally:
            done.set()

    run_threads(reader, writer)
    assert vm.get_range("A1:A3") == [[399], [399], [-399]]
    assert rounds[0] >= 1


def holding(vm_call, item=("written",)):
    """A thread inside vm_call(items), whose items generator keeps the call
    going until `release` is set; returns once the call has begun."""
    entered, release = threading.Event(), threading.Event()

    def rows():
        entered.set()
        assert release.wait(JOIN)
        yield item

    thread = threading.Thread(target=vm_call, args=(rows(),))
    thread.start()
    assert entered.wait(JOIN)
    return thread, release


@pytest.mark.parametrize("read", [
    lambda vm: vm.get_cell(1, 1),
    lambda vm: vm.cells()[(1, 1)],
    lambda vm: vm.get_range("A1")[0][0],
])
def test_a_second_thread_waits_for_the_call_in_progress(read):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, "before")
    holder, release = holding(lambda rows: vm.set_range("A1", rows))
    seen = []
    waiter = threading.Thread(target=lambda: seen.append(read(vm)))
    waiter.start()
    waiter.join(0.2)
    assert waiter.is_alive() and seen == []  # waiting, not refused
    release.set()
    holder.join(JOIN)
    waiter.join(JOIN)
    # It read after the write: never the cell half way, never a refusal.
    assert seen == ["written"]


def test_the_same_thread_reentering_is_still_refused():
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 5)

    class Row:
        def __index__(self):
            return vm.get_cell(1, 1)  # inside set_cell's exclusive borrow

    with pytest.raises(RuntimeError) as info:
        vm.set_cell(Row(), 1, "x")
    assert (str(info.value), info.value.__notes__) == ("Already mutably borrowed", ["while processing 'row'"])
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        vm.append_row(vm.set_cell(2, 2, 1) or [1] for _ in range(1))
    assert vm.cells() == {(1, 1): 5}


def test_threads_waiting_for_each_other_are_refused_not_hung():
    # Each thread holds one Vm and then asks for the other's: one of them is
    # refused as a re-entry would be, and the other then finishes.
    first, second = quarvid.Vm(), quarvid.Vm()
    both_hold = threading.Barrier(2, timeout=JOIN)
    outcomes = {}

    def holder(mine, other, name):
        def rows():
            both_hold.wait()
            try:
                yield [other.get_cell(1, 1)]
            except RuntimeError as e:
                outcomes[name] = str(e)
                raise
            outcomes[name] = "read"

        try:
            mine.set_range("A1", rows())
        except RuntimeError:
            pass

    run_threads(lambda: holder(first, second, "first"), lambda: holder(second, first, "second"))
    assert sorted(outcomes.values()) == ["Already mutably borrowed", "read"]


def test_ctrl_c_ends_a_wait_in_the_main_thread(self_interrupts):
    vm = quarvid.Vm()
    holder, release = holding(lambda rows: vm.set_range("A1", rows))
    try:
        self_interrupts(0.2)
        with pytest.raises(KeyboardInterrupt):
            vm.get_cell(1, 1)
    finally:
        release.set()
        holder.join(JOIN)
    assert vm.get_cell(1, 1) == "written"


def test_stream_writers_wait_too(tmp_path):
    writer = quarvid.create_stream(str(tmp_path / "out.xlsx"))
    holder, release = holding(writer.append, item="written")
    counts = []
    waiter = threading.Thread(target=lambda: counts.append(writer.row_count))
    waiter.start()
    waiter.join(0.2)
    assert waiter.is_alive()
    release.set()
    holder.join(JOIN)
    waiter.join(JOIN)
    assert counts == [1]
    writer.close()
