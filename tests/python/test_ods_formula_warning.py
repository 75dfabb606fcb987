"""An .ods file's formulas are not read: its formula cells load as the values
the file stores. load_workbook says so with one RuntimeWarning naming the
file and counting those cells (every cell a repeated one stands for); a file
without formulas loads without a word, and the stream refuses .ods files
outright."""
import warnings

import pytest
import xlsxwriter

import quarvid
from test_interop import needs_soffice, soffice_convert
from test_load_files import MANIFEST, content_xml, write_zip
from test_table_references import recalculating_profile


def message(path, count):
    cells = "formula cell" if count == 1 else "formula cells"
    return (f"{path} holds {count} {cells}: OpenDocument formulas are not read, so each loads as the value the "
            "file stores, recalculate() leaves it, and a save writes the value without the formula")


def load_warnings(path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vm = quarvid.load_workbook(str(path))
    return vm, [str(w.message) for w in caught]


@needs_soffice
def test_a_libreoffice_file_with_formulas_warns_once_counting_them(tmp_path):
    book = tmp_path / "formulas.xlsx"
    wb = xlsxwriter.Workbook(str(book))
    data = wb.add_worksheet("Data")
    for row in range(3):
        data.write(row, 0, row + 1)
        data.write_formula(row, 1, f"=A{row + 1}*2")
    data.write_formula(4, 0, '="n"&A1')
    other = wb.add_worksheet("Other")
    other.write_formula(0, 0, "=Data!A3+1")
    other.write(1, 0, "plain")
    wb.close()
    ods = soffice_convert([book], "ods", tmp_path / "lo", recalculating_profile(tmp_path / "profile"))["formulas"]

    vm, messages = load_warnings(ods)
    assert messages == [message(ods, 5)]
    # The values LibreOffice computed.
    assert vm.get_sheet("Data") == {(1, 1): 1, (2, 1): 2, (3, 1): 3, (1, 2): 2, (2, 2): 4, (3, 2): 6, (5, 1): "n1"}
    assert vm.get_sheet("Other") == {(1, 1): 4, (2, 1): "plain"}


FORMULA = '<table:table-cell table:formula="of:=1+1" office:value-type="float" office:value="2"{}/>'
PLAIN = '<table:table-cell office:value-type="float" office:value="2"/>'


def row(cells, repeated=""):
    return f"<table:table-row{repeated}>{cells}</table:table-row>"


# (case, rows of the one sheet, formula cells counted)
FILES = [
    ("one", [row(FORMULA.format("") + PLAIN)], 1),
    # A repeated cell is a formula at each place it stands for.
    ("repeated", [row(FORMULA.format(' table:number-columns-repeated="3"')),
                  row(FORMULA.format(""), ' table:number-rows-repeated="2"')], 5),
    ("covered", [row('<table:table-cell table:number-columns-spanned="2" office:value-type="float" office:value="1"/>'
                     '<table:covered-table-cell table:formula="of:=1" office:value-type="float" office:value="1"/>')],
     1),
    ("without a value", [row('<table:table-cell table:formula="of:=NA()"/>')], 1),
    ("none", [row(PLAIN + '<table:table-cell office:value-type="string"><text:p>of:=1+1</text:p></table:table-cell>')],
     0),
]


def ods(path, rows):
    body = '<table:table table:name="s">' + "".join(rows) + "</table:table>"
    return write_zip(path, {"mimetype": "application/vnd.oasis.opendocument.spreadsheet",
                            "META-INF/manifest.xml": MANIFEST, "content.xml": content_xml(body)})


@pytest.mark.parametrize("case, rows, count", FILES, ids=[f[0] for f in FILES])
def test_the_warning_counts_every_formula_cell_and_only_those(tmp_path, case, rows, count):
    path = ods(tmp_path / f"{case}.ods", rows)
    _, messages = load_warnings(path)
    assert messages == ([message(path, count)] if count else [])


def test_the_warning_as_an_error_fails_the_load_and_the_stream_refuses_the_file(tmp_path):
    path = ods(tmp_path / "book.ods", [row(FORMULA.format(""))])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="holds 1 formula cell:"):
            quarvid.load_workbook(str(path))
        # Not read at all, so nothing is dropped silently.
        with pytest.raises(OSError, match="not streamed"):
            quarvid.open_stream(str(path))
