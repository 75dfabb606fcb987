// INDEX, CHOOSE, COLUMN, OFFSET, ADDRESS and INDIRECT: picking a value by
// position or by address. INDEX, CHOOSE, OFFSET and INDIRECT give back a
// reference where a function takes a range (their reference bodies, read
// through eval_reference); their value is the cells' values (an array for
// several cells).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/functions/arg_reading.h"
#include "formula/functions/families.h"
#include "formula/functions/registry.h"
#include "formula/offset_area.h"
#include "formula/rewrite.h"
#include "formula/run_time_keep.h"
#include "types/cell_range.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

Result<std::uint32_t> u32_arg(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto n, eval_number(node, ctx));
  return saturating_u32(n);
}

// A reference argument: the rectangle it refers to, an error value passed on,
// anything else refused with `message` (#VALUE!). Only where it lies is read:
// the cells read are those of the result.
Result<CellRange> reference_arg(const FormulaExpr& node, const EvalContext& ctx, const char* message) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference_bounds(node, ctx));
  if (ref.rect) return *ref.rect;
  if (ref.value.is_error()) return fail_with_error(ref.value);
  return fail(message);
}

ArgReference refers_to(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) {
  return ArgReference{CellRange{r1, c1, r2, c2}, Value()};
}

// The cells of rows r1..r2 and columns c1..c2 (inclusive), row by row.
Result<Value> block_values(const EvalContext& ctx, std::string_view function, std::uint32_t r1,
                           std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) {
  const std::uint64_t count = (std::uint64_t{r2} - r1 + 1) * (std::uint64_t{c2} - c1 + 1);
  QV_TRY(check_result_size(function, count));
  std::vector<Value> out;
  out.reserve(count);
  for (std::uint64_t r = r1; r <= r2; ++r)
    for (std::uint64_t c = c1; c <= c2; ++c)
      out.push_back(get_cell_value(ctx, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)));
  return list_result(std::move(out));
}

// The value of a reference a function gives back: one cell's value, or the
// values of a larger rectangle as an array.
EvalResult cells_value(const ArgReference& ref, const EvalContext& ctx, std::string_view function) {
  if (!ref.rect) return ref.value;
  const CellRange& r = *ref.rect;
  if (r.is_single_cell()) return get_cell_value(ctx, r.r1, r.c1);
  return block_values(ctx, function, r.r1, r.c1, r.r2, r.c2);
}

// An INDEX position: truncated; below 0 it names nothing (#VALUE!).
Result<std::uint32_t> index_arg(const FormulaExpr& node, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto n, eval_number(node, ctx));
  if (std::trunc(n) < 0) return fail_cell(ErrorKind::Value, "INDEX: a negative position");
  return saturating_u32(n);
}

// INDEX(table, row [, column]): a cell of the table, or with an index of 0
// the whole column (row 0) or row (column 0); the table is any reference,
// and so is the result. An index beyond the table is #REF!, a negative one
// #VALUE!. With two arguments over a one-row table the index counts
// columns.
Result<ArgReference> index_reference(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("INDEX requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto table, reference_arg(args[0], ctx, "INDEX: table argument must be a range"));
  QV_ASSIGN_OR_RETURN(auto row, index_arg(args[1], ctx));
  std::uint32_t col = 1;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(auto c, index_arg(args[2], ctx));
    col = c;
  }
  const NodeRect t = node_rect(table);
  std::uint32_t r = row;
  if (args.size() == 2 && t.rows() == 1 && t.columns() > 1) {
    col = r;
    r = 1;
  }
  if (r > t.rows() || col > t.columns()) return fail_cell(ErrorKind::Ref, "INDEX: beyond the table");
  const std::uint32_t first_r = r == 0 ? t.r1 : t.r1 + r - 1;
  const std::uint32_t last_r = r == 0 ? t.r2 : first_r;
  const std::uint32_t first_c = col == 0 ? t.c1 : t.c1 + col - 1;
  const std::uint32_t last_c = col == 0 ? t.c2 : first_c;
  return refers_to(first_r, first_c, last_r, last_c);
}

EvalResult ws_index(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, index_reference(args, ctx));
  return cells_value(ref, ctx, "INDEX");
}

// CHOOSE(index, value1, ...): the argument the index names (only it is
// evaluated).
Result<const FormulaExpr*> choose_choice(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2) return fail_arity("CHOOSE requires at least 2 arguments");
  QV_ASSIGN_OR_RETURN(auto n, eval_number(args[0], ctx));
  const std::uint64_t index = saturating_u64(n);
  if (index == 0 || index >= args.size()) return fail("CHOOSE: index out of range");
  return &args[index];
}

// The first column of a reference (one a function gives back too), read
// without reading its cells; without an argument the column of the
// formula's own cell (1 when there is none), and 1 for anything else
// (reference_place: the #REF! of a reference call passes on).
EvalResult ws_column(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() > 1) return fail_arity("COLUMN takes at most 1 argument");
  if (args.empty()) return Value::integer(ctx.col == 0 ? 1 : ctx.col);
  QV_ASSIGN_OR_RETURN(auto place, reference_place(args[0], ctx));
  return Value::integer(place ? place->c1 : 1);
}

// OFFSET(reference, rows, cols [, height [, width]]): the rectangle that far
// from the reference's top-left cell, as tall and wide as asked (by default
// as the reference). Its value is one cell's value, or the values of a
// larger rectangle as an array; functions that take a range read it as one.
// #REF! when the rectangle leaves the sheet (rows 1 to 1,048,576, columns 1
// to 16,384) or is less than one cell high or wide: a reference off the
// sheet names no cells, whatever reads it.
Result<ArgReference> offset_reference(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 5) return fail_arity("OFFSET requires 3 to 5 arguments");
  QV_ASSIGN_OR_RETURN(auto from, reference_arg(args[0], ctx, "OFFSET: first argument must be a cell reference"));
  QV_ASSIGN_OR_RETURN(auto rows, eval_number(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto columns, eval_number(args[2], ctx));
  const NodeRect base = node_rect(from);
  QV_ASSIGN_OR_RETURN(auto height, optional_number_arg(args, 3, static_cast<double>(base.rows()), ctx));
  QV_ASSIGN_OR_RETURN(auto width, optional_number_arg(args, 4, static_cast<double>(base.columns()), ctx));
  const auto area = offset_area(from, rows, columns, height, width);
  if (!area) return fail_cell(ErrorKind::Ref, "OFFSET: beyond the sheet");
  return refers_to(area->r1, area->c1, area->r2, area->c2);
}

EvalResult ws_offset(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, offset_reference(args, ctx));
  return cells_value(ref, ctx, "OFFSET");
}

// One coordinate of an R1C1 address: "R5" (absolute) or "R[5]" (relative).
std::string r1c1_part(char letter, std::uint32_t n, bool absolute) {
  return absolute ? letter + std::to_string(n) : std::string(1, letter) + "[" + std::to_string(n) + "]";
}

// ADDRESS(row, column [, abs_num [, a1 [, sheet_text]]]): the address text,
// A1 ("$C$2") or, with a1 FALSE, R1C1 ("R2C3"; a relative part counts from
// the cell the address is used from, "R[2]C[3]"), after the sheet name when
// one is given (quoted as a formula writes it). abs_num 1 to 4 makes both
// parts absolute, the row only, the column only or neither; anything else
// names no form. A row or column outside the sheet names no cell. Each of
// these is #VALUE!.
EvalResult ws_address(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 5) return fail_arity("ADDRESS requires 2 to 5 arguments");
  QV_ASSIGN_OR_RETURN(auto row, u32_arg(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto col, u32_arg(args[1], ctx));
  std::int32_t abs_num = 1;
  if (args.size() >= 3) {
    QV_ASSIGN_OR_RETURN(auto n, eval_number(args[2], ctx));
    abs_num = saturating_i32(n);
  }
  bool a1 = true;
  if (args.size() >= 4) {
    QV_ASSIGN_OR_RETURN(a1, arg_truthy(args[3], ctx));
  }
  std::string sheet;
  if (args.size() == 5) {
    QV_ASSIGN_OR_RETURN(sheet, arg_text(args[4], ctx));
  }
  if (row == 0 || col == 0 || row > kMaxSheetRows || col > kMaxSheetColumns)
    return fail_cell(ErrorKind::Value, "ADDRESS: no such cell");
  if (abs_num < 1 || abs_num > 4) return fail_cell(ErrorKind::Value, "ADDRESS: abs_num must be 1 to 4");
  const bool row_abs = abs_num == 1 || abs_num == 2;
  const bool col_abs = abs_num == 1 || abs_num == 3;
  std::string text = sheet.empty() ? std::string() : quote_sheet_name(sheet) + "!";
  if (a1) text += format_cell_ref(col, row, col_abs, row_abs);
  else text += r1c1_part('R', row, row_abs) + r1c1_part('C', col, col_abs);
  return Value::str(std::move(text));
}

// One coordinate of an R1C1 corner at `text[i]` ("R5", "R[-2]", "R" for the
// formula's own row; the letter in either case), advanced past; nothing when
// it is not one or names no row or column of the sheet.
std::optional<std::uint32_t> r1c1_coordinate(std::string_view text, std::size_t& i, char letter,
                                             std::uint32_t own, std::uint32_t last) {
  if (i >= text.size() || (text[i] | 0x20) != (letter | 0x20)) return std::nullopt;
  std::size_t at = i + 1;
  const bool relative = at < text.size() && text[at] == '[';
  bool negative = false;
  if (relative) {
    ++at;
    negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  }
  std::int64_t n = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10; ++at, ++digits)
    n = n * 10 + (text[at] - '0');
  if (relative) {
    if (digits == 0 || at >= text.size() || text[at] != ']') return std::nullopt;
    ++at;
  }
  const std::int64_t place = relative ? std::int64_t{own} + (negative ? -n : n) : digits == 0 ? own : n;
  if (place < 1 || place > last) return std::nullopt;
  i = at;
  return static_cast<std::uint32_t>(place);
}

// The cells two corners span, in either order.
CellRange spanned(const CellPos& a, const CellPos& b) {
  return CellRange{std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row), std::max(a.col, b.col)};
}

// An R1C1 address, a cell ("R2C3", "R[-1]C", "rc[2]") or two corners joined
// by ":", relative parts counted from the formula's own cell; nothing for
// any other text (a whole row or column among them).
std::optional<CellRange> parse_r1c1_range(std::string_view text, const EvalContext& ctx) {
  const std::uint32_t own_row = ctx.row == 0 ? 1 : ctx.row, own_col = ctx.col == 0 ? 1 : ctx.col;
  std::size_t i = 0;
  std::optional<CellPos> corners[2];
  for (int k = 0; k < 2; ++k) {
    const auto row = r1c1_coordinate(text, i, 'R', own_row, kMaxSheetRows);
    const auto col = row ? r1c1_coordinate(text, i, 'C', own_col, kMaxSheetColumns) : std::nullopt;
    if (!col) return std::nullopt;
    corners[k] = CellPos{*row, *col};
    if (i == text.size()) break;
    if (k == 1 || text[i] != ':') return std::nullopt;
    ++i;
  }
  if (i != text.size()) return std::nullopt;
  return spanned(*corners[0], corners[1].value_or(*corners[0]));
}

// INDIRECT(ref_text [, a1]): the cells of an address on the active sheet,
// A1 ("$" signs allowed, as in any written reference) or, with a1 FALSE,
// R1C1. Its value is the value of the top-left cell; functions that take a
// range read the whole rectangle. An address past row 1,048,576 or column
// 16,384 names no cell of a sheet: #REF!, as an OFFSET past the edge. So is
// a defined name's text, which during a recalculation also keeps the
// cell's value.
Result<ArgReference> indirect_reference(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return fail_arity("INDIRECT requires 1 or 2 arguments");
  QV_ASSIGN_OR_RETURN(auto v, eval_scalar(args[0], ctx));
  if (!v.is_str()) return fail("INDIRECT: expected string, got " + v.fmt());
  bool a1 = true;
  if (args.size() == 2) {
    QV_ASSIGN_OR_RETURN(a1, arg_truthy(args[1], ctx));
  }
  const std::string& given = v.as_str();
  std::string text;
  text.reserve(given.size());
  for (char ch : given)
    if (ch != '$' || !a1) text.push_back(ch);
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto b = text.find_first_not_of(kBlank);
  const auto e = text.find_last_not_of(kBlank);
  const std::string_view trimmed =
      b == std::string::npos ? std::string_view() : std::string_view(text).substr(b, e - b + 1);
  std::optional<CellRange> cells;
  if (a1) {
    const auto pair = parse_range_address_pair(trimmed);
    const auto on_sheet = [](const CellPos& p) {
      return p.row >= 1 && p.row <= kMaxSheetRows && p.col >= 1 && p.col <= kMaxSheetColumns;
    };
    if (pair && on_sheet(pair->first) && on_sheet(pair->second)) cells = spanned(pair->first, pair->second);
  } else {
    cells = parse_r1c1_range(trimmed, ctx);
  }
  if (!cells) {
    // The applications read a defined name's text as the name's cells; the
    // evaluator knows no names, so a recalculation keeps the cell's value.
    if (ctx.keep != nullptr && !ctx.keep->names().empty())
      if (const SourceDefinedName* name = ctx.keep->names().find(trim_white_space(given)))
        ctx.keep->keep(indirect_defined_name_reason(shown_defined_name(*name)));
    return fail_cell(ErrorKind::Ref, "INDIRECT: invalid reference '" + given + "'");
  }
  return ArgReference{*cells, Value()};
}

EvalResult ws_indirect(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, indirect_reference(args, ctx));
  return get_cell_value(ctx, ref.rect->r1, ref.rect->c1);
}
}  // namespace

void register_reference_functions(FunctionTable& table) {
  table.add("INDEX", ws_index);
  table.add("CHOOSE", chosen_value<choose_choice>);
  table.add("COLUMN", ws_column);
  table.add("OFFSET", ws_offset);
  table.add("ADDRESS", ws_address);
  table.add("INDIRECT", ws_indirect);
  table.add_reference("INDEX", index_reference);
  table.add_reference("CHOOSE", chosen_reference<choose_choice>);
  table.add_reference("OFFSET", offset_reference);
  table.add_reference("INDIRECT", indirect_reference);
}

}  // namespace quarvid
