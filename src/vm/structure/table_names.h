// The names a table may be given, as applications name tables and defined
// names (one namespace): formulas write the name bare ("Sales[Qty]"), so it
// must read back as that one name and nothing else.
//
//   - letters (any script: Unicode Alphabetic), digits (Unicode numeric),
//     "_", "." and "\" only, beginning with a letter, "_" or "\"; after the
//     first character, combining marks (Grapheme_Extend) too;
//   - not a cell in either notation: "A1" .. "XFD1048576" (grid_column_of,
//     grid_row_of), "R", "C", "R1C1", "R2", "C3", "RC" in either case; not
//     TRUE or FALSE; not beginning with "_xlnm.", the built-in names' prefix;
//   - at most 255 characters;
//   - no other table's name or display name, and no defined name of the
//     workbook, without regard to case: names are compared by caseless_key
//     (types/unicode.h), so "Σ", "σ" and "ς", "ﬀ" and "FF", "ı" and "I" are
//     one name, as readers of the file take them.
//
//   check_table_name(vm, name, own)
//     The failure names the rule broken ("invalid table name 'my table':
//     ..."); `own` is the table being renamed, whose names may be taken
//     again (in another case too). The caller names the parameter.
//   unique_table_name(wanted, taken)
//     A name that keeps the rules built from `wanted` for a copied table:
//     its characters that no name may hold become "_" ("_" in front of a
//     first character that cannot begin one, "_xlnm_" for "_xlnm."), then
//     "_2", "_3", ... until no
//     name in `taken` (by caseless_key) has it; cut to stay within 255
//     characters. The result is added to `taken`.
//   taken_table_names(vm)
//     The names a new table must not take, by caseless_key: every table
//     name and display name and defined name, and every name a formula of
//     the workbook (a cell's, a calculated column's, a validation's, a held
//     name's) uses that unique_table_name could make (ending in "_" and
//     digits): a LET or LAMBDA parameter spelt like the new table would
//     shadow it where the copy's references now name it
//     ("LET(tbl_2,10,tbl_2+ROWS(Tbl_2))"), and a name alone would start
//     naming it.
//   take_formula_names(text, taken)
//     Adds the names of one more formula text that taken_table_names would
//     take (one the model does not hold: a name or conditional format the
//     package keeps).
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "types/result.h"
#include "vm/vm.h"

namespace quarvid {

inline constexpr std::size_t kMaxTableNameChars = 255;

Status check_table_name(const Vm& vm, std::string_view name, const Table* own = nullptr);
std::set<std::string> taken_table_names(const Vm& vm);
void take_formula_names(std::string_view text, std::set<std::string>& taken);
std::string unique_table_name(std::string_view wanted, std::set<std::string>& taken);

}  // namespace quarvid
