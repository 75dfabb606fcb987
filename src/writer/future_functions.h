// Formula text as a package stores it. Functions added to the spreadsheet
// language after the original file format are stored with a prefix, or a
// desktop application reads them as unknown names (#NAME?):
//   "_xlfn." before such a function (XLOOKUP, IFS, CONCAT, LET, NORM.S.DIST, ...),
//   "_xlfn._xlws." before FILTER and SORT,
//   "_xlpm." before every parameter name of LET and LAMBDA, where it is
//   bound and where it is used.
// Names already carrying a prefix, string literals, quoted sheet names and
// bracketed structured references are copied unchanged; a LET or LAMBDA
// written with its prefix still binds its parameters.
//
//   void append_file_formula(std::string& out, std::string_view formula)
//     appends the formula (without its leading "=") with the prefixes added;
//     no XML escaping. Allocates nothing unless the formula uses LET or LAMBDA.
#pragma once

#include <string>
#include <string_view>

namespace quarvid {

void append_file_formula(std::string& out, std::string_view formula);
std::string file_formula(std::string_view formula);

}  // namespace quarvid
