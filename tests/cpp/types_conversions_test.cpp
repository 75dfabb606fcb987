/*
 * Checks how values turn into texts and numbers, how they compare, and how merge_sort behaves when
 * it orders them. The conversion tests run tables of values through the general and the formula
 * dialect. Comparison comes in two kinds: values_compare can fail with a message, while
 * value_ordering returns a plain ordering that value_less-based sorts can use. NaN makes that
 * order inconsistent, so the sort tests also demand that no item is lost when the comparator
 * contradicts itself. Random inputs come from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <type_traits>
#include <string>
#include <vector>

#include "types/compare_op.h"
#include "types/conversions.h"
#include "types/merge_sort.h"
#include "special_doubles.h"

namespace quarvid {
namespace {


// Nested arrays are flattened with ", " between items. A Null inside adds no text but keeps its
// separator, hence the two commas in "1, , x, y". 1e21 is written in full, without an exponent.
TEST(Conversions, ValueToText) {
  EXPECT_EQ(value_to_text(Value::floating(1e21)), "1000000000000000000000");
  EXPECT_EQ(value_to_text(Value::boolean(false)), "False");
  EXPECT_EQ(value_to_text(Value::date(61)), "1900-03-01");
  EXPECT_EQ(value_to_text(Value::error(ErrorKind::Ref)), "#REF!");
  EXPECT_EQ(value_to_text(Value::null()), "");
  EXPECT_EQ(value_to_text(Value::empty()), "");
  EXPECT_EQ(value_to_text(Value::array({Value::integer(1), Value::null(),
                                        Value::array({Value::str("x"), Value::str("y")})})),
            "1, , x, y");
  EXPECT_EQ(value_to_text(Value::vba_array(VbaArray::from_vec({Value::str("a")}))), "a");
  EXPECT_EQ(value_to_text(Value::record({{"a", Value::integer(1)}})), "[Record]");
}

// The lengths are found without building the texts; they must agree with
// the texts exactly, or a limit check would let a text through or refuse one.
TEST(Conversions, TextLengthsMatchTheTexts) {
  // Lengths count bytes, not characters: an h followed by an accented e is 3 in UTF-8. Nesting,
  // negative dates, NaN and empty containers are covered because a computed length could drift
  // from the text there.
  const Value values[] = {
      Value::integer(-1234567), Value::floating(1e300), Value::floating(-0.0), Value::floating(kNaN),
      Value::str("h\u00e9"), Value::boolean(true), Value::date(45000), Value::date(-5),
      Value::error(ErrorKind::DivZero), Value::empty(), Value::null(), Value::array({}),
      Value::array({Value::integer(1), Value::null(), Value::array({Value::str("x"), Value::empty()})}),
      Value::vba_array(VbaArray::from_vec({Value::floating(2.5), Value::record({{"a", Value::integer(1)}})})),
      Value::record({}), Value::record({{"b", Value::array({Value::integer(2)})}, {"a", Value::str("x")}}),
  };
  for (const Value& v : values) {
    EXPECT_EQ(value_to_text_length(v), value_to_text(v).size()) << v.debug_fmt();
    EXPECT_EQ(display_text_length(v), v.fmt().size()) << v.debug_fmt();
  }
}

TEST(Conversions, ValueToNumber) {
  EXPECT_EQ(value_to_number(Value::integer(-3)).value(), -3.0);
  EXPECT_EQ(value_to_number(Value::date(45000)).value(), 45000.0);
  EXPECT_EQ(value_to_number(Value::str("-.5e1")).value(), -5.0);
  EXPECT_EQ(value_to_number(Value::str("+1")).value(), 1.0);
  // A number too large for a double becomes infinity instead of a failure.
  EXPECT_TRUE(std::isinf(value_to_number(Value::str("1e999")).value()));
  EXPECT_EQ(value_to_number(Value::boolean(true)).value(), -1.0);
  EXPECT_EQ(value_to_number(Value::boolean(false)).value(), 0.0);
  EXPECT_EQ(value_to_number(Value::empty()).value(), 0.0);
  // Blanks are not trimmed, and "nan(1)" is refused although the C function strtod would read it.
  // An error value fails with its own text as the message.
  const std::pair<Value, const char*> failures[] = {
      {Value::str(" 1"), "Cannot convert ' 1' to number"},
      {Value::str("nan(1)"), "Cannot convert 'nan(1)' to number"},
      {Value::str(""), "Cannot convert '' to number"},
      {Value::error(ErrorKind::NA), "#N/A"},
      {Value::null(), "Invalid use of Null"},
      {Value::array({}), "Cannot convert array to number"},
      {Value::vba_array(VbaArray::from_vec({})), "Cannot convert array to number"},
      {Value::record({}), "Cannot convert record to number"},
  };
  for (const auto& [value, message] : failures) {
    EXPECT_EQ(value_to_number(value).error().message, message) << value.debug_fmt();
  }
}

// The two dialects differ in Booleans and Null only, also inside arrays; the
// view form gives the same text without copying a Str.
TEST(Conversions, GeneralAndFormulaDialects) {
  // An empty optional says that the value has no number in that dialect: Null has none in the
  // general one but is 0 in the formula one.
  struct Case {
    Value value;
    std::string general_text, formula_text;
    std::optional<double> general_number, formula_number;
  };
  const Value nested = Value::array({Value::boolean(true), Value::array({Value::boolean(false), Value::null()})});
  const std::vector<Case> cases = {
      {Value::boolean(true), "True", "TRUE", -1.0, 1.0},
      {Value::boolean(false), "False", "FALSE", 0.0, 0.0},
      {Value::null(), "", "", std::nullopt, 0.0},
      {Value::empty(), "", "", 0.0, 0.0},
      {Value::str("2.5"), "2.5", "2.5", 2.5, 2.5},
      {Value::str("x"), "x", "x", std::nullopt, std::nullopt},
      {Value::date(45000), "2023-03-15", "2023-03-15", 45000.0, 45000.0},
      {Value::error(ErrorKind::Num), "#NUM!", "#NUM!", std::nullopt, std::nullopt},
      {nested, "True, False, ", "TRUE, FALSE, ", std::nullopt, std::nullopt},
      {Value::vba_array(VbaArray::from_vec({Value::boolean(true)})), "True", "TRUE", std::nullopt, std::nullopt},
      {Value::record({{"a", Value::boolean(true)}}), "[Record]", "[Record]", std::nullopt, std::nullopt},
  };
  // One buffer serves all the cases. A view may point into it, so each is compared before the next
  // call can overwrite the text.
  std::string buffer;
  for (const Case& c : cases) {
    const std::string label = c.value.debug_fmt();
    EXPECT_EQ(value_to_text(c.value), c.general_text) << label;
    EXPECT_EQ(value_to_text(c.value, ValueDialect::Formula), c.formula_text) << label;
    EXPECT_EQ(value_text_view(c.value, buffer), c.general_text) << label;
    EXPECT_EQ(value_text_view(c.value, buffer, ValueDialect::Formula), c.formula_text) << label;
    EXPECT_EQ(value_number(c.value), c.general_number) << label;
    EXPECT_EQ(value_number(c.value, ValueDialect::Formula), c.formula_number) << label;
  }
  const Value text = Value::str("shared");
  // Equal data pointers prove that the view refers to the Str's own characters; comparing the
  // texts alone would also pass with a copy in the buffer.
  EXPECT_EQ(value_text_view(text, buffer).data(), text.as_str().data());
  EXPECT_EQ(value_to_number(Value::str("x"), ValueDialect::Formula).error().message,
            "Cannot convert 'x' to a number");
  EXPECT_EQ(value_to_number(Value::null(), ValueDialect::Formula).value(), 0.0);
}

// Each operator against each ordering; NaN sides are unordered and satisfy
// only "not equal", texts compare byte by byte.
TEST(CompareOps, SatisfiedByOrderings) {
  // The four tables below follow this order of operators, so index i means the same operator in
  // each. An operator added here needs an entry in all four and a higher loop bound.
  const CompareOp ops[] = {CompareOp::Eq, CompareOp::Ne, CompareOp::Lt, CompareOp::Le, CompareOp::Gt, CompareOp::Ge};
  const bool less[] = {false, true, true, true, false, false};
  const bool equal[] = {true, false, false, true, false, true};
  const bool greater[] = {false, true, false, false, true, true};
  const bool unordered[] = {false, true, false, false, false, false};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(compare_with(ops[i], 1.0, 2.0), less[i]) << i;
    EXPECT_EQ(compare_with(ops[i], 2.0, 2.0), equal[i]) << i;
    EXPECT_EQ(compare_with(ops[i], 3.0, 2.0), greater[i]) << i;
    EXPECT_EQ(compare_with(ops[i], kNaN, 2.0), unordered[i]) << i;
    // The first byte decides: 0x61 is below 0xC3 when bytes are compared unsigned. As signed chars
    // 0xC3 would be negative and the order would turn round.
    EXPECT_EQ(compare_with(ops[i], std::string_view("a"), std::string_view("\xc3\xa9")), less[i]) << i;
  }
}

TEST(CompareOps, LeadingOperatorTakesTheLongestMatch) {
  // The length is what the operator takes from the text, so "<=5" with length 2 leaves "5" as the
  // operand. "<=" has to win over "<", or the "=" would end up in the operand; "=<" is no
  // operator, so just its "=" counts.
  struct Case {
    const char* text;
    std::optional<CompareOp> op;
    std::size_t length;
  };
  const Case cases[] = {
      {"<=5", CompareOp::Le, 2}, {"<>x", CompareOp::Ne, 2}, {"<", CompareOp::Lt, 1}, {"<<", CompareOp::Lt, 1},
      {">=", CompareOp::Ge, 2},  {"> 1", CompareOp::Gt, 1}, {"=<", CompareOp::Eq, 1}, {"==", CompareOp::Eq, 1},
      {"", std::nullopt, 0},     {"!=", std::nullopt, 0},   {" <", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto lead = leading_compare_op(c.text);
    EXPECT_EQ(lead ? std::optional(lead->op) : std::nullopt, c.op) << c.text;
    if (lead) {
      EXPECT_EQ(lead->length, c.length) << c.text;
    }
  }
}

std::string order_name(std::weak_ordering o) {
  return o < 0 ? "less" : o > 0 ? "greater" : "equal";
}

TEST(Conversions, ValuesCompare) {
  // Two Strs compare as texts without regard to case, so "10" is less than "9" because '1' comes
  // before '9'. Otherwise both sides are taken as numbers, and "10" is greater than 9. Where a
  // side has no number, texts decide, with a Str giving its plain content: Null therefore equals
  // "NULL".
  const struct {
    Value a, b;
    const char* expected;  // "less", "equal", "greater" or a failure message
  } cases[] = {
      {Value::integer(2), Value::floating(10.0), "less"},
      {Value::str("10"), Value::integer(9), "greater"},       // one side not a Str: numbers
      {Value::str("10"), Value::str("9"), "less"},            // both Str: texts
      {Value::str("abc"), Value::str("ABC"), "equal"},
      {Value::str("stra\u00dfe"), Value::str("STRASSE"), "equal"},
      {Value::boolean(true), Value::integer(-1), "equal"},
      {Value::empty(), Value::integer(0), "equal"},
      {Value::date(2), Value::integer(1), "greater"},
      {Value::floating(kNaN), Value::integer(1), "Cannot compare NaN values"},
      {Value::str("nan"), Value::integer(1), "Cannot compare NaN values"},
      // Not both numbers: upper-cased debug texts.
      {Value::str("x"), Value::integer(1), "greater"},        // "X" vs "INTEGER(1)"
      {Value::str("INTEGER(1)"), Value::str("x"), "less"},
      {Value::null(), Value::str("NULL"), "equal"},
      {Value::error(ErrorKind::NA), Value::str("ERROR(NA)"), "equal"},
      {Value::str("STR(\"A\")"), Value::array({}), "greater"},  // "STR(..." vs "ARRAY([])"
  };
  for (const auto& c : cases) {
    const auto got = values_compare(c.a, c.b);
    EXPECT_EQ(got ? order_name(*got) : got.error().message, c.expected)
        << c.a.debug_fmt() << " vs " << c.b.debug_fmt();
  }
}

TEST(Conversions, ValueOrdering) {
  // A number against a Str goes by text: 10 comes before "9" because '1' is below '9'. INT64_MAX
  // and the integer before it need an exact comparison, since both round to 2^63 as doubles. Empty
  // sorts ahead even of 0 and "", while Null ties with "". NaN ties with 7 instead of failing as
  // in values_compare.
  const struct {
    Value a, b;
    const char* expected;
  } cases[] = {
      {Value::empty(), Value::integer(0), "less"},
      {Value::empty(), Value::str(""), "less"},
      {Value::empty(), Value::empty(), "equal"},
      {Value::integer(2), Value::floating(2.5), "less"},
      {Value::floating(kNaN), Value::integer(7), "equal"},
      {Value::integer(INT64_MAX - 1), Value::integer(INT64_MAX), "less"},  // exact
      {Value::str("apple"), Value::str("APPLE"), "equal"},
      {Value::str("\u00c9cole"), Value::str("\u00e9cole"), "equal"},
      {Value::str("ab"), Value::str("abc"), "less"},
      {Value::str("b"), Value::str("\u00e1"), "less"},  // bytes of the lower-cased texts
      {Value::integer(10), Value::str("9"), "less"},
      {Value::boolean(false), Value::boolean(true), "less"},
      {Value::null(), Value::str(""), "equal"},
      {Value::date(45000), Value::date(2958465), "less"},
      {Value::date(2958466), Value::date(2958465), "less"},  // by text: "10000-" < "9999-"
      {Value::error(ErrorKind::NA), Value::error(ErrorKind::DivZero), "greater"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order_name(value_ordering(c.a, c.b)), c.expected)
        << c.a.debug_fmt() << " vs " << c.b.debug_fmt();
    // Swapping the two sides must turn the answer round, and a tie must stay a tie, or the result
    // of a sort would depend on which side it asks about first.
    const std::string reverse = std::string(c.expected) == "less"      ? "greater"
                                : std::string(c.expected) == "greater" ? "less"
                                                                       : "equal";
    EXPECT_EQ(order_name(value_ordering(c.b, c.a)), reverse);
  }
}

// Empty comes first, then 1.5 and 3, then the letters. "b" (0) and "B" (3) tie without regard to
// case, so they keep their input order at the end.
TEST(MergeSort, StableWithValueOrdering) {
  std::vector<std::pair<Value, int>> items = {
      {Value::str("b"), 0},  {Value::integer(3), 1}, {Value::empty(), 2},
      {Value::str("B"), 3},  {Value::floating(1.5), 4}, {Value::str("a"), 5},
  };
  merge_sort(items, [](const auto& x, const auto& y) { return value_less(x.first, y.first); });
  std::vector<int> order;
  for (const auto& item : items) order.push_back(item.second);
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 5, 0, 3}));
}

TEST(MergeSort, SurvivesComparatorsThatAreNoStrictWeakOrder) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 50; ++round) {
    const std::size_t n = 1 + rng() % 300;
    std::vector<std::pair<Value, std::size_t>> items;
    for (std::size_t i = 0; i < n; ++i) {
      // Mixing NaN, numbers and short texts gives a comparator that contradicts itself: NaN ties
      // with numbers that are themselves apart, so ties do not carry over from one pair to the
      // next.
      switch (rng() % 4) {
        case 0: items.push_back({Value::floating(kNaN), i}); break;
        case 1: items.push_back({Value::integer(static_cast<int>(rng() % 10)), i}); break;
        case 2: items.push_back({Value::str(std::string(1, static_cast<char>('a' + rng() % 5))), i}); break;
        default: items.push_back({Value::floating(static_cast<double>(rng() % 10) + 0.5), i}); break;
      }
    }
    merge_sort(items, [](const auto& x, const auto& y) { return value_less(x.first, y.first); });
    ASSERT_EQ(items.size(), n);
    // A permutation: every original index exactly once.
    std::vector<bool> seen(n);
    for (const auto& item : items) {
      // The bound is checked first because the index is then used on seen; n distinct indices
      // below n are a permutation.
      ASSERT_LT(item.second, n);
      ASSERT_FALSE(seen[item.second]);
      seen[item.second] = true;
    }
  }
  // A comparator that answers at random is still safe.
  std::vector<int> values(1000);
  for (int i = 0; i < 1000; ++i) values[static_cast<std::size_t>(i)] = i;
  merge_sort(values, [&rng](int, int) { return rng() % 2 == 0; });
  // Nothing lost or duplicated: every value is still there once.
  std::vector<bool> present(1000, false);
  for (int v : values) present[static_cast<std::size_t>(v)] = true;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(present[static_cast<std::size_t>(i)]) << i;
}

TEST(MergeSort, StableOnEqualKeysAcrossRunBoundaries) {
  std::vector<std::pair<int, int>> items;
  // 7919 % 5 is 4, so the keys run 0, 4, 3, 2, 1 and repeat: five keys for 1001 items. The second
  // field records the input position, which shows whether ties were reordered.
  for (int i = 0; i < 1001; ++i) items.push_back({(i * 7919) % 5, i});
  merge_sort(items, [](const auto& x, const auto& y) { return x.first < y.first; });
  for (std::size_t i = 1; i < items.size(); ++i) {
    ASSERT_LE(items[i - 1].first, items[i].first);
    if (items[i - 1].first == items[i].first) {
      ASSERT_LT(items[i - 1].second, items[i].second);
    }
  }
}

// Sizes around the insertion runs and the merge widths, with keys drawn
// from few values (many ties), in random, ascending and descending order.
TEST(MergeSort, StableAndSortedAtEverySizeAndSafeWithAnyComparator) {
  std::mt19937 rng(2024);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 100; ++n) sizes.push_back(n);
  for (std::size_t n : {127, 128, 129, 191, 192, 193, 383, 384, 385, 1000, 4097, 20000}) sizes.push_back(n);
  for (const std::size_t n : sizes) {
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<std::pair<int, std::size_t>> items(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Shape 0 draws keys from 0 to 6; shapes 1 and 2 climb and fall in groups of three. With n
        // = 7 shape 1 gives 0 0 0 1 1 1 2 and shape 2 gives 2 2 1 1 1 0 0. i stays below n, so n -
        // i cannot wrap.
        const int key = shape == 0 ? static_cast<int>(rng() % 7) : static_cast<int>(shape == 1 ? i / 3 : (n - i) / 3);
        items[i] = {key, i};
      }
      merge_sort(items, [](const auto& x, const auto& y) { return x.first < y.first; });
      ASSERT_EQ(items.size(), n);
      for (std::size_t i = 1; i < n; ++i) {
        ASSERT_LE(items[i - 1].first, items[i].first) << n << " " << shape;
        if (items[i - 1].first == items[i].first) {
          ASSERT_LT(items[i - 1].second, items[i].second) << n;
        }
      }
    }
    // Random answers, and a cyclic (non-transitive) order: nothing lost,
    // nothing duplicated, nothing read outside.
    const auto check_permutation = [n](const std::vector<std::size_t>& values) {
      // A failed ASSERT returns from this lambda, not from the test, so the sorts after it still
      // run.
      ASSERT_EQ(values.size(), n);
      std::vector<bool> seen(n);
      for (const std::size_t v : values) {
        ASSERT_LT(v, n);
        ASSERT_FALSE(seen[v]) << v;
        seen[v] = true;
      }
    };
    std::vector<std::size_t> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = i;
    merge_sort(values, [&rng](std::size_t, std::size_t) { return rng() % 2 == 0; });
    check_permutation(values);
    // By remainder this puts 0 before 1, 1 before 2 and 2 before 0, so once all three remainders
    // occur no sorted order exists.
    merge_sort(values, [](std::size_t a, std::size_t b) { return (a + 1) % 3 == b % 3; });
    check_permutation(values);
    // Claims both that a comes before b and that b comes before a, so a merge that trusted the
    // comparator to stop it at the end of a run would read past it.
    merge_sort(values, [](std::size_t, std::size_t) { return true; });
    check_permutation(values);
  }
}

// Items that copy as plain bytes take the branch-free merges (from both ends
// for runs of equal length); they must come out exactly as items that do not.
TEST(MergeSort, PlainItemsComeOutAsOtherItemsDo) {
  struct Plain {
    int key;
    std::uint32_t index;
  };
  // The two assertions keep the item kinds apart. Were both or neither trivially copyable, the
  // sorts below would take the same path and agree without proving anything.
  static_assert(std::is_trivially_copyable_v<Plain>);
  static_assert(!std::is_trivially_copyable_v<std::pair<int, std::uint32_t>>);
  std::mt19937 rng(77);
  for (const std::size_t n : {2u, 17u, 32u, 33u, 64u, 100u, 255u, 256u, 257u, 1024u, 3000u, 4096u}) {
    for (const int spread : {2, 7, 1000}) {
      for (int shape = 0; shape < 3; ++shape) {
        std::vector<Plain> plain(n);
        std::vector<std::pair<int, std::uint32_t>> other(n);
        for (std::size_t i = 0; i < n; ++i) {
          // Shapes 1 and 2 are sawtooths: with n = 17 and spread 7, shape 1 runs 0 to 6 twice and
          // then 0 to 2, while shape 2 starts 3 2 1 0 6 5. The key is drawn once for both vectors,
          // since a second draw would give them different input.
          const int key = shape == 0 ? static_cast<int>(rng() % static_cast<unsigned>(spread))
                                     : static_cast<int>((shape == 1 ? i : n - i) % static_cast<unsigned>(spread));
          plain[i] = {key, static_cast<std::uint32_t>(i)};
          other[i] = {key, static_cast<std::uint32_t>(i)};
        }
        merge_sort(plain, [](const Plain& a, const Plain& b) { return a.key < b.key; });
        merge_sort(other, [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < n; ++i) {
          // The index identifies the item and with it the key, so equal indices at a position mean
          // that both sorts placed the same item there, ties included.
          ASSERT_EQ(plain[i].index, other[i].second) << n << " " << spread << " " << shape << " at " << i;
          if (i > 0) {
            ASSERT_TRUE(plain[i - 1].key < plain[i].key || plain[i - 1].index < plain[i].index);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarvid
