// One data validation rule of a sheet. Rules are stored and written back,
// never evaluated against cell values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "types/cell_range.h"

namespace quarvid {

struct DataValidation {
  std::string validation_type;  // "list", "whole", "custom", ...; stored as given
  std::optional<std::string> operator_;  // "between", "greaterThan", ...; stored as given
  std::optional<std::string> formula1;   // raw formula or literal text
  std::optional<std::string> formula2;
  std::optional<std::string> prompt_title;
  std::optional<std::string> prompt;
  std::optional<std::string> error_style;  // "stop", "warning", "information"; stored as given
  std::optional<std::string> error_title;
  std::optional<std::string> error;
  // The areas the rule applies to; a loaded rule without a sqref attribute has none.
  std::vector<CellRange> sqref;
  // The whole <dataValidation> element as read; empty for a rule added since
  // loading (the writer builds its element from the fields).
  std::string xml;
  bool allow_blank = false;
  bool show_input_message = false;
  bool show_error_message = false;
  // The areas changed since `xml` was made; the writer then replaces its sqref.
  bool sqref_changed = false;
  // formula1 / formula2 changed since `xml` was made (a structural edit
  // moved their references); the writer then replaces them.
  bool formulas_changed = false;
  bool operator==(const DataValidation&) const = default;
};

}  // namespace quarvid
