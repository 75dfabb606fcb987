// Worksheet functions over a database range (header row, then records) and a
// criteria range (field names, then rows of conditions): DCOUNT, DCOUNTA,
// DAVERAGE, DSUM, DMAX, DMIN and DGET share one reading of the arguments and
// one selection of records; they differ in what they make of the selected
// field values.
//
// Only the rows that hold cells are visited: a record without any cell has
// only Empty fields, so it is decided once for all such rows. A range
// reaching the last row of the sheet therefore costs what its cells cost.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/flat_map.h"

#include "formula/functions/criteria.h"
#include "formula/functions/families.h"
#include "formula/functions/scalar_args.h"
#include "formula/written_references.h"
#include "types/checked_math.h"
#include "types/interrupt_watch.h"
#include "types/unicode.h"
#include "vm/sheet.h"

namespace quarvid {

namespace {

using Kind = FormulaExpr::Kind;

// The database or criteria argument: a range, written (one cell, G1, is the
// range G1:G1) or given back by a function (OFFSET, INDEX, ...), its corners
// ordered as every range argument's are, so that E5:C1 is C1:E5; anything
// else is refused, an error value passed on.
Result<CellRange> table_arg(const FormulaExpr& node, const EvalContext& ctx, const std::string& name) {
  if (is_written_reference(node) || node.kind == Kind::Call) {
    QV_ASSIGN_OR_RETURN(auto ref, eval_reference(node, ctx));
    if (ref.rect) return *ref.rect;
    if (ref.value.is_error()) return fail_with_error(ref.value);
  }
  return fail(name + ": table argument must be a range");
}

// The rows below the header row that hold at least one cell in the
// rectangle's columns, in increasing order.
Result<std::vector<std::uint32_t>> rows_with_cells(const EvalContext& ctx, const CellRange& rect) {
  std::vector<std::uint32_t> rows;
  if (rect.r2 <= rect.r1) return rows;
  InterruptibleWalk walk;
  ctx.sheet.for_each_in(CellRange{rect.r1 + 1, rect.c1, rect.r2, rect.c2},
                        [&](std::uint32_t row, std::uint32_t, const Cell&) {
                          if (!walk.turn()) return false;
                          if (rows.empty() || rows.back() != row) rows.push_back(row);
                          return true;
                        });
  QV_TRY(walk.status());
  return rows;
}

// The first database column whose header's text (a Boolean header TRUE is
// "TRUE", a number 1 is "1") `names` accepts.
template <typename Names>
std::optional<std::uint32_t> first_header(const EvalContext& ctx, const CellRange& db, Names&& names) {
  for (std::uint64_t c = db.c1; c <= db.c2; ++c) {
    const auto col = static_cast<std::uint32_t>(c);
    if (names(to_text(ctx.sheet.value_ref(db.r1, col)))) return col;
  }
  return std::nullopt;
}

// The column a field text names: its header equal to it with A to Z folded.
std::optional<std::uint32_t> field_column(const EvalContext& ctx, const CellRange& db, std::string_view name) {
  if (name.empty()) return std::nullopt;
  return first_header(ctx, db, [&](std::string_view header) { return ascii_ieq(header, name); });
}

// The column a criteria header names: both lower-cased by the full Unicode
// mapping ("ÉTÉ" names the column headed "été"). An empty header names none.
std::optional<std::uint32_t> criteria_column(const EvalContext& ctx, const CellRange& db, std::string_view header) {
  const std::string name = to_lower(header);
  if (name.empty()) return std::nullopt;
  return first_header(ctx, db, [&](std::string_view text) { return to_lower(text) == name; });
}

// The field argument to a column: a number counts columns from the first
// (TRUE is 1), a text names a header. A number outside the database is
// #VALUE!.
Result<std::uint32_t> database_field_index(const Value& field, const EvalContext& ctx, const CellRange& db) {
  if (field.is_number() || field.is_boolean()) {
    const std::int64_t n = field.is_boolean() ? (field.as_boolean() ? 1 : 0)
                           : field.is_integer() ? field.as_integer()
                                                : saturating_i64(field.as_float());
    const std::uint64_t columns = std::uint64_t{db.c2} - db.c1 + 1;
    if (n < 1 || static_cast<std::uint64_t>(n) > columns)
      return fail_cell(ErrorKind::Value, "DGET: field index outside the database");
    return static_cast<std::uint32_t>(db.c1 + static_cast<std::uint64_t>(n) - 1);
  }
  if (field.is_str()) {
    if (const auto col = field_column(ctx, db, field.as_str())) return *col;
    return fail("DGET: field '" + field.as_str() + "' not found in database header");
  }
  return fail("DGET: field argument must be a column number or field name string");
}

// The three arguments as every database function reads them: the database
// and criteria as references, the field evaluated and resolved.
struct Arguments {
  CellRange db;
  CellRange criteria;
  std::uint32_t field_col = 0;
};

Result<Arguments> read_arguments(FunctionArgs args, const EvalContext& ctx, const std::string& name) {
  if (args.size() != 3) return fail_arity(name + " requires 3 arguments");
  QV_ASSIGN_OR_RETURN(const CellRange db, table_arg(args[0], ctx, name));
  // A database of its header row alone has no records to choose from.
  if (db.r2 <= db.r1) return fail_cell(ErrorKind::Value, name + ": the database has no records");
  QV_ASSIGN_OR_RETURN(auto field, eval_scalar(args[1], ctx));
  QV_ASSIGN_OR_RETURN(auto column, database_field_index(field, ctx, db));
  QV_ASSIGN_OR_RETURN(const CellRange criteria, table_arg(args[2], ctx, name));
  return Arguments{db, criteria, column};
}

struct Condition {
  std::uint32_t col = 0;
  Criterion criterion;
};

// The parsed criteria: a record is selected when it meets every condition of
// some criteria row.
struct Query {
  Arguments args;
  std::vector<std::vector<Condition>> rows;  // the criteria rows that hold conditions
  bool unconditional_row = false;            // a criteria row without conditions
};

Result<Query> build_query(const EvalContext& ctx, const Arguments& a) {
  Query q{a, {}, false};
  const CellRange& cr = a.criteria;
  // Criteria of only their header row ask for nothing: every record.
  if (cr.r2 <= cr.r1) {
    q.unconditional_row = true;
    return q;
  }
  // The database column each criteria column names, looked up once.
  FlatMap<std::uint32_t, std::optional<std::uint32_t>> columns;
  auto column_of = [&](std::uint32_t col) {
    auto it = columns.find(col);
    if (it == columns.end()) it = columns.emplace(col, criteria_column(ctx, a.db, to_text(ctx.sheet.value_ref(cr.r1, col)))).first;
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
  InterruptibleWalk walk;
  ctx.sheet.for_each_in(CellRange{cr.r1 + 1, cr.c1, cr.r2, cr.c2},
                        [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
                          if (!walk.turn()) return false;
                          if (current_row != row) {
                            finish_row();
                            current_row = row;
                            never = false;
                            q.rows.emplace_back();
                          }
                          if (never || cell.value.is_empty()) return true;
                          // A condition under an empty header or a name no
                          // field has: no record satisfies this row.
                          const auto found = column_of(col);
                          if (!found) {
                            never = true;
                            return true;
                          }
                          q.rows.back().push_back(Condition{*found, parse_database_criterion(cell.value)});
                          return true;
                        });
  QV_TRY(walk.status());
  finish_row();
  // Criteria rows without any cell have no conditions either.
  if (rows_seen < static_cast<std::uint64_t>(cr.r2) - cr.r1) q.unconditional_row = true;
  return q;
}

// Whether a record meets the query, its fields read through value_at(column).
template <typename ValueAt>
bool record_matches(const Query& q, ValueAt&& value_at) {
  if (q.unconditional_row) return true;
  return std::any_of(q.rows.begin(), q.rows.end(), [&](const std::vector<Condition>& conditions) {
    return std::all_of(conditions.begin(), conditions.end(),
                       [&](const Condition& c) { return criterion_matches(value_at(c.col), c.criterion); });
  });
}

// The field values of the selected records that hold cells, in row order,
// and how many selected records hold no cell (their field is Empty).
struct SelectedRecords {
  std::vector<const Value*> values;
  std::uint64_t empty_records = 0;
};

// The walk over the records has an interrupt point every few thousand
// conditions tested (types/interrupt_watch.h); a wildcard condition over long
// texts has its own.
Result<SelectedRecords> select_records(const EvalContext& ctx, const Query& q) {
  SelectedRecords out;
  const CellRange& db = q.args.db;
  QV_ASSIGN_OR_RETURN(const std::vector<std::uint32_t> filled, rows_with_cells(ctx, db));
  std::uint64_t per_record = 1;
  for (const auto& conditions : q.rows) per_record += conditions.size();
  std::uint64_t tested = 0;
  for (std::uint32_t row : filled) {
    const std::uint64_t before = tested;
    tested += per_record;
    if (before / kInterruptLoopTurns != tested / kInterruptLoopTurns) QV_TRY(interrupt_point());
    if (record_matches(q, [&](std::uint32_t col) -> const Value& { return ctx.sheet.value_ref(row, col); }))
      out.values.push_back(&ctx.sheet.value_ref(row, q.args.field_col));
  }
  QV_TRY(interrupt_seen());
  // The records without any cell are all alike: every field Empty.
  static const Value kEmpty;
  const std::uint64_t records = static_cast<std::uint64_t>(db.r2) - db.r1;
  if (records > filled.size() && record_matches(q, [](std::uint32_t) -> const Value& { return kEmpty; }))
    out.empty_records = records - filled.size();
  return out;
}

// The arguments read and the records selected, then the selection handed
// to `reduce`.
template <typename Reduce>
EvalResult run_database(FunctionArgs args, const EvalContext& ctx, const std::string& name, Reduce reduce) {
  QV_ASSIGN_OR_RETURN(const auto read, read_arguments(args, ctx, name));
  QV_ASSIGN_OR_RETURN(const auto query, build_query(ctx, read));
  QV_ASSIGN_OR_RETURN(const auto selection, select_records(ctx, query));
  return reduce(selection);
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
  return run_database(args, ctx, "DCOUNT", [](const SelectedRecords& selected) -> EvalResult {
    QV_ASSIGN_OR_RETURN(auto xs, numbers_among(selected.values, false));
    return Value::integer(static_cast<std::int64_t>(xs.size()));
  });
}

EvalResult ws_dcounta(FunctionArgs args, const EvalContext& ctx) {
  return run_database(args, ctx, "DCOUNTA", [](const SelectedRecords& selected) -> EvalResult {
    const auto& values = selected.values;
    return Value::integer(std::count_if(values.begin(), values.end(), [](const Value* v) { return !v->is_empty(); }));
  });
}

EvalResult ws_daverage(FunctionArgs args, const EvalContext& ctx) {
  return run_database(args, ctx, "DAVERAGE", [](const SelectedRecords& selected) -> EvalResult {
    QV_ASSIGN_OR_RETURN(const auto xs, numbers_among(selected.values, true));
    if (xs.empty()) return Value::error(ErrorKind::DivZero);
    double sum = -0.0;
    for (double x : xs) sum += x;
    return Value::floating(sum / static_cast<double>(xs.size()));
  });
}

EvalResult ws_dsum(FunctionArgs args, const EvalContext& ctx) {
  return run_database(args, ctx, "DSUM", [](const SelectedRecords& selected) -> EvalResult {
    QV_ASSIGN_OR_RETURN(const auto xs, numbers_among(selected.values, true));
    double sum = -0.0;
    for (double x : xs) sum += x;
    return normalize_number(sum);
  });
}

// DMAX (largest) and DMIN: a NaN gives way to any other number; none gives 0.
EvalResult extreme(FunctionArgs args, const EvalContext& ctx, const char* name, bool largest) {
  return run_database(args, ctx, name, [largest](const SelectedRecords& selected) -> EvalResult {
    QV_ASSIGN_OR_RETURN(const auto xs, numbers_among(selected.values, true));
    std::optional<double> best;
    for (double x : xs) {
      if (!best || std::isnan(*best) || (largest ? x > *best : x < *best)) best = x;
    }
    return normalize_number(best.value_or(0.0));
  });
}

EvalResult ws_dmax(FunctionArgs args, const EvalContext& ctx) { return extreme(args, ctx, "DMAX", true); }
EvalResult ws_dmin(FunctionArgs args, const EvalContext& ctx) { return extreme(args, ctx, "DMIN", false); }

// DGET: the field of the one selected record; none is #VALUE!, several #NUM!.
EvalResult ws_dget(FunctionArgs args, const EvalContext& ctx) {
  return run_database(args, ctx, "DGET", [](const SelectedRecords& selected) -> EvalResult {
    const std::uint64_t count = selected.values.size() + selected.empty_records;
    if (count == 0) return Value::error(ErrorKind::Value);
    if (count > 1) return Value::error(ErrorKind::Num);
    return selected.values.empty() ? Value::empty() : *selected.values.front();
  });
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
