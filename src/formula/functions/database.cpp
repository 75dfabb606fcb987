// Worksheet functions over a database range (header row, then records) and a
// criteria range (field names, then rows of conditions): DCOUNT, DCOUNTA,
// DAVERAGE, DSUM, DMAX, DMIN share one preparation; DGET has its own
// matching of headers and conditions.
//
// Only the rows that hold cells are visited: a record without any cell has
// only Empty fields, so it is decided once for all such rows. A range
// reaching the last row of the sheet therefore costs what its cells cost.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "types/flat_map.h"

#include "formula/functions/criteria.h"
#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"
#include "types/typed_number.h"
#include "types/unicode.h"
#include "vm/sheet.h"

namespace quarvid {

namespace {

using Kind = FormulaExpr::Kind;

// A rectangle with its corners as written: the first corner gives the header
// row and first column, the second the last row and last column.
struct Rect {
  std::uint32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
};

// The database or criteria argument: a range as written, or the reference a
// function gives back (OFFSET, INDEX, ...); anything else is refused, an
// error value passed on.
Result<Rect> table_arg(const FormulaExpr& node, const EvalContext& ctx, const std::string& name) {
  if (node.kind == Kind::RangeRef) return Rect{node.row1, node.col1, node.row2, node.col2};
  if (node.kind == Kind::Call) {
    QV_ASSIGN_OR_RETURN(auto ref, eval_reference(node, ctx));
    if (ref.rect) return Rect{ref.rect->r1, ref.rect->c1, ref.rect->r2, ref.rect->c2};
    if (ref.value.is_error()) return fail_with_error(ref.value);
  }
  return fail(name + ": table argument must be a range");
}

// The rows below the header row that hold at least one cell in the
// rectangle's columns, in increasing order.
std::vector<std::uint32_t> rows_with_cells(const EvalContext& ctx, const Rect& rect) {
  std::vector<std::uint32_t> rows;
  if (rect.r2 <= rect.r1 || rect.c2 < rect.c1) return rows;
  ctx.sheet.for_each_in(CellRange{rect.r1 + 1, rect.c1, rect.r2, rect.c2},
                        [&](std::uint32_t row, std::uint32_t, const Cell&) {
                          if (rows.empty() || rows.back() != row) rows.push_back(row);
                        });
  return rows;
}

// The field argument to a column: a number counts columns from the first, a
// text names a header (A to Z folded). A column beyond 32 bits stays beyond.
Result<std::uint64_t> database_field_index(const Value& field, const EvalContext& ctx, const Rect& db) {
  if (field.is_number()) {
    const std::int64_t n = field.is_integer() ? field.as_integer() : saturating_i64(field.as_float());
    if (n < 1) return fail("DGET: field index must be >= 1");
    return static_cast<std::uint64_t>(db.c1) + static_cast<std::uint64_t>(n) - 1;
  }
  if (field.is_str()) {
    for (std::uint64_t c = db.c1; c <= db.c2; ++c) {
      const auto col = static_cast<std::uint32_t>(c);
      if (ascii_ieq(to_text(ctx.sheet.value_ref(db.r1, col)), field.as_str())) return c;
    }
    return fail("DGET: field '" + field.as_str() + "' not found in database header");
  }
  return fail("DGET: field argument must be a column number or field name string");
}

// The three arguments as every database function reads them: the database
// and criteria as references, the field evaluated and resolved. Nothing for
// a field beyond the database (the caller's #REF!).
struct Arguments {
  Rect db;
  Rect criteria;
  std::uint32_t field_col = 0;
};

Result<std::optional<Arguments>> read_arguments(FunctionArgs args, const EvalContext& ctx, const std::string& name) {
  if (args.size() != 3) return fail_arity(name + " requires 3 arguments");
  QV_ASSIGN_OR_RETURN(const Rect db, table_arg(args[0], ctx, name));
  QV_ASSIGN_OR_RETURN(auto field, eval_scalar(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto column, database_field_index(field, ctx, db));
  if (column > db.c2) return std::optional<Arguments>();
  QV_ASSIGN_OR_RETURN(const Rect criteria, table_arg(args[2], ctx, name));
  return std::optional<Arguments>(Arguments{db, criteria, static_cast<std::uint32_t>(column)});
}

struct Condition {
  std::uint32_t col = 0;
  Criterion criterion;
};

// The parsed criteria of the shared functions.
struct Query {
  Arguments args;
  std::vector<std::vector<Condition>> rows;  // the criteria rows that hold conditions
  bool any_row = false;                      // at least one criteria row
  bool unconditional_row = false;            // a criteria row without conditions
};

Query build_query(const EvalContext& ctx, const Arguments& a) {
  Query q{a, {}, false, false};
  // Database headers, lower-cased; the last of equal headers wins.
  FlatMap<std::string, std::uint32_t> headers;
  for (std::uint64_t c = a.db.c1; c <= a.db.c2; ++c) {
    const auto col = static_cast<std::uint32_t>(c);
    headers.insert_or_assign(to_lower(to_text(ctx.sheet.value_ref(a.db.r1, col))), col);
  }
  const Rect& cr = a.criteria;
  q.any_row = true;
  // Criteria of only their header row ask for nothing: every record.
  if (cr.r2 <= cr.r1) {
    q.unconditional_row = true;
    return q;
  }
  FlatMap<std::uint32_t, std::string> criteria_headers;
  auto criteria_header = [&](std::uint32_t col) -> const std::string& {
    auto it = criteria_headers.find(col);
    if (it == criteria_headers.end())
      it = criteria_headers.emplace(col, to_lower(to_text(ctx.sheet.value_ref(cr.r1, col)))).first;
    return it->second;
  };
  std::uint64_t rows_seen = 0;
  std::optional<std::uint32_t> current_row;
  bool never = false;  // the current row names no field: it selects no record
  auto finish_row = [&] {
    if (!current_row) return;
    ++rows_seen;
    if (never) q.rows.pop_back();
    else if (q.rows.back().empty()) {
      q.unconditional_row = true;
      q.rows.pop_back();
    }
  };
  if (cr.c2 >= cr.c1) {
    ctx.sheet.for_each_in(CellRange{cr.r1 + 1, cr.c1, cr.r2, cr.c2},
                          [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
                            if (current_row != row) {
                              finish_row();
                              current_row = row;
                              never = false;
                              q.rows.emplace_back();
                            }
                            if (never || cell.value.is_empty()) return;
                            const std::string& header = criteria_header(col);
                            if (header.empty()) return;
                            const auto found = headers.find(header);
                            if (found == headers.end()) {
                              // An unknown field name: no record satisfies this row.
                              never = true;
                              return;
                            }
                            q.rows.back().push_back(Condition{found->second, parse_criterion(cell.value)});
                          });
  }
  finish_row();
  // Criteria rows without any cell have no conditions either.
  if (rows_seen < static_cast<std::uint64_t>(cr.r2) - cr.r1) q.unconditional_row = true;
  return q;
}

bool record_matches(const EvalContext& ctx, const Query& q, std::uint32_t row) {
  if (!q.any_row) return false;
  if (q.unconditional_row) return true;
  return std::any_of(q.rows.begin(), q.rows.end(), [&](const std::vector<Condition>& conditions) {
    return std::all_of(conditions.begin(), conditions.end(), [&](const Condition& c) {
      return criterion_matches(ctx.sheet.value_ref(row, c.col), c.criterion);
    });
  });
}

// The field values of the matching records that hold cells, in row order.
// Records without cells would add Empty values, which no caller counts.
std::vector<const Value*> selected_values(const EvalContext& ctx, const Query& q) {
  std::vector<const Value*> out;
  if (!q.any_row) return out;
  for (std::uint32_t row : rows_with_cells(ctx, q.args.db))
    if (record_matches(ctx, q, row)) out.push_back(&ctx.sheet.value_ref(row, q.args.field_col));
  return out;
}

// database_values, then the selected field values handed to `reduce`.
template <typename Reduce>
EvalResult run_database(FunctionArgs args, const EvalContext& ctx, const std::string& name, Reduce reduce) {
  QV_ASSIGN_OR_RETURN(auto read, read_arguments(args, ctx, name));
  if (!read) return Value::error(ErrorKind::Ref);
  const Query q = build_query(ctx, *read);
  return reduce(selected_values(ctx, q));
}

// The numbers and Dates among the selected values. DCOUNT counts them and
// passes errors over; the functions that compute with them pass the first
// error on (`errors_pass`).
Result<std::vector<double>> numbers_among(const std::vector<const Value*>& values, bool errors_pass) {
  std::vector<double> out;
  for (const Value* v : values) {
    if (is_list_number(*v)) out.push_back(list_number(*v));
    else if (errors_pass && v->is_error()) return fail_with_error(*v);
  }
  return out;
}

EvalResult ws_dcount(FunctionArgs args, const EvalContext& ctx) {
  return run_database(args, ctx, "DCOUNT", [](const std::vector<const Value*>& values) -> EvalResult {
    QV_ASSIGN_OR_RETURN(auto xs, numbers_among(values, false));
    return Value::integer(static_cast<std::int64_t>(xs.size()));
  });
}

EvalResult ws_dcounta(FunctionArgs args, const EvalContext& ctx) {
  return run_database(args, ctx, "DCOUNTA", [](const std::vector<const Value*>& values) -> EvalResult {
    return Value::integer(std::count_if(values.begin(), values.end(), [](const Value* v) { return !v->is_empty(); }));
  });
}

EvalResult ws_daverage(FunctionArgs args, const EvalContext& ctx) {
  return run_database(args, ctx, "DAVERAGE", [](const std::vector<const Value*>& values) -> EvalResult {
    QV_ASSIGN_OR_RETURN(const auto xs, numbers_among(values, true));
    if (xs.empty()) return Value::error(ErrorKind::DivZero);
    double sum = -0.0;
    for (double x : xs) sum += x;
    return Value::floating(sum / static_cast<double>(xs.size()));
  });
}

EvalResult ws_dsum(FunctionArgs args, const EvalContext& ctx) {
  return run_database(args, ctx, "DSUM", [](const std::vector<const Value*>& values) -> EvalResult {
    QV_ASSIGN_OR_RETURN(const auto xs, numbers_among(values, true));
    double sum = -0.0;
    for (double x : xs) sum += x;
    return normalize_number(sum);
  });
}

// DMAX (largest) and DMIN: a NaN gives way to any other number; none gives 0.
EvalResult extreme(FunctionArgs args, const EvalContext& ctx, const char* name, bool largest) {
  return run_database(args, ctx, name, [largest](const std::vector<const Value*>& values) -> EvalResult {
    QV_ASSIGN_OR_RETURN(const auto xs, numbers_among(values, true));
    std::optional<double> best;
    for (double x : xs) {
      if (!best || std::isnan(*best) || (largest ? x > *best : x < *best)) best = x;
    }
    return normalize_number(best.value_or(0.0));
  });
}

EvalResult ws_dmax(FunctionArgs args, const EvalContext& ctx) { return extreme(args, ctx, "DMAX", true); }
EvalResult ws_dmin(FunctionArgs args, const EvalContext& ctx) { return extreme(args, ctx, "DMIN", false); }

// DGET's test of one criteria cell against a record value.
struct DgetTest {
  enum class Kind : std::uint8_t { Equal, Compare, Wildcard, Text, Never };
  Kind kind = Kind::Never;
  Value value;                   // Equal
  CompareOp op = CompareOp::Eq;  // Compare: Gt, Ge, Lt, Le or Ne
  double operand = 0;            // Compare
  // Wildcard, Text; Equal: the criteria text when it was typed as a number,
  // which selects the texts written as it besides the equal numbers.
  std::string upper;

  static DgetTest parse(const Value& criteria) {
    DgetTest t;
    if (!criteria.is_str()) {
      t.kind = Kind::Equal;
      t.value = criteria;
      return t;
    }
    const std::string& s = criteria.as_str();
    // A leading "=" is no operator here: "=5" is the text "=5".
    if (const auto lead = leading_compare_op(s); lead && lead->op != CompareOp::Eq) {
      const auto y = typed_number(std::string_view(s).substr(lead->length));
      if (!y) return t;  // an operand that is no number never matches
      t.kind = Kind::Compare;
      t.op = lead->op;
      t.operand = *y;
      return t;
    }
    t.upper = to_upper(s);
    if (s.find_first_of("*?") != std::string::npos) {
      t.kind = Kind::Wildcard;
    } else if (const auto y = typed_number(s)) {
      t.kind = Kind::Equal;
      t.value = normalize_number(*y);
    } else {
      t.kind = Kind::Text;
    }
    return t;
  }

  bool matches(const Value& v) const {
    switch (kind) {
      case Kind::Never: return false;
      case Kind::Equal:
        if (v.is_str() && !upper.empty()) return to_upper(v.as_str()) == upper;
        return lookup_equal(v, value);
      case Kind::Wildcard: return wildcard_match(to_upper(to_text(v)), upper);
      case Kind::Text: return to_upper(to_text(v)) == upper;
      case Kind::Compare: break;
    }
    const auto x = to_number(v);
    if (!x || std::isnan(*x) || std::isnan(operand)) return false;
    return criteria_compare(*x, op, operand);
  }
};

struct DgetCondition {
  std::uint32_t col = 0;
  DgetTest test;
};

EvalResult ws_dget(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto read, read_arguments(args, ctx, "DGET"));
  if (!read) return Value::error(ErrorKind::Ref);
  const Rect& db = read->db;
  const Rect& cr = read->criteria;
  // The first database column whose header equals the text, A to Z folded.
  auto db_column = [&](const std::string& header) -> std::optional<std::uint32_t> {
    for (std::uint64_t c = db.c1; c <= db.c2; ++c) {
      const auto col = static_cast<std::uint32_t>(c);
      if (ascii_ieq(to_text(ctx.sheet.value_ref(db.r1, col)), header)) return col;
    }
    return std::nullopt;
  };
  // One entry per criteria row that holds cells; nothing for an unsatisfiable row.
  std::vector<std::optional<std::vector<DgetCondition>>> rows;
  std::uint64_t rows_seen = 0;
  bool unconditional = false;
  std::optional<std::uint32_t> current_row;
  if (cr.c2 >= cr.c1) {
    ctx.sheet.for_each_in(CellRange{cr.r1 + 1, cr.c1, cr.r2, cr.c2},
                          [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
                            if (current_row != row) {
                              current_row = row;
                              ++rows_seen;
                              rows.emplace_back(std::vector<DgetCondition>{});
                            }
                            auto& conditions = rows.back();
                            if (!conditions || cell.value.is_empty()) return;
                            const std::string header = to_text(ctx.sheet.value_ref(cr.r1, col));
                            if (header.empty()) return;
                            const auto target = db_column(header);
                            if (!target) {
                              conditions.reset();
                              return;
                            }
                            conditions->push_back(DgetCondition{*target, DgetTest::parse(cell.value)});
                          });
  }
  for (const auto& r : rows)
    if (r && r->empty()) unconditional = true;
  // Criteria of only their header row ask for nothing: every record.
  if (cr.r2 <= cr.r1) unconditional = true;
  if (rows_seen < static_cast<std::uint64_t>(cr.r2) - cr.r1) unconditional = true;
  auto selected = [&](auto&& value_at) {
    if (unconditional) return true;
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
      return r && std::all_of(r->begin(), r->end(), [&](const DgetCondition& c) { return c.test.matches(value_at(c.col)); });
    });
  };
  std::uint64_t count = 0;
  const Value* found = nullptr;
  static const Value kEmpty;
  const std::vector<std::uint32_t> filled = rows_with_cells(ctx, db);
  for (std::uint32_t row : filled) {
    if (!selected([&](std::uint32_t col) -> const Value& { return ctx.sheet.value_ref(row, col); })) continue;
    if (++count > 1) return Value::error(ErrorKind::Num);
    found = &ctx.sheet.value_ref(row, read->field_col);
  }
  // The records without any cell are all alike: every field Empty.
  const std::uint64_t records = db.r2 > db.r1 ? static_cast<std::uint64_t>(db.r2) - db.r1 : 0;
  if (records > filled.size() && selected([&](std::uint32_t) -> const Value& { return kEmpty; })) {
    count += records - filled.size();
    found = &kEmpty;
  }
  if (count == 0) return Value::error(ErrorKind::Value);
  if (count > 1) return Value::error(ErrorKind::Num);
  return *found;
}

}  // namespace

void register_database_functions(FunctionTable& table) {
  table.add("DCOUNT", ws_dcount);
  table.add("DCOUNTA", ws_dcounta);
  table.add("DAVERAGE", ws_daverage);
  table.add("DSUM", ws_dsum);
  table.add("DMAX", ws_dmax);
  table.add("DMIN", ws_dmin);
  table.add("DGET", ws_dget);
}

}  // namespace quarvid
