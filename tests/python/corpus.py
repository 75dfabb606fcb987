"""Where the tests find the shared corpus of application-written workbooks.

The corpus lives beside the repository, or beside the parent folder of a
worktree; tests that need it skip when it is absent."""
import pathlib


def corpus_dir():
    root = pathlib.Path(__file__).resolve().parents[2]
    for base in (root, root.parent, root.parent.parent):
        candidate = base / ".." / "shared" / "corpus" / "excel-authored"
        if candidate.is_dir():
            return candidate.resolve()
    return None


CORPUS = corpus_dir()


def corpus_files():
    """The workbooks of the corpus, sorted by name (empty when it is absent)."""
    if CORPUS is None:
        return []
    return sorted(p for p in CORPUS.iterdir() if p.suffix.lower() in (".xlsx", ".xlsm"))
