#include "formula/rewrite.h"

#include <algorithm>

#include "formula/formula_lexer.h"
#include "formula/formula_refs.h"
#include "formula/param_scopes.h"
#include "types/merge_sort.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace quarvid {
namespace {

// The references of a formula's body, read into a buffer each thread reuses:
// a structural edit reads every formula of a sheet, most of them short.
Result<std::vector<FormulaRef>*> refs_of(std::string_view body) {
  thread_local std::vector<FormulaRef> refs;
  refs.clear();
  QV_TRY(scan_formula_refs(body, refs));
  return &refs;
}

// The structured references of a formula's body, the same way.
Result<std::vector<TableRef>*> table_refs_of(std::string_view body) {
  thread_local std::vector<FormulaRef> refs;
  thread_local std::vector<TableRef> tables;
  refs.clear();
  tables.clear();
  QV_TRY(scan_formula_refs(body, refs, &tables));
  return &tables;
}

// The text the references are read in: a blank after the "=" goes with it.
std::string_view body_of(std::string_view formula) { return trim_white_space(formula_body(formula)); }

// Whether a prefix's sheet name is the sheet `key` (sheet keys are the
// lower-cased names).
bool names_key(std::string_view name, std::string_view key) {
  if (is_ascii(name)) {
    if (name.size() != key.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (ascii_lower(name[i]) != key[i]) return false;
    return true;
  }
  return Vm::sheet_key(name) == key;
}

bool concerns(const FormulaRef& ref, std::string_view host_key, std::string_view sheet_key) {
  switch (ref.prefix) {
    case RefPrefix::None:
      return host_key == sheet_key;
    case RefPrefix::Sheet:
      return names_key(ref.sheet, sheet_key);
    case RefPrefix::Sheets:
    case RefPrefix::External:
      return false;
  }
  return false;
}

// A corner's text with its column and row set, its "$" marks kept; a whole
// row or column corner keeps its single part.
std::string format_corner(const RefCorner& c, std::uint32_t col, std::uint32_t row) {
  return format_cell_ref(c.col == 0 ? 0 : col, c.row == 0 ? 0 : row, c.col_abs, c.row_abs);
}

std::uint32_t axis_of(const RefCorner& c, bool columns) { return columns ? c.col : c.row; }

std::optional<std::string> rewritten(std::string_view body, std::vector<RefEdit>& edits) {
  if (edits.empty()) return std::nullopt;
  return apply_ref_edits(body, std::move(edits));
}

// The references of `ref` on the edited axis through the shift.
void shift_ref(const FormulaRef& ref, bool columns, const RefShift& shift, std::vector<RefEdit>& edits) {
  auto set_axis = [&](const RefCorner& c, std::uint32_t v) {
    return columns ? format_corner(c, v, c.row) : format_corner(c, c.col, v);
  };
  switch (ref.shape) {
    case RefShape::Name:
      return;
    case RefShape::Cell: {
      const std::uint32_t k = axis_of(ref.first, columns);
      const std::optional<std::uint32_t> moved = shift.point(k);
      if (!moved) edits.push_back({ref.first.start, ref.first.end, "#REF!"});
      else if (*moved != k) edits.push_back({ref.first.start, ref.first.end, set_axis(ref.first, *moved)});
      return;
    }
    case RefShape::Columns:
      if (!columns) return;
      break;
    case RefShape::Rows:
      if (columns) return;
      break;
    case RefShape::Area:
      break;
  }
  const std::uint32_t a = axis_of(ref.first, columns), b = axis_of(ref.second, columns);
  const std::uint32_t low = std::min(a, b), high = std::max(a, b);
  if (low == 1 && high == (columns ? kMaxSheetColumns : kMaxSheetRows)) return;  // the whole axis stays whole
  const std::optional<IndexSpan> moved = shift.span(low, high);
  if (!moved) {
    edits.push_back({ref.first.start, ref.second.end, "#REF!"});
    return;
  }
  // The corner that held the low end gets the new low end: corner order stays.
  const std::uint32_t na = a <= b ? moved->first : moved->last;
  const std::uint32_t nb = a <= b ? moved->last : moved->first;
  if (na != a) edits.push_back({ref.first.start, ref.first.end, set_axis(ref.first, na)});
  if (nb != b) edits.push_back({ref.second.start, ref.second.end, set_axis(ref.second, nb)});
}

// Table and column names compare ignoring case, as applications compare them.
bool same_table_name(std::string_view a, std::string_view b) { return caseless_equal(a, b); }

const TableFate* fate_of(std::span<const TableFate> fates, std::string_view table) {
  for (const TableFate& fate : fates)
    if (same_table_name(fate.name, table)) return &fate;
  return nullptr;
}

// Whether a column name written alone inside a reference's brackets
// ("Tbl[Col]", "[@Col]") needs brackets of its own: characters that would
// otherwise read as the reference's syntax.
bool needs_own_brackets(std::string_view name) {
  return name.find_first_of("\t\n\r,:.[]#'\"{}$^&*+=-><") != std::string_view::npos;
}

// The text of a column item naming `name`, as its place in the reference
// writes it.
std::string column_item_text(const TableRefColumn& item, std::string_view name) {
  std::string escaped = escape_table_column(name);
  if (item.bracketed || !needs_own_brackets(name)) return escaped;
  return "[" + escaped + "]";
}

// The column items of `ref` through the columns that went or took other
// names: false when the reference goes whole (a column of it went, or every
// column of its span). A column the table does not know is left as written.
bool follow_columns(const TableRef& ref, const TableFate& fate, std::vector<RefEdit>& edits) {
  if (fate.columns.empty() || ref.columns.empty()) return true;
  const auto position = [&](const TableRefColumn& column) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < fate.columns.size(); ++k)
      if (same_table_name(fate.columns[k].name, column.name)) return k;
    return std::nullopt;
  };
  // The item names column k after the edit, which was column `was`: its text
  // changes when that is another column or the column took another name.
  const auto name_item = [&](const TableRefColumn& item, std::size_t was, std::size_t k) {
    const TableFate::Column& column = fate.columns[k];
    if (k == was && !column.new_name) return;
    edits.push_back({item.start, item.end, column_item_text(item, column.new_name ? *column.new_name : column.name)});
  };
  if (!ref.span) {
    for (const TableRefColumn& column : ref.columns) {
      const auto k = position(column);
      if (k && fate.columns[*k].removed) return false;
    }
    for (const TableRefColumn& column : ref.columns)
      if (const auto k = position(column)) name_item(column, *k, *k);
    return true;
  }
  const auto a = position(ref.columns[0]), b = position(ref.columns[1]);
  if (!a || !b) return true;
  std::optional<std::size_t> low, high;
  for (std::size_t k = std::min(*a, *b); k <= std::max(*a, *b); ++k) {
    if (fate.columns[k].removed) continue;
    if (!low) low = k;
    high = k;
  }
  if (!low) return false;
  // The end written first keeps its role, so a span written right to left stays so.
  const std::size_t na = *a <= *b ? *low : *high, nb = *a <= *b ? *high : *low;
  name_item(ref.columns[0], *a, na);
  name_item(ref.columns[1], *b, nb);
  return true;
}

}  // namespace

std::string escape_table_column(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '[' || c == ']' || c == '#' || c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out;
}

Result<std::optional<std::string>> rewrite_table_refs(std::string_view formula, std::string_view host_table,
                                                      std::span<const TableFate> fates) {
  if (fates.empty()) return std::optional<std::string>{};
  const std::string_view body = body_of(formula);
  QV_ASSIGN_OR_RETURN(const std::vector<TableRef>* refs, table_refs_of(body));
  // A name alone spelt like a table is a parameter where a LET or LAMBDA
  // binds it ("LET(data,Data[Qty],SUM(data))"): no reference to the table.
  ParamScopes scopes;
  std::size_t read = 0;  // the tokens scopes read end here
  const auto is_parameter = [&](std::size_t start) {
    while (read < body.size()) {
      const FormulaToken t = next_formula_token(body, read);
      if (t.start > start) break;
      read = t.end;
      scopes.read(body, t);
      if (t.start == start) return scopes.binds(body, t);
    }
    return false;
  };
  std::vector<RefEdit> edits;
  for (const TableRef& ref : *refs) {
    const bool named = ref.name_end > ref.start;
    const std::string_view table = named ? body.substr(ref.start, ref.name_end - ref.start) : host_table;
    if (table.empty()) continue;
    const TableFate* fate = fate_of(fates, table);
    if (!fate || (ref.bare && is_parameter(ref.start))) continue;
    std::vector<RefEdit> columns;
    if (fate->deleted || !follow_columns(ref, *fate, columns)) {
      edits.push_back({ref.start, ref.end, "#REF!"});
      continue;
    }
    for (RefEdit& e : columns) edits.push_back(std::move(e));
    if (fate->new_name && named) edits.push_back({ref.start, ref.name_end, *fate->new_name});
  }
  return rewritten(body, edits);
}

std::string with_stored_equals(std::string_view stored, std::string body) {
  if (trim_white_space(stored).starts_with('=')) return "=" + body;
  return body;
}

std::string apply_ref_edits(std::string_view text, std::vector<RefEdit> edits) {
  merge_sort(edits, [](const RefEdit& a, const RefEdit& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t copied = 0;
  for (const RefEdit& e : edits) {
    if (e.start < copied || e.end > text.size()) continue;  // overlapping: never produced by the rewriters
    out.append(text.substr(copied, e.start - copied));
    out.append(e.text);
    copied = e.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string format_cell_ref(std::uint32_t column, std::uint32_t row, bool col_abs, bool row_abs) {
  std::string out;
  if (col_abs) out.push_back('$');
  out.append(a1_column_letters(column));
  if (row_abs) out.push_back('$');
  if (row != 0 || column == 0) out.append(std::to_string(row));
  return out;
}

std::string quote_sheet_name(std::string_view name) {
  bool bare = !name.empty();
  std::size_t i = 0;
  bool first = true;
  while (bare && i < name.size()) {
    const char32_t c = utf8_next(name, i);
    bare = first ? is_bare_sheet_name_start(c) : is_bare_sheet_name_char(c);
    first = false;
  }
  if (bare) {
    // A name that reads as a cell ("A1", "xfd9") or a column pair would read
    // back as a reference, and so would one in the other notation ("R1C1").
    std::vector<FormulaRef> refs;
    const bool cell_like = scan_formula_refs(name, refs) && refs.size() == 1 && refs[0].start() == 0 &&
                           refs[0].end() == name.size();
    std::size_t k = 0;
    auto digits = [&] {
      while (k < name.size() && is_ascii_digit(name[k])) ++k;
    };
    bool r1c1 = !name.empty() && (name[0] | 0x20) == 'r';
    if (r1c1) {
      k = 1;
      digits();
      r1c1 = k < name.size() && (name[k] | 0x20) == 'c';
      if (r1c1) {
        ++k;
        digits();
        r1c1 = k == name.size();
      }
    }
    if (!cell_like && !r1c1) return std::string(name);
  }
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

Result<std::optional<std::string>> rewrite_refs_for_shift(std::string_view formula, std::string_view host_key,
                                                          std::string_view edited_key, bool columns,
                                                          const RefShift& shift) {
  if (shift.changes_nothing()) return std::optional<std::string>{};
  const std::string_view body = body_of(formula);
  QV_ASSIGN_OR_RETURN(const std::vector<FormulaRef>* refs, refs_of(body));
  std::vector<RefEdit> edits;
  for (const FormulaRef& ref : *refs)
    if (concerns(ref, host_key, edited_key)) shift_ref(ref, columns, shift, edits);
  return rewritten(body, edits);
}

Result<std::optional<std::string>> rewrite_refs_for_band_shift(std::string_view formula, std::string_view host_key,
                                                               std::string_view edited_key, const BandShift& band) {
  if (band.shift.changes_nothing()) return std::optional<std::string>{};
  const std::string_view body = body_of(formula);
  QV_ASSIGN_OR_RETURN(const std::vector<FormulaRef>* refs, refs_of(body));
  std::vector<RefEdit> edits;
  for (const FormulaRef& ref : *refs) {
    if (!concerns(ref, host_key, edited_key)) continue;
    const RefCorner &a = ref.first, &b = ref.second;
    if (ref.shape == RefShape::Cell) {
      const std::optional<CellPos> moved = band.cell(a.row, a.col);
      if (!moved) edits.push_back({a.start, a.end, "#REF!"});
      else if (moved->col != a.col) edits.push_back({a.start, a.end, format_corner(a, moved->col, a.row)});
      continue;
    }
    if (ref.shape != RefShape::Area) continue;  // whole rows and columns reach outside any band
    const std::optional<CellRange> moved = band.range(CellRange{a.row, a.col, b.row, b.col});
    if (!moved) {
      edits.push_back({a.start, b.end, "#REF!"});
      continue;
    }
    if (moved->c1 != a.col) edits.push_back({a.start, a.end, format_corner(a, moved->c1, a.row)});
    if (moved->c2 != b.col) edits.push_back({b.start, b.end, format_corner(b, moved->c2, b.row)});
  }
  return rewritten(body, edits);
}

Result<MoveRewrite> rewrite_refs_for_move(std::string_view formula, std::string_view sheet_key,
                                          const CellRange& moved, std::int64_t row_offset,
                                          std::int64_t col_offset) {
  return rewrite_refs_for_move(formula, sheet_key, sheet_key, moved, row_offset, col_offset);
}

Result<MoveRewrite> rewrite_refs_for_move(std::string_view formula, std::string_view host_key,
                                          std::string_view sheet_key, const CellRange& moved,
                                          std::int64_t row_offset, std::int64_t col_offset) {
  if (row_offset == 0 && col_offset == 0) return MoveRewrite{};
  const std::string_view body = body_of(formula);
  QV_ASSIGN_OR_RETURN(const std::vector<FormulaRef>* refs, refs_of(body));
  // A whole-row corner stands for every column, a whole-column one for every row.
  auto inside = [&](const RefCorner& c) {
    const bool rows_in = c.row == 0 ? moved.r1 == 1 && moved.r2 >= kMaxSheetRows : moved.r1 <= c.row && c.row <= moved.r2;
    const bool cols_in =
        c.col == 0 ? moved.c1 == 1 && moved.c2 >= kMaxSheetColumns : moved.c1 <= c.col && c.col <= moved.c2;
    return rows_in && cols_in;
  };
  auto shifted = [](std::uint32_t v, std::int64_t by) {
    if (v == 0) return v;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(v) + by, 0, UINT32_MAX));
  };
  auto moved_corner = [&](const RefCorner& c) {
    return RefEdit{c.start, c.end, format_corner(c, shifted(c.col, col_offset), shifted(c.row, row_offset))};
  };
  std::vector<RefEdit> edits;
  for (const FormulaRef& ref : *refs) {
    if (ref.shape == RefShape::Name || !concerns(ref, host_key, sheet_key)) continue;
    if (ref.shape == RefShape::Cell) {
      if (inside(ref.first)) edits.push_back(moved_corner(ref.first));
      continue;
    }
    const bool a = inside(ref.first), b = inside(ref.second);
    if (a != b) {
      // Whole rows or columns the rectangle cuts through stay where they are.
      if (ref.shape == RefShape::Area)
        return MoveRewrite{RewriteKind::Ambiguous, {}, std::string(body.substr(ref.start(), ref.end() - ref.start()))};
      continue;
    }
    if (!a) continue;
    edits.push_back(moved_corner(ref.first));
    edits.push_back(moved_corner(ref.second));
  }
  if (edits.empty()) return MoveRewrite{};
  return MoveRewrite{RewriteKind::Rewritten, apply_ref_edits(body, std::move(edits))};
}

Result<std::optional<std::string>> rewrite_sheet_prefixes(std::string_view formula, SheetFates fate,
                                                          std::optional<SheetFates> alone) {
  const std::string_view body = body_of(formula);
  QV_ASSIGN_OR_RETURN(const std::vector<FormulaRef>* refs, refs_of(body));
  std::vector<RefEdit> edits;
  for (const FormulaRef& ref : *refs) {
    if (ref.prefix == RefPrefix::Sheet) {
      const std::string key = Vm::sheet_key(ref.sheet);
      std::optional<SheetFate> f = alone ? (*alone)(key) : std::nullopt;
      if (!f) f = fate(key);
      if (!f) continue;
      if (f->deleted) edits.push_back({ref.prefix_start, ref.end(), "#REF!"});
      else edits.push_back({ref.prefix_start, ref.prefix_end, quote_sheet_name(f->name)});
    } else if (ref.prefix == RefPrefix::Sheets) {
      const std::optional<SheetFate> first = fate(Vm::sheet_key(ref.sheet));
      const std::optional<SheetFate> last = fate(Vm::sheet_key(ref.last_sheet));
      if (!first && !last) continue;
      if ((first && first->deleted) || (last && last->deleted)) {
        edits.push_back({ref.prefix_start, ref.end(), "#REF!"});
        continue;
      }
      const std::string& a = first ? first->name : ref.sheet;
      const std::string& b = last ? last->name : ref.last_sheet;
      std::string prefix = a + ":" + b;
      if (quote_sheet_name(a) != a || quote_sheet_name(b) != b) {
        prefix = quote_sheet_name(prefix);
      }
      edits.push_back({ref.prefix_start, ref.prefix_end, std::move(prefix)});
    }
  }
  return rewritten(body, edits);
}

Result<std::optional<std::string>> rewrite_refs_for_copy(std::string_view formula, std::string_view source_key,
                                                         std::string_view new_name) {
  const std::string_view body = body_of(formula);
  QV_ASSIGN_OR_RETURN(const std::vector<FormulaRef>* refs, refs_of(body));
  std::vector<RefEdit> edits;
  for (const FormulaRef& ref : *refs)
    if (ref.prefix == RefPrefix::Sheet && names_key(ref.sheet, source_key))
      edits.push_back({ref.prefix_start, ref.prefix_end, quote_sheet_name(new_name)});
  return rewritten(body, edits);
}

Result<std::optional<std::string>> rewrite_refs_for_rename(std::string_view formula, std::string_view old_key,
                                                           std::string_view new_name) {
  return rewrite_sheet_prefixes(formula, [&](std::string_view key) -> std::optional<SheetFate> {
    if (key != old_key) return std::nullopt;
    return SheetFate{false, std::string(new_name)};
  });
}

}  // namespace quarvid
