// FILTER, SORT, SORTBY, UNIQUE, TAKE and DROP: selecting and reordering the
// values of a range or an array. Sorting's order is not a strict weak order
// (NaN keys), so it uses the project's merge sort, never the standard
// library's.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/flat_map.h"

#include "formula/functions/arg_reading.h"
#include "formula/functions/families.h"
#include "formula/functions/registry.h"
#include "formula/functions/scalar_args.h"
#include "formula/functions/shaped_values.h"
#include "types/merge_sort.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

// One comparison of FILTER's include test: = and <> as the formula language
// compares, the orderings numerically (a value that does not read as a
// number, or NaN, makes them false).
bool include_compare(CompareOp op, const Value& value, const Value& right) {
  if (op == CompareOp::Eq) return lookup_equal(value, right);
  if (op == CompareOp::Ne) return !lookup_equal(value, right);
  const auto a = to_number(value);
  if (!a) return false;
  const auto b = to_number(right);
  if (!b || std::isnan(*a) || std::isnan(*b)) return false;
  return compare_with(op, *a, *b);
}

// One element of an arithmetic or & operator applied element by element:
// errors pass on, a value that does not read as a number gives #VALUE!.
Value include_arithmetic(FormulaBinOp op, const Value& l, const Value& r) {
  if (l.is_error()) return l;
  if (r.is_error()) return r;
  if (op == FormulaBinOp::Concat) return Value::str(to_text(l) + to_text(r));
  const auto a = to_number(l);
  const auto b = to_number(r);
  if (!a || !b) return Value::error(ErrorKind::Value);
  switch (op) {
    case FormulaBinOp::Add: return normalize_number(*a + *b);
    case FormulaBinOp::Sub: return normalize_number(*a - *b);
    case FormulaBinOp::Mul: return normalize_number(*a * *b);
    default: return *b == 0 ? Value::error(ErrorKind::DivZero) : normalize_number(*a / *b);
  }
}

// FILTER's include expression evaluated element by element: ranges and
// arrays give their elements, and an operator applies to each pair of
// elements (a single value pairs with every element), so conditions such as
// (A1:A9>5)*(B1:B9="x") select rows.
Result<std::vector<Value>> include_values(const FormulaExpr& node, const EvalContext& ctx) {
  if (node.kind != FormulaExpr::Kind::Binary) return eval_arg_values(node, ctx);
  auto left = include_values(node.children[0], ctx);
  if (!left) return left;
  auto right = include_values(node.children[1], ctx);
  if (!right) return right;
  const std::size_t nl = left->size(), nr = right->size();
  if (nl != nr && nl != 1 && nr != 1)
    return fail("FILTER: include operands have " + std::to_string(nl) + " and " + std::to_string(nr) +
                " elements");
  const std::size_t n = std::max(nl, nr);
  std::vector<Value> out;
  out.reserve(n);
  const bool comparison = node.op == FormulaBinOp::Compare;
  for (std::size_t i = 0; i < n; ++i) {
    const Value& l = (*left)[nl == 1 ? 0 : i];
    const Value& r = (*right)[nr == 1 ? 0 : i];
    out.push_back(comparison ? Value::boolean(include_compare(node.compare, l, r))
                             : include_arithmetic(node.op, l, r));
  }
  return out;
}

// One flag per element of FILTER's include argument.
Result<std::vector<char>> include_flags(const FormulaExpr& include, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto values, include_values(include, ctx));
  std::vector<char> flags;
  flags.reserve(values.size());
  for (const Value& v : values) flags.push_back(is_truthy(v));
  return flags;
}

// FILTER(array, include [, if_empty]): the rows of a range (the elements of
// any other list) whose flag is true.
EvalResult ws_filter(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("FILTER requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto flags, include_flags(args[1], ctx));
  const std::uint64_t kept_rows =
      static_cast<std::uint64_t>(std::count(flags.begin(), flags.end(), char{1}));
  auto mismatch = [&](std::uint64_t rows) {
    return fail("FILTER: data has " + std::to_string(rows) + " rows but include has " +
                std::to_string(flags.size()) + " elements");
  };
  std::vector<Value> out;
  QV_ASSIGN_OR_RETURN(auto data, eval_reference(args[0], ctx));
  if (data.rect) {
    const NodeRect t = node_rect(*data.rect);
    if (t.rows() != flags.size()) return mismatch(t.rows());
    QV_TRY(check_result_size("FILTER", kept_rows * t.columns()));
    out.reserve(kept_rows * t.columns());
    for (std::size_t k = 0; k < flags.size(); ++k) {
      if (!flags[k]) continue;
      const auto r = static_cast<std::uint32_t>(t.r1 + k);
      for (std::uint64_t c = t.c1; c <= t.c2; ++c)
        out.push_back(get_cell_value(ctx, r, static_cast<std::uint32_t>(c)));
    }
  } else {
    // An array has no rows: each element is one row.
    QV_ASSIGN_OR_RETURN(auto list, reference_list(std::move(data), ctx));
    if (list.size() != flags.size()) return mismatch(list.size());
    out.reserve(kept_rows);
    for (std::size_t k = 0; k < flags.size(); ++k)
      if (flags[k]) out.push_back(std::move(list[k]));
  }
  if (kept_rows == 0) {
    if (args.size() < 3) return Value::error(ErrorKind::NA);
    return eval_node(args[2], ctx);
  }
  return list_result(std::move(out));
}

// The place of a value in the order of SORT and SORTBY, as the applications
// sort values: numbers (Dates among them) by value, then texts without
// regard to letter case (their full lower-case forms, byte by byte), then
// FALSE and TRUE, then errors, all alike. A descending sort reverses the
// classes as well as the values within them, but blanks come last both
// ways. A text that reads as a number is a text here.
struct SortKey {
  enum class Class : std::uint8_t { Number, Text, Boolean, Error, Blank };
  Class cls = Class::Blank;
  const Value* value = nullptr;  // a number or a Boolean
  std::string lowered;           // a text
};

SortKey sort_key(const Value& v) {
  SortKey key;
  key.value = &v;
  if (is_list_number(v)) {
    key.cls = SortKey::Class::Number;
  } else if (v.is_str()) {
    key.cls = SortKey::Class::Text;
    key.lowered = is_ascii(v.as_str()) ? ascii_lower(v.as_str()) : to_lower(v.as_str());
  } else if (v.is_boolean()) {
    key.cls = SortKey::Class::Boolean;
  } else if (v.is_empty()) {
    key.cls = SortKey::Class::Blank;
  } else {
    key.cls = SortKey::Class::Error;  // errors, and what no cell holds (arrays)
  }
  return key;
}

// Two keys of one class: negative, zero or positive. NaN is neither before
// nor after a number.
int compare_in_class(const SortKey& a, const SortKey& b) {
  switch (a.cls) {
    case SortKey::Class::Number: {
      if (a.value->is_integer() && b.value->is_integer()) {
        const std::int64_t x = a.value->as_integer(), y = b.value->as_integer();
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      const double x = list_number(*a.value), y = list_number(*b.value);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case SortKey::Class::Text: return a.lowered.compare(b.lowered);
    case SortKey::Class::Boolean:
      return static_cast<int>(a.value->as_boolean()) - static_cast<int>(b.value->as_boolean());
    default: return 0;
  }
}

// Two keys in sort order: negative when `a` goes first, zero when neither
// does. Blanks go last in both directions.
int compare_sort_keys(const SortKey& a, const SortKey& b, bool ascending) {
  if (a.cls != b.cls) {
    if (a.cls == SortKey::Class::Blank) return 1;
    if (b.cls == SortKey::Class::Blank) return -1;
    return (a.cls < b.cls) == ascending ? -1 : 1;
  }
  const int c = compare_in_class(a, b);
  return ascending ? c : -c;
}

// One key of a sort: a value for each line sorted (a row, or a column of a
// sort by column), and its direction.
struct SortBy {
  std::vector<SortKey> keys;
  bool ascending = true;
};

// Lines 0..n-1 in the stable order of their keys, the first key deciding,
// the next one among its equals, and so on: equal keys keep their order in
// both directions.
std::vector<std::size_t> sorted_lines(std::size_t lines, const std::vector<SortBy>& by) {
  auto before = [&](std::size_t i, std::size_t j) {
    for (const SortBy& key : by) {
      const int c = compare_sort_keys(key.keys[i], key.keys[j], key.ascending);
      if (c != 0) return c < 0;
    }
    return false;
  };
  std::vector<std::size_t> pos(lines);
  for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = i;
  merge_sort(pos, before);
  return pos;
}

// A sort order: 1 ascending, -1 descending; any other value would sort some
// other way in the applications, so it is #VALUE! rather than a guess.
Result<bool> ascending_arg(FunctionArgs args, std::size_t i, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto n, optional_number_arg(args, i, 1, ctx));
  if (n == 1) return true;
  if (n == -1) return false;
  return fail_cell(ErrorKind::Value, "sort_order must be 1 or -1");
}

// The lines a sort reorders and UNIQUE compares: the rows of a range, or
// its columns when going by column. A list with no shape (an Array a
// function gave) is one column of its values.
struct Lines {
  ShapedValues values;
  bool by_column = false;
  std::uint64_t lines() const { return by_column ? values.columns : values.rows; }
  std::uint64_t width() const { return by_column ? values.rows : values.columns; }
  // Element `k` of line `line`.
  const Value& at(std::uint64_t line, std::uint64_t k) const {
    return by_column ? values.at(k, line) : values.at(line, k);
  }
};

Lines lines_of(ShapedValues values, bool by_column) {
  if (!values.shaped) {
    values.rows = values.values.size();
    values.columns = 1;
  }
  return Lines{std::move(values), by_column};
}

// The lines `pos`, in that order, as a list row by row.
Value reordered(const Lines& s, const std::vector<std::size_t>& pos) {
  std::vector<Value> out;
  out.reserve(pos.size() * s.width());
  if (s.by_column) {
    for (std::uint64_t r = 0; r < s.values.rows; ++r)
      for (std::size_t c : pos) out.push_back(s.values.at(r, c));
  } else {
    for (std::size_t r : pos)
      for (std::uint64_t c = 0; c < s.values.columns; ++c) out.push_back(s.values.at(r, c));
  }
  return list_result(std::move(out));
}

// SORT(array [, sort_index [, sort_order [, by_col]]]): the rows of the
// array ordered by its column sort_index (its columns by its row
// sort_index, with by_col). An Array has no columns: sorted as one column,
// for which sort_index must be 1 and by_col leaves nothing to say (a row of
// values would be sorted, a column not), so it is #VALUE! there.
EvalResult ws_sort(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 4) return fail_arity("SORT requires 1 to 4 arguments");
  QV_ASSIGN_OR_RETURN(auto values, shaped_values(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto index, optional_number_arg(args, 1, 1, ctx));
  QV_ASSIGN_OR_RETURN(auto ascending, ascending_arg(args, 2, ctx));
  bool by_column = false;
  if (args.size() > 3) {
    QV_ASSIGN_OR_RETURN(by_column, arg_truthy(args[3], ctx));
  }
  const bool shaped = values.shaped;
  if (by_column && !shaped && values.values.size() > 1)
    return fail_cell(ErrorKind::Value, "SORT: an array has no columns to sort");
  const Lines lines = lines_of(std::move(values), by_column);
  const double width = static_cast<double>(lines.width());
  if (!(index >= 1 && std::floor(index) <= width))
    return fail_cell(ErrorKind::Value, "SORT: sort_index outside the array");
  const auto k = static_cast<std::uint64_t>(index) - 1;
  SortBy by{{}, ascending};
  by.keys.reserve(lines.lines());
  for (std::uint64_t i = 0; i < lines.lines(); ++i) by.keys.push_back(sort_key(lines.at(i, k)));
  return reordered(lines, sorted_lines(lines.lines(), {by}));
}

// SORTBY(array, by_array [, sort_order [, by_array2, sort_order2] ...]): the
// array's rows in the order of the keys, each by_array a column as tall as
// the array (or a row as wide, which sorts its columns); a later key orders
// the equals of the ones before. A by_array of another size, or one that
// sorts the other way from the first, is #VALUE!.
EvalResult ws_sortby(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2) return fail_arity("SORTBY requires at least 2 arguments");
  QV_ASSIGN_OR_RETURN(auto values, shaped_values(args[0], ctx));
  std::vector<SortBy> keys;
  std::optional<Lines> lines;
  std::vector<std::vector<Value>> held_keys;  // what the keys point into
  for (std::size_t i = 1; i < args.size(); i += 2) {
    QV_ASSIGN_OR_RETURN(auto by, shaped_values(args[i], ctx));
    QV_ASSIGN_OR_RETURN(auto ascending, ascending_arg(args, i + 1, ctx));
    // A row of keys (several columns, one row) sorts columns; anything
    // else is read as a column of keys.
    const bool row_of_keys = by.shaped && by.rows == 1 && by.columns > 1;
    if (by.shaped && by.rows > 1 && by.columns > 1)
      return fail_cell(ErrorKind::Value, "SORTBY: a by_array must be one row or one column");
    if (!lines) {
      lines.emplace(lines_of(std::move(values), row_of_keys));
    } else if (lines->by_column != row_of_keys) {
      return fail_cell(ErrorKind::Value, "SORTBY: by_arrays sort both rows and columns");
    }
    if (by.values.size() != lines->lines())
      return fail("SORTBY: data and sort-by arrays must have equal length");
    SortBy key{{}, ascending};
    key.keys.reserve(by.values.size());
    for (const Value& v : by.values) key.keys.push_back(sort_key(v));
    keys.push_back(std::move(key));
    held_keys.push_back(std::move(by.values));
  }
  return reordered(*lines, sorted_lines(lines->lines(), keys));
}

// Texts equal under `=` are equal after folding A-Z to a-z.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
struct FoldedHash {
  std::size_t operator()(std::string_view s) const {
    std::uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(fold_ascii(c))) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};

// A hash of a value as `=` compares it: texts with A-Z folded, numbers (and
// Dates) by their double; nothing for a value that equals nothing (an
// error, NaN, an array).
std::optional<std::uint64_t> equality_hash(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Empty: return 0x9e3779b97f4a7c15ull;
    case ValueKind::Str: return FoldedHash{}(v.as_str());
    case ValueKind::Boolean: return v.as_boolean() ? 0x51ed270b27d4c6a3ull : 0x2545f4914f6cdd1dull;
    case ValueKind::Integer:
    case ValueKind::Float:
    case ValueKind::Date: {
      double d = list_number(v);
      if (std::isnan(d)) return std::nullopt;
      if (d == 0) d = 0.0;  // -0 equals 0
      std::uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);
      return bits * 0xff51afd7ed558ccdull;
    }
    default: return std::nullopt;
  }
}

// UNIQUE(array [, by_col [, exactly_once]]): the distinct rows of the array
// (its columns with by_col) in order of first appearance, or, with
// exactly_once, those that occur once. Rows are the same when `=` finds
// every pair of their values equal; a row holding a value that equals
// nothing (an error, NaN) is distinct from every other, and a row of blanks
// is left out. The result lists the chosen rows' values row by row (the
// chosen columns' values row by row with by_col). An array has no columns:
// each of its values is a row, and comparing its columns is #VALUE!.
EvalResult ws_unique(FunctionArgs args, const EvalContext& ctx) {
  if (args.empty() || args.size() > 3) return fail_arity("UNIQUE requires 1 to 3 arguments");
  QV_ASSIGN_OR_RETURN(auto list, shaped_values(args[0], ctx));
  bool by_col = false, exactly_once = false;
  if (args.size() >= 2) {
    QV_ASSIGN_OR_RETURN(by_col, arg_truthy(args[1], ctx));
  }
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(exactly_once, arg_truthy(args[2], ctx));
  }
  if (by_col && !list.shaped && list.values.size() > 1)
    return fail_cell(ErrorKind::Value, "UNIQUE: an array has no columns to compare");
  const Lines all = lines_of(std::move(list), by_col);
  const std::uint64_t lines = all.lines(), width = all.width();
  const auto same = [&](std::uint64_t a, std::uint64_t b) {
    for (std::uint64_t k = 0; k < width; ++k)
      if (!lookup_equal(all.at(a, k), all.at(b, k))) return false;
    return true;
  };
  // Each line's first equal line (itself when it is the first); the first
  // lines of one hash are chained through `earlier`, latest first.
  constexpr std::uint64_t kNone = static_cast<std::uint64_t>(-1);
  std::vector<std::uint64_t> first(lines, kNone), earlier(lines, kNone), count(lines, 0);
  FlatMap<std::uint64_t, std::uint64_t> latest;
  for (std::uint64_t i = 0; i < lines; ++i) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    bool comparable = true, blank = true;
    for (std::uint64_t k = 0; k < width && comparable; ++k) {
      const Value& v = all.at(i, k);
      blank = blank && v.is_empty();
      const auto vh = equality_hash(v);
      if (!vh) comparable = false;
      else h = (h ^ *vh) * 0x100000001b3ull;
    }
    if (blank) continue;
    first[i] = i;
    if (comparable) {
      auto [it, fresh] = latest.try_emplace(h, i);
      if (!fresh) {
        for (std::uint64_t j = it->second; j != kNone; j = earlier[j])
          if (same(j, i)) {
            first[i] = j;
            break;
          }
        if (first[i] == i) {
          earlier[i] = it->second;
          it->second = i;
        }
      }
    }
    ++count[first[i]];
  }
  std::vector<std::size_t> chosen;
  for (std::uint64_t i = 0; i < lines; ++i)
    if (first[i] == i && (!exactly_once || count[i] == 1)) chosen.push_back(static_cast<std::size_t>(i));
  return reordered(all, chosen);
}

// TAKE and DROP(array, rows [, columns]): the first (count >= 0) or last
// (count < 0) |count| values of the list, kept or removed. Arrays in the
// list are opened one level. A list counts its values, not its rows, so
// the columns argument is read only where it keeps every column (TAKE: as
// many as the range has, or more; an array counts as one column) or drops
// none (DROP: 0); any other is #VALUE!.
EvalResult take_or_drop(FunctionArgs args, const EvalContext& ctx, bool take) {
  const std::string_view name = take ? "TAKE" : "DROP";
  if (args.size() < 2 || args.size() > 3) return fail_arity(std::string(name) + " requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto shaped, shaped_values(args[0], ctx));
  std::vector<Value>& list = shaped.values;
  std::vector<Value> items;
  items.reserve(list.size());
  for (Value& v : list) {
    if (v.is_array()) {
      for (Value& e : v.as_array()) items.push_back(std::move(e));
    } else {
      items.push_back(std::move(v));
    }
  }
  QV_ASSIGN_OR_RETURN(auto count, eval_number(args[1], ctx));
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(const std::int64_t columns, arg_i64(args[2], ctx));
    const std::uint64_t have = shaped.shaped ? shaped.columns : 1;
    const std::uint64_t asked = columns < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(columns)
                                            : static_cast<std::uint64_t>(columns);
    if (take ? asked < have : columns != 0)
      return fail_cell(ErrorKind::Value, std::string(name) + ": a list has no columns to choose");
  }
  const std::int64_t n = saturating_i64(count);
  // The magnitude in unsigned arithmetic: the most negative count is never negated.
  const std::uint64_t mag = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n)
                                  : static_cast<std::uint64_t>(n);
  const std::uint64_t len = items.size();
  const std::uint64_t k = mag < len ? mag : len;
  // [first, last) of the values that stay.
  std::uint64_t first = 0, last = len;
  if (take) {
    if (n >= 0) last = k;
    else first = len - k;
  } else {
    if (n >= 0) first = k;
    else last = len - k;
  }
  std::vector<Value> out;
  out.reserve(last - first);
  for (std::uint64_t i = first; i < last; ++i) out.push_back(std::move(items[i]));
  return list_result(std::move(out));
}

EvalResult ws_take(FunctionArgs args, const EvalContext& ctx) { return take_or_drop(args, ctx, true); }
EvalResult ws_drop(FunctionArgs args, const EvalContext& ctx) { return take_or_drop(args, ctx, false); }

}  // namespace

void register_filter_sort_functions(FunctionTable& table) {
  table.add("FILTER", ws_filter);
  table.add("SORT", ws_sort);
  table.add("SORTBY", ws_sortby);
  table.add("UNIQUE", ws_unique);
  table.add("TAKE", ws_take);
  table.add("DROP", ws_drop);
}

}  // namespace quarvid
