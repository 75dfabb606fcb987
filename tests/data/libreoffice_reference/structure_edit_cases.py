"""The workbooks and edits that structure_edits.py runs through LibreOffice
and test_structure_differential.py runs through quarvid.

Plain Python, importable by both sides: the system Python that drives the
office suite (no xlsxwriter there) only reads CASES and the facts reader; the
fixtures are built by the project's environment (`build_fixture`, which
imports xlsxwriter when it is called).

An edit is a tuple: ("insert_rows" | "delete_rows" | "insert_cols" |
"delete_cols", sheet, first, count), ("sort", sheet, "A1:C3", key column
(absolute), descending), ("move", sheet, "A1:B2", rows, cols),
("delete_sheet", name), ("rename_sheet", old, new) or ("remove_table_column",
sheet, table, column, "B1:B4"): quarvid's edit_table(remove_columns=...),
which LibreOffice makes as a delete of the column's cells in the table's
rows (the last field) with a shift left. Rows and columns are 1-based.
"""

import re
import xml.etree.ElementTree as ET
import zipfile

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "pr": "http://schemas.openxmlformats.org/package/2006/relationships",
}
R_ID = "{%s}id" % NS["r"]


def _tables(wb):
    """Tables across sheets: one table whose columns feed formulas on its own
    sheet and on another, and a table on a sheet of its own ("Data")."""
    sheet = wb.add_worksheet("Sheet1")
    sheet.add_table("A1:C5", {"name": "Sales", "columns": [{"header": "City"}, {"header": "Val"}, {"header": "Qty"}],
                              "data": [["Oslo", 1, 10], ["Rome", 2, 20], ["Lima", 3, 30], ["Kyiv", 4, 40]]})
    sheet.write_formula("E1", "=SUM(Sales[Val])")
    sheet.write_formula("E2", "=SUM(Sales[[Val]:[Qty]])")
    sheet.write_formula("E3", "=COUNTA(Sales[City])")
    sheet.write_formula("E4", "=SUM(B2:B5)")
    sheet.write_formula("E5", "=SUM(Rates[Amount])")
    sheet.write_formula("E6", "=SUM(Data!B2:B3)")
    data = wb.add_worksheet("Data")
    data.add_table("A1:B3", {"name": "Rates", "columns": [{"header": "Key"}, {"header": "Amount"}],
                             "data": [["a", 5], ["b", 7]]})


def _arrays(wb):
    """Array formulas: a multi-cell one over a column, a one-cell one over two."""
    sheet = wb.add_worksheet("Sheet1")
    for r in range(3):
        sheet.write_number(r + 1, 0, r + 1)
        sheet.write_number(r + 1, 1, 10 * (r + 1))
    # With the values an application stores: the first cell's with the
    # formula, the others' as plain values.
    sheet.write_array_formula("E2:E4", "{=A2:A4*2}", None, 2)
    sheet.write_number("E3", 4)
    sheet.write_number("E4", 6)
    sheet.write_array_formula("F1", "{=SUM(A2:A4*B2:B4)}", None, 140)
    sheet.write_formula("G1", "=SUM(E2:E4)", None, 12)


def _notes(wb):
    """Rows out of order with a note and a hyperlink on each B cell."""
    sheet = wb.add_worksheet("Sheet1")
    for r, (n, word) in enumerate([(3, "three"), (1, "one"), (2, "two")]):
        sheet.write_number(r, 0, n)
        sheet.write_url(r, 1, f"https://example.com/{word}", string=word)
        sheet.write_comment(r, 1, f"note for {word}")
        sheet.write_formula(r, 2, f"=A{r + 1}*10")
    sheet.write_formula("E1", "=SUM(C1:C3)")


def _priced(wb):
    """A table whose column is removed, with nothing right of it in its rows
    (a delete of cells with a shift left moves those too): formulas below it
    and on another sheet name its cells, moved, removed and spanning both."""
    sheet = wb.add_worksheet("Sheet1")
    sheet.add_table("A1:D4", {"name": "T", "columns": [{"header": h} for h in ("Item", "Price", "Qty", "Total")],
                              "data": [["a", 10, 1, None], ["b", 20, 2, None], ["c", 30, 3, None]]})
    for r in (2, 3, 4):
        sheet.write_formula(f"D{r}", f"=C{r}*2", None, (r - 1) * 2)
    for r, formula in enumerate(["=SUM(D2:D4)", "=SUM(C2:C4)", "=SUM(B2:B4)", "=SUM(A2:D4)", "=SUM(B2:D2)",
                                 "=C3*$D$4", "=B3", "=SUM(B1:B10)"], start=6):
        sheet.write_formula(f"A{r}", formula)
    other = wb.add_worksheet("Other")
    other.write_formula("A1", "=SUM(Sheet1!C2:C4)")
    other.write_formula("A2", "=Sheet1!B2+Sheet1!D2")


FIXTURES = {"tables": _tables, "arrays": _arrays, "notes": _notes, "priced": _priced}


def build_fixture(name, path):
    import xlsxwriter

    wb = xlsxwriter.Workbook(str(path))
    FIXTURES[name](wb)
    wb.close()


CASES = [
    # case, fixture, edits
    ("tables-delete-val-column", "tables", [("delete_cols", "Sheet1", 2, 1)]),
    ("tables-delete-qty-column", "tables", [("delete_cols", "Sheet1", 3, 1)]),
    ("tables-insert-column-inside", "tables", [("insert_cols", "Sheet1", 2, 1)]),
    ("tables-insert-rows-inside", "tables", [("insert_rows", "Sheet1", 3, 2)]),
    ("tables-delete-row-inside", "tables", [("delete_rows", "Sheet1", 3, 1)]),
    ("tables-delete-header-row", "tables", [("delete_rows", "Sheet1", 1, 1)]),
    ("tables-delete-data-sheet", "tables", [("delete_sheet", "Data")]),
    ("tables-rename-data-sheet", "tables", [("rename_sheet", "Data", "Numbers")]),
    ("arrays-insert-rows-above", "arrays", [("insert_rows", "Sheet1", 2, 2)]),
    ("arrays-insert-row-first", "arrays", [("insert_rows", "Sheet1", 1, 1)]),
    ("arrays-insert-row-inside", "arrays", [("insert_rows", "Sheet1", 3, 1)]),
    ("arrays-delete-row-inside", "arrays", [("delete_rows", "Sheet1", 3, 1)]),
    ("arrays-delete-rows-whole", "arrays", [("delete_rows", "Sheet1", 2, 3)]),
    ("arrays-insert-column-before", "arrays", [("insert_cols", "Sheet1", 1, 1)]),
    ("arrays-delete-referenced-column", "arrays", [("delete_cols", "Sheet1", 2, 1)]),
    ("arrays-move", "arrays", [("move", "Sheet1", "E2:E4", 5, 1)]),
    ("notes-sort", "notes", [("sort", "Sheet1", "A1:C3", 1, False)]),
    ("notes-sort-descending", "notes", [("sort", "Sheet1", "A1:C3", 1, True)]),
    ("notes-delete-row", "notes", [("delete_rows", "Sheet1", 2, 1)]),
    ("notes-insert-column", "notes", [("insert_cols", "Sheet1", 1, 1)]),
    ("notes-delete-noted-column", "notes", [("delete_cols", "Sheet1", 2, 1)]),
    ("notes-insert-row", "notes", [("insert_rows", "Sheet1", 1, 1)]),
    ("priced-remove-table-column", "priced", [("remove_table_column", "Sheet1", "T", "Price", "B1:B4")]),
]


def _rels(z, part):
    """{relationship id: target part name} of a part."""
    folder, name = part.rsplit("/", 1)
    rels_name = f"{folder}/_rels/{name}.rels"
    if rels_name not in z.namelist():
        return {}
    out = {}
    for rel in ET.fromstring(z.read(rels_name)).findall("pr:Relationship", NS):
        target = rel.get("Target")
        if rel.get("TargetMode") != "External" and not target.startswith("/"):
            parts = folder.split("/") + target.split("/")
            stack = []
            for p in parts:
                if p == "..":
                    stack.pop()
                elif p and p != ".":
                    stack.append(p)
            target = "/".join(stack)
        out[rel.get("Id")] = target.lstrip("/")
    return out


def _text(element):
    return "".join(t.text or "" for t in element.iter("{%s}t" % NS["m"]))


def _normal_formula(text):
    """A formula text as both sides may write it: no "=", no function prefixes."""
    text = text.strip()
    if text.startswith("="):
        text = text[1:]
    return re.sub(r"_xlfn\.|_xlws\.", "", text)


def workbook_facts(path):
    """Sorted facts of a saved workbook, each a tuple of texts: ("cell", sheet,
    ref, formula or "", array ref or "", value), ("note", sheet, ref, text),
    ("link", sheet, ref, target), ("table", sheet, name, ref, columns).
    Sheet names are lower-cased."""
    facts = []
    with zipfile.ZipFile(path) as z:
        wb_rels = _rels(z, "xl/workbook.xml")
        workbook = ET.fromstring(z.read("xl/workbook.xml"))
        strings = []
        if "xl/sharedStrings.xml" in z.namelist():
            strings = [_text(si) for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", NS)]
        for sheet in workbook.findall("m:sheets/m:sheet", NS):
            name = sheet.get("name").lower()
            part = wb_rels[sheet.get(R_ID)]
            rels = _rels(z, part)
            root = ET.fromstring(z.read(part))
            for c in root.iter("{%s}c" % NS["m"]):
                f = c.find("m:f", NS)
                v = c.find("m:v", NS)
                kind = c.get("t", "n")
                if kind == "s" and v is not None:
                    value = strings[int(v.text)]
                elif kind == "inlineStr":
                    value = _text(c)
                elif v is not None and v.text is not None:
                    value = v.text
                    if kind == "n":
                        value = repr(float(value))
                else:
                    value = ""
                formula = _normal_formula(f.text or "") if f is not None else ""
                array = f.get("ref", "") if f is not None and f.get("t") == "array" else ""
                first, _, last = array.partition(":")
                array = first if last == first else array  # "F1:F1" is "F1"
                if formula == "" and value == "":
                    continue
                facts.append(("cell", name, c.get("r"), formula, array, value))
            for link in root.iter("{%s}hyperlink" % NS["m"]):
                target = rels.get(link.get(R_ID), "") if link.get(R_ID) else "#" + link.get("location", "")
                facts.append(("link", name, link.get("ref"), target))
            for target in rels.values():
                if "comments" in target and target.endswith(".xml") and "threaded" not in target:
                    comments = ET.fromstring(z.read(target))
                    for comment in comments.iter("{%s}comment" % NS["m"]):
                        facts.append(("note", name, comment.get("ref"), _text(comment)))
                if "/tables/" in target:
                    table = ET.fromstring(z.read(target))
                    columns = "|".join(col.get("name") for col in table.iter("{%s}tableColumn" % NS["m"]))
                    facts.append(("table", name, table.get("displayName") or table.get("name"), table.get("ref"),
                                  columns))
    return sorted(facts)
