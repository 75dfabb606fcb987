"""Packages as other producers write them: entry names with backslashes or in
another letter case, the workbook part away from xl/, broken or duplicated
entries, encrypted files, and cell spellings the common writers do not use.
Each package is built here, part by part, so that it shows one variation."""
import datetime
import io
import pathlib
import posixpath
import re
import warnings
import zipfile
from xml.etree import ElementTree

import openpyxl
import pytest

import quarvid
from test_interop import needs_soffice, soffice_convert
from file_errors import raises_file_error

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
SHEET_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"


def content_types(overrides):
    body = "".join(f'<Override PartName="/{name}" ContentType="{ctype}"/>' for name, ctype in overrides.items())
    return (f'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="{CT_NS}">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>' + body + '</Types>')


def relationships(rels):
    body = "".join(f'<Relationship Id="{rid}" Type="{REL_NS}/{kind}" Target="{target}"/>'
                   for rid, kind, target in rels)
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{PKG_REL_NS}">{body}</Relationships>'


def sheet_xml(rows):
    return (f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN}" xmlns:r="{REL_NS}">'
            f'<sheetData>{rows}</sheetData></worksheet>')


def sst_xml(items):
    return (f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{MAIN}" count="{len(items)}" '
            f'uniqueCount="{len(items)}">' + "".join(f"<si><t>{t}</t></si>" for t in items) + "</sst>")


def package_parts(rows, strings=(), folder="xl/", workbook_pr=""):
    """A one-sheet package with its workbook part in `folder` ("" for the root)."""
    ct = {f"{folder}workbook.xml": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
          f"{folder}worksheets/sheet1.xml": SHEET_CT}
    wb_rels = [("rId1", "worksheet", "worksheets/sheet1.xml")]
    parts = {
        "_rels/.rels": relationships([("rId1", "officeDocument", f"{folder}workbook.xml")]),
        f"{folder}workbook.xml": (f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{MAIN}" '
                                  f'xmlns:r="{REL_NS}">{workbook_pr}<sheets><sheet name="Data" sheetId="1" '
                                  'r:id="rId1"/></sheets></workbook>'),
        f"{folder}worksheets/sheet1.xml": sheet_xml(rows),
    }
    if strings:
        parts[f"{folder}sharedStrings.xml"] = sst_xml(strings)
        ct[f"{folder}sharedStrings.xml"] = ("application/vnd.openxmlformats-officedocument.spreadsheetml."
                                            "sharedStrings+xml")
        wb_rels.append(("rId2", "sharedStrings", "sharedStrings.xml"))
    parts[f"{folder}_rels/workbook.xml.rels"] = relationships(wb_rels)
    parts["[Content_Types].xml"] = content_types(ct)
    return parts


def write_package(path, parts, method=zipfile.ZIP_DEFLATED):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns about duplicate names, which some tests want
        with zipfile.ZipFile(path, "w", method) as z:
            for name, data in (parts.items() if isinstance(parts, dict) else parts):
                z.writestr(name, data)
    return str(path)


SIMPLE_ROWS = '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2.5</v></c></row>'


def load_cells(path):
    vm = quarvid.load_workbook(path)
    return vm.get_sheet("Data")


# ---- broken entries are reported, never dropped ---------------------------------------

def entry_data(path, name):
    """(offset, length) of entry `name`'s data as the archive stores it."""
    data = pathlib.Path(path).read_bytes()
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    header = info.header_offset
    name_len = int.from_bytes(data[header + 26:header + 28], "little")
    extra_len = int.from_bytes(data[header + 28:header + 30], "little")
    return header + 30 + name_len + extra_len, info.compress_size


def corrupt_entry(path, name):
    """Flips one byte of a stored entry's data, so that its checksum fails."""
    data = bytearray(pathlib.Path(path).read_bytes())
    data[entry_data(path, name)[0] + 5] ^= 0x01
    pathlib.Path(path).write_bytes(bytes(data))
    return path


def test_unreadable_sheet_part_fails_the_load_naming_it(tmp_path):
    crc = write_package(tmp_path / "crc.xlsx", package_parts(SIMPLE_ROWS, ["x"]), zipfile.ZIP_STORED)
    corrupt_entry(crc, "xl/worksheets/sheet1.xml")
    parts = package_parts(SIMPLE_ROWS, ["x"])
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].encode().replace(
        b"<sheetData>", b"<!-- caf\xe9 --><sheetData>")
    latin = write_package(tmp_path / "latin.xlsx", parts)
    sst = write_package(tmp_path / "sst.xlsx", package_parts(SIMPLE_ROWS, ["x"]), zipfile.ZIP_STORED)
    corrupt_entry(sst, "xl/sharedStrings.xml")
    # A part large enough to be inflated ahead on a thread of its own fails alike.
    many_rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="s"><v>0</v></c></row>'
                        for r in range(1, 30001))
    large = write_package(tmp_path / "large.xlsx", package_parts(many_rows, ["x"]), zipfile.ZIP_STORED)
    corrupt_entry(large, "xl/worksheets/sheet1.xml")
    cases = [
        (crc, "xl/worksheets/sheet1.xml: CRC error"),
        (large, "xl/worksheets/sheet1.xml: CRC error"),
        (latin, "xl/worksheets/sheet1.xml: stream did not contain valid UTF-8"),
        (sst, "xl/sharedStrings.xml: CRC error"),
    ]
    for path, message in cases:
        with raises_file_error("^" + re.escape(message) + "$", path):
            quarvid.load_workbook(path)


def test_opendocument_content_is_read_as_it_inflates(tmp_path):
    """content.xml is tokenized piece by piece; it fails as reading it whole
    would, naming it, also when it is large enough to inflate on a thread of
    its own, and a UTF-16 content part reads as text."""
    def content(rows):
        return ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
                'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
                'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
                f'<table:table table:name="T">{rows}</table:table></office:spreadsheet></office:body>'
                '</office:document-content>')

    row = ('<table:table-row><table:table-cell office:value-type="float" office:value="{0}"><text:p>{0}</text:p>'
           '</table:table-cell><table:table-cell office:value-type="string"><text:p>caf\u00e9 {0}</text:p>'
           '</table:table-cell></table:table-row>')
    many = content("".join(row.format(r) for r in range(1, 20001)))
    assert len(many) > 2 << 20
    vm = quarvid.load_workbook(write_package(tmp_path / "many.ods", {"content.xml": many}))
    assert vm.max_row() == 20000 and vm.get_range("A20000:B20000") == [[20000, "caf\u00e9 20000"]]
    utf16 = content(row.format(7)).replace('encoding="UTF-8"', 'encoding="UTF-16"')
    utf16_bytes = "\ufeff".encode("utf-16-le") + utf16.encode("utf-16-le")
    vm = quarvid.load_workbook(write_package(tmp_path / "utf16.ods", {"content.xml": utf16_bytes}))
    assert vm.get_sheet("t") == {(1, 1): 7, (1, 2): "caf\u00e9 7"}

    latin = write_package(tmp_path / "latin.ods", {"content.xml": content(row.format(1)).encode("latin-1")})
    large = corrupt_entry(write_package(tmp_path / "large.ods", {"content.xml": many}, zipfile.ZIP_STORED),
                          "content.xml")
    for path, message in [(latin, "content.xml: stream did not contain valid UTF-8"),
                          (large, "content.xml: CRC error")]:
        with raises_file_error("^" + re.escape(message) + "$", path):
            quarvid.load_workbook(path)


# Where a local header (PK\x03\x04) and a central directory record
# (PK\x01\x02) hold an entry's CRC-32, compressed and uncompressed size.
DECLARED_FIELDS = {"crc": (14, 16), "compressed": (18, 20), "size": (22, 24)}


def patch_declared(path, name, field, change):
    """Replaces what entry `name` declares of its data (`field` of
    DECLARED_FIELDS, a 32-bit value) by change(value), in its local header and
    in its central directory record alike, as a damaged package has it."""
    data = bytearray(pathlib.Path(path).read_bytes())
    local_at, central_at = DECLARED_FIELDS[field]
    for signature, at, name_len_at, name_at in ((b"PK\x03\x04", local_at, 26, 30), (b"PK\x01\x02", central_at, 28, 46)):
        pos = data.find(signature)
        while pos >= 0:
            length = int.from_bytes(data[pos + name_len_at:pos + name_len_at + 2], "little")
            if data[pos + name_at:pos + name_at + length] == name.encode():
                value = int.from_bytes(data[pos + at:pos + at + 4], "little")
                data[pos + at:pos + at + 4] = (change(value) & 0xFFFFFFFF).to_bytes(4, "little")
            pos = data.find(signature, pos + 4)
    pathlib.Path(path).write_bytes(bytes(data))
    return str(path)


def workbook_with_damaged_part(path, name, method, damage):
    """An openpyxl workbook (it writes a theme) plus a picture, a drawing and a
    custom XML item (and a VBA project when that is the one), entry `name`
    damaged: "crc" flips a byte of its data, "inflate" makes its Deflate data
    invalid (the CRC stays what it was); "declared crc" changes the CRC-32 it
    declares, "declared size" makes its declared size smaller than its data,
    "declared larger" larger."""
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb.active["A1"], wb.active["B1"] = "x", 2.5
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["customXml/item1.xml"] = b"<root>" + b"c" * 64 + b"</root>"
    parts["xl/drawings/drawing1.xml"] = b"<xdr:wsDr xmlns:xdr='urn:x'>" + b"d" * 64 + b"</xdr:wsDr>"
    parts["xl/drawings/_rels/drawing1.xml.rels"] = relationships([]).encode()
    parts["xl/media/image1.png"] = bytes(range(256)) * 64  # its bytes are never looked at
    if name == "xl/vbaProject.bin":
        parts[name] = b"vba" * 300
    with zipfile.ZipFile(path, "w") as z:
        for part, data in parts.items():
            z.writestr(part, data, method if part == name else zipfile.ZIP_DEFLATED)
    if damage == "crc":
        return corrupt_entry(str(path), name)
    if damage == "declared crc":
        return patch_declared(path, name, "crc", lambda crc: crc ^ 0x5A5A)
    if damage == "declared size":
        return patch_declared(path, name, "size", lambda size: size // 2)
    if damage == "declared larger":
        return patch_declared(path, name, "size", lambda size: size + 100)
    # A first Deflate block of the reserved type 3: no reader inflates it.
    data = bytearray(pathlib.Path(path).read_bytes())
    start = entry_data(path, name)[0]
    data[start] |= 0x06
    pathlib.Path(path).write_bytes(bytes(data))
    return str(path)


# What a read of a part damaged so says, naming the part.
DAMAGE_MESSAGES = {
    "crc": "{}: CRC error",
    "declared crc": "{}: CRC error",
    "declared size": "ZIP entry data runs past its declared size: {}",
    "declared larger": "ZIP entry data is shorter than its declared size: {}",
    "inflate": "ZIP entry data does not inflate: {} (invalid block type)",
}

DAMAGED_PARTS = [
    # The picture's bytes, which nothing reads.
    ("xl/media/image1.png", zipfile.ZIP_DEFLATED, "declared crc"),
    ("xl/media/image1.png", zipfile.ZIP_STORED, "declared crc"),
    ("xl/media/image1.png", zipfile.ZIP_DEFLATED, "declared size"),
    ("xl/media/image1.png", zipfile.ZIP_DEFLATED, "declared larger"),
    ("xl/media/image1.png", zipfile.ZIP_STORED, "crc"),
    ("xl/media/image1.png", zipfile.ZIP_DEFLATED, "inflate"),
    # Parts the save carries without reading them.
    ("xl/theme/theme1.xml", zipfile.ZIP_DEFLATED, "declared crc"),
    ("xl/theme/theme1.xml", zipfile.ZIP_DEFLATED, "inflate"),
    ("xl/theme/theme1.xml", zipfile.ZIP_STORED, "crc"),
    ("customXml/item1.xml", zipfile.ZIP_DEFLATED, "declared size"),
    ("xl/vbaProject.bin", zipfile.ZIP_DEFLATED, "declared crc"),
]


@pytest.mark.parametrize("name, method, damage", DAMAGED_PARTS)
def test_a_damaged_part_the_save_would_copy_fails_it_naming_the_part(tmp_path, name, method, damage):
    message = DAMAGE_MESSAGES[damage].format(name)
    path = workbook_with_damaged_part(tmp_path / "damaged.xlsm", name, method, damage)
    vm = quarvid.load_workbook(path)  # the load never reads it
    vm.set_cell(2, 1, "edited")
    old = quarvid.Vm()
    old.set_cell(1, 1, "old contents")
    for target in (tmp_path / "new.xlsm", tmp_path / "old.xlsm"):
        if target.name.startswith("old"):
            old.save_workbook(str(target))
            target.chmod(0o640)
        before = target.read_bytes() if target.exists() else None
        with raises_file_error("^" + re.escape(message) + "$", target):
            vm.save_workbook(str(target))
        # Nothing written: the target as it was (absent, or its bytes and mode), nothing beside it.
        assert (target.read_bytes() if target.exists() else None) == before
        if before is not None:
            assert target.stat().st_mode & 0o777 == 0o640
        assert {p.name for p in tmp_path.iterdir()} <= {"damaged.xlsm", "old.xlsm"}


def test_a_damaged_part_the_save_leaves_out_does_not_stop_it(tmp_path):
    # An .xlsx target keeps no VBA project: its damage is never copied.
    path = workbook_with_damaged_part(tmp_path / "damaged.xlsm", "xl/vbaProject.bin", zipfile.ZIP_DEFLATED,
                                      "declared crc")
    vm = quarvid.load_workbook(path)
    target = tmp_path / "out.xlsx"
    with pytest.warns(RuntimeWarning, match="VBA project"):
        vm.save_workbook(str(target))
    with zipfile.ZipFile(target) as z:
        assert z.testzip() is None and "xl/vbaProject.bin" not in z.namelist()
        assert z.read("xl/media/image1.png") == bytes(range(256)) * 64
    assert quarvid.load_workbook(str(target)).get_sheet("Data") == {(1, 1): "x", (1, 2): 2.5}


@pytest.mark.parametrize("name, fails_at", [
    ("xl/styles.xml", "load"),  # the loader reads it
    ("xl/drawings/_rels/drawing1.xml.rels", "save"),  # the save follows relationships to find what it carries
])
def test_a_damaged_part_that_is_read_fails_naming_it(tmp_path, name, fails_at):
    path = workbook_with_damaged_part(tmp_path / "damaged.xlsx", name, zipfile.ZIP_STORED, "crc")
    message = f"^{re.escape(name)}: CRC error$"
    if fails_at == "load":
        with raises_file_error(message, path):
            quarvid.load_workbook(path)
        return
    vm = quarvid.load_workbook(path)
    target = tmp_path / "out.xlsx"
    with raises_file_error(message, target):
        vm.save_workbook(str(target))
    assert not target.exists()


def test_duplicate_entries_are_refused(tmp_path):
    parts = list(package_parts(SIMPLE_ROWS, ["x"]).items())
    twice = write_package(tmp_path / "twice.xlsx", parts + [("xl/worksheets/sheet1.xml", sheet_xml(""))])
    slashes = write_package(tmp_path / "slashes.xlsx", parts + [("xl\\sharedStrings.xml", sst_xml(["y"]))])
    for path, name in ((twice, "xl/worksheets/sheet1.xml"), (slashes, "xl/sharedStrings.xml")):
        with raises_file_error(f"^duplicate ZIP entry: {name}$", path):
            quarvid.load_workbook(path)


def test_encrypted_workbooks_say_so(tmp_path):
    # A password-protected OOXML workbook is a compound file whose directory
    # names an "EncryptedPackage" stream (names are UTF-16LE there).
    magic = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
    encrypted = tmp_path / "locked.xlsx"
    encrypted.write_bytes(magic + bytes(504) + "EncryptedPackage".encode("utf-16-le") + bytes(64))
    legacy = tmp_path / "legacy.xlsx"  # a compound file without that stream: not claimed to be encrypted
    legacy.write_bytes(magic + bytes(504) + "Workbook".encode("utf-16-le") + bytes(64))
    manifest = ('<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml">'
                '<manifest:encryption-data manifest:checksum-type="SHA1/1K" manifest:checksum="AA==">'
                '<manifest:algorithm manifest:algorithm-name="Blowfish CFB" manifest:initialisation-vector="AA=="/>'
                '</manifest:encryption-data></manifest:file-entry></manifest:manifest>')
    ods = write_package(tmp_path / "locked.ods", {"mimetype": "application/vnd.oasis.opendocument.spreadsheet",
                                                  "META-INF/manifest.xml": manifest,
                                                  "content.xml": b"\x93\xfe\x01garbage"})
    for path in (str(encrypted), ods):
        with raises_file_error(r"^workbook is encrypted \(password protected\)$", path):
            quarvid.load_workbook(path)
    with pytest.raises(OSError) as info:
        quarvid.load_workbook(str(legacy))
    assert "encrypted" not in info.value.strerror



_COMPOUND_MAGIC = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
_NOT_A_PACKAGE = {
    # A password-protected workbook: a compound file naming an "EncryptedPackage" stream.
    "locked.xlsx": (_COMPOUND_MAGIC + bytes(504) + "EncryptedPackage".encode("utf-16-le") + bytes(64),
                    r"^workbook is encrypted \(password protected\)$"),
    # The stream's name across the pieces a large file is searched in.
    "large-locked.xlsm": (_COMPOUND_MAGIC + bytes((1 << 20) - 8 - 11) + "EncryptedPackage".encode("utf-16-le"),
                          r"^workbook is encrypted \(password protected\)$"),
    "empty.xlsx": (b"", r"^not a workbook \(empty file\)$"),
    "empty.xlsm": (b"", r"^not a workbook \(empty file\)$"),
}


@pytest.mark.parametrize("name", _NOT_A_PACKAGE)
@pytest.mark.parametrize("open_book", [quarvid.load_workbook, quarvid.open_stream, quarvid.StreamReader],
                         ids=["load_workbook", "open_stream", "StreamReader"])
def test_a_file_that_is_no_package_says_why_wherever_it_is_opened(tmp_path, name, open_book):
    content, message = _NOT_A_PACKAGE[name]
    path = tmp_path / name
    path.write_bytes(content)
    with raises_file_error(message, path):
        open_book(str(path))


def test_an_empty_opendocument_file_says_it_is_empty(tmp_path):
    path = tmp_path / "empty.ods"
    path.write_bytes(b"")
    with raises_file_error(r"^not a workbook \(empty file\)$", path):
        quarvid.load_workbook(str(path))


@pytest.mark.parametrize("open_book", [quarvid.load_workbook, quarvid.open_stream])
def test_a_compound_file_without_an_encrypted_package_is_not_called_encrypted(tmp_path, open_book):
    legacy = tmp_path / "legacy.xlsx"
    legacy.write_bytes(_COMPOUND_MAGIC + bytes(504) + "Workbook".encode("utf-16-le") + bytes(64))
    with pytest.raises(OSError) as info:
        open_book(str(legacy))
    assert "encrypted" not in info.value.strerror and "empty" not in info.value.strerror

# ---- names as other producers write them ------------------------------------------------

def test_backslash_names_are_read_and_checked_as_slashes(tmp_path):
    parts = {name.replace("/", "\\") if name.startswith("xl/") else name: data
             for name, data in package_parts(SIMPLE_ROWS, ["x"]).items()}
    assert load_cells(write_package(tmp_path / "back.xlsx", parts)) == {(1, 1): "x", (1, 2): 2.5}
    for evil in ("..\\evil.txt", "C:\\evil.txt", "xl\\..\\..\\evil.txt"):
        path = write_package(tmp_path / "evil.xlsx", {**parts, evil: "x"})
        with raises_file_error("^ZIP entry has an unsafe path: ", path):
            quarvid.load_workbook(path)


def test_control_characters_in_entry_names_are_unsafe(tmp_path):
    """A name with a NUL or another control character would come back under
    another name (cut at the NUL, or the byte read as a glyph), leaving the
    relationship that names it dangling: loading and streaming refuse it."""
    for char in ("\x00", "\x01", "\x1f", "\x7f"):
        parts = package_parts(SIMPLE_ROWS, ["x"])
        # zipfile cuts a name at a NUL, so the NUL goes in over a placeholder byte.
        name = "xl/shared#Strings.xml"
        parts[name] = parts.pop("xl/sharedStrings.xml")
        rels = "xl/_rels/workbook.xml.rels"
        parts[rels] = parts[rels].replace('Target="sharedStrings.xml"', f'Target="{name[3:]}"')
        path = pathlib.Path(write_package(tmp_path / "ctl.xlsx", parts))
        path.write_bytes(path.read_bytes().replace(b"shared#Strings", b"shared" + char.encode() + b"Strings"))
        assert zipfile.ZipFile(path).read(rels).count(b"#") == 1  # the archive stays readable
        message = re.escape(f"ZIP entry has an unsafe path: xl/shared\\x{ord(char):02x}Strings.xml")
        with raises_file_error(f"^{message}$", path):
            quarvid.load_workbook(str(path))
        with raises_file_error(f"^{message}$", path):
            quarvid.open_stream(str(path))


def test_part_names_resolve_without_regard_to_case(tmp_path):
    parts = package_parts(SIMPLE_ROWS, ["x"])
    renamed = {"xl/sharedStrings.xml": "xl/SharedStrings.xml", "xl/worksheets/sheet1.xml": "XL/Worksheets/Sheet1.XML",
               "xl/_rels/workbook.xml.rels": "xl/_rels/Workbook.xml.rels"}
    parts = {renamed.get(name, name): data for name, data in parts.items()}
    vm = quarvid.load_workbook(write_package(tmp_path / "case.xlsx", parts))
    assert vm.get_sheet("Data") == {(1, 1): "x", (1, 2): 2.5}


def test_workbook_part_found_through_the_package_relationships(tmp_path):
    names = '<definedNames><definedName name="Top">Data!$A$1</definedName></definedNames>'
    parts = package_parts(SIMPLE_ROWS, ["x"], folder="")
    parts["workbook.xml"] = parts["workbook.xml"].replace("</sheets>", "</sheets>" + names)
    path = write_package(tmp_path / "root.xlsx", parts)
    assert load_cells(path) == {(1, 1): "x", (1, 2): 2.5}
    assert quarvid.load_workbook(path).defined_names() == {"Top": "Data!$A$1"}
    deep = write_package(tmp_path / "deep.xlsx", package_parts(SIMPLE_ROWS, ["x"], folder="book/parts/"))
    assert load_cells(deep) == {(1, 1): "x", (1, 2): 2.5}
    # The stream finds the same parts, shared strings included.
    for p in (path, deep):
        assert list(quarvid.open_stream(p)) == [["x", 2.5]]


def test_iso_date_cells_including_bare_times(tmp_path):
    cells = [("2024-01-15", datetime.date(2024, 1, 15)), ("2024-01-15T06:00:00", 45306.25),
             ("10:10:10", (10 * 3600 + 10 * 60 + 10) / 86400), ("T06:00", 0.25), ("00:00:00", 0.0),
             ("18:30:15.5Z", (18 * 3600 + 30 * 60 + 15.5) / 86400), ("not a date", "not a date"),
             ("2024-02-30", "2024-02-30"), ("0000-01-01", "0000-01-01"),  # no calendar has these days
             ("25:00:00", "25:00:00"), ("2024-01-15T10:60", "2024-01-15T10:60")]  # nor a clock these times
    rows = "".join(f'<row r="{i}"><c r="A{i}" t="d"><v>{text}</v></c></row>' for i, (text, _) in enumerate(cells, 1))
    got = load_cells(write_package(tmp_path / "dates.xlsx", package_parts(rows)))
    for i, (text, expected) in enumerate(cells, 1):
        if isinstance(expected, float):
            assert got[(i, 1)] == pytest.approx(expected, abs=1e-12), text
        else:
            assert got[(i, 1)] == expected, text


# ---- saving what other producers wrote ------------------------------------------------

def saved_entries(path):
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


def test_carried_macro_and_dialog_sheets_keep_their_shared_strings(tmp_path):
    parts = package_parts(SIMPLE_ROWS, ["x", "macro text", "dialog text", "a &amp; b"])
    parts["xl/sharedStrings.xml"] = parts["xl/sharedStrings.xml"].replace(
        "<si><t>dialog text</t></si>", '<si><r><rPr><b/></rPr><t>dialog</t></r><r><t xml:space="preserve"> text</t></r></si>')
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
        "</sheets>", '<sheet name="Macro1" sheetId="2" r:id="rId7"/><sheet name="Dialog1" sheetId="3" r:id="rId8"/>'
                     "</sheets>")
    rels = parts["xl/_rels/workbook.xml.rels"]
    parts["xl/_rels/workbook.xml.rels"] = rels.replace("</Relationships>", (
        f'<Relationship Id="rId7" Type="http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet" '
        'Target="macrosheets/sheet1.xml"/>'
        f'<Relationship Id="rId8" Type="{REL_NS}/dialogsheet" Target="dialogsheets/sheet1.xml"/></Relationships>'))
    parts["xl/macrosheets/sheet1.xml"] = (
        f'<xm:macrosheet xmlns="{MAIN}" xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">'
        '<sheetData><row r="1"><c r="A1" t="s"><v>1</v></c></row></sheetData></xm:macrosheet>')
    parts["xl/dialogsheets/sheet1.xml"] = (f'<dialogsheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="s">'
                                           '<v>2</v></c></row></sheetData></dialogsheet>')
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace("</Types>", (
        '<Override PartName="/xl/macrosheets/sheet1.xml" ContentType="application/vnd.ms-excel.macrosheet+xml"/>'
        '<Override PartName="/xl/dialogsheets/sheet1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.dialogsheet+xml"/></Types>'))
    path = write_package(tmp_path / "macro.xlsm", parts)
    vm = quarvid.load_workbook(path)
    vm.set_cell(2, 1, "new text")  # the written table changes, the carried parts do not
    vm.set_cell(3, 1, "dialog text")  # same text as a rich item: written as a plain item of its own
    out = tmp_path / "saved.xlsm"
    vm.save_workbook(str(out))
    saved = saved_entries(out)
    assert saved["xl/macrosheets/sheet1.xml"] == parts["xl/macrosheets/sheet1.xml"].encode()
    # The carried parts' indices still name their strings in the written table.
    items = ElementTree.fromstring(saved["xl/sharedStrings.xml"]).findall(f"{{{MAIN}}}si")
    texts = ["".join(t.text or "" for t in item.iter(f"{{{MAIN}}}t")) for item in items]
    assert texts[:4] == ["x", "macro text", "dialog text", "a & b"]
    assert {"new text", "dialog text"} <= set(texts[4:])
    assert quarvid.load_workbook(str(out)).get_sheet("Data") == {(1, 1): "x", (1, 2): 2.5, (2, 1): "new text",
                                                                 (3, 1): "dialog text"}
    assert b"<r><rPr><b/></rPr><t>dialog</t></r>" in saved["xl/sharedStrings.xml"]
    # Without such parts the table holds the model's texts only.
    plain = quarvid.load_workbook(write_package(tmp_path / "plain.xlsx", package_parts(SIMPLE_ROWS, ["x", "gone"])))
    plain.save_workbook(str(tmp_path / "plain_saved.xlsx"))
    assert b"gone" not in saved_entries(tmp_path / "plain_saved.xlsx")["xl/sharedStrings.xml"]


def test_saving_a_package_laid_out_differently(tmp_path):
    """The workbook at the root, part names in another case: the save writes the usual layout once,
    with nothing left behind under the old names."""
    root = write_package(tmp_path / "root.xlsx", package_parts(SIMPLE_ROWS, ["x"], folder=""))
    parts = package_parts(SIMPLE_ROWS, ["x"])
    renamed = {"xl/sharedStrings.xml": "xl/SharedStrings.xml", "xl/workbook.xml": "XL/Workbook.xml",
               "xl/_rels/workbook.xml.rels": "xl/_Rels/Workbook.xml.rels"}
    case = write_package(tmp_path / "case.xlsx", {renamed.get(n, n): d for n, d in parts.items()})
    for path in (root, case):
        vm = quarvid.load_workbook(path)
        out = tmp_path / "out.xlsx"
        vm.save_workbook(str(out))
        names = list(saved_entries(out))
        folded = [n.lower() for n in names]
        assert len(set(folded)) == len(folded), names
        assert {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedstrings.xml"} <= set(folded)
        assert "workbook.xml" not in folded and "sharedstrings.xml" not in folded
        assert quarvid.load_workbook(str(out)).get_sheet("Data") == {(1, 1): "x", (1, 2): 2.5}


# ---- odd but valid packages read as other readers read them ---------------------------

ODD_ROWS = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1"><v>42</v></c>'
            '<c r="D1"><v>-1.25E-3</v></c><c r="E1" t="b"><v>1</v></c><c r="F1" t="e"><v>#N/A</v></c></row>'
            '<row r="2"><c r="A2" t="inlineStr"><is><t>inline</t></is></c>'
            '<c r="B2" t="inlineStr"><is><r><rPr><b/></rPr><t xml:space="preserve">rich </t></r><r><t>inline</t></r>'
            '</is></c><c r="C2" t="d"><v>2024-02-29</v></c><c r="D2" t="d"><v>2024-02-29T12:30:00</v></c>'
            '<c r="E2" t="d"><v>10:10:10</v></c><c r="F2" t="str"><v>formula text</v></c></row>')
RICH_ITEM = ('<si><r><rPr><i/></rPr><t>rich</t></r><r><t xml:space="preserve"> runs</t></r>'
             '<rPh sb="0" eb="1"><t>reading</t></rPh></si>')


def odd_parts(**options):
    parts = package_parts(ODD_ROWS, ["plain", "RICH"], **options)
    for name in parts:
        if name.endswith("sharedStrings.xml"):
            parts[name] = parts[name].replace("<si><t>RICH</t></si>", RICH_ITEM)
    return parts


def with_prefix(xml):
    """The SpreadsheetML elements written with the prefix "x" instead of a default namespace."""
    xml = xml.replace(f'xmlns="{MAIN}"', f'xmlns:x="{MAIN}"')
    return re.sub(r"<(/?)(?![?!])([A-Za-z]+)(?=[\s/>])", r"<\1x:\2", xml)


def odd_packages():
    standard = odd_parts()
    moved = {"xl/worksheets/sheet1.xml": "xl/worksheets/Sheet1.XML", "xl/sharedStrings.xml": "XL/SHAREDSTRINGS.XML",
             "xl/workbook.xml": "xl/Workbook.xml"}
    yield "workbook at the root", odd_parts(folder="")
    yield "backslash names", {n.replace("/", "\\") if n.startswith("xl/") else n: d for n, d in standard.items()}
    yield "upper-case part names", {moved.get(n, n): d for n, d in standard.items()}
    yield "prefixed namespaces", {n: with_prefix(d) if n.startswith("xl/") and not n.endswith(".rels") else d
                                  for n, d in standard.items()}
    yield "1904 date system", odd_parts(workbook_pr='<workbookPr date1904="1"/>')


def serial_of(value):
    """Dates and times as day serials, so that the two readers' spellings compare."""
    epoch = datetime.datetime(1899, 12, 30)
    if isinstance(value, datetime.datetime):
        return (value - epoch).total_seconds() / 86400
    if isinstance(value, datetime.date):
        return float((value - epoch.date()).days)
    if isinstance(value, datetime.time):
        return (value.hour * 3600 + value.minute * 60 + value.second + value.microsecond / 1e6) / 86400
    return value


def reference_cells(path):
    """The values of the first sheet as openpyxl reads them, or python-calamine when openpyxl cannot
    open the package (it looks entries up by exact name); calamine shows errors as empty texts."""
    try:
        import openpyxl
        ws = openpyxl.load_workbook(path)["Data"]
        rows, errors_shown = [[c.value for c in row] for row in ws.iter_rows()], True
    except KeyError:
        calamine = pytest.importorskip("python_calamine")
        rows, errors_shown = calamine.CalamineWorkbook.from_path(path).get_sheet_by_name("Data").to_python(), False
    return {(r, c): v for r, row in enumerate(rows, 1) for c, v in enumerate(row, 1) if v not in (None, "")}, errors_shown


@pytest.mark.parametrize("variant", [name for name, _ in odd_packages()])
def test_odd_packages_read_as_other_readers_read_them(tmp_path, variant):
    parts = dict(odd_packages())[variant]
    path = write_package(tmp_path / "odd.xlsx", parts)
    if variant == "1904 date system":
        # The cells compared here hold no date serial; the warning is tested in test_date1904.py.
        with pytest.warns(RuntimeWarning, match="1904 date system"):
            ours = load_cells(path)
    else:
        ours = load_cells(path)
    reference, errors_shown = reference_cells(path)
    for key, value in ours.items():
        if isinstance(value, quarvid.ExcelError):
            assert not errors_shown or reference[key] == str(value), key
            continue
        expected = serial_of(reference[key])
        if isinstance(expected, float) and not isinstance(value, datetime.date):
            assert value == pytest.approx(expected, abs=1e-9), key
        else:
            assert value == reference[key], key
    assert set(reference) == set(ours) - (set() if errors_shown else {(1, 6)})
    assert len(ours) == 12 and ours[(1, 2)] == "rich runs" and ours[(2, 2)] == "rich inline"


def test_dates_are_saved_in_the_workbooks_date_system(tmp_path):
    from openpyxl.utils.datetime import CALENDAR_MAC_1904, CALENDAR_WINDOWS_1900
    rows = '<row r="1"><c r="A1" t="d"><v>2024-02-29</v></c><c r="B1"><v>100</v></c></row>'
    for pr, epoch in (("", CALENDAR_WINDOWS_1900), ('<workbookPr date1904="1"/>', CALENDAR_MAC_1904)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            vm = quarvid.load_workbook(write_package(tmp_path / "in.xlsx", package_parts(rows, workbook_pr=pr)))
        assert [w.category for w in caught] == ([RuntimeWarning] if pr else [])
        assert vm.get_sheet("Data") == {(1, 1): datetime.date(2024, 2, 29), (1, 2): 100}
        vm.save_workbook(str(tmp_path / "out.xlsx"))
        wb = openpyxl.load_workbook(tmp_path / "out.xlsx")
        assert wb.epoch == epoch
        date, plain = (c.value for c in wb["Data"][1])
        # The date has a date format now, so openpyxl reads it through the
        # workbook's epoch itself.
        assert date == datetime.datetime(2024, 2, 29), pr
        assert plain == 100  # numbers are the workbook's own and stay as they are


# ---- references outside the sheet ---------------------------------------------

@pytest.mark.parametrize("ref", ["1:4", "A:C", "A0", "XFE1", "A1:XFE3", "A1:A1048577", "garbage", ""])
def test_a_dimension_that_is_no_range_inside_the_sheet_is_ignored(tmp_path, ref):
    """The dimension only hints at the used range; other producers write
    whole-row forms and worse. The cells decide."""
    vm = quarvid.Vm()
    vm.set_range("B2:C3", [[1, "x"], [2, "y"]])
    ours = tmp_path / "ours.xlsx"
    vm.save_workbook(str(ours))
    patched = tmp_path / "patched.xlsx"
    with zipfile.ZipFile(ours) as src, zipfile.ZipFile(patched, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = re.sub(rb"(<worksheet[^>]*>)", rb'\1<dimension ref="' + ref.encode() + rb'"/>', data, count=1)
                assert b"<dimension" in data
            dst.writestr(item, data)
    loaded = quarvid.load_workbook(str(patched))
    assert loaded.get_sheet("sheet1") == vm.get_sheet("sheet1")
    assert loaded.calculate_dimension() == "B2:C3"
    assert list(quarvid.open_stream(str(patched))) == [[None, 1, "x"], [None, 2, "y"]]


TABLE_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml"
LIMITS = " is not inside the sheet (rows 1 to 1048576, columns A to XFD)"


def with_table_part(parts, ref, columns_xml):
    """`parts` with a table T over `ref` on the sheet, listing `columns_xml`."""
    sheet_part = "xl/worksheets/sheet1.xml"
    parts[sheet_part] = parts[sheet_part].replace(
        "</worksheet>", '<tableParts count="1"><tablePart r:id="rId1"/></tableParts></worksheet>')
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = relationships([("rId1", "table", "../tables/table1.xml")])
    parts["xl/tables/table1.xml"] = (f'<table xmlns="{MAIN}" id="1" name="T" displayName="T" ref="{ref}">'
                                     + columns_xml + '</table>')
    return parts


def test_a_reference_outside_the_sheet_fails_the_load_naming_part_and_reference(tmp_path):
    sheet_part = "xl/worksheets/sheet1.xml"
    cases = [
        # Column 2^32 + 3: read in 32 bits it would overwrite C1.
        ('<row r="1"><c r="C1"><v>1</v></c><c r="MWLQKWY1"><v>2</v></c></row>', '<c r="MWLQKWY1">'),
        ('<row r="1"><c r="XFE1"><v>1</v></c></row>', '<c r="XFE1">'),
        ('<row r="1"><c r="A1048577"><v>1</v></c></row>', '<c r="A1048577">'),
        ('<row r="4294967295"><c><v>1</v></c></row>', '<row r="4294967295">'),
        ('<row r="0"><c><v>1</v></c></row>', '<row r="0">'),
        (SIMPLE_ROWS + '</sheetData><mergeCells count="1"><mergeCell ref="A1:XFE2"/></mergeCells><sheetData>',
         '<mergeCell ref="A1:XFE2">'),
        (SIMPLE_ROWS + '</sheetData><autoFilter ref="A1:B1048577"/><sheetData>', '<autoFilter ref="A1:B1048577">'),
    ]
    for i, (rows, reference) in enumerate(cases):
        path = write_package(tmp_path / f"c{i}.xlsx", package_parts(rows, ["x"]))
        with raises_file_error("^" + re.escape(sheet_part + ": " + reference + LIMITS) + "$", path):
            quarvid.load_workbook(path)

    # A table part is named as itself.
    parts = with_table_part(package_parts(SIMPLE_ROWS, ["x"]), "A1:XFE3",
                            '<tableColumns count="1"><tableColumn id="1" name="a"/></tableColumns>')
    with raises_file_error("^" + re.escape('xl/tables/table1.xml: <table ref="A1:XFE3">' + LIMITS) + "$"):
        quarvid.load_workbook(write_package(tmp_path / "table.xlsx", parts))

    # The streaming reader does not wrap either: the row before is delivered, then the failure.
    path = write_package(tmp_path / "stream.xlsx", package_parts(
        SIMPLE_ROWS + '<row r="2"><c r="MWLQKWY2"><v>2</v></c></row>', ["x"]))
    reader = quarvid.open_stream(path)
    assert next(reader) == ["x", 2.5]
    with raises_file_error(r"^worksheet row 2 has a cell beyond the last column \(16384\)$", path):
        next(reader)


# ---- part names ------------------------------------------------------------------

@pytest.mark.parametrize("target", ["sharedStrings.xml", "SHAREDSTRINGS.XML", "styles.xml", "workbook.xml",
                                    "_rels/workbook.xml.rels", "../[Content_Types].xml", "../_rels/.rels"])
def test_a_sheet_whose_part_is_another_parts_name_is_saved_under_its_own(tmp_path, target):
    # The save writes those parts itself: the sheet must neither overwrite
    # them nor be overwritten (its edits lost while the save succeeds).
    parts = package_parts(SIMPLE_ROWS, ["x"])
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
        "</sheets>", '<sheet name="Evil" sheetId="2" r:id="rId9"/></sheets>')
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>", f'<Relationship Id="rId9" Type="{REL_NS}/worksheet" Target="{target}"/></Relationships>')
    parts["xl/styles.xml"] = f'<styleSheet xmlns="{MAIN}"/>'
    vm = quarvid.load_workbook(write_package(tmp_path / "in.xlsx", parts))
    vm.set_sheet("Evil")
    vm.set_cell(3, 3, "edit")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        names = [n.lower() for n in z.namelist()]
    assert len(names) == len(set(names))
    back = quarvid.load_workbook(str(out))
    assert back.get_sheet("Data") == {(1, 1): "x", (1, 2): 2.5}
    assert back.get_sheet("Evil") == {(3, 3): "edit"}


def charted_book(path):
    """A sheet with what its relationships part leads to: a chart, a note, a
    hyperlink and a table."""
    import xlsxwriter
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("Data")
    for r in range(5):
        sheet.write_row(r, 0, [r + 1, (r + 1) * 2])
    chart = book.add_chart({"type": "column"})
    chart.add_series({"values": "=Data!$B$1:$B$5"})
    sheet.insert_chart("D2", chart)
    sheet.write_comment("A1", "note")
    sheet.write_url("A8", "https://example.com/")
    sheet.add_table("F10:G12", {"name": "Tb"})
    book.close()
    return path


def renamed_package(src, out, renames, patches=()):
    """`src` with entries renamed and (part, old, new) text replacements."""
    with zipfile.ZipFile(src) as z:
        parts = {name: z.read(name).decode() for name in z.namelist()}
    for part, old, new in patches:
        assert old in parts[part]
        parts[part] = parts[part].replace(old, new)
    return write_package(out, [(renames.get(name, name), data) for name, data in parts.items()])


SHEET = "xl/worksheets/sheet1.xml"
SHEET_RELS = "xl/worksheets/_rels/sheet1.xml.rels"
CASE_VARIANTS = {
    # the part named as its relationship says, its relationships part not
    "part": ({SHEET: "xl/worksheets/Sheet1.xml"},
             [("xl/_rels/workbook.xml.rels", "worksheets/sheet1.xml", "worksheets/Sheet1.xml"),
              ("[Content_Types].xml", "/xl/worksheets/sheet1.xml", "/xl/worksheets/Sheet1.xml")]),
    "relationships part": ({SHEET_RELS: "xl/worksheets/_rels/SHEET1.xml.rels"}, []),
    "workbook's target": ({}, [("xl/_rels/workbook.xml.rels", "worksheets/sheet1.xml", "worksheets/SHEET1.XML")]),
    "folder and chart": ({SHEET_RELS: "xl/worksheets/_RELS/sheet1.xml.rels", "xl/charts/chart1.xml": "xl/charts/Chart1.xml"},
                         []),
}


@pytest.mark.parametrize("edit", [None, "insert_rows"])
@pytest.mark.parametrize("variant", list(CASE_VARIANTS))
def test_a_sheets_parts_are_found_whatever_the_letter_case_of_their_names(tmp_path, variant, edit):
    """Part names compare without regard to ASCII case: a save keeps the
    drawing, the note, the hyperlink and the table of a sheet whose part and
    relationships part differ in case, writes the relationships part under
    the name the sheet's part gives, and gives every carried part its
    content type."""
    renames, patches = CASE_VARIANTS[variant]
    src = renamed_package(charted_book(tmp_path / "built.xlsx"), tmp_path / "src.xlsx", renames, patches)
    vm = quarvid.load_workbook(src)
    if edit:
        vm.insert_rows(1, 2)
    assert [t["name"] for t in vm.tables()] == ["Tb"]
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    with zipfile.ZipFile(out) as z:
        names = z.namelist()
        folded = {n.lower(): n for n in names}
        assert len(folded) == len(names)
        rels = ElementTree.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        part = "xl/" + next(r.get("Target") for r in rels if r.get("Type").endswith("/worksheet"))
        sheet = z.read(part).decode()
        for element in ("<drawing ", "<legacyDrawing ", "<hyperlink ", "<tablePart "):
            assert element in sheet, element
        own = part.rsplit("/", 1)
        sheet_rels = {r.get("Id"): r for r in ElementTree.fromstring(z.read(f"{own[0]}/_rels/{own[1]}.rels"))}
        assert set(re.findall(r'r:id="([^"]+)"', sheet)) <= set(sheet_rels)
        kinds = {r.get("Type").rsplit("/", 1)[1] for r in sheet_rels.values()}
        assert kinds == {"drawing", "vmlDrawing", "comments", "hyperlink", "table"}
        for r in sheet_rels.values():
            if r.get("TargetMode") != "External":
                assert posixpath.normpath(posixpath.join(own[0], r.get("Target"))).lower() in folded
        types = z.read("[Content_Types].xml").decode()
        chart = folded["xl/charts/chart1.xml"]
        assert f'<Override PartName="/{chart}" ContentType="application/vnd.openxmlformats-officedocument.drawingml.' \
               'chart+xml"/>' in types
        if edit:  # the carried parts followed the rows through the same names
            assert '<xdr:row>3</xdr:row>' in z.read("xl/drawings/drawing1.xml").decode()
            assert 'ref="A3"' in z.read("xl/comments1.xml").decode()
    back = quarvid.load_workbook(str(out))
    assert [t["name"] for t in back.tables()] == ["Tb"]


def targets_not_named_exactly(path):
    """The internal relationship targets of a package that name no entry byte
    for byte (many readers look entries up so), and the tables a reload finds."""
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        missing = []
        for name in names:
            if not name.endswith(".rels"):
                continue
            owner = "" if name == "_rels/.rels" else name.replace("_rels/", "")[:-len(".rels")]
            for rel in ElementTree.fromstring(z.read(name)):
                target = rel.get("Target")
                if rel.get("TargetMode") == "External":
                    continue
                part = posixpath.normpath(target[1:] if target.startswith("/") else
                                          posixpath.join(posixpath.dirname(owner), target))
                if part not in names:
                    missing.append(f"{name}: {target}")
    back = quarvid.load_workbook(str(path))
    return sorted(missing), [t["name"] for sheet in back.sheet_names() for t in back.tables(sheet=sheet)]


DRAWING = "xl/drawings/drawing1.xml"
DRAWING_RELS = "xl/drawings/_rels/drawing1.xml.rels"
TARGET_CASE_VARIANTS = {
    # entries spelled otherwise than the targets that name them
    "drawing folder": ({DRAWING: "xl/DRAWINGS/drawing1.xml", DRAWING_RELS: "xl/DRAWINGS/_rels/drawing1.xml.rels"}, []),
    "note and table": ({"xl/comments1.xml": "xl/COMMENTS1.XML", "xl/tables/table1.xml": "xl/Tables/table1.xml"}, []),
    "sheet folder": ({SHEET: "XL/worksheets/sheet1.xml", SHEET_RELS: "XL/worksheets/_rels/sheet1.xml.rels"},
                     [("xl/_rels/workbook.xml.rels", "worksheets/sheet1.xml", "/XL/worksheets/sheet1.xml"),
                      ("[Content_Types].xml", "/xl/worksheets/sheet1.xml", "/XL/worksheets/sheet1.xml")]),
    "package and workbook parts": ({"docProps/core.xml": "DocProps/Core.xml", "xl/theme/theme1.xml": "xl/Theme/theme1.xml"},
                                   []),
    # targets spelled otherwise than the entries, relative and from the root
    "targets": ({}, [(SHEET_RELS, "../drawings/drawing1.xml", "/XL/Drawings/Drawing1.xml"),
                     (SHEET_RELS, "../tables/table1.xml", "../TABLES/table1.XML"),
                     (DRAWING_RELS, "../charts/chart1.xml", "../Charts/CHART1.xml")]),
}


@pytest.mark.parametrize("edit", [None, "create_table", "delete_rows"])
@pytest.mark.parametrize("variant", list(TARGET_CASE_VARIANTS))
def test_a_saved_target_names_its_part_as_the_package_does(tmp_path, variant, edit):
    """A target naming its part in another letter case is written as the
    part is named, so that readers comparing names byte for byte find the
    drawing, note and table; a new table's target names its part from
    wherever the sheet's part lies, and a table deleted by an edit leaves no
    relationship to its part, however the source spelled the target."""
    renames, patches = TARGET_CASE_VARIANTS[variant]
    src = renamed_package(charted_book(tmp_path / "built.xlsx"), tmp_path / "src.xlsx", renames, patches)
    vm = quarvid.load_workbook(src)
    tables = ["Tb"]
    if edit == "create_table":
        vm.set_range("A20:B21", [["h", "k"], [1, 2]])
        vm.create_table("A20:B21", name="New")
        tables.append("New")
    elif edit == "delete_rows":
        vm.delete_rows(10, 3)  # the table's rows
        tables = []
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert targets_not_named_exactly(out) == ([], tables)


@pytest.mark.parametrize("folder", ["", "XL/", "book/"])
def test_a_table_made_on_a_sheet_outside_xl_is_saved(tmp_path, folder):
    rows = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
            '<row r="2"><c r="A2"><v>1</v></c></row>')
    vm = quarvid.load_workbook(write_package(tmp_path / "in.xlsx", package_parts(rows, ["h", "k"], folder=folder)))
    vm.create_table("A1:B2", name="T")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert targets_not_named_exactly(tmp_path / "out.xlsx") == ([], ["T"])


@needs_soffice
def test_libreoffice_shows_the_chart_of_a_sheet_whose_part_names_differ_in_case(tmp_path):
    """LibreOffice shows the chart of the source whose sheet part differs in
    case from its relationships part, and the chart, note and table of every
    save (where it missed those of some sources: the relationships part is
    named after the sheet's part now, and targets as their parts are)."""
    built = charted_book(tmp_path / "built.xlsx")
    files = []
    for i, (renames, patches) in enumerate([*CASE_VARIANTS.values(), *TARGET_CASE_VARIANTS.values()]):
        src = renamed_package(built, tmp_path / f"src{i}.xlsx", renames, patches)
        files.append(src if i == 0 else None)
        out = tmp_path / f"ours{i}.xlsx"
        quarvid.load_workbook(src).save_workbook(str(out))
        files.append(out)
    files = [pathlib.Path(f) for f in files if f]
    converted = soffice_convert(files, "xlsx", tmp_path / "lo", tmp_path / "profile")

    def shown(path):
        with zipfile.ZipFile(path) as z:
            return tuple(sum(1 for n in z.namelist() if re.fullmatch(pattern, n))
                         for pattern in (r"xl/charts/chart\d+\.xml", r"xl/comments\d+\.xml", r"xl/tables/table\d+\.xml"))

    assert shown(converted["src0"])[0] == 1
    assert {stem: shown(path) for stem, path in converted.items() if stem != "src0"} == {
        stem: (1, 1, 1) for stem in converted if stem != "src0"}


def _saved_table_columns(path):
    with zipfile.ZipFile(path) as z:
        table = ElementTree.fromstring(z.read("xl/tables/table1.xml"))
    return [(c.get("id"), c.get("name")) for c in table.iter(f"{{{MAIN}}}tableColumn")]


def test_columns_a_wide_table_lacks_are_named_and_numbered_once_each(tmp_path):
    # A table part listing no columns over the whole width, with empty
    # headers: every column gets a generated name and its own id (this took
    # time in the square of the width).
    parts = with_table_part(package_parts('<row r="2"><c r="A2"><v>1</v></c></row>'), "A1:XFD3", "")
    vm = quarvid.load_workbook(write_package(tmp_path / "wide.xlsx", parts))
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    columns = _saved_table_columns(tmp_path / "out.xlsx")
    assert columns == [(str(k), f"Column{k}") for k in range(1, 16_385)]

    # Thousands of columns inserted into a loaded table: one new column each,
    # in place, named apart from the kept ones.
    parts = with_table_part(package_parts('<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c>'
                                          '<c r="B1" t="inlineStr"><is><t>Column2</t></is></c></row>'),
                            "A1:B3", '<tableColumns count="2"><tableColumn id="1" name="a"/>'
                                     '<tableColumn id="7" name="Column2"/></tableColumns>')
    vm = quarvid.load_workbook(write_package(tmp_path / "narrow.xlsx", parts))
    vm.insert_cols(2, 5000)
    vm.save_workbook(str(tmp_path / "out2.xlsx"))
    columns = _saved_table_columns(tmp_path / "out2.xlsx")
    names = [name for _, name in columns]
    assert names == ["a", "Column1", *[f"Column{k}" for k in range(3, 5002)], "Column2"]
    assert len({id_ for id_, _ in columns}) == 5002


def test_a_style_index_past_the_styles_list_is_saved_as_the_default(tmp_path):
    # Other readers fail on an index past cellXfs; the cell keeps its value.
    parts = package_parts('<row r="1" s="50" customFormat="1"><c r="A1" s="99"><v>1</v></c>'
                          '<c r="B1" s="1"><v>2</v></c></row>')
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        "<sheetData>", '<cols><col min="3" max="4" width="9" customWidth="1" style="70"/></cols><sheetData>')
    parts["xl/styles.xml"] = (f'<styleSheet xmlns="{MAIN}"><fonts count="1"><font/></fonts>'
                              '<fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders>'
                              '<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0"/>'
                              '<xf numFmtId="10" applyNumberFormat="1"/></cellXfs><cellStyles count="1">'
                              '<cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>')
    vm = quarvid.load_workbook(write_package(tmp_path / "in.xlsx", parts))
    for edited in (False, True):
        if edited:
            vm.set_cell(5, 5, 1)
        out = tmp_path / f"out{edited}.xlsx"
        vm.save_workbook(str(out))
        with zipfile.ZipFile(out) as z:
            sheet = z.read("xl/worksheets/sheet1.xml").decode()
        assert re.findall(r"<(?:row|c|col) [^>]*>", sheet)[:4] == [
            '<col min="3" max="4" customWidth="1" width="9"/>', '<row r="1">', '<c r="A1">', '<c r="B1" s="1">']
        book = openpyxl.load_workbook(out)
        assert book.active["A1"].value == 1 and book.active["B1"].number_format == "0.00%"


def test_parts_in_utf16_are_read(tmp_path):
    # XML allows UTF-16 (a byte-order mark, or a declaration read in 16-bit
    # units); the loader, the save and the stream read such parts as text.
    rows = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>caf\u00e9 \U0001F600</t></is></c>'
            '<c r="C1"><v>2.5</v></c></row>')
    parts = package_parts(rows, ["gr\u00fc\u00df"])
    # What the model does not hold is carried over from the part's text too.
    kept = '<conditionalFormatting sqref="C1"><cfRule type="cellIs" priority="1" operator="greaterThan">' \
           '<formula>1</formula></cfRule></conditionalFormatting>'
    sheet = parts["xl/worksheets/sheet1.xml"].replace('encoding="UTF-8"', 'encoding="UTF-16"').replace(
        "</sheetData>", "</sheetData>" + kept)
    parts["xl/worksheets/sheet1.xml"] = "\ufeff".encode("utf-16-le") + sheet.encode("utf-16-le")
    sst = parts["xl/sharedStrings.xml"].replace('encoding="UTF-8"', 'encoding="UTF-16"')
    parts["xl/sharedStrings.xml"] = sst.encode("utf-16-be")  # no mark: the declaration tells
    path = write_package(tmp_path / "utf16.xlsx", parts)
    expected = {(1, 1): "gr\u00fc\u00df", (1, 2): "caf\u00e9 \U0001F600", (1, 3): 2.5}
    vm = quarvid.load_workbook(path)
    assert vm.get_sheet("Data") == expected
    vm.set_cell(2, 1, "new")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    assert quarvid.load_workbook(str(tmp_path / "out.xlsx")).get_sheet("Data") == {**expected, (2, 1): "new"}
    with zipfile.ZipFile(tmp_path / "out.xlsx") as z:
        assert '<conditionalFormatting sqref="C1">' in z.read("xl/worksheets/sheet1.xml").decode()
    assert list(quarvid.open_stream(path)) == [["gr\u00fc\u00df", "caf\u00e9 \U0001F600", 2.5]]

    parts["xl/worksheets/sheet1.xml"] = b"\xff\xfe" + "<a>".encode("utf-16-le") + b"\x00\xdc"
    with raises_file_error(r"^xl/worksheets/sheet1.xml: text is not valid UTF-16 \(a low surrogate alone\)$"):
        quarvid.load_workbook(write_package(tmp_path / "bad.xlsx", parts))


def test_styles_tables_and_relationships_in_utf16_survive_a_save(tmp_path):
    # The parts the save patches (styles, tables) and the relationships it
    # rewrites come back as UTF-8 that says so, with what they held.
    from openpyxl.styles import Font
    from openpyxl.worksheet.table import Table

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Data"
    sheet.append(["name", "amount"])
    sheet.append(["a", 1.5])
    sheet["A1"].font = Font(bold=True, color="FFFF0000")
    sheet["B2"].number_format = "0.000"
    sheet.add_table(Table(displayName="Amounts", ref="A1:B2"))
    book.save(tmp_path / "utf8.xlsx")
    with zipfile.ZipFile(tmp_path / "utf8.xlsx") as z:
        parts = {name: z.read(name) for name in z.namelist()}
    for name, data in parts.items():
        if name.endswith((".xml", ".rels")) and name != "[Content_Types].xml":
            text = data.decode("utf-8").replace("encoding='UTF-8'", "encoding='UTF-16'").replace(
                'encoding="UTF-8"', 'encoding="UTF-16"')
            parts[name] = text.encode("utf-16")
    path = write_package(tmp_path / "utf16.xlsx", parts)

    vm = quarvid.load_workbook(path)
    vm.set_cell(3, 1, "new")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    with zipfile.ZipFile(tmp_path / "out.xlsx") as z:
        for name in z.namelist():
            if name.endswith((".xml", ".rels")):
                data = z.read(name)
                ElementTree.fromstring(data)
                assert b"UTF-16" not in data.split(b"?>")[0], name
    saved = openpyxl.load_workbook(tmp_path / "out.xlsx").active
    assert saved["A1"].font.b and saved["A1"].font.color.rgb == "FFFF0000"
    assert saved["B2"].number_format == "0.000"
    assert list(saved.tables) == ["Amounts"] and saved["A3"].value == "new"
