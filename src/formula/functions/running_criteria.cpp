#include "formula/functions/running_criteria.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formula/functions/criteria.h"

namespace quarvid {
namespace {

// The line a window reads: a column's (or, across columns, a row's) from
// the place before the rectangle's first; and its length.
std::optional<std::pair<RunningWindows::Line, std::uint64_t>> line_of(const ListView& list) {
  if (!list.is_rect()) return std::nullopt;
  const CellRange& r = list.rect();
  if (r.c1 == r.c2) return std::pair(RunningWindows::Line{false, r.c1, r.r1 - std::uint64_t{1}}, r.cell_count());
  if (r.r1 == r.r2) return std::pair(RunningWindows::Line{true, r.r1, r.c1 - std::uint64_t{1}}, r.cell_count());
  return std::nullopt;
}

// The key an equality names ("x" or "<>x"), by the operand's kind.
std::optional<EqualityKey> equality_key(const Criterion& c) {
  using K = Criterion::Kind;
  EqualityKey key;
  switch (c.kind) {
    case K::Number:
      key.kind = EqualityKey::Kind::Number;
      key.number = c.number;
      return key;
    case K::Text:
      key.kind = c.text.empty() ? EqualityKey::Kind::EmptyText : EqualityKey::Kind::Text;
      key.text = c.text;
      return key;
    case K::Blank: key.kind = EqualityKey::Kind::Blank; return key;
    case K::Boolean:
      key.kind = EqualityKey::Kind::Boolean;
      key.boolean = c.value.as_boolean();
      return key;
    case K::Error:
      key.kind = EqualityKey::Kind::Error;
      key.error = c.value.as_error();
      return key;
    default: return std::nullopt;  // a pattern, a prefix, an array: no equality set
  }
}

// A text naming what a criterion that is no equality tests: the same for
// the same criterion.
std::optional<std::string> filter_name(const Criterion& c) {
  if (c.kind == Criterion::Kind::Other) return std::nullopt;
  std::string name;
  name.push_back(static_cast<char>(c.kind));
  name.push_back(static_cast<char>(c.op));
  const auto bits = std::bit_cast<std::uint64_t>(c.number);
  name.append(reinterpret_cast<const char*>(&bits), sizeof(bits));
  if (c.kind == Criterion::Kind::Boolean) name.push_back(c.value.as_boolean() ? '1' : '0');
  if (c.kind == Criterion::Kind::Error) name.push_back(static_cast<char>(c.value.as_error()));
  name += c.text;
  return name;
}

bool criterion_passes(const Value& v, const void* criterion) {
  return criterion_matches(v, *static_cast<const Criterion*>(criterion));
}

bool is_equality(const Criterion& c) {
  return (c.op == CompareOp::Eq || c.op == CompareOp::Ne) && equality_key(c).has_value();
}

bool is_number_ordering(const Criterion& c) {
  return c.kind == Criterion::Kind::Number &&
         (c.op == CompareOp::Lt || c.op == CompareOp::Le || c.op == CompareOp::Gt || c.op == CompareOp::Ge);
}

// The pair whose criterion is taken as the ordering that changes from
// formula to formula: for extremes where no criterion is an equality, the
// first ordering on a number ("<"&B9); the others are filters.
std::optional<std::size_t> bound_pair(std::span<const CriteriaPair> pairs, RunningWindows::Kept kept) {
  if (kept != RunningWindows::Kept::Extremes) return std::nullopt;
  if (std::any_of(pairs.begin(), pairs.end(), [](const CriteriaPair& p) { return is_equality(p.criterion); }))
    return std::nullopt;
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (is_number_ordering(pairs[i].criterion)) return i;
  return std::nullopt;
}

}  // namespace

std::optional<RunningWindows::Answer> running_answer(std::span<const CriteriaPair> pairs, const ListView* values,
                                                     RunningWindows::Kept kept, const EvalContext& ctx) {
  if (ctx.ranges == nullptr || pairs.empty() || pairs.size() > RunningWindows::kMostTests) return std::nullopt;
  // A range of a few dozen places is read through the line's index for
  // less than a window costs to set up and look up, whoever asks: blocks
  // summed from each row's own first row (four COUNTIF($A$9:$A$58,x) per
  // row) are never asked about, and a running total's first rows neither.
  constexpr std::uint64_t kShortest = 64;
  if (const auto first = line_of(pairs.front().range); !first || first->second < kShortest) return std::nullopt;
  // A few on the stack: every formula asks, and most asks are answered
  // otherwise.
  constexpr std::size_t kFew = 4;
  std::array<RunningWindows::Test, kFew> few_tests;
  std::array<std::string, kFew> few_names;
  std::vector<RunningWindows::Test> more_tests;
  std::vector<std::string> more_names;
  if (pairs.size() > kFew) {
    more_tests.resize(pairs.size());
    more_names.resize(pairs.size());
  }
  const std::span<RunningWindows::Test> tests = pairs.size() > kFew ? std::span(more_tests) : std::span(few_tests);
  // The filters' names, alive with `tests`.
  const std::span<std::string> names = pairs.size() > kFew ? std::span(more_names) : std::span(few_names);
  std::size_t filters = 0;
  std::uint64_t length = 0;
  const auto bound = values != nullptr ? bound_pair(pairs, kept) : std::nullopt;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const CriteriaPair& pair = pairs[i];
    const auto line = line_of(pair.range);
    if (!line || (length != 0 && line->second != length)) return std::nullopt;
    length = line->second;
    RunningWindows::Test t;
    t.line = line->first;
    const Criterion& c = pair.criterion;
    const auto key = c.op == CompareOp::Eq || c.op == CompareOp::Ne ? equality_key(c) : std::nullopt;
    if (bound == i) {
      t.role = RunningWindows::Test::Role::Bound;
      t.op = c.op;
      t.key.kind = EqualityKey::Kind::Number;
      t.key.number = c.number;
    } else if (key) {
      t.role = c.op == CompareOp::Eq ? RunningWindows::Test::Role::Equal : RunningWindows::Test::Role::NotEqual;
      t.key = *key;
    } else {
      auto name = filter_name(c);
      if (!name) return std::nullopt;
      names[filters] = std::move(*name);
      t.role = RunningWindows::Test::Role::Filter;
      t.filter = names[filters++];
      t.passes = criterion_passes;
      t.test = &c;
    }
    tests[i] = t;
  }
  std::optional<RunningWindows::Line> beside;
  if (values != nullptr) {
    const auto line = line_of(*values);
    if (!line || line->second != length) return std::nullopt;
    beside = line->first;
  }
  return ctx.ranges->running().answer(tests.first(pairs.size()), beside, kept, length);
}

}  // namespace quarvid
