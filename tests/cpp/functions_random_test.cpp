/*
 * Checks the random functions by fixing the clock they read and computing the expected numbers
 * independently. RAND and RANDBETWEEN are compared with a formula over the clock's nanoseconds,
 * while the per-thread generator is compared with a locally stepped copy of its state. A
 * ScopedClock must be in place before the call it is meant to govern.
 */
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "types/clock.h"
#include "formula/functions/stat_helpers.h"
#include "function_test_sheet.h"

namespace quarvid {
namespace {

using namespace testing_support;

ClockReading at(std::int64_t seconds, std::uint32_t nanos) { return ClockReading{seconds, nanos}; }

// The product and sum wrap modulo 2^64; the shift keeps the top 53 bits, and dividing by 2^53
// gives a value in [0, 1). For x = 0 this is about 0.0782.
double clock_formula(std::uint64_t x) {
  return static_cast<double>((x * 6364136223846793005ULL + 1442695040888963407ULL) >> 11) / 9007199254740992.0;
}

TEST(RandomFunctions, RandFollowsTheClock) {
  TestSheet s;
  {
    ScopedClock clock([] { return at(1700000000, 0); });
    EXPECT_TRUE(matches(s.eval("=RAND()"), F(0.07820865487829387)));
    EXPECT_EQ(rand_unit(), 0.07820865487829387);
  }
  {
    ScopedClock clock([] { return at(-5, 123); });  // before 1970
    // Same value as for zero nanoseconds: the 123 has no effect here.
    EXPECT_EQ(rand_unit(), 0.07820865487829387);
  }
  {
    ScopedClock clock([] { return at(1700000000, 999999999); });
    EXPECT_TRUE(matches(s.eval("=RAND()"), F(clock_formula(999999999))));
  }
  EXPECT_TRUE(matches(s.eval("=RAND(1)"), Fails("RAND takes no arguments")));
}

TEST(RandomFunctions, RandbetweenStaysInItsBounds) {
  TestSheet s;
  s.set("A1", "abc");
  const Case cases[] = {
      {"=RANDBETWEEN(5,5)", I(5)},
      {"=RANDBETWEEN(3,1)", E(ErrorKind::Num)},
      {"=RANDBETWEEN(A1,2)", E(ErrorKind::Value)},
      {"=RANDBETWEEN(1)", Fails("RANDBETWEEN requires 2 arguments")},
  };
  check_cases(s, cases);
  for (std::uint32_t nanos : {0u, 1u, 250000000u, 999999999u, 123456789u}) {
    ScopedClock clock([nanos] { return at(1700000000, nanos); });
    const double u = clock_formula(nanos);
    auto r = s.eval("=RANDBETWEEN(-2,2)");
    ASSERT_TRUE(r && r->is_integer());
    // Five integers lie in -2..2, so u = 0.0782 gives -2 + floor(0.391) = -2.
    EXPECT_EQ(r->as_integer(), -2 + static_cast<std::int64_t>(u * 5));
    auto t = s.eval("=RANDBETWEEN(1.9,3.9)");
    ASSERT_TRUE(t && t->is_integer());
    // The bounds are truncated to 1 and 3, leaving three possible results.
    EXPECT_EQ(t->as_integer(), 1 + static_cast<std::int64_t>(u * 3));
    // The whole 64-bit range: the span is taken without overflow.
    auto huge = s.eval("=RANDBETWEEN(0-9223372036854775807-1,9223372036854775807)");
    ASSERT_TRUE(huge && huge->is_integer());
  }
}

TEST(RandomFunctions, ThreadGeneratorIsSeededOnceAndSteps) {
  ScopedClock clock([] { return at(1000, 42); });
  std::uint64_t s = (1000ULL * 6364136223846793005ULL) ^ 42ULL ^ 0x9E3779B97F4A7C15ULL;
  auto step = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  // Each call advances s, so these two must stay in order.
  const double first = step();
  const double second = step();
  double got_first = 0, got_second = 0;
  std::vector<Value> values;
  // A fresh thread has a fresh generator; the clock is per thread as well.
  std::thread worker([&] {
    ScopedClock inner([] { return at(1000, 42); });
    got_first = thread_rng_unit();
    got_second = thread_rng_unit();
    values = randarray_values(3, 5, 5, false);
  });
  // The join must precede the checks, because the worker writes these locals by reference.
  worker.join();
  EXPECT_EQ(got_first, first);
  EXPECT_EQ(got_second, second);
  ASSERT_EQ(values.size(), 3u);
  for (const Value& v : values) EXPECT_TRUE(v.is_float() && v.as_float() == 5.0);
  const std::vector<Value> whole = randarray_values(4, 1, 10, true);
  // With whole numbers the upper bound 10 is excluded.
  for (const Value& v : whole) EXPECT_TRUE(v.is_integer() && v.as_integer() >= 1 && v.as_integer() < 10);
}

}  // namespace
}  // namespace quarvid
