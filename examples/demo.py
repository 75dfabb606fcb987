"""A short tour of quarvid: grows as the module does."""
import quarvid

print(quarvid.hello())

# A Vm is a workbook (and the VBA engine that runs macros against it).
vm = quarvid.Vm()
print("sheets:", vm.sheet_names(), "active:", vm.active_sheet())

# Cells: 1-based (row, col); None is an empty cell.
vm.set_cell(1, 1, "Item")
vm.set_cell(1, 2, "Price")
vm.set_cell(2, 1, "Tea")
vm.set_cell(2, 2, 3.5)
vm.set_cell(3, 1, "Broken")
vm.set_cell(3, 2, quarvid.ExcelError("#N/A"))
print("B2 =", vm.get_cell(2, 2), "| B3 =", vm.get_cell(3, 2), "| Z9 =", vm.get_cell(9, 26))

# Ranges in A1 notation: rectangular nested lists in, the same shape out.
vm.set_range("A4:B5", [["Coffee", 4], ["Cake", 2.25]])
print("A1:B5 =", vm.get_range("A1:B5"))

# Appending writes just past the used area and returns the row.
print("appended at row", vm.append_row(["Water", 1]))

# The used area.
print("dimension:", vm.calculate_dimension(), "max row:", vm.max_row(), "max col:", vm.max_column())
for row in vm.iter_rows(min_row=2):
    print("  ", row)

# Other sheets: names are case-insensitive; set_sheet creates and selects.
vm.set_sheet("Totals")
vm.set_cell(1, 1, "total")
vm.set_sheet("sheet1")
print("sheets:", vm.sheet_names(), "Totals:", vm.get_sheet("TOTALS"))
print("state of Totals:", vm.sheet_state("Totals"))

# Wrong arguments raise the usual Python exceptions: the two below are
# provoked on purpose, caught and printed.
try:
    vm.get_range("B2:A1")
except ValueError as e:
    print("a reversed range, refused on purpose: ValueError:", e)
try:
    vm.get_cell(-1, 1)
except OverflowError as e:
    print("a negative row, refused on purpose: OverflowError:", e, e.__notes__)

# Load, edit, recalculate and save. The input is written by openpyxl here so
# the demo needs no fixture; any .xlsx, .xlsm or .ods file loads the same way.
import os
import tempfile

import openpyxl

with tempfile.TemporaryDirectory() as folder:
    source = os.path.join(folder, "prices.xlsx")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Prices"
    ws.append(["Item", "Qty", "Price", "Total"])
    ws.append(["Tea", 2, 3.5, "=B2*C2"])
    ws.append(["Cake", 1, 2.25, "=B3*C3"])
    wb.save(source)

    book = quarvid.load_workbook(source)
    print("loaded:", book.sheet_names(), book.get_range("A1:D3"))
    book.set_cell(2, 2, 5)              # five teas now
    book.recalculate()                  # D2 follows
    print("after the edit:", book.get_range("A2:D2"))
    xlsx = os.path.join(folder, "prices-edited.xlsx")
    ods = os.path.join(folder, "prices-edited.ods")
    book.save_workbook(xlsx)            # the source's other parts are carried over
    book.save_workbook(ods)             # values only, in tab order
    print("saved:", sorted(os.listdir(folder)))
    print("reloaded .xlsx D2 =", quarvid.load_workbook(xlsx).get_cell(2, 4),
          "| .ods D2 =", quarvid.load_workbook(ods).get_cell(2, 4))
