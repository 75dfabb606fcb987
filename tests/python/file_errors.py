"""What a workbook file that cannot be read or written raises: an OSError
that names the file (`filename`) and carries the reason as `strerror`; str()
adds the errno (None when the operating system gave none) and the name, as
CPython's own OSError(errno, strerror, filename) does."""
import contextlib
import re

import pytest


@contextlib.contextmanager
def raises_file_error(pattern, filename=None):
    """Like pytest.raises(OSError, match=pattern), matched against the reason
    alone; `filename`, when given, must be the file the error names."""
    with pytest.raises(OSError) as info:
        yield info
    reason = info.value.strerror
    assert reason is not None and re.search(pattern, reason), (pattern, str(info.value))
    assert info.value.filename is not None, str(info.value)
    if filename is not None:
        assert info.value.filename == str(filename)
