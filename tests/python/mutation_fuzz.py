"""Mutation fuzzing of workbook packages: the mutants and the process that runs them.

A mutant is a package of the shared corpus (or that package saved as .ods by
our own writer) changed by one to three mutations: byte flips, truncations and
splices of the ZIP itself, or edits inside one part (bytes flipped, elements
deleted, duplicated, swapped or nested deep, attributes and texts replaced by
huge numbers, bad references, bad UTF-8, entities, a DTD; parts removed,
renamed or re-encoded, relationships and content types pointed elsewhere).
Mutant `i` of seed `s` is a pure function of (s, i, the corpus), so any
finding is reproduced from those two numbers alone.

Each mutant runs in a child forked from a worker that has imported quarvid,
under an address-space limit and a time limit: its first sheet is streamed,
it is loaded, read (every sheet's values and structures), recalculated sheet
by sheet, edited (rows and columns inserted and deleted, a range moved, the
sheet copied and renamed: every other mutant), saved as .xlsx (and as .ods for every fourth), every XML part the
writer made or changed is parsed by expat, and the saved file is loaded
again. The child reports the step that failed and the exception; the worker
adds what the child's death or peak memory says. A finding that shows a
fault being mended elsewhere is reported as "known" (KNOWN below).

    python tests/python/mutation_fuzz.py --count 20000 --jobs 4     # a campaign
    python tests/python/mutation_fuzz.py --seed 1 --index 17 --keep /tmp/x   # one mutant, in process
"""
import argparse
import faulthandler
import gc
import io
import json
import os
import pathlib
import random
import re
import resource
import select
import signal
import sys
import tempfile
import time
import zipfile
import zlib

from corpus import corpus_files

DEFAULT_SEED = 20261214
MEMORY_LIMIT = 2 << 30          # address space of one mutant's child
MUTANT_TIMEOUT = 60.0           # seconds for one mutant, all steps
# A child whose resident peak grows by more than this over the worker's was
# made to hold far more than a small package can justify.
PEAK_GROWTH_LIMIT = 768 << 20

# The exceptions each step may end in. A MemoryError without a message is an
# allocation that failed under the limit, not a size check: it is a finding.
ALLOWED = {
    "stream": ("OSError", "MemoryError"),
    "load": ("OSError", "ValueError", "MemoryError"),   # ValueError: "Workbook has no sheets"
    "read": ("ValueError", "MemoryError"),
    "recalc": ("RuntimeError", "MemoryError"),
    "edit": ("ValueError", "MemoryError"),
    "save": ("OSError", "ValueError", "MemoryError"),
    "well-formed": (),          # every XML part the writer made or changed parses
    "reload": (),               # a file we saved must load again
}




# ---- values put into attributes and texts ---------------------------------

NUMBERS = ["0", "-1", "-2147483649", "2147483648", "4294967295", "4294967296", "18446744073709551616",
           "99999999999999999999999999", "1e308", "-1e308", "1e-320", "NaN", "inf", "-0", "1.5", "0x10",
           "", " ", "1048576", "1048577", "16384", "16385", "65535", "3.4e38", "007", "+5"]
REFS = ["XFE1", "A0", "A1048577", "LRJDPJG1", "A1:XFD1048576", "$A$1", "ZZZZZZZ999999999", "1A",
        "A-1", "A1:A0", "B2:A1", "A:A", "1:1", "A1 B2", "A1:B2 C3:D4", "XFD1048576", "A4294967296",
        "Sheet1!A1", "#REF!", "A1:XFD1", "A1:A1048576", "", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA1"]
FORMULAS = ["SUM(A1:XFD1048576)", "A1", "1/0", "SUM(A:A)", "INDIRECT(\"A\"&ROW())", "OFFSET(A1,1048575,16383)",
            "REPT(\"a\",32767)&REPT(\"b\",32767)", "Sheet9!A1", "'no such'!A1", "A1:B2", "{1,2;3}",
            "SUM(" * 300 + "1" + ")" * 300, "(" * 5000 + "1" + ")" * 5000, "-" * 5000 + "1",
            "MMULT(A1:C3,A1:C3)", "INDEX(A:A,1048576)", "SUMPRODUCT(A1:A1048576)", "LEN(", "@@", "A1#",
            "TEXTJOIN(\",\",TRUE,A1:XFD1048576)", "SEQUENCE(1048576,16384)", "_xlfn.LAMBDA(x,x)(1)",
            "1e308*10", "ROW(A1048577)", "INDEX(A1:B2,0,0)", "A1:A3+B1:B2", "SUM(Table1[#All])"]
TEXTS = ["&amp;", "&#0;", "&#xD800;", "&undefined;", "&#1114112;", "&#x10FFFF;", "&lt;&gt;", "]]>",
         "x" * 40000, "\u202e\ufeff\u0000", "_x0000_", "_xD800_", "_x", "<![CDATA[a]]>", "&#9;&#10;&#13;"]
BAD_BYTES = [b"\xff\xfe", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\x80", b"\x00", b"\x80\x80\x80",
             b"\xef\xbf\xbe", b"\x1b"]


# A mutation grows a part to about this size at most, and a part already
# larger is not edited again: the readers' limits are not the subject here,
# and the mutants stay quick to make.
GROWTH_CAP = 2 << 20


# ---- a light view of the elements of a part ------------------------------

TAG = re.compile(rb"<(/?)([A-Za-z_][\w.:-]*)((?:[^>\"']|\"[^\"]*\"|'[^']*')*?)(/?)>")
ATTR = re.compile(rb"([A-Za-z_][\w.:-]*)\s*=\s*(\"[^\"]*\"|'[^']*')")


def elements(data):
    """(start, end) byte spans of the elements of a part, from its tags; broken nesting is skipped."""
    spans, stack = [], []
    for m in TAG.finditer(data):
        closing, name, _, empty = m.group(1), m.group(2), m.group(3), m.group(4)
        if closing:
            while stack and stack[-1][0] != name:
                stack.pop()
            if stack:
                _, start = stack.pop()
                spans.append((start, m.end()))
        elif empty:
            spans.append((m.start(), m.end()))
        else:
            stack.append((name, m.start()))
    return spans


def siblings_after(data, span, spans):
    """The element that starts right after `span` ends (ignoring white space), or None."""
    rest = data[span[1]:]
    skip = len(rest) - len(rest.lstrip())
    for s in spans:
        if s[0] == span[1] + skip:
            return s
    return None


# ---- part mutations (bytes of one part in, bytes out) ---------------------

def m_part_flip(rng, data):
    # Mostly the low seven bits, so that most mutants stay UTF-8 and reach the parsers.
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        if data:
            data[rng.randrange(len(data))] ^= 1 << (rng.randrange(8) if rng.random() < 0.2 else rng.randrange(7))
    return bytes(data)


def m_part_truncate(rng, data):
    return data[: rng.randrange(len(data) + 1)]


def m_delete(rng, data):
    spans = elements(data)
    if not spans:
        return data
    s, e = rng.choice(spans)
    return data[:s] + data[e:]


def m_duplicate(rng, data):
    spans = elements(data)
    if not spans:
        return data
    s, e = rng.choice(spans)
    times = min(rng.choice([1, 1, 2, 50, 2000]), max(1, GROWTH_CAP // (e - s)))
    return data[:e] + data[s:e] * times + data[e:]


def m_swap(rng, data):
    spans = elements(data)
    rng.shuffle(spans)
    for span in spans[:50]:
        other = siblings_after(data, span, spans)
        if other:
            (s1, e1), (s2, e2) = span, other
            return data[:s1] + data[s2:e2] + data[e1:s2] + data[s1:e1] + data[e2:]
    return data


def m_nest(rng, data):
    """An element wrapped in itself many times, or a deep run of empty wrappers inside it."""
    spans = [sp for sp in elements(data) if not data[sp[0]:sp[1]].endswith(b"/>")]
    if not spans:
        return data
    s, e = rng.choice(spans)
    name = TAG.match(data, s).group(2)
    open_tag = data[s:TAG.match(data, s).end()]
    wrap = rng.random() < 0.5
    depth = min(rng.choice([100, 5000, 200000]), GROWTH_CAP // (len(open_tag) + len(name) + 3 if wrap else 7))
    if wrap:
        return data[:s] + open_tag * depth + data[s:e] + (b"</" + name + b">") * depth + data[e:]
    inner = TAG.match(data, s).end()
    return data[:inner] + b"<x>" * depth + b"</x>" * depth + data[inner:]


def _replace_attr(rng, data, values):
    attrs = list(ATTR.finditer(data))
    if not attrs:
        return data
    m = rng.choice(attrs)
    value = rng.choice(values)
    value = value if isinstance(value, bytes) else value.encode("utf-8", "surrogatepass")
    return data[: m.start(2)] + b'"' + value.replace(b'"', b"&quot;") + b'"' + data[m.end(2):]


def m_attr_number(rng, data):
    return _replace_attr(rng, data, NUMBERS)


def m_attr_ref(rng, data):
    # Prefer the attributes that hold references.
    refs = [m for m in ATTR.finditer(data) if m.group(1) in (b"r", b"ref", b"sqref", b"spans", b"topLeftCell")]
    if refs and rng.random() < 0.8:
        m = rng.choice(refs)
        value = rng.choice(REFS).encode()
        return data[: m.start(2)] + b'"' + value + b'"' + data[m.end(2):]
    return _replace_attr(rng, data, REFS)


def m_attr_text(rng, data):
    return _replace_attr(rng, data, TEXTS + BAD_BYTES)


def m_text(rng, data):
    """The text of an element (a value, a formula, a string) replaced."""
    texts = [m for m in re.finditer(rb">([^<]+)<", data)]
    if not texts:
        return data
    m = rng.choice(texts)
    pool = rng.choice([NUMBERS, FORMULAS, TEXTS, BAD_BYTES])
    value = rng.choice(pool)
    if isinstance(value, str):
        value = value.replace("&", "&amp;").replace("<", "&lt;") if pool is FORMULAS else value
        value = value.encode("utf-8", "surrogatepass")
    return data[: m.start(1)] + value + data[m.end(1):]


def m_formula(rng, data):
    """A formula element added to a cell or its text replaced; sheets carry <f>, spreadsheets table:formula."""
    text = rng.choice(FORMULAS).replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;").encode()
    fs = list(re.finditer(rb"<f\b[^>]*>([^<]*)</f>", data))
    if fs:
        m = rng.choice(fs)
        return data[: m.start(1)] + text + data[m.end(1):]
    cells = list(re.finditer(rb"<c\b([^>]*?)(/?)>", data))
    if cells:
        m = rng.choice(cells)
        attrs = re.sub(rb'\st="[^"]*"', b"", m.group(1))
        if m.group(2):
            return data[: m.start()] + b"<c" + attrs + b"><f>" + text + b"</f></c>" + data[m.end():]
        return data[: m.start()] + b"<c" + attrs + b"><f>" + text + b"</f>" + data[m.end():]
    cells = list(re.finditer(rb"<table:table-cell\b", data))
    if cells:
        m = rng.choice(cells)
        return data[: m.end()] + b' table:formula="of:=' + text + b'"' + data[m.end():]
    return data


def m_shared_formula(rng, data):
    """A shared or array formula over a range from REFS on one cell, and followers that share it on others."""
    cells = list(re.finditer(rb"<c\b([^>]*?)(/?)>", data))
    if not cells:
        return data
    kind = rng.choice([b"shared", b"array"])
    si = rng.choice([b"0", b"1", b"4294967295", b"-1"])
    ref = rng.choice(REFS).encode()
    text = rng.choice(FORMULAS).replace("&", "&amp;").replace("<", "&lt;").encode()
    picks = sorted(rng.sample(range(len(cells)), min(len(cells), rng.randint(1, 4))), reverse=True)
    for n, i in enumerate(picks):
        m = cells[i]
        attrs = re.sub(rb'\st="[^"]*"', b"", m.group(1))
        if n == len(picks) - 1:
            f = b'<f t="%s" ref="%s" si="%s">%s</f>' % (kind, ref, si, text)
        else:
            f = b'<f t="shared" si="%s"/>' % si
        tail = b"</c>" if m.group(2) else b""
        data = data[: m.start()] + b"<c" + attrs + b">" + f + tail + data[m.end():]
    return data


DTD_BOMB = (b'<!DOCTYPE r [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">'
            + b"".join(b'<!ENTITY %c "%s">' % (ord("b") + i, (b"&%c;" % (ord("a") + i)) * 16) for i in range(9))
            + b']>')
DTD_EXTERNAL = b'<!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]>'


def m_dtd(rng, data):
    """A document type declaration (entity expansion, an external entity) before the root element."""
    decl = rng.choice([DTD_BOMB, DTD_EXTERNAL, b"<!DOCTYPE r>"])
    root = re.search(rb"<[A-Za-z_]", data)
    pos = root.start() if root else 0
    out = data[:pos] + decl + data[pos:]
    texts = list(re.finditer(rb">([^<]+)<", out))
    if texts and rng.random() < 0.7:
        m = rng.choice(texts)
        out = out[: m.start(1)] + rng.choice([b"&j;", b"&x;", b"&a;"]) + out[m.end(1):]
    return out


def m_encoding(rng, data):
    """The part in another encoding, or a declaration that claims one."""
    choice = rng.randrange(4)
    if choice == 0:
        return b"\xef\xbb\xbf" + data
    if choice == 1:
        try:
            return data.decode("utf-8").encode("utf-16")
        except UnicodeDecodeError:
            return data
    if choice == 2:
        return re.sub(rb'encoding="[^"]*"', b'encoding="ISO-8859-1"', data, count=1)
    return re.sub(rb'encoding="[^"]*"', b'encoding="EBCDIC"', data, count=1)


def m_insert_bytes(rng, data):
    pos = rng.randrange(len(data) + 1)
    return data[:pos] + rng.choice(BAD_BYTES) + data[pos:]


PART_MUTATIONS = [m_part_flip, m_part_truncate, m_delete, m_delete, m_duplicate, m_swap, m_nest, m_attr_number,
                  m_attr_ref, m_attr_ref, m_attr_text, m_text, m_text, m_formula, m_formula, m_shared_formula, m_dtd,
                  m_encoding, m_insert_bytes]


# ---- package mutations (the whole archive) --------------------------------

def read_package(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return [(i.filename, z.read(i)) for i in z.infolist()]


def write_package(entries, stored=False):
    out = io.BytesIO()
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    return out.getvalue()


def pick_part(rng, entries):
    """An index into entries, mostly an XML part that the readers parse."""
    xml = [i for i, (n, _) in enumerate(entries) if n.endswith((".xml", ".rels"))]
    key = [i for i in xml if re.search(r"(workbook|sheet\d*|sharedStrings|styles|table\d*|content|"
                                       r"Content_Types|manifest|\.rels)", entries[i][0])]
    pool = key if key and rng.random() < 0.85 else (xml or list(range(len(entries))))
    return rng.choice(pool) if pool else None


def m_zip_flip(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 16)):
        data[rng.randrange(len(data))] = rng.randrange(256)
    return bytes(data)


def m_zip_truncate(rng, data):
    return data[: rng.randrange(len(data))]


def m_zip_splice(rng, data):
    a, b = sorted(rng.randrange(len(data)) for _ in range(2))
    if rng.random() < 0.5:
        return data[:a] + data[b:]
    return data[:b] + data[a:b] + data[b:]


def m_parts(rng, data):
    """Edits inside one or two parts, the package written again."""
    entries = read_package(data)
    for _ in range(rng.choice([1, 1, 1, 2])):
        i = pick_part(rng, entries)
        if i is None:
            break
        name, body = entries[i]
        if len(body) < 2 * GROWTH_CAP:
            entries[i] = (name, rng.choice(PART_MUTATIONS)(rng, body))
    return write_package(entries, stored=rng.random() < 0.1)


def m_package(rng, data):
    """Parts removed, renamed, doubled; relationships and content types pointed elsewhere."""
    entries = read_package(data)
    names = [n for n, _ in entries]
    op = rng.randrange(7)
    i = pick_part(rng, entries)
    if i is None:
        return data
    name, body = entries[i]
    if op == 0:
        del entries[i]
    elif op == 1:
        entries[i] = (rng.choice(["xl/" + name.rsplit("/", 1)[-1].upper(), name + "x", name.replace("/", "//"),
                                  "../" + name, "/" + name, name.replace(".xml", ".bin")]), body)
    elif op == 2:
        entries.insert(i + 1, (name, m_delete(rng, body)))
    elif op == 3:
        repoint(rng, entries, lambda n: n.endswith(".rels"), rb'Target="([^"]*)"', RELATIONSHIP_TARGETS)
    elif op == 4:
        repoint(rng, entries, lambda n: n in ("[Content_Types].xml", "META-INF/manifest.xml"),
                rb'(?:ContentType|manifest:media-type)="([^"]*)"', CONTENT_TYPES)
    elif op == 5:
        entries.insert(rng.randrange(len(entries) + 1), (rng.choice(names), b"<x/>"))
    else:
        repoint(rng, entries, lambda n: n.endswith(".rels"), rb'Id="([^"]*)"', [b"", b"rId1", b"rId2", b"x" * 5000])
    return write_package(entries)


RELATIONSHIP_TARGETS = [b"missing.xml", b"/xl/../../outside.xml", b"sharedStrings.xml", b"styles.xml", b"workbook.xml",
                        b"/xl/workbook.xml", b"", b"worksheets/sheet1.xml", b"http://example.invalid/x",
                        b"C:\\x.xml", b"a%00b.xml", b"\x00"]
CONTENT_TYPES = [b"text/plain", b"", b"application/vnd.ms-excel.sheet.macroEnabled.main+xml",
                 b"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml",
                 b"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml",
                 b"application/vnd.oasis.opendocument.spreadsheet"]


def repoint(rng, entries, which, pattern, values):
    """One value matched by `pattern` in one of the parts `which` selects, replaced by one of `values`."""
    parts = [j for j, (n, _) in enumerate(entries) if which(n)]
    if not parts:
        return
    j = rng.choice(parts)
    name, text = entries[j]
    found = list(re.finditer(pattern, text))
    if found:
        m = rng.choice(found)
        entries[j] = (name, text[: m.start(1)] + rng.choice(values) + text[m.end(1):])


PACKAGE_MUTATIONS = [(m_zip_flip, 1), (m_zip_truncate, 1), (m_zip_splice, 1), (m_parts, 10), (m_package, 3)]


def mutate(rng, data):
    mutations, weights = zip(*PACKAGE_MUTATIONS)
    applied = []
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        fn = rng.choices(mutations, weights)[0]
        try:
            data = fn(rng, data)
        except Exception:  # noqa: BLE001
            # An earlier byte mutation left no archive that zipfile can edit: keep what there is.
            pass
        applied.append(fn.__name__)
        if not data:
            break
    return data, applied


# ---- mutants ---------------------------------------------------------------

class Bases:
    """The packages mutants start from: each corpus file, and some saved as .ods by our own writer."""

    def __init__(self, files):
        self.files = files
        self._ods = {}

    def pick(self, rng):
        path = rng.choice(self.files)
        if rng.random() < 0.2:
            return path.stem + ".ods", self.ods(path)
        return path.name, path.read_bytes()

    def ods(self, path):
        if path not in self._ods:
            import quarvid
            with tempfile.TemporaryDirectory(prefix="quarvid-fuzz-") as tmp:
                target = os.path.join(tmp, path.stem + ".ods")
                quarvid.load_workbook(str(path)).save_workbook(target)
                self._ods[path] = pathlib.Path(target).read_bytes()
        return self._ods[path]


def make_mutant(bases, seed, index):
    """(base name, suffix, bytes, mutations applied) of mutant `index` of `seed`."""
    rng = random.Random(f"{seed}:{index}")
    base, data = bases.pick(rng)
    data, applied = mutate(rng, data)
    suffix = pathlib.Path(base).suffix
    return base, suffix, data, applied


# ---- faults known and being mended elsewhere -------------------------------

# What a finding is when the mutant shows a fault that is being mended apart
# from this test: (label, predicate over the result and the mutant's bytes).
KNOWN = []


def known_fault(result, data):
    for label, applies in KNOWN:
        if applies(result, data):
            return label
    return None


# ---- running one mutant ----------------------------------------------------

def read_everything(vm):
    for name in vm.sheet_names():
        vm.get_sheet(name)
        vm.calculate_dimension(name)
        vm.max_row(name)
        vm.max_column(name)
        vm.merged_cells(name)
        vm.tables(name)
        vm.data_validations(name)
        vm.autofilter(name)
        vm.hidden_rows(name)
        vm.hidden_columns(name)
        vm.sheet_state(name)
    vm.defined_names()
    vm.active_sheet()


def stream_rows(quarvid, path):
    with quarvid.StreamReader(path, include_row_numbers=True) as rows:
        for _ in rows:
            pass


class MalformedOutput(Exception):
    pass


def xml_error(data):
    """Why `data` is not well-formed XML, or None when it is."""
    import xml.parsers.expat
    try:
        # With namespaces: an unbound or undeclared prefix is malformed too. The
        # separator is a character no XML text holds, so no namespace name clashes with it.
        xml.parsers.expat.ParserCreate(namespace_separator="\x01").Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        return str(e)
    except LookupError as e:  # an encoding declaration names no encoding there is
        return str(e)
    return None


def stored_data(path, name):
    """The data of entry `name` as the package stores it, not inflated."""
    data = pathlib.Path(path).read_bytes()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        info = z.getinfo(name)
    at = info.header_offset
    start = at + 30 + int.from_bytes(data[at + 26:at + 28], "little") + int.from_bytes(data[at + 28:at + 30], "little")
    return data[start:start + info.compress_size]


def local_versions(data, name):
    """Every content of entry `name` that a local header in `data` leads to: what a reader finds
    in an archive too broken for zipfile (a spliced or flipped directory)."""
    out = []
    encoded = name.encode()
    for m in re.finditer(rb"PK\x03\x04", data):
        header = data[m.start(): m.start() + 30]
        if len(header) < 30:
            break
        method, name_len, extra_len = (int.from_bytes(header[8:10], "little"), int.from_bytes(header[26:28], "little"),
                                       int.from_bytes(header[28:30], "little"))
        if data[m.start() + 30: m.start() + 30 + name_len] != encoded:
            continue
        body = data[m.start() + 30 + name_len + extra_len:]
        try:
            out.append(zlib.decompressobj(-15).decompress(body) if method == 8
                       else body[:int.from_bytes(header[18:22], "little")])
        except zlib.error:
            pass
    return out


def check_written_xml(source, target):
    """Every XML part of the saved package that is not a byte-for-byte copy of the source's is well-formed.

    A part copied unchanged was never read, and is carried over as it came;
    a part the writer made or patched must be legal XML, whatever the source
    held. A part whose data does not read back (a bad checksum, data that does
    not inflate) must be the source's stored data, copied as it was."""
    kept = {}
    try:
        with zipfile.ZipFile(source) as z:
            for info in z.infolist():
                try:
                    kept[info.filename] = z.read(info)
                except Exception:  # noqa: BLE001 - a damaged entry is compared as stored
                    pass
    except Exception:  # noqa: BLE001 - a source zipfile cannot read compares with nothing
        pass
    with zipfile.ZipFile(target) as z:
        for info in z.infolist():
            if not info.filename.endswith((".xml", ".rels")):
                continue
            try:
                data = z.read(info)
            except (zipfile.BadZipFile, zlib.error) as e:
                # Found in the source file as it is: copied, never rewritten
                # (the source's directory may be past what zipfile reads).
                if stored_data(target, info.filename) in pathlib.Path(source).read_bytes():
                    continue
                raise MalformedOutput(f"{info.filename}: does not read back ({e}) and is not the source's stored data")
            if kept.get(info.filename) == data:
                continue
            error = xml_error(data)
            if error and data in local_versions(pathlib.Path(source).read_bytes(), info.filename):
                continue  # a copy of the source's part, which zipfile could not read there
            if error:
                raise MalformedOutput(f"{info.filename}: {error}")


def edit_everything(vm):
    """Structural edits over whatever the load made of the file: every index a loaded record holds moves.

    An edit refused cleanly does not stop the ones after it."""
    first = vm.sheet_names()[0]
    edits = [
        lambda: vm.insert_rows(2, 3, sheet=first),
        lambda: vm.delete_cols(1, sheet=first),
        lambda: vm.insert_cols(3, 2, sheet=first),
        lambda: vm.delete_rows(1, 2, sheet=first),
        lambda: vm.move_range("A1:C3", rows=2, cols=1, sheet=first),
        lambda: vm.copy_sheet(first, "fuzz copy"),
        lambda: vm.rename_sheet(first, "fuzz renamed"),
        lambda: vm.set_cell(1, 1, "edited"),
        lambda: vm.recalculate(),
    ]
    for edit in edits:
        try:
            edit()
        except (ValueError, MemoryError) as e:
            if classify("edit", e) != "clean":
                raise


def exercise(path, workdir, also_ods, edit=False):
    """Streams, loads, reads, recalculates, saves and reloads one file.

    Returns (step, exception) of the first failure, or (None, None). The
    streaming reader is a road of its own: a clean refusal there still lets
    the loader try the file."""
    import quarvid
    step = "stream"
    try:
        stream_rows(quarvid, path)
    except BaseException as e:  # noqa: BLE001 - the report says what it was
        if classify(step, e) != "clean":
            return step, e
    step = "load"
    try:
        vm = quarvid.load_workbook(path)
        step = "read"
        read_everything(vm)
        step = "recalc"
        for name in vm.sheet_names():
            vm.set_sheet(name)
            vm.recalculate()
        if edit:
            step = "edit"
            edit_everything(vm)
        targets = [os.path.join(workdir, "out.xlsx")] + ([os.path.join(workdir, "out.ods")] if also_ods else [])
        for target in targets:
            step = "save"
            vm.save_workbook(target)
            step = "well-formed"
            check_written_xml(path, target)
            step = "reload"
            back = quarvid.load_workbook(target)
            read_everything(back)
    except BaseException as e:  # noqa: BLE001 - the report says what it was
        return step, e
    return None, None


def classify(step, exc):
    """'ok', 'clean' or the finding's kind for a step's exception."""
    if exc is None:
        return "ok"
    name = type(exc).__name__
    if name == "MemoryError" and not str(exc):
        return "allocation failure"
    if name in ALLOWED[step]:
        return "clean"
    return "unexpected exception"


def _memory_status(field):
    """A size from /proc/self/status ("VmRSS", "VmHWM") in bytes, 0 when absent."""
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def run_in_child(work, workdir, timeout, peak_limit=PEAK_GROWTH_LIMIT):
    """Runs work() -> (step, exception) in a forked child; returns a result dict."""
    read_fd, write_fd = os.pipe()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:  # the child
        try:
            # Garbage the parent left (a test process holds plenty) is never
            # collected here: a collection set off while the work runs would
            # free hundreds of megabytes the child started with and hide the
            # work's own growth from the measures below.
            gc.freeze()
            os.close(read_fd)
            faulthandler.disable()  # a death is reported by the parent, not dumped on the test's stderr
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            errors = os.open(os.path.join(workdir, "stderr"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
            os.dup2(errors, 2)
            resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
            # The child's peak is measured from its own resident size as it starts, not
            # from this process's: a fork does not bring the parent's file-backed pages
            # in, so the parent's size can exceed the child's by hundreds of megabytes.
            start_resident, start_anon = _memory_status("VmRSS"), _memory_status("RssAnon")
            step, exc = work()
            # The child's own high-water mark as it ends, and how much its
            # anonymous memory grew, beside the peak the kernel hands the
            # parent: on a busy machine the resident peak has been seen to
            # miss a block the child still held (file-backed pages the child
            # started with can be dropped meanwhile), and anonymous memory,
            # with no swap, cannot be.
            report = {"start": start_resident, "own_peak": _memory_status("VmHWM"),
                      "anon_growth": _memory_status("RssAnon") - start_anon, "step": step,
                      "exc": type(exc).__name__ if exc else None,
                      "msg": str(exc)[:300] if exc else None, "kind": classify(step, exc) if step else "ok"}
            os.write(write_fd, json.dumps(report).encode())
        finally:
            os._exit(0)
    os.close(write_fd)
    chunks, deadline, killed = [], start + timeout, False
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            killed = True
            break
        ready, _, _ = select.select([read_fd], [], [], left)
        if ready:
            chunk = os.read(read_fd, 65536)
            if not chunk:
                break
            chunks.append(chunk)
    os.close(read_fd)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.monotonic() - start
    if killed:
        return {"kind": "timeout", "step": None, "seconds": round(elapsed, 1)}
    if os.WIFSIGNALED(status):
        with open(os.path.join(workdir, "stderr"), errors="replace") as fh:
            tail = fh.read()[-600:]
        return {"kind": "signal", "signal": signal.Signals(os.WTERMSIG(status)).name, "stderr": tail}
    try:
        result = json.loads(b"".join(chunks))
    except ValueError:
        return {"kind": "no report", "status": status}
    peak = max(usage.ru_maxrss * 1024, result.pop("own_peak"))
    growth = max(peak - result.pop("start"), result.pop("anon_growth"))
    if growth > peak_limit:
        result = {**result, "kind": "memory", "peak_mib": peak >> 20}
    result["seconds"] = round(elapsed, 2)
    return result


def worker(seed, indices, timeout, out):
    """Runs the mutants given; writes one JSON line per mutant to `out`."""
    import warnings
    import quarvid  # noqa: F401 - imported once, before the forks
    warnings.simplefilter("ignore")  # zipfile warns of the duplicate names some mutants have
    bases = Bases(corpus_files())
    with tempfile.TemporaryDirectory(prefix="quarvid-fuzz-") as tmp:
        for index in indices:
            t0 = time.monotonic()
            base, suffix, data, applied = make_mutant(bases, seed, index)
            made = time.monotonic() - t0
            path = os.path.join(tmp, "mutant" + suffix)
            with open(path, "wb") as fh:
                fh.write(data)
            result = run_in_child(lambda: exercise(path, tmp, index % 4 == 0, index % 2 == 1), tmp, timeout)
            result.update(index=index, base=base, mutations=applied, make_seconds=round(made, 2))
            if result["kind"] not in ("ok", "clean"):
                label = known_fault(result, data)
                if label:
                    result.update(kind="known", finding=result["kind"], known=label)
            out.write(json.dumps(result) + "\n")
            out.flush()


def reproduce_command(seed, index):
    return f"python tests/python/mutation_fuzz.py --seed {seed} --index {index} --keep DIR"


def run_campaign(seed, count, jobs, timeout=MUTANT_TIMEOUT, start=0):
    """Runs mutants start .. start+count-1 on `jobs` worker processes; returns the results in index order."""
    import subprocess
    procs = []
    for j in range(jobs):
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--seed", str(seed), "--start",
               str(start + j), "--stop", str(start + count), "--step", str(jobs), "--timeout", str(timeout)]
        procs.append(subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, env=os.environ.copy()))
    results = []
    for p in procs:
        stdout, _ = p.communicate()
        results += [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
        if p.returncode != 0:
            results.append({"kind": "worker died", "returncode": p.returncode, "index": None})
    results.sort(key=lambda r: (r["index"] is None, r["index"] or 0))
    return results


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED)
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=MUTANT_TIMEOUT)
    ap.add_argument("--index", type=int, help="run this one mutant in this process")
    ap.add_argument("--keep", help="with --index: write the mutant into this directory")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("--stop", type=int)
    ap.add_argument("--step", type=int, default=1)
    args = ap.parse_args(argv)
    if args.worker:
        worker(args.seed, range(args.start, args.stop, args.step), args.timeout, sys.stdout)
        return 0
    if args.index is not None:
        base, suffix, data, applied = make_mutant(Bases(corpus_files()), args.seed, args.index)
        workdir = args.keep or tempfile.mkdtemp(prefix="quarvid-fuzz-")
        os.makedirs(workdir, exist_ok=True)
        path = os.path.join(workdir, f"mutant-{args.seed}-{args.index}{suffix}")
        with open(path, "wb") as fh:
            fh.write(data)
        print(f"{path} (from {base}; {', '.join(applied)})")
        step, exc = exercise(path, workdir, args.index % 4 == 0, args.index % 2 == 1)
        print("ok" if step is None else f"{step}: {type(exc).__name__}: {exc}"[:2000])
        return 0
    t0 = time.monotonic()
    results = run_campaign(args.seed, args.count, args.jobs, args.timeout, args.start)
    kinds = {}
    for r in results:
        kinds[r["kind"]] = kinds.get(r["kind"], 0) + 1
    steps = {}
    for r in results:
        if r["kind"] == "clean":
            key = f"{r['step']}:{r['exc']}"
            steps[key] = steps.get(key, 0) + 1
    print(f"{len(results)} mutants in {time.monotonic() - t0:.1f} s: {kinds}")
    print(f"clean failures by step: {dict(sorted(steps.items()))}")
    known = {}
    for r in results:
        if r["kind"] == "known":
            known[r["known"]] = known.get(r["known"], 0) + 1
    print(f"known faults: {known}")
    for r in results:
        if r["kind"] not in ("ok", "clean", "known"):
            print(json.dumps(r), "\n  reproduce:", reproduce_command(args.seed, r["index"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
