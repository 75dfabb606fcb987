// Helpers shared by the methods' bindings: positions inside the sheet and
// parameters with a non-None default.
#pragma once

#include "binding/callable.h"
#include "vm/edit_ops.h"

namespace quarvid::py {

// A bool parameter whose default is not None: omitted gives the default,
// None is refused like any other non-bool.
inline Result<bool> bool_or(const Call& c, std::size_t i, bool fallback) {
  if (!c.args.raw(i)) return fallback;
  return c.args.boolean(i);
}

// Parameters i and i + 1 as a (row, column) position, converted first and
// then checked to lie inside the sheet, each refusal naming its parameter.
inline Result<CellPos> grid_cell_args(const Call& c, std::size_t i) {
  QV_ASSIGN_OR_RETURN(auto row, c.args.u32(i));
  QV_ASSIGN_OR_RETURN(auto col, c.args.u32(i + 1));
  QV_TRY(check_grid_row(row, c.args.name(i)));
  QV_TRY(check_grid_column(col, c.args.name(i + 1)));
  return CellPos{row, col};
}

// An unsigned 32-bit parameter whose default is not None.
inline Result<std::uint32_t> u32_or(const Call& c, std::size_t i, std::uint32_t fallback) {
  if (!c.args.raw(i)) return fallback;
  return c.args.u32(i);
}

// A text parameter whose default is not None.
inline Result<std::string> text_or(const Call& c, std::size_t i, std::string_view fallback) {
  if (!c.args.raw(i)) return std::string(fallback);
  return c.args.text(i);
}

}  // namespace quarvid::py
