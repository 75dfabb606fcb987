"""Failures that come from the operating system raise the OSError subclass
CPython's own file functions raise, with errno, strerror and filename set;
failures of the file's content stay plain OSError without an errno, and name
the file too."""
import errno
import os
import pathlib

import pytest

import quarvid


def _expect_like_open(call, path, opener):
    """`call` raises what `opener(path)` raises: the same class, errno,
    strerror and filename, so str() reads the same too."""
    with pytest.raises(OSError) as ours:
        call()
    with pytest.raises(OSError) as theirs:
        opener(path)
    assert type(ours.value) is type(theirs.value)
    assert (ours.value.errno, ours.value.strerror, ours.value.filename) == \
           (theirs.value.errno, theirs.value.strerror, path)
    assert str(ours.value) == str(theirs.value)
    return ours.value


def test_load_raises_the_matching_oserror_subclass(tmp_path):
    missing = str(tmp_path / "missing.xlsx")
    error = _expect_like_open(lambda: quarvid.load_workbook(missing), missing, open)
    assert isinstance(error, FileNotFoundError) and error.errno == errno.ENOENT
    assert error.strerror == "No such file or directory"

    folder = tmp_path / "folder.xlsx"
    folder.mkdir()
    error = _expect_like_open(lambda: quarvid.load_workbook(str(folder)), str(folder), open)
    assert isinstance(error, IsADirectoryError)

    # A missing folder on the way.
    nested = str(tmp_path / "no-such-folder" / "book.ods")
    assert isinstance(_expect_like_open(lambda: quarvid.load_workbook(nested), nested, open),
                      FileNotFoundError)


def _refuses_reading(path):
    try:
        open(path, "rb").close()
    except PermissionError:
        return True
    except OSError:
        pass
    return False


def test_load_of_an_unreadable_file_raises_permission_error(tmp_path):
    locked = tmp_path / "locked.xlsx"
    if os.geteuid() != 0:
        locked.write_bytes(b"PK")
        locked.chmod(0)
    else:
        # Permission bits do not stop root; a write-only kernel attribute does.
        target = next((p for p in ("/sys/bus/pci/rescan", "/sys/kernel/mm/ksm/run", "/sys/power/state")
                       if _refuses_reading(p)), None)
        if target is None:
            pytest.skip("no file here refuses reading to this user")
        locked.symlink_to(target)
    error = _expect_like_open(lambda: quarvid.load_workbook(str(locked)), str(locked), open)
    assert isinstance(error, PermissionError) and error.errno == errno.EACCES


def test_save_raises_the_matching_oserror_subclass(tmp_path):
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 1)
    write = lambda p: open(p, "wb")  # noqa: E731
    for name in ("x.xlsx", "x.ods"):
        lost = str(tmp_path / "missing-dir" / name)
        error = _expect_like_open(lambda: vm.save_workbook(lost), lost, write)
        assert isinstance(error, FileNotFoundError)

        folder = tmp_path / ("folder-" + name)
        folder.mkdir()
        error = _expect_like_open(lambda: vm.save_workbook(str(folder)), str(folder), write)
        assert isinstance(error, IsADirectoryError) and folder.is_dir()

    # A folder no one may create files in (sysfs refuses root too).
    if os.path.isdir("/sys/kernel"):
        refused = "/sys/quarvid-test.xlsx"
        error = _expect_like_open(lambda: vm.save_workbook(refused), refused, write)
        assert isinstance(error, PermissionError) and error.errno == errno.EACCES
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder-x.ods", "folder-x.xlsx"]


def test_content_failures_stay_plain_oserror(tmp_path):
    for path, message in [
        (tmp_path / "book.xls", "unsupported file format: the file name must end in .xlsx, .xlsm or .ods"),
        (tmp_path / "text.xlsx", None),
    ]:
        pathlib.Path(path).write_bytes(b"not a zip archive")
        with pytest.raises(OSError) as info:
            quarvid.load_workbook(str(path))
        assert type(info.value) is OSError
        # No errno, but the file is named.
        assert info.value.errno is None and info.value.filename == str(path)
        if message:
            assert info.value.strerror == message
            assert str(info.value) == f"[Errno None] {message}: {str(path)!r}"


def test_a_path_with_nul_is_refused_before_any_file_is_touched(tmp_path):
    # The operating system would read "victim\0.xlsx" as "victim".
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    vm = quarvid.Vm()
    vm.set_cell(1, 1, 1)
    calls = {
        "load_workbook": lambda p: quarvid.load_workbook(p),
        "save_workbook": lambda p: vm.save_workbook(p),
        "open_stream": lambda p: quarvid.open_stream(p),
        "StreamReader": lambda p: quarvid.StreamReader(p),
        "create_stream": lambda p: quarvid.create_stream(p),
        "StreamWriter": lambda p: quarvid.StreamWriter(p),
    }
    with pytest.raises(ValueError) as theirs:
        open(str(victim) + "\x00.xlsx", "wb")
    for name, call in calls.items():
        for suffix in ("\x00.xlsx", "\x00.ods", "\x00"):
            with pytest.raises(ValueError) as ours:
                call(str(victim) + suffix)
            assert str(ours.value) == str(theirs.value) == "embedded null byte", name
    assert victim.read_bytes() == b"keep"
    assert [p.name for p in tmp_path.iterdir()] == ["victim"]


def test_every_call_that_takes_a_path_names_the_file(tmp_path):
    junk = tmp_path / "junk.xlsx"
    junk.write_bytes(b"not a zip archive")
    fifo = tmp_path / "pipe.xlsx"
    os.mkfifo(fifo)

    def stream_into_the_fifo():
        with quarvid.create_stream(str(fifo)) as writer:
            writer.append([1])

    def writer_into_the_fifo():
        writer = quarvid.StreamWriter(str(fifo))
        writer.append([1])
        writer.close()

    # A FIFO is refused without waiting for a writer, a device without
    # reading it for ever.
    zero = tmp_path / "zero.ods"
    zero.symlink_to("/dev/zero")
    calls = [
        (lambda: quarvid.load_workbook(str(fifo)), fifo, "cannot read a FIFO: only a regular file is read"),
        (lambda: quarvid.open_stream(str(fifo)), fifo, "cannot read a FIFO: only a regular file is read"),
        (lambda: quarvid.load_workbook(str(zero)), zero, "cannot read a character device: only a regular file is read"),
        (lambda: quarvid.load_workbook(str(junk)), junk, "Not a zip archive"),
        (lambda: quarvid.open_stream(str(junk)), junk, "Not a zip archive"),
        (lambda: quarvid.StreamReader(str(junk)), junk, "Not a zip archive"),
        (lambda: quarvid.Vm().save_workbook(str(fifo)), fifo, "cannot save over a FIFO: only a regular file is replaced"),
        (stream_into_the_fifo, fifo, "cannot save over a FIFO: only a regular file is replaced"),
        (writer_into_the_fifo, fifo, "cannot save over a FIFO: only a regular file is replaced"),
    ]
    for call, path, reason in calls:
        with pytest.raises(OSError) as info:
            call()
        assert type(info.value) is OSError and info.value.errno is None
        assert info.value.filename == str(path)
        assert info.value.strerror == reason
        assert str(info.value) == f"[Errno None] {reason}: {str(path)!r}"
