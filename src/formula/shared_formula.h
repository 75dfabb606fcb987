// A formula moved by an offset as copying it would: its relative references
// move, absolute ones stay. Shared formulas of a file (cells that take a
// master cell's formula, moved by their offset from the master), sorted rows
// (each formula moved with its row) and a formula filled into a range all
// use it. Any formula of the applications' syntax moves (the references are
// read with scan_formula_refs), references to other sheets and workbooks
// included, as copying does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/formula_refs.h"
#include "types/result.h"

namespace quarvid {

// A master formula read once, ready to be moved to any offset.
class SharedFormula {
 public:
  // Failure: the text cannot be read (scan_formula_refs' reason).
  static Result<SharedFormula> read(std::string_view master_text);
  // None when the text cannot be read.
  static std::optional<SharedFormula> prepare(std::string_view master_text);
  // The text with its relative references moved by (row_offset, col_offset);
  // absolute ones stay, and so do whole columns down and whole rows across.
  // None when a reference would leave the sheet.
  std::optional<std::string> moved(std::int64_t row_offset, std::int64_t col_offset) const;
  // The same, as applications copy a formula: a reference that would leave
  // the sheet becomes "#REF!" (a range whole; a sheet prefix stays:
  // "Data!#REF!").
  std::string copied(std::int64_t row_offset, std::int64_t col_offset) const;

 private:
  // A cell reference (`last` the same corner) or a range's two corners,
  // offsets into text_.
  struct Ref {
    RefCorner first;
    RefCorner last;
    bool range = false;
  };
  // A corner at the offsets; none when it would leave the sheet.
  static std::optional<std::string> moved_corner(const RefCorner& c, std::int64_t row_offset,
                                                 std::int64_t col_offset);
  // moved (`off_sheet_is_ref_error` false) and copied (true).
  std::optional<std::string> at_offset(std::int64_t row_offset, std::int64_t col_offset,
                                       bool off_sheet_is_ref_error) const;
  std::string text_;
  std::vector<Ref> refs_;  // in text order
};

// prepare + moved in one step.
std::optional<std::string> translate_shared_formula(std::string_view master_text, std::int64_t row_offset,
                                                    std::int64_t col_offset);

}  // namespace quarvid
