// One rewrite applied to every formula text a structural edit reaches, and
// the edit's refusal when one of those texts cannot be read.
//
// A formula the reference reader cannot read (an unclosed quote or bracket,
// unbalanced parentheses: scan_formula_refs) could point anywhere; leaving
// it as it is would let it name the wrong cells after the edit, so the edit
// is refused instead, naming the text, and changes nothing.
//
//   FormulaSite: where a formula text lies on its sheet: a cell, a table's
//   calculated column, a data-validation rule, a defined name of the sheet.
//
//   FormulaTextEdit edit(vm, "cannot insert 2 rows at row 5");
//   edit.stored(host_key, site, text, rewritten) -> std::optional<std::string>
//     `rewritten` is the rewriter's outcome for `text` (a body without "=",
//     none for no change, or the reason the text cannot be read). The new
//     stored text (with_stored_equals: one "=" when the text had one), or
//     none to leave the text; a failure is kept (the first by sheet key and
//     position, so the message does not depend on walking order).
//   edit.refuse(host_key, site, text, why): a failure of another kind for
//     `text`, kept the same way ("{what}: {where} {why}").
//   A defined name's text refuses nothing (no call changes a name, so such a
//   refusal could never be mended): what cannot follow the edit stays as it
//   is, as a loaded name's text does through a save.
//   edit.failed(): a failure was kept; later texts need not be rewritten.
//   edit.status(): the refusal, "{what}: the formula '=SUM(A1' in Data!B2
//     cannot be read: {reason}" (the text quoted as stored, its start when
//     it is long; a calculated column or a validation rule named by its
//     table and column or its areas), or success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "types/result.h"
#include "vm/data_validation.h"
#include "vm/vm.h"

namespace quarvid {

struct FormulaSite {
  enum class Kind : std::uint8_t { Cell, CalculatedColumn, Validation, DefinedName };
  Kind kind = Kind::Cell;
  std::uint32_t row = 0;  // Cell
  std::uint32_t col = 0;
  std::string_view table;   // CalculatedColumn: the table's display name, which its references use
  std::string_view column;
  const DataValidation* rule = nullptr;  // Validation
  std::string_view name;                 // DefinedName: a name the sheet holds (SheetEntry::defined_names)

  static FormulaSite cell(std::uint32_t row, std::uint32_t col) { return {Kind::Cell, row, col, {}, {}, nullptr}; }
  static FormulaSite defined_name(std::string_view name) {
    return {Kind::DefinedName, 0, 0, {}, {}, nullptr, name};
  }
};

class FormulaTextEdit {
 public:
  FormulaTextEdit(const Vm& vm, std::string what) : vm_(vm), what_(std::move(what)) {}

  std::optional<std::string> stored(std::string_view host_key, const FormulaSite& site, std::string_view text,
                                    Result<std::optional<std::string>> rewritten);
  // Refuses the edit for `text` for another reason than that it cannot be
  // read: the refusal reads "{what}: {the text and where it lies} {why}".
  void refuse(std::string_view host_key, const FormulaSite& site, std::string_view text, std::string why);
  bool failed() const { return failure_.has_value(); }
  Status status() const;

 private:
  struct Failure {
    std::string host_key;
    FormulaSite::Kind kind;
    std::uint32_t row, col;
    std::string where;
    std::string why;
    auto order() const { return std::tie(host_key, kind, row, col); }
  };
  const Vm& vm_;
  std::string what_;
  std::optional<Failure> failure_;
};

// The name a message gives a sheet: its display name, quoted as a reference writes it.
std::string sheet_name_for_message(const Vm& vm, std::string_view key);

}  // namespace quarvid
