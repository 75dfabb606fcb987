/*
 * Checks the conversions between numbers and text, and the arithmetic that has to stay defined at
 * the edges of its types. Parsing returns an empty optional for text outside the grammar, and
 * several printed values are parsed again to show that no bits are lost. The later tests cover
 * narrowing to integers, overflow, and two kinds of decimal rounding that treat ties differently:
 * one works on the exact binary value, the other on the scaled one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "types/checked_math.h"
#include "types/decimal_round.h"
#include "types/number_text.h"
#include "types/value.h"
#include "special_doubles.h"

namespace quarvid {
namespace {


TEST(NumberText, DecimalFloatGrammar) {
  // An empty optional marks text that must be refused, including text with blanks around a good
  // number. A value out of range is not refused: it becomes infinity or a zero that keeps its
  // sign. The exponent alone cannot decide this, as a zero significand stays 0 however large the
  // exponent is.
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"1e3", 1000.0},   {"-.5", -0.5},       {"5.", 5.0},          {"+1", 1.0},
      {"+.5e+2", 50.0},  {"1E-2", 0.01},      {"007", 7.0},         {"-0", -0.0},
      {"1e999", kInf},   {"-1e999", -kInf},   {"1e-999", 0.0},      {"-1e-999", -0.0},
      {"0e999999999999999999", 0.0},          {"123456789e99999999999999", kInf},
      {"0.0000000000000000000000000000001e-400", 0.0},
      {"100000000000000000000000000000000000e300", kInf},
      {"inf", kInf},     {"-Infinity", -kInf}, {"+INF", kInf},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt},   {"+", std::nullopt},
      {"-", std::nullopt},  {".", std::nullopt},  {"e5", std::nullopt}, {"1e", std::nullopt},
      {"1e+", std::nullopt}, {"1,000", std::nullopt}, {"0x10", std::nullopt},
      {"nan(1)", std::nullopt}, {"infinit", std::nullopt}, {"1..2", std::nullopt},
      {"++1", std::nullopt}, {"+-1", std::nullopt}, {"1e5.5", std::nullopt},
      {"$1", std::nullopt}, {"1%", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_decimal_float(c.text);
    // This has to be an assertion that ends the test, because the lines below read both optionals.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.text;
      // Since -0.0 == 0.0, the comparison above would let a lost sign through.
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << c.text;
    }
  }
  // NaN is unequal to itself, so these texts cannot go in the table.
  for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
    const auto got = parse_decimal_float(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_TRUE(std::isnan(*got)) << text;
  }
  // Correct rounding, including the largest and smallest doubles.
  EXPECT_EQ(parse_decimal_float("0.1"), 0.1);
  // These two sit at the ends of the finite range, where a reader that scales by powers of ten in
  // steps could overflow or fall to 0.
  EXPECT_EQ(parse_decimal_float("1.7976931348623157e308"), std::numeric_limits<double>::max());
  EXPECT_EQ(parse_decimal_float("5e-324"), std::numeric_limits<double>::denorm_min());
}

TEST(NumberText, WholeNumbers) {
  EXPECT_EQ(parse_whole_number<std::uint32_t>("+42"), 42u);
  EXPECT_EQ(parse_whole_number<std::uint32_t>("4294967295"), 4294967295u);
  // The magnitude 2147483648 does not fit a positive int32, so the sign has to be taken into
  // account before the range check.
  EXPECT_EQ(parse_whole_number<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_whole_number<std::int64_t>("+9223372036854775807"), INT64_MAX);
  // The first text is 2^32, one past the largest uint32. A minus sign is refused for the unsigned
  // type, not wrapped around.
  for (const char* text : {"4294967296", "-1", "", "+", " 1", "1 ", "1.0", "+-1", "--1", "0x1"}) {
    EXPECT_FALSE(parse_whole_number<std::uint32_t>(text).has_value()) << text;
  }
  for (const char* text : {"-", "+-1", "-+1", "2147483648", "-2147483649"}) {
    EXPECT_FALSE(parse_whole_number<std::int32_t>(text).has_value()) << text;
  }
}

TEST(NumberText, ShortestPositionalText) {
  // The text uses the fewest digits that identify the double and never an exponent. The literal
  // 9007199254740993.0 is 2^53 + 1, which no double holds, so it is already 9007199254740992
  // before it is printed.
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {2.0, "2"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {0.001, "0.001"},
      {123.456, "123.456"},
      {-1.5, "-1.5"},
      {1e16, "10000000000000000"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.x), c.text);
  // 17 significant digits and 292 zeros make the 309 digits of the largest double.
  EXPECT_EQ(float_text(std::numeric_limits<double>::max()),
            "17976931348623157" + std::string(292, '0'));
  // The length is "0." plus 323 zeros plus the single digit 5, or 326 characters.
  EXPECT_EQ(float_text(5e-324).size(), 2 + 323 + 1u);
  EXPECT_EQ(float_text(5e-324).substr(float_text(5e-324).size() - 2), "05");
  // Every text reads back as the same double.
  for (double x : {0.1, 1.0 / 3.0, 2.0 / 3.0e-12, 6.02214076e23, 5e-324, 1.2345678901234567e-300}) {
    // An empty optional never equals a double, so a text the parser refuses fails here too.
    EXPECT_EQ(parse_decimal_float(float_text(x)), x) << x;
    EXPECT_EQ(parse_decimal_float(float_debug_text(x)), x) << x;
  }
}

TEST(NumberText, NormalisationAndSaturation) {
  // 2^63 is one more than INT64_MAX, and a double can hold it exactly but not INT64_MAX itself.
  // Casting it straight to int64 would be undefined, so it must be caught before the cast.
  const double two63 = 9223372036854775808.0;
  EXPECT_EQ(normalize_number_value(3.0), Value::integer(3));
  // The integer has no negative zero, so the sign is dropped here, unlike in float_text.
  EXPECT_EQ(normalize_number_value(-0.0), Value::integer(0));
  EXPECT_EQ(normalize_number_value(two63), Value::integer(INT64_MAX));
  EXPECT_EQ(normalize_number_value(-two63), Value::integer(INT64_MIN));
  EXPECT_TRUE(normalize_number_value(1e19).is_float());
  EXPECT_TRUE(normalize_number_value(2.5).is_float());
  EXPECT_TRUE(normalize_number_value(kInf).is_float());
  EXPECT_TRUE(normalize_number_value(std::nan("")).is_float());

  EXPECT_EQ(saturating_i64(two63), INT64_MAX);
  // Doubles just below 2^63 are 1024 apart, so the neighbour is 2^63 - 1024 and converts exactly.
  EXPECT_EQ(saturating_i64(std::nextafter(two63, 0.0)), 9223372036854774784LL);
  EXPECT_EQ(saturating_i64(-two63), INT64_MIN);
  EXPECT_EQ(saturating_i64(-1e300), INT64_MIN);
  EXPECT_EQ(saturating_i64(std::nan("")), 0);
  EXPECT_EQ(saturating_i64(-2.9), -2);
  EXPECT_EQ(saturating_i32(3e9), INT32_MAX);
  EXPECT_EQ(saturating_i32(-3e9), INT32_MIN);
  EXPECT_EQ(saturating_u32(-5.0), 0u);
  EXPECT_EQ(saturating_u32(-0.5), 0u);
  // The fraction is cut off, not rounded, so this stays within range at the maximum.
  EXPECT_EQ(saturating_u32(4294967295.9), 4294967295u);
  EXPECT_EQ(saturating_u32(1e10), UINT32_MAX);
  EXPECT_EQ(saturating_u64(kInf), UINT64_MAX);
}

TEST(NumberText, CheckedArithmetic) {
  EXPECT_EQ(checked_add<std::uint32_t>(UINT32_MAX, 1), std::nullopt);
  EXPECT_EQ(checked_add<std::uint32_t>(UINT32_MAX - 1, 1), UINT32_MAX);
  EXPECT_EQ(checked_sub<std::uint32_t>(0, 1), std::nullopt);
  EXPECT_EQ(checked_mul<std::uint64_t>(1ULL << 32, 1ULL << 32), std::nullopt);
  // The product is exactly -2^63, which still fits; a check on magnitudes against INT64_MAX would
  // wrongly refuse it.
  EXPECT_EQ(checked_mul<std::int64_t>(-(1LL << 62), 2), INT64_MIN);
  EXPECT_EQ(saturating_add<std::int64_t>(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(saturating_add<std::int64_t>(INT64_MIN, -1), INT64_MIN);
  // The true product is 2^63, one too large. The sign of the true result picks the bound, as the
  // next line shows with the signs swapped.
  EXPECT_EQ(saturating_mul<std::int64_t>(INT64_MIN, -1), INT64_MAX);
  EXPECT_EQ(saturating_mul<std::int64_t>(INT64_MAX, -2), INT64_MIN);
  EXPECT_EQ(saturating_add<std::uint32_t>(UINT32_MAX, 5), UINT32_MAX);
}

TEST(NumberText, FixedDecimals) {
  const struct {
    double x;
    std::size_t decimals;
    const char* text;
  } cases[] = {
      {0.125, 2, "0.12"},  // the exact binary value, ties to even
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {1.5, 0, "2"},
      {-0.004, 2, "-0.00"},
      {1e21, 1, "1000000000000000000000.0"},
      {std::nan(""), 3, "NaN"},
      {-HUGE_VAL, 0, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_decimal_text(c.x, c.decimals), c.text) << c.x;
}

TEST(DecimalRound, DigitsTiesAndExtremes) {
  const double kMaxDouble = std::numeric_limits<double>::max();
  // Ties are judged after scaling. The double nearest 2.675 lies slightly below it, yet times 100
  // it gives 267.5, which goes to the even 268. Extreme digit counts would make the scale infinite
  // or zero, so they need results of their own: the value unchanged on the positive side, 0 on the
  // negative.
  const struct {
    double x;
    std::int32_t digits;
    RoundTies ties;
    double expected;
  } cases[] = {
      {2.5, 0, RoundTies::ToEven, 2},
      {3.5, 0, RoundTies::ToEven, 4},
      {-2.5, 0, RoundTies::ToEven, -2},
      {2.5, 0, RoundTies::AwayFromZero, 3},
      {-2.5, 0, RoundTies::AwayFromZero, -3},
      {2.675, 2, RoundTies::ToEven, 2.68},  // 267.5 exactly
      {1.25, 1, RoundTies::ToEven, 1.2},
      {1234, -2, RoundTies::AwayFromZero, 1200},
      {1250, -2, RoundTies::ToEven, 1200},
      // Far beyond a double's digits: unchanged (never NaN).
      {1.5, 400, RoundTies::ToEven, 1.5},
      {1.5, std::numeric_limits<std::int32_t>::max(), RoundTies::AwayFromZero, 1.5},
      {0.1, 17, RoundTies::ToEven, 0.1},
      {1e300, 10, RoundTies::ToEven, 1e300},
      {kMaxDouble, -1, RoundTies::AwayFromZero, kMaxDouble},  // not pushed to infinity
      {4503599627370495.5, 0, RoundTies::AwayFromZero, 4503599627370496.0},  // just below 2^52
      // Far negative digits: 0.
      {123.456, -400, RoundTies::AwayFromZero, 0},
      {-1e308, std::numeric_limits<std::int32_t>::min(), RoundTies::ToEven, 0},
      {123.456, -310, RoundTies::ToEven, 0},  // a subnormal scale
      {HUGE_VAL, 2, RoundTies::ToEven, HUGE_VAL},
  };
  for (const auto& c : cases) {
    // The comparison is exact, with no tolerance, but it does not tell 0 from -0.
    EXPECT_EQ(round_to_digits(c.x, c.digits, c.ties), c.expected) << c.x << " to " << c.digits;
  }
  EXPECT_TRUE(std::isnan(round_to_digits(std::nan(""), 2, RoundTies::ToEven)));
}

}  // namespace
}  // namespace quarvid
