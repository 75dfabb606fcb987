// Vm methods that set number formats and styles.
#include "binding/edit_args.h"
#include "binding/values.h"
#include "binding/vm_methods.h"
#include "vm/style_args.h"
#include "vm/vm.h"

namespace quarvid::py {

namespace {

// The style parsers' view of a Python dict (or dict subclass), read with the
// plain dict protocol. It holds its dict, and each value while reading it:
// a value's own code may change the dict meanwhile.
class PyArgDict final : public ArgDict {
 public:
  // Takes a reference of its own to a dict the caller merely lends. The type is not tested here,
  // so the pointer must already be known to be a dict, as it is after opt_dict or PyDict_Check.
  explicit PyArgDict(PyObject* dict) : dict_(PyRef::borrow(dict)) {}

  // Has three outcomes: a value, an empty optional for a missing key, and an error when Python
  // raised. A value of an unsupported type is not an error here but becomes ArgValue::other,
  // leaving the parser to refuse it. A key present with None counts as present.
  Result<std::optional<ArgValue>> get(std::string_view key) const override {
    // The length is passed because a string_view need not end in a null byte.
    PyRef k = PyRef::steal(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
    if (!k) return py_raised();
    // Looking the key up can run the __eq__ of another key.
    PyRef v = PyRef::borrow(PyDict_GetItemWithError(dict_.get(), k.get()));
    // Null means either a missing key or a failed lookup; only the pending exception tells them
    // apart.
    if (!v) {
      if (PyErr_Occurred()) return py_raised();
      return std::optional<ArgValue>();
    }
    QV_ASSIGN_OR_RETURN(auto value, classify(v.get()));
    return std::optional<ArgValue>(std::move(value));
  }

 private:
  // What the value's own conversions (__float__, __index__, numpy's bool)
  // raise goes out as it is, so a Ctrl-C or a bad number is never read as
  // a value of the wrong kind.
  static Result<ArgValue> classify(PyObject* v) {
    // Must come before the number tests: Python's bool is a kind of int, so True would otherwise
    // be read as the number 1.
    if (PyBool_Check(v)) return ArgValue::of_bool(v == Py_True);
    // numpy's bool does not derive from Python's, so the test above misses it.
    if (is_numpy_bool(v)) {
      QV_ASSIGN_OR_RETURN(const bool truth, numpy_bool_truth(v));
      return ArgValue::of_bool(truth);
    }
    if (PyUnicode_Check(v)) {
      Py_ssize_t n = 0;
      // The UTF-8 buffer belongs to the string object, so its bytes are copied out below. Using n
      // keeps text after an embedded null character.
      const char* utf8 = PyUnicode_AsUTF8AndSize(v, &n);
      if (utf8) return ArgValue::of_str(std::string(utf8, static_cast<std::size_t>(n)));
      // A lone surrogate: not text the model can hold.
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return py_raised();
      // The exception has to be cleared, since the function now returns a value; left pending, it
      // would show up in some later, unrelated Python call.
      PyErr_Clear();
      return ArgValue::other();
    }
    // Nested dicts, such as the sides of a border, are wrapped and not walked: their values are
    // read when a parser calls get on the wrapper. The wrapper holds its own reference, so it may
    // outlive v.
    if (PyDict_Check(v)) return ArgValue::of_dict(std::make_shared<PyArgDict>(v));
    ArgValue out = ArgValue::other();
    // A number may carry two readings, and the parser picks the one its property needs: 12 has
    // both a float and an integer form, while 12.5 has only the float.
    QV_ASSIGN_OR_RETURN(out.as_float, float_of(v));
    QV_ASSIGN_OR_RETURN(const auto index, index_of(v));
    if (index) {
      int overflow = 0;
      // An integer too large for long long sets overflow without raising. Then, or outside 0 to
      // 4294967295, as_u32 is left unset: 4294967296 and -1 keep only their float reading.
      const long long n = PyLong_AsLongLongAndOverflow(index->get(), &overflow);
      if (!overflow && n >= 0 && n <= 0xFFFFFFFFll) out.as_u32 = static_cast<std::uint32_t>(n);
    }
    return out;
  }

  PyRef dict_;
};

// The five style dicts and named_style at parameters first..first+5, then sheet.
struct StyleParams {
  // These own the wrappers that the pointers in args refer to. A copied or moved StyleParams would
  // still point into the old one, so it is filled in place by reference and must outlive the use
  // of args.
  std::optional<PyArgDict> font, fill, border, alignment, protection;
  StyleArgs args;
};

// Both arrays follow the order of the parameters, so one i selects the wrapper, its pointer and
// the argument. With first = 1, font to protection are positions 1 to 5, named_style is 6 and
// sheet is 7.
Status read_style_params(const Call& c, std::size_t first, StyleParams& p) {
  std::optional<PyArgDict>* dicts[] = {&p.font, &p.fill, &p.border, &p.alignment, &p.protection};
  const ArgDict** slots[] = {&p.args.font, &p.args.fill, &p.args.border, &p.args.alignment, &p.args.protection};
  for (std::size_t i = 0; i < 5; ++i) {
    // Null when the argument is not given, and its slot is then left alone. An empty dict is not
    // null, so it still fills the slot.
    QV_ASSIGN_OR_RETURN(auto d, c.args.opt_dict(first + i));
    if (d) {
      dicts[i]->emplace(d);
      *slots[i] = &**dicts[i];
    }
  }
  QV_ASSIGN_OR_RETURN(auto named, c.args.opt_text(first + 5));
  QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(first + 6));
  p.args.named_style = std::move(named);
  p.args.sheet = std::move(sheet);
  return {};
}

// The order is the one read_style_params counts by; swapping two of the dicts would go unnoticed,
// as both would still be read as dicts. This must also stay above the Callables using it, because
// globals of one source file are initialized from top to bottom.
const std::vector<Param> kStyleParams = {{"font", "None"},       {"fill", "None"},
                                         {"border", "None"},     {"alignment", "None"},
                                         {"protection", "None"}, {"named_style", "None"},
                                         {"sheet", "None"}};

// Puts the method's own parameter at position 0, which is why the bodies read the style parameters
// from position 1 on.
std::vector<Param> with_style_params(Param first) {
  std::vector<Param> out{first};
  out.insert(out.end(), kStyleParams.begin(), kStyleParams.end());
  return out;
}

}  // namespace

const Callable kVmSetNumberFormat{
    .sig = {"Vm", "set_number_format", {{"addr"}, {"format_code"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Set every cell of addr to the number-format code format_code. An existing built-in format "
           "(ids 0 to 49) or custom format of the file with exactly that code is reused, otherwise a new "
           "custom format is created on save; the other style properties of each cell are kept, and a style "
           "record shared with cells outside addr is never changed in place. get_cell_number_format sees the "
           "new code at once (a copy_style onto the cell, or a named style set on it, replaces it when "
           "saving, and get_cell_number_format says so); the styles part is written by save_workbook, and a "
           "cell that holds no value when saving has no effect in the file. Raises ValueError for a code longer than 255 characters "
           "(checked first), a bad address or one reaching past the sheet, or an unknown sheet, and MemoryError for a range of more cells than "
           "one call may record.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto addr, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto code, c.args.text(1));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(2));
      // Address and code are both plain text, so only their order keeps them apart.
      QV_TRY(set_number_format_checked(c.vm(), addr, code, sheet));
      return none();
    }};

const Callable kVmSetStyle{
    .sig = {"Vm", "set_style", with_style_params({"addr"})},
    .borrow = Borrow::Exclusive,
    .doc = "Set font, fill, border, alignment and protection properties and/or an existing named style on "
           "every cell of addr; at least one of the six must be given. Each dict carries only the properties "
           "to change and leaves the others as the cell has them; repeated calls before a save accumulate. "
           "font: bold, italic, underline, strike (bools), size (positive number), color (hex text), name "
           "(text). fill: type (only \"solid\") and color (required); a fill replaces the cell's whole fill. "
           "border: left, right, top, bottom, diagonal, each a dict with style (a line style such as "
           "\"thin\") and/or color; only the named sides are touched, each replaced whole. alignment: "
           "horizontal, vertical (alignment names), wrap_text (bool), indent (integer, 0 to 250). "
           "protection: locked, hidden (bools). named_style names a cell style defined in the loaded file "
           "(\"Normal\" in a new workbook), applied first with the other arguments on top of it; an unknown "
           "name raises ValueError listing the defined ones, and new named styles cannot be defined. Colours are 6-digit "
           "RGB (alpha taken as opaque) or 8-digit ARGB hex texts, with or without a leading \"#\". A style "
           "record shared with cells outside addr is never changed in place, and the styles part is written "
           "by save_workbook. The sheet defaults to the active one, which does not change. Raises ValueError "
           "for a bad address or one reaching past the sheet, an unknown sheet, no style argument, an unknown "
           "named style, an unsupported fill type, line style or alignment, an indent above 250, a fill "
           "without color or a malformed colour; TypeError for a wrongly typed value inside a dict (the note "
           "names the dict); MemoryError for a range of more cells than one call may record.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto addr, c.args.text(0));
      // Must stay alive until set_style_checked returns, because args points into it.
      StyleParams p;
      QV_TRY(read_style_params(c, 1, p));
      // The values inside the dicts are converted only now, as the parsers ask for them, so a
      // wrongly typed one fails in this call and not in read_style_params.
      QV_TRY(set_style_checked(c.vm(), addr, p.args));
      return none();
    }};

const Callable kVmSetRowStyle{
    .sig = {"Vm", "set_row_style", with_style_params({"row"})},
    .borrow = Borrow::Exclusive,
    .doc = "Set the default style of 1-based row row, which applies to every cell of it that has no "
           "explicit style of its own (a cell's own set_style wins over it). Same style arguments and "
           "deferred write as set_style. Raises ValueError when row is 0 or beyond the grid (1,048,576 "
           "rows), for an unknown sheet, no style argument or a malformed dict value; TypeError for a "
           "wrongly typed value inside a dict.",
    .body = [](Call& c) -> Result<PyRef> {
      // Zero passes as an unsigned number; set_row_style_checked is what refuses it, along with
      // rows beyond the grid.
      QV_ASSIGN_OR_RETURN(auto row, c.args.u32(0));
      StyleParams p;
      QV_TRY(read_style_params(c, 1, p));
      QV_TRY(set_row_style_checked(c.vm(), row, p.args));
      return none();
    }};

const Callable kVmSetColumnStyle{
    .sig = {"Vm", "set_column_style", with_style_params({"col"})},
    .borrow = Borrow::Exclusive,
    .doc = "Set the default style of 1-based column col, which applies to every cell of it that has no "
           "explicit style of its own (a cell's own set_style wins over it). Same style arguments and "
           "deferred write as set_style. Raises ValueError when col is 0 or beyond the grid (16,384 "
           "columns), for an unknown sheet, no style argument or a malformed dict value; TypeError for a "
           "wrongly typed value inside a dict.",
    .body = [](Call& c) -> Result<PyRef> {
      // A number and not letters: column C is 3.
      QV_ASSIGN_OR_RETURN(auto col, c.args.u32(0));
      StyleParams p;
      QV_TRY(read_style_params(c, 1, p));
      QV_TRY(set_column_style_checked(c.vm(), col, p.args));
      return none();
    }};

const Callable kVmCopyStyle{
    .sig = {"Vm", "copy_style", {{"source"}, {"dest"}, {"sheet", "None"}}},
    .borrow = Borrow::Exclusive,
    .doc = "Make every cell of dest take the complete style of the single cell source (font, fill, border, "
           "number format, alignment, protection) as it stands when the workbook is saved, including style "
           "edits made on source earlier and not yet saved; no new style record is created. Among edits of "
           "the same destination cell before a save the later copy_style wins, and copy_style is applied "
           "after every other pending style edit. Raises ValueError when source is not exactly one cell, for "
           "a bad address or one reaching past the sheet, or an unknown sheet; MemoryError for a destination of "
           "more cells than one call may record.",
    .body = [](Call& c) -> Result<PyRef> {
      QV_ASSIGN_OR_RETURN(auto source, c.args.text(0));
      QV_ASSIGN_OR_RETURN(auto dest, c.args.text(1));
      QV_ASSIGN_OR_RETURN(auto sheet, c.args.opt_text(2));
      // Source goes before dest; both are text, so swapping them would compile and copy the wrong
      // way.
      QV_TRY(copy_style_checked(c.vm(), source, dest, sheet));
      return none();
    }};

}  // namespace quarvid::py
