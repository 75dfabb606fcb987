// The criteria and lookup functions read a range reference through a view of
// its stored cells (and, during a recalculation, through indexes built over
// ranges read again and again). These tests compare those paths with the
// plain reading of the same values as a list, on random sheets and random
// criteria: every result must be identical, errors and failures included.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formula/eval.h"
#include "formula/function_table.h"
#include "formula/functions/list_view.h"
#include "formula/functions/registry.h"
#include "formula/parser.h"
#include "formula/range_index/range_cache.h"
#include "function_test_sheet.h"
#include "interrupt_hosts.h"
#include "types/interrupt_watch.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

using testing_support::describe;
using testing_interrupts::StopAtAsk;

// The built-in functions plus LISTOF(range), which hands its argument over
// as a list of values (an array), so a function reads it element by element
// instead of through the sheet.
EvalResult listof(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[0], ctx));
  return Value::array(std::move(values));
}

// An approximate lookup passes over a range's blank cells, where it counts
// an array's Empty element as 0, so the plain readings of its range mark
// the blank cells (lookup_key) instead. FILLED(range): the values at their
// positions, each blank cell as #NULL!, which an approximate MATCH, XMATCH
// or XLOOKUP passes over too. KEPT(keys, values): the values but those
// beside a blank cell of keys, for LOOKUP, which stops at an error.
bool blank_at(const EvalContext& ctx, const CellRange& rect, std::uint64_t i) {
  const std::uint64_t columns = std::uint64_t{rect.c2} - rect.c1 + 1;
  const Cell* cell = ctx.sheet.find(static_cast<std::uint32_t>(rect.r1 + i / columns),
                                    static_cast<std::uint32_t>(rect.c1 + i % columns));
  return cell == nullptr || lookup_key(*cell) == nullptr;
}
EvalResult filled(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto ref, eval_reference(args[0], ctx));
  if (!ref.rect) return fail("FILLED takes a range");
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[0], ctx));
  for (std::size_t i = 0; i < values.size(); ++i)
    if (blank_at(ctx, *ref.rect, i)) values[i] = Value::error(ErrorKind::Null);
  return Value::array(std::move(values));
}
EvalResult kept(FunctionArgs args, const EvalContext& ctx) {
  QV_ASSIGN_OR_RETURN(auto keys, eval_reference(args[0], ctx));
  if (!keys.rect) return fail("KEPT takes a range");
  QV_ASSIGN_OR_RETURN(auto values, eval_arg_values(args[1], ctx));
  const std::uint64_t key_count = keys.rect->cell_count();
  std::vector<Value> out;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (i >= key_count || !blank_at(ctx, *keys.rect, i)) out.push_back(std::move(values[i]));
  return Value::array(std::move(out));
}

const FunctionTable& reference_functions() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n(worksheet_function_names().begin(), worksheet_function_names().end());
    n.push_back("LISTOF");
    n.push_back("FILLED");
    n.push_back("KEPT");
    std::vector<std::string_view> sorted;
    for (std::string_view name : n) {
      auto at = sorted.begin();
      while (at != sorted.end() && *at < name) ++at;
      sorted.insert(at, name);
    }
    return sorted;
  }();
  static const FunctionTable table = [] {
    FunctionTable t(names);
    for (std::string_view name : worksheet_function_names())
      if (FunctionBody body = worksheet_functions().find(name)) t.add(name, body);
    t.add("LISTOF", listof);
    t.add("FILLED", filled);
    t.add("KEPT", kept);
    return t;
  }();
  return table;
}

// Two results are the same: the same kind and value (Floats bit for bit,
// arrays element by element), or failures with the same code and message.
bool same(const EvalResult& a, const EvalResult& b) {
  if (!a || !b) return !a && !b && a.error().code == b.error().code && a.error().message == b.error().message;
  const Value& x = *a;
  const Value& y = *b;
  if (x.kind() != y.kind()) return false;
  if (x.is_float()) return std::signbit(x.as_float()) == std::signbit(y.as_float()) &&
                           (x.as_float() == y.as_float() || (std::isnan(x.as_float()) && std::isnan(y.as_float())));
  if (x.is_array()) {
    if (x.as_array().size() != y.as_array().size()) return false;
    for (std::size_t i = 0; i < x.as_array().size(); ++i)
      if (!same(x.as_array()[i], y.as_array()[i])) return false;
    return true;
  }
  return describe(a) == describe(b) && (!x.is_str() || x.as_str() == y.as_str());
}

EvalResult eval_with(const Sheet& sheet, const FunctionTable& functions, const std::string& text,
                     RangeCache* ranges = nullptr) {
  auto tree = parse_formula(text);
  if (!tree) return fail("parse: " + tree.error().message);
  return eval_node(*tree, EvalContext{sheet, nullptr, functions, ranges});
}

// `text` evaluated through `stopped` under a host that stops it at its
// `at`-th interrupt point (counted in `stops` when it does), then again:
// the answer is the one `never_stopped` gives, and, `with_cells`, the one
// the cells read one by one give.
void answers_after_a_stop(const Sheet& sheet, const std::string& text, RangeCache& stopped,
                          RangeCache& never_stopped, int at, bool with_cells, int& stops) {
  {
    StopAtAsk host{0, at};
    InterruptWatch watch({&StopAtAsk::ask, &host}, 0);
    const EvalResult first = eval_with(sheet, worksheet_functions(), text, &stopped);
    stops += !first && first.error().code == ErrorCode::Interrupted ? 1 : 0;
  }
  const EvalResult got = eval_with(sheet, worksheet_functions(), text, &stopped);
  const EvalResult want = eval_with(sheet, worksheet_functions(), text, &never_stopped);
  ASSERT_TRUE(same(got, want)) << text << " gave " << describe(got) << ", never stopped " << describe(want);
  if (!with_cells) return;
  const EvalResult cells = eval_with(sheet, worksheet_functions(), text);
  ASSERT_TRUE(same(got, cells)) << text << " gave " << describe(got) << ", cell by cell " << describe(cells);
}

// Random sheets: columns A to D, a few dozen rows, many positions left
// without a cell, values drawn from small pools so duplicates, near misses
// (case, "12" against 12, TRUE against 1) and wildcard characters abound.
class RandomSheet {
 public:
  explicit RandomSheet(std::uint32_t seed) : rng_(seed) {}

  Value value() {
    switch (pick(10)) {
      case 0:
      case 1: return Value::integer(static_cast<std::int64_t>(pick(7)) - 2);
      case 2: {
        static const double floats[] = {0.5, -1.25, 2.0, 3.0000000000000004, 1e300, -0.0};
        return Value::floating(floats[pick(6)]);
      }
      case 3:
      case 4: {
        static const char* texts[] = {"a", "A", "ab", "AB", "b*", "a?c", "~", "x~y", "TRUE", "12", "",
                                      "3", " 3", "abc", "a*c", "#N/A", "é", "É", "1e0", "1E0", "(2)",
                                      // alike in their first eight bytes, or shorter
                                      "abcdefgh", "ABCDEFGHI", "abcdefghA", "abcdefg"};
        return Value::str(texts[pick(sizeof(texts) / sizeof(texts[0]))]);
      }
      case 5: return Value::boolean(pick(2) == 1);
      case 6: return Value::error(pick(2) == 0 ? ErrorKind::NA : ErrorKind::DivZero);
      case 7: return Value::date(static_cast<std::int64_t>(pick(4)));
      case 8: return Value::empty();  // a stored cell holding nothing
      default: return Value::integer(static_cast<std::int64_t>(pick(3)));
    }
  }

  Sheet make() {
    Sheet sheet;
    rows_ = 1 + pick(40);
    const std::uint32_t density = 1 + pick(10);
    for (std::uint32_t r = 1; r <= rows_; ++r)
      for (std::uint32_t c = 1; c <= 4; ++c)
        if (pick(10) < density) sheet.put_value(r, c, value());
    return sheet;
  }

  // A criteria argument as formula text.
  std::string criterion() {
    static const char* pool[] = {"3", "2.5", "-1", "0", "TRUE", "FALSE", "\"3\"", "\"=3\"", "\"<>3\"", "\">2\"",
                                 "\"<=1\"", "\">=a\"", "\"<b\"", "\"a*\"", "\"?b\"", "\"*~*\"", "\"~?\"", "\"=\"",
                                 "\"<>\"", "\"\"", "\"A\"", "\"TRUE\"", "\"#N/A\"", "\"=a*\"", "\"<>a\"", "\"*\"",
                                 "\"<0.5\"", "\">-1\"", "\"<>0\"", "\"=0\"", "\"12\"", "\"a?c\"", "\"É\"", "\"<3\"",
                                 // number texts: the numbers and the texts written so
                                 "\"=12\"", "\"<>12\"", "\" 3\"", "\"<> 3\"", "\"1e0\"", "\"(2)\"", "\"<>(2)\"",
                                 // complements of every kind, orderings of texts
                                 "\"<>a*\"", "\"<>*b*\"", "\"<>TRUE\"", "\"<>#N/A\"", "\"<>É\"", "\"<=ab\"",
                                 "\">A\"", "\"<é\"", "\">=\"", "\"<>?\"", "\"<abcdefghb\"", "\">=ABCDEFGHA\""};
    if (pick(5) == 0) return cell();  // whatever a cell holds, blanks and errors included
    return pool[pick(sizeof(pool) / sizeof(pool[0]))];
  }
  // A lower or upper bound of a window.
  std::string bound(bool lower) {
    static const char* operands[] = {"0", "1", "-1", "2.5", "3", "a", "AB", "b", "abcdefgh", "abcdefghb"};
    return std::string("\"") + (lower ? (pick(2) ? ">" : ">=") : (pick(2) ? "<" : "<=")) +
           operands[pick(sizeof(operands) / sizeof(operands[0]))] + "\"";
  }
  // A lookup value as formula text.
  std::string key() {
    static const char* pool[] = {"3", "0", "-1", "2", "0.5", "TRUE", "\"a\"", "\"AB\"", "\"12\"", "\"\"", "\"~\"",
                                 "\"x~y\"", "\"b*\"", "\"é\"",
                                 // patterns where the exact lookups take them
                                 "\"a*\"", "\"?\"", "\"*~*\"", "\"A?C\"", "\"*c\"", "\"É*\"", "\"1?\""};
    if (pick(4) == 0) return cell();
    return pool[pick(sizeof(pool) / sizeof(pool[0]))];
  }
  std::string cell() { return col() + std::to_string(1 + pick(rows_ + 2)); }
  // A one-column range of the sheet, sometimes shorter, longer or offset.
  std::string column_range(const std::string& column, std::uint32_t first, std::uint32_t last) {
    return column + std::to_string(first) + ":" + column + std::to_string(last);
  }
  std::uint32_t rows() const { return rows_; }
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  std::string col() { return std::string(1, static_cast<char>('A' + pick(4))); }

 private:
  std::mt19937 rng_;
  std::uint32_t rows_ = 1;
};

struct Formula {
  std::string text;       // read through the sheet
  std::string reference;  // the same question with plain lists
};

// One random call of a criteria or lookup function.
Formula random_formula(RandomSheet& g) {
  const std::uint32_t n = g.rows();
  const std::uint32_t first = 1 + g.pick(3);
  const std::uint32_t last = std::max(first + 2, n + g.pick(5)) - 2;
  // Ranges of one length, and now and then one of another length.
  const std::string r1 = g.column_range(g.col(), first, last);
  const std::string r2 = g.column_range(g.col(), first, g.pick(4) == 0 ? last + 2 : last);
  const std::string r3 = g.column_range(g.col(), first, g.pick(4) == 0 ? (last > first + 2 ? last - 2 : first) : last);
  const std::string box = "A" + std::to_string(first) + ":B" + std::to_string(last);
  const std::string c1 = g.criterion(), c2 = g.criterion(), k = g.key();
  const std::uint32_t variant = g.pick(6);
  // The call written twice: with its ranges, and with each range as LISTOF.
  auto both = [](auto build) {
    return Formula{build([](const std::string& r) { return r; }),
                   build([](const std::string& r) { return "LISTOF(" + r + ")"; })};
  };
  switch (g.pick(24)) {
    case 0: return both([&](auto R) { return "COUNTIF(" + R(r1) + "," + c1 + ")"; });
    case 1: return both([&](auto R) { return "COUNTIF(" + R(box) + "," + c1 + ")"; });
    case 2: return both([&](auto R) { return "SUMIF(" + R(r1) + "," + c1 + ")"; });
    case 3: return both([&](auto R) { return "SUMIF(" + R(r1) + "," + c1 + "," + R(r2) + ")"; });
    case 4: return both([&](auto R) { return "AVERAGEIF(" + R(r1) + "," + c1 + "," + R(r2) + ")"; });
    case 5: return both([&](auto R) { return "COUNTIFS(" + R(r1) + "," + c1 + "," + R(r2) + "," + c2 + ")"; });
    case 6:
      return both([&](auto R) {
        return "SUMIFS(" + R(r1) + "," + R(r2) + "," + c1 + "," + R(r3) + "," + c2 + ")";
      });
    case 7: return both([&](auto R) { return "AVERAGEIFS(" + R(r1) + "," + R(r2) + "," + c1 + ")"; });
    case 8:
      return both([&](auto R) {
        return std::string(variant % 2 ? "MAXIFS(" : "MINIFS(") + R(r1) + "," + R(r2) + "," + c1 + "," + R(r3) +
               "," + c2 + ")";
      });
    case 9: {
      static const char* types[] = {"0", "1", "-1"};
      const std::string type = types[variant % 3];
      const auto text = [&](const std::string& keys) { return "MATCH(" + k + "," + keys + "," + type + ")"; };
      if (type != "0") return Formula{text(r1), text("FILLED(" + r1 + ")")};
      return both([&](auto R) { return text(R(r1)); });
    }
    case 10: {
      static const char* modes[] = {"0", "-1", "1", "2"};
      const std::string mode = modes[g.pick(4)];
      const auto text = [&](const std::string& keys) {
        return "XMATCH(" + k + "," + keys + "," + mode + "," + (variant < 3 ? "1" : "-1") + ")";
      };
      if (mode == "-1" || mode == "1") return Formula{text(r1), text("FILLED(" + r1 + ")")};
      return both([&](auto R) { return text(R(r1)); });
    }
    case 11: {
      static const char* modes[] = {"0", "-1", "1", "2"};
      const std::string mode = modes[g.pick(4)];
      const auto text = [&](const std::string& keys, const std::string& values) {
        return "XLOOKUP(" + k + "," + keys + "," + values + ",\"none\"," + mode + "," + (variant < 3 ? "1" : "-1") +
               ")";
      };
      if (mode == "-1" || mode == "1") return Formula{text(r1, r2), text("FILLED(" + r1 + ")", "LISTOF(" + r2 + ")")};
      return both([&](auto R) { return text(R(r1), R(r2)); });
    }
    case 12: {
      const std::string plain = "LOOKUP(" + k + "," + r1 + (variant % 2 ? "," + r2 : std::string()) + ")";
      return Formula{plain, "LOOKUP(" + k + ",KEPT(" + r1 + "," + r1 + ")" +
                                (variant % 2 ? ",KEPT(" + r1 + "," + r2 + ")" : std::string()) + ")"};
    }
    case 13: {
      // An exact VLOOKUP is the XLOOKUP of its key column that takes
      // wildcards.
      const std::string keys = g.column_range("A", first, last), values = g.column_range("B", first, last);
      return Formula{"VLOOKUP(" + k + "," + box + ",2,FALSE)",
                     "XLOOKUP(" + k + ",LISTOF(" + keys + "),LISTOF(" + values + "),NA(),2)"};
    }
    case 14: {
      // So is an exact HLOOKUP of its key row.
      const std::string row = std::to_string(first);
      const std::string next = std::to_string(first + 1);
      return Formula{"HLOOKUP(" + k + ",A" + row + ":D" + next + ",2,FALSE)",
                     "XLOOKUP(" + k + ",LISTOF(A" + row + ":D" + row + "),LISTOF(A" + next + ":D" + next + "),NA(),2)"};
    }
    // The counts and statistics of lists.
    case 21: {
      // An approximate VLOOKUP or HLOOKUP: a binary search that passes over
      // blanks, through its key line's index or the sheet's stored cells.
      const std::string row = std::to_string(first);
      const std::string text = variant % 2 ? "VLOOKUP(" + k + "," + box + ",2)"
                                           : "HLOOKUP(" + k + ",A" + row + ":D" + std::to_string(last) + ",2,TRUE)";
      return Formula{text, text};
    }
    case 15: return both([&](auto R) { return "COUNT(" + R(box) + ")"; });
    case 16: return both([&](auto R) { return "COUNTA(" + R(r1) + "," + R(box) + ")"; });
    case 17: return both([&](auto R) { return "COUNTBLANK(" + R(r1) + ")"; });
    case 18: {
      static const char* ks[] = {"1", "2", "0", "3.5", "\"x\"", "100"};
      return both([&](auto R) { return std::string(variant % 2 ? "LARGE(" : "SMALL(") + R(r1) + "," + ks[variant] + ")"; });
    }
    case 19: return both([&](auto R) { return "PERCENTILE(" + R(r1) + "," + (variant % 2 ? "0.3" : "1") + ")"; });
    case 20: return both([&](auto R) { return std::string(variant % 2 ? "MEDIAN(" : "AVERAGE(") + R(r1) + "," + R(r2) + ")"; });
    // Windows on one range, alone and with another criterion.
    case 22: {
      const std::string lo = g.bound(true), hi = g.bound(false);
      return both([&](auto R) {
        return std::string(variant % 3 == 0 ? "SUMIFS(" : variant % 3 == 1 ? "AVERAGEIFS(" : "MAXIFS(") + R(r1) +
               "," + R(r2) + "," + lo + "," + R(r2) + "," + hi + (variant < 3 ? "" : "," + R(r3) + "," + c1) + ")";
      });
    }
    case 23: {
      const std::string lo = g.bound(true), hi = g.bound(false);
      return both([&](auto R) {
        return "COUNTIFS(" + R(r1) + "," + hi + "," + R(r1) + "," + lo + (variant < 3 ? "" : "," + R(r3) + "," + c2) + ")";
      });
    }
    default: return both([&](auto R) { return "SUMIF(" + R(box) + "," + c1 + ")"; });
  }
}

// Row r of a ledger of `categories` categories in A ("acct0", ...) and
// amounts in cents in B, spread by a multiplier prime to both.
void put_ledger_row(Sheet& sheet, std::uint32_t r, std::uint32_t categories) {
  sheet.put_value(r, 1, Value::str("acct" + std::to_string(r * 7919 % categories)));
  sheet.put_value(r, 2, Value::floating(static_cast<double>(100 + r * 7919 % 99900) / 100));
}

// A recalculation's cache three ways: lines indexed at once, the cache's
// own way, and in a small budget; a value stored reaches all three.
struct ThreeCaches {
  static constexpr unsigned kOwnNever = UINT32_MAX - 1;
  ThreeCaches(Sheet& on, std::size_t scant_budget)
      : sheet(on),
        at_once(on, kOwnNever, std::size_t{1} << 30, 0),
        usual(on),
        scant(on, kOwnNever, scant_budget, 0) {}
  void cell_changed(std::uint32_t r, std::uint32_t c) {
    for (RangeCache* cache : all) cache->cell_changed(r, c);
  }
  void store(std::uint32_t r, std::uint32_t c, Value v) {
    sheet.put_value(r, c, std::move(v));
    cell_changed(r, c);
  }
  Sheet& sheet;
  RangeCache at_once, usual, scant;
  RangeCache* all[3] = {&at_once, &usual, &scant};
  const char* how[3] = {"lines at once", "the cache's way", "in a small budget"};
};

// Each formula four ways against the plain reading: through the view of its
// ranges alone, with indexes built at the first read (one cache for the whole
// sheet, so an index serves many criteria and values ranges), with the
// cache's own threshold (the first reads scan, the later ones use indexes),
// and with a memory budget too small for every index and part.
TEST(RangePaths, RandomSheetsAgreeWithPlainLists) {
  const FunctionTable& plain = reference_functions();
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    RandomSheet g(seed);
    const Sheet sheet = g.make();
    RangeCache at_once(sheet, 0);
    RangeCache usual(sheet);
    // A budget that keeps some indexes and parts and refuses others.
    RangeCache scant(sheet, 0, 600 + 40 * (seed % 50));
    for (int k = 0; k < 60; ++k) {
      const Formula f = random_formula(g);
      const EvalResult want = eval_with(sheet, plain, f.reference);
      const EvalResult viewed = eval_with(sheet, worksheet_functions(), f.text);
      const EvalResult indexed = eval_with(sheet, worksheet_functions(), f.text, &at_once);
      const EvalResult later = eval_with(sheet, worksheet_functions(), f.text, &usual);
      const EvalResult budgeted = eval_with(sheet, worksheet_functions(), f.text, &scant);
      const EvalResult* got[] = {&viewed, &indexed, &later, &budgeted};
      const char* how[] = {"viewed", "indexed", "indexed later", "indexed in a small budget"};
      for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(same(*got[i], want)) << "seed " << seed << ": " << f.text << " (" << how[i] << ") gave "
                                         << describe(*got[i]) << ", the plain reading " << f.reference
                                         << " gave " << describe(want);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 400 * 60);
}

// A formula with each of `ranges` read as a plain list: LISTOF(range).
std::string as_lists(std::string text, std::initializer_list<const char*> ranges) {
  for (const char* r : ranges)
    for (std::size_t at = 0; (at = text.find(r, at)) != std::string::npos; at += 8 + std::strlen(r))
      text.replace(at, std::strlen(r), "LISTOF(" + std::string(r) + ")");
  return text;
}

// Many ranges of one column or row, each read once, read through the
// line's index: windows that start and end anywhere (running from the top,
// to the end and past the last stored value, overlapping, one cell,
// written with their corners reversed, wholly past the stored cells),
// against the plain reading. Columns of whole numbers let the orderings be
// counted and summed by window; others (fractions, -0, errors) make the
// sums be added in position order.
class WindowSheet {
 public:
  explicit WindowSheet(std::uint32_t seed) : rng_(seed), g_(seed) {}

  Sheet make() {
    Sheet sheet;
    rows_ = 2 + pick(150);
    const bool whole_numbers = pick(2) == 0;
    for (std::uint32_t c = 1; c <= 4; ++c) {
      const std::uint32_t density = 3 + pick(8);
      for (std::uint32_t r = 1; r <= rows_; ++r) {
        if (pick(10) >= density) continue;
        if (whole_numbers || pick(3) != 0) sheet.put_value(r, c, Value::integer(static_cast<std::int64_t>(pick(9)) - 2));
        else sheet.put_value(r, c, g_.value());
      }
    }
    // A row of values across the columns, read by row windows, and one of
    // numbers below it summed and compared beside them.
    for (std::uint32_t c = 1; c <= 30; ++c) {
      if (pick(4) != 0) sheet.put_value(rows_ + 3, c, pick(2) ? Value::integer(pick(6)) : g_.value());
      if (pick(5) != 0) sheet.put_value(rows_ + 4, c, whole_numbers ? Value::integer(pick(9)) : g_.value());
    }
    static const char* shared[] = {"\">=0\"", "\"<3\"", "\">1\"", "\"<=2\""};
    shared_ = shared[pick(4)];
    return sheet;
  }
  // An ordering many formulas of the sheet share beside their own criteria.
  const std::string& shared() const { return shared_; }
  // A window of a column: from a row to a row, sometimes reversed, past the
  // last stored row, or one cell.
  std::string window(const std::string& column, std::uint32_t& first, std::uint32_t& last) {
    switch (pick(5)) {
      case 0: first = 1, last = 1 + pick(rows_ + 4); break;        // running from the top
      case 1: first = 1 + pick(rows_), last = rows_; break;        // to the end
      case 2: first = 1 + pick(rows_ + 6), last = first; break;    // one cell, maybe past the values
      default: first = 1 + pick(rows_ + 4), last = first + pick(40); break;
    }
    const std::string a = column + std::to_string(first), b = column + std::to_string(last);
    return pick(4) == 0 ? b + ":" + a : a + ":" + b;
  }
  std::string column() { return std::string(1, static_cast<char>('A' + pick(4))); }
  std::string criterion() { return g_.criterion(); }
  std::string bound(bool lower) { return g_.bound(lower); }
  std::uint32_t rows() const { return rows_; }
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
  RandomSheet g_;
  std::uint32_t rows_ = 1;
  std::string shared_;
};

Formula random_window_formula(WindowSheet& g) {
  std::uint32_t first = 0, last = 0;
  const std::string r1 = g.window(g.column(), first, last);
  // Ranges of the same rows in other columns, and values shifted by a row.
  const std::string other = g.column();
  const std::string r2 = other + std::to_string(first) + ":" + other + std::to_string(last);
  const std::string shifted = other + std::to_string(first + 1) + ":" + other + std::to_string(last + 1);
  // The criteria range's own column a row further on.
  const std::string own = r1.substr(0, 1);
  const std::string next = own + std::to_string(first + 1) + ":" + own + std::to_string(last + 1);
  const std::string row = std::to_string(g.rows() + 3);
  const std::uint32_t c1 = 1 + g.pick(30), c2 = c1 + g.pick(12);
  const auto col = [](std::uint32_t c) { return std::string(1, static_cast<char>('A' + (c - 1) % 26)); };
  const std::string across = c2 <= 26 ? col(c1) + row + ":" + col(c2) + row : "A" + row + ":Z" + row;
  const std::string below_row = std::to_string(g.rows() + 4);
  const std::string beneath = c2 <= 26 ? col(c1) + below_row + ":" + col(c2) + below_row
                                       : "A" + below_row + ":Z" + below_row;
  const std::string c = g.criterion(), k = g.criterion(), lo = g.bound(true), hi = g.bound(false);
  const std::string extreme = g.pick(2) ? "MAXIFS(" : "MINIFS(";
  auto both = [](auto build) {
    return Formula{build([](const std::string& r) { return r; }),
                   build([](const std::string& r) { return "LISTOF(" + r + ")"; })};
  };
  switch (g.pick(19)) {
    case 0: return both([&](auto R) { return "COUNTIF(" + R(r1) + "," + c + ")"; });
    case 1: return both([&](auto R) { return "COUNTIF(" + R(across) + "," + c + ")"; });
    case 2: return both([&](auto R) { return "SUMIF(" + R(r1) + "," + c + "," + R(r2) + ")"; });
    case 3: return both([&](auto R) { return "SUMIF(" + R(r1) + "," + lo + "," + R(shifted) + ")"; });
    case 4: return both([&](auto R) { return "AVERAGEIF(" + R(r1) + "," + hi + ")"; });
    case 5: return both([&](auto R) { return "COUNTIFS(" + R(r1) + "," + c + "," + R(r2) + "," + k + ")"; });
    case 6: return both([&](auto R) { return "COUNTIFS(" + R(r1) + "," + lo + "," + R(r1) + "," + hi + ")"; });
    case 7:
      return both([&](auto R) {
        return "SUMIFS(" + R(r2) + "," + R(r1) + "," + lo + "," + R(r1) + "," + hi + ")";
      });
    case 8: return both([&](auto R) { return "SUMIFS(" + R(shifted) + "," + R(r1) + "," + c + "," + R(r2) + "," + hi + ")"; });
    case 9:
      return both([&](auto R) {
        return extreme + R(r2) + "," + R(r1) + "," + lo + "," + R(r2) + "," + k + ")";
      });
    case 10: return both([&](auto R) { return "AVERAGEIFS(" + R(r1) + "," + R(r2) + "," + c + ")"; });
    // An extreme over one criterion's set, sums beside a shifted range, an
    // equality beside an ordering, two windows of one line and a third.
    case 11: return both([&](auto R) { return extreme + R(r2) + "," + R(r1) + "," + c + ")"; });
    case 12: return both([&](auto R) { return "SUMIF(" + R(r1) + "," + c + "," + R(shifted) + ")"; });
    case 13:
      return both([&](auto R) { return "COUNTIFS(" + R(r1) + "," + c + "," + R(r2) + "," + g.shared() + ")"; });
    case 14:
      return both([&](auto R) {
        return "COUNTIFS(" + R(r1) + "," + lo + "," + R(next) + "," + hi + "," + R(r2) + "," + g.shared() + ")";
      });
    case 15: return both([&](auto R) { return "COUNTIFS(" + R(r1) + "," + lo + "," + R(r2) + "," + g.shared() + ")"; });
    // Along a row: sums and extremes of the row beneath.
    case 16: return both([&](auto R) { return "SUMIF(" + R(across) + "," + c + "," + R(beneath) + ")"; });
    case 17: return both([&](auto R) { return extreme + R(beneath) + "," + R(across) + "," + c + ")"; });
    default: return both([&](auto R) { return "SUMIF(" + R(across) + "," + lo + ")"; });
  }
}

TEST(RangePaths, WindowsOfOneLineAgreeWithPlainLists) {
  const FunctionTable& plain = reference_functions();
  // No range gets an index of its own: lines get theirs at the second
  // range read in them, or by the cache's own measure.
  constexpr unsigned kOwnNever = UINT32_MAX - 1;
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    WindowSheet g(seed);
    const Sheet sheet = g.make();
    RangeCache lines(sheet, kOwnNever, std::size_t{1} << 30, 0);
    RangeCache usual(sheet, kOwnNever, std::size_t{1} << 30);
    // A budget that keeps some lines' indexes and parts and refuses others.
    RangeCache scant(sheet, kOwnNever, 1500 + 200 * (seed % 40), 0);
    for (int k = 0; k < 80; ++k) {
      const Formula f = random_window_formula(g);
      const EvalResult want = eval_with(sheet, plain, f.reference);
      const EvalResult got[] = {eval_with(sheet, worksheet_functions(), f.text, &lines),
                                eval_with(sheet, worksheet_functions(), f.text, &usual),
                                eval_with(sheet, worksheet_functions(), f.text, &scant)};
      const char* how[] = {"by lines", "by lines the cache's way", "by lines in a small budget"};
      for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(same(got[i], want)) << "seed " << seed << ": " << f.text << " (" << how[i] << ") gave "
                                        << describe(got[i]) << ", the plain reading " << f.reference << " gave "
                                        << describe(want);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 300 * 80);
}

// Texts of one line ranked once: orderings on texts and patterns over
// windows of a column of texts sharing their beginnings, differing in case,
// holding wildcard characters, and some (long s, sharp s, dotless i, a
// ligature) whose upper-case forms begin with other letters than their
// own, among numbers, Booleans, errors and blanks. Values beside them add
// up exactly in some sheets and not in others. Values are stored into the
// line between the formulas, which the windows read next.
class TextLineSheet {
 public:
  explicit TextLineSheet(std::uint32_t seed) : rng_(seed) {}

  static constexpr const char* kTexts[] = {
      "t1",  "t10", "T10", "t100", "t1x", "T1X", "t1~x", "t2", "t20a", "ta",  "tA",  "t_",  "t[",   "t*",
      "t?1", "t~",  "tb",  "ſt1",  "ſx",  "st1", "ßa",   "SSa", "ssb",  "ﬁx",  "FIX", "ıx",  "Ix",   "é1",
      "É1",  "",    "abc", "ABC",  "a~b", "zz",  "1e3",  "TRUE", "x",   "t10000", "T1000x",
      // ending in "1" and not, alternately: "*1" matches many runs of them
      "a1",  "ab",  "b1",  "bb",   "c1",  "cb",  "d1",   "db",  "e1",   "eb"};

  Value value() {
    switch (pick(13)) {
      case 0: return Value::integer(static_cast<std::int64_t>(pick(5)));
      case 1: return pick(2) ? Value::boolean(pick(2) == 1) : Value::error(ErrorKind::NA);
      case 2: return Value::empty();
      // A zero byte, alike the end of a shorter text in its first bytes.
      case 3: return Value::str(std::string(pick(2) ? "t1\0x" : "T1\0", pick(2) ? 4 : 3));
      default: return Value::str(text());
    }
  }
  std::string text() { return kTexts[pick(sizeof(kTexts) / sizeof(kTexts[0]))]; }

  Sheet make() {
    Sheet sheet;
    rows_ = 2 + pick(200);
    exact_ = pick(2) == 0;
    for (std::uint32_t r = 1; r <= rows_; ++r) {
      if (pick(8) != 0) sheet.put_value(r, 1, value());
      if (pick(6) != 0) sheet.put_value(r, 2, number());
    }
    if (pick(4) == 0) sheet.put_value(1 + pick(rows_), 2, Value::error(ErrorKind::Value));
    return sheet;
  }
  // A number beside the texts: halves, which add up exactly in any order,
  // or tenths, which do not.
  Value number() {
    const auto k = static_cast<double>(pick(9)) - 3;
    return Value::floating(exact_ ? k + 0.5 : k / 10);
  }

  std::string criterion(std::uint32_t row) {
    static const char* patterns[] = {"t1*",  "T1?*", "t?0*", "*x",   "t*x",  "~**",  "t~**", "t~?*", "s*",
                                     "ST*",  "SS*",  "FI*",  "I*",   "É*",   "é?",   "t1?",  "<>t1*", "<>T?*",
                                     "<>*",  "*",    "?*",   "t1~x", "<>s*", "=t*",  "t1*x", "<>t*0", "t10*",
                                     "*1",   "<>*1", "?1"};
    static const char* orderings[] = {"<", "<=", ">", ">="};
    const std::string cell = "A" + std::to_string(row);
    switch (pick(6)) {
      case 0: return std::string("\"") + patterns[pick(sizeof(patterns) / sizeof(patterns[0]))] + "\"";
      case 1: return std::string("\"") + orderings[pick(4)] + text() + "\"";
      // Built from a cell of the line, as a formula per row writes it.
      case 2: return std::string("\"") + orderings[pick(4)] + "\"&" + cell;
      case 3: return "LEFT(" + cell + "," + std::to_string(pick(4)) + ")&\"*\"";
      case 4: return "\"<>\"&LEFT(" + cell + ",2)&\"?*\"";
      default: return cell;
    }
  }
  // A window of column A, as WindowSheet gives them.
  std::string window(std::uint32_t& first, std::uint32_t& last) {
    switch (pick(4)) {
      case 0: first = 1, last = 1 + pick(rows_ + 4); break;
      case 1: first = 1 + pick(rows_), last = rows_; break;
      default: first = 1 + pick(rows_ + 4), last = first + pick(60); break;
    }
    return "A" + std::to_string(first) + ":A" + std::to_string(last);
  }
  std::uint32_t rows() const { return rows_; }
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
  std::uint32_t rows_ = 2;
  bool exact_ = true;
};

Formula random_text_formula(TextLineSheet& g) {
  std::uint32_t first = 0, last = 0;
  const std::string a = g.window(first, last);
  const std::string b = "B" + std::to_string(first) + ":B" + std::to_string(last);
  const std::string row_of = std::to_string(first + g.pick(std::max<std::uint32_t>(1, last - first + 1)));
  const std::string c = g.criterion(static_cast<std::uint32_t>(std::stoul(row_of)));
  const std::string k = g.criterion(1 + g.pick(g.rows()));
  const std::string bound = g.text();
  auto both = [](auto build) {
    return Formula{build([](const std::string& r) { return r; }),
                   build([](const std::string& r) { return "LISTOF(" + r + ")"; })};
  };
  switch (g.pick(9)) {
    case 0:
    case 1: return both([&](auto R) { return "COUNTIF(" + R(a) + "," + c + ")"; });
    case 2: return both([&](auto R) { return "SUMIF(" + R(a) + "," + c + "," + R(b) + ")"; });
    case 3: return both([&](auto R) { return "AVERAGEIF(" + R(a) + "," + c + "," + R(b) + ")"; });
    case 4: return both([&](auto R) { return "COUNTIFS(" + R(a) + "," + c + "," + R(b) + ",\">0\")"; });
    // Two bounds on one range of texts, and another criterion.
    case 5:
      return both([&](auto R) {
        return "COUNTIFS(" + R(a) + ",\">=\"&A" + row_of + "," + R(a) + ",\"<\"&\"" + bound + "\")";
      });
    case 6: return both([&](auto R) { return "SUMIFS(" + R(b) + "," + R(a) + "," + c + "," + R(a) + "," + k + ")"; });
    case 7: return both([&](auto R) { return "MAXIFS(" + R(b) + "," + R(a) + "," + c + ")"; });
    default: return both([&](auto R) { return "SUMIF(" + R(a) + "," + c + ")"; });
  }
}

TEST(RangePaths, TextsOfOneLineAgreeWithPlainLists) {
  const FunctionTable& plain = reference_functions();
  constexpr unsigned kOwnNever = UINT32_MAX - 1;
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    TextLineSheet g(seed);
    Sheet sheet = g.make();
    RangeCache lines(sheet, kOwnNever, std::size_t{1} << 30, 0);
    RangeCache own(sheet, 0, std::size_t{1} << 30);
    // A budget that keeps some lines' indexes and parts and refuses others.
    RangeCache scant(sheet, kOwnNever, 2000 + 300 * (seed % 40), 0);
    RangeCache* caches[] = {&lines, &own, &scant};
    for (int k = 0; k < 80; ++k) {
      if (k % 20 == 19) {
        // A value stored into the line, or beside it.
        const std::uint32_t row = 1 + g.pick(g.rows() + 2), col = 1 + g.pick(2);
        sheet.put_value(row, col, col == 1 ? g.value() : g.number());
        for (RangeCache* cache : caches) cache->cell_changed(row, col);
      }
      const Formula f = random_text_formula(g);
      const EvalResult want = eval_with(sheet, plain, f.reference);
      const char* how[] = {"by lines", "by its own index", "by lines in a small budget"};
      for (int i = 0; i < 3; ++i) {
        const EvalResult got = eval_with(sheet, worksheet_functions(), f.text, caches[i]);
        ASSERT_TRUE(same(got, want)) << "seed " << seed << ": " << f.text << " (" << how[i] << ") gave "
                                     << describe(got) << ", the plain reading " << f.reference << " gave "
                                     << describe(want);
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 200 * 80);
}

// The parts a line's texts are read through (their two orders, their
// ranks and counters, what a pattern matches, the sums beside them) are
// made between interrupt points, for the criteria and for the patterns of
// the exact lookups: each formula is first evaluated under a
// host that stops it at one of the first few points it meets, then again.
// A build stopped part way keeps nothing, and the line answers as the line
// of a cache never stopped does, and as the cells do.
TEST(RangePaths, TextsStoppedWhileRankedStillAnswerRight) {
  Sheet sheet;
  constexpr std::uint32_t kRows = 12'000;
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    const std::uint32_t k = r * 7919 % kRows;
    sheet.put_value(r, 1, Value::str((k % 3 ? "t" : "T") + std::to_string(100000 + k)));
    sheet.put_value(r, 2, Value::floating(r % 7 + 0.5));
  }
  RangeCache stopped(sheet), never_stopped(sheet);
  // Windows of the column, and the whole column, whose patterns are tested
  // at their first ask.
  const char* kinds[] = {"COUNTIF($A$1:A{r},\"<\"&A{r})",
                         "SUMIF($A$1:A{r},\">=\"&A{r},$B$1:B{r})",
                         "COUNTIF($A$1:A{r},LEFT(A{r},4)&\"*\")",
                         "COUNTIF($A$1:A{r},\"<>t1?\"&MID(A{r},4,1)&\"*\")",
                         "SUMIF($A$1:A{r},\"*\"&RIGHT(A{r},1),$B$1:B{r})",
                         "COUNTIF($A$1:$A$12000,\"<>t1?\"&MID(A{r},5,1)&\"*\")",
                         "SUMIF($A$1:$A$12000,\"*\"&RIGHT(A{r},2),$B$1:$B$12000)",
                         // the exact lookups' patterns, found through the same index
                         "MATCH(LEFT(A{r},4)&\"*\",$A$1:$A$12000,0)",
                         "XMATCH(\"*\"&RIGHT(A{r},2),$A$1:$A$12000,2,-1)",
                         "VLOOKUP(\"t1?\"&MID(A{r},4,1)&\"*\",$A$1:$B$12000,2,FALSE)"};
  int stops = 0;
  for (std::uint32_t r = 1; r <= kRows; r += 3) {
    std::string text = kinds[r % std::size(kinds)];
    for (std::size_t at = 0; (at = text.find("{r}", at)) != std::string::npos;) text.replace(at, 3, std::to_string(r));
    ASSERT_NO_FATAL_FAILURE(
        answers_after_a_stop(sheet, text, stopped, never_stopped, 1 + static_cast<int>(r % 4), r % 1000 == 1, stops));
  }
  EXPECT_GT(stops, 100);
}

// A line's index answers from the values it was built over: a value stored
// into the line, within its values or past the last of them, drops it, and
// the windows read next see the new value; a value stored elsewhere leaves
// it.
TEST(RangePaths, ValuesStoredIntoALineReachItsWindows) {
  const FunctionTable& plain = reference_functions();
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 200; ++r) {
    sheet.put_value(r, 1, Value::integer(r % 9));
    sheet.put_value(r, 2, Value::integer(r % 4));
  }
  RangeCache cache(sheet, UINT32_MAX - 1, std::size_t{1} << 30, 0);
  const auto agree = [&](const std::string& text, const char* ranges_a, const char* ranges_b) {
    const EvalResult want = eval_with(sheet, plain, as_lists(text, {ranges_a, ranges_b}));
    const EvalResult got = eval_with(sheet, worksheet_functions(), text, &cache);
    EXPECT_TRUE(same(got, want)) << text << " gave " << describe(got) << ", plainly " << describe(want);
  };
  // Twice each: what lies beside a line is kept from its second ask.
  const auto windows = [&] {
    for (int twice = 0; twice < 2; ++twice) {
      agree("COUNTIF(A1:A50,\">3\")", "A1:A50", "B1:B50");
      agree("SUMIF(A20:A120,\"<5\",B20:B120)", "A20:A120", "B20:B120");
      agree("COUNTIF(A190:A260,\">0\")", "A190:A260", "B190:B260");
      agree("COUNTIF(A190:A260,\"\")", "A190:A260", "B190:B260");
      agree("SUMIFS(B1:B250,A1:A250,\">=2\",A1:A250,\"<7\")", "A1:A250", "B1:B250");
      agree("COUNTIFS(A5:A205,4,B5:B205,\"<2\")", "A5:A205", "B5:B205");
      // Equality sets summed, compared and counted beside them, a window
      // less one, two windows of one line.
      agree("SUMIF(A1:A150,4,B1:B150)", "A1:A150", "B1:B150");
      agree("SUMIF(A1:A250,\"<>4\",B1:B250)", "A1:A250", "B1:B250");
      agree("MAXIFS(B1:B150,A1:A150,5)", "B1:B150", "A1:A150");
      agree("COUNTIFS(A1:A150,3,B1:B150,\">=2\")", "A1:A150", "B1:B150");
      agree("COUNTIFS(A1:A150,\">3\",B1:B150,\"<3\",A2:A151,\"<6\")", "A1:A150", "A2:A151");
    }
  };
  windows();
  sheet.put_value(30, 1, Value::integer(8));  // within the values
  cache.cell_changed(30, 1);
  windows();
  sheet.put_value(240, 1, Value::integer(6));  // past the last of them
  cache.cell_changed(240, 1);
  windows();
  sheet.put_value(100, 2, Value::str("x"));  // a values line summed by window
  cache.cell_changed(100, 2);
  windows();
  sheet.put_value(7, 3, Value::integer(1));  // elsewhere
  cache.cell_changed(7, 3);
  windows();
}

// A line its own formulas fill, as a recalculation stores them: from the
// top, each formula reading ranges of its column above its row (from the
// top, the last few rows, beside another column), now and then one reaching
// past its row, and its result is stored before the next formula is read;
// or from the bottom, each reading the ranges below its row the same way.
// Each result is compared with the formula read cell by cell, through
// caches that make a line's index at once, the cache's own way, and in a
// budget too small for some of its parts. The sheet is run three times, as
// recalculations are: over empty columns, over the values of the run
// before (each formula finds stale values on the side still to compute),
// and after the values beside have changed; now and then a value is stored
// on the side computed already, where ranges have read.
TEST(RangePaths, ALineItsOwnFormulasFillAgreesWithTheCellByCellReading) {
  const FunctionTable& functions = worksheet_functions();
  int compared = 0;
  for (const bool up : {false, true})
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
      std::mt19937 rng(seed);
      const auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
      RandomSheet g(seed);
      Sheet sheet;
      const std::uint32_t rows = 100 + pick(250);
      const auto fill_beside = [&] {
        for (std::uint32_t r = 1; r <= rows; ++r) {
          if (pick(10) < 8) sheet.put_value(r, 1, g.value());
          sheet.put_value(r, 2, Value::integer(static_cast<std::int64_t>(pick(9)) - 2));
        }
      };
      fill_beside();
      // The rows computed before row r, in column L from the row `shift`
      // further along: above it (from the top), or below it.
      const auto done = [&](const std::string& L, std::uint32_t r, std::uint32_t shift = 0) {
        return up ? L + std::to_string(r + 1 + shift) + ":$" + L + "$" + std::to_string(rows + shift)
                  : "$" + L + "$" + std::to_string(1 + shift) + ":" + L + std::to_string(r - 1 + shift);
      };
      // The last 30 of them, and all of them and three rows past r.
      const auto last_few = [&](const std::string& L, std::uint32_t r) {
        return up ? L + std::to_string(r + 1) + ":" + L + std::to_string(std::min(rows, r + 30))
                  : L + std::to_string(r > 30 ? r - 30 : 1) + ":" + L + std::to_string(r - 1);
      };
      const auto past = [&](const std::string& L, std::uint32_t r) {
        return up ? L + std::to_string(r > 3 ? r - 3 : 1) + ":$" + L + "$" + std::to_string(rows)
                  : "$" + L + "$1:" + L + std::to_string(r + 3);
      };
      // Columns E to G, one kind of formula each, over the column's own
      // rows computed before (L is the column, r the row).
      const auto kind = [&](std::uint32_t k, const std::string& L, std::uint32_t r) -> std::string {
        const std::string n = std::to_string(r);
        const std::string mine = done(L, r), last = up ? L + std::to_string(r + 1) : L + std::to_string(r - 1);
        switch (k) {
          case 0: return "COUNTIF(" + mine + ",\"<\"&MOD(" + n + ",7))+MOD(" + n + ",5)";
          case 1: return "COUNTIF(" + mine + ",\">=\"&MOD(" + n + ",11))";
          case 2:
            return "IF(MOD(" + n + ",4)=0,\"t\"&MOD(" + n + ",3),COUNTIF(" + mine + ",\"t*\")+COUNTIF(" + mine +
                   ",MOD(" + n + ",6)))";
          case 3: return "SUMIF(" + mine + ",\">\"&MOD(" + n + ",9))/8";
          case 4: return "COUNTIFS(" + mine + ",\">\"&MOD(" + n + ",5)," + done("A", r) + "," + g.criterion() + ")";
          case 5:
            return "COUNTIF(" + last_few(L, r) + ",\"<>\"&MOD(" + n + ",3))+COUNTIF(" + last_few(L, r) + "," +
                   g.criterion() + ")";
          case 6: return "AVERAGEIF(" + mine + ",\"<\"&MOD(" + n + ",8)," + done("B", r) + ")";
          case 7: return "MAXIFS(" + mine + "," + mine + ",\"<\"&" + n + "/2)+COUNTIF(" + mine + "," + last + ")";
          case 8: {
            // Beside the next of these columns, filled by the same run.
            const std::string M(1, L == "G" ? 'E' : static_cast<char>(L[0] + 1));
            return "COUNTIFS(" + mine + ",\">\"&MOD(" + n + ",4)," + done(M, r) + ",\"<\"&MOD(" + n + ",6))";
          }
          case 9:  // the column beside itself, a row further along
            return "COUNTIFS(" + mine + ",\">\"&MOD(" + n + ",4)," + done(L, r, 1) + ",\"<\"&MOD(" + n +
                   ",6))+SUMIF(" + mine + ",\"<5\"," + done(L, r, 1) + ")";
          default:
            return "COUNTIF(" + mine + "," + g.criterion() + ")+COUNTIF(" + past(L, r) + ",\">2\")";
        }
      };
      const std::uint32_t kinds[] = {pick(11), pick(11), pick(11)};
      for (int run = 0; run < 3; ++run) {
        if (run == 2) fill_beside();
        // A recalculation's cache each run.
        ThreeCaches three(sheet, 3000 + 500 * (seed % 20));
        RangeCache* const* caches = three.all;
        const char* const* how = three.how;
        const auto store = [&three](std::uint32_t r, std::uint32_t c, Value v) { three.store(r, c, std::move(v)); };
        const std::uint32_t first = up ? rows : 1;
        for (std::uint32_t c = 5; c <= 7; ++c) store(first, c, Value::integer(1));
        for (std::uint32_t i = 2; i <= rows; ++i)
          for (std::uint32_t c = 5; c <= 7; ++c) {
            const std::uint32_t r = up ? rows + 1 - i : i;
            const std::string text = kind(kinds[c - 5], std::string(1, static_cast<char>('A' + c - 1)), r);
            const EvalResult want = eval_with(sheet, functions, text);
            for (int k = 0; k < 3; ++k) {
              const EvalResult got = eval_with(sheet, functions, text, caches[k]);
              ASSERT_TRUE(same(got, want)) << (up ? "up" : "down") << ", seed " << seed << ", run " << run
                                           << ", row " << r << ": " << text << " (" << how[k] << ") gave "
                                           << describe(got) << ", cell by cell " << describe(want);
            }
            ++compared;
            store(r, c, want ? formula_cell_value(*want) : Value::error(ErrorKind::Value));
            if (pick(60) == 0) store(up ? r + pick(rows + 1 - r) : 1 + pick(r), c, Value::integer(pick(5)));
          }
      }
    }
  EXPECT_GT(compared, 2 * 16 * 3 * 3 * 99);
}

// A running count of its own results: the line's index is kept as the
// results are stored past it, its tail indexed apart in parts merged as
// they grow, so an index is built every few dozen formulas, not every few
// (a line's index dropped at each value stored would be built some 1,500
// times here). A range read beside a criteria range counts toward its own
// line's index: the values summed beside "<>" get theirs.
TEST(RangePaths, ALineItsOwnFormulasFillKeepsItsIndex) {
  const FunctionTable& functions = worksheet_functions();
  Sheet sheet;
  constexpr std::uint32_t kRows = 6000;
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    sheet.put_value(r, 1, Value::integer(r * 7919 % 13));
    sheet.put_value(r, 2, Value::integer(r % 7));
  }
  for (int run = 0; run < 2; ++run) {
    RangeCache cache(sheet);
    sheet.put_value(1, 5, Value::integer(1));
    cache.cell_changed(1, 5);
    for (std::uint32_t r = 2; r <= kRows; ++r) {
      const std::string n = std::to_string(r);
      const std::string text = "COUNTIF($E$1:E" + std::to_string(r - 1) + ",\">\"&MOD(" + n + ",7))+1";
      const EvalResult got = eval_with(sheet, functions, text, &cache);
      if (r % 500 == 0) {
        const EvalResult want = eval_with(sheet, functions, text);
        ASSERT_TRUE(same(got, want)) << text << " gave " << describe(got) << ", cell by cell " << describe(want);
      }
      ASSERT_TRUE(got.has_value()) << text;
      sheet.put_value(r, 5, *got);
      cache.cell_changed(r, 5);
    }
    // The first run finds the column empty below each row, the second the
    // values of the first.
    EXPECT_LT(cache.builds(), kRows / 12) << "run " << run;
    EXPECT_NE(cache.line_index(RangeIndex::Line::Column, 5), nullptr) << "run " << run;
  }
  // Sums and extremes beside a criteria range from its first row agree
  // with the cells, and one running window answers them all.
  for (const char* form : {"SUMIF($A$1:A#,\"<>\"&A#,$B$1:B#)", "MAXIFS($B$1:B#,$A$1:A#,A#)"}) {
    RangeCache cache(sheet);
    for (std::uint32_t r = 1; r <= 400; ++r) {
      std::string text = form;
      for (std::size_t at; (at = text.find('#')) != std::string::npos;) text.replace(at, 1, std::to_string(r));
      const EvalResult got = eval_with(sheet, functions, text, &cache);
      const EvalResult want = eval_with(sheet, functions, text);
      ASSERT_TRUE(same(got, want)) << text << " gave " << describe(got) << ", cell by cell " << describe(want);
    }
    EXPECT_EQ(cache.running().builds(), 1u) << form;
  }
  // A values range asked for its own index first (for the total a
  // complement is taken from), then read as a window, counts toward its
  // line's index all the same.
  RangeCache cache(sheet);
  for (std::uint32_t r = 1; r <= 400; ++r) {
    const CellRange values{1, 2, r, 2};
    cache.index(values);
    cache.window(values);
  }
  EXPECT_NE(cache.line_index(RangeIndex::Line::Column, 2), nullptr);
}

// A question every formula asks with one end (a table's count, the other
// categories' total over the whole table) reads one rectangle again and
// again: the rectangle's index answers it, no running window reading every
// place is made, and the answers are the cells'. The same question asked
// with another end gets its window then.
TEST(RangePaths, AQuestionAskedWithOneEndIsLeftToItsRectanglesIndex) {
  const FunctionTable& functions = worksheet_functions();
  constexpr std::uint32_t kRows = 300;
  Sheet sheet;
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    if (r % 9 != 0)
      sheet.put_value(r, 1, r % 4 == 0 ? Value::integer(r % 5) : r % 7 == 0 ? Value::boolean(true)
                                                                            : Value::str("k" + std::to_string(r % 6)));
    sheet.put_value(r, 2, Value::floating(0.1 * (r % 13)));
  }
  const std::string end = std::to_string(kRows);
  const std::string forms[] = {
      "COUNTIF($A$1:$A$" + end + ",\"<>\")",
      "SUMIF($A$1:$A$" + end + ",\"<>\"&A#,$B$1:$B$" + end + ")",
      "SUMIF($A$1:$A$" + end + ",A#,$B$1:$B$" + end + ")",
      "MAXIFS($B$1:$B$" + end + ",$A$1:$A$" + end + ",\"<>\"&A#)",
  };
  for (const std::string& form : forms) {
    RangeCache cache(sheet);
    const auto ask = [&](std::uint32_t r, const std::string& text) {
      std::string f = text;
      for (std::size_t at; (at = f.find('#')) != std::string::npos;) f.replace(at, 1, std::to_string(r));
      const EvalResult got = eval_with(sheet, functions, f, &cache);
      const EvalResult want = eval_with(sheet, functions, f);
      ASSERT_TRUE(same(got, want)) << f << " gave " << describe(got) << ", cell by cell " << describe(want);
    };
    for (std::uint32_t r = 1; r <= kRows; ++r) ask(r, form);
    EXPECT_EQ(cache.running().builds(), 0u) << form;
    EXPECT_GT(cache.builds(), 0u) << form;
    std::string shorter = form;
    for (std::size_t at; (at = shorter.find("$" + end)) != std::string::npos;) shorter.replace(at, end.size() + 1, "$299");
    ask(5, shorter);
    EXPECT_EQ(cache.running().builds(), 1u) << shorter;
  }
}

// The same from the other end: a count of the results below each row,
// computed from the bottom (the line's index answers from the place after
// the last result stored, the places above it read from the sheet and
// indexed apart in parts as they are read), and the count of those above
// stored by a batch listed from the last row up, each reading places no
// result has reached yet (the head is cut at each result stored).
TEST(RangePaths, ALineFilledFromTheBottomKeepsItsIndex) {
  const FunctionTable& functions = worksheet_functions();
  constexpr std::uint32_t kRows = 6000;
  struct Fill {
    const char* name;
    std::uint32_t seeded;  // the row holding 1 before the others are stored
    std::function<std::string(std::uint32_t)> formula;
  };
  const Fill fills[] = {
      {"counted below", kRows,
       [](std::uint32_t r) {
         return "COUNTIF(E" + std::to_string(r + 1) + ":$E$" + std::to_string(kRows) + ",\">\"&MOD(" +
                std::to_string(r) + ",7))+1";
       }},
      {"counted above", 1,
       [](std::uint32_t r) {
         return "COUNTIF($E$1:E" + std::to_string(r - 1) + ",\">\"&MOD(" + std::to_string(r) + ",7))+1";
       }},
  };
  for (const Fill& fill : fills) {
    Sheet sheet;
    for (std::uint32_t r = 1; r <= kRows; ++r) sheet.put_value(r, 1, Value::integer(r % 7));
    for (int run = 0; run < 2; ++run) {
      RangeCache cache(sheet);
      sheet.put_value(fill.seeded, 5, Value::integer(1));
      cache.cell_changed(fill.seeded, 5);
      for (std::uint32_t r = kRows; r >= 1; --r) {
        if (r == fill.seeded) continue;
        const std::string text = fill.formula(r);
        const EvalResult got = eval_with(sheet, functions, text, &cache);
        if (r % 500 == 0) {
          const EvalResult want = eval_with(sheet, functions, text);
          ASSERT_TRUE(same(got, want)) << fill.name << ": " << text << " gave " << describe(got) << ", cell by cell "
                                       << describe(want);
        }
        ASSERT_TRUE(got.has_value()) << text;
        sheet.put_value(r, 5, *got);
        cache.cell_changed(r, 5);
      }
      // The first run finds the column empty, the second the values of the
      // first.
      EXPECT_LT(cache.builds(), kRows / 12) << fill.name << ", run " << run;
      EXPECT_NE(cache.line_index(RangeIndex::Line::Column, 5), nullptr) << fill.name << ", run " << run;
    }
  }
}

// The parts of a line its own formulas fill (from the top, or from the
// bottom), merged and folded into its head, are made between interrupt
// points: each formula is first evaluated under a host that stops it at
// one of the first few points it meets (in the reads of its ranges, or in
// a build), then again. A build stopped part way keeps nothing, and what
// the line's index holds still answers as the index of a cache never
// stopped does, and as the cells do.
TEST(RangePaths, ALineStoppedWhileItsPartsAreMadeStillAnswersRight) {
  const FunctionTable& functions = worksheet_functions();
  constexpr std::uint32_t kRows = 24'000;
  for (const bool from_bottom : {false, true}) {
    Sheet sheet;
    for (std::uint32_t r = 1; r <= kRows; ++r) sheet.put_value(r, 1, Value::integer(r % 11));
    for (int run = 0; run < 2; ++run) {
      RangeCache stopped(sheet), never_stopped(sheet);
      const auto store = [&](std::uint32_t r, const Value& v) {
        sheet.put_value(r, 5, v);
        stopped.cell_changed(r, 5);
        never_stopped.cell_changed(r, 5);
      };
      store(from_bottom ? kRows : 1, Value::integer(1));
      int stops = 0;
      for (std::uint32_t i = 2; i <= kRows; ++i) {
        const std::uint32_t r = from_bottom ? kRows + 1 - i : i;
        const std::string n = std::to_string(r);
        const std::string done = from_bottom ? "E" + std::to_string(r + 1) + ":$E$" + std::to_string(kRows)
                                             : "$E$1:E" + std::to_string(r - 1);
        const std::string text = "COUNTIF(" + done + ",\">\"&MOD(" + n + ",7))+COUNTIF(" + done + ",\"<\"&A" + n + ")";
        SCOPED_TRACE((from_bottom ? "from the bottom, run " : "from the top, run ") + std::to_string(run));
        ASSERT_NO_FATAL_FAILURE(answers_after_a_stop(sheet, text, stopped, never_stopped,
                                                     1 + static_cast<int>(r % 5), r % 2000 == 0, stops));
        const EvalResult got = eval_with(sheet, functions, text, &stopped);
        ASSERT_TRUE(got.has_value()) << text;
        store(r, *got);
      }
      EXPECT_GT(stops, 1000) << (from_bottom ? "from the bottom" : "from the top") << ", run " << run;
    }
  }
}

// Windows of one line at different offsets, each an ordering tested at the
// positions a more selective criterion chose: the line's index keeps the
// marks of one run, so each window must be tested by its own run, not by
// the marks the last one made.
TEST(RangePaths, WindowsOfOneLineAtOtherOffsetsKeepTheirOwnRuns) {
  const FunctionTable& plain = reference_functions();
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 2002; ++r) {
    sheet.put_value(r, 1, Value::integer((r * 37) % 100));
    sheet.put_value(r, 2, Value::integer(r % 7));
    sheet.put_value(r, 3, Value::str(r % 10 == 3 ? "x" : "y"));
  }
  RangeCache cache(sheet, UINT32_MAX - 1, std::size_t{1} << 30, 0);
  // Two ranges read in each of A and C: both lines get their index.
  for (const char* warm : {"COUNTIF(A1:A3,1)", "COUNTIF(A2:A4,1)", "COUNTIF(C1:C3,\"x\")", "COUNTIF(C2:C4,\"x\")"})
    (void)eval_with(sheet, worksheet_functions(), warm, &cache);
  struct Case {
    const char* text;
    std::initializer_list<const char*> ranges;
  };
  const Case cases[] = {
      {"COUNTIFS(A1:A2000,\">=50\",A2:A2001,\"<50\",C1:C2000,\"x\")", {"A1:A2000", "A2:A2001", "C1:C2000"}},
      {"SUMIFS(B1:B2000,A1:A2000,\">=50\",A2:A2001,\"<50\",C1:C2000,\"x\")",
       {"B1:B2000", "A1:A2000", "A2:A2001", "C1:C2000"}},
      // Three windows: two runs marked apart, one too long for marks.
      {"COUNTIFS(A1:A2000,\"<30\",A3:A2002,\">=70\",A2:A2001,\">=10\",C1:C2000,\"x\")",
       {"A1:A2000", "A3:A2002", "A2:A2001", "C1:C2000"}},
      {"MAXIFS(B1:B2000,C1:C2000,\"x\",A2:A2001,\">60\",A1:A2000,\"<=40\")",
       {"B1:B2000", "C1:C2000", "A2:A2001", "A1:A2000"}},
  };
  for (const Case& c : cases) {
    const EvalResult want = eval_with(sheet, plain, as_lists(c.text, c.ranges));
    const EvalResult got = eval_with(sheet, worksheet_functions(), c.text, &cache);
    EXPECT_TRUE(same(got, want)) << c.text << " gave " << describe(got) << ", plainly " << describe(want);
  }
}

// An approximate VLOOKUP or HLOOKUP passes over blanks through its key
// line's index as through the sheet's stored cells: cells stored empty,
// runs of rows stored for other cells, a formula without a value (read as
// 0), a key line all blank.
TEST(RangePaths, ApproximateTableLookupsReadTheBlanksTheIndexReads) {
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 2000; ++r) sheet.put_value(r, 3, Value::str("note"));  // every row stored
  for (std::uint32_t r = 10; r <= 1900; r += 90) {
    sheet.put_value(r, 1, Value::integer(r));
    sheet.put_value(r, 2, Value::integer(r * 2));
  }
  for (std::uint32_t r = 500; r < 520; ++r) sheet.put_value(r, 1, Value::empty());
  sheet.put(5, 1, Cell(Value(), "=Other!A1"));  // reads as 0
  sheet.put_value(5, 2, Value::str("zero"));
  for (std::uint32_t c = 4; c <= 3000; c += 97) {
    sheet.put_value(2001, c, Value::integer(c));
    sheet.put_value(2002, c, Value::integer(-static_cast<std::int64_t>(c)));
  }
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"VLOOKUP(0,A1:B2000,2)", "Str \"zero\""},  {"VLOOKUP(-1,A1:B2000,2)", "Error 1"},
      {"VLOOKUP(9,A1:B2000,2)", "Str \"zero\""},  {"VLOOKUP(10,A1:B2000,2)", "Integer 20"},
      {"VLOOKUP(515,A1:B2000,2)", "Integer 920"},  {"VLOOKUP(1000,A1:B2000,2)", "Integer 2000"},
      {"VLOOKUP(99999,A1:B2000,2)", "Integer 3800"}, {"VLOOKUP(5,A6:B9,2)", "Error 1"},
      {"VLOOKUP(5,A500:B519,1)", "Error 1"},       {"HLOOKUP(500,A2001:XFD2002,2)", "Integer -489"},
      {"HLOOKUP(3,A2001:XFD2002,2)", "Error 1"},   {"HLOOKUP(999999999,A2001:XFD2002,2)", "Integer -2914"}};
  RangeCache cache(sheet, 0);
  for (const Case& c : cases) {
    const EvalResult plain = eval_with(sheet, worksheet_functions(), c.text);
    const EvalResult indexed = eval_with(sheet, worksheet_functions(), c.text, &cache);
    EXPECT_EQ(describe(plain), c.want) << c.text;
    EXPECT_TRUE(same(indexed, plain)) << c.text << " gave " << describe(indexed) << ", plainly " << describe(plain);
  }
}

// Whole-number values let SUMIF and AVERAGEIF answer numeric comparisons from
// sums along the sorted keys; long columns with many duplicates exercise that
// path and the equality buckets at size.
TEST(RangePaths, LongColumnsOfWholeNumbers) {
  const FunctionTable& plain = reference_functions();
  std::mt19937 rng(7);
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 3000; ++r) {
    sheet.put_value(r, 1, Value::integer(static_cast<std::int64_t>(rng() % 50) - 10));
    if (r % 7 != 0) sheet.put_value(r, 2, Value::integer(static_cast<std::int64_t>(rng() % 1000) - 500));
    if (r % 11 == 0) sheet.put_value(r, 3, Value::str(r % 22 == 0 ? "x" : "X"));
    // Texts written as numbers among the numbers: a criterion typed as that
    // number selects them too.
    if (r % 13 == 0) sheet.put_value(r, 1, Value::str(r % 26 == 0 ? "7" : "3"));
  }
  sheet.put_value(2999, 2, Value::error(ErrorKind::DivZero));
  RangeCache cache(sheet, 0);
  const char* formulas[] = {"SUMIF(A1:A3000,\"<5\",B1:B3000)",   "SUMIF(A1:A3000,\">=5\",B1:B2998)",
                            "SUMIF(A1:A3000,\">-3\",B1:B3000)",  "AVERAGEIF(A1:A3000,\"<=0\",B1:B3000)",
                            "SUMIF(A1:A3000,\"<-100\",B1:B3000)", "COUNTIF(A1:A3000,\"<7\")",
                            "SUMIF(A1:A3000,7,B1:B3000)",          "COUNTIFS(A1:A3000,3,C1:C3000,\"x\")",
                            "SUMIFS(B1:B3000,A1:A3000,3,B1:B3000,\">0\")", "MATCH(39,A1:A3000,0)",
                            "SUMIF(A1:A3000,\">30\")",
                            "SUMIF(A1:A3000,\"7\",B1:B3000)",   "COUNTIF(A1:A3000,\"=3\")",
                            "COUNTIFS(A1:A3000,\"7\",C1:C3000,\"x\")", "SUMIF(A1:A3000,\"<>7\",B1:B3000)",
                            "SUMIFS(B1:B3000,A1:A3000,\"3\",B1:B3000,\">0\")"};
  for (const char* text : formulas) {
    std::string reference = as_lists(text, {"A1:A3000", "B1:B3000", "C1:C3000"});
    // A shorter sum range stands for the criteria range's shape from its
    // top-left cell.
    if (const auto at = reference.find("B1:B2998"); at != std::string::npos)
      reference.replace(at, 8, "LISTOF(B1:B3000)");
    const EvalResult want = eval_with(sheet, plain, reference);
    const EvalResult got = eval_with(sheet, worksheet_functions(), text, &cache);
    EXPECT_TRUE(same(got, want)) << text << " gave " << describe(got) << ", plainly " << describe(want);
  }
}

// Any number of bounds on one range narrow one run of its sorted numbers,
// beside criteria on other ranges that select fewer positions: each bound
// keeps its own say, whatever the order the criteria are written in.
TEST(RangePaths, BoundsOnOneRangeMeetOtherCriteria) {
  const FunctionTable& plain = reference_functions();
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 1000; ++r) {
    sheet.put_value(r, 1, Value::integer(r));
    sheet.put_value(r, 2, Value::integer(static_cast<std::int64_t>(r * 7 % 101) - 50));
    if (r % 3 == 0) sheet.put_value(r, 3, Value::str("x"));
  }
  const char* formulas[] = {
      "COUNTIFS(A1:A1000,\">=1\",A1:A1000,\"<=500\",A1:A1000,\">100\",C1:C1000,\"x\")",
      "COUNTIFS(A1:A1000,\"<=500\",C1:C1000,\"x\",A1:A1000,\">100\",A1:A1000,\">=1\")",
      "SUMIFS(B1:B1000,A1:A1000,\">=1\",A1:A1000,\"<=500\",A1:A1000,\">100\",C1:C1000,\"x\")",
      "MAXIFS(A1:A1000,A1:A1000,\"<900\",A1:A1000,\">100\",A1:A1000,\"<=500\",C1:C1000,\"x\")",
      "MINIFS(A1:A1000,C1:C1000,\"x\",A1:A1000,\">10\",A1:A1000,\"<990\",A1:A1000,\">=100\",A1:A1000,\"<600\")",
      "AVERAGEIFS(B1:B1000,A1:A1000,\">10\",A1:A1000,\"<990\",A1:A1000,\">=100\",A1:A1000,\"<600\",C1:C1000,\"x\")",
      "COUNTIFS(A1:A1000,\">1\",A1:A1000,\"<10\",A1:A1000,\">=5\")",
      "COUNTIFS(A1:A1000,\">600\",A1:A1000,\"<10\",A1:A1000,\">=5\",C1:C1000,\"x\")",
  };
  RangeCache cache(sheet, 0);
  for (const char* text : formulas) {
    const EvalResult want = eval_with(sheet, plain, as_lists(text, {"A1:A1000", "B1:B1000", "C1:C1000"}));
    const EvalResult got = eval_with(sheet, worksheet_functions(), text, &cache);
    EXPECT_TRUE(same(got, want)) << text << " gave " << describe(got) << ", plainly " << describe(want);
  }
}

// The indexes of one cache keep within its budget: an index that would pass
// it is not built (its questions are scanned), and one dropped gives its
// bytes back.
TEST(RangePaths, IndexesKeepWithinTheirBudget) {
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 1000; ++r) {
    sheet.put_value(r, 1, Value::integer(r));
    sheet.put_value(r, 2, Value::integer(r * 3));
  }
  // Room for one index of a thousand distinct numbers, not for two.
  RangeCache cache(sheet, 0, 60'000);
  const CellRange a{1, 1, 1000, 1}, b{1, 2, 1000, 2}, shorter_a{2, 1, 1000, 1};
  ASSERT_NE(cache.index(a), nullptr);
  EXPECT_EQ(cache.index(b), nullptr);
  EXPECT_EQ(eval_with(sheet, worksheet_functions(), "SUMIF(B1:B1000,\"<>3\")", &cache).value(),
            Value::integer(3 * 500500 - 3));
  cache.cell_changed(1, 1);  // drops the index of A1:A1000
  EXPECT_NE(cache.index(shorter_a), nullptr);
  EXPECT_EQ(cache.index(b), nullptr);  // refused for the rest of the recalculation
}

// A line's sums by window are made for a values line and shift asked for
// again: sum ranges of one cell, sized at each formula's own row, each
// asked once, neither walk the line's numbers for one answer nor take the
// budget from a shift many formulas share.
TEST(RangePaths, WindowSumsAskedOnceLeaveTheBudgetToThoseAskedAgain) {
  const FunctionTable& plain = reference_functions();
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 1000; ++r) {
    sheet.put_value(r, 1, Value::integer(r * 7 % 1000));
    sheet.put_value(r, 2, Value::integer(r % 5));
  }
  // Room for the line's index and two of its sums by window.
  RangeCache cache(sheet, UINT32_MAX - 1, 400'000, 0);
  for (std::uint32_t r = 300; r <= 500; ++r) {
    const std::string n = std::to_string(r);
    const std::string text = "SUMIF(A1:A" + n + ",\">500\",B" + n + ")";
    const std::string values = "B" + n + ":B" + std::to_string(2 * r - 1);
    const EvalResult want = eval_with(sheet, plain, "SUMIF(LISTOF(A1:A" + n + "),\">500\",LISTOF(" + values + "))");
    const EvalResult got = eval_with(sheet, worksheet_functions(), text, &cache);
    ASSERT_TRUE(same(got, want)) << text << " gave " << describe(got) << ", plainly " << describe(want);
  }
  const auto window = cache.window(CellRange{1, 1, 400, 1});
  ASSERT_TRUE(window && window->index->line() == RangeIndex::Line::Column);
  EXPECT_EQ(window->index->window_sums(2, 0), nullptr);  // its first ask
  EXPECT_NE(window->index->window_sums(2, 0), nullptr);
}

// Past the budget, a line's sums by window keep fewer levels of its
// counter and walk the numbers the rest would tell apart: the answers stay
// those of the plain reading, from sums along every level, along a few,
// and along none the window's numbers are walked.
TEST(RangePaths, WindowSumsPastTheBudgetKeepFewerLevels) {
  const FunctionTable& plain = reference_functions();
  Sheet sheet;
  for (std::uint32_t r = 1; r <= 3000; ++r) {
    sheet.put_value(r, 1, Value::integer((r * 7919) % 3001));
    if (r % 11 != 0) sheet.put_value(r, 2, Value::floating(r % 7 + 0.5));
  }
  // The line's index and its parts take about 200 kB; full sums another
  // 18 kB per level of its twelve.
  bool coarser = false;
  for (const std::size_t budget : {std::size_t{1} << 30, std::size_t{380'000}, std::size_t{330'000},
                                   std::size_t{280'000}, std::size_t{230'000}}) {
    RangeCache cache(sheet, UINT32_MAX - 1, budget, 0);
    for (std::uint32_t r = 1000; r <= 3000; r += 37) {
      const std::string n = std::to_string(r), x = std::to_string((r * 13) % 3001);
      for (const std::string& text : {"SUMIF(A1:A" + n + ",\">\"&" + x + ",B1:B" + n + ")",
                                      "AVERAGEIF(A1:A" + n + ",\"<=\"&" + x + ",B1:B" + n + ")",
                                      "SUMIFS(B1:B" + n + ",A1:A" + n + ",\">=\"&" + x + ",A1:A" + n +
                                          ",\"<\"&(" + x + "+700))"}) {
        const EvalResult want = eval_with(sheet, plain, as_lists(text, {("A1:A" + n).c_str(), ("B1:B" + n).c_str()}));
        const EvalResult got = eval_with(sheet, worksheet_functions(), text, &cache);
        ASSERT_TRUE(same(got, want)) << budget << ": " << text << " gave " << describe(got) << ", plainly "
                                     << describe(want);
      }
    }
    const auto window = cache.window(CellRange{1, 1, 3000, 1});
    ASSERT_TRUE(window && window->index->line() == RangeIndex::Line::Column) << budget;
    const WindowSums* sums = window->index->window_sums(2, 0);
    const unsigned levels = window->index->number_order()->places.levels();
    if (budget > 1'000'000) {
      ASSERT_NE(sums, nullptr);
      EXPECT_EQ(sums->weights.sum.size(), levels);
      EXPECT_TRUE(sums->by_place.empty());
    } else if (sums != nullptr && sums->weights.sum.size() < levels) {
      EXPECT_EQ(sums->by_place.size(), 3000u);  // one per number of A
      coarser = true;
    }
  }
  EXPECT_TRUE(coarser);
}

// What lies beside an equality set cut to a window is summed, counted and
// compared from prefixes along the set's list: an error beside a selected
// position is the answer, one beside a position left out is not; a window
// less a set reaches past the criteria column's last value; numbers that
// do not add up exactly in any order, a -0 and NaN-free extremes fall back
// to the walk, each answering as the plain reading does.
TEST(RangePaths, EqualitySetsReadBesideTheirLine) {
  const FunctionTable& plain = reference_functions();
  struct Case {
    const char* name;
    std::function<Value(std::uint32_t)> values;  // column B by row
  };
  const Case cases[] = {
      {"whole numbers", [](std::uint32_t r) { return Value::integer(r % 9); }},
      {"halves and blanks", [](std::uint32_t r) { return r % 5 == 0 ? Value::empty() : Value::floating(r % 7 + 0.5); }},
      {"tenths", [](std::uint32_t r) { return Value::floating((r % 10) / 10.0); }},
      {"a -0", [](std::uint32_t r) { return r == 77 ? Value::floating(-0.0) : Value::integer(r % 4); }},
      {"errors", [](std::uint32_t r) {
         return r % 97 == 0 ? Value::error(ErrorKind::NA) : r % 3 == 0 ? Value::str("x") : Value::integer(r % 6);
       }},
      {"Dates", [](std::uint32_t r) { return Value::date(static_cast<std::int64_t>(r % 13)); }},
  };
  for (const Case& c : cases) {
    Sheet sheet;
    for (std::uint32_t r = 1; r <= 400; ++r) {
      // Numbers, texts that read as them, texts and Booleans in A; B past
      // A's last value too.
      if (r <= 380) {
        if (r % 4 == 0) sheet.put_value(r, 1, Value::str(r % 8 == 0 ? "k" : "3"));
        else if (r % 9 == 0) sheet.put_value(r, 1, Value::boolean(r % 2 == 0));
        else sheet.put_value(r, 1, Value::integer(r % 6));
      }
      const Value v = c.values(r);
      if (!v.is_empty()) sheet.put_value(r, 2, v);
    }
    RangeCache cache(sheet, UINT32_MAX - 1, std::size_t{1} << 30, 0);
    for (std::uint32_t r = 20; r <= 400; r += 19) {
      const std::string n = std::to_string(r), a = "A1:A" + n, b = "B1:B" + n;
      const std::string texts[] = {"SUMIF(" + a + ",3," + b + ")",
                                   "SUMIF(" + a + ",\"k\"," + b + ")",
                                   "AVERAGEIF(" + a + ",TRUE," + b + ")",
                                   "SUMIF(" + a + ",\"<>3\"," + b + ")",
                                   "SUMIF(" + a + ",\"<>k\"," + b + ")",
                                   "AVERAGEIF(" + a + ",\"<>\"&(" + n + "-" + n + "+2)," + b + ")",
                                   "MAXIFS(" + b + "," + a + ",2)",
                                   "MINIFS(" + b + "," + a + ",\"k\")",
                                   "MAXIFS(" + b + "," + a + ",3)",
                                   "COUNTIFS(" + a + ",5," + b + ",\">=3\")",
                                   "COUNTIFS(" + a + ",\"<>5\"," + b + ",\">=3\")"};
      for (const std::string& text : texts) {
        const EvalResult want = eval_with(sheet, plain, as_lists(text, {a.c_str(), b.c_str()}));
        const EvalResult got = eval_with(sheet, worksheet_functions(), text, &cache);
        ASSERT_TRUE(same(got, want)) << c.name << ": " << text << " gave " << describe(got) << ", plainly "
                                     << describe(want);
      }
    }
  }
}

// Running totals of a ledger whose amounts do not add up exactly in any
// order (cents, tenths, large and small magnitudes mixed, -0), with errors,
// texts, Booleans, Dates and blanks among them, by category from the top:
// the running windows' sums along each category's set, and those of the
// line less each set carried on, give the scan's bits, -0 of an empty or
// all -0 selection included. Lines of 1 to 40 categories, windows that
// do not start at the top, values a row further along and
// the criteria line as its own values; values stored into both columns
// between formulas. Each formula through caches that index lines at once,
// the cache's own way, and in a small budget.
TEST(RangePaths, RunningSumsOfInexactValuesAreTheScansBits) {
  const FunctionTable& plain = reference_functions();
  const std::uint32_t categories[] = {1, 3, 10, 16, 17, 40};
  const double amounts[] = {0.1, 0.7, 12.34, 99.99, 1e16, -1e16, 1e-3, 3.0000000000000004, -7.25, -0.0, -0.0, 0.0};
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
    const std::uint32_t sets = categories[seed % 6];
    const std::uint32_t rows = 150 + pick(150);
    // A category: mostly a text (two spellings of one, as criteria fold
    // them), some numbers (0 and -0 alike), a Boolean.
    const auto category = [&]() -> Value {
      const std::uint32_t k = pick(sets);
      if (k % 7 == 3) return Value::integer(k);
      if (k % 7 == 5) return k < 10 ? Value::floating(-0.0) : Value::floating(k + 0.5);
      if (k == 6) return Value::boolean(true);
      return Value::str((pick(4) == 0 ? "ACCT" : "acct") + std::to_string(k));
    };
    // Some ledgers hold little but -0: a sum of nothing else keeps its sign.
    const bool zeros = seed % 4 == 0;
    const auto amount = [&]() -> Value {
      if (zeros && pick(8) != 0) return pick(6) ? Value::floating(-0.0) : Value::str("x");
      switch (pick(24)) {
        case 0: return Value::error(pick(2) ? ErrorKind::NA : ErrorKind::DivZero);
        case 1: return Value::str("12.5");
        case 2: return Value::boolean(true);
        case 3: return Value::empty();
        case 4: return Value::date(45306);
        case 5:
        case 6:
        case 7: return Value::floating(amounts[pick(sizeof(amounts) / sizeof(amounts[0]))]);
        case 8:
        case 9: return Value::floating(0.1 * pick(50));
        default: return Value::floating(static_cast<double>(100 + pick(99900)) / 100);
      }
    };
    Sheet sheet;
    for (std::uint32_t r = 1; r <= rows + 1; ++r) {
      if (r <= rows && pick(12) != 0) sheet.put_value(r, 1, category());
      const Value v = amount();
      if (!v.is_empty()) sheet.put_value(r, 2, v);
    }
    ThreeCaches three(sheet, 4000 + 1000 * (seed % 8));
    RangeCache* const* caches = three.all;
    const char* const* how = three.how;
    for (std::uint32_t r = 1; r <= rows; ++r) {
      const std::string n = std::to_string(r), a = "$A$1:A" + n, b = "$B$1:B" + n, key = "A" + n;
      const std::string top = std::to_string(1 + pick(r)), next = "$B$2:B" + std::to_string(r + 1);
      const auto both = [](auto build) {
        return Formula{build([](const std::string& x) { return x; }),
                       build([](const std::string& x) { return "LISTOF(" + x + ")"; })};
      };
      const Formula formulas[] = {
          both([&](auto R) { return "SUMIF(" + R(a) + "," + key + "," + R(b) + ")"; }),
          both([&](auto R) { return "SUMIF(" + R(a) + ",\"<>\"&" + key + "," + R(b) + ")"; }),
          both([&](auto R) { return "AVERAGEIF(" + R(a) + "," + key + "," + R(b) + ")"; }),
          both([&](auto R) { return "SUMIFS(" + R(b) + "," + R(a) + "," + key + ")"; }),
          both([&](auto R) { return "AVERAGEIFS(" + R(b) + "," + R(a) + ",\"<>\"&" + key + ")"; }),
          both([&](auto R) { return "SUMIF(" + R("A" + top + ":A" + n) + "," + key + "," + R("B" + top + ":B" + n) + ")"; }),
          both([&](auto R) { return "SUMIF(" + R("A" + top + ":A" + n) + ",\"<>\"&" + key + "," + R("B" + top + ":B" + n) + ")"; }),
          both([&](auto R) { return "SUMIF(" + R(a) + ",\"<>\"&" + key + "," + R(next) + ")"; }),
          both([&](auto R) { return "AVERAGEIF(" + R(a) + "," + key + "," + R(next) + ")"; }),
          both([&](auto R) { return "SUMIF(" + R(a) + "," + key + ")"; }),
      };
      for (const Formula& f : formulas) {
        const EvalResult want = eval_with(sheet, plain, f.reference);
        for (int k = 0; k < 3; ++k) {
          const EvalResult got = eval_with(sheet, worksheet_functions(), f.text, caches[k]);
          ASSERT_TRUE(same(got, want)) << "seed " << seed << " (" << sets << " categories): " << f.text << " ("
                                       << how[k] << ") gave " << describe(got) << ", the plain reading "
                                       << describe(want);
        }
        ++compared;
      }
      // Now and then an amount or a category edited where windows read.
      if (pick(25) == 0) {
        const std::uint32_t row = 1 + pick(rows + 1), col = 1 + pick(2);
        sheet.put_value(row, col, col == 1 ? category() : amount());
        three.cell_changed(row, col);
      }
    }
  }
  EXPECT_GT(compared, 12 * 150 * 10);
}

// Ledgers read by windows from a fixed first row, their lines computed as
// the windows read them: each row's category from the running total above
// it, its amount (and second category) stored just before the row's
// formulas, as a recalculation stores what it computes. Running totals,
// the other categories' sum and smallest, balances by two criteria, a
// window from a later first row, a count beside a shared filter, a count
// of number codes some written as texts, over 1 to 40 categories, each
// formula through caches that index lines at once, the cache's own way and
// in a small budget, bit for bit as the plain reading; now and then a
// value edited where windows have read, or, in some ledgers, the formulas
// asked again from the bottom up, which the sets left out of a "<>" have
// been carried past.
TEST(RangePaths, RunningWindowsReadLinesAsTheyAreComputed) {
  const std::uint32_t categories[] = {1, 3, 16, 17, 40};
  int compared = 0;
  std::uint64_t windows = 0;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
    const std::uint32_t sets = categories[seed % 5];
    const std::uint32_t rows = 120 + pick(120);
    const bool codes = seed % 3 == 0;  // number codes in A, some written as texts
    Sheet sheet;
    ThreeCaches three(sheet, 6000 + 1500 * (seed % 4));
    RangeCache* const* caches = three.all;
    const char* const* how = three.how;
    const auto store = [&three](std::uint32_t r, std::uint32_t c, Value v) { three.store(r, c, std::move(v)); };
    // A category: from the running total above (its cents), or a code.
    const auto category = [&](std::uint32_t r) -> Value {
      if (codes) {
        const auto k = static_cast<std::int64_t>(100 + pick(sets));
        return pick(10) == 0 ? Value::str(std::to_string(k)) : Value::integer(k);
      }
      const Value& above = sheet.value_ref(r > 1 ? r - 1 : 1, 5);
      const std::uint64_t cents = above.is_number() ? static_cast<std::uint64_t>(std::fabs(above.as_number()) * 100) : r;
      if (pick(15) == 0) return pick(2) ? Value::empty() : Value::boolean(true);
      return Value::str((pick(4) == 0 ? "ACCT" : "acct") + std::to_string(cents % sets));
    };
    // Amounts in cents, or, in some ledgers, quarters without -0, whose
    // sums and extremes the rest of a "<>" takes from the whole less a part.
    const bool quarters = seed % 4 == 1;
    const auto amount = [&]() -> Value {
      switch (pick(30)) {
        case 0: return Value::error(pick(2) ? ErrorKind::NA : ErrorKind::DivZero);
        case 1: return Value::str("12.5");
        case 2: return Value::empty();
        case 3: return quarters ? Value::integer(pick(9)) : Value::floating(-0.0);
        case 4: return Value::date(45306);
        default:
          return Value::floating(quarters ? pick(4000) / 4.0 : static_cast<double>(100 + pick(99900)) / 100);
      }
    };
    const std::uint32_t later = 1 + pick(20);  // the first row of the later windows
    std::vector<std::string> texts;
    const auto formulas = [&](std::uint32_t r) {
      const std::string n = std::to_string(r), key = "A" + n;
      const auto col = [&](char c, std::uint32_t from) {
        return "$" + std::string(1, c) + "$" + std::to_string(from) + ":" + std::string(1, c) + n;
      };
      const std::string a = col('A', 1), b = col('B', 1), d = col('D', 1);
      texts = {"SUMIF(" + a + "," + key + "," + b + ")",
               "SUMIF(" + a + ",\"<>\"&" + key + "," + b + ")",
               "MINIFS(" + b + "," + a + ",\"<>\"&" + key + ")",
               "MAXIFS(" + b + "," + a + ",\"<>\"&" + key + "," + d + ",D" + n + ")",
               "MAXIFS(" + b + "," + a + "," + key + "," + d + ",D" + n + ")",
               "SUMIFS(" + b + "," + a + "," + key + "," + d + ",D" + n + ")",
               "AVERAGEIFS(" + b + "," + a + ",\"<>\"&" + key + "," + d + ",D" + n + ")",
               "COUNTIFS(" + a + "," + key + "," + b + ",\">=3\")",
               "COUNTIF(" + a + ",\"<>\"&" + key + ")",
               "SUMIFS(" + b + "," + a + "," + key + "," + d + ",\"x*\")"};
      if (r >= later)
        texts.push_back("SUMIFS(" + col('B', later) + "," + col('A', later) + "," + key + ")");
    };
    const auto check = [&](std::uint32_t r, bool store_results) {
      formulas(r);
      for (std::size_t f = 0; f < texts.size(); ++f) {
        const std::string& text = texts[f];
        const EvalResult want = eval_with(sheet, worksheet_functions(), text);
        for (int k = 0; k < 3; ++k) {
          const EvalResult got = eval_with(sheet, worksheet_functions(), text, caches[k]);
          ASSERT_TRUE(same(got, want)) << "seed " << seed << " (" << sets << " categories), row " << r << ": "
                                       << text << " (" << how[k] << ") gave " << describe(got)
                                       << ", cell by cell " << describe(want);
        }
        ++compared;
        // The first formula's results are the totals the categories are
        // computed from.
        if (store_results && f == 0)
          store(r, 5, want ? formula_cell_value(*want) : Value::error(ErrorKind::Value));
      }
    };
    for (std::uint32_t r = 1; r <= rows; ++r) {
      store(r, 2, amount());
      store(r, 4, Value::str(pick(3) == 0 ? "x" + std::to_string(pick(3)) : "y"));
      store(r, 1, category(r));
      // A value stored ahead of every window, which none has read yet.
      if (pick(10) == 0) store(r + 1 + pick(5), 2, amount());
      ASSERT_NO_FATAL_FAILURE(check(r, true));
      // Now and then an amount or a category edited where windows read.
      if (pick(40) == 0) store(1 + pick(r), 1 + pick(2), pick(2) ? amount() : category(r));
    }
    if (seed % 2 == 0) {
      for (std::uint32_t r = rows; r >= 1;) {
        ASSERT_NO_FATAL_FAILURE(check(r, false));
        const std::uint32_t step = 1 + pick(9);
        r = r > step ? r - step : 0;
      }
    }
    for (RangeCache* cache : three.all) windows += cache->running().builds();
  }
  EXPECT_GT(compared, 10 * 120 * 9);
  // The windows served: a few per question and ledger, not one per formula.
  EXPECT_GT(windows, 10u * 9);
  EXPECT_LT(windows, 10u * 3 * 10 * 8);
}

// Windows that would each serve a few asks are left to the line's index:
// the block below each row summed by its row's formulas (each window from
// the row's own first place) and a bound a few rows share ("<"&C9 over
// dates of one to five rows) make a few running windows of each shape, not
// one per block or date (thousands here), while a running total asked
// beside them keeps its one window. Every answer is the cells'.
TEST(RangePaths, WindowsServingAFewAsksEachAreLeftToTheIndex) {
  constexpr std::uint32_t kRows = 3000;
  Sheet sheet;
  std::uint32_t date = 45000;
  for (std::uint32_t r = 1, left = 0; r <= kRows + 50; ++r) {
    put_ledger_row(sheet, r, 10);
    if (left == 0) {
      left = 1 + r % 5;
      ++date;
    }
    --left;
    sheet.put_value(r, 3, Value::integer(date));
  }
  RangeCache with_total(sheet), without(sheet);
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r), a = "$A$1:A" + n, b = "$B$1:B" + n, c = "$C$1:C" + n;
    const std::string block = "$A$" + n + ":$A$" + std::to_string(r + 49);
    const std::string block_sums = "$B$" + n + ":$B$" + std::to_string(r + 49);
    // Of a shape of its own: a window of the blocks' shape that pays lets a
    // few more of that shape be made.
    const std::string running_total = "SUMIF(" + a + ",A" + n + ",$C$1:C" + n + ")";
    for (const std::string& text :
         {"COUNTIF(" + block + ",A" + n + ")", "COUNTIF(" + block + ",\"acct3\")", "COUNTIF(" + block + ",\"<>acct5\")",
          "SUMIF(" + block + ",A" + n + "," + block_sums + ")", "SUMIF(" + block + ",\"acct1\"," + block_sums + ")",
          "SUMIFS(" + b + "," + a + ",A" + n + "," + c + ",\"<\"&C" + n + ")",
          "COUNTIFS(" + a + ",A" + n + "," + c + ",\"<\"&C" + n + ")",
          "MAXIFS(" + b + "," + a + ",A" + n + "," + c + ",\"<=\"&C" + n + ")", running_total}) {
      const EvalResult got = eval_with(sheet, worksheet_functions(), text, &with_total);
      if (text != running_total) (void)eval_with(sheet, worksheet_functions(), text, &without);
      if (r % 97 != 0 && r < kRows - 2) continue;
      const EvalResult want = eval_with(sheet, worksheet_functions(), text);
      ASSERT_TRUE(same(got, want)) << text << " gave " << describe(got) << ", cell by cell " << describe(want);
    }
  }
  // Five shapes of window (two blocks, three under a bound), a few each.
  EXPECT_LE(without.running().builds(), 5u * 4);
  EXPECT_EQ(with_total.running().builds(), without.running().builds() + 1);
}

// Windows asked in any order and by many questions per line: after a
// question's first ask every ask is answered by its window (none falls
// back to reading the cells), from the last row up and shuffled as in row
// order, and twenty-four questions asked in turn row after row as one; in a
// budget that leaves the sets left out no room for their entries, asks in
// row order still are. Each answer has the bits of a walk in row order.
TEST(RangePaths, RunningWindowsAnswerInAnyOrderAndForManyQuestions) {
  constexpr std::uint32_t kRows = 1500, kAmounts = 24, kCategories = 10;
  Sheet sheet;
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    put_ledger_row(sheet, r, kCategories);
    for (std::uint32_t c = 0; c < kAmounts; ++c)
      sheet.put_value(r, 3 + c, Value::floating(static_cast<double>((r * 31 + c * 17) % 9973) / 100));
  }
  using Kept = RunningWindows::Kept;
  using Role = RunningWindows::Test::Role;
  // A walk of rows 1..r: the sum from -0 (or the smallest) of column `col`
  // where A is (or is not) row r's category.
  const auto walk = [&](std::uint32_t r, std::uint32_t col, bool other, Kept kept) {
    RunningWindows::Answer a;
    for (std::uint32_t q = 1; q <= r; ++q) {
      if ((sheet.value_ref(q, 1).as_str() == sheet.value_ref(r, 1).as_str()) == other) continue;
      const double x = sheet.value_ref(q, col).as_number();
      ++a.selected;
      ++a.numbers;
      a.sum += x;
      if (std::isnan(a.smallest) || x < a.smallest) a.smallest = x;
    }
    return kept == Kept::Totals ? a.sum : a.smallest;
  };
  // Asks row r's question of `windows`: its answer (NaN for none) and the
  // walk's.
  const auto ask = [&](RunningWindows& windows, std::uint32_t r, std::uint32_t col, bool other, Kept kept) {
    RunningWindows::Test t;
    t.line = {false, 1, 0};
    t.role = other ? Role::NotEqual : Role::Equal;
    t.key.kind = EqualityKey::Kind::Text;
    t.key.text = sheet.value_ref(r, 1).as_str();
    const RunningWindows::Test tests[] = {t};
    const auto got = windows.answer(tests, RunningWindows::Line{false, col, 0}, kept, r);
    const double value = !got ? std::nan("") : kept == Kept::Totals ? got->sum : got->smallest;
    return std::pair(value, walk(r, col, other, kept));
  };
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };

  std::vector<std::uint32_t> up, shuffled;
  for (std::uint32_t r = kRows; r >= 1; --r) up.push_back(r);
  shuffled = up;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(91));
  for (const auto& order : {up, shuffled}) {
    for (const Kept kept : {Kept::Totals, Kept::Extremes}) {
      IndexBudget budget(std::size_t{64} << 20);
      RunningWindows windows(sheet, budget);
      for (std::size_t i = 0; i < order.size(); ++i) {
        const auto [got, want] = ask(windows, order[i], 2, true, kept);
        if (i == 0) continue;  // a window is made at its question's second ask
        ASSERT_EQ(bits(got), bits(want)) << "row " << order[i] << ", ask " << i;
      }
      EXPECT_EQ(windows.builds(), 1u);
    }
  }
  {
    IndexBudget budget(std::size_t{64} << 20);
    RunningWindows windows(sheet, budget);
    for (std::uint32_t r = 1; r <= kRows; ++r) {
      for (std::uint32_t c = 0; c < kAmounts; ++c) {
        const auto [got, want] = ask(windows, r, 3 + c, false, Kept::Totals);
        if (r > 1) {
          ASSERT_EQ(bits(got), bits(want)) << "row " << r << ", amounts " << c;
        }
      }
    }
    EXPECT_EQ(windows.builds(), kAmounts);
  }
  {
    // Room for the window (about 50 bytes a row) but not, past a quarter
    // of the budget left, for the sets left out's entries (8 bytes a row
    // each).
    IndexBudget budget(std::size_t{200} * kRows);
    RunningWindows windows(sheet, budget);
    for (std::uint32_t r = 1; r <= kRows; ++r) {
      const auto [got, want] = ask(windows, r, 2, true, Kept::Totals);
      if (r > 1) {
        ASSERT_EQ(bits(got), bits(want)) << "row " << r;
      }
    }
    for (std::uint32_t r = kRows - 1; r >= 1; --r) {
      const auto [got, want] = ask(windows, r, 2, true, Kept::Totals);
      if (!std::isnan(got)) {
        ASSERT_EQ(bits(got), bits(want)) << "row " << r << " asked again";
      }
    }
    EXPECT_EQ(windows.builds(), 1u);
  }
}

// The running sums along a long ledger's sets, and those of the line less
// each set, are made between interrupt points: each formula is first
// evaluated under a host that stops it at one of the first points it
// meets, then again, and answers as through a cache never stopped and as
// the cells do; amounts edited now and then have them made again.
TEST(RangePaths, RunningSumsStoppedWhileTheyAreMadeStillAnswerRight) {
  constexpr std::uint32_t kRows = 20'000;
  Sheet sheet;
  for (std::uint32_t r = 1; r <= kRows; ++r) put_ledger_row(sheet, r, 3);
  RangeCache stopped(sheet), never_stopped(sheet);
  int stops = 0;
  for (std::uint32_t r = 1; r <= kRows; r += 7) {
    const std::string n = std::to_string(r);
    for (const std::string& text : {"SUMIF($A$1:A" + n + ",A" + n + ",$B$1:B" + n + ")",
                                    "SUMIF($A$1:A" + n + ",\"<>\"&A" + n + ",$B$1:B" + n + ")"}) {
      ASSERT_NO_FATAL_FAILURE(answers_after_a_stop(sheet, text, stopped, never_stopped, 1 + static_cast<int>(r % 4),
                                                   r % 1000 == 1, stops));
    }
    if (r % 2000 == 1) {
      sheet.put_value(r, 2, Value::floating(0.1));
      stopped.cell_changed(r, 2);
      never_stopped.cell_changed(r, 2);
    }
  }
  EXPECT_GT(stops, 20);
}

// The running windows read a long ledger between interrupt points: a
// window first asked far down reads every place above it, and a set left
// out of a "<>" first asked there is carried along them all. Each formula
// is first evaluated under a host that stops it at one of the first points
// it meets, then again, and answers as through a cache never stopped and
// as the cells do.
TEST(RangePaths, RunningWindowsStoppedWhileTheyReadStillAnswerRight) {
  constexpr std::uint32_t kRows = 30'000;
  Sheet sheet;
  for (std::uint32_t r = 1; r <= kRows; ++r) {
    put_ledger_row(sheet, r, 23);
    sheet.put_value(r, 4, Value::str(r % 3 ? "north" : "south"));
  }
  RangeCache stopped(sheet), never_stopped(sheet);
  int stops = 0;
  // Far apart, so that each row asked for reads thousands of places.
  for (const std::uint32_t r : {5u, 6u, 9000u, 9001u, 17000u, 23000u, 29999u, 30000u}) {
    const std::string n = std::to_string(r), a = "$A$1:A" + n, b = "$B$1:B" + n, d = "$D$1:D" + n;
    for (const std::string& text : {"SUMIF(" + a + ",A" + n + "," + b + ")",
                                    "SUMIF(" + a + ",\"<>\"&A" + n + "," + b + ")",
                                    "MINIFS(" + b + "," + a + ",\"<>\"&A" + n + ")",
                                    "SUMIFS(" + b + "," + a + ",A" + n + "," + d + ",\"n*\")"}) {
      ASSERT_NO_FATAL_FAILURE(
          answers_after_a_stop(sheet, text, stopped, never_stopped, 1 + static_cast<int>(r % 3), true, stops));
    }
  }
  EXPECT_GT(stops, 12);
  EXPECT_GT(stopped.running().builds(), 0u);
}

// A sum the indexes take out of position order (a difference of prefix
// sums, a total less a part) is used only when ExactSum says any order
// gives the same bits: random terms from a pool of whole, dyadic and
// decimal numbers, large and small, added forwards, backwards and as
// ExactSum adds them.
TEST(RangePaths, ExactSumsAreTheSameInAnyOrder) {
  const double pool[] = {1, -3, 0.5, -0.25, 0.375, 1e15, 4503599627370496.0 /* 2^52 */, 9007199254740991.0,
                         0.1, 0.2, -1e-300, 5e-324, 3.0000000000000004, 1e300, 0.0, -0.0, 7};
  std::mt19937 rng(11);
  int exact = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<double> terms(1 + rng() % 6);
    for (double& x : terms) x = pool[rng() % (sizeof(pool) / sizeof(pool[0]))];
    ExactSum sum;
    for (double x : terms) sum.add(x);
    if (!sum.exact()) continue;
    ++exact;
    double forwards = -0.0, backwards = -0.0;
    for (double x : terms) forwards += x;
    for (auto it = terms.rbegin(); it != terms.rend(); ++it) backwards += *it;
    ASSERT_EQ(std::memcmp(&forwards, &backwards, sizeof(double)), 0) << trial;
    ASSERT_EQ(forwards, sum.sum()) << trial;
    ASSERT_EQ(std::signbit(forwards), std::signbit(sum.sum())) << trial;
  }
  EXPECT_GT(exact, 5000);
  // The edges: the magnitudes reach 2^53 of the finest step, -0, decimals.
  struct Case {
    std::vector<double> terms;
    bool exact;
  };
  const Case cases[] = {
      {{4503599627370496.0, 4503599627370495.0}, true},
      {{4503599627370496.0, 4503599627370497.0}, false},
      {{4503599627370496.0, 4503599627370496.0}, true},  // multiples of 2^52
      {{4503599627370496.0, 0.5}, false},
      {{1024, 0.5, -0.25}, true},
      {{1, -0.0}, false},
      {{0.1}, true},  // one term: a double is a multiple of its lowest bit
      {{0.1, 0.2}, false},
      {{0.1, 0.1}, true},
      {{0.0, 0.0}, true},
      {{}, true},
  };
  for (const Case& c : cases) {
    ExactSum sum;
    for (double x : c.terms) sum.add(x);
    EXPECT_EQ(sum.exact(), c.exact) << c.terms.size();
  }
}

}  // namespace
}  // namespace quarvid
