// Evaluating formula trees against the active sheet, and the coercions every
// worksheet function shares.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formula/formula_expr.h"
#include "types/cell_range.h"
#include "types/result.h"
#include "types/value.h"

namespace quarvid {

class FunctionTable;
class RangeCache;
class RunTimeKeep;
class RunTimeReads;
class Sheet;
struct SheetEntry;

// What evaluation reads: the active sheet (and its side tables, for the few
// functions that look at hidden rows), and the worksheet functions a call
// may reach (formula/function_table.h). When a formula is evaluated for a
// cell, `row` and `col` name that cell (ROW() and COLUMN() without an
// argument read them); 0 when there is none. During a recalculation it also
// carries the indexes of the ranges read again and again
// (formula/range_index/range_cache.h), on a sheet whose formulas build references at
// run time, what evaluation reads through them (formula/run_time_reads.h),
// and, on a sheet with defined names in its scope, where an evaluation notes
// that its cell keeps its value (formula/run_time_keep.h).
struct EvalContext {
  const Sheet& sheet;
  const SheetEntry* entry = nullptr;  // the active sheet's side tables, when known
  const FunctionTable& functions;
  RangeCache* ranges = nullptr;
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  RunTimeReads* run_time_reads = nullptr;
  RunTimeKeep* keep = nullptr;
};

// A Value, or a failure. Inside a function body a failure is one of three
// kinds: a CellError (the outcome is that error value: an error passed in,
// a value that cannot be converted, nothing to average, a domain fault), a
// plain Value failure (an argument the function cannot use: #VALUE!), or one
// that ends the whole formula (FormulaRefused for a wrong argument count,
// Memory for a size limit). The dispatcher turns the first two into error
// values, so a formula's result is an error value wherever applications show
// one, and only the third kind reaches the caller of eval_node.
using EvalResult = Result<Value>;

// The outcome is the error value `kind`; the message only helps debugging.
std::unexpected<Failure> fail_cell(ErrorKind kind, std::string message = {});
// A function called with a wrong number of arguments: the formula is refused.
std::unexpected<Failure> fail_arity(std::string message);
// A limit of this engine (cells read or values produced): ends the formula.
std::unexpected<Failure> fail_too_large(std::string message);
// The error value a body's failure stands for (CellError: its kind; a plain
// Value failure: #VALUE!), or nothing for a failure that ends the formula.
std::optional<Value> error_value_of(const Failure& failure);
// The failure that passes an Error value on (fail_cell of its kind).
std::unexpected<Failure> fail_with_error(const Value& error);
// A result as a cell holds it: NaN, the infinities and a Date after
// 9999-12-31, also inside an array, become #NUM!, a text longer than the
// formula text limit (formula/text_limit.h) #VALUE!.
Value storable_result(Value v);
// The value a formula cell holds for its result, also for each element of an
// array result: a result read from an empty cell (=D7, or an IF, INDEX or
// lookup that picks one) is 0, as in every spreadsheet, and a whole number is
// an Integer whichever function computed it (=AVERAGE(2,2) is 2, like
// =2*3.5 is 7; normalize_number).
Value formula_cell_value(Value v);

// One value. Fails for a sheet prefix anywhere in the node ("a reference
// naming a sheet is not supported"), for a range ("Range cannot be
// used as a scalar value") and with any failure of an operator or function.
// A call without arguments is first looked up in the LET/LAMBDA scopes.
EvalResult eval_node(const FormulaExpr& node, const EvalContext& ctx);
// An argument as a list: a range gives its cells row by row, Empty where no
// cell is stored, corners in either order, at most 1,000,000 cells ("Range
// too large ({} cells); maximum is 1,000,000"); an Array value is spread
// into its elements; anything else gives one value.
Result<std::vector<Value>> eval_arg_values(const FormulaExpr& node, const EvalContext& ctx);

// What an argument stands for where a function takes a range: the rectangle
// of the sheet it refers to, or, when it refers to none, its value. A cell
// or range reference written in the formula refers to its rectangle, and so
// does a call of a function that gives back a reference (OFFSET, INDEX,
// INDIRECT, and IF, CHOOSE and their kind when the argument they pick does):
// the function table serves such calls through their reference bodies
// (FunctionTable::add_reference). Everything else is evaluated with
// eval_node. A reference body's error (OFFSET beyond the sheet) is the
// error value, as the call's value would be.
struct ArgReference {
  std::optional<CellRange> rect;  // corners ordered
  Value value;                    // when `rect` is empty
};
Result<ArgReference> eval_reference(const FormulaExpr& node, const EvalContext& ctx);
// The same, for a function that reads only where the reference lies, not
// the values of its cells (ROW, COLUMN, CELL's position, FORMULATEXT, the
// table of INDEX, the base of OFFSET), and for a reference body that passes
// a reference on (IF, CHOOSE, LET, IFERROR: the call that takes it reads its
// cells if it wants them): a recalculation need not compute the cells a
// reference built at run time reaches before it.
Result<ArgReference> eval_reference_bounds(const FormulaExpr& node, const EvalContext& ctx);
// An evaluated argument as eval_arg_values lists it: the cells of a
// rectangle row by row (at most 1,000,000), an Array spread into its
// elements, any other value alone.
Result<std::vector<Value>> reference_list(ArgReference ref, const EvalContext& ctx);
// A reference to one cell that holds an array (the array result of its
// formula) is read as that array, as a reference to the cell always was:
// `ref` then holds the array as its value. Readers of a rectangle's values
// call this first.
void spread_array_cell(ArgReference& ref, const EvalContext& ctx);
// The value of a cell at a position computed at run time (by INDEX, OFFSET,
// INDIRECT, a function walking a reference cell by cell).
Value get_cell_value(const EvalContext& ctx, std::uint32_t row, std::uint32_t col);
// The same without a copy, valid until the sheet changes.
const Value& cell_value_ref(const EvalContext& ctx, std::uint32_t row, std::uint32_t col);
bool refers_other_sheet(const FormulaExpr& node);
// Fails as evaluating it would when the formula names a sheet (its own or
// another): formulas are evaluated within the active sheet only.
Status check_within_sheet(const FormulaExpr& node);

// An integral double of magnitude <= 2^63 becomes Integer (saturating), else Float.
Value normalize_number(double x);

// Integer, Float, Date, Boolean (1/0), Empty and Null (0) as numbers; Str as
// a number typed into a cell reads (types/typed_number.h: blanks around, a
// sign, "$", thousands separators, "%", an exponent, parentheses, ISO dates
// and times; else #VALUE!, "Cannot convert '{}' to a number"); an Error
// passes itself on; arrays and records are #VALUE!.
Result<double> to_number(const Value& v);
// A value used as a condition (IF, IFS, AND, OR, NOT, XOR): an Error passes
// itself on; the texts TRUE and FALSE (any case) read as their truth value
// and any other text is #VALUE!; otherwise is_truthy.
Result<bool> condition_truth(const Value& v);
// The text a formula builds from a value: Boolean "TRUE"/"FALSE", numbers in
// shortest positional form, Date "YYYY-MM-DD", Error its code, Empty and
// Null "", arrays their elements joined by ", ", Record "[Record]".
std::string to_text(const Value& v);
bool is_truthy(const Value& v);
// The equality of lookups, SWITCH and UNIQUE: numbers across Integer/Float
// (an Integer also equals a Date of the same serial), texts
// ASCII-case-insensitively, Booleans by value, Empty only Empty; Errors, Null
// and arrays equal nothing.
bool lookup_equal(const Value& a, const Value& b);
// The = and <> operators: lookup_equal, except that an empty cell equals the
// other side's blank value (0, the empty text or FALSE), as it does in the
// orderings.
bool operator_equal(const Value& a, const Value& b);
// Both sides through to_number; "Cannot compare NaN values" for NaN.
Result<std::strong_ordering> compare_numbers(const Value& a, const Value& b);
// The order of the < <= > >= operators between two values that are not
// errors: numbers (Date, Integer, Float) before texts before Booleans; an
// Empty side reads as 0, the empty text or FALSE after the other side's
// kind; texts compare ASCII-case-insensitively.
std::partial_ordering compare_values(const Value& a, const Value& b);

}  // namespace quarvid
