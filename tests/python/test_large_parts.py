"""What quarvid writes, quarvid reads: a sheet whose part is larger than a
part read whole may be (256 MiB) loads and streams again, because sheet
parts are read as they inflate. These files are real: each takes a few
seconds to write and read back."""
import zipfile

import quarvid

PART_READ_WHOLE_LIMIT = 256 << 20


def test_a_full_height_opendocument_sheet_loads_again(tmp_path):
    path = str(tmp_path / "tall.ods")
    vm = quarvid.Vm()
    vm.set_range("A1:D1048576", [[r, "text", r + 0.5, r % 2 == 0] for r in range(1, 1048577)])
    vm.save_workbook(path)
    del vm
    with zipfile.ZipFile(path) as z:
        assert z.getinfo("content.xml").file_size > PART_READ_WHOLE_LIMIT
    back = quarvid.load_workbook(path)
    assert (back.max_row(), back.max_column()) == (1048576, 4)
    assert back.get_range("A1:D2") == [[1, "text", 1.5, False], [2, "text", 2.5, True]]
    assert back.get_range("A1048576:D1048576") == [[1048576, "text", 1048576.5, True]]


def test_six_million_cells_written_with_inline_strings_load_and_stream_again(tmp_path):
    """The stream writer writes texts inline, as other constant-memory writers
    do, so its sheet part passes 256 MiB well before the sheet is full."""
    path = str(tmp_path / "inline.xlsx")
    columns = 10
    rows = 650_000
    with quarvid.create_stream(path) as w:
        for r in range(1, rows + 1):
            w.append([r, *(f"r{r}c{c}" for c in range(2, columns + 1))])
    with zipfile.ZipFile(path) as z:
        assert z.getinfo("xl/worksheets/sheet1.xml").file_size > PART_READ_WHOLE_LIMIT
    vm = quarvid.load_workbook(path)
    assert (vm.max_row(), vm.max_column()) == (rows, columns)
    assert vm.get_range(f"A{rows}:C{rows}") == [[rows, f"r{rows}c2", f"r{rows}c3"]]
    del vm
    n = 0
    for n, values in quarvid.open_stream(path, include_row_numbers=True):
        assert values[0] == n
    assert n == rows and values[-1] == f"r{rows}c{columns}"
