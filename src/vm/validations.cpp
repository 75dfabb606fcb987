// Data validation rules: stored per sheet with their element text, never
// evaluated against cell values.
#include <array>

#include "types/unicode.h"
#include "vm/edit_ops.h"
#include "vm/vm.h"

namespace quarvid {

namespace {

// Characters XML 1.0 can hold: tab, line feed, carriage return and everything
// from U+0020 except U+FFFE and U+FFFF; the text must be well-formed UTF-8.
bool is_xml_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Remembered because utf8_next moves pos; the check below needs exactly the bytes this one
    // character took.
    const std::size_t start = pos;
    const char32_t c = utf8_next(text, pos);
    // The decoder returns U+FFFD for malformed bytes as well as for a real U+FFFD. Only the real
    // one is spelled EF BF BD in the text, so a lone byte FF fails here while a replacement
    // character that was typed in passes.
    if (c == kReplacementChar && text.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
  }
  return true;
}

Status check_xml_text(std::string_view what, const std::optional<std::string>& text) {
  // An absent text passes, as there is nothing to write; an empty one passes too, since the loop
  // in is_xml_text never runs.
  if (!text || is_xml_text(*text)) return {};
  return fail(std::string(what) + " holds a character that cannot be written to the file: " +
              debug_quote(*text));
}

constexpr std::array<std::string_view, 8> kValidationTypes = {"none", "whole",    "decimal",  "list",
                                                              "date", "time",     "textLength", "custom"};
constexpr std::array<std::string_view, 8> kValidationOperators = {
    "between",     "notBetween",         "equal",    "notEqual",
    "greaterThan", "greaterThanOrEqual", "lessThan", "lessThanOrEqual"};
constexpr std::array<std::string_view, 3> kErrorStyles = {"stop", "warning", "information"};

// Stops at the first failure, in the order type, operator, error style, texts, and for_argument
// ties that failure to the argument it came from. The operator and the error style are optional
// and are checked only when given.
Status check_request(const DataValidationRequest& r) {
  QV_TRY(for_argument(check_allowed_value("validation_type", r.validation_type, kValidationTypes), "validation_type"));
  if (r.operator_) QV_TRY(for_argument(check_allowed_value("operator", *r.operator_, kValidationOperators), "operator"));
  if (r.error_style) QV_TRY(for_argument(check_allowed_value("error_style", *r.error_style, kErrorStyles), "error_style"));
  // Pointers into the request, so no text is copied; they are used only within this call, while r
  // is alive.
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"formula1", &r.formula1}, {"formula2", &r.formula2},       {"prompt_title", &r.prompt_title},
      {"prompt", &r.prompt},     {"error_title", &r.error_title}, {"error", &r.error}};
  for (const auto& [what, text] : texts) QV_TRY(for_argument(check_xml_text(what, *text), what));
  return {};
}

}  // namespace

// Splits the text at white space and parses each piece as one range. "A1:B2  C3" gives the pieces
// [0,5) and [7,9), so two areas; the empty piece between the two blanks is skipped. An empty or
// all-blank text gives an empty list, not a failure, so a caller that needs an area must test for
// that. One bad piece fails the whole text.
Result<std::vector<CellRange>> parse_sqref_areas(std::string_view text) {
  std::vector<CellRange> areas;
  std::size_t pos = 0, piece_start = 0;
  auto take_piece = [&](std::size_t end) -> Status {
    if (end > piece_start) {
      QV_ASSIGN_OR_RETURN(auto range, parse_range_arg(text.substr(piece_start, end - piece_start)));
      areas.push_back(range);
    }
    return {};
  };
  while (pos < text.size()) {
    // The piece ends before the white space character and the next one starts after it. Two
    // offsets are needed because such a character can be several bytes long.
    const std::size_t start = pos;
    if (is_white_space(utf8_next(text, pos))) {
      QV_TRY(take_piece(start));
      piece_start = pos;
    }
  }
  // The last piece has no white space behind it to trigger the loop, so it is taken here.
  QV_TRY(take_piece(text.size()));
  return areas;
}

// Stores the rule without checking it; add_data_validation_checked does the checks before it calls
// this. The result is the rule's index on its sheet, the number remove_data_validation takes, and
// it holds until a rule before it is removed.
std::size_t Vm::add_data_validation(std::string_view sheet_key, std::vector<CellRange> areas,
                                    const DataValidationRequest& r) {
  DataValidation rule;
  rule.validation_type = r.validation_type;
  rule.operator_ = r.operator_;
  rule.formula1 = r.formula1;
  rule.formula2 = r.formula2;
  rule.prompt_title = r.prompt_title;
  rule.prompt = r.prompt;
  rule.error_style = r.error_style;
  rule.error_title = r.error_title;
  rule.error = r.error;
  rule.sqref = std::move(areas);
  rule.allow_blank = r.allow_blank;
  rule.show_input_message = r.show_input_message;
  rule.show_error_message = r.show_error_message;
  rule.sqref_changed = false;
  SheetEntry* e = entry(sheet_key);
  if (!e) return 0;  // callers pass an existing sheet
  // The mark first: if it throws, the rule is not added yet.
  changes.validations_changed.insert(std::string(sheet_key));
  e->data_validations.push_back(std::move(rule));
  return e->data_validations.size() - 1;
}

Status Vm::remove_data_validation(std::string_view sheet_key, std::uint64_t index) {
  SheetEntry* e = entry(sheet_key);
  const std::string key(sheet_key);
  // A sheet whose rules were all removed still carries the change mark, so it gets past this test
  // and fails on the index instead: removing its only rule twice reports index 0 out of range with
  // 0 rule(s).
  if (!e || (e->data_validations.empty() && !changes.validations_changed.contains(key)))
    return fail("sheet '" + key + "' has no data validation rules");
  auto& rules = e->data_validations;
  if (index >= rules.size())
    return fail("data validation index " + std::to_string(index) + " out of range (sheet '" + key + "' has " +
                std::to_string(rules.size()) + " rule(s))");
  // Marked before the erase, as in add_data_validation: if the insert throws, the rule is still in
  // place.
  changes.validations_changed.insert(key);
  // The rules behind it move down by one: with three rules, removing index 1 turns the former
  // index 2 into index 1.
  rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(index));
  return {};
}

// Areas, sheet and request are all checked before the rule is added, so a failure leaves the
// workbook as it was. The request is taken by value because two of its flags are set here.
Result<std::size_t> add_data_validation_checked(Vm& vm, std::string_view sqref, DataValidationRequest request,
                                                const std::optional<std::string>& sheet) {
  // Wrapped in a lambda so that a parse failure, an empty list and an area out of bounds all pass
  // through the one for_argument call and are reported against "sqref".
  auto areas_inside_sheet = [&]() -> Result<std::vector<CellRange>> {
    QV_ASSIGN_OR_RETURN(std::vector<CellRange> areas, parse_sqref_areas(sqref));
    if (areas.empty()) return fail("sqref must not be empty: " + debug_quote(sqref));
    for (const CellRange& a : areas) {
      if (a.r2 > kMaxSheetRows || a.c2 > kMaxSheetColumns)
        return fail("sqref area exceeds sheet bounds (max row " + std::to_string(kMaxSheetRows) + ", max col " +
                    std::to_string(kMaxSheetColumns) + "), got row " + std::to_string(a.r2) + ", col " +
                    std::to_string(a.c2));
    }
    return areas;
  };
  QV_ASSIGN_OR_RETURN(std::vector<CellRange> areas, for_argument(areas_inside_sheet(), "sqref"));
  QV_ASSIGN_OR_RETURN(const std::string key, vm.resolve_sheet_arg(sheet));
  // Replaces whatever the caller set: the input message shows when a title or a prompt is present,
  // even as an empty text, and the error message always shows.
  request.show_input_message = request.prompt_title.has_value() || request.prompt.has_value();
  request.show_error_message = true;
  QV_TRY(check_request(request));
  return vm.add_data_validation(key, std::move(areas), request);
}

}  // namespace quarvid
