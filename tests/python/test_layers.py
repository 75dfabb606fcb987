"""The layers of the source tree: every #include "..." under src/ points to
its own folder or to a folder that src/layers.txt lets it use, every folder
of src/ is in that table, and only the binding includes Python.h. CMake
builds one library per folder from the same table, and no library needs a
symbol that only a library it may not use defines."""
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)


def read_layers(text):
    """folder -> set of folders it may include (None for every folder)."""
    layers = {}
    for line in text.splitlines():
        fields = line.split("#", 1)[0].split()
        if not fields:
            continue
        folder, uses = fields[0], fields[1:]
        assert folder not in layers, f"{folder} is listed twice"
        layers[folder] = None if uses == ["*"] else set(uses)
    return layers


LAYERS = read_layers((SRC / "layers.txt").read_text())


def folder_of(path, layers):
    """The longest listed folder that holds `path` (a path relative to src/), or None."""
    parts = pathlib.PurePosixPath(path).parts
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in layers:
            return candidate
    return None


def violations(files, layers):
    """Every forbidden include of `files` (relative path -> text), as text."""
    found = []
    for rel, text in sorted(files.items()):
        own_dir = str(pathlib.PurePosixPath(rel).parent)
        own = folder_of(rel, layers)
        if own is None or own != own_dir:
            found.append(f"{rel}: the folder {own_dir} is not in src/layers.txt")
            continue
        allowed = layers[own]
        for match in INCLUDE.finditer(text):
            bracket, name = match.groups()
            line = text.count("\n", 0, match.start()) + 1
            if name == "Python.h":
                if own != "binding":
                    found.append(f"{rel}:{line}: only src/binding/ includes Python.h")
                continue
            if bracket == "<":
                continue
            if "/" not in name:
                target = own  # beside the including file
            else:
                target = folder_of(name, layers)
                if target is None or target != str(pathlib.PurePosixPath(name).parent):
                    found.append(f"{rel}:{line}: \"{name}\" is in no folder of src/layers.txt")
                    continue
            if target != own and allowed is not None and target not in allowed:
                found.append(f"{rel}:{line}: {own} may not include {target} (\"{name}\")")
    return found


def source_files():
    return {str(p.relative_to(SRC)): p.read_text(encoding="utf-8")
            for p in SRC.rglob("*") if p.suffix in (".h", ".cpp")}


def test_every_include_follows_the_layer_table():
    assert violations(source_files(), LAYERS) == []


def test_every_listed_folder_names_only_listed_folders():
    for folder, uses in LAYERS.items():
        if uses is not None:
            assert uses <= LAYERS.keys(), f"{folder} names unknown folders {uses - LAYERS.keys()}"
            assert folder not in uses


def test_the_table_has_no_cycle():
    # A folder may include only folders listed before it.
    seen = set()
    for folder, uses in LAYERS.items():
        if uses is not None:
            assert uses <= seen, f"{folder} uses folders listed after it: {uses - seen}"
        seen.add(folder)


def test_the_check_catches_upward_sideways_and_unlisted_includes():
    layers = read_layers("types\nvm types\nformula vm types\nformula/functions formula vm types\n"
                         "reader vm types\nbinding *\n")
    files = {
        "types/value.h": '#include "types/other.h"\n#include <vector>\n',
        "vm/vm.h": '#include "types/value.h"\n#include "formula/eval.h"\n',
        "formula/eval.cpp": '#include "formula/eval.h"\n#include "formula/functions/registry.h"\n',
        "formula/functions/sum.cpp": '#include "formula/eval.h"\n#include "vm/vm.h"\n#include "reader/x.h"\n',
        "reader/r.cpp": '#include "r.h"\n#include "lib/thing.h"\n#include <Python.h>\n',
        "binding/module.cpp": '#include <Python.h>\n#include "reader/r.h"\n#include "formula/functions/a.h"\n',
        "writer/w.cpp": '#include "types/value.h"\n',
    }
    assert violations(files, layers) == [
        'formula/eval.cpp:2: formula may not include formula/functions ("formula/functions/registry.h")',
        'formula/functions/sum.cpp:3: formula/functions may not include reader ("reader/x.h")',
        'reader/r.cpp:2: "lib/thing.h" is in no folder of src/layers.txt',
        "reader/r.cpp:3: only src/binding/ includes Python.h",
        "vm/vm.h:2: vm may not include formula (\"formula/eval.h\")",
        "writer/w.cpp: the folder writer is not in src/layers.txt",
    ]


def build_dir():
    """The build tree the imported module comes from, when it is one."""
    try:
        import quarvid
    except ImportError:
        return None
    return pathlib.Path(quarvid.__file__).resolve().parents[1]


def archive_symbols(path):
    """(defined, undefined) global symbols of a static library."""
    out = subprocess.run(["nm", "-g", str(path)], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "U":
            undefined.add(fields[1])
        elif len(fields) == 3 and fields[1] not in ("U", "w", "v"):
            defined.add(fields[2])
    return defined, undefined


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
def test_every_library_links_only_to_the_layers_below_it():
    # What the include check sees in the text, the libraries show in their
    # symbols: a layer's library needs nothing that only a folder it may not
    # use defines.
    root = build_dir()
    libraries = {folder: root / f"libquarvid_{pathlib.PurePosixPath(folder).name}.a"
                 for folder in LAYERS if folder != "binding"} if root else {}
    present = {folder: lib for folder, lib in libraries.items() if lib.exists()}
    if not present:
        pytest.skip("the module was not imported from a build tree with the layer libraries")
    symbols = {folder: archive_symbols(lib) for folder, lib in present.items()}
    owner = {}
    for folder, (defined, _) in symbols.items():
        for name in defined:
            owner.setdefault(name, set()).add(folder)
    found = []
    for folder, (defined, undefined) in sorted(symbols.items()):
        allowed = {folder} | LAYERS[folder]
        for name in sorted(undefined - defined):
            owners = owner.get(name)
            if owners and not owners & allowed:
                found.append(f"{folder} needs {name} from {', '.join(sorted(owners))}")
    assert found == []


def test_no_library_hash_table_in_the_sources():
    # That table is not exception-safe: a failed allocation while it grows
    # leaves it broken, so an edit could not give its strong guarantee.
    # FlatMap / FlatSet (types/flat_map.h) take its place.
    banned = re.compile(r"absl/container/(flat|node)_hash|absl::(flat|node)_hash_(map|set)")
    found = [f"{rel}:{text.count(chr(10), 0, m.start()) + 1}: {m.group(0)}"
             for rel, text in sorted(source_files().items()) for m in banned.finditer(text)]
    assert found == []
