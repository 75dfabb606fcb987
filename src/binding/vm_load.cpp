// load_workbook and the Vm queries over what a loaded workbook carries:
// defined names, merges, hidden rows and columns, row heights, column widths,
// tables, data validations and the sheet autofilter.
#include <set>

#include "binding/module_functions.h"
#include "types/merge_sort.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "binding/vm_object.h"
#include "writer/defined_names.h"
#include "reader/load_into_model.h"
#include "reader/package_reader.h"
#include "reader/parsed_sheet.h"
#include "vm/hidden_spans.h"
#include "vm/vm.h"

namespace quarvid::py {

namespace {

// Sets d[key] = value, taking the value over.
Status set_item(PyObject* d, const char* key, Result<PyRef> value) {
  // Taking a Result lets callers nest the conversion in the call: if it failed, its error is
  // returned here before the dict is touched.
  QV_TRY(value);
  // PyDict_SetItemString adds its own reference instead of stealing one, so value still releases
  // its reference at the end of the call. A negative return means a Python exception is already
  // set.
  if (PyDict_SetItemString(d, key, value->get()) < 0) return py_raised();
  return {};
}

Result<PyRef> new_dict() {
  // PyDict_New returns a new reference, which the PyRef takes over, or null with an exception set.
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) return py_raised();
  return d;
}

// The n slots start out null, and each must be filled before the list reaches Python code.
// Dropping a partly filled list on an error path is fine, because list deallocation skips null
// slots.
Result<PyRef> new_list(std::size_t n) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return py_raised();
  return list;
}

// No null check is needed: True and False always exist, so PyBool_FromLong cannot fail.
Result<PyRef> py_bool(bool b) { return PyRef::steal(PyBool_FromLong(b ? 1 : 0)); }

Result<PyRef> py_int(std::int64_t v) {
  PyRef o = PyRef::steal(PyLong_FromLongLong(v));
  if (!o) return py_raised();
  return o;
}

Result<PyRef> py_float(double v) {
  PyRef o = PyRef::steal(PyFloat_FromDouble(v));
  if (!o) return py_raised();
  return o;
}

// None stands for an unset value. A type other than std::string is cast to a 64-bit integer, so a
// floating-point optional would lose its fraction here.
template <typename T>
Result<PyRef> opt_to_py(const std::optional<T>& v) {
  if (!v) return none();
  // The branch must be chosen at compile time: a std::string has no cast to std::int64_t, so a
  // plain if would not compile for it.
  if constexpr (std::is_same_v<T, std::string>) return to_py_str(*v);
  else return py_int(static_cast<std::int64_t>(*v));
}

// A list built from items through `convert`.
template <typename Items, typename F>
Result<PyRef> list_of(const Items& items, F&& convert) {
  // The length is fixed up front, so the loop has to fill exactly items.size() slots. If a
  // conversion fails, the early return releases the list along with the items stored so far.
  QV_ASSIGN_OR_RETURN(auto list, new_list(items.size()));
  Py_ssize_t i = 0;
  for (const auto& item : items) {
    QV_ASSIGN_OR_RETURN(auto o, convert(item));
    // PyList_SET_ITEM steals the reference, hence release(); with get() the list and the PyRef
    // would both drop the same reference.
    PyList_SET_ITEM(list.get(), i++, o.release());
  }
  return list;
}

Result<PyRef> range_to_py(const CellRange& r) { return to_py_str(a1_range_text(r)); }

// Every key is present whatever the item holds. An item with only year 2024 and month 3 gives
// those two numbers and None for day, hour, minute and second.
Result<PyRef> date_group_item_to_dict(const DateGroupItem& item) {
  QV_ASSIGN_OR_RETURN(auto d, new_dict());
  QV_TRY(set_item(d.get(), "year", opt_to_py(item.year)));
  QV_TRY(set_item(d.get(), "month", opt_to_py(item.month)));
  QV_TRY(set_item(d.get(), "day", opt_to_py(item.day)));
  QV_TRY(set_item(d.get(), "hour", opt_to_py(item.hour)));
  QV_TRY(set_item(d.get(), "minute", opt_to_py(item.minute)));
  QV_TRY(set_item(d.get(), "second", opt_to_py(item.second)));
  QV_TRY(set_item(d.get(), "grouping", to_py_str(item.grouping)));
  return d;
}

// {"col_offset", "type", then the criterion's own keys}.
Result<PyRef> filter_column_to_dict(const FilterColumn& column) {
  QV_ASSIGN_OR_RETURN(auto d, new_dict());
  PyObject* o = d.get();
  QV_TRY(set_item(o, "col_offset", py_int(column.col_offset)));
  // The type name and the keys added below both depend on which alternative the criterion holds.
  // One that matches no branch leaves the dict with just "col_offset" and "type".
  QV_TRY(set_item(o, "type", to_py_str(filter_criterion_type_name(column.criterion))));
  if (const auto* v = std::get_if<FilterValues>(&column.criterion)) {
    QV_TRY(set_item(o, "values", list_of(v->values, [](const std::string& s) { return to_py_str(s); })));
    // Only a criterion read from a file holds these; the keys say it has them.
    if (v->blank) QV_TRY(set_item(o, "blank", py_bool(true)));
    if (!v->groups.empty()) QV_TRY(set_item(o, "groups", list_of(v->groups, date_group_item_to_dict)));
  } else if (const auto* c = std::get_if<FilterCustom>(&column.criterion)) {
    QV_TRY(set_item(o, "operator", to_py_str(c->operator_)));
    QV_TRY(set_item(o, "value", to_py_str(c->value)));
    QV_TRY(set_item(o, "and_", py_bool(c->and_)));
    // These two are None when the filter has a single condition; "and_" is present even then.
    QV_TRY(set_item(o, "operator2", opt_to_py(c->operator2)));
    QV_TRY(set_item(o, "value2", opt_to_py(c->value2)));
  } else if (const auto* t = std::get_if<FilterTop10>(&column.criterion)) {
    QV_TRY(set_item(o, "top", py_bool(t->top)));
    QV_TRY(set_item(o, "percent", py_bool(t->percent)));
    QV_TRY(set_item(o, "val", py_float(t->val)));
  } else if (const auto* g = std::get_if<FilterDateGroup>(&column.criterion)) {
    QV_TRY(set_item(o, "groups", list_of(g->groups, date_group_item_to_dict)));
  } else if (const auto* k = std::get_if<FilterKept>(&column.criterion)) {
    // An empty element name is given as None, not as an empty string, which is what the autofilter
    // doc promises for a column without one.
    QV_TRY(set_item(o, "element", k->element.empty() ? none() : to_py_str(k->element)));
    QV_TRY(set_item(o, "xml", to_py_str(k->xml)));
  }
  return d;
}

// Only the name is plain text; the other four keys are always there but hold None when the column
// does not set them.
Result<PyRef> table_column_to_dict(const TableColumn& column) {
  QV_ASSIGN_OR_RETURN(auto d, new_dict());
  QV_TRY(set_item(d.get(), "id", opt_to_py(column.id)));
  QV_TRY(set_item(d.get(), "name", to_py_str(column.name)));
  QV_TRY(set_item(d.get(), "totals_row_function", opt_to_py(column.totals_row_function)));
  QV_TRY(set_item(d.get(), "totals_row_label", opt_to_py(column.totals_row_label)));
  QV_TRY(set_item(d.get(), "calculated_column_formula", opt_to_py(column.calculated_column_formula)));
  return d;
}

// The filter and column lists are built by the converters above, and a failure in any nested item
// abandons the whole table dict.
Result<PyRef> table_to_dict(const Table& table) {
  QV_ASSIGN_OR_RETURN(auto d, new_dict());
  PyObject* o = d.get();
  QV_TRY(set_item(o, "name", to_py_str(table.name)));
  QV_TRY(set_item(o, "display_name", to_py_str(table.display_name)));
  QV_TRY(set_item(o, "ref", range_to_py(table.ref)));
  QV_TRY(set_item(o, "header_row_count", py_int(table.header_row_count)));
  QV_TRY(set_item(o, "totals_row_count", py_int(table.totals_row_count)));
  QV_TRY(set_item(o, "totals_row_shown", py_bool(table.totals_row_shown)));
  QV_TRY(set_item(o, "style_name", opt_to_py(table.style_name)));
  // The conditional evaluates only the chosen side, so the optional is dereferenced only when it
  // holds a range.
  QV_TRY(set_item(o, "auto_filter_ref", table.autofilter_ref ? range_to_py(*table.autofilter_ref) : none()));
  // Sharing filter_column_to_dict with the sheet autofilter gives callers the same column dict in
  // both places; a change to its keys shows up in tables() and autofilter() alike.
  QV_TRY(set_item(o, "autofilter_columns", list_of(table.autofilter_columns, filter_column_to_dict)));
  QV_TRY(set_item(o, "columns", list_of(table.columns, table_column_to_dict)));
  return d;
}

Result<PyRef> data_validation_to_dict(const DataValidation& rule) {
  QV_ASSIGN_OR_RETURN(auto d, new_dict());
  PyObject* o = d.get();
  QV_TRY(set_item(o, "validation_type", to_py_str(rule.validation_type)));
  // The field has a trailing underscore because operator is a C++ keyword; the Python key does not
  // need it.
  QV_TRY(set_item(o, "operator", opt_to_py(rule.operator_)));
  QV_TRY(set_item(o, "formula1", opt_to_py(rule.formula1)));
  QV_TRY(set_item(o, "formula2", opt_to_py(rule.formula2)));
  QV_TRY(set_item(o, "allow_blank", py_bool(rule.allow_blank)));
  QV_TRY(set_item(o, "prompt_title", opt_to_py(rule.prompt_title)));
  QV_TRY(set_item(o, "prompt", opt_to_py(rule.prompt)));
  QV_TRY(set_item(o, "error_style", opt_to_py(rule.error_style)));
  QV_TRY(set_item(o, "error_title", opt_to_py(rule.error_title)));
  QV_TRY(set_item(o, "error", opt_to_py(rule.error)));
  // One rule can cover several separate ranges, so this is a list of A1 texts even when there is
  // only one.
  QV_TRY(set_item(o, "sqref", list_of(rule.sqref, range_to_py)));
  return d;
}

// The resolved sheet's entry (every key resolve_sheet_arg gives has one).
Result<const SheetEntry*> resolved_entry(const Vm& vm, const std::optional<std::string>& sheet) {
  // An unknown sheet ends here as an ordinary error result. The entry returned below still belongs
  // to the Vm, so callers must finish with the pointer before the Vm changes; the queries below
  // use it within a single shared borrow.
  QV_ASSIGN_OR_RETURN(auto key, vm.resolve_sheet_arg(sheet));
  const SheetEntry* entry = vm.entry(key);
  // A missing entry at this point means the Vm's own tables disagree, not that the caller made a
  // mistake, so it is thrown and not returned as a Result error.
  if (entry == nullptr) throw InternalError("resolved sheet has no entry");
  return entry;
}

// Every index covered by the spans (first <= last), ascending, without
// duplicates; refuses an impossible count before allocating.
Result<PyRef> expand_spans(const std::vector<Span>& spans) {
  // Works on a copy, so the stored spans keep their order. Spans with first after last are
  // dropped, since their length, last - first + 1, would wrap around in unsigned arithmetic.
  std::vector<Span> sorted;
  for (const Span& s : spans)
    if (s.first <= s.last) sorted.push_back(s);
  // With the spans ordered by first, each one needs comparing only with the last merged span.
  merge_sort(sorted, [](const Span& a, const Span& b) { return a.first < b.first; });
  std::vector<Span> merged;
  // Counts the distinct indices from the span ends alone, so even a huge span costs nothing until
  // the limit has been checked.
  std::uint64_t total = 0;
  for (const Span& s : sorted) {
    // Joins spans that overlap or touch: 3-5 followed by 6-8 becomes 3-8, because 6 <= 5 + 1. The
    // sum is done in 64 bits so that adding 1 to the largest 32-bit index does not wrap to 0.
    if (!merged.empty() && std::uint64_t{s.first} <= std::uint64_t{merged.back().last} + 1) {
      // Only the part past the merged end is new. After 2-6 (total 5), the span 4-9 adds 9 - 6 =
      // 3, giving 2-9 and a total of 8. A span lying wholly inside the merged one adds nothing.
      if (s.last > merged.back().last) {
        total += s.last - merged.back().last;
        merged.back().last = s.last;
      }
    } else {
      merged.push_back(s);
      total += std::uint64_t{s.last} - s.first + 1;
    }
  }
  // Must stay ahead of new_list, which allocates a slot for each index.
  if (total > kMaxMaterialisedCells) {
    return fail(ErrorCode::Memory, "hidden spans cover " + std::to_string(total) + " indices; at most " +
                                          std::to_string(kMaxMaterialisedCells) + " can be listed");
  }
  // total equals the number of indices the loops below produce, which is what guarantees that no
  // slot stays null and none is written past the end.
  QV_ASSIGN_OR_RETURN(auto list, new_list(total));
  Py_ssize_t i = 0;
  for (const Span& s : merged) {
    // The counter is 64 bits wide because a narrower one would wrap and never end the loop when
    // last is the greatest value of its type.
    for (std::uint64_t n = s.first; n <= s.last; ++n) {
      QV_ASSIGN_OR_RETURN(auto o, py_int(static_cast<std::int64_t>(n)));
      PyList_SET_ITEM(list.get(), i++, o.release());
    }
  }
  return list;
}

}  // namespace

// The load runs in stages: read the file into loaded, move its parts into a local Vm, pick the
// active sheet, issue warnings, then hand the Vm to Python. Any failure on the way returns early
// and destroys the local Vm, so Python never sees a half-loaded one. No Vm exists beforehand,
// hence Borrow::None.
const Callable kLoadWorkbook{
    .sig = {"", "load_workbook", {{"path"}, {"sheet", "None"}, {"on_msgbox", "\"skip\""}}},
    .borrow = Borrow::None,
    .doc = "Load the cell data of an .xlsx, .xlsm or .ods file into a new Vm: values, formula "
           "texts, number formats, styles, merges, row heights, column widths, hidden rows and "
           "columns, tables, data validations and autofilters. sheet names the sheet to make "
           "active (the first sheet by default); on_msgbox is the MsgBox policy (\"skip\" or "
           "\"error\"). VBA source is not extracted from the file; pass it to Vm.run. Raises "
           "OSError when the file cannot be read, ValueError for a workbook without sheets, an "
           "unknown sheet or a chart sheet (which has no cells). A workbook in the 1904 date "
           "system gives a RuntimeWarning: its date serials are read as 1900-system serials, "
           "1,462 days early. An .ods file's formulas are not read: its formula cells load as the values "
           "the file stores, and a RuntimeWarning names the file and counts them. Ctrl-C stops it "
           "within a fraction of a second (KeyboardInterrupt), and nothing of the load is kept (what it read "
           "is freed after the call returns). Only names ending in .xlsx, .xlsm or .ods are read.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto path, c.args.path(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // Checked before the file is opened, so a bad on_msgbox fails without the cost of a load.
      QV_ASSIGN_OR_RETURN(const bool msgbox_raises, msgbox_raises_arg(c.args, 2));
      // Ctrl-C stops the load anywhere, and what it read goes with it.
      InterruptWatch watch(python_signal_hook());
      // The wrappers apply from the inside out: recode puts a failure under ErrorCode::File,
      // naming_file receives the path for it, and as_python handles the result last.
      QV_ASSIGN_OR_RETURN(auto loaded,
                          as_python(naming_file(recode(load_workbook_path(path), ErrorCode::File), path)));
      if (loaded.sheets.empty()) return fail("Workbook has no sheets");
      Vm vm;
      vm.vba.msgbox_raises = msgbox_raises;
      // The sheets have to be in the Vm before select_active_sheet can find the requested one.
      // They are moved, so loaded.sheets must not be read after this line.
      load_parsed_workbook(vm, std::move(loaded.sheets));
      vm.source_path = path;
      vm.source_bytes = std::move(loaded.package_bytes);
      // The style names and their number formats are taken over together; when the file gave no
      // names, both stay as a new Vm has them.
      if (loaded.cell_style_names) {
        vm.cell_style_names = std::move(*loaded.cell_style_names);
        vm.cell_style_number_formats = std::move(loaded.cell_style_number_formats);
      }
      load_rich_texts(vm, std::move(loaded.rich_texts));
      vm.source_defined_names = std::move(loaded.defined_names);
      // Names are stored as sheet keys, the same form used for the chart comparison below, so a
      // lookup in this set must also go through Vm::sheet_key.
      for (const std::string& name : loaded.sheets_without_cells) vm.sheets_without_cells.insert(Vm::sheet_key(name));
      if (sheet) {
        if (Status selected = vm.select_active_sheet(*sheet); !selected) {
          // The selection has already failed; this search only decides which message to give.
          // Names are compared by key, and a match is reported with the chart sheet's own spelling
          // from the file.
          const std::string key = Vm::sheet_key(*sheet);
          for (const std::string& chart : loaded.chart_sheets)
            if (Vm::sheet_key(chart) == key)
              return fail("sheet '" + chart + "' is a chart sheet, which has no cells to load: only worksheets "
                          "are loaded");
          return fail(std::move(selected.error()));  // "Sheet 'Chart2' not found", as the caller spelt it
        }
      }
      // Under a warnings filter of "error" this fails, and the workbook
      // built so far goes with this frame.
      if (loaded.date1904) QV_TRY(warn(PyExc_RuntimeWarning, date1904_warning(path)));
      // Warnings come after the sheet is selected, so a load that fails on an unknown sheet does
      // not warn first. The count goes into the text, and zero means no warning.
      if (loaded.ods_formula_cells != 0)
        QV_TRY(warn(PyExc_RuntimeWarning, ods_formulas_warning(path, loaded.ods_formula_cells)));
      // The Vm is moved into the Python object, so this has to be the last use of it.
      return create_vm_object(std::move(vm));
    }};

const Callable kVmDefinedNames{
    .sig = {"Vm", "defined_names", {}},
    .borrow = Borrow::Shared,
    .doc = "Return every defined name of the loaded .xlsx or .xlsm file with its raw formula text, "
           "as a dict {name: text}, as a save would write it now: the texts follow the edits made "
           "since loading (sheet renames and deletes, row and column edits, moves, table edits). "
           "Empty when no such workbook was loaded. Raises ValueError when the source package can "
           "no longer be read.",
    .body = [](Call& c) -> Result<PyRef> {
      // The names are worked out afresh on each call, which is how the texts follow later edits.
      // Recoding to ErrorCode::Value is what makes a failure the ValueError named in .doc.
      QV_ASSIGN_OR_RETURN(auto names, recode(defined_names(c.vm()), ErrorCode::Value));
      QV_ASSIGN_OR_RETURN(auto d, new_dict());
      for (const auto& [name, text] : names) {
        QV_ASSIGN_OR_RETURN(auto v, to_py_str(text));
        QV_ASSIGN_OR_RETURN(auto k, to_py_str(name));
        // PyDict_SetItem adds its own references, so k and v release theirs at the end of each
        // pass. If a name came twice, the later text would replace the earlier one.
        if (PyDict_SetItem(d.get(), k.get(), v.get()) < 0) return py_raised();
      }
      return d;
    }};

const Callable kVmMergedCells{
    .sig = {"Vm", "merged_cells", {{"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return every merged range of the sheet as A1 text, in stored order (source file, then "
           "insertion), never re-sorted. Raises ValueError for an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(0));
      QV_ASSIGN_OR_RETURN(auto entry, resolved_entry(c.vm(), sheet));
      // list_of walks the merges front to back, and that alone keeps the stored order; a sheet
      // without merges gives an empty list.
      return list_of(entry->merges, range_to_py);
    }};

const Callable kVmHiddenRows{
    .sig = {"Vm", "hidden_rows", {{"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return every hidden row number of the sheet as a sorted list, expanded, not as "
           "intervals. On a sheet whose rows are hidden unless the file lists them (zeroHeight), "
           "the hidden rows up to the last row that is shown or holds a cell, style, height or "
           "outline: every row after it is hidden too. Raises ValueError for an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(0));
      QV_ASSIGN_OR_RETURN(auto entry, resolved_entry(c.vm(), sheet));
      // Rows go through listed_hidden_rows, not straight from the entry as columns do, because a
      // zeroHeight sheet needs the cut-off described in .doc; otherwise the list would run to the
      // end of the grid.
      return expand_spans(listed_hidden_rows(*entry));
    }};

const Callable kVmHiddenColumns{
    .sig = {"Vm", "hidden_columns", {{"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return every hidden column number of the sheet as a sorted list, expanded, not as "
           "intervals. Raises ValueError for an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(0));
      QV_ASSIGN_OR_RETURN(auto entry, resolved_entry(c.vm(), sheet));
      // The stored spans may be unordered or overlap, as expand_spans sorts and joins them: 3-5
      // and 2-3 come out as 2, 3, 4, 5.
      return expand_spans(entry->hidden.columns);
    }};

const Callable kVmRowHeight{
    .sig = {"Vm", "row_height", {{"row"}, {"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the row's explicit height in points, or None when none was set. Raises "
           "ValueError for a row outside 1..1048576 or an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto row, c.args.u32(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // Without this check, row 0 or a row past the grid would simply be missing from the map and
      // give None where .doc promises a ValueError.
      QV_TRY(check_grid_row(row, "row"));
      QV_ASSIGN_OR_RETURN(auto entry, resolved_entry(c.vm(), sheet));
      // Uses find because the entry is const and a query must not add a height for a row that has
      // none.
      const auto it = entry->row_heights.find(row);
      if (it == entry->row_heights.end()) return none();
      return py_float(it->second.points);
    }};

const Callable kVmColumnWidth{
    .sig = {"Vm", "column_width", {{"col"}, {"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the column's explicit width in characters (the unit of the file format), or "
           "None when none was set. Raises ValueError for a column outside 1..16384 or an unknown "
           "sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto col, c.args.u32(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // A column past the grid would otherwise fall through the search below and look like one
      // with no width set.
      QV_TRY(check_grid_column(col, "col"));
      QV_ASSIGN_OR_RETURN(auto entry, resolved_entry(c.vm(), sheet));
      // Widths are stored per span with both ends included, and the first match wins. With a span
      // 2-4 of width 12.5, column 3 gives 12.5, while column 5 matches nothing and gives None.
      for (const ColumnWidth& w : entry->column_widths)
        if (w.first <= col && col <= w.last) return py_float(w.width);
      return none();
    }};

const Callable kVmTables{
    .sig = {"Vm", "tables", {{"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the sheet's tables as a list of dicts (name, display_name, ref, "
           "header_row_count, totals_row_count, totals_row_shown, style_name, auto_filter_ref, "
           "autofilter_columns, columns). Raises ValueError for an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(0));
      QV_ASSIGN_OR_RETURN(auto entry, resolved_entry(c.vm(), sheet));
      // A sheet without tables gives an empty list, not None.
      return list_of(entry->tables, table_to_dict);
    }};

const Callable kVmDataValidations{
    .sig = {"Vm", "data_validations", {{"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the sheet's data-validation rules in index order, each a dict of "
           "validation_type, operator, formula1, formula2, allow_blank, prompt_title, prompt, "
           "error_style, error_title, error and sqref (a list of A1 ranges). Rules are stored, "
           "never evaluated. Raises ValueError for an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(0));
      QV_ASSIGN_OR_RETURN(auto entry, resolved_entry(c.vm(), sheet));
      // Order matters here: a rule's position in the returned list is its position in the entry,
      // which is the index .doc refers to.
      return list_of(entry->data_validations, data_validation_to_dict);
    }};

const Callable kVmAutofilter{
    .sig = {"Vm", "autofilter", {{"sheet", "None"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the sheet's standalone autofilter, read-only, or None when it has none: a dict "
           "with \"ref\" and \"columns\"; each column dict carries \"col_offset\" and \"type\" "
           "(\"values\", \"custom\", \"blank\", \"top10\", \"date_group\" or \"other\") and the keys "
           "of its type; a \"values\" column read from a file that also lets blank cells or dates through "
           "carries \"blank\": True or \"groups\" beside its \"values\". \"other\" is a criterion read "
           "from a file that is not evaluated here (a dynamic, colour or icon filter, ...): \"element\" "
           "names it (None for a column without one) and \"xml\" holds the column's content as written; it "
           "is saved as it was, and the rows hidden when the file was loaded stay hidden while it stays. It "
           "reports the stored criteria and never evaluates them against cells (see hidden_rows for what is "
           "hidden). Raises ValueError for an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(0));
      QV_ASSIGN_OR_RETURN(auto entry, resolved_entry(c.vm(), sheet));
      // None means there is no autofilter at all; one that has a range but no criteria still gives
      // a dict, with an empty "columns" list.
      if (!entry->autofilter) return none();
      QV_ASSIGN_OR_RETURN(auto d, new_dict());
      QV_TRY(set_item(d.get(), "ref", range_to_py(entry->autofilter->ref)));
      QV_TRY(set_item(d.get(), "columns", list_of(entry->autofilter->columns, filter_column_to_dict)));
      return d;
    }};

}  // namespace quarvid::py
