// Vm methods that create and edit tables and add and remove data validation
// rules.
#include "binding/edit_args.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/structure/table_edit.h"
#include "vm/vm.h"

namespace quarvid::py {

// Turns Python calls into edits of tables and data-validation rules. Short argument lists go
// straight to the model, while table edits and new rules are first gathered into a request, so
// that the model sees all the settings of a call together. Optional arguments stay empty when not
// given, which lets the model tell "not given" from a real value. The positions read in each body
// follow its signature, so a parameter added in the middle shifts every later number. Rules are
// known by their index in a sheet's list, which adding returns and removing takes.
const Callable kVmCreateTable{
    .sig = {"Vm",
            "create_table",
            {{"ref"}, {"sheet", "None"}, {"name", "None"}, {"display_name", "None"}, {"style_name", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Create a table over ref, whose first row must already hold the column names (no cell is "
           "written; a name another column took first gets a number: headers a, a name a and a2; an "
           "empty text is named by its place: Column2); at "
           "least one of name and display_name is required, the missing one taking the "
           "other's value; style_name omitted means no style; a criteria-free autofilter over ref is always "
           "part of the table. A name holds only letters (with their combining marks), digits, \"_\", \".\" "
           "and \"\\\", begins with a letter, \"_\" or \"\\\", is no cell reference (A1, R1C1, R, C), not "
           "TRUE or FALSE, does not begin with \"_xlnm.\", has at most 255 characters and is no other table's "
           "name or defined name of the workbook, in any case (full case folding: \"σ\", \"ς\" and \"Σ\", "
           "\"ﬀ\" and \"FF\", \"ı\" and \"I\" are one name). Raises ValueError for an "
           "unknown sheet, a bad ref or one reaching past the sheet (rows 1..1048576, columns 1..16384), "
           "neither name given, a name outside those rules (naming the parameter), an overlap with a table, "
           "a merge or the sheet's autofilter, or a blank cell in the header row.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto ref, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      QV_ASSIGN_OR_RETURN(auto name, c.args.opt_text(2));
      QV_ASSIGN_OR_RETURN(auto display_name, c.args.opt_text(3));
      QV_ASSIGN_OR_RETURN(auto style_name, c.args.opt_text(4));
      // Passes both names as given and leaves it to the model to fill the missing one: with name
      // "Sales" and no display_name, the table gets "Sales" for both. The optional texts share one
      // type, so the order here matters.
      QV_TRY(create_table_checked(c.vm(), ref, sheet, name, display_name, style_name));
      return none();
    }};

const Callable kVmEditTable{
    .sig = {"Vm",
            "edit_table",
            {{"name"},
             {"sheet", "None"},
             {"display_name", "None"},
             {"ref", "None"},
             {"style_name", "None"},
             {"totals_row_shown", "None"},
             {"add_columns", "None"},
             {"remove_columns", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Edit an existing table: rename its display name, resize, restyle, show or hide the totals row, "
           "append and remove columns; every parameter but name defaults to no change. name matches the "
           "table's display name or its name. add_columns appends new empty columns at the right edge (a "
           "name another column holds gets a number, as create_table numbers a header: a beside a is a2); "
           "remove_columns takes existing columns by name in any position and deletes the column's cells in "
           "the table's rows (header through totals row) with a shift left up to the table's last column: "
           "references to the moved cells follow them and those to the deleted cells become #REF!, in every "
           "formula, validation, conditional format and defined name; formats move with the cells and the "
           "table's filter narrows. A new ref keeps the filter over the header and data rows. The whole call is validated before anything changes, so one unknown column name, a "
           "column named twice in remove_columns, or a removal that would leave the table without columns "
           "rejects it all. Every structured reference of the workbook follows a new display name or a "
           "removed column (a reference to a removed column becomes #REF!, a column span keeps the columns "
           "left in it). Calculated-column authoring, mid-table insertion, changing the table's own name and "
           "clearing a style are not supported. Raises ValueError for an unknown sheet, an unknown table, a "
           "display name outside the rules create_table gives, a bad ref or one reaching past the sheet, "
           "an empty name in add_columns, a table widened past column 16384 or over another table, a merge "
           "or the sheet's autofilter, a refused column list, cells to delete or move that hold an array "
           "formula or merged cells, or a formula the edit must rewrite that cannot be read.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto name, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // Holds the changes only. The table's name, the sheet and the new ref travel beside it as
      // separate arguments of edit_table_checked.
      TableEditRequest request;
      QV_ASSIGN_OR_RETURN(auto display_name, c.args.opt_text(2));
      QV_ASSIGN_OR_RETURN(auto ref, c.args.opt_text(3));
      QV_ASSIGN_OR_RETURN(auto style_name, c.args.opt_text(4));
      // Three states are needed: empty leaves the totals row as it is, true shows it and false
      // hides it. Reading the argument with a default of false would hide the row in calls that
      // never mention it.
      std::optional<bool> totals;
      if (!c.args.absent(5)) {
        QV_ASSIGN_OR_RETURN(auto shown, c.args.boolean(5));
        totals = shown;
      }
      // Each list comes as an optional, so a call without it can be told from one that passes a
      // list.
      QV_ASSIGN_OR_RETURN(auto add, c.args.opt_text_list(6));
      QV_ASSIGN_OR_RETURN(auto remove, c.args.opt_text_list(7));
      request.display_name = std::move(display_name);
      request.style_name = std::move(style_name);
      request.totals_row_shown = totals;
      // Dereferencing is allowed only when a list was given; otherwise the request keeps the value
      // it started with.
      if (add) request.add_columns = std::move(*add);
      if (remove) request.remove_columns = std::move(*remove);
      // One call carries all the changes, so the model can check them as a whole before it applies
      // the first. Splitting it up would let an early change stand when a later one is refused.
      QV_TRY(edit_table_checked(c.vm(), name, sheet, ref, std::move(request)));
      return none();
    }};

const Callable kVmAddDataValidation{
    .sig = {"Vm",
            "add_data_validation",
            {{"sqref"},
             {"validation_type"},
             {"operator", "None"},
             {"formula1", "None"},
             {"formula2", "None"},
             {"allow_blank", "True"},
             {"prompt_title", "None"},
             {"prompt", "None"},
             {"error_style", "None"},
             {"error_title", "None"},
             {"error", "None"},
             {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Add a data-validation rule over sqref and return its index in the sheet's rule list (stable "
           "until a rule before it is removed). The rule is a definition for the spreadsheet application to "
           "enforce and is not evaluated here. sqref holds one or more single-area A1 ranges separated by "
           "white space; validation_type is one of \"none\", \"list\", \"whole\", \"decimal\", \"date\", "
           "\"time\", \"textLength\", \"custom\"; operator is one of \"between\", \"notBetween\", \"equal\", "
           "\"notEqual\", \"greaterThan\", \"lessThan\", \"greaterThanOrEqual\", \"lessThanOrEqual\", ignored "
           "by list and custom rules and not checked against the type; formula1 and formula2 are raw formula "
           "or literal texts; allow_blank defaults to True; the input message is shown only when "
           "prompt_title or prompt is given; error_style is one of \"stop\", \"warning\", \"information\", "
           "and the error alert is always enabled. The sheet defaults to the active one, which does not "
           "change. Raises ValueError for an empty sqref, a bad or oversized area, an unknown sheet, a type, "
           "operator or error style outside those lists, or a text holding a character a file cannot hold.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto sqref, c.args.text(0));
      // Filled only after all the arguments have been read, so a wrongly typed one ends the call
      // before the model is reached. Type, operator and error style are still unchecked text at
      // that point.
      DataValidationRequest r;
      QV_ASSIGN_OR_RETURN(auto type, c.args.text(1));
      QV_ASSIGN_OR_RETURN(auto op, c.args.opt_text(2));
      QV_ASSIGN_OR_RETURN(auto f1, c.args.opt_text(3));
      QV_ASSIGN_OR_RETURN(auto f2, c.args.opt_text(4));
      // The default must agree with the "True" in the signature, which is what Python callers are
      // shown.
      QV_ASSIGN_OR_RETURN(auto allow_blank, bool_or(c, 5, true));
      QV_ASSIGN_OR_RETURN(auto prompt_title, c.args.opt_text(6));
      QV_ASSIGN_OR_RETURN(auto prompt, c.args.opt_text(7));
      QV_ASSIGN_OR_RETURN(auto error_style, c.args.opt_text(8));
      QV_ASSIGN_OR_RETURN(auto error_title, c.args.opt_text(9));
      QV_ASSIGN_OR_RETURN(auto error, c.args.opt_text(10));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(11));
      r.validation_type = std::move(type);
      // The member has a trailing underscore because operator is a reserved word in C++.
      r.operator_ = std::move(op);
      r.formula1 = std::move(f1);
      r.formula2 = std::move(f2);
      r.allow_blank = allow_blank;
      r.prompt_title = std::move(prompt_title);
      r.prompt = std::move(prompt);
      r.error_style = std::move(error_style);
      r.error_title = std::move(error_title);
      r.error = std::move(error);
      // The ranges and the sheet are not part of the request: they say where the rule goes, the
      // request says what it is. The index returned is the handle remove_data_validation expects
      // for the same sheet.
      QV_ASSIGN_OR_RETURN(auto index, add_data_validation_checked(c.vm(), sqref, std::move(r), sheet));
      PyObject* out = PyLong_FromSize_t(index);
      if (!out) return py_raised();
      // PyLong_FromSize_t returns a new reference, so it is taken over as it is; borrowing it
      // would add a second one and leak the number.
      return PyRef::steal(out);
    }};

const Callable kVmRemoveDataValidation{
    .sig = {"Vm", "remove_data_validation", {{"index"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Remove the data-validation rule at index (as returned by add_data_validation or as positioned "
           "in data_validations); the later rules move down by one. Raises ValueError for an index out of "
           "range or an unknown sheet.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto index, c.args.u64(0));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(1));
      // The sheet is resolved here because the removal below takes a sheet key and not an optional
      // name. With no sheet given, this yields the active one.
      QV_ASSIGN_OR_RETURN(auto key, c.vm().resolve_sheet_arg(sheet));
      // Later rules close the gap: after rule 1 of 0, 1 and 2 is removed, the former rule 2 is
      // rule 1. To remove several by index, go from the highest down, or the remaining indexes
      // will name other rules.
      QV_TRY(c.vm().remove_data_validation(key, index));
      return none();
    }};

}  // namespace quarvid::py
