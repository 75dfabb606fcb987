"""Failures that come from the operating system raise the OSError subclass
CPython's own file functions raise, with errno, strerror and filename set;
failures of the file's content stay plain OSError without an errno, and name
the file too."""
import errno
import json
import os
import pathlib
import pwd
import shutil
import stat
import tempfile
import traceback
import warnings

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


# ---- a save over a file its user may not write ---------------------------------------------

def _as_ordinary_user(scenario, folder):
    """Runs scenario(folder) as a user without root's privileges and returns
    what it returns (JSON data): in this process when it has none, else in a
    forked child that takes the ids of the user "nobody", to whom the folder
    is given. Skips when no such user can be had."""
    if os.geteuid() != 0:
        return scenario(folder)
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("runs as root, and there is no user 'nobody' to run the save as")
    os.chown(folder, nobody.pw_uid, nobody.pw_gid)
    read, write = os.pipe()
    with warnings.catch_warnings():
        # Other threads may run (a stopped call's freeing): the child only
        # saves files and ends, and takes no lock they could hold.
        warnings.simplefilter("ignore", DeprecationWarning)
        pid = os.fork()
    if pid == 0:  # pragma: no cover - the child reports through the pipe
        try:
            os.close(read)
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)
            if not os.access(folder, os.W_OK | os.X_OK):
                out = {"skip": f"user 'nobody' cannot reach {folder}"}
            else:
                out = {"result": scenario(folder)}
        except BaseException:  # noqa: BLE001 - whatever it is, the parent reports it
            out = {"error": traceback.format_exc()}
        with os.fdopen(write, "w") as fh:
            fh.write(json.dumps(out))
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as fh:
        data = fh.read()
    os.waitpid(pid, 0)
    out = json.loads(data)
    if "skip" in out:
        pytest.skip(out["skip"])
    assert "error" not in out, out.get("error")
    return out["result"]


@pytest.fixture
def shared_folder():
    """A new folder under the temporary directory (which any user can reach,
    unlike pytest's own), removed afterwards."""
    folder = tempfile.mkdtemp(prefix="quarvid-perm-")
    yield folder
    for root, dirs, _ in os.walk(folder):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    shutil.rmtree(folder)


def _refusal(call):
    try:
        call()
    except OSError as e:
        return [type(e).__name__, e.errno, e.strerror, e.filename, str(e)]
    return None


def _file_state(path):
    st = os.lstat(path)
    return [stat.S_IMODE(st.st_mode), stat.S_ISLNK(st.st_mode), pathlib.Path(path).read_bytes().hex()]


def _saves_over_files_it_may_not_write(folder):
    """What saves by this (unprivileged) user do to files of mode 0444, and
    to a file of its own that it may write."""
    vm = quarvid.Vm()
    vm.set_cell(1, 1, "new contents")
    old = quarvid.Vm()
    old.set_cell(1, 1, "old contents")
    out = {}
    for name in ("book.xlsx", "book.ods", "stream.xlsx"):
        path = os.path.join(folder, name)
        old.save_workbook(path)
        os.chmod(path, 0o444)
    os.symlink("book.xlsx", os.path.join(folder, "link.xlsx"))
    before = {name: _file_state(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}

    def stream(path):
        with quarvid.create_stream(path) as writer:
            writer.append(["new contents"])

    loaded = quarvid.load_workbook(os.path.join(folder, "book.xlsx"))
    for label, call, name in [
        ("save", vm.save_workbook, "book.xlsx"),
        ("save ods", vm.save_workbook, "book.ods"),
        ("save through a link", vm.save_workbook, "link.xlsx"),
        ("save over its own source", loaded.save_workbook, "book.xlsx"),
        ("stream", stream, "stream.xlsx"),
    ]:
        path = os.path.join(folder, name)
        out[label] = {"ours": _refusal(lambda: call(path)), "open": _refusal(lambda: open(path, "wb"))}
    out["untouched"] = before == {name: _file_state(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}

    # Its own file with write permission: saved as ever, keeping its mode.
    own = os.path.join(folder, "own.xlsx")
    old.save_workbook(own)
    os.chmod(own, 0o640)
    vm.save_workbook(own)
    out["own"] = [stat.S_IMODE(os.stat(own).st_mode), quarvid.load_workbook(own).get_cell(1, 1)]

    # A file it may write in a folder it may not write in: the temporary
    # file cannot be made beside it.
    locked = os.path.join(folder, "locked")
    os.mkdir(locked)
    inside = os.path.join(locked, "book.xlsx")
    old.save_workbook(inside)
    os.chmod(inside, 0o666)
    os.chmod(locked, 0o555)
    kept = _file_state(inside)
    out["locked folder"] = {"ours": _refusal(lambda: vm.save_workbook(inside)), "kept": _file_state(inside) == kept,
                            "names": os.listdir(locked)}
    return out


def test_a_save_over_a_file_its_user_may_not_write_is_refused(shared_folder):
    out = _as_ordinary_user(_saves_over_files_it_may_not_write, shared_folder)
    for label in ("save", "save ods", "save through a link", "save over its own source", "stream"):
        ours, theirs = out[label]["ours"], out[label]["open"]
        # Refused as open(path, "wb") refuses it: PermissionError, EACCES, the path asked for.
        assert ours is not None, f"{label}: the read-only file was replaced"
        assert ours == theirs, label
        assert ours[:2] == ["PermissionError", errno.EACCES], label
    # Before anything was written: the files, their modes and the link as they were, nothing beside them.
    assert out["untouched"]
    assert out["own"] == [0o640, "new contents"]
    # The folder's refusal comes with the temporary file, the file as it was.
    locked = out["locked folder"]
    assert locked["ours"][:2] == ["PermissionError", errno.EACCES]
    assert locked["ours"][3] == os.path.join(shared_folder, "locked", "book.xlsx")
    assert locked["kept"] and locked["names"] == ["book.xlsx"]


@pytest.mark.skipif(os.geteuid() != 0, reason="only root may write a file of mode 0444")
def test_root_saves_over_a_read_only_file_keeping_its_mode(tmp_path):
    path = tmp_path / "book.xlsx"
    old = quarvid.Vm()
    old.set_cell(1, 1, "old contents")
    old.save_workbook(str(path))
    path.chmod(0o444)
    vm = quarvid.Vm()
    vm.set_cell(1, 1, "new contents")
    vm.save_workbook(str(path))
    assert stat.S_IMODE(path.stat().st_mode) == 0o444
    assert quarvid.load_workbook(str(path)).get_cell(1, 1) == "new contents"
