# Type information for the quarvid extension module, installed beside it as
# quarvid/__init__.pyi with py.typed. tests/python/test_stub.py checks every
# name and parameter here against the module's own text signatures: a method
# added to the module is added here too.
import datetime
from collections.abc import Iterable, Iterator, Sequence
from types import TracebackType
from typing import Any, Literal, Required, SupportsFloat, SupportsIndex, TypeAlias, TypedDict, final

import pandas  # type: ignore[import-untyped, import-not-found, unused-ignore]

__all__ = ["StreamReader", "StreamWriter", "ExcelError", "Vm", "create_stream", "hello", "load_workbook", "open_stream", "run_macro"]

# What a cell reads as. Dates are datetime.date (from .ods date cells and date
# functions); an .xlsx date is a serial number (see get_cell_number_format);
# a formula whose result is an array holds the whole array as a list.
_CellValue: TypeAlias = bool | int | float | str | datetime.date | ExcelError | list[Any] | None
# What a cell accepts: None empties it; ints, floats and objects with an index
# or float conversion (numpy scalars) store numbers; dates are refused.
_CellInput: TypeAlias = bool | SupportsIndex | SupportsFloat | str | ExcelError | None
# Number parameters take any integer with __index__ and any number with a
# float conversion (numpy's included).
_Int: TypeAlias = SupportsIndex
_Float: TypeAlias = SupportsFloat
_Cells: TypeAlias = dict[tuple[int, int], _CellValue]

class _DateGroupItem(TypedDict):
    year: int | None
    month: int | None
    day: int | None
    hour: int | None
    minute: int | None
    second: int | None
    grouping: str

class _FilterColumn(TypedDict, total=False):
    col_offset: Required[int]
    type: Required[Literal["values", "custom", "blank", "top10", "date_group", "other"]]
    # "values"; a criterion read from a file may also accept blank cells or
    # dates, and then carries "blank" (True) or "groups"
    values: list[str]
    blank: bool
    # "custom"
    operator: str
    value: str
    and_: bool
    operator2: str | None
    value2: str | None
    # "top10"
    top: bool
    percent: bool
    val: float
    # "date_group" (and "values" read from a file)
    groups: list[_DateGroupItem]
    # "other": a criterion read from a file and kept as written, not evaluated
    element: str | None
    xml: str

class _AutoFilter(TypedDict):
    ref: str
    columns: list[_FilterColumn]

class _TableColumn(TypedDict):
    id: str | None
    name: str
    totals_row_function: str | None
    totals_row_label: str | None
    calculated_column_formula: str | None

class _Table(TypedDict):
    name: str
    display_name: str
    ref: str
    header_row_count: int
    totals_row_count: int
    totals_row_shown: bool
    style_name: str | None
    auto_filter_ref: str | None
    autofilter_columns: list[_FilterColumn]
    columns: list[_TableColumn]

class _DataValidation(TypedDict):
    validation_type: str
    operator: str | None
    formula1: str | None
    formula2: str | None
    allow_blank: bool
    prompt_title: str | None
    prompt: str | None
    error_style: str | None
    error_title: str | None
    error: str | None
    sqref: list[str]

@final
class StreamReader:
    """The rows of one worksheet, read on a worker thread and handed over one at a time."""
    def __new__(
        cls, path: str, sheet: str | None = None, include_row_numbers: bool = False, max_rows: _Int | None = None
    ) -> StreamReader: ...
    # A row is a list of values from column A (None where a cell has no value),
    # or (row number, values) with include_row_numbers.
    def __iter__(self) -> Iterator[Any]: ...
    def __next__(self) -> Any: ...
    def __enter__(self) -> StreamReader: ...
    def __exit__(
        self, _ty: type[BaseException] | None, _value: BaseException | None, _tb: TracebackType | None
    ) -> bool: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...

@final
class StreamWriter:
    """Rows written as a one-sheet workbook as they come, in flat memory; close puts the file in place."""
    def __new__(cls, path: str, max_pending_bytes: _Int | None = None) -> StreamWriter: ...
    def __enter__(self) -> StreamWriter: ...
    def __exit__(
        self, _ty: type[BaseException] | None, _value: BaseException | None, _tb: TracebackType | None
    ) -> bool: ...
    def append(self, values: Iterable[_CellInput]) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def row_count(self) -> int: ...
    @property
    def pending_bytes(self) -> int: ...
    @property
    def max_pending_bytes(self) -> int: ...

@final
class ExcelError:
    """A spreadsheet cell error value such as "#N/A", "#VALUE!" or "#DIV/0!"."""
    def __new__(cls, code: str) -> ExcelError: ...
    @property
    def code(self) -> str: ...
    # Rich comparison slots take their operand positionally, as object's do.
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Vm:
    """A workbook and the VBA engine that runs macros against it."""
    def __new__(cls, on_msgbox: str = "skip") -> Vm: ...
    # Macros: SyntaxError when the source does not parse, RuntimeError when the run fails.
    def run(self, vba_code: str, macro_name: str) -> None: ...
    # Cells of the active sheet, 1-based (row, col). Every position argument of
    # every method lies inside the sheet, rows 1..1048576 and columns
    # 1..16384; ValueError otherwise.
    def set_cell(self, row: _Int, col: _Int, value: _CellInput) -> None: ...
    def get_cell(self, row: _Int, col: _Int) -> _CellValue: ...
    def get_cell_number_format(self, row: _Int, col: _Int) -> str | None: ...
    def cells(self) -> _Cells: ...
    def variables(self) -> dict[str, Any]: ...
    # Formulas.
    def set_cell_formula(self, row: _Int, col: _Int, formula: str) -> None: ...
    def recalculate(self) -> None: ...
    def set_cell_formula_batch(self, formulas: dict[tuple[int, int], str]) -> None: ...
    # Sheets.
    def set_sheet(self, name: str, index: _Int | None = None) -> None: ...
    def delete_sheet(self, name: str) -> None: ...
    def rename_sheet(self, old_name: str, new_name: str) -> None: ...
    def move_sheet(self, name: str, new_index: _Int) -> None: ...
    def copy_sheet(self, source_name: str, new_name: str) -> None: ...
    def sheet_state(self, name: str) -> Literal["visible", "hidden", "veryHidden"]: ...
    def defined_names(self) -> dict[str, str]: ...
    def active_sheet(self) -> str: ...
    def sheet_names(self) -> list[str]: ...
    def get_sheet(self, name: str) -> _Cells: ...
    def save_workbook(self, path: str) -> None: ...
    # Ranges in A1 notation.
    def cells_df(self) -> pandas.DataFrame: ...
    def get_range(self, addr: str, sheet: str | None = None) -> list[list[_CellValue]]: ...
    def set_range(self, addr: str, values: Iterable[Iterable[_CellInput]], sheet: str | None = None) -> None: ...
    def append_row(self, values: Iterable[_CellInput], sheet: str | None = None) -> int: ...
    def iter_rows(
        self,
        min_row: _Int = 1,
        max_row: _Int | None = None,
        min_col: _Int = 1,
        max_col: _Int | None = None,
        sheet: str | None = None,
    ) -> list[list[_CellValue]]: ...
    def iter_cols(
        self,
        min_row: _Int = 1,
        max_row: _Int | None = None,
        min_col: _Int = 1,
        max_col: _Int | None = None,
        sheet: str | None = None,
    ) -> list[list[_CellValue]]: ...
    def max_row(self, sheet: str | None = None) -> int | None: ...
    def max_column(self, sheet: str | None = None) -> int | None: ...
    def calculate_dimension(self, sheet: str | None = None) -> str | None: ...
    # Structure: rows and columns are 1-based; everything indexed by row or
    # column follows an insert or delete, workbook-wide for formulas.
    def insert_rows(self, idx: _Int, amount: _Int = 1, sheet: str | None = None) -> None: ...
    def delete_rows(self, idx: _Int, amount: _Int = 1, sheet: str | None = None) -> None: ...
    def insert_cols(self, idx: _Int, amount: _Int = 1, sheet: str | None = None) -> None: ...
    def delete_cols(self, idx: _Int, amount: _Int = 1, sheet: str | None = None) -> None: ...
    def merged_cells(self, sheet: str | None = None) -> list[str]: ...
    def tables(self, sheet: str | None = None) -> list[_Table]: ...
    def merge_cells(self, addr: str, sheet: str | None = None) -> None: ...
    def unmerge_cells(self, addr: str, sheet: str | None = None) -> None: ...
    def move_range(self, addr: str, rows: _Int = 0, cols: _Int = 0, sheet: str | None = None) -> None: ...
    # Number formats and styles. The style dicts carry only the properties to
    # change: font {bold, italic, underline, strike, size, color, name}, fill
    # {type: "solid", color}, border {left, right, top, bottom, diagonal: {style,
    # color}}, alignment {horizontal, vertical, wrap_text, indent (0 to 250)},
    # protection {locked, hidden}.
    def set_number_format(self, addr: str, format_code: str, sheet: str | None = None) -> None: ...
    def set_style(
        self,
        addr: str,
        font: dict[str, Any] | None = None,
        fill: dict[str, Any] | None = None,
        border: dict[str, Any] | None = None,
        alignment: dict[str, Any] | None = None,
        protection: dict[str, Any] | None = None,
        named_style: str | None = None,
        sheet: str | None = None,
    ) -> None: ...
    def set_row_style(
        self,
        row: _Int,
        font: dict[str, Any] | None = None,
        fill: dict[str, Any] | None = None,
        border: dict[str, Any] | None = None,
        alignment: dict[str, Any] | None = None,
        protection: dict[str, Any] | None = None,
        named_style: str | None = None,
        sheet: str | None = None,
    ) -> None: ...
    def set_column_style(
        self,
        col: _Int,
        font: dict[str, Any] | None = None,
        fill: dict[str, Any] | None = None,
        border: dict[str, Any] | None = None,
        alignment: dict[str, Any] | None = None,
        protection: dict[str, Any] | None = None,
        named_style: str | None = None,
        sheet: str | None = None,
    ) -> None: ...
    def copy_style(self, source: str, dest: str, sheet: str | None = None) -> None: ...
    # Tables and data validations.
    def edit_table(
        self,
        name: str,
        sheet: str | None = None,
        display_name: str | None = None,
        ref: str | None = None,
        style_name: str | None = None,
        totals_row_shown: bool | None = None,
        add_columns: Sequence[str] | None = None,
        remove_columns: Sequence[str] | None = None,
    ) -> None: ...
    def create_table(
        self,
        ref: str,
        sheet: str | None = None,
        name: str | None = None,
        display_name: str | None = None,
        style_name: str | None = None,
    ) -> None: ...
    def add_data_validation(
        self,
        sqref: str,
        validation_type: str,
        operator: str | None = None,
        formula1: str | None = None,
        formula2: str | None = None,
        allow_blank: bool = True,
        prompt_title: str | None = None,
        prompt: str | None = None,
        error_style: str | None = None,
        error_title: str | None = None,
        error: str | None = None,
        sheet: str | None = None,
    ) -> int: ...
    def remove_data_validation(self, index: _Int, sheet: str | None = None) -> None: ...
    def data_validations(self, sheet: str | None = None) -> list[_DataValidation]: ...
    # Autofilters: col_offset is 0-based from the filter range's left edge. A
    # date group names its year (1900 to 9999): year=2024, month=1 keeps January
    # 2024; month 1-12, day 1-31 (with a month, a day it has: 2024-02-29, not
    # 2023-02-29), hour 0-23, minute and second 0-59. A top 10 val is a whole
    # number from 1 to 500, or 1 to 100 with percent=True. ValueError otherwise.
    def add_autofilter(self, ref: str, sheet: str | None = None) -> None: ...
    def remove_autofilter(self, sheet: str | None = None) -> None: ...
    def set_equality_filter(self, col_offset: _Int, values: Sequence[str], sheet: str | None = None) -> None: ...
    def set_custom_filter(
        self,
        col_offset: _Int,
        operator: str,
        value: str,
        and_: bool = True,
        operator2: str | None = None,
        value2: str | None = None,
        sheet: str | None = None,
    ) -> None: ...
    def set_blank_filter(self, col_offset: _Int, sheet: str | None = None) -> None: ...
    def set_top10_filter(
        self, col_offset: _Int, val: _Float, top: bool = True, percent: bool = False, sheet: str | None = None
    ) -> None: ...
    def set_date_group_filter(
        self,
        col_offset: _Int,
        year: _Int | None = None,
        month: _Int | None = None,
        day: _Int | None = None,
        hour: _Int | None = None,
        minute: _Int | None = None,
        second: _Int | None = None,
        grouping: str = "day",
        sheet: str | None = None,
    ) -> None: ...
    def clear_filter_column(self, col_offset: _Int, sheet: str | None = None) -> None: ...
    def set_table_equality_filter(
        self, table_name: str, col_offset: _Int, values: Sequence[str], sheet: str | None = None
    ) -> None: ...
    def set_table_custom_filter(
        self,
        table_name: str,
        col_offset: _Int,
        operator: str,
        value: str,
        and_: bool = True,
        operator2: str | None = None,
        value2: str | None = None,
        sheet: str | None = None,
    ) -> None: ...
    def set_table_blank_filter(self, table_name: str, col_offset: _Int, sheet: str | None = None) -> None: ...
    def set_table_top10_filter(
        self,
        table_name: str,
        col_offset: _Int,
        val: _Float,
        top: bool = True,
        percent: bool = False,
        sheet: str | None = None,
    ) -> None: ...
    def set_table_date_group_filter(
        self,
        table_name: str,
        col_offset: _Int,
        year: _Int | None = None,
        month: _Int | None = None,
        day: _Int | None = None,
        hour: _Int | None = None,
        minute: _Int | None = None,
        second: _Int | None = None,
        grouping: str = "day",
        sheet: str | None = None,
    ) -> None: ...
    def clear_table_filter_column(self, table_name: str, col_offset: _Int, sheet: str | None = None) -> None: ...
    def autofilter(self, sheet: str | None = None) -> _AutoFilter | None: ...
    # Hidden rows and columns, heights and widths.
    def hidden_rows(self, sheet: str | None = None) -> list[int]: ...
    def hidden_columns(self, sheet: str | None = None) -> list[int]: ...
    def set_row_hidden(self, row: _Int, hidden: bool = True, sheet: str | None = None) -> None: ...
    def set_column_hidden(self, col: _Int, hidden: bool = True, sheet: str | None = None) -> None: ...
    def row_height(self, row: _Int, sheet: str | None = None) -> float | None: ...
    def column_width(self, col: _Int, sheet: str | None = None) -> float | None: ...
    def sort_range(
        self, addr: str, key_col: _Int, descending: bool = False, header: bool = False, sheet: str | None = None
    ) -> None: ...

def create_stream(path: str, max_pending_bytes: _Int | None = None) -> StreamWriter: ...
def hello() -> str: ...
def load_workbook(path: str, sheet: str | None = None, on_msgbox: str = "skip") -> Vm: ...
def open_stream(
    path: str, sheet: str | None = None, include_row_numbers: bool = False, max_rows: _Int | None = None
) -> StreamReader: ...
def run_macro(vba_code: str, macro_name: str, on_msgbox: str = "skip") -> _Cells: ...
