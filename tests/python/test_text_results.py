"""A formula's stored text result is data: its spaces, a lone no-break space,
tabs and line breaks are what the formula gave, and every way of reading the
file keeps them (load_workbook, the streams, a save, a recalculation that
keeps the formula). Only a number's value may stand between XML white
space, which it loses."""
import re
import warnings

import openpyxl
import pytest
import xlsxwriter

import quarvid
from kept_fixtures import patch_part

# (case, the stored result, as read back); each formula reads the text from
# the sheet Source, so the application computed the same, and the evaluator
# keeps it (it refuses other sheets' references).
CASES = [
    ("spaces around", "  Widget  ", "  Widget  "),
    ("spaces only", "   ", "   "),
    ("lone no-break space", "\u00a0", "\u00a0"),
    ("no-break spaces around", "\u00a0x\u00a0", "\u00a0x\u00a0"),
    ("tab and line break inside", "a\tb\nc ", "a\tb\nc "),
    ("number between XML white space", "\n 7\t", 7),
]


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    path = tmp_path_factory.mktemp("texts") / "texts.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    data = wb.add_worksheet("Data")
    source = wb.add_worksheet("Source")
    for row, (_, stored, read) in enumerate(CASES):
        source.write(row, 0, read)
        if isinstance(read, str):
            data.write_formula(row, 0, f"=Source!A{row + 1}", None, stored)
        else:
            data.write_formula(row, 0, f"=Source!A{row + 1}", None, 999)
    wb.close()
    # xlsxwriter writes a number's value bare: the blanks go in by hand.
    number_row = len(CASES)
    patch_part(path, "xl/worksheets/sheet1.xml",
               lambda xml: re.sub(rf'(<c r="A{number_row}"><f>[^<]*</f><v>)999(</v>)',
                                  lambda m: m.group(1) + CASES[-1][1] + m.group(2), xml))
    return path


def expected():
    return [read for _, _, read in CASES]


def loaded_column(path):
    vm = quarvid.load_workbook(str(path))
    return [vm.get_cell(row, 1) for row in range(1, len(CASES) + 1)]


def streamed_column(path):
    with quarvid.open_stream(str(path)) as rows:
        return [row[0] for row in rows]


def recalculated_column(path):
    vm = quarvid.load_workbook(str(path))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vm.recalculate()
    assert len(caught) == 1 and "kept their previous values" in str(caught[0].message)
    return [vm.get_cell(row, 1) for row in range(1, len(CASES) + 1)]


def saved(path, tmp_path):
    vm = quarvid.load_workbook(str(path))
    out = tmp_path / "saved.xlsx"
    vm.save_workbook(str(out))
    return out


def saved_as_openpyxl_reads_it(path, tmp_path):
    ws = openpyxl.load_workbook(str(saved(path, tmp_path)), data_only=True)["Data"]
    return [ws.cell(row, 1).value for row in range(1, len(CASES) + 1)]


READINGS = {
    "load_workbook": lambda path, tmp_path: loaded_column(path),
    "open_stream": lambda path, tmp_path: streamed_column(path),
    "recalculate": lambda path, tmp_path: recalculated_column(path),
    "saved, read by openpyxl": saved_as_openpyxl_reads_it,
    "saved, loaded again": lambda path, tmp_path: loaded_column(saved(path, tmp_path)),
}


@pytest.mark.parametrize("reading", READINGS)
def test_every_reading_keeps_a_text_result_to_the_character(book, tmp_path, reading):
    got = READINGS[reading](book, tmp_path)
    assert dict(zip([c[0] for c in CASES], got)) == dict(zip([c[0] for c in CASES], expected()))


def test_the_source_file_holds_the_texts_as_the_cases_say(book):
    # The fixture's own check: openpyxl reads the cached values as stored.
    ws = openpyxl.load_workbook(str(book), data_only=True)["Data"]
    assert [ws.cell(row, 1).value for row in range(1, len(CASES) + 1)] == [c[1] for c in CASES[:-1]] + [7]
