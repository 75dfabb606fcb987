// Formula text as a package spells it, and as the model reads it.
//
// Functions added to the spreadsheet language after the original file
// format are stored with a prefix, or a desktop application reads them as
// unknown names (#NAME?):
//   "_xlfn." before such a function (XLOOKUP, IFS, CONCAT, LET, NORM.S.DIST, ...),
//   "_xlfn._xlws." before FILTER and SORT,
//   "_xlpm." before every parameter name of LET and LAMBDA, where it is
//   bound and where it is used ("_xlop." before an optional parameter of
//   LAMBDA where it is bound, "_xlpm." where it is used): where the binding
//   reaches, not in a LET's own value (formula/param_scopes.h).
// The model holds formulas without them (what the evaluator reads and the
// API shows), but for "_xlop.", which stays where it binds: without it the
// parameter would no longer be optional; and but for the prefixes of a name
// that would read as a reference without them ("_xlpm.AB1" is a parameter,
// "AB1" a cell). A load takes them off, and a save puts them back:
//   - a formula entered here is spelt by the list of newer functions below;
//   - a formula read from a file is written with the prefixes the file gave
//     each of its names, whether or not the list knows the name (the file's
//     own newer functions, another application's, names it wrote without
//     one). The cell keeps the file's text beside its own when that list
//     would spell it otherwise (writer_spells_as): rare, so that the many
//     formulas without prefixes cost nothing. Rewrites of references never
//     change a parameter or a call, so the file's text still tells each
//     name's prefixes after any edit: by the name's spelling, its role (a
//     parameter where a LET or LAMBDA binds it, a call, a name alone) and
//     its place among the names spelt alike in that role. (A table's rename
//     or delete changes a name alone, "SUM(Tbl)", and no other.)
// A name here is one as the formula language reads it: a function's, a LET
// or LAMBDA parameter's, a defined name's. The letters of a reference
// ("B:B", "$B:$B", "AB1", "B1:C2"), a sheet's name (alone or in a span,
// "SINGLE:S2!A1"), a name a sheet qualifies and a table's name ("Tbl[B]")
// are none, however they are spelt: an edit that changes them moves no
// prefix, and a parameter's prefix goes on the names a LET or LAMBDA binds
// and their uses, never on a reference spelt alike. References are read as
// the edits read them (formula_refs.h), in any text the applications write.
// Names already carrying a prefix, string literals, quoted sheet names and
// bracketed structured references are copied unchanged; a LET or LAMBDA
// written with its prefix still binds its parameters.
//
//   std::string strip_future_function_prefixes(std::string_view formula)
//     the formula without the prefixes, taken from the start of names only
//     (not from a sheet's name before "!"), and kept where the name would
//     read as a reference without them.
//   void append_file_formula(std::string& out, std::string_view formula)
//     appends the formula (without its leading "=") with the prefixes the
//     list adds; no XML escaping. Allocates nothing unless the formula uses
//     LET or LAMBDA.
//   bool writer_spells_as(std::string_view file_text, std::string_view text, std::string& scratch)
//     whether append_file_formula of `text` (the stripped file_text) writes
//     file_text back, both taken as formula_body; scratch is working space.
//   void append_formula_spelt_as(std::string& out, std::string_view formula, std::string_view file_text)
//     appends the formula (without its leading "=") with the prefixes of
//     file_text, the file's text of it before its references were
//     rewritten: the n-th name spelt N in a role in formula gets the
//     prefixes of the n-th name spelt N in that role in file_text (with them
//     taken off); every other name gets none.
#pragma once

#include <string>
#include <string_view>

namespace quarvid {

std::string strip_future_function_prefixes(std::string_view formula);
void append_file_formula(std::string& out, std::string_view formula);
std::string file_formula(std::string_view formula);
bool writer_spells_as(std::string_view file_text, std::string_view text, std::string& scratch);
void append_formula_spelt_as(std::string& out, std::string_view formula, std::string_view file_text);

}  // namespace quarvid
