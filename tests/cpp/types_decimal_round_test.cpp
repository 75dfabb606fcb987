// Rounding at a decimal place and the shown value, computed without a text,
// checked bit for bit against the same results computed through the printed
// 15-digit text and a correctly rounding reader.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "special_doubles.h"
#include "types/decimal_round.h"
#include "types/shown_number.h"

namespace quarvid {
namespace {

// Rounding through the text: print |x| with 15 significant digits, cut the
// digits as the mode says, read the kept digits back as a decimal text.
double printed_round(double x, std::int32_t digits, DecimalRounding mode) {
  constexpr int kShown = 15;
  if (!std::isfinite(x) || x == 0) return x;
  char text[40];
  std::snprintf(text, sizeof text, "%.*e", kShown - 1, std::fabs(x));
  std::int64_t shown = 0;
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') shown = shown * 10 + (*p - '0');
  const long exponent = std::strtol(p + 1, nullptr, 10);
  const std::int64_t kept_digits = static_cast<std::int64_t>(exponent) + 1 + digits;
  if (kept_digits >= kShown) return x;
  std::int64_t kept = 0, unit = 1;
  if (kept_digits >= 0) {
    for (std::int64_t i = kept_digits; i < kShown; ++i) unit *= 10;
    kept = shown / unit;
  }
  const std::int64_t rest = kept_digits >= 0 ? shown % unit : shown;
  switch (mode) {
    case DecimalRounding::HalfAwayFromZero:
      if (kept_digits >= 0 && 2 * rest >= unit) ++kept;
      break;
    case DecimalRounding::AwayFromZero:
      if (rest > 0) ++kept;
      break;
    case DecimalRounding::TowardZero: break;
  }
  if (kept == 0) return 0.0;
  const std::string decimal = std::to_string(kept) + "e" + std::to_string(-static_cast<std::int64_t>(digits));
  const double magnitude = std::strtod(decimal.c_str(), nullptr);
  return std::signbit(x) ? -magnitude : magnitude;
}

// The shown value through the text: 15 significant digits printed and read.
double printed_shown_value(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  double shown = x;
  std::from_chars(buf, res.ptr, shown, std::chars_format::scientific);
  return shown;
}

constexpr DecimalRounding kModes[] = {DecimalRounding::HalfAwayFromZero, DecimalRounding::AwayFromZero,
                                      DecimalRounding::TowardZero};

std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }

// Counts the inputs on which the two ways disagree and reports the first few.
class Differential {
 public:
  void round(double x, std::int32_t digits, DecimalRounding mode) {
    const double fast = round_shown_decimal(x, digits, mode);
    const double printed = printed_round(x, digits, mode);
    if (bits_of(fast) != bits_of(printed)) fail("round", x, digits, static_cast<int>(mode), fast, printed);
  }
  void round(double x, std::int32_t digits) {
    for (const DecimalRounding mode : kModes) round(x, digits, mode);
  }
  void shown(double x) {
    const double fast = shown_value(x);
    const double printed = printed_shown_value(x);
    if (bits_of(fast) != bits_of(printed)) fail("shown_value", x, 0, 0, fast, printed);
  }
  // Both the value and its negative, at the given digits, and its shown value.
  void both_signs(double x, std::int32_t digits) {
    round(x, digits);
    round(-x, digits);
    shown(x);
    shown(-x);
  }
  int failures() const { return failures_; }

 private:
  void fail(const char* what, double x, std::int32_t digits, int mode, double fast, double printed) {
    if (++failures_ <= 10)
      ADD_FAILURE() << what << "(" << std::hexfloat << x << " = " << std::defaultfloat
                    << std::setprecision(17) << x << ", " << digits << ", mode " << mode << "): fast "
                    << fast << ", through the text " << printed;
  }
  int failures_ = 0;
};

// A double with a random significand in each decade from 10^-22 to 10^22.
double random_magnitude(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> significand(1.0, 10.0);
  std::uniform_int_distribution<int> decade(-22, 22);
  return significand(rng) * std::pow(10.0, decade(rng));
}

TEST(ShownRounding, HardCasesAgreeWithTheText) {
  Differential d;
  // Decimal halves and their binary neighbours, one ulp either side.
  const double halves[] = {0.5,   1.5,    2.5,    2.675,  1.005, 0.125, 0.375,  1.115,  8.345,
                           0.045, 0.0005, 1234.5, 0.285,  1.255, 4.35,  0.145,  10.075, 1e-5 * 5,
                           99.995, 0.995, 9.995,  999999.5, 1.0000000000000005, 5e-324};
  for (const double h : halves) {
    for (const double x : {h, std::nextafter(h, 0.0), std::nextafter(h, kInf)}) {
      for (std::int32_t digits = -4; digits <= 17; ++digits) d.both_signs(x, digits);
    }
  }
  // k / 10^p: decimals the double only approximates, at the cut and past it.
  for (std::int32_t p = 0; p <= 8; ++p) {
    for (std::int64_t k = 0; k < 2000; k += 7) {
      const double x = static_cast<double>(k) / std::pow(10.0, p);
      for (const std::int32_t digits : {p - 1, p, p + 1}) d.both_signs(x, digits);
    }
  }
  // Whole numbers (ROUNDUP and ROUNDDOWN leave them as they are) and the
  // neighbours of powers of ten, where the 15 digits carry into a sixteenth.
  for (int e = -24; e <= 24; ++e) {
    const double p = std::pow(10.0, e);
    for (const double x : {p, std::nextafter(p, 0.0), std::nextafter(p, kInf), 9.999999999999995 * p,
                           9.9999999999999953 * p, 9.999999999999994 * p, 3 * p, 7 * p})
      for (const std::int32_t digits : {-e - 1, -e, -e + 2, -e + 13, -e + 14, -e + 15, 0, 2})
        d.both_signs(x, digits);
  }
  // Around 2^53 and beyond, where doubles have no fraction left.
  for (const double base : {4503599627370496.0, 9007199254740992.0, 999999999999999.0, 1e15, 1e17, 1e22,
                            1.7976931348623157e308}) {
    double x = base;
    for (int i = 0; i < 4; ++i, x = std::nextafter(x, 0.0))
      for (const std::int32_t digits : {-20, -16, -15, -14, -2, -1, 0, 2}) d.both_signs(x, digits);
  }
  // Subnormals, zeros, the special values, and digit counts far beyond a
  // double's precision either way.
  const double specials[] = {0.0,     -0.0,   5e-324, 2.2250738585072009e-308, 2.2250738585072014e-308,
                             1e-300,  1e-19,  1e-18,  9.99999999999999e-19,    kInf,
                             -kInf,   kNaN,   1.0,    123.456,                 1e300};
  const std::int32_t wild_digits[] = {std::numeric_limits<std::int32_t>::min(), -400, -309, -308, -300, -23,
                                      -22, 20, 22, 23, 300, 308, 400, std::numeric_limits<std::int32_t>::max()};
  for (const double x : specials)
    for (const std::int32_t digits : wild_digits) d.both_signs(x, digits);
  EXPECT_EQ(d.failures(), 0);
}

// Doubles whose exact value has 16 significant digits ending in 5 (an odd
// whole number over a power of two): the 15-digit text rounds an exact half,
// to the even digit.
TEST(ShownRounding, ExactBinaryHalvesAtTheSixteenthDigit) {
  Differential d;
  std::mt19937_64 rng(97);
  int halves = 0;
  for (int j = 1; j <= 22; ++j) {
    const double five_j = std::pow(5.0, j);  // exact up to 5^22
    // t * 5^j with exactly 16 digits: t / 2^j has them as its decimal.
    const auto low = static_cast<std::uint64_t>(std::ceil(1e15 / five_j));
    const auto high = static_cast<std::uint64_t>(std::ceil(1e16 / five_j));
    std::uniform_int_distribution<std::uint64_t> pick(low, high - 1);
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t t = pick(rng) | 1;
      if (t >= high) continue;
      for (const int scale : {0, -20, -10, 10}) {
        const double x = std::ldexp(static_cast<double>(t), -j + scale);
        for (const double near : {x, std::nextafter(x, 0.0), std::nextafter(x, kInf)}) d.shown(near);
        // scale 0 keeps the exact half; the others move it elsewhere.
        if (scale == 0) {
          ++halves;
          for (const std::int32_t digits : {0, 2, j - 2, j - 1, j, j + 1}) d.both_signs(x, digits);
        }
      }
    }
  }
  EXPECT_GT(halves, 1000);
  EXPECT_EQ(d.failures(), 0);
}

// Random doubles of every magnitude at digit counts -15 to 15, currency-like
// amounts times 1.07 at two decimals, and MROUND's quotients and multiples.
// QUARVID_ROUND_CAMPAIGN=<count> runs that many of each instead.
TEST(ShownRounding, RandomValuesAgreeWithTheText) {
  std::size_t count = 200000;
  if (const char* env = std::getenv("QUARVID_ROUND_CAMPAIGN")) count = std::strtoull(env, nullptr, 10);
  Differential d;
  std::mt19937_64 rng(20240607);
  std::uniform_int_distribution<std::int32_t> digit_count(-15, 15);
  std::uniform_int_distribution<std::uint64_t> any_bits;
  std::uniform_int_distribution<std::int64_t> cents(0, 100000000);
  const double multiples[] = {0.05, 0.1, 0.01, 3, 0.25, 0.3, 7, 1e-6};
  for (std::size_t i = 0; i < count; ++i) {
    const DecimalRounding mode = kModes[i % std::size(kModes)];
    const double x = random_magnitude(rng);
    d.round(i % 2 ? x : -x, digit_count(rng), mode);
    d.shown(x);
    if (i % 2 == 0) {
      const double amount = static_cast<double>(cents(rng)) / 100 * 1.07;
      d.round(amount, 2, mode);
    }
    if (i % 4 == 1) {
      // Any finite bit pattern: subnormals, huge values, every exponent.
      const double raw = std::bit_cast<double>(any_bits(rng));
      if (std::isfinite(raw)) d.round(raw, digit_count(rng), mode);
    }
    if (i % 4 == 3) {
      // MROUND's steps: the quotient taken as shown, then the multiple.
      const double amount = static_cast<double>(cents(rng)) / 100 * 1.07;
      const double multiple = multiples[(i / 4) % std::size(multiples)];
      const double q = amount / multiple;
      d.shown(q);
      d.shown(std::round(printed_shown_value(q)) * multiple);
    }
  }
  EXPECT_EQ(d.failures(), 0);
}

// The digits come from integer arithmetic over the whole reach: every double
// from 10^-18 up to below 10^15, none beyond.
TEST(ShownRounding, ShownDigitsReach) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> exponent(-18.0, 15.0);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::pow(10.0, exponent(rng));
    if (x < 1e-18 || x >= 1e15) continue;
    const auto shown = shown_digits(x);
    ASSERT_TRUE(shown.has_value()) << std::setprecision(17) << x;
    EXPECT_GE(shown->digits, 100000000000000u);
    EXPECT_LT(shown->digits, 1000000000000000u);
  }
  for (const double x : {1e15, 1e300, 9e-19, 5e-324, 0.0, kInf, kNaN})
    EXPECT_FALSE(shown_digits(x).has_value()) << x;
  // 0.1 + 0.2 shows as 0.3; 9.999999999999998 carries to 10.
  const auto point_three = shown_digits(0.1 + 0.2);
  ASSERT_TRUE(point_three.has_value());
  EXPECT_EQ(point_three->digits, 300000000000000u);
  EXPECT_EQ(point_three->exponent, -1);
  const auto carried = shown_digits(9.999999999999998);
  ASSERT_TRUE(carried.has_value());
  EXPECT_EQ(carried->digits, 100000000000000u);
  EXPECT_EQ(carried->exponent, 1);
}

}  // namespace
}  // namespace quarvid
