// A compact, stable text form of VBA trees, one line per statement, for
// golden tests and for reading a parse by eye.
//
// Expressions: literals as written back (1, 2.5, "text", True, #2024-01-02#),
// a variable as its bare name, every other node as Kind(fields, ...) with
// lists in brackets: Add(x, 1), Call(f, [1, x]), CellsEnd(RowsCount, 1, 0, false).
// Statements likewise, an absent field written "-", a block as
// [stmt; stmt], optionally each statement prefixed by its span @start-end.
#pragma once

#include <string>

#include "vba_parser/vba_expr.h"
#include "vba_parser/vba_module.h"
#include "vba_parser/vba_stmt.h"

namespace quarvid {

std::string dump_expr(const VbaExpr& expr);
std::string dump_object_expr(const VbaObjectExpr& object);
std::string dump_stmt(const VbaStmt& stmt);
std::string dump_block(const VbaBlock& block, bool with_spans = false);
// Name, Option Base, Types, Subs, Functions (one line per top-level body
// statement, with spans) and warnings, one per line.
std::string dump_module(const VbaModule& module);

}  // namespace quarvid
