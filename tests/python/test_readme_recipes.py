"""The README's Python blocks, run as written: each alone, in a fresh empty
folder, by an interpreter of its own, so that each makes what it reads.
Each recipe's result is then checked (the files it saved, the values it
printed)."""
import datetime
import os
import pathlib
import re
import subprocess
import sys

import openpyxl
import pytest
import xlsxwriter

import quarvid

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"


def readme_recipes():
    """(name, code) of every ```python block of the README, named after the
    heading above it."""
    blocks, heading = [], "readme"
    lines = README.read_text().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("#"):
            heading = re.sub(r"[^a-z0-9]+", "_", line.lstrip("#").strip().lower()).strip("_")
        if line.strip() == "```python":
            end = lines.index("```", i + 1)
            blocks.append((heading, "\n".join(lines[i + 1:end]) + "\n"))
            i = end
        i += 1
    return blocks


def _check_use(printed, folder):
    book = quarvid.load_workbook(str(folder / "out.xlsx"))
    assert book.get_range("C2:D2") == [[41.5, 83]]
    assert book.tables()[0]["name"] == "Small"


def _check_dataframe_into_workbook(printed, folder):
    wb = openpyxl.load_workbook(folder / "cities.xlsx")
    rows = [[c.value for c in row] for row in wb.active.iter_rows()]
    assert rows == [["city", "temp", "day"],
                    ["Oslo", 3.5, datetime.datetime(2024, 1, 15)],
                    ["Lima", None, datetime.datetime(2024, 1, 16)],
                    [None, 21, None]]
    assert wb.active["C2"].number_format == "yyyy-mm-dd"


def _check_sheet_into_dataframe(printed, folder):
    # The frame, then its dtypes: the serials became dates.
    assert printed.splitlines()[1:3] == ["0  Oslo   3.5 2024-01-15", "1  Lima   NaN 2024-01-16"], printed
    assert re.search(r"^day +datetime64", printed, re.M), printed


def _check_style_table_filter(printed, folder):
    wb = openpyxl.load_workbook(folder / "stock.xlsx")
    ws = wb.active
    assert ws["A1"].font.b and ws["A1"].fill.fgColor.rgb.endswith("305496")
    assert list(ws.tables) == ["Stock"]
    assert ws.row_dimensions[3].hidden and not ws.row_dimensions[2].hidden


def _check_recalculate(printed, folder):
    vm = quarvid.load_workbook(str(folder / "orders.xlsx"))
    assert vm.get_range("D2:D4") == [[7.0], [9.0], [16.0]]


def _check_recalculate_every_sheet(printed, folder):
    # Each sheet's warning names what stayed as stored: the formula that
    # reads another sheet and the one that uses a defined name.
    warned = [line for line in printed.splitlines() if "recalculate()" in line]
    assert len(warned) == 1 and warned[0].startswith("summary: "), printed
    assert "(B3) kept its previous value: it refers to another sheet" in warned[0], printed
    assert "B4: it uses the defined name TaxRate" in warned[0], printed
    vm = quarvid.load_workbook(str(folder / "sales.xlsx"))
    assert vm.get_sheet("sales")[(2, 4)] == 7
    vm.set_sheet("summary")
    assert vm.get_range("B2:B4") == [[20], [None], [None]]
    wb = openpyxl.load_workbook(folder / "sales.xlsx")
    assert [wb["Summary"][cell].value for cell in ("B3", "B4")] == ["=Sales!D2", "=50*TaxRate"]
    # The sheet active before the loop is active again: the write after it
    # lands there.
    assert (wb["Sales"]["A3"].value, wb["Summary"]["A3"].value) == ("Cake", "Tea total")
    assert wb.defined_names["TaxRate"].attr_text == "Summary!$B$1"


def _check_big_sheet(printed, folder):
    assert list(quarvid.open_stream(str(folder / "big.xlsx")))[-1] == [1000, "item 1000", 500]


CHECKS = {
    "use": _check_use,
    "a_dataframe_into_a_new_workbook": _check_dataframe_into_workbook,
    "a_sheet_into_a_dataframe_with_its_header_row_and_date_columns": _check_sheet_into_dataframe,
    "style_a_header_add_a_table_and_filter_it": _check_style_table_filter,
    "recalculate_and_read_the_results": _check_recalculate,
    "recalculate_every_sheet": _check_recalculate_every_sheet,
    "writing_big_sheets": _check_big_sheet,
}

# What the recipes print, where the README shows it in a comment.
PRINTED = {
    "style_a_header_add_a_table_and_filter_it": ["[3]"],
    "recalculate_and_read_the_results": ["None", "[[7], [2.25]]", "16"],
    "recalculate_every_sheet": [None, "7 20", "[[None], [None]]"],
    "writing_big_sheets": ["item 1000"],
}


def test_every_block_has_its_check():
    assert [name for name, _ in readme_recipes()] == list(CHECKS)


@pytest.mark.parametrize("name, code", readme_recipes(), ids=[name for name, _ in readme_recipes()])
def test_every_block_runs_alone_and_does_what_it_says(name, code, tmp_path):
    package_dir = pathlib.Path(quarvid.__file__).parent.parent
    env = dict(os.environ, PYTHONPATH=str(package_dir))
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    CHECKS[name](result.stdout, tmp_path)
    if name in PRINTED:  # None stands for a line its check reads
        lines, expected = result.stdout.splitlines(), PRINTED[name]
        assert len(lines) == len(expected), (name, lines)
        assert all(want is None or line == want for line, want in zip(lines, expected)), (name, lines)


def test_what_the_readme_says_about_values(tmp_path):
    """The statements of "What comes back" and "What goes in", each checked."""
    vm = quarvid.Vm()
    date_advice = ("; write a date as its day serial and give the cell a date format with set_number_format "
                   "(see the README), or as a formula (=DATE(2024,1,15))")
    for refused, message in [(datetime.date(2024, 1, 15), "datetime.date" + date_advice),
                             (datetime.datetime(2024, 1, 15), "datetime.datetime" + date_advice),
                             ([1], "list"), (b"x", "bytes"), (10**400, "int; it is too large for a float")]:
        with pytest.raises(TypeError) as info:
            vm.set_cell(1, 1, refused)
        assert (str(info.value), info.value.__notes__) == (
            "Unsupported cell value type: " + message, ["while processing 'value'"])
    with pytest.raises(TypeError):
        quarvid.load_workbook(tmp_path / "book.xlsx")  # a Path, not a str
    vm.set_cell(1, 1, "=1+1")
    vm.set_cell(1, 2, float("nan"))
    vm.set_cell(1, 3, quarvid.ExcelError("#N/A"))
    vm.set_cell(1, 4, 1.0)
    vm.set_cell_formula(1, 5, "=2*3.5")
    vm.set_cell_formula(1, 6, "=DATE(2024,1,15)")
    vm.set_cell_formula(1, 7, "=SEQUENCE(3)")
    got = vm.get_range("A1:G1")[0]
    assert got[0] == "=1+1" and got[1] != got[1] and got[2] == quarvid.ExcelError("#N/A")
    assert type(got[3]) is float and type(got[4]) is int and got[4] == 7
    assert got[5] == datetime.date(2024, 1, 15) and got[6] == [1, 2, 3]
    assert isinstance(vm.iter_rows(), list)
    xlsx, ods = str(tmp_path / "v.xlsx"), str(tmp_path / "v.ods")
    vm.save_workbook(xlsx)
    vm.save_workbook(ods)
    assert quarvid.load_workbook(xlsx).get_range("B1:F1")[0] == [
        quarvid.ExcelError("#NUM!"), quarvid.ExcelError("#N/A"), 1, 7, 45306]
    assert quarvid.load_workbook(ods).get_range("B1:C1")[0] == ["#NUM!", "#N/A"]
    # An .xlsx date is a serial; its number format tells it from a number.
    wb = openpyxl.Workbook()
    wb.active["A1"] = datetime.date(2024, 1, 15)
    wb.active["B1"] = "=A1+1"
    wb.save(tmp_path / "dates.xlsx")
    book = quarvid.load_workbook(str(tmp_path / "dates.xlsx"))
    assert book.get_cell(1, 1) == 45306 and book.get_cell_number_format(1, 1) == "yyyy-mm-dd"
    assert book.get_cell(1, 2) is None
    book.recalculate()
    assert book.get_cell(1, 2) == 45307
    # xlsxwriter writes a 0 for a formula given no value; openpyxl none.
    wb = xlsxwriter.Workbook(str(tmp_path / "zero.xlsx"))
    wb.add_worksheet().write_row("D2", [4, 5])
    wb.worksheets()[0].write_formula("F2", "=D2*E2")
    wb.close()
    book = quarvid.load_workbook(str(tmp_path / "zero.xlsx"))
    assert book.get_cell(2, 6) == 0 and type(book.get_cell(2, 6)) is int
    book.recalculate()
    assert book.get_cell(2, 6) == 20


def test_the_contents_list_every_section_in_order():
    """The list at the top links each heading below it, in order, by the
    anchor a Markdown renderer gives the heading (lower case, punctuation
    dropped, spaces as hyphens)."""
    text = re.sub(r"^```.*?^```", "", README.read_text(), flags=re.M | re.S)  # code blocks hold no headings
    headings = re.findall(r"^(#{2,}) (.+)$", text, re.M)
    links = re.findall(r"^( *)- \[(.+)\]\(#([^)]+)\)$", text, re.M)

    def anchor(title):
        return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")

    assert [(len(hashes) - 2, title, anchor(title)) for hashes, title in headings] == [
        (len(indent) // 2, title, target) for indent, title, target in links]


def test_the_opening_links_the_limits_and_every_link_names_a_heading():
    text = re.sub(r"^```.*?^```", "", README.read_text(), flags=re.M | re.S)
    anchors = {re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
               for title in re.findall(r"^#{2,} (.+)$", text, re.M)}
    opening = text[:text.index("\nContents:")]
    assert "](#what-it-does-not-do-yet)" in opening.replace("\n", " ")
    links = re.findall(r"\]\(#([^)]+)\)", text)
    assert links and [link for link in links if link not in anchors] == []


def readme_functions():
    """The names of "Worksheet functions", each function's names together:
    one list item per group, "- Group: NAME, NAME/ALIAS (note), ..."."""
    text = README.read_text()
    section = text[text.index("\n## Worksheet functions\n"):]
    section = section[:section.index("\n## ", 1)]
    functions = []
    for item in re.findall(r"^- (.*?)(?=^- |^$)", section, re.M | re.S):
        listed = " ".join(item.split()).split(": ", 1)[1].rstrip(".")
        # A note in brackets beside a name says what the function does not read.
        listed = re.sub(r" \([^()]*\)", "", listed)
        functions += [[name.strip() for name in entry.split("/")] for entry in listed.split(",")]
    return functions


def test_the_function_list_is_what_formulas_call():
    """Every name listed is computed when entered (no #NAME?; called without
    arguments most refuse their count), and a name outside the list is
    #NAME?. The C++ test FunctionTable.TheReadmeListsEveryNameEachFunctionOnce
    compares the same list with the dispatcher's table, both ways."""
    text = re.sub(r"^```.*?^```", "", README.read_text(), flags=re.M | re.S)
    assert "](#worksheet-functions)" in text[:text.index("\nContents:")].replace("\n", " ")
    functions = readme_functions()
    listed = {name for names in functions for name in names}
    assert len(listed) == sum(map(len, functions)) == 217
    vm = quarvid.Vm()
    not_computed = []
    for name in sorted(listed):
        try:
            vm.set_cell_formula(1, 1, f"={name}()")
        except ValueError as refused:
            if not re.search(r"argument|requires", str(refused)):
                not_computed.append(f"{name}: {refused}")
            continue
        if vm.get_cell(1, 1) == quarvid.ExcelError("#NAME?"):
            not_computed.append(name)
    assert not_computed == []
    for name in ["IFNA", "ROWS", "COLUMNS", "ISREF", "SLOPE", "TEXTAFTER", "XLOOKUP", "NORMDIST"]:
        try:
            vm.set_cell_formula(1, 1, f"={name}(1,2)")
            computed = vm.get_cell(1, 1) != quarvid.ExcelError("#NAME?")
        except ValueError:  # an argument count
            computed = True
        assert computed == (name in listed), name


@pytest.mark.parametrize("call", [
    lambda vm: vm.get_range("A1", sheet="Summry"),
    lambda vm: vm.set_range("A1", [[1]], sheet="Summry"),
    lambda vm: vm.insert_rows(1, sheet="Summry"),
    lambda vm: vm.set_style("A1", font={"bold": True}, sheet="Summry"),
    lambda vm: vm.create_table("A1:B2", sheet="Summry", name="T"),
    lambda vm: vm.add_autofilter("A1:B2", sheet="Summry"),
    lambda vm: vm.delete_sheet("Summry"),
    lambda vm: vm.rename_sheet("Summry", "Total"),
    lambda vm: vm.move_sheet("Summry", 0),
    lambda vm: vm.copy_sheet("Summry", "Total"),
    lambda vm: vm.sheet_state("Summry"),
])
def test_a_sheet_no_sheet_has_is_refused_but_by_set_sheet(call, tmp_path):
    vm = quarvid.Vm()
    with pytest.raises(ValueError, match="^Sheet 'Summry' not found$"):
        call(vm)
    assert vm.sheet_names() == ["sheet1"]


def test_set_sheet_of_a_new_name_makes_the_sheet(tmp_path):
    vm = quarvid.Vm()
    vm.save_workbook(str(tmp_path / "book.xlsx"))
    with pytest.raises(ValueError, match="^Sheet 'Summry' not found$"):
        quarvid.load_workbook(str(tmp_path / "book.xlsx"), sheet="Summry")
    assert vm.get_sheet("Summry") == {}
    vm.set_sheet("Summry")
    assert (vm.active_sheet(), vm.sheet_names()) == ("summry", ["sheet1", "summry"])
    vm.save_workbook(str(tmp_path / "book.xlsx"))
    assert openpyxl.load_workbook(tmp_path / "book.xlsx").sheetnames == ["sheet1", "Summry"]
