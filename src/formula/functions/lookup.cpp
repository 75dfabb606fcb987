// LOOKUP, MATCH, XMATCH, XLOOKUP (searches over a list of values) and
// VLOOKUP, HLOOKUP (searches over a table read cell by cell, never listed).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/functions/arg_reading.h"
#include "formula/functions/families.h"
#include "formula/functions/registry.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

// The number a value reads as, or nothing when it does not read as one or
// reads as NaN: such a value has no place in an ordering.
std::optional<double> ordered_number(const Value& v) {
  auto n = to_number(v);
  if (!n || std::isnan(*n)) return std::nullopt;
  return *n;
}

// Reads an optional whole-number mode argument.
Result<std::int32_t> mode_arg(FunctionArgs args, std::size_t index, std::int32_t dflt,
                              const EvalContext& ctx) {
  auto n = optional_number_arg(args, index, dflt, ctx);
  if (!n) return fail(std::move(n.error()));
  return trunc_to_i32(*n);
}

// The lookup value (first argument) and the list searched (second), the
// shared start of the list lookups.
struct LookupInput {
  Value lookup;
  std::vector<Value> list;
};
Result<LookupInput> read_lookup_and_list(FunctionArgs args, const EvalContext& ctx) {
  auto lookup = eval_node(args[0], ctx);
  if (!lookup) return fail(std::move(lookup.error()));
  auto list = eval_arg_values(args[1], ctx);
  if (!list) return fail(std::move(list.error()));
  return LookupInput{std::move(*lookup), std::move(*list)};
}

// A 0-based match position reported 1-based; nothing found is #N/A.
Value position_result(std::optional<std::size_t> found) {
  if (!found) return Value::error(ErrorKind::NA);
  return Value::integer(static_cast<std::int64_t>(*found) + 1);
}

EvalResult ws_lookup(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail("LOOKUP requires 2 or 3 arguments");
  auto in = read_lookup_and_list(args, ctx);
  if (!in) return fail(std::move(in.error()));
  const Value* lookup = &in->lookup;
  const std::vector<Value>* vec = &in->list;
  Result<std::vector<Value>> own_result;
  if (args.size() == 3) {
    own_result = eval_arg_values(args[2], ctx);
    if (!own_result) return fail(std::move(own_result.error()));
  }
  const std::vector<Value>& result = args.size() == 3 ? *own_result : *vec;

  // Assumes ascending data: the last element of the leading run of numbers
  // that are not greater than the lookup value.
  std::optional<std::size_t> candidate;
  const auto target = ordered_number(*lookup);
  if (target) {
    for (std::size_t i = 0; i < vec->size(); ++i) {
      const auto n = ordered_number((*vec)[i]);
      if (!n || *n > *target) break;
      candidate = i;
    }
  }
  if (!candidate || *candidate >= result.size()) return Value::error(ErrorKind::NA);
  return result[*candidate];
}

EvalResult ws_match(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail("MATCH requires 2 or 3 arguments");
  auto in = read_lookup_and_list(args, ctx);
  if (!in) return fail(std::move(in.error()));
  const Value* lookup = &in->lookup;
  std::vector<Value>* list = &in->list;
  auto match_type = mode_arg(args, 2, 1, ctx);
  if (!match_type) return fail(std::move(match_type.error()));

  std::optional<std::size_t> found;
  if (*match_type == 0) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (lookup_equal((*list)[i], *lookup)) {
        found = i;
        break;
      }
    }
  } else if (*match_type == 1 || *match_type == -1) {
    // The whole list is scanned; the last qualifying element wins.
    if (const auto target = ordered_number(*lookup)) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        const auto n = ordered_number((*list)[i]);
        if (n && (*match_type == 1 ? *n <= *target : *n >= *target)) found = i;
      }
    }
  } else {
    return fail("MATCH: invalid match_type " + std::to_string(*match_type));
  }
  return position_result(found);
}


// The search of XMATCH and XLOOKUP: exact (mode 0, in search order), exact
// or next smaller (-1), exact or next larger (1). The earliest of equal
// numbers wins in the approximate modes.
Result<std::optional<std::size_t>> x_search(std::string_view name, const Value& lookup,
                                            const std::vector<Value>& list,
                                            std::int32_t match_mode, std::int32_t search_mode) {
  if (match_mode == 0) {
    if (search_mode == -1) {
      for (std::size_t i = list.size(); i-- > 0;)
        if (lookup_equal(list[i], lookup)) return std::optional<std::size_t>(i);
    } else {
      for (std::size_t i = 0; i < list.size(); ++i)
        if (lookup_equal(list[i], lookup)) return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
  }
  if (match_mode != -1 && match_mode != 1)
    return fail(std::string(name) + ": unsupported match_mode " + std::to_string(match_mode));
  auto target = to_number(lookup);
  if (!target) return fail(std::move(target.error()));
  std::optional<std::size_t> best;
  double best_n = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto n = ordered_number(list[i]);
    if (!n) continue;
    if (match_mode == -1) {
      if (*n <= *target && (!best || *n > best_n)) best = i, best_n = *n;
    } else {
      if (*n >= *target && (!best || *n < best_n)) best = i, best_n = *n;
    }
  }
  return best;
}

EvalResult ws_xmatch(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 4) return fail("XMATCH requires 2 to 4 arguments");
  auto in = read_lookup_and_list(args, ctx);
  if (!in) return fail(std::move(in.error()));
  const Value* lookup = &in->lookup;
  std::vector<Value>* list = &in->list;
  auto match_mode = mode_arg(args, 2, 0, ctx);
  if (!match_mode) return fail(std::move(match_mode.error()));
  auto search_mode = mode_arg(args, 3, 1, ctx);
  if (!search_mode) return fail(std::move(search_mode.error()));
  auto found = x_search("XMATCH", *lookup, *list, *match_mode, *search_mode);
  if (!found) return fail(std::move(found.error()));
  return position_result(*found);
}

EvalResult ws_xlookup(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 6) return fail("XLOOKUP requires 3 to 6 arguments");
  auto in = read_lookup_and_list(args, ctx);
  if (!in) return fail(std::move(in.error()));
  const Value* lookup = &in->lookup;
  std::vector<Value>* list = &in->list;
  auto returns = eval_arg_values(args[2], ctx);
  if (!returns) return fail(std::move(returns.error()));
  Value if_not_found = Value::error(ErrorKind::NA);
  if (args.size() >= 4) {
    auto v = eval_node(args[3], ctx);
    if (!v) return v;
    if_not_found = std::move(*v);
  }
  auto match_mode = mode_arg(args, 4, 0, ctx);
  if (!match_mode) return fail(std::move(match_mode.error()));
  auto search_mode = mode_arg(args, 5, 1, ctx);
  if (!search_mode) return fail(std::move(search_mode.error()));
  auto found = x_search("XLOOKUP", *lookup, *list, *match_mode, *search_mode);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return if_not_found;
  if (**found >= returns->size()) return Value::empty();
  return std::move((*returns)[**found]);
}


// VLOOKUP (vertical: the key column is the table's first column, the index
// picks a column) and HLOOKUP (the key row is the first row, the index picks
// a row). The table is read one cell at a time, so it may be of any size.
EvalResult table_lookup(FunctionArgs args, const EvalContext& ctx, bool vertical) {
  const std::string_view name = vertical ? "VLOOKUP" : "HLOOKUP";
  if (args.size() < 3 || args.size() > 4)
    return fail(std::string(name) + " requires 3 or 4 arguments");
  auto lookup = eval_node(args[0], ctx);
  if (!lookup) return lookup;
  if (!is_range_node(args[1])) return fail(std::string(name) + ": table argument must be a range");
  auto index_n = number_arg(args[2], ctx);
  if (!index_n) return fail(std::move(index_n.error()));
  const std::uint32_t index = trunc_to_u32(*index_n);
  if (index == 0) return Value::error(ErrorKind::Value);
  bool approximate = true;
  if (args.size() == 4) {
    auto v = eval_node(args[3], ctx);
    if (!v) return v;
    approximate = is_truthy(*v);
  }
  const NodeRect t = node_rect(args[1]);
  // An index beyond the table never reads the cells outside it.
  if (index > (vertical ? t.cols() : t.rows())) return Value::error(ErrorKind::Ref);

  // Positions along the key line (rows for VLOOKUP, columns for HLOOKUP).
  const std::int64_t first = vertical ? t.r1 : t.c1;
  const std::int64_t last = vertical ? t.r2 : t.c2;
  auto key_at = [&](std::int64_t p) -> const Value& {
    const auto pos = static_cast<std::uint32_t>(p);
    return vertical ? ctx.sheet.value_ref(pos, t.c1) : ctx.sheet.value_ref(t.r1, pos);
  };

  std::optional<std::int64_t> found;
  if (!approximate) {
    for (std::int64_t p = first; p <= last; ++p) {
      if (lookup_equal(key_at(p), *lookup)) {
        found = p;
        break;
      }
    }
  } else if (const auto target = ordered_number(*lookup)) {
    // Binary search over data assumed ascending: the last position whose
    // number is not greater than the lookup number.
    std::int64_t lo = first, hi = last;
    while (hi >= lo) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      const auto n = ordered_number(key_at(mid));
      if (n && *n <= *target) {
        found = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
  }
  if (!found) return Value::error(ErrorKind::NA);
  const auto hit = static_cast<std::uint32_t>(*found);
  if (vertical) return get_cell_value(ctx, hit, t.c1 + index - 1);
  return get_cell_value(ctx, t.r1 + index - 1, hit);
}

EvalResult ws_vlookup(FunctionArgs args, const EvalContext& ctx) {
  return table_lookup(args, ctx, true);
}

EvalResult ws_hlookup(FunctionArgs args, const EvalContext& ctx) {
  return table_lookup(args, ctx, false);
}
}  // namespace

void register_lookup_functions(FunctionTable& table) {
  table.add("LOOKUP", ws_lookup);
  table.add("MATCH", ws_match);
  table.add("XMATCH", ws_xmatch);
  table.add("VLOOKUP", ws_vlookup);
  table.add("HLOOKUP", ws_hlookup);
  table.add("XLOOKUP", ws_xlookup);
}

}  // namespace quarvid
