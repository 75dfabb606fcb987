#include "vm/structure/table_names.h"

#include "formula/formula_lexer.h"
#include "formula/formula_refs.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

constexpr std::string_view kBuiltInPrefix = "_xlnm.";

bool has_built_in_prefix(std::string_view name) {
  return name.size() >= kBuiltInPrefix.size() && ascii_iequals(name.substr(0, kBuiltInPrefix.size()), kBuiltInPrefix);
}

bool may_begin_name(char32_t c) { return c == U'_' || c == U'\\' || is_alphabetic(c); }
// A letter's combining marks too: many scripts write no word without them
// (the virama of "हिन्दी", the tone mark of "ข้อมูล", the accent of a decomposed "é").
bool may_continue_name(char32_t c) {
  return c == U'.' || may_begin_name(c) || is_numeric(c) || is_grapheme_extend(c);
}

// "A1" .. "XFD1048576": letters then digits naming a cell of the grid.
bool is_a1_cell(std::string_view name) {
  std::size_t split = 0;
  while (split < name.size() && is_ascii_letter(name[split])) ++split;
  if (split == 0 || split == name.size()) return false;
  for (std::size_t i = split; i < name.size(); ++i)
    if (!is_ascii_digit(name[i])) return false;
  return grid_column_of(name.substr(0, split)) && grid_row_of(name.substr(split));
}

// "R", "C", "R1C1", "RC", "R2", "C3", either case: a row, a column or a
// cell in the other notation.
bool is_r1c1_reference(std::string_view name) {
  std::size_t i = 0;
  const auto digits = [&] {
    while (i < name.size() && is_ascii_digit(name[i])) ++i;
  };
  if (i < name.size() && ascii_lower(name[i]) == 'r') {
    ++i;
    digits();
  }
  if (i < name.size() && ascii_lower(name[i]) == 'c') {
    ++i;
    digits();
  }
  return i > 0 && i == name.size();
}

// A name as a message quotes it: whole, or its start when it is long.
std::string quoted_name(std::string_view name) {
  constexpr std::size_t kShown = 64;
  return quoted_for_message(name, kShown);
}

Status invalid(std::string_view name, std::string_view why) {
  return fail("invalid table name " + quoted_name(name) + ": " + std::string(why));
}

// Whether the name ends in "_" and digits, as every name unique_table_name
// makes does.
bool numbered_name(std::string_view name) {
  std::size_t digits = 0;
  while (digits < name.size() && is_ascii_digit(name[name.size() - 1 - digits])) ++digits;
  return digits > 0 && digits < name.size() && name[name.size() - 1 - digits] == '_';
}

void take_numbered_names(const std::optional<std::string>& text, std::set<std::string>& taken) {
  if (text) take_formula_names(*text, taken);
}

}  // namespace

// The names of a formula text that a new table's name could equal (those
// ending in "_" and digits), by caseless_key and without the prefixes a file
// gives them: a LET or LAMBDA parameter, a defined name, a table's name, a
// function's; not a sheet's. A cheap look for "_" before a digit passes
// over most texts unread.
void take_formula_names(std::string_view text, std::set<std::string>& taken) {
  bool may_hold = false;
  for (std::size_t at = text.find('_'); at != std::string_view::npos && !may_hold; at = text.find('_', at + 1))
    may_hold = at + 1 < text.size() && is_ascii_digit(text[at + 1]);
  if (!may_hold) return;
  for (std::size_t i = 0; i < text.size();) {
    const FormulaToken t = next_formula_token(text, i);
    i = t.end;
    if (t.kind != FormulaTokenKind::Name || (t.end < text.size() && text[t.end] == '!')) continue;
    std::string_view name = text.substr(t.start, t.end - t.start);
    name.remove_prefix(file_name_prefix_length(name));
    if (numbered_name(name)) taken.insert(caseless_key(name));
  }
}

std::set<std::string> taken_table_names(const Vm& vm) {
  std::set<std::string> taken;
  for (const auto& [key, entry] : vm.entries()) {
    for (const Table& t : entry.tables) {
      taken.insert(caseless_key(t.name));
      taken.insert(caseless_key(t.display_name));
      for (const TableColumn& column : t.columns) take_numbered_names(column.calculated_column_formula, taken);
    }
    if (entry.cells.may_hold_formulas())
      entry.cells.for_each_cell_unordered([&](std::uint32_t, std::uint32_t, const Cell& cell) {
        if (cell.has_formula()) take_formula_names(cell.formula(), taken);
      });
    for (const DataValidation& rule : entry.data_validations) {
      take_numbered_names(rule.formula1, taken);
      take_numbered_names(rule.formula2, taken);
    }
    for (const SheetDefinedName& name : entry.defined_names) {
      taken.insert(caseless_key(name.name));
      take_formula_names(name.text, taken);
    }
  }
  for (const SourceDefinedName& defined : vm.source_defined_names) taken.insert(caseless_key(defined.name));
  return taken;
}

Status check_table_name(const Vm& vm, std::string_view name, const Table* own) {
  if (name.empty()) return invalid(name, "a name cannot be empty");
  if (!is_valid_utf8(name)) return invalid(name, "a name holds only letters, digits, '_', '.' and '\\'");
  if (utf8_length(name) > kMaxTableNameChars) return invalid(name, "a name has at most 255 characters");
  std::size_t pos = 0;
  if (!may_begin_name(utf8_next(name, pos))) return invalid(name, "a name begins with a letter, '_' or '\\'");
  while (pos < name.size())
    if (!may_continue_name(utf8_next(name, pos)))
      return invalid(name, "a name holds only letters, digits, '_', '.' and '\\'");
  if (is_a1_cell(name) || is_r1c1_reference(name)) return invalid(name, "a name cannot be a cell reference");
  // Formulas read these as the Boolean values, not as a name.
  if (ascii_iequals(name, "TRUE") || ascii_iequals(name, "FALSE"))
    return invalid(name, "a name cannot be TRUE or FALSE");
  // The prefix of the names applications define themselves (a filter's
  // range, a print area), which a save writes too.
  if (has_built_in_prefix(name))
    return invalid(name, "a name cannot begin with '_xlnm.', which built-in names begin with");
  const std::string wanted = caseless_key(name);
  for (const auto& [key, entry] : vm.entries())
    for (const Table& table : entry.tables) {
      if (&table == own) continue;
      if (caseless_key(table.name) == wanted || caseless_key(table.display_name) == wanted) {
        // A name that is another only under full case folding ("ﬀ" for
        // "FF") is told which.
        const std::string& other = caseless_key(table.display_name) == wanted ? table.display_name : table.name;
        if (ascii_iequals(other, name)) return fail("Table " + quoted_name(name) + " already exists");
        return fail("Table " + quoted_name(name) + " already exists: " + quoted_name(other) +
                    " is the same name in another letter case");
      }
    }
  for (const SourceDefinedName& defined : vm.source_defined_names)
    if (caseless_key(defined.name) == wanted)
      return fail("table name " + quoted_name(name) + " is a defined name of the workbook: " +
                  quoted_name(defined.name));
  return {};
}

std::string unique_table_name(std::string_view wanted, std::set<std::string>& taken) {
  std::string base;
  for (std::size_t pos = 0; pos < wanted.size();) {
    const std::size_t at = pos;
    const char32_t c = utf8_next(wanted, pos);
    if (base.empty() && !may_begin_name(c)) {
      base.push_back('_');
      if (!may_continue_name(c)) continue;
    }
    if (may_continue_name(c)) base.append(wanted.substr(at, pos - at));
    else base.push_back('_');
  }
  if (has_built_in_prefix(base)) base[kBuiltInPrefix.size() - 1] = '_';
  for (std::uint64_t n = 2;; ++n) {
    const std::string suffix = "_" + std::to_string(n);
    // Cut between characters so that the suffix fits.
    std::string candidate;
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < base.size() && kept + utf8_length(suffix) < kMaxTableNameChars; ++kept) {
      const std::size_t at = pos;
      utf8_next(base, pos);
      candidate.append(base, at, pos - at);
    }
    candidate += suffix;
    if (taken.insert(caseless_key(candidate)).second) return candidate;
  }
}

}  // namespace quarvid
