// Vm methods that select, create and report on sheets.
#include <iterator>

#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/structure/sheet_ops.h"
#include "vm/vm.h"
#include "writer/conditional_format_formulas.h"
#include "writer/defined_names.h"

namespace quarvid::py {

// Publishes the operations on whole sheets as Python methods of Vm. Each Callable joins a
// signature, a borrow mode and a body; the body reads its arguments by their position in that
// signature, hands them to the model and turns the outcome into a Python object. The bodies that
// change the workbook ask for an exclusive borrow, those that only report ask for a shared one. A
// failed step leaves the body at once through the QV macros, so arguments are read before the
// model is called. Copying a sheet also gathers names and formula texts beforehand, since the new
// sheet depends on them.
const Callable kVmSetSheet{
    .sig = {"Vm", "set_sheet", {{"name"}, {"index", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Make a sheet the active one, creating it when it does not exist. index (0-based) "
           "places a newly created sheet among the existing ones instead of appending it; it is "
           "ignored for an existing sheet and clamped to the sheet count rather than refused. "
           "Raises ValueError for a new sheet's name that is blank, longer than 31 characters, holds a "
           "control character or one of [ ] : * ? / \\, or begins or ends with an apostrophe.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
      // Stays empty when no index is given, which is how the model tells appending from placing:
      // index 0 puts a new sheet first, while no index puts it last.
      QV_ASSIGN_OR_RETURN(auto index, c.args.opt_u64(1));
      QV_TRY(set_sheet_checked(c.vm(), name, index));
      return none();
    }};

const Callable kVmDeleteSheet{
    .sig = {"Vm", "delete_sheet", {{"name"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Delete the named sheet; deleting the active sheet activates the next one in tab order (the "
           "previous one when it was the last). References to it from the other sheets become #REF!. Raises "
           "ValueError when the sheet does not exist, is protected, or is the only sheet, or a formula "
           "naming sheets cannot be read.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
      // The rewriting of references in other sheets happens inside this call, so the body needs
      // the exclusive borrow for the whole workbook and not just for the sheet that goes.
      QV_TRY(delete_sheet(c.vm(), name));
      return none();
    }};

const Callable kVmRenameSheet{
    .sig = {"Vm", "rename_sheet", {{"old_name"}, {"new_name"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Rename a sheet; every formula reference qualified with the old name, on any sheet, is rewritten "
           "to the new name (quoted as the new name needs), unqualified references are left alone; the old "
           "name is case-insensitive, renaming the active sheet keeps it active, renaming to another casing "
           "of itself succeeds. Raises ValueError for an unknown old name, a new name that is not a valid "
           "sheet name or already names a different sheet, a protected sheet, or a formula naming sheets "
           "that cannot be read.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto old_name, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto new_name, c.args.text(1));
      // Both arguments are text, so the compiler would not notice them swapped: the old name comes
      // first, as in the signature.
      QV_TRY(rename_sheet(c.vm(), old_name, new_name));
      return none();
    }};

const Callable kVmMoveSheet{
    .sig = {"Vm", "move_sheet", {{"name"}, {"new_index"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Move a sheet to an absolute 0-based position (0 is first, the same convention as set_sheet's "
           "index); out-of-range positions are clamped to the nearest end; sheet protection is not "
           "checked. Raises ValueError for an unknown name.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
      // Required here, unlike the optional index of set_sheet. No range check is made before the
      // call, because the model clamps: with three sheets, 99 puts the sheet at index 2.
      QV_ASSIGN_OR_RETURN(auto new_index, c.args.u64(1));
      QV_TRY(move_sheet(c.vm(), name, new_index));
      return none();
    }};

const Callable kVmCopySheet{
    .sig = {"Vm", "copy_sheet", {{"source_name"}, {"new_name"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Duplicate a sheet's cells, merges, hidden rows and columns, cell styles and number formats, "
           "visibility state, row heights, column widths, validations, autofilter, tables (renamed to "
           "names unique in the workbook that no formula uses as a name) and its own defined names (those "
           "scoped to it; the workbook's names are not copied) into a new sheet appended at the end. The "
           "copy's formulas (cells, calculated columns, validations, names) refer to the copy where they "
           "referred to the sheet alone; a range of sheets and another workbook's sheet stay as written. "
           "The copy is never protected and "
           "the active sheet does not change. A save writes a copy of a loaded sheet with all it writes for "
           "the sheet (conditional formats, hyperlinks, panes, page setup, notes, drawings and charts, tables "
           "with their totals rows), naming the copy where it named the sheet and following the copy's edits. "
           "Raises ValueError for an unknown source, a new name that is "
           "not a valid sheet name, a new name that already exists, or a source package that can no "
           "longer be read for the sheet's names.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto source_name, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto new_name, c.args.text(1));
      // A loaded sheet's own names are in the package, brought through the
      // edits since loading as a save brings them.
      const std::string source_key = Vm::sheet_key(source_name);
      // Read before the copy is made, so a package that cannot be read ends the call with the
      // workbook unchanged. The recode gives such a failure the Value code, which is what the
      // documented ValueError rests on.
      QV_ASSIGN_OR_RETURN(auto names, recode(sheet_defined_names(c.vm(), source_key), ErrorCode::Value));
      // The copy's tables take names none of the package's names and
      // conditional formats uses.
      std::vector<std::string> kept_texts;
      // An unknown source gives a null entry and skips this block; refusing it is left to
      // copy_sheet. A source without tables skips it too, since the texts serve only to choose
      // table names and reading them means going through the package.
      if (const SheetEntry* source = c.vm().entry(source_key); source && !source->tables.empty()) {
        // Assigns to the vector declared outside the block, because copy_sheet needs the texts
        // after the block ends. No table names are chosen yet: this only collects the texts they
        // must not clash with.
        QV_ASSIGN_OR_RETURN(kept_texts, recode(source_defined_name_texts(c.vm()), ErrorCode::Value));
        QV_ASSIGN_OR_RETURN(auto rule_texts, recode(source_conditional_format_formulas(c.vm()), ErrorCode::Value));
        // Joins both kinds of text into one list, as a name used in either is equally taken. The
        // strings are moved, so rule_texts must not be read afterwards.
        kept_texts.insert(kept_texts.end(), std::make_move_iterator(rule_texts.begin()),
                          std::make_move_iterator(rule_texts.end()));
      }
      // The only step here that changes the model, so it comes after all the reading that can
      // fail.
      QV_TRY(copy_sheet(c.vm(), source_name, new_name, std::move(names), kept_texts));
      return none();
    }};

const Callable kVmSheetState{
    .sig = {"Vm", "sheet_state", {{"name"}}},
    .borrow = Borrow::Shared,
    .doc = "Return a sheet's visibility: \"visible\", \"hidden\" or \"veryHidden\". Raises "
           "ValueError for a name that matches no sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
      // An unknown name is an error here, whereas get_sheet answers it with an empty dict.
      QV_ASSIGN_OR_RETURN(auto state, c.vm().sheet_state(name));
      return to_py_str(sheet_state_text(state));
    }};

// Hands out the model's key for the sheet and not its name as typed, hence the lower case.
const Callable kVmActiveSheet{
    .sig = {"Vm", "active_sheet", {}},
    .borrow = Borrow::Shared,
    .doc = "Return the name of the active sheet (lower-cased).",
    .body = [](Call& c) -> Result<PyRef> { return to_py_str(c.vm().active_sheet_key()); }};

const Callable kVmSheetNames{
    .sig = {"Vm", "sheet_names", {}},
    .borrow = Borrow::Shared,
    .doc = "Return the names of all sheets, lower-cased and sorted (not in tab order).",
    .body = [](Call& c) -> Result<PyRef> {
      const auto names = c.vm().sorted_sheet_names();
      // The new list has its length but null slots, so it must not reach Python code until the
      // loop has filled each one.
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
      if (!list) return py_raised();
      for (std::size_t i = 0; i < names.size(); ++i) {
        // If a name cannot be converted, the early return drops the list; Python copes with null
        // slots when it frees a partly filled list.
        QV_ASSIGN_OR_RETURN(auto name, to_py_str(names[i]));
        // PyList_SET_ITEM takes over the reference, so release gives it up; keeping it as well
        // would free the string twice. The macro neither checks bounds nor frees an old item,
        // which suits only a new list indexed below its size.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name.release());
      }
      return list;
    }};

const Callable kVmGetSheet{
    .sig = {"Vm", "get_sheet", {{"name"}}},
    .borrow = Borrow::Shared,
    .doc = "Return the non-empty cells of a named sheet as a dict {(row, col): value}; an "
           "empty dict for a name that matches no sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
      const Vm& vm = c.vm();
      const Sheet* sheet = vm.sheet_by_name(name);
      // The temporary empty Sheet lives until the conversion returns. Using the same conversion
      // gives callers a dict in both cases.
      if (!sheet) return cells_to_pydict(Sheet());
      return cells_to_pydict(*sheet);
    }};

}  // namespace quarvid::py
