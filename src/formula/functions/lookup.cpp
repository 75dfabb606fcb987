// LOOKUP, MATCH, XMATCH, XLOOKUP (searches over a list of values) and
// VLOOKUP, HLOOKUP (searches over a table read cell by cell, never listed).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/functions/arg_reading.h"
#include "formula/functions/criteria.h"
#include "formula/functions/families.h"
#include "formula/functions/indexed_selection.h"
#include "formula/functions/list_view.h"
#include "formula/functions/scalar_args.h"
#include "formula/functions/registry.h"
#include "types/interrupt_watch.h"
#include "types/unicode.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

// Orders texts as the lookups compare them (ascii_icompare).
int folded_text_compare(std::string_view a, std::string_view b) { return ascii_icompare(a, b); }

// The lookup value of an approximate search and how the elements order
// against it: numerically when both read as numbers (NaN orders with
// nothing), as texts when both are texts that do not; an element of the other
// kind has no place in the order and is passed over.
class ApproxTarget {
 public:
  explicit ApproxTarget(const Value& lookup) {
    if (auto n = to_number(lookup)) {
      if (!std::isnan(*n)) number_ = *n;
    } else if (lookup.is_str()) {
      text_ = lookup.as_str();
      is_text_ = true;
    }
  }
  bool usable() const { return number_.has_value() || is_text_; }
  bool is_text() const { return is_text_; }

  // The key of an element in the target's kind, or nothing.
  std::optional<double> number_key(const Value& e) const {
    if (!number_) return std::nullopt;
    auto n = to_number(e);
    if (!n || std::isnan(*n)) return std::nullopt;
    return *n;
  }
  const std::string* text_key(const Value& e) const {
    if (!is_text_ || !e.is_str() || to_number(e)) return nullptr;
    return &e.as_str();
  }
  // The element against the target: negative, zero or positive; nothing when
  // they do not order.
  std::optional<int> compare(const Value& e) const {
    if (const auto n = number_key(e)) return *n < *number_ ? -1 : (*n > *number_ ? 1 : 0);
    if (const std::string* t = text_key(e)) return folded_text_compare(*t, text_);
    return std::nullopt;
  }

 private:
  std::optional<double> number_;
  std::string text_;
  bool is_text_ = false;
};

// Reads an optional whole-number mode argument.
Result<std::int32_t> mode_arg(FunctionArgs args, std::size_t index, std::int32_t dflt,
                              const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto n, optional_number_arg(args, index, dflt, ctx));
  return saturating_i32(n);
}

// The lookup value (first argument) and the list searched (second), the
// shared start of the list lookups.
struct LookupInput {
  Value lookup;
  ListView list;
};
// An error as the lookup value is the outcome.
Result<LookupInput> read_lookup_and_list(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto lookup, eval_scalar(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto list, ListView::of_range(args[1], ctx));
  return LookupInput{std::move(lookup), std::move(list)};
}

// The test of an exact lookup: = with the lookup value, or, where the
// function takes wildcards and the value is a text holding "*", "?" or "~", the
// criteria's pattern match (texts only, letter case aside), so that
// MATCH("c*",A1:A9,0) finds what COUNTIF(A1:A9,"c*") counts.
class ExactTarget {
 public:
  ExactTarget(const Value& lookup, bool wildcards) : lookup_(lookup) {
    if (wildcards) pattern_ = lookup_pattern(lookup);
  }
  bool matches(const Value& v) const {
    return pattern_ ? criterion_matches(v, *pattern_) : lookup_equal(v, lookup_);
  }
  // A pattern over long texts gives up once the host said stop (criteria.h):
  // a search's answer counts only after this.
  Status finished() const {
    if (pattern_) return interrupt_seen();
    return {};
  }

  // The first (or, searching backwards, the last) position of an index's
  // rectangle that matches, found among the positions the index narrows
  // the search to, each tested as a scan tests it; nothing when the index
  // does not serve the question (the caller scans). at(p): the value at p.
  template <typename At>
  Result<std::optional<std::optional<std::size_t>>> through_index(const RangeIndex& index, bool backwards,
                                                                  At&& at) const {
    using Answer = std::optional<std::optional<std::size_t>>;
    if (!pattern_) {
      const auto candidates = index.equal_candidates(lookup_);
      if (!candidates) return Answer();
      return Answer(first_matching(*candidates, backwards, at));
    }
    const IndexWindow whole{&index, 0, index.size(), index.size()};
    QV_ASSIGN_OR_RETURN(auto selected, selection_of(whole, *pattern_));
    // The positions of the matching texts, in ascending parts.
    if (!selected || selected->is_complement() || selected->text_runs() != nullptr ||
        !selected->parts_ascending())
      return Answer();
    std::optional<std::size_t> found;
    for (const auto part : selected->parts()) {
      const auto p = first_matching(part, backwards, at);
      if (p && (!found || (backwards ? *p > *found : *p < *found))) found = p;
    }
    QV_TRY(finished());
    return Answer(found);
  }

 private:
  // The first (or last) of ascending candidate positions that matches.
  template <typename At>
  std::optional<std::size_t> first_matching(std::span<const std::uint32_t> candidates, bool backwards,
                                            At& at) const {
    if (backwards) {
      for (std::size_t k = candidates.size(); k-- > 0;)
        if (matches(at(candidates[k]))) return candidates[k];
    } else {
      for (const std::uint32_t p : candidates)
        if (matches(at(p))) return p;
    }
    return std::nullopt;
  }

  const Value& lookup_;
  std::optional<Criterion> pattern_;
};

// The first (or, searching backwards, the last) position whose value
// matches.
Result<std::optional<std::size_t>> exact_position(const ListView& list, const ExactTarget& target, bool backwards,
                                                  const EvalContext& ctx) {
  if (const RangeIndex* index = list.index(ctx)) {
    const auto at = [&](std::uint32_t p) -> const Value& { return list.at(p); };
    QV_ASSIGN_OR_RETURN(auto answer, target.through_index(*index, backwards, at));
    if (answer) return *answer;
  }
  const auto matching = [&](const Value& v) { return target.matches(v); };
  const auto found = backwards ? list.last_where(matching) : list.first_where(matching);
  QV_TRY(target.finished());
  return found;
}

// A 0-based match position reported 1-based; nothing found is #N/A.
Value position_result(std::optional<std::size_t> found) {
  if (!found) return Value::error(ErrorKind::NA);
  return Value::integer(static_cast<std::int64_t>(*found) + 1);
}

EvalResult ws_lookup(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("LOOKUP requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto in, read_lookup_and_list(args, ctx));
  std::optional<ListView> own_result;
  if (args.size() == 3) {
    QV_ASSIGN_OR_RETURN(own_result, ListView::of_range(args[2], ctx));
  } else if (in.list.is_rect()) {
    // A table of several rows and columns, given alone: searched along its
    // first row when it is wider than tall, otherwise down its first
    // column, and answered from its last row (column) at the place found.
    const CellRange& r = in.list.rect();
    const std::uint32_t last_row = r.r2 - r.r1, last_col = r.c2 - r.c1;
    if (last_row > 0 && last_col > 0) {
      const bool across = last_col > last_row;
      own_result = across ? in.list.line(false, last_row) : in.list.line(true, last_col);
      in.list = in.list.line(!across, 0);
    }
  }
  const ListView& result = own_result ? *own_result : in.list;

  // Assumes ascending data: the last element of the leading run of numbers
  // that are not greater than the lookup value, blanks passed over.
  std::optional<std::size_t> candidate;
  const ApproxTarget target(in.lookup);
  in.list.for_each_filled([&](std::size_t i, const Value& v) {
    const auto c = target.compare(v);
    if (!c || *c > 0) return false;
    candidate = i;
    return true;
  });
  if (!candidate || *candidate >= result.size()) return Value::error(ErrorKind::NA);
  return result.at(*candidate);
}

EvalResult ws_match(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return fail_arity("MATCH requires 2 or 3 arguments");
  QV_ASSIGN_OR_RETURN(auto in, read_lookup_and_list(args, ctx));
  QV_ASSIGN_OR_RETURN(auto match_type, mode_arg(args, 2, 1, ctx));

  std::optional<std::size_t> found;
  if (match_type == 0) {
    QV_ASSIGN_OR_RETURN(found, exact_position(in.list, ExactTarget(in.lookup, true), false, ctx));
  } else if (match_type == 1 || match_type == -1) {
    // The whole list is scanned, blanks passed over; the last qualifying
    // element wins.
    const ApproxTarget target(in.lookup);
    in.list.for_each_filled([&](std::size_t i, const Value& v) {
      const auto c = target.compare(v);
      if (c && (match_type == 1 ? *c <= 0 : *c >= 0)) found = i;
    });
  } else {
    return fail("MATCH: invalid match_type " + std::to_string(match_type));
  }
  return position_result(found);
}


// The search of XMATCH and XLOOKUP: exact (mode 0, in search order), exact
// or next smaller (-1), exact or next larger (1), exact with wildcards (2,
// in search order). Of equal values the first in search order wins: the
// earliest, or the last searching from the end (search mode -1). A binary
// search (search mode 2 or -2) is a linear one here, but for a pattern,
// which no binary search can follow: #VALUE!.
Result<std::optional<std::size_t>> x_search(std::string_view name, const Value& lookup,
                                            const ListView& list,
                                            std::int32_t match_mode, std::int32_t search_mode,
                                            const EvalContext& ctx) {
  if (match_mode == 0 || match_mode == 2) {
    if (match_mode == 2 && (search_mode == 2 || search_mode == -2))
      return fail(std::string(name) + ": wildcard match_mode 2 with binary search_mode " +
                  std::to_string(search_mode));
    return exact_position(list, ExactTarget(lookup, match_mode == 2), search_mode == -1, ctx);
  }
  if (match_mode != -1 && match_mode != 1)
    return fail(std::string(name) + ": unsupported match_mode " + std::to_string(match_mode));
  const ApproxTarget target(lookup);
  if (!target.usable()) {
    // Neither a number nor a text: an error value, an array or NaN.
    QV_TRY(to_number(lookup));
    return std::optional<std::size_t>();
  }
  // The closest qualifying element, blanks passed over; a later one
  // replaces it only when it is strictly closer, so the earliest of equals
  // wins.
  std::optional<std::size_t> best;
  const Value* best_value = nullptr;
  list.for_each_filled([&](std::size_t i, const Value& v) {
    const auto c = target.compare(v);
    if (!c || (match_mode == -1 ? *c > 0 : *c < 0)) return;
    if (!best) {
      best = i;
      best_value = &v;
      return;
    }
    int versus_best;
    if (target.is_text()) {
      versus_best = folded_text_compare(*target.text_key(v), *target.text_key(*best_value));
    } else {
      const double a = *target.number_key(v), b = *target.number_key(*best_value);
      versus_best = a < b ? -1 : (a > b ? 1 : 0);
    }
    // Searching from the end, the last of equals wins.
    const bool closer = match_mode == -1 ? versus_best > 0 : versus_best < 0;
    if (closer || (versus_best == 0 && search_mode == -1)) {
      best = i;
      best_value = &v;
    }
  });
  return best;
}

// XMATCH's and XLOOKUP's search mode: 1 from the first element, -1 from the
// last, 2 and -2 a binary search of data sorted ascending or descending,
// which on such data finds what the search from the first element finds.
// Any other mode is #VALUE!.
Result<std::int32_t> search_mode_arg(FunctionArgs args, std::size_t index, const EvalContext& ctx,
                                     std::string_view name) {
  QV_ASSIGN_OR_RETURN(auto mode, mode_arg(args, index, 1, ctx));
  if (mode != 1 && mode != -1 && mode != 2 && mode != -2)
    return fail_cell(ErrorKind::Value, std::string(name) + ": search_mode must be 1, -1, 2 or -2");
  return mode;
}

EvalResult ws_xmatch(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 4) return fail_arity("XMATCH requires 2 to 4 arguments");
  QV_ASSIGN_OR_RETURN(auto in, read_lookup_and_list(args, ctx));
  QV_ASSIGN_OR_RETURN(auto match_mode, mode_arg(args, 2, 0, ctx));
  QV_ASSIGN_OR_RETURN(auto search_mode, search_mode_arg(args, 3, ctx, "XMATCH"));
  QV_ASSIGN_OR_RETURN(auto found, x_search("XMATCH", in.lookup, in.list, match_mode, search_mode, ctx));
  return position_result(found);
}

// XLOOKUP's result for match position p. A column of keys with a wider
// return range gives the whole row p of it, a row of keys with a taller
// return range the whole column p, as the two ranges line up on the sheet;
// otherwise element p of the return list (Empty past its end).
Value xlookup_result(const ListView& keys, const ListView& returns, std::size_t p) {
  if (keys.is_rect() && returns.is_rect()) {
    const NodeRect k = node_rect(keys.rect()), r = node_rect(returns.rect());
    const bool by_rows = k.columns() == 1 && k.rows() > 1 && r.columns() > 1;
    const bool by_columns = k.rows() == 1 && k.columns() > 1 && r.rows() > 1;
    if (by_rows || by_columns) {
      const std::uint64_t lines = by_rows ? r.rows() : r.columns();
      if (p >= lines) return Value::empty();
      const std::uint64_t width = by_rows ? r.columns() : r.rows();
      std::vector<Value> line;
      line.reserve(width);
      for (std::uint64_t j = 0; j < width; ++j)
        line.push_back(returns.at(by_rows ? p * r.columns() + j : j * r.columns() + p));
      return list_result(std::move(line));
    }
  }
  if (p >= returns.size()) return Value::empty();
  return returns.at(p);
}

EvalResult ws_xlookup(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 6) return fail_arity("XLOOKUP requires 3 to 6 arguments");
  QV_ASSIGN_OR_RETURN(auto in, read_lookup_and_list(args, ctx));
  QV_ASSIGN_OR_RETURN(auto returns, ListView::of_range(args[2], ctx));
  Value if_not_found = Value::error(ErrorKind::NA);
  if (args.size() >= 4) {
    auto v = eval_node(args[3], ctx);
    if (!v) return v;
    if_not_found = std::move(*v);
  }
  QV_ASSIGN_OR_RETURN(auto match_mode, mode_arg(args, 4, 0, ctx));
  QV_ASSIGN_OR_RETURN(auto search_mode, search_mode_arg(args, 5, ctx, "XLOOKUP"));
  QV_ASSIGN_OR_RETURN(auto found, x_search("XLOOKUP", in.lookup, in.list, match_mode, search_mode, ctx));
  if (!found) return if_not_found;
  return xlookup_result(in.list, returns, *found);
}


// The key line of a table lookup (the first column of VLOOKUP's table, the
// first row of HLOOKUP's) as an approximate search reads it: its blanks
// passed over (lookup_key). A blank place is most often one of a few: the
// next places are looked up one by one. Past them, the first filled place
// is found in the line's filled places, which the sheet keeps as its cells
// change (Sheet::filled_in_column), so what the blank run's rows hold in
// other columns, or blank cells stored in the line, are never walked. A
// line whose filled places are not kept yet needs none past the sheet's
// last stored row (the row's last stored column), where every place is
// blank, and has the rest of a short run looked up row by row rather than
// its places gathered, unless the sheet has fewer stored rows than the
// rest: a small table in a long sheet, searched once, costs what it always
// did. A line the sheet cannot keep has the rest walked in order.
class KeyLine {
 public:
  KeyLine(const Sheet& sheet, const NodeRect& t, bool vertical) : sheet_(sheet), t_(t), vertical_(vertical) {}

  struct Filled {
    std::int64_t place;
    const Value* value;
  };
  // The first place from `from` to `last` that is not blank; nothing when
  // every one is.
  std::optional<Filled> first_filled(std::int64_t from, std::int64_t last) const {
    const auto end = static_cast<std::uint32_t>(last);
    auto place = static_cast<std::uint32_t>(from);
    std::optional<Filled> found;
    // The places from `place` on, one by one, up to `count` of them.
    const auto look_up = [&](std::uint32_t count) {
      for (std::uint32_t k = 0; k < count; ++k, ++place) {
        const auto [row, col] = cell_at(place);
        if (const Cell* cell = sheet_.find(row, col); cell != nullptr && take(*cell, place, found)) return true;
        if (place == end) return true;
      }
      return false;
    };
    if (look_up(kProbes)) return found;
    const FilledLine* line = kept();
    if (line == nullptr) {
      if (place > (vertical_ ? sheet_.last_stored_row() : sheet_.last_stored_col(t_.r1))) return found;
      if (vertical_ && end - place < kRowProbes && end - place < sheet_.row_count()) {
        look_up(end - place + 1);
        return found;
      }
      line = made();
    }
    if (line == nullptr) {
      const CellRange rest = vertical_ ? CellRange{place, t_.c1, end, t_.c1} : CellRange{t_.r1, place, t_.r1, end};
      sheet_.for_each_in(rest, [&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
        return !take(cell, vertical_ ? row : col, found);
      });
      return found;
    }
    const auto at = line->next(place);
    if (!at || *at > end) return found;
    const auto [row, col] = cell_at(*at);
    const Cell* cell = sheet_.find(row, col);
    if (cell == nullptr || !take(*cell, *at, found))
      throw InternalError("a line's filled places name a blank cell");
    return found;
  }

 private:
  std::pair<std::uint32_t, std::uint32_t> cell_at(std::uint32_t place) const {
    return vertical_ ? std::pair{place, t_.c1} : std::pair{t_.r1, place};
  }
  // Whether the cell holds what the search reads, kept in `found`.
  static bool take(const Cell& cell, std::uint32_t place, std::optional<Filled>& found) {
    const Value* key = lookup_key(cell);
    if (key != nullptr) found = Filled{place, key};
    return key != nullptr;
  }
  // The line's filled places when the sheet keeps them, and made (one pass)
  // when asked: each found once, the sheet not changing while the search
  // runs.
  const FilledLine* kept() const {
    if (!looked_) {
      looked_ = true;
      line_ = vertical_ ? sheet_.kept_filled_in_column(t_.c1) : sheet_.kept_filled_in_row(t_.r1);
    }
    return line_;
  }
  const FilledLine* made() const {
    if (!made_) {
      made_ = true;
      line_ = vertical_ ? sheet_.filled_in_column(t_.c1) : sheet_.filled_in_row(t_.r1);
    }
    return line_;
  }

  static constexpr std::uint32_t kProbes = 8;        // places looked up one by one first
  static constexpr std::uint32_t kRowProbes = 1024;  // rows looked up one by one for a column not kept
  const Sheet& sheet_;
  NodeRect t_;
  bool vertical_;
  mutable bool looked_ = false;
  mutable bool made_ = false;
  mutable const FilledLine* line_ = nullptr;
};

// VLOOKUP (vertical: the key column is the table's first column, the index
// picks a column) and HLOOKUP (the key row is the first row, the index picks
// a row). The table is read one cell at a time, so it may be of any size.
EvalResult table_lookup(FunctionArgs args, const EvalContext& ctx, bool vertical) {
  const std::string_view name = vertical ? "VLOOKUP" : "HLOOKUP";
  if (args.size() < 3 || args.size() > 4)
    return fail_arity(std::string(name) + " requires 3 or 4 arguments");
  auto lookup = eval_scalar(args[0], ctx);
  if (!lookup) return lookup;
  QV_ASSIGN_OR_RETURN(auto table, eval_reference(args[1], ctx));
  if (!table.rect) {
    if (table.value.is_error()) return fail_with_error(table.value);
    return fail(std::string(name) + ": table argument must be a range");
  }
  QV_ASSIGN_OR_RETURN(auto index_n, eval_number(args[2], ctx));
  const std::uint32_t index = saturating_u32(index_n);
  if (index == 0) return Value::error(ErrorKind::Value);
  bool approximate = true;
  if (args.size() == 4) {
    QV_ASSIGN_OR_RETURN(approximate, arg_flag(args[3], ctx));
  }
  const NodeRect t = node_rect(*table.rect);
  // An index beyond the table never reads the cells outside it.
  if (index > (vertical ? t.columns() : t.rows())) return Value::error(ErrorKind::Ref);

  // Positions along the key line (rows for VLOOKUP, columns for HLOOKUP).
  const std::int64_t first = vertical ? t.r1 : t.c1;
  const std::int64_t last = vertical ? t.r2 : t.c2;
  auto key_at = [&](std::int64_t p) -> const Value& {
    const auto pos = static_cast<std::uint32_t>(p);
    return vertical ? ctx.sheet.value_ref(pos, t.c1) : ctx.sheet.value_ref(t.r1, pos);
  };

  const CellRange key_line = vertical ? CellRange{t.r1, t.c1, t.r2, t.c1} : CellRange{t.r1, t.c1, t.r1, t.c2};
  std::optional<std::int64_t> found;
  if (!approximate) {
    const ExactTarget target(*lookup, true);
    // Searched again and again, the key line has an index.
    const RangeIndex* key_index = ctx.ranges != nullptr ? ctx.ranges->index(key_line) : nullptr;
    std::optional<std::optional<std::size_t>> indexed;
    if (key_index != nullptr) {
      const auto at = [&](std::uint32_t q) -> const Value& { return key_at(first + q); };
      QV_ASSIGN_OR_RETURN(indexed, target.through_index(*key_index, false, at));
    }
    if (indexed) {
      if (*indexed) found = first + static_cast<std::int64_t>(**indexed);
    } else {
      for (std::int64_t p = first; p <= last; ++p) {
        if (target.matches(key_at(p))) {
          found = p;
          break;
        }
      }
      QV_TRY(target.finished());
    }
  } else if (const ApproxTarget target(*lookup); target.usable()) {
    // Binary search over data assumed ascending, blanks passed over: the
    // last value not greater than the lookup value. A blank probe stands
    // for the first value after it, if any before hi: the blanks between
    // them go with the probe, so the search keeps halving.
    const KeyLine keys(ctx.sheet, t, vertical);
    std::int64_t lo = first, hi = last;
    while (hi >= lo) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      const auto probe = keys.first_filled(mid, hi);
      const auto c = probe ? target.compare(*probe->value) : std::nullopt;
      if (c && *c <= 0) {
        found = probe->place;
        lo = probe->place + 1;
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
