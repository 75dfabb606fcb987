"""Workbooks in the 1904 date system: their date serials are read as they
are, in the 1900 system, so every date comes back 1,462 days early. Loading
or streaming such a workbook says so with a RuntimeWarning naming the file
(an exception under a warnings filter of "error", which leaves nothing
behind), and a save keeps the workbook's date system."""
import datetime
import re
import warnings
import zipfile

import openpyxl
import pytest
import xlsxwriter
from openpyxl.utils.datetime import CALENDAR_MAC_1904

import quarvid

DAY = datetime.date(2024, 1, 15)
SERIAL_1900 = 45306  # DAY in the 1900 date system
SERIAL_1904 = SERIAL_1900 - 1462


def with_xlsxwriter(path, date_1904):
    wb = xlsxwriter.Workbook(str(path), {"date_1904": date_1904})
    ws = wb.add_worksheet("Data")
    ws.write_datetime(0, 0, datetime.datetime(DAY.year, DAY.month, DAY.day), wb.add_format({"num_format": "yyyy-mm-dd"}))
    ws.write_number(0, 1, 7)
    wb.close()
    return str(path)


def with_openpyxl(path, date_1904):
    wb = openpyxl.Workbook()
    if date_1904:
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = DAY
    ws["A1"].number_format = "yyyy-mm-dd"
    ws["B1"] = 7
    wb.save(path)
    return str(path)


PRODUCERS = {"xlsxwriter": with_xlsxwriter, "openpyxl": with_openpyxl}


def opened(kind, path):
    """What each entry point gives for the file: the first row's values."""
    if kind == "load_workbook":
        return quarvid.load_workbook(path).get_sheet("Data")[(1, 1)]
    reader = quarvid.open_stream(path) if kind == "open_stream" else quarvid.StreamReader(path)
    with reader:
        return next(iter(reader))[0]


ENTRY_POINTS = ["load_workbook", "open_stream", "StreamReader"]


@pytest.mark.parametrize("producer", PRODUCERS)
@pytest.mark.parametrize("kind", ENTRY_POINTS)
def test_a_1904_workbook_warns_naming_the_file_and_the_shift(tmp_path, producer, kind):
    path = PRODUCERS[producer](tmp_path / "book.xlsx", date_1904=True)
    with pytest.warns(RuntimeWarning) as caught:
        value = opened(kind, path)
    assert [str(w.message) for w in caught] == [
        f"{path} uses the 1904 date system: its dates are read as 1900-system serials, 1,462 days earlier than "
        "the application shows them"]
    # What the warning says: the stored serial, read in the 1900 system.
    assert value == SERIAL_1904


@pytest.mark.parametrize("producer", PRODUCERS)
@pytest.mark.parametrize("kind", ENTRY_POINTS)
def test_a_1900_workbook_gives_no_warning(tmp_path, producer, kind):
    path = PRODUCERS[producer](tmp_path / "book.xlsx", date_1904=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert opened(kind, path) == SERIAL_1900


@pytest.mark.parametrize("kind", ENTRY_POINTS)
def test_the_warning_as_an_error_fails_the_call_cleanly(tmp_path, kind):
    path = with_xlsxwriter(tmp_path / "book.xlsx", date_1904=True)
    for _ in range(3):  # nothing left half-open stands in the way of the next try
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(RuntimeWarning, match="1904 date system"):
                opened(kind, path)
    with pytest.warns(RuntimeWarning):
        assert opened(kind, path) == SERIAL_1904


def workbook_pr(path):
    with zipfile.ZipFile(path) as z:
        return re.search(r"<(?:\w+:)?workbookPr\b[^>]*>", z.read("xl/workbook.xml").decode()).group(0)


@pytest.mark.parametrize("producer", PRODUCERS)
def test_a_save_keeps_the_1904_date_system(tmp_path, producer):
    path = PRODUCERS[producer](tmp_path / "book.xlsx", date_1904=True)
    with pytest.warns(RuntimeWarning):
        vm = quarvid.load_workbook(path)
    vm.set_cell(2, 1, "edited")
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    assert re.search(r'date1904="(1|true)"', workbook_pr(out)), workbook_pr(out)
    wb = openpyxl.load_workbook(out)
    assert wb.epoch == CALENDAR_MAC_1904
    # The serial went back as it came, so the application shows the same day.
    assert wb["Data"]["A1"].value == datetime.datetime(DAY.year, DAY.month, DAY.day)
    with pytest.warns(RuntimeWarning, match="1904"):
        quarvid.load_workbook(str(out))


def test_an_opendocument_null_date_of_1904_shifts_nothing(tmp_path):
    """OpenDocument date cells hold calendar dates, whatever the null date the
    file counts its serials from: they load as those dates, without a warning."""
    content = (
        '<?xml version="1.0"?><office:document-content '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0">'
        '<office:body><office:spreadsheet><table:calculation-settings>'
        '<table:null-date table:date-value="1904-01-01"/></table:calculation-settings>'
        '<table:table table:name="Data"><table:table-row>'
        '<table:table-cell office:value-type="date" office:date-value="2024-01-15"/>'
        '<table:table-cell office:value-type="float" office:value="7"/>'
        '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
    path = tmp_path / "book.ods"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vm = quarvid.load_workbook(str(path))
    assert vm.get_sheet("Data") == {(1, 1): DAY, (1, 2): 7}
